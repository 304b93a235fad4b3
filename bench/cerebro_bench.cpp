// The material and term search of one reply turn over document libraries of 1, 10 and 50 MB: every document's whole
// text gathered into the turn material, then the five terms of a reading plan searched over it; and, on the same
// text, `grep -F -i -o` with the same terms as the peer. The text is generated here, never stored.
// bench/cerebro_bench.py prints the ratio and the growth from 1 to 50 MB.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "src/respuesta/material.h"
#include "src/respuesta/pasadas.h"
#include "tests/respuesta/biblioteca_falsa.h"

namespace {

const std::vector<std::string> TERMINOS = {"envío", "garantía", "horario", "cuotas", "devolución"};

// Documents of about 256 KiB of Spanish text, where the terms are rare (most turns look for what is seldom there).
std::vector<std::pair<std::string, std::string>> biblioteca_de(std::size_t bytes) {
  static const char* const PALABRAS[] = {"Ñandú",   "año",  "canción", "información", "está",    "café",     "1.500,00",
                                         "el",      "la",   "de",      "mañana",      "Corazón", "a",        "y",
                                         "precios", "días", "¿Cómo",   "estás?",      "menú",    "producto", "pedido"};
  std::mt19937_64 azar(5201);
  std::vector<std::pair<std::string, std::string>> docs;
  std::size_t total = 0;
  while (total < bytes) {
    std::string t;
    while (t.size() < 256 * 1024) {
      const std::size_t r = azar() % 2000;
      t += r == 0 ? "Envío" : r == 1 ? "GARANTÍA" : PALABRAS[azar() % std::size(PALABRAS)];
      t += azar() % 12 == 0 ? ".\n" : " ";
    }
    total += t.size();
    docs.emplace_back("Documento " + std::to_string(docs.size()), std::move(t));
  }
  return docs;
}

void Material_y_busqueda(benchmark::State& estado) {
  prueba::BibliotecaFalsa b;
  b.documentos = biblioteca_de(static_cast<std::size_t>(estado.range(0)) << 20);
  persona::Persona p;
  p.customer_journey = "Saludá y preguntá qué necesita.";
  std::size_t hallazgos = 0;
  for (auto _ : estado) {
    const agente_nuevo::Material m = agente_nuevo::material(true, b, "ag", p);
    hallazgos = agente_nuevo::buscar(m, TERMINOS).size();
    benchmark::DoNotOptimize(hallazgos);
  }
  estado.counters["hallazgos"] = static_cast<double>(hallazgos);
  estado.SetBytesProcessed(estado.iterations() * (estado.range(0) << 20));
}
BENCHMARK(Material_y_busqueda)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void Grep(benchmark::State& estado) {
  const auto dir = std::filesystem::temp_directory_path() / ("tl-bench-cerebro-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto texto = dir / "biblioteca.txt";
  const auto terminos = dir / "terminos.txt";
  {
    std::ofstream f(texto, std::ios::binary);
    for (const auto& [n, t] : biblioteca_de(static_cast<std::size_t>(estado.range(0)) << 20)) f << t << '\n';
    std::ofstream g(terminos, std::ios::binary);
    for (const auto& t : TERMINOS) g << t << '\n';
  }
  // Into a file, not /dev/null: GNU grep stops at the first match when it sees its output discarded.
  const std::string orden = "LC_ALL=C.UTF-8 grep -F -i -o -f '" + terminos.string() + "' '" + texto.string() + "' > '" +
                            (dir / "salida.txt").string() + "'";
  for (auto _ : estado) {
    if (std::system(orden.c_str()) == -1) estado.SkipWithError("grep no corrió");
  }
  estado.SetBytesProcessed(estado.iterations() * (estado.range(0) << 20));
  std::filesystem::remove_all(dir);
}
BENCHMARK(Grep)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
