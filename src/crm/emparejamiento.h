// Pairing with the companion CRM application: starting a pairing (a code shown to the owner, its key kept in memory),
// the step each link pass runs while it waits, the owner's approval or refusal of the CRM's greeting, cancelling,
// unpairing and closing the link. The key is stored in the keychain only once the owner approves.
//
// Owner-facing operations take crm_local::RONDA for their whole run; `cancelar_dentro`, `cerrar_enlace` and
// `paso_de_emparejamiento` expect the caller to hold it. `ahora` is the store's current time text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/crm/crm_local.h"
#include "src/crm/enlace.h"
#include "store/tl_db.h"

namespace crm_local {

// How long a pairing waits for the owner, in whole seconds.
inline constexpr long ESPERA_DEL_EMPAREJAMIENTO = 600;

std::expected<Vista, std::string> empezar_emparejamiento(tl_db::DbOwner& db, const enlace::Buzon& buzon,
                                                         std::string_view ahora);
std::expected<Vista, std::string> aprobar(tl_db::DbOwner& db, const enlace::Buzon& buzon, Guardallaves& llavero,
                                          bool aceptar, std::string_view ahora);
std::expected<Vista, std::string> cancelar_emparejamiento(tl_db::DbOwner& db, const enlace::Buzon& buzon,
                                                          Guardallaves& llavero, std::string_view ahora);
std::expected<void, std::string> cancelar_dentro(tl_db::DbOwner& db, const enlace::Buzon& buzon, Guardallaves& llavero,
                                                 std::string_view ahora);
std::expected<Vista, std::string> desemparejar(tl_db::DbOwner& db, const enlace::Buzon& buzon, Guardallaves& llavero,
                                               std::string_view ahora);
std::expected<void, std::string> cerrar_enlace(tl_db::DbOwner& db, const enlace::Buzon& buzon, Guardallaves& llavero,
                                               std::string_view ahora);

// What a pass's pairing step found for the interface.
struct Hallazgos {
  bool saludo_llego = false;
  bool estado_cambio = false;
};
// Run by the link pass while the row waits for a code.
std::expected<Hallazgos, std::string> paso_de_emparejamiento(tl_db::DbOwner& db, const enlace::Buzon& buzon,
                                                             Guardallaves& llavero, std::string_view ahora);

}  // namespace crm_local
