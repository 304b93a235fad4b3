/*
 * Reads one model answer from its end backwards and turns the marked JSON tails into checked
 * questions, proposals and contradictions. partir trims the answer, colas takes tails off the end
 * until one breaks the grammar, and the list is then reversed so that items are gathered in
 * reading order. Items go through a reader of their own kind, which gives none to drop them, and
 * names are resolved against the Config snapshot. The caps and the rule that questions cancel
 * proposals come next, and the shown text is chosen last because it depends on what survived.
 */
#include "src/ingeniero/ingeniero_partir.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_texto.h"
#include "base/texto.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace ingeniero {

namespace {

// Applied twice: to the raw items of one change tail, and again to the total once the tails are
// joined.
constexpr std::size_t MAX_PROPUESTAS = 3;
constexpr std::size_t MAX_PREGUNTAS = 3;
constexpr std::size_t MAX_CONTRADICCIONES = 5;
// Counts accepted options only, so a malformed or repeated one does not use up a place.
constexpr std::size_t MAX_OPCIONES = 4;

// Parsing and freeing a JSON value recurse once per level: a tail nested deeper than any honest answer is treated
// as one that does not parse, before the parser sees it.
constexpr std::size_t PROFUNDIDAD_MAXIMA = 128;

// Which mark opened the tail. Only a cambio tail can carry proposals, while questions,
// contradictions and "cumple" are read from both kinds.
enum class Clase { cambio, preguntas };

struct Cola {
  Clase clase;
  // A byte offset into the trimmed answer, not into the answer as received; partir cuts the prose
  // with it.
  std::size_t inicio;  // where its mark begins
  nlohmann::json objeto;
};

// True for an empty text, which lets the "{" follow its mark directly.
bool solo_blancos(std::string_view texto) {
  std::size_t i = 0;
  while (i < texto.size()) {
    if (!utf8::es_blanco(utf8::siguiente(texto, i))) return false;
  }
  return true;
}

// The result is a view into the caller's bytes, so it lives only as long as they do.
std::string_view recortada(std::string_view texto) {
  return utf8::sin_blancos_al_final(tl_db::texto::sin_blancos_al_inicio(texto));
}

// Spaces before a mark count as text: an indented mark does not begin a line.
bool empieza_renglon(std::string_view texto, std::size_t pos) {
  return pos == 0 || texto[pos - 1] == '\n' || texto[pos - 1] == '\r';
}

// Counts brackets outside strings. The object's own "{" is level 1, so 127 arrays nested inside it
// reach 128 and pass, and one more is refused.
bool demasiado_hondo(std::string_view objeto) {
  std::size_t nivel = 0;
  bool en_cadena = false;
  for (std::size_t i = 0; i < objeto.size(); ++i) {
    const char c = objeto[i];
    if (en_cadena) {
      if (c == '\\') {
        // Skips the escaped byte, so the quote in \" does not end the string and brackets after it
        // are still taken as text.
        ++i;
      } else if (c == '"') {
        en_cadena = false;
      }
    } else if (c == '"') {
      en_cadena = true;
    } else if (c == '{' || c == '[') {
      if (++nivel > PROFUNDIDAD_MAXIMA) return true;
    } else if ((c == '}' || c == ']') && nivel > 0) {
      --nivel;
    }
  }
  return false;
}

// The last occurrence of `marca` lying wholly before `limite`.
std::size_t ultima(std::string_view texto, std::string_view marca, std::size_t limite) {
  // Without this test the subtraction below would wrap round and the search would cover the whole
  // text. With a limit of 50 and a mark of 20 bytes, a match may start at 30 at the latest.
  if (limite < marca.size()) return std::string_view::npos;
  return texto.rfind(marca, limite - marca.size());
}

// The tails at the end of the answer, last first: each must be followed only by white space up to the next one.
std::vector<Cola> colas(std::string_view respuesta, std::string_view marca_cambio, std::string_view marca_preguntas) {
  std::vector<Cola> r;
  std::size_t limite = respuesta.size();
  for (;;) {
    const std::size_t c = ultima(respuesta, marca_cambio, limite);
    const std::size_t p = ultima(respuesta, marca_preguntas, limite);
    if (c == std::string_view::npos && p == std::string_view::npos) break;
    // The later mark wins. npos is the largest value, so a missing mark has to be tested for
    // before the positions are compared.
    const bool es_cambio = p == std::string_view::npos || (c != std::string_view::npos && c > p);
    const std::size_t inicio = es_cambio ? c : p;
    // Stops the search instead of trying an earlier mark: whatever stands before a broken tail is
    // not at the end of the answer.
    if (!empieza_renglon(respuesta, inicio)) break;
    const std::size_t tras_marca = inicio + (es_cambio ? marca_cambio : marca_preguntas).size();
    // Ends at the tail accepted in the round before, so an unclosed object cannot borrow its
    // closing brace from that tail.
    const std::string_view hasta_limite = respuesta.substr(0, limite);
    const std::size_t llave = hasta_limite.find('{', tras_marca);
    if (llave == std::string_view::npos || !solo_blancos(hasta_limite.substr(tras_marca, llave - tras_marca))) break;
    const auto fin = json_texto::fin_del_objeto(hasta_limite, llave);
    if (!fin) break;
    const std::string_view cuerpo = hasta_limite.substr(llave, *fin - llave);
    if (demasiado_hondo(cuerpo)) break;
    // With exceptions off, a failed parse gives a discarded value, which the object test below
    // refuses together with arrays and scalars.
    nlohmann::json objeto = nlohmann::json::parse(cuerpo, nullptr, false);
    if (!objeto.is_object()) break;
    if (!solo_blancos(hasta_limite.substr(*fin))) break;
    r.push_back({es_cambio ? Clase::cambio : Clase::preguntas, inicio, std::move(objeto)});
    limite = inicio;
  }
  return r;
}

// Null when the key is absent or holds another type. The pointer leads into the object and must
// not outlive it.
const std::string* cadena(const nlohmann::json& objeto, const char* clave) {
  const auto it = objeto.find(clave);
  return it != objeto.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const nlohmann::json* lista(const nlohmann::json& objeto, const char* clave) {
  const auto it = objeto.find(clave);
  return it != objeto.end() && it->is_array() ? &*it : nullptr;
}

// Takes one of two roads. A document needs a listed name and leaves "antes" empty; a field needs a
// catalogue key and a text that differs from the current one.
std::optional<Propuesta> propuesta_de(const nlohmann::json& item, const Config& config) {
  if (!item.is_object()) return std::nullopt;
  const std::string* campo = cadena(item, "campo");
  const std::string* despues = cadena(item, "despues");
  if (campo == nullptr || despues == nullptr) return std::nullopt;
  Propuesta p;
  p.campo = utf8::recortar(*campo);
  p.despues = utf8::recortar(*despues);
  // An empty new text is dropped, so a proposal cannot blank a field or a document.
  if (p.despues.empty()) return std::nullopt;
  if (const std::string* porque = cadena(item, "porque")) p.porque = utf8::recortar(*porque);

  if (p.campo == "documento") {
    const std::string* documento = cadena(item, "documento");
    if (documento == nullptr) return std::nullopt;
    auto nombre = documento_listado(config, utf8::recortar(*documento));
    if (!nombre) return std::nullopt;
    // Copied here before the next line moves the name away; swapping the two would leave the title
    // without it.
    p.titulo = *nombre;
    p.documento = std::move(*nombre);
    return p;
  }
  const Campo* entrada = campo_de(p.campo);
  if (entrada == nullptr) return std::nullopt;
  p.antes = valor_de(config, entrada->clave);
  // Compares without outer white space: " Hola " against "Hola" is no change. "antes" itself keeps
  // the untrimmed value.
  if (utf8::recortar(p.antes) == p.despues) return std::nullopt;
  p.titulo = std::string(entrada->titulo);
  return p;
}

// Gives a question only when it has text and at least two different options. Long texts are
// shortened by renglon, not refused.
std::optional<Pregunta> pregunta_de(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  const std::string* pregunta = cadena(item, "pregunta");
  if (pregunta == nullptr) return std::nullopt;
  auto texto = renglon(*pregunta, 300);
  const nlohmann::json* opciones = lista(item, "opciones");
  if (!texto || opciones == nullptr) return std::nullopt;

  Pregunta r{std::move(*texto), {}};
  std::vector<std::string> vistos;  // titles lower-cased, to refuse repeats
  for (const nlohmann::json& o : *opciones) {
    if (r.opciones.size() == MAX_OPCIONES) break;
    Opcion opcion;
    if (o.is_string()) {
      auto titulo = renglon(o.get_ref<const std::string&>(), 100);
      if (!titulo) continue;
      opcion.titulo = std::move(*titulo);
    } else if (o.is_object()) {
      const std::string* titulo = cadena(o, "titulo");
      auto t = titulo == nullptr ? std::nullopt : renglon(*titulo, 100);
      if (!t) continue;
      opcion.titulo = std::move(*t);
      if (const std::string* detalle = cadena(o, "detalle")) opcion.detalle = renglon(*detalle, 220).value_or("");
    } else {
      continue;
    }
    // Of two titles that differ only in case the first one stays, with its own detail. ["No",
    // "NO"] leaves one option, and the question is then dropped.
    std::string clave = utf8::minusculas(opcion.titulo);
    if (std::ranges::find(vistos, clave) != vistos.end()) continue;
    vistos.push_back(std::move(clave));
    r.opciones.push_back(std::move(opcion));
  }
  if (r.opciones.size() < 2) return std::nullopt;
  return r;
}

// A source the model cited, as the owner knows it: a field's title or a listed document's name.
std::optional<std::string> fuente_de(std::string_view nombre, const Config& config) {
  // Fields are tried before documents, so a name that equals a field's title does not reach the
  // looser document match.
  for (const Campo& c : CATALOGO) {
    if (mismo_nombre(nombre, c.clave) || mismo_nombre(nombre, c.titulo)) {
      return std::string(c.titulo);
    }
  }
  return documento_listado(config, nombre);
}

// One cited name that cannot be resolved drops the whole contradiction, while an entry that is not
// a string is only skipped. A field cited by key and by title counts once.
std::optional<Contradiccion> contradiccion_de(const nlohmann::json& item, const Config& config) {
  if (!item.is_object()) return std::nullopt;
  const std::string* detalle = cadena(item, "detalle");
  if (detalle == nullptr) return std::nullopt;
  std::string d = utf8::recortar(*detalle);
  const nlohmann::json* fuentes = lista(item, "fuentes");
  if (d.empty() || fuentes == nullptr) return std::nullopt;

  Contradiccion r;
  for (const nlohmann::json& f : *fuentes) {
    if (!f.is_string()) continue;
    const std::string nombre = utf8::recortar(f.get_ref<const std::string&>());
    if (nombre.empty()) return std::nullopt;
    auto resuelto = fuente_de(nombre, config);
    if (!resuelto) return std::nullopt;
    if (std::ranges::find(r.fuentes, *resuelto) == r.fuentes.end()) r.fuentes.push_back(std::move(*resuelto));
  }
  if (r.fuentes.empty()) return std::nullopt;
  r.detalle = utf8::cortar(d, 1000);
  return r;
}

// The position of the first occurrence of `marca` that begins a line, or npos.
std::size_t primera_al_inicio(std::string_view texto, std::string_view marca) {
  for (std::size_t pos = texto.find(marca); pos != std::string_view::npos; pos = texto.find(marca, pos + 1)) {
    if (empieza_renglon(texto, pos)) return pos;
  }
  return std::string_view::npos;
}

}  // namespace

// npos is the largest value, so the minimum picks whichever mark exists and stays npos when
// neither does. The result is a view into the given text.
std::string_view antes_del_protocolo(std::string_view texto, std::string_view marca_cambio,
                                     std::string_view marca_preguntas) {
  const std::size_t corte = std::min(primera_al_inicio(texto, marca_cambio), primera_al_inicio(texto, marca_preguntas));
  return corte == std::string_view::npos ? texto : texto.substr(0, corte);
}

std::optional<std::string> renglon(std::string_view texto, std::size_t maximo) {
  std::string unido;
  bool hueco = false;
  std::size_t i = 0;
  while (i < texto.size()) {
    const char32_t cp = utf8::siguiente(texto, i);
    if (utf8::es_blanco(cp)) {
      // Only remembers the gap; the space is written when another character follows. That way "  a
      // \n b " becomes "a b", with nothing at either end.
      hueco = !unido.empty();
      continue;
    }
    if (hueco) unido.push_back(' ');
    hueco = false;
    utf8::agregar(unido, cp);
  }
  if (unido.empty()) return std::nullopt;
  if (utf8::caracteres(unido) <= maximo) return unido;
  // Keeps the subtraction below from wrapping; the result is an empty text, not none.
  if (maximo == 0) return std::string();
  // One character is kept free for the "…", and a space left at the cut is removed. With a maximum
  // of 5, "uno dos" is cut to "uno " and ends as "uno…".
  std::string corto(utf8::sin_blancos_al_final(utf8::cortar(unido, maximo - 1)));
  return corto + "…";
}

bool mismo_nombre(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return unicode::minuscula_ascii(x) == unicode::minuscula_ascii(y);
         });
}

