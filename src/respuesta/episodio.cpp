/*
 * Gathers what a customer has already given (addresses, phones, links, reference numbers, amounts)
 * and what the business has already asked, and writes both as a prompt block. bloque_de_emitido
 * turns a summary and a history into turns, extraer_de runs the scanners over each turn into one
 * Estado, and armar_bloque prints it. The scanners share that Estado, and referencias depends on
 * the phones found before it. anotar_sombra logs figures about a block that was already built.
 */
#include "src/respuesta/episodio.h"

#include "base/unicode.h"
#include "base/utf8.h"
#include "src/nucleo/bitacora.h"

#ifndef TL_EPISODIO
#define TL_EPISODIO ""
#endif

namespace episodio {
namespace {

constexpr std::size_t MAXIMO_DATOS = 6;
constexpr std::size_t MAXIMO_PREGUNTAS = 4;
constexpr std::size_t LARGO_PREGUNTA = 160;

constexpr std::string_view ENCABEZADO_DATOS =
    "\n## DATOS QUE EL CLIENTE YA ENTREGÓ EN ESTA CONVERSACIÓN\nSi un paso de tu Customer Journey pide alguno de "
    "estos datos, ese paso YA ESTÁ CUMPLIDO con el valor de abajo: usalo directamente y continuá con el paso "
    "SIGUIENTE del flujo (revisar, transferir, confirmar — lo que tu flujo indique). Volver a pedir un dato de esta "
    "lista es un ERROR de atención: el cliente ya lo dio.\n";
constexpr std::string_view ENCABEZADO_PREGUNTAS =
    "\n## PREGUNTAS QUE VOS YA HICISTE\nNo las repitas. Si el cliente no respondió alguna y sigue haciendo falta, "
    "reformulala reconociendo lo que ya dio.\n";

bool es_letra_ascii(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool es_digito_ascii(char32_t c) { return c >= '0' && c <= '9'; }
// Accepts decimal digits of any script; the ASCII variant above serves the e-mail scan, which
// works on bytes.
bool es_digito(char32_t c) { return unicode::valor_decimal(c) >= 0; }
bool es_alfanumerico(char32_t c) { return unicode::es_alfabetico(c) || unicode::es_numerico(c); }
// A character of this kind touching a number makes it part of a longer code, as in "AB1234567", so
// it is not a phone.
bool corta_numero(char32_t c) { return es_alfanumerico(c) || c == '_'; }

// A repeated value keeps its first place, so the lists stay in order of first appearance.
void agregar(std::vector<std::string>& lista, std::string valor) {
  for (const std::string& v : lista) {
    if (v == valor) return;
  }
  lista.push_back(std::move(valor));
}

// Erases from the front, which holds the oldest values.
void quedarse_con_los_ultimos(std::vector<std::string>& lista, std::size_t n) {
  if (lista.size() > n) lista.erase(lista.begin(), lista.end() - static_cast<std::ptrdiff_t>(n));
}

std::u32string recortar_blancos(std::u32string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && unicode::es_blanco(s[a])) ++a;
  while (b > a && unicode::es_blanco(s[b - 1])) --b;
  return std::u32string(s.substr(a, b - a));
}

// A question is what stands between the last '.', '!', '?' or line break and the next '?'. Commas
// do not cut, so "Hola, ¿cuál es tu correo?" is kept whole.
void preguntas(std::u32string_view cps, Estado& e) {
  std::u32string frase;
  for (char32_t c : cps) {
    if (c == '.' || c == '!' || c == '\n') {
      frase.clear();
    } else if (c == '?') {
      std::u32string pregunta = recortar_blancos(frase);
      // Measured without the closing mark: "¿Cómo?" has 5 characters and is dropped, "¿Tu correo?"
      // has 10 and stays.
      if (pregunta.size() >= 8) agregar(e.preguntas, utf8::codificar(pregunta) + "?");
      frase.clear();
    } else {
      frase += c;
    }
  }
}

bool local_de_correo(unsigned char b) {
  return es_letra_ascii(b) || es_digito_ascii(b) || b == '%' || b == '+' || b == '-' || b == '.' || b == '_';
}
bool dominio_de_correo(unsigned char b) { return es_letra_ascii(b) || es_digito_ascii(b) || b == '-' || b == '.'; }

// On bytes: a letter run of two or more after a dot (not the domain's first character) must end the address.
void correos(std::string_view s, Estado& e) {
  // End of the last address taken; the walk to the left stops there, so two addresses never share
  // characters.
  std::size_t fin_previo = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '@' || i < fin_previo) continue;
    std::size_t inicio = i;
    while (inicio > fin_previo && local_de_correo(static_cast<unsigned char>(s[inicio - 1]))) --inicio;
    if (inicio == i) continue;
    const std::size_t d0 = i + 1;
    std::size_t d1 = d0;
    while (d1 < s.size() && dominio_de_correo(static_cast<unsigned char>(s[d1]))) ++d1;
    if (d1 == d0) continue;
    std::size_t fin = 0;
    std::size_t racha = 0;  // letters of the current run that follows a dot; 0 when not in such a run
    for (std::size_t k = d0; k < d1; ++k) {
      const unsigned char b = static_cast<unsigned char>(s[k]);
      if (!es_letra_ascii(b)) {
        racha = 0;
      } else if (racha > 0) {
        ++racha;
      } else if (k > d0 + 1 && s[k - 1] == '.') {
        racha = 1;
      }
      if (racha >= 2) fin = k + 1;
    }
    if (fin == 0) continue;
    agregar(e.correos, std::string(s.substr(inicio, fin - inicio)));
    fin_previo = fin;
  }
}

