/*
 * Lets an agent's reply carry files the business has loaded. The stored files are listed in the
 * prompt with a tag the model can write, the tags are cut out of its answer, and the names in them
 * are matched to files through one normalised key. Sending then has three steps that must keep
 * their order: copies are written to disk, their message and outbox rows are settled in the
 * caller's transaction, and copies that got no row are deleted. Disk work stays out of the
 * transaction, and a file that cannot be prepared is logged and left out while the others go on. A
 * trial run shows a note in place of sending.
 */
#include "src/habilidades/archivos_agente.h"

#include <algorithm>

#include "base/filas.h"
#include "base/hex.h"
#include "base/patron.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/reposo.h"
#include "src/salida/outbox.h"

namespace archivos_agente {

namespace {

using nlohmann::json;

// The Spanish accented letters, each folded to its plain lower-case letter; every other character stays.
char32_t plegar(char32_t c) {
  // Plain capitals pass through here and are lowered later by clave: "MENÚ" leaves as "MENu" and
  // ends as "menu". Only single-character accented letters are folded; an e followed by a separate
  // combining accent stays as it is.
  switch (c) {
    case U'À':
    case U'Á':
    case U'Â':
    case U'Ä':
    case U'à':
    case U'á':
    case U'â':
    case U'ä':
      return U'a';
    case U'Ç':
    case U'ç':
      return U'c';
    case U'È':
    case U'É':
    case U'Ê':
    case U'Ë':
    case U'è':
    case U'é':
    case U'ê':
    case U'ë':
      return U'e';
    case U'Ì':
    case U'Í':
    case U'Î':
    case U'Ï':
    case U'ì':
    case U'í':
    case U'î':
    case U'ï':
      return U'i';
    case U'Ñ':
    case U'ñ':
      return U'n';
    case U'Ò':
    case U'Ó':
    case U'Ô':
    case U'Ö':
    case U'ò':
    case U'ó':
    case U'ô':
    case U'ö':
      return U'o';
    case U'Ù':
    case U'Ú':
    case U'Û':
    case U'Ü':
    case U'ù':
    case U'ú':
    case U'û':
    case U'ü':
      return U'u';
    default:
      return c;
  }
}

// The guillemets matter most: the prompt shows each name between « and », and a model may copy
// them into its tag.
bool es_comilla(char32_t c) {
  return c == U'«' || c == U'»' || c == U'"' || c == U'\'' || c == U'“' || c == U'”' || c == U'‘' || c == U'’' ||
         c == U'`';
}

// The result is a view into the caller's text, which must outlive it.
template <class Pred>
std::u32string_view recortar_si(std::u32string_view s, Pred quitar) {
  while (!s.empty() && quitar(s.front())) s.remove_prefix(1);
  while (!s.empty() && quitar(s.back())) s.remove_suffix(1);
  return s;
}

// White space, then the quotation characters, then white space again, off both ends.
std::u32string_view sin_comillas(std::u32string_view s) {
  // The second trim is needed for blanks inside the quotes: " « Menú » " loses its outer blanks,
  // then the quotes, then the inner blanks, and ends as "Menú".
  s = recortar_si(s, utf8::es_blanco);
  s = recortar_si(s, es_comilla);
  return recortar_si(s, utf8::es_blanco);
}

// The pieces between runs of white space, joined with single spaces.
std::u32string con_espacios_simples(std::u32string_view s) {
  std::u32string r;
  bool en_blanco = true;
  for (char32_t c : s) {
    if (utf8::es_blanco(c)) {
      en_blanco = true;
      continue;
    }
    // A space is written only when another character follows a gap, so blanks at either end leave
    // nothing: "  a \t b " gives "a b".
    if (en_blanco && !r.empty()) r.push_back(U' ');
    en_blanco = false;
    r.push_back(c);
  }
  return r;
}

bool es_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether the text, upper-cased, holds the tag. Most answers are ASCII and never name it, so the common case is one
// pass without decoding; full upper-casing runs only for text outside ASCII (ı upper-cases to I).
bool nombra_la_marca(std::string_view texto) {
  auto contiene_sin_caso = [](std::string_view t) {
    if (t.size() < MARCA.size()) return false;
    for (std::size_t i = 0; i + MARCA.size() <= t.size(); ++i) {
      std::size_t j = 0;
      while (j < MARCA.size() && unicode::minuscula_ascii(t[i + j]) == unicode::minuscula_ascii(MARCA[j])) ++j;
      if (j == MARCA.size()) return true;
    }
    return false;
  };
  if (contiene_sin_caso(texto)) return true;
  if (es_ascii(texto)) return false;
  // The tag itself is not upper-cased here, so MARCA has to be kept in capitals for this test to
  // match.
  return utf8::codificar(unicode::mayusculas(utf8::decodificar(texto))).contains(MARCA);
}

// The name is captured lazily, so blanks before the closing bracket fall outside it. It cannot
// hold a "]" or a line break, and a name beyond the limit of 200 does not match, which leaves its
// tag in the text. MARCA goes into the pattern unescaped, so it must hold no character with a
// special meaning there. The pattern is compiled once, on the first call.
const patron::Patron& marca() {
  const std::string b = "[" + std::string(patron::CLASE_BLANCO) + "]*";
  static const patron::Patron p("marca de archivo",
                                "(?i)\\[" + b + std::string(MARCA) + b + ":" + b + "([^\\]\\n]{1,200}?)" + b + "\\]");
  return p;
}

// Lines without their trailing white space, runs of blank lines cut to one, the ends trimmed.
std::string ordenar(std::string_view texto) {
  std::string r;
  std::size_t inicio = 0;
  bool primera = true;
  while (inicio <= texto.size()) {
    std::size_t fin = texto.find('\n', inicio);
    const bool ultima = fin == std::string_view::npos;
    if (ultima) fin = texto.size();
    std::string_view linea = texto.substr(inicio, fin - inicio);
    if (!primera) r.push_back('\n');
    primera = false;
    // Trimming each line first turns lines of mere spaces into empty ones; otherwise the search
    // for three line breaks in a row would miss them.
    r.append(utf8::sin_blancos_al_final(linea));
    if (ultima) break;
    inicio = fin + 1;
  }
  // One pass turns each group of three breaks into two and may leave a new group, hence the loop:
  // five breaks become four, then three, then two. Each pass shortens the text, so it ends.
  while (r.contains("\n\n\n")) {
    std::string menos;
    std::size_t desde = 0;
    for (std::size_t q; (q = r.find("\n\n\n", desde)) != std::string::npos; desde = q + 3) {
      menos.append(r, desde, q - desde).append("\n\n");
    }
    menos.append(r, desde);
    r = std::move(menos);
  }
  return utf8::recortar(r);
}

void no_sale(const ArchivoAgente& a, std::string_view motivo) {
  bitacora::evento(bitacora::Nivel::Aviso, "archivo_del_agente_no_sale",
                   {{"archivo", bitacora::Texto{a.id}}, {"motivo", bitacora::Texto{std::string(motivo)}}});
}

}  // namespace

bool ArchivoAgente::es_documento() const { return unicode::minusculas_ascii(mime_type) == "application/pdf"; }

std::string ArchivoAgente::extension() const {
  const std::string tipo = unicode::minusculas_ascii(mime_type);
  if (tipo == "image/png") return "png";
  if (tipo == "application/pdf") return "pdf";
  return "jpg";
}

std::string ArchivoAgente::nombre_para_el_cliente() const {
  std::u32string s = utf8::decodificar(nombre);
  for (char32_t& c : s) {
    if (c == U'\\' || c == U'/' || c == U':' || c == U'*' || c == U'?' || c == U'"' || c == U'<' || c == U'>' ||
        c == U'|' || c == U'\r' || c == U'\n' || c == U'\t') {
      // Replaced by a space rather than dropped, so the words on either side do not run together:
      // "Lista/2024: mayo" becomes "Lista 2024 mayo".
      c = U' ';
    }
  }
  const std::u32string juntos = con_espacios_simples(s);
  // This is a view into juntos, which must stay alive until the name is encoded.
  std::u32string_view corto = recortar_si(juntos, [](char32_t c) { return c == U'.' || c == U' '; });
  if (corto.size() > 100) corto = corto.substr(0, 100);
  std::string r = corto.empty() ? std::string("archivo") : utf8::codificar(corto);
  const std::string punto_ext = "." + extension();
  // The extension is checked after the cut to 100 characters, so a long name that lost its ending
  // gets it back and can reach 104. Case is ignored: a PDF called "Menu.PDF" stays as it is, and
  // one called "menu" becomes "menu.pdf".
  if (!utf8::minusculas(r).ends_with(punto_ext)) r += punto_ext;
  return r;
}

// Any missing or wrongly typed column except the description rejects the whole row, and listar
// then skips it.
std::optional<ArchivoAgente> de_fila(const tl_db::Fila& fila) {
  auto texto = [&](std::string_view col) -> const json* {
    const auto it = fila.find(col);
    return it != fila.end() && it->is_string() ? &*it : nullptr;
  };
  const json* id = texto("id");
  const json* nombre = texto("nombre");
  const json* ruta = texto("local_path");
  const json* mime = texto("mime_type");
  const json* huella = texto("sha256");
  const auto it = fila.find("size");
  if (!id || !nombre || !ruta || !mime || !huella || it == fila.end()) return std::nullopt;
  const auto size = filas::entero_si(*it);
  if (!size) return std::nullopt;
  return ArchivoAgente{id->get<std::string>(),    nombre->get<std::string>(), filas::texto_de(fila, "descripcion"),
                       ruta->get<std::string>(),  mime->get<std::string>(),   *size,
                       huella->get<std::string>()};
}

std::vector<ArchivoAgente> listar(tl_db::DbOwner& db, std::string_view agente_id) {
  auto r = db.select(
      "SELECT id, nombre, descripcion, local_path, mime_type, size, sha256\n"
      "FROM dulvo_agente_archivos WHERE agente_id = ?\n"
      "ORDER BY nombre COLLATE NOCASE LIMIT ?",
      json::array({agente_id, MAXIMO_LISTADOS}));
  std::vector<ArchivoAgente> lista;
  // A store failure looks the same as an agent with no files: the turn goes on without offering
  // any.
  if (!r) return lista;
  for (const auto& fila : *r) {
    if (auto a = de_fila(fila)) lista.push_back(std::move(*a));
  }
  return lista;
}

std::string bloque_del_pedido(const std::vector<ArchivoAgente>& archivos) {
  std::string lineas;
  std::size_t n = 0;
  for (const auto& a : archivos) {
    const std::string nombre = utf8::recortar(a.nombre);
    // Nameless files are passed over before counting, so they take no place from the others.
    if (nombre.empty()) continue;
    if (n == MAXIMO_LISTADOS) break;
    if (n++ > 0) lineas.push_back('\n');
    lineas += "- «" + nombre + "» (" + (a.es_documento() ? "PDF" : "imagen") + ")";
    const std::string descripcion = utf8::recortar(a.descripcion);
    if (!descripcion.empty()) lineas += ": " + descripcion;
  }
  // An empty result tells sumar_al_turno to leave the persona untouched, so the model does not
  // hear of a feature it cannot use.
  if (n == 0) return {};
  // The tag and the limit come from the same constants that marca() and resolver use, so what the
  // model is told to write is what gets recognised.
  return "## Archivos que podés mandarle al cliente\n"
         "La empresa cargó estos archivos para que se los mandes al cliente cuando sus instrucciones o la "
         "conversación lo pidan:\n" +
         lineas + "\nPara mandar uno, agregá al final de tu respuesta una línea aparte con el nombre exacto: [" +
         std::string(MARCA) + ": nombre]. Una línea por archivo, como mucho " + std::to_string(MAXIMO_POR_RESPUESTA) +
         ". El sistema lo manda después de tu texto; el cliente no ve esa línea.\n"
         "No pongas enlaces ni rutas de estos archivos. Si te piden un archivo que no está en esta lista, contestá "
         "normal con texto, sin inventarlo y sin decir que falta.";
}

// Each call appends the block again, so it should run once for each persona loaded.
void sumar_al_turno(persona::Persona& persona, const std::vector<ArchivoAgente>& archivos) {
  const std::string bloque = bloque_del_pedido(archivos);
  if (bloque.empty()) return;
  if (persona.complemento.empty()) {
    persona.complemento = bloque;
  } else {
    persona.complemento += "\n\n" + bloque;
  }
}

// Both the names in the tags and the stored names go through this, so they compare equal despite
// accents, case, quotes or spacing: "«Menú  DEL Día»" becomes "menu del dia". The extension is
// kept, so "menu" does not match "menu.pdf".
std::string clave(std::string_view nombre) {
  std::u32string s = utf8::decodificar(nombre);
  for (char32_t& c : s) c = plegar(c);
  return utf8::minusculas_de(con_espacios_simples(sin_comillas(s)));
}

std::pair<std::string, std::vector<std::string>> separar(std::string_view texto) {
  // A reply that does not name the tag comes back byte for byte, without the tidying.
  if (!nombra_la_marca(texto)) return {std::string(texto), {}};
  // The match positions below refer to this repaired copy, so the pieces must be cut from it and
  // not from the original text.
  const std::string sano = utf8::valido(texto) ? std::string(texto) : utf8::reparar(texto);
  std::vector<std::string> nombres;
  std::vector<std::string> claves;
  std::string sin_marcas;
  auto todas = marca().todas(sano);
  std::size_t desde = 0;
  if (todas) {
    for (const auto& m : *todas) {
      // Group 1 is a required part of the pattern, so each match has it.
      const std::u32string crudo = utf8::decodificar(*m.texto(sano, 1));
      const std::string nombre = utf8::codificar(sin_comillas(crudo));
      const std::string k = clave(nombre);
      // Repeats are dropped by key and the first spelling is kept, but the tag is cut out either
      // way. "Va." followed by lines tagging "Menú" and "menu" gives the text "Va." and the single
      // name "Menú".
      if (!nombre.empty() && std::ranges::find(claves, k) == claves.end()) {
        claves.push_back(k);
        nombres.push_back(nombre);
      }
      sin_marcas.append(sano, desde, m.inicio() - desde);
      desde = m.fin();
    }
  }
  // A search that ran out of its limits removes nothing; the tidying still applies.
  sin_marcas.append(sano, desde);
  return {ordenar(sin_marcas), std::move(nombres)};
}

std::vector<ArchivoAgente> resolver(const std::vector<std::string>& nombres,
                                    const std::vector<ArchivoAgente>& archivos) {
  std::vector<ArchivoAgente> elegidos;
  std::vector<std::string> claves;
  claves.reserve(archivos.size());
  // These keys run parallel to the files, so a position found here is the file's index. When two
  // files share a key, the first in the list wins.
  for (const auto& a : archivos) claves.push_back(clave(a.nombre));
  for (const auto& nombre : nombres) {
    const std::string k = clave(nombre);
    const auto it = std::ranges::find(claves, k);
    if (it != claves.end()) {
      const ArchivoAgente& a = archivos[static_cast<std::size_t>(it - claves.begin())];
      // Names with different keys resolve to different files unless the list repeats an id; this
      // keeps a file from going out twice in one reply.
      if (std::ranges::none_of(elegidos, [&](const ArchivoAgente& e) { return e.id == a.id; })) {
        elegidos.push_back(a);
      }
    }
    // Names that match nothing are passed over silently and do not count towards the limit.
    if (elegidos.size() == MAXIMO_POR_RESPUESTA) break;
  }
  return elegidos;
}

std::string nota_de_prueba(std::string_view texto, const std::vector<ArchivoAgente>& elegidos) {
  if (elegidos.empty()) return std::string(texto);
  std::string lineas;
  for (const auto& a : elegidos) {
    if (!lineas.empty()) lineas.push_back('\n');
    lineas += "[Archivo que el agente enviaría: «" + utf8::recortar(a.nombre) + "»]";
  }
  // With no text from the agent the note stands alone, without blank lines ahead of it.
  if (utf8::recortar(texto).empty()) return lineas;
  return std::string(texto) + "\n\n" + lineas;
}

// ---- Sending ----

std::expected<archivos::Bytes, std::string> DiscoReal::leer(const std::string& ruta) {
  // The key is asked for on every call, and without it nothing is read. Files are read from one
  // area, "enviables", and the copies for messages go to another, "medios", so deleting a copy
  // does not touch the business's file.
  auto k = clave_();
  if (!k) return std::unexpected(k.error());
  return archivos::leer_con("enviables", ruta, *k);
}

std::expected<std::string, std::string> DiscoReal::guardar_medio(const std::string& nombre,
                                                                 const archivos::Bytes& datos) {
  auto k = clave_();
  if (!k) return std::unexpected(k.error());
  return archivos::guardar_con("medios", nombre, reposo::como_texto(datos), *k);
}

// A failed deletion is ignored: the copy stays on disk and the caller is not told.
void DiscoReal::borrar_medio(const std::string& ruta) { (void)archivos::dulvo_fs_borrar("medios", ruta); }

Disco& disco_real() {
  static DiscoReal disco;
  return disco;
}

// Returns only the copies that succeeded, so the result can be shorter than the list, and a copy's
// position need not be its file's. Reading and checking come before writing, so a rejected file
// leaves no copy behind. The caller owns the copies until they are settled or discarded.
std::vector<Copia> preparar(Disco& disco, const std::vector<ArchivoAgente>& archivos) {
  std::vector<Copia> copias;
  const std::size_t n = std::min(archivos.size(), MAXIMO_POR_RESPUESTA);
  for (std::size_t i = 0; i < n; ++i) {
    const ArchivoAgente& a = archivos[i];
    // Without the system's random source there is no message id that cannot collide: this file stays home.
    auto id = dedup::identificador_con("msg_");
    if (!id) {
      no_sale(a, "sin azar del sistema para el id del mensaje");
      continue;
    }
    auto datos = disco.leer(a.local_path);
    if (!datos) {
      no_sale(a, datos.error());
      continue;
    }
    const std::string huella = hex::sha256(reposo::como_texto(*datos));
    // Content that changed on disk since its hash was stored is not sent. The comparison is exact,
    // so the stored hash must be in the same form that hex::sha256 gives.
    if (huella != a.sha256) {
      no_sale(a, HUELLA_DISTINTA);
      continue;
    }
    // Naming the copy after the new message id gives each message its own file, so discarding one
    // cannot take away another's.
    auto ruta = disco.guardar_medio(*id + "." + a.extension(), *datos);
    if (!ruta) {
      no_sale(a, ruta.error());
      continue;
    }
    copias.push_back(Copia{*id, std::move(*ruta), unicode::minusculas_ascii(a.mime_type), huella,
                           a.nombre_para_el_cliente(), datos->size(), a.es_documento()});
  }
  return copias;
}

// Settles a message row and an outbox row for each copy, and returns the ids of those newly
// settled. On a failure the rows written so far remain in the transaction, so the caller must roll
// it back.
std::expected<std::vector<std::string>, std::string> asentar_en(
    tl_db::Conexion& tx, std::string_view agente_id, std::string_view conversacion_id, std::string_view turno,
    std::string_view mensaje_respuesta, std::string_view ahora, const std::vector<Copia>& copias) {
  std::vector<std::string> asentadas;
  for (std::size_t n = 1; n <= copias.size(); ++n) {
    const Copia& c = copias[n - 1];
    // Each copy needs a key apart from the reply's and from its siblings': for turn "t7" the
    // second copy uses "t7#archivo2". The number is the copy's position, so a repeated turn is
    // recognised by position and not by which file it carries.
    const std::string turno_copia = std::string(turno) + "#archivo" + std::to_string(n);
    const std::string clave = salida::clave_intento(salida::PROVEEDOR, conversacion_id, turno_copia);
    auto previo = tl_db::select_on(tx, "SELECT 1 AS hay FROM dulvo_outbox WHERE agente_id = ? AND idempotency_key = ?",
                                   json::array({agente_id, clave}));
    if (!previo) return std::unexpected("archivo previo: " + previo.error());
    // The turn already queued a file in this position, so nothing is added. Its id is left out of
    // the result, which makes descartar_sobrantes delete the new, unused copy.
    if (!previo->empty()) continue;

    // Asked again for each copy, once the previous one's row is in, so the files keep their order
    // in the conversation.
    auto orden = salida::orden_siguiente_en(tx, conversacion_id);
    if (!orden) return std::unexpected("orden causal: " + orden.error());

    nlohmann::ordered_json metadata = {{"archivo_del_agente", true}};
    // A document carries its name for the client both here and as the message's content; an image
    // has empty content and no name.
    if (c.documento) metadata["media"] = {{"file_name", c.nombre}, {"mime_type", c.mime}};
    auto insertado =
        tl_db::exec_on(tx,
                       "INSERT INTO dulvo_mensajes\n"
                       "(id, conversacion_id, agente_id, direction, status, automatic, message_type, content,\n"
                       "media_path, media_mime, media_size, media_sha256, metadata, orden, created_at, updated_at)\n"
                       "VALUES (?, ?, ?, 'outbound', 'pending', 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       json::array({c.mensaje_id, conversacion_id, agente_id, c.documento ? "document" : "image",
                                    c.documento ? c.nombre : std::string(), c.ruta, c.mime, c.tamano, c.sha256,
                                    metadata.dump(), *orden, ahora, ahora}));
    if (!insertado) return std::unexpected("mensaje del archivo: " + insertado.error());

