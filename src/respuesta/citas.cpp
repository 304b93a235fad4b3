/*
 * Ties what the model wrote to the material it was given. prompt_final asks for an answer followed
 * by a marker and JSON quotations, separar takes that apart again, and revisar runs the general
 * review before it drops unbacked sentences through citas_validas and recortar_sin_cita. A
 * quotation belongs to a sentence by equal canonical form, not by position, which is why the model
 * is told to repeat each sentence whole. When nuevo is false, only the general review has an
 * effect.
 */
#include "src/respuesta/citas.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/patron.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/respuesta/agente_nuevo.h"
#include "src/respuesta/derivacion.h"
#include "src/respuesta/revision_final.h"

namespace agente_nuevo {

namespace {

constexpr std::string_view FENCE = "```";

// A search that fails counts as no match. `fin` is written only on a match.
std::optional<std::size_t> primera(const patron::Patron& p, const patron::Sujeto& s, std::size_t* fin = nullptr) {
  auto m = p.buscar(s);
  if (!m || !*m) return std::nullopt;
  if (fin) *fin = (*m)->fin();
  return (*m)->inicio();
}

// Sees a fence only at the very end, so callers trim white space first and again afterwards.
std::string_view sin_fences_al_final(std::string_view t) {
  while (t.ends_with(FENCE)) t.remove_suffix(FENCE.size());
  return t;
}

// Trims ASCII white space without copying: the result points into the caller's text, which must
// outlive it.
std::string_view recorte(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\f' || t[i] == '\v'))
    ++i;
  t.remove_prefix(i);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r' ||
                        t.back() == '\f' || t.back() == '\v'))
    t.remove_suffix(1);
  return t;
}

// A missing or non-text member reads as empty, so a malformed entry does not stop the others from
// being read.
std::string texto_de(const nlohmann::json& entrada, const char* clave) {
  const auto it = entrada.find(clave);
  return it != entrada.end() && it->is_string() ? utf8::recortar(it->get<std::string>()) : std::string();
}

// Unaccented singulars; unidad_de_dato deals with the plurals. The declared size must equal the
// number of entries, because spare slots would be empty texts and an empty unit would then match.
constexpr std::array<std::string_view, 18> UNIDADES = {"%",     "km",    "kg",     "cm",     "dia",     "mes",
                                                       "ano",   "hora",  "kilo",   "cuota",  "noche",   "gramo",
                                                       "litro", "metro", "semana", "minuto", "segundo", "kilometro"};

bool unidad_de_dato(std::string_view u) {
  auto en_lista = [](std::string_view x) { return std::find(UNIDADES.begin(), UNIDADES.end(), x) != UNIDADES.end(); };
  if (en_lista(u)) return true;
  // "meses" loses "es" and gives "mes"; "noches" would give "noch", misses, and is found as
  // "noche" by the next line.
  if (u.ends_with("es") && en_lista(u.substr(0, u.size() - 2))) return true;
  return u.ends_with("s") && en_lista(u.substr(0, u.size() - 1));
}

// Counts letters but stops at 2, the only threshold its caller tests: "5 a" gives 1, and a long
// sentence gives 2.
std::size_t letras(std::string_view t) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < t.size() && n < 2;) {
    const char32_t c = utf8::siguiente(t, i);
    if ((c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || (c >= 0xAA && unicode::es_alfabetico(c))) ++n;
  }
  return n;
}

// Both the quoted sentence and the reply's own sentence go through this form, so a change here
// affects both sides of the comparison alike.
std::string forma_de_frase(std::string_view frase) { return normalizar(persona::enlaces_planos(frase)); }

