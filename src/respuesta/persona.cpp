/*
 * Turns an agent's stored settings into the system prompt and cleans the replies written with it.
 * `cargar` reads the rows, armar_persona checks and trims them into a Persona, and `armar` writes
 * that as prompt text in a fixed order. On the way back, `censurar` removes identifiers, internal
 * names and engine names, while terminar_respuesta leaves one greeting and flattens links. The
 * censoring passes share one convention: each returns a new text and raises a flag when it changed
 * something. They expect valid UTF-8, which is why the entry points repair their input first.
 */
#include "src/respuesta/persona.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "base/filas.h"
#include "base/texto.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/nucleo/bitacora.h"
#include "src/respuesta/persona_textos.h"
#include "src/respuesta/plegado.h"

namespace persona {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------------------------
// Loading

// The agent's own greeting comes as well: TRIM only takes spaces off, so a configured greeting of tabs or line
// breaks would otherwise hide it.
constexpr std::string_view SQL_AGENTE =
    "SELECT a.name, a.description, COALESCE(NULLIF(TRIM(c.greeting), ''), a.greeting) AS greeting, a.context, "
    "COALESCE(c.customer_journey, '') AS customer_journey, COALESCE(c.pronoun_type, '') AS pronoun_type, "
    "a.greeting AS greeting_agente FROM dulvo_agentes a LEFT JOIN dulvo_agente_config c ON c.agente_id = a.id";
// Unqualified: of the two tables joined, only the agents have these columns.
constexpr std::string_view AGENTE_DISPONIBLE = "is_active = 1 AND deleted_at IS NULL";
// The first parameter is the agent and the second the current time. A block with no expiry does
// not lapse, and one that expires exactly at that time is already out. Ordering by id last settles
// ties, so the same rows give the same prompt.
constexpr std::string_view SQL_BLOQUES =
    "SELECT kind, category, title, content FROM dulvo_persona\n"
    "      WHERE agente_id = ? AND is_active = 1 AND (expires_at IS NULL OR expires_at > ?)\n"
    "      ORDER BY priority, created_at, id";
constexpr std::string_view SQL_SALIENTES =
    "SELECT COUNT(*) AS n FROM dulvo_mensajes\n"
    "      WHERE conversacion_id = ? AND direction = 'outbound'";
constexpr std::string_view SQL_LIENZO = "SELECT nodes FROM dulvo_agente_canvas WHERE agente_id = ?";

bool en_blanco(std::string_view texto) { return utf8::recortar(texto).empty(); }

std::string texto_recortado(const tl_db::Fila& fila, std::string_view clave) {
  return utf8::recortar(filas::texto_de(fila, clave));
}

// A non-blank trimmed text of the JSON object under `clave`, or nothing.
std::optional<std::string> texto_de_nodo(const json& objeto, std::string_view clave) {
  const auto it = objeto.find(clave);
  if (it == objeto.end() || !it->is_string()) return std::nullopt;
  std::string t = utf8::recortar(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

// The canvas line of a task node with instructions: "**name:** instructions".
std::optional<std::string> linea_de_nodo(const json& nodo) {
  // Each level is checked before going down, so a node of an unexpected shape is skipped and does
  // not spoil the rest of the canvas.
  if (!nodo.is_object()) return std::nullopt;
  const auto data = nodo.find("data");
  if (data == nodo.end() || !data->is_object()) return std::nullopt;
  const auto form = data->find("formData");
  if (form == data->end() || !form->is_object()) return std::nullopt;
  const auto tipo = form->find("type");
  if (tipo == form->end() || !tipo->is_string() || tipo->get_ref<const std::string&>() != "task") return std::nullopt;
  const std::optional<std::string> tarea = texto_de_nodo(*form, "task_context");
  if (!tarea) return std::nullopt;
  // The heading falls back from "name" to "label" and then to a fixed word, since the instructions
  // are worth keeping without a title.
  std::string nombre = texto_de_nodo(*form, "name").value_or(texto_de_nodo(*form, "label").value_or("Bloque"));
  return "**" + nombre + ":** " + *tarea;
}

// Only the first row is used. Nodes keep the order of the stored array, which becomes their order
// in the prompt.
std::vector<std::string> lineas_del_lienzo(const tl_db::Filas& lienzos) {
  std::vector<std::string> lineas;
  if (lienzos.empty()) return lineas;
  const auto nodes = lienzos.front().find("nodes");
  if (nodes == lienzos.front().end() || !nodes->is_string()) return lineas;
  // The column holds JSON as text. With exceptions turned off, malformed JSON gives a discarded
  // value, which is not an array, so it leads to an empty canvas and not to a failed load.
  const json arbol = json::parse(utf8::reparar(nodes->get_ref<const std::string&>()), nullptr, false);
  if (!arbol.is_array()) return lineas;
  for (const json& nodo : arbol) {
    if (auto linea = linea_de_nodo(nodo)) lineas.push_back(std::move(*linea));
  }
  return lineas;
}

// A first contact unless the count reads as a positive number.
bool sin_salientes(const tl_db::Filas& cuentas) {
  if (cuentas.empty() || !cuentas.front().is_object() || cuentas.front().empty()) return true;
  // Takes the first column whatever its name, since the query returns just the count.
  const json& n = cuentas.front().begin().value();
  // The unsigned test comes first because the library also reports unsigned numbers as integers;
  // reading a huge one as signed could turn it negative.
  if (n.is_number_unsigned()) return n.get<std::uint64_t>() == 0;
  if (n.is_number_integer()) return n.get<std::int64_t>() <= 0;
  // Written as a negation so that a value that is not a number also counts as a first contact.
  if (n.is_number_float()) return !(n.get<double>() > 0);
  return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Censoring

bool es_letra_o_cifra(char32_t cp) { return unicode::es_alfabetico(cp) || unicode::es_numerico(cp); }

// The code point that ends just before byte `fin` of valid UTF-8 text.
char32_t anterior(std::string_view texto, std::size_t fin) {
  // `fin` must be above zero and on a character boundary; callers ask only when there is text
  // before it. In "añ" with `fin` 3, the loop passes the second byte of "ñ", the next step reaches
  // offset 1, and the whole "ñ" is read from there.
  std::size_t i = fin;
  while (i > 0 && (static_cast<unsigned char>(texto[i - 1]) & 0xC0) == 0x80) --i;
  if (i > 0) --i;
  return utf8::siguiente(texto, i);
}

void anadir_clase(std::vector<std::string>& clases, std::string_view clase) {
  if (std::find(clases.begin(), clases.end(), clase) == clases.end()) clases.emplace_back(clase);
}

// Removes each known identifier wherever it occurs, even inside a longer word, ignoring ASCII
// case. Identifiers are handled one after another, each on the text left by the one before.
std::string sin_identificadores(std::string_view texto, const std::vector<std::string>& identificadores, bool& quito) {
  std::string actual(texto);
  for (const std::string& crudo : identificadores) {
    // Very short identifiers are ignored, because they would also occur in ordinary words and
    // numbers.
    if (crudo.size() < 4) continue;
    const std::string buscado = unicode::minusculas_ascii(utf8::reparar(crudo));
    // The search runs on the lower-cased copy and the cut on the original, so both must have the
    // same byte length. Lower-casing only ASCII letters keeps it.
    const std::string bajo = unicode::minusculas_ascii(actual);
    std::string salida;
    std::size_t desde = 0;
    for (std::size_t p = bajo.find(buscado); p != std::string::npos; p = bajo.find(buscado, desde)) {
      salida.append(actual, desde, p - desde);
      desde = p + buscado.size();
      quito = true;
    }
    salida.append(actual, desde);
    actual = std::move(salida);
  }
  return actual;
}

bool es_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Looks for 8-4-4-4-12 hexadecimal groups joined by hyphens, 36 bytes in all, from every start
// that leaves room for them. That bound is also what keeps the indexing inside the text.
bool lleva_uuid(std::string_view nucleo) {
  static constexpr std::array<std::size_t, 5> GRUPOS = {8, 4, 4, 4, 12};
  for (std::size_t inicio = 0; inicio + 36 <= nucleo.size(); ++inicio) {
    std::size_t i = inicio;
    bool es = true;
    for (std::size_t g = 0; g < GRUPOS.size() && es; ++g) {
      if (g > 0 && nucleo[i++] != '-') es = false;
      for (std::size_t k = 0; k < GRUPOS[g] && es; ++k) es = es_hex(nucleo[i++]);
    }
    // One more hexadecimal digit on the right means that the last group is longer than twelve, so
    // the match is refused. The left side is not tested, so leading characters do not hide an
    // identifier.
    if (es && (i == nucleo.size() || !es_hex(nucleo[i]))) return true;
  }
  return false;
}

// The suffixes are looked for anywhere in the core, so a device part or trailing characters do not
// prevent a match.
bool lleva_jid(std::string_view nucleo) {
  const std::string bajo = unicode::minusculas_ascii(nucleo);
  for (std::string_view sufijo : {"@g.us", "@lid", "@broadcast", "@s.whatsapp.net"}) {
    if (bajo.find(sufijo) != std::string::npos) return true;
  }
  return false;
}

// Tests each dot-separated piece, so a qualified name such as "main.dulvo_agentes" is caught by
// its second piece. The prefix must open the piece: "mi_dulvo_x" is accepted as ordinary text.
bool lleva_nombre_interno(std::string_view nucleo) {
  const std::string bajo = unicode::minusculas_ascii(nucleo);
  std::string_view resto = bajo;
  for (;;) {
    const std::size_t punto = resto.find('.');
    const std::string_view pieza = resto.substr(0, punto);
    for (std::string_view prefijo : {"dulvo_", "sw_", "sqlite_"}) {
      if (pieza.starts_with(prefijo)) return true;
    }
    if (punto == std::string_view::npos) return false;
    resto.remove_prefix(punto + 1);
  }
}

// These characters can begin or end a word's core. Others, such as hyphens, stay in the core when
// they lie between two of these, which is how a hyphenated identifier reaches its test in one
// piece.
bool de_nucleo(char32_t cp) { return es_letra_o_cifra(cp) || cp == U'.' || cp == U'@' || cp == U'_'; }

// The text with every word whose core `lleva` accepts dropped; the white space between words stays as it was.
template <typename F>
std::string sin_palabras(std::string_view texto, F&& lleva, bool& quito) {
  std::string salida;
  salida.reserve(texto.size());
  std::size_t i = 0;
  while (i < texto.size()) {
    const std::size_t antes = i;
    const char32_t cp = utf8::siguiente(texto, i);
    if (utf8::es_blanco(cp)) {
      salida.append(texto, antes, i - antes);
      continue;
    }
    // A word: up to the next white space, with its core between its first and last core character.
    std::size_t fin = antes, nucleo_ini = std::string_view::npos, nucleo_fin = 0;
    // `fin` ends up after the last character of the word, while the core leaves out surrounding
    // punctuation: in "(dulvo_agentes)," the core is "dulvo_agentes".
    for (std::size_t j = antes; j < texto.size();) {
      const std::size_t k = j;
      const char32_t c = utf8::siguiente(texto, j);
      if (utf8::es_blanco(c)) break;
      if (de_nucleo(c)) {
        if (nucleo_ini == std::string_view::npos) nucleo_ini = k;
        nucleo_fin = j;
      }
      fin = j;
    }
    i = fin;
    // The whole word goes, punctuation included, and the spaces on both sides remain. `espaciado`
    // joins them at the end of the censoring.
    if (nucleo_ini != std::string_view::npos && lleva(texto.substr(nucleo_ini, nucleo_fin - nucleo_ini))) {
      quito = true;
      continue;
    }
    salida.append(texto, antes, fin - antes);
  }
  return salida;
}

// The engine and vendor names, as their words, in the order they are tried.
const std::vector<std::vector<std::string_view>>& nombres_de_proveedor() {
  // A longer name must come before any shorter one it begins with. Otherwise the short name would
  // be replaced first and the rest of the long one would be left behind in the reply.
  static const std::vector<std::vector<std::string_view>> nombres = {
      {"claude", "code"}, {"codex", "cli"}, {"anthropic"}, {"deepseek"}, {"chat", "gpt"}, {"open", "ai"},
      {"claude"},         {"codex"},        {"gpt", "4o"}, {"gpt", "4"}, {"gpt"}};
  return nombres;
}

// A run of the text that the vendor passes either may still change (libre) or must leave as it is: the agent's name,
// written by an earlier pass or by the answer itself.
struct Tramo {
  std::string texto;
  bool fijo = false;
};

// Where the name written with `palabras` occurs in `tramo` (its ASCII-lowered copy `bajo`) at `p`, the end of the
// whole span when it holds there. `antes` and `despues` are the characters around the run (0: none).
std::optional<std::size_t> nombre_en(std::string_view tramo, std::string_view bajo, std::size_t p,
                                     const std::vector<std::string_view>& palabras, char32_t antes, char32_t despues) {
  // The name must stand alone. At the start of the run the character before it is the last one of
  // the neighbouring run, so a split between runs does not count as a word boundary.
  const char32_t previo = p > 0 ? anterior(tramo, p) : antes;
  if (previo != 0 && es_letra_o_cifra(previo)) return std::nullopt;
  std::size_t fin = p + palabras[0].size();
  // Between two words any run of spaces, hyphens, dots and underscores is accepted, including
  // none, so joined and separated spellings both match. The first word is not compared again,
  // because the caller found `p` by searching for it.
  for (std::size_t w = 1; w < palabras.size(); ++w) {
    while (fin < bajo.size() && (bajo[fin] == ' ' || bajo[fin] == '-' || bajo[fin] == '.' || bajo[fin] == '_')) ++fin;
    if (bajo.compare(fin, palabras[w].size(), palabras[w]) != 0) return std::nullopt;
    fin += palabras[w].size();
  }
  std::size_t j = fin;
  // A letter or digit straight after the name refuses the match, so a word that merely begins like
  // a name is kept. Punctuation, underscores and the end of the text are accepted.
  const char32_t siguiente = fin < tramo.size() ? utf8::siguiente(tramo, j) : despues;
  if (siguiente != 0 && es_letra_o_cifra(siguiente)) return std::nullopt;
  return fin;
}

char32_t ultimo_de(const std::vector<Tramo>& tramos, std::size_t t) {
  return t > 0 && !tramos[t - 1].texto.empty() ? anterior(tramos[t - 1].texto, tramos[t - 1].texto.size()) : 0;
}
char32_t primero_de(const std::vector<Tramo>& tramos, std::size_t t) {
  if (t + 1 >= tramos.size() || tramos[t + 1].texto.empty()) return 0;
  std::size_t i = 0;
  return utf8::siguiente(tramos[t + 1].texto, i);
}

// Joins neighbouring free runs, so a later pass can still find a name whose words were added in
// two steps. Fixed runs stay separate, which is what protects them.
void sumar(std::vector<Tramo>& tramos, std::string texto, bool fijo) {
  if (texto.empty()) return;
  if (!fijo && !tramos.empty() && !tramos.back().fijo) {
    tramos.back().texto += texto;
    return;
  }
  tramos.push_back({std::move(texto), fijo});
}

// One name's pass: every occurrence in the free runs is replaced by `por` (as a fixed run) or, with `por` absent,
// only marked fixed.
std::vector<Tramo> pasar_nombre(const std::vector<Tramo>& tramos, const std::vector<std::string_view>& palabras,
                                const std::optional<std::string>& por, bool& cambio) {
  std::vector<Tramo> salida;
  for (std::size_t t = 0; t < tramos.size(); ++t) {
    const Tramo& tramo = tramos[t];
    // Fixed runs are copied without searching them, so a name written by an earlier pass cannot be
    // replaced again.
    if (tramo.fijo) {
      salida.push_back(tramo);
      continue;
    }
    const std::string bajo = unicode::minusculas_ascii(tramo.texto);
    // The neighbours come from the input runs, not from the output being built, so boundaries are
    // judged on the text as it was before this pass.
    const char32_t antes = ultimo_de(tramos, t), despues = primero_de(tramos, t);
    std::size_t desde = 0;
    for (std::size_t p = bajo.find(palabras[0]); p != std::string::npos; p = bajo.find(palabras[0], desde)) {
      const std::optional<std::size_t> fin = nombre_en(tramo.texto, bajo, p, palabras, antes, despues);
      if (!fin) {
        // Here the first word was found but not the full name. The search moves past that word
        // only, so a real occurrence further on is still found, and the skipped text stays free
        // for later passes.
        sumar(salida, tramo.texto.substr(desde, p + palabras[0].size() - desde), false);
        desde = p + palabras[0].size();
        continue;
      }
      sumar(salida, tramo.texto.substr(desde, p - desde), false);
      if (por) {
        // An empty name leaves nothing to keep apart: the text on both sides joins, as after a deletion.
        if (!por->empty()) salida.push_back({*por, true});
        cambio = true;
      } else {
        // The original spelling is kept, not the lower-cased copy. `cambio` is not raised, since
        // the visible text is the same.
        salida.push_back({tramo.texto.substr(p, *fin - p), true});
      }
      desde = *fin;
    }
    sumar(salida, tramo.texto.substr(desde), false);
  }
  return salida;
}

// Whether some engine or vendor name occurs in the text as the vendor pass reads it.
bool nombra_un_proveedor(std::string_view texto) {
  // Each name is tried on the original text and the result is thrown away; only the flag matters.
  // The empty replacement is there to raise it.
  for (const auto& palabras : nombres_de_proveedor()) {
    bool cambio = false;
    (void)pasar_nombre({{std::string(texto), false}}, palabras, std::string(), cambio);
    if (cambio) return true;
  }
  return false;
}

std::string sin_proveedores(std::string_view texto, std::string_view nombre, bool& cambio) {
  std::vector<Tramo> tramos = {{std::string(texto), false}};
  // An agent whose own name reads as an engine's keeps it where the answer writes it: those places are set aside
  // first, and no pass reads the name it wrote, or each would write it again inside itself.
  const std::string propio = utf8::recortar(nombre);
  if (!propio.empty() && nombra_un_proveedor(propio)) {
    // The pass receives a view into this string, so it has to live until the call returns. The
    // whole name is passed as a single word, so its inner spaces must match exactly.
    const std::string bajo = unicode::minusculas_ascii(propio);
    bool nada = false;
    tramos = pasar_nombre(tramos, {bajo}, std::nullopt, nada);
  }
  const std::string por(nombre);
  // Each pass receives the runs left by the previous one. Replacements are fixed runs, so an agent
  // name that contains an engine word is not expanded again by a later pass.
  for (const auto& palabras : nombres_de_proveedor()) tramos = pasar_nombre(tramos, palabras, por, cambio);
  std::string salida;
  for (const Tramo& t : tramos) salida += t.texto;
  return salida;
}

bool pega_a_la_izquierda(char32_t cp) {
  return cp == U'!' || cp == U')' || cp == U',' || cp == U'.' || cp == U':' || cp == U';' || cp == U'?';
}

std::u32string sin_blancos_al_final(std::u32string linea) {
  while (!linea.empty() && unicode::es_blanco(linea.back())) linea.pop_back();
  return linea;
}

// Normalises each line separately: indentation goes, inner runs of spaces and tabs become one
// space, and none is left before closing punctuation. "Hola  , soy\t Ana " becomes "Hola, soy
// Ana". Line feeds between lines are kept, so paragraphs survive; only the ends of the whole text
// are trimmed.
std::string espaciado(std::string_view texto) {
  const std::u32string cps = utf8::decodificar(texto);
  std::u32string salida;
  salida.reserve(cps.size());
  std::size_t i = 0;
  for (;;) {
    const std::size_t fin_linea = std::min(cps.find(U'\n', i), cps.size());
    std::u32string linea;
    std::size_t k = i;
    while (k < fin_linea && (cps[k] == U' ' || cps[k] == U'\t')) ++k;
    while (k < fin_linea) {
      if (cps[k] != U' ' && cps[k] != U'\t') {
        linea += cps[k++];
        continue;
      }
      while (k < fin_linea && (cps[k] == U' ' || cps[k] == U'\t')) ++k;
      // The end-of-line test comes first so that nothing is read beyond the line. The space added
      // in that case is taken off again by sin_blancos_al_final.
      if (k == fin_linea || !pega_a_la_izquierda(cps[k])) linea += U' ';
    }
    salida += sin_blancos_al_final(std::move(linea));
    if (fin_linea == cps.size()) break;
    salida += U'\n';
    i = fin_linea + 1;
  }
  return utf8::recortar(utf8::codificar(salida));
}

// ---------------------------------------------------------------------------------------------------------------
// Finishing

std::size_t caracteres(std::string_view texto) { return utf8::decodificar(texto).size(); }

bool es_emoji_de_saludo(char32_t cp) { return (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0x1F300 && cp <= 0x1FAFF); }

bool cierra_el_saludo(char32_t cp) {
  switch (cp) {
    case U'!':
    case U'"':
    case U'\'':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U']':
    case U'}':
    case U'’':
    case U'”':
    case U'…':
    case U'»':
      return true;
    default:
      return false;
  }
}

// These are skipped after the closing marks, up to the start of the remaining sentence. "¿" is
// left out on purpose of both sets in effect: a question that follows the greeting keeps its
// opening mark.
bool antecede_al_resto(char32_t cp) {
  return unicode::es_blanco(cp) || cp == U'!' || cp == U',' || cp == U'.' || cp == U'¡' || es_emoji_de_saludo(cp);
}

// The reply without the configured greeting at its start, or nothing when it does not open with it.
std::optional<std::string> sin_saludo_repetido(const std::u32string& respuesta, std::string_view saludo) {
  const std::string plegado_saludo = plegado::minusculas_sin_tildes(saludo);
  if (plegado_saludo.empty()) return std::nullopt;
  // The reply's version of the greeting may take up to 12 characters more than the configured one
  // and still be recognised, since folded forms are compared.
  const std::size_t tope = std::min(respuesta.size(), caracteres(saludo) + 12);
  if (!plegado::minusculas_sin_tildes(utf8::codificar(respuesta.substr(0, tope))).starts_with(plegado_saludo)) {
    return std::nullopt;
  }
  // The cut has to be made in the raw reply, while the match is on folded text whose length may
  // differ. Prefixes are therefore folded one by one until one equals the folded greeting. If none
  // does within the window, the reply is left alone.
  std::size_t k = 1;
  while (k <= tope && plegado::minusculas_sin_tildes(utf8::codificar(respuesta.substr(0, k))) != plegado_saludo) ++k;
  if (k > tope) return std::nullopt;
  // The greeting must end at a word boundary. With "Hola" configured, a reply opening with
  // "Holanda" matches four letters, but the "n" that follows stops the removal.
  if (k < respuesta.size() && es_letra_o_cifra(respuesta[k])) return std::nullopt;
  while (k < respuesta.size() && cierra_el_saludo(respuesta[k])) ++k;
  while (k < respuesta.size() && antecede_al_resto(respuesta[k])) ++k;
  // A reply that held only the greeting gives an empty text, which differs from nothing: the
  // caller sees that a greeting was removed.
  return con_mayuscula(utf8::codificar(respuesta.substr(k)));
}

std::string expresion_de_saludo_suelto() {
  const std::string blanco = "[" + std::string(patron::CLASE_BLANCO) + "]";
  const std::string nombre =
      "(?:[A-ZÁÉÍÓÚÑ][a-záéíóúñ]+|(?i:amig[oa]s?|mae|lind[oa]|querid[oa]|señor(?:a|ita)?|don|doña))";
  // Matches a greeting at the very start, followed by up to two names or forms of address. It must
  // then reach punctuation or the end of the line, so "Hola, Ana. Tenemos envíos" loses "Hola,
  // Ana. " while "Hola te ayudo" is untouched. Longer greetings precede "buenas" in the
  // alternatives, names need their capital letter although greetings ignore case, and the last
  // class also takes spaces and emoji.
  return "(?m)\\A" + blanco + "*¡?" + blanco + "*(?i:buenas tardes|buenas noches|buenos d[ií]as|buenas|hola)(?:,?" +
         blanco + "+" + nombre + "(?:" + blanco + "+" + nombre + ")?)?" + blanco + "*(?:[!.,]+|$)[" +
         std::string(patron::CLASE_BLANCO) + "\\x{1F300}-\\x{1FAFF}\\x{2600}-\\x{27BF}]*";
}

std::string sin_barras_finales(std::string_view texto) {
  while (texto.ends_with('/')) texto.remove_suffix(1);
  return std::string(texto);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

std::optional<std::string> opcional(const tl_db::Fila& fila, std::string_view clave) {
  if (!fila.is_object()) return std::nullopt;
  return texto_de_nodo(fila, clave);
}

// Works only on rows already read, without touching the database. A missing agent or a blank name
// is an error; other blank fields are accepted. Skills, episode, rules and complement are not set
// here, so a caller that wants them in the prompt must fill them before `armar`.
std::expected<Persona, std::string> armar_persona(std::string_view agente, const tl_db::Filas& agentes,
                                                  const tl_db::Filas& bloques, const tl_db::Filas& cuentas,
                                                  const tl_db::Filas& lienzos) {
  if (agentes.empty()) return std::unexpected("no hay agente disponible con id " + std::string(agente));
  const tl_db::Fila& fila = agentes.front();
  Persona p;
  p.name = texto_recortado(fila, "name");
  if (p.name.empty()) return std::unexpected("el agente " + std::string(agente) + " no tiene nombre");
  p.description = texto_recortado(fila, "description");
  p.greeting = texto_recortado(fila, "greeting");
  if (p.greeting.empty()) p.greeting = texto_recortado(fila, "greeting_agente");
  p.context = texto_recortado(fila, "context");
  p.customer_journey = texto_recortado(fila, "customer_journey");
  p.pronoun_type = texto_recortado(fila, "pronoun_type");
  p.primer_contacto = sin_salientes(cuentas);
  p.lienzo = lineas_del_lienzo(lienzos);
  for (const tl_db::Fila& b : bloques) {
    std::string content = texto_recortado(b, "content");
    // Blocks without content are dropped here, so `armar` does not write an empty bullet for them.
    if (content.empty()) continue;
    p.bloques.push_back(
        {texto_recortado(b, "kind"), std::move(content), opcional(b, "category"), opcional(b, "title")});
  }
  return p;
}

// Makes four reads and stops at the first that fails, with a prefix in the error that tells which
// one it was. An agent that is inactive or deleted gives no row, and armar_persona reports that as
// unavailable.
std::expected<Persona, std::string> cargar(tl_db::DbOwner& db, std::string_view agente, std::string_view conversacion,
                                           std::string_view ahora) {
  const std::string sql_agente = std::string(SQL_AGENTE) + " WHERE a.id = ? AND " + std::string(AGENTE_DISPONIBLE);
  auto agentes = db.select(sql_agente, json::array({agente}));
  if (!agentes) return std::unexpected("persona del agente: " + agentes.error());
  auto bloques = db.select(SQL_BLOQUES, json::array({agente, ahora}));
  if (!bloques) return std::unexpected("bloques de persona: " + bloques.error());
  auto cuentas = db.select(SQL_SALIENTES, json::array({conversacion}));
  if (!cuentas) return std::unexpected("saludo inicial: " + cuentas.error());
  auto lienzos = db.select(SQL_LIENZO, json::array({agente}));
  if (!lienzos) return std::unexpected("lienzo del agente: " + lienzos.error());
  return armar_persona(agente, *agentes, *bloques, *cuentas, *lienzos);
}

std::string armar(const Persona& p) {
  namespace tx = textos;
  std::string s;
  s.reserve(p.context.size() + 512);
  s.append(tx::NOMBRE).append(p.name).append(".");
  if (!p.description.empty()) s.append("\n").append(p.description);
  s.append("\n").append(tx::IDENTIDAD).append("\n").append(tx::NO_INVENTAR);

  // Two lists are collected before writing so that each section comes out together. The business
  // list starts with the context, then the canvas lines, then the blocks that are not reminders,
  // in their loaded order.
  std::vector<std::string> negocio, datos;
  if (!p.context.empty()) negocio.push_back(p.context);
  for (const std::string& linea : p.lienzo) negocio.push_back(linea);
  for (const Bloque& b : p.bloques) {
    if (b.kind == "item_to_remember") {
      // A title is left out when it is absent, has 60 bytes or more, or already appears in the
      // content. "Horario" with "9 a 18" gives "- Horario: 9 a 18", but with "El horario es de 9 a
      // 18" only the content is written.
      const bool sin_titulo = !b.title || b.title->size() >= 60 ||
                              utf8::minusculas(b.content).find(utf8::minusculas(*b.title)) != std::string::npos;
      datos.push_back(sin_titulo ? "- " + b.content : "- " + *b.title + ": " + b.content);
    } else {
      negocio.push_back(b.category ? "- " + *b.category + ": " + b.content : "- " + b.content);
    }
  }
  const auto seccion = [&s](std::string_view titulo, const std::vector<std::string>& items) {
    // An empty list writes nothing, so the prompt has no heading without content under it.
    if (items.empty()) return;
    s.append("\n\n").append(titulo).append("\n");
    for (std::size_t i = 0; i < items.size(); ++i) s.append(i ? "\n" : "").append(items[i]);
  };
  seccion(tx::TITULO_NEGOCIO, negocio);
  seccion(tx::TITULO_DATOS, datos);
  if (p.primer_contacto && !p.greeting.empty()) {
    s.append("\n\n").append(tx::TITULO_SALUDO).append(tx::NOTA_SALUDO).append(p.greeting);
  }
  s.append("\n\n").append(tx::TITULO_GENERALES).append(tx::NOTA_REGLAS);

  // One counter numbers the pronoun rule and the house rules. With a known pronoun the house rules
  // start at 2; with an unknown or blank one no pronoun rule is written and they start at 1.
  std::uint32_t numero = 1;
  const auto regla = [&](std::string_view texto) {
    s.append(std::to_string(numero++)).append(". ").append(texto).append("\n");
  };
  const std::string pronombre = utf8::recortar(utf8::minusculas(p.pronoun_type));
  if (pronombre == "tu" || pronombre == "tú") {
    regla(tx::PRONOMBRE_TU);
  } else if (pronombre == "vos") {
    regla(tx::PRONOMBRE_VOS);
  } else if (pronombre == "usted" || pronombre == "formal") {
    regla(tx::PRONOMBRE_USTED);
  }
  for (std::string_view texto : tx::REGLAS_DE_LA_CASA) regla(texto);

  // From here on each optional part brings its own leading line breaks, so an absent part leaves
  // no gap.
  const std::string bloque = habilidades::bloque(p.habilidades);
  if (!bloque.empty()) s.append("\n\n").append(bloque);
  if (!p.customer_journey.empty()) {
    s.append("\n\n").append(tx::TITULO_JOURNEY).append(tx::PRIORIDAD_JOURNEY).append(tx::INTRO_JOURNEY);
    s.append(p.customer_journey);
  }
  if (!p.episodio.empty()) s.append("\n").append(p.episodio);
  if (!p.reglas.empty()) s.append("\n").append(p.reglas);
  if (!p.complemento.empty()) s.append("\n\n").append(p.complemento);
  return s;
}

Censurado censurar(std::string_view texto, std::string_view nombre, const std::vector<std::string>& identificadores) {
  Censurado c;
  // Repairing comes first because the passes below step through the text character by character
  // and cut it at byte offsets.
  std::string t = utf8::reparar(texto);
  bool quito = false;
  t = sin_identificadores(t, identificadores, quito);
  if (quito) anadir_clase(c.clases, "id_crudo");
  // The flag is cleared before each pass so that every class is reported on its own evidence.
  const std::pair<std::string_view, bool (*)(std::string_view)> pasadas[] = {
      {"uuid", lleva_uuid}, {"jid", lleva_jid}, {"nombre_interno", lleva_nombre_interno}};
  for (const auto& [clase, lleva] : pasadas) {
    quito = false;
    t = sin_palabras(t, lleva, quito);
    if (quito) anadir_clase(c.clases, clase);
  }
  quito = false;
  // Runs after the word passes, so the agent name it writes is not itself examined as an
  // identifier or internal name.
  t = sin_proveedores(t, utf8::reparar(nombre), quito);
  if (quito) anadir_clase(c.clases, "proveedor");
  // Spacing is normalised last, to close the gaps left by the removals. It also runs when nothing
  // was removed, so the result is trimmed either way.
  c.texto = espaciado(t);
  return c;
}

// Writes one event for each class, with the class and the engine only; the removed text does not
// go into the log.
void anotar(const std::vector<std::string>& clases, std::string_view cli) {
  for (const std::string& clase : clases) {
    bitacora::evento(bitacora::Nivel::Aviso, "persona_censura",
                     {{"clase", bitacora::Texto{clase}}, {"cli", bitacora::Texto{std::string(cli)}}});
  }
}

const patron::Patron& saludo_suelto_re() {
  static const patron::Patron p("persona::saludo_suelto_re", expresion_de_saludo_suelto());
  return p;
}

namespace enlaces_planos_re {
const patron::Patron& C() {
  // Group 1 is the visible text, at most 120 characters on one line, and group 2 the address,
  // which ends at the first closing parenthesis or blank.
  static const patron::Patron p("persona::enlaces_planos::C", "\\[([^\\]\\n]{1,120})\\]\\((https?://[^)" +
                                                                  std::string(patron::CLASE_BLANCO) + "]+)\\)");
  return p;
}
}  // namespace enlaces_planos_re

// Capitalises the first word only when it is plainly an ordinary lower-case word, and otherwise
// returns the text as it came. "¿qué tal?" becomes "¿Qué tal?", while "3 cosas" does not change
// because a digit comes before the first letter.
std::string con_mayuscula(std::string_view texto) {
  const std::u32string cps = utf8::decodificar(texto);
  std::size_t letra = 0;
  while (letra < cps.size() && !unicode::es_alfabetico(cps[letra])) {
    if (cps[letra] != U'¿' && cps[letra] != U'¡') return std::string(texto);
    ++letra;
  }
  if (letra == cps.size()) return std::string(texto);
  std::size_t fin = letra;
  while (fin < cps.size() && !unicode::es_blanco(cps[fin])) ++fin;
  // Punctuation at the end of the word is set aside, so "claro," still counts as a plain word.
  while (fin > letra && (cps[fin - 1] == U'!' || cps[fin - 1] == U',' || cps[fin - 1] == U'.' || cps[fin - 1] == U':' ||
                         cps[fin - 1] == U';' || cps[fin - 1] == U'?')) {
    --fin;
  }
  const std::u32string_view palabra = std::u32string_view(cps).substr(letra, fin - letra);
  if (palabra.empty()) return std::string(texto);
  // A capital, digit or inner mark suggests a brand, a code or an address, whose spelling must not
  // be altered.
  for (char32_t cp : palabra) {
    if (!unicode::es_alfabetico(cp) || !unicode::es_minuscula(cp)) return std::string(texto);
  }
  if (palabra.starts_with(U"http") || palabra.starts_with(U"www")) return std::string(texto);
  std::u32string salida = cps.substr(0, letra);
  // Only one character is taken from the source, but its upper-case form is appended as a string
  // and so may be longer.
  salida += unicode::mayusculas(palabra.substr(0, 1));
  salida += std::u32string_view(cps).substr(letra + 1);
  return utf8::codificar(salida);
}

// Makes sure a first reply opens with the configured greeting once, and that later replies do not
// repeat it. With "¡Hola! Soy Ana" configured, a first reply "Buenas tardes. Sí, hacemos envíos."
// loses its own greeting and becomes the configured one, a blank line and "Sí, hacemos envíos."
std::string un_solo_saludo(std::string_view respuesta, std::string_view saludo, bool primer_contacto) {
  const std::string configurado = utf8::recortar(saludo);
  std::string r = utf8::recortar(respuesta);
  // Without a configured greeting the model's own is the only one, so it stays.
  if (configurado.empty()) return r;
  // Done on every turn, before the first-contact test, because a repeated greeting is unwanted
  // later in the conversation too.
  if (auto sin = sin_saludo_repetido(utf8::decodificar(r), configurado)) r = std::move(*sin);
  if (!primer_contacto) return r;
  // A search that runs out of its limits leaves the model's greeting where it is: a second greeting is a
  // blemish, a lost sentence is not.
  const auto sujeto = patron::Sujeto::de(r);
  if (sujeto) {
    const auto suelto = saludo_suelto_re().buscar(*sujeto);
    if (suelto && *suelto) {
      const std::string despues =
          std::string(tl_db::texto::sin_blancos_al_inicio(std::string_view(r).substr((*suelto)->fin())));
      const std::size_t largo = caracteres(utf8::recortar(std::string_view(r).substr(0, (*suelto)->fin())));
      // The loose greeting is removed only if text follows it and it is shorter than 31
      // characters, so a reply made of nothing but a greeting is not emptied here.
      if (!despues.empty() && largo < 31) r = con_mayuscula(despues);
    }
  }
  if (r.empty()) return configurado;
  return configurado + "\n\n" + r;
}

std::string enlaces_planos(std::string_view texto) {
  const std::string t = utf8::reparar(texto);
  const auto enlaces = enlaces_planos_re::C().todas(t);
  // If the search fails the links stay in their bracketed form, so no text is lost.
  if (!enlaces) return t;
  std::string salida;
  std::size_t desde = 0;
  for (const patron::Coincidencia& m : *enlaces) {
    const std::string texto_del_enlace = utf8::recortar(*m.texto(t, 1));
    const std::string_view direccion = *m.texto(t, 2);
    salida.append(t, desde, m.inicio() - desde);
    // When the visible text is the address itself, with or without a final slash, or starts with
    // "http", writing both would repeat it, so only the address is kept. Otherwise
    // "[Catálogo](dirección)" becomes "Catálogo: dirección".
    if (sin_barras_finales(texto_del_enlace) == sin_barras_finales(direccion) || texto_del_enlace.starts_with("http")) {
      salida.append(direccion);
    } else {
      salida.append(texto_del_enlace).append(": ").append(direccion);
    }
    desde = m.fin();
  }
  salida.append(t, desde);
  return salida;
}

std::string terminar_respuesta(std::string_view respuesta, const Persona& persona) {
  // Links are flattened after the greeting is added, so a link inside the configured greeting is
  // treated as well.
  return enlaces_planos(un_solo_saludo(respuesta, persona.greeting, persona.primer_contacto));
}

// True when there is at least one source of substance: an active skill with instructions, context,
// journey, rules, a canvas line or a block. A name, description or greeting alone is not enough.
bool tiene_algo_que_decir(const Persona& p) {
  const auto con_texto = [](std::string_view t) { return !en_blanco(t); };
  return std::any_of(p.habilidades.begin(), p.habilidades.end(),
                     [&](const habilidades::EnTurno& h) { return h.activa && con_texto(h.instrucciones); }) ||
         con_texto(p.context) || con_texto(p.customer_journey) || con_texto(p.reglas) ||
         std::any_of(p.lienzo.begin(), p.lienzo.end(), con_texto) ||
         std::any_of(p.bloques.begin(), p.bloques.end(), [&](const Bloque& b) { return con_texto(b.content); });
}

}  // namespace persona
