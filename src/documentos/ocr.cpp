/*
 * Reads scanned documents by handing their page images to a Node sidecar, and finds or installs
 * the Tesseract language data it needs. extraer_con_ocr drives it: an ordinary document leaves
 * with its own text, while a scan goes through carpeta_de_datos for a data folder and reconocer
 * for the run. reconocer_con sends a JSON job to the child's input, drains both outputs under a
 * time limit and passes them to clasificar, which turns the answer into text or a typed failure.
 * Downloads are serialised per language and checked against pinned sizes and digests before and
 * after inflating.
 */
#include "src/documentos/ocr.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/escritura.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "platform/lanzar.h"
#include "src/documentos/extraer.h"
#include "src/documentos/guiones.h"
#include "src/documentos/indexador_estado.h"

namespace ocr {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string_view codigo(Idioma idioma) { return idioma == Idioma::Spa ? "spa" : "eng"; }

// Grows with the number of pages up to a fixed ceiling. Zero pages would give a limit of 0, but
// trabajo_json refuses an empty list before a run starts.
std::uint64_t limite_ms(std::size_t paginas) {
  return std::min<std::uint64_t>(LIMITE_POR_PAGINA_MS * paginas, LIMITE_MAXIMO_MS);
}

// The common builder: sets the type and the detail and leaves the other fields at their defaults.
// Whoever needs more fills it in afterwards, and motivo() reads just the fields that belong to the
// type.
FalloOcr FalloOcr::de(Tipo tipo, std::string detalle) {
  FalloOcr f;
  f.tipo = tipo;
  f.detalle = std::move(detalle);
  return f;
}

FalloOcr FalloOcr::sin_datos(std::string_view idioma, tessdata_sistema::Hallazgo::Falta falta) {
  FalloOcr f = de(Tipo::SinDatos);
  f.idioma = std::string(idioma);
  f.falta = falta;
  return f;
}

FalloOcr FalloOcr::integridad(std::string que, std::string esperado, std::string obtenido) {
  FalloOcr f = de(Tipo::Integridad);
  f.que = std::move(que);
  f.esperado = std::move(esperado);
  f.obtenido = std::move(obtenido);
  return f;
}

std::string FalloOcr::motivo() const {
  using std::to_string;
  // Inside this member `limite_ms` and `codigo` are the failure's own fields, which hide the
  // functions of the same names in the namespace.
  switch (tipo) {
    case Tipo::SinPaginas:
      return "No había páginas para leer con el OCR.";
    case Tipo::PaginasDemasiado:
      return "Las páginas escaneadas suman " + to_string(total) + " bytes y el máximo para el OCR es " +
             to_string(maximo) + ". Subí el documento partido.";
    case Tipo::Descarga:
      return "No se pudo descargar el idioma «" + idioma +
             "» del lector de escaneos. Hace falta internet una sola vez para instalarlo; después funciona sin "
             "conexión. Detalle: " +
             detalle;
    case Tipo::Integridad:
      return "El idioma del lector de escaneos que se descargó no es el correcto (" + que + "): se esperaba " +
             esperado + " y llegó " + obtenido + ". Se descartó y no se usó. Reintentá.";
    case Tipo::ModeloDemasiado:
      return "El idioma del lector de escaneos vino más grande de lo posible (máximo " + to_string(maximo) +
             " bytes) y se descartó.";
    case Tipo::Guardar:
      return "No se pudo guardar el idioma del lector de escaneos: " + detalle;
    case Tipo::SinNode:
      return "Falta un componente interno de la aplicación (Node) para leer escaneos.";
    case Tipo::Iniciar:
      return "No se pudo iniciar el lector de escaneos: " + detalle;
    case Tipo::SinLector:
      return "Falta un componente interno de la aplicación (el lector de escaneos).";
    case Tipo::Tiempo:
      return "El lector de escaneos tardó más de " + to_string(limite_ms) +
             " milisegundos y se detuvo. Probá con un documento de menos páginas.";
    case Tipo::RedProhibida:
      return "El lector de escaneos intentó conectarse a internet y se lo impidió. No se leyó el documento. "
             "Detalle: " +
             detalle;
    case Tipo::Inesperado:
      return "El lector de escaneos contestó algo inesperado: " + detalle;
    case Tipo::Fallo:
      return "El lector de escaneos falló (" + codigo + "): " + motivo_sidecar;
    case Tipo::PocoTexto: {
      char redondeada[64];
      // Rounded to a whole percentage for the owner: 41.6 is shown as 42.
      std::snprintf(redondeada, sizeof redondeada, "%.0f", confianza);
      return "El escaneo no dejó texto legible: se reconocieron " + to_string(utiles) +
             " caracteres y el mínimo para indexar es " + to_string(minimo) + " (confianza " + redondeada +
             " %). Probá con un escaneo más nítido o derecho.";
    }
    case Tipo::SinDatos: {
      // Nothing here can be fetched: the texts say what this computer lacks and which package brings it.
      const std::string paquete = "tesseract-ocr-" + idioma;
      switch (falta) {
        case tessdata_sistema::Hallazgo::Falta::Lector:
          return "Este equipo no tiene el lector de escaneos (tesseract) ni los datos del idioma «" + idioma +
                 "», y esta versión no puede descargarlos. Instalá los paquetes tesseract-ocr y " + paquete +
                 " y volvé a intentar.";
        case tessdata_sistema::Hallazgo::Falta::Comprobacion:
          return "Los datos del idioma «" + idioma +
                 "» del lector de escaneos que hay en este equipo no pasaron la comprobación del paquete " + paquete +
                 ", y esta versión no puede descargar otros. Instalá o reinstalá el paquete " + paquete +
                 " y volvé a intentar.";
        // These two leave the inner switch for the general text below it, which asks for the
        // language package alone.
        case tessdata_sistema::Hallazgo::Falta::Nada:
        case tessdata_sistema::Hallazgo::Falta::Archivo:
          break;
      }
      return "Este equipo no tiene los datos del idioma «" + idioma +
             "» del lector de escaneos y esta versión no puede descargarlos. Instalá el paquete " + paquete +
             " y volvé a intentar.";
    }
  }
  return {};
}

std::string FalloTexto::motivo() const {
  return std::visit([](const auto& f) { return f.motivo(); }, fallo);
}

namespace {
// Never freed: every reference fuente_fijada() gave out stays valid.
std::atomic<const Fuente*> SUSTITUTA{nullptr};
}  // namespace

// Affects later calls of fuente_fijada; a reference handed out earlier goes on showing the source
// it was taken from.
void sustituir_fuente_fijada(Fuente fuente) { SUSTITUTA.store(new Fuente(std::move(fuente))); }

const Fuente& fuente_fijada() {
  if (const Fuente* otra = SUSTITUTA.load()) return *otra;
  // The Tesseract 4.0.0 files as the host publishes them, gzipped. A build that has not been given their pins
  // downloads nothing: no file could ever pass its check.
  static const Fuente fuente{
      std::string("https://") + TL_TESSDATA_HOST,
      {{{TL_TESSDATA_SPA_GZ_TAMANO, TL_TESSDATA_SPA_TAMANO, TL_TESSDATA_SPA_GZ_HUELLA, TL_TESSDATA_SPA_HUELLA},
        {TL_TESSDATA_ENG_GZ_TAMANO, TL_TESSDATA_ENG_TAMANO, TL_TESSDATA_ENG_GZ_HUELLA, TL_TESSDATA_ENG_HUELLA}}}};
  return fuente;
}

namespace {

constexpr const char* CURL = "/usr/bin/curl";
constexpr std::uint64_t MINIMO_UTILES = 50;

// Counts characters, not bytes, and skips white space: "año 2" has 4. `siguiente` moves `i` past
// the character it reads, which is why the loop has no increment.
std::uint64_t utiles_de(std::string_view texto) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < texto.size();) {
    if (!utf8::es_blanco(utf8::siguiente(texto, i))) ++n;
  }
  return n;
}

