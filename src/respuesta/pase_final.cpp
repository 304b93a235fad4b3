/*
 * Prepares the texts that surround the final answer. Part of it describes the turn's material, as
 * a catalogue for prompts and as normalised texts for testing citations; the rest works on an
 * answer, finding where its sources block starts, collecting quoted amounts and tidying the
 * spacing. The functions keep no state apart from four patterns built on first use. A failed
 * pattern search comes back as an error text and never as "not found".
 */
#include "src/respuesta/pase_final.h"

#include <algorithm>

#include "base/utf8.h"

namespace agente_nuevo {
namespace {

// Counted in characters, not bytes: "días" takes five bytes but has four characters, so it is
// dropped.
constexpr std::size_t LARGO_MINIMO_CLAVE = 5;
// Words are looked up here after lower-casing, so new entries must be in lower case and keep their
// accents.
constexpr std::string_view PALABRAS_VACIAS[] = {
    "siempre", "nunca",  "jamás",  "debes",  "debe",     "deben",   "cliente", "clientes", "respuesta", "responder",
    "mensaje", "cuando", "porque", "hasta",  "desde",    "sobre",   "puede",   "podés",    "estar",     "según",
    "never",   "always", "must",   "should", "customer", "message", "sempre",  "deve"};

}  // namespace

std::vector<std::string> lineas_del_catalogo(const Material& material) {
  std::vector<std::string> lineas;
  for (const Entrada& e : material.entradas) {
    if (!e.leible) continue;
    // The entry stays in the catalogue because `buscar` still searches it. The note tells the
    // engine not to request it, and aporte_de would skip the request anyway.
    if (e.nombre == CUSTOMER_JOURNEY && material.cj_en_instrucciones) {
      lineas.push_back("- " + e.nombre +
                       " (ya está entero en tus instrucciones: se puede buscar, no hace falta leerlo)");
    } else {
      lineas.push_back("- " + e.nombre + " (" + std::to_string(utf8::caracteres(e.texto)) + " caracteres)");
    }
  }
  return lineas;
}

std::string lista_del_catalogo(const Material& material) {
  std::string lista;
  for (const std::string& l : lineas_del_catalogo(material)) {
    if (!lista.empty()) lista += '\n';
    lista += l;
  }
  return lista;
}

// Unreadable entries are included too, unlike in the catalogue, so positions here match those of
// `material.entradas`.
std::vector<std::pair<std::string, std::string>> textos_de_citas(const Material& material) {
  std::vector<std::pair<std::string, std::string>> textos;
  textos.reserve(material.entradas.size());
  for (const Entrada& e : material.entradas) textos.emplace_back(e.nombre, normalizar(e.texto));
  return textos;
}

// Offsets are bytes, and only the plain space is skipped; tabs and the bytes of wider spaces are
// kept. For "1 500" from 0 to 5 the result is 0, 2, 3, 4. An end beyond the text is clamped, and a
// start beyond it gives an empty list.
std::vector<std::size_t> posiciones_sin_espacio(std::string_view texto, std::size_t desde, std::size_t hasta) {
  std::vector<std::size_t> posiciones;
  for (std::size_t i = desde; i < std::min(hasta, texto.size()); ++i) {
    if (texto[i] != ' ') posiciones.push_back(i);
  }
  return posiciones;
}

std::vector<Cantidad> cantidades_de_citas(std::span<const Cita> citas) {
  std::vector<Cantidad> todas;
  for (const Cita& c : citas) {
    std::vector<Cantidad> de_esta = cantidades(c.cita);
    todas.insert(todas.end(), std::make_move_iterator(de_esta.begin()), std::make_move_iterator(de_esta.end()));
  }
  return todas;
}

// For "Siempre", "Envío" and "Sol" only "envío" remains: the first is a stop word and the last is
// too short.
std::vector<std::string> palabras_clave(std::span<const std::string> palabras) {
  std::vector<std::string> claves;
  for (const std::string& p : palabras) {
    std::string minuscula = utf8::minusculas(p);
    if (utf8::caracteres(minuscula) < LARGO_MINIMO_CLAVE) continue;
    if (std::find(std::begin(PALABRAS_VACIAS), std::end(PALABRAS_VACIAS), minuscula) != std::end(PALABRAS_VACIAS)) {
      continue;
    }
    claves.push_back(std::move(minuscula));
  }
  return claves;
}

std::expected<std::optional<std::size_t>, std::string> inicio_de_fuentes(std::string_view respuesta) {
  // The offset returned refers to this repaired copy. A caller that cuts the answer must cut the
  // same repaired text, or the offset may fall elsewhere.
  const std::string texto = utf8::reparar(respuesta);
  auto sujeto = patron::Sujeto::de(texto);
  if (!sujeto) return std::unexpected(sujeto.error());
  std::optional<std::size_t> inicio;
  // Both patterns are always tried and the smaller offset wins: a marker at 120 and a block at 95
  // give 95. If either search fails the whole result is an error, even when the other one matched.
  for (const patron::Patron* p : {&marca_fuentes_re::R(), &bloque_fuentes_re::R()}) {
    auto m = p->buscar(*sujeto);
    if (!m) return std::unexpected(m.error());
    if (*m && (!inicio || (*m)->inicio() < *inicio)) inicio = (*m)->inicio();
  }
  return inicio;
}

// Horizontal space is collapsed first, then line feeds, so "a   b\n\n\n\nc" becomes "a b\n\nc". A
// single tab stays a tab, and line feeds with spaces between them do not count as one run.
std::expected<std::string, std::string> ordenar_espacios(std::string_view texto) {
  auto espaciado = recortar_sin_cita_re::ESP().reemplazar(utf8::reparar(texto), " ");
  if (!espaciado) return espaciado;
  auto saltos = recortar_sin_cita_re::SALTOS().reemplazar(*espaciado, "\n\n");
  if (!saltos) return saltos;
  return utf8::recortar(*saltos);
}

namespace recortar_sin_cita_re {
const patron::Patron& SALTOS() {
  static const patron::Patron p("saltos", "\\n{3,}");
  return p;
}
const patron::Patron& ESP() {
  // The class is a double negation: neither a non-space nor a line feed, which leaves white space
  // other than the line feed.
  static const patron::Patron p("espacios", "[^\\S\\n]{2,}");
  return p;
}
}  // namespace recortar_sin_cita_re

namespace bloque_fuentes_re {
const patron::Patron& R() {
  // Accepts an object or a list whose first key is one of the four names, so both {"fuentes": and
  // [{"frase": match. An opening code fence is part of the match, so a cut at its start removes
  // the fence as well.
  static const patron::Patron p(
      "bloque de fuentes", "(?s)(?:```[A-Za-z]*\\s*)?[\\[{]\\s*(?:\\{\\s*)?\"(?:fuentes|frase|fuente|cita)\"\\s*:");
  return p;
}
}  // namespace bloque_fuentes_re

namespace marca_fuentes_re {
const patron::Patron& R() {
  static const patron::Patron p("marca de fuentes", "(?i)<<<\\s*FUENTES\\s*>>>");
  return p;
}
}  // namespace marca_fuentes_re

}  // namespace agente_nuevo
