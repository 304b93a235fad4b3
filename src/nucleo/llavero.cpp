/*
 * Obtains the master key and decides when it may be handed out. Under one mutex, clave_maestra
 * answers from a cache or has clave_maestra_en look the key up or create it; found and new keys
 * alike must pass validar. preparar has to run first: it records the outcome in an atomic gate,
 * which clave_tras_compuerta reads before it asks for the key.
 */
#include "src/nucleo/llavero.h"

#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/hex.h"
#include "base/rutas.h"
#include "base/utf8.h"
#include "src/nucleo/reposo.h"

namespace llavero {
namespace {

// One keychain conversation at a time in this process; it also guards the cache.
std::mutex MUTEX;
std::optional<std::string> MAESTRA;
// The start-up gate: -1 unset, 0 false, 1 true. Written once.
std::atomic<int> CLAVE_LISTA{-1};

// A stored item that fails these checks is returned as an error and left in place; no new key is
// made instead.
std::expected<Clave, std::string> leida(const std::string& datos) {
  if (!utf8::valido(datos)) return std::unexpected("la clave guardada no es texto");
  if (auto v = validar(datos); !v) return std::unexpected(v.error());
  return Clave{datos, Origen::Recuperada};
}

// Each byte becomes two characters, so 32 bytes give the 64 that validar demands.
std::expected<std::string, std::string> generar() {
  reposo::Bytes bytes(32);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(std::string("el CSPRNG del sistema falló: ") + std::strerror(errno));
  }
  std::string texto = hex::codificar(bytes);
  reposo::limpiar(bytes);
  return texto;
}

}  // namespace

std::string_view nombre(Origen origen) { return origen == Origen::Creada ? "Creada" : "Recuperada"; }

std::expected<void, std::string> validar(std::string_view clave) {
  if (clave.size() != 64) {
    return std::unexpected("la clave del llavero mide " + std::to_string(clave.size()) + " y debería medir 64");
  }
  for (char c : clave) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::unexpected("la clave del llavero no es hexadecimal en minúscula");
    }
  }
  return {};
}

std::expected<Clave, std::string> clave_maestra_en(plataforma::Llavero& llavero) {
  auto primera = llavero.buscar(tl::IDENTIFICADOR, CUENTA);
  if (primera && primera->has_value()) return leida(**primera);

  // Any failed lookup leads to a new key: the add never replaces an existing item, so nothing can be lost here.
  auto nueva = generar();
  if (!nueva) return std::unexpected(nueva.error());
  if (auto v = validar(*nueva); !v) return std::unexpected(v.error());
  if (llavero.agregar(tl::IDENTIFICADOR, CUENTA, *nueva)) return Clave{std::move(*nueva), Origen::Creada};
  reposo::limpiar(*nueva);

  // Someone else may have stored a key in between: theirs wins.
  auto segunda = llavero.buscar(tl::IDENTIFICADOR, CUENTA);
  if (!segunda) return std::unexpected("no se pudo guardar ni releer la clave: " + segunda.error());
  if (!segunda->has_value()) {
    return std::unexpected("no se pudo guardar ni releer la clave: el elemento no está en el llavero");
  }
  return leida(**segunda);
}

std::expected<Clave, std::string> clave_maestra() {
  std::lock_guard bloqueo(MUTEX);
  // A cached key is reported as Recuperada even if this process created it; Creada comes only from
  // the call that stored it.
  if (MAESTRA) return Clave{*MAESTRA, Origen::Recuperada};
  auto llavero = plataforma::llavero_por_omision(tl::data_dir());
  if (!llavero) return std::unexpected("sin llavero por defecto: " + llavero.error());
  auto clave = clave_maestra_en(**llavero);
  if (clave) MAESTRA = clave->texto;
  return clave;
}

std::expected<Origen, std::string> preparar() {
  auto clave = clave_maestra();
  int unset = -1;
  // Only the first call sets the gate. If it fails and a later one gets the key, the gate stays 0
  // and clave_tras_compuerta keeps refusing.
  CLAVE_LISTA.compare_exchange_strong(unset, clave ? 1 : 0);
  if (!clave) return std::unexpected(clave.error());
  // Only this local copy is cleared; MAESTRA holds its own for later calls.
  reposo::limpiar(clave->texto);
  return clave->origen;
}

std::optional<bool> clave_lista() {
  int v = CLAVE_LISTA.load();
  if (v < 0) return std::nullopt;
  return v == 1;
}

// The gate is read first so that no key is created on this path before preparar has run. Once the
// gate is 1 the cache is already filled, so clave_maestra answers without the keychain.
std::expected<std::string, std::string> clave_tras_compuerta() {
  auto lista = clave_lista();
  if (!lista) return std::unexpected("7a: se intentó abrir la base sin pasar por el llavero; no se abre");
  if (!*lista) return std::unexpected("7a: la clave del llavero falló en el arranque; la base no se abre");
  auto clave = clave_maestra();
  if (!clave) return std::unexpected(clave.error());
  return std::move(clave->texto);
}

std::optional<std::string> fallo_persistencia_local() { return std::nullopt; }

}  // namespace llavero