// Counts the steps from white space to anything else, so repeated or leading blanks add nothing: "
// uno  dos" gives 2.
std::uint64_t palabras_de(std::string_view texto) {
  std::uint64_t n = 0;
  bool en_palabra = false;
  for (std::size_t i = 0; i < texto.size();) {
    const bool blanco = utf8::es_blanco(utf8::siguiente(texto, i));
    if (!blanco && !en_palabra) ++n;
    en_palabra = !blanco;
  }
  return n;
}

// Accepts whole numbers from zero up. A missing key, -1, 2.0 or "3" gives no value, and each
// caller decides whether that is an error or a default.
std::optional<std::uint64_t> natural(const json& j, std::string_view clave) {
  const auto it = j.find(clave);
  if (it == j.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// A value of another type is treated like a missing one, so reading the sidecar's answer does not
// throw on a wrong type.
std::string texto_de(const json& j, std::string_view clave, std::string_view omision) {
  const auto it = j.find(clave);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string(omision);
}

// The last line whose first non-white-space character is "{", without its line feed and the carriage return
// before it.
std::optional<std::string_view> linea_de_resultado(std::string_view salida) {
  // Walks back from the end, so messages printed before the answer do not matter. For
  // `ruido\n{"ok":true}\n` (18 bytes) the first round sees the empty piece after the last feed,
  // then `fin` becomes 17 and the second round finds the object from byte 6. The check for `fin ==
  // 0` keeps `fin - 1` from wrapping round. The view returned points into `salida`, which must
  // outlive it.
  std::size_t fin = salida.size();
  for (;;) {
    const std::size_t corte = fin == 0 ? std::string_view::npos : salida.rfind('\n', fin - 1);
    const std::size_t inicio = corte == std::string_view::npos ? 0 : corte + 1;
    std::string_view linea = salida.substr(inicio, fin - inicio);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    const std::string recortada = utf8::recortar(linea);
    if (!recortada.empty() && recortada.front() == '{') return linea;
    if (inicio == 0) return std::nullopt;
    fin = corte;
  }
}

// Builds the result from an answer that says ok, and still refuses one with an unknown language,
// without pages or with too little text. One page without a number discards the whole answer, as
// its text could not be placed.
std::expected<Reconocimiento, FalloOcr> exito(const json& r) {
  using T = FalloOcr::Tipo;
  const std::string idioma = texto_de(r, "idioma", "");
  if (idioma != "spa" && idioma != "eng")
    return std::unexpected(FalloOcr::de(T::Inesperado, "el sidecar no declaró un idioma conocido"));
  const auto paginas = r.find("paginas");
  if (paginas == r.end() || !paginas->is_array())
    return std::unexpected(FalloOcr::de(T::Inesperado, "falta `paginas`"));
  Reconocimiento rec;
  rec.idioma = idioma;
  for (const auto& p : *paginas) {
    const auto numero = p.is_object() ? natural(p, "pagina") : std::nullopt;
    if (!numero) return std::unexpected(FalloOcr::de(T::Inesperado, "una página sin número"));
    PaginaOcr pagina;
    pagina.pagina = *numero;
    pagina.texto = extraccion::normalizar(texto_de(p, "texto", ""));
    const auto confianza = p.find("confianza");
    // A page without a numeric confidence keeps the default of PaginaOcr, and that value enters
    // the mean below.
    if (confianza != p.end() && confianza->is_number()) pagina.confianza = confianza->get<double>();
    rec.paginas.push_back(std::move(pagina));
  }
  if (rec.paginas.empty()) return std::unexpected(FalloOcr::de(T::Inesperado, "cero páginas reconocidas"));
  std::string unido;
  double suma = 0;
  for (const auto& p : rec.paginas) {
    // Recognises the first page by its address, which works because the loop takes references. The
    // feed keeps the last word of a page from joining the first of the next.
    if (&p != &rec.paginas.front()) unido += '\n';
    unido += p.texto;
    suma += p.confianza;
  }
  rec.texto = extraccion::normalizar(unido);
  const std::uint64_t utiles = utiles_de(rec.texto);
  // 49 useful characters are refused and 50 pass. The confidence reported is the plain mean over
  // pages, whatever their length: 90 and 40 give 65. An empty list was refused above, so the
  // division has a divisor.
  if (utiles < MINIMO_UTILES) {
    FalloOcr f = FalloOcr::de(T::PocoTexto);
    f.utiles = utiles;
    f.minimo = MINIMO_UTILES;
    f.confianza = suma / static_cast<double>(rec.paginas.size());
    return std::unexpected(std::move(f));
  }
  rec.palabras = palabras_de(rec.texto);
  // The timing and the count of closed doors are informative: missing or malformed values become 0
  // and do not spoil a good reading.
  rec.ms = natural(r, "ms").value_or(0);
  rec.puertas_cerradas = natural(r, "puertas_cerradas").value_or(0);
  return rec;
}

// The error is dropped on purpose: callers clean up files that may not exist, and a failure here
// must not hide the one they are about to report.
void borrar(const fs::path& ruta) {
  std::error_code ec;
  fs::remove(ruta, ec);
}

// Reads to the end of the file, starting over a read that a signal interrupted. The cause is
// copied before the close, which may change errno.
std::expected<std::string, std::string> leer_entero(const fs::path& ruta) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string r;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string causa = std::strerror(errno);
      ::close(fd);
      return std::unexpected(causa);
    }
    if (n == 0) break;
    r.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return r;
}

