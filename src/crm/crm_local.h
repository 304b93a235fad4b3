// The link with the companion CRM application: its one persistent row (`dulvo_enlace_crm`, id 'local') and the
// interface language kept in it, in which the link writes its texts for the CRM and the test bench.
//
// Times are the store's UTC text ("%Y-%m-%dT%H:%M:%fZ") that the caller took once; every function may be called from
// any thread and reaches the store only through the owner.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace crm_local