    // The outbox row refers to the message by id, so the message is inserted first.
    auto encolado = salida::encolar_en(tx, agente_id, conversacion_id, c.mensaje_id, turno_copia, ahora);
    if (!encolado) return std::unexpected(encolado.error());

    // The file takes the control number of the reply it accompanies, so both belong to the same
    // state of the conversation. If the reply has no outbox row, the subquery gives NULL.
    auto control = tl_db::exec_on(tx,
                                  "UPDATE dulvo_outbox SET control_seq =\n"
                                  "(SELECT control_seq FROM dulvo_outbox WHERE mensaje_id = ? AND agente_id = ?)\n"
                                  "WHERE id = ?",
                                  json::array({mensaje_respuesta, agente_id, encolado->id}));
    // An error that falta_control_seq recognises is tolerated and the file stays queued without
    // the number; any other one fails the settling.
    if (!control && !salida::falta_control_seq(control.error())) {
      return std::unexpected("versión de control del archivo: " + control.error());
    }
    asentadas.push_back(c.mensaje_id);
  }
  return asentadas;
}

// Call this once the transaction's outcome is known. After a rollback no row refers to any copy,
// so an empty list of settled ids must be passed, which deletes them all.
void descartar_sobrantes(Disco& disco, const std::vector<Copia>& copias, const std::vector<std::string>& asentadas) {
  for (const auto& c : copias) {
    if (std::ranges::find(asentadas, c.mensaje_id) == asentadas.end()) disco.borrar_medio(c.ruta);
  }
}

}  // namespace archivos_agente
