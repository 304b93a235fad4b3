/*
 * Finds the interest marks in a reply, turns their JSON into a record and gives the reply back
 * without them. separar_interes walks the reply with a cursor, copying the text between marks and
 * handing each parsed object to Interes::de_json; de_datos builds the same record from a skill
 * request's fields. Both builders go through motivo_normal, limpio and limpiar_piezas, which
 * enforce the record's limits. Constants aside, the compiled patterns are the only state that
 * outlives a call.
 */
#include "src/crm/interes.h"

#include <algorithm>
#include <array>

#include "base/json_texto.h"
#include "base/patron.h"
#include "base/utf8.h"

namespace crm_local {

namespace {

using nlohmann::json;

// The three tags, compiled once on first use and shared by every thread.
const patron::Patron& marca_re() {
  static const patron::Patron p("marca_re", R"((?i)\[\s*CRM_INTERES\s*\])");
  return p;
}
// A closing tag at the current position after white space only: searched anchored at that position, which is what
// "^" means for the rest of the reply.
const patron::Patron& cierre_re() {
  static const patron::Patron p("cierre_re", R"((?i)\s*\[\s*/\s*CRM_INTERES\s*\])");
  return p;
}
const patron::Patron& cierre_suelto_re() {
  static const patron::Patron p("cierre_suelto_re", R"((?i)\[\s*/\s*CRM_INTERES\s*\])");
  return p;
}

// A failed search (a limit ran out) counts as no tag: these patterns are short and anchored on literal brackets.
std::optional<patron::Coincidencia> buscar(const patron::Patron& p, const patron::Sujeto& s, std::size_t desde = 0) {
  auto r = p.buscar(s, desde);
  return r ? *r : std::nullopt;
}
std::optional<patron::Coincidencia> buscar(const patron::Patron& p, std::string_view texto) {
  auto sujeto = patron::Sujeto::de(texto);
  if (!sujeto) return std::nullopt;
  return buscar(p, *sujeto);
}

// Pieces are compared after cleaning, so "mesa" and " mesa " count as one product. First
// occurrences keep their order, and the loop stops at the twentieth kept piece, not the twentieth
// read.
std::vector<std::string> limpiar_piezas(const std::vector<std::string>& piezas) {
  std::vector<std::string> kept;
  for (const auto& pieza : piezas) {
    std::string p = limpio(pieza, MAX_PRODUCTO);
    if (p.empty() || std::find(kept.begin(), kept.end(), p) != kept.end()) continue;
    kept.push_back(std::move(p));
    if (kept.size() == MAX_PRODUCTOS) break;
  }
  return kept;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// limpiar_piezas drops them later.
std::vector<std::string> partir(std::string_view texto, std::string_view separadores) {
  std::vector<std::string> piezas;
  std::size_t inicio = 0;
  while (true) {
    const std::size_t fin = texto.find_first_of(separadores, inicio);
    piezas.emplace_back(texto.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio));
    if (fin == std::string_view::npos) return piezas;
    inicio = fin + 1;
  }
}

std::string campo(const Campos& campos, std::string_view nombre) {
  for (const auto& [n, v] : campos) {
    if (n == nombre) return v;
  }
  return {};
}

// Decoding moves j past one code point, and i follows only when that code point is white space, so
// the result is the offset of the first other character, or the text's size.
std::size_t tras_blancos(std::string_view texto, std::size_t i) {
  while (i < texto.size()) {
    std::size_t j = i;
    if (!utf8::es_blanco(utf8::siguiente(texto, j))) break;
    i = j;
  }
  return i;
}

}  // namespace

// White space is only noted as pending and written before the next kept character, which trims
// both ends without a second pass: "  a <b>  c " becomes "a ‹b› c". Control characters are dropped
// before the white space test, so a tab or line feed leaves no space behind: "a\nb" becomes "ab".
std::string limpio(std::string_view texto, std::size_t maximo) {
  std::string unido;
  bool blanco_pendiente = false;
  for (std::size_t i = 0; i < texto.size();) {
    char32_t cp = utf8::siguiente(texto, i);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    if (utf8::es_blanco(cp)) {
      blanco_pendiente = !unido.empty();
      continue;
    }
    if (cp == U'<') cp = U'\u2039';
    if (cp == U'>') cp = U'\u203A';
    if (blanco_pendiente) unido.push_back(' ');
    blanco_pendiente = false;
    utf8::agregar(unido, cp);
  }
  return utf8::cortar(unido, maximo);
}

std::optional<std::string> motivo_normal(std::string_view texto) {
  // Lower-casing comes first because the table holds only lower-case accented letters: "Cotización
  // " becomes "cotización", then "cotizacion".
  std::string m = utf8::minusculas(utf8::recortar(texto));
  static constexpr std::array<std::pair<std::string_view, char>, 6> ACENTOS = {
      {{"á", 'a'}, {"é", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ú", 'u'}, {"ü", 'u'}}};
  for (const auto& [con, sin] : ACENTOS) {
    for (std::size_t p = m.find(con); p != std::string::npos; p = m.find(con, p + 1)) m.replace(p, con.size(), 1, sin);
  }
  if (m == "precio" || m == "compra" || m == "cotizacion" || m == "cita") return m;
  return std::nullopt;
}

std::string motivo_legible(std::string_view motivo, std::string_view idioma) {
  struct Textos {
    std::string_view idioma, precio, compra, cotizacion, cita;
  };
  static constexpr std::array<Textos, 5> TABLA = {{
      {"es", "Preguntó precio o disponibilidad", "Quiere comprar", "Pidió cotización", "Pidió una cita"},
      {"en", "Asked about price or availability", "Wants to buy", "Requested a quote", "Asked for an appointment"},
      {"fr", "A demandé le prix ou la disponibilité", "Veut acheter", "A demandé un devis", "A demandé un rendez-vous"},
      {"it", "Ha chiesto prezzo o disponibilità", "Vuole comprare", "Ha chiesto un preventivo",
       "Ha chiesto un appuntamento"},
      {"zh", "询问了价格或库存", "想要购买", "索要了报价", "预约了会面"},
  }};
  // The Spanish row is the starting choice, so an unknown language falls back to it.
  const Textos* t = &TABLA[0];
  for (const auto& fila : TABLA) {
    if (fila.idioma == idioma) t = &fila;
  }
  if (motivo == "precio") return std::string(t->precio);
  if (motivo == "compra") return std::string(t->compra);
  if (motivo == "cotizacion") return std::string(t->cotizacion);
  return std::string(t->cita);
}

std::vector<std::string> productos_limpios(std::string_view texto) { return limpiar_piezas(partir(texto, ",;")); }

std::vector<std::string> productos_limpios(const json& arreglo) {
  std::vector<std::string> piezas;
  if (arreglo.is_array()) {
    for (const auto& e : arreglo) {
      if (e.is_string()) piezas.push_back(e.get<std::string>());
    }
  }
  return limpiar_piezas(piezas);
}

std::optional<Interes> Interes::de_json(const json& valor) {
  if (!valor.is_object()) return std::nullopt;
  const auto m = valor.find("motivo");
  if (m == valor.end() || !m->is_string()) return std::nullopt;
  auto motivo = motivo_normal(m->get<std::string>());
  if (!motivo) return std::nullopt;
  // Only the motive decides whether there is a record; a summary or product list of the wrong type
  // just leaves its field empty.
  Interes i{std::move(*motivo), {}, {}};
  if (const auto r = valor.find("resumen"); r != valor.end() && r->is_string()) {
    i.resumen = limpio(r->get<std::string>(), MAX_RESUMEN);
  }
  if (const auto p = valor.find("productos"); p != valor.end()) {
    if (p->is_string()) i.productos = productos_limpios(p->get_ref<const std::string&>());
    if (p->is_array()) i.productos = productos_limpios(*p);
  }
  return i;
}

// Products are split at ";" alone because como_datos joins them with "; ", so a comma stays inside
// its product: "mesa, roble; silla" gives "mesa, roble" and "silla".
std::optional<Interes> Interes::de_datos(const Campos& campos) {
  auto motivo = motivo_normal(campo(campos, "motivo"));
  if (!motivo) return std::nullopt;
  return Interes{std::move(*motivo), limpio(campo(campos, "resumen"), MAX_RESUMEN),
                 limpiar_piezas(partir(campo(campos, "productos"), ";"))};
}

Campos Interes::como_datos() const {
  std::string unidos;
  for (const auto& p : productos) {
    if (!unidos.empty()) unidos += "; ";
    unidos += p;
  }
  return {{"motivo", motivo}, {"resumen", resumen}, {"productos", unidos}};
}

nlohmann::ordered_json Interes::a_json() const {
  nlohmann::ordered_json j;
  j["motivo"] = motivo;
  j["resumen"] = resumen;
  j["productos"] = productos;
  return j;
}

std::string ordenar_renglones(std::string_view texto) {
  std::string unido;
  std::size_t inicio = 0;
  while (true) {
    const std::size_t fin = texto.find('\n', inicio);
    if (inicio > 0) unido.push_back('\n');
    // Line ends are trimmed before the line feeds are counted, so a line holding only spaces also
    // counts as empty.
    unido += utf8::sin_blancos_al_final(texto.substr(inicio, fin == std::string_view::npos ? fin : fin - inicio));
    if (fin == std::string_view::npos) break;
    inicio = fin + 1;
  }
  // Runs of three or more line feeds become two: any number of empty lines ends up as one.
  std::string sin_huecos;
  std::size_t seguidos = 0;
  for (const char c : unido) {
    // Any other character resets the count, and a third or later line feed in a row is skipped:
    // "a\n\n\n\nb" becomes "a\n\nb", with one empty line left.
    seguidos = c == '\n' ? seguidos + 1 : 0;
    if (seguidos <= 2) sin_huecos.push_back(c);
  }
  return utf8::recortar(sin_huecos);
}

std::pair<std::string, std::optional<Interes>> separar_interes(std::string_view respuesta) {
  std::string reparada;
  std::string_view texto = respuesta;
  // The search works on repaired text, but the return for a reply without tags uses the original
  // bytes, so invalid UTF-8 there comes back as it was.
  if (!utf8::valido(texto)) {
    reparada = utf8::reparar(texto);
    texto = reparada;
  }
  // Without an opening mark there is no interest to read; stray closing tags are still removed and
  // the lines tidied.
  if (!buscar(marca_re(), texto)) {
    if (!buscar(cierre_suelto_re(), texto)) return {std::string(respuesta), std::nullopt};
    return {ordenar_renglones(cierre_suelto_re().reemplazar(texto, "").value_or(std::string(texto))), std::nullopt};
  }

  const auto sujeto = patron::Sujeto::de(texto);
  if (!sujeto) return {std::string(respuesta), std::nullopt};
  std::string salida;
  std::optional<Interes> guardado;
  std::size_t cursor = 0;
  while (true) {
    const auto marca = buscar(marca_re(), *sujeto, cursor);
    if (!marca) {
      salida.append(texto.substr(cursor));
      break;
    }
    salida.append(texto.substr(cursor, marca->inicio() - cursor));
    // White space after the mark may include line feeds, so an object can start on a later line.
    // The line end below is therefore looked for from the body, not from the mark.
    const std::size_t cuerpo = tras_blancos(texto, marca->fin());
    const std::size_t salto = texto.find('\n', cuerpo);
    const std::size_t fin_de_linea = salto == std::string_view::npos ? texto.size() : salto;
    std::optional<Interes> candidato;
    if (cuerpo < texto.size() && texto[cuerpo] == '{') {
      if (const auto cierre = json_texto::fin_del_objeto(texto, cuerpo, MAX_OBJETO_INTERES)) {
        const json valor = json::parse(texto.substr(cuerpo, *cierre - cuerpo), nullptr, false);
        if (!valor.is_discarded()) candidato = Interes::de_json(valor);
        // The cursor passes a closed object even when it does not parse or has no usable motive,
        // so its text never reaches the customer's reply.
        cursor = *cierre;
      } else {
        // The object never closes: the rest of its line goes, later lines stay.
        cursor = fin_de_linea;
      }
    } else {
      // With no object after the mark, text up to a closing tag on the same line is dropped with
      // it; without such a tag only the mark and its white space go. The match offset is relative
      // to the substring, hence the added cuerpo.
      const auto cierre = buscar(cierre_suelto_re(), texto.substr(cuerpo, fin_de_linea - cuerpo));
      cursor = cierre ? cuerpo + cierre->fin() : cuerpo;
    }
    if (const auto cierre = cierre_re().en(*sujeto, cursor); cierre && *cierre) cursor = (*cierre)->fin();
    // An invalid mark leaves guardado empty, so a later valid one can still fill it; after that,
    // further marks are only removed. In "Ok [CRM_INTERES]{"motivo":"cita"}[/CRM_INTERES]" the
    // text left is "Ok" and the motive is "cita".
    if (!guardado) guardado = std::move(candidato);
  }
  // Closing tags that followed no mark directly were copied with the text and are taken out here;
  // if the replacement fails, the text is kept as collected.
  auto sin_cierres = cierre_suelto_re().reemplazar(salida, "");
  return {ordenar_renglones(sin_cierres ? *sin_cierres : salida), std::move(guardado)};
}

}  // namespace crm_local
