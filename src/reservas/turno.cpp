/*
 * Links the reply turn to the booking code: it adds the booking context before the reply, turns
 * the booking requests found in the reply into queue entries, and later makes each booking from
 * its entry. Between those last two steps a request travels as JSON in datos, so reservar must
 * read the same keys that separar writes. The calendar client is built anew on each call from the
 * database and the clock, the only state the object keeps.
 */
#include "src/reservas/turno.h"

#include "src/habilidades/habilidades.h"
#include "src/reservas/contexto.h"
#include "src/reservas/reservar.h"

namespace agenda {

namespace {
using json = nlohmann::json;

// An absent value is stored as JSON null, which the type checks in reservar turn back into an
// unset optional.
json o_nulo(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
}  // namespace

std::chrono::system_clock::time_point DelTurno::ahora() const {
  return reloj_ ? reloj_() : std::chrono::system_clock::now();
}

void DelTurno::preparar(std::vector<habilidades::EnTurno>& habilidades) {
  TirsaNube nube = calendario(*db_, reloj_);
  agenda::preparar(habilidades, nube, ahora());
}

std::vector<cola::Reserva> DelTurno::separar(std::vector<habilidades::Pedido>& pedidos) {
  auto [resto, reservas] = separar_reservas(std::move(pedidos));
  // The vector was moved from above, so it is refilled here with the requests that are not
  // bookings.
  pedidos = std::move(resto);
  // The data the reply's own "agenda" marks still carry complete the booking's contact.
  json contacto = json::array();
  for (const auto& p : pedidos) {
    if (p.clave != "agenda") continue;
    for (const auto& [n, v] : p.datos) contacto.push_back(json::array({n, v}));
  }
  std::vector<cola::Reserva> r;
  for (const auto& pr : reservas) {
    r.push_back({pr.reservar,
                 {{"nombre", pr.nombre},
                  {"correo", pr.correo},
                  {"telefono", pr.telefono},
                  {"tipo_id", o_nulo(pr.tipo_id)},
                  {"duracion", pr.duracion ? json(*pr.duracion) : json(nullptr)},
                  {"contacto", contacto}}});
  }
  return r;
}

std::string DelTurno::reservar(const std::string& agente_id, const std::string& conversacion_id,
                               const std::string& turno, const cola::Reserva& reserva, const std::string& ahora) {
  const json& d = reserva.datos;
  PedidoReserva pedido;
  pedido.reservar = reserva.inicio;
  pedido.nombre = d.value("nombre", "");
  pedido.correo = d.value("correo", "");
  pedido.telefono = d.value("telefono", "");
  if (d.contains("tipo_id") && d["tipo_id"].is_string()) pedido.tipo_id = d["tipo_id"].get<std::string>();
  // Null, text or a negative number leaves the duration unset.
  if (d.contains("duracion") && d["duracion"].is_number_unsigned())
    pedido.duracion = d["duracion"].get<std::uint32_t>();
  // What the conversation already gave the skill comes first, then what the reply's marks add.
  Pares contacto;
  for (const auto& h : habilidades::leer(*db_, agente_id, conversacion_id)) {
    // Assignment replaces the list, so with several "agenda" entries the last one read wins.
    if (h.clave == "agenda") contacto = h.datos;
  }
  if (d.contains("contacto") && d["contacto"].is_array()) {
    // Each element must be a pair of strings, as get throws on another type.
    for (const auto& par : d["contacto"]) contacto.emplace_back(par[0].get<std::string>(), par[1].get<std::string>());
  }
  TirsaNube nube = calendario(*db_, reloj_);
  return linea_para_el_cliente(
      agenda::reservar(*db_, nube, agente_id, conversacion_id, turno, pedido, contacto, ahora));
}

cola::FabricaDeReservas fabrica(TirsaNube::Reloj reloj) {
  return [reloj](std::shared_ptr<tl_db::DbOwner> db) -> std::unique_ptr<cola::Reservas> {
    return std::make_unique<DelTurno>(std::move(db), reloj);
  };
}

}  // namespace agenda
