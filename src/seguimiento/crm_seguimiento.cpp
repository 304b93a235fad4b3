/*
 * Runs small lookups and guarded updates over messages, contacts, numbers and the outbox, and
 * holds no state between calls. Statements go through `filas` or `exec`, which put the SQL text in
 * front of a failure; the skill lookup calls the store directly and labels its failure with the
 * skill instead. Rows come back as JSON, and the column readers turn an absent or unusable value
 * into a default or an empty optional, so bad data seldom surfaces as an error. The two cancelling
 * statements only match rows still 'pending', so repeating a cancellation changes nothing.
 */
#include "src/seguimiento/crm_seguimiento.h"

#include <array>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/crm/enlace.h"
#include "src/nucleo/bitacora.h"

namespace crm_seguimiento {

namespace {

using nlohmann::json;

// The first row's text column of a one-statement lookup, or "" when there is no row.
std::expected<std::string, std::string> texto_de_la_primera(tl_db::Conexion& conn, std::string_view sql,
                                                            const json& params, std::string_view columna) {
  // A NULL or non-text column also reads as "", so callers cannot tell it apart from a lookup that
  // found no row.
  auto f = filas(conn, sql, params);
  if (!f) return std::unexpected(f.error());
  if (f->empty()) return std::string();
  return t(f->front(), columna);
}

// Parameters in order: error text, update time, start time, message id. An `attempts` of 0 or NULL
// becomes 1 while 3 stays 3, and COALESCE keeps an earlier start time, so the failed row always
// shows at least one attempt and when it began. The 'pending' condition leaves alone a row that
// has already moved on to another state.
constexpr std::string_view CANCELAR_UNO =
    "UPDATE dulvo_outbox SET estado = 'failed', last_error = ?, next_attempt_at = NULL, updated_at = ?,\n"
    "                attempts = CASE WHEN attempts > 0 THEN attempts ELSE 1 END, attempt_started_at = "
    "COALESCE(attempt_started_at, ?)\n"
    "          WHERE mensaje_id = ? AND estado = 'pending'";

// Sets the same columns as the single cancellation, but finds its rows from the contact through
// the conversations to `dulvo_seguimientos`. CRM requests live in another table and are not
// reached from here. Follow-ups without a message id have no outbox row to fail, hence the NOT
// NULL condition.
constexpr std::string_view CANCELAR_LOCALES =
    "UPDATE dulvo_outbox SET estado = 'failed', last_error = ?, next_attempt_at = NULL, updated_at = ?,\n"
    "                attempts = CASE WHEN attempts > 0 THEN attempts ELSE 1 END, attempt_started_at = "
    "COALESCE(attempt_started_at, ?)\n"
    "          WHERE estado = 'pending'\n"
    "            AND mensaje_id IN (SELECT fs.mensaje_id FROM dulvo_seguimientos fs JOIN dulvo_conversaciones cv ON "
    "cv.id = fs.conversacion_id\n"
    "                                WHERE cv.contacto_id = ? AND fs.mensaje_id IS NOT NULL)";

}  // namespace

// The affected-row count is the only sign that a conditional update found its row: a statement
// that matches nothing succeeds with 0.
std::expected<std::int64_t, std::string> exec(tl_db::Conexion& conn, std::string_view sql, const json& params) {
  auto r = tl_db::exec_on(conn, sql, params);
  if (!r) return std::unexpected(std::string(sql) + ": " + r.error());
  return r->rowsAffected;
}

std::expected<tl_db::Filas, std::string> filas(tl_db::Conexion& conn, std::string_view sql, const json& params) {
  auto r = tl_db::select_on(conn, sql, params);
  if (!r) return std::unexpected(std::string(sql) + ": " + r.error());
  return r;
}

std::string digitos(std::string_view texto) {
  std::string d;
  for (const char c : texto) {
    // Walking bytes is enough, because every byte of a multi-byte UTF-8 character lies above the
    // ASCII digits. "+34 (600) 12" gives "3460012".
    if (c >= '0' && c <= '9') d.push_back(c);
  }
  return d;
}

// The leading `::` names the base library's namespace, not this namespace's query function
// `filas`. Use `entero_si` where a stored 0 must differ from a missing value.
std::int64_t n(const json& fila, std::string_view columna) { return ::filas::entero_de(fila, columna); }

std::optional<std::int64_t> entero_si(const json& fila, std::string_view columna) {
  const auto it = fila.find(columna);
  if (it == fila.end()) return std::nullopt;
  return ::filas::entero_si(*it);
}

std::string t(const json& fila, std::string_view columna) { return ::filas::texto_de(fila, columna); }

// The limit counts characters, not bytes, so the cut never splits one. With "\t  hola" and a
// maximum of 4, the tab is dropped, two blanks and "ho" are kept, and trimming leaves "ho".
std::string limpio(std::string_view texto, std::size_t maximo) {
  std::string kept;
  std::size_t cuantos = 0;
  for (std::size_t i = 0; i < texto.size() && cuantos < maximo;) {
    const char32_t cp = utf8::siguiente(texto, i);
    // Skipping before `cuantos` grows keeps removed control characters from using up the limit;
    // the decoder has already moved `i` forward, so the loop still advances.
    if (cp != U'\n' && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))) continue;
    utf8::agregar(kept, cp);
    ++cuantos;
  }
  return utf8::recortar(kept);
}