// One download at a time per language: two callers would share its hidden files.
std::array<std::mutex, 2> DESCARGAS;

// What a run wrote, read from both pipes at once, so that a sidecar writing much to one of them never waits on
// the other.
struct Salidas {
  std::string salida;
  std::string errores;
};

// Must run before cosechar: once the child has been reaped its number may belong to another
// process. The second signal still reaches the child if the one to the group fails.
void matar_grupo(pid_t pid) {
  // The sidecar leads its own group: whatever it started (tesseract) goes with it.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Waits without a limit, so it belongs after a kill. It clears the dead child's entry from the
// process table; an interrupted wait is repeated, any other error ends it.
void cosechar(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Gives the first line with something in it, trimmed and cut to 300 characters, for use inside a
// message. When no line feed is left, `fin` is the text's length and the next start lies beyond
// it, which ends the loop; an empty text takes one empty round and gives the fixed phrase.
std::string primera_linea(std::string_view texto) {
  std::size_t inicio = 0;
  while (inicio <= texto.size()) {
    const std::size_t fin = std::min(texto.find('\n', inicio), texto.size());
    std::string_view linea = texto.substr(inicio, fin - inicio);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    const std::string recortada = utf8::recortar(linea);
    if (!recortada.empty()) return utf8::cortar(recortada, 300);
    inicio = fin + 1;
  }
  return "(sin detalle)";
}

// Judges a finished run. The order matters: a network mark in the error output wins even over an
// answer that says ok. After that the JSON line decides; the exit code appears just in the message
// for a run that left no such line, so a sidecar that exits with 1 but explains itself is reported
// with its own code and reason.
std::expected<Reconocimiento, FalloOcr> clasificar(std::optional<int> codigo, std::string_view salida,
                                                   std::string_view errores) {
  using T = FalloOcr::Tipo;
  const std::string err = utf8::reparar(errores);
  if (err.find("RED_PROHIBIDA") != std::string::npos)
    return std::unexpected(FalloOcr::de(T::RedProhibida, primera_linea(err)));
  // Named rather than passed on directly, because `linea` is a view into it. The repair matters
  // since the pipes carry raw bytes and the texts end up in messages.
  const std::string out = utf8::reparar(salida);
  const auto linea = linea_de_resultado(out);
  if (!linea) {
    const std::string estado = codigo ? "Some(" + std::to_string(*codigo) + ")" : "None";
    return std::unexpected(
        FalloOcr::de(T::Inesperado, "sin línea JSON (código " + estado + "); stderr: " + primera_linea(err)));
  }
  json r;
  try {
    r = json::parse(*linea);
  } catch (const json::exception& e) {
    // The reader quotes the bytes it stopped at, which may be half a character.
    return std::unexpected(FalloOcr::de(T::Inesperado, "la línea no es JSON: " + utf8::reparar(e.what())));
  }
  if (!r.is_object()) return std::unexpected(FalloOcr::de(T::Inesperado, "la línea no es un objeto JSON"));
  const auto ok = r.find("ok");
  // Nothing but the boolean true counts as success: a missing "ok", the number 1 or the string
  // "true" is read as a failure.
  if (ok != r.end() && ok->is_boolean() && ok->get<bool>()) return exito(r);
  FalloOcr f = FalloOcr::de(T::Fallo);
  f.codigo = texto_de(r, "codigo", "DESCONOCIDO");
  f.motivo_sidecar = texto_de(r, "motivo", "sin motivo");
  // The sidecar can also report the blocked connection in its answer; both ways end in the same
  // type, so the owner sees one message.
  if (f.codigo == "RED_PROHIBIDA") return std::unexpected(FalloOcr::de(T::RedProhibida, f.motivo_sidecar));
  return std::unexpected(std::move(f));
}

// Builds the sidecar's job, or refuses it before any process starts when there are no pages or
// their bytes pass the maximum. The maximum is compared with the raw images; in the job, base64
// makes them about a third larger.
std::expected<std::string, FalloOcr> trabajo_json(const fs::path& modelos, Idioma idioma,
                                                  const std::vector<extraccion::Imagen>& imagenes) {
  if (imagenes.empty()) return std::unexpected(FalloOcr::de(FalloOcr::Tipo::SinPaginas));
  std::uint64_t total = 0;
  for (const auto& i : imagenes) total += i.bytes.size();
  if (total > MAXIMO_PAGINAS_BYTES) {
    FalloOcr f = FalloOcr::de(FalloOcr::Tipo::PaginasDemasiado);
    f.total = total;
    f.maximo = MAXIMO_PAGINAS_BYTES;
    return std::unexpected(std::move(f));
  }
  // Written by hand rather than through a JSON value: the images are most of the job, and are copied once.
  std::string t;
  // Four characters for every three bytes of image, 64 more per page for keys and number, and room
  // for the folder: 3000 bytes in one page reserve 4000 + 64 + the path's length + 64. It is an
  // estimate; falling short costs a reallocation, not a wrong job.
  t.reserve(total / 3 * 4 + 64 * imagenes.size() + modelos.native().size() + 64);
  t += R"({"idioma":")";
  t += codigo(idioma);
  t += R"(","imagenes":[)";
  for (const auto& i : imagenes) {
    if (&i != &imagenes.front()) t += ',';
    t += R"({"b64":")";
    // Base64 has no character that JSON must escape, so it can go between the quotes as it is.
    t += base64::codificar(i.bytes);
    t += R"(","pagina":)";
    t += std::to_string(i.pagina);
    t += '}';
  }
  t += R"(],"modelos":)";
  // The folder may hold quotes or backslashes, so it does go through the JSON writer; it is
  // repaired first because dump() throws on invalid UTF-8.
  t += json(utf8::reparar(modelos.string())).dump();
  t += '}';
  return t;
}