// Looks for an equal name through the whole list before accepting a partial one. Otherwise
// "precios.docx" would go to an earlier "lista de precios.docx".
std::optional<std::string> documento_listado(const Config& config, std::string_view nombre) {
  // Matching every listed name would hand the model's edit to whichever document happens to come first.
  if (nombre.empty()) return std::nullopt;
  for (const std::string& d : config.documentos) {
    if (mismo_nombre(d, nombre)) return d;
  }
  const std::string buscado = utf8::minusculas(nombre);
  for (const std::string& d : config.documentos) {
    if (utf8::minusculas(d).find(buscado) != std::string::npos) return d;
  }
  return std::nullopt;
}

Partido partir(std::string_view respuesta, std::string_view codigo, const Config& config) {
  const std::string marca_cambio = "[CAMBIO:" + std::string(codigo) + "]";
  const std::string marca_preguntas = "[PREGUNTAS:" + std::string(codigo) + "]";
  const std::string_view r = recortada(respuesta);

  std::vector<Cola> halladas = colas(r, marca_cambio, marca_preguntas);
  Partido p;
  if (halladas.empty()) {
    p.texto = std::string(r);
    return p;
  }
  std::ranges::reverse(halladas);

  // A questions mark before the first readable tail, even a broken one or one in mid-line, also
  // counts as asking and so cancels the proposals.
  bool preguntando = r.substr(0, halladas.front().inicio).find(marca_preguntas) != std::string_view::npos;
  for (const Cola& cola : halladas) {
    if (cola.clase == Clase::preguntas) preguntando = true;
    if (const nlohmann::json* preguntas = lista(cola.objeto, "preguntas")) {
      for (const nlohmann::json& item : *preguntas) {
        if (auto q = pregunta_de(item)) p.preguntas.push_back(std::move(*q));
      }
    }
    if (cola.clase == Clase::cambio) {
      if (const nlohmann::json* cambios = lista(cola.objeto, "cambios")) {
        // Counts raw items, so the fourth does not stand in for a dropped one: of five changes
        // with the second invalid, two are kept.
        const std::size_t n = std::min(cambios->size(), MAX_PROPUESTAS);
        for (std::size_t i = 0; i < n; ++i) {
          if (auto c = propuesta_de((*cambios)[i], config)) p.propuestas.push_back(std::move(*c));
        }
      }
    }
    if (const nlohmann::json* contradicciones = lista(cola.objeto, "contradicciones")) {
      for (const nlohmann::json& item : *contradicciones) {
        if (auto c = contradiccion_de(item, config)) p.contradicciones.push_back(std::move(*c));
      }
    }
    const auto cumple = cola.objeto.find("cumple");
    if (cumple != cola.objeto.end() && cumple->is_boolean()) p.cumple = cumple->get<bool>();
  }
  // The cuts come after all tails are joined and keep the earliest items in reading order.
  if (p.preguntas.size() > MAX_PREGUNTAS) p.preguntas.resize(MAX_PREGUNTAS);
  if (p.propuestas.size() > MAX_PROPUESTAS) p.propuestas.resize(MAX_PROPUESTAS);
  if (p.contradicciones.size() > MAX_CONTRADICCIONES) p.contradicciones.resize(MAX_CONTRADICCIONES);
  // A question comes before any change: nothing is proposed until the owner has answered.
  if (preguntando || !p.preguntas.empty()) p.propuestas.clear();

  // Tests whether "cumple" is present, not its value, so a lone false is enough to take the tails
  // off the prose. When nothing usable survived and nothing was asked, the answer is shown whole.
  if (!p.propuestas.empty() || !p.contradicciones.empty() || !p.preguntas.empty() || p.cumple) {
    std::string_view antes = r.substr(0, halladas.front().inicio);
    if (preguntando) antes = antes_del_protocolo(antes, marca_cambio, marca_preguntas);
    p.texto = std::string(utf8::sin_blancos_al_final(antes));
  } else if (preguntando) {
    p.texto = std::string(recortada(antes_del_protocolo(r, marca_cambio, marca_preguntas)));
  } else {
    p.texto = std::string(r);
  }
  return p;
}

}  // namespace ingeniero
