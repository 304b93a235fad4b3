/*
 * Decides whether a reply promises to pass the customer to a person. promesa_de_pase splits the
 * text with oraciones and asks es_promesa about each sentence, giving it the whole list because
 * the neighbours can cancel a promise. es_promesa first rules out questions, quotes, conditions,
 * negations, offers and requests, and only then looks for a hand-over verb with a person as its
 * destination. Most patterns read text folded by plegar, so they are written in lower case without
 * accents.
 */
#include "src/cola/pase.h"

#include <optional>

#include "base/unicode.h"
#include "base/utf8.h"
#include "src/respuesta/plegado.h"

namespace pase {

namespace {

// Covers the pronoun before the verb ("te paso", "lo voy a derivar") and attached to the
// infinitive ("voy a pasarte").
constexpr std::string_view VERBOS_DE_PASE =
    "(?:(?:te|lo|la|los|las|le|les)\\s+(?:voy\\s+a\\s+|vamos\\s+a\\s+)?(?:paso|pasamos|pasar|comunico|comunicamos|"
    "comunicar|transfiero|transferimos|transferir|derivo|derivamos|derivar)|(?:voy|vamos)\\s+a\\s+(?:pasar|comunicar|"
    "transferir|derivar)(?:te|lo|la|le|los|las|les))";

// U+FE0F is the variation selector that may follow a symbol: it is then the last code point before
// the white space, so it has to count as an ending too.
bool cierra_oracion(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'…' || (c >= 0x2190 && c <= 0x21FF) ||
         (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F300 && c <= 0x1FAFF) || c == 0xFE0F;
}

// A search that runs out of its limits counts as a match: a sentence the patterns cannot read is no promise.
bool hay(const patron::Patron& p, std::string_view texto) { return p.encuentra(texto).value_or(true); }

bool es_promesa(const std::vector<std::string>& todas, std::size_t i) {
  const std::string& s = todas[i];
  for (std::string_view prohibido : {"?", "¿", "\"", "«", "“"}) {
    if (s.find(prohibido) != std::string::npos) return false;
  }
  // Must come before folding, which would turn "sí" into "si" and make it a condition: "Sí, te
  // paso con un asesor" becomes "afirmativo, te paso con un asesor".
  const auto t = si_con_tilde_re().reemplazar(s, "afirmativo");
  if (!t) return false;
  const std::string f = plegar(*t);

  const auto condiciones = condicional_re().todas(f);
  if (!condiciones) return false;
  for (const auto& m : *condiciones) {
    // A condition word is excused only when the text right before it ends in a verb of checking.
    // In "reviso si hay stock" the text before "si" is "reviso ", so it passes; in "si queres"
    // nothing comes before, so the sentence is rejected.
    if (!no_es_condicion_re().encuentra(std::string_view(f).substr(0, m.inicio())).value_or(false)) return false;
  }
  // "no solo" is not a negation, so it is blanked out before looking for a bare "no".
  const auto sin_no_solo = no_solo_re().reemplazar(f, " ");
  if (!sin_no_solo || hay(negacion_re(), *sin_no_solo)) return false;

  // A later sentence that only asks for agreement, such as "¿Te parece?", turns the promise into
  // an offer.
  for (std::size_t j = i + 1; j < todas.size(); ++j) {
    if (hay(oferta_re(), plegar(todas[j]))) return false;
  }
  // Earlier sentences cancel the promise if one holds a question mark or asks the customer for
  // something, as in "Pasame tu nombre. Te paso con un asesor."
  std::string antes;
  for (std::size_t j = 0; j < i; ++j) {
    if (todas[j].find('?') != std::string::npos) return false;
    if (!antes.empty()) antes += ' ';
    antes += plegar(todas[j]);
  }
  if (hay(pedido_al_cliente_re(), antes)) return false;

  const auto pases = pase_re().todas(f);
  if (!pases || pases->empty()) return false;
  const std::size_t destino = pase_re().grupo("destino");
  // One destination that begins like a person is enough: "te paso con un asesor" gives "un
  // asesor", which persona_re accepts.
  for (const auto& m : *pases) {
    const auto d = m.texto(f, destino);
    if (d && persona_re().encuentra(utf8::recortar(*d)).value_or(false)) return true;
  }
  // A proper name is recognised by its capital, which folding removes, so this reads the original
  // sentence: "Te paso con Ana" matches here.
  return a_un_nombre_re().encuentra(s).value_or(false);
}

}  // namespace

std::string plegar(std::string_view texto) { return plegado::minusculas_sin_tildes(texto); }

std::vector<std::string> oraciones(std::string_view texto) {
  const std::u32string cs = utf8::decodificar(texto);
  std::vector<std::string> salida;
  std::u32string actual;
  const auto cerrar = [&] {
    std::string o = utf8::recortar(utf8::codificar(actual));
    if (!o.empty()) salida.push_back(std::move(o));
    actual.clear();
  };
  for (std::size_t i = 0; i < cs.size(); ++i) {
    const char32_t c = cs[i];
    if (c == U'\n') {
      cerrar();
      continue;
    }
    if (c == U'¡' || c == U'¿') {
      bool solo_blanco = true;
      // With only white space gathered so far there is no sentence to close, and the opening mark
      // simply joins it.
      for (char32_t a : actual) solo_blanco = solo_blanco && unicode::es_blanco(a);
      if (!solo_blanco) cerrar();
      actual.push_back(c);
      continue;
    }
    actual.push_back(c);
    // "Listo. Te paso" splits after the stop, while "aprox. tres" does not, because a lower-case
    // letter follows. An ending at the very end of the text is left to the last cerrar().
    if (!cierra_oracion(c) || i + 1 >= cs.size() || !unicode::es_blanco(cs[i + 1])) continue;
    std::size_t j = i + 1;
    while (j < cs.size() && unicode::es_blanco(cs[j])) ++j;
    if (j < cs.size() && (unicode::es_mayuscula(cs[j]) || cs[j] == U'¡' || cs[j] == U'¿')) cerrar();
  }
  cerrar();
  return salida;
}

bool promesa_de_pase(std::string_view texto) {
  const auto todas = oraciones(texto);
  for (std::size_t i = 0; i < todas.size(); ++i) {
    if (es_promesa(todas, i)) return true;
  }
  return false;
}

const patron::Patron& si_con_tilde_re() {
  static const patron::Patron p("pase::si_con_tilde_re", "\\b[Ss]í\\b");
  return p;
}
const patron::Patron& condicional_re() {
  static const patron::Patron p(
      "pase::condicional_re",
      "\\b(?:si|cuando|en\\s+cuanto|apenas|una\\s+vez|luego\\s+de|despues\\s+de|en\\s+caso|queres|preferis|podes|"
      "decime|pasame|mandame|enviame|envia|adjunta|adjuntame|confirmame|contame|compartime|escribime|indicame|"
      "te\\s+gustaria|deseas|necesitas\\s+que)\\b");
  return p;
}
// Anchored at the end because es_promesa passes only the text before the condition word; the stems
// accept any ending, so "confirm" covers "confirmo" and "confirmar".
const patron::Patron& no_es_condicion_re() {
  static const patron::Patron p(
      "pase::no_es_condicion_re",
      "\\b(?:confirm|investig|revis|ve[ar]?\\b|vea|sab|averig|consult|cheque|verifi|pregunt|mir|fij|chequ|indiqu|"
      "diga|avis)\\w*\\s+$");
  return p;
}
const patron::Patron& no_solo_re() {
  static const patron::Patron p("pase::no_solo_re", "\\bno\\s+(?:solo|solamente|nada\\s+mas)\\b");
  return p;
}
const patron::Patron& negacion_re() {
  static const patron::Patron p("pase::negacion_re", "\\b(?:no|nunca|jamas|tampoco|ni)\\b");
  return p;
}
// Anchored at both ends, so the whole sentence must be the offer: "si" alone matches, "si
// necesitas algo" does not.
const patron::Patron& oferta_re() {
  static const patron::Patron p(
      "pase::oferta_re",
      "^[¿]?\\s*(?:queres|te\\s+parece|te\\s+sirve|esta\\s+bien|si|dale|de\\s+acuerdo|preferis|te\\s+gustaria|"
      "lo\\s+hago|te\\s+paso)\\s*\\??\\s*$");
  return p;
}
const patron::Patron& pedido_al_cliente_re() {
  static const patron::Patron p("pase::pedido_al_cliente_re",
                                "\\b(?:pasame|mandame|enviame|decime|confirmame|contame|compartime|escribime|"
                                "indicame|adjunta|adjuntame|necesito\\s+que)\\b");
  return p;
}
// The destination stops at punctuation or after 60 characters, so what follows a comma is not
// taken for the person.
const patron::Patron& pase_re() {
  static const patron::Patron p(
      "pase::pase_re", "\\b" + std::string(VERBOS_DE_PASE) + "\\s+(?P<prep>con|a|al)\\s+(?P<destino>[^,.;:!?¿]{0,60})");
  return p;
}
// Anchored only at the start, with stems left open: "compan" accepts the folded form of
// "compañera".
const patron::Patron& persona_re() {
  static const patron::Patron p(
      "pase::persona_re",
      "^(?:un|una|el|la|los|las|nuestro|nuestra|nuestros|nuestras|mi|mis|alguna|alguno|otra|otro)?\\s*(?:persona|"
      "personas|compan|asesor|agente|equipo|encargad|servicio\\s+al\\s+cliente|humano|alguien|colega|vendedor|"
      "ejecutiv|area|departamento|supervis|gerent|coordinad)");
  return p;
}
// Repeats the verbs with optional capitals because it reads unfolded text. The name needs a
// capital followed by lower-case letters, so "Ana" matches and "ANA" does not.
const patron::Patron& a_un_nombre_re() {
  static const patron::Patron p(
      "pase::a_un_nombre_re",
      "\\b(?:(?:[Tt]e|[Ll]o|[Ll]a|[Ll]os|[Ll]as|[Ll]e|[Ll]es)\\s+(?:voy\\s+a\\s+|vamos\\s+a\\s+)?(?:paso|pasamos|"
      "pasar|comunico|comunicamos|comunicar|transfiero|transferimos|transferir|derivo|derivamos|derivar)|"
      "[Vv](?:oy|amos)\\s+a\\s+(?:pasar|comunicar|transferir|derivar)(?:te|lo|la|le|los|las|les))\\s+(?:con|a|al)\\s+"
      "([A-ZÁÉÍÓÚÑ][a-záéíóúñ]+)");
  return p;
}

}  // namespace pase
