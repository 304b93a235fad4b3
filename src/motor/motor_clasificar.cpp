/*
 * Turns the outcome of one engine run into an Estado and a detail sentence, for status commands
 * (clasificar) and for real generations (clasificar_generacion). Both settle timeouts and launch
 * errors first, then weigh the exit status against what the program printed, so the order of their
 * checks decides the result. The text checks use a small pattern language: ramas splits a pattern
 * into alternatives, leer_rama reads each into atoms, and calza_rama matches the atoms at one
 * position. Matching runs on lower-cased code points, while details quote the original text
 * through resumen. The only shared state is the set of class patterns built on first use.
 */
#include "src/motor/motor_clasificar.h"

#include <algorithm>
#include <bitset>

#include <nlohmann/json.hpp>

#include "base/json_texto.h"
#include "base/utf8.h"

namespace motor {

namespace {

// One atom of an alternative. Groups hold their alternatives already read; they do not nest.
struct Atomo {
  enum class Tipo { letra, conjunto, grupo, literal } tipo = Tipo::letra;
  std::u32string texto;  // the character, the set's characters, or the literal rest of an unclosed '(' or '['
  std::vector<std::vector<Atomo>> alternativas;
  bool opcional = false;
};
using Rama = std::vector<Atomo>;

// Reads one alternative, already split by ramas, into atoms: "ab?(c|d)" gives the letter a, an
// optional b and a group of two branches. A '|' outside a group would be read here as an ordinary
// letter.
Rama leer_rama(std::u32string_view alt) {
  Rama atomos;
  std::size_t i = 0;
  while (i < alt.size()) {
    Atomo a;
    const char32_t c = alt[i];
    // The first closer ends the group or set. An ordinary character gets 0, which differs from
    // npos and so never looks like an unclosed opening.
    const std::size_t cierre = c == U'(' ? alt.find(U')', i + 1) : c == U'[' ? alt.find(U']', i + 1) : 0;
    if ((c == U'(' || c == U'[') && cierre == std::u32string_view::npos) {
      // An unclosed opening swallows the rest of the pattern, '?' included.
      atomos.push_back(Atomo{Atomo::Tipo::literal, std::u32string(alt.substr(i)), {}, false});
      break;
    }
    if (c == U'(') {
      std::u32string_view dentro = alt.substr(i + 1, cierre - i - 1);
      if (dentro.starts_with(U"?:")) dentro.remove_prefix(2);
      a.tipo = Atomo::Tipo::grupo;
      for (const std::u32string& r : ramas(dentro)) a.alternativas.push_back(leer_rama(r));
      i = cierre + 1;
    } else if (c == U'[') {
      a.tipo = Atomo::Tipo::conjunto;
      a.texto = alt.substr(i + 1, cierre - i - 1);
      i = cierre + 1;
    } else {
      a.tipo = Atomo::Tipo::letra;
      a.texto = c;
      ++i;
    }
    // The '?' applies to the whole atom just read, be it letter, set or group. With no atom before
    // it, at the start of the alternative, it is a plain letter.
    if (i < alt.size() && alt[i] == U'?') {
      a.opcional = true;
      ++i;
    }
    atomos.push_back(std::move(a));
  }
  return atomos;
}

std::optional<std::size_t> calza_rama(const Rama& rama, std::u32string_view t, std::size_t p);

// Answers how many characters the atom takes at p, or none when it does not match. Zero is a real
// match, as from a group with an empty branch, so callers must test the optional and not the
// number. Needs p <= t.size(), since substr throws beyond that.
std::optional<std::size_t> calza_atomo(const Atomo& a, std::u32string_view t, std::size_t p) {
  switch (a.tipo) {
    case Atomo::Tipo::letra:
      if (p < t.size() && t[p] == a.texto[0]) return 1;
      return std::nullopt;
    case Atomo::Tipo::conjunto:
      if (p < t.size() && a.texto.find(t[p]) != std::u32string::npos) return 1;
      return std::nullopt;
    case Atomo::Tipo::literal:
      if (t.substr(p).starts_with(a.texto)) return a.texto.size();
      return std::nullopt;
    case Atomo::Tipo::grupo: {
      // Every alternative that matches here is tried; the longest wins.
      std::optional<std::size_t> mejor;
      for (const Rama& r : a.alternativas) {
        const auto n = calza_rama(r, t, p);
        if (n && (!mejor || *n > *mejor)) mejor = n;
      }
      return mejor;
    }
  }
  return std::nullopt;
}

// Matches the atoms left to right and answers the total length. There is no backtracking: each
// atom keeps its longest match and an optional one is taken whenever it fits. So "(a|ab)b" does
// not match "ab": the group takes both letters and nothing is left for the final b.
std::optional<std::size_t> calza_rama(const Rama& rama, std::u32string_view t, std::size_t p) {
  const std::size_t inicio = p;
  for (const Atomo& a : rama) {
    if (const auto n = calza_atomo(a, t, p)) {
      p += *n;
    } else if (!a.opcional) {
      return std::nullopt;
    }
  }
  return p - inicio;
}

// The characters a match of the atoms can start with; nothing when it may start anywhere (an empty or optional
// first atom). Only a filter: a position whose character is not listed cannot start a match.
std::optional<std::u32string> primeras(const Rama& rama) {
  if (rama.empty() || rama[0].opcional) return std::nullopt;
  const Atomo& a = rama[0];
  if (a.tipo != Atomo::Tipo::grupo) return a.tipo == Atomo::Tipo::conjunto ? a.texto : a.texto.substr(0, 1);
  std::u32string todas;
  for (const Rama& r : a.alternativas) {
    const auto p = primeras(r);
    // One branch that can start anywhere makes the whole group unfilterable; leaving it out of the
    // list would hide valid matches.
    if (!p) return std::nullopt;
    todas += *p;
  }
  return todas;
}

// A pattern read once and matched against lower-cased texts.
class Patron {
 public:
  explicit Patron(std::string_view patron) {
    for (const std::u32string& r : ramas(utf8::decodificar(patron))) {
      ramas_.push_back(leer_rama(r));
      const auto p = primeras(ramas_.back());
      if (!p) {
        // A single branch without known first characters switches the filter off for the whole
        // pattern, because every position must then be tried.
        filtro_ = false;
        continue;
      }
      for (const char32_t c : *p) {
        if (c < 128) {
          ascii_.set(c);
        } else {
          otras_.push_back(c);
        }
      }
    }
  }