// The length check turns a short identifier into a failure rather than a shorter, more
// collision-prone id. A prefix of 3 characters gives an id of 28.
std::expected<std::string, std::string> id_nuevo(std::string_view prefijo) {
  const std::string ident = dedup::identificador();
  if (ident.size() < 24) return std::unexpected(std::string("no se pudo sacar un identificador al azar"));
  return std::string(prefijo) + "_" + ident.substr(0, 24);
}

// The comparison is exact. "pidio_no_escribir" is absent from the list, so a request dropped
// because the contact asked not to be written to is not re-armed, while one cancelled by the CRM
// can be.
bool rearmable(std::string_view motivo) {
  // The declared size must equal the number of entries: a larger one would fill up with empty
  // views and make an empty reason re-armable.
  static constexpr std::array<std::string_view, 14> MOTIVOS = {
      "con_persona",    "sin_whatsapp", "agente_apagado",    "habilidad_apagada", "sin_modelo",         "sin_texto",
      "texto_retenido", "cancelado",    "cancelado_por_crm", "crm_cerrada",       "numero_desconocido", "vencido",
      "sin_plazo",      "aun_no"};
  for (const auto m : MOTIVOS) {
    if (m == motivo) return true;
  }
  return false;
}

// Three outcomes besides a failed query: test the inner value and not just the optional, since an
// optional holding `false` is itself true in a condition.
std::expected<std::optional<bool>, std::string> vencido_en(tl_db::Conexion& conn, std::string_view vence_at,
                                                           std::string_view ahora) {
  auto f = filas(conn, "SELECT julianday(?) AS v, julianday(?) AS a", json::array({vence_at, ahora}));
  if (!f) return std::unexpected(f.error());
  // Both stay null when SQLite answers NULL for text it cannot read as a date. They point into the
  // row held by `f`, so they are valid only while `f` lives.
  const json* v = nullptr;
  const json* a = nullptr;
  if (!f->empty()) {
    const json& fila = f->front();
    if (auto it = fila.find("v"); it != fila.end() && it->is_number()) v = &*it;
    if (auto it = fila.find("a"); it != fila.end() && it->is_number()) a = &*it;
  }
  if (v == nullptr || a == nullptr) {
    bitacora::evento(bitacora::Nivel::Aviso, "seguimiento_plazo_ilegible",
                     {{"plazo", bitacora::Texto{std::string(vence_at)}}});
    return std::optional<bool>();
  }
  return std::optional<bool>(a->get<double>() >= v->get<double>());
}