// Runs the sidecar once, from start to verdict. One thread feeds its input and another drains its
// outputs while this one watches the clock; with a single thread, a child blocked on a full output
// pipe and a parent blocked on its input would wait for each other. Each way out after the launch
// leaves the child reaped.
std::expected<Reconocimiento, FalloOcr> reconocer_con(const fs::path& guion, const fs::path& node,
                                                      const fs::path& modelos, Idioma idioma,
                                                      const std::vector<extraccion::Imagen>& imagenes) {
  using T = FalloOcr::Tipo;
  auto trabajo = trabajo_json(modelos, idioma, imagenes);
  if (!trabajo) return std::unexpected(trabajo.error());
  const auto limite = std::chrono::milliseconds(limite_ms(imagenes.size()));
  // The limit runs from before the start: writing the job is part of the run, and a sidecar that never reads it
  // must not hold this thread beyond the limit.
  const auto inicio = std::chrono::steady_clock::now();

  plataforma::Lanzamiento pedido;
  pedido.programa = node.string();
  pedido.argv = {guion.string()};
  pedido.entrada = true;
  // matar_grupo signals -pid, which reaches the child's helpers just because the child leads a
  // group of its own.
  pedido.grupo_propio = true;
  std::vector<std::string> entorno;
  for (const auto& [nombre, valor] : guiones::entorno_del_acompanante()) entorno.push_back(nombre + "=" + valor);
  pedido.entorno = std::move(entorno);
  // Runs in the script's own folder; a path without a parent falls back to the root.
  pedido.carpeta = guion.has_parent_path() ? guion.parent_path().string() : "/";
  const auto hijo = plataforma::lanzar(pedido);
  if (!hijo) return std::unexpected(FalloOcr::de(T::Iniciar, std::strerror(hijo.error())));
  const pid_t pid = hijo->pid;

  // Shared with the reader thread: on the path that detaches it, the thread may still be writing
  // here after this function has returned.
  auto salidas = std::make_shared<Salidas>();
  std::thread escritor, lector;
  try {
    // A failed write (the sidecar gone, or killed at the limit) only ends the writer: the run is judged by its
    // answer. Writing raises no SIGPIPE.
    escritor = std::thread([fd = hijo->entrada, job = std::move(*trabajo)] {
      (void)escritura::escribir_todo(fd, job);
      ::close(fd);
    });
  } catch (const std::system_error& e) {
    // No thread took the pipes, so the three ends are closed here, after the child is dead.
    matar_grupo(pid);
    cosechar(pid);
    ::close(hijo->entrada);
    ::close(hijo->salida);
    ::close(hijo->errores);
    return std::unexpected(FalloOcr::de(T::Iniciar, e.what()));
  }
  try {
    lector = std::thread([salida = hijo->salida, errores = hijo->errores, salidas] {
      plataforma::leer_hasta_el_fin(salida, errores, &salidas->salida, &salidas->errores);
    });
  } catch (const std::system_error& e) {
    // Killing comes first: the writer may be blocked on a pipe nobody reads, and the join would
    // then not end. The input belongs to the writer, which closes it, so just the two outputs are
    // closed here.
    matar_grupo(pid);
    cosechar(pid);
    escritor.join();
    ::close(hijo->salida);
    ::close(hijo->errores);
    return std::unexpected(FalloOcr::de(T::Iniciar, e.what()));
  }

  const int aviso = plataforma::aviso_de_fin(pid);
  int estado = 0;
  bool vencido = false;
  for (;;) {
    // The end is asked for before the limit is looked at, so a child that has already finished is
    // judged by its answer even if the time has just run out.
    const pid_t r = ::waitpid(pid, &estado, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      const std::string causa = std::strerror(errno);
      matar_grupo(pid);
      cosechar(pid);
      if (aviso >= 0) ::close(aviso);
      // The group is dead, so both threads end once their pipes close; nobody waits for them.
      escritor.detach();
      lector.detach();
      return std::unexpected(FalloOcr::de(T::Iniciar, causa));
    }
    // A child stopped here leaves `estado` unset, as cosechar discards the status; `vencido` makes
    // the function return before it would be read. Output written before the limit is discarded.
    if (r == 0 && std::chrono::steady_clock::now() - inicio >= limite) {
      matar_grupo(pid);
      cosechar(pid);
      vencido = true;
      break;
    }
    // Sleeps until there may be news of the child, then the loop asks waitpid again; the wait is
    // kept short so that the limit is checked often.
    if (r == 0) plataforma::esperar_fin(aviso, 25);
  }
  if (aviso >= 0) ::close(aviso);
  // Both joins come before `salidas` is read: until the reader has ended, it may still be adding
  // to those strings.
  escritor.join();
  lector.join();
  if (vencido) {
    FalloOcr f = FalloOcr::de(T::Tiempo);
    f.limite_ms = static_cast<std::uint64_t>(limite.count());
    return std::unexpected(std::move(f));
  }
  // A child ended by a signal has no exit code; it travels as an empty optional and shows as
  // "None" in the message.
  const std::optional<int> codigo = WIFEXITED(estado) ? std::optional<int>(WEXITSTATUS(estado)) : std::nullopt;
  return clasificar(codigo, salidas->salida, salidas->errores);
}