// Joins digits across blanks, brackets, hyphens and dots and stores them as ASCII without the
// plus: "+506 8888-1234" becomes "50688881234". Only 7 to 15 digits count.
void telefonos(std::u32string_view cps, Estado& e) {
  std::size_t i = 0;
  while (i < cps.size()) {
    const char32_t c = cps[i];
    const bool empieza = es_digito(c) || (c == '+' && i + 1 < cps.size() && es_digito(cps[i + 1]));
    if (!empieza || (i > 0 && corta_numero(cps[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t j = c == '+' ? i + 1 : i;
    std::string cifras;
    std::size_t ultimo = i;
    for (; j < cps.size(); ++j) {
      const int d = unicode::valor_decimal(cps[j]);
      if (d >= 0) {
        cifras += static_cast<char>('0' + d);
        ultimo = j;
      } else if (!unicode::es_blanco(cps[j]) && cps[j] != '(' && cps[j] != ')' && cps[j] != '-' && cps[j] != '.') {
        break;
      }
    }
    // Looks right after the last digit, not at j, because separators may have been read past it.
    const bool cierra = ultimo + 1 >= cps.size() || !corta_numero(cps[ultimo + 1]);
    if (cierra && cifras.size() >= 7 && cifras.size() <= 15) {
      agregar(e.telefonos, std::move(cifras));
      i = ultimo + 1;
    } else {
      // Advances by one only; digits that follow a digit are refused above, so the next attempt
      // begins after a separator.
      ++i;
    }
  }
}

// Folds only the text, so prefijo must be lower-case ASCII; i must not exceed the size, or the
// subtraction wraps.
bool empieza_sin_caso(std::u32string_view cps, std::size_t i, std::string_view prefijo) {
  if (cps.size() - i < prefijo.size()) return false;
  for (std::size_t k = 0; k < prefijo.size(); ++k) {
    char32_t c = cps[i + k];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c != static_cast<char32_t>(prefijo[k])) return false;
  }
  return true;
}

void links(std::u32string_view cps, Estado& e) {
  std::size_t i = 0;
  while (i < cps.size()) {
    std::size_t esquema = 0;
    if (empieza_sin_caso(cps, i, "https://")) {
      esquema = 8;
    } else if (empieza_sin_caso(cps, i, "http://")) {
      esquema = 7;
    }
    if (esquema == 0) {
      ++i;
      continue;
    }
    std::size_t fin = i + esquema;
    while (fin < cps.size()) {
      const char32_t c = cps[fin];
      if (unicode::es_blanco(c) || c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || c == ']') break;
      ++fin;
    }
    // A bare scheme with nothing after it is no link.
    if (fin == i + esquema) {
      ++i;
      continue;
    }
    agregar(e.links, utf8::codificar(cps.substr(i, fin - i)));
    i = fin;
  }
}

// Must run after telefonos: "8888-1234" is stored as phone "88881234", so its runs 8888 and 1234
// are not taken as references. The digits in "AB1234567" are no phone and do become one.
void referencias(std::u32string_view cps, Estado& e) {
  std::size_t i = 0;
  while (i < cps.size()) {
    if (!es_digito(cps[i])) {
      ++i;
      continue;
    }
    std::size_t fin = i;
    std::string ascii;
    while (fin < cps.size() && es_digito(cps[fin]))
      ascii += static_cast<char>('0' + unicode::valor_decimal(cps[fin++]));
    // A run after a comma or dot is the tail of a larger number, like 1416 in "3.1416".
    const bool suelta = i == 0 || (cps[i - 1] != ',' && cps[i - 1] != '.');
    const std::size_t largo = fin - i;
    if (suelta && largo >= 4 && largo <= 12) {
      bool en_telefono = false;
      for (const std::string& t : e.telefonos) en_telefono = en_telefono || t.find(ascii) != std::string::npos;
      // Keeps the digits as the customer wrote them; the ASCII copy served only the comparison.
      if (!en_telefono) agregar(e.referencias, utf8::codificar(cps.substr(i, largo)));
    }
    i = fin;
  }
}

// Keeps the currency sign and at most one blank after it: "$ 1,250." gives "$ 1,250", while "$50"
// is too short.
void montos(std::u32string_view cps, Estado& e) {
  std::size_t i = 0;
  while (i < cps.size()) {
    const char32_t c = cps[i];
    if (c != U'$' && c != U'¢' && c != U'₡' && c != U'€') {
      ++i;
      continue;
    }
    std::size_t inicio = i + 1;
    if (inicio < cps.size() && unicode::es_blanco(cps[inicio])) ++inicio;
    std::size_t fin = inicio;
    while (fin < cps.size() && (es_digito(cps[fin]) || cps[fin] == ',' || cps[fin] == '.')) ++fin;
    if (fin - inicio < 3) {
      ++i;
      continue;
    }
    std::size_t util = fin;
    while (util > inicio && (cps[util - 1] == ',' || cps[util - 1] == '.')) --util;
    // Checked again after trimming, since "$12." has three characters but only two without the
    // dot.
    if (util - inicio >= 3) agregar(e.montos, utf8::codificar(cps.substr(i, util - i)));
    i = fin;
  }
}

void linea(std::string& destino, std::string_view etiqueta, const std::vector<std::string>& valores) {
  if (valores.empty()) return;
  if (!destino.empty()) destino += '\n';
  destino += "- ";
  destino += etiqueta;
  destino += ": ";
  for (std::size_t i = 0; i < valores.size(); ++i) {
    if (i > 0) destino += ", ";
    destino += valores[i];
  }
}

}  // namespace

// Trims and ignores case, so " ON " gives "on"; a misspelt setting falls back to "shadow" instead
// of failing.
std::string modo_de(std::string_view ajuste) {
  const std::string m = utf8::minusculas(utf8::recortar(ajuste));
  return m == "off" || m == "on" ? m : "shadow";
}

std::string modo() { return modo_de(TL_EPISODIO); }

Estado extraer_de(const std::vector<Turno>& turnos) {
  Estado e;
  for (const Turno& t : turnos) {
    if (utf8::recortar(t.texto).empty()) continue;
    const std::u32string cps = utf8::decodificar(t.texto);
    // Business turns yield questions only, so a phone or price the business wrote is not listed as
    // given by the customer.
    if (t.del_negocio) {
      preguntas(cps, e);
      continue;
    }
    correos(t.texto, e);
    telefonos(cps, e);
    links(cps, e);
    referencias(cps, e);
    montos(cps, e);
  }
  // Cut only after the last turn, so the newest values survive and referencias could compare
  // against every phone found until then.
  for (auto* lista : {&e.correos, &e.telefonos, &e.links, &e.referencias, &e.montos}) {
    quedarse_con_los_ultimos(*lista, MAXIMO_DATOS);
  }
  quedarse_con_los_ultimos(e.preguntas, MAXIMO_PREGUNTAS);
  return e;
}

// Sections without content are left out with their headings; an empty state gives an empty text.
std::string armar_bloque(const Estado& e) {
  std::string lineas;
  linea(lineas, "Correos", e.correos);
  linea(lineas, "Teléfonos", e.telefonos);
  linea(lineas, "Links", e.links);
  linea(lineas, "Números de referencia (orden/factura)", e.referencias);
  linea(lineas, "Montos citados", e.montos);
  std::string bloque;
  if (!lineas.empty()) {
    bloque += ENCABEZADO_DATOS;
    bloque += lineas;
    bloque += '\n';
  }
  if (!e.preguntas.empty()) {
    bloque += ENCABEZADO_PREGUNTAS;
    for (const std::string& p : e.preguntas) bloque += "- «" + utf8::cortar(p, LARGO_PREGUNTA) + "»\n";
  }
  return bloque;
}

// Reads summary lines such as "- [persona] Cliente: mi orden es 4521", skips lines without either
// tag, and puts the history after them, so its values count as the newest.
std::string bloque_de_emitido(std::string_view resumen, const std::vector<std::pair<bool, std::string>>& historial) {
  std::vector<Turno> turnos;
  std::string_view resto = resumen;
  while (!resto.empty()) {
    const std::size_t fin = resto.find('\n');
    std::string_view renglon = resto.substr(0, fin);
    resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
    if (fin != std::string_view::npos && !renglon.empty() && renglon.back() == '\r') renglon.remove_suffix(1);
    std::size_t i = 0, inicio = 0;
    while (i < renglon.size()) {
      inicio = i;
      if (!utf8::es_blanco(utf8::siguiente(renglon, i))) {
        i = inicio;
        break;
      }
    }
    // A line of blanks only becomes empty here and is skipped by the length test below.
    renglon.remove_prefix(i);
    if (renglon.size() < 11) continue;
    const bool negocio = renglon.starts_with("- [negocio]");
    if (!negocio && !renglon.starts_with("- [persona]")) continue;
    // Both tags are 11 bytes long, so one cut serves either.
    std::string_view texto = renglon.substr(11);
    const std::size_t dos_puntos = texto.find(": ");
    // Drops the speaker's name up to the first ": "; without one, everything after the tag is
    // kept.
    if (dos_puntos != std::string_view::npos) texto.remove_prefix(dos_puntos + 2);
    turnos.push_back({negocio, std::string(texto)});
  }
  for (const auto& [negocio, texto] : historial) turnos.push_back({negocio, texto});
  return armar_bloque(extraer_de(turnos));
}

// Logs the mode, the step's name and two counts, not the block's text, which holds the customer's
// data.
void anotar_sombra(const presupuesto::Armado& armado) {
  const std::string m = modo();
  if (m == "off" || armado.bloque.empty()) return;
  bitacora::evento(bitacora::Nivel::Info, "episodio_estado",
                   {{"modo", bitacora::Texto{m}},
                    {"peldano", bitacora::Texto{std::string(presupuesto::nombre(armado.peldano))}},
                    {"bloque_chars", bitacora::Entero{static_cast<std::int64_t>(armado.chars_bloque)}},
                    {"turnos_vistos", bitacora::Entero{static_cast<std::int64_t>(armado.turnos)}}});
}

}  // namespace episodio
