/*
 * Builds delivery outcomes and keeps secrets out of their texts. Desenlace::de passes its detail
 * through limpiar_detalle, which drops echoed AUTH lines and masks long base64-like words without
 * knowing any secret. sin_secretos does the complementary work for known secrets, searching the
 * text for several written forms of each. The address check and the JSON form stand apart from
 * that path.
 */
#include "src/correo/desenlace.h"

#include <array>

#include "base/unicode.h"
#include "base/utf8.h"

namespace correo {

namespace {

// Indexed by the numeric value of Codigo, so the order must follow the enum; a new code needs its
// name at the same position.
constexpr std::array<std::string_view, 18> NOMBRES = {
    "ok",        "falta",        "servidorRaro", "dns",       "rechazo",       "timeout",
    "tls",       "sinStarttls",  "sinAuth",      "auth",      "sinContrasena", "otraCuenta",
    "remitente", "destinatario", "mensaje",      "protocolo", "red",           "sinConfigurar"};

bool de_base64(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

bool es_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Splits at Unicode white space, dropping empty pieces.
std::vector<std::string> palabras(std::string_view linea) {
  std::vector<std::string> r;
  std::string actual;
  std::size_t i = 0;
  while (i < linea.size()) {
    const std::size_t ini = i;
    const char32_t cp = utf8::siguiente(linea, i);
    if (utf8::es_blanco(cp)) {
      // A moved-from string has an unspecified content, hence the clear before the next word.
      if (!actual.empty()) r.push_back(std::move(actual));
      actual.clear();
    } else {
      actual.append(linea.substr(ini, i - ini));
    }
  }
  if (!actual.empty()) r.push_back(std::move(actual));
  return r;
}

bool igual_sin_caso(char32_t a, char32_t b) {
  return a == b || unicode::primera_minuscula(a) == unicode::primera_minuscula(b);
}

// The byte as "%XX".
void por_ciento(std::string& salida, unsigned char c) {
  constexpr std::string_view HEX = "0123456789ABCDEF";
  salida += '%';
  // The high half of the byte comes first: '/' is 0x2F and gives "%2F". The unsigned type keeps
  // bytes above 0x7F from becoming negative indexes.
  salida += HEX[c >> 4];
  salida += HEX[c & 0xF];
}

// The forms a server can hand a secret back in besides the secret itself (its case is ignored anyway): written
// backwards, and percent-encoded, with every byte or with only the bytes a URL reserves.
std::vector<std::u32string> formas_de(std::string_view secreto) {
  // For "a/b" the forms are "a/b", "b/a", "%61%2F%62" and "a%2Fb". The reversal works on code
  // points, so a multi-byte character stays whole.
  std::vector<std::u32string> formas{utf8::decodificar(secreto)};
  formas.emplace_back(formas.front().rbegin(), formas.front().rend());
  std::string todo, reservado;
  for (const char ch : secreto) {
    const auto c = static_cast<unsigned char>(ch);
    por_ciento(todo, c);
    const bool libre = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (libre) {
      reservado += ch;
    } else {
      por_ciento(reservado, c);
    }
  }
  formas.push_back(utf8::decodificar(todo));
  formas.push_back(utf8::decodificar(reservado));
  return formas;
}

// Replaces each occurrence of the secret with one ellipsis, ignoring case and up to three blanks
// or control characters between its characters, as when a reply is folded. With secret "abc", "pw
// a\r\n bC!" becomes "pw …!". The secret must not be empty, since its first character is read at
// once.
std::u32string tapar_uno(const std::u32string& texto, const std::u32string& secreto) {
  std::u32string r;
  std::size_t i = 0;
  while (i < texto.size()) {
    std::size_t k = i;
    std::size_t j = 0;
    bool entero = false;
    if (igual_sin_caso(texto[k], secreto[0])) {
      ++k;
      j = 1;
      while (j < secreto.size()) {
        std::size_t salto = 0;
        // The comparison comes before the blank test, so a space that belongs to the secret
        // matches itself instead of being skipped. Four skipped characters break the match.
        while (salto <= 3 && k + salto < texto.size() && !igual_sin_caso(texto[k + salto], secreto[j]) &&
               (utf8::es_blanco(texto[k + salto]) || es_control(texto[k + salto]))) {
          ++salto;
        }
        if (salto > 3 || k + salto >= texto.size() || !igual_sin_caso(texto[k + salto], secreto[j])) break;
        k += salto + 1;
        ++j;
      }
      entero = j == secreto.size();
    }
    if (entero) {
      r += U'\u2026';
      i = k;
    } else {
      // After a failed match only one character is copied, so an overlapping start is still found:
      // in "aab" the secret "ab" matches from the second letter.
      r += texto[i];
      ++i;
    }
  }
  return r;
}

}  // namespace

std::string_view nombre(Codigo codigo) { return NOMBRES[static_cast<std::size_t>(codigo)]; }

Desenlace Desenlace::de(Codigo codigo, std::string_view detalle, bool sospecha_puerto) {
  Desenlace d;
  d.codigo = codigo;
  d.detalle = limpiar_detalle(detalle);
  d.sospechaPuerto = sospecha_puerto;
  return d;
}

Desenlace Desenlace::falta(std::string_view campo) {
  Desenlace d;
  d.codigo = Codigo::falta;
  d.campo = std::string(campo);
  return d;
}

void to_json(nlohmann::ordered_json& j, const Desenlace& d) {
  j = nlohmann::ordered_json{{"codigo", nombre(d.codigo)},
                             {"detalle", d.detalle},
                             {"campo", d.campo},
                             {"sospechaPuerto", d.sospechaPuerto},
                             {"envioIncierto", d.envioIncierto}};
}

bool parece_correo(std::string_view texto) {
  const std::string t = utf8::recortar(texto);
  if (t.size() < 5) return false;
  for (const char32_t cp : utf8::decodificar(t)) {
    if (utf8::es_blanco(cp)) return false;
  }
  const std::size_t arroba = t.find('@');
  if (arroba == std::string::npos || t.find('@', arroba + 1) != std::string::npos) return false;
  const std::string_view local = std::string_view(t).substr(0, arroba);
  const std::string_view dominio = std::string_view(t).substr(arroba + 1);
  return !local.empty() && dominio.size() >= 3 && dominio.find('.') != std::string_view::npos &&
         dominio.front() != '.' && dominio.back() != '.' && dominio.find("..") == std::string_view::npos;
}

// Joins the lines that remain with a middle dot: "550 No\r\n550 Fin" becomes "550 No · 550 Fin".
std::string limpiar_detalle(std::string_view texto) {
  std::string r;
  std::size_t ini = 0;
  // With <= a final empty piece is visited and skipped; after the last piece ini is one past the
  // size, which ends the loop.
  while (ini <= texto.size()) {
    std::size_t fin = texto.find('\n', ini);
    if (fin == std::string_view::npos) fin = texto.size();
    std::string_view cruda = texto.substr(ini, fin - ini);
    if (!cruda.empty() && cruda.back() == '\r') cruda.remove_suffix(1);
    ini = fin + 1;
    const std::string linea = utf8::recortar(cruda);
    if (linea.empty()) continue;
    const std::string baja = utf8::minusculas(linea);
    // Such a line may echo the credentials just sent. The space matters: "Authentication failed"
    // is kept.
    if (baja == "auth" || baja.starts_with("auth ")) continue;
    std::string limpia;
    for (const std::string& p : palabras(linea)) {
      if (!limpia.empty()) limpia += ' ';
      limpia += tapar_si_parece_secreto(p);
    }
    if (!r.empty()) r += " \u00b7 ";
    r += limpia;
  }
  // Cut only after masking; cutting first could leave a piece of a long secret too short to be
  // recognised.
  return utf8::recortar(utf8::cortar(r, 200));
}

// Judges the word without its outer punctuation but replaces it whole, so "<abcdefghijklmnop>"
// loses its brackets too. Ordinary words of 16 letters or more are masked as well, while
// "smtp.ejemplo.es" passes because of its dots.
std::string tapar_si_parece_secreto(std::string_view palabra) {
  std::size_t a = 0;
  std::size_t b = palabra.size();
  while (a < b && !de_base64(static_cast<unsigned char>(palabra[a]))) ++a;
  while (b > a && !de_base64(static_cast<unsigned char>(palabra[b - 1]))) --b;
  const std::string_view resto = palabra.substr(a, b - a);
  if (resto.size() >= 16) {
    bool todo = true;
    for (const char c : resto) todo = todo && de_base64(static_cast<unsigned char>(c));
    if (todo) return std::string(MASCARA);
  }
  return std::string(palabra);
}

std::string sin_secretos(std::string_view texto, const std::vector<std::string>& secretos) {
  std::u32string t = utf8::decodificar(texto);
  for (const std::string& s : secretos) {
    if (s.empty()) continue;
    // Each form is searched in the text left by the previous one, so the replacements add up.
    for (const std::u32string& forma : formas_de(s)) t = tapar_uno(t, forma);
  }
  return utf8::codificar(t);
}

}  // namespace correo
