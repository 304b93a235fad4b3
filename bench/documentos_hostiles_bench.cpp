// Every file of tests/fixtures/documentos/hostiles/ read (extraccion::extraer, with its time budget) and cut into
// chunks (chunking::partir) in a child process of its own, so that a file that hangs or eats memory cannot take the
// run with it: what it gave (characters and chunks, or the owner's message), the wall time and the child's peak
// resident memory, flagged past 2 s or 256 MB. A child still busy after 120 s is killed and reported so.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "src/documentos/chunking.h"
#include "src/documentos/extraer.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds LENTO{2};
constexpr long MUCHA_MEMORIA_KB = 256 * 1024;
constexpr unsigned VIGIA_S = 120;

// The reproducers, not the scripts that make them.
std::vector<fs::path> hostiles() {
  std::vector<fs::path> r;
  const fs::path carpeta = fs::path(prueba::raiz_fuentes()) / "tests/fixtures/documentos/hostiles";
  std::error_code e;
  for (const auto& entrada : fs::directory_iterator(carpeta, e)) {
    const std::string ext = entrada.path().extension().string();
    const std::string nombre = entrada.path().filename().string();
    if (!entrada.is_regular_file() || ext == ".py" || ext == ".sh" || nombre.starts_with("README")) continue;
    r.push_back(entrada.path());
  }
  std::ranges::sort(r);
  return r;
}

// The child's whole work; its one line of outcome goes to `salida`.
[[noreturn]] void en_el_hijo(const fs::path& archivo, int salida) {
  alarm(VIGIA_S);
  const std::string bytes = prueba::leer_archivo(archivo);
  const auto leido = extraccion::extraer(bytes, "", archivo.filename().string());
  std::string linea;
  if (!leido) {
    linea = "fallo: " + leido.error().motivo();
  } else {
    const std::vector<std::string> trozos = chunking::partir(leido->texto);
    linea = std::to_string(leido->texto.size()) + " bytes de texto, " + std::to_string(trozos.size()) + " trozos";
  }
  for (std::size_t hecho = 0; hecho < linea.size();) {
    const ssize_t n = write(salida, linea.data() + hecho, linea.size() - hecho);
    if (n <= 0) break;
    hecho += static_cast<std::size_t>(n);
  }
  _exit(0);
}

void BM_Hostil(benchmark::State& state, const fs::path& archivo) {
  for (auto _ : state) {
    int tubo[2];
    if (pipe(tubo) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const auto inicio = std::chrono::steady_clock::now();
    const pid_t hijo = fork();
    if (hijo == 0) {
      close(tubo[0]);
      en_el_hijo(archivo, tubo[1]);
    }
    close(tubo[1]);
    if (hijo < 0) {
      close(tubo[0]);
      state.SkipWithError("fork");
      return;
    }
    std::string linea;
    char bloque[4096];
    for (ssize_t n; (n = read(tubo[0], bloque, sizeof bloque)) > 0;) linea.append(bloque, static_cast<std::size_t>(n));
    close(tubo[0]);
    int estado = 0;
    rusage uso{};
    wait4(hijo, &estado, 0, &uso);
    const auto tiempo = std::chrono::steady_clock::now() - inicio;
    state.SetIterationTime(std::chrono::duration<double>(tiempo).count());
    if (WIFSIGNALED(estado)) {
      linea = WTERMSIG(estado) == SIGALRM ? "muerto a los " + std::to_string(VIGIA_S) + " s"
                                          : "muerto por la señal " + std::to_string(WTERMSIG(estado));
    } else if (linea.empty()) {
      linea = "salió sin decir nada (estado " + std::to_string(WEXITSTATUS(estado)) + ")";
    }
    std::string marcas;
    if (tiempo > LENTO) marcas += "[LENTO] ";
    if (uso.ru_maxrss > MUCHA_MEMORIA_KB) marcas += "[MEMORIA] ";
    state.counters["rss_MB"] = static_cast<double>(uso.ru_maxrss) / 1024.0;
    state.SetLabel(marcas + linea.substr(0, 160));
  }
}

const bool REGISTRADOS = [] {
  for (const fs::path& archivo : hostiles()) {
    benchmark::RegisterBenchmark(("hostil/" + archivo.filename().string()).c_str(), BM_Hostil, archivo)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
