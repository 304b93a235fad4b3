/*
 * Decides from text alone whether a message asks the customer to confirm a given summary, and
 * whether the customer's replies amount to a yes. Both answers lean towards no: an unlisted word
 * in a question or a reply, or a search that fails, is enough to refuse. pide_confirmar compares
 * the message's numbers with the summary's and then checks the words of its questions; son_un_si
 * judges each reply through mensaje_si, which uses up its words phrase by phrase. The patterns and
 * the vocabulary are built on first use and then kept.
 */
#include "src/nube/tienda_confirmacion.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "base/patron.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "store/funciones.h"

namespace tienda::confirmacion {

namespace {

// A fixed pattern that does not compile is a broken build of the program, not a condition to handle.
const patron::Patron& fija(const patron::Patron& (*construir)()) {
  // Each pattern is a static local to the function called here, so an exception from its
  // construction is caught in this block.
  try {
    return construir();
  } catch (const std::exception&) {
    std::fputs("regex fija\n", stderr);
    std::abort();
  }
}

const patron::Patron& verbo() {
  return fija([]() -> const patron::Patron& {
    static const patron::Patron p("VERBO", VERBO);
    return p;
  });
}
// Expects text already folded by sin_acentos. ñ is not folded and splits a word: "mañana" is read
// as "ma" and "ana".
const patron::Patron& palabra() {
  return fija([]() -> const patron::Patron& {
    static const patron::Patron p("PALABRA", "[a-z]+");
    return p;
  });
}
const patron::Patron& num() {
  return fija([]() -> const patron::Patron& {
    static const patron::Patron p("NUM", "[0-9][0-9.,]*");
    return p;
  });
}
const patron::Patron& entero() {
  return fija([]() -> const patron::Patron& {
    static const patron::Patron p("ENTERO", "^([0-9]+)[.,]([0-9]{2})$");
    return p;
  });
}

constexpr std::size_t LARGO_PEDIDO = 240;
constexpr std::size_t LARGO_MENSAJE = 160;

// Nothing when a search fails (a text that is not UTF-8, or a limit reached): callers then answer no.
std::optional<std::set<std::string>> numeros_de(std::string_view texto) {
  const auto coincidencias = num().todas(texto);
  if (!coincidencias) return std::nullopt;
  std::set<std::string> r;
  for (const auto& c : *coincidencias) {
    const std::string_view m = *c.texto(texto);
    std::string cifras;
    for (const char ch : m) {
      if (ch >= '0' && ch <= '9') cifras += ch;
    }
    // Separators are dropped, so "1,500" and "1.500" are both 1500.
    r.insert(cifras);
    const auto importe = entero().todas(m);
    if (!importe) return std::nullopt;
    // A whole amount is entered twice: "150.00" gives 15000 and 150, so a plain "150" in the
    // message matches it. "150.50" gives only 15050, and "1,500.00" only 150000 because of its
    // second separator.
    if (!importe->empty() && (*importe)[0].texto(m, 2) == "00") r.insert(std::string(*(*importe)[0].texto(m, 1)));
  }
  return r;
}

// One pass from left to right that does not look again at inserted text. `que` must not be empty,
// or the search would stay in the same place forever.
void reemplazar_todo(std::string& texto, std::string_view que, std::string_view por) {
  std::string r;
  std::size_t desde = 0;
  for (std::size_t i = texto.find(que); i != std::string::npos; i = texto.find(que, desde)) {
    r.append(texto, desde, i - desde);
    r.append(por);
    desde = i + que.size();
  }
  r.append(texto, desde);
  texto = std::move(r);
}

bool contiene(std::u32string_view conjunto, char32_t cp) { return conjunto.find(cp) != std::u32string_view::npos; }

bool pregunta_china(std::string_view texto) {
  std::vector<std::string> piezas(1);
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t inicio = i;
    const char32_t cp = utf8::siguiente(texto, i);
    if (unicode::es_blanco(cp) || contiene(U"？?！!。，,", cp)) {
      piezas.emplace_back();
    } else {
      piezas.back().append(texto.substr(inicio, i - inicio));
    }
  }
  std::erase_if(piezas, [](const std::string& p) { return p.empty(); });
  return !piezas.empty() && std::ranges::all_of(piezas, [](const std::string& p) {
    return std::ranges::find(PREGUNTAS_CHINAS, p) != PREGUNTAS_CHINAS.end();
  });
}

// Sentences end at a line feed, and at white space right after ".", "!" or "?"; that white space belongs to none.
std::vector<std::string> oraciones(std::string_view texto) {
  std::vector<std::string> r(1);
  char32_t anterior = 0;
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t inicio = i;
    const char32_t cp = utf8::siguiente(texto, i);
    // Only white space after the mark cuts, so an amount stays whole: "Son 150.00. ¿Confirmas?"
    // gives "Son 150.00." and "¿Confirmas?".
    if (cp == U'\n' || (unicode::es_blanco(cp) && (anterior == U'.' || anterior == U'!' || anterior == U'?'))) {
      r.emplace_back();
    } else {
      r.back().append(texto.substr(inicio, i - inicio));
    }
    anterior = cp;
  }
  std::vector<std::string> limpias;
  for (const auto& o : r) {
    if (auto t = utf8::recortar(o); !t.empty()) limpias.push_back(std::move(t));
  }
  return limpias;
}

