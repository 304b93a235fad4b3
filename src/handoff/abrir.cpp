/*
 * Opens a hand-over as a chain of statements on the caller's transaction. A failed step returns
 * its error text and leaves the undoing to the caller, except for an absent control-event table
 * and a failed CRM report, which are tolerated. abrir_dentro tries to insert the record, reads
 * back whichever one is live and switches the conversation to manual; only if that switch changed
 * a row does it write the control event and report to the CRM. Comparing the live record's id with
 * the one passed in then decides whether notices are queued and the e-mail plan is read.
 */
#include "src/handoff/abrir.h"

#include <nlohmann/json.hpp>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/handoff/avisos.h"
#include "src/handoff/crm.h"
#include "src/nucleo/bitacora.h"

namespace handoff {

namespace {

using nlohmann::json;

json o_nulo(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// The store's text of a missing control-event table, lower-cased in ASCII only.
bool sin_tabla_de_eventos(std::string_view error) {
  std::string bajo(error);
  for (char& c : bajo) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Both fragments must appear: another missing table, or another error on this table, still fails
  // the hand-over.
  return bajo.find("no such table") != std::string::npos && bajo.find("dulvo_control_eventos") != std::string::npos;
}

// Queues the WhatsApp notice to every configured number except the customer's own; answers how many were new.
std::expected<std::size_t, std::string> avisar_numeros(tl_db::Conexion& tx, std::string_view id,
                                                       std::string_view agente_id, std::string_view conversacion_id,
                                                       std::string_view ahora) {
  auto config = tl_db::select_on(tx,
                                 "SELECT send_to_human_whatsapp_number, send_to_human_whatsapp_message\n"
                                 "FROM dulvo_agente_config WHERE agente_id = ?",
                                 json::array({agente_id}));
  if (!config) return std::unexpected("config del aviso: " + config.error());
  // No configuration row, a blank text or no usable number means zero notices, not an error.
  if (config->empty()) return 0;
  const json& fila = config->front();
  const std::string texto = utf8::recortar(filas::texto_de(fila, "send_to_human_whatsapp_message"));
  const auto it = fila.find("send_to_human_whatsapp_number");
  const auto numeros =
      numeros_de(it != fila.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt);
  if (texto.empty() || numeros.empty()) return 0;

  auto cliente = tl_db::select_on(tx,
                                  "SELECT k.jid AS jid FROM dulvo_conversaciones AS c\n"
                                  "JOIN dulvo_contactos AS k ON k.id = c.contacto_id WHERE c.id = ?",
                                  json::array({conversacion_id}));
  if (!cliente) return std::unexpected("jid de la conversación derivada: " + cliente.error());
  // An unknown customer leaves this empty, which no number plus suffix can equal, so nobody is
  // skipped below.
  const std::string jid_cliente = cliente->empty() ? std::string() : filas::texto_de(cliente->front(), "jid");

  std::size_t avisos = 0;
  // The key carries the hand-over id, so a number gets one notice per hand-over and a later
  // hand-over is announced again.
  const std::string clave = "aviso:" + std::string(id);
  for (const std::string& numero : numeros) {
    // numeros_de leaves digits only, so "+12 34" arrives as 1234 and can be compared once the
    // suffix is added. Without this test a customer who is also a configured number would receive
    // the internal notice.
    if (numero + std::string(SUFIJO_WHATSAPP) == jid_cliente) continue;
    auto nuevo = encolar_aviso_numero(tx, agente_id, numero, texto, clave, TITULO_AVISOS, ahora);
    if (!nuevo) return std::unexpected(nuevo.error());
    if (*nuevo) ++avisos;
  }
  return avisos;
}

}  // namespace

std::expected<std::string, std::string> nuevo_id() {
  // abrir_dentro recognises a new record by this id, so each attempt needs a fresh one.
  auto id = dedup::identificador_con("ho_");
  if (!id) return std::unexpected(std::string("sin azar del sistema: el handoff no se abre"));
  return std::move(*id);
}

std::optional<std::string> tipo_guardado(std::string_view tipo_condicion) {
  // The match is exact: "Queja" with a capital gives nothing, and the record is stored without a
  // type instead of failing.
  if (tipo_condicion == "queja" || tipo_condicion == "salud" || tipo_condicion == "otra") {
    return std::string(tipo_condicion);
  }
  return std::nullopt;
}

std::optional<std::string> evidencia_guardada(const std::vector<std::string>& evidencia) {
  json citas = json::array();
  for (const std::string& cita : evidencia) {
    // The limit counts kept quotes, not read ones: of 8 quotes with the first two blank, quotes 3
    // to 8 are stored.
    if (citas.size() == EVIDENCIAS_MAX) break;
    if (utf8::recortar(cita).empty()) continue;
    citas.push_back(utf8::cortar(cita, EVIDENCIA_MAX));
  }
  if (citas.empty()) return std::nullopt;
  // dump throws on text that is not valid UTF-8; the evidence is then stored as an empty list and
  // the hand-over goes on.
  try {
    return citas.dump();
  } catch (const json::exception&) {
    return std::string("[]");
  }
}

std::expected<std::pair<Abierto, std::optional<PlanDeCorreo>>, std::string> abrir_dentro(
    tl_db::Conexion& tx, std::string_view id, std::string_view agente_id, std::string_view conversacion_id,
    std::optional<std::string_view> mensaje_id, std::string_view origen, std::string_view motivo,
    const Atribucion& atribucion, std::string_view ahora) {
  const std::string cortado = utf8::cortar(motivo, MOTIVO_MAX);
  const auto tipo = tipo_guardado(atribucion.tipo_condicion);
  const auto evidencia = evidencia_guardada(atribucion.evidencia);

  // The conflict clause covers unresolved records only: a second attempt while one is open inserts
  // nothing and is no error, whereas a conversation whose earlier records are all resolved gets a
  // new one.
  auto insertado = tl_db::exec_on(
      tx,
      "INSERT INTO dulvo_handoff (id, conversacion_id, agente_id, origen, motivo, mensaje_id, tipo_condicion,\n"
      "evidencia, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
      "ON CONFLICT (conversacion_id) WHERE resolved_at IS NULL DO NOTHING",
      json::array({id, conversacion_id, agente_id, origen, cortado, mensaje_id ? json(*mensaje_id) : json(nullptr),
                   o_nulo(tipo), o_nulo(evidencia), ahora, ahora}));
  if (!insertado) return std::unexpected("abrir handoff: " + insertado.error());

  auto vivo =
      tl_db::select_on(tx, "SELECT id, motivo FROM dulvo_handoff WHERE conversacion_id = ? AND resolved_at IS NULL",
                       json::array({conversacion_id}));
  if (!vivo) return std::unexpected("handoff vivo: " + vivo.error());
  if (vivo->empty()) return std::unexpected(std::string("el handoff no quedó abierto tras el INSERT"));
  Abierto abierto;
  abierto.id = filas::texto_de(vivo->front(), "id");
  // The reason handed back is the live record's, possibly from an earlier call; this call's text
  // is used only when the column holds no string.
  const auto motivo_vivo = vivo->front().find("motivo");
  abierto.motivo =
      motivo_vivo != vivo->front().end() && motivo_vivo->is_string() ? motivo_vivo->get<std::string>() : cortado;

  // The automatic = 1 condition lets rowsAffected tell a real switch from a conversation that was
  // already manual.
  auto apagada = tl_db::exec_on(tx,
                                "UPDATE dulvo_conversaciones SET automatic = 0, updated_at = ?\n"
                                "WHERE id = ? AND agente_id = ? AND automatic = 1",
                                json::array({ahora, conversacion_id, agente_id}));
  if (!apagada) return std::unexpected("apagar la IA: " + apagada.error());

  // This does not depend on the record being new: if a conversation was set back to automatic
  // while its record stayed open, a further call writes another event but sends no notices.
  if (apagada->rowsAffected == 1) {
    auto evento = tl_db::exec_on(tx,
                                 "INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq,\n"
                                 "created_at) SELECT id, agente_id, 'pase', ?, automatic_seq, ?\n"
                                 "FROM dulvo_conversaciones WHERE id = ? AND agente_id = ?",
                                 json::array({origen, ahora, conversacion_id, agente_id}));
    if (!evento && !sin_tabla_de_eventos(evento.error())) {
      return std::unexpected("registrar el pase: " + evento.error());
    }
    // A failed report is only logged, so the CRM link cannot stop a hand-over.
    if (auto hecho = registrar_hecho(tx, conversacion_id, "pase", cortado, ahora); !hecho) {
      bitacora::evento(
          bitacora::Nivel::Aviso, "habilidad_pedido_rechazado",
          {{"habilidad", bitacora::Texto{"crm"}}, {"motivo", bitacora::Texto{"desde el pase: " + hecho.error()}}});
    }
  }

  // With "ho_a" already open and "ho_b" passed in, the caller gets "ho_a" back and no plan, so the
  // staff are not told twice.
  if (abierto.id != id) return std::pair{abierto, std::optional<PlanDeCorreo>()};

  auto avisos = avisar_numeros(tx, id, agente_id, conversacion_id, ahora);
  if (!avisos) return std::unexpected(avisos.error());
  abierto.avisos = *avisos;
  auto plan = plan_de_correo(tx, agente_id);
  if (!plan) return std::unexpected(plan.error());
  abierto.nuevo = true;
  return std::pair{abierto, std::move(*plan)};
}

}  // namespace handoff
