// The booking a reply asks for: read out of the reply's skill marks, booked once in the cloud calendar under a key
// that is the same for the same request in the same conversation, kept as a local row claimed before the calendar
// is asked, recorded with its skill event and CRM interest, and told to the customer in one line.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/habilidades/pedido.h"
#include "src/nube/agenda.h"
#include "store/tl_db.h"

namespace agenda {

using Pares = std::vector<std::pair<std::string, std::string>>;

struct PedidoReserva {
  std::string reservar;
  std::string nombre;
  std::string correo;
  std::string telefono;
  std::optional<std::string> tipo_id;
  std::optional<std::uint32_t> duracion;
  bool operator==(const PedidoReserva&) const = default;
};

enum class Estado {
  confirmada,
  pendiente,
  rechazada,
  ocupada,
  sin_confirmar,
  sin_registro,
  incompleta,
  no_disponible,
  limite
};
std::string_view nombre_de(Estado estado);

struct Resultado {
  std::string reservar;  // the local start "AAAA-MM-DDTHH:MM:SS" once known, else the request's own text
  std::string zona;
  std::string campo;  // for `incompleta`: "tipo", "nombre", "correo" or "horario"
  std::uint32_t duracion = 0;
  Estado estado = Estado::no_disponible;
};

// A "duracion" value: decimal digits with an optional leading "+", blanks around allowed, at most 4294967295.
std::optional<std::uint32_t> leer_duracion(std::string_view texto);
// The skill requests without their booking pairs ("reservar", "duracion", "tipo_id"; a request left without pairs
// is dropped), and the booking requests, in order.
std::pair<std::vector<habilidades::Pedido>, std::vector<PedidoReserva>> separar_reservas(
    std::vector<habilidades::Pedido> pedidos);
// The booking key: the first 32 hex digits of SHA-256 over the five values joined by "|", shaped 8-4-4-4-12.
std::string clave_de_tipo(std::string_view conversacion_id, std::string_view calendario, std::string_view inicio,
                          std::uint32_t duracion, std::string_view tipo_id);
// The state of the booking row with that id; nothing without one (or when it cannot be read).
std::optional<std::string> previa(tl_db::DbOwner& db, std::string_view clave);

struct Reclamada {};
struct LimiteAlcanzado {};
using Reclamo = std::variant<Reclamada, LimiteAlcanzado>;
// Claims the row 'sin_confirmar' before the calendar is asked, within the conversation's live bookings of the last
// 24 hours; an earlier live attempt of the same booking is resumed without writing.
std::expected<Reclamo, std::string> reclamar_reserva(tl_db::DbOwner& db, std::string_view clave,
                                                     std::string_view conversacion_id, const Elegido& elegido,
                                                     std::string_view inicio, std::string_view zona,
                                                     std::uint32_t duracion, std::string_view turno_id,
                                                     std::string_view ahora, std::int64_t limite);
// The calendar's answer as the row's state, with its skill event and CRM interest, in one transaction.
bool anotar(tl_db::DbOwner& db, std::string_view clave, std::string_view conversacion_id, std::string_view agente_id,
            const Elegido& elegido, std::string_view inicio, std::string_view zona, std::uint32_t duracion,
            Estado estado, std::string_view turno_id, std::string_view ahora, const Pares& contacto);

// Books the request; never fails: every failure is an outcome. `contacto` is what the conversation already gave the
// skill followed by the other pairs of the reply's own "agenda" marks.
Resultado reservar(tl_db::DbOwner& db, Calendario& calendario, std::string_view agente_id,
                   std::string_view conversacion_id, std::string_view turno_id, const PedidoReserva& pedido,
                   const Pares& contacto, std::string_view ahora);

// "el mié 05/03 a las 10:30 (hora de America/Costa_Rica)", or empty when the start does not split.
std::string cuando(const Resultado& r);
std::string linea_para_el_cliente(const Resultado& r);

}  // namespace agenda
