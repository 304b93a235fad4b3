// The owner's cloud session as the native side uses it: read from the store row the interface writes at sign-in,
// refreshed lazily (only when a caller asks and the stored token is about to expire or was just refused), and
// replaced only by a compare-and-swap on the old refresh token, so that refreshes from another module or from the
// interface never lose a rotated pair. Nothing is cached: every call reads the row.
//
// Each cloud client module owns one `Modulo` (tienda::tirsa_sesion, agenda::tirsa_sesion, tienda_nube::sesion),
// whose refresh lock serialises that module's refreshes only. Every operation blocks; any thread.
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/tl_db.h"

namespace tirsa_sesion {

using Ahora = std::chrono::system_clock::time_point;

struct Sesion {
  std::string access_token;
  std::string refresh_token;
  std::string expira_en;
};

// The row "local", or nothing when there is none, a column is missing or not text, or a token is empty. Failure:
// "No se pudo leer la sesión de Tirsa".
std::expected<std::optional<Sesion>, std::string> leer(tl_db::DbOwner& db);

// Whether the RFC 3339 expiry lies more than 60 s after `ahora`; an empty or unreadable text never does.
bool vigente(std::string_view expira_en, Ahora ahora);

// The instant as RFC 3339 UTC with "+00:00", with 3, 6 or 9 fraction digits only when it has a fraction.
std::string rfc3339(Ahora instante);

// The first second RFC 3339 can write (0001-01-01T00:00:00Z) and the last (9999-12-31T23:59:59Z), in Unix seconds.
inline constexpr std::int64_t PRIMER_SEGUNDO = -62135596800;
inline constexpr std::int64_t ULTIMO_SEGUNDO = 253402300799;

// An RFC 3339 date-time with "Z" or a numeric offset and any fraction (kept to nanoseconds); nothing for any other
// text or an instant that `rfc3339` could not write back.
std::optional<Ahora> leer_rfc3339(std::string_view texto);

// The publishable key of the hosted back end, from the embedded source of the interface's sign-in module; nothing
// when that text does not define one.
std::optional<std::string> clave_publicable(std::string_view fuente);

class Modulo {
 public:
  Modulo() = default;
  Modulo(const Modulo&) = delete;
  Modulo& operator=(const Modulo&) = delete;

  // The access token to use now: the stored one while it is valid (no lock taken), else a refreshed one.
  std::expected<std::string, std::string> token(tl_db::DbOwner& db);
  // After the cloud answered 401 to a request that carried `rechazado`.
  std::expected<std::string, std::string> token_tras_401(tl_db::DbOwner& db, std::string_view rechazado);
  // The refresh: at most one at a time in this module, reconciled with everybody else through the row.
  std::expected<std::string, std::string> refrescar_con(tl_db::DbOwner& db, Ahora ahora,
                                                        std::optional<std::string_view> rechazado);

 private:
  std::expected<std::string, std::string> refrescar_bajo_candado(tl_db::DbOwner& db, Ahora ahora,
                                                                 std::optional<std::string_view> rechazado);
  std::mutex refresco_;
  bool envenenado_ = false;  // a holder left by an exception: its refresh may have half happened
};

}  // namespace tirsa_sesion

namespace tienda {
extern ::tirsa_sesion::Modulo tirsa_sesion;
}
namespace agenda {
extern ::tirsa_sesion::Modulo tirsa_sesion;
}
namespace tienda_nube {
extern ::tirsa_sesion::Modulo sesion;
}
