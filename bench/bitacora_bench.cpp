#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/rutas.h"
#include "src/nucleo/bitacora.h"

namespace {

// A private data directory for the run, so the benchmark never writes into the user's log.
class DatosTemporales {
 public:
  DatosTemporales() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "tl-bench-XXXXXX").string();
    if (mkdtemp(plantilla.data()) != nullptr) raiz_ = plantilla;
    setenv("XDG_DATA_HOME", raiz_.c_str(), 1);
  }
  ~DatosTemporales() {
    std::error_code ec;
    std::filesystem::remove_all(raiz_, ec);
  }

 private:
  std::filesystem::path raiz_;
};

void registrar() {
  bitacora::evento(bitacora::Nivel::Info, "mensaje_recibido",
                   {{"de", bitacora::Texto{"ana.perez@example.com"}},
                    {"telefono", bitacora::Texto{"+54 11 4321-8765"}},
                    {"adjunto", bitacora::Texto{"/home/ana/Descargas/factura 2024.pdf"}},
                    {"estado", bitacora::Texto{"entregado al motor sin cambios"}},
                    {"bytes", bitacora::Entero{48213}}});
}

// With the destination prepared, as the application's start-up leaves it for every later event.
void BM_evento_con_redaccion(benchmark::State& estado) {
  DatosTemporales datos;
  if (!bitacora::preparar_en(tl::data_dir())) {
    estado.SkipWithError("no se pudo preparar la bitácora");
    return;
  }
  for (auto _ : estado) registrar();
  estado.SetItemsProcessed(estado.iterations());
}
BENCHMARK(BM_evento_con_redaccion);

// The peer: the same line, already made, appended with one write(2) each to a file held open, cut back at the
// log's 256 KiB so that both sides write into a file of the same size.
void BM_write_crudo_de_la_misma_linea(benchmark::State& estado) {
  DatosTemporales datos;
  registrar();
  const std::string linea = bitacora::linea(bitacora::Nivel::Info, "mensaje_recibido",
                                            {{"de", bitacora::Texto{"ana.perez@example.com"}},
                                             {"telefono", bitacora::Texto{"+54 11 4321-8765"}},
                                             {"adjunto", bitacora::Texto{"/home/ana/Descargas/factura 2024.pdf"}},
                                             {"estado", bitacora::Texto{"entregado al motor sin cambios"}},
                                             {"bytes", bitacora::Entero{48213}}}) +
                            "\n";
  const std::string ruta = (std::filesystem::temp_directory_path() / ("tl-bench-crudo-" + std::to_string(getpid())));
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    estado.SkipWithError("no se pudo abrir el archivo del par");
    return;
  }
  std::size_t tam = 0;
  for (auto _ : estado) {
    if (::write(fd, linea.data(), linea.size()) != static_cast<ssize_t>(linea.size())) {
      estado.SkipWithError("write corto");
      break;
    }
    tam += linea.size();
    if (tam > 262144) {
      (void)!::ftruncate(fd, 0);
      tam = 0;
    }
  }
  ::close(fd);
  ::unlink(ruta.c_str());
  estado.SetItemsProcessed(estado.iterations());
}
BENCHMARK(BM_write_crudo_de_la_misma_linea);

std::string texto_mixto() {
  const std::string trozo =
      "El cliente ana.perez@example.com escribió desde 5491100000000@s.whatsapp.net pidiendo el presupuesto "
      "del 2024-05-01; adjuntó /home/ana/Documentos/presupuesto final.pdf y dejó su teléfono +54 11 4321-8765. "
      "La clave sk_live_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 no debe quedar en claro. Texto común, sin datos, "
      "con acentos: canción, pingüino, año. ";
  std::string s;
  while (s.size() < 4096) s += trozo;
  s.resize(4096);
  return s;
}

void BM_redactar_4KiB(benchmark::State& estado) {
  const std::string texto = texto_mixto();
  for (auto _ : estado) benchmark::DoNotOptimize(bitacora::redactar(texto));
  estado.SetBytesProcessed(static_cast<int64_t>(estado.iterations()) * static_cast<int64_t>(texto.size()));
}
BENCHMARK(BM_redactar_4KiB);

}  // namespace
