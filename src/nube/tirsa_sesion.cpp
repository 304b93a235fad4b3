/*
 * Hands out an access token for the cloud session kept in one database row, and renews it when it
 * has run out or been refused. Modulo::token returns the stored token while vigente accepts its
 * expiry; otherwise it goes through refrescar_con, which takes the module's lock and calls
 * refrescar_bajo_candado. That method reads the row, asks the server for a new pair, reads the row
 * again and writes the pair only if the old refresh token is still there. The three Modulo objects
 * below have separate locks, so between them the row itself is what settles a race.
 */
#include "src/nube/tirsa_sesion.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "src/nube/origenes.h"
#include "src/nube/transporte.h"

#include "nube_fuente_cuenta.h"

namespace tienda {
::tirsa_sesion::Modulo tirsa_sesion;
}
namespace agenda {
::tirsa_sesion::Modulo tirsa_sesion;
}
namespace tienda_nube {
::tirsa_sesion::Modulo sesion;
}

namespace tirsa_sesion {

namespace {

using namespace std::chrono;
using json = nlohmann::json;

const std::string SIN_SESION = "Conectá tu cuenta de Tirsa para usar Agenda";
constexpr auto MARGEN = seconds(60);
// Reads a fixed-width run of ASCII digits, checking the length first so that a short text gives
// nothing and is not read past its end. The widths used here, 2 and 4, cannot overflow an int.
std::optional<int> numero(std::string_view t, std::size_t desde, std::size_t largo) {
  if (desde + largo > t.size()) return std::nullopt;
  int r = 0;
  for (std::size_t i = desde; i < desde + largo; ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    r = r * 10 + (t[i] - '0');
  }
  return r;
}

// An RFC 3339 date-time with "Z" or a numeric offset and any fraction.
std::optional<Ahora> instante(std::string_view t) {
  const auto an = numero(t, 0, 4), me = numero(t, 5, 2), di = numero(t, 8, 2), ho = numero(t, 11, 2),
             mi = numero(t, 14, 2), se = numero(t, 17, 2);
  // The order of the tests matters: once the seconds at 17 and 18 have been read, the text has at
  // least 19 characters, so the fixed positions indexed afterwards exist. Second 60 is let through
  // for leap seconds and rolls into the next minute.
  if (!an || !me || !di || !ho || !mi || !se || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':' || *ho > 23 || *mi > 59 || *se > 60) {
    return std::nullopt;
  }
  const year_month_day fecha{year(*an), month(static_cast<unsigned>(*me)), day(static_cast<unsigned>(*di))};
  // Refuses dates the calendar lacks, such as 30 February, which the digit checks let through.
  if (!fecha.ok()) return std::nullopt;
  std::size_t i = 19;
  nanoseconds fraccion{0};
  if (i < t.size() && t[i] == '.') {
    // The first fraction digit is worth 100,000,000 ns and each later one a tenth of the one
    // before: ".25" gives 200,000,000 + 50,000,000. After nine digits the scale reaches 0, so
    // further digits are consumed without effect.
    std::int64_t escala = 100'000'000;
    const std::size_t inicio = ++i;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      fraccion += nanoseconds((t[i] - '0') * escala);
      escala /= 10;
    }
    if (i == inicio) return std::nullopt;
  }
  seconds desfase{0};
  // The branch is empty because "Z" leaves the offset at zero; it also requires the letter to be
  // the last character, so trailing text is refused.
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z') && i + 1 == t.size()) {
  } else if (i + 6 == t.size() && (t[i] == '+' || t[i] == '-') && t[i + 3] == ':') {
    const auto h = numero(t, i + 1, 2), m = numero(t, i + 4, 2);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    desfase = hours(*h) + minutes(*m);
    if (t[i] == '-') desfase = -desfase;
  } else {
    return std::nullopt;
  }
  // The written time is local to its offset, so the offset is subtracted to reach UTC:
  // 10:00:00+02:00 becomes 08:00:00.
  const auto s = sys_days(fecha) + hours(*ho) + minutes(*mi) + seconds(*se) - desfase;
  const std::int64_t segundos = s.time_since_epoch().count();
  // Checked after the offset is applied, since that can move an instant near either end out of the
  // range rfc3339 can write.
  if (segundos < PRIMER_SEGUNDO || segundos > ULTIMO_SEGUNDO) return std::nullopt;
  return time_point_cast<Ahora::duration>(s + fraccion);
}

std::expected<Sesion, std::string> sesion_o_falla(tl_db::DbOwner& db) {
  auto s = leer(db);
  if (!s) return std::unexpected(s.error());
  if (!*s) return std::unexpected(SIN_SESION);
  return **s;
}