std::expected<bool, std::string> crm_abierta_en(tl_db::Conexion& conn, const std::filesystem::path& raiz_buzon,
                                                std::string_view ahora) {
  const auto marca = enlace::Buzon{raiz_buzon, false}.presencia_de(true);
  if (!marca) return false;
  // The age in whole seconds, counted from whole milliseconds: the difference of two day fractions times 86,400 is a
  // hair below the true value (61 s reads 60.99999…), so a plain cast would read a mark 61 s old as 60.
  auto f =
      filas(conn, "SELECT CAST(ROUND((julianday(?) - julianday(?, 'unixepoch')) * 86400000) AS INTEGER) / 1000 AS s",
            json::array({ahora, *marca}));
  if (!f) return std::unexpected(f.error());
  if (f->empty()) return false;
  const auto it = f->front().find("s");
  const auto s = it == f->front().end() ? std::nullopt : ::filas::entero_si(*it);
  // The mark exists but its age could not be worked out, for instance because `ahora` is not a
  // readable date; this counts as open, unlike a missing mark.
  if (!s) return true;
  // The SQL division drops the fraction toward zero, so 60,999 ms counts as 60 and is open, while
  // 61,000 ms is closed; the same holds for a mark in the future.
  return *s >= -60 && *s <= 60;
}

// "pidio_no_escribir" has to survive unchanged: folded into "cancelado", it would become a reason
// that `rearmable` accepts.
std::optional<std::string> motivo_anotado(const json& fila) {
  const std::string m = t(fila, "motivo");
  if (m.empty()) return std::nullopt;
  if (m == "cancelado_por_crm" || m == "pidio_no_escribir") return m;
  return std::string("cancelado");
}

// The bound is strict and the order ascending: with inbound messages at 5, 9 and 12, an `orden` of
// 7 returns 9. Passing the returned order back in gives the next one.
std::expected<std::optional<Entrante>, std::string> entrante_despues_de(tl_db::Conexion& conn,
                                                                        std::string_view conversacion_id,
                                                                        std::int64_t orden) {
  auto f = filas(conn,
                 "SELECT orden, created_at, COALESCE(content, '') AS content FROM dulvo_mensajes WHERE "
                 "conversacion_id = ? AND direction = 'inbound' AND orden > ? ORDER BY orden LIMIT 1",
                 json::array({conversacion_id, orden}));
  if (!f) return std::unexpected(f.error());
  if (f->empty()) return std::optional<Entrante>();
  const json& fila = f->front();
  return Entrante{n(fila, "orden"), t(fila, "created_at"), t(fila, "content")};
}

std::expected<std::string, std::string> ultimo_del_cliente(tl_db::Conexion& conn, std::string_view conversacion_id) {
  return texto_de_la_primera(conn,
                             "SELECT COALESCE(content, '') AS content FROM dulvo_mensajes WHERE conversacion_id = ? "
                             "AND direction = 'inbound' ORDER BY orden DESC, created_at DESC LIMIT 1",
                             json::array({conversacion_id}), "content");
}

// Uses the same ordering as `ultimo_del_cliente`; keep the two alike, or the text and the time
// could come from different messages.
std::expected<std::string, std::string> ultimo_mensaje_de_la_persona_en(tl_db::Conexion& conn,
                                                                        std::string_view conversacion_id) {
  return texto_de_la_primera(conn,
                             "SELECT created_at FROM dulvo_mensajes WHERE conversacion_id = ? AND direction = "
                             "'inbound' ORDER BY orden DESC, created_at DESC LIMIT 1",
                             json::array({conversacion_id}), "created_at");
}

// MAX over no rows is NULL, which COALESCE turns into 0. The result can serve as the starting
// point for `entrante_despues_de`, which then sees only inbound messages with a higher order.
std::expected<std::int64_t, std::string> ultimo_orden_en(tl_db::Conexion& conn, std::string_view conversacion_id) {
  auto f = filas(conn, "SELECT COALESCE(MAX(orden), 0) AS o FROM dulvo_mensajes WHERE conversacion_id = ?",
                 json::array({conversacion_id}));
  if (!f) return std::unexpected(f.error());
  return f->empty() ? 0 : n(f->front(), "o");
}

