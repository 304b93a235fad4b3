// Due outbox rows and the send gates: the sweeps that fail what must no longer leave (a person took the conversation
// over; a status, broadcast or channel address), the due query, the building of each row into a send, and the
// authorisation that marks a row sending under the gates of other subsystems before the wire is called.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/salida/alambre.h"
#include "src/salida/ubicacion.h"
#include "store/tl_db.h"

namespace salida {

inline constexpr std::string_view INTERVINO =
    "no se envió: una persona intervino en la conversación antes de que saliera la respuesta";
inline constexpr std::string_view SIN_CONVERSACION =
    "no se envió: un estado, una difusión o un canal de WhatsApp no recibe respuestas";

struct MedioDeEnvio {
  Clase clase = Clase::Imagen;
  std::int64_t segundos = 0;  // audio only, at least 1
  std::string ruta;           // the stored media path
  std::string mime;
  std::string nombre;  // a document's file name for the customer (its metadata's media.file_name); may be empty
  bool operator==(const MedioDeEnvio&) const = default;
};

// One row ready to be sent; at most one of `medio` and `ubicacion`.
struct Despachable {
  std::string fila_id;
  std::string jid;
  std::string texto;  // as stored; the caption of a media row; empty for a location
  std::int64_t intentos = 0;
  std::optional<MedioDeEnvio> medio;
  std::optional<UbicacionDeEnvio> ubicacion;
  bool operator==(const Despachable&) const = default;
};

struct Lote {
  std::vector<Despachable> filas;
  std::vector<std::pair<std::string, std::string>> indespachables;  // (row id, cause)
};

enum class Autorizacion { Despachar, SinCambio, Intervino, Cancelada };

// The gates other subsystems keep over a row about to leave, run inside the authorisation's transaction. An empty
// gate lets every row through.
enum class Seguimiento { Enviar, Retener, Cancelar };
struct Compuertas {
  // A skill notice: true when it may go; false once the gate has itself failed the row.
  std::function<std::expected<bool, std::string>(tl_db::Conexion&, std::string_view fila_id, std::string_view ahora)>
      habilidad;
  // A CRM follow-up: send; hold (the gate moved next_attempt_at 30 s on); cancel (the gate failed the row).
  std::function<std::expected<Seguimiento, std::string>(tl_db::Conexion&, std::string_view fila_id,
                                                        std::string_view ahora)>
      seguimiento;
};
// The process's gates, installed by the subsystems that own them; open until then.
Compuertas compuertas();
void instalar_compuertas(Compuertas nuevas);

// The sweeps, then the due query (pending, due, of a sendable type, in insertion order, at most `limite`), then each
// row built into a send or a (row id, cause) pair.
std::expected<Lote, std::string> despachables(tl_db::DbOwner& db, std::string_view agente_id, std::string_view ahora,
                                              std::int64_t limite);
// Fails the agent's pending rows whose conversation is no longer automatic under the row's control_seq.
std::expected<std::uint64_t, std::string> cancelar_por_control(tl_db::DbOwner& db, std::string_view agente_id,
                                                               std::string_view ahora);
// Fails the agent's pending rows addressed to a status, broadcast list or WhatsApp channel.
std::expected<std::uint64_t, std::string> cancelar_sin_conversacion(tl_db::DbOwner& db, std::string_view agente_id,
                                                                    std::string_view ahora);
// The Spanish name of a row's message type, for causes.
std::string nombre_del_tipo(const nlohmann::json& fila);
// Fails a row that cannot be sent while it is still pending: whether it did.
std::expected<bool, std::string> indespachable(tl_db::DbOwner& db, std::string_view fila_id, std::string_view causa,
                                               std::string_view ahora);
// The gates, then the move to sending with the reserved id (also written into the message row), inside the caller's
// transaction.
std::expected<Autorizacion, std::string> autorizar_en(tl_db::Conexion& tx, std::string_view fila_id,
                                                      std::string_view provider_id, std::string_view ahora,
                                                      const Compuertas& puertas = compuertas());

}  // namespace salida
