/*
 * Keeps the account row and seals or opens its password. Saving normalises and checks the
 * settings, takes the time and seals the password before it touches the row; opening derives the
 * same key and rebuilds the same context from the settings it is given. Both sides therefore
 * depend on the constants below and on normalizada giving equal results. Clear passwords and
 * derived keys live in holders that wipe them.
 */
#include "src/correo/cuenta.h"

#include <cstdint>
#include <vector>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/nucleo/reposo.h"
#include "src/nucleo/salida.h"

namespace correo {

namespace {

using nlohmann::json;

// Part of the key derivation: with another text here, passwords already stored would no longer
// open and would be reported as Ajena.
constexpr std::string_view PROPOSITO = "correo-saliente-v1";
constexpr std::string_view CUENTA = "dulvo-correo/servidor";
constexpr std::string_view LOCAL = "local";

// For server "smtp.ejemplo.es" and user "ana" this gives
// "dulvo-correo/servidor/smtp.ejemplo.es/ana". Pass normalised settings only, or a stray space or
// capital in the server would make another context. On saving, revisar has already refused a
// server with a slash, so a slash in the user cannot blur where the server ends.
std::string contexto_de(const Config& normalizada) {
  return std::string(CUENTA) + "/" + normalizada.servidor + "/" + normalizada.usuario;
}

// The derived key, wiped when dropped.
struct Subclave {
  std::string hex;
  ~Subclave() { reposo::limpiar(hex); }
};

std::expected<std::string, std::string> derivar(std::string_view maestra) {
  return reposo::derivar_hex(maestra, PROPOSITO);
}

// The store hands a blob over as a JSON array of numbers. Anything but an array gives no bytes,
// which the caller takes as no password; an element that is not an unsigned number becomes 0, so
// the length is kept.
std::vector<std::uint8_t> bytes_de_blob(const json& v) {
  std::vector<std::uint8_t> r;
  if (!v.is_array()) return r;
  r.reserve(v.size());
  for (const auto& b : v) r.push_back(b.is_number_unsigned() ? static_cast<std::uint8_t>(b.get<std::uint64_t>()) : 0);
  return r;
}

}  // namespace

Clave::Clave(std::string&& texto) : texto_(texto) { reposo::limpiar(texto); }

// Copies and then wipes the source, since a plain string move could leave a short text behind.
// Being noexcept, it ends the process if the copy cannot get memory.
Clave::Clave(Clave&& otra) noexcept : texto_(otra.texto_) {
  reposo::limpiar(otra.texto_);
  otra.texto_.clear();
}

Clave::~Clave() { reposo::limpiar(texto_); }

std::expected<std::optional<Leida>, std::string> leer(tl_db::DbOwner& db) {
  // Asks only whether a sealed password exists, so the blob itself is not read here.
  auto filas = db.select(
      "SELECT servidor, puerto, seguridad, usuario, remitente, nombre, aviso_a, probado_en, "
      "contrasena_sobre IS NOT NULL AS tiene FROM dulvo_correo WHERE id = ?",
      json::array({LOCAL}));
  if (!filas) return std::unexpected("correo: " + filas.error());
  if (filas->empty()) return std::optional<Leida>();
  const json& f = (*filas)[0];
  Leida l;
  l.config.servidor = filas::texto_de(f, "servidor");
  const std::int64_t puerto = filas::entero_de(f, "puerto");
  // Checked before narrowing: 70000 becomes 0, which revisar reports as a missing port, whereas a
  // bare cast would turn it into 4464.
  l.config.puerto = puerto >= 0 && puerto <= 65535 ? static_cast<std::uint16_t>(puerto) : 0;
  l.config.seguridad = seguridad_de(filas::texto_de(f, "seguridad"));
  l.config.usuario = filas::texto_de(f, "usuario");
  l.config.remitente = filas::texto_de(f, "remitente");
  l.config.nombre = filas::texto_de(f, "nombre");
  l.config.avisoA = filas::texto_de(f, "aviso_a");
  l.probado_en = filas::texto_de(f, "probado_en");
  l.tiene = filas::entero_de(f, "tiene") != 0;
  return l;
}

// Looks for the blob first and derives the key only when there is one.
std::expected<Guardada, std::string> contrasena_guardada(tl_db::DbOwner& db, std::string_view maestra,
                                                         const Config& config) {
  auto filas = db.select("SELECT contrasena_sobre FROM dulvo_correo WHERE id = ?", json::array({LOCAL}));
  if (!filas) return std::unexpected("correo: " + filas.error());
  if (filas->empty()) return Guardada(Ninguna{});
  const auto it = (*filas)[0].find("contrasena_sobre");
  if (it == (*filas)[0].end() || it->is_null()) return Guardada(Ninguna{});
  std::vector<std::uint8_t> sobre = bytes_de_blob(*it);
  if (sobre.empty()) return Guardada(Ninguna{});
  auto derivada = derivar(maestra);
  if (!derivada) return std::unexpected(derivada.error());
  Subclave clave{std::move(*derivada)};
  auto abierto = reposo::abrir_derivada(clave.hex, contexto_de(config.normalizada()), reposo::como_texto(sobre));
  // Another server or user, another master key and a damaged blob all end here alike; the cause is
  // not told apart.
  if (!abierto) return Guardada(Ajena{});
  std::string texto(reposo::como_texto(*abierto));
  // The opened buffer is a second clear copy beside the string, so it is wiped at once, before any
  // return.
  reposo::limpiar(*abierto);
  if (!utf8::valido(texto)) {
    reposo::limpiar(texto);
    return std::unexpected("correo: la contraseña guardada no es texto");
  }
  // Builds the Clave inside the variant; its constructor wipes the local text.
  return Guardada(std::in_place_type<Clave>, std::move(texto));
}

std::expected<void, std::string> guardar(tl_db::DbOwner& db, const Config& config,
                                         const std::optional<std::string>& contrasena, std::string_view maestra) {
  const Config c = config.normalizada();
  if (auto fallo = c.revisar()) {
    return std::unexpected("correo: falta «" + fallo->campo + "» (" + std::string(nombre(fallo->codigo)) + ")");
  }
  // The clock, the key derivation and the sealing come before the transaction, so a failure in any
  // of them leaves the stored row untouched.
  auto ahora = salida::reloj_mas(db, "now", 0);
  if (!ahora) return std::unexpected(ahora.error());
  std::optional<reposo::Bytes> sobre;
  if (contrasena) {
    auto derivada = derivar(maestra);
    if (!derivada) return std::unexpected(derivada.error());
    Subclave clave{std::move(*derivada)};
    auto cerrado = reposo::cerrar_derivada(clave.hex, contexto_de(c), *contrasena);
    if (!cerrado) return std::unexpected(cerrado.error());
    sobre = std::move(*cerrado);
  }
  return db.with_conn(
      tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& conn) -> std::expected<void, std::string> {
        // Has to be read before the upsert, which overwrites the server and user it is compared
        // with.
        auto antes =
            tl_db::select_on(conn, "SELECT servidor, usuario FROM dulvo_correo WHERE id = ?", json::array({LOCAL}));
        if (!antes) return std::unexpected("correo: " + antes.error());
        // Compares with the normalised values, so retyping the server in capitals is no change,
        // but a different case in the user is. On a first save there is no row and nothing to
        // drop.
        const bool cambio = !antes->empty() && (filas::texto_de((*antes)[0], "servidor") != c.servidor ||
                                                filas::texto_de((*antes)[0], "usuario") != c.usuario);
        // On conflict, created_at, probado_en and the sealed password are not in the update list
        // and keep their values; the password is handled by the separate steps below.
        auto puesta = tl_db::exec_on(
            conn,
            "INSERT INTO dulvo_correo (id, servidor, puerto, seguridad, usuario, remitente, nombre, aviso_a, "
            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
            "servidor = excluded.servidor, puerto = excluded.puerto, seguridad = excluded.seguridad, "
            "usuario = excluded.usuario, remitente = excluded.remitente, nombre = excluded.nombre, "
            "aviso_a = excluded.aviso_a, updated_at = excluded.updated_at",
            json::array({LOCAL, c.servidor, c.puerto, nombre(c.seguridad), c.usuario, c.remitente, c.nombre, c.avisoA,
                         *ahora, *ahora}));
        if (!puesta) return std::unexpected("correo: " + puesta.error());
        if (puesta->rowsAffected == 0) return std::unexpected("correo: la configuración no se guardó");
        if (sobre) {
          auto r = tl_db::exec_on(conn, "UPDATE dulvo_correo SET contrasena_sobre = ? WHERE id = ?",
                                  json::array({json(*sobre), LOCAL}));
          if (!r) return std::unexpected("correo: no se pudo guardar la credencial (" + r.error() + ")");
        } else if (cambio) {
          // The old blob is sealed for the former server and user and would not open for the new
          // ones. With NULL, the next lookup answers Ninguna instead of Ajena.
          auto r = tl_db::exec_on(conn, "UPDATE dulvo_correo SET contrasena_sobre = NULL WHERE id = ?",
                                  json::array({LOCAL}));
          if (!r) return std::unexpected("correo: no se pudo soltar la credencial vieja (" + r.error() + ")");
        }
        return {};
      });
}

std::expected<void, std::string> olvidar(tl_db::DbOwner& db) {
  auto r = db.execute("DELETE FROM dulvo_correo WHERE id = ?", json::array({LOCAL}));
  if (!r) return std::unexpected("correo: " + r.error());
  return {};
}

// An update, not an upsert: a test made before the first save matches no row, creates none and
// still succeeds.
std::expected<void, std::string> marcar_probado(tl_db::DbOwner& db) {
  auto ahora = salida::reloj_mas(db, "now", 0);
  if (!ahora) return std::unexpected(ahora.error());
  auto r = db.execute("UPDATE dulvo_correo SET probado_en = ?, updated_at = ? WHERE id = ?",
                      json::array({*ahora, *ahora, LOCAL}));
  if (!r) return std::unexpected("correo: " + r.error());
  return {};
}

}  // namespace correo