std::expected<Reconocimiento, FalloOcr> reconocer(const fs::path& modelos, Idioma idioma,
                                                  const std::vector<extraccion::Imagen>& imagenes) {
  // The script is looked for first, so when both components are missing the owner reads about the
  // reader, not about Node.
  const auto guion = guiones::absoluto("ocr.mjs");
  if (!guion) return std::unexpected(FalloOcr::de(FalloOcr::Tipo::SinLector));
  const auto node = guiones::node_absoluto();
  if (!node) return std::unexpected(FalloOcr::de(FalloOcr::Tipo::SinNode));
  return reconocer_con(*guion, *node, modelos, idioma, imagenes);
}

// Extracts the text and falls back on OCR for scans. The second value is empty when no OCR was
// needed, which is how a caller tells the two cases apart. The failure keeps its origin in the
// variant of FalloTexto: the extraction's own or the OCR's.
std::expected<std::pair<extraccion::Extraccion, std::optional<Reconocimiento>>, FalloTexto> extraer_con_ocr(
    const fs::path& modelos, Idioma idioma, std::string_view bytes, std::string_view tipo_declarado,
    std::string_view nombre, const Fuente& fuente, const DatosDelSistema& sistema) {
  auto leido = extraccion::extraer(bytes, tipo_declarado, nombre);
  if (!leido) return std::unexpected(FalloTexto{leido.error()});
  extraccion::Extraccion e = std::move(*leido);
  // Leaves before any phase change or search for language data, so an ordinary document can be
  // read on a computer without either.
  if (e.via.tipo != extraccion::Via::Tipo::Escaneado) {
    e.imagenes = {};
    return std::pair{std::move(e), std::optional<Reconocimiento>()};
  }
  indexador::cambiar_fase("preparando_lector");
  // May take long, since it can end in a download; that is why it has a phase of its own.
  const auto datos = carpeta_de_datos(modelos, idioma, fuente, sistema);
  if (!datos) return std::unexpected(FalloTexto{datos.error()});
  indexador::cambiar_fase("reconociendo");
  auto rec = reconocer(*datos, idioma, e.imagenes);
  // The page images are the bulk of the memory and are dropped as soon as the run is over, whether
  // it succeeded or not.
  e.imagenes = {};
  if (!rec) return std::unexpected(FalloTexto{rec.error()});
  e.texto = rec->texto;
  return std::pair{std::move(e), std::optional<Reconocimiento>(std::move(*rec))};
}

