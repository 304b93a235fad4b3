/*
 * Rewrites report text for reading: ISO date-times move to the given zone, zone names become
 * labels with their UTC offsets, and raw true, false, null and status words become symbols or
 * phrases. corregir_linea splits table rows into cells and hands other lines to corregir_texto,
 * which first marks the stretches to leave alone (links, file names, values after code words) and
 * runs the passes on the rest. The zone, value and status passes gather byte ranges over their
 * input and rebuild the string from them, so those ranges must stay in text order.
 */
#include "src/asistentes/correccion.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>

#include "src/asistentes/caracteres.h"
#include "src/asistentes/presentacion.h"
#include "src/asistentes/zona_posix.h"

namespace reportes {
namespace {

using caracteres::digitos;
using caracteres::es_digito;

using caracteres::Caracter;
using caracteres::letra_o_digito;

// Entries must be lower case, because the lookup lowers the word it is given. Accents are not
// folded, so a spelling without its accent needs an entry of its own, as with "código" and
// "codigo".
const std::set<std::string, std::less<>>& palabras_de_codigo() {
  static const std::set<std::string, std::less<>> PALABRAS = {
      "código",     "códigos",     "codigo",        "codigos",    "code",        "codes",         "codice",
      "codici",     "cupón",       "cupones",       "cupon",      "cupom",       "cupons",        "coupon",
      "coupons",    "gutschein",   "gutscheincode", "referencia", "referencias", "referência",    "referências",
      "reference",  "references",  "référence",     "références", "riferimento", "riferimenti",   "referenz",
      "ref",        "sku",         "skus",          "id",         "ids",         "identificador", "identificadores",
      "identifier", "identifiers", "identifiant",   "pedido",     "pedidos",     "order",         "orders",
      "commande",   "commandes",   "ordine",        "ordini",     "bestellung",  "bestellnummer", "encomenda",
      "encomendas", "folio",       "folios",        "factura",    "facturas",    "fatura",        "faturas",
      "invoice",    "invoices",    "facture",       "fattura",    "rechnung",    "número",        "números",
      "numero",     "numeros",     "number",        "numéro",     "nummer",      "artikelnummer"};
  return PALABRAS;
}

bool es_palabra_de_codigo(std::string_view palabra) { return palabras_de_codigo().contains(utf8::minusculas(palabra)); }

// Bytes of 0x80 and above, the parts of multi-byte characters, answer false, so an accented letter
// next to a date does not count as alphanumeric here.
bool ascii_alnum(char c) { return caracteres::ascii_alnum(static_cast<unsigned char>(c)); }

std::string fecha_texto(int anio, unsigned mes, unsigned dia) {
  char texto[24];
  std::snprintf(texto, sizeof texto, "%s%04d-%02u-%02u", anio < 0 ? "-" : "", std::abs(anio), mes, dia);
  return texto;
}

// Seconds appear only when they are not zero: 14:07:00 gives "14:07" and 14:07:09 gives
// "14:07:09". Flooring to days keeps the time of day non-negative for instants before 1970 as
// well.
std::string fecha_hora_texto(date::local_seconds local) {
  const auto dias = date::floor<date::days>(local);
  const date::year_month_day ymd{dias};
  const date::hh_mm_ss<std::chrono::seconds> hms{local - dias};
  char hora[16];
  std::snprintf(hora, sizeof hora, " %02d:%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()));
  std::string texto =
      fecha_texto(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())) +
      hora;
  if (hms.seconds().count() != 0) {
    char segundos[8];
    std::snprintf(segundos, sizeof segundos, ":%02d", static_cast<int>(hms.seconds().count()));
    texto += segundos;
  }
  return texto;
}

// A date-time found at the start of `t`: its length, its local reading and its offset when it carries one.
struct FechaHora {
  // Bytes taken from the start of the text, with any seconds, fraction and offset included.
  std::size_t largo = 0;
  date::local_seconds local;
  std::optional<std::chrono::minutes> desfase;
  // False when the shape fits but a value is out of range, such as month 13; local is then not
  // filled in.
  bool valida = false;
};

// Matches by fixed positions: "2024-03-05T14:07" is the shortest form, 16 bytes, and seconds, a
// fraction and an offset may follow. No result means the text does not have the shape, while a
// result with valida false means it does but names no real date or time.
std::optional<FechaHora> fecha_hora_en(std::string_view t) {
  if (t.size() < 16 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':') {
    return std::nullopt;
  }
  const auto anio = digitos(t, 0, 4), mes = digitos(t, 5, 2), dia = digitos(t, 8, 2);
  const auto hora = digitos(t, 11, 2), minuto = digitos(t, 14, 2);
  if (!anio || !mes || !dia || !hora || !minuto) return std::nullopt;
  FechaHora fh;
  std::size_t i = 16;
  int segundo = 0;
  if (i < t.size() && t[i] == ':' && digitos(t, i + 1, 2)) {
    segundo = *digitos(t, i + 1, 2);
    i += 3;
  }
  // The fraction is consumed so that it counts in largo and goes away with the replaced text; its
  // value is dropped, not rounded.
  if (i + 1 < t.size() && (t[i] == '.' || t[i] == ',') && es_digito(t[i + 1])) {
    ++i;
    while (i < t.size() && es_digito(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    fh.desfase = std::chrono::minutes{0};
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    const auto hh = digitos(t, i + 1, 2);
    // Accepts "+05:30", "+0530" and "+05". When the hours reach 15 or the minutes reach 60, i
    // stays before the sign, so the reading counts as one without an offset and the sign remains
    // in the text after it.
    if (hh && *hh < 15) {
      std::size_t j = i + 3;
      int mm = 0;
      bool valido = true;
      if (j < t.size() && t[j] == ':' && digitos(t, j + 1, 2)) ++j;
      if (const auto m = digitos(t, j, 2)) {
        mm = *m;
        j += 2;
        valido = mm < 60;
      }
      if (valido) {
        // The sign covers hours and minutes together: "-03:30" gives -(3 * 60 + 30) = -210
        // minutes.
        fh.desfase = std::chrono::minutes{(t[i] == '-' ? -1 : 1) * (*hh * 60 + mm)};
        i = j;
      }
    }
  }
  fh.largo = i;
  const Fecha fecha{static_cast<std::int16_t>(*anio), static_cast<std::uint8_t>(*mes), static_cast<std::uint8_t>(*dia)};
  fh.valida = *mes >= 1 && *mes <= 12 && fecha_valida(fecha) && *hora <= 23 && *minuto <= 59 && segundo <= 59;
  if (fh.valida) {
    fh.local = date::local_days{date::year{*anio} / date::month{static_cast<unsigned>(*mes)} /
                                date::day{static_cast<unsigned>(*dia)}} +
               std::chrono::hours{*hora} + std::chrono::minutes{*minuto} + std::chrono::seconds{segundo};
  }
  return fh;
}

// Takes seconds east of UTC and shows minutes only when there are some: -12600 gives 3 hours and
// 1800 / 60 = 30 minutes, written "UTC−3:30", and 0 gives "UTC+0". Seconds beyond a whole minute
// are dropped.
std::string desfase_texto(std::int32_t segundos) {
  const std::int32_t absoluto = segundos < 0 ? -segundos : segundos;
  std::string texto = segundos < 0 ? "UTC\u2212" : "UTC+";
  texto += std::to_string(absoluto / 3600);
  const std::int32_t minutos = absoluto % 3600 / 60;
  if (minutos != 0) {
    char mm[8];
    std::snprintf(mm, sizeof mm, ":%02d", minutos);
    texto += mm;
  }
  return texto;
}

bool es_blanco(char32_t cp) { return unicode::es_blanco(cp); }

// Whether the character after `k` is a "." followed by white space or by the end: a sentence's full stop.
bool punto_final(const std::vector<Caracter>& cars, std::size_t k) {
  return k < cars.size() && cars[k].cp == U'.' && (k + 1 == cars.size() || es_blanco(cars[k + 1].cp));
}

// The index of the character that starts at byte `byte`.
std::size_t indice_en(const std::vector<Caracter>& cars, std::size_t byte) {
  // Binary search works because the characters are sorted by first byte. A byte equal to the
  // text's length yields cars.size(), so callers compare the index with the size before reading
  // the character there.
  return static_cast<std::size_t>(
      std::lower_bound(cars.begin(), cars.end(), byte, [](const Caracter& c, std::size_t b) { return c.ini < b; }) -
      cars.begin());
}

// A token protected whole: a link, an address, a hashtag, a file or domain name.
bool token_protegido(const std::vector<Caracter>& cars, std::size_t ini, std::size_t fin, std::string_view texto) {
  // The characters from ini up to but not including fin must be at least one, since cars[fin - 1]
  // is read.
  const std::string minusculas =
      unicode::minusculas_ascii(texto.substr(cars[ini].ini, cars[fin - 1].fin - cars[ini].ini));
  if (minusculas.find("://") != std::string::npos || minusculas.find("www.") != std::string::npos) return true;
  if (minusculas.find('@') != std::string::npos) return true;
  for (std::size_t k = ini; k < fin; ++k) {
    if (cars[k].cp == U'#' && k + 1 < fin && letra_o_digito(cars[k + 1].cp)) return true;
  }
  for (std::size_t k = ini + 1; k < fin; ++k) {
    if (cars[k].cp != U'.') continue;
    const char32_t antes = cars[k - 1].cp;
    // The dot must follow a letter or an underscore, so decimals such as "3.5" do not pass for
    // file names.
    if (!unicode::es_alfabetico(antes) && antes != U'_') continue;
    std::size_t j = k + 1;
    if (j >= fin || !((cars[j].cp >= U'a' && cars[j].cp <= U'z') || (cars[j].cp >= U'A' && cars[j].cp <= U'Z')))
      continue;
    while (j < fin && j - k <= 5 && caracteres::ascii_alnum(cars[j].cp)) ++j;
    if (j - (k + 1) > 5) continue;
    // One to five ASCII letters or digits, the first a letter, must end the name. "informe.xlsx"
    // passes; "listo.Gracias" does not, because a sixth letter follows, so two sentences run
    // together are still corrected.
    if (j == fin || !letra_o_digito(cars[j].cp)) return true;
  }
  return false;
}

// The changes must come in ascending order without overlapping: each gap is copied from the end of
// the previous range, and rango.ini - copiado would wrap around if a range began before it.
std::string reemplazar_palabras(std::string_view texto, const std::vector<std::pair<Rango, std::string>>& cambios) {
  std::string salida;
  std::size_t copiado = 0;
  for (const auto& [rango, por] : cambios) {
    salida.append(texto.substr(copiado, rango.ini - copiado));
    salida += por;
    copiado = rango.fin;
  }
  salida.append(texto.substr(copiado));
  return salida;
}

}  // namespace

// Words are runs of letters, digits and underscores, returned as byte ranges in text order. A word
// still open at the end of the text is closed after the loop.
std::vector<Rango> palabras_de(std::string_view texto) {
  constexpr std::size_t FUERA = std::string_view::npos;
  std::vector<Rango> palabras;
  std::size_t inicio = FUERA;
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t ini = i;
    const char32_t cp = utf8::siguiente(texto, i);
    const bool de_palabra = letra_o_digito(cp) || cp == U'_';
    if (de_palabra && inicio == FUERA) inicio = ini;
    if (!de_palabra && inicio != FUERA) {
      palabras.push_back({inicio, ini});
      inicio = FUERA;
    }
  }
  if (inicio != FUERA) palabras.push_back({inicio, texto.size()});
  return palabras;
}

bool es_columna_de_codigos(std::string_view celda) {
  std::string texto(celda);
  // Underscores count as word characters in palabras_de, so without this step "order_id" would be
  // one unknown word instead of "order" and "id".
  std::replace(texto.begin(), texto.end(), '_', ' ');
  for (const Rango& p : palabras_de(texto)) {
    if (es_palabra_de_codigo(std::string_view(texto).substr(p.ini, p.fin - p.ini))) return true;
  }
  return false;
}

// A date-time with no offset is only reformatted, since its zone is unknown. One with an offset is
// moved to zona, and stays as written when zona is null. For a zone at UTC−3,
// "2024-03-05T14:07:00Z" becomes "2024-03-05 11:07".
std::string fechas_legibles(std::string_view texto, const date::time_zone* zona) {
  std::string salida;
  std::size_t copiado = 0;
  for (std::size_t i = 0; i < texto.size();) {
    if (!es_digito(texto[i]) || (i > 0 && ascii_alnum(texto[i - 1]))) {
      ++i;
      continue;
    }
    const auto fh = fecha_hora_en(texto.substr(i));
    // A letter or digit straight after the match means that it belongs to a longer identifier, so
    // the text is kept. The same test on the byte before the first digit stops a match from
    // starting in the middle of a number.
    if (!fh || !fh->valida || (i + fh->largo < texto.size() && ascii_alnum(texto[i + fh->largo]))) {
      ++i;
      continue;
    }
    std::optional<std::string> nuevo;
    if (!fh->desfase) {
      nuevo = fecha_hora_texto(fh->local);
    } else if (zona != nullptr) {
      try {
        // Local time is UTC plus the offset, so subtracting the offset written in the text gives
        // the instant; the target zone's own offset at that instant is added next.
        const date::sys_seconds utc{fh->local.time_since_epoch() - *fh->desfase};
        nuevo =
            fecha_hora_texto(date::local_seconds{(utc + zona_posix::info_en(*zona, utc).offset).time_since_epoch()});
      } catch (const std::exception&) {
        // An instant the zone database cannot place stays as written.
      }
    }
    if (nuevo) {
      salida.append(texto.substr(copiado, i - copiado));
      salida += *nuevo;
      copiado = i + fh->largo;
    }
    i += fh->largo;
  }
  salida.append(texto.substr(copiado));
  return salida;
}

// Uses the part after the last slash as the place: "America/Santiago" with -14400 and -10800 gives
// "hora de Santiago (UTC−4 o UTC−3 según fecha)". UTC, GMT and Etc/ names have no place to show
// and read "hora UTC" with the offsets in brackets. An empty list gives no label.
std::optional<std::string> rotulo_de_zona(std::string_view nombre, const std::vector<std::int32_t>& desfases) {
  if (desfases.empty()) return std::nullopt;
  std::string desfase;
  for (std::size_t k = 0; k < desfases.size(); ++k) {
    if (k > 0) desfase += " o ";
    desfase += desfase_texto(desfases[k]);
  }
  if (desfases.size() > 1) desfase += " según fecha";
  const std::size_t barra = nombre.rfind('/');
  std::string lugar(barra == std::string_view::npos ? nombre : nombre.substr(barra + 1));
  std::replace(lugar.begin(), lugar.end(), '_', ' ');
  lugar = utf8::recortar(lugar);
  const std::string lugar_min = unicode::minusculas_ascii(lugar);
  if (lugar.empty() || lugar_min == "gmt" || lugar_min == "utc" || nombre.starts_with("Etc/")) {
    return "hora UTC (" + desfase + ")";
  }
  return "hora de " + lugar + " (" + desfase + ")";
}

// Collects the distinct offsets in force over the period, whichever way round the two dates come.
// It gives nothing when the day after the last date or either limit cannot be worked out, or when
// the zone lookup throws.
std::optional<std::vector<std::int32_t>> desfases_del_periodo(const date::time_zone& zona, const Fecha& desde,
                                                              const Fecha& hasta) {
  const auto orden = [](const Fecha& f) { return std::array<int, 3>{f.anio, f.mes, f.dia}; };
  const Fecha& primero = orden(desde) <= orden(hasta) ? desde : hasta;
  const Fecha& ultimo = orden(desde) <= orden(hasta) ? hasta : desde;
  const auto despues = dia_siguiente(ultimo);
  if (!despues) return std::nullopt;
  const auto inicio = instante(primero, 0, 0, zona);
  const auto fin = instante(*despues, 0, 0, zona);
  if (!inicio || !fin) return std::nullopt;
  std::vector<std::int32_t> desfases;
  try {
    date::sys_info info = zona_posix::info_en(zona, inicio->segundos);
    desfases.push_back(static_cast<std::int32_t>(info.offset.count()));
    // info.end is the first instant of the next interval, so looking it up steps from one zone
    // change to the following one. A change that falls exactly on fin lies outside the period and
    // is not counted.
    while (info.end < fin->segundos) {
      info = zona_posix::info_en(zona, info.end);
      desfases.push_back(static_cast<std::int32_t>(info.offset.count()));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A period over several years meets the same offsets again and again; sorting first lets unique
  // drop the repeats and lists them from west to east.
  std::sort(desfases.begin(), desfases.end());
  desfases.erase(std::unique(desfases.begin(), desfases.end()), desfases.end());
  return desfases;
}

std::string fecha_texto(const Fecha& fecha) { return fecha_texto(fecha.anio, fecha.mes, fecha.dia); }

std::string periodo_texto(const Fecha& desde, const Fecha& hasta) {
  const std::string d = fecha_texto(desde.anio, desde.mes, desde.dia);
  if (desde == hasta) return d;
  return d + " \u2013 " + fecha_texto(hasta.anio, hasta.mes, hasta.dia);
}

// Replaces canonical zone names containing a slash by the label for the period's offsets. A
// candidate is a whole run of name characters that starts with an ASCII letter, so part of a
// longer path is not taken for a zone.
std::string zonas_legibles(std::string_view texto, const Fecha& desde, const Fecha& hasta) {
  const std::vector<Caracter> cars = caracteres::de(texto);
  const auto de_nombre = [](char32_t c) {
    return caracteres::ascii_alnum(c) || c == U'+' || c == U'-' || c == U'/' || c == U'_';
  };
  std::vector<std::pair<Rango, std::string>> cambios;
  for (std::size_t k = 0; k < cars.size();) {
    const bool letra = (cars[k].cp >= U'a' && cars[k].cp <= U'z') || (cars[k].cp >= U'A' && cars[k].cp <= U'Z');
    if (!letra || (k > 0 && (letra_o_digito(cars[k - 1].cp) || de_nombre(cars[k - 1].cp)))) {
      ++k;
      continue;
    }
    std::size_t fin = k;
    while (fin < cars.size() && de_nombre(cars[fin].cp)) ++fin;
    const std::string_view candidato = texto.substr(cars[k].ini, cars[fin - 1].fin - cars[k].ini);
    if (candidato.find('/') != std::string_view::npos && es_zona_canonica(candidato)) {
      // The dereference relies on es_zona_canonica having accepted the name just before; keep that
      // order.
      const auto desfases = desfases_del_periodo(*zona_de(candidato), desde, hasta);
      const auto rotulo = desfases ? rotulo_de_zona(candidato, *desfases) : std::nullopt;
      if (rotulo) {
        Rango rango{cars[k].ini, cars[fin - 1].fin};
        // A name wrapped in backticks loses them along with the name, as the label is prose and
        // not code.
        if (k > 0 && fin < cars.size() && cars[k - 1].cp == U'`' && cars[fin].cp == U'`') {
          rango = {cars[k - 1].ini, cars[fin].fin};
        }
        cambios.push_back({rango, *rotulo});
      }
    }
    k = fin;
  }
  return reemplazar_palabras(texto, cambios);
}

// Recognises a text that is nothing but true, false or null, in any letter case. Final punctuation
// goes first and the wrapping marks after it, so "**true**," is reduced to "true" and gives "✓".
std::optional<std::string> valor_crudo(std::string_view celda) {
  std::string t = utf8::recortar(celda);
  while (!t.empty() && (t.back() == ';' || t.back() == ',' || t.back() == '.')) t.pop_back();
  const auto sobra = [](char32_t c) { return es_blanco(c) || c == U'"' || c == U'*' || c == U'_' || c == U'`'; };
  const std::vector<Caracter> cars = caracteres::de(t);
  std::size_t a = 0, b = cars.size();
  while (a < b && sobra(cars[a].cp)) ++a;
  while (b > a && sobra(cars[b - 1].cp)) --b;
  // Nothing is left of an empty or marks-only cell, and cars[b - 1] below needs at least one
  // character.
  if (a == b) return std::nullopt;
  const std::string v =
      unicode::minusculas_ascii(std::string_view(t).substr(cars[a].ini, cars[b - 1].fin - cars[a].ini));
  if (v == "true") return "✓";
  if (v == "false") return "✗";
  if (v == "null") return "—";
  return std::nullopt;
}

// In running text the bare words may be ordinary prose, so one changes only inside backticks or as
// the value after ":" or "=" with a closing mark, a full stop or the end behind it. "activo: true,
// total" changes; "activo: true story" does not.
std::string valores_crudos(std::string_view texto) {
  const std::vector<Caracter> cars = caracteres::de(texto);
  const auto relleno = [](char32_t c) { return es_blanco(c) || c == U'"' || c == U'*' || c == U'_'; };
  std::vector<std::pair<Rango, std::string>> cambios;
  for (const Rango& p : palabras_de(texto)) {
    const auto simbolo = valor_crudo(texto.substr(p.ini, p.fin - p.ini));
    if (!simbolo) continue;
    const std::size_t k = indice_en(cars, p.ini);
    const std::size_t fin = indice_en(cars, p.fin);
    if (k > 0 && fin < cars.size() && cars[k - 1].cp == U'`' && cars[fin].cp == U'`') {
      cambios.push_back({{cars[k - 1].ini, cars[fin].fin}, *simbolo});
      continue;
    }
    std::size_t antes = k;
    while (antes > 0 && relleno(cars[antes - 1].cp)) --antes;
    if (antes == 0 || (cars[antes - 1].cp != U':' && cars[antes - 1].cp != U'=')) continue;
    std::size_t despues = fin;
    while (despues < cars.size() && relleno(cars[despues].cp)) ++despues;
    const bool cierra = despues == cars.size() ||
                        std::u32string_view(U"]}),;|").find(cars[despues].cp) != std::u32string_view::npos ||
                        punto_final(cars, despues);
    // Only the word's own bytes are replaced; quotes and spaces skipped on either side stay in the
    // text.
    if (cierra) cambios.push_back({p, *simbolo});
  }
  return reemplazar_palabras(texto, cambios);
}

std::string estados_legibles(std::string_view texto) {
  const std::vector<Caracter> cars = caracteres::de(texto);
  std::vector<std::pair<Rango, std::string>> cambios;
  for (const Rango& p : palabras_de(texto)) {
    const std::string palabra = unicode::minusculas_ascii(texto.substr(p.ini, p.fin - p.ini));
    std::string frase;
    if (palabra == "no_verificable") {
      frase = "no verificable con los datos disponibles";
    } else if (palabra == "current_only") {
      frase = "solo el período actual";
    } else {
      continue;
    }
    const std::size_t k = indice_en(cars, p.ini);
    const std::size_t fin = indice_en(cars, p.fin);
    // These neighbours suggest a path, a query or a compound name, where the word is an identifier
    // and must stay. The dot test below keeps "no_verificable.csv" but lets "no_verificable." at
    // the end of a sentence change.
    if (k > 0 && std::u32string_view(U"#%&-./?@\\~").find(cars[k - 1].cp) != std::u32string_view::npos) continue;
    if (fin < cars.size() && std::u32string_view(U"-/@\\").find(cars[fin].cp) != std::u32string_view::npos) continue;
    if (fin + 1 < cars.size() && cars[fin].cp == U'.' && letra_o_digito(cars[fin + 1].cp)) continue;
    cambios.push_back({p, frase});
  }
  return reemplazar_palabras(texto, cambios);
}

std::string corregir_texto(std::string_view texto, const date::time_zone* zona, const Fecha& desde,
                           const Fecha& hasta) {
  const std::vector<Caracter> cars = caracteres::de(texto);
  std::vector<Rango> protegidos;
  for (std::size_t k = 0; k < cars.size();) {
    if (es_blanco(cars[k].cp)) {
      ++k;
      continue;
    }
    std::size_t fin = k;
    while (fin < cars.size() && !es_blanco(cars[fin].cp)) ++fin;
    if (token_protegido(cars, k, fin, texto)) protegidos.push_back({cars[k].ini, cars[fin - 1].fin});
    k = fin;
  }
  // Tokens and words both come in text order, so one walk over the tokens answers every word.
  const std::size_t n_tokens = protegidos.size();
  std::size_t token = 0;
  // The cursor never moves back, so calls must come with non-decreasing bytes, as the word loop
  // makes them.
  const auto en_token = [&](std::size_t byte) {
    while (token < n_tokens && protegidos[token].fin <= byte) ++token;
    return token < n_tokens && protegidos[token].ini <= byte;
  };
  std::size_t fin_de_valor = 0;
  for (const Rango& p : palabras_de(texto)) {
    // Words inside a value already protected are skipped: in "pedido ref 123", "ref" opens no
    // second range.
    if (en_token(p.ini) || p.ini < fin_de_valor) continue;
    if (!es_palabra_de_codigo(texto.substr(p.ini, p.fin - p.ini))) continue;
    // The value runs to the end of its clause: a line feed, a closing bracket, a list separator or a full stop.
    std::size_t k = indice_en(cars, p.fin);
    while (k < cars.size() && std::u32string_view(U"\n),;|").find(cars[k].cp) == std::u32string_view::npos &&
           !punto_final(cars, k)) {
      ++k;
    }
    const std::size_t fin = k < cars.size() ? cars[k].ini : texto.size();
    if (fin > p.fin) protegidos.push_back({p.fin, fin});
    fin_de_valor = fin;
  }
  // Code values were appended after the tokens, and the copying loop needs both kinds in one order
  // by position.
  std::sort(protegidos.begin(), protegidos.end(),
            [](const Rango& a, const Rango& b) { return a.ini != b.ini ? a.ini < b.ini : a.fin < b.fin; });
  // Each pass works on the previous one's output and computes its offsets afresh. The passes see
  // only this piece, so their checks on neighbouring characters stop at its edges.
  const auto corregir = [&](std::string_view pieza) {
    std::string t = fechas_legibles(pieza, zona);
    t = zonas_legibles(t, desde, hasta);
    t = utc_suelto(t);
    t = valores_crudos(t);
    return estados_legibles(t);
  };
  std::string salida;
  std::size_t hecho = 0;
  for (const Rango& r : protegidos) {
    if (r.fin <= hecho) continue;
    // Ranges may overlap, as when a link stands inside a code value. With bytes 5 to 20 already
    // copied, a range from 12 to 30 adds only 20 to 30, so nothing is written twice.
    const std::size_t ini = std::max(r.ini, hecho);
    if (ini > hecho) salida += corregir(texto.substr(hecho, ini - hecho));
    salida.append(texto.substr(ini, r.fin - ini));
    hecho = r.fin;
  }
  if (hecho < texto.size()) salida += corregir(texto.substr(hecho));
  return salida;
}

// Columns flagged in codigos are copied untouched; cells beyond the end of that vector are treated
// as ordinary text. Lines that are not table rows, and separator rows, go whole to corregir_texto.
std::string corregir_linea(std::string_view linea, const date::time_zone* zona, const Fecha& desde, const Fecha& hasta,
                           const std::vector<bool>& codigos) {
  if (!es_fila_tabla(linea) || es_separador_tabla(linea)) return corregir_texto(linea, zona, desde, hasta);
  const std::vector<std::string> celdas = celdas_de(linea);
  std::vector<std::string> nuevas;
  bool cambio = false;
  for (std::size_t k = 0; k < celdas.size(); ++k) {
    std::string nueva;
    if (k < codigos.size() && codigos[k]) {
      nueva = celdas[k];
    } else if (const auto simbolo = valor_crudo(celdas[k])) {
      nueva = *simbolo;
    } else {
      nueva = corregir_texto(celdas[k], zona, desde, hasta);
    }
    cambio = cambio || nueva != celdas[k];
    nuevas.push_back(std::move(nueva));
  }
  // An unchanged row goes back byte for byte, keeping its own spacing; only a changed one is
  // rebuilt with single spaces around the bars.
  if (!cambio) return std::string(linea);
  std::string salida = "| ";
  for (std::size_t k = 0; k < nuevas.size(); ++k) {
    if (k > 0) salida += " | ";
    salida += nuevas[k];
  }
  return salida + " |";
}

}  // namespace reportes
