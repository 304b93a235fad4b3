// One link pass delivering 1,000 waiting cloud opportunities right after a re-pairing (everything back to waiting,
// the CRM's folder empty), against a bare loop that seals and deposits the same 1,000 bodies with the same mailbox.
// The ratio is what the pass's per-message transactions (reservation, body, state) cost on top of the file work.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "src/canal/dedup.h"
#include "src/crm/crm_local.h"
#include "src/crm/enlace.h"
#include "src/enlace_crm/cuerpos.h"
#include "src/enlace_crm/ronda.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;

// Seeds the store and serves as the expected count on both sides, so a pass or a body list that
// comes up short is reported as an error, not as a fast time.
constexpr int OPORTUNIDADES = 1'000;
constexpr std::string_view HORA = "2026-01-01T00:00:00.000Z";
// Both sides seal with this key: the pass reads it through LlaveroFijo, the bare loop hands it
// straight to the mailbox.
const std::string LLAVE(64, 'c');

// Keeps the key in memory: reading succeeds with LLAVE, while storing and deleting report success
// and change nothing, so iterations all find the same key.
struct LlaveroFijo : crm_local::Guardallaves {
  std::expected<std::optional<enlace::Secreto>, std::string> leer() override {
    return std::optional<enlace::Secreto>{enlace::Secreto(LLAVE)};
  }
  std::expected<void, std::string> guardar(std::string_view) override { return {}; }
  std::expected<void, std::string> borrar() override { return {}; }
};

// The members declared at the end are built before the constructor body runs, so the store, the
// folder and the mailbox already exist when the seeding starts.
struct Mundo {
  Mundo() {
    const auto escribir = [&](std::string_view sql, const json& params) {
      if (auto r = s.db().execute(sql, params); !r) throw std::runtime_error(r.error());
    };
    escribir(
        "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES ('A', 'Agente', "
        "'claude', 1, ?, ?)",
        json::array({HORA, HORA}));
    // The recursive query counts i from 1 up to the first parameter, giving opo_1 with ig_1
    // through opo_1000 with ig_1000. All the rows name agent 'A', inserted just before, and start
    // as 'en_espera'.
    escribir(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO dulvo_crm_oportunidades (id, canal, nube_conversacion_id, contacto_json, agente_id, motivo, "
        "resumen, productos, estado, turno_id, created_at, updated_at) SELECT 'opo_' || i, 'instagram', 'ig_' || i, "
        "'{\"nombre\":\"Ana\",\"telefono\":\"\",\"whatsapp\":\"\",\"correo\":\"\",\"facebook_user_id\":\"\","
        "\"instagram_user_id\":\"ig\"}', 'A', 'precio', 'pregunta el precio', '[\"mesa\"]', 'en_espera', 't', ?, ? "
        "FROM n",
        json::array({OPORTUNIDADES, HORA, HORA}));
    crm_local::EstadoEnlace e;
    e.estado = "emparejado";
    e.huella = "h";
    if (!dedup::en_transaccion(s.db(), [&](tl_db::Conexion& c) { return crm_local::guardar_estado_en(c, e, HORA); })) {
      throw std::runtime_error("enlace");
    }
    if (!buzon.preparar()) throw std::runtime_error("buzon");
  }
  // What a re-pairing leaves: everything waiting again and nothing in the CRM's folder.
  void repareado() {
    // Removes the outgoing folder itself, not just its files, so the mailbox has to be prepared
    // again before anything is deposited.
    std::filesystem::remove_all(buzon.salida());
    if (!buzon.preparar()) throw std::runtime_error("buzon");
    auto r = dedup::en_transaccion(
        s.db(), [](tl_db::Conexion& c) -> std::expected<void, std::string> { return crm_local::volver_a_esperar(c); });
    if (!r) throw std::runtime_error(r.error());
  }
  prueba::StoreTemporal s;
  prueba::DirTemporal dir;
  // Must stay below `dir`, whose path its initializer reads: members are built in the order they
  // are declared.
  enlace::Buzon buzon{dir.ruta() / "enlace", false};
};

// Built on the first call and shared by both benchmarks, so each one calls repareado itself
// instead of relying on what the other left.
Mundo& mundo() {
  static Mundo m;
  return m;
}

void BM_RondaQueEntregaMil(benchmark::State& state) {
  auto& m = mundo();
  LlaveroFijo llavero;
  for (auto _ : state) {
    state.PauseTiming();
    // A pass uses up the waiting rows, so they are put back before each one, with the clock
    // stopped.
    m.repareado();
    state.ResumeTiming();
    auto n = crm_local::ronda(m.s.db(), m.buzon, llavero, HORA);
    if (!n || n->enviados != OPORTUNIDADES) state.SkipWithError(n ? "enviados" : n.error().c_str());
  }
}
BENCHMARK(BM_RondaQueEntregaMil)->Unit(benchmark::kMillisecond);

void BM_SellarYDepositarMil(benchmark::State& state) {
  auto& m = mundo();
  std::vector<json> cuerpos;
  m.repareado();
  // The bodies are built once, ahead of the timed loop, which leaves only sealing and depositing
  // on the clock. The rows must be waiting by then, hence the reset just above.
  auto r = dedup::en_transaccion(m.s.db(), [&](tl_db::Conexion& c) -> std::expected<void, std::string> {
    auto lista = crm_local::pendientes_de_envio(c);
    if (!lista) return std::unexpected(lista.error());
    for (const auto& o : *lista) {
      auto cuerpo = crm_local::cuerpo(c, o);
      if (!cuerpo) return std::unexpected(cuerpo.error());
      cuerpos.push_back(std::move(*cuerpo));
    }
    return {};
  });
  if (!r || cuerpos.size() != OPORTUNIDADES) state.SkipWithError("cuerpos");
  // Keeps growing across the iterations of one run while `seq` starts again at 1: the first
  // iteration uses 1,000,001 to 1,001,000, the second starts at 1,001,001, so no value repeats
  // within the run.
  std::uint64_t nonce = 1'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(m.buzon.salida());
    if (!m.buzon.preparar()) state.SkipWithError("buzon");
    state.ResumeTiming();
    std::uint64_t seq = 0;
    for (const auto& c : cuerpos) {
      if (!m.buzon.depositar(LLAVE, {.seq = ++seq, .tipo = "oportunidad", .cuerpo = c, .enviado_at = std::string(HORA)},
                             ++nonce)) {
        state.SkipWithError("depositar");
      }
    }
  }
}
BENCHMARK(BM_SellarYDepositarMil)->Unit(benchmark::kMillisecond);

}  // namespace
