// The program's side of the channel child's journal: the reader that pulls waiting events and confirms them once
// applied, the drain that applies one pulled batch to the store (inbox rows, message updates, parked media,
// events of agents that no longer exist), and the two state steps that the landing takes on an inbox row.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/canal/actualizacion.h"
#include "src/canal/canal.h"
#include "src/canal/medio.h"
#include "src/nucleo/aviso.h"
#include "src/salida/alambre.h"
#include "store/tl_db.h"

namespace persistencia {

// One pulled journal event.
struct Registro {
  std::string tipo;  // "notify" when the child gives none
  nlohmann::json record;
  std::uint64_t seq = 0;
  // Why the event cannot be read (the child could not open it, or it came without its record); such an event is
  // set aside with a line in the event log and confirmed with the rest, so that it never holds the journal up.
  std::optional<std::string> ilegible = std::nullopt;
};

class Diario {
 public:
  virtual ~Diario() = default;
  // The waiting events in the child's order, unreadable ones included in their place.
  virtual std::expected<std::vector<Registro>, std::string> pendientes() = 0;
  // Every event up to and including `hasta` is applied.
  virtual std::expected<void, std::string> confirmar(std::uint64_t hasta) = 0;
};

// The journal of one live channel child, spoken to over the control protocol; also the outbound wire, since the
// child that journals the echoes is the one that sends.
class DiarioDelCanal : public Diario, public salida::Alambre {
 public:
  explicit DiarioDelCanal(canal::Identidad hijo) : hijo_(std::move(hijo)) {}
  std::expected<std::vector<Registro>, std::string> pendientes() override;
  std::expected<void, std::string> confirmar(std::uint64_t hasta) override;

  std::expected<std::string, std::string> id_de_envio() override;
  salida::Entrega enviar_medio(std::string_view jid, std::string_view texto, std::string_view id,
                               const std::optional<salida::MedioAlHijo>& medio, salida::Clase clase,
                               std::int64_t segundos) override;
  salida::Entrega reaccionar(std::string_view jid, std::string_view emoji, std::string_view objetivo, bool propia,
                             std::string_view id) override;
  salida::Entrega enviar_ubicacion(std::string_view jid, std::string_view id,
                                   const salida::UbicacionDeEnvio& ubicacion) override;
  const canal::Identidad& hijo() const { return hijo_; }

 private:
  canal::Identidad hijo_;
};

struct Drenado {
  std::uint64_t eventos = 0;
  std::uint64_t nuevos = 0;
  std::uint64_t duplicados = 0;
  std::uint64_t omitidos = 0;
  std::uint64_t del_numero_propio = 0;
  std::uint64_t confirmados = 0;
  std::uint64_t rechazados = 0;
  actualizacion::Aplicado actualizaciones;
  std::uint64_t de_otro_dueno = 0;
  std::uint64_t en_cuarentena = 0;
  std::uint64_t medios_guardados = 0;
  std::uint64_t medios_sin_mensaje = 0;
  std::uint64_t medios_rechazados = 0;  // files no hand-over can take (empty, or above their ceiling)
  std::uint64_t hasta = 0;              // confirmed up to here by this drain; 0 when nothing was
};

// Applies one pulled batch under the agent that owned the channel when each event was recorded, confirms the
// journal up to the last applied event and moves the ownership epochs. `ahora` is the stored timestamp text of
// every row the drain touches.
std::expected<Drenado, std::string> drenar_todo(tl_db::DbOwner& db, Diario& diario, std::string_view agente_id,
                                                std::string_view ahora, aviso::Avisador& avisador,
                                                medio::Bandeja& bandeja);

// Claims one inbox row for landing ('pending' → 'processing', attempts + 1): whether this call took it.
std::expected<bool, std::string> reclamar(tl_db::DbOwner& db, std::string_view id, std::string_view ahora);

// Records a failed landing of a claimed row: (now 'failed', attempts read before the update).
std::expected<std::pair<bool, std::int64_t>, std::string> fallo(tl_db::DbOwner& db, std::string_view id,
                                                                std::string_view motivo, std::string_view ahora);

}  // namespace persistencia