// These count as a yes on their own, while the ornaments below are merely tolerated.
constexpr std::u32string_view GESTOS = U"👍👌✅✔☑🙌🤝";
constexpr std::u32string_view ADORNOS =
    U"🙏😊🙂😀😃😄😁🥰🤗😍❤♥💚💙💛🧡💜🤍🎉✨👏😉🥳~";
constexpr std::u32string_view PUNTUACION = U".,!¡:;'’`\"()-_，。！：、";
constexpr std::u32string_view PREGUNTAS = U"?¿？";

bool letra(char32_t cp) {
  return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= 0xAA && unicode::es_alfabetico(cp));
}
// An emoji can be several code points: a thumb with a skin tone is U+1F44D followed by one of
// U+1F3FB to U+1F3FF, which would otherwise refuse the message.
bool union_o_modificador(char32_t cp) {
  return cp == 0x200D || cp == 0xFE0E || cp == 0xFE0F || (cp >= 0x1F3FB && cp <= 0x1F3FF);
}

bool frase_en(const auto& lista, std::string_view frase) { return std::ranges::find(lista, frase) != lista.end(); }

// Runs of three or more equal characters become one ("siii" is "si"; "okk" stays).
std::string sin_repeticiones(std::u32string_view palabra) {
  std::u32string r;
  for (std::size_t i = 0; i < palabra.size();) {
    std::size_t j = i;
    while (j < palabra.size() && palabra[j] == palabra[i]) ++j;
    r.append(j - i >= 3 ? 1 : j - i, palabra[i]);
    i = j;
  }
  return utf8::codificar(r);
}

// One message of the customer: nothing when it is not part of a yes, else whether it carries a positive sign.
std::optional<bool> mensaje_si(const std::string& mensaje) {
  if (utf8::recortar(mensaje).empty() || utf8::caracteres(mensaje) > LARGO_MENSAJE || !utf8::valido(mensaje)) {
    return std::nullopt;
  }
  bool positivo = false;
  for (std::size_t i = 0; i < mensaje.size();) {
    const char32_t cp = utf8::siguiente(mensaje, i);
    // A digit or a question mark anywhere refuses the message, so "sí, 2" and "sí?" are not a yes.
    if ((cp >= U'0' && cp <= U'9') || unicode::es_numerico(cp) || contiene(PREGUNTAS, cp)) return std::nullopt;
  }
  for (std::size_t i = 0; i < mensaje.size();) {
    const char32_t cp = utf8::siguiente(mensaje, i);
    if (contiene(GESTOS, cp)) {
      positivo = true;
    } else if (!contiene(ADORNOS, cp) && !contiene(PUNTUACION, cp) && !union_o_modificador(cp) && !letra(cp) &&
               !unicode::es_blanco(cp)) {
      return std::nullopt;
    }
  }
  std::string t = tl_db::sin_tildes(mensaje);
  reemplazar_todo(t, "`", "'");
  reemplazar_todo(t, "’", "'");
  for (const std::string_view si : SI_CHINO) {
    if (t.find(si) != std::string::npos) {
      // A space takes the phrase's place so that its neighbours do not join into one word. Chinese
      // text left over forms words that must still pass the phrase lists.
      reemplazar_todo(t, si, " ");
      positivo = true;
    }
  }
  for (const std::string_view relleno : RELLENO_CHINO) reemplazar_todo(t, relleno, " ");

  std::vector<std::string> palabras;
  std::u32string actual;
  for (std::size_t i = 0; i <= t.size();) {
    // One step past the end supplies a blank, which closes a word the text ends with.
    const char32_t cp = i < t.size() ? utf8::siguiente(t, i) : (++i, U' ');
    if (letra(cp) || cp == U'\'') {
      actual += cp;
    } else if (!actual.empty()) {
      palabras.push_back(sin_repeticiones(actual));
      actual.clear();
    }
  }
  for (std::size_t i = 0; i < palabras.size();) {
    std::size_t tomadas = 0;
    // The longest run, up to four words, is tried first, so a listed phrase wins over a shorter
    // one that begins it. A word that fits no phrase refuses the message, even after a clear yes.
    for (std::size_t n = std::min<std::size_t>(4, palabras.size() - i); n >= 1 && tomadas == 0; --n) {
      std::string frase = palabras[i];
      for (std::size_t k = 1; k < n; ++k) frase += " " + palabras[i + k];
      if (frase_en(FRASES_SI, frase)) {
        positivo = true;
        tomadas = n;
      } else if (frase_en(FRASES_RELLENO, frase)) {
        tomadas = n;
      }
    }
    if (tomadas == 0) return std::nullopt;
    i += tomadas;
  }
  return positivo;
}

}  // namespace

