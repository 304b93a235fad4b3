/*
 * Keeps the link's key in the system keychain and writes the interface language into the store.
 * The three key operations address the same service and account pair, so reading, replacing and
 * deleting all meet on one item. The language command reaches the database through the
 * application's managed state instead, and returns the first failure it meets.
 */
#include "src/enlace_crm/crm_local_app.h"

#include <memory>

#include "base/rutas.h"
#include "base/utf8.h"
#include "platform/llavero_sistema.h"
#include "src/crm/crm_local.h"
#include "src/nucleo/db.h"
#include "src/nucleo/salida.h"

namespace crm_local_app {

namespace {

std::expected<std::unique_ptr<plataforma::Llavero>, std::string> abrir_llavero() {
  auto l = plataforma::llavero_por_omision(tl::data_dir());
  if (!l) return std::unexpected("sin llavero por defecto: " + l.error());
  return l;
}

const std::string SERVICIO(tl::IDENTIFICADOR);
const std::string CUENTA(CUENTA_ENLACE);

}  // namespace

std::expected<std::optional<enlace::Secreto>, std::string> LlaveroDelSistema::leer() {
  auto l = abrir_llavero();
  if (!l) return std::unexpected(l.error());
  auto datos = (*l)->buscar(SERVICIO, CUENTA);
  if (!datos) return std::unexpected("llavero: " + datos.error());
  // An absent item is a success with an empty optional, not an error. The link pass depends on the
  // difference: an absent key makes it reset the pairing, while a keychain that failed only ends
  // that pass.
  if (!datos->has_value()) return std::optional<enlace::Secreto>{};
  enlace::Secreto llave(std::move(**datos));
  if (!utf8::valido(llave.texto())) return std::unexpected("la llave del enlace no es texto");
  return std::optional<enlace::Secreto>(std::move(llave));
}

std::expected<void, std::string> LlaveroDelSistema::guardar(std::string_view llave) {
  auto l = abrir_llavero();
  if (!l) return std::unexpected(l.error());
  if (auto r = (*l)->reemplazar(SERVICIO, CUENTA, llave); !r) return std::unexpected("llavero: " + r.error());
  return {};
}

std::expected<void, std::string> LlaveroDelSistema::borrar() {
  auto l = abrir_llavero();
  if (!l) return std::unexpected(l.error());
  // A deletion that did not happen must not read as done: the link would forget a key that is still stored.
  if (auto r = (*l)->borrar(SERVICIO, CUENTA); !r) return std::unexpected("llavero: " + r.error());
  return {};
}

std::expected<void, std::string> dulvo_idioma_ui(despacho::App& app, const std::string& idioma) {
  // The pointer is null while the store's state is not managed, so the check must come before the
  // dereference below.
  db::EstadoDb* estado = app.estado<db::EstadoDb>();
  if (estado == nullptr) return std::unexpected(std::string("base no lista"));
  auto owner = db::owner(*estado);
  if (!owner) return std::unexpected(owner.error());
  // The store's own clock, so every stored time has one origin.
  auto ahora = salida::reloj_mas(**owner, "now", 0);
  if (!ahora) return std::unexpected(ahora.error());
  return crm_local::poner_idioma(**owner, idioma, *ahora);
}

}  // namespace crm_local_app