// Why the sentence must go, or nothing when its data are all backed by its quotations.
std::optional<std::string> sin_respaldo(std::string_view oracion, const std::vector<const Cita*>& suyas) {
  std::vector<std::string> citados;
  std::string citado;
  for (const Cita* c : suyas) {
    for (const Cantidad& q : cantidades(c->cita)) citados.push_back(q.valor);
    // The line break keeps the end of one quotation and the start of the next from reading as a
    // single link.
    if (!citado.empty()) citado += '\n';
    citado += utf8::minusculas(c->cita);
  }
  for (const Cantidad& q : cantidades(oracion)) {
    // A lone digit without a listed unit is not treated as a datum: "3 opciones" passes unquoted,
    // while "3 cuotas" and "15" need a quotation. The values must be equal, so a quoted 150 does
    // not back 15.
    const bool dato = q.con_decimales || q.cifras_enteras >= 2 || unidad_de_dato(q.unidad);
    if (dato && std::find(citados.begin(), citados.end(), q.valor) == citados.end())
      return "un número sin cita en su frase (" + std::to_string(q.cifras_enteras) + " cifras)";
  }
  // A reading that could not be made counts as unbacked: the datum is not shown unproven.
  const auto telefonos = revision_final::telefonos_con(oracion, true);
  if (!telefonos) return "un teléfono sin cita en su frase";
  if (!telefonos->empty()) {
    // If the quotations' phone numbers cannot be read, `respaldo` is empty and the sentence's
    // first phone number already counts as unbacked.
    const auto respaldo = revision_final::telefonos_con(citado, false);
    for (const std::string& t : *telefonos) {
      if (!respaldo || std::find(respaldo->begin(), respaldo->end(), t) == respaldo->end())
        return "un teléfono sin cita en su frase";
    }
  }
  const auto enlaces = revision_final::enlaces(oracion);
  if (!enlaces) return "un enlace o correo sin cita en su frase";
  for (const std::string& e : *enlaces) {
    // Both sides are in lower case, so a difference in capitals does not cost a link its backing.
    if (citado.find(utf8::minusculas(e)) == std::string::npos) return "un enlace o correo sin cita en su frase";
  }
  return std::nullopt;
}

}  // namespace

std::string prompt_final(bool nuevo, std::string_view instrucciones) {
  std::string p(instrucciones);
  if (!nuevo) return p;
  // The same constant is shown to the model and declared beside separar; a new marker must still
  // match the pattern that separar searches with.
  const std::string marca(MARCA_FUENTES);
  p += "\n\n══ CÓMO ENTREGAR TU RESPUESTA ══\n";
  p += "Antes de afirmar un dato del negocio (precio, horario, dirección, enlace, plazo, cantidad, condición, "
       "política), buscalo en las instrucciones y en el material de arriba. Si no está, no lo afirmes: decí que lo "
       "vas a confirmar o pasá la conversación a una persona como dicen tus instrucciones.\n";
  p += "Escribí primero la respuesta para el cliente, tal como la va a leer. Después, en un renglón aparte, escribí " +
       marca + " y a continuación un objeto JSON con las fuentes:\n";
  // separar reads exactly these keys, so the names here and there must change together.
  p += "{\"fuentes\": [{\"frase\": \"la frase de tu respuesta\", \"fuente\": \"" + std::string(CUSTOMER_JOURNEY) +
       ", o el nombre exacto del documento\", \"cita\": \"el texto copiado LITERAL de esa fuente\"}]}\n";
  // Whole sentences are requested because recortar_sin_cita compares whole sentences. Repeating
  // one for each source lets it gather several quotations for the same sentence.
  p += "Una entrada por cada oración que tenga un dato. En «frase», copiá la oración COMPLETA y EXACTA de tu "
       "respuesta, incluidos los paréntesis y las aclaraciones: no la resumas, no cites sólo un fragmento ni juntes "
       "dos oraciones. Si una oración usa varias fuentes, repetí esa misma oración completa en cada entrada, con la "
       "cita literal de cada fuente. Si la respuesta no tiene datos del negocio, {\"fuentes\": []}. El cliente no ve "
       "nada de lo que va después de " +
       marca + ", y a tu respuesta se le quita todo número, precio, fecha o enlace que no esté en una cita literal.";
  return p;
}

