// The reply text readers on hostile and on large input: the phone, e-mail and amount searches over texts built to
// make a backtracking search quadratic (long digit runs with separators, long word runs before "@"), at two sizes
// so that the growth shows (the phone numbers both as the whole strict reading and as the bare pattern search);
// and the folds over a long Spanish text. bench/respuesta_texto_bench.py runs the same
// patterns through `grep -P` and the folds' peer `uconv` on the same inputs, which `--escribir DIR` writes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "src/respuesta/agente_nuevo.h"
#include "src/respuesta/plegado.h"
#include "src/respuesta/revision_final.h"

namespace {

// Lines of about 64 KiB each, in turn: thousands groups with no currency mark before them that fail to reach the
// currency word at their end, a word run before an "@" that leads to no domain, digit pairs joined by the phone
// separators, and one long digit run.
std::string adversario(std::size_t bytes) {
  constexpr std::size_t LINEA = 64 * 1024;
  std::string t;
  for (int clase = 0; t.size() < bytes; clase = (clase + 1) % 4) {
    std::string l;
    switch (clase) {
      case 0:
        l = "1";
        while (l.size() < LINEA) l += " 000";
        l += " 00 colones";
        break;
      case 1:
        l = std::string(LINEA, 'a') + "@ ";
        break;
      case 2:
        while (l.size() < LINEA) l += "12-34.56 ";
        break;
      case 3:
        l = std::string(LINEA, '1') + " x";
        break;
    }
    t += l + "\n";
  }
  t.resize(bytes);
  return t;
}

// Spanish text with accents, capitals, ñ, punctuation and numbers.
std::string texto_largo(std::size_t bytes) {
  static const char* const PALABRAS[] = {"Ñandú",    "año",     "canción",  "ÉXITO",   "información", "está", "café",
                                         "1.500,00", "₡15 000", "pingüino", "el",      "la",          "de",   "mañana",
                                         "Corazón",  "a",       "y",        "precios", "días",        "Ítem", "¿Cómo",
                                         "estás?",   "¡Hola!",  "menú",     "Öl",      "façade",      "naïve"};
  std::mt19937_64 azar(5203);
  std::string t;
  t.reserve(bytes + 64);
  std::size_t en_linea = 0;
  while (t.size() < bytes) {
    const std::string p = PALABRAS[azar() % std::size(PALABRAS)];
    t += p;
    en_linea += p.size();
    if (en_linea > 80) {
      t += "\n";
      en_linea = 0;
    } else {
      t += azar() % 9 == 0 ? ", " : " ";
    }
  }
  return t;
}

const std::string& entrada_adversaria(std::size_t bytes) {
  static std::map<std::size_t, std::string> hechas;
  auto [it, nueva] = hechas.try_emplace(bytes);
  if (nueva) it->second = adversario(bytes);
  return it->second;
}

const std::string& entrada_larga() {
  static const std::string t = texto_largo(10 * 1024 * 1024);
  return t;
}

template <typename F>
void sobre_adversario(benchmark::State& state, F&& f) {
  const std::string& t = entrada_adversaria(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = f(t);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void Telefonos(benchmark::State& state) {
  sobre_adversario(state, [](const std::string& t) { return revision_final::telefonos_con(t, true); });
}
void TelefonosPatron(benchmark::State& state) {
  sobre_adversario(state, [](const std::string& t) { return revision_final::telefonos_re::R().todas(t); });
}
void Correos(benchmark::State& state) {
  sobre_adversario(state, [](const std::string& t) { return revision_final::correo_re::todas(t); });
}
void Importes(benchmark::State& state) {
  sobre_adversario(state, [](const std::string& t) { return revision_final::importe_re::todas(t); });
}
BENCHMARK(Telefonos)->Arg(256 * 1024)->Arg(1024 * 1024)->Arg(4096 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TelefonosPatron)
    ->Arg(256 * 1024)
    ->Arg(1024 * 1024)
    ->Arg(4096 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Correos)->Arg(256 * 1024)->Arg(1024 * 1024)->Arg(4096 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Importes)->Arg(256 * 1024)->Arg(1024 * 1024)->Arg(4096 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

template <typename F>
void sobre_texto(benchmark::State& state, F&& f) {
  const std::string& t = entrada_larga();
  for (auto _ : state) benchmark::DoNotOptimize(f(t));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void MinusculasSinTildes(benchmark::State& state) { sobre_texto(state, plegado::minusculas_sin_tildes); }
void PlanoConEnie(benchmark::State& state) { sobre_texto(state, plegado::plano_con_enie); }
void Normalizar(benchmark::State& state) { sobre_texto(state, agente_nuevo::normalizar); }
BENCHMARK(MinusculasSinTildes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlanoConEnie)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Normalizar)->Unit(benchmark::kMillisecond)->UseRealTime();

void escribir(const std::filesystem::path& ruta, const std::string& contenido) {
  std::ofstream f(ruta, std::ios::binary);
  f << contenido;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--escribir") {
    const std::filesystem::path dir = argv[2];
    escribir(dir / "adversario.txt", entrada_adversaria(1024 * 1024));
    escribir(dir / "texto.txt", entrada_larga());
    escribir(dir / "telefono.pcre", revision_final::telefonos_re::R().expresion() + "\n");
    escribir(dir / "correo.pcre", revision_final::correo_re::CORREO().expresion() + "\n");
    escribir(dir / "importe.pcre", revision_final::importe_re::R().expresion() + "\n");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
