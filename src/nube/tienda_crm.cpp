/*
 * Hands a conversation's newest store order to a CRM registrar and remembers that it was done.
 * registrar_pedido_crm_con reads the purchase, filters out those with no created order or with the
 * mark already set, and rebuilds the text the customer should have received before calling the
 * registrar. The flags and the confirmation time live inside the purchase's own resultado JSON,
 * which is written back only after the registrar returns true. registrador_local supplies such a
 * registrar for conversations kept in this database, and it relies on the confirmation time that
 * the first function fills in.
 */
#include "src/nube/tienda_crm.h"

#include "base/json_puente.h"
#include "src/crm/oportunidades.h"
#include "src/nube/tienda.h"
#include "src/nube/tienda_texto_compra.h"

namespace tienda {

namespace {

using json = nlohmann::json;

// A missing, null or non-text column reads as an empty string, so the callers need no separate
// check.
std::string texto_o_vacio(const json& fila, const char* columna) {
  const json v = miembro(fila, columna);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

std::expected<void, std::string> registrar_pedido_crm_con(tl_db::Conexion& tx, std::string_view conversacion_id,
                                                          std::string_view cuenta_ref,
                                                          const RegistradorCrm& registrador) {
  // Only the purchase with the highest secuencia that was not replaced is considered, so an older
  // unregistered order is not taken up once a newer purchase exists. The join also requires the
  // purchase and the conversation to share the account.
  const auto filas = tl_db::select_on(
      tx,
      "SELECT p.summary_ref,p.estado,p.resultado,p.resumen_text,p.total_text,p.created_at FROM dulvo_tienda_compras "
      "p\n             JOIN dulvo_tienda_conversaciones c ON c.conversation_ref=p.conversation_ref AND "
      "c.cuenta_ref=p.cuenta_ref\n             WHERE c.conversacion_id=? AND c.cuenta_ref=? AND "
      "p.estado<>'reemplazado'\n             ORDER BY p.secuencia DESC LIMIT 1",
      json::array({std::string(conversacion_id), std::string(cuenta_ref)}));
  if (!filas) return std::unexpected(filas.error());
  if (filas->empty()) return {};
  const json& fila = filas->front();
  const json estado = miembro(fila, "estado");
  // "total_pendiente" belongs here because the order can already exist while its changed total
  // awaits acceptance; order_created below decides whether it does.
  if (!es_texto(estado, "pedido") && !es_texto(estado, "pagado") && !es_texto(estado, "total_pendiente")) return {};
  const json guardado = miembro(fila, "resultado");
  // Parsing with exceptions off yields a discarded value for broken text, which is reported below.
  // A resultado that is not text is read as "{}", has no order_created and so ends quietly with
  // nothing to register.
  json resultado = json::parse(guardado.is_string() ? guardado.get<std::string>() : std::string("{}"), nullptr, false);
  // A result nested past every walk's limit is as unreadable as one that is not JSON.
  if (resultado.is_discarded() || !profundidad_aceptable(resultado)) {
    return std::unexpected("No se pudo leer el resultado durable para CRM");
  }
  const json creado = miembro(resultado, "order_created");
  const json registrado = miembro(resultado, "_crm_pedido_registrado");
  // Both flags count only as real booleans: order_created given as the text "true" does not let
  // the purchase through.
  if (!(creado.is_boolean() && creado.get<bool>()) || (registrado.is_boolean() && registrado.get<bool>())) return {};
  const json ref = miembro(fila, "summary_ref");
  if (!ref.is_string()) return std::unexpected("Compra sin referencia para CRM");
  const std::string resumen = texto_o_vacio(fila, "resumen_text");
  // The purchase's created_at stands in when no confirmation time was stored. registrador_local
  // compares against this field, and the value is saved together with the mark below.
  if (!miembro(resultado, "_crm_pedido_confirmado_at").is_string()) {
    resultado["_crm_pedido_confirmado_at"] = texto_o_vacio(fila, "created_at");
  }
  // The text as the customer was sent it: the turn's final step may have replaced the news by the payment link.
  json vista = resultado;
  // Set on the copy only, so that estado_local does not end up in the resultado written back to
  // the table.
  vista["estado_local"] = estado;
  const std::string esperado = texto_al_cliente(
      vista, texto_de_compra(estado.get<std::string>(), resultado, resumen, texto_o_vacio(fila, "total_text"), true));
  const auto hecho = registrador(tx, ref.get<std::string>(), resumen, resultado, esperado);
  if (!hecho) return std::unexpected(hecho.error());
  // False leaves the row unmarked and unchanged, including the confirmation time filled in above,
  // so a later turn tries again.
  if (!*hecho) return {};
  resultado["_crm_pedido_registrado"] = true;
  // Written through the same tx as the registrar's work, so a rollback removes both; a mark saved
  // separately could outlive a lost registration.
  const auto marca = tl_db::exec_on(tx, "UPDATE dulvo_tienda_compras SET resultado=? WHERE summary_ref=?",
                                    json::array({json_puente::escribir(resultado), ref}));
  if (!marca) return std::unexpected(marca.error());
  return {};
}

// The strings are moved into the returned function, which can therefore be called after the
// caller's own values are gone. The last argument, the expected text, is accepted to fit
// RegistradorCrm but not used.
RegistradorCrm registrador_local(std::string agente_id, std::string conversacion_id, std::string ahora) {
  return [agente_id = std::move(agente_id), conversacion_id = std::move(conversacion_id), ahora = std::move(ahora)](
             tl_db::Conexion& tx, std::string_view summary_ref, std::string_view resumen_text, const json& resultado,
             std::string_view) -> std::expected<bool, std::string> {
    // julianday compares moments and not spellings, so differently written dates still order
    // correctly. With a confirmation at 10:00, an opportunity updated at 10:05 is found and one
    // updated at exactly 10:00 is not. An empty confirmation time makes the comparison NULL, no
    // row matches, and the order goes on to be recorded.
    const auto posteriores =
        tl_db::select_on(tx,
                         "SELECT id FROM dulvo_crm_oportunidades WHERE conversacion_id=? AND agente_id=? AND "
                         "julianday(updated_at)>julianday(?)",
                         json::array({conversacion_id, agente_id, miembro(resultado, "_crm_pedido_confirmado_at")}));
    if (!posteriores) return std::unexpected(posteriores.error());
    // Returning true without writing anything still makes the caller set the mark, so the order is
    // not offered again.
    if (!posteriores->empty()) return true;
    return crm_local::registrar_desde_pedido_en(tx, agente_id, conversacion_id, summary_ref, resumen_text, ahora);
  };
}

}  // namespace tienda
