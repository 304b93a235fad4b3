/*
 * Finds when a recurring report fires next and which days a run covers, by walking the calendar
 * one day at a time. `siguiente` parses its four texts, starts at the anchor's local date and
 * steps forward, asking `fecha_cumple` about the date and `instante` for its UTC moment, until
 * that moment passes the anchor; `periodo` steps backward with the same date test. Dates cross
 * between the plain `Fecha` and the date library only through two small converters. The zone list
 * read once by `es_zona_canonica` is the only state this code itself keeps between calls.
 */
#include "src/asistentes/horario.h"

#include <array>
#include <cstdio>
#include <exception>
#include <fstream>
#include <set>
#include <vector>

#include "src/asistentes/caracteres.h"
#include "src/asistentes/zona_posix.h"

namespace reportes {
namespace {

using caracteres::digitos;
using caracteres::es_digito;

// Keeps years to four digits, the width `texto_de_instante` pads to; `Fecha` itself could hold
// years up to 32767.
constexpr int ANIO_MINIMO = -9999;
constexpr int ANIO_MAXIMO = 9999;
// The anchor's own local date and the 400 that follow: a valid rule fires within 31 of them.
constexpr int DIAS_BUSCADOS = 401;

// Checks nothing: an impossible date passes through, and turning it into a day count lands on
// another day (30 February 2023 becomes 2 March). Callers holding unverified dates need
// `fecha_valida` first.
date::year_month_day ymd_de(const Fecha& f) { return date::year{f.anio} / date::month{f.mes} / date::day{f.dia}; }

Fecha fecha_de(const date::year_month_day& ymd) {
  return Fecha{static_cast<std::int16_t>(static_cast<int>(ymd.year())),
               static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month())),
               static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day()))};
}

// A signed 8-bit decimal: an optional sign, at least one digit, nothing else.
std::optional<int> entero_8(std::string_view t) {
  std::size_t i = 0;
  bool negativo = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negativo = t[0] == '-';
    i = 1;
  }
  // Catches both the empty text (`i` is 0) and a lone sign (`i` is 1).
  if (i == t.size()) return std::nullopt;
  int valor = 0;
  for (; i < t.size(); ++i) {
    if (!es_digito(t[i])) return std::nullopt;
    valor = valor * 10 + (t[i] - '0');
    if (valor > 128) return std::nullopt;  // beyond any 8-bit value, and no overflow on long runs of digits
  }
  if (negativo) valor = -valor;
  // The loop lets 128 through so that "-128" can be read; here "+128" and "128" are refused, once
  // the sign is known.
  if (valor > 127 || valor < -128) return std::nullopt;
  return valor;
}

// Two characters: two digits, or a sign and one digit.
std::optional<int> mitad_de_hora(std::string_view t) {
  // Indexes both characters unchecked, so the caller must pass exactly two; `parsear_hora`
  // guarantees it with its length test.
  if (es_digito(t[0]) && es_digito(t[1])) return (t[0] - '0') * 10 + (t[1] - '0');
  if ((t[0] == '+' || t[0] == '-') && es_digito(t[1])) return t[0] == '-' ? -(t[1] - '0') : t[1] - '0';
  return std::nullopt;
}

// `date::last` resolves against the year, so February gives 29 for 2024 and 28 for 2023. The month
// must be 1 to 12.
int dias_del_mes(int anio, unsigned mes) {
  return static_cast<int>(static_cast<unsigned>((date::year{anio} / date::month{mes} / date::last).day()));
}

}  // namespace

