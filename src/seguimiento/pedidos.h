// The follow-up requests the companion CRM sends through its mailbox, one message each: read and checked, recorded
// once per plan, step and type, re-armed when a repeated request finds the step dropped for a reason that may pass,
// answered at once when they only ask whether a step may still go out, or cancel the pending steps of a plan step.
//
// Every store operation runs in the caller's open transaction (the link's mailbox round, one per message), so that
// a failure undoes every write of the request; failures are texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/crm/enlace_sobre.h"
#include "store/tl_db.h"

namespace crm_seguimiento {

// One request as read from its message: texts cleaned and cut, the own number reduced to its digits.
struct Pedido {
  std::string tipo;  // "verificar", "borrador", "envio" or "cancelar"
  std::string plan_id;
  std::int64_t paso = 0;
  std::string canal;  // "email" or "whatsapp"
  std::string texto;
  std::string referencia;
  std::string conversacion_id;
  std::string emisor;
  std::string token;
  std::string vence_at;
  nlohmann::json contexto = nlohmann::json::object();
  std::uint64_t seq = 0;

  // The request, or "tipo <type>", "pedido sin plan", "pedido sin paso" or "envío sin texto": the first that
  // applies.
  static std::expected<Pedido, std::string> de_mensaje(const enlace::Mensaje& mensaje);
};

// Where a request's conversation lives: here (with its row: id, agente_id, contacto_id, automatic), in the cloud
// channels, or nowhere this store knows.
struct Lugar {
  enum class Tipo { Local, Nube, Desconocida };
  Tipo tipo = Tipo::Desconocida;
  nlohmann::json conversacion;
};
std::expected<Lugar, std::string> donde_vive(tl_db::Conexion& conn, const Pedido& pedido);

// Omits the pending steps (any type) of one plan step as cancelled by the CRM; sent or omitted steps stay as they are.
std::expected<void, std::string> cancelar_pedido_en(tl_db::Conexion& conn, std::string_view plan_id, std::int64_t paso,
                                                    std::string_view ahora);

// Handles one request message: a draft or send request is stored once; a repeat re-arms a step omitted for a
// re-armable reason (next attempt) or delivers the step's stored result again; a verification queues its answer; a
// cancellation omits the step's pending work.
std::expected<void, std::string> atender_pedido_en(tl_db::Conexion& conn, const enlace::Mensaje& mensaje,
                                                   std::string_view ahora);

}  // namespace crm_seguimiento
