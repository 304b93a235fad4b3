/*
 * Supplies the default behaviour of a turn's extensions, the process-wide slots where the
 * application installs its booking and store makers, and the wrapper that books a slot once. Most
 * defaults return their input or an empty result. The agent's files are the exception: preparing a
 * turn stores the listed files under its store and conversation, and the later file step takes
 * that entry out and matches the requested names against it.
 */
#include "src/cola/complementos.h"

namespace cola {

std::string AgendaUnica::reservar(const std::string& agente_id, const std::string& conversacion_id,
                                  const std::string& turno, const Reserva& reserva, const std::string& ahora) {
  // Held across the booking: two turns of one conversation never run at once, so this only orders other
  // conversations' bookings behind a slow calendar, which a worker already waits on.
  std::lock_guard cerrojo(mutex_);
  // The turn reference and the request's other data stay out of the key. If a conversation asks
  // for "2030-01-02T10:00" under one turn and again under another, the second call returns the
  // stored line and the calendar is not called.
  const auto clave = std::make_pair(conversacion_id, reserva.inicio);
  if (const auto it = hechas_.find(clave); it != hechas_.end()) return it->second;
  std::string linea = nube_.reservar(agente_id, conversacion_id, turno, reserva, ahora);
  hechas_.emplace(clave, linea);
  return linea;
}

namespace {
// One mutex guards both maker slots, the bookings one and the store one.
std::mutex fabrica_mutex;
FabricaDeReservas& fabrica_de_reservas() {
  // A function-local static is built on first use, so installing a maker does not depend on the
  // initialisation order of globals in other source files.
  static FabricaDeReservas f;
  return f;
}
}  // namespace

void instalar_reservas(FabricaDeReservas fabrica) {
  std::lock_guard cerrojo(fabrica_mutex);
  fabrica_de_reservas() = std::move(fabrica);
}
FabricaDeReservas reservas_instaladas() {
  std::lock_guard cerrojo(fabrica_mutex);
  // Returns a copy made under the lock, so the caller runs the maker after the lock is released.
  return fabrica_de_reservas();
}

namespace {
FabricaDeTienda& fabrica_de_tienda() {
  static FabricaDeTienda f;
  return f;
}
}  // namespace

void instalar_tienda(FabricaDeTienda fabrica) {
  std::lock_guard cerrojo(fabrica_mutex);
  fabrica_de_tienda() = std::move(fabrica);
}
FabricaDeTienda tienda_instalada() {
  std::lock_guard cerrojo(fabrica_mutex);
  return fabrica_de_tienda();
}

std::optional<std::vector<float>> Complementos::vector_de_consulta(std::string_view) { return std::nullopt; }
void Complementos::preparar(tl_db::DbOwner& db, const Tarea& tarea, std::string_view, persona::Persona& persona) {
  auto lista = archivos_agente::listar(db, tarea.pedido.agente_id);
  archivos_agente::sumar_al_turno(persona, lista);
  // The database read is done before locking, so turns of other conversations wait only for the
  // map write. Assigning through the key replaces a list left behind by an earlier turn that never
  // reached the file step.
  std::lock_guard cerrojo(archivos_mutex_);
  archivos_[{&db, tarea.pedido.conversacion_id}] = std::move(lista);
}
void Complementos::preparar_en_prueba(tl_db::DbOwner&, std::string_view, persona::Persona&) {}
std::expected<TurnoTienda, std::string> Complementos::tienda(const Tarea&, std::string_view,
                                                             const std::vector<std::string>&,
                                                             const std::vector<presupuesto::Mensaje>&,
                                                             const std::function<bool()>&, bool,
                                                             const derivacion::Motor&, persona::Persona&) {
  return TurnoTienda{};
}
std::pair<std::string, std::vector<habilidades::Pedido>> Complementos::separar_habilidades(std::string texto) {
  return {std::move(texto), {}};
}
std::pair<std::string, std::vector<std::string>> Complementos::separar_archivos(std::string texto) {
  return archivos_agente::separar(texto);
}
std::string Complementos::texto_final(std::string texto, const TurnoTienda&) { return texto; }
std::vector<Reserva> Complementos::separar_reservas(std::vector<habilidades::Pedido>&) { return {}; }
Agenda* Complementos::agenda() { return nullptr; }
std::optional<std::string> Complementos::con_enlace(const Tarea&, std::string_view,
                                                    const std::vector<habilidades::Pedido>&) {
  return std::nullopt;
}
std::expected<std::vector<archivos_agente::Copia>, std::string> Complementos::preparar_archivos(
    tl_db::DbOwner& db, const Tarea& tarea, const std::vector<std::string>& nombres) {
  std::vector<archivos_agente::ArchivoAgente> lista;
  {
    std::lock_guard cerrojo(archivos_mutex_);
    // Extracting removes the entry, so a list serves one call. This comes before the check for no
    // names, otherwise turns that request no file would leave their lists in the map.
    if (auto n = archivos_.extract({&db, tarea.pedido.conversacion_id})) lista = std::move(n.mapped());
  }
  if (nombres.empty()) return std::vector<archivos_agente::Copia>{};
  return archivos_agente::preparar(disco(), archivos_agente::resolver(nombres, lista));
}
archivos_agente::Disco& Complementos::disco() { return archivos_agente::disco_real(); }

Complementos& sin_complementos() {
  static Complementos ninguno;
  return ninguno;
}

}  // namespace cola
