/*
 * Reduces WhatsApp records and the channel child's complaints to fixed labels and a count, so that
 * none of the input's own words reach the caller. One path normalises a record and looks its kind
 * up in a table; the other tries an ordered list of rules and then counts lines. The two share no
 * state, and the labels they return are string literals, so the views outlive the input.
 */
#include "src/canal/registro_wa.h"

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "src/canal/inbound.h"
#include "src/nucleo/bitacora.h"

namespace registro_wa {

std::string_view tipo_de_mensaje(const nlohmann::json& record) {
  // Kinds may share a label: "location" and "live_location" both give "ubicacion". A kind that is
  // not in the table falls through to "otro".
  static constexpr std::pair<std::string_view, std::string_view> ETIQUETAS[] = {
      {"text", "texto"},         {"image", "imagen"},          {"audio", "audio"},
      {"voice", "nota_de_voz"},  {"video", "video"},           {"sticker", "sticker"},
      {"document", "documento"}, {"location", "ubicacion"},    {"live_location", "ubicacion"},
      {"contact", "contacto"},   {"contact_list", "contacto"}, {"reaction", "reaccion"},
      {"poll", "encuesta"},
  };
  const std::string tipo = inbound::normalizar(record).tipo;
  for (const auto& [clase, etiqueta] : ETIQUETAS) {
    if (clase == tipo) return etiqueta;
  }
  return "otro";
}

namespace {

struct Regla {
  // All of them must occur, in any order and anywhere in the text: "canal: puerto 8080 ocupado"
  // satisfies the rule with two needles, "canal: puerto 8080" does not.
  std::initializer_list<std::string_view> agujas;
  std::string_view categoria;
};

// Order matters: "canal: falta " also matches the three specific "falta" complaints above it.
const std::array<Regla, 12> REGLAS = {{
    {{"canal: el diario de 3h no abre"}, "diario_no_abre"},
    {{"canal: falta el directorio de estado absoluto"}, "directorio_ausente"},
    {{"canal: no se pudieron leer los secretos de stdin"}, "secretos_ilegibles"},
    {{"canal: falta el token del puerto de control"}, "token_ausente"},
    {{"canal: falta la clave de sesión"}, "clave_ausente"},
    {{"canal: puerto ", " ocupado"}, "puerto_ocupado"},
    {{"canal: servidor de control"}, "servidor_control"},
    {{"canal: falta "}, "variable_ausente"},
    {{"NODE_MODULE_VERSION"}, "modulo_incompatible"},
    {{"ERR_MODULE_NOT_FOUND"}, "modulo_no_encontrado"},
    {{"SyntaxError:"}, "sintaxis"},
    {{"TypeError:"}, "tipo"},
}};

}  // namespace

Publicable queja_publicable(std::string_view texto) {
  Publicable p{"otra", 0};
  for (const Regla& r : REGLAS) {
    bool todas = true;
    for (std::string_view a : r.agujas) todas = todas && texto.find(a) != std::string_view::npos;
    if (todas) {
      p.categoria = r.categoria;
      break;
    }
  }
  std::string_view resto = texto;
  while (true) {
    // On the last line fin is npos and substr takes the whole rest, so a line without a final
    // newline is counted before the loop ends. "a\n\nb" gives 2, and so does "a\nb\n", whose empty
    // tail is blank.
    const size_t fin = resto.find('\n');
    // Unicode white space, so that a line of no-break or ideographic spaces counts as blank too.
    if (!utf8::recortar(resto.substr(0, fin)).empty()) ++p.lineas;
    if (fin == std::string_view::npos) break;
    resto.remove_prefix(fin + 1);
  }
  return p;
}

}  // namespace registro_wa