Entrega separar(bool nuevo, std::string_view respuesta) {
  Entrega e;
  if (!nuevo) {
    e.texto = std::string(respuesta);
    return e;
  }
  // An engine may write broken UTF-8; read it repaired so that a sources block is never shown for want of a match.
  const std::string reparada = utf8::reparar(respuesta);
  // From here on the views point into the local `reparada`; whatever is returned is copied into
  // strings first.
  respuesta = reparada;
  auto sujeto = patron::Sujeto::de(respuesta);
  std::optional<std::size_t> marca, bloque;
  std::size_t fin_marca = 0;
  if (sujeto) {
    marca = primera(marca_fuentes_re::R(), *sujeto, &fin_marca);
    bloque = primera(bloque_fuentes_re::R(), *sujeto);
  }
  if (!marca && !bloque) {
    e.texto = std::string(recorte(respuesta));
    return e;
  }
  // The earlier of the two ends the customer's text, and an absent one counts as the end of the
  // reply. For "Son 20 km.", a line break, the marker and JSON, the text is "Son 20 km." and the
  // JSON is read from after the marker.
  const std::size_t corte = std::min(marca.value_or(respuesta.size()), bloque.value_or(respuesta.size()));
  // Removes the opening fence left behind when the model put the marker inside a code block.
  e.texto = std::string(recorte(sin_fences_al_final(recorte(respuesta.substr(0, corte)))));
  // The marker is skipped but a bare block is kept, since it is itself the JSON. The "```json"
  // fence must go before the plain one, or the word "json" would stay in front of the data.
  std::string_view resto = recorte(respuesta.substr(marca ? fin_marca : *bloque));
  while (resto.starts_with("```json")) resto.remove_prefix(7);
  while (resto.starts_with(FENCE)) resto.remove_prefix(FENCE.size());
  resto = recorte(sin_fences_al_final(recorte(resto)));
  // Parsing without exceptions gives a discarded value on bad input; extraer_json then gets a
  // second try, and if that fails too the customer's text is still returned, without quotations.
  nlohmann::json valor = nlohmann::json::parse(resto, nullptr, false);
  if (valor.is_discarded()) {
    auto extraido = derivacion::extraer_json(resto);
    if (!extraido) return e;
    valor = std::move(*extraido);
  }
  // Points into `valor`, which must stay alive and unchanged until the loop ends. A bare array is
  // accepted as well as an object with "fuentes".
  const nlohmann::json* lista = nullptr;
  if (valor.is_array()) {
    lista = &valor;
  } else if (valor.is_object()) {
    const auto it = valor.find("fuentes");
    if (it != valor.end() && it->is_array()) lista = &*it;
  }
  if (!lista) return e;
  for (const nlohmann::json& entrada : *lista) {
    if (!entrada.is_object()) continue;
    Cita c{texto_de(entrada, "frase"), texto_de(entrada, "fuente"), texto_de(entrada, "cita")};
    // Only the quotation itself is required. One without a sentence can still be recorded as a
    // source, but it backs no sentence in recortar_sin_cita.
    if (!c.cita.empty()) e.citas.push_back(std::move(c));
  }
  return e;
}

std::vector<Cita> citas_validas(const std::vector<Cita>& citas, const Material& material) {
  std::vector<Cita> validas;
  if (citas.empty()) return validas;
  std::vector<std::string> textos;
  textos.reserve(material.entradas.size());
  // Kept parallel to material.entradas, so that one index serves both.
  for (const Entrada& e : material.entradas) textos.push_back(normalizar(e.texto));
  for (const Cita& c : citas) {
    const std::string forma = normalizar(c.cita);
    if (utf8::caracteres(forma) <= 5) continue;
    const Entrada* origen = nullptr;
    if (const Entrada* nombrada = material.resolver(c.fuente)) {
      // The subtraction needs resolver to return a pointer into material.entradas, not to a copy.
      const std::size_t i = static_cast<std::size_t>(nombrada - material.entradas.data());
      if (textos[i].find(forma) != std::string::npos) origen = nombrada;
    }
    // Runs only when the named source is unknown or does not hold the quotation; the first entry
    // in order then wins.
    for (std::size_t i = 0; !origen && i < textos.size(); ++i) {
      if (textos[i].find(forma) != std::string::npos) origen = &material.entradas[i];
    }
    if (origen) validas.push_back({c.frase, origen->nombre, c.cita});
  }
  return validas;
}