// The new expiry of a refresh answer: "expires_at" (Unix seconds) when it is an integer naming a writable instant,
// else now + "expires_in" when that is an integer that keeps the sum writable.
std::optional<Ahora> vencimiento(const json& cuerpo, Ahora ahora) {
  const auto entero = [&](const char* clave) -> std::optional<std::int64_t> {
    const auto it = cuerpo.find(clave);
    if (it == cuerpo.end() || !it->is_number_integer()) return std::nullopt;
    // is_number_integer also accepts unsigned values; one above the int64 maximum would change its
    // value when converted, so it counts as absent.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return it->get<std::int64_t>();
  };
  if (const auto en = entero("expires_at"); en && *en >= PRIMER_SEGUNDO && *en <= ULTIMO_SEGUNDO) {
    return time_point_cast<Ahora::duration>(sys_seconds(seconds(*en)));
  }
  if (const auto dentro = entero("expires_in")) {
    // With a base of 1,700,000,000 and expires_in 3600 the expiry falls in second 1,700,003,600. A
    // zero or negative expires_in within the range is accepted and gives an expiry that vigente
    // rejects, so the next call to token refreshes again.
    const std::int64_t base = duration_cast<seconds>(ahora.time_since_epoch()).count();
    // Checked before adding, so that no sum can overflow.
    if (*dentro > ULTIMO_SEGUNDO - base || *dentro < PRIMER_SEGUNDO + 1 - base) return std::nullopt;
    return ahora + seconds(*dentro);
  }
  return std::nullopt;
}

// An empty token counts as missing: once stored, it would make leer report that there is no
// session.
std::optional<std::string> texto_no_vacio(const json& cuerpo, const char* clave) {
  const auto it = cuerpo.find(clave);
  if (it == cuerpo.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::expected<std::optional<Sesion>, std::string> leer(tl_db::DbOwner& db) {
  const auto filas =
      db.select("SELECT access_token, refresh_token, expira_en FROM dulvo_sesion WHERE id='local'", json::array());
  if (!filas) return std::unexpected("No se pudo leer la sesión de Tirsa");
  if (filas->empty()) return std::optional<Sesion>{};
  const json& f = filas->front();
  for (const char* c : {"access_token", "refresh_token", "expira_en"}) {
    if (!f.contains(c) || !f[c].is_string()) return std::optional<Sesion>{};
  }
  Sesion s{f["access_token"].get<std::string>(), f["refresh_token"].get<std::string>(),
           f["expira_en"].get<std::string>()};
  // An empty expira_en is let through on purpose of the flow: vigente rejects it, and the refresh
  // token can still obtain a new pair.
  if (s.access_token.empty() || s.refresh_token.empty()) return std::optional<Sesion>{};
  return s;
}

bool vigente(std::string_view expira_en, Ahora ahora) {
  const auto fin = instante(expira_en);
  // The comparison is strict: at 12:00:00 an expiry of 12:01:00 is already too close, so the token
  // is renewed.
  return fin && *fin - ahora > MARGEN;
}

std::optional<Ahora> leer_rfc3339(std::string_view texto) { return instante(texto); }

std::string rfc3339(Ahora t) {
  // floor, not a cast, keeps the time of day from going negative before 1970: one second before
  // the epoch is 23:59:59 of the previous day.
  const auto dias = floor<days>(t);
  const year_month_day f{dias};
  const hh_mm_ss<nanoseconds> h{duration_cast<nanoseconds>(t - dias)};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", int(f.year()), unsigned(f.month()),
                        unsigned(f.day()), static_cast<long long>(h.hours().count()),
                        static_cast<long long>(h.minutes().count()), static_cast<long long>(h.seconds().count()));
  std::string r(buf, static_cast<std::size_t>(n));
  const long long ns = h.subseconds().count();
  if (ns != 0) {
    // Takes the shortest of the three widths that loses nothing: 250,000,000 ns is written ".250"
    // and 250,000 ns ".000250".
    if (ns % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", ns / 1'000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", ns);
    }
    r.append(buf, static_cast<std::size_t>(n));
  }
  return r + "+00:00";
}

std::optional<std::string> clave_publicable(std::string_view fuente) {
  // The search is for this exact spelling, spaces and single quote included. If the embedded
  // source wrote the constant differently, no key would be found and refreshing would fail before
  // a request is made.
  constexpr std::string_view AGUJA = "export const SUPABASE_PUBLICABLE = '";
  const auto i = fuente.find(AGUJA);
  if (i == std::string_view::npos) return std::nullopt;
  const auto desde = i + AGUJA.size();
  const auto hasta = fuente.find('\'', desde);
  if (hasta == std::string_view::npos || hasta == desde) return std::nullopt;
  return std::string(fuente.substr(desde, hasta - desde));
}

