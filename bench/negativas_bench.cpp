// Re-applying stored do-not-contact denials, as the follow-up gate does before every follow-up leaves:
// `aplicar_negativa_en` over 50,000 contacts (each with a conversation) and 100 stored keys that match nobody, against
// the bare SELECT of all contacts with their latest conversation on the same store. The ratio of the two is the cost
// of the identities and the spreading passes on top of the read every application makes.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "src/canal/dedup.h"
#include "src/seguimiento/identidad.h"
#include "src/seguimiento/negativas.h"
#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;

constexpr int CONTACTOS = 50'000;
constexpr int CLAVES = 100;
constexpr std::string_view HORA = "2026-01-01T00:00:00.000Z";

constexpr std::string_view CONTACTOS_CON_SU_CONVERSACION =
    "SELECT ct.id, ct.phone, ct.whatsapp, ct.jid, ct.email, ct.follow_up, cv.id AS cv, cv.agente_id FROM "
    "dulvo_contactos ct\n"
    "           LEFT JOIN dulvo_conversaciones cv ON cv.id = (SELECT x.id FROM dulvo_conversaciones x WHERE "
    "x.contacto_id = ct.id ORDER BY x.updated_at DESC, x.id LIMIT 1)";

struct Almacen {
  Almacen() {
    const auto escribir = [&](std::string_view sql, const json& params) {
      if (auto r = s.db().execute(sql, params); !r) throw std::runtime_error(r.error());
    };
    escribir(
        "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES ('A', 'A', 'claude', 1, "
        "?, ?)",
        json::array({HORA, HORA}));
    // Each contact has a phone, a WhatsApp id and an e-mail of its own.
    escribir(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO dulvo_contactos (id, jid, phone, email, created_at, updated_at) SELECT 'ct' || i, "
        "printf('549%010d@s.whatsapp.net', i), printf('+54 9 %010d', i), 'c' || i || '@x.com', ?, ? FROM n",
        json::array({CONTACTOS, HORA, HORA}));
    escribir(
        "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) SELECT 'cv' || "
        "substr(id, 3), id, 'A', ?, ? FROM dulvo_contactos",
        json::array({HORA, HORA}));
    escribir(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO dulvo_crm_negativas (clave, canal, created_at) SELECT CASE i % 3 WHEN 0 THEN "
        "printf('tel:777%08d', i) WHEN 1 THEN 'correo:n' || i || '@y.org' ELSE 'jid:' || i || '@lid' END, 'crm', ? "
        "FROM n",
        json::array({CLAVES, HORA}));
  }
  prueba::StoreTemporal s;
};

tl_db::DbOwner& almacen() {
  static Almacen a;
  return a.s.db();
}

void BM_aplicar_negativa(benchmark::State& state) {
  auto& db = almacen();
  for (auto _ : state) {
    auto r = dedup::en_transaccion(db, [](tl_db::Conexion& c) -> std::expected<std::uint64_t, std::string> {
      auto guardadas = crm_seguimiento::negativas_guardadas_en(c);
      if (!guardadas) return std::unexpected(guardadas.error());
      return crm_seguimiento::aplicar_negativa_en(c, *guardadas, {}, "contacto", HORA);
    });
    if (!r || *r != 0) state.SkipWithError("aplicar_negativa_en");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_aplicar_negativa)->Unit(benchmark::kMillisecond);

void BM_select_contactos_crudo(benchmark::State& state) {
  auto& db = almacen();
  for (auto _ : state) {
    auto r = dedup::en_transaccion(
        db, [](tl_db::Conexion& c) { return tl_db::select_on(c, CONTACTOS_CON_SU_CONVERSACION, json::array()); });
    if (!r || r->size() != CONTACTOS) state.SkipWithError("select");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_select_contactos_crudo)->Unit(benchmark::kMillisecond);

}  // namespace
