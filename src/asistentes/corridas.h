// The record of a report's runs and the schedule cache they move, shared by the reports loop and the owner's manual
// runs: one lock that makes runs strictly one at a time, the reservation of an occurrence before anything is sent (so
// that an occurrence is delivered at most once, even across a crash), its closing with the verdict, and the advance of
// the cache guarded by the row's last change, which the owner may make at any time. Any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/asistentes/horario.h"
#include "store/tl_db.h"

namespace reportes {

// Held by a cycle of the loop and by a manual run for their whole length.
extern std::mutex TRABAJANDO;

// The outcome of one run as the manual command answers it.
struct ResumenCorrida {
  std::string estado;  // "ok" or "fallo"
  std::string motivo;
  std::vector<std::string> entregado_a;
};
// {"estado", "motivo", "entregadoA"} in that order.
nlohmann::ordered_json a_json(const ResumenCorrida& resumen);

struct Veredicto {
  std::string estado;
  std::string motivo;
};
// "ok" once anybody was reached (a motive then says what else failed), else "fallo".
Veredicto veredicto(std::size_t alcanzados, const std::vector<std::string>& fallos);

// The notice keys of unreadable schedules already logged in this process; never emptied while it runs.
struct Avisadas {
  std::mutex mu;
  std::set<std::string> claves;
};
extern Avisadas AVISADAS;

// Whether a notice key was already noted in this process; notes it.
bool ya_avisada(const std::string& clave);

// "mc_" and 24 lowercase hexadecimal characters, or an error when the system's random source failed.
std::expected<std::string, std::string> id_corrida();

// Whether the row is still active and unchanged; when not, its cache is cleared.
std::expected<bool, std::string> sigue_vigente(tl_db::DbOwner& db, const Skill& skill);

// A run row stating an interrupted run, or nothing when the occurrence already has one.
std::expected<std::optional<std::string>, std::string> reservar(tl_db::DbOwner& db, const std::string& skill_id,
                                                                const std::optional<std::string>& programado,
                                                                const std::string& ahora);

// The reserved row closed with the verdict; a failure is logged, the row then keeps its interrupted state.
void cerrar_corrida(tl_db::DbOwner& db, const std::string& id, const std::string& corrido_en, const std::string& estado,
                    const std::string& motivo, const std::string& salida, const std::vector<std::string>& entregado_a);

// The next firing after `ahora` into the cache (with the occurrence dealt with), unless the owner changed the row.
std::expected<void, std::string> avanzar(tl_db::DbOwner& db, const Skill& skill,
                                         const std::optional<std::string>& ocurrencia, const std::string& ahora);

}  // namespace reportes