std::expected<std::string, std::string> Modulo::token(tl_db::DbOwner& db) {
  const Ahora ahora = system_clock::now();
  const auto s = sesion_o_falla(db);
  if (!s) return std::unexpected(s.error());
  if (vigente(s->expira_en, ahora)) return s->access_token;
  return refrescar_con(db, ahora, std::nullopt);
}

std::expected<std::string, std::string> Modulo::token_tras_401(tl_db::DbOwner& db, std::string_view rechazado) {
  return refrescar_con(db, system_clock::now(), rechazado);
}

std::expected<std::string, std::string> Modulo::refrescar_con(tl_db::DbOwner& db, Ahora ahora,
                                                              std::optional<std::string_view> rechazado) {
  // Held during the network request too, so other threads refreshing through this module wait and
  // then find the renewed row.
  std::lock_guard candado(refresco_);
  if (envenenado_) return std::unexpected("No se pudo refrescar la sesión");
  try {
    return refrescar_bajo_candado(db, ahora, rechazado);
  } catch (...) {
    // The flag is not cleared again, so after an exception this module refuses further refreshes
    // for the life of the object; token still serves a stored token that is valid.
    envenenado_ = true;
    throw;
  }
}

std::expected<std::string, std::string> Modulo::refrescar_bajo_candado(tl_db::DbOwner& db, Ahora ahora,
                                                                       std::optional<std::string_view> rechazado) {
  const auto s0 = sesion_o_falla(db);
  if (!s0) return std::unexpected(s0.error());
  // The row is read again under the lock because another thread may have renewed it during the
  // wait. After a 401 an unexpired token is not enough: it must also differ from the refused one.
  if (vigente(s0->expira_en, ahora) && (!rechazado || s0->access_token != *rechazado)) return s0->access_token;

  const std::string_view fuente(reinterpret_cast<const char*>(shell::generado::FUENTE_CUENTA_NUBE.data()),
                                shell::generado::FUENTE_CUENTA_NUBE.size());
  // This initial failure stands when no publishable key is found, in which case no request is
  // made.
  std::expected<nube::Respuesta, std::string> respuesta = std::unexpected("No se pudo usar la sesión de Tirsa");
  if (const auto clave = clave_publicable(fuente)) {
    respuesta = nube::http(nube::origenes().hospedado, "/auth/v1/token?grant_type=refresh_token", "POST",
                           {{"apikey", *clave}}, json{{"refresh_token", s0->refresh_token}});
  }

  // The row is read before the answer is judged. If the interface replaced the pair during the
  // request, ours may have been refused while a good token is already stored; if the session is
  // gone, the call ends here and nothing is written.
  const auto s1 = sesion_o_falla(db);
  if (!s1) return std::unexpected(s1.error());
  // Somebody else refreshed meanwhile: a request made with the rotated token is worthless, whatever it returned.
  if (s1->refresh_token != s0->refresh_token && vigente(s1->expira_en, ahora)) return s1->access_token;
  if (!respuesta) return std::unexpected(respuesta.error());
  if (respuesta->estado < 200 || respuesta->estado > 299) {
    return std::unexpected("La sesión de Tirsa venció; volvé a conectarla");
  }
  // Any other body becomes an empty object, so the checks below report what is missing. The new
  // pair and its expiry must all be present before the row is touched.
  const json& cuerpo = respuesta->cuerpo.is_object() ? respuesta->cuerpo : json::object();
  const auto access = texto_no_vacio(cuerpo, "access_token");
  if (!access) return std::unexpected("Tirsa no confirmó la sesión");
  const auto refresh = texto_no_vacio(cuerpo, "refresh_token");
  if (!refresh) return std::unexpected("Tirsa no confirmó el refresh de la sesión");
  const auto fin = vencimiento(cuerpo, ahora);
  if (!fin) return std::unexpected("Tirsa no informó el vencimiento de la sesión");

  const auto cambio = db.execute(
      "UPDATE dulvo_sesion SET access_token=?, refresh_token=?, expira_en=?, updated_at=? WHERE id='local' AND "
      "refresh_token=?",
      json::array({*access, *refresh, rfc3339(*fin), rfc3339(ahora), s0->refresh_token}));
  if (!cambio) return std::unexpected("No se pudo guardar la sesión de Tirsa");
  if (cambio->rowsAffected == 1) return *access;

  // No row matched, so the pair was replaced or removed after the previous read. The answer
  // obtained here is dropped, and the stored token is returned if it is still valid.
  const auto s2 = sesion_o_falla(db);
  if (!s2) return std::unexpected(s2.error());
  if (vigente(s2->expira_en, ahora)) return s2->access_token;
  return std::unexpected("No se pudo confirmar la sesión de Tirsa");
}

}  // namespace tirsa_sesion
