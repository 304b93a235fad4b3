// The final review of a reply against a large turn material: a reply of 30 sentences (about 2,000 characters) with
// prices, links and phone numbers, most of them backed, against 420,000 characters of business documents; once with
// a material changed since the last review (its facts read anew, once per reply) and once with the same material
// (its facts kept). bench/revision_bench.py sets it against one pass of the same amount
// and link patterns over the material with `grep -P`, whose inputs `--escribir DIR` writes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "src/respuesta/revision.h"

namespace {

// Characters, not bytes.
std::size_t utf8_largo(const std::string& t) {
  std::size_t n = 0;
  for (unsigned char c : t) n += (c & 0xC0) != 0x80;
  return n;
}

// Catalogue lines of a business: products with prices in colones and dollars, package prices for a number of
// people, links, e-mail addresses and phone numbers, between ordinary Spanish words.
std::string material(std::size_t caracteres) {
  static const char* const PALABRAS[] = {
      "delicioso", "artesanal", "con",       "salsa",    "de",   "la",     "casa", "y",       "pan",   "fresco",
      "ideal",     "para",      "compartir", "horneado", "cada", "mañana", "en",   "nuestra", "cocina"};
  std::mt19937_64 azar(2026);
  std::string t;
  std::size_t largo = 0;
  for (int n = 1; largo < caracteres; ++n) {
    std::string l = "Producto " + std::to_string(n) + ": ";
    for (int k = 0; k < 6; ++k) l += std::string(PALABRAS[azar() % std::size(PALABRAS)]) + " ";
    switch (n % 5) {
      case 0:
        l += "₡" + std::to_string(1 + n % 90) + " " + std::to_string(100 + n % 900) + ".";
        break;
      case 1:
        l += "$" + std::to_string(n % 200) + "," + std::to_string(10 + n % 90) + " por unidad.";
        break;
      case 2:
        l += "Paquete de " + std::to_string(2 + n % 8) + " personas ₡" + std::to_string(10 + n % 80) + " 000.";
        break;
      case 3:
        l += "Más en https://tienda.cr/p/" + std::to_string(n) + "?utm_source=wa o ventas" + std::to_string(n) +
             "@tienda.cr.";
        break;
      case 4:
        l += "Pedidos al 2222-" + std::to_string(1000 + n % 9000) + " o www.tienda.cr/menu.";
        break;
    }
    l += "\n";
    t += l;
    largo += utf8_largo(l);
  }
  return t;
}

// 30 sentences: backed prices, a price for the people of the sentence, links and phone numbers of the material,
// and three sentences the review removes.
std::string respuesta() {
  std::string r;
  for (int k = 0; k < 30; ++k) {
    const int n = 5 * k + 5;
    switch (k % 6) {
      case 0:
        r += "El producto " + std::to_string(n) + " sale ₡" + std::to_string(1 + n % 90) + " " +
             std::to_string(100 + n % 900) + ". ";
        break;
      case 1:
        r += "Para 3 personas serían ₡" + std::to_string(3 * (1 + n % 90)) + " " + std::to_string(3 * (100 + n % 900)) +
             ". ";
        break;
      case 2:
        r += "Lo ves en https://tienda.cr/p/" + std::to_string(n - 2) + " cuando quieras. ";
        break;
      case 3:
        r += "Llamanos al 2222-" + std::to_string(1000 + (n - 1) % 9000) + " y te atendemos con gusto. ";
        break;
      case 4:
        r += "Son unos productos buenísimos que hacemos cada mañana con cariño, con harina y mantequilla de la "
             "zona, y los llevamos a tu casa el mismo día si nos escribís antes del mediodía. ";
        break;
      case 5:
        r += k == 5 || k == 17 || k == 29 ? "Hoy el combo especial sale ₡999 999. "
                                          : "Te esperamos pronto en la tienda, con café recién hecho y pan caliente. ";
        break;
    }
  }
  return r;
}

const revision_final::Fuente& fuente() {
  static const revision_final::Fuente f{{material(420'000)}, "Somos La Casa.\nSaludá con cariño.", std::nullopt};
  return f;
}

// The review of a turn after the store changed: the material differs from every earlier one (its configuration
// carries the iteration's number), so its facts are read from the whole material.
void Revision(benchmark::State& state) {
  const std::string r = respuesta();
  revision_final::Fuente f = fuente();
  const std::string configuracion = f.configuracion;
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.configuracion = configuracion + " " + std::to_string(++n);
    state.ResumeTiming();
    benchmark::DoNotOptimize(revision_final::revisar_en(true, r, &f));
  }
  state.counters["oraciones"] = static_cast<double>(revision_final::oraciones(r).size());
  state.counters["caracteres"] = static_cast<double>(utf8_largo(r));
}
BENCHMARK(Revision)->Unit(benchmark::kMillisecond)->UseRealTime();

// The review of the next turns while the store has not changed: the material's facts are the ones kept.
void RevisionMaterialSinCambios(benchmark::State& state) {
  const std::string r = respuesta();
  (void)revision_final::revisar_en(true, r, &fuente());
  for (auto _ : state) benchmark::DoNotOptimize(revision_final::revisar_en(true, r, &fuente()));
}
BENCHMARK(RevisionMaterialSinCambios)->Unit(benchmark::kMillisecond)->UseRealTime();

void escribir(const std::filesystem::path& ruta, const std::string& contenido) {
  std::ofstream f(ruta, std::ios::binary);
  f << contenido;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--escribir") {
    const std::filesystem::path dir = argv[2];
    escribir(dir / "fuente.txt", fuente().textos[0]);
    escribir(dir / "importe.pcre", revision_final::importe_re::R().expresion() + "\n");
    escribir(dir / "enlace.pcre", revision_final::enlace_re::R().expresion() + "\n");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