const std::set<std::string, std::less<>>& vocabulario() {
  static const std::set<std::string, std::less<>> v = [] {
    std::set<std::string, std::less<>> r;
    std::string_view t = VOCABULARIO_TEXTO;
    while (!t.empty()) {
      const std::size_t fin = std::min(t.find(' '), t.size());
      if (fin > 0) r.emplace(t.substr(0, fin));
      t.remove_prefix(std::min(fin + 1, t.size()));
    }
    return r;
  }();
  return v;
}

// Lower-casing comes first because only small accented letters are mapped: "¿CONFIRMÁS?" becomes
// "¿confirmas?". Other letters, ñ among them, are kept.
std::string sin_acentos(std::string_view texto) {
  std::u32string r = utf8::decodificar(utf8::minusculas(texto));
  for (char32_t& cp : r) {
    if (contiene(U"àáâä", cp)) cp = U'a';
    if (contiene(U"èéêë", cp)) cp = U'e';
    if (contiene(U"ìíîï", cp)) cp = U'i';
    if (contiene(U"òóôö", cp)) cp = U'o';
    if (contiene(U"ùúûü", cp)) cp = U'u';
  }
  return utf8::codificar(r);
}

// A failed search looks the same here as a text without numbers, so pide_confirmar calls
// numeros_de itself and refuses.
std::set<std::string> numeros(std::string_view texto) { return numeros_de(texto).value_or(std::set<std::string>{}); }

bool pide_confirmar(std::string_view mensaje, std::string_view resumen) {
  // Lower-casing never makes a text shorter, so a message already too long is refused before folding it.
  if (utf8::caracteres(mensaje) > LARGO_PEDIDO || !utf8::valido(mensaje) || !utf8::valido(resumen)) return false;
  const std::string m = sin_acentos(mensaje);
  const std::size_t largo = utf8::caracteres(m);
  if (largo < 1 || largo > LARGO_PEDIDO) return false;
  const auto del_mensaje = numeros_de(m);
  const auto del_resumen = numeros_de(sin_acentos(resumen));
  // Each number of the message must appear in the summary, not the reverse. With a total of 150.00
  // in the summary, 150 passes and 160 does not; a message without numbers passes too.
  if (!del_mensaje || !del_resumen || !std::ranges::includes(*del_resumen, *del_mensaje)) return false;

  const std::u32string cps = utf8::decodificar(m);
  if (std::ranges::any_of(cps, [](char32_t cp) { return cp >= 0x4E00 && cp <= 0x9FFF; })) return pregunta_china(m);

  bool con_verbo = false;
  bool alguna = false;
  for (std::string& o : oraciones(m)) {
    // A sentence that does not ask is skipped: its words are free, though its numbers were checked
    // above.
    if (o.find('?') == std::string::npos && !o.starts_with("¿")) continue;
    alguna = true;
    std::ranges::replace(o, '\'', ' ');
    const auto palabras = palabra().todas(o);
    if (!palabras || palabras->empty()) return false;
    for (const auto& p : *palabras) {
      if (!vocabulario().contains(*p.texto(o))) return false;
    }
    const auto v = verbo().encuentra(o);
    if (!v) return false;
    con_verbo = con_verbo || *v;
  }
  return alguna && con_verbo;
}

// One refused message cancels the whole batch, and at least one must be positive: "👍" with "🙏" is
// a yes, "🙏" alone is not.
bool son_un_si(const std::vector<std::string>& mensajes) {
  if (mensajes.empty()) return false;
  bool positivo = false;
  for (const auto& m : mensajes) {
    const auto si = mensaje_si(m);
    if (!si) return false;
    positivo = positivo || *si;
  }
  return positivo;
}

}  // namespace tienda::confirmacion
