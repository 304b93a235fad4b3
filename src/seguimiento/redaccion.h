// What every written follow-up shares, whether the CRM asked for it or the agent's own quiet-conversation follow-ups
// wrote it: the agent's indexed document chunks it may draw on, the conversation's recent history, and the final review
// that holds back a text naming a price, link or fact the business's material does not hold.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/documentos/rag.h"
#include "src/respuesta/fuente.h"
#include "store/tl_db.h"

namespace seguimiento {

// The refusal of a follow-up whose review left nothing, or held back internal material.
inline constexpr std::string_view RETENIDO = "el seguimiento traía un dato que no está en la información del negocio";

// The agent's chunks of indexed documents not being deleted, by document id and chunk index. A failed read gives none.
std::vector<rag::Trozo> documentos_del_agente(tl_db::DbOwner& db, std::string_view agente_id);

// The conversation's last 12 messages, oldest first, one per line: "Cliente: " for the customer's, "Negocio: " for
// the rest, each on one line without angle brackets; "(sin historial disponible)" without messages or on a failed
// read.
std::string historial_reciente(tl_db::DbOwner& db, std::string_view conversacion_id);

// The text as the review leaves it (what it cut stays cut, untrimmed), or the refusal above.
std::expected<std::string, std::string> revisar_seguimiento(std::string_view texto,
                                                            const revision_final::Fuente& fuente);

}  // namespace seguimiento
