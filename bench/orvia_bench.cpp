// The analyst's two queries that lean on the store's own functions, over 100,000 messages of one agent in
// America/Costa_Rica: `buscar_en_mensajes` (the stored text folded by tl_casefold) and `volumen_por_dia` (local days
// by tl_local_date), each against the same statement written with plain lower() and substr(created_at, 1, 10). The
// ratio of each pair is the cost of the full Unicode folding and of the zone arithmetic per row.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "src/asistentes/orvia_consultas.h"
#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;

constexpr int MENSAJES = 100'000;
constexpr std::string_view ZONA = "America/Costa_Rica";

struct Almacen {
  Almacen() {
    const auto escribir = [&](std::string_view sql) {
      if (auto r = s.db().execute(sql, json::array()); !r) throw std::runtime_error(r.error());
    };
    escribir(
        "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES "
        "('a1','A','claude',1,'h','h')");
    escribir(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO dulvo_contactos (id, jid, name, created_at, updated_at) SELECT 'ct' || i, "
        "'c' || i || '@s.whatsapp.net', 'Cliente ' || i, 'h', 'h' FROM n");
    escribir(
        "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, status, automatic, seen, created_at, "
        "updated_at) SELECT 'cv' || substr(id, 3), id, 'a1', 'active', 1, 1, 'h', 'h' FROM dulvo_contactos");
    // Thirty days of traffic, one message every 26 s, a few of them about a tree.
    escribir(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, automatic, message_type, content, "
        "orden, created_at, updated_at) SELECT 'm' || i, 'cv' || (1 + i % 200), 'a1', CASE WHEN i % 3 = 0 THEN "
        "'outbound' ELSE 'inbound' END, 0, 'text', CASE WHEN i % 97 = 0 THEN 'Quiero un ÁRBOL grande' ELSE "
        "'Hola, ¿a qué hora abren mañana? ' || i END, i, strftime('%Y-%m-%dT%H:%M:%fZ', '2024-05-01T06:00:00', "
        "(i * 26) || ' seconds'), 'h' FROM n");
  }
  prueba::StoreTemporal s;
};

tl_db::DbOwner& almacen() {
  static Almacen a;
  return a.s.db();
}

orvia::Sentencia sentencia(std::string_view nombre, const json& parametros) {
  const auto* c = orvia::consulta_de(nombre);
  auto validados = orvia::validar(*c, parametros);
  auto desde = orvia::cota_utc(ZONA, "2024-05-01", false);
  auto hasta = orvia::cota_utc(ZONA, "2024-05-30", true);
  if (!validados || !desde || !hasta) throw std::runtime_error("parámetros del banco");
  auto s = orvia::armar(*c, "a1", ZONA, *validados, *desde, *hasta);
  if (!s) throw std::runtime_error(s.error());
  return *s;
}

// The same statement with `de` written as `a`; the bound value at `sin_valor` (when given) is dropped with it.
orvia::Sentencia plana(orvia::Sentencia s, std::string_view de, std::string_view a, int sin_valor = -1) {
  const auto pos = s.sql.find(de);
  if (pos == std::string::npos) throw std::runtime_error("la sentencia cambió: falta " + std::string(de));
  s.sql.replace(pos, de.size(), a);
  if (sin_valor >= 0) s.valores.erase(static_cast<std::size_t>(sin_valor));
  return s;
}

// An ASCII term, so that plain lower() finds the same rows: it leaves "Á" as it is.
const json BUSCAR = {{"texto", "GRANDE"}, {"desde", "2024-05-01"}, {"hasta", "2024-05-30"}, {"limite", 500}};
const json VOLUMEN = {{"desde", "2024-05-01"}, {"hasta", "2024-05-30"}};

void correr(benchmark::State& state, const orvia::Sentencia& s) {
  auto& db = almacen();
  for (auto _ : state) {
    auto r = db.select(s.sql, s.valores);
    if (!r || r->empty()) state.SkipWithError("la consulta no devolvió filas");
    benchmark::DoNotOptimize(r);
  }
}

void BM_buscar_en_mensajes(benchmark::State& state) { correr(state, sentencia("buscar_en_mensajes", BUSCAR)); }
BENCHMARK(BM_buscar_en_mensajes)->Unit(benchmark::kMillisecond);

void BM_buscar_con_lower(benchmark::State& state) {
  correr(state, plana(sentencia("buscar_en_mensajes", BUSCAR), "tl_casefold(", "lower("));
}
BENCHMARK(BM_buscar_con_lower)->Unit(benchmark::kMillisecond);

void BM_volumen_por_dia(benchmark::State& state) { correr(state, sentencia("volumen_por_dia", VOLUMEN)); }
BENCHMARK(BM_volumen_por_dia)->Unit(benchmark::kMillisecond);

void BM_volumen_con_substr(benchmark::State& state) {
  correr(state, plana(sentencia("volumen_por_dia", VOLUMEN), "tl_local_date(m.created_at, ?)",
                      "substr(m.created_at, 1, 10)", 0));
}
BENCHMARK(BM_volumen_con_substr)->Unit(benchmark::kMillisecond);

}  // namespace
