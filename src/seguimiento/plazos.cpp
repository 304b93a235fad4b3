/*
 * Turns an agent's skill settings into a message cap and a closing time, and applies them before a
 * follow-up is queued, to those already waiting without a closing time, and when conversations are
 * picked. Each of these paths asks whether the skill is on before it applies a limit or the
 * stricter filter. The window hangs on the earliest sent follow-up of the conversation, so it is
 * worked out from stored rows, with SQLite doing the date arithmetic. Store errors go straight up
 * and leave earlier writes of the same call in the open transaction.
 */
#include "src/seguimiento/plazos.h"

#include <cmath>
#include <limits>
#include <optional>

#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/seguimiento/compuerta.h"
#include "src/seguimiento/crm_seguimiento.h"
#include "src/seguimiento/identidad.h"
#include "src/seguimiento/negativas.h"

namespace crm_seguimiento {

namespace {

using nlohmann::json;

// Fixed-width UTC text with milliseconds, so times stored in this form sort as text in the order
// they happened.
constexpr std::string_view FORMATO = "%Y-%m-%dT%H:%M:%fZ";
constexpr std::string_view AJUSTES = "SELECT settings FROM dulvo_agente_habilidades WHERE agente_id = ? AND clave = ?";
// An aggregate without GROUP BY gives one row even when nothing was sent, with NULL in `i`;
// plazo_local_en therefore tests for a string and not just for a row.
constexpr std::string_view PRIMER_ENVIO =
    "SELECT MIN(sent_at) AS i FROM dulvo_seguimientos WHERE conversacion_id = ? AND sent_at IS NOT NULL";
// The join keeps only follow-ups whose outbox message is still pending; in any other queue state
// they get no deadline here.
constexpr std::string_view SIN_PLAZO =
    "SELECT fs.id, fs.conversacion_id, fs.ordinal, fs.mensaje_id\n"
    "           FROM dulvo_seguimientos fs JOIN dulvo_outbox o ON o.mensaje_id = fs.mensaje_id\n"
    "          WHERE fs.agente_id = ? AND fs.vence_at IS NULL AND o.estado = 'pending'";
// Takes format, day modifier, update time and row id, in that order. While no follow-up of the
// conversation has been sent, MIN is NULL and strftime passes the NULL on, so the row stays
// without a deadline; plazo_local_en counts from `ahora` in that case. The last condition protects
// a deadline that is already set.
constexpr std::string_view PONER_PLAZO =
    "UPDATE dulvo_seguimientos\n"
    "                SET vence_at = (SELECT strftime(?, MIN(s.sent_at), ?) FROM dulvo_seguimientos s\n"
    "                                 WHERE s.conversacion_id = dulvo_seguimientos.conversacion_id AND s.sent_at IS "
    "NOT NULL),\n"
    "                    updated_at = ?\n"
    "              WHERE id = ? AND vence_at IS NULL";
// Ends inside the WHERE clause so that one of the two filters and then AGRUPAR can be appended.
// The join on messages repeats a conversation once per message, which AGRUPAR folds back into one
// row; the sent follow-ups are counted in a subquery so that they are not multiplied as well.
constexpr std::string_view CANDIDATAS =
    "SELECT c.id, COALESCE(ct.name, ct.phone, ct.jid, '') AS contacto, ct.jid AS jid,\n"
    "                        MAX(m.created_at) AS ultimo,\n"
    "                        COALESCE((SELECT COUNT(*) FROM dulvo_seguimientos s\n"
    "                                  WHERE s.conversacion_id = c.id AND s.sent_at IS NOT NULL), 0) AS enviados\n"
    "                   FROM dulvo_conversaciones c\n"
    "                   JOIN dulvo_contactos ct ON ct.id = c.contacto_id\n"
    "                   JOIN dulvo_mensajes m ON m.conversacion_id = c.id\n"
    "                  WHERE c.agente_id = ? AND c.automatic = 1\n"
    "                    AND NOT EXISTS (SELECT 1 FROM dulvo_handoff h\n"
    "                                     WHERE h.conversacion_id = c.id AND h.resolved_at IS NULL)";
// NULL needs its own test, because `follow_up = 1` is not true for it and contacts never asked
// would drop out.
constexpr std::string_view FILTRO_LIBRE = " AND (ct.follow_up IS NULL OR ct.follow_up = 1)";
// Its placeholder follows the agent's in the finished statement, so the own number must be the
// second parameter. An opportunity or CRM follow-up row excludes the conversation whatever its
// state.
constexpr std::string_view FILTRO_HABILIDAD =
    " AND ct.follow_up = 1 AND ct.follow_up_emisor = ?\n"
    "                  AND NOT EXISTS (SELECT 1 FROM dulvo_crm_oportunidades o WHERE o.conversacion_id = c.id)\n"
    "                  AND NOT EXISTS (SELECT 1 FROM dulvo_crm_seguimientos s WHERE s.conversacion_id = c.id)";
constexpr std::string_view AGRUPAR =
    "\n                  GROUP BY c.id, ct.name, ct.phone, ct.jid\n                  ORDER BY ultimo";

constexpr std::int64_t MAXIMO = std::numeric_limits<std::int64_t>::max();

// A setting's value as an integer: a number cut toward zero (beyond range at the nearest end) or a text that is a
// signed decimal integer (beyond range likewise).
std::optional<std::int64_t> valor_entero(const json& valor) {
  // Must come before the integer test, which also accepts unsigned values: read as signed, a
  // number above MAXIMO would turn negative and end at the default instead of the upper bound.
  if (valor.is_number_unsigned()) {
    const auto v = valor.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(MAXIMO) ? MAXIMO : static_cast<std::int64_t>(v);
  }
  if (valor.is_number_integer()) return valor.get<std::int64_t>();
  if (valor.is_number_float()) {
    const double d = std::trunc(valor.get<double>());
    if (std::isnan(d)) return std::nullopt;
    // Casting a double outside the 64-bit range is undefined, so both ends are cut slightly inside
    // it (the largest value is about 9.22e18). Infinities end here too.
    if (d >= 9.2e18) return MAXIMO;
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  if (!valor.is_string()) return std::nullopt;
  const std::string texto = utf8::recortar(valor.get<std::string>());
  std::size_t i = 0;
  bool negativo = false;
  // Takes one sign at most: a second one fails the digit test below, and a sign with nothing after
  // it is refused.
  if (i < texto.size() && (texto[i] == '+' || texto[i] == '-')) negativo = texto[i++] == '-';
  if (i == texto.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tested before multiplying, since signed overflow is undefined. Once at MAXIMO the value
    // stays there, but the loop goes on so that a later non-digit still refuses the whole text.
    if (v > (MAXIMO - d) / 10) {
      v = MAXIMO;
    } else {
      v = v * 10 + d;
    }
  }
  return negativo ? -v : v;
}

// With default 3 and cap 20, 25 gives 20, "12" gives 12, 2.9 gives 2, and 0, 0.9, -4 or a list
// give 3. Values below 1 fall to the default and not to 1, so a zero does not switch follow-ups
// off.
std::int64_t acotado(const json& ajustes, std::string_view clave, std::int64_t omision, std::int64_t tope) {
  if (!ajustes.is_object()) return omision;
  const auto it = ajustes.find(clave);
  if (it == ajustes.end()) return omision;
  const auto v = valor_entero(*it);
  if (!v || *v < 1) return omision;
  return std::min(*v, tope);
}

std::string modificador(const Limites& limites) { return "+" + std::to_string(limites.max_days) + " days"; }

}  // namespace

std::expected<Limites, std::string> limites_de_la_habilidad_en(tl_db::Conexion& conn, std::string_view agente_id) {
  auto f = filas(conn, AJUSTES, json::array({agente_id, "seguimiento"}));
  if (!f) return std::unexpected(f.error());
  const std::string texto = f->empty() ? std::string() : t(f->front(), "settings");
  // Parsing without exceptions gives a discarded value for text that is not JSON; that is no
  // object, so acotado returns the default for both settings.
  const json ajustes = json::parse(texto, nullptr, false);
  return Limites{.max_messages = acotado(ajustes, "max_messages", 3, 20),
                 .max_days = acotado(ajustes, "max_days", 7, 90)};
}

std::expected<Plazo, std::string> plazo_local_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                 std::string_view conversacion_id, std::int64_t ordinal,
                                                 std::string_view ahora) {
  auto encendido = seguimiento_encendido_en(conn, agente_id);
  if (!encendido) return std::unexpected(encendido.error());
  if (!*encendido) return Plazo{};
  auto limites = limites_de_la_habilidad_en(conn, agente_id);
  if (!limites) return std::unexpected(limites.error());
  // With a cap of 3, ordinal 3 passes and 4 is refused, before any date is computed.
  if (ordinal > limites->max_messages) return Plazo{.tipo = Plazo::Tipo::Rechazado, .valor = "mensajes"};
  auto primero = filas(conn, PRIMER_ENVIO, json::array({conversacion_id}));
  if (!primero) return std::unexpected(primero.error());
  // `ahora` is the start only while nothing has gone out. Later follow-ups share the window of the
  // first sent one and do not extend it: first sent on day 1 at 10:00 with 7 days, the deadline is
  // day 8 at 10:00 for them all.
  std::string base(ahora);
  if (!primero->empty()) {
    const auto it = primero->front().find("i");
    if (it != primero->front().end() && it->is_string()) base = it->get<std::string>();
  }
  auto fin = filas(conn, "SELECT strftime(?, ?, ?) AS v", json::array({FORMATO, base, modificador(*limites)}));
  if (!fin) return std::unexpected(fin.error());
  const Plazo indeterminado{.tipo = Plazo::Tipo::Indeterminado, .valor = {}};
  if (fin->empty()) return indeterminado;
  const auto v = fin->front().find("v");
  // strftime gives NULL for a time it cannot read, so a malformed sent_at ends as Indeterminado,
  // not as a store error or as no limit.
  if (v == fin->front().end() || !v->is_string()) return indeterminado;
  auto vencido = vencido_en(conn, v->get<std::string>(), ahora);
  if (!vencido) return std::unexpected(vencido.error());
  if (!vencido->has_value()) return indeterminado;
  if (**vencido) return Plazo{.tipo = Plazo::Tipo::Rechazado, .valor = "vencido"};
  return Plazo{.tipo = Plazo::Tipo::Vence, .valor = v->get<std::string>()};
}

std::expected<std::int64_t, std::string> rehacer_plazos_locales_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                                   std::string_view ahora) {
  auto encendido = seguimiento_encendido_en(conn, agente_id);
  if (!encendido) return std::unexpected(encendido.error());
  if (!*encendido) return 0;
  auto limites = limites_de_la_habilidad_en(conn, agente_id);
  if (!limites) return std::unexpected(limites.error());
  auto pendientes = filas(conn, SIN_PLAZO, json::array({agente_id}));
  if (!pendientes) return std::unexpected(pendientes.error());
  std::int64_t hechos = 0;
  // A row above the cap is cancelled and counts one; the others count what the update changed. An
  // error stops the loop with earlier rows already altered, which is why the caller must not
  // commit then.
  for (const json& fila : *pendientes) {
    if (n(fila, "ordinal") > limites->max_messages) {
      auto cancelado = cancelar_en_cola_en(conn, t(fila, "mensaje_id"), "mensajes", ahora);
      if (!cancelado) return std::unexpected(cancelado.error());
      ++hechos;
      continue;
    }
    auto cambio = exec(conn, PONER_PLAZO, json::array({FORMATO, modificador(*limites), ahora, t(fila, "id")}));
    if (!cambio) return std::unexpected(cambio.error());
    hechos += *cambio;
  }
  return hechos;
}

