/*
 * Collects, orders, times and closes the customer events of one agent and JID that still await a
 * reply. rafaga selects the rows in rowid order, builds a Turno from each and has ordenar sort
 * them by provider time. silencio_ya_observado leaves the time arithmetic to the database, and
 * filas_pendientes_en lists the row ids on a connection the caller already holds. cubrir fills
 * covered_by, and since the shared condition asks for NULL there, covered rows drop out of the
 * reads that follow.
 */
#include "src/cola/rafaga.h"

#include <algorithm>
#include <limits>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/canal/inbound.h"

namespace orden {

using nlohmann::json;

namespace {

// Shared by every burst statement, so the three always agree on what a burst is.
constexpr std::string_view CONDICION =
    "agente_id = ? AND remote_jid = ? AND from_me = 0 AND covered_by IS NULL AND estado NOT IN (?, ?)";

// The whole text must be a number: an empty text, a lone sign, a blank or a decimal point gives
// nothing rather than a partial value.
std::optional<std::int64_t> entero_de_texto(std::string_view t) {
  bool negativo = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negativo = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the most negative value.
  std::int64_t v = 0;
  constexpr auto minimo = std::numeric_limits<std::int64_t>::min();
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tested before multiplying, because signed overflow is undefined. With v at
    // -922337203685477580, a next digit of 8 lands exactly on the minimum and passes, while 9
    // moves the bound to -922337203685477579 and is refused.
    if (v < (minimo + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negativo) return v;
  // The minimum has no positive counterpart, so "9223372036854775808" is refused although the same
  // digits after a minus sign are accepted.
  if (v == minimo) return std::nullopt;
  return -v;
}

}  // namespace

json parametros_rafaga(const std::string& agente_id, const std::string& remote_jid) {
  // The order must follow the placeholders of the condition.
  return json::array({agente_id, remote_jid, "discarded", "failed"});
}

std::optional<std::int64_t> marca_de_tiempo(const json& valor) {
  // The JSON library also answers true to is_number_integer for unsigned values, so those are
  // excluded here and get their range check below.
  if (valor.is_number_integer() && !valor.is_number_unsigned()) return valor.get<std::int64_t>();
  if (valor.is_number_unsigned()) {
    const auto u = valor.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (valor.is_string()) return entero_de_texto(valor.get_ref<const std::string&>());
  return std::nullopt;
}

void ordenar(std::vector<Turno>& turnos) {
  std::vector<std::pair<std::int64_t, Turno>> con_tiempo;
  con_tiempo.reserve(turnos.size());
  // The lowest value keeps events that precede the first timestamp at the front.
  std::int64_t actual = std::numeric_limits<std::int64_t>::min();
  for (auto& t : turnos) {
    if (t.provider_timestamp) actual = *t.provider_timestamp;
    con_tiempo.emplace_back(actual, std::move(t));
  }
  // For arrivals A (none), B (50), C (none), D (40) the keys are minimum, 50, 50, 40, and the
  // result is A, D, B, C. Stability is what keeps C behind B, whose time it borrowed.
  std::stable_sort(con_tiempo.begin(), con_tiempo.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  turnos.clear();
  for (auto& [tiempo, t] : con_tiempo) {
    t.posicion = turnos.size() + 1;
    turnos.push_back(std::move(t));
  }
}

const std::string& sql_rafaga() {
  static const std::string sql =
      "SELECT rowid AS llegada, id, provider_event_id, provider_timestamp, payload FROM dulvo_inbox WHERE " +
      std::string(CONDICION) + " ORDER BY rowid";
  return sql;
}

const std::string& sql_silencio() {
  // The inner MAX is the aggregate and the outer one, with two arguments, is the scalar floor at
  // zero. Half a day of difference gives 0.5 * 86400000 = 43200000 ms. With no matching row the
  // aggregate still returns one row, whose ms is NULL.
  static const std::string sql =
      "SELECT CAST(MAX(0, (julianday(?) - julianday(MAX(received_at))) * 86400000) AS INTEGER) AS ms FROM dulvo_inbox "
      "WHERE " +
      std::string(CONDICION);
  return sql;
}

const std::string& sql_pendientes() {
  static const std::string sql = "SELECT id FROM dulvo_inbox WHERE " + std::string(CONDICION) + " ORDER BY rowid";
  return sql;
}

std::expected<std::vector<Turno>, std::string> rafaga(tl_db::DbOwner& db, const std::string& agente_id,
                                                      const std::string& remote_jid) {
  const auto filas = db.select(sql_rafaga(), parametros_rafaga(agente_id, remote_jid));
  if (!filas) return std::unexpected("rafaga: " + filas.error());
  std::vector<Turno> turnos;
  turnos.reserve(filas->size());
  for (const json& f : *filas) {
    Turno t;
    if (const auto it = f.find("provider_timestamp"); it != f.end()) t.provider_timestamp = marca_de_tiempo(*it);
    t.id = filas::texto_de(f, "id");
    t.provider_event_id = filas::texto_de(f, "provider_event_id");
    t.llegada = filas::entero_de(f, "llegada");
    const auto crudo = f.find("payload");
    if (crudo != f.end() && crudo->is_string()) {
      // Exceptions are off, so malformed text yields a discarded value, which becomes null; one
      // bad row does not stop the burst from being read.
      t.payload = json::parse(crudo->get_ref<const std::string&>(), nullptr, false);
      if (t.payload.is_discarded()) t.payload = nullptr;
    }
    t.texto = inbound::normalizar(t.payload).texto;
    turnos.push_back(std::move(t));
  }
  ordenar(turnos);
  return turnos;
}

std::expected<std::uint64_t, std::string> silencio_ya_observado(tl_db::DbOwner& db, const std::string& agente_id,
                                                                const std::string& remote_jid,
                                                                const std::string& ahora) {
  // The time goes first because its placeholder stands in the SELECT list, ahead of the
  // condition's.
  json params = json::array({ahora});
  for (const auto& p : parametros_rafaga(agente_id, remote_jid)) params.push_back(p);
  const auto filas = db.select(sql_silencio(), params);
  if (!filas) return std::unexpected("silencio de la ráfaga: " + filas.error());
  if (filas->empty()) return 0;
  const auto ms = filas::entero_de(filas->front(), "ms");
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::expected<std::vector<std::string>, std::string> filas_pendientes_en(tl_db::Conexion& conn,
                                                                         const std::string& agente_id,
                                                                         const std::string& remote_jid) {
  const auto filas = tl_db::select_on(conn, sql_pendientes(), parametros_rafaga(agente_id, remote_jid));
  if (!filas) return std::unexpected("ráfaga pendiente: " + filas.error());
  std::vector<std::string> ids;
  for (const json& f : *filas) {
    if (const auto it = f.find("id"); it != f.end() && it->is_string()) ids.push_back(it->get<std::string>());
  }
  return ids;
}

std::expected<std::uint64_t, std::string> cubrir(tl_db::DbOwner& db, const std::vector<std::string>& ids,
                                                 const std::string& cubierto_por, const std::string& ahora) {
  // An empty list is answered before the check of cubierto_por, so it succeeds even with a blank
  // one.
  if (ids.empty()) return 0;
  // A blank value would still be non-NULL and would take the rows out of the burst without naming
  // a reply.
  if (utf8::recortar(cubierto_por).empty()) {
    return std::unexpected(std::string("cubrir sin turno: el vínculo causal necesita a quién apuntar"));
  }
  auto cambiadas = db.with_conn(
      tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& conn) -> std::expected<std::uint64_t, std::string> {
        std::uint64_t suma = 0;
        for (const auto& id : ids) {
          // The test for NULL keeps the first cover: an id that is repeated or already covered
          // changes no row and adds 0 to the sum.
          const auto r = tl_db::exec_on(
              conn, "UPDATE dulvo_inbox SET covered_by = ?, updated_at = ? WHERE id = ? AND covered_by IS NULL",
              json::array({cubierto_por, ahora, id}));
          if (!r) return std::unexpected("cubrir: " + r.error());
          suma += static_cast<std::uint64_t>(std::max<std::int64_t>(r->rowsAffected, 0));
        }
        return suma;
      });
  // The transaction's own failures (its opening or its commit) carry the same prefix as the updates'.
  if (!cambiadas && !cambiadas.error().starts_with("cubrir: ")) return std::unexpected("cubrir: " + cambiadas.error());
  return cambiadas;
}

}  // namespace orden