// ---- The language data.

std::string huella(std::string_view bytes) { return hex::sha256(bytes); }

// `--fail` turns an HTTP error into a failing exit instead of saving the error page as if it were
// the data. `--proto =https` excludes other protocols, and the transfer is bounded both by ten
// minutes and by `maximo`, for which the caller passes the pinned compressed size. The arguments
// go as a list, so the path and address need no quoting.
std::vector<std::string> argumentos_curl(std::string_view url, const fs::path& salida, std::uint64_t maximo) {
  return {"--fail",         "--silent",
          "--show-error",   "--proto",
          "=https",         "--tlsv1.2",
          "--max-time",     "600",
          "--max-filesize", std::to_string(maximo),
          "--output",       utf8::reparar(salida.string()),
          std::string(url)};
}

// Inflates the gzip data in blocks of 64 KiB until zlib reports the end of the stream. Every way
// out after a successful start calls inflateEnd, which frees zlib's state.
std::expected<std::string, FalloOcr> inflar(std::string_view comprimido) {
  z_stream z{};
  // 16 + 15: a gzip wrapper around a window of 32 KiB.
  if (inflateInit2(&z, 16 + 15) != Z_OK) {
    return std::unexpected(
        FalloOcr::integridad("el archivo comprimido no se pudo abrir", "gzip válido", "zlib no arrancó"));
  }
  std::string salida;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(comprimido.data()));
  z.avail_in = static_cast<uInt>(comprimido.size());
  char bloque[65536];
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(bloque);
    z.avail_out = sizeof bloque;
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) {
      // With fresh room for output in each round, Z_BUF_ERROR means the input ran out before the
      // end mark: a file cut short. Other errors carry zlib's own message when it gives one.
      const std::string causa = r == Z_BUF_ERROR ? "el flujo gzip está cortado" : (z.msg ? z.msg : zError(r));
      inflateEnd(&z);
      return std::unexpected(FalloOcr::integridad("el archivo comprimido no se pudo abrir", "gzip válido", causa));
    }
    salida.append(bloque, sizeof bloque - z.avail_out);
    // Checked after each block, so a small file that expands enormously is stopped at most one
    // block beyond the maximum instead of filling the memory.
    if (salida.size() > MAXIMO_INFLADO) {
      inflateEnd(&z);
      FalloOcr f = FalloOcr::de(FalloOcr::Tipo::ModeloDemasiado);
      f.maximo = MAXIMO_INFLADO;
      return std::unexpected(std::move(f));
    }
  }
  inflateEnd(&z);
  return salida;
}

