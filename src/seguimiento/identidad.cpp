/*
 * Compares people by phone digits, e-mail addresses and chat ids to find contacts covered by a
 * stored denial, and recognises messages that ask for no more contact. An `Identidad` is filled
 * either from a contact row, which is cleaned on the way in, or from stored keys, which are taken
 * as written; `coincide` then compares the two. The prefixes that `claves` writes are the ones
 * `negativas_guardadas_en` parses, so both must change together. The text check is separate and
 * needs no database.
 */
#include "src/seguimiento/identidad.h"

#include "base/filas.h"
#include "base/patron.h"
#include "base/utf8.h"
#include "src/seguimiento/crm_seguimiento.h"

namespace crm_seguimiento {

namespace {

using nlohmann::json;

// Shorter digit runs would match the endings of too many unrelated numbers. The limit is applied
// when a number is added and again when comparing, because stored keys are loaded without a length
// check.
constexpr std::size_t MIN_DIGITOS = 8;
// Measured in characters after blanks are collapsed: 400 is still searched, 401 is not.
constexpr std::size_t MAX_PEDIDO = 400;

// Sorting must come first: `unique` only removes adjacent repeats, and `comparten` relies on
// sorted input.
void ordenar_unicos(std::vector<std::string>& v) {
  std::ranges::sort(v);
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Whether two sorted lists share an entry.
bool comparten(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Advances whichever side holds the smaller entry, so each list is walked once. For {a, c} and
  // {b, c} it passes a, then b, and meets at c.
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i == *j) return true;
    if (*i < *j) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

// The size test keeps the subtraction from wrapping around. "0012345678" ends in "12345678"; an
// empty `corto` would match everything, which the callers' minimum length rules out.
bool termina_en(std::string_view largo, std::string_view corto) {
  return largo.size() >= corto.size() && largo.substr(largo.size() - corto.size()) == corto;
}

// Built on the first call and reused afterwards. A bare "stop" counts only at the end of the text,
// so "stop by tomorrow" does not match, whereas "stop writing" does anywhere.
const patron::Patron& no_me_escribas_re() {
  static const patron::Patron p(
      "no_me_escribas_re",
      R"((?i)(?:no\s+(?:me|nos)\s+(?:escrib|contact|mand|env[ií]|llam|molest)\w*|no\s+(?:quiero|queremos)\s+(?:que\s+me\s+)?(?:escrib|contact|mand|env[ií]|molest)\w*|(?:dej[aá]|deje|dejen|par[aá]|pare|paren|basta)\s+de\s+(?:escribir|mandar|enviar|contactar|molestar)|no\s+m[aá]s\s+mensajes|sin\s+m[aá]s\s+mensajes|d[eé]jenme\s+en\s+paz|dejame\s+en\s+paz|(?:don'?t|do\s+not|stop|please\s+stop)\s+(?:writ|messag|contact|text|email|send)\w*|\bunsubscribe\b|\bstop\b\s*$|ne\s+m'?[ée]crivez\s+plus|arr[eê]tez\s+de\s+(?:m'?[ée]crire|m'?envoyer)|ne\s+me\s+contactez\s+plus|non\s+scrivermi|non\s+scrivetemi|smett(?:i|ila|ete)\s+di\s+scriver|non\s+contattarmi|non\s+contattatemi|不要再(?:给我)?(?:发|写|联系)|别再(?:给我)?(?:发|写|联系)|不要联系我|请不要再))");
  return p;
}

// The text's words joined by one blank.
std::string colapsar(std::string_view texto) {
  std::string r;
  bool blanco = false;
  for (std::size_t i = 0; i < texto.size();) {
    const char32_t cp = utf8::siguiente(texto, i);
    if (utf8::es_blanco(cp)) {
      // A blank is only remembered here and written before the next word, so leading and trailing
      // ones vanish: "  no \n me " becomes "no me".
      blanco = !r.empty();
      continue;
    }
    if (blanco) r.push_back(' ');
    blanco = false;
    utf8::agregar(r, cp);
  }
  return r;
}

}  // namespace

void Identidad::sumar_numero(std::string_view texto) {
  const std::string t = utf8::minusculas(utf8::recortar(texto));
  if (const auto arroba = t.find('@'); arroba != std::string::npos) {
    const std::string_view local = std::string_view(t).substr(0, arroba);
    const std::string_view dominio = std::string_view(t).substr(arroba + 1);
    const std::string_view usuario = local.substr(0, local.find(':'));
    if (dominio == "c.us" || dominio == "s.whatsapp.net") {
      // Only these two domains carry a phone number in the user part. An address on any other
      // domain is kept whole as a chat id, so its digits are never compared as a phone.
      if (std::string d = digitos(usuario); d.size() >= MIN_DIGITOS) numeros.push_back(std::move(d));
    } else if (!usuario.empty() && !dominio.empty()) {
      jids.push_back(std::string(usuario) + "@" + std::string(dominio));
    }
    return;
  }
  if (std::string d = digitos(t); d.size() >= MIN_DIGITOS) numeros.push_back(std::move(d));
}

// Trimming and lower-casing here let `coincide` compare addresses by plain equality.
void Identidad::sumar_correo(std::string_view texto) {
  std::string c = utf8::minusculas(utf8::recortar(texto));
  if (!c.empty()) correos.push_back(std::move(c));
}

Identidad Identidad::de_contacto(const json& fila) {
  Identidad i;
  i.sumar_numero(t(fila, "phone"));
  i.sumar_numero(t(fila, "whatsapp"));
  i.sumar_numero(t(fila, "jid"));
  i.sumar_correo(t(fila, "email"));
  return i.normal();
}

Identidad Identidad::normal() const {
  Identidad r = *this;
  ordenar_unicos(r.numeros);
  ordenar_unicos(r.correos);
  ordenar_unicos(r.jids);
  return r;
}

std::vector<std::string> Identidad::claves() const {
  std::vector<std::string> r;
  r.reserve(numeros.size() + correos.size() + jids.size());
  for (const auto& n : numeros) r.push_back("tel:" + n);
  for (const auto& c : correos) r.push_back("correo:" + c);
  for (const auto& j : jids) r.push_back("jid:" + j);
  return r;
}

// Numbers match when either ends in the other, so one stored with a country prefix meets the same
// one without it. This is not transitive: "1112345678" and "2212345678" both match "12345678" but
// not each other, so matches cannot be used to group contacts.
bool Identidad::coincide(const Identidad& a, const Identidad& b) {
  for (const auto& x : a.numeros) {
    if (x.size() < MIN_DIGITOS) continue;
    for (const auto& y : b.numeros) {
      if (y.size() >= MIN_DIGITOS && (termina_en(x, y) || termina_en(y, x))) return true;
    }
  }
  // Sorted copies, so that lists built by hand compare as well as normalised ones.
  const Identidad na = a.normal();
  const Identidad nb = b.normal();
  return comparten(na.correos, nb.correos) || comparten(na.jids, nb.jids);
}

std::expected<Identidad, std::string> negativas_guardadas_en(tl_db::Conexion& conn) {
  auto f = filas(conn, "SELECT clave FROM dulvo_crm_negativas", json::array());
  if (!f) {
    // A store without the table has no denials; any other failure is passed on, so that it is not
    // mistaken for an empty list.
    if (f.error().find("no such table") != std::string::npos) return Identidad{};
    return std::unexpected(f.error());
  }
  Identidad i;
  for (const json& fila : *f) {
    const std::string clave = t(fila, "clave");
    // Splits at the first colon only, so the value may contain others. Keys without a colon or
    // with an unknown prefix are skipped.
    const auto dos_puntos = clave.find(':');
    if (dos_puntos == std::string::npos) continue;
    const std::string_view prefijo = std::string_view(clave).substr(0, dos_puntos);
    std::string resto = clave.substr(dos_puntos + 1);
    if (prefijo == "tel") {
      i.numeros.push_back(std::move(resto));
    } else if (prefijo == "correo") {
      i.correos.push_back(std::move(resto));
    } else if (prefijo == "jid") {
      i.jids.push_back(std::move(resto));
    }
  }
  return i.normal();
}

std::expected<bool, std::string> con_negativa_guardada_en(tl_db::Conexion& conn, std::string_view contacto_id) {
  const auto guardadas = negativas_guardadas_en(conn);
  if (!guardadas) return std::unexpected(guardadas.error());
  // With nothing stored no contact can match, which saves the second query. A contact that does
  // not exist also answers false.
  if (guardadas->vacia()) return false;
  auto f =
      filas(conn, "SELECT phone, whatsapp, jid, email FROM dulvo_contactos WHERE id = ?", json::array({contacto_id}));
  if (!f) return std::unexpected(f.error());
  if (f->empty()) return false;
  return Identidad::coincide(Identidad::de_contacto(f->front()), *guardadas);
}

std::expected<json, std::string> identidad_del_contacto(tl_db::Conexion& conn, std::string_view contacto_id) {
  auto f = filas(conn, "SELECT id, name, phone, whatsapp, email, jid FROM dulvo_contactos WHERE id = ?",
                 json::array({contacto_id}));
  if (!f) return std::unexpected(f.error());
  // An unknown contact yields just its id, so readers must expect the other keys to be absent, not
  // empty.
  if (f->empty()) return json{{"id", contacto_id}};
  const json& fila = f->front();
  std::string telefono = t(fila, "phone");
  if (utf8::recortar(telefono).empty()) {
    const std::string jid = t(fila, "jid");
    telefono = jid.substr(0, jid.find('@'));
  }
  return json{{"id", t(fila, "id")},
              {"nombre", t(fila, "name")},
              {"telefono", telefono},
              {"whatsapp", t(fila, "whatsapp")},
              {"correo", utf8::minusculas(utf8::recortar(t(fila, "email")))}};
}

bool es_pedido_de_no_escribir(std::string_view texto) {
  // The decoder reads every invalid sequence as U+FFFD, so what is searched is valid UTF-8.
  const std::string unido = colapsar(texto);
  // The length is taken after collapsing, so padding with blanks does not push a short request
  // over the limit. Longer texts count as no request, whatever they contain.
  if (unido.empty() || utf8::caracteres(unido) > MAX_PEDIDO) return false;
  // A search that runs out of its limits counts as no request: the text is bounded, so it does not happen.
  return no_me_escribas_re().encuentra(unido).value_or(false);
}

}  // namespace crm_seguimiento
