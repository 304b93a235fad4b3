/*
 * Moves raw WhatsApp rows from the inbox table into contacts, conversations, messages and
 * reactions, one agent at a time. `pasada` drives it: it reads a batch of pending rows, claims
 * each one, runs `aterrizar_en` on it in a transaction of its own, and gives the interface its
 * notice once that transaction has returned. After that it retries held updates and reactions,
 * then copies files that reached the inbox after their message had landed. The `_en` functions are
 * transaction bodies: they work on the caller's connection and report failure as text. A row must
 * be claimed ('processing') before it can be closed as done or discarded.
 */
#include "src/canal/aterrizaje.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/canal/actualizacion.h"
#include "src/canal/dedup.h"
#include "src/canal/inbound.h"
#include "src/canal/medio.h"
#include "src/canal/persistencia.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/salida.h"

namespace aterrizaje {

using nlohmann::json;

// The agents whose contacts this process has already tried to repair. `pasada` adds the agent
// before it runs `reparar_en`, so an attempt that fails is not repeated by the next pass.
Reparados REPARADOS;

namespace {

// Bounds both the pending rows read and the late files copied in one pass. Whatever is beyond it
// stays in the store and is found by a later pass.
constexpr std::size_t LOTE = 50;

// Kinds that land without waiting for a file. A kind that is neither here nor in `es_de_medio`,
// and is not a reaction, gets its inbox row discarded by `aterrizar_en`, so a new kind has to be
// added to one of the two lists to be stored.
bool es_de_mensaje(std::string_view tipo) {
  return tipo == "text" || tipo == "poll" || tipo == "contact" || tipo == "contact_list" || tipo == "location" ||
         tipo == "live_location";
}

// Kinds whose content is a file, so landing waits for it. The same six names are spelled out in
// `TIPOS_DE_MEDIO` for the SQL, and both lists have to change together.
bool es_de_medio(std::string_view tipo) {
  return tipo == "image" || tipo == "sticker" || tipo == "audio" || tipo == "voice" || tipo == "video" ||
         tipo == "document";
}

// A late file may go to a message that landed as a media kind, or to the placeholder of a file that never came,
// which then takes the kind it awaited. Any other text message is left alone: the store refuses a file on a text
// message, which would fail every later pass.
constexpr std::string_view TIPO_ESPERADO = "awaited_media_type";
// Pasted as text into the late-file queries, which is possible because it is a constant and holds
// no outside data. A kind listed only in `es_de_medio` would not get its late files through these
// queries.
constexpr std::string_view TIPOS_DE_MEDIO = "('image', 'sticker', 'audio', 'voice', 'video', 'document')";

// A missing column, a NULL and a value of another type all read as nothing. An empty text is still
// a value, so callers that treat empty as missing must check for it themselves.
std::optional<std::string> texto_opcional(const tl_db::Fila& fila, const char* clave) {
  const auto it = fila.find(clave);
  if (it == fila.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> entero_opcional(const json* v) {
  // A null pointer is accepted so that the result of a member lookup can be passed straight in.
  if (v == nullptr) return std::nullopt;
  // The unsigned case has to come first: the JSON library also reports unsigned numbers as
  // integers, and reading 9223372036854775808 as a signed value would turn it negative. Such a
  // number counts as missing instead.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// A column that is absent, NULL, a text or a fraction gives nothing; the callers choose what
// stands in for it.
std::optional<std::int64_t> entero_de_columna(const tl_db::Fila& fila, const char* clave) {
  const auto it = fila.find(clave);
  return it == fila.end() ? std::nullopt : entero_opcional(&*it);
}

// Keeps an absent value in its place in the parameter array as a JSON null, so the parameters
// after it still line up with their question marks.
json o_nulo(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// "prefix" + 24 identifier characters, or nothing when the random source failed.
// The other party's telephone as stored on a contact: the digits before a device suffix (":<n>").
std::optional<std::string> telefono_de(const inbound::MensajeInbound& m) {
  // Without a colon the search gives `npos` and the whole text is taken. Characters other than
  // digits are dropped, so "+54 911:7" becomes "54911", and a text with no digit before the colon
  // counts as no telephone.
  if (!m.telefono) return std::nullopt;
  std::string digitos;
  for (const char c : std::string_view(*m.telefono).substr(0, m.telefono->find(':'))) {
    if (c >= '0' && c <= '9') digitos += c;
  }
  if (digitos.empty()) return std::nullopt;
  return digitos;
}

// The store refuses a provider id with white space around it; a blank one is no id.
std::optional<std::string> id_del_proveedor(const inbound::MensajeInbound& m) {
  if (!m.id) return std::nullopt;
  std::string t = utf8::recortar(*m.id);
  if (t.empty()) return std::nullopt;
  return t;
}

// The name the sender's own profile carried with this message. It goes into the message's
// `sender_name` only; the contact's name comes from `nombre_de_contacto` of the normalized record.
std::optional<std::string> nombre_de_perfil(const json& payload) {
  const json* nombre = inbound::miembro(payload, "pushName");
  if (nombre == nullptr || !nombre->is_string() || nombre->get_ref<const std::string&>().empty()) return std::nullopt;
  return nombre->get<std::string>();
}

bool es_texto_lleno(const json& fila, const char* clave) {
  const auto it = fila.find(clave);
  return it != fila.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Unix seconds as the stored time text, for the years a four-digit year can write.
std::optional<std::string> hora_de_unix(std::string_view segundos) {
  std::int64_t n = 0;
  const auto [fin, ec] = std::from_chars(segundos.data(), segundos.data() + segundos.size(), n);
  // The whole text must be one number: "1700000000" gives "2023-11-14T22:13:20.000Z", while
  // "1700000000.5" or a trailing space gives nothing, and the caller falls back to the reception
  // time.
  if (ec != std::errc() || fin != segundos.data() + segundos.size()) return std::nullopt;
  const std::time_t t = static_cast<std::time_t>(n);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return std::nullopt;
  // The year is widened before 1900 is added, because `tm_year` may lie close to the limit of an
  // int for an extreme input. The range check then keeps the year to four digits, so that stored
  // times have one width.
  const long anio = static_cast<long>(tm.tm_year) + 1900;
  if (anio < 0 || anio > 9999) return std::nullopt;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04ld-%02d-%02dT%02d:%02d:%02d.000Z", anio, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return std::string(buf);
}

// The length of a recorded audio file: whole seconds from 1 to 300, as the store accepts them.
std::optional<std::int64_t> segundos_de_audio(const std::optional<json>& extra) {
  if (!extra || !extra->is_object()) return std::nullopt;
  // A length written as text, a fraction, 0 or 301 all count as no usable length; 1 and 300 are
  // both accepted.
  const auto s = entero_opcional(inbound::miembro(*extra, "seconds"));
  if (!s || *s < 1 || *s > 300) return std::nullopt;
  return s;
}

// The `media_segundos` of a message that carries its file. The store wants the length of every "audio" message; a
// recorded file without a usable length still reaches the owner, as a file to open (`tipo` becomes "document").
std::optional<std::int64_t> segundos_con_archivo(std::string& tipo, const std::optional<json>& extra) {
  // Only "audio" is concerned: a "voice" message keeps its kind and gets no length here. Since
  // `tipo` may be changed, this must run before the kind is written, and after
  // `tipo_y_texto_al_aterrizar`, whose placeholders are already "text" and pass through untouched.
  if (tipo != "audio") return std::nullopt;
  auto segundos = segundos_de_audio(extra);
  if (!segundos) tipo = "document";
  return segundos;
}

// Closes a row that gives no message. The row must be in 'processing', otherwise `descartar_en`
// fails and the caller's transaction with it.
std::expected<Aterrizado, std::string> descartado(tl_db::Conexion& conn, const FilaCruda& fila,
                                                  std::string_view ahora) {
  if (auto r = descartar_en(conn, fila.id, ahora); !r) return std::unexpected(r.error());
  return Omitido{};
}

// What the reaction steps gave: nothing to record, a reaction recorded on the message named, or the message reacted
// to is not there (yet).
struct SinMensaje {};
using Reaccion = std::variant<Omitido, Actualizado, SinMensaje>;

// Records a reaction on the message it names, found by agent and WhatsApp id. Group reactions,
// those without a usable target and repeats end as `Omitido`; only a target with no row gives
// `SinMensaje`, which is worth trying again. It does not touch the inbox row, so both the first
// landing and the retry of a held reaction can use it.
std::expected<Reaccion, std::string> reaccionar_en(tl_db::Conexion& conn, std::string_view agente_id, bool from_me,
                                                   const inbound::MensajeInbound& m, std::string_view ahora) {
  if (m.es_grupo) return Omitido{};
  // A reaction without text goes on as an empty emoji and is written like any other, so it
  // replaces the emoji this author had on the message.
  const std::string emoji = m.texto.value_or("");
  // The limit of 64 is measured on the decoded text, not on its bytes, since a single emoji may
  // take several code points and many more bytes.
  if (utf8::decodificar(emoji).size() > 64) return Omitido{};
  const json* objetivo = m.datos ? inbound::objeto(*m.datos, "target") : nullptr;
  const json* id_objetivo = objetivo != nullptr ? inbound::miembro(*objetivo, "id") : nullptr;
  if (id_objetivo == nullptr || !id_objetivo->is_string()) return Omitido{};
  const std::string destino = utf8::recortar(id_objetivo->get<std::string>());
  if (destino.empty()) return Omitido{};

  const auto propio_id = id_del_proveedor(m);
  // When the stored reaction already carries this provider id, nothing is written and no notice is
  // given. A reaction without an id cannot be recognised this way and goes straight to the write.
  if (propio_id) {
    auto eco = tl_db::select_on(conn, "SELECT 1 FROM dulvo_reacciones WHERE agente_id = ? AND provider_message_id = ?",
                                json::array({agente_id, *propio_id}));
    if (!eco) return std::unexpected("eco de reacción: " + eco.error());
    if (!eco->empty()) return Omitido{};
  }

  auto blanco = tl_db::select_on(conn,
                                 "SELECT id, conversacion_id FROM dulvo_mensajes\n"
                                 "WHERE agente_id = ? AND provider_message_id = ?",
                                 json::array({agente_id, destino}));
  if (!blanco) return std::unexpected("mensaje reaccionado: " + blanco.error());
  if (blanco->empty()) return SinMensaje{};
  const json& objetivo_fila = (*blanco)[0];
  const auto mensaje_id = texto_opcional(objetivo_fila, "id");
  const auto conversacion_id = texto_opcional(objetivo_fila, "conversacion_id");
  if (!mensaje_id || !conversacion_id) return Omitido{};

  const auto id = dedup::identificador_con("rx_");
  if (!id) return std::unexpected(std::string("sin azar del sistema: la reacción no se materializa"));
  // One row per message and author, where the author is just 'propio' or 'contacto'. On a conflict
  // the old row keeps its `id` and `created_at`, and the freshly made identifier goes unused. The
  // error and retry times are cleared because what they described was the emoji now replaced.
  auto escrito = tl_db::exec_on(conn,
                                "INSERT INTO dulvo_reacciones\n"
                                "(id, mensaje_id, conversacion_id, agente_id, autor, emoji, estado, attempts,\n"
                                "provider_message_id, created_at, updated_at)\n"
                                "VALUES (?, ?, ?, ?, ?, ?, 'puesta', 0, ?, ?, ?)\n"
                                "ON CONFLICT (mensaje_id, autor) DO UPDATE\n"
                                "SET emoji = excluded.emoji,\n"
                                "estado = 'puesta',\n"
                                "last_error = NULL,\n"
                                "next_attempt_at = NULL,\n"
                                "attempt_started_at = NULL,\n"
                                "provider_message_id = excluded.provider_message_id,\n"
                                "updated_at = excluded.updated_at",
                                json::array({*id, *mensaje_id, *conversacion_id, agente_id,
                                             from_me ? "propio" : "contacto", emoji, o_nulo(propio_id), ahora, ahora}));
  if (!escrito) return std::unexpected("dulvo_reacciones: " + escrito.error());
  return Actualizado{aviso::Novedad{*conversacion_id, *mensaje_id}};
}

// A reaction has no message of its own: its row is closed as 'discarded' whatever became of it.
std::expected<Aterrizado, std::string> aterrizar_reaccion(tl_db::Conexion& conn, std::string_view agente_id,
                                                          const FilaCruda& fila, const inbound::MensajeInbound& m,
                                                          std::string_view ahora) {
  // The reaction is worked out before its row is closed, and both happen in the caller's
  // transaction. `ReaccionEnEspera` tells `pasada` to keep the payload in memory, since the closed
  // row will not be read again as pending.
  auto r = reaccionar_en(conn, agente_id, fila.from_me, m, ahora);
  if (!r) return std::unexpected(std::move(r.error()));
  if (auto cerrada = descartar_en(conn, fila.id, ahora); !cerrada) return std::unexpected(cerrada.error());
  if (const auto* a = std::get_if<Actualizado>(&*r)) return *a;
  if (std::holds_alternative<SinMensaje>(*r)) return ReaccionEnEspera{};
  return Omitido{};
}

// A held reaction once more: whether it is done with (recorded, or nothing to record any more).
std::expected<bool, std::string> reaccion_retenida(tl_db::DbOwner& store, std::string_view agente_id, const json& dato,
                                                   std::string_view ahora, aviso::Avisador& avisador) {
  // `dato` is the object `pasada` built when it held the reaction: the raw payload and `from_me`.
  // The payload is normalized again instead of being kept in normalized form.
  const inbound::MensajeInbound m = inbound::normalizar(dato.value("payload", json()));
  const bool from_me = dato.value("from_me", false);
  auto r =
      dedup::en_transaccion(store, [&](tl_db::Conexion& c) { return reaccionar_en(c, agente_id, from_me, m, ahora); });
  if (!r) return std::unexpected(std::move(r.error()));
  // False makes `soltar_retenidas` hold the entry again. The notice below is given only after the
  // transaction has returned, so that whoever receives it can already read the reaction.
  if (std::holds_alternative<SinMensaje>(*r)) return false;
  if (const auto* a = std::get_if<Actualizado>(&*r)) avisador.actualizado(a->novedad);
  return true;
}

// The placeholder of a file that never came, now that the file is on its inbox row: the kind it awaited, the file and
// the text the message would have had with it in time. No change when the mark or the record cannot be read.
std::expected<tl_db::ExecResult, std::string> con_el_tipo_esperado(tl_db::DbOwner& store, const tl_db::Fila& t,
                                                                   const json& archivo, std::string_view ahora,
                                                                   const std::string& mensaje_id) {
  json meta = actualizacion::metadata_de(t.value("metadata", json()));
  const auto esperado = meta.find(TIPO_ESPERADO);
  // The mark must name one of the media kinds, because it is about to become the message's
  // `message_type`. Otherwise an empty result goes back, and `pasada` passes over the message
  // without failing.
  if (esperado == meta.end() || !esperado->is_string() || !es_de_medio(esperado->get_ref<const std::string&>())) {
    return tl_db::ExecResult{};
  }
  std::string tipo = esperado->get<std::string>();
  const auto payload = texto_opcional(t, "payload");
  if (!payload) return tl_db::ExecResult{};
  const json record = json::parse(*payload, nullptr, false);
  if (record.is_discarded()) return tl_db::ExecResult{};
  const inbound::MensajeInbound m = inbound::normalizar(record);
  // An awaited "audio" without a usable length becomes "document" here, just as it would have if
  // the file had been there in time.
  const auto segundos = segundos_con_archivo(tipo, m.datos);
  // The mark has done its work once the file is in place. If nothing else was in the metadata the
  // column goes back to NULL rather than to an empty object.
  meta.erase(std::string(TIPO_ESPERADO));
  json parametros = json::array({tipo, o_nulo(m.texto), meta.empty() ? json(nullptr) : json(meta.dump())});
  // `archivo` holds path, type, size and hash in the order of the SET clause, so the parameters
  // run: kind, text, metadata, those four, length, time, message id. A change to the statement
  // must keep this order.
  for (const json& valor : archivo) parametros.push_back(valor);
  for (const json& valor : {segundos ? json(*segundos) : json(nullptr), json(ahora), json(mensaje_id)}) {
    parametros.push_back(valor);
  }
  // The original text, or NULL, replaces the placeholder's wording. The conditions on `media_path`
  // and `message_type` are checked again at the write, so a message that has changed since it was
  // selected is left as it is.
  return store.execute(
      "UPDATE dulvo_mensajes\n"
      "SET message_type = ?, content = ?, metadata = ?,\n"
      "media_path = ?, media_mime = ?, media_size = ?, media_sha256 = ?, media_segundos = ?,\n"
      "updated_at = ?\n"
      "WHERE id = ? AND media_path IS NULL AND message_type = 'text'",
      parametros);
}

// Applies what waited for a message that may have landed now; what still finds no message is held again.
void soltar_retenidas(tl_db::DbOwner& store, std::string_view agente_id, std::string_view ahora,
                      aviso::Avisador& avisador) {
  if (!actualizacion::hay_retenidas(agente_id)) return;
  // With the maximum wait of 120 seconds, a pass at 12:02:00 drops what was held before 12:00:00.
  // When the limit cannot be worked out the entries are not taken out at all, so none is lost.
  const auto limite = salida::reloj_mas(store, ahora, -actualizacion::ESPERA_MAXIMA_S);
  if (!limite) return;
  // `soltar` removes the entries from the shared list, so each must be either finished or put back
  // here. `aplicar_retenida` does not hold an update again by itself.
  for (auto& r : actualizacion::soltar(agente_id, *limite)) {
    auto hecho = r.clase == actualizacion::Retenida::Clase::Actualizacion
                     ? actualizacion::aplicar_retenida(store, agente_id, r.dato, ahora, avisador)
                     : reaccion_retenida(store, agente_id, r.dato, ahora, avisador);
    if (!hecho) {
      bitacora::evento(bitacora::Nivel::Aviso, "aterrizaje_falla", {{"motivo", bitacora::Texto{hecho.error()}}});
    }
    // A failure is held again just like a message still missing. The entry keeps its original
    // `desde`, so repeated tries do not extend its total wait.
    if (!hecho || !*hecho) actualizacion::retener(std::move(r));
  }
}

// The contact a person already has under their other address. WhatsApp addresses one person by a phone JID or by
// a LID: a record that names the phone finds the contact by it, and a record under a bare LID finds the contact its
// earlier messages under that LID landed on. Without this the same customer gets two conversations, both answered.
std::expected<tl_db::Filas, std::string> contacto_por_otra_direccion(tl_db::Conexion& conn,
                                                                     const inbound::MensajeInbound& m,
                                                                     const std::optional<std::string>& telefono) {
  // A group's address stands for the group and not for the sender, so a sender's phone or LID must
  // not lead to another contact.
  if (m.es_grupo) return tl_db::Filas{};
  if (telefono) {
    // A contact stored under the phone's own address wins over one that merely carries the number,
    // and among equals the oldest row wins, so repeated lookups settle on the same contact.
    return tl_db::select_on(conn,
                            "SELECT id, name, phone, whatsapp FROM dulvo_contactos\n"
                            "WHERE canal = 'whatsapp' AND jid NOT LIKE '%@g.us' AND (jid = ? OR whatsapp = ?)\n"
                            "ORDER BY (jid = ?) DESC, rowid ASC\n"
                            "LIMIT 1",
                            json::array({*telefono + "@s.whatsapp.net", *telefono, *telefono + "@s.whatsapp.net"}));
  }
  if (!m.lid) return tl_db::Filas{};
  // A bare LID says nothing about the phone, so the path goes through earlier inbox rows: row, its
  // message, the conversation, the contact. Rows that gave no message have no `mensaje_id` and
  // cannot help. The oldest one decides.
  return tl_db::select_on(conn,
                          "SELECT k.id, k.name, k.phone, k.whatsapp FROM dulvo_inbox i\n"
                          "JOIN dulvo_mensajes x ON x.id = i.mensaje_id\n"
                          "JOIN dulvo_conversaciones c ON c.id = x.conversacion_id\n"
                          "JOIN dulvo_contactos k ON k.id = c.contacto_id\n"
                          "WHERE i.remote_jid = ? AND i.mensaje_id IS NOT NULL AND k.jid NOT LIKE '%@g.us'\n"
                          "ORDER BY i.rowid ASC\n"
                          "LIMIT 1",
                          json::array({*m.lid}));
}

// The contact of the row's address, created on its first message; a stored name or number is never overwritten.
std::expected<std::string, std::string> contacto_de(tl_db::Conexion& conn, const FilaCruda& fila,
                                                    const inbound::MensajeInbound& m,
                                                    const std::optional<std::string>& nombre,
                                                    const std::optional<std::string>& telefono,
                                                    std::string_view ahora) {
  // The exact address is tried first, and the other address only when that finds nothing. A
  // contact found the second way keeps its own `jid`; the new address is not stored on it, so
  // later rows under that address take the same detour. Contacts are not tied to an agent here;
  // conversations are.
  auto filas = tl_db::select_on(
      conn, "SELECT id, name, phone, whatsapp FROM dulvo_contactos WHERE canal = 'whatsapp' AND jid = ?",
      json::array({fila.remote_jid}));
  if (!filas) return std::unexpected("contacto: " + filas.error());
  if (filas->empty()) {
    filas = contacto_por_otra_direccion(conn, m, telefono);
    if (!filas) return std::unexpected("contacto por su otra dirección: " + filas.error());
  }
  if (filas->empty()) {
    const auto id = dedup::identificador_con("ct_");
    if (!id) return std::unexpected(std::string("sin azar del sistema: el contacto no se crea"));
    // In a group the telephone belongs to the member who wrote, so it must not become the group's
    // number.
    const json numero = m.es_grupo ? json(nullptr) : o_nulo(telefono);
    auto r = tl_db::exec_on(conn,
                            "INSERT INTO dulvo_contactos\n"
                            "(id, canal, jid, name, phone, whatsapp, is_primary, position, created_at, updated_at)\n"
                            "VALUES (?, 'whatsapp', ?, ?, ?, ?, 0, 0, ?, ?)",
                            json::array({*id, fila.remote_jid, o_nulo(nombre), numero, numero, ahora, ahora}));
    if (!r) return std::unexpected("contacto nuevo: " + r.error());
    return *id;
  }
  const json& previo = (*filas)[0];
  const std::string id = filas::texto_de(previo, "id");
  if (nombre && !es_texto_lleno(previo, "name")) {
    auto r = tl_db::exec_on(conn, "UPDATE dulvo_contactos SET name = ?, updated_at = ? WHERE id = ?",
                            json::array({*nombre, ahora, id}));
    if (!r) return std::unexpected("nombre del contacto: " + r.error());
  }
  if (!m.es_grupo && telefono && !(es_texto_lleno(previo, "phone") && es_texto_lleno(previo, "whatsapp"))) {
    // Each column is filled only when it is NULL or empty. With `phone` '' and `whatsapp` '111', a
    // telephone '222' gives `phone` '222' and leaves `whatsapp` at '111'.
    auto r = tl_db::exec_on(conn,
                            "UPDATE dulvo_contactos\n"
                            "SET phone = COALESCE(NULLIF(phone, ''), ?),\n"
                            "whatsapp = COALESCE(NULLIF(whatsapp, ''), ?),\n"
                            "updated_at = ?\n"
                            "WHERE id = ?",
                            json::array({*telefono, *telefono, ahora, id}));
    if (!r) return std::unexpected("teléfono del contacto: " + r.error());
  }
  return id;
}

// `creada` tells `aterrizar_en` that the conversation was inserted in this same transaction, which
// exempts it from the check on the later update.
struct Conversacion {
  std::string id;
  bool creada = false;
};

// A contact has a separate conversation with each agent, so the lookup needs both ids. An existing
// conversation is returned as it is: its `automatic` and `status` are not touched by a new
// message.
std::expected<Conversacion, std::string> conversacion_de(tl_db::Conexion& conn, std::string_view agente_id,
                                                         const std::string& contacto, const inbound::MensajeInbound& m,
                                                         std::string_view ahora) {
  auto filas = tl_db::select_on(conn, "SELECT id FROM dulvo_conversaciones WHERE contacto_id = ? AND agente_id = ?",
                                json::array({contacto, agente_id}));
  if (!filas) return std::unexpected("conversación: " + filas.error());
  if (!filas->empty()) return Conversacion{filas::texto_de((*filas)[0], "id"), false};
  const auto id = dedup::identificador_con("cv_");
  if (!id) return std::unexpected(std::string("sin azar del sistema: la conversación no se crea"));
  // A group starts without automatic answers: the agent must not talk into a group on its own.
  auto r = tl_db::exec_on(conn,
                          "INSERT INTO dulvo_conversaciones\n"
                          "(id, contacto_id, agente_id, canal, status, automatic, seen,\n"
                          "last_interaction_at, created_at, updated_at)\n"
                          "VALUES (?, ?, ?, 'whatsapp', 'active', ?, 0, ?, ?, ?)",
                          json::array({*id, contacto, agente_id, m.es_grupo ? 0 : 1, ahora, ahora, ahora}));
  if (!r) return std::unexpected("conversación nueva: " + r.error());
  return Conversacion{*id, true};
}

// This wording is stored as the message's content in place of the file, and speaks to whoever
// answers the customer. "document" and any kind not named here get the general sentence at the
// end.
std::string_view marcador_de(std::string_view tipo) {
  if (tipo == "image") return "[Llegó una foto que no se pudo mostrar. Pedile al cliente que la mande de nuevo.]";
  if (tipo == "video") return "[Llegó un video que no se pudo mostrar. Pedile al cliente que lo mande de nuevo.]";
  if (tipo == "audio" || tipo == "voice") {
    return "[Llegó un audio que no se pudo escuchar. Pedile al cliente que lo mande de nuevo.]";
  }
  if (tipo == "sticker") return "[Llegó un sticker que no se pudo mostrar.]";
  return "[Llegó un archivo que no se pudo abrir. Pedile al cliente que lo mande de nuevo.]";
}

}  // namespace

// Id, payload, address and reception time are required; without one of them the row cannot land,
// and the error text says which is missing. The other columns may be absent. `pasada` stores that
// text in the row's `last_error`.
std::expected<FilaCruda, std::string> leer_fila(const tl_db::Fila& fila) {
  FilaCruda f;
  const auto id = texto_opcional(fila, "id");
  if (!id) return std::unexpected(std::string("fila cruda sin id"));
  f.id = *id;
  const auto payload = texto_opcional(fila, "payload");
  if (!payload) return std::unexpected("fila " + f.id + " sin payload");
  // Parsing with exceptions, unlike elsewhere in this code, keeps the parser's explanation for the
  // error text.
  try {
    f.payload = json::parse(*payload);
  } catch (const json::exception& e) {
    return std::unexpected("fila " + f.id + ": payload no es JSON (" + e.what() + ")");
  }
  const auto it = fila.find("from_me");
  // Only the integer 1 means the program's own side sent it; NULL, a missing column or any other
  // value reads as an incoming message.
  f.from_me = it != fila.end() && entero_opcional(&*it) == 1;
  const auto jid = texto_opcional(fila, "remote_jid");
  if (!jid) return std::unexpected("fila " + f.id + " sin jid");
  f.remote_jid = *jid;
  f.provider_timestamp = texto_opcional(fila, "provider_timestamp");
  const auto recibido = texto_opcional(fila, "received_at");
  if (!recibido) return std::unexpected("fila " + f.id + " sin fecha de recepción");
  f.received_at = *recibido;
  f.media_path = texto_opcional(fila, "media_path");
  f.media_mime = texto_opcional(fila, "media_mime");
  f.media_size = entero_de_columna(fila, "media_size");
  f.media_sha256 = texto_opcional(fila, "media_sha256");
  f.attempts = entero_de_columna(fila, "attempts").value_or(1);
  f.last_error = texto_opcional(fila, "last_error");
  return f;
}

// All or nothing: the first unreadable row fails the whole list. `pasada` reads its rows one at a
// time instead, so that it can set a bad one aside.
std::expected<std::vector<FilaCruda>, std::string> leer_filas(const tl_db::Filas& filas) {
  std::vector<FilaCruda> lote;
  lote.reserve(filas.size());
  for (const auto& fila : filas) {
    auto f = leer_fila(fila);
    if (!f) return std::unexpected(f.error());
    lote.push_back(std::move(*f));
  }
  return lote;
}

std::expected<Resumen, std::string> pasada(tl_db::DbOwner& store, std::string_view agente_id, std::string_view ahora,
                                           aviso::Avisador& avisador) {
  bool reparar = false;
  {
    // The lock covers just the entry in the set, not the repair, so passes of other agents do not
    // wait on this agent's store work. `emplace` reports true for a single caller per agent, and
    // that one does the repair.
    std::lock_guard bloqueo(REPARADOS.mutex);
    reparar = REPARADOS.agentes.emplace(agente_id).second;
  }
  if (reparar) {
    // A failed repair is logged and the landing goes on, since messages do not depend on the
    // missing telephones.
    auto r = dedup::en_transaccion(store, [&](tl_db::Conexion& c) { return reparar_en(c, agente_id, ahora); });
    if (!r) {
      bitacora::evento(bitacora::Nivel::Aviso, "telefonos_reparacion_falla", {{"motivo", bitacora::Texto{r.error()}}});
    } else if (*r > 0) {
      bitacora::evento(bitacora::Nivel::Info, "telefonos_reparados",
                       {{"contactos", bitacora::Entero{static_cast<std::int64_t>(*r)}}});
    }
  }

  Resumen resumen;
  // Rows are taken in the order they were inserted because `aterrizar_en` numbers messages as they
  // land, and that number is their place in the conversation.
  auto lote = store.select(
      "SELECT id, from_me, remote_jid, payload, provider_timestamp, received_at,\n"
      "media_path, media_mime, media_size, media_sha256, attempts, last_error\n"
      "FROM dulvo_inbox\n"
      "WHERE agente_id = ? AND estado = 'pending' AND mensaje_id IS NULL\n"
      "ORDER BY rowid ASC\n"
      "LIMIT ?",
      json::array({agente_id, LOTE}));
  if (!lote) return std::unexpected("lote de aterrizaje: " + lote.error());

  // One unreadable row would otherwise stop the agent's landing for good: it leaves the queue as 'failed' with the
  // reader's text, and the readable rows land.
  std::vector<FilaCruda> filas;
  for (const auto& cruda : *lote) {
    auto f = leer_fila(cruda);
    if (f) {
      filas.push_back(std::move(*f));
      continue;
    }
    const std::string id = filas::texto_de(cruda, "id");
    // Without an id the row cannot be marked, so it would come back in every batch; the pass ends
    // with the reader's error instead.
    if (id.empty()) return std::unexpected(f.error());
    auto marcada = store.execute(
        "UPDATE dulvo_inbox\n"
        "SET estado = 'failed', last_error = ?, updated_at = ?\n"
        "WHERE id = ? AND estado = 'pending'",
        json::array({utf8::cortar(f.error(), 500), ahora, id}));
    if (!marcada) return std::unexpected(f.error());
    // Another writer changed the row's state after it was read, so it is neither logged nor
    // counted here.
    if (marcada->rowsAffected != 1) continue;
    bitacora::evento(bitacora::Nivel::Aviso, "aterrizaje_falla", {{"motivo", bitacora::Texto{f.error()}}});
    ++resumen.fallidos;
  }

  for (const auto& fila : filas) {
    // The claim comes before the landing, because closing a row requires 'processing'. A row that
    // could not be claimed is skipped. `fila` was read before the claim, so its `attempts` does
    // not count the present try.
    auto tomada = persistencia::reclamar(store, fila.id, ahora);
    if (!tomada) return std::unexpected(tomada.error());
    if (!*tomada) continue;
    // One transaction per row: a row that fails does not undo the ones that landed before it in
    // the batch.
    auto hecho =
        dedup::en_transaccion(store, [&](tl_db::Conexion& c) { return aterrizar_en(c, agente_id, fila, ahora); });
    if (!hecho) {
      (void)persistencia::fallo(store, fila.id, hecho.error(), ahora);
      bitacora::evento(bitacora::Nivel::Aviso, "aterrizaje_falla", {{"motivo", bitacora::Texto{hecho.error()}}});
      ++resumen.fallidos;
    } else if (const auto* n = std::get_if<Nuevo>(&*hecho)) {
      avisador.nuevo(n->novedad);
      ++resumen.nuevos;
    } else if (const auto* a = std::get_if<Actualizado>(&*hecho)) {
      avisador.actualizado(a->novedad);
      ++resumen.actualizados;
    } else {
      // The inbox row's id serves as the key, so holding the same row twice leaves one entry. A
      // held reaction counts among the skipped rows, even if it is recorded later.
      if (std::holds_alternative<ReaccionEnEspera>(*hecho)) {
        // Its message may be later in this batch or in a later one.
        actualizacion::retener({actualizacion::Retenida::Clase::Reaccion, std::string(agente_id), fila.id,
                                std::string(ahora), json{{"from_me", fila.from_me}, {"payload", fila.payload}}});
      }
      ++resumen.omitidos;
    }
  }
  // Only a message that has just landed can be what a held update or reaction waits for.
  if (resumen.nuevos > 0) soltar_retenidas(store, agente_id, ahora, avisador);

  // Finds messages whose inbox row has a file while they have none. The CASE around `json_valid`
  // matters: `json_extract` raises an error on malformed JSON, and one bad metadata column would
  // then fail the whole query. The mark admits only those text messages that `aterrizar_en` left
  // waiting for a file.
  auto tardios = store.select(
      "SELECT i.media_path, i.media_mime, i.media_size, i.media_sha256, i.payload,\n"
      "m.id AS mensaje_id, m.conversacion_id AS conversacion_id, m.message_type, m.metadata\n"
      "FROM dulvo_inbox i\n"
      "JOIN dulvo_mensajes m ON m.id = i.mensaje_id AND m.agente_id = i.agente_id\n"
      "WHERE i.agente_id = ? AND i.media_path IS NOT NULL AND m.media_path IS NULL\n"
      "AND (m.message_type IN " +
          std::string(TIPOS_DE_MEDIO) +
          "\n"
          "OR (m.message_type = 'text' AND CASE WHEN json_valid(m.metadata)\n"
          "THEN json_extract(m.metadata, '$." +
          std::string(TIPO_ESPERADO) +
          "') END IS NOT NULL))\n"
          "LIMIT ?",
      json::array({agente_id, LOTE}));
  if (!tardios) return std::unexpected("medios sin copiar: " + tardios.error());
  for (const auto& t : *tardios) {
    const auto mensaje_id = texto_opcional(t, "mensaje_id");
    const auto conversacion_id = texto_opcional(t, "conversacion_id");
    const auto ruta = texto_opcional(t, "media_path");
    if (!mensaje_id || !conversacion_id || !ruta) continue;
    const auto tamano = entero_de_columna(t, "media_size");
    // The order path, type, size, hash is the one both update statements expect.
    const json archivo =
        json::array({*ruta, o_nulo(texto_opcional(t, "media_mime")), tamano ? json(*tamano) : json(nullptr),
                     o_nulo(texto_opcional(t, "media_sha256"))});
    std::expected<tl_db::ExecResult, std::string> escrito;
    // A text message is a placeholder, which also needs its kind, text and metadata put right; a
    // message of a media kind only lacks the four file columns.
    if (texto_opcional(t, "message_type") == "text") {
      escrito = con_el_tipo_esperado(store, t, archivo, ahora, *mensaje_id);
    } else {
      json parametros = archivo;
      for (const json& p : {json(ahora), json(*mensaje_id)}) parametros.push_back(p);
      escrito = store.execute(
          "UPDATE dulvo_mensajes\n"
          "SET media_path = ?, media_mime = ?, media_size = ?, media_sha256 = ?,\n"
          "updated_at = ?\n"
          "WHERE id = ? AND media_path IS NULL AND message_type IN " +
              std::string(TIPOS_DE_MEDIO),
          parametros);
    }
    // The error ends the pass, but the rows landed above were committed one by one and their
    // notices already given.
    if (!escrito) return std::unexpected("copiar medio: " + escrito.error());
    // No row changed means the message got a file in the meantime, or its placeholder could not be
    // converted, so there is nothing to announce.
    if (escrito->rowsAffected != 1) continue;
    avisador.actualizado(aviso::Novedad{*conversacion_id, *mensaje_id});
    ++resumen.medios;
  }
  return resumen;
}

// Fills missing telephones of existing contacts from the inbox rows they sent to this agent, and
// returns how many contacts were changed. It walks the contacts by rowid in pages of 200. A cursor
// is used rather than an offset because repaired contacts drop out of the filter, and an offset
// would then jump over others.
std::expected<std::uint64_t, std::string> reparar_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                     std::string_view ahora) {
  std::int64_t cursor = 0;
  std::uint64_t vistos = 0;
  std::uint64_t cambiados = 0;
  for (;;) {
    // Together with `MAX(i.rowid)`, SQLite takes the plain column `payload` from the row that
    // holds the maximum, so each contact comes with its latest incoming record. Removing `ultimo`,
    // which nothing reads, would leave the choice of record open.
    auto pagina = tl_db::select_on(conn,
                                   "SELECT k.rowid AS orden, k.id AS contacto_id, i.payload AS payload,\n"
                                   "MAX(i.rowid) AS ultimo\n"
                                   "FROM dulvo_contactos k\n"
                                   "JOIN dulvo_inbox i\n"
                                   "ON i.remote_jid = k.jid AND i.agente_id = ? AND i.from_me = 0\n"
                                   "WHERE k.canal = 'whatsapp'\n"
                                   "AND (k.phone IS NULL OR k.phone = '' OR k.whatsapp IS NULL OR k.whatsapp = '')\n"
                                   "AND k.jid NOT LIKE '%@g.us'\n"
                                   "AND k.rowid > ?\n"
                                   "GROUP BY k.rowid\n"
                                   "ORDER BY k.rowid\n"
                                   "LIMIT ?",
                                   json::array({agente_id, cursor, 200}));
    if (!pagina) return std::unexpected("reparación de teléfonos: " + pagina.error());
    if (pagina->empty()) return cambiados;
    vistos += pagina->size();
    for (const auto& fila : *pagina) {
      // The cursor moves before any of the skips below. A contact whose record gives no telephone
      // still matches the filter, and would otherwise come back on every page without end.
      if (const auto orden = entero_de_columna(fila, "orden")) cursor = std::max(cursor, *orden);
      const auto contacto = texto_opcional(fila, "contacto_id");
      const auto payload = texto_opcional(fila, "payload");
      if (!contacto || !payload) continue;
      const json record = json::parse(*payload, nullptr, false);
      if (record.is_discarded()) continue;
      const auto m = inbound::normalizar(record);
      const auto telefono = telefono_de(m);
      if (m.es_grupo || !telefono) continue;
      auto r = tl_db::exec_on(conn,
                              "UPDATE dulvo_contactos\n"
                              "SET phone = COALESCE(NULLIF(phone, ''), ?),\n"
                              "whatsapp = COALESCE(NULLIF(whatsapp, ''), ?),\n"
                              "updated_at = ?\n"
                              "WHERE id = ? AND (phone IS NULL OR phone = ''\n"
                              "OR whatsapp IS NULL OR whatsapp = '')",
                              json::array({*telefono, *telefono, ahora, *contacto}));
      if (!r) return std::unexpected("reparación de teléfonos (escritura): " + r.error());
      cambiados += static_cast<std::uint64_t>(r->rowsAffected);
    }
    // Caps the work of one transaction: at 200 contacts a page, the loop stops after 100 full
    // pages, whether or not contacts remain.
    if (vistos >= 20'000) return cambiados;
  }
}

// Lands one claimed row within the caller's transaction. The steps depend on each other: contact,
// conversation, check for a message already stored, wait for the file, message, closing of the
// inbox row, then the conversation's counters. Every error is returned at once, so the caller must
// not commit after one.
std::expected<Aterrizado, std::string> aterrizar_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                    const FilaCruda& fila, std::string_view ahora) {
  if (inbound::sin_conversacion(fila.remote_jid)) return descartado(conn, fila, ahora);
  const inbound::MensajeInbound m = inbound::normalizar(fila.payload);
  // Reactions leave here because they belong to neither list of kinds and would be discarded below
  // without being recorded.
  if (m.tipo == "reaction") return aterrizar_reaccion(conn, agente_id, fila, m, ahora);
  const bool de_medio = es_de_medio(m.tipo);
  if (!de_medio && !es_de_mensaje(m.tipo)) return descartado(conn, fila, ahora);

  const auto nombre = nombre_de_perfil(fila.payload);
  const auto telefono = telefono_de(m);
  // This runs before the check for a stored message, so even a repeated row can fill in a name or
  // telephone the contact lacked.
  auto contacto = contacto_de(conn, fila, m, m.nombre_de_contacto, telefono, ahora);
  if (!contacto) return std::unexpected(contacto.error());
  auto conversacion = conversacion_de(conn, agente_id, *contacto, m, ahora);
  if (!conversacion) return std::unexpected(conversacion.error());
  const std::string& conv = conversacion->id;

  const auto proveedor_id = id_del_proveedor(m);
  if (proveedor_id) {
    auto previo = tl_db::select_on(conn,
                                   "SELECT id, conversacion_id FROM dulvo_mensajes\n"
                                   "WHERE agente_id = ? AND provider_message_id = ?",
                                   json::array({agente_id, *proveedor_id}));
    if (!previo) return std::unexpected("mensaje previo: " + previo.error());
    // The message is already stored, so the row is just tied to it: no second message, no unread
    // count, no change of order. The link also lets the late-file step copy a file that came with
    // this row.
    if (!previo->empty()) {
      if (auto r = cumplir_en(conn, fila.id, filas::texto_de((*previo)[0], "id"), ahora); !r) {
        return std::unexpected(r.error());
      }
      return Omitido{};
    }
  }

  const auto mensaje_id = dedup::identificador_con("msg_");
  if (!mensaje_id) return std::unexpected(std::string("sin azar del sistema: el mensaje no se materializa"));

  auto siguiente = tl_db::select_on(conn,
                                    "SELECT COALESCE(MAX(orden), 0) + 1 AS siguiente FROM dulvo_mensajes\n"
                                    "WHERE conversacion_id = ?",
                                    json::array({conv}));
  if (!siguiente) return std::unexpected("orden causal: " + siguiente.error());
  // Numbers start at 1 in an empty conversation; after 1, 2 and 3 the next message gets 4. The
  // number is read in the same transaction that inserts the message.
  const std::int64_t orden = siguiente->empty() ? 1 : entero_de_columna((*siguiente)[0], "siguiente").value_or(1);

  // `attempts` dates from before the claim, hence the one added. With 0 stored this is try 1; with
  // 4 stored it is try 5, the last one, on which the message lands even without its file.
  const std::int64_t intento = fila.attempts + 1;
  // A file known to be refused will not come, so the message lands as a placeholder on the first
  // try instead of waiting for the fifth.
  const bool rechazado = rechazado_por_tamano(m.datos) || medio::es_rechazo(fila.last_error);
  // The error goes back to `pasada`, which hands it to `persistencia::fallo` and counts the row as
  // failed. No message is written while the file is still awaited.
  if (de_medio && !fila.media_path && !rechazado && intento < 5) {
    return std::unexpected("el archivo del mensaje " + fila.id + " todavía no está: intento " +
                           std::to_string(intento) + " de 5");
  }
  // Past the wait above, a media message either has its file or is given up on. An image on try 5
  // without a file becomes kind "text" with the placeholder wording, followed by its caption if it
  // had one.
  auto [tipo, texto] =
      tipo_y_texto_al_aterrizar(m.tipo, m.texto, fila.media_path.has_value(), rechazado || intento >= 5);
  const auto segundos = segundos_con_archivo(tipo, m.datos);

  // `meta` starts as null when the record carries no data. Setting the awaited kind on a null
  // value turns it into an object; if nothing is set, the column is stored as NULL. A refused file
  // gets no mark, so the late-file query leaves that message alone.
  json meta = m.datos ? json{{"media", *m.datos}} : json(nullptr);
  // A file that was not refused may still reach the row after the wait: the placeholder keeps the kind it awaits.
  if (de_medio && !fila.media_path && !rechazado) meta[std::string(TIPO_ESPERADO)] = m.tipo;
  const json metadata = meta.is_null() ? json(nullptr) : json(meta.dump());
  // `created_at` is the reception time, so a message that waited several tries for its file still
  // shows when it arrived; `updated_at` is the landing time. The 20 parameters follow the column
  // list, in which only `automatic` is a fixed 0.
  auto escrito = tl_db::exec_on(
      conn,
      "INSERT INTO dulvo_mensajes\n"
      "(id, conversacion_id, agente_id, direction, provider_message_id, status, automatic,\n"
      "sender_id, sender_name, message_type, content, metadata, provider_timestamp,\n"
      "media_path, media_mime, media_size, media_sha256, orden, created_at, updated_at, media_segundos)\n"
      "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      json::array({*mensaje_id,
                   conv,
                   agente_id,
                   fila.from_me ? "outbound" : "inbound",
                   o_nulo(proveedor_id),
                   fila.from_me ? "sent" : "received",
                   fila.remote_jid,
                   o_nulo(nombre),
                   tipo,
                   o_nulo(texto),
                   metadata,
                   o_nulo(fila.provider_timestamp),
                   o_nulo(fila.media_path),
                   o_nulo(fila.media_mime),
                   fila.media_size ? json(*fila.media_size) : json(nullptr),
                   o_nulo(fila.media_sha256),
                   orden,
                   fila.received_at,
                   ahora,
                   segundos ? json(*segundos) : json(nullptr)}));
  if (!escrito) return std::unexpected("dulvo_mensajes: " + escrito.error());
  // Fails unless the row is still 'processing', which stops the landing if something else has
  // closed the row since the claim.
  if (auto r = cumplir_en(conn, fila.id, *mensaje_id, ahora); !r) return std::unexpected(r.error());

  // A message from the program's own side marks the conversation as seen; an incoming one marks it
  // unseen again.
  auto bump = tl_db::exec_on(conn,
                             std::string("UPDATE dulvo_conversaciones SET last_interaction_at = ?, updated_at = ?") +
                                 (fila.from_me ? ", seen = 1" : ", seen = 0") + "\nWHERE id = ? AND agente_id = ?",
                             json::array({ahora, ahora, conv, agente_id}));
  if (!bump) return std::unexpected("bump de conversación: " + bump.error());
  // A conversation that already existed must accept the update under this agent; otherwise the
  // landing ends in an error rather than leave the message there.
  if (!conversacion->creada && bump->rowsAffected != 1) {
    return std::unexpected("la conversación " + conv + " no es del agente " + std::string(agente_id));
  }

  const Nuevo nuevo{aviso::Novedad{conv, *mensaje_id}};
  // Whoever wrote from this side has the conversation in view, so its unread count goes away. The
  // return also leaves an archived conversation archived: only an incoming message can bring it
  // back.
  if (fila.from_me) {
    auto r =
        tl_db::exec_on(conn, "DELETE FROM dulvo_conversacion_no_leidos WHERE conversacion_id = ?", json::array({conv}));
    if (!r) return std::unexpected("limpiar no leídos: " + r.error());
    return nuevo;
  }
  // The first unread message creates the row with 1, and each further one adds 1 to what is
  // stored.
  auto contar = tl_db::exec_on(conn,
                               "INSERT INTO dulvo_conversacion_no_leidos (conversacion_id, cantidad, updated_at)\n"
                               "VALUES (?, 1, ?)\n"
                               "ON CONFLICT(conversacion_id) DO UPDATE\n"
                               "SET cantidad = cantidad + 1, updated_at = excluded.updated_at",
                               json::array({conv, ahora}));
  if (!contar) return std::unexpected("contar no leídos: " + contar.error());

  std::optional<std::string> hora;
  // The time the message was sent is preferred to the time it was received, because the two may
  // lie far apart when messages arrive late.
  if (fila.provider_timestamp) hora = hora_de_unix(*fila.provider_timestamp);
  // Only an archive mark older than the message is removed. A chat archived at 10:00 stays
  // archived when a message sent at 09:58 lands at 10:01. `julianday` compares moments instead of
  // text; a time it cannot read gives NULL, and the mark stays.
  auto desarchivo = tl_db::exec_on(conn,
                                   "DELETE FROM dulvo_conversaciones_archivadas\n"
                                   "WHERE canal = 'whatsapp' AND stable_id = ?\n"
                                   "AND julianday(archived_at) < julianday(?)",
                                   json::array({conv, hora.value_or(fila.received_at)}));
  // A store without the archive table has no mark to remove, so that one error is let through; any
  // other error fails the landing.
  if (!desarchivo && !falta_tabla_archivo(desarchivo.error())) {
    return std::unexpected("desarchivar al recibir mensaje: " + desarchivo.error());
  }
  return nuevo;
}

// Ties the inbox row to its message and closes it. The link is what the late-file query and the
// search by LID follow later. Zero rows changed counts as a failure, so a message is not kept for
// a row somebody else has closed.
std::expected<void, std::string> cumplir_en(tl_db::Conexion& conn, std::string_view fila_id,
                                            std::string_view mensaje_id, std::string_view ahora) {
  auto r = tl_db::exec_on(conn,
                          "UPDATE dulvo_inbox\n"
                          "SET estado = 'done', mensaje_id = ?, processed_at = ?, updated_at = ?\n"
                          "WHERE id = ? AND estado = 'processing'",
                          json::array({mensaje_id, ahora, ahora, fila_id}));
  if (!r) return std::unexpected("cumplido " + std::string(fila_id) + ": " + r.error());
  if (r->rowsAffected != 1) return std::unexpected("la fila " + std::string(fila_id) + " ya no estaba processing");
  return {};
}

// Closes a row without a message: `mensaje_id` stays as it was, and the state keeps the row out of
// later batches. Like `cumplir_en`, it insists on 'processing'.
std::expected<void, std::string> descartar_en(tl_db::Conexion& conn, std::string_view fila_id, std::string_view ahora) {
  auto r = tl_db::exec_on(conn,
                          "UPDATE dulvo_inbox\n"
                          "SET estado = 'discarded', processed_at = ?, updated_at = ?\n"
                          "WHERE id = ? AND estado = 'processing'",
                          json::array({ahora, ahora, fila_id}));
  if (!r) return std::unexpected("descarte " + std::string(fila_id) + ": " + r.error());
  if (r->rowsAffected != 1) return std::unexpected("la fila " + std::string(fila_id) + " ya no estaba processing");
  return {};
}

bool rechazado_por_tamano(const std::optional<json>& extra) {
  if (!extra || !extra->is_object()) return false;
  const auto tamano = entero_opcional(inbound::miembro(*extra, "file_size"));
  // A size that is missing, zero or negative proves nothing, so the file is still awaited. The
  // check also makes the cast to unsigned below sound, as a negative number would turn into a huge
  // one.
  if (!tamano || *tamano <= 0) return false;
  const json* mime = inbound::miembro(*extra, "mime_type");
  const std::string tipo = mime != nullptr && mime->is_string() ? mime->get<std::string>() : std::string();
  // A file of exactly the ceiling is accepted; one byte more is refused. The ceiling depends on
  // the declared type, and an empty type is passed when none was given.
  return static_cast<std::uint64_t>(*tamano) > medio::techo_de(tipo);
}

std::pair<std::string, std::optional<std::string>> tipo_y_texto_al_aterrizar(const std::string& tipo,
                                                                             const std::optional<std::string>& texto,
                                                                             bool tiene_archivo, bool inservible) {
  // Kind and text stay as they are when the file is there, when the kind needs none, or when the
  // file is still expected. Only a media message given up on is rewritten.
  if (tiene_archivo || !es_de_medio(tipo) || !inservible) return {tipo, texto};
  std::string marcador(marcador_de(tipo));
  // The customer's own caption is kept after the placeholder wording, separated by a space; a
  // caption of nothing but white space is dropped.
  if (texto) {
    const std::string leyenda = utf8::recortar(*texto);
    if (!leyenda.empty()) marcador += " " + leyenda;
  }
  return {"text", marcador};
}

// Both the phrase and the table's name must appear, compared without regard to ASCII case. A
// different missing table is therefore still reported as a failure.
bool falta_tabla_archivo(std::string_view error) {
  std::string t(error);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return t.find("no such table") != std::string::npos && t.find("dulvo_conversaciones_archivadas") != std::string::npos;
}

}  // namespace aterrizaje
