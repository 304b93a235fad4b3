/*
 * Joins the open store, the keychain, the stored account and the delivery into the account
 * commands. Each command first gets the store's owner and passes its error text on unchanged;
 * saving, and testing without a typed password, then fetch the master key too. A test goes from
 * password to date to delivery, and marks the row only after an ok.
 */
#include "src/correo/comandos_correo.h"

#include "src/correo/cuenta.h"
#include "src/correo/entrega.h"
#include "src/correo/mensaje.h"
#include "src/nucleo/llavero.h"
#include "src/nucleo/reposo.h"

namespace correo {

namespace {

// The master key text, wiped when dropped.
struct Maestra {
  std::string texto;
  ~Maestra() { reposo::limpiar(texto); }
};

std::expected<Maestra, std::string> maestra() {
  auto clave = llavero::clave_maestra();
  if (!clave) return std::unexpected(clave.error());
  // The declared destructor leaves Maestra without an implicit move, so the expected receives a
  // copy and the temporary wipes its own text.
  return Maestra{std::move(clave->texto)};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Vista& v) {
  j = nlohmann::ordered_json::object();
  j["config"] = v.config ? nlohmann::ordered_json(*v.config) : nlohmann::ordered_json(nullptr);
  j["tieneContrasena"] = v.tieneContrasena;
  j["probadoEn"] = v.probadoEn;
}

std::expected<Vista, std::string> dulvo_correo_leer(db::EstadoDb& estado) {
  auto owner = db::owner(estado);
  if (!owner) return std::unexpected(owner.error());
  auto leida = leer(**owner);
  if (!leida) return std::unexpected(leida.error());
  if (!*leida) return Vista{};
  return Vista{std::move((*leida)->config), (*leida)->tiene, std::move((*leida)->probado_en)};
}

std::expected<void, std::string> dulvo_correo_guardar(db::EstadoDb& estado, Config config,
                                                      std::optional<std::string> contrasena) {
  auto owner = db::owner(estado);
  if (!owner) return std::unexpected(owner.error());
  auto clave = maestra();
  if (!clave) return std::unexpected(clave.error());
  auto r = guardar(**owner, config, contrasena, clave->texto);
  if (contrasena) reposo::limpiar(*contrasena);
  return r;
}

std::expected<Desenlace, std::string> dulvo_correo_probar(db::EstadoDb& estado, Config config,
                                                          std::optional<std::string> contrasena, std::string asunto,
                                                          std::string cuerpo) {
  auto owner = db::owner(estado);
  if (!owner) return std::unexpected(owner.error());
  tl_db::DbOwner& db = **owner;
  std::optional<Clave> clave;
  if (contrasena) {
    clave.emplace(std::move(*contrasena));  // wipes the argument
  } else {
    // Only a test without a typed password needs the keychain; an empty typed one counts as typed.
    // The key is wiped when this block ends, before entregar runs.
    auto m = maestra();
    if (!m) return std::unexpected(m.error());
    auto guardada = contrasena_guardada(db, m->texto, config);
    if (!guardada) return std::unexpected(guardada.error());
    if (std::holds_alternative<Ninguna>(*guardada)) return Desenlace::de(Codigo::sinContrasena);
    // The seal covers server and user, so testing another server with the stored password stops
    // here, before anything is sent.
    if (std::holds_alternative<Ajena>(*guardada)) return Desenlace::de(Codigo::otraCuenta);
    clave.emplace(std::move(std::get<Clave>(*guardada)));
  }
  auto fecha = fecha_rfc(db);
  // A missing date does not stop the delivery, which then gets an empty one.
  Desenlace d = entregar(config, clave->texto(), asunto, cuerpo, fecha ? *fecha : std::string());
  // Failing to record the time leaves the answer as it is.
  if (d.codigo == Codigo::ok) (void)marcar_probado(db);
  return d;
}

std::expected<void, std::string> dulvo_correo_olvidar(db::EstadoDb& estado) {
  auto owner = db::owner(estado);
  if (!owner) return std::unexpected(owner.error());
  return olvidar(**owner);
}

}  // namespace correo
