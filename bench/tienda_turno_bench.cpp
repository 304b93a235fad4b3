// A store turn of eight planning cycles (each asks the store for another product search) against the fake cloud
// with 50 ms of latency on every store answer and an engine that takes 20 ms a run, side by side with the same engine
// waits and the same curl requests made back to back with nothing around them. The difference is what the turn adds
// of its own: the store reads and writes, the purchase lock, the prompts and the JSON. At the end every repetition
// is printed with its peer's and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "src/tienda/tienda_agente.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/apoyo/nube_falsa.h"

namespace {

using nlohmann::json;
using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int CICLOS = 8;
constexpr auto MOTOR = 20ms;
constexpr int DEMORA_NUBE_MS = 50;

prueba::NubeFalsa& nube() {
  static prueba::NubeFalsa n;
  return n;
}

std::string busqueda(int i) {
  return json{{"operacion", "products"}, {"arguments", {{"search", "mesa " + std::to_string(i)}}}}.dump();
}

void preparar_nube() {
  nube().reiniciar();
  nube().apuntar();
  nube().control("POST", "/estado", {{"tienda", {{"connected", true}, {"provider", "woo"}, {"currency", "CRC"}}}});
  nube().control("POST", "/tienda", {{"catalogo", true}, {"demora_ms", DEMORA_NUBE_MS}});
}

std::vector<double> turnos, directos;

void BM_TurnoDeTienda(benchmark::State& state) {
  preparar_nube();
  prueba::StoreTemporal store;
  const auto sql = [&](const std::string& s, json p = json::array()) {
    if (!store.db().execute(s, p)) state.SkipWithError(s.c_str());
  };
  for (const auto& [orden, argumentos] : {prueba::NubeFalsa::fila_de_cuenta(), nube().fila_de_sesion()})
    sql(orden, argumentos);
  sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES "
      "('a1','A','claude',1,'h','h')");
  sql("INSERT INTO dulvo_agente_config (agente_id, updated_at, price_source) VALUES ('a1','h','store')");
  sql("INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
      "VALUES ('a1','ecommerce',1,1,'h')");
  sql("INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES ('ct','506@s.whatsapp.net','h','h')");
  sql("INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
      "VALUES ('cv','ct','a1','h','h')");
  for (auto _ : state) {
    int ciclo = 0;
    persona::Persona persona;
    const auto inicio = Reloj::now();
    const auto t = tienda_agente::preparar(
        store.db(), "a1", "cv", "t1", {"mesa"}, "[]", false, [] { return true; },
        [&](const std::string&) -> std::optional<std::string> {
          std::this_thread::sleep_for(MOTOR);
          return busqueda(ciclo++);
        },
        persona);
    turnos.push_back(std::chrono::duration<double>(Reloj::now() - inicio).count());
    if (!t || t->contexto.find("límite de consultas") == std::string::npos) state.SkipWithError("turno");
  }
}

void BM_MismasLlamadasSeguidas(benchmark::State& state) {
  preparar_nube();
  const std::string api = nube().origenes().api;
  const std::string portador = "Authorization: Bearer " + nube().sesion("u-1")["access_token"].get<std::string>();
  const auto curl = [&](const std::string& metodo, const std::string& ruta, const std::string& cuerpo) {
    std::vector<std::string> a = {"/usr/bin/curl", "-q", "-sS", "--cacert", nube().ca(), "-X", metodo, "-H", portador};
    if (!cuerpo.empty()) a.insert(a.end(), {"-H", "Content-Type: application/json", "--data-binary", "@-"});
    a.push_back(api + ruta);
    return prueba::correr(a, {}, cuerpo).codigo == 0;
  };
  for (auto _ : state) {
    const auto inicio = Reloj::now();
    bool bien = curl("GET", "/dulvo/v1/store", "") && curl("GET", "/dulvo/v1/store/products?limit=20&page=1", "");
    for (int i = 0; i < CICLOS; ++i) {
      std::this_thread::sleep_for(MOTOR);
      const json cuerpo = {{"arguments", {{"search", "mesa " + std::to_string(i)}}}, {"conversation_ref", "c"}};
      bien = bien && curl("POST", "/dulvo/v1/store/checkout/products", cuerpo.dump());
    }
    directos.push_back(std::chrono::duration<double>(Reloj::now() - inicio).count());
    if (!bien) state.SkipWithError("curl");
  }
}

BENCHMARK(BM_TurnoDeTienda)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_MismasLlamadasSeguidas)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::size_t n = std::min(turnos.size(), directos.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::printf("8 ciclos: turno %.1f ms; llamadas seguidas %.1f ms (razón %.2f)\n", turnos[i] * 1000,
                directos[i] * 1000, turnos[i] / directos[i]);
  }
  return 0;
}