std::optional<Regla> parsear_regla(std::string_view texto) {
  if (texto == "FREQ=DAILY") return Regla{Regla::Diaria, 0};
  constexpr std::string_view SEMANAL = "FREQ=WEEKLY;BYDAY=";
  // 20 is the 18 characters of the prefix plus one two-letter day, so a list such as "MO,WE" is
  // not taken as weekly and ends as unrecognised.
  if (texto.size() == 20 && texto.starts_with(SEMANAL)) {
    static constexpr std::array<std::string_view, 7> DIAS = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    for (std::size_t i = 0; i < DIAS.size(); ++i) {
      // The position plus one is the ISO weekday number that `fecha_cumple` compares with: "MO" at
      // 0 gives 1, "SU" at 6 gives 7. Reordering the array would shift the firing days.
      if (texto.substr(SEMANAL.size()) == DIAS[i]) return Regla{Regla::Semanal, static_cast<std::uint8_t>(i + 1)};
    }
    return std::nullopt;
  }
  // Only this exact spelling means the last day: "-01" goes on to the numeric branch, reads as -1
  // and fails the range test.
  if (texto == "FREQ=MONTHLY;BYMONTHDAY=-1") return Regla{Regla::UltimoDia, 0};
  constexpr std::string_view MENSUAL = "FREQ=MONTHLY;BYMONTHDAY=";
  if (texto.starts_with(MENSUAL)) {
    const auto n = entero_8(texto.substr(MENSUAL.size()));
    // Stopping at 28 keeps the day present in every month; `fecha_cumple` wants an exact match, so
    // a 31 would skip the shorter months. Signs and leading zeros are accepted: "+05" gives 5.
    if (n && *n >= 1 && *n <= 28) return Regla{Regla::Mensual, static_cast<std::uint8_t>(*n)};
  }
  return std::nullopt;
}

std::optional<HoraDelDia> parsear_hora(std::string_view texto) {
  const std::size_t dos_puntos = texto.find(':');
  if (texto.size() != 5 || dos_puntos != 2) return std::nullopt;
  const auto hora = mitad_de_hora(texto.substr(0, 2));
  const auto minuto = mitad_de_hora(texto.substr(3, 2));
  // The halves may come back negative, so the lower bounds matter: "-5:00" is refused, while
  // "-0:30" reads as 00:30.
  if (!hora || !minuto || *hora < 0 || *hora > 23 || *minuto < 0 || *minuto > 59) return std::nullopt;
  return HoraDelDia{static_cast<std::uint8_t>(*hora), static_cast<std::uint8_t>(*minuto)};
}

bool fecha_cumple(const Fecha& fecha, const Regla& regla) {
  switch (regla.tipo) {
    case Regla::Diaria:
      return true;
    case Regla::Semanal:
      // `iso_encoding` counts Monday as 1 and Sunday as 7, the numbering `parsear_regla` stores;
      // the library's other encoding makes Sunday 0 and would never match a Sunday rule.
      return date::weekday{date::sys_days{ymd_de(fecha)}}.iso_encoding() == regla.dia;
    case Regla::Mensual:
      return fecha.dia == regla.dia;
    case Regla::UltimoDia:
      return fecha.dia == dias_del_mes(fecha.anio, fecha.mes);
  }
  return false;
}

