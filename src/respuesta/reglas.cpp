/*
 * Turns an agent's free-text configuration into numbered rules and writes the obligatory ones as a
 * checklist for the prompt. compilar_de loads the row and compilar runs reglas_de over the journey
 * and then the conditions, keeping lines that contain a trigger word. bloque_checklist renders the
 * hard rules within a fixed number of places. bloque_para_prompt_en ties these together and logs
 * the result, and the mode decides whether the caller receives the block.
 */
#include "src/respuesta/reglas.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/filas.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/handoff/avisos.h"
#include "src/nucleo/bitacora.h"
#include "src/respuesta/plegado.h"

#ifndef TL_REGLAS
#define TL_REGLAS ""
#endif

namespace reglas_config {

namespace {

// Entries must be lower-case and without accents, because they are searched in the output of
// plano: "jamás" is found as "jamas". They match inside words too, so "debe" also catches "deben".
constexpr std::array<std::string_view, 26> DISPARADORES = {
    "siempre",   "nunca",  "jamas",     "debe",       "hay que",  "debera",   "obligatorio", "deriva",     "derivo",
    "transferi", "escala", "prohibido", "no se debe", "no podes", "no puede", "only",        "never",      "always",
    "must",      "should", "forbidden", "required",   "sempre",   "deve",     "proibido",    "obrigatorio"};
// Consulted only for lines that already hold a trigger, so an entry here needs a counterpart in
// DISPARADORES to take effect by itself. A line whose only trigger is "hay que" or "should"
// becomes a rule that is not hard and stays off the checklist.
constexpr std::array<std::string_view, 15> OBLIGACIONES = {
    "nunca",  "jamas", "prohibido", "no se debe", "siempre", "obligatorio", "debe",    "never",
    "always", "must",  "forbidden", "required",   "deve",    "sempre",      "proibido"};
constexpr std::array<std::string_view, 5> TRASPASO = {"transferi", "deriva", "escala", "handoff", "transfer"};

template <std::size_t N>
bool contiene_alguna(std::string_view plano, const std::array<std::string_view, N>& palabras) {
  return std::any_of(palabras.begin(), palabras.end(),
                     [&](std::string_view p) { return plano.find(p) != std::string_view::npos; });
}

bool capital_de_titulo(char32_t c) {
  return (c >= U'A' && c <= U'Z') || c == U'\u00C1' || c == U'\u00C9' || c == U'\u00CD' || c == U'\u00D3' ||
         c == U'\u00DA' || c == U'\u00D1';
}

// White space must follow the one to six '#' marks: "## Envíos" is a heading, "##Envíos" is not.
bool es_encabezado(std::string_view linea) {
  std::size_t n = 0;
  while (n < linea.size() && linea[n] == '#') ++n;
  if (n < 1 || n > 6 || n == linea.size()) return false;
  std::size_t i = n;
  return utf8::es_blanco(utf8::siguiente(linea, i));
}

// Only title capitals and white space (at least one capital).
bool es_titulo(std::u32string_view t) {
  bool alguna = false;
  for (char32_t c : t) {
    if (capital_de_titulo(c)) {
      alguna = true;
    } else if (!utf8::es_blanco(c)) {
      return false;
    }
  }
  return alguna;
}

// Accepts lines such as "3. POLÍTICA DE CAMBIOS": digits, a point, then more than three
// characters, all title capitals or ordinary spaces. One lower-case letter makes the line an
// ordinary candidate for a rule.
bool es_titulo_numerado(std::string_view linea) {
  std::size_t n = 0;
  while (n < linea.size() && linea[n] >= '0' && linea[n] <= '9') ++n;
  if (n == 0 || n == linea.size() || linea[n] != '.') return false;
  const std::u32string resto = utf8::decodificar(utf8::recortar(linea.substr(n + 1)));
  if (resto.size() <= 3) return false;
  return std::all_of(resto.begin(), resto.end(), [](char32_t c) { return c == U' ' || capital_de_titulo(c); });
}

// contador belongs to the caller and runs on across calls: two journey rules followed by one
// condition are CU001, CU002 and CO003.
void reglas_de(std::string_view texto, std::string_view prefijo, std::string_view origen, std::size_t& contador,
               std::vector<Regla>& reglas) {
  std::size_t inicio = 0;
  while (inicio <= texto.size()) {
    std::size_t fin = texto.find('\n', inicio);
    if (fin == std::string_view::npos) fin = texto.size();
    std::string_view linea = texto.substr(inicio, fin - inicio);
    if (fin < texto.size() && linea.ends_with('\r')) linea.remove_suffix(1);
    // Advanced before the filters below, whose `continue` would otherwise read the same line
    // forever.
    inicio = fin + 1;
    const std::string recortada = utf8::recortar(linea);
    if (utf8::caracteres(recortada) < 25) continue;
    if (es_encabezado(recortada) || es_titulo_numerado(recortada) || es_titulo(utf8::decodificar(recortada))) continue;
    const std::string p = plano(recortada);
    if (!contiene_alguna(p, DISPARADORES)) continue;
    ++contador;
    std::string numero = std::to_string(contador);
    if (numero.size() < 3) numero.insert(0, 3 - numero.size(), '0');
    // Only the stored text is cut to REGLA_MAX. Triggers and hardness are judged on the whole
    // line, so an obligation word beyond the cut still makes the rule hard.
    reglas.push_back({std::string(prefijo) + numero, utf8::cortar(recortada, REGLA_MAX), std::string(origen),
                      contiene_alguna(p, OBLIGACIONES)});
    if (fin == texto.size()) break;
  }
}

}  // namespace

std::string plano(std::string_view texto) { return plegado::plano_con_enie(texto); }

// Surrounding white space and ASCII case do not matter, so " ON " gives on. Unrecognised words
// fall to shadow, which measures without changing the prompt.
Modo modo_de(std::string_view ajuste) {
  const std::string m = unicode::minusculas_ascii(utf8::recortar(ajuste));
  if (m == "on") return Modo::on;
  if (m == "off") return Modo::off;
  return Modo::shadow;
}

Modo modo_checklist() { return modo_de(TL_REGLAS); }

std::string_view nombre(Modo modo) {
  switch (modo) {
    case Modo::on:
      return "on";
    case Modo::off:
      return "off";
    case Modo::shadow:
      break;
  }
  return "shadow";
}

Rubrica compilar(const Config& c) {
  Rubrica r;
  std::size_t contador = 0;
  // The order of these two calls fixes the rule numbers and the order of the checklist lines.
  reglas_de(c.customer_journey, "CU", "customer_journey", contador, r.reglas);
  reglas_de(c.conditions, "CO", "conditions", contador, r.reglas);
  // Handoff counts as allowed when a message is set, when an address or number can be read from
  // its field, or when the texts mention a transfer. The space between the two texts keeps a word
  // from forming across their border.
  r.handoff_permitido = !utf8::recortar(c.send_to_human_message).empty() ||
                        !handoff::correos_de(c.send_to_human_email).empty() ||
                        !handoff::numeros_de(c.send_to_human_whatsapp_number).empty() ||
                        contiene_alguna(plano(c.customer_journey + " " + c.conditions), TRASPASO);
  return r;
}

Rubrica compilar_de(tl_db::DbOwner& db, std::string_view agente_id) {
  auto filas = db.select(
      "SELECT customer_journey, conditions, send_to_human_message, send_to_human_email, "
      "send_to_human_whatsapp_number FROM dulvo_agente_config WHERE agente_id = ?",
      nlohmann::json::array({std::string(agente_id)}));
  // A failed query and an agent without a row both give a rubric with no rules, and therefore no
  // checklist.
  if (!filas || filas->empty()) return {};
  const nlohmann::json& f = filas->front();
  return compilar({filas::texto_de(f, "customer_journey"), filas::texto_de(f, "conditions"),
                   filas::texto_de(f, "send_to_human_message"), filas::texto_de(f, "send_to_human_email"),
                   filas::texto_de(f, "send_to_human_whatsapp_number")});
}

std::string bloque_checklist(const Rubrica& rubrica) {
  std::size_t duras = 0, duras_co = 0;
  for (const Regla& r : rubrica.reglas) {
    if (!r.dura) continue;
    ++duras;
    if (r.origen == "conditions") ++duras_co;
  }
  if (duras == 0) return "";
  // Conditions claim places first and the journey gets what remains. With 10 places, 4 hard
  // conditions and 9 hard journey rules, the list shows 4 and 6 and reports 3 as hidden. The lines
  // still follow the rubric's order, journey first.
  const std::size_t cupo_co = std::min(duras_co, REGLAS_A_LA_VISTA);
  const std::size_t cupo_cu = REGLAS_A_LA_VISTA - cupo_co;
  std::size_t vistas_co = 0, vistas_cu = 0;
  std::string lineas;
  for (const Regla& r : rubrica.reglas) {
    if (!r.dura) continue;
    std::size_t& vistas = r.origen == "conditions" ? vistas_co : vistas_cu;
    if (vistas >= (r.origen == "conditions" ? cupo_co : cupo_cu)) continue;
    ++vistas;
    if (!lineas.empty()) lineas += '\n';
    lineas += "- [" + r.id + "] " + r.texto;
  }
  const std::size_t ocultas = duras - vistas_co - vistas_cu;
  std::string b =
      "\n## LISTA DE VERIFICACIÓN FINAL — reglas obligatorias de TU negocio\n"
      "Antes de entregar tu respuesta, comprobá que cumple CADA regla aplicable. Si una no se cumple, "
      "corregí tu respuesta ANTES de entregarla. Estas reglas salen de la configuración del negocio y "
      "MANDAN sobre cualquier otro criterio:\n" +
      lineas;
  if (ocultas > 0) {
    b += "\n- […y " + std::to_string(ocultas) +
         " regla(s) obligatoria(s) más que no se muestran en esta lista. Si tu respuesta toca un tema que no aparece "
         "arriba, revisá el resto de tus instrucciones y no prometas nada que la configuración del negocio no "
         "respalde.]";
  }
  return b + "\n";
}

// Mode off returns before the database is touched. Shadow does the same work and logging as on but
// returns an empty string; without hard rules nothing is logged either.
std::string bloque_para_prompt_en(Modo modo, tl_db::DbOwner& db, std::string_view agente_id) {
  if (modo == Modo::off) return "";
  const Rubrica r = compilar_de(db, agente_id);
  const auto duras = std::count_if(r.reglas.begin(), r.reglas.end(), [](const Regla& x) { return x.dura; });
  if (duras == 0) return "";
  std::string bloque = bloque_checklist(r);
  bitacora::evento(bitacora::Nivel::Info, "reglas_config",
                   {{"modo", bitacora::Texto{std::string(nombre(modo))}},
                    {"reglas_duras", bitacora::Entero{static_cast<std::int64_t>(duras)}},
                    {"bloque_chars", bitacora::Entero{static_cast<std::int64_t>(utf8::caracteres(bloque))}},
                    {"handoff_permitido", bitacora::Logico{r.handoff_permitido}}});
  return modo == Modo::on ? bloque : std::string();
}

std::string bloque_para_prompt(tl_db::DbOwner& db, std::string_view agente_id) {
  return bloque_para_prompt_en(modo_checklist(), db, agente_id);
}

}  // namespace reglas_config
