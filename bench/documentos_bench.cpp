// Reading DOCX files made by LibreOffice: the whole tl_extraer program against docx2txt (Debian's reader) on the
// same files, process start included on both sides, as a ratio; the same for PDF files against pdftotext (Debian's
// poppler-utils) on the corpus of real producers and hostile files that the tests make, with the word-level
// agreement of the two beside the ratio; and the PDF object scan over hostile files of 1 and 25 MiB whose headers
// leave strings, dictionaries and streams open, whose times should stand about 1 to 25.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "src/documentos/pdf_objetos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/documentos/acuerdo.h"

extern char** environ;

namespace {

const std::vector<std::string> ARCHIVOS = {"libreoffice.docx", "libreoffice_tabs.docx", "almacenado.docx",
                                           "comentario.docx"};

double por_segundo_nuestro = 0;
double por_segundo_docx2txt = 0;

// Runs a program to its end with its output discarded; its exit status, or -1 when it could not start.
int correr(const std::vector<std::string>& argumentos) {
  std::vector<char*> argv;
  for (const std::string& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int r = posix_spawn(&pid, argv[0], &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  if (r != 0) return -1;
  int estado = 0;
  waitpid(pid, &estado, 0);
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// `ultimo` follows the file among the arguments: docx2txt writes beside the file unless told "-" (standard output).
void leer_todos(benchmark::State& state, const std::string& programa, const std::string& ultimo, double& por_segundo) {
  if (access(programa.c_str(), X_OK) != 0) {
    state.SkipWithError((programa + " is not installed").c_str());
    return;
  }
  std::int64_t archivos = 0;
  const auto inicio = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const std::string& a : ARCHIVOS) {
      std::vector<std::string> argumentos = {programa, prueba::raiz_fuentes() + "/tests/fixtures/documentos/" + a};
      if (!ultimo.empty()) argumentos.push_back(ultimo);
      if (correr(argumentos) != 0) state.SkipWithError(("failed on " + a).c_str());
      ++archivos;
    }
  }
  state.SetItemsProcessed(archivos);
  por_segundo =
      static_cast<double>(archivos) / std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

void BM_TlExtraer(benchmark::State& state) { leer_todos(state, prueba::extraer(), "", por_segundo_nuestro); }
BENCHMARK(BM_TlExtraer)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Docx2txt(benchmark::State& state) { leer_todos(state, "/usr/bin/docx2txt", "-", por_segundo_docx2txt); }
BENCHMARK(BM_Docx2txt)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The PDF corpus, made once for the whole run.
const std::vector<std::string>& corpus_pdf() {
  static prueba::DirTemporal carpeta;
  static const std::vector<std::string> archivos = [] {
    const std::string fuentes = prueba::raiz_fuentes() + "/tests/fixtures/documentos/pdf/";
    const std::string destino = carpeta.ruta().string();
    std::vector<std::string> r;
    if (prueba::correr({"/bin/sh", fuentes + "hacer.sh", destino}).codigo != 0 ||
        prueba::correr({"/usr/bin/python3", fuentes + "hacer_hostiles.py", destino}).codigo != 0)
      return r;
    for (const std::string n : {"groff",        "ps2pdf",        "cairo",         "libreoffice",
                                "groff.objstm", "ps2pdf.objstm", "cairo.objstm",  "libreoffice.objstm",
                                "groff.crudo",  "ps2pdf.crudo",  "cairo.crudo",   "libreoffice.crudo",
                                "escaneo",      "imagenes",      "png",           "xref_roto",
                                "ciclo",        "profundo",      "sin_pages",     "bomba_objstm",
                                "giga",         "lzw",           "imagen_enorme", "cmap_bomba"})
      r.push_back(destino + "/" + n + ".pdf");
    return r;
  }();
  return archivos;
}

double pdf_nuestro = 0, pdf_poppler = 0;

void leer_pdfs(benchmark::State& state, const std::vector<std::string>& programa, double& por_segundo) {
  if (corpus_pdf().empty() || access(programa[0].c_str(), X_OK) != 0) {
    state.SkipWithError("the PDF corpus or the program is missing");
    return;
  }
  std::int64_t archivos = 0;
  const auto inicio = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const std::string& a : corpus_pdf()) {
      std::vector<std::string> argumentos = programa;
      argumentos.insert(argumentos.end() - (programa.size() > 1 ? 1 : 0), a);
      (void)correr(argumentos);
      ++archivos;
    }
  }
  state.SetItemsProcessed(archivos);
  por_segundo =
      static_cast<double>(archivos) / std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

void BM_TlExtraerPdf(benchmark::State& state) { leer_pdfs(state, {prueba::extraer()}, pdf_nuestro); }
BENCHMARK(BM_TlExtraerPdf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The agreement of the two readers on each file, measured once while the corpus is still there.
std::string acuerdos;

void BM_Pdftotext(benchmark::State& state) {
  leer_pdfs(state, {"/usr/bin/pdftotext", "-enc", "UTF-8", "-"}, pdf_poppler);
  if (!acuerdos.empty() || pdf_poppler == 0) return;
  for (const std::string& a : corpus_pdf()) {
    const prueba::Resultado nuestro = prueba::correr({prueba::extraer(), a});
    const prueba::Resultado poppler = prueba::correr({"/usr/bin/pdftotext", "-enc", "UTF-8", a, "-"});
    char linea[160];
    std::snprintf(linea, sizeof linea, "  %-22s acuerdo %.3f  (tl_extraer: %s)\n", a.substr(a.rfind('/') + 1).c_str(),
                  prueba_pdf::acuerdo(nuestro.salida, poppler.salida), nuestro.codigo == 0 ? "texto" : "fallo");
    acuerdos += linea;
  }
}
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_EscaneoHostil(benchmark::State& state) {
  std::string archivo = "%PDF-1.4\n";
  const std::size_t tamano = static_cast<std::size_t>(state.range(0)) << 20;
  while (archivo.size() < tamano) archivo += "1 0 obj ((<< [ stream\n2 0 obj << /Length 9 >> stream\n %x\n";
  for (auto _ : state) benchmark::DoNotOptimize(pdf::objetos(archivo));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archivo.size()));
}
BENCHMARK(BM_EscaneoHostil)->Arg(1)->Arg(25)->Unit(benchmark::kMillisecond);

// Printed once both readers ran.
struct Cociente {
  ~Cociente() {
    if (pdf_nuestro > 0 && pdf_poppler > 0) {
      std::printf("PDF: tl_extraer %.1f archivos/s, pdftotext %.1f archivos/s, cociente %.2f\n", pdf_nuestro,
                  pdf_poppler, pdf_nuestro / pdf_poppler);
      std::printf("%s", acuerdos.c_str());
    }
    if (por_segundo_nuestro > 0 && por_segundo_docx2txt > 0)
      std::printf("tl_extraer %.1f archivos/s, docx2txt %.1f archivos/s, cociente tl_extraer/docx2txt %.2f\n",
                  por_segundo_nuestro, por_segundo_docx2txt, por_segundo_nuestro / por_segundo_docx2txt);
  }
} cociente;

}  // namespace