std::pair<std::optional<std::string>, std::vector<std::string>> recortar_sin_cita(std::string_view texto,
                                                                                  const std::vector<Cita>& citas) {
  std::vector<revision_final::Oracion> oraciones = revision_final::oraciones(texto);
  std::vector<std::string> formas;
  formas.reserve(citas.size());
  for (const Cita& c : citas) formas.push_back(forma_de_frase(c.frase));
  std::vector<std::string> motivos;
  for (revision_final::Oracion& o : oraciones) {
    const std::string forma = forma_de_frase(o.texto);
    std::vector<const Cita*> suyas;
    for (std::size_t i = 0; i < citas.size(); ++i) {
      // The empty check keeps a quotation without a sentence from matching a piece of text whose
      // form is also empty.
      if (!formas[i].empty() && formas[i] == forma) suyas.push_back(&citas[i]);
    }
    if (auto motivo = sin_respaldo(o.texto, suyas)) {
      motivos.push_back(std::move(*motivo));
      // Only the sentence is emptied. Its separator stays, so the neighbours do not run together,
      // and the replacements below reduce the leftover gaps.
      o.texto.clear();
    }
  }
  // With nothing removed, the text goes back exactly as it came, without the spacing changes
  // below.
  if (motivos.empty()) return {std::string(texto), {}};
  std::string rehecho;
  for (const revision_final::Oracion& o : oraciones) rehecho += o.texto + o.separador;
  // If a replacement fails, value_or keeps the text as it was before that step.
  rehecho = recortar_sin_cita_re::ESP().reemplazar(rehecho, " ").value_or(rehecho);
  rehecho = recortar_sin_cita_re::SALTOS().reemplazar(rehecho, "\n\n").value_or(rehecho);
  rehecho = utf8::recortar(rehecho);
  if (letras(rehecho) < 2) return {std::nullopt, std::move(motivos)};
  return {std::move(rehecho), std::move(motivos)};
}

revision_final::Revisada revisar(bool nuevo, std::string_view texto, const revision_final::Fuente& fuente,
                                 const std::vector<Cita>& citas, const Material& material) {
  revision_final::Revisada r = revision_final::revisar_en(true, texto, &fuente);
  if (!nuevo || utf8::recortar(r.respuesta).empty()) return r;
  // Either guard ends the review here, so its result is returned without looking at the
  // quotations.
  for (const validadores::Accion& a : r.acciones) {
    if (a.guard == "sin_nada_util_despues_de_recortar" || a.guard == "retener_lo_interno") return r;
  }
  auto [recortado, motivos] = recortar_sin_cita(r.respuesta, citas_validas(citas, material));
  if (motivos.empty()) return r;
  std::string juntos;
  for (const std::string& m : motivos) juntos += (juntos.empty() ? "" : "; ") + m;
  // Built before r.respuesta is overwritten, so the action keeps the text as it was before this
  // trim. The guard tells whether anything useful was left.
  validadores::Accion accion{recortado ? "dato_sin_cita_de_la_fuente" : "sin_nada_util_despues_de_recortar",
                             std::move(juntos), r.respuesta};
  r.respuesta = recortado.value_or(std::string());
  r.acciones.push_back(std::move(accion));
  return r;
}

}  // namespace agente_nuevo
