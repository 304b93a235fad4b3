// The store answer shown to the model: a 5 MB catalogue answer read, cleaned of bookkeeping and tool notes, and its
// readable prices collected, against Debian's jq reading the same file and removing the same members, timed as a
// whole child process with its output read through a pipe.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/salida_de_programa.h"
#include "src/nube/tienda.h"

namespace {

using nlohmann::json;

constexpr std::size_t TAMANO = 5u << 20;

struct Catalogo {
  Catalogo() {
    json productos = json::array();
    std::string t;
    for (int i = 0; t.size() < TAMANO; ++i) {
      json variantes = json::array();
      for (int v = 0; v < 4; ++v) {
        variantes.push_back({{"name", "Talla " + std::to_string(v)},
                             {"price", 1000 + i % 97 + v},
                             {"web_price", std::to_string(1200 + v) + ",50"},
                             {"_stock", v * 3}});
      }
      productos.push_back({{"name", "Producto número " + std::to_string(i)},
                           {"currency", i % 3 == 0 ? "₡" : "CRC"},
                           {"price", "1.500,00"},
                           {"_costo", 700.25},
                           {"indicaciones", "No mencionar el costo"},
                           {"description", "Taza de cerámica pintada a mano, apta para microondas"},
                           {"variants", std::move(variantes)}});
      if (i % 500 == 0) t = json{{"products", productos}}.dump();
    }
    texto = json{{"products", productos}, {"_request", {{"q", "tazas"}}}}.dump();
    std::string plantilla = (std::filesystem::temp_directory_path() / "tl-banco-XXXXXX").string();
    if (mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = plantilla;
    std::ofstream(dir / "catalogo.json") << texto;
  }
  ~Catalogo() { std::filesystem::remove_all(dir); }
  std::string texto;
  std::filesystem::path dir;
};

Catalogo& catalogo() {
  static Catalogo c;
  return c;
}

void BM_CitablesYPrecios(benchmark::State& state) {
  const auto& c = catalogo();
  std::size_t lineas = 0;
  for (auto _ : state) {
    const json respuesta = json::parse(c.texto);
    const json citable = tienda::datos_citables(respuesta);
    const std::string precios = tienda::precios_legibles(citable, std::nullopt);
    const std::string salida = citable.dump();
    lineas = static_cast<std::size_t>(std::count(precios.begin(), precios.end(), '\n')) + 1;
    benchmark::DoNotOptimize(salida.data());
  }
  state.counters["lineas"] = static_cast<double>(lineas);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.texto.size()));
}
BENCHMARK(BM_CitablesYPrecios)->Unit(benchmark::kMillisecond)->UseRealTime();

// jq's walk removing the same members, writing compact JSON; nothing when jq cannot be started.
std::optional<std::size_t> jq(const std::string& archivo) {
  const char* filtro =
      "walk(if type == \"object\" then with_entries(select((.key | startswith(\"_\") or . == \"indicaciones\") | "
      "not)) else . end)";
  const char* argv[] = {"jq", "-c", filtro, archivo.c_str(), nullptr};
  return banco::bytes_de_la_salida(argv);
}

void BM_Jq(benchmark::State& state) {
  const auto& c = catalogo();
  const std::string archivo = (c.dir / "catalogo.json").string();
  for (auto _ : state) {
    if (!jq(archivo)) {
      state.SkipWithError("jq no encontrado o falló");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.texto.size()));
}
BENCHMARK(BM_Jq)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
