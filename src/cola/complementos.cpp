#include "src/cola/complementos.h"

namespace cola {

std::string AgendaUnica::reservar(const std::string& agente_id, const std::string& conversacion_id,
                                  const std::string& turno, const Reserva& reserva, const std::string& ahora) {
  // Held across the booking: two turns of one conversation never run at once, so this only orders other
  // conversations' bookings behind a slow calendar, which a worker already waits on.
  std::lock_guard cerrojo(mutex_);
  const auto clave = std::make_pair(conversacion_id, reserva.inicio);
  if (const auto it = hechas_.find(clave); it != hechas_.end()) return it->second;
  std::string linea = nube_.reservar(agente_id, conversacion_id, turno, reserva, ahora);
  hechas_.emplace(clave, linea);
  return linea;
}

std::optional<std::vector<float>> Complementos::vector_de_consulta(std::string_view) { return std::nullopt; }
void Complementos::preparar(const Tarea&, std::string_view, persona::Persona&) {}
std::expected<TurnoTienda, std::string> Complementos::tienda(const Tarea&, std::string_view,
                                                             const std::vector<std::string>&,
                                                             const std::vector<presupuesto::Mensaje>&,
                                                             const std::function<bool()>&, const derivacion::Motor&,
                                                             persona::Persona&) {
  return TurnoTienda{};
}
std::pair<std::string, std::vector<habilidades::Pedido>> Complementos::separar_habilidades(std::string texto) {
  return {std::move(texto), {}};
}
std::pair<std::string, std::vector<std::string>> Complementos::separar_archivos(std::string texto) {
  return {std::move(texto), {}};
}
std::string Complementos::texto_final(std::string texto, const TurnoTienda&) { return texto; }
std::vector<Reserva> Complementos::separar_reservas(std::vector<habilidades::Pedido>&) { return {}; }
Agenda* Complementos::agenda() { return nullptr; }
std::optional<std::string> Complementos::con_enlace(const Tarea&, std::string_view,
                                                    const std::vector<habilidades::Pedido>&) {
  return std::nullopt;
}
std::expected<std::vector<archivos_agente::Copia>, std::string> Complementos::preparar_archivos(
    const Tarea&, const std::vector<std::string>&) {
  return std::vector<archivos_agente::Copia>{};
}

Complementos& sin_complementos() {
  static Complementos ninguno;
  return ninguno;
}

}  // namespace cola
