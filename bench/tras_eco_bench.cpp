// Settling 500 echoed outbox rows with the presentation follower installed, against the same rows with no follower:
// the drain's side of delivery confirmation (the outbox write, the interface notice lookup and the hand-over). The
// presentation checks themselves run on their conversation's worker meanwhile, against an in-process store that
// acknowledges at once, and are waited for outside the measured time. At the end every repetition is printed with
// its peer's and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "src/nube/tienda_estado.h"
#include "src/nube/tienda_presentacion.h"
#include "src/nube/tienda_presentador.h"
#include "src/salida/eco.h"
#include "src/salida/tras_eco.h"
#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;
using Reloj = std::chrono::steady_clock;

constexpr int FILAS = 500;
constexpr int CONVERSACIONES = 10;

class TiendaInmediata final : public tienda::Servicio {
 public:
  std::expected<std::string, std::string> cuenta() override { return "u-1"; }
  std::expected<json, std::string> llamar(std::string_view, std::string_view, const std::optional<json>&) override {
    return json{{"presented", true}};
  }
};

struct Mundo {
  prueba::StoreTemporal store;
  int vuelta = 0;

  explicit Mundo(bool compras) {
    ejecutar(
        "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES "
        "('a1','A','claude',1,'h','h')");
    for (int c = 0; c < CONVERSACIONES; ++c) {
      const std::string cv = "cv" + std::to_string(c);
      ejecutar("INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES (?, ?, 'h', 'h')",
               json::array({"ct" + cv, std::to_string(c) + "@s.whatsapp.net"}));
      ejecutar(
          "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
          "VALUES (?, ?, 'a1', 'h', 'h')",
          json::array({cv, "ct" + cv}));
      tienda::Turno t;
      t.cuenta_ref = "u-1";
      t.turno_id = "t";
      t.conversation_ref = *tienda::estado::conversacion(store.db(), cv, "u-1");
      if (compras) {
        (void)tienda::estado::guardar_resumen(store.db(), t, tienda::referencia(cv), "Resumen " + cv, json::object());
      }
    }
  }
  void ejecutar(const std::string& sql, const json& p = json::array()) {
    if (auto r = store.db().execute(sql, p); !r) throw std::runtime_error(r.error());
  }
  // FILAS outbound messages spread over the conversations, each with its row in 'sending'; their provider ids.
  std::vector<std::string> enviar() {
    ++vuelta;
    std::vector<std::string> ids;
    auto hecho = store.db().with_conn(
        tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) -> std::expected<void, std::string> {
          for (int i = 0; i < FILAS; ++i) {
            const std::string id = "v" + std::to_string(vuelta) + "-" + std::to_string(i);
            const std::string cv = "cv" + std::to_string(i % CONVERSACIONES);
            auto m = tl_db::exec_on(tx,
                                    "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, content, "
                                    "orden, created_at, updated_at) VALUES (?, ?, 'a1', 'outbound', ?, ?, 'h', 'h')",
                                    json::array({id, cv, "Aquí va. Resumen " + cv, vuelta * FILAS + i}));
            if (!m) return std::unexpected(m.error());
            auto o = tl_db::exec_on(tx,
                                    "INSERT INTO dulvo_outbox (id, conversacion_id, agente_id, mensaje_id, "
                                    "idempotency_key, estado, attempts, provider_message_id, attempt_started_at, "
                                    "created_at, updated_at) VALUES (?, ?, 'a1', ?, ?, 'sending', 1, ?, 'h', 'h', 'h')",
                                    json::array({"o" + id, cv, id, "k" + id, "wa-" + id}));
            if (!o) return std::unexpected(o.error());
            ids.push_back("wa-" + id);
          }
          return {};
        });
    if (!hecho) throw std::runtime_error(hecho.error());
    return ids;
  }
};

std::vector<double> con_seguidor, sin_seguidor, sin_compras;

// `seguidor` 0: none; 1: every message presents its conversation's waiting summary (each check writes); 2: no
// conversation has a purchase (each check only reads), the common case.
void asentar(benchmark::State& state, int seguidor) {
  Mundo mundo(seguidor != 2);
  auto servicio = std::make_shared<TiendaInmediata>();
  tienda::Presentador presentador([servicio](tl_db::DbOwner& db, const std::string& cv, const std::string& m) {
    (void)tienda::presentado_con(db, *servicio, cv, m, [] { return true; });
  });
  if (seguidor != 0) {
    salida::instalar_tras_eco([&](tl_db::DbOwner& db, const aviso::Novedad& n) {
      presentador.encolar({std::shared_ptr<void>(), &db}, n.conversacion_id, n.mensaje_id);
    });
  } else {
    salida::instalar_tras_eco({});
  }
  for (auto _ : state) {
    state.PauseTiming();
    const auto ids = mundo.enviar();
    state.ResumeTiming();
    const auto inicio = Reloj::now();
    for (const std::string& id : ids) {
      if (!salida::confirmar_eco(mundo.store.db(), "a1", id, "2099-01-01T00:00:00Z")) state.SkipWithError("eco");
      salida::tras_eco(mundo.store.db(), "a1", id);
    }
    const double s = std::chrono::duration<double>(Reloj::now() - inicio).count();
    (seguidor == 1 ? con_seguidor : seguidor == 2 ? sin_compras : sin_seguidor).push_back(s);
    state.PauseTiming();
    presentador.esperar();
    state.ResumeTiming();
  }
  salida::instalar_tras_eco({});
}

void BM_EcoSinPresentacion(benchmark::State& state) { asentar(state, 0); }
void BM_EcoConPresentacion(benchmark::State& state) { asentar(state, 1); }
void BM_EcoConPresentacionSinCompras(benchmark::State& state) { asentar(state, 2); }
BENCHMARK(BM_EcoSinPresentacion)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EcoConPresentacion)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EcoConPresentacionSinCompras)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::size_t n = std::min({con_seguidor.size(), sin_seguidor.size(), sin_compras.size()});
  for (std::size_t i = 0; i < n; ++i) {
    std::printf("500 filas: sin seguidor %.1f ms; presentando %.1f ms (razón %.2f); sin compras %.1f ms (razón %.2f)\n",
                sin_seguidor[i] * 1000, con_seguidor[i] * 1000, con_seguidor[i] / sin_seguidor[i],
                sin_compras[i] * 1000, sin_compras[i] / sin_seguidor[i]);
  }
  return 0;
}
