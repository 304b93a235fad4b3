#include "src/marco/url.h"

#include <idn2.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"

namespace url {
namespace {

using Bytes = unsigned char;

bool digito(char c) { return c >= '0' && c <= '9'; }
bool alfa(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char minuscula(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }
std::string minusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = minuscula(c);
  return r;
}
bool igual_sin_caso(std::string_view a, std::string_view b) { return minusculas(a) == b; }

// The percent-encode sets, as byte tests (every byte of a non-ASCII character is above 0x7E).
bool control_c0(Bytes c) { return c < 0x20 || c > 0x7e; }
bool de_fragmento(Bytes c) { return control_c0(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool de_consulta(Bytes c) { return control_c0(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool de_consulta_especial(Bytes c) { return de_consulta(c) || c == '\''; }
bool de_ruta(Bytes c) { return de_consulta(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool de_usuario(Bytes c) {
  return de_ruta(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

template <typename Conjunto>
std::string codificar(std::string_view s, Conjunto en_conjunto) {
  std::string r;
  for (const char ch : s) {
    const auto c = static_cast<Bytes>(ch);
    if (en_conjunto(c)) {
      r += '%';
      hex::agregar(r, c, true);
    } else {
      r += ch;
    }
  }
  return r;
}

std::vector<std::string_view> partir(std::string_view s, char separador) {
  std::vector<std::string_view> partes;
  std::size_t inicio = 0;
  for (;;) {
    const auto fin = s.find(separador, inicio);
    partes.push_back(s.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio));
    if (fin == std::string_view::npos) return partes;
    inicio = fin + 1;
  }
}

// ---- IPv4 ----

constexpr std::uint64_t DEMASIADO = std::uint64_t{1} << 40;

std::optional<std::uint64_t> numero_ipv4(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  std::uint64_t n = 0;
  for (const char c : s) {
    const int d = hex::digito(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    n = std::min(n * base + static_cast<unsigned>(d), DEMASIADO);
  }
  return n;
}

bool termina_en_numero(std::string_view dominio) {
  auto partes = partir(dominio, '.');
  if (partes.back().empty()) {
    if (partes.size() == 1) return false;
    partes.pop_back();
  }
  const auto ultima = partes.back();
  if (!ultima.empty() && ultima.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return numero_ipv4(ultima).has_value();
}

std::optional<std::string> ipv4(std::string_view dominio) {
  auto partes = partir(dominio, '.');
  if (partes.back().empty() && partes.size() > 1) partes.pop_back();
  if (partes.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numeros;
  for (const auto p : partes) {
    const auto n = numero_ipv4(p);
    if (!n) return std::nullopt;
    numeros.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numeros.size(); ++i) {
    if (numeros[i] > 255) return std::nullopt;
  }
  if (numeros.back() >= (std::uint64_t{1} << (8 * (5 - numeros.size())))) return std::nullopt;
  std::uint64_t ip = numeros.back();
  for (std::size_t i = 0; i + 1 < numeros.size(); ++i) ip += numeros[i] << (8 * (3 - i));
  std::string r;
  for (int desplazamiento = 24; desplazamiento >= 0; desplazamiento -= 8) {
    r += std::to_string((ip >> desplazamiento) & 0xff);
    if (desplazamiento > 0) r += '.';
  }
  return r;
}

// ---- IPv6 ----

std::optional<std::string> ipv6(std::string_view s) {
  std::array<unsigned, 8> direccion{};
  std::size_t pieza = 0, p = 0;
  std::optional<std::size_t> comprimir;
  auto c = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
  const auto fin = s.size();
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    comprimir = ++pieza;
  }
  while (p < fin) {
    if (pieza == 8) return std::nullopt;
    if (s[p] == ':') {
      if (comprimir) return std::nullopt;
      ++p;
      comprimir = ++pieza;
      continue;
    }
    unsigned valor = 0, largo = 0;
    while (largo < 4 && p < fin && hex::digito(s[p]) >= 0) {
      valor = valor * 16 + static_cast<unsigned>(hex::digito(s[p]));
      ++p;
      ++largo;
    }
    if (p < fin && s[p] == '.') {
      if (largo == 0) return std::nullopt;
      p -= largo;
      if (pieza > 6) return std::nullopt;
      int vistos = 0;
      while (p < fin) {
        std::optional<unsigned> parte;
        if (vistos > 0) {
          if (s[p] == '.' && vistos < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (p >= fin || !digito(s[p])) return std::nullopt;
        while (p < fin && digito(s[p])) {
          const unsigned n = static_cast<unsigned>(s[p] - '0');
          if (!parte) {
            parte = n;
          } else if (*parte == 0) {
            return std::nullopt;
          } else {
            parte = *parte * 10 + n;
          }
          if (*parte > 255) return std::nullopt;
          ++p;
        }
        direccion[pieza] = direccion[pieza] * 0x100 + *parte;
        ++vistos;
        if (vistos == 2 || vistos == 4) ++pieza;
      }
      if (vistos != 4) return std::nullopt;
      break;
    }
    if (p < fin && s[p] == ':') {
      ++p;
      if (p >= fin) return std::nullopt;
    } else if (p < fin) {
      return std::nullopt;
    }
    direccion[pieza++] = valor;
  }
  if (comprimir) {
    std::size_t cambios = pieza - *comprimir;
    pieza = 7;
    while (pieza != 0 && cambios > 0) {
      std::swap(direccion[pieza], direccion[*comprimir + cambios - 1]);
      --pieza;
      --cambios;
    }
  } else if (pieza != 8) {
    return std::nullopt;
  }
  // The longest run of two or more zero pieces (the first of equal runs) is written "::".
  std::optional<std::size_t> hueco;
  std::size_t mejor = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && direccion[j] == 0) ++j;
    if (j - i > mejor) {
      mejor = j - i;
      hueco = i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string r = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (hueco && i == *hueco) {
      r += i == 0 ? "::" : ":";
      i += mejor - 1;
      continue;
    }
    // A piece is written in lowercase without leading zeros.
    char digitos[4];
    r.append(digitos, std::to_chars(digitos, digitos + sizeof digitos, direccion[i], 16).ptr);
    if (i != 7) r += ':';
  }
  return r + "]";
}

// ---- Domains ----

bool prohibido_en_dominio(Bytes c) {
  switch (c) {
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
    case 0x7f:
      return true;
    default:
      return c < 0x20;
  }
}

// Labels are separated by "." and by the ideographic and fullwidth full stops, which map to it. An ASCII label
// only needs lower-casing; the others (and "xn--" labels, which must decode) go through IDNA processing. That
// processing is stricter than the URL Standard's in one way: a label with non-ASCII letters and ASCII punctuation
// that no host name allows is refused, where the standard would encode it.
std::optional<std::string> dominio_a_ascii(std::string_view dominio) {
  static constexpr std::array<std::string_view, 3> PUNTOS = {"\xe3\x80\x82", "\xef\xbc\x8e", "\xef\xbd\xa1"};
  std::string resultado;
  std::size_t inicio = 0;
  for (;;) {
    std::size_t fin = dominio.size(), largo_punto = 0;
    for (std::size_t k = inicio; k < dominio.size() && largo_punto == 0; ++k) {
      if (dominio[k] == '.') {
        fin = k;
        largo_punto = 1;
      }
      for (const auto p : PUNTOS) {
        if (largo_punto == 0 && dominio.substr(k).starts_with(p)) {
          fin = k;
          largo_punto = p.size();
        }
      }
    }
    const auto etiqueta = dominio.substr(inicio, fin - inicio);
    bool ascii = true;
    for (const char c : etiqueta) ascii = ascii && static_cast<Bytes>(c) < 0x80;
    const std::string baja = minusculas(etiqueta);
    if (ascii && !baja.starts_with("xn--")) {
      resultado += baja;
    } else {
      char* salida = nullptr;
      if (idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(baja.c_str()), reinterpret_cast<std::uint8_t**>(&salida),
                         IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
        return std::nullopt;
      }
      resultado += minusculas(salida);
      idn2_free(salida);
    }
    if (largo_punto == 0) return resultado;
    resultado += '.';
    inicio = fin + largo_punto;
  }
}

std::optional<std::string> analizar_host(std::string_view entrada) {
  if (entrada.starts_with('[')) {
    if (!entrada.ends_with(']') || entrada.size() < 2) return std::nullopt;
    return ipv6(entrada.substr(1, entrada.size() - 2));
  }
  const std::string dominio = hex::decodificar_porcentajes(entrada);
  if (!utf8::valido(dominio) || dominio.find('\0') != std::string::npos) return std::nullopt;
  auto ascii = dominio_a_ascii(dominio);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (const char c : *ascii) {
    if (prohibido_en_dominio(static_cast<Bytes>(c))) return std::nullopt;
  }
  if (termina_en_numero(*ascii)) return ipv4(*ascii);
  return ascii;
}

// ---- Paths ----

bool punto(std::string_view s) { return s == "." || igual_sin_caso(s, "%2e"); }
bool dos_puntos(std::string_view s) {
  return s == ".." || igual_sin_caso(s, ".%2e") || igual_sin_caso(s, "%2e.") || igual_sin_caso(s, "%2e%2e");
}

std::string ruta(std::string_view s) {
  if (s.empty()) return "/";
  s.remove_prefix(1);  // the "/" or "\" that starts it
  std::vector<std::string> segmentos;
  std::size_t inicio = 0;
  for (;;) {
    const auto fin = s.find_first_of("/\\", inicio);
    const bool ultimo = fin == std::string_view::npos;
    const auto segmento = s.substr(inicio, ultimo ? std::string_view::npos : fin - inicio);
    if (dos_puntos(segmento)) {
      if (!segmentos.empty()) segmentos.pop_back();
      if (ultimo) segmentos.emplace_back();
    } else if (punto(segmento)) {
      if (ultimo) segmentos.emplace_back();
    } else {
      segmentos.push_back(codificar(segmento, de_ruta));
    }
    if (ultimo) break;
    inicio = fin + 1;
  }
  std::string r;
  for (const auto& s2 : segmentos) r += "/" + s2;
  return r;
}

}  // namespace

std::optional<Url> analizar_https(std::string_view bruto) {
  // What the standard strips before parsing.
  std::string texto;
  for (const char c : bruto) {
    if (c != '\t' && c != '\n' && c != '\r') texto += c;
  }
  std::size_t primero = 0, ultimo = texto.size();
  while (primero < ultimo && static_cast<Bytes>(texto[primero]) <= 0x20) ++primero;
  while (ultimo > primero && static_cast<Bytes>(texto[ultimo - 1]) <= 0x20) --ultimo;
  std::string_view s = std::string_view(texto).substr(primero, ultimo - primero);

  // Scheme.
  if (s.empty() || !alfa(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && (alfa(s[i]) || digito(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':' || minusculas(s.substr(0, i)) != "https") return std::nullopt;
  s.remove_prefix(i + 1);

  // Any run of slashes, either way, leads to the authority.
  while (!s.empty() && (s[0] == '/' || s[0] == '\\')) s.remove_prefix(1);
  const auto fin_autoridad = s.find_first_of("/\\?#");
  const auto autoridad = s.substr(0, fin_autoridad);
  s = fin_autoridad == std::string_view::npos ? std::string_view() : s.substr(fin_autoridad);

  Url u;
  auto anfitrion = autoridad;
  if (const auto arroba = autoridad.rfind('@'); arroba != std::string_view::npos) {
    const auto credenciales = autoridad.substr(0, arroba);
    const auto dos = credenciales.find(':');
    u.usuario = codificar(credenciales.substr(0, dos), de_usuario);
    if (dos != std::string_view::npos) u.clave = codificar(credenciales.substr(dos + 1), de_usuario);
    anfitrion = autoridad.substr(arroba + 1);
    if (anfitrion.empty()) return std::nullopt;
  }

  // Host and port: the port starts at the first ":" outside brackets.
  std::size_t dos_puntos_puerto = std::string_view::npos;
  bool en_corchetes = false;
  for (std::size_t k = 0; k < anfitrion.size(); ++k) {
    if (anfitrion[k] == '[') en_corchetes = true;
    if (anfitrion[k] == ']') en_corchetes = false;
    if (anfitrion[k] == ':' && !en_corchetes) {
      dos_puntos_puerto = k;
      break;
    }
  }
  const auto texto_host = anfitrion.substr(0, dos_puntos_puerto);
  if (texto_host.empty()) return std::nullopt;
  auto host = analizar_host(texto_host);
  if (!host) return std::nullopt;
  u.host = *host;
  std::string puerto;
  if (dos_puntos_puerto != std::string_view::npos) {
    const auto digitos = anfitrion.substr(dos_puntos_puerto + 1);
    std::uint32_t n = 0;
    for (const char c : digitos) {
      if (!digito(c)) return std::nullopt;
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
      if (n > 65535) return std::nullopt;
    }
    if (!digitos.empty() && n != 443) puerto = std::to_string(n);
  }

  // Path, query and fragment.
  std::optional<std::string> fragmento, consulta;
  if (const auto almohadilla = s.find('#'); almohadilla != std::string_view::npos) {
    fragmento = codificar(s.substr(almohadilla + 1), de_fragmento);
    s = s.substr(0, almohadilla);
  }
  if (const auto pregunta = s.find('?'); pregunta != std::string_view::npos) {
    consulta = codificar(s.substr(pregunta + 1), de_consulta_especial);
    s = s.substr(0, pregunta);
  }

  u.href = "https://";
  if (!u.usuario.empty() || !u.clave.empty()) {
    u.href += u.usuario;
    if (!u.clave.empty()) u.href += ":" + u.clave;
    u.href += "@";
  }
  u.href += u.host;
  if (!puerto.empty()) u.href += ":" + puerto;
  u.href += ruta(s);
  if (consulta) u.href += "?" + *consulta;
  if (fragmento) u.href += "#" + *fragmento;
  return u;
}

}  // namespace url
