/*
 * Checks a reply sentence by sentence, looking up its amounts, links and phone numbers among facts
 * drawn from the turn's material. hechos_de takes those facts from a small mutex-guarded cache or
 * has calcular_hechos derive them, with precios_por_persona and descuentos_vigentes supplying
 * shares and discounts. precios_y_enlaces then lets resolver_simbolos settle currency symbols in
 * store turns, cuentas_de_oracion collect the people counts of the sentence, and respaldado try
 * each amount against the source. Links and phone numbers are looked up once the amounts pass, and
 * the first failure ends the check.
 */
#include "src/respuesta/precios_y_enlaces.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/patron.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace revision_final {
namespace {

namespace precios_y_enlaces_re {
// Gates the discounts: a reply sentence that does not match is checked without them, so an
// unexplained 45 USD is not accepted as 50 USD less 10%.
const patron::Patron& HABLA() {
  static const patron::Patron p("precios_y_enlaces::HABLA", "(?i)%|descuento|promo|oferta|rebaja|\\boff\\b");
  return p;
}
}  // namespace precios_y_enlaces_re

namespace descuentos_re {
const patron::Patron& ANUNCIA() {
  static const patron::Patron p("descuentos_vigentes::ANUNCIA", "(?i)descuento|promo|oferta|rebaja|off\\b");
  return p;
}
const patron::Patron& PORCIENTO() {
  static const patron::Patron p("descuentos_vigentes::porcentaje", "(\\d{1,2})\\s?%");
  return p;
}
const patron::Patron& RENGLON() {
  static const patron::Patron p("descuentos_vigentes::RENGLON", "^\\s*(?:[•·*\\-–—]|\\(?\\d{1,2}[.)])\\s+\\S");
  return p;
}
// A match cancels the discounts of its own piece. The bounded gaps keep the negation near the word
// it denies: "no está vigente" matches, while a "no" more than 30 characters before "vigente" does
// not match by that branch.
const patron::Patron& VENCIDO() {
  static const patron::Patron p("descuentos_vigentes::VENCIDO",
                                "(?i)venci|no apli|no se aplica|ya no|terminó|termino|\\bno\\b[^.\\n]{0,30}(?:vigente|"
                                "v[aá]lid|aplica)|\\bsin\\b[^.\\n]{0,15}descuento");
  return p;
}
}  // namespace descuentos_re

namespace regex_rango {
const std::string CUENTA = "(\\d{1,2}|dos|tres|cuatro|cinco|seis|siete|ocho|nueve|diez)";
// Finds ranges joined by a hyphen or an en dash, such as "2-4 personas"; those written with "a" or
// "o" are picked up word by word in precios_por_persona.
const patron::Patron& R() {
  static const patron::Patron p(
      "regex_rango::R", "(?i)" + CUENTA + "\\s*[-–]\\s*" + CUENTA + "\\s*(?:personas|integrantes|comensales)\\b");
  return p;
}
}  // namespace regex_rango

bool coincide(const patron::Patron& p, std::string_view t) { return tomar(p.encuentra(t)); }

bool es_ascii_digito(char c) { return c >= '0' && c <= '9'; }

// A run of ASCII digits as its value, or nothing when it is not one or is above `tope`.
std::optional<int> cifras(std::string_view t, int tope) {
  // Three digits at most keep v far from overflow. Longer runs are refused even if leading zeros
  // make them small: "0004" gives nothing.
  if (t.empty() || t.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (!es_ascii_digito(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > tope) return std::nullopt;
  return v;
}

// A people count written as a word of a line: at most 99 in digits, or "dos" to "diez".
std::optional<int> cuenta(std::string_view palabra) {
  std::string_view p = palabra;
  if (p.starts_with('+')) p.remove_prefix(1);
  if (auto v = cifras(p, 99)) return v;
  return en_letras(palabra);
}

bool es_gente(std::string_view palabra) {
  return palabra == "personas" || palabra == "comensales" || palabra == "integrantes";
}

// Both ends are included and may come in either order: 4 and 2 add 2, 3 and 4.
void agregar_rango(std::vector<int>& cuentas, int a, int b) {
  for (int n = std::min(a, b); n <= std::max(a, b); ++n) cuentas.push_back(n);
}

// Drops 1, for which the price itself already stands, and counts above 10, which would widen the
// set of accepted amounts.
std::vector<int> de_dos_a_diez(std::vector<int> cuentas) {
  std::erase_if(cuentas, [](int n) { return n < 2 || n > 10; });
  return cuentas;
}

std::string valor_escrito(double v) {
  std::array<char, 400> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

// The group must have taken part in the match, since g is dereferenced without a test.
std::string_view texto_de(std::string_view t, const std::optional<patron::Tramo>& g) {
  return t.substr(g->inicio, g->fin - g->inicio);
}

// The text with every span replaced by one space; the spans come in order and do not overlap.
std::string espacios_por(std::string_view t, const std::vector<patron::Tramo>& tramos) {
  std::string salida;
  std::size_t hecho = 0;
  for (const patron::Tramo& m : tramos) {
    salida.append(t.substr(hecho, m.inicio - hecho));
    // The space keeps both sides apart; without it a "2" and a "4" around a removed span would
    // read as 24.
    salida += ' ';
    hecho = m.fin;
  }
  salida.append(t.substr(hecho));
  return salida;
}

std::vector<patron::Tramo> tramos(const patron::Patron& p, std::string_view t) {
  std::vector<patron::Tramo> lista;
  for (const patron::Coincidencia& m : tomar(p.todas(t))) lista.push_back(*m.grupos[0]);
  return lista;
}

// The people counts a sentence speaks of, 2 to 10, sorted and distinct.
std::vector<int> cuentas_de_oracion(std::string_view oracion) {
  std::string t = plano(oracion);
  // Links, sites and amounts are blanked before digits are read, so the 4 of a web address or the
  // 10 of a price is not taken for a people count. Each step searches the text left by the one
  // before, because spans are offsets into that exact text.
  t = espacios_por(t, tramos(enlace_re::R(), t));
  t = espacios_por(t, tomar(sitio_re::todas(t)));
  std::vector<patron::Tramo> montos;
  for (const importe_re::Coincidencia& m : tomar(importe_re::todas(t))) montos.push_back(m.todo);
  t = espacios_por(t, montos);
  std::vector<int> cuentas;
  for (std::size_t i = 0; i < t.size();) {
    if (!es_ascii_digito(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && es_ascii_digito(t[j])) ++j;
    // A digit run touching a comma or a point is skipped as part of a larger number: "2,5" yields
    // neither 2 nor 5.
    const bool suelto_antes = i == 0 || (t[i - 1] != ',' && t[i - 1] != '.');
    bool suelto_despues = j == t.size() || (t[j] != '.' && t[j] != ',');
    // Looks past white space for a percent sign, so "10 %" is not read as ten people.
    if (suelto_despues) {
      std::size_t k = j;
      while (k < t.size()) {
        std::size_t l = k;
        if (!utf8::es_blanco(utf8::siguiente(t, l))) break;
        k = l;
      }
      suelto_despues = k == t.size() || t[k] != '%';
    }
    if (j - i <= 2 && suelto_antes && suelto_despues) cuentas.push_back(*cifras(t.substr(i, j - i), 99));
    i = j;
  }
  for (std::string_view p : palabras(t)) {
    if (auto n = en_letras(p)) cuentas.push_back(*n);
    const std::string bajo = utf8::minusculas(p);
    if (bajo == "ambos" || bajo == "ambas" || bajo == "pareja" || bajo == "parejas") cuentas.push_back(2);
  }
  cuentas = de_dos_a_diez(std::move(cuentas));
  std::sort(cuentas.begin(), cuentas.end());
  cuentas.erase(std::unique(cuentas.begin(), cuentas.end()), cuentas.end());
  return cuentas;
}

bool es_entero(double v) { return std::floor(v) == v; }

// Whether one amount of a sentence is backed by the source.
bool respaldado(const Importe& importe, const HechosDeFuente& h, const std::vector<int>& cuentas,
                const std::vector<int>& descuentos) {
  const double v = importe.valor;
  const bool crc = importe.moneda == "CRC";
  // Comparison stays within the amount's own currency and nothing is converted: 10 USD in the
  // source does not back 10 CAD.
  std::vector<double> candidatos;
  for (const Importe& f : h.importes) {
    if (f.moneda == importe.moneda) candidatos.push_back(f.valor);
  }
  for (double c : candidatos) {
    if (std::abs(c - v) <= (crc ? 0.5 : 0.01)) return true;
  }
  std::vector<double> por_persona;
  for (const Importe& f : h.por_persona) {
    if (f.moneda == importe.moneda) por_persona.push_back(f.valor);
  }
  // A share is often written rounded: 10000 CRC among 3 is 3333.33, and 3333 passes by the
  // half-unit tolerance. Elsewhere 0.0051 admits a half-cent rounding plus floating-point error:
  // 100.01 between 2 is 50.005 and may be written 50.01.
  const double tolerancia_persona = crc && es_entero(v) ? 0.5 : 0.0051;
  for (double p : por_persona) {
    if (std::abs(p - v) <= tolerancia_persona) return true;
  }
  // Takes a source price as the price for one and multiplies it by a count from the sentence: 15
  // USD with "4 personas" backs 60 USD.
  for (double c : candidatos) {
    for (int n : cuentas) {
      if (std::abs(n * c - v) < 0.005) return true;
    }
  }
  if (descuentos.empty()) return false;
  // A discount may apply to a price, a group total or a share. Discounts are tried one at a time
  // and are not combined.
  std::vector<double> bases = candidatos;
  for (double c : candidatos) {
    for (int n : cuentas) bases.push_back(n * c);
  }
  bases.insert(bases.end(), por_persona.begin(), por_persona.end());
  for (double b : bases) {
    for (int d : descuentos) {
      const double x = (1 - d / 100.0) * b;
      // The tolerance is 1% of the discounted amount, held between 0.005 and 100: 20000 less 15%
      // is 17000, whose 1% is 170, so the cap applies and 16900 to 17100 pass.
      if (std::abs(x - v) <= std::min(std::max(0.01 * x, 0.005), 100.0)) return true;
    }
  }
  return false;
}

// The sentence's amount text in a store turn: its plain form with a "$" or "¥" that names one currency only
// rewritten as that currency's code; or the ambiguity note.
std::expected<std::string, std::string> resolver_simbolos(std::string_view oracion, const HechosDeFuente& h) {
  const std::string p = plano(oracion);
  const auto ms = tomar(importe_re::todas(p));
  // The symbols are all judged before the text is rewritten, so one ambiguous amount rejects the
  // sentence. An ASCII letter right before the match makes its symbol ambiguous even when the
  // source uses a single currency for it.
  for (const importe_re::Coincidencia& m : ms) {
    const std::string_view marca = texto_de(p, m.m1 ? m.m1 : m.m2);
    const bool letra_antes = m.todo.inicio > 0 && ((p[m.todo.inicio - 1] >= 'a' && p[m.todo.inicio - 1] <= 'z') ||
                                                   (p[m.todo.inicio - 1] >= 'A' && p[m.todo.inicio - 1] <= 'Z'));
    if ((marca == "$" && (letra_antes || h.dolares.size() > 1)) ||
        (marca == "¥" && (letra_antes || h.yenes.size() > 1)))
      return std::unexpected("importe con símbolo ambiguo: indicá el código de moneda");
  }
  std::string salida;
  std::size_t hecho = 0;
  for (const importe_re::Coincidencia& m : ms) {
    const std::string_view marca = texto_de(p, m.m1 ? m.m1 : m.m2);
    std::string_view codigo;
    // With one currency under the symbol, its code takes the symbol's place: if the source has
    // only MXN, "$500" becomes " MXN 500". With none, the symbol stays as written.
    if (marca == "$" && h.dolares.size() == 1) codigo = h.dolares[0];
    if (marca == "¥" && h.yenes.size() == 1) codigo = h.yenes[0];
    if (codigo.empty()) continue;
    const std::size_t en = p.find(marca, m.todo.inicio);
    salida.append(p, hecho, en - hecho);
    salida += ' ';
    salida.append(codigo);
    salida += ' ';
    hecho = en + marca.size();
  }
  salida.append(p, hecho);
  return salida;
}

}  // namespace

std::vector<Importe> precios_por_persona(std::string_view material) {
  std::vector<Importe> lista;
  std::size_t desde = 0;
  while (desde <= material.size()) {
    const std::size_t salto = material.find('\n', desde);
    std::string_view linea =
        material.substr(desde, salto == std::string_view::npos ? std::string_view::npos : salto - desde);
    desde = salto == std::string_view::npos ? material.size() + 1 : salto + 1;
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    const std::string bajo = utf8::minusculas(linea);
    // The words are views into bajo, which must outlive ps.
    const std::vector<std::string_view> ps = palabras(bajo);
    std::vector<int> cuentas;
    bool pareja = false;
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (ps[i] == "pareja" || ps[i] == "parejas") pareja = true;
      const auto n = cuenta(ps[i]);
      if (!n) continue;
      if (i + 1 < ps.size() && es_gente(ps[i + 1])) cuentas.push_back(*n);
      // In "2 a 4 personas", word i is 2, i + 2 is 4 and i + 3 the noun, giving 2, 3 and 4. The 4
      // is added again on its own turn by the test above; repeats only produce equal entries, and
      // respaldado just needs one to match.
      if (i + 3 < ps.size() && (ps[i + 1] == "a" || ps[i + 1] == "o") && es_gente(ps[i + 3])) {
        if (const auto m = cuenta(ps[i + 2])) agregar_rango(cuentas, *n, *m);
      }
    }
    if (pareja) cuentas.push_back(2);
    const patron::Patron& rango = regex_rango::R();
    for (const patron::Coincidencia& m : tomar(rango.todas(bajo))) {
      const auto a = cuenta(*m.texto(bajo, 1));
      const auto b = cuenta(*m.texto(bajo, 2));
      if (a && b) agregar_rango(cuentas, *a, *b);
    }
    cuentas = de_dos_a_diez(std::move(cuentas));
    if (cuentas.empty()) continue;
    // Amounts come from the line as written, not from its lower-case copy. 24 USD on a line with
    // "2 a 4 personas" gives 12, 8 and 6.
    for (const Importe& importe : tomar(importes(linea))) {
      for (int n : cuentas) lista.push_back({importe.moneda, importe.valor / n});
    }
  }
  return lista;
}

std::vector<int> descuentos_vigentes(std::string_view configuracion) {
  std::vector<int> lista;
  // True after an announcement without percentages, so that its list lines count: "Promociones:"
  // followed by the lines "- 10% efectivo" and "- 15% jueves" yields 10 and 15.
  bool en_lista = false;
  std::size_t desde = 0;
  while (true) {
    const std::size_t fin = configuracion.find_first_of("\n!.?", desde);
    const bool ultima = fin == std::string_view::npos;
    const std::string_view pieza = configuracion.substr(desde, ultima ? std::string_view::npos : fin + 1 - desde);
    const bool renglon = coincide(descuentos_re::RENGLON(), pieza);
    // Blank pieces and list lines keep an open list open; other text closes it before the piece
    // itself is judged.
    if (en_lista) en_lista = blanco(pieza) || renglon;
    const bool anuncia = coincide(descuentos_re::ANUNCIA(), pieza);
    std::vector<int> porcientos;
    for (const patron::Coincidencia& m : tomar(descuentos_re::PORCIENTO().todas(pieza))) {
      const auto v = cifras(*m.texto(pieza, 1), 99);
      if (v && *v >= 1 && *v <= 60) porcientos.push_back(*v);
    }
    // An announcement with its own percentages adds them and leaves the list state alone. One
    // without them opens the list, or closes it when it reads as expired.
    if (anuncia && !porcientos.empty()) {
      if (!coincide(descuentos_re::VENCIDO(), pieza)) lista.insert(lista.end(), porcientos.begin(), porcientos.end());
    } else if (anuncia) {
      en_lista = !coincide(descuentos_re::VENCIDO(), pieza);
    } else if (renglon && en_lista && !coincide(descuentos_re::VENCIDO(), pieza)) {
      lista.insert(lista.end(), porcientos.begin(), porcientos.end());
    }
    if (ultima) break;
    desde = fin + 1;
  }
  std::sort(lista.begin(), lista.end());
  lista.erase(std::unique(lista.begin(), lista.end()), lista.end());
  return lista;
}

namespace {

HechosDeFuente calcular_hechos(const Fuente& fuente) {
  HechosDeFuente h;
  h.con_tienda = fuente.tienda.has_value();
  std::string unido;
  if (!fuente.tienda) {
    for (std::size_t i = 0; i < fuente.textos.size(); ++i) {
      // The line break keeps a price in one text from being divided by a people count in the next,
      // as precios_por_persona works line by line.
      if (i > 0) unido += '\n';
      unido += fuente.textos[i];
    }
  }
  // A store replaces the texts as price material only; links and phone numbers below are read from
  // textos and configuracion in both cases.
  const std::string_view material = fuente.tienda ? std::string_view(*fuente.tienda) : std::string_view(unido);
  h.importes = tomar(importes(material));
  h.por_persona = precios_por_persona(material);
  for (const Importe& i : h.importes) {
    static constexpr std::array<std::string_view, 7> DOLARES{"USD", "MXN", "CAD", "ARS", "COP", "CLP", "AUD"};
    if (std::ranges::find(DOLARES, i.moneda) != DOLARES.end()) h.dolares.push_back(i.moneda);
    if (i.moneda == "CNY" || i.moneda == "JPY") h.yenes.push_back(i.moneda);
  }
  // Duplicates must go because resolver_simbolos uses size() as the number of currencies a symbol
  // could mean.
  for (auto* lista : {&h.dolares, &h.yenes}) {
    std::sort(lista->begin(), lista->end());
    lista->erase(std::unique(lista->begin(), lista->end()), lista->end());
  }
  h.descuentos = descuentos_vigentes(utf8::reparar(fuente.configuracion));
  auto leer = [&](std::string_view texto) {
    for (const std::string& e : tomar(enlaces(texto))) h.claves.insert(clave_enlace(e));
    for (std::string& t : tomar(telefonos_con(texto, false))) h.telefonos.insert(std::move(t));
  };
  for (const std::string& t : fuente.textos) leer(t);
  leer(fuente.configuracion);
  return h;
}

// Must compare every field that calcular_hechos reads; a field left out would let hechos_de return
// facts of another source.
bool misma_fuente(const Fuente& a, const Fuente& b) {
  return a.tienda == b.tienda && a.configuracion == b.configuracion && a.textos == b.textos;
}

}  // namespace

HechosDeFuente hechos_de(const Fuente& fuente) {
  // The business's material changes only when the store does, while every turn reads it whole through dozens of
  // patterns: the facts of the last few materials are kept, found again by comparing the material itself, which
  // costs a small part of reading it. The three reply workers and the test bench may each hold one.
  struct Leido {
    Fuente fuente;
    std::shared_ptr<const HechosDeFuente> hechos;
  };
  static std::mutex cerrojo;
  static std::deque<Leido> recientes;
  constexpr std::size_t CUANTOS = 4;
  {
    std::lock_guard bloqueo(cerrojo);
    for (auto it = recientes.begin(); it != recientes.end(); ++it) {
      if (!misma_fuente(it->fuente, fuente)) continue;
      // The pointer is copied before the entry moves to the front, since erasing it leaves `it`
      // invalid.
      auto hechos = it->hechos;
      if (it != recientes.begin()) {
        Leido leido = std::move(*it);
        recientes.erase(it);
        recientes.push_front(std::move(leido));
      }
      return *hechos;
    }
  }
  // Derived outside the lock, so a slow reading does not hold up other threads. Two threads may
  // miss on the same material and both store it, which costs a slot but gives equal facts. If this
  // throws, the cache stays as it was.
  auto hechos = std::make_shared<const HechosDeFuente>(calcular_hechos(fuente));
  std::lock_guard bloqueo(cerrojo);
  recientes.push_front({fuente, hechos});
  // Hits and new entries go to the front, so the back is the one least recently used.
  if (recientes.size() > CUANTOS) recientes.pop_back();
  return *hechos;
}

std::optional<std::string> precios_y_enlaces(std::string_view escrito, const HechosDeFuente& h) {
  const std::string reparado = utf8::valido(escrito) ? std::string() : utf8::reparar(escrito);
  const std::string_view texto = reparado.empty() ? escrito : std::string_view(reparado);
  const std::vector<int> ninguno;
  for (const Oracion& o : oraciones(texto)) {
    std::string montos_de;
    std::string_view montos = o.texto;
    if (h.con_tienda) {
      auto r = resolver_simbolos(o.texto, h);
      if (!r) return r.error();
      // montos views montos_de, which is declared outside this block so that the text outlives it.
      // People counts and discount words are still read from the original sentence.
      montos = montos_de = std::move(*r);
    }
    const std::vector<int> cuentas = cuentas_de_oracion(o.texto);
    const bool habla = coincide(precios_y_enlaces_re::HABLA(), o.texto);
    for (const Importe& importe : tomar(importes(montos))) {
      if (!respaldado(importe, h, cuentas, habla ? h.descuentos : ninguno))
        return "precio fuera de la fuente: " + std::string(importe.moneda) + " " + valor_escrito(importe.valor);
    }
  }
  for (const std::string& e : tomar(enlaces(texto))) {
    if (!h.claves.contains(clave_enlace(e))) return "enlace fuera de la fuente: " + utf8::cortar(e, 80);
  }
  for (const std::string& t : tomar(telefonos_con(texto, true))) {
    if (!h.telefonos.contains(t)) return "teléfono fuera de la fuente";
  }
  return std::nullopt;
}

std::optional<std::string> precios_y_enlaces(std::string_view texto, const Fuente& fuente) {
  return precios_y_enlaces(texto, hechos_de(fuente));
}

bool blanco(std::string_view t) { return utf8::recortar(t).empty(); }

}  // namespace revision_final