std::expected<std::vector<Candidata>, std::string> conversaciones_para_seguimiento_local(tl_db::DbOwner& db,
                                                                                         std::string_view agente_id) {
  return dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<std::vector<Candidata>, std::string> {
    auto reloj = filas(conn, "SELECT strftime(?, 'now') AS a", json::array({FORMATO}));
    if (!reloj) return std::unexpected(reloj.error());
    const std::string ahora = reloj->empty() ? std::string() : t(reloj->front(), "a");
    auto guardadas = negativas_guardadas_en(conn);
    if (!guardadas) return std::unexpected(guardadas.error());
    // Has to run before the candidates are read, because both filters below decide on the
    // contact's follow_up as it stands after the denials.
    if (auto a = aplicar_negativa_en(conn, *guardadas, {}, "contacto", ahora); !a) return std::unexpected(a.error());

    auto encendido = seguimiento_encendido_en(conn, agente_id);
    if (!encendido) return std::unexpected(encendido.error());
    std::string sql(CANDIDATAS);
    json params = json::array({agente_id});
    if (*encendido) {
      auto propio = numero_propio_en(conn);
      if (!propio) return std::unexpected(propio.error());
      // Without an own number no recorded yes can be matched to it, so the result is an empty list
      // and not an error.
      if (propio->empty()) return std::vector<Candidata>();
      sql += FILTRO_HABILIDAD;
      params.push_back(*propio);
    } else {
      sql += FILTRO_LIBRE;
    }
    sql += AGRUPAR;
    auto f = filas(conn, sql, params);
    if (!f) return std::unexpected(f.error());
    std::vector<Candidata> candidatas;
    for (const json& fila : *f) {
      candidatas.push_back({.id = t(fila, "id"),
                            .contacto = t(fila, "contacto"),
                            .jid = t(fila, "jid"),
                            .ultimo = t(fila, "ultimo"),
                            .enviados = n(fila, "enviados")});
    }
    return candidatas;
  });
}

}  // namespace crm_seguimiento
