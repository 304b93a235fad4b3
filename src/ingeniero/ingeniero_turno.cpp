/*
 * Takes an engineer request through the steps around its engine run, from a registered id to a
 * stored outcome. revisar_adjuntos judges the attachments by size, name, type and content, while
 * textos_de_adjuntos and imagenes_de split the same list by extension into text and pictures
 * without repeating the size or declared type checks. respuesta_de turns the engine's text into a
 * result, and anotar_desenlace keeps that result, or the failure's public code, for estado_con to
 * report. The request registry, the EN_VUELO count and the outcome list are shared by the whole
 * process, and the list is touched only under its mutex.
 */
#include "src/ingeniero/ingeniero_turno.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "base/rutas.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/documentos/extraer.h"
#include "src/documentos/ocr.h"
#include "src/ingeniero/ingeniero_partir.h"
#include "src/nucleo/bitacora.h"

namespace ingeniero_turno {

namespace {

constexpr std::size_t NOMBRE_MAX = 160;
constexpr std::size_t DESENLACES_MAX = 20;

// Allocated once and never deleted, so a registration released while the process shuts down still
// finds a live registry.
solicitudes::EnCurso& en_curso() {
  static auto* registro = new solicitudes::EnCurso;
  return *registro;
}

// Zero means free. A refused caller raises the count for a moment before taking its own add back.
std::atomic<int> EN_VUELO{0};

std::mutex& candado_desenlaces() {
  static std::mutex m;
  return m;
}
// Callers hold candado_desenlaces() for as long as they use the reference. The oldest outcome is
// at the front.
std::deque<ingeniero_local::Desenlace>& desenlaces() {
  static std::deque<ingeniero_local::Desenlace> d;
  return d;
}

// The view borrows the attachment's bytes, so it is good only while they stay alive and unchanged.
std::string_view bytes_de(const AdjuntoIngeniero& a) {
  return {reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size()};
}

// The image type the bytes begin with, whatever the name says.
std::optional<std::string> tipo_de_imagen(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  // RIFF is a container shared with other formats, so the form name at offset 8 decides. The
  // length test comes first because substr throws when its start lies past the end.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

// The declared type as compared: trimmed, without its parameters, ASCII letters lowered.
std::string tipo_normal(std::string_view declarado) {
  // " Text/Plain ; charset=utf-8" becomes "text/plain": the second trim removes the space left
  // before the ";".
  std::string t = utf8::recortar(declarado);
  if (const auto p = t.find(';'); p != std::string::npos) t.resize(p);
  return unicode::minusculas_ascii(utf8::recortar(t));
}

struct Documento {
  std::vector<std::string_view> tipos;  // the first is the one the content is read as
  extraccion::Formato formato;
};

std::optional<Documento> documento_de(std::string_view extension) {
  using extraccion::Formato;
  if (extension == "pdf") return Documento{{"application/pdf"}, Formato::Pdf};
  if (extension == "docx") {
    return Documento{{"application/vnd.openxmlformats-officedocument.wordprocessingml.document"}, Formato::Docx};
  }
  if (extension == "txt") return Documento{{"text/plain"}, Formato::Txt};
  // A CSV may be declared under three types, but it is read as the first and must be detected as
  // plain text.
  if (extension == "csv") return Documento{{"text/csv", "application/vnd.ms-excel", "text/plain"}, Formato::Txt};
  return std::nullopt;
}

// Expects a name already trimmed. The limit counts characters, not bytes, so accented letters cost
// one each.
bool nombre_valido(std::string_view nombre) {
  if (nombre.empty() || utf8::caracteres(nombre) > NOMBRE_MAX) return false;
  if (nombre.find_first_of("/\\") != std::string_view::npos) return false;
  std::size_t i = 0;
  while (i < nombre.size()) {
    const char32_t cp = utf8::siguiente(nombre, i);
    // Refuses the control characters on both sides of printable ASCII: 0x00 to 0x1F, and 0x7F to
    // 0x9F. A space (0x20) passes.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

std::uint64_t ahora_unix() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

std::expected<Registro, std::string> registrar(std::string_view solicitud) {
  auto alta = en_curso().registrar(solicitud);
  if (!alta) return std::unexpected(std::string("TL_ING_SOLICITUD_INVALIDA"));
  return std::move(*alta);
}

bool en_vuelo(std::string_view solicitud) { return en_curso().en_vuelo(solicitud); }

bool cancelar(std::string_view solicitud) { return en_curso().cancelar(solicitud); }

std::expected<EnVuelo, std::string> EnVuelo::tomar() {
  // fetch_add returns the value before the add, so only the caller that moves the count from 0 to
  // 1 gets in. One that sees 1 takes its add back and is refused.
  if (EN_VUELO.fetch_add(1) != 0) {
    EN_VUELO.fetch_sub(1);
    return std::unexpected(std::string("TL_ING_OCUPADA"));
  }
  return EnVuelo();
}

EnVuelo::~EnVuelo() {
  // A moved-from guard has activo_ false, so the count drops once per successful tomar(), even
  // though returning the guard inside std::expected already moves it.
  if (activo_) EN_VUELO.fetch_sub(1);
}

// "Informe.PDF " gives "pdf" and ".png" gives "png". A name ending in "." gives an empty
// extension, which is not the same as none.
std::optional<std::string> extension_de(std::string_view nombre) {
  const std::string n = utf8::recortar(nombre);
  const auto punto = n.rfind('.');
  if (punto == std::string::npos) return std::nullopt;
  return unicode::minusculas_ascii(std::string_view(n).substr(punto + 1));
}

bool es_extension_de_imagen(std::string_view e) {
  return e == "png" || e == "jpg" || e == "jpeg" || e == "gif" || e == "webp";
}

std::expected<void, std::string> revisar_adjuntos(const std::vector<AdjuntoIngeniero>& adjuntos) {
  const auto falla = [](const char* codigo) { return std::unexpected(std::string(codigo)); };
  if (adjuntos.size() > ADJUNTOS_MAX) return falla("TL_ING_ADJUNTO_CANTIDAD");
  std::size_t total = 0;
  for (const AdjuntoIngeniero& a : adjuntos) {
    if (a.bytes.empty()) return falla("TL_ING_ADJUNTO_VACIO");
    if (a.bytes.size() > ADJUNTO_BYTES_MAX) return falla("TL_ING_ADJUNTO_GRANDE");
    total += a.bytes.size();
    // Files that pass one by one can fail together: three of 8,000,000 bytes reach 24,000,000 at
    // the third, over the 20,971,520 allowed.
    if (total > ADJUNTOS_BYTES_MAX) return falla("TL_ING_ADJUNTO_TOTAL");
    const std::string nombre = utf8::recortar(a.nombre);
    if (!nombre_valido(nombre)) return falla("TL_ING_ADJUNTO_TIPO");

    const auto extension = extension_de(nombre);
    const std::string tipo = tipo_normal(a.mime);
    // An empty or generic type says nothing about the file, so the extension and the content
    // decide alone.
    const bool cualquier_tipo = tipo.empty() || tipo == "application/octet-stream";
    if (extension && es_extension_de_imagen(*extension)) {
      if (!cualquier_tipo && !tipo.starts_with("image/")) return falla("TL_ING_ADJUNTO_TIPO");
      // Any known image signature is enough, so a JPEG named ".png" passes. imagenes_de later
      // labels it by its bytes.
      if (!tipo_de_imagen(bytes_de(a))) return falla("TL_ING_ADJUNTO_TIPO");
      // Images have a tighter limit than documents: a PNG of 4,000,000 bytes passes the general
      // check and stops here.
      if (a.bytes.size() > IMAGEN_BYTES_MAX) return falla("TL_ING_ADJUNTO_IMAGEN_GRANDE");
      continue;
    }
    const auto documento = extension ? documento_de(*extension) : std::nullopt;
    if (!documento) return falla("TL_ING_ADJUNTO_TIPO");
    if (!cualquier_tipo && std::ranges::find(documento->tipos, tipo) == documento->tipos.end()) {
      return falla("TL_ING_ADJUNTO_TIPO");
    }
    // Detection gets the extension's main type instead of the declared one, so a CSV declared as
    // "application/vnd.ms-excel" is still examined as "text/csv".
    const auto formato = extraccion::detectar(bytes_de(a), documento->tipos.front(), nombre);
    if (formato != documento->formato) return falla("TL_ING_ADJUNTO_TIPO");
  }
  return {};
}

Extraer extraer_con_ocr() {
  return [](std::string_view bytes, std::string_view tipo,
            std::string_view nombre) -> std::expected<std::string, std::string> {
    auto r = ocr::extraer_con_ocr(tl::data_dir() / "modelos" / "tessdata", ocr::Idioma::Spa, bytes, tipo, nombre);
    if (!r) return std::unexpected(r.error().motivo());
    return std::move(r->first.texto);
  };
}

std::expected<std::vector<AdjuntoTexto>, std::string> textos_de_adjuntos(const std::vector<AdjuntoIngeniero>& adjuntos,
                                                                         const Extraer& extraer) {
  std::size_t restantes = ADJUNTOS_CARACTERES;
  // Counts only the documents, by the same test as the loop below, so images take no share of the
  // characters.
  std::size_t pendientes = 0;
  for (const AdjuntoIngeniero& a : adjuntos) {
    const auto e = extension_de(a.nombre);
    if (!e || !es_extension_de_imagen(*e)) ++pendientes;
  }
  std::vector<AdjuntoTexto> r;
  for (const AdjuntoIngeniero& a : adjuntos) {
    const std::string nombre = utf8::recortar(a.nombre);
    const auto e = extension_de(nombre);
    if (e && es_extension_de_imagen(*e)) {
      r.push_back({nombre, "", false, true});
      continue;
    }
    auto texto = extraer(bytes_de(a), a.mime, nombre);
    // Text of blanks alone counts as unread, and one unread document fails the whole list. The
    // extractor's own reason is dropped.
    if (!texto || utf8::recortar(*texto).empty()) return std::unexpected(std::string("TL_ING_ADJUNTO_LECTURA"));
    // What a short document leaves unused passes to the later ones. With 1,000, 8,000 and 8,000
    // characters, the shares are 12,000 / 3 = 4,000, then 11,000 / 2 = 5,500, then 5,500 / 1 =
    // 5,500, so the last two are cut.
    const std::size_t parte = restantes / std::max<std::size_t>(pendientes, 1);
    --pendientes;
    const bool cortado = utf8::caracteres(*texto) > parte;
    std::string guardado = cortado ? utf8::cortar(*texto, parte) : std::move(*texto);
    restantes -= utf8::caracteres(guardado);
    r.push_back({nombre, std::move(guardado), cortado, false});
  }
  return r;
}

std::vector<aislado::Imagen> imagenes_de(const std::vector<AdjuntoIngeniero>& adjuntos) {
  std::vector<aislado::Imagen> r;
  for (const AdjuntoIngeniero& a : adjuntos) {
    const auto e = extension_de(a.nombre);
    if (!e || !es_extension_de_imagen(*e)) continue;
    // The type comes from the bytes, not from the declaration. A file with an image extension but
    // other content is left out without an error.
    if (auto tipo = tipo_de_imagen(bytes_de(a))) {
      r.push_back({utf8::recortar(a.nombre), std::move(*tipo), std::string(bytes_de(a))});
    }
  }
  return r;
}

std::expected<RespuestaIngeniero, std::string> respuesta_de(std::string_view respuesta, std::string_view id,
                                                            const ingeniero::Config& config,
                                                            const lectura::Aporte& lectura, bool lectura_incompleta,
                                                            const std::vector<AdjuntoTexto>& adjuntos,
                                                            const std::vector<std::string>& leidos_enteros) {
  // The copy offers partir the attachments as document names too, while the untouched config still
  // tells the agent's own documents from attachments below.
  ingeniero::Config con_adjuntos = config;
  for (const AdjuntoTexto& a : adjuntos) con_adjuntos.documentos.push_back(a.nombre + " (adjunto)");
  ingeniero::Partido partido = ingeniero::partir(respuesta, id, con_adjuntos);

  const auto entre = [](const std::vector<std::string>& nombres, std::string_view nombre) {
    return std::ranges::any_of(nombres, [&](const std::string& n) { return ingeniero::mismo_nombre(n, nombre); });
  };
  RespuestaIngeniero r;
  for (ingeniero::Propuesta& p : partido.propuestas) {
    if (p.campo != "documento") {
      r.propuestas.push_back(std::move(p));
    } else if (entre(config.documentos, p.documento)) {
      if (entre(leidos_enteros, p.documento)) {
        r.propuestas.push_back(std::move(p));
      } else if (std::ranges::find(r.sin_leer, p.documento) == r.sin_leer.end()) {
        r.sin_leer.push_back(p.documento);
      }
    }
  }
  r.texto = utf8::recortar(partido.texto);
  // Contradictions or questions alone make a valid answer. Names in sin_leer do not count, so an
  // answer with nothing but dropped document proposals fails here.
  if (r.texto.empty() && r.propuestas.empty() && partido.contradicciones.empty() && partido.preguntas.empty()) {
    return std::unexpected(std::string("TL_ING_VACIA"));
  }
  r.leidos = lectura.leidos;
  for (const AdjuntoTexto& a : adjuntos) r.leidos.push_back(a.nombre + " (adjunto)");
  // One shortened attachment marks the answer incomplete, even when the agent's own documents were
  // read in full.
  r.incompleto = lectura_incompleta || std::ranges::any_of(adjuntos, &AdjuntoTexto::cortado);
  r.contradicciones = std::move(partido.contradicciones);
  r.preguntas = std::move(partido.preguntas);
  return r;
}

// "TL_ING_OCUPADA: detail" gives "TL_ING_OCUPADA", since the scan stops at the colon. Other text
// gives the general code, which keeps internal details out of the stored outcome and the log.
std::string codigo_publico(std::string_view fallo) {
  const std::string t = utf8::recortar(fallo);
  std::size_t n = 0;
  while (n < t.size() && ((t[n] >= '0' && t[n] <= '9') || (t[n] >= 'A' && t[n] <= 'Z') || t[n] == '_')) ++n;
  if (n >= 7 && t.starts_with("TL_ING_")) return t.substr(0, n);
  return "TL_ING_NO_TERMINO";
}

// Fills either respuesta or codigo, never both, and estado says which one to read.
ingeniero_local::Desenlace desenlace_de(std::string_view agente, std::string_view solicitud, const Resultado& resultado,
                                        std::uint64_t segundos) {
  ingeniero_local::Desenlace d;
  d.solicitud = std::string(solicitud);
  d.agente = std::string(agente);
  if (resultado) {
    d.estado = "listo";
    d.respuesta = *resultado;
  } else {
    d.estado = "fallo";
    d.codigo = codigo_publico(resultado.error());
  }
  d.segundos = segundos;
  return d;
}

void anotar_desenlace(ingeniero_local::Almacen& almacen, std::string_view agente, std::string_view solicitud,
                      const Resultado& resultado) {
  const auto d = desenlace_de(agente, solicitud, resultado, ahora_unix());
  {
    // The lock ends with this block, before the outcome is stored, so slow storage does not hold
    // up state queries.
    std::lock_guard bloqueo(candado_desenlaces());
    auto& lista = desenlaces();
    // A reused id replaces its earlier outcome and moves to the newest end, so a lookup finds at
    // most one entry per id.
    std::erase_if(lista, [&](const ingeniero_local::Desenlace& e) { return e.solicitud == solicitud; });
    lista.push_back(d);
    while (lista.size() > DESENLACES_MAX) lista.pop_front();
  }
  if (auto g = ingeniero_local::guardar_desenlace(almacen, agente, d); !g) {
    bitacora::evento(bitacora::Nivel::Aviso, "ingeniero_desenlace_no_guardado",
                     {{"motivo", bitacora::Texto{codigo_publico(g.error())}}});
  }
}

// Returns a copy made under the lock, because another thread may drop the entry right afterwards.
std::optional<ingeniero_local::Desenlace> desenlace_en_memoria(std::string_view solicitud) {
  std::lock_guard bloqueo(candado_desenlaces());
  for (const auto& d : desenlaces()) {
    if (d.solicitud == solicitud) return d;
  }
  return std::nullopt;
}

EstadoTurno estado_con(ingeniero_local::Almacen& almacen, std::string_view agente, std::string_view solicitud,
                       bool corriendo, const std::optional<ingeniero_local::Desenlace>& en_memoria) {
  // Running wins over a kept outcome: a reused id may still have the outcome of its earlier run in
  // memory.
  if (corriendo) return {"trabajando", std::nullopt, ""};
  std::optional<ingeniero_local::Desenlace> d = en_memoria;
  if (!d) {
    auto leido = ingeniero_local::leer_desenlace(almacen, agente, solicitud);
    // A failed read is treated like a missing outcome and ends as "desconocido".
    if (leido) d = std::move(*leido);
  }
  // An outcome that carries no agent name is accepted for whichever agent asks.
  if (!d || (!d->agente.empty() && d->agente != agente)) return {"desconocido", std::nullopt, ""};
  return {d->estado, d->respuesta, d->codigo};
}

}  // namespace ingeniero_turno
