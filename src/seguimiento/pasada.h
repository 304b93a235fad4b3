// The follow-up pass: the CRM's recorded requests become work. A draft request is written by the agent's engine and
// handed back to the CRM; a send request's text is queued in the agent's outbox under its own key. Before either,
// the gate says whether anything stands in the way, and a request that may not go ahead is omitted with the reason
// the CRM receives. The pass also runs both watchers and applies the stored do-not-contact denials again.
//
// Every store step is a short transaction of its own; the engine run of a draft happens with none open, so the
// outbox and the reply workers interleave with the pass, and each write names the state it expects to find.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/seguimiento/redaccion.h"
#include "store/tl_db.h"

namespace crm_seguimiento {

// What one pass did.
struct Resumen {
  std::uint64_t listos = 0;       // drafts stored as ready
  std::uint64_t encolados = 0;    // send texts queued
  std::uint64_t enviados = 0;     // queued sends confirmed sent
  std::uint64_t omitidos = 0;     // requests the pass itself omitted
  std::uint64_t respondidos = 0;  // customer-answer events newly queued
  std::uint64_t esperando = 0;    // requests left waiting because the CRM application was closed (at most 20)
  // Whether the interface has something new to show: any of the first five counts.
  bool movio() const { return listos + encolados + enviados + omitidos + respondidos > 0; }
  bool operator==(const Resumen&) const = default;
};

// The failures of the engine and of the review that the pass tells apart from "no text".
inline constexpr std::string_view SIN_MODELO = "la IA no está disponible para el seguimiento";
inline constexpr std::string_view RETENIDO = seguimiento::RETENIDO;
// The failure of a send whose conversation a person took over.
inline constexpr std::string_view CON_PERSONA = "handoff: la conversación dejó de ser automática antes de asentar";

// Writes a follow-up with the agent's engine. Called outside any store transaction; it may take an engine run.
class Redactor {
 public:
  virtual ~Redactor() = default;
  virtual std::expected<std::string, std::string> redactar(tl_db::DbOwner& db, std::string_view agente_id,
                                                           std::optional<std::string_view> conversacion_id,
                                                           std::string_view canal, const nlohmann::json& contexto,
                                                           std::int64_t paso, std::string_view ahora) = 0;
};

// Puts an approved text and its outbox row, keyed by `clave`, into the conversation, inside the caller's
// transaction; the id of the message.
class Enviador {
 public:
  virtual ~Enviador() = default;
  virtual std::expected<std::string, std::string> enviar_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                            std::string_view conversacion_id, std::string_view texto,
                                                            std::string_view clave, std::string_view ahora) = 0;
};

// Takes the skill marks out of a draft. The skills sit above the follow-ups, so the application installs theirs;
// until then no draft is trusted to be free of marks and each one is omitted as having no text.
void instalar_separar_habilidades(std::function<std::string(std::string_view)> separar);

// "seguimiento-crm:<plan>:<paso>", with ":<intento>" from the second attempt on: the outbox key of a send request.
std::string clave_de_envio(std::string_view plan_id, std::int64_t paso, std::int64_t intento);

// One pass over the watchers and the waiting requests. A failure of the pass's own steps ends it with their text;
// a request that fails is logged ("seguimiento_crm_pedido") and left as it was.
std::expected<Resumen, std::string> pasada(tl_db::DbOwner& db, Redactor& redactor, Enviador& enviador,
                                           const std::filesystem::path& raiz_buzon, std::string_view ahora);

// The drafting prompt: the persona, the business's documents, the contact and what they wanted (fenced as data),
// the recent history (fenced) and the instruction for this step and channel. Pure.
std::string armar_prompt(std::string_view persona, std::string_view documentos, std::string_view canal,
                         std::int64_t paso, std::int64_t total, const nlohmann::json& contexto,
                         std::string_view historial, std::string_view idioma);

}  // namespace crm_seguimiento
