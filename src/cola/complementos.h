// What a reply turn takes from the subsystems that surround it: retrieval's query vector, the agent's sendable files,
// skills and their CRM and follow-up gates, the store flow, bookings in the cloud calendar and payment links. Each
// enters through one virtual call. The agent's files are served by the defaults themselves; the others' defaults
// answer "nothing to add", so a turn without them composes and settles a plain text reply, and their subsystems
// override them.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/cola/anexos.h"
#include "src/cola/cola.h"
#include "src/respuesta/contexto.h"
#include "src/respuesta/derivacion.h"
#include "src/respuesta/material.h"
#include "src/respuesta/persona.h"

namespace cola {

// The store flow's share of a turn.
struct TurnoTienda {
  bool flujo = false;                           // one of the store-flow flags is set: payment-link requests are dropped
  std::optional<std::string> datos;             // the store's data text: the turn's only price material when present
  std::vector<agente_nuevo::Entrada> material;  // entries the store adds to the turn's material
  std::string estado;                           // the store's own final wording for this turn, or empty
  nlohmann::json compra;                        // the latest purchase's verified state; null when there is none
};

// One booking the model asked for: the slot's start ("AAAA-MM-DDTHH:MM") and the request's other data.
struct Reserva {
  std::string inicio;
  nlohmann::json datos;
};

// The cloud calendar: books one slot for a conversation and answers the line that tells the customer the outcome.
// Never fails: a refused or failed booking is a line too.
class Agenda {
 public:
  virtual ~Agenda() = default;
  virtual std::string reservar(const std::string& agente_id, const std::string& conversacion_id,
                               const std::string& turno, const Reserva& reserva, const std::string& ahora) = 0;
};

// Books each slot of a conversation once: a turn redone under a new reference (its settlement was refused because
// the burst grew) finds its earlier booking's line instead of booking the slot a second time. Kept for the
// process's life; any thread.
class AgendaUnica final : public Agenda {
 public:
  explicit AgendaUnica(Agenda& nube) : nube_(nube) {}
  std::string reservar(const std::string& agente_id, const std::string& conversacion_id, const std::string& turno,
                       const Reserva& reserva, const std::string& ahora) override;

 private:
  Agenda& nube_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> hechas_;
};

// The bookings skill over one store: a turn's booking context in its "agenda" skill entry, a reply's booking
// requests taken out of its skill requests, and the calendar they are booked in. It lives above this subsystem, so
// the application installs its maker at start; without one, turns neither offer times nor book.
class Reservas {
 public:
  virtual ~Reservas() = default;
  virtual void preparar(std::vector<habilidades::EnTurno>& habilidades) = 0;
  virtual std::vector<Reserva> separar(std::vector<habilidades::Pedido>& pedidos) = 0;
  virtual Agenda& agenda() = 0;
};
using FabricaDeReservas = std::function<std::unique_ptr<Reservas>(std::shared_ptr<tl_db::DbOwner>)>;
// Before the reply workers start; any thread.
void instalar_reservas(FabricaDeReservas fabrica);
FabricaDeReservas reservas_instaladas();

// The store flow of a turn: its share of the prompt, planned with the agent's engine, and its last word on the reply.
// It lives above this subsystem, so the application installs its maker at start; without one, no turn sells.
// `prueba`: the turn is the test bench's, which may query the store but never sends it a purchase.
class Tienda {
 public:
  virtual ~Tienda() = default;
  virtual std::expected<TurnoTienda, std::string> turno(const Tarea& tarea, std::string_view turno,
                                                        const std::vector<std::string>& textos,
                                                        const std::vector<presupuesto::Mensaje>& historial,
                                                        const std::function<bool()>& vigente, bool prueba,
                                                        const derivacion::Motor& motor, persona::Persona& persona) = 0;
  virtual std::string texto_final(std::string texto, const TurnoTienda& tienda) = 0;
};
using FabricaDeTienda = std::function<std::unique_ptr<Tienda>(std::shared_ptr<tl_db::DbOwner>)>;
// Before the reply workers start; any thread.
void instalar_tienda(FabricaDeTienda fabrica);
FabricaDeTienda tienda_instalada();

class Complementos {
 public:
  virtual ~Complementos() = default;

  // Retrieval's query vector for the burst's words; nothing: every chunk of the agent is read.
  virtual std::optional<std::vector<float>> vector_de_consulta(std::string_view mensaje);
  // The agent's sendable files, skills (with their calendar, order, CRM and follow-up preparation) into the
  // persona. The files listed here are the ones `preparar_archivos` matches later in the same turn.
  virtual void preparar(tl_db::DbOwner& db, const Tarea& tarea, std::string_view ahora, persona::Persona& persona);
  // The test bench's share of that preparation: the agent's skills with their calendar, order and CRM material, as
  // `preparar` gives them but without the follow-up permission instruction and without earlier orders (a test has no
  // conversation). The bench lists the files itself, since it only notes them.
  virtual void preparar_en_prueba(tl_db::DbOwner& db, std::string_view agente_id, persona::Persona& persona);
  // The store flow's turn; `vigente` says whether the turn may still write, `prueba` that it is the test bench's.
  virtual std::expected<TurnoTienda, std::string> tienda(const Tarea& tarea, std::string_view turno,
                                                         const std::vector<std::string>& textos,
                                                         const std::vector<presupuesto::Mensaje>& historial,
                                                         const std::function<bool()>& vigente, bool prueba,
                                                         const derivacion::Motor& oraculo, persona::Persona& persona);
  // The answer without its skill lines, and the requests they carried.
  virtual std::pair<std::string, std::vector<habilidades::Pedido>> separar_habilidades(std::string texto);
  // The answer without its file requests, and the names requested.
  virtual std::pair<std::string, std::vector<std::string>> separar_archivos(std::string texto);
  // The store flow's last word on the reply text.
  virtual std::string texto_final(std::string texto, const TurnoTienda& tienda);
  // Takes the booking requests out of the skill requests.
  virtual std::vector<Reserva> separar_reservas(std::vector<habilidades::Pedido>& pedidos);
  // The calendar bookings go to; nothing without one.
  virtual Agenda* agenda();
  // The reply with the agent's payment link when a confirmed order is among the requests; nothing otherwise.
  virtual std::optional<std::string> con_enlace(const Tarea& tarea, std::string_view texto,
                                                const std::vector<habilidades::Pedido>& pedidos);
  // The requested files matched with the agent's sendable ones listed by `preparar`, and copied into the media
  // container; a file that cannot go is left out.
  virtual std::expected<std::vector<archivos_agente::Copia>, std::string> preparar_archivos(
      tl_db::DbOwner& db, const Tarea& tarea, const std::vector<std::string>& nombres);
  // The disk the copies live on, which deletes those that do not become messages.
  virtual archivos_agente::Disco& disco();

 private:
  // Each turn's listed files, by store and conversation, from `preparar` to `preparar_archivos` (a conversation has
  // one turn at a time).
  std::mutex archivos_mutex_;
  std::map<std::pair<const tl_db::DbOwner*, std::string>, std::vector<archivos_agente::ArchivoAgente>> archivos_;
};

// The surroundings of this build: nothing to add anywhere.
Complementos& sin_complementos();

}  // namespace cola
