// The link with the companion CRM application: its one persistent row (`dulvo_enlace_crm`, id 'local') and the
// interface language kept in it, in which the link writes its texts for the CRM and the test bench.
//
// Times are the store's UTC text ("%Y-%m-%dT%H:%M:%fZ") that the caller took once; every function may be called from
// any thread and reaches the store only through the owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/crm/enlace.h"
#include "src/crm/enlace_sobre.h"
#include "store/tl_db.h"

namespace crm_local {

// The row in memory. Its defaults are what an absent row reads as.
struct EstadoEnlace {
  std::string estado = "sin_emparejar";
  std::string huella;
  std::string idioma_ui = "es";
  std::optional<std::string> emparejado_at;
  std::int64_t seq_salida = 0;
  std::int64_t seq_entrada = 0;
  std::int64_t nonce = 0;
  bool operator==(const EstadoEnlace&) const = default;
};

// Where the link's mailbox key is kept between runs. Operations take it by reference so that they can run against
// another store. An absent key is not a failure.
class Guardallaves {
 public:
  virtual ~Guardallaves() = default;
  virtual std::expected<std::optional<enlace::Secreto>, std::string> leer() = 0;
  // Stores the key text, replacing a stored one.
  virtual std::expected<void, std::string> guardar(std::string_view llave) = 0;
  // Deletes the stored key; none stored is success.
  virtual std::expected<void, std::string> borrar() = 0;
};

// Reads the row inside the caller's transaction; no row gives the defaults. Lenient: a text column holding something
// else reads as "" ("es" for an empty or non-text `idioma_ui`), an integer column holding anything but a signed 64-bit
// integer reads as 0, and `emparejado_at` is present only as non-empty text.
std::expected<EstadoEnlace, std::string> estado_en(tl_db::Conexion& conn);

// Inserts the row, or overwrites all of its values, with `updated_at` = `ahora`, inside the caller's transaction.
std::expected<void, std::string> guardar_estado_en(tl_db::Conexion& conn, const EstadoEnlace& estado,
                                                   std::string_view ahora);

// What of a requested language is kept: ASCII letters, digits and '-', in order, at most 8 of them.
std::string idioma_limpio(std::string_view pedido);

// Stores the interface language (cleaned as above) in one transaction, creating the row unpaired when it is absent
// and leaving every other value as it was. Failures: "idioma inválido" when nothing is kept; the store's text.
std::expected<void, std::string> poner_idioma(tl_db::DbOwner& db, std::string_view pedido, std::string_view ahora);

// Serialises link passes and the owner's pairing operations; each takes it first and keeps it to the end. A holder
// that throws releases it on the way out, so later holders are never blocked by it.
extern std::mutex RONDA;

// The CRM's greeting kept for the owner's decision.
struct SaludoGuardado {
  std::filesystem::path ruta;
  nlohmann::json cuerpo;
};

// The pairing in progress, held only in memory; its key and code are wiped when it is dropped.
struct Pendiente {
  enlace::Secreto llave;
  enlace::Secreto codigo;
  std::optional<SaludoGuardado> saludo;
  std::chrono::steady_clock::time_point creado;
};

// The slot of the pairing in progress: held only to move the pairing in or out (and around mailbox reads), always
// after RONDA when both are needed, never across a store transaction.
struct RanuraPendiente {
  std::mutex candado;
  std::optional<Pendiente> pendiente;
};
extern RanuraPendiente PENDIENTE;

// The monotonic clock the pairing's expiry reads; tests install another one.
using Reloj = std::function<std::chrono::steady_clock::time_point()>;
std::chrono::steady_clock::time_point ahora_monotono();
void instalar_reloj(Reloj reloj);

// What the link asks of the follow-ups, which live in a subsystem above it and install their answers at start. Until
// then the counts are zero and there is nothing of theirs to send again.
struct Seguimientos {
  // The counts `recibidos`, `listos`, `encolados`, `enviados`, `omitidos` as a JSON object, in the caller's
  // transaction.
  std::function<std::expected<nlohmann::ordered_json, std::string>(tl_db::Conexion&)> conteo;
  // Puts their sent but unacknowledged events back to waiting, in the caller's transaction.
  std::function<std::expected<void, std::string>(tl_db::Conexion&)> volver_a_esperar;
};
Seguimientos seguimientos();
void instalar_seguimientos(Seguimientos nuevos);

// Opportunities by state, over all agents.
struct Conteo {
  std::uint64_t en_espera = 0;
  std::uint64_t enviadas = 0;
  std::uint64_t entregadas = 0;
};
std::expected<Conteo, std::string> conteo(tl_db::Conexion& conn);

// The next nonce counter, in a transaction of its own: no value is ever handed out twice.
std::expected<std::int64_t, std::string> reservar_nonce(tl_db::DbOwner& db, std::string_view ahora);

// Puts every message that was sent but never acknowledged back to waiting, so that it goes out again under the next
// numbering, inside the caller's transaction.
std::expected<void, std::string> volver_a_esperar(tl_db::Conexion& conn);

// The link view the interface shows and every owner-facing operation answers with.
struct Vista {
  std::string estado;
  bool crm_instalado = false;
  std::optional<std::uint64_t> crm_presente_at;
  std::optional<std::string> codigo;
  bool saludo_pendiente = false;
  Conteo conteo;
  nlohmann::ordered_json seguimiento;
  std::uint64_t apartados = 0;
  std::string huella;
  nlohmann::ordered_json a_json() const;
};
std::expected<Vista, std::string> vista(tl_db::DbOwner& db, const enlace::Buzon& buzon);

// Whether the companion application is installed: a "tirsa-crm.desktop" entry in the user's or the system's XDG
// application folders.
bool app_crm_instalada();

}  // namespace crm_local