// Writes a hidden neighbour and renames it over the target, so a reader finds the old file or the
// whole new one, not a half-written one. For spa.traineddata the neighbour is
// .spa.traineddata.parcial. It sits in the same folder because a rename replaces atomically just
// within one file system.
std::expected<void, FalloOcr> instalar_atomico(const fs::path& destino, std::string_view bytes) {
  using T = FalloOcr::Tipo;
  if (!destino.has_parent_path() || !destino.has_filename())
    return std::unexpected(FalloOcr::de(T::Guardar, "el destino no tiene directorio"));
  const fs::path padre = destino.parent_path();
  std::error_code ec;
  fs::create_directories(padre, ec);
  if (ec) return std::unexpected(FalloOcr::de(T::Guardar, ec.message()));
  const fs::path temporal = padre / ("." + destino.filename().string() + ".parcial");
  // O_TRUNC discards what an interrupted installation may have left under the same name.
  const int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(FalloOcr::de(T::Guardar, std::strerror(errno)));
  if (auto w = escritura::escribir_todo_en_archivo(fd, bytes); !w) {
    ::close(fd);
    return std::unexpected(FalloOcr::de(T::Guardar, std::strerror(w.error())));
  }
  // Forces the contents to disk before the rename; otherwise a power cut could leave the final
  // name on a file whose data had not arrived.
  if (::fsync(fd) != 0) {
    const std::string causa = std::strerror(errno);
    ::close(fd);
    return std::unexpected(FalloOcr::de(T::Guardar, causa));
  }
  ::close(fd);
  fs::rename(temporal, destino, ec);
  if (ec) {
    borrar(temporal);
    return std::unexpected(FalloOcr::de(T::Guardar, ec.message()));
  }
  return {};
}

// Gives the installed file's path if it matches its pins. Missing, unreadable and altered files
// look the same to the caller: no value. The whole file is read and hashed on each call, with the
// cheaper size comparison first.
std::optional<fs::path> modelo_verificado(const fs::path& modelos, Idioma idioma, const Fuente& fuente) {
  const Pines& p = fuente.de(idioma);
  const fs::path ruta = modelos / (std::string(codigo(idioma)) + ".traineddata");
  std::error_code ec;
  if (!fs::is_regular_file(ruta, ec)) return std::nullopt;
  const auto datos = leer_entero(ruta);
  if (!datos || datos->size() != p.inflado || huella(*datos) != p.huella_inflado) return std::nullopt;
  return ruta;
}

// Asks for positive sizes and two digests of 64 lower-case hex digits. Upper case is refused
// because digests are compared as text, and a pin written that way would match no file.
bool pin_valido(const Pines& p) {
  const auto hex64 = [](std::string_view h) {
    return h.size() == 64 &&
           std::all_of(h.begin(), h.end(), [](char c) { return hex::digito(c) >= 0 && !(c >= 'A' && c <= 'F'); });
  };
  return p.comprimido > 0 && p.inflado > 0 && hex64(p.huella_comprimido) && hex64(p.huella_inflado);
}