std::expected<std::string, std::string> numero_propio_en(tl_db::Conexion& conn) {
  auto numero =
      texto_de_la_primera(conn, "SELECT numero_propio FROM dulvo_canal LIMIT 1", json::array(), "numero_propio");
  if (!numero) return numero;
  return digitos(*numero);
}

std::expected<std::string, std::string> numero_del_hilo_en(tl_db::Conexion& conn, std::string_view conversacion_id) {
  auto numero = texto_de_la_primera(conn, "SELECT numero FROM dulvo_crm_hilos WHERE conversacion_id = ?",
                                    json::array({conversacion_id}), "numero");
  if (!numero) {
    // The failure text begins with the SQL statement, so SQLite's message is searched for inside
    // it rather than compared whole. Other failures still reach the caller.
    if (numero.error().find("no such table") != std::string::npos) return std::string();
    return numero;
  }
  return digitos(*numero);
}

// A missing conversation or contact and a NULL permission all give nothing, so "never answered"
// stays distinct from a refusal: 1 is yes, 0 and 2 are no.
std::expected<std::optional<bool>, std::string> permiso_en(tl_db::Conexion& conn, std::string_view conversacion_id) {
  auto f = filas(conn,
                 "SELECT ct.follow_up FROM dulvo_conversaciones cv JOIN dulvo_contactos ct ON ct.id = cv.contacto_id "
                 "WHERE cv.id = ?",
                 json::array({conversacion_id}));
  if (!f) return std::unexpected(f.error());
  if (f->empty()) return std::optional<bool>();
  const auto it = f->front().find("follow_up");
  const auto valor = it == f->front().end() ? std::nullopt : ::filas::entero_si(*it);
  if (!valor) return std::optional<bool>();
  return std::optional<bool>(*valor == 1);
}

std::expected<bool, std::string> habilidad_en(tl_db::Conexion& conn, std::string_view agente_id,
                                              std::string_view clave) {
  auto f = tl_db::select_on(conn, "SELECT enabled FROM dulvo_agente_habilidades WHERE agente_id = ? AND clave = ?",
                            json::array({agente_id, clave}));
  if (!f) return std::unexpected("habilidad " + std::string(clave) + ": " + f.error());
  if (f->empty()) return false;
  const auto it = f->front().find("enabled");
  // An empty optional never equals 1, so a NULL or non-integer `enabled` reads as off.
  return it != f->front().end() && ::filas::entero_si(*it) == 1;
}

std::string error_no_autorizado(std::string_view motivo) {
  return "seguimiento: no salió porque ya no estaba autorizado (" + std::string(motivo) + ")";
}

// `false` is not a failure: it also means the row had already left 'pending', so the message may
// have gone out. The time is bound twice, as update time and as fallback start time.
std::expected<bool, std::string> cancelar_en_cola_en(tl_db::Conexion& conn, std::string_view mensaje_id,
                                                     std::string_view motivo, std::string_view ahora) {
  if (mensaje_id.empty()) return false;
  auto r = exec(conn, CANCELAR_UNO, json::array({error_no_autorizado(motivo), ahora, ahora, mensaje_id}));
  if (!r) return std::unexpected(r.error());
  return *r == 1;
}

// The reason is fixed, so this only suits a contact's wish not to be written to; other
// cancellations need `cancelar_en_cola_en` with their own reason.
std::expected<std::int64_t, std::string> cancelar_seguimiento_local_en(tl_db::Conexion& conn,
                                                                       std::string_view contacto_id,
                                                                       std::string_view ahora) {
  return exec(conn, CANCELAR_LOCALES,
              json::array({error_no_autorizado("pidio_no_escribir"), ahora, ahora, contacto_id}));
}

}  // namespace crm_seguimiento
