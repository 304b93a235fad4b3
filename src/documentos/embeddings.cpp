/*
 * Downloads the files of a pinned model with curl, checks each by size and digest, and reports how
 * the download stands. asegurar_en_fondo_haciendo runs the work on a detached thread; there
 * asegurar_modelo skips the files already certified and has traer fetch, check and install the
 * others one by one. DESCARGA_EN_VUELO admits one background job at a time, DESCARGA_HIJO holds
 * the running curl and the count of stops, and CERTIFICADOS spares a verified file from being
 * hashed again. The status and usability queries go through certificado too, so they may hash or
 * remove a file.
 */
#include "src/documentos/embeddings.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "base/escritura.h"
#include "base/hex.h"
#include "base/rutas.h"
#include "base/utf8.h"
#include "platform/lanzar.h"
#include "src/documentos/embeddings_sidecar.h"
#include "src/documentos/guiones.h"
#include "src/nucleo/bitacora.h"

namespace embeddings {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Redirects are followed, so --proto-redir has to hold them to https as --proto does the first
// request. --fail turns an HTTP error into an exit code instead of saving the error page as the
// model file.
std::vector<std::string> argumentos_curl(std::string_view url, const fs::path& salida, std::uint64_t maximo,
                                         long segundos) {
  return {"--fail",
          "--silent",
          "--show-error",
          "--location",
          "--proto",
          "=https",
          "--proto-redir",
          "=https",
          "--tlsv1.2",
          "--max-time",
          std::to_string(segundos),
          "--max-filesize",
          std::to_string(maximo),
          "--output",
          utf8::reparar(salida.string()),
          std::string(url)};
}

std::uint64_t Modelo::total() const {
  std::uint64_t suma = 0;
  for (const auto& a : archivos) suma += a.tamano;
  return suma;
}

namespace {
// Never freed: every reference modelo_fijado() gave out stays valid.
std::atomic<const Modelo*> SUSTITUTO{nullptr};
}  // namespace

// Takes effect from the next modelo_fijado() call; references given out earlier go on naming the
// model they were taken from.
void sustituir_modelo_fijado(Modelo modelo) { SUSTITUTO.store(new Modelo(std::move(modelo))); }

const Modelo& modelo_fijado() {
  if (const Modelo* otro = SUSTITUTO.load()) return *otro;
  // The hub's export of bge-m3 in int8. The sizes and digests are those of the published files; a build that has
  // not been given them (an empty digest) downloads nothing, since no file could ever pass its check.
  static const Modelo modelo{
      std::string("https://") + TL_MODELO_HUB + "/" + TL_MODELO_REPOSITORIO + "/resolve/main/",
      {{{"modelo.onnx", "onnx/sentence_transformers_int8.onnx", TL_MODELO_TAMANO_0, TL_MODELO_HUELLA_0},
        {"tokenizer.json", "tokenizer.json", TL_MODELO_TAMANO_1, TL_MODELO_HUELLA_1},
        {"tokenizer_config.json", "tokenizer_config.json", TL_MODELO_TAMANO_2, TL_MODELO_HUELLA_2}}}};
  return modelo;
}

// Milliseconds since the first call in this process, unaffected by changes to the system clock.
// The values can only be compared with each other, not with file times.
std::uint64_t reloj_ms() {
  static const auto origen = std::chrono::steady_clock::now();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origen).count());
}