// `locate_zone` throws for an unknown name, and a failure to load the database is caught here too,
// so both give null. The zone belongs to the library's database and must not be deleted.
const date::time_zone* zona_de(std::string_view nombre) {
  try {
    return date::locate_zone(nombre);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The list is built on the first call and kept for the life of the process, so a change to the
// file on disk is not noticed until a restart.
bool es_zona_canonica(std::string_view nombre) {
  // The system database reads links as zones of their own name, so its compiled list of zones tells them apart.
  static const std::set<std::string, std::less<>> ZONAS = [] {
    std::set<std::string, std::less<>> zonas;
    std::ifstream zi("/usr/share/zoneinfo/tzdata.zi");
    for (std::string linea; std::getline(zi, linea);) {
      // A zone line is "Z ", the name, a space and its data, so the name runs from position 2 to
      // the next space.
      if (linea.starts_with("Z ")) zonas.insert(linea.substr(2, linea.find(' ', 2) - 2));
    }
    return zonas;
  }();
  // With no list to consult, the test falls back to comparing the name the library gives the zone
  // it found, which separates links only where the library resolves them to their target.
  if (ZONAS.empty()) {
    const date::time_zone* zona = zona_de(nombre);
    return zona != nullptr && zona->name() == nombre;
  }
  return ZONAS.contains(nombre) && zona_de(nombre) != nullptr;
}

std::expected<Instante, std::string> instante(const Fecha& fecha, int hora, int minuto, const date::time_zone& zona) {
  // Must come before the conversion, which would otherwise quietly turn a nonexistent date into a
  // neighbouring one.
  if (!fecha_valida(fecha)) return std::unexpected("no pude ubicar la hora local: la fecha no existe");
  try {
    const date::local_seconds local =
        date::local_days{ymd_de(fecha)} + std::chrono::hours{hora} + std::chrono::minutes{minuto};
    // UTC is local time minus the offset: 08:00 at -3 h gives 11:00. In a New York spring gap,
    // 02:30 takes the earlier -5 h and gives 07:30 UTC, which clocks there show as 03:30.
    return Instante{date::sys_seconds{local.time_since_epoch() - zona_posix::desfase_dtstart(zona, local)}, 0};
  } catch (const std::exception& e) {
    return std::unexpected(std::string("no pude ubicar la hora local: ") + e.what());
  }
}

bool fecha_valida(const Fecha& fecha) {
  return fecha.anio >= ANIO_MINIMO && fecha.anio <= ANIO_MAXIMO && ymd_de(fecha).ok();
}

// Going through a day count carries month and year ends: 2024-02-28 gives the 29th, 2023-12-31
// gives 2024-01-01. Only the resulting year is checked, so the input must already be a real date.
std::expected<Fecha, std::string> dia_siguiente(const Fecha& fecha) {
  const date::year_month_day s{date::sys_days{ymd_de(fecha)} + date::days{1}};
  if (static_cast<int>(s.year()) > ANIO_MAXIMO) {
    return std::unexpected("fecha fuera de rango: después de 9999-12-31 no hay fechas");
  }
  return fecha_de(s);
}

std::expected<Fecha, std::string> dia_anterior(const Fecha& fecha) {
  const date::year_month_day a{date::sys_days{ymd_de(fecha)} - date::days{1}};
  if (static_cast<int>(a.year()) < ANIO_MINIMO) {
    return std::unexpected("fecha fuera de rango: antes de -9999-01-01 no hay fechas");
  }
  return fecha_de(a);
}

// The offset is added before cutting to days: 02:00 UTC at -3 h is 23:00 of the previous date.
// `floor` rounds toward the past, so instants before 1970 also get the right day.
Fecha fecha_local(Instante momento, const date::time_zone& zona) {
  const date::sys_info info = zona_posix::info_en(zona, momento.segundos);
  return fecha_de(date::year_month_day{date::floor<date::days>(momento.segundos + info.offset)});
}

// Fractions of a second are dropped, not rounded. A negative year is written as a sign and four
// padded digits, since `%04d` would count the sign as one of its four places.
std::string texto_de_instante(Instante momento) {
  const auto dias = date::floor<date::days>(momento.segundos);
  const date::year_month_day ymd{dias};
  const date::hh_mm_ss<std::chrono::seconds> hms{momento.segundos - dias};
  const int anio = static_cast<int>(ymd.year());
  char texto[48];
  std::snprintf(texto, sizeof texto, "%s%04d-%02u-%02uT%02d:%02d:%02d.000Z", anio < 0 ? "-" : "",
                anio < 0 ? -anio : anio, static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return texto;
}

std::optional<Instante> leer_instante(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  const auto anio = digitos(t, 0, 4), mes = digitos(t, 5, 2), dia = digitos(t, 8, 2);
  const auto hora = digitos(t, 11, 2), minuto = digitos(t, 14, 2), segundo = digitos(t, 17, 2);
  if (!anio || !mes || !dia || !hora || !minuto || !segundo) return std::nullopt;
  const Fecha fecha{static_cast<std::int16_t>(*anio), static_cast<std::uint8_t>(*mes), static_cast<std::uint8_t>(*dia)};
  if (*mes < 1 || *mes > 12 || !fecha_valida(fecha) || *hora > 23 || *minuto > 59 || *segundo > 59) return std::nullopt;
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (t[i] == '.') {
    ++i;
    const std::size_t inicio = i;
    while (i < t.size() && es_digito(t[i]) && i - inicio < 9) nanos = nanos * 10 + (t[i++] - '0');
    // Refuses a dot with no digit after it and a tenth digit, which the loop above leaves unread.
    if (i == inicio || (i < t.size() && es_digito(t[i]))) return std::nullopt;
    // Scales the fraction to nanoseconds: ".25" reads as 25 and takes seven more zeros, giving
    // 250,000,000.
    for (std::size_t n = i - inicio; n < 9; ++n) nanos *= 10;
  }
  std::chrono::minutes desfase{0};
  const std::string_view zona = t.substr(i);
  // "Z" leaves the offset at zero. `zona` is all the remaining text, so anything trailing after
  // the offset makes the whole instant unreadable.
  if (zona == "Z" || zona == "z") {
  } else if (zona.size() == 6 && (zona[0] == '+' || zona[0] == '-') && zona[3] == ':') {
    const auto hh = digitos(zona, 1, 2), mm = digitos(zona, 4, 2);
    if (!hh || !mm || *hh > 23 || *mm > 59) return std::nullopt;
    desfase = std::chrono::minutes{*hh * 60 + *mm};
    if (zona[0] == '-') desfase = -desfase;
  } else {
    return std::nullopt;
  }
  // The written offset is subtracted to reach UTC: 10:00+02:00 becomes 08:00.
  return Instante{date::sys_days{ymd_de(fecha)} + std::chrono::hours{*hora} + std::chrono::minutes{*minuto} +
                      std::chrono::seconds{*segundo} - desfase,
                  static_cast<std::uint32_t>(nanos)};
}

std::expected<std::optional<std::string>, std::string> siguiente(std::string_view regla_rrule,
                                                                 std::string_view hora_local,
                                                                 std::string_view zona_iana, std::string_view ancla) {
  const auto regla = parsear_regla(regla_rrule);
  // An unrecognised rule or time is a success holding nothing, while an unknown zone or unreadable
  // anchor is an error; callers can tell the two apart.
  if (!regla) return std::optional<std::string>{};
  const auto hora = parsear_hora(hora_local);
  if (!hora) return std::optional<std::string>{};
  const date::time_zone* zona = zona_de(zona_iana);
  if (zona == nullptr) return std::unexpected("zona desconocida: '" + std::string(zona_iana) + "'");
  const auto desde = leer_instante(ancla);
  if (!desde) return std::unexpected("instante ilegible: '" + std::string(ancla) + "'");
  // Starts on the anchor's own date, not the day after, because that day's time may still be
  // ahead.
  Fecha dia = fecha_local(*desde, *zona);
  for (int k = 0; k < DIAS_BUSCADOS; ++k) {
    if (fecha_cumple(dia, *regla)) {
      const auto momento = instante(dia, hora->hora, hora->minuto, *zona);
      if (!momento) return std::unexpected(momento.error());
      // Strictly later, nanoseconds included: an anchor equal to the firing moves on to the next
      // one, so passing a result back as the anchor advances instead of repeating.
      if (*momento > *desde) {
        // The store compares instant texts as plain text, so a five-digit year would sort before every other.
        if (date::year_month_day{date::floor<date::days>(momento->segundos)}.year() > date::year{ANIO_MAXIMO}) {
          return std::unexpected("fecha fuera de rango: el instante pasaría de 9999-12-31 en UTC");
        }
        return std::optional<std::string>{texto_de_instante(*momento)};
      }
    }
    // Leaves before stepping to a date that would not be examined, whose range error would hide
    // the plain "nothing found".
    if (k + 1 == DIAS_BUSCADOS) break;
    const auto manana = dia_siguiente(dia);
    if (!manana) return std::unexpected(manana.error());
    dia = *manana;
  }
  return std::optional<std::string>{};
}

std::expected<Periodo, std::string> periodo(const Regla& regla, const Fecha& dia) {
  // Starts the day before `dia`, since `dia` itself normally matches the rule and would end the
  // search at once. For a Monday rule on 2024-01-08 the search stops at 2024-01-01, giving 2 to 8
  // January; a daily rule gives `dia` alone.
  auto previo = dia_anterior(dia);
  for (int k = 0; k < DIAS_BUSCADOS; ++k) {
    if (!previo) return std::unexpected(previo.error());
    if (fecha_cumple(*previo, regla)) {
      const auto desde = dia_siguiente(*previo);
      if (!desde) return std::unexpected(desde.error());
      return Periodo{*desde, dia};
    }
    if (k + 1 < DIAS_BUSCADOS) previo = dia_anterior(*previo);
  }
  return std::unexpected("no encontré la ocurrencia anterior");
}

std::string utc_suelto(std::string_view texto) {
  const std::vector<caracteres::Caracter> cars = caracteres::de(texto);
  const auto alnum = caracteres::letra_o_digito;
  const auto espacio = [](char32_t c) { return c == U' ' || c == 0xA0 || c == 0x202F; };
  std::string salida;
  salida.reserve(texto.size() + 8);
  // Byte offset up to which `texto` has been copied, whereas `k` counts characters; the two differ
  // once the text holds accents.
  std::size_t copiado = 0;
  for (std::size_t k = 0; k + 2 < cars.size();) {
    if (cars[k].cp != U'U' || cars[k + 1].cp != U'T' || cars[k + 2].cp != U'C') {
      ++k;
      continue;
    }
    bool suelto = true;
    if (k > 0) {
      const char32_t antes = cars[k - 1].cp;
      // A preceding sign, slash, underscore, letter or digit makes it part of a longer name, as in
      // "Etc/UTC".
      if (alnum(antes) || antes == U'+' || antes == U'-' || antes == U'/' || antes == U'_') suelto = false;
    }
    const std::size_t tras = k + 3;
    if (suelto && tras < cars.size()) {
      const char32_t despues = cars[tras].cp;
      if (alnum(despues) || despues == U'/' || despues == U'_') suelto = false;
    }
    if (suelto) {
      std::size_t j = tras;
      while (j < cars.size() && espacio(cars[j].cp)) ++j;
      if (j < cars.size()) {
        const char32_t c = cars[j].cp;
        // Looks past spaces, so "UTC -3" counts as having an offset. Besides the ASCII signs it
        // accepts the plus-minus sign, the en dash and the true minus sign.
        if (c == U'+' || c == U'-' || c == 0xB1 || c == 0x2013 || c == 0x2212) suelto = false;
      }
    }
    // In "UTC (UTC-3)" the bracket already explains the first one, so it is left alone. The loop
    // then judges the second by itself, so "UTC (UTC)" becomes "UTC (UTC+0)".
    if (suelto && tras + 4 < cars.size() && cars[tras].cp == U' ' && cars[tras + 1].cp == U'(' &&
        cars[tras + 2].cp == U'U' && cars[tras + 3].cp == U'T' && cars[tras + 4].cp == U'C') {
      suelto = false;
    }
    if (suelto) {
      // The insertion goes right after the "C", before any space or punctuation: "10:00 UTC."
      // becomes "10:00 UTC+0.". A second pass changes nothing, as the plus sign now counts as an
      // offset.
      const std::size_t fin = tras < cars.size() ? cars[tras].ini : texto.size();
      salida.append(texto.substr(copiado, fin - copiado));
      salida += "+0";
      copiado = fin;
    }
    k = tras;
  }
  salida.append(texto.substr(copiado));
  return salida;
}

std::optional<Skill> skill_de(const nlohmann::json& fila, std::string_view ancla_por_omision) {
  // A missing key, a null and a value of another type all read as absent.
  const auto texto = [&](std::string_view clave) -> std::optional<std::string> {
    const auto it = fila.find(clave);
    if (it == fila.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Skill skill;
  skill.regla_rrule = texto("regla_rrule").value_or("");
  // Parsing here keeps `regla` in step with `regla_rrule`. The time and zone are stored unchecked;
  // `siguiente` judges them when it computes a firing.
  const auto regla = parsear_regla(skill.regla_rrule);
  if (!regla) return std::nullopt;
  const auto id = texto("id");
  if (!id) return std::nullopt;
  skill.id = *id;
  skill.regla = *regla;
  skill.nombre = texto("nombre").value_or("");
  skill.contenido = texto("contenido").value_or("");
  skill.hora_local = texto("hora_local").value_or("");
  skill.zona_iana = texto("zona_iana").value_or("");
  skill.updated_at = texto("updated_at").value_or("");
  skill.ancla = texto("ancla").value_or(std::string(ancla_por_omision));
  // Left unset when absent, unlike the fields above that fall back to a text, so "no destination
  // stored" stays distinct from a stored one.
  skill.destino_email = texto("destino_email");
  skill.destino_whatsapp = texto("destino_whatsapp");
  return skill;
}

}  // namespace reportes
