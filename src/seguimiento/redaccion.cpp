/*
 * Gathers what a follow-up is written from and judges the finished text. The two reads report no
 * errors: a failed one looks the same as finding nothing. revisar_seguimiento comes after the
 * writing and is the only step that can refuse.
 */
#include "src/seguimiento/redaccion.h"

#include "base/filas.h"
#include "base/utf8.h"
#include "src/respuesta/presupuesto.h"
#include "src/respuesta/revision.h"

namespace seguimiento {

namespace {

constexpr std::string_view TROZOS =
    "SELECT d.name AS documento, c.chunk_index AS indice, c.chunk_text AS texto\n"
    "           FROM dulvo_documento_chunks c JOIN dulvo_documentos d ON d.id = c.documento_id\n"
    "          WHERE d.agente_id = ? AND d.embedding_status = 'indexed' AND d.pending_delete = 0\n"
    "          ORDER BY d.id, c.chunk_index";

// Descending order with the limit picks the newest 12; historial_reciente walks them backwards to
// restore reading order.
constexpr std::string_view HISTORIAL =
    "SELECT direction, COALESCE(content, '') AS content FROM dulvo_mensajes\n"
    "          WHERE conversacion_id = ? ORDER BY orden DESC LIMIT 12";

}  // namespace

std::vector<rag::Trozo> documentos_del_agente(tl_db::DbOwner& db, std::string_view agente_id) {
  auto f = db.select(TROZOS, nlohmann::json::array({agente_id}));
  std::vector<rag::Trozo> trozos;
  if (!f) return trozos;
  for (const auto& fila : *f) {
    // A chunk whose text is missing or not a string is left out, not passed on empty.
    const auto texto = fila.find("texto");
    if (texto == fila.end() || !texto->is_string()) continue;
    trozos.push_back({.documento = ::filas::texto_de(fila, "documento"),
                      .indice = ::filas::entero_de(fila, "indice"),
                      .texto = texto->get<std::string>()});
  }
  return trozos;
}

std::string historial_reciente(tl_db::DbOwner& db, std::string_view conversacion_id) {
  auto f = db.select(HISTORIAL, nlohmann::json::array({conversacion_id}));
  if (!f || f->empty()) return "(sin historial disponible)";
  std::string historial;
  for (auto it = f->rbegin(); it != f->rend(); ++it) {
    if (!historial.empty()) historial += "\n";
    // Any direction other than "inbound" counts as the business's.
    historial += ::filas::texto_de(*it, "direction") == "inbound" ? "Cliente: " : "Negocio: ";
    // Applied to both sides, so a line break inside a message cannot pass for a new turn.
    historial += presupuesto::dato_del_cliente(::filas::texto_de(*it, "content"));
  }
  return historial;
}

std::expected<std::string, std::string> revisar_seguimiento(std::string_view texto,
                                                            const revision_final::Fuente& fuente) {
  auto revisada = revision_final::revisar_en(true, texto, &fuente);
  // Trimmed only for this test; the text returned below keeps its outer spaces.
  if (utf8::recortar(revisada.respuesta).empty()) return std::unexpected(std::string(RETENIDO));
  // Either of these two guards refuses the text even when part of it is left; what other actions
  // changed is accepted.
  for (const auto& accion : revisada.acciones) {
    if (accion.guard == "sin_nada_util_despues_de_recortar" || accion.guard == "retener_lo_interno") {
      return std::unexpected(std::string(RETENIDO));
    }
  }
  return std::move(revisada.respuesta);
}

}  // namespace seguimiento
