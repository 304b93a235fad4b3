/*
 * Prepares text for a prompt by cutting it to a character limit, flattening it to one line or
 * fencing it between random tags. sellar_datos and dato_del_cliente both pass through sin_angulos,
 * which also repairs invalid UTF-8. The functions share no state and return new strings, except
 * renglones, whose views point into the caller's text.
 */
#include "src/respuesta/presupuesto.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace presupuesto {

std::string_view nombre(Peldano peldano) {
  switch (peldano) {
    case Peldano::completo:
      return "completo";
    case Peldano::apretado:
      return "apretado";
    case Peldano::sin_documentos:
      return "sin_documentos";
    case Peldano::minimo:
      return "minimo";
  }
  return "completo";
}

Recorte recortar(std::string_view texto, std::size_t limite) {
  std::size_t caracteres = 0;
  // Counting stops at limite + 1, so a long text is not walked whole just to learn that it does
  // not fit.
  for (std::size_t i = 0; i < texto.size() && caracteres <= limite; ++caracteres) (void)utf8::siguiente(texto, i);
  if (caracteres <= limite) return {utf8::reparar(texto), false};
  // A limit of 100 keeps 71 characters plus the 29 of the marker; a limit of 29 or less leaves the
  // marker out.
  if (limite > LARGO_MARCA_RECORTE) {
    return {utf8::cortar(texto, limite - LARGO_MARCA_RECORTE) + std::string(MARCA_RECORTE), true};
  }
  return {utf8::cortar(texto, limite), true};
}

std::string sin_angulos(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size() + 16);
  // '<' and '>' are single bytes that never occur inside a multi-byte character, so the text is walked by bytes
  // once it is known to be well formed.
  for (char c : utf8::reparar(texto)) {
    if (c == '<') {
      salida += "‹";
    } else if (c == '>') {
      salida += "›";
    } else {
      salida += c;
    }
  }
  return salida;
}

std::string sellar_datos(std::string_view texto) {
  const std::string id = hex::aleatorio(16);
  return "<datos_" + id + ">\n" + sin_angulos(texto) + "\n</datos_" + id + ">";
}

std::string en_un_renglon(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  bool pendiente = false;
  for (std::size_t i = 0; i < texto.size();) {
    const char32_t cp = utf8::siguiente(texto, i);
    if (cp != U' ' && utf8::es_blanco(cp)) {
      pendiente = true;
      continue;
    }
    // A break is written only when another character follows, so none is left at either end.
    // Ordinary spaces around it remain: "a", space, line break, space, "b" gives three spaces.
    if (pendiente && !salida.empty()) salida += ' ';
    pendiente = false;
    utf8::agregar(salida, cp);
  }
  return salida;
}

// A final line break adds no empty line, and an unterminated last line keeps its '\r'.
std::vector<std::string_view> renglones(std::string_view texto) {
  std::vector<std::string_view> lineas;
  while (!texto.empty()) {
    const std::size_t fin = texto.find('\n');
    std::string_view renglon = texto.substr(0, fin);
    if (fin == std::string_view::npos) {
      lineas.push_back(renglon);
      break;
    }
    if (!renglon.empty() && renglon.back() == '\r') renglon.remove_suffix(1);
    lineas.push_back(renglon);
    texto.remove_prefix(fin + 1);
  }
  return lineas;
}

std::string dato_del_cliente(std::string_view texto) { return sin_angulos(en_un_renglon(texto)); }

}  // namespace presupuesto
