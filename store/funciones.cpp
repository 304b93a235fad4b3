#include "store/funciones.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>

#include <date/date.h>
#include <date/tz.h>

#include "base/unicode.h"
#include "base/utf8.h"

namespace tl_db {
namespace {

// Reads exactly `n` decimal digits at `p`, advancing it.
std::optional<int> digitos(std::string_view s, std::size_t& p, std::size_t n) {
  if (p + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[p + k];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  p += n;
  return v;
}

bool toma(std::string_view s, std::size_t& p, std::string_view opciones) {
  if (p < s.size() && opciones.find(s[p]) != std::string_view::npos) {
    ++p;
    return true;
  }
  return false;
}

// RFC 3339 date-time with "Z" or a numeric offset, to the whole second (the fraction never changes the date).
std::optional<date::sys_seconds> instante_de(std::string_view s) {
  using namespace std::chrono;
  std::size_t p = 0;
  const auto anio = digitos(s, p, 4);
  if (!anio || !toma(s, p, "-")) return std::nullopt;
  const auto mes = digitos(s, p, 2);
  if (!mes || !toma(s, p, "-")) return std::nullopt;
  const auto dia = digitos(s, p, 2);
  if (!dia || !toma(s, p, "Tt ")) return std::nullopt;
  const auto hora = digitos(s, p, 2);
  if (!hora || !toma(s, p, ":")) return std::nullopt;
  const auto minuto = digitos(s, p, 2);
  if (!minuto || !toma(s, p, ":")) return std::nullopt;
  auto segundo = digitos(s, p, 2);
  if (!segundo) return std::nullopt;
  if (toma(s, p, ".")) {
    const std::size_t inicio = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    if (p == inicio) return std::nullopt;
  }
  int desfase = 0;
  if (!toma(s, p, "Zz")) {
    if (p >= s.size() || (s[p] != '+' && s[p] != '-')) return std::nullopt;
    const int signo = s[p++] == '-' ? -1 : 1;
    const auto dh = digitos(s, p, 2);
    if (!dh || !toma(s, p, ":")) return std::nullopt;
    const auto dm = digitos(s, p, 2);
    if (!dm || *dh > 23 || *dm > 59) return std::nullopt;
    desfase = signo * (*dh * 60 + *dm);
  }
  if (p != s.size() || *hora > 23 || *minuto > 59 || *segundo > 60) return std::nullopt;
  const date::year_month_day ymd{date::year{*anio}, date::month{static_cast<unsigned>(*mes)},
                                 date::day{static_cast<unsigned>(*dia)}};
  if (!ymd.ok()) return std::nullopt;
  // A leap second stays within its minute, so it keeps its date.
  return date::sys_days{ymd} + hours{*hora} + minutes{*minuto} + seconds{std::min(*segundo, 59)} - minutes{desfase};
}

std::string_view texto_de(sqlite3_value* v) {
  return {reinterpret_cast<const char*>(sqlite3_value_text(v)), static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

void devolver(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The SQL functions never fail: any other argument, and any exception inside, gives NULL.
template <std::string (*F)(std::string_view)>
void de_un_texto(sqlite3_context* ctx, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) != SQLITE_TEXT) return sqlite3_result_null(ctx);
  try {
    devolver(ctx, F(texto_de(args[0])));
  } catch (...) {
    sqlite3_result_null(ctx);
  }
}

void fecha_local(sqlite3_context* ctx, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) != SQLITE_TEXT || sqlite3_value_type(args[1]) != SQLITE_TEXT) {
    return sqlite3_result_null(ctx);
  }
  try {
    if (auto f = fecha_local_en(texto_de(args[0]), texto_de(args[1]))) return devolver(ctx, *f);
  } catch (...) {
  }
  sqlite3_result_null(ctx);
}

}  // namespace

std::string sin_tildes(std::string_view texto) {
  std::u32string base;
  for (char32_t cp : unicode::descomposicion_canonica(utf8::decodificar(texto))) {
    if (!unicode::es_marca(cp)) base.push_back(cp);
  }
  return utf8::minusculas_de(base);
}

std::optional<std::chrono::sys_seconds> instante_rfc3339(std::string_view texto) { return instante_de(texto); }

std::optional<std::string> fecha_local_en(std::string_view instante, std::string_view zona) {
  const auto t = instante_de(instante);
  if (!t) return std::nullopt;
  const date::time_zone* tz = nullptr;
  try {
    tz = date::locate_zone(zona);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::floor<date::days>(tz->to_local(*t))};
  const int anio = static_cast<int>(ymd.year());
  char fecha[24];
  std::snprintf(fecha, sizeof fecha, "%s%04d-%02u-%02u", anio < 0 ? "-" : "", anio < 0 ? -anio : anio,
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return std::string(fecha);
}

std::expected<void, std::string> registrar_funciones(sqlite3* db) {
  struct Funcion {
    const char* nombre;
    int argumentos;
    void (*cuerpo)(sqlite3_context*, int, sqlite3_value**);
  };
  const std::array<Funcion, 3> funciones{{{"tl_casefold", 1, de_un_texto<utf8::minusculas>},
                                          {"tl_sin_tildes", 1, de_un_texto<sin_tildes>},
                                          {"tl_local_date", 2, fecha_local}}};
  for (const Funcion& f : funciones) {
    if (sqlite3_create_function_v2(db, f.nombre, f.argumentos, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, f.cuerpo,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(std::string("registrar ") + f.nombre + ": " + sqlite3_errmsg(db));
    }
  }
  return {};
}

}  // namespace tl_db