// Leaves a verified language file in `modelos`, downloading it if necessary. The steps go from
// cheap to costly and each guards the next: pins, file in place, download, compressed size,
// compressed digest, inflated size and digest, installation. A file that fails a check is deleted,
// so it cannot be taken for a good one.
std::expected<fs::path, FalloOcr> asegurar_modelo(const fs::path& modelos, Idioma idioma, const Fuente& fuente) {
  using T = FalloOcr::Tipo;
  const std::string cod(codigo(idioma));
  const Pines& p = fuente.de(idioma);
  // Nothing could pass the checks: no download is tried, and the text must not promise one.
  if (!pin_valido(p)) return std::unexpected(FalloOcr::sin_datos(cod, tessdata_sistema::Hallazgo::Falta::Archivo));
  std::lock_guard turno(DESCARGAS[static_cast<std::size_t>(idioma)]);
  // Repeated under the lock: a caller that waited for another's download finds the file here and
  // does not fetch it again. The language's enum value picks the mutex, so Spanish and English do
  // not wait for each other.
  if (auto ya = modelo_verificado(modelos, idioma, fuente)) return *ya;
  const auto descarga = [&](std::string detalle) {
    FalloOcr f = FalloOcr::de(T::Descarga, std::move(detalle));
    f.idioma = cod;
    return std::unexpected(std::move(f));
  };
  std::error_code ec;
  fs::create_directories(modelos, ec);
  if (ec) return std::unexpected(FalloOcr::de(T::Guardar, ec.message()));
  const fs::path bajada = modelos / ("." + cod + ".traineddata.gz");
  // Clears what an earlier attempt left behind, so that the size and digest below are those of
  // this download.
  borrar(bajada);

  const auto fin =
      plataforma::correr(CURL, argumentos_curl(fuente.base + "/4.0.0/" + cod + ".traineddata.gz", bajada, p.comprimido),
                         [](std::string_view) { return true; });
  if (!fin) return descarga(std::strerror(fin.error()));
  // The code is an optional, and an empty one also differs from 0: a curl ended by a signal is
  // treated as a failure too.
  if (fin->codigo != 0) {
    borrar(bajada);
    const std::string estado = fin->codigo ? "Some(" + std::to_string(*fin->codigo) + ")" : "None";
    return descarga("curl salió con " + estado + ": " + utf8::recortar(utf8::reparar(fin->errores)));
  }
  const auto datos = leer_entero(bajada);
  if (!datos) return descarga(datos.error());
  if (datos->size() != p.comprimido) {
    borrar(bajada);
    return std::unexpected(FalloOcr::integridad("tamaño del archivo descargado", std::to_string(p.comprimido),
                                                std::to_string(datos->size())));
  }
  // Compared before inflating, so zlib is given just the bytes that were pinned.
  if (const std::string h = huella(*datos); h != p.huella_comprimido) {
    borrar(bajada);
    return std::unexpected(FalloOcr::integridad("huella del archivo descargado", p.huella_comprimido, h));
  }
  auto inflado = inflar(*datos);
  if (!inflado) {
    borrar(bajada);
    return std::unexpected(inflado.error());
  }
  if (const std::string h = huella(*inflado); inflado->size() != p.inflado || h != p.huella_inflado) {
    borrar(bajada);
    return std::unexpected(FalloOcr::integridad("huella del modelo descomprimido", p.huella_inflado, h));
  }
  const fs::path destino = modelos / (cod + ".traineddata");
  if (auto hecho = instalar_atomico(destino, *inflado); !hecho) return std::unexpected(hecho.error());
  borrar(bajada);
  // Reads the installed file back from disk; what is returned has passed the same check that later
  // calls apply.
  if (auto ya = modelo_verificado(modelos, idioma, fuente)) return *ya;
  return std::unexpected(FalloOcr::de(T::Guardar, "el modelo instalado no pasó su propia verificación"));
}

// The default source of the system's data, wrapped in a function object so that a caller of
// carpeta_de_datos can pass another in its place.
const DatosDelSistema& datos_del_sistema() {
  static const DatosDelSistema real = [](std::string_view codigo) {
    return tessdata_sistema::datos_del_sistema(codigo);
  };
  return real;
}

// Chooses the folder handed to the sidecar, in order of preference: the pinned file already in
// `modelos`, the system's own data, a download. The folder may therefore lie outside `modelos`,
// and callers must use the returned one.
std::expected<fs::path, FalloOcr> carpeta_de_datos(const fs::path& modelos, Idioma idioma, const Fuente& fuente,
                                                   const DatosDelSistema& sistema) {
  const bool fijado = pin_valido(fuente.de(idioma));
  // A pinned file already in place was chosen by this build: it goes first, and costs no process.
  if (fijado && modelo_verificado(modelos, idioma, fuente)) return modelos;
  const auto propios = sistema(codigo(idioma));
  if (propios.carpeta) return *propios.carpeta;
  // Without valid pins a download is ruled out, so the failure carries what the system search
  // found lacking, and motivo() picks the packages to name from it.
  if (!fijado) return std::unexpected(FalloOcr::sin_datos(codigo(idioma), propios.falta));
  if (auto m = asegurar_modelo(modelos, idioma, fuente); !m) return std::unexpected(m.error());
  return modelos;
}

}  // namespace ocr
