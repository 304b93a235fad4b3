// Choosing the eight best chunks for a query vector over 1k, 10k, 50k and 100k stored 1,024-component vectors in a real
// encrypted store at the interface's schema, against a bare loop of the same dot products over the same vectors held
// in memory; and choosing them by the customer's words over the same chunks (about 1,000 characters of catalogue text
// each) through the store's word index, the ranking used while there is no embeddings model. Each selection runs
// inside one transaction, so its time is the time the store's lease is held (the "lease_ms" counter, p50 and p95 from
// the repetitions); the ratio to the bare loop is the cost of reading the rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "src/documentos/busqueda.h"
#include "src/documentos/rag.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using nlohmann::json;

constexpr std::string_view AHORA = "2026-12-16T10:00:00.000Z";
constexpr int TROZOS_POR_DOCUMENTO = 100;

// Catalogue-like text: a product code, then words drawn with a long tail, so that common words are in nearly every
// chunk and rare ones in a few, as in a real price list.
std::string texto_de_trozo(int i, std::mt19937& azar) {
  static const char* const COMUNES[] = {"de",    "el",    "la",    "con",      "para",    "precio", "caja", "unidades",
                                        "envío", "color", "acero", "garantía", "incluye", "por",    "y"};
  std::string t = "Producto HM-" + std::to_string(i) + ": ";
  std::uniform_int_distribution<int> moneda(0, 9);
  while (t.size() < 1'000) {
    if (moneda(azar) < 6) {
      t += COMUNES[azar() % std::size(COMUNES)];
    } else {
      // A rare word: one of 20,000, picked with a falling frequency.
      const double u = std::uniform_real_distribution<double>(0, 1)(azar);
      t += "palabra" + std::to_string(static_cast<int>(20'000 * u * u * u));
    }
    t += moneda(azar) == 0 ? ". " : " ";
  }
  return t;
}

std::vector<float> al_azar(std::mt19937& azar) {
  std::normal_distribution<float> d;
  std::vector<float> v(rag::DIMENSION);
  for (float& x : v) x = d(azar);
  return v;
}

struct Almacen {
  explicit Almacen(int n) {
    tl_db::DbOwner& db = store.db();
    mundo::agente(db, "ag");
    std::mt19937 azar(7);
    auto hecho = db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& c) {
      for (int i = 0; i < n; ++i) {
        if (i % TROZOS_POR_DOCUMENTO == 0) {
          const std::string id = "doc-" + std::to_string(i / TROZOS_POR_DOCUMENTO);
          auto r = tl_db::exec_on(c,
                                  "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, "
                                  "embedding_status, embedding_chunks, created_at, updated_at) VALUES (?, 'ag', ?, "
                                  "'/d', 'text/plain', 1, 'indexed', ?, ?, ?)",
                                  json::array({id, id, TROZOS_POR_DOCUMENTO, AHORA, AHORA}));
          if (!r) return std::expected<void, std::string>(std::unexpected(r.error()));
        }
        auto t = tl_db::exec_on(c,
                                "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, "
                                "created_at) VALUES (?, ?, ?, ?)",
                                json::array({"doc-" + std::to_string(i / TROZOS_POR_DOCUMENTO),
                                             i % TROZOS_POR_DOCUMENTO, texto_de_trozo(i, azar), AHORA}));
        if (!t) return std::expected<void, std::string>(std::unexpected(t.error()));
        vectores.push_back(al_azar(azar));
        auto v = tl_db::exec_on(c,
                                "INSERT INTO dulvo_documento_vectores (chunk_id, modelo, dim, vector, created_at) "
                                "VALUES (?, ?, ?, ?, ?)",
                                json::array({t->lastInsertId, rag::MODELO, rag::DIMENSION,
                                             json::binary(rag::como_blob(vectores.back())), AHORA}));
        if (!v) return std::expected<void, std::string>(std::unexpected(v.error()));
      }
      return std::expected<void, std::string>();
    });
    if (!hecho) throw std::runtime_error(hecho.error());
    consulta = al_azar(azar);
    palabras = "Hola, buenas. ¿Cuánto cuesta el producto HM-" + std::to_string(n / 2) +
               " con envío? Lo quiero de color palabra17 para mañana.";
  }
  prueba::StoreTemporal store;
  std::vector<std::vector<float>> vectores;
  std::vector<float> consulta;
  std::string palabras;
};

