// The cloud inbox as the core reads it when the interface asks it to answer a cloud conversation or to confirm that
// an answer went out. The core trusts nothing the interface sends beyond identifiers: it reads the conversation and
// its messages from the inbox again, with the owner's session, and turns them into one normalised form. Stateless;
// every operation blocks (curl) and may run on any blocking thread, several at once.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace tienda_nube {

// The single failure the interface sees from the cloud-inbox commands: the conversation could not be verified.
inline constexpr std::string_view CODIGO = "TL_TIENDA_CONVERSACION_NO_COMPROBADA";
inline std::unexpected<std::string> codigo() { return std::unexpected(std::string(CODIGO)); }

// 1 to 200 characters, each an ASCII letter or digit, "_" or "-": the only ids that reach a path or a header.
bool id_de_nube(std::string_view texto);

// The interface's request: an object with exactly these five string members, or an array of the five in this order.
struct Solicitud {
  std::string agenteId;
  std::string institucionId;
  std::string conversacionId;
  std::string mensajeId;
  std::string canal;  // passed on, never checked
};
// Failure: the code (a missing, extra or non-string member, another length, any other JSON type).
std::expected<Solicitud, std::string> solicitud_de(const nlohmann::json& valor);

// The checked context of one request.
struct Conversacion {
  std::string institucion;
  std::string conversacion;
  std::string turno;               // one reference per customer message answered
  std::vector<std::string> tanda;  // the customer's burst being answered; filled by the reply
  std::string configuracion;       // the business's widget configuration id; filled after the context is built
  // The key under which the store module keeps this conversation: "nube:" and a reference of inbox and conversation.
  std::string alias() const;
};

// The four ids checked in order (agent, institution, conversation, message); any failure gives the code.
std::expected<Conversacion, std::string> contexto(const Solicitud& solicitud);

// How the presentation check reads the cloud; tests give their own.
class LecturaNube {
 public:
  virtual ~LecturaNube() = default;
  virtual std::expected<std::string, std::string> configuracion() = 0;
  virtual std::expected<nlohmann::json, std::string> leer(std::string_view institucion, std::string_view ruta) = 0;
};

// The real cloud, through the owner's session in the store, which must outlive it.
class SesionNube final : public LecturaNube {
 public:
  explicit SesionNube(tl_db::DbOwner& db) : db_(db) {}
  std::expected<std::string, std::string> configuracion() override;
  std::expected<nlohmann::json, std::string> leer(std::string_view institucion, std::string_view ruta) override;

 private:
  tl_db::DbOwner& db_;
};

// The business's own widget configuration id (GET "/dulvo/v1/widget" of the cloud API). Session and transport
// failures keep their texts; an unexpected answer gives the code.
std::expected<std::string, std::string> configuracion_propia(tl_db::DbOwner& db);

// The client key that the interface's cloud-inbox module defines on its line "export const VORPEL_API_KEY = '…'";
// nothing when the text has no such line or the quote is not closed.
std::optional<std::string> clave_cliente(std::string_view fuente);

// One authenticated GET of the cloud inbox ("/agents/…", no ".."), once more after a 401. The body (JSON null when
// empty or not JSON) of a 200; the code for bad ids, a bad path, no client key or any other status. Session and
// transport failures keep their texts.
std::expected<nlohmann::json, std::string> leer(tl_db::DbOwner& db, std::string_view institucion,
                                                std::string_view ruta);

// The paths of a conversation's record and of its newest 100 messages.
std::string ruta_conversacion(std::string_view conversacion);
std::string ruta_mensajes(std::string_view conversacion);

// The conversation record of a record answer ("/response/conversation", else "conversation"); null when neither.
nlohmann::json registro_de(const nlohmann::json& respuesta);
// Whether the record is assigned to this configuration: "agent_id" decides when present, else
// "agent_configuration_id"; either must be the same string.
bool asignada_a(const nlohmann::json& registro, std::string_view configuracion);

// Whether the agent may still answer: agent active with AI on, conversation assigned to the context's configuration
// and automatic. Every failure is false.
bool vigente(tl_db::DbOwner& db, std::string_view agente_id, const Conversacion& conversacion);

// The messages of a messages answer, normalised ({automatic, content, created_at, direction, id, message_type,
// status}) and in time order. Unreadable entries become outbound placeholders of type "unverified"; the code only
// when there is no list or it holds more than 100 entries.
std::expected<std::vector<nlohmann::json>, std::string> mensajes_de(const nlohmann::json& respuesta);

// The first outbound message with this id, when the inbox reports it sent, delivered or read; else the code.
std::expected<nlohmann::json, std::string> mensaje_para_acuse(const std::vector<nlohmann::json>& mensajes,
                                                              std::string_view id);

// The contents of the inbound messages from `inicio` (at most the list's size) to the end, in order.
std::vector<std::string> texto_humano_de_tanda(const std::vector<nlohmann::json>& mensajes, std::size_t inicio);

}  // namespace tienda_nube
