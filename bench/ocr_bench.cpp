// A 10-page scan read by the program's own path (the PDF reader, the language data's check, the sidecar and its
// answer) against Debian's tesseract run directly on the same 10 page images one after another, as a ratio of the
// times. Both run Tesseract on one thread; the language data is Debian's Spanish file, installed beforehand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/documentos/ocr.h"
#include "tests/apoyo/apoyo.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* DATOS = "/usr/share/tesseract-ocr/5/tessdata/spa.traineddata";
constexpr int PAGINAS = 10;

// Ten pages of text printed and scanned at 150 dpi in grey: p-01.jpg … p-10.jpg and escaneo.pdf.
bool escanear(const fs::path& dir) {
  std::string ms = ".nf\n.ps 12\n";
  for (int p = 1; p <= PAGINAS; ++p) {
    if (p > 1) ms += ".bp\n";
    for (int l = 0; l < 30; ++l) {
      ms += "Página " + std::to_string(p) + ", renglón " + std::to_string(l) +
            ": zanahoria rallada, atención al horario de envío.\n";
    }
  }
  prueba::escribir(dir / "p.ms", ms);
  return prueba::correr({"/bin/sh", "-c",
                         "set -e; cd '" + dir.string() +
                             "'; groff -Kutf8 -ms -Tps p.ms > p.ps; ps2pdf p.ps p.pdf; "
                             "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r150 -sOutputFile=p-%02d.jpg p.pdf; "
                             "img2pdf p-*.jpg -o escaneo.pdf"})
             .codigo == 0;
}

void BM_EscaneoDeDiezPaginas(benchmark::State& state) {
  prueba::DirTemporal dir;
  if (!escanear(dir.ruta())) {
    state.SkipWithError("no scan");
    return;
  }
  const std::string datos = prueba::leer_archivo(DATOS);
  const fs::path modelos = dir.ruta() / "tessdata";
  prueba::escribir(modelos / "spa.traineddata", datos);
  ocr::Fuente fuente;
  fuente.base = "https://127.0.0.1:9";
  fuente.pines[0] = {1, datos.size(), std::string(64, '0'), ocr::huella(datos)};
  const std::string pdf = prueba::leer_archivo(dir.ruta() / "escaneo.pdf");

  double programa = 0;
  for (auto _ : state) {
    const auto inicio = std::chrono::steady_clock::now();
    const auto r = ocr::extraer_con_ocr(modelos, ocr::Idioma::Spa, pdf, "application/pdf", "escaneo.pdf", fuente);
    programa += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    if (!r || !r->second || r->second->paginas.size() != PAGINAS) {
      state.SkipWithError(r ? "pages missing" : r.error().motivo().c_str());
      return;
    }
  }
  programa /= static_cast<double>(state.iterations());

  const auto inicio = std::chrono::steady_clock::now();
  for (int p = 1; p <= PAGINAS; ++p) {
    char nombre[16];
    std::snprintf(nombre, sizeof nombre, "p-%02d.jpg", p);
    const auto r = prueba::correr({"/usr/bin/tesseract", (dir.ruta() / nombre).string(), "stdout", "--tessdata-dir",
                                   modelos.string(), "-l", "spa", "-c", "tessedit_create_tsv=1"},
                                  {{"OMP_THREAD_LIMIT", "1"}});
    if (r.codigo != 0) {
      state.SkipWithError("tesseract failed");
      return;
    }
  }
  const double directo = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  state.counters["s_programa"] = programa;
  state.counters["s_tesseract"] = directo;
  state.counters["razon"] = programa / directo;
}
BENCHMARK(BM_EscaneoDeDiezPaginas)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
