/*
 * Decides who must hear about each skill event and moves those notices forward. `colocar` creates
 * one row per event, channel and destination, with an empty destination marking a channel whose
 * settings are incomplete. `mantener` then checks the unsent rows against today's settings,
 * retires the outdated ones and queues the WhatsApp ones in the outbox, leaving e-mail to the
 * delivery run. `plan_en` runs both in the caller's transaction, and the first failure ends the
 * pass. Repeating a pass is harmless to rows already placed, because an insert never overwrites a
 * destination's state.
 */
#include "src/habilidades/avisos_plan.h"

#include <algorithm>
#include <array>

#include "base/filas.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/correo/desenlace.h"
#include "src/habilidades/avisos_habilidades.h"
#include "src/handoff/avisos.h"
#include "src/salida/outbox.h"

namespace avisos_habilidades {

namespace {

using nlohmann::json;

// These words are stored in the `canal` column and compared as text in the queries.
constexpr std::array<std::string_view, 2> CANALES = {"correo", "whatsapp"};

// A null column or one of another type becomes "no value", the form in which the handoff parsers
// take a missing setting.
std::optional<std::string> texto_si(const json& valor) {
  return valor.is_string() ? std::optional(valor.get<std::string>()) : std::nullopt;
}

// Returns a reference into `fila`, or to a shared null when the column is absent, so the row must
// outlive the result.
const json& columna(const json& fila, std::string_view nombre) {
  static const json nulo;
  const auto it = fila.find(nombre);
  return it == fila.end() ? nulo : *it;
}

// Both ends count: 7 and 15 characters pass, 6 and 16 do not.
bool cabe_como_numero(const std::string& n) { return n.size() >= 7 && n.size() <= 15; }

// Whether one configured entry, alone, names a destination of its channel.
bool usable(std::string_view canal, const std::string& entrada) {
  // The handoff parsers read a JSON list, so the entry is wrapped as a list of one. Judged alone,
  // a bad entry cannot hide behind a good neighbour.
  const std::string sola = json::array({entrada}).dump();
  if (canal == "correo") return !handoff::correos_de(sola).empty();
  const auto numeros = handoff::numeros_de(sola);
  return !numeros.empty() && cabe_como_numero(numeros.front());
}

// `actuales` are the destinations that can be used now; `configuradas` are the entries as typed,
// kept so that an unusable one can be noticed.
struct Canal {
  std::vector<std::string> actuales;
  std::vector<std::string> configuradas;
};

// For e-mail, the fallback address may appear in `actuales` while `configuradas` is empty. A
// column that is not text counts as having no entries.
Canal canal_de(std::string_view canal, const json& fila) {
  if (canal == "correo") {
    const json& correos = columna(fila, "correos");
    return {correos_actuales(correos, columna(fila, "respaldo")),
            correos.is_string() ? entradas(correos.get_ref<const std::string&>()) : std::vector<std::string>{}};
  }
  const json& numeros = columna(fila, "numeros");
  return {numeros_actuales(numeros),
          numeros.is_string() ? entradas(numeros.get_ref<const std::string&>()) : std::vector<std::string>{}};
}

// Compares exact text, so it relies on `colocar` having stored destinations produced by these same
// two functions.
bool actual(std::string_view canal, const json& fila, const std::string& destino) {
  const auto lista = canal == "correo" ? correos_actuales(columna(fila, "correos"), columna(fila, "respaldo"))
                                       : numeros_actuales(columna(fila, "numeros"));
  return std::ranges::find(lista, destino) != lista.end();
}

// The customer's own address or number never gets the owner's notice.
bool es_del_cliente(std::string_view canal, const std::string& destino, const json& evento) {
  // WhatsApp compares the full jid, number plus suffix, exactly.
  if (canal == "whatsapp") {
    const json& jid = columna(evento, "jid");
    return jid.is_string() && jid.get_ref<const std::string&>() == destino + std::string(handoff::SUFIJO_WHATSAPP);
  }
  const std::string propio = unicode::minusculas_ascii(destino);
  // Two addresses are checked, the contact's present one and the one saved with the event, because
  // the customer may have given the skill a different address from the one on record.
  for (const char* col : {"cliente_correo", "correo_del_evento"}) {
    const json& otro = columna(evento, col);
    if (otro.is_string() && unicode::minusculas_ascii(otro.get_ref<const std::string&>()) == propio) return true;
  }
  return false;
}

// Shared by both passes so that they judge destinations from the same settings. The query around
// it must join the configuration table as `cfg`, and the closing space separates it from the FROM
// that follows.
constexpr std::string_view AJUSTES =
    "cfg.send_to_human_email AS correos, cfg.send_to_human_whatsapp_number AS numeros, "
    "COALESCE((SELECT aviso_a FROM dulvo_correo WHERE id = 'local'), '') AS respaldo ";

std::expected<void, std::string> colocar(tl_db::Conexion& tx, std::string_view ahora) {
  // Picks events with no notice rows yet or with a "falta" marker on some channel. An event placed
  // completely is not read again, so a destination configured afterwards does not receive it.
  const auto eventos = filas(tx,
                             std::string("SELECT e.id AS id, e.correo_del_evento AS correo_del_evento, ct.jid AS jid, "
                                         "ct.email AS cliente_correo, ") +
                                 std::string(AJUSTES) +
                                 "FROM dulvo_habilidad_eventos e "
                                 "JOIN dulvo_agentes a ON a.id = e.agente_id AND a.deleted_at IS NULL "
                                 "JOIN dulvo_conversaciones cv ON cv.id = e.conversacion_id "
                                 "LEFT JOIN dulvo_contactos ct ON ct.id = cv.contacto_id "
                                 "LEFT JOIN dulvo_agente_config cfg ON cfg.agente_id = e.agente_id "
                                 "WHERE NOT EXISTS (SELECT 1 FROM dulvo_habilidad_avisos v WHERE v.evento_id = e.id) "
                                 "OR EXISTS (SELECT 1 FROM dulvo_habilidad_avisos v WHERE v.evento_id = e.id AND "
                                 "v.estado = 'falta')",
                             json::array());
  if (!eventos) return std::unexpected(eventos.error());
  for (const json& evento : *eventos) {
    const std::string id = filas::texto_de(evento, "id");
    for (const std::string_view canal : CANALES) {
      const Canal c = canal_de(canal, evento);
      // Complete means at least one usable destination and no unusable entry. With one good number
      // and one of 4 digits, the good one gets its notice below and the marker stays, so the event
      // is looked at again in the next pass. With only the fallback e-mail the entry list is
      // empty, `all_of` holds, and the channel is complete.
      const bool completo =
          !c.actuales.empty() && std::ranges::all_of(c.configuradas, [&](const auto& e) { return usable(canal, e); });
      // The marker is the row with an empty destination. It is removed once the channel is
      // complete, or written again with a new time; the sending queries skip it by requiring a
      // destination.
      const auto marca =
          completo ? exec(tx, "DELETE FROM dulvo_habilidad_avisos WHERE evento_id = ? AND canal = ? AND destino = ''",
                          json::array({id, canal}))
                   : exec(tx,
                          "INSERT INTO dulvo_habilidad_avisos (evento_id, canal, destino, estado, updated_at) "
                          "VALUES (?, ?, '', 'falta', ?) ON CONFLICT(evento_id, canal, destino) DO UPDATE SET "
                          "estado = 'falta', updated_at = excluded.updated_at",
                          json::array({id, canal, ahora}));
      if (!marca) return marca;
      for (const std::string& destino : c.actuales) {
        // "bloqueado" is a resting state: neither `mantener` nor the delivery run selects it, yet
        // the row records that the destination was considered.
        const char* estado = es_del_cliente(canal, destino, evento) ? "bloqueado" : "pendiente";
        // An event with a marker comes through here in every pass, so an existing row must keep
        // its state; overwriting it would put a notice already sent back to "pendiente".
        auto puesto = exec(tx,
                           "INSERT INTO dulvo_habilidad_avisos (evento_id, canal, destino, estado, updated_at) "
                           "VALUES (?, ?, ?, ?, ?) ON CONFLICT(evento_id, canal, destino) DO NOTHING",
                           json::array({id, canal, destino, estado, ahora}));
        if (!puesto) return puesto;
      }
    }
  }
  return {};
}

// Queues one WhatsApp notice and ties three records together: the outbox row learns its event, and
// the notice learns its outbox row. Each lookup that finds nothing is an error, so the notice is
// not marked "encolado" without a known outbox row.
std::expected<void, std::string> encolar(tl_db::Conexion& tx, const json& aviso, std::string_view ahora) {
  const std::string evento = filas::texto_de(aviso, "evento_id");
  const std::string agente = filas::texto_de(aviso, "agente_id");
  const std::string numero = filas::texto_de(aviso, "destino");
  const std::string jid = numero + std::string(handoff::SUFIJO_WHATSAPP);
  // The turn comes from the event alone, so queueing the same notice again leads to the same key:
  // event "c7:cita_aprobada" gives "habilidad:c7:cita_aprobada".
  const std::string turno = "habilidad:" + evento;

  auto encolado = handoff::encolar_aviso_numero(tx, agente, numero, filas::texto_de(aviso, "cuerpo"), turno,
                                                TITULO_WHATSAPP, ahora);
  if (!encolado) return std::unexpected(encolado.error());

  // The conversation wanted here is the one between the agent and the notified number, not the
  // customer's conversation in which the event happened.
  const auto hilo = filas(tx,
                          "SELECT cv.id AS id FROM dulvo_conversaciones cv JOIN dulvo_contactos ct ON ct.id = "
                          "cv.contacto_id WHERE cv.agente_id = ? AND ct.jid = ?",
                          json::array({agente, jid}));
  if (!hilo) return std::unexpected(hilo.error());
  if (hilo->empty()) return std::unexpected(std::string("sin hilo del aviso"));
  // The key is rebuilt from the provider, that conversation and the turn, and must equal the one
  // used when queueing; otherwise the search below ends in "aviso sin outbox".
  const std::string clave = salida::clave_intento(salida::PROVEEDOR, filas::texto_de(hilo->front(), "id"), turno);

  const auto fila = filas(tx,
                          "SELECT o.id AS id FROM dulvo_outbox o JOIN dulvo_conversaciones cv ON cv.id = "
                          "o.conversacion_id JOIN dulvo_contactos ct ON ct.id = cv.contacto_id "
                          "WHERE o.agente_id = ? AND o.idempotency_key = ? AND ct.jid = ?",
                          json::array({agente, clave, jid}));
  if (!fila) return std::unexpected(fila.error());
  if (fila->empty()) return std::unexpected(std::string("aviso sin outbox"));
  const std::string outbox = filas::texto_de(fila->front(), "id");

  // A row that already carries another event's notice is not taken over: the whole pass fails instead.
  auto marcado = tl_db::exec_on(tx,
                                "UPDATE dulvo_outbox SET habilidad_evento_id = ? WHERE id = ? "
                                "AND (habilidad_evento_id IS NULL OR habilidad_evento_id = ?)",
                                json::array({evento, outbox, evento}));
  if (!marcado) return std::unexpected(marcado.error());
  // Returning an error instead of skipping lets the caller's transaction undo the queueing done
  // above.
  if (marcado->rowsAffected != 1) return std::unexpected(std::string("outbox del aviso pertenece a otro hecho"));

  return exec(tx,
              "UPDATE dulvo_habilidad_avisos SET estado = 'encolado', outbox_id = ?, updated_at = ? "
              "WHERE evento_id = ? AND canal = 'whatsapp' AND destino = ?",
              json::array({outbox, ahora, evento, numero}));
}

// Goes over notices in "pendiente" or "fallo" that have a destination, on both channels. Those of
// deleted agents are left as they are, since the join drops them.
std::expected<void, std::string> mantener(tl_db::Conexion& tx, std::string_view ahora) {
  const auto avisos = filas(tx,
                            std::string("SELECT v.evento_id AS evento_id, v.canal AS canal, v.destino AS destino, "
                                        "e.agente_id AS agente_id, e.cuerpo AS cuerpo, ") +
                                std::string(AJUSTES) +
                                "FROM dulvo_habilidad_avisos v "
                                "JOIN dulvo_habilidad_eventos e ON e.id = v.evento_id "
                                "JOIN dulvo_agentes a ON a.id = e.agente_id AND a.deleted_at IS NULL "
                                "LEFT JOIN dulvo_agente_config cfg ON cfg.agente_id = e.agente_id "
                                "WHERE v.estado IN ('pendiente', 'fallo') AND v.destino <> ''",
                            json::array());
  if (!avisos) return std::unexpected(avisos.error());
  for (const json& aviso : *avisos) {
    const std::string canal = filas::texto_de(aviso, "canal");
    const std::string destino = filas::texto_de(aviso, "destino");
    // The owner may have removed this destination after the notice was placed. "retirado" is not
    // selected again, and `colocar` does not revive the row if the destination returns.
    if (!actual(canal, aviso, destino)) {
      auto retirado = exec(tx,
                           "UPDATE dulvo_habilidad_avisos SET estado = ?, updated_at = ? WHERE evento_id = ? AND "
                           "canal = ? AND destino = ?",
                           json::array({"retirado", ahora, aviso["evento_id"], canal, destino}));
      if (!retirado) return retirado;
      continue;
    }
    if (canal != "whatsapp") continue;  // the e-mail delivery run sends these
    if (auto r = encolar(tx, aviso, ahora); !r) return r;
  }
  return {};
}

}  // namespace

// Parses without exceptions: malformed text or anything but a list gives no entries. Items that
// are not text or are blank are dropped, so [" a ", 3, ""] gives just "a".
std::vector<std::string> entradas(std::string_view texto) {
  std::vector<std::string> lista;
  const json valor = json::parse(texto, nullptr, false);
  if (!valor.is_array()) return lista;
  for (const json& e : valor) {
    if (!e.is_string()) continue;
    std::string recortada = utf8::recortar(e.get_ref<const std::string&>());
    if (!recortada.empty()) lista.push_back(std::move(recortada));
  }
  return lista;
}

// The fallback counts only when the configured list yields no address at all; it does not add to a
// list that has one. It is trimmed and put in lower case before the check, and ignored if it does
// not look like an address.
std::vector<std::string> correos_actuales(const json& correos, const json& respaldo) {
  auto lista = handoff::correos_de(texto_si(correos));
  if (!lista.empty()) return lista;
  if (respaldo.is_string()) {
    std::string propia = utf8::minusculas(utf8::recortar(respaldo.get_ref<const std::string&>()));
    if (correo::parece_correo(propia)) lista.push_back(std::move(propia));
  }
  return lista;
}

std::vector<std::string> numeros_actuales(const json& numeros) {
  auto lista = handoff::numeros_de(texto_si(numeros));
  // The parser's numbers are filtered by length here, so a number outside 7 to 15 characters is
  // neither placed nor considered current.
  std::erase_if(lista, [](const std::string& n) { return !cabe_como_numero(n); });
  return lista;
}

// Placing goes first so that a WhatsApp notice created in this pass is queued in the same pass.
std::expected<void, std::string> plan_en(tl_db::Conexion& tx, std::string_view ahora) {
  if (auto r = colocar(tx, ahora); !r) return r;
  return mantener(tx, ahora);
}

}  // namespace avisos_habilidades