namespace {

constexpr const char* CURL = "/usr/bin/curl";
// The background thread compares an error with this text to tell a stop from a failure, so a stop
// must return it unaltered.
constexpr std::string_view DETENIDA = "descarga detenida por el reintento";

// The folder each model file was last verified for in this run.
struct Certificado {
  std::mutex mutex;
  std::optional<fs::path> carpeta;
};
// Indexed like Modelo::archivos. A model with more files needs a larger array, since at() throws
// past the end.
std::array<Certificado, 3> CERTIFICADOS;

// "modelo.onnx" gives ".modelo.onnx.parcial". Being in the same folder as the final file, it can
// be put in place by a plain rename.
fs::path parcial(const fs::path& carpeta, const ArchivoModelo& a) { return carpeta / ("." + a.local + ".parcial"); }

std::optional<std::uint64_t> tamano_de(const fs::path& ruta) {
  std::error_code ec;
  if (!fs::is_regular_file(ruta, ec)) return std::nullopt;
  const auto n = fs::file_size(ruta, ec);
  if (ec) return std::nullopt;
  return n;
}

void borrar(const fs::path& ruta) {
  std::error_code ec;
  fs::remove(ruta, ec);
}

// Digests are compared as text, so just one spelling is accepted: 64 lower-case hexadecimal
// digits. An empty digest fails here.
bool huella_valida(std::string_view h) {
  if (h.size() != 64) return false;
  for (char c : h) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool archivo_fijado(const ArchivoModelo& a) { return a.tamano > 0 && huella_valida(a.huella); }

// The wait is repeated after a signal, or the killed child would stay a zombie. Once it returns,
// the system may reuse the pid, so the caller must forget it.
void matar_y_cosechar(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string leer_todo(int fd) {
  std::string r;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

// One file fetched into its partial file, checked and put in place; `paradas` is the count of stops when the
// download began.
std::expected<void, std::string> traer(const fs::path& carpeta, std::size_t i, const Modelo& modelo,
                                       std::uint64_t paradas) {
  const ArchivoModelo& a = modelo.archivos[i];
  marcar("descargando", a.local);
  const fs::path temporal = parcial(carpeta, a);
  // Nothing is resumed: a partial file left by an earlier attempt would also distort the progress
  // and the idle time.
  borrar(temporal);
  plataforma::Lanzamiento pedido;
  pedido.programa = CURL;
  pedido.argv = argumentos_curl(modelo.base + a.remoto, temporal, a.tamano);
  pedido.salida_nula = true;
  int errores = -1;
  pid_t pid = -1;
  {
    // Started and registered under one lock: a stop between the two (the program quitting) found nothing to kill,
    // and the curl started a moment before the program left outlived it. No curl starts after a stop.
    std::lock_guard bloqueo(DESCARGA_HIJO.mutex);
    if (DESCARGA_HIJO.paradas != paradas) return std::unexpected(std::string(DETENIDA));
    if (DESCARGA_HIJO.pid) return std::unexpected("ya había una descarga en vuelo");
    const auto hijo = plataforma::lanzar(pedido);
    if (!hijo) return std::unexpected("curl no arrancó: " + std::string(std::strerror(hijo.error())));
    errores = hijo->errores;
    pid = hijo->pid;
    DESCARGA_HIJO.pid = pid;
  }
  int estado = 0;
  for (;;) {
    {
      std::lock_guard bloqueo(DESCARGA_HIJO.mutex);
      // detener_descarga has killed and reaped this curl, so the pid must not be waited for again.
      // The partial file stays until the next attempt removes it.
      if (DESCARGA_HIJO.pid != pid) {
        ::close(errores);
        return std::unexpected(std::string(DETENIDA));
      }
      // WNOHANG keeps the lock short; a blocking wait here would hold off detener_descarga until
      // curl ended. Reaping and clearing the pid under one lock means that a stop never signals a
      // pid already reaped.
      const pid_t fin = ::waitpid(pid, &estado, WNOHANG);
      if (fin < 0 && errno != EINTR) {
        const std::string causa = std::strerror(errno);
        DESCARGA_HIJO.pid.reset();
        ::close(errores);
        return std::unexpected("no se pudo esperar a curl: " + causa);
      }
      if (fin == pid) {
        DESCARGA_HIJO.pid.reset();
        break;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  // Read only after curl has ended, so its error output must stay small enough not to block it;
  // --silent with --show-error limits it to error messages.
  const std::string queja = utf8::recortar(utf8::reparar(leer_todo(errores)));
  ::close(errores);
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) {
    borrar(temporal);
    // An HTTP error, curl's exit code 22, reads "Some(22)"; a curl ended by a signal has no exit
    // code and reads "None".
    const std::string codigo = WIFEXITED(estado) ? "Some(" + std::to_string(WEXITSTATUS(estado)) + ")" : "None";
    const std::string texto = "descarga de " + a.local + " falló (curl " + codigo + "): " + queja;
    marcar("fallo", texto);
    return std::unexpected(texto);
  }
  auto huella = huella_de_archivo(temporal);
  if (!huella) return std::unexpected(huella.error());
  if (huella->bytes != a.tamano || huella->hex != a.huella) {
    borrar(temporal);
    const std::string texto = a.local + " no es el archivo fijado: " + std::to_string(huella->bytes) + " bytes / " +
                              huella->hex.substr(0, 16) + "…";
    marcar("fallo", texto);
    return std::unexpected(texto);
  }
  const fs::path final = carpeta / a.local;
  std::error_code ec;
  // The final name is given only after the check, so an interrupted download leaves nothing but a
  // partial file. The certificate comes after the rename, since it speaks of the final file.
  fs::rename(temporal, final, ec);
  if (ec) {
    borrar(temporal);
    return std::unexpected("instalar " + utf8::reparar(final.string()) + ": " + ec.message());
  }
  marcar_certificado(carpeta, i);
  return {};
}

}  // namespace

// Hashes from the descriptor's current position to the end, in blocks of 1 MiB, without rewinding
// or closing it. `bytes` counts what was really hashed, which lets callers compare the size of
// that same reading.
std::expected<Huella, std::string> huella_de_descriptor(int fd, Algoritmo algoritmo) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const EVP_MD* md = algoritmo == Algoritmo::Md5 ? EVP_md5() : EVP_sha256();
  if (!ctx || !md || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    return std::unexpected(std::string("no se pudo calcular la huella"));
  }
  std::vector<unsigned char> bloque(1 << 20, 0);
  Huella h;
  for (;;) {
    const ssize_t n = ::read(fd, bloque.data(), bloque.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), bloque.data(), static_cast<std::size_t>(n)) != 1) {
      return std::unexpected(std::string("no se pudo calcular la huella"));
    }
    h.bytes += static_cast<std::uint64_t>(n);
  }
  unsigned char suma[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  if (EVP_DigestFinal_ex(ctx.get(), suma, &largo) != 1)
    return std::unexpected(std::string("no se pudo calcular la huella"));
  h.hex = hex::codificar(std::span<const std::uint8_t>(suma, largo));
  return h;
}

std::expected<Huella, std::string> huella_de_archivo(const fs::path& ruta, Algoritmo algoritmo) {
  // O_CLOEXEC keeps the descriptor out of a curl that another thread may start meanwhile.
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  auto h = huella_de_descriptor(fd, algoritmo);
  ::close(fd);
  return h;
}

void marcar_certificado(const fs::path& carpeta, std::size_t i) {
  std::lock_guard bloqueo(CERTIFICADOS.at(i).mutex);
  CERTIFICADOS[i].carpeta = carpeta;
}

// Answers from memory alone: the file was verified for this folder during this run, not that it is
// still there.
bool certificado_en(const fs::path& carpeta, std::size_t i) {
  std::lock_guard bloqueo(CERTIFICADOS.at(i).mutex);
  return CERTIFICADOS[i].carpeta && *CERTIFICADOS[i].carpeta == carpeta;
}

// Goes from cheap to costly: pinned values, size on disk, certificate in memory, and only then the
// digest. After one success, later calls look at the size alone. A file of another size is left
// for the rename in traer to replace.
bool certificado(const fs::path& carpeta, std::size_t i, const Modelo& modelo) {
  const ArchivoModelo& a = modelo.archivos.at(i);
  // No file could pass: nothing is hashed, and nothing in the folder is called an impostor.
  if (!archivo_fijado(a)) return false;
  const fs::path ruta = carpeta / a.local;
  const auto tamano = tamano_de(ruta);
  if (!tamano || *tamano != a.tamano) return false;
  if (certificado_en(carpeta, i)) return true;
  const auto huella = huella_de_archivo(ruta);
  if (huella && huella->bytes == a.tamano && huella->hex == a.huella) {
    marcar_certificado(carpeta, i);
    return true;
  }
  // Without the removal, every later status query would hash the same wrong file again.
  borrar(ruta);
  bitacora::evento(bitacora::Nivel::Aviso, "embeddings_archivo_impostor", {{"archivo", bitacora::Texto{a.local}}});
  return false;
}

std::expected<void, std::string> asegurar_modelo(const fs::path& carpeta, const Modelo& modelo) {
  for (const auto& a : modelo.archivos) {
    if (!huella_valida(a.huella)) return std::unexpected("esta compilación no fijó la huella de " + a.local);
  }
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return std::unexpected(ec.message());
  std::uint64_t paradas = 0;
  {
    std::lock_guard bloqueo(DESCARGA_HIJO.mutex);
    // Taken once for all the files, so that a stop between two of them counts as well. If it is 4
    // here and a stop makes it 5 while a file is being hashed, the next traer starts no curl.
    paradas = DESCARGA_HIJO.paradas;
  }
  for (std::size_t i = 0; i < modelo.archivos.size(); ++i) {
    if (certificado(carpeta, i, modelo)) continue;
    if (auto hecho = traer(carpeta, i, modelo, paradas); !hecho) return hecho;
  }
  marcar("listo", "");
  return {};
}

std::pair<std::uint64_t, std::uint64_t> progreso_descarga(const fs::path& carpeta, const Modelo& modelo) {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < modelo.archivos.size(); ++i) {
    const auto& a = modelo.archivos[i];
    if (certificado_en(carpeta, i)) {
      bytes += a.tamano;
      continue;
    }
    // Reads sizes only and hashes nothing. For a file of 100 bytes, a partial of 40 beside an old
    // copy of 70 counts as 70, and a copy of 130 counts as 100, so the sum never passes the total.
    const auto mayor = std::max(tamano_de(carpeta / a.local).value_or(0), tamano_de(parcial(carpeta, a)).value_or(0));
    bytes += std::min(mayor, a.tamano);
  }
  return {bytes, modelo.total()};
}

// Milliseconds since the first partial file found was last written, or nothing when there is none.
// A write at 10.250 s seen at 12.000 s gives 1750.
std::optional<std::uint64_t> quietud_parcial(const fs::path& carpeta, const Modelo& modelo) {
  for (std::size_t i = 0; i < modelo.archivos.size(); ++i) {
    if (certificado_en(carpeta, i)) continue;
    struct stat st {};
    if (::stat(parcial(carpeta, modelo.archivos[i]).c_str(), &st) != 0) continue;
    // File times are wall-clock times, hence CLOCK_REALTIME rather than reloj_ms. That clock can
    // be set back, and a negative difference becomes 0.
    timespec ahora{};
    ::clock_gettime(CLOCK_REALTIME, &ahora);
    const auto ms = [](const timespec& t) {
      return static_cast<std::int64_t>(t.tv_sec) * 1000 + static_cast<std::int64_t>(t.tv_nsec / 1'000'000);
    };
    const std::int64_t quieto = ms(ahora) - ms(st.st_mtim);
    return quieto > 0 ? static_cast<std::uint64_t>(quieto) : 0;
  }
  return std::nullopt;
}

bool fijado(const Modelo& modelo) {
  return std::all_of(modelo.archivos.begin(), modelo.archivos.end(), archivo_fijado);
}

// The order of the tests decides the answer: complete files win over a running download, and a
// running download over the failure of the attempt before. The first call for files already on
// disk may take long, since certificado hashes them.
EstadoDescarga estado_descarga(const fs::path& carpeta, const Modelo& modelo) {
  if (!fijado(modelo)) return {"sin_modelo", std::string(SIN_MODELO), 0, modelo.total(), std::nullopt};
  const auto [bytes, total] = progreso_descarga(carpeta, modelo);
  bool todos = true;
  for (std::size_t i = 0; i < modelo.archivos.size() && todos; ++i) todos = certificado(carpeta, i, modelo);
  if (todos) return {"listo", "", total, total, std::nullopt};
  if (DESCARGA_EN_VUELO.load()) return {"descargando", "", bytes, total, quietud_parcial(carpeta, modelo)};
  {
    std::lock_guard bloqueo(ULTIMO_FALLO.mutex);
    if (ULTIMO_FALLO.texto) return {"fallo", *ULTIMO_FALLO.texto, bytes, total, std::nullopt};
  }
  return {"sin_iniciar", "", bytes, total, std::nullopt};
}

bool detener_descarga() {
  std::lock_guard bloqueo(DESCARGA_HIJO.mutex);
  // Counted even when no curl is running, so that a download between two files ends before its
  // next curl. The result tells only whether a curl was killed.
  ++DESCARGA_HIJO.paradas;
  if (!DESCARGA_HIJO.pid) return false;
  matar_y_cosechar(*DESCARGA_HIJO.pid);
  DESCARGA_HIJO.pid.reset();
  return true;
}

// Starts `trabajo` on its own thread and returns whether it did. A forced start ignores the pause
// between automatic attempts and clears the last failure; an automatic one respects the pause and
// leaves the failure recorded until the work ends.
bool asegurar_en_fondo_haciendo(bool forzado, std::function<std::expected<void, std::string>()> trabajo) {
  bool libre = false;
  if (forzado) {
    if (detener_descarga()) {
      const auto desde = std::chrono::steady_clock::now();
      // The curl is dead, but its thread still has to notice and release the flag; it polls every
      // 100 ms, so two seconds leave it ample time.
      while (DESCARGA_EN_VUELO.load() && std::chrono::steady_clock::now() - desde < 2000ms) {
        std::this_thread::sleep_for(100ms);
      }
    }
    // Only one caller can turn the flag from false to true; the others return without starting
    // anything.
    if (!DESCARGA_EN_VUELO.compare_exchange_strong(libre, true)) return false;
    std::lock_guard bloqueo(ULTIMO_FALLO.mutex);
    ULTIMO_FALLO.texto.reset();
  } else {
    if (reloj_ms() < PROXIMO_AUTOMATICO_MS.load()) return false;
    if (!DESCARGA_EN_VUELO.compare_exchange_strong(libre, true)) return false;
  }
  try {
    std::thread([trabajo = std::move(trabajo)] {
      pthread_setname_np(pthread_self(), "tl-modelo-embeddings");
      const auto hecho = trabajo();
      // A stop is not a failure: nothing is logged or recorded and no pause begins, so the retry
      // that caused it finds its own state untouched.
      if (!hecho && hecho.error() == DETENIDA) {
        DESCARGA_EN_VUELO.store(false);
        return;
      }
      if (!hecho) {
        bitacora::evento(bitacora::Nivel::Aviso, "embeddings_descarga_falla",
                         {{"motivo", bitacora::Texto{hecho.error()}}});
      }
      {
        std::lock_guard bloqueo(ULTIMO_FALLO.mutex);
        ULTIMO_FALLO.texto = hecho ? std::nullopt : std::optional<std::string>(hecho.error());
      }
      // An attempt that ends at 60,000 ms holds back automatic ones until 360,000, whether it
      // succeeded or not. The flag is released last, so whoever sees it free also sees this time
      // and the recorded result.
      PROXIMO_AUTOMATICO_MS.store(reloj_ms() + 300'000);
      DESCARGA_EN_VUELO.store(false);
    }).detach();
  } catch (const std::system_error&) {
    // No thread exists to release the flag; left set, it would block every later download in this
    // process.
    DESCARGA_EN_VUELO.store(false);
    std::lock_guard bloqueo(ULTIMO_FALLO.mutex);
    ULTIMO_FALLO.texto = "no se pudo iniciar la descarga del buscador";
    return false;
  }
  return true;
}

bool asegurar_en_fondo_con(bool forzado) {
  if (!fijado(modelo_fijado())) {
    // Nothing to fetch and nothing that could fail: no thread, no record, no periodic failure; said once per run.
    if (!SIN_MODELO_AVISADO.exchange(true)) {
      bitacora::evento(bitacora::Nivel::Info, "embeddings_sin_modelo",
                       {{"motivo", bitacora::Texto{std::string(SIN_MODELO)}}});
    }
    return false;
  }
  return asegurar_en_fondo_haciendo(forzado, [] { return asegurar_modelo(carpeta_modelo()); });
}

// The model files are not enough: the embed.mjs script and a Node executable must be found too.
bool usable_con(const fs::path& carpeta, const Modelo& modelo) {
  for (std::size_t i = 0; i < modelo.archivos.size(); ++i) {
    if (!certificado(carpeta, i, modelo)) return false;
  }
  return guiones::absoluto("embed.mjs").has_value() && guiones::node_absoluto().has_value();
}

bool usable() { return usable_con(carpeta_modelo(), modelo_fijado()); }

// Leaves the latest state in a small JSON file, together with this process's pid. It is best
// effort: a failure to write is ignored and never stops a download.
void marcar(std::string_view estado, std::string_view detalle) {
  const fs::path ruta = tl::data_dir() / "e4h_modelo.json";
  std::error_code ec;
  fs::create_directories(ruta.has_parent_path() ? ruta.parent_path() : fs::path("/tmp"), ec);
  if (ec) return;
  // The detail may carry text from outside the program; the replace handler keeps dump from
  // throwing on invalid UTF-8.
  nlohmann::ordered_json marca{{"detalle", detalle}, {"estado", estado}, {"pid", ::getpid()}};
  (void)escritura::escribir_entero(ruta, marca.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool dulvo_modelo_reintentar() { return asegurar_en_fondo_con(true); }

}  // namespace embeddings
