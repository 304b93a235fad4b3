#include "src/respuesta/revision_final.h"

#include <array>
#include <charconv>

#include <libpsl.h>

#include "base/unicode.h"
#include "base/utf8.h"

namespace revision_final {
namespace {

using patron::Coincidencia;
using patron::Patron;
using patron::Sujeto;

template <typename T>
using Resultado = std::expected<T, std::string>;

// Unicode's \b, written with Unicode's word class: PCRE2's own \b is built on its narrower \w.
const std::string LIMITE = "(?:(?<=[" + std::string(patron::CLASE_PALABRA) + "])(?![" +
                           std::string(patron::CLASE_PALABRA) + "])|(?<![" + std::string(patron::CLASE_PALABRA) +
                           "])(?=[" + std::string(patron::CLASE_PALABRA) + "]))";
// What may follow "https://" in a link, and a site's path: none of white space, < > ( ) [ ] " ' « » * ~ `.
const std::string NO_ENLACE = "[^" + std::string(patron::CLASE_BLANCO) + "<>()\\[\\]\"'«»*~`]";

// The amount pattern, in the parts its search tries one by one (see `importes`).
const std::string SEP = "[ \\t\\x{a0}\\x{202f}\\x{2009}]";
const std::string NUM_AGRUPADO = "\\d{1,3}(?:(?:[.,]|" + SEP + ")\\d{3})+(?:[.,]\\d{1,2})?";
const std::string NUM_CORRIDO = "\\d+(?:[.,]\\d{1,2})?";
const std::string CODIGOS = "CRC|USD|EUR|GBP|CNY|JPY|MXN|COP|ARS|CLP|PEN|BRL|CAD|AUD";
const std::string CON_MARCA = "(?P<m1>₡|¢|\\$|€|£|¥|" + LIMITE + "(?:" + CODIGOS + ")" + LIMITE + "|" + LIMITE +
                              "US\\$)" + SEP + "{0,3}(?P<n1>" + NUM_AGRUPADO + "|" + NUM_CORRIDO + ")(?:" + SEP +
                              "?(?P<k1>mil" + LIMITE + "|k" + LIMITE + "))?";
// A sign after the number is its currency only when no digit follows the sign: glued to one ("500 ₡8 200") it is the
// leading sign of the next amount.
const std::string COLA_PALABRA = "(?:" + SEP + "?(?P<k2>mil|k))?" + SEP + "{0,3}(?:de" + SEP +
                                 ")?(?P<m2>(?:colones|col\\.|dólares|dolares|euros|" + CODIGOS + ")" + LIMITE +
                                 "|[€₡¢](?!\\d))";

const Patron& importe_con_marca() {
  static const Patron p("importe_re::R (marca)", "(?i)" + CON_MARCA);
  return p;
}
const Patron& importe_agrupado() {
  static const Patron p("importe_re::R (agrupado)", "(?i)(?P<n2>" + NUM_AGRUPADO + ")" + COLA_PALABRA);
  return p;
}
const Patron& importe_corrido() {
  static const Patron p("importe_re::R (corrido)", "(?i)(?P<n2>" + NUM_CORRIDO + ")" + COLA_PALABRA);
  return p;
}
// The thousands groups that follow a run of digits; the last one's digits are captured.
const Patron& cadena_de_miles() {
  static const Patron p("importe_re::R (cadena)", "(?:(?:[.,]|" + SEP + ")(\\d{3}))*+");
  return p;
}
const Patron& digito() {
  static const Patron p("digito", "\\d");
  return p;
}
const Patron& palabra() {
  static const Patron p("palabra", "[" + std::string(patron::CLASE_PALABRA) + "]");
  return p;
}
const Patron& letra() {
  static const Patron p("letra", "\\p{L}");
  return p;
}

bool es_ascii_digito(char32_t c) { return c >= U'0' && c <= U'9'; }
bool es_ascii_letra(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool es_alfanumerico(char32_t c) { return unicode::es_alfabetico(c) || unicode::es_numerico(c); }

// Whether the character at byte `i` of the checked text is in the class of `clase`, for a character that is not
// ASCII: the same tables as the patterns, so a search that skips starts agrees with the patterns it skips for.
Resultado<bool> en_clase(const Patron& clase, const Sujeto& sujeto, std::size_t i) {
  auto m = clase.en(sujeto, i);
  if (!m) return std::unexpected(m.error());
  return m->has_value();
}

// Where the character that ends just before byte `i` (above 0) of well-formed text starts.
std::size_t inicio_anterior(std::string_view t, std::size_t i) {
  std::size_t j = i - 1;
  while (j > 0 && (static_cast<unsigned char>(t[j]) & 0xC0) == 0x80) --j;
  return j;
}

// The character that ends just before byte `i` (above 0) of well-formed text.
char32_t anterior(std::string_view t, std::size_t i) {
  std::size_t j = inicio_anterior(t, i);
  return utf8::siguiente(t, j);
}

std::string_view moneda_de(std::string_view marca) {
  const std::string m = utf8::minusculas(marca);
  struct Fila {
    std::string_view marca, codigo;
  };
  static constexpr std::array<Fila, 23> TABLA{
      {{"$", "USD"},   {"usd", "USD"},   {"us$", "USD"}, {"dolares", "USD"}, {"dólares", "USD"}, {"€", "EUR"},
       {"eur", "EUR"}, {"euros", "EUR"}, {"£", "GBP"},   {"gbp", "GBP"},     {"¥", "JPY"},       {"jpy", "JPY"},
       {"cny", "CNY"}, {"mxn", "MXN"},   {"cop", "COP"}, {"ars", "ARS"},     {"clp", "CLP"},     {"pen", "PEN"},
       {"brl", "BRL"}, {"cad", "CAD"},   {"aud", "AUD"}, {"crc", "CRC"},     {"₡", "CRC"}}};
  for (const Fila& f : TABLA) {
    if (m == f.marca) return f.codigo;
  }
  return "CRC";
}

std::optional<std::string_view> tramo(std::string_view t, const std::optional<patron::Tramo>& g) {
  if (!g) return std::nullopt;
  return t.substr(g->inicio, g->fin - g->inicio);
}

// One match of the amount pattern read as an amount, or nothing.
std::optional<Importe> leer_importe(std::string_view t, const importe_re::Coincidencia& m) {
  const std::string_view numero = *tramo(t, m.n1 ? m.n1 : m.n2);
  const bool mil = m.k1 || m.k2;
  const std::string_view marca = tramo(t, m.m1 ? m.m1 : m.m2).value_or("");
  std::string limpio;
  for (std::size_t i = 0; i < numero.size();) {
    const std::size_t antes = i;
    const char32_t c = utf8::siguiente(numero, i);
    if (c != U' ' && c != U'\t' && c != 0xA0 && c != 0x2009 && c != 0x202F)
      limpio.append(numero.substr(antes, i - antes));
  }
  const std::size_t ini = limpio.find_first_not_of(",.");
  if (ini == std::string::npos) return std::nullopt;
  limpio = limpio.substr(ini, limpio.find_last_not_of(",.") - ini + 1);
  std::string entero = limpio, decimales;
  const std::size_t sep = limpio.find_last_of(",.");
  if (sep != std::string::npos && sep != 0) {
    const std::string_view tras = std::string_view(limpio).substr(sep + 1);
    if ((tras.size() == 1 || tras.size() == 2) && tras.find_first_not_of("0123456789") == std::string_view::npos) {
      entero = limpio.substr(0, sep);
      decimales = tras;
    }
  }
  std::string cifras;
  for (char c : entero) {
    if (c == ',' || c == '.') continue;
    if (c < '0' || c > '9') return std::nullopt;
    cifras += c;
  }
  if (cifras.empty()) return std::nullopt;
  if (!decimales.empty()) cifras += "." + decimales;
  double valor = 0;
  const auto [fin, error] = std::from_chars(cifras.data(), cifras.data() + cifras.size(), valor);
  // A run of digits too long for a double is no price.
  if (error != std::errc() || fin != cifras.data() + cifras.size()) return std::nullopt;
  if (mil) valor *= 1000;
  return Importe{moneda_de(marca), valor};
}

// The whitespace-normalised text of `enlaces`: each line's white-space-separated pieces joined by single spaces.
std::string normalizar_blancos(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  bool hay_pieza = false, blanco = false;
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t antes = i;
    const char32_t c = utf8::siguiente(texto, i);
    if (c == U'\n') {
      salida += '\n';
      hay_pieza = blanco = false;
    } else if (utf8::es_blanco(c)) {
      blanco = true;
    } else {
      if (blanco && hay_pieza) salida += ' ';
      blanco = false;
      hay_pieza = true;
      salida.append(texto.substr(antes, i - antes));
    }
  }
  return salida;
}

bool es_extension(std::string_view parte) {
  static constexpr std::array<std::string_view, 31> EXTENSIONES{
      "pdf", "txt",  "doc",  "docx", "xls", "xlsx", "ppt",  "pptx", "csv",   "odt", "ods",
      "rtf", "jpg",  "jpeg", "png",  "gif", "webp", "heic", "svg",  "mp3",   "mp4", "m4a",
      "ogg", "opus", "wav",  "mov",  "zip", "rar",  "json", "xml",  "sqlite"};
  const std::string bajo = utf8::minusculas(parte);
  for (std::string_view e : EXTENSIONES) {
    if (bajo == e) return true;
  }
  return false;
}

// Whether the label, in any letter case, is a top-level domain of the public suffix list (the system's newest copy,
// else the library's own); the list's implicit rule that any unknown label is one does not count.
bool es_dominio_de_primer_nivel(std::string_view etiqueta) {
  static const psl_ctx_t* const lista = [] {
    const psl_ctx_t* l = psl_latest(nullptr);
    return l != nullptr ? l : psl_builtin();
  }();
  if (lista == nullptr || etiqueta.empty()) return false;
  const std::string bajo = utf8::minusculas(etiqueta);
  return psl_is_public_suffix2(lista, bajo.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

// Whether the dot at `punto` of a host is a full stop with no space after it: a letter before it and a last label
// in title case after it (an uppercase letter, then one that is not) that is no top-level domain, since a site may be
// written in title case ("Tienda.Com") while "Perfecto.Te" joins two sentences.
bool es_junta_de_oraciones(std::string_view host, std::size_t punto) {
  if (punto == std::string_view::npos || punto == 0 || unicode::minusculas_ascii(host.substr(0, 4)) == "www.")
    return false;
  if (es_dominio_de_primer_nivel(host.substr(punto + 1))) return false;
  if (!unicode::es_alfabetico(anterior(host, punto))) return false;
  std::size_t i = punto + 1;
  if (i >= host.size() || !unicode::es_mayuscula(utf8::siguiente(host, i)) || i >= host.size()) return false;
  return !unicode::es_mayuscula(utf8::siguiente(host, i));
}

// The bare sites of well-formed text: the matches of the site pattern whose borders and host pass.
Resultado<std::vector<std::string>> sitios(std::string_view t) {
  auto ms = sitio_re::todas(t);
  if (!ms) return std::unexpected(ms.error());
  std::vector<std::string> encontrados;
  for (const patron::Tramo& m : *ms) {
    std::string_view sitio = t.substr(m.inicio, m.fin - m.inicio);
    if (m.inicio > 0) {
      const char32_t a = anterior(t, m.inicio);
      if (es_alfanumerico(a) || a == U'-' || a == U'.' || a == U'/' || a == U'@' || a == U'_') continue;
    }
    if (m.fin < t.size()) {
      std::size_t k = m.fin;
      const char32_t d = utf8::siguiente(t, k);
      if (es_ascii_letra(d) || es_ascii_digito(d) || d == U'-') continue;
    }
    std::string_view host = sitio.substr(0, sitio.find_first_of("/?#"));
    std::size_t punto = host.rfind('.');
    if (es_junta_de_oraciones(host, punto)) {
      // A missing space after a full stop ("Perfecto.Te esperamos") joins two sentences, not a host and its
      // top-level domain; what stands before the join may still be a site of its own.
      while (punto != std::string_view::npos && es_junta_de_oraciones(host, punto)) {
        host = host.substr(0, punto);
        punto = host.rfind('.');
      }
      if (punto == std::string_view::npos) continue;
      auto entero = sitio_re::R().entero(host);
      if (!entero) return std::unexpected(entero.error());
      if (!*entero) continue;
      sitio = host;
    }
    if (es_extension(host.substr(punto == std::string_view::npos ? 0 : punto + 1))) continue;
    encontrados.emplace_back(sitio);
  }
  return encontrados;
}

// The text with each span replaced by one space; the spans' texts go to `encontrados` when it is given.
std::string espacio_por(std::string_view t, const std::vector<patron::Tramo>& tramos,
                        std::vector<std::string>* encontrados) {
  std::string salida;
  salida.reserve(t.size());
  std::size_t hecho = 0;
  for (const patron::Tramo& m : tramos) {
    if (encontrados != nullptr) encontrados->emplace_back(t.substr(m.inicio, m.fin - m.inicio));
    salida.append(t.substr(hecho, m.inicio - hecho));
    salida += ' ';
    hecho = m.fin;
  }
  salida.append(t.substr(hecho));
  return salida;
}

Resultado<std::vector<patron::Tramo>> tramos_de(const Patron& p, std::string_view t) {
  auto ms = p.todas(t);
  if (!ms) return std::unexpected(ms.error());
  std::vector<patron::Tramo> lista;
  for (const Coincidencia& m : *ms) lista.push_back(*m.grupos[0]);
  return lista;
}

// The currency marks that make a number a price: six symbols, then fifteen words.
constexpr std::array<std::string_view, 21> MARCAS{"₡",   "$",   "€",       "£",       "¥",       "¢",     "usd",
                                                  "crc", "eur", "mxn",     "cop",     "ars",     "clp",   "pen",
                                                  "gbp", "cad", "colones", "dólares", "dolares", "euros", "pesos"};
constexpr std::size_t SIMBOLOS = 6;
// The text around a number that the price test reads: longer than any mark plus the character beside it.
constexpr std::size_t VENTANA = 16;

bool es_letra_unicode(char32_t c) { return unicode::es_alfabetico(c); }

// Whether a decimal digit of any script (the patterns' \d) starts at byte `i`.
bool cifra_en(std::string_view t, std::size_t i) {
  return i < t.size() && unicode::valor_decimal(utf8::siguiente(t, i)) >= 0;
}

// Whether the number between `antes` and `despues` (lower-cased, trimmed toward it; `antes_entero` and
// `despues_entero` say whether they are the whole text on that side) reads as a price.
bool es_precio(std::string_view antes, bool antes_entero, std::string_view despues, bool despues_entero) {
  for (std::size_t k = 0; k < MARCAS.size(); ++k) {
    const std::string_view marca = MARCAS[k];
    if (k < SIMBOLOS) {
      // As in the amount reading, a sign glued to a digit after it belongs to that digit's amount, not to this one.
      if (antes.ends_with(marca) || (despues.starts_with(marca) && !cifra_en(despues, marca.size()))) return true;
      continue;
    }
    if (antes.ends_with(marca)) {
      const std::size_t resto = antes.size() - marca.size();
      if ((resto == 0 && antes_entero) || (resto > 0 && !es_letra_unicode(anterior(antes, resto)))) return true;
    }
    if (despues.starts_with(marca)) {
      if (despues.size() == marca.size()) {
        if (despues_entero) return true;
      } else {
        std::size_t i = marca.size();
        if (!es_letra_unicode(utf8::siguiente(despues, i))) return true;
      }
    }
  }
  return false;
}

// The strict shape test of a phone match: its digit runs and the characters between them.
bool tiene_forma_de_telefono(std::string_view m) {
  std::vector<std::size_t> grupos;
  std::vector<char32_t> separadores;
  bool en_grupo = false;
  for (std::size_t i = 0; i < m.size();) {
    const char32_t c = utf8::siguiente(m, i);
    if (es_ascii_digito(c)) {
      if (!en_grupo) grupos.push_back(0);
      ++grupos.back();
      en_grupo = true;
    } else {
      separadores.push_back(c);
      en_grupo = false;
    }
  }
  if (separadores.empty()) return grupos.size() == 1 && grupos[0] >= 8;
  for (char32_t s : separadores) {
    if (s == U'(' || s == U')' || s == U'+') return true;
  }
  if (separadores.back() == U'.' && grupos.back() < 3) return false;
  bool iguales = true;
  for (char32_t s : separadores) iguales = iguales && s == separadores[0];
  bool de_a_tres = grupos.size() >= 2;
  for (std::size_t g = 1; g < grupos.size(); ++g) de_a_tres = de_a_tres && grupos[g] == 3;
  if (iguales && de_a_tres) {
    const char32_t s = separadores[0];
    if (s == U' ' && grupos[0] < 3) return false;
    if ((s == U'.' || s == 0xA0 || s == 0x202F) && grupos[0] < 4) return false;
  }
  if (grupos.size() == 3 && iguales && separadores[0] == U'-') {
    if (grupos[0] == 4 && grupos[1] <= 2 && grupos[2] <= 2) return false;
    if (grupos[0] < 3 && grupos[1] <= 2 && grupos[2] == 4) return false;
  }
  return true;
}

}  // namespace

namespace importe_re {
const Patron& R() {
  static const Patron p("importe_re::R",
                        "(?i)" + CON_MARCA + "|(?P<n2>" + NUM_AGRUPADO + "|" + NUM_CORRIDO + ")" + COLA_PALABRA);
  return p;
}

// The matches are found without trying R at starts that cannot win:
//  - the part with a currency mark first (m1) starts only at a mark's first character;
//  - a number run straight into its currency word (\d+ then the word) reads the same from every digit of a run, so
//    it is tried at the first digit of a run (or where the search starts) only;
//  - a thousands-grouped number reaches, from a later digit of the same chain of groups, only a subset of the ends
//    it reaches from an earlier one, so once it failed no start before the chain's last group can succeed.
// Each try is linear in what it reads, and each chain of groups is read a bounded number of times.
std::expected<std::vector<Coincidencia>, std::string> todas(std::string_view t) {
  auto sujeto = Sujeto::de(t);
  if (!sujeto) return std::unexpected("importe_re::R: " + sujeto.error());
  const Patron& con_marca = importe_con_marca();
  const Patron& agrupado = importe_agrupado();
  const Patron& corrido = importe_corrido();
  auto es_digito = [&](char32_t c, std::size_t i) -> Resultado<bool> {
    if (c < 0x80) return es_ascii_digito(c);
    return en_clase(digito(), *sujeto, i);
  };
  std::vector<Coincidencia> lista;
  std::size_t muerto_agrupado = 0;  // starts before it cannot begin a grouped number that ends in a currency word
  std::size_t resto_del_tramo = 0;  // digits of the current run from here on, this one included
  std::size_t fin_del_tramo = 0;    // where the current run ends
  char32_t tras_el_tramo = 0;       // the character after it; 0 at the end of the text
  bool digito_antes = false;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t j = i;
    const char32_t c = utf8::siguiente(t, j);
    std::optional<patron::Coincidencia> m;
    const Patron* cual = nullptr;
    auto probar = [&](const Patron& p) -> Resultado<bool> {
      auto r = p.en(*sujeto, i);
      if (!r) return std::unexpected(r.error());
      if (*r) m = std::move(*r), cual = &p;
      return m.has_value();
    };
    bool inicia_marca = c == U'₡' || c == U'¢' || c == U'$' || c == U'€' || c == U'£' || c == U'¥';
    if (c < 0x80 && std::string_view("cuegjmapbCUEGJMAPB").find(static_cast<char>(c)) != std::string_view::npos) {
      // A currency code starts at a word boundary only: after no word character.
      inicia_marca = true;
      if (i > 0) {
        const std::size_t antes = inicio_anterior(t, i);
        std::size_t k = antes;
        const char32_t a = utf8::siguiente(t, k);
        if (a < 0x80) {
          inicia_marca = !(es_ascii_letra(a) || es_ascii_digito(a) || a == U'_');
        } else {
          auto w = en_clase(palabra(), *sujeto, antes);
          if (!w) return std::unexpected(w.error());
          inicia_marca = !*w;
        }
      }
    }
    if (inicia_marca) {
      if (auto r = probar(con_marca); !r) return std::unexpected(r.error());
    }
    auto d = es_digito(c, i);
    if (!d) return std::unexpected(d.error());
    if (!m && *d) {
      if (!digito_antes || resto_del_tramo == 0) {
        resto_del_tramo = 0;
        std::size_t k = i;
        while (k < t.size()) {
          std::size_t l = k;
          auto de = es_digito(utf8::siguiente(t, l), k);
          if (!de) return std::unexpected(de.error());
          if (!*de) break;
          ++resto_del_tramo;
          k = l;
        }
        fin_del_tramo = k;
        tras_el_tramo = 0;
        if (k < t.size()) tras_el_tramo = utf8::siguiente(t, k);
      }
      // What follows the run decides cheaply whether a try can succeed: a grouped number needs a separator there;
      // a run straight into its word needs a separator, a decimal mark or a letter there.
      const bool separa = tras_el_tramo == U',' || tras_el_tramo == U'.' || tras_el_tramo == U' ' ||
                          tras_el_tramo == U'\t' || tras_el_tramo == 0xA0 || tras_el_tramo == 0x202F ||
                          tras_el_tramo == 0x2009;
      if (resto_del_tramo <= 3 && i >= muerto_agrupado && separa) {
        auto r = probar(agrupado);
        if (!r) return std::unexpected(r.error());
        if (!*r) {
          auto cadena = cadena_de_miles().en(*sujeto, fin_del_tramo);
          if (!cadena) return std::unexpected(cadena.error());
          if (*cadena && (*cadena)->grupos[1]) muerto_agrupado = (*cadena)->grupos[1]->inicio;
        }
      }
      if (!m && !digito_antes && (separa || tras_el_tramo >= 0x80 || es_ascii_letra(tras_el_tramo))) {
        if (auto r = probar(corrido); !r) return std::unexpected(r.error());
      }
      --resto_del_tramo;
    }
    if (m) {
      auto grupo = [&](const char* nombre) -> std::optional<patron::Tramo> {
        const std::size_t k = cual->grupo(nombre);
        return m->grupos[k];
      };
      Coincidencia hallada{*m->grupos[0], {}, {}, {}, {}, {}, {}};
      if (cual == &con_marca) {
        hallada.m1 = grupo("m1"), hallada.n1 = grupo("n1"), hallada.k1 = grupo("k1");
      } else {
        hallada.n2 = grupo("n2"), hallada.k2 = grupo("k2"), hallada.m2 = grupo("m2");
      }
      lista.push_back(hallada);
      i = m->fin();
      digito_antes = false;
      resto_del_tramo = 0;
      continue;
    }
    digito_antes = *d;
    i = j;
  }
  return lista;
}
}  // namespace importe_re

namespace enlace_re {
const Patron& R() {
  static const Patron p("enlace_re::R", "(?i)https?://" + NO_ENLACE + "+");
  return p;
}
}  // namespace enlace_re

namespace sitio_re {
const Patron& R() {
  static const Patron p("sitio_re::R",
                        "(?i)(?:www\\.)?[\\p{L}0-9][\\p{L}0-9-]*(?:\\.[\\p{L}0-9-]+)*\\.(?:xn--[a-z0-9-]{2,59}|[\\p{L}]"
                        "{2,63})(?:[/?#]" +
                            NO_ENLACE + "*)?");
  return p;
}

// R is tried only where no earlier position of the same run could have matched: a match from p extends to a match
// from any earlier start q (since the last match) from which a host prefix runs up to p (a letter or digit at q,
// then letters, digits, hyphens and single dots), so once the try at q failed no later position of that run can
// match. Trying every position would be quadratic on a long run of letters, dots and hyphens.
std::expected<std::vector<patron::Tramo>, std::string> todas(std::string_view t) {
  auto sujeto = Sujeto::de(t);
  if (!sujeto) return std::unexpected("sitio_re::R: " + sujeto.error());
  std::vector<patron::Tramo> lista;
  enum class Prefijo { ninguno, segmento, punto } prefijo = Prefijo::ninguno;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t j = i;
    const char32_t c = utf8::siguiente(t, j);
    bool alnum = es_ascii_letra(c) || es_ascii_digito(c);
    if (!alnum && c >= 0x80) {
      auto l = en_clase(letra(), *sujeto, i);
      if (!l) return std::unexpected(l.error());
      alnum = *l;
    }
    if (alnum && prefijo == Prefijo::ninguno) {
      auto m = R().en(*sujeto, i);
      if (!m) return std::unexpected(m.error());
      if (*m) {
        lista.push_back(*(*m)->grupos[0]);
        i = (*m)->fin();
        continue;
      }
    }
    if (alnum || c == U'-') {
      prefijo = (alnum || prefijo != Prefijo::ninguno) ? Prefijo::segmento : Prefijo::ninguno;
    } else if (c == U'.') {
      prefijo = prefijo == Prefijo::segmento ? Prefijo::punto : Prefijo::ninguno;
    } else {
      prefijo = Prefijo::ninguno;
    }
    i = j;
  }
  return lista;
}
}  // namespace sitio_re

namespace correo_re {
namespace {
const std::string LOCAL = "[" + std::string(patron::CLASE_PALABRA) + ".+-]";
const std::string DOMINIO = "@[\\p{L}0-9-]+(?:\\.[\\p{L}0-9-]+)+";
}  // namespace

// "[\w.+-]+@[\p{L}0-9-]+(?:\.[\p{L}0-9-]+)+" with Unicode's \w.
const Patron& CORREO() {
  static const Patron p("enlaces::CORREO", LOCAL + "+" + DOMINIO);
  return p;
}

// An address is a run of local-part characters, an "@" and a domain; "@" is not a local-part character. So the
// leftmost match since the search start s is, for the first "@" whose domain matches, the run of local-part
// characters that ends at it (cut at s), and every "@" whose domain fails rules out its whole run. Each "@" costs
// one anchored try from the start of its run: linear in the text, and nothing at all in a text without "@".
std::expected<std::vector<patron::Tramo>, std::string> todas(std::string_view t) {
  auto sujeto = Sujeto::de(t);
  if (!sujeto) return std::unexpected("enlaces::CORREO: " + sujeto.error());
  static const Patron local_no_ascii("enlaces::CORREO (local)", LOCAL);
  std::vector<patron::Tramo> lista;
  std::size_t desde = 0;
  for (std::size_t arroba = t.find('@'); arroba != std::string_view::npos; arroba = t.find('@', desde)) {
    std::size_t inicio = arroba;
    while (inicio > desde) {
      const std::size_t antes = inicio_anterior(t, inicio);
      std::size_t k = antes;
      const char32_t c = utf8::siguiente(t, k);
      bool local = es_ascii_letra(c) || es_ascii_digito(c) || c == U'_' || c == U'.' || c == U'+' || c == U'-';
      if (c >= 0x80) {
        auto l = en_clase(local_no_ascii, *sujeto, antes);
        if (!l) return std::unexpected(l.error());
        local = *l;
      }
      if (!local) break;
      inicio = antes;
    }
    desde = arroba + 1;
    if (inicio == arroba) continue;
    auto m = CORREO().en(*sujeto, inicio);
    if (!m) return std::unexpected(m.error());
    if (*m) {
      lista.push_back(*(*m)->grupos[0]);
      desde = (*m)->fin();
    }
  }
  return lista;
}
}  // namespace correo_re

namespace telefonos_re {
const Patron& R() {
  static const Patron p("telefonos_con::R", "\\(?\\+?\\(?[0-9]+\\)?(?:[ .\\-\\x{a0}\\x{202f}]\\(?[0-9]+\\)?)*");
  return p;
}
}  // namespace telefonos_re

std::string plano(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  bool en_blanco = false;
  for (std::size_t i = 0; i < texto.size();) {
    const char32_t c = utf8::siguiente(texto, i);
    if (c == U'*' || c == U'_' || c == U'~' || c == U'`') continue;
    if (c != U'\n' && utf8::es_blanco(c)) {
      if (!en_blanco) salida += ' ';
      en_blanco = true;
      continue;
    }
    en_blanco = false;
    utf8::agregar(salida, c);
  }
  return salida;
}

std::expected<std::vector<Importe>, std::string> importes(std::string_view texto) {
  const std::string t = plano(texto);
  auto ms = importe_re::todas(t);
  if (!ms) return std::unexpected(ms.error());
  std::vector<Importe> lista;
  for (const importe_re::Coincidencia& m : *ms) {
    if (auto importe = leer_importe(t, m)) lista.push_back(*importe);
  }
  return lista;
}

std::vector<std::string_view> palabras(std::string_view texto) {
  std::vector<std::string_view> lista;
  std::size_t inicio = 0;
  bool en_palabra = false;
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t antes = i;
    const char32_t c = utf8::siguiente(texto, i);
    const bool alnum = es_alfanumerico(c);
    if (alnum && !en_palabra) inicio = antes;
    if (!alnum && en_palabra) lista.push_back(texto.substr(inicio, antes - inicio));
    en_palabra = alnum;
  }
  if (en_palabra) lista.push_back(texto.substr(inicio));
  return lista;
}