Almacen& almacen(int n) {
  static std::map<int, std::unique_ptr<Almacen>> hechos;
  auto& a = hechos[n];
  if (!a) a = std::make_unique<Almacen>(n);
  return *a;
}

// Times one selection inside a store transaction, the lease held; `elegida` judges its result.
template <typename Elegir, typename Juzgar>
void en_el_store(benchmark::State& state, const Elegir& elegir, const Juzgar& elegida) {
  Almacen& a = almacen(static_cast<int>(state.range(0)));
  tl_db::DbOwner& db = a.store.db();
  double lease_ms = 0;
  for (auto _ : state) {
    const auto antes = std::chrono::steady_clock::now();
    auto r = db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& c) { return elegir(c, a); });
    lease_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - antes).count();
    if (!elegida(r)) state.SkipWithError("seleccion");
    benchmark::DoNotOptimize(r);
  }
  state.counters["lease_ms"] = lease_ms;
}

void BM_SeleccionarEn(benchmark::State& state) {
  en_el_store(
      state, [](tl_db::Conexion& c, const Almacen& a) { return rag::seleccionar_en(c, "ag", a.consulta); },
      [](const rag::Seleccion& r) { return r && *r && (*r)->size() == rag::ELEGIDOS; });
}

// The same dot products and the same top-eight list over the vectors in memory.
void BM_BucleEnMemoria(benchmark::State& state) {
  Almacen& a = almacen(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::pair<float, std::size_t>> mejores;
    for (std::size_t i = 0; i < a.vectores.size(); ++i) {
      float suma = 0.0f;
      for (std::size_t k = 0; k < rag::DIMENSION; ++k) suma += a.consulta[k] * a.vectores[i][k];
      if (mejores.size() == rag::ELEGIDOS && mejores.back().first >= suma) continue;
      auto lugar = std::ranges::find_if(mejores, [&](const auto& m) { return m.first < suma; });
      mejores.insert(lugar, {suma, i});
      if (mejores.size() > rag::ELEGIDOS) mejores.pop_back();
    }
    benchmark::DoNotOptimize(mejores);
  }
}

// The same choice by the customer's words, the product's chunk first.
void BM_ElegirPorPalabras(benchmark::State& state) {
  const auto indice = (state.range(0) / 2) % TROZOS_POR_DOCUMENTO;
  en_el_store(
      state, [](tl_db::Conexion& c, const Almacen& a) { return busqueda::elegir_en(c, "ag", a.palabras); },
      [&](const std::expected<busqueda::Eleccion, std::string>& r) {
        return r && r->trozos.size() == rag::ELEGIDOS && r->trozos[0].indice == indice;
      });
}

// p50 and p95 of the repetitions, besides the mean.
double percentil(const std::vector<double>& v, double p) {
  std::vector<double> o = v;
  std::ranges::sort(o);
  return o[static_cast<std::size_t>(p * static_cast<double>(o.size() - 1))];
}

// Every selection over the same store sizes, its figures from 20 repetitions.
void en_cada_tamano(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)
      ->Arg(10'000)
      ->Arg(50'000)
      ->Arg(100'000)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(20)
      ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentil(v, 0.50); })
      ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentil(v, 0.95); });
}

BENCHMARK(BM_SeleccionarEn)->Apply(en_cada_tamano);
BENCHMARK(BM_BucleEnMemoria)->Apply(en_cada_tamano);
BENCHMARK(BM_ElegirPorPalabras)->Apply(en_cada_tamano);

}  // namespace