  bool en(std::u32string_view t) const {
    // The position just past the end is included so that a branch able to match nothing also
    // matches an empty text. With the filter on it is skipped, since every branch then needs at
    // least one character.
    for (std::size_t p = 0; p <= t.size(); ++p) {
      if (filtro_ && (p == t.size() || !puede_empezar(t[p]))) continue;
      for (const Rama& r : ramas_) {
        if (calza_rama(r, t, p)) return true;
      }
    }
    return false;
  }

 private:
  bool puede_empezar(char32_t c) const {
    return c < 128 ? ascii_.test(c) : std::find(otras_.begin(), otras_.end(), c) != otras_.end();
  }

  std::vector<Rama> ramas_;
  bool filtro_ = true;
  std::bitset<128> ascii_;
  std::u32string otras_;
};

// The four class patterns, read once on first use and shared read-only by every thread.
struct Clases {
  Patron vencido{PATRON_VENCIDO}, cupo{PATRON_CUPO}, ocupado{PATRON_OCUPADO}, sesion{PATRON_SESION};
};
const Clases& clases() {
  static const Clases c;
  return c;
}

std::u32string en_minusculas(std::string_view texto) { return utf8::decodificar(utf8::minusculas(texto)); }

// A run without an exit status is shown as "señal" in the details.
std::string texto_de_salida(const cli::SalidaCli& s) {
  return s.status ? std::to_string(*s.status) : std::string("señal");
}

// The engine's own words, when they name one of the three classes that outrank whatever else it said.
std::optional<Clasificacion> por_patrones(std::u32string_view t, std::string_view r, std::string_view vencida,
                                          std::string_view limitado) {
  if (clases().vencido.en(t)) return Clasificacion{Estado::vencido, std::string(vencida) + std::string(r)};
  if (clases().cupo.en(t)) return Clasificacion{Estado::ocupado, std::string(PREFIJO_CUPO) + std::string(r)};
  if (clases().ocupado.en(t)) return Clasificacion{Estado::ocupado, std::string(limitado) + std::string(r)};
  return std::nullopt;
}

// What `claude auth status` says about its sign-in in its JSON object.
std::optional<Clasificacion> candidata_claude(const std::string& salida) {
  const auto objeto = json_texto::primer_objeto(salida);
  if (!objeto) return std::nullopt;
  const auto j = nlohmann::json::parse(*objeto, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto dentro = j.find("loggedIn");
  if (dentro == j.end() || !dentro->is_boolean()) return std::nullopt;
  if (!dentro->get<bool>()) return Clasificacion{Estado::deslogueado, "auth status: loggedIn=false"};
  const auto metodo = j.find("authMethod");
  const std::string m = metodo != j.end() && metodo->is_string() ? metodo->get<std::string>() : "método n/d";
  return Clasificacion{Estado::disponible, "auth status: loggedIn=true (" + m + ")"};
}

bool contiene(std::u32string_view t, std::u32string_view palabras) {
  return t.find(palabras) != std::u32string_view::npos;
}

}  // namespace

// Splits on '|' outside brackets and keeps the brackets: "a|(b|c)d" gives "a" and "(b|c)d". The
// result has at least one element, empty for an empty pattern. After an unclosed opening the depth
// never returns to 0, so the rest stays whole, as leer_rama expects.
std::vector<std::u32string> ramas(std::u32string_view patron) {
  std::vector<std::u32string> r(1);
  std::size_t hondo = 0;
  for (const char32_t c : patron) {
    if (c == U'(' || c == U'[') {
      ++hondo;
    } else if ((c == U')' || c == U']') && hondo > 0) {
      --hondo;
    } else if (c == U'|' && hondo == 0) {
      r.emplace_back();
      continue;
    }
    r.back() += c;
  }
  return r;
}

// Anchored at the start of the text: answers the length of the matching prefix. The text is
// compared as given, without lower-casing.
std::optional<std::size_t> calza(std::u32string_view alternativa, std::u32string_view texto) {
  return calza_rama(leer_rama(alternativa), texto, 0);
}

bool en_algun_lado(std::u32string_view alternativa, std::u32string_view texto) {
  const Rama rama = leer_rama(alternativa);
  for (std::size_t p = 0; p <= texto.size(); ++p) {
    if (calza_rama(rama, texto, p)) return true;
  }
  return false;
}

// Only the text is lower-cased, so a capital letter in the pattern finds nothing to match.
bool coincide(std::string_view patron, std::string_view texto) { return Patron(patron).en(en_minusculas(texto)); }

std::string resumen(std::string_view texto) {
  std::u32string plano;
  bool blanco = false;
  for (const char32_t c : utf8::decodificar(texto)) {
    if (utf8::es_blanco(c)) {
      // A blank run is only remembered here and written as one space before the next character,
      // which drops leading and trailing blanks.
      blanco = !plano.empty();
      continue;
    }
    if (blanco) plano.push_back(U' ');
    blanco = false;
    plano.push_back(c);
    if (plano.size() >= 160) break;
  }
  // The pending space and its character are added together, so 159 characters can become 161; the
  // cut restores the limit. It counts code points, so no UTF-8 sequence is split.
  return utf8::codificar(std::u32string_view(plano).substr(0, 160));
}

Clasificacion clasificar(std::string_view cli, const cli::SalidaCli& s) {
  if (s.agotado) {
    return {Estado::timeout, "el CLI no contestó en " + std::to_string(s.ms) + " ms y se cortó el proceso"};
  }
  if (s.error) return {Estado::inservible, "no se pudo ejecutar (" + *s.error + "); sesión no demostrada"};
  const std::string todo = s.stdout_ + "\n" + s.stderr_;
  const std::u32string t = en_minusculas(todo);
  const std::string r = resumen(todo);

  std::optional<Clasificacion> candidata;
  const std::u32string nombre = en_minusculas(cli);
  if (contiene(nombre, U"claude")) {
    candidata = candidata_claude(s.stdout_);
  } else if (contiene(nombre, U"codex")) {
    // The negative must be tested first, because "not logged in" contains "logged in". It holds
    // whatever the exit status, whereas the positive also needs exit 0.
    if (contiene(t, U"not logged in") || contiene(t, U"no autenticad")) {
      candidata = Clasificacion{Estado::deslogueado, "login status: sin sesión"};
    } else if (s.status == 0 && contiene(t, U"logged in")) {
      candidata = Clasificacion{Estado::disponible, "login status: " + r};
    }
  }

  const auto por_texto = [&] {
    return por_patrones(t, r, "la sesión del CLI está vencida: ", "el CLI está ocupado o limitado: ");
  };
  // A signed-out reading yields to a more specific expired, quota or busy message in the same
  // output.
  if (candidata && candidata->estado != Estado::disponible) return por_texto().value_or(*candidata);
  if (candidata) {
    // A positive reading with exit 0 ends here, before the patterns can react to words in the
    // output. With another exit it is rejected: "loggedIn": true and exit 1 give inservible.
    if (s.status == 0) return *candidata;
    return {Estado::inservible, candidata->detalle + "; DESCARTADO: la sonda salió con exit=" + texto_de_salida(s) +
                                    " (positivo contradictorio)"};
  }
  if (auto c = por_texto()) return *c;
  if (clases().sesion.en(t)) return {Estado::deslogueado, "el CLI pidió iniciar sesión: " + r};
  const std::string salida = utf8::recortar(s.stdout_);
  // Without any recognised wording, exit 0 counts only with non-blank standard output; text on
  // standard error alone is not enough.
  if (s.status == 0 && !salida.empty()) {
    return {Estado::disponible, "respondió con exit=0 y salida: " + resumen(s.stdout_)};
  }
  return {Estado::inservible,
          "sin prueba de sesión (exit=" + texto_de_salida(s) + ", stdout=" + std::to_string(salida.size()) + "B)"};
}

Clasificacion clasificar_generacion(std::string_view etiqueta, const cli::SalidaCli& s, std::string_view texto) {
  const std::string l(etiqueta);
  if (s.agotado) return {Estado::timeout, l + " no contestó en " + std::to_string(s.ms) + " ms y se cortó el proceso"};
  if (s.error) return {Estado::inservible, l + " no se pudo ejecutar: " + *s.error};
  const std::string respuesta = utf8::recortar(texto);
  // Tested before the patterns so that a good answer that merely talks about quotas or signing in
  // is not taken for a failure. Exit 0 with a blank answer goes on to the text checks.
  if (s.status == 0 && !respuesta.empty()) return {Estado::disponible, l + " respondió con exit=0 y texto no vacío"};

  const std::string todo = std::string(texto) + "\n" + s.stdout_ + "\n" + s.stderr_;
  const std::u32string t = en_minusculas(todo);
  const std::string r = resumen(todo);
  if (auto c = por_patrones(t, r, "la sesión de " + l + " está vencida: ", l + " está ocupado o limitado: ")) {
    return *c;
  }
  if (clases().sesion.en(t)) return {Estado::deslogueado, l + " pidió iniciar sesión: " + r};
  return {Estado::inservible, l + " terminó sin respuesta usable (exit=" + texto_de_salida(s) +
                                  ", respuesta=" + std::to_string(respuesta.size()) + "B): " + r};
}

}  // namespace motor