std::optional<int> en_letras(std::string_view palabra) {
  static constexpr std::array<std::string_view, 9> NUMEROS{"dos",   "tres", "cuatro", "cinco", "seis",
                                                           "siete", "ocho", "nueve",  "diez"};
  const std::string bajo = unicode::minusculas_ascii(palabra);
  for (std::size_t k = 0; k < NUMEROS.size(); ++k) {
    if (bajo == NUMEROS[k]) return static_cast<int>(k) + 2;
  }
  return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> enlaces(std::string_view texto) {
  const std::string normal = normalizar_blancos(utf8::reparar(texto));
  std::vector<std::string> lista;
  auto links = tramos_de(enlace_re::R(), normal);
  if (!links) return std::unexpected(links.error());
  const std::string sin_enlaces = espacio_por(normal, *links, &lista);
  auto correos = correo_re::todas(sin_enlaces);
  if (!correos) return std::unexpected(correos.error());
  const std::string sin_correos = espacio_por(sin_enlaces, *correos, &lista);
  auto s = sitios(sin_correos);
  if (!s) return std::unexpected(s.error());
  for (std::string& sitio : *s) lista.push_back(std::move(sitio));
  return lista;
}

std::string clave_enlace(std::string_view enlace) {
  std::string_view t = enlace;
  for (;;) {
    if (t.ends_with("»")) {
      t.remove_suffix(std::string_view("»").size());
    } else if (!t.empty() && std::string_view("!),.:;?").find(t.back()) != std::string_view::npos) {
      t.remove_suffix(1);
    } else {
      break;
    }
  }
  const std::string bajo = utf8::minusculas(t);
  std::string_view s = bajo;
  for (std::string_view prefijo : {"https://", "http://", "www."}) {
    while (s.starts_with(prefijo)) s.remove_prefix(prefijo.size());
  }
  s = s.substr(0, s.find('#'));
  const std::size_t pregunta = s.find('?');
  std::string_view ruta = s.substr(0, pregunta);
  std::string parametros;
  if (pregunta != std::string_view::npos) {
    std::string_view consulta = s.substr(pregunta + 1);
    while (true) {
      const std::size_t amp = consulta.find('&');
      const std::string_view pieza = consulta.substr(0, amp);
      if (!pieza.empty() && !pieza.starts_with("utm_")) {
        if (!parametros.empty()) parametros += '&';
        parametros.append(pieza);
      }
      if (amp == std::string_view::npos) break;
      consulta.remove_prefix(amp + 1);
    }
  }
  while (ruta.ends_with('/')) ruta.remove_suffix(1);
  return parametros.empty() ? std::string(ruta) : std::string(ruta) + "?" + parametros;
}

std::expected<std::vector<std::string>, std::string> telefonos_con(std::string_view texto, bool estricto) {
  std::string propio;
  std::string_view t = texto;
  if (!utf8::valido(t)) t = propio = utf8::reparar(t);
  auto links = tramos_de(enlace_re::R(), t);
  if (!links) return std::unexpected(links.error());
  if (!links->empty()) t = propio = espacio_por(t, *links, nullptr);
  auto ms = telefonos_re::R().todas(t);
  if (!ms) return std::unexpected(ms.error());
  std::vector<std::string> lista;
  for (const Coincidencia& m : *ms) {
    const std::size_t ini = m.inicio(), fin = m.fin();
    if (ini > 0 && es_alfanumerico(anterior(t, ini))) continue;
    if (fin < t.size()) {
      std::size_t k = fin;
      if (es_alfanumerico(utf8::siguiente(t, k))) continue;
    }
    const std::string_view numero = *m.texto(t);
    std::string cifras;
    for (char c : numero) {
      if (c >= '0' && c <= '9') cifras += c;
    }
    if (cifras.size() < 7 || cifras.size() > 15) continue;
    if (estricto) {
      // The few characters on each side, white space toward the number left out, lower-cased.
      std::size_t a = ini;
      while (a > 0 && utf8::es_blanco(anterior(t, a))) a = inicio_anterior(t, a);
      std::size_t desde = a;
      for (std::size_t k = 0; k < VENTANA && desde > 0; ++k) desde = inicio_anterior(t, desde);
      std::size_t b = fin;
      while (b < t.size()) {
        std::size_t k = b;
        if (!utf8::es_blanco(utf8::siguiente(t, k))) break;
        b = k;
      }
      std::size_t hasta = b;
      for (std::size_t k = 0; k < VENTANA && hasta < t.size(); ++k) (void)utf8::siguiente(t, hasta);
      const std::string antes = utf8::minusculas(std::string_view(t).substr(desde, a - desde));
      const std::string despues = utf8::minusculas(std::string_view(t).substr(b, hasta - b));
      if (es_precio(antes, desde == 0, despues, hasta == t.size())) continue;
      if (!tiene_forma_de_telefono(numero)) continue;
    }
    lista.push_back(std::move(cifras));
  }
  return lista;
}

std::vector<Oracion> oraciones(std::string_view texto) {
  auto es_mayuscula = [](char32_t c) { return unicode::es_mayuscula(c); };
  std::vector<Oracion> lista;
  std::size_t inicio = 0;
  char32_t previo = 0;
  for (std::size_t i = 0; i < texto.size();) {
    std::size_t j = i;
    const char32_t c = utf8::siguiente(texto, j);
    if (c == U'\n') {
      lista.push_back({std::string(texto.substr(inicio, i - inicio)), std::string(texto.substr(i, j - i))});
      inicio = j;
    } else if (i > 0 && utf8::es_blanco(c) && (previo == U'.' || previo == U'!' || previo == U'?' || previo == U'…')) {
      std::size_t g = j;
      for (;;) {
        if (g >= texto.size()) break;
        std::size_t h = g;
        const char32_t e = utf8::siguiente(texto, h);
        if (e == U'\n' || !utf8::es_blanco(e)) break;
        g = h;
      }
      if (g < texto.size()) {
        std::size_t h = g;
        const char32_t e = utf8::siguiente(texto, h);
        bool corta = es_mayuscula(e);
        if (!corta && (e == U'¡' || e == U'«' || e == U'¿' || e == U'"' || e == U'(')) {
          std::size_t k = h;
          corta = h >= texto.size() || es_mayuscula(utf8::siguiente(texto, k));
        }
        if (corta) {
          lista.push_back({std::string(texto.substr(inicio, i - inicio)), std::string(texto.substr(i, g - i))});
          inicio = g;
          previo = c;
          i = g;
          continue;
        }
      }
    }
    previo = c;
    i = j;
  }
  lista.push_back({std::string(texto.substr(inicio)), {}});
  return lista;
}

}  // namespace revision_final
