/*
 * Turns a finished skill operation into one stored event with its complete notice text.
 * `registrar_con_contacto_en` accepts only known kinds, confirms the operation and its
 * conversation in the store, cleans the values with `limpio`, and inserts under an id made of
 * reference and kind. Everything uses the caller's transaction, so the event commits or vanishes
 * together with the operation it reports. `filas` and `exec` are the query helpers that the
 * planning and e-mail code share.
 */
#include "src/habilidades/avisos_habilidades.h"

#include <array>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/correo/desenlace.h"
#include "src/habilidades/palabras.h"

namespace avisos_habilidades {

namespace {

using nlohmann::json;

// One accepted kind and the line that announces it in the notice body.
struct Tipo {
  std::string_view tipo;
  std::string_view titulo;
};

// For bookings, the part after "cita_" is also the state that the booking row must hold, so a new
// booking kind has to be named after its state.
constexpr std::array<Tipo, 5> TIPOS = {{
    {"pedido_creado", "Pedido creado · Pendiente de pago. El pago no se puede comprobar desde Tirsa Dulvo"},
    {"cita_confirmada", "Cita confirmada"},
    {"cita_pendiente", "Cita pendiente de aprobación"},
    {"cita_aprobada", "Cita aprobada"},
    {"cita_rechazada", "Cita rechazada"},
}};

// The contact's own value when it is not blank, else the skill's, cleaned.
std::string del_contacto(const json& fila, const char* columna, std::string_view clave,
                         const std::vector<std::pair<std::string, std::string>>& contacto) {
  // Blankness is judged on the raw column, before `limpio` drops any words. Among repeated keys in
  // `contacto` the first one wins.
  if (const std::string propio = filas::texto_de(fila, columna); !utf8::recortar(propio).empty()) return limpio(propio);
  for (const auto& [k, v] : contacto) {
    if (k == clave) return limpio(v);
  }
  return {};
}

}  // namespace

std::expected<tl_db::Filas, std::string> filas(tl_db::Conexion& tx, std::string_view sql, const json& params) {
  return tl_db::select_on(tx, sql, params);
}

// The count of changed rows is dropped here; code that depends on it calls `tl_db::exec_on`
// directly.
std::expected<void, std::string> exec(tl_db::Conexion& tx, std::string_view sql, const json& params) {
  auto r = tl_db::exec_on(tx, sql, params);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The text is repaired to valid UTF-8 before it is split, and masking comes last, over the joined
// result. For example, "mesa  para a=1 dos" becomes "mesa para dos" before masking.
std::string limpio(std::string_view texto) {
  const std::string valido = utf8::reparar(texto);
  std::string unido;
  for (const auto palabra : habilidades::entre_blancos(valido)) {
    if (palabra.contains("://") || palabra.contains('=')) continue;
    if (!unido.empty()) unido += ' ';
    unido += palabra;
  }
  return correo::limpiar_detalle(unido);
}

std::expected<void, std::string> registrar_con_contacto_en(
    tl_db::Conexion& tx, std::string_view referencia, std::string_view conversacion_id, std::string_view tipo,
    std::string_view detalle, std::string_view fecha,
    const std::vector<std::pair<std::string, std::string>>& contacto) {
  const Tipo* t = nullptr;
  for (const auto& c : TIPOS) {
    if (c.tipo == tipo) t = &c;
  }
  // This check must stay ahead of the queries: the booking branch cuts five characters off the
  // kind, and `substr` throws on a shorter text.
  if (t == nullptr) return std::unexpected(std::string("evento de habilidad no comprobado"));

  // The operation must be in the announced state right now: "cita_pendiente" loses "cita_" and
  // looks for a booking in state "pendiente". Matching the conversation too keeps a reference from
  // being reported under another customer's conversation.
  const auto operacion =
      tipo == "pedido_creado"
          ? filas(tx,
                  "SELECT 1 AS x FROM dulvo_habilidad_pedidos WHERE id = ? AND conversacion_id = ? AND estado = "
                  "'pendiente_de_pago'",
                  json::array({referencia, conversacion_id}))
          : filas(tx, "SELECT 1 AS x FROM dulvo_habilidad_citas WHERE id = ? AND conversacion_id = ? AND estado = ?",
                  json::array({referencia, conversacion_id, tipo.substr(std::string_view("cita_").size())}));
  if (!operacion) return std::unexpected(operacion.error());
  if (operacion->empty()) return std::unexpected(std::string("sin operación comprobada para avisar"));

  // A deleted agent yields no row and ends in the error below, while a conversation without a
  // contact still passes, with null contact columns that `contacto` can fill.
  const auto contexto = filas(
      tx,
      "SELECT c.agente_id AS agente_id, a.name AS agente, k.name AS cliente, k.email AS correo, k.phone AS telefono, "
      "k.whatsapp AS whatsapp, k.jid AS jid, COALESCE((SELECT empresa FROM dulvo_cuenta WHERE id = 'local'), '') AS "
      "empresa FROM dulvo_conversaciones c JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL "
      "LEFT JOIN dulvo_contactos k ON k.id = c.contacto_id WHERE c.id = ?",
      json::array({conversacion_id}));
  if (!contexto) return std::unexpected(contexto.error());
  if (contexto->empty()) return std::unexpected(std::string("sin conversación del aviso"));
  const json& f = contexto->front();

  // One operation can have several events, one per kind: reference "c7" gives "c7:cita_pendiente"
  // and later "c7:cita_aprobada".
  const std::string id = std::string(referencia) + ":" + std::string(tipo);
  const std::string empresa = limpio(filas::texto_de(f, "empresa"));
  const std::string agente = limpio(filas::texto_de(f, "agente"));
  // Unlike name, e-mail and phone, this has no substitute in `contacto`; it stays empty when the
  // contact's record has none.
  const std::string whatsapp = limpio(filas::texto_de(f, "whatsapp"));
  const std::string cliente = del_contacto(f, "cliente", "cliente", contacto);
  const std::string correo = del_contacto(f, "correo", "correo", contacto);
  const std::string telefono = del_contacto(f, "telefono", "telefono", contacto);
  const std::string detalle_limpio = limpio(detalle);

  // The body is fixed at this moment. Both channels later send the stored text, so changes to the
  // contact or the company name do not reach an event already recorded.
  std::string cuerpo = "Tirsa Dulvo\nEmpresa: " + empresa + "\nAgente: " + agente + "\nCliente: " + cliente +
                       "\nCorreo: " + correo + "\nWhatsApp: " + whatsapp + "\nTeléfono: " + telefono + "\n";
  cuerpo.append(t->titulo);
  cuerpo += "\nDetalle: " + detalle_limpio + "\nFecha y hora del evento: " + std::string(fecha) +
            "\nReferencia: " + std::string(referencia) + "\nConsultá la conversación en la bandeja de Tirsa Dulvo.";

  // A repeated id is a success that changes nothing. `correo_del_evento` keeps the customer's
  // address as used here, which the planner compares with each destination to block notices to the
  // customer.
  return exec(tx,
              "INSERT INTO dulvo_habilidad_eventos (id, conversacion_id, agente_id, tipo, detalle, cuerpo, "
              "correo_del_evento, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING",
              json::array({id, conversacion_id, f["agente_id"], tipo, detalle_limpio, cuerpo, correo, fecha}));
}

}  // namespace avisos_habilidades
