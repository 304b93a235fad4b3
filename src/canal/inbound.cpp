/*
 * Turns a raw WhatsApp message record in JSON into a flat message with its parties, kind, text and
 * extra data. `normalizar` reads the key to tell who is speaking, peels the wrappers off the
 * content and hands the innermost object to `contenido`, which picks the kind and calls the
 * helpers for media, link previews and contact cards. Members that are missing or of the wrong
 * type become absent values, not errors, because reads go through the small accessors. Those
 * accessors return pointers into the record, which must therefore outlive them. No mutable state
 * is shared between calls.
 */
#include "src/canal/inbound.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace inbound {

using nlohmann::json;

namespace {

// The suffix of phone-number JIDs ("@" and the user server name of the WhatsApp Web protocol).
constexpr std::string_view SUFIJO_TELEFONO = "@s.whatsapp.net";
static_assert(SUFIJO_TELEFONO.size() == 15);

// The order is a priority: when several wrappers are set at one level, the first of this list is
// followed.
constexpr std::array<const char*, 6> ENVOLTURAS = {"ephemeralMessage",           "viewOnceMessage",
                                                   "documentWithCaptionMessage", "viewOnceMessageV2",
                                                   "viewOnceMessageV2Extension", "editedMessage"};
// Bounds the work on nested input. After five descents a sixth wrapper stays in place, and
// `contenido` does not recognise it as content.
constexpr int DESCENSOS_MAXIMOS = 5;

constexpr std::string_view CONTACTO_UNO = "[El usuario compartió un contacto]";
constexpr std::string_view CONTACTO_VARIOS = "[El usuario compartió contactos]";

// The object is static so that pointers and references to it stay valid after the call, which a
// temporary would not allow.
const json& vacio() {
  static const json v = json::object();
  return v;
}

bool tiene_blanco(std::string_view texto) {
  for (char32_t cp : utf8::decodificar(texto)) {
    if (utf8::es_blanco(cp)) return true;
  }
  return false;
}

// Changes only the bytes A to Z, so multi-byte UTF-8 characters pass through intact.
std::string minusculas_ascii(std::string_view texto) {
  std::string s(texto);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Only the text is lowered, so `sufijo` must already be in lower case. An absent text ends in
// nothing.
bool termina_en(const std::optional<std::string>& texto, std::string_view sufijo) {
  return texto && utf8::minusculas(*texto).ends_with(sufijo);
}

bool es_digito(char c) { return c >= '0' && c <= '9'; }

// A member that counts as set for the unwrapping: missing, null, false, zero and the empty string do not.
bool puesto(const json* v) {
  if (v == nullptr) return false;
  switch (v->type()) {
    case json::value_t::boolean:
      return v->get<bool>();
    case json::value_t::number_integer:
      return v->get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
      return v->get<std::uint64_t>() != 0;
    case json::value_t::number_float:
      return v->get<double>() != 0.0;
    case json::value_t::string:
      return !v->get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      // Even an empty object counts as set: a wrapper written as {} is followed, and the message
      // ends up as "unknown".
      return true;
    default:
      return false;
  }
}

// An integer, or a 64-bit integer split into two 32-bit halves {low, high}; the halves wrap as the two's-complement
// sum would.
std::optional<std::int64_t> entero_partido(const json* v) {
  if (v == nullptr || !v->is_object()) return entero_o_nada(v);
  // The low half is required, while a missing high half counts as zero.
  const auto bajo = entero_o_nada(miembro(*v, "low"));
  if (!bajo) return std::nullopt;
  const auto alto = entero_o_nada(miembro(*v, "high")).value_or(0);
  // The sum is unsigned because signed overflow would be undefined. The low half is first cut to
  // 32 unsigned bits: {low: 5, high: 1} gives 4294967301, and {low: -1, high: 0} gives 4294967295,
  // not -1.
  const std::uint64_t suma = (static_cast<std::uint64_t>(alto) << 32) + static_cast<std::uint32_t>(*bajo);
  return static_cast<std::int64_t>(suma);
}

std::optional<std::string> primero_presente(const json& o, std::initializer_list<const char*> claves) {
  for (const char* k : claves) {
    // `como_texto` gives nothing for an empty string, so an empty first choice falls through to
    // the next name.
    if (auto t = como_texto(miembro(o, k))) return t;
  }
  return std::nullopt;
}

std::optional<std::string> recortado_hasta(const json& o, const char* clave, std::size_t n) {
  const auto t = como_texto(miembro(o, clave));
  if (!t) return std::nullopt;
  // Trimming comes first, so leading blanks do not use up the allowance of `n`.
  std::string r = utf8::cortar(utf8::recortar(*t), n);
  if (r.empty()) return std::nullopt;
  return r;
}

// Checks the alphabet only, not the padding or the length.
bool es_base64(std::string_view t) {
  for (char c : t) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || es_digito(c) || c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> linea_de_tarjeta(const json& tarjeta) {
  std::optional<std::string> nombre;
  // `name` is consulted only when `displayName` gives no text at all.
  if (auto n = como_texto(miembro(tarjeta, "displayName"))) {
    nombre = limpiar_nombre(*n);
  } else if (auto m = como_texto(miembro(tarjeta, "name"))) {
    nombre = limpiar_nombre(*m);
  }
  const auto telefonos = telefonos_de_vcard(como_texto(miembro(tarjeta, "vcard")).value_or(""));
  // A card with neither name nor phone produces no line, and `texto_de_contactos` skips it.
  if (!nombre && telefonos.empty()) return std::nullopt;
  std::string parte_telefono;
  if (telefonos.empty()) {
    parte_telefono = "sin teléfono";
  } else {
    // At most five numbers are written; later ones appear only in the raw data.
    for (std::size_t i = 0; i < telefonos.size() && i < 5; ++i) {
      if (i > 0) parte_telefono += ", ";
      parte_telefono += telefonos[i];
    }
  }
  return "Nombre: " + nombre.value_or("Sin nombre") + " · Teléfono: " + parte_telefono;
}

// The line without its property group ("item1." in "item1.TEL;waid=…:+…", the form phones write to pair a number
// with its label): letters, digits and hyphens before a dot that comes ahead of any parameter or value.
std::string_view sin_grupo(std::string_view linea) {
  std::size_t i = 0;
  const auto del_grupo = [](char c) {
    return es_digito(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  };
  while (i < linea.size() && del_grupo(linea[i])) ++i;
  // In "TEL;waid=…" the scan stops at the semicolon, so the line comes back whole; in "item1.TEL"
  // it stops at the dot and "TEL" remains.
  if (i == 0 || i >= linea.size() || linea[i] != '.') return linea;
  return linea.substr(i + 1);
}

// The original member is copied under "raw", so details that the text leaves out are still
// available.
Contenido con_crudo(std::string tipo, std::optional<std::string> texto, const json& miembro_crudo) {
  return Contenido{std::move(tipo), std::move(texto), json{{"raw", miembro_crudo}}};
}

}  // namespace

// A member whose value is JSON null gives a pointer to that null, not a null pointer; callers
// check the type next. The pointer borrows from `o`.
const json* miembro(const json& o, const char* clave) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(clave);
  return it == o.end() ? nullptr : &*it;
}

const json* objeto(const json& o, const char* clave) {
  const json* v = miembro(o, clave);
  return v != nullptr && v->is_object() ? v : nullptr;
}

std::string acotar(std::string_view texto) { return utf8::cortar(texto, LARGO_MAXIMO); }

// Numbers and booleans become their JSON text, so 12 gives "12" and true gives "true". Null,
// arrays, objects and empty strings give nothing, which lets callers treat a present result as
// non-empty.
std::optional<std::string> como_texto(const json* valor) {
  if (valor == nullptr) return std::nullopt;
  std::string t;
  if (valor->is_string()) {
    t = acotar(valor->get_ref<const std::string&>());
  } else if (valor->is_number() || valor->is_boolean()) {
    t = acotar(valor->dump());
  } else {
    return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::int64_t> entero_o_nada(const json* valor) {
  using lim = std::numeric_limits<std::int64_t>;
  if (valor == nullptr) return std::nullopt;
  switch (valor->type()) {
    case json::value_t::number_integer:
      return valor->get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto u = valor->get<std::uint64_t>();
      // Values beyond the signed range are clamped to its maximum rather than wrapping to a
      // negative number.
      return u > static_cast<std::uint64_t>(lim::max()) ? lim::max() : static_cast<std::int64_t>(u);
    }
    case json::value_t::number_float: {
      const double d = valor->get<double>();
      if (std::isnan(d)) return 0;
      // The bounds are checked before the cast because casting a double outside the range is
      // undefined. The upper one is 2^63 itself, since the largest signed value has no exact
      // double. Inside the range the fraction is dropped: 2.9 gives 2 and -2.9 gives -2.
      if (d >= 9223372036854775808.0) return lim::max();
      if (d < -9223372036854775808.0) return lim::min();
      return static_cast<std::int64_t>(d);
    }
    case json::value_t::string: {
      std::string t = utf8::recortar(valor->get_ref<const std::string&>());
      std::string_view v = t;
      // `from_chars` takes no leading plus, so it is removed first. The second sign check refuses
      // "+-5", which would otherwise read as -5.
      if (v.starts_with('+')) {
        v.remove_prefix(1);
        if (v.starts_with('-')) return std::nullopt;
      }
      std::int64_t n = 0;
      const auto [fin, err] = std::from_chars(v.data(), v.data() + v.size(), n);
      // The whole text must be a number, so "12a" gives nothing. Text out of range also gives
      // nothing, unlike a JSON number, which is clamped.
      if (v.empty() || err != std::errc() || fin != v.data() + v.size()) return std::nullopt;
      return n;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> telefono_de_jid(const json* valor) {
  const auto t = como_texto(valor);
  if (!t) return std::nullopt;
  if (termina_en(t, SUFIJO_TELEFONO)) {
    std::string antes = t->substr(0, t->find('@'));
    if (antes.empty()) return std::nullopt;
    return antes;
  }
  // Any other server, such as "@lid" or "@g.us", carries no phone number. This refusal lets
  // `normalizar` move on to its next candidate.
  if (t->find('@') != std::string::npos) return std::nullopt;
  // Text without an "@" is taken unchanged as soon as it holds one digit.
  for (char c : *t) {
    if (es_digito(c)) return t;
  }
  return std::nullopt;
}

bool es_lid(const json* valor) { return termina_en(como_texto(valor), "@lid"); }

// Blanks and ASCII case are ignored, so " Status@Broadcast" matches too.
bool sin_conversacion(std::string_view jid) {
  const std::string t = minusculas_ascii(utf8::recortar(jid));
  return t.ends_with("@broadcast") || t.ends_with("@newsletter");
}

MensajeInbound normalizar(const json& record) {
  MensajeInbound m;
  const json* k = objeto(record, "key");
  // A record without a key object is read as if the key were empty: its identity fields stay
  // absent and it counts as incoming.
  const json& key = k != nullptr ? *k : vacio();
  const json* msg = objeto(record, "message");

  m.remote_jid = como_texto(miembro(key, "remoteJid"));
  m.es_grupo = termina_en(m.remote_jid, "@g.us");
  const json* desde_mi = miembro(key, "fromMe");
  // Only a real boolean true marks an own message; the text "true" or the number 1 does not.
  m.from_me = desde_mi != nullptr && desde_mi->is_boolean() && desde_mi->get<bool>();

  const auto primer_telefono = [&](std::initializer_list<const char*> claves) -> std::optional<std::string> {
    for (const char* c : claves) {
      if (auto t = telefono_de_jid(miembro(key, c))) return t;
    }
    return std::nullopt;
  };
  // In a group the remote JID names the group, so the person has to come from the participant
  // fields, where the explicit phone fields are tried first.
  if (m.es_grupo) {
    m.telefono = primer_telefono({"participantPn", "participantAlt", "participant"});
    if (es_lid(miembro(key, "participant"))) m.lid = como_texto(miembro(key, "participant"));
    m.grupo = m.remote_jid;
  } else {
    m.telefono = m.from_me ? primer_telefono({"remoteJidAlt", "remoteJid"})
                           : primer_telefono({"senderPn", "remoteJidAlt", "remoteJid"});
    if (es_lid(miembro(key, "remoteJid"))) m.lid = m.remote_jid;
  }
  m.id = como_texto(miembro(key, "id"));

  // Wrappers (disappearing, view-once, captioned document, edit) hold the real content under "message".
  const json* actual = msg != nullptr ? msg : &vacio();
  // Each pass goes one wrapper deeper, so a view-once message inside a disappearing one takes two
  // passes and a third that finds no wrapper.
  for (int i = 0; i < DESCENSOS_MAXIMOS; ++i) {
    const json* envoltura = nullptr;
    for (const char* nombre : ENVOLTURAS) {
      const json* v = miembro(*actual, nombre);
      if (puesto(v)) {
        envoltura = v;
        break;
      }
    }
    if (envoltura == nullptr) break;
    const json* dentro = objeto(*envoltura, "message");
    // A wrapper without an inner message is read as empty content, so members beside the wrapper
    // are not mistaken for it.
    if (dentro == nullptr) {
      actual = &vacio();
      break;
    }
    actual = dentro;
  }
  Contenido c = contenido(*actual, m.id);
  m.tipo = std::move(c.tipo);
  m.texto = std::move(c.texto);
  m.datos = std::move(c.datos);

  m.timestamp = entero_partido(miembro(record, "messageTimestamp"));
  // The push name is the one the sender chose. It names the contact only in an incoming one-to-one
  // chat: in a group it would be a participant's, and in an own message the business's.
  if (const json* n = miembro(record, "pushName");
      !m.from_me && !m.es_grupo && n != nullptr && n->is_string() && !n->get_ref<const std::string&>().empty()) {
    m.nombre_de_contacto = n->get<std::string>();
  }
  // The whole record is kept, with its key and wrappers, not just the unwrapped content.
  m.crudo = record;
  return m;
}

// The tests run in order and the first member that matches decides the kind, so a new kind must be
// placed with regard to the ones before it.
Contenido contenido(const json& message, const std::optional<std::string>& id) {
  if (const json* c = miembro(message, "conversation"); c != nullptr && c->is_string()) {
    // An empty conversation still gives a text that is present but empty, whereas the kinds that
    // use `como_texto` give no text.
    return {"text", acotar(c->get_ref<const std::string&>()), std::nullopt};
  }
  if (const json* e = objeto(message, "extendedTextMessage")) {
    Contenido r{"text", como_texto(miembro(*e, "text")), std::nullopt};
    if (auto vista = vista_previa(*e)) r.datos = json{{"link_preview", std::move(*vista)}};
    return r;
  }
  if (const json* m = objeto(message, "imageMessage")) {
    return {"image", como_texto(miembro(*m, "caption")), media_payload(*m, id)};
  }
  if (const json* m = objeto(message, "audioMessage")) {
    const json* ptt = miembro(*m, "ptt");
    // The kind is "voice" only when `ptt` is a true boolean; otherwise the same member is plain
    // "audio".
    const bool voz = ptt != nullptr && ptt->is_boolean() && ptt->get<bool>();
    return {voz ? "voice" : "audio", std::nullopt, media_payload(*m, id)};
  }
  if (const json* m = objeto(message, "stickerMessage")) return {"sticker", std::nullopt, media_payload(*m, id)};
  // A round video note ("ptvMessage") is a video like any other.
  for (const char* video : {"videoMessage", "ptvMessage"}) {
    if (const json* m = objeto(message, video)) {
      return {"video", como_texto(miembro(*m, "caption")), media_payload(*m, id)};
    }
  }
  if (const json* m = objeto(message, "documentMessage")) {
    auto texto = como_texto(miembro(*m, "caption"));
    // Without a caption the file name stands in as the text, so the document can still be
    // recognised in the conversation.
    if (!texto) texto = como_texto(miembro(*m, "fileName"));
    return {"document", std::move(texto), media_payload(*m, id)};
  }
  if (const json* r = objeto(message, "reactionMessage")) {
    // WhatsApp sends an empty text when a reaction is taken back; the message then has no text but
    // still names its target.
    Contenido c{"reaction", como_texto(miembro(*r, "text")), std::nullopt};
    if (const json* k = objeto(*r, "key")) c.datos = json{{"target", *k}};
    return c;
  }
  if (const json* b = objeto(message, "buttonsResponseMessage")) {
    // The label the customer saw is preferred to the button's internal id.
    return {"text", primero_presente(*b, {"selectedDisplayText", "selectedButtonId"}), std::nullopt};
  }
  if (const json* l = objeto(message, "listResponseMessage")) {
    return {"text", primero_presente(*l, {"title", "description"}), std::nullopt};
  }
  if (const json* t = objeto(message, "templateButtonReplyMessage")) {
    return {"text", primero_presente(*t, {"selectedDisplayText", "selectedId"}), std::nullopt};
  }
  // The whole message is passed on, because `texto_de_contactos` chooses its label by which of the
  // two contact members is present.
  if (const json* c = objeto(message, "contactMessage")) return con_crudo("contact", texto_de_contactos(message), *c);
  if (const json* c = objeto(message, "contactsArrayMessage")) {
    return con_crudo("contact_list", texto_de_contactos(message), *c);
  }
  if (const json* u = objeto(message, "locationMessage")) return con_crudo("location", std::nullopt, *u);
  if (const json* u = objeto(message, "liveLocationMessage")) return con_crudo("live_location", std::nullopt, *u);
  for (const char* encuesta : {"pollCreationMessage", "pollCreationMessageV2", "pollCreationMessageV3"}) {
    if (const json* p = objeto(message, encuesta)) return con_crudo("poll", std::nullopt, *p);
  }
  // This also covers a record with no message at all. The inbox relies on this exact kind, since
  // it keys such records by their content and not by their message id.
  return {"unknown", std::nullopt, std::nullopt};
}

json media_payload(const json& media, const std::optional<std::string>& id) {
  json p = json::object();
  const auto texto = [&](const char* destino, const char* fuente) {
    if (auto t = como_texto(miembro(media, fuente))) p[destino] = std::move(*t);
  };
  const auto entero = [&](const char* destino, const char* fuente) {
    if (auto n = entero_o_nada(miembro(media, fuente))) p[destino] = *n;
  };
  const auto logico = [&](const char* destino, const char* fuente) {
    if (const json* b = miembro(media, fuente); b != nullptr && b->is_boolean()) p[destino] = b->get<bool>();
  };
  // The media's own id wins; the message id is only the fallback, and with neither the member is
  // left out.
  if (auto propio = como_texto(miembro(media, "id"))) {
    p["id"] = std::move(*propio);
  } else if (id) {
    p["id"] = *id;
  }
  texto("url", "url");
  texto("mime_type", "mimetype");
  // The file length can arrive as a 64-bit number split into halves, so it needs the reader that
  // joins them.
  if (auto n = entero_partido(miembro(media, "fileLength"))) p["file_size"] = *n;
  // The hash is copied only when it is text; a byte array or object leaves the member out and
  // survives under "raw".
  texto("sha256", "fileSha256");
  entero("width", "width");
  entero("height", "height");
  texto("caption", "caption");
  texto("file_name", "fileName");
  entero("seconds", "seconds");
  logico("ptt", "ptt");
  logico("gif_playback", "gifPlayback");
  p["raw"] = media;
  return p;
}

std::optional<json> vista_previa(const json& extendido) {
  const auto titulo = recortado_hasta(extendido, "title", 300);
  const auto descripcion = recortado_hasta(extendido, "description", 300);
  // A link alone makes no preview: a title or a description is required.
  if (!titulo && !descripcion) return std::nullopt;

  // A matched text that is not a clean link does not fall back on the canonical one: it is what the customer wrote.
  auto url = como_texto(miembro(extendido, "matchedText"));
  if (!url) url = como_texto(miembro(extendido, "canonicalUrl"));
  if (url) {
    std::string r = utf8::recortar(*url);
    // A matched text such as "see example" holds a blank and is no link, so the preview goes out
    // without a url.
    if (r.empty() || tiene_blanco(r)) {
      url.reset();
    } else {
      url = std::move(r);
    }
  }
  auto miniatura = como_texto(miembro(extendido, "jpegThumbnail"));
  // An oversized or malformed thumbnail is dropped whole, since cut base64 would give a broken
  // image. 64,000 characters stand for about 48,000 bytes.
  if (miniatura && (miniatura->size() > 64'000 || !es_base64(*miniatura))) miniatura.reset();

  json vista = json::object();
  if (url) vista["url"] = *url;
  if (titulo) vista["title"] = *titulo;
  if (descripcion) vista["description"] = *descripcion;
  if (miniatura) vista["thumbnail"] = *miniatura;
  return vista;
}

std::optional<std::string> texto_de_contactos(const json& message) {
  std::vector<const json*> tarjetas;
  std::string_view etiqueta;
  if (const json* uno = objeto(message, "contactMessage")) {
    tarjetas.push_back(uno);
    etiqueta = CONTACTO_UNO;
  } else if (const json* varios = objeto(message, "contactsArrayMessage")) {
    // A missing or malformed list leaves no cards, and the text is then the plural label alone.
    if (const json* lista = miembro(*varios, "contacts"); lista != nullptr && lista->is_array()) {
      for (const json& t : *lista) tarjetas.push_back(&t);
    }
    // A list with exactly one card is worded like a single contact; an empty list takes the
    // plural.
    etiqueta = tarjetas.size() == 1 ? CONTACTO_UNO : CONTACTO_VARIOS;
  } else {
    return std::nullopt;
  }
  std::string texto(etiqueta);
  bool primera = true;
  for (const json* t : tarjetas) {
    // An entry that is not an object yields no members and therefore no line, so the list needs no
    // type check here.
    auto linea = linea_de_tarjeta(*t);
    if (!linea) continue;
    // The first line follows the label after a space and later ones after a bar: "[…] Nombre: A ·
    // Teléfono: +100200 | Nombre: B · Teléfono: sin teléfono".
    texto += primera ? " " : " | ";
    texto += *linea;
    primera = false;
  }
  return texto;
}

std::vector<std::string> telefonos_de_vcard(std::string_view vcard) {
  std::vector<std::string> escritos, de_whatsapp;
  std::size_t ini = 0;
  // The bound is inclusive so that `ini` can rest on the end once; the last step sets it to size +
  // 1, which ends the loop even without a final newline.
  while (ini <= vcard.size()) {
    std::size_t fin = vcard.find('\n', ini);
    if (fin == std::string_view::npos) fin = vcard.size();
    std::string_view cruda = vcard.substr(ini, fin - ini);
    if (cruda.ends_with('\r')) cruda.remove_suffix(1);
    ini = fin + 1;

    const std::string linea = utf8::recortar(cruda);
    // Only the first three letters after the group are compared, in any case, so "item1.TEL;…" and
    // "tel:…" both pass.
    if (!minusculas_ascii(sin_grupo(linea).substr(0, 3)).starts_with("tel")) continue;
    if (const auto w = linea.find("waid="); w != std::string::npos) {
      std::size_t d = w + 5;
      while (d < linea.size() && es_digito(linea[d])) ++d;
      // "TEL;waid=100200300:+100 200 300" gives "+100200300" here and "+100 200 300" below. A
      // `waid=` without digits leaves a lone "+", which `limpiar_telefono` refuses.
      if (auto t = limpiar_telefono("+" + linea.substr(w + 5, d - w - 5))) de_whatsapp.push_back(std::move(*t));
    }
    // The last colon is used because the value may hold one itself: "TEL;TYPE=cell:tel:+100200"
    // gives "+100200".
    if (const auto dos_puntos = linea.rfind(':'); dos_puntos != std::string::npos) {
      if (auto t = limpiar_telefono(std::string_view(linea).substr(dos_puntos + 1))) escritos.push_back(std::move(*t));
    }
  }
  // The choice is made for the whole card: one usable written number sets aside all the waid
  // numbers.
  std::vector<std::string>& fuente = escritos.empty() ? de_whatsapp : escritos;
  std::vector<std::string> unicos;
  for (std::string& t : fuente) {
    // Keeps the first of equal numbers in card order. The comparison is by text, so "+100 200" and
    // "+100200" both stay.
    if (std::find(unicos.begin(), unicos.end(), t) == unicos.end()) unicos.push_back(std::move(t));
  }
  return unicos;
}

std::optional<std::string> limpiar_telefono(std::string_view texto) {
  std::string r;
  int digitos = 0;
  for (char c : texto) {
    if (es_digito(c)) ++digitos;
    const bool se_queda = es_digito(c) || c == '+' || c == '-' || c == '(' || c == ')' || c == ' ';
    // Drops leading spaces and the repeats in a run: "Tel.: +100  (200)" becomes "+100 (200)".
    if (!se_queda || (c == ' ' && (r.empty() || r.back() == ' '))) continue;
    r += c;
  }
  // One removal is enough, since the loop never leaves two spaces together.
  if (!r.empty() && r.back() == ' ') r.pop_back();
  // A text that is too long is refused, not cut, because a cut number would be a different number.
  if (r.empty() || r.size() > 32 || digitos < 4) return std::nullopt;
  return r;
}

std::optional<std::string> limpiar_nombre(std::string_view texto) {
  std::u32string r;
  for (char32_t cp : utf8::decodificar(texto)) {
    // The bar, the middle dot and the brackets structure the contact text, so inside a name they
    // would look like the start of another card or field.
    const bool separador = cp == U'|' || cp == U'·' || cp == U'[' || cp == U']' || cp == U'\r' || cp == U'\n' ||
                           cp == U'\t' || utf8::es_blanco(cp);
    if (!separador) {
      r += cp;
    } else if (r.empty() || r.back() != U' ') {
      r += U' ';
    }
  }
  // The cut counts code points before encoding, so it cannot split a UTF-8 sequence. Trimming
  // comes after it because the cut may leave a space at the end.
  if (r.size() > 80) r.resize(80);
  std::string n = utf8::recortar(utf8::codificar(r));
  if (n.empty()) return std::nullopt;
  return n;
}

}  // namespace inbound
