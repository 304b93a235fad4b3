/*
 * Starts, watches, stops and unlinks one helper process and passes requests on to it. A start
 * sweeps any survivor named in the pid file, launches the script with a fresh nonce, waits for a
 * handshake file that carries that nonce, and only then stores the child in hijo_. A stop sends
 * TERM, waits, and falls back to KILL. The shown callers of the methods ending in sin_ciclo hold
 * ciclo_ across the whole change, while hijo_mutex_ covers hijo_ itself. Requests work on a copied
 * Identidad, so they hold neither lock while the child answers.
 */
#include "src/canal/canal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/escritura.h"
#include "base/rutas.h"
#include "generado/canal_constantes.h"
#include "src/canal/acompanante.h"
#include "src/canal/borrado_sesion.h"
#include "src/canal/registro_wa.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/llavero.h"
#include "src/nucleo/reposo.h"

namespace canal {

using bitacora::Campo;
using bitacora::Entero;
using bitacora::Logico;
using bitacora::Nivel;
using Json = nlohmann::json;
using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view HANDSHAKE = "canal.hs.json";
constexpr std::string_view PIDFILE = "canal.pid";
// The poll interval for the waits below: at most about 200 looks within the 4 s for the handshake
// and about 75 within the 1.5 s after TERM.
constexpr auto PASO = 20ms;
constexpr auto PLAZO_HANDSHAKE = 4s;
constexpr auto PLAZO_TERM = 1500ms;

// An empty file gives an empty string rather than nothing: inserting zero characters marks the
// output stream as failed, not the file stream that is checked.
std::optional<std::string> leer_texto(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return s.str();
}

// The error code is dropped, so a file that is missing or cannot be removed does not stop the
// caller.
void borrar(const fs::path& ruta) {
  std::error_code ec;
  fs::remove(ruta, ec);
}

}  // namespace

// =================================================================================================================
// Start failures

std::string_view etiqueta(const Motivo& motivo) {
  // There is no default, so a compiler with switch warnings can point out a new Tipo that lacks a
  // label. The return after the switch serves only values outside the list.
  switch (motivo.tipo) {
    case Motivo::Tipo::SinNode:
      return "sin_node";
    case Motivo::Tipo::SinSidecar:
      return "sin_sidecar";
    case Motivo::Tipo::Directorio:
      return "directorio";
    case Motivo::Tipo::NoSpawnea:
      return "no_spawnea";
    case Motivo::Tipo::SinHandshake:
      return "sin_handshake";
    case Motivo::Tipo::MurioAlArrancar:
      return "murio_al_arrancar";
    case Motivo::Tipo::PuertoOcupado:
      return "puerto_ocupado";
    case Motivo::Tipo::SinAzar:
      return "sin_azar";
    case Motivo::Tipo::SinClaveSesion:
      return "sin_clave_sesion";
  }
  return "";
}

// Renders the failure together with its data, which anotar_arranque_fallido() logs as a Pii field;
// etiqueta() gives the fixed label without data. Free text is quoted and escaped so that a line
// break in it cannot split the output.
std::string depurar(const Motivo& motivo) {
  auto citado = [](std::string_view t) {
    std::string s = "\"";
    // Reading the bytes as unsigned matters: with a signed char, UTF-8 bytes from 0x80 up would be
    // negative and fall into the control character branch. This way they pass through unchanged.
    for (unsigned char c : t) {
      if (c == '"' || c == '\\') {
        s += '\\';
        s += static_cast<char>(c);
      } else if (c == '\n') {
        s += "\\n";
      } else if (c == '\r') {
        s += "\\r";
      } else if (c == '\t') {
        s += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        static constexpr char D[] = "0123456789abcdef";
        s += "\\u{";
        if (c >= 0x10) s += D[c >> 4];
        s += D[c & 0x0F];
        s += '}';
      } else {
        s += static_cast<char>(c);
      }
    }
    return s + "\"";
  };
  switch (motivo.tipo) {
    case Motivo::Tipo::SinNode:
      return "SinNode";
    case Motivo::Tipo::SinSidecar:
      return "SinSidecar";
    case Motivo::Tipo::Directorio:
      return "Directorio(" + citado(motivo.texto) + ")";
    case Motivo::Tipo::NoSpawnea:
      return "NoSpawnea(" + citado(motivo.texto) + ")";
    case Motivo::Tipo::SinHandshake:
      return std::string("SinHandshake { publicado: ") + (motivo.publicado ? "true" : "false") + " }";
    case Motivo::Tipo::MurioAlArrancar:
      return "MurioAlArrancar { codigo: " +
             (motivo.codigo ? "Some(" + std::to_string(*motivo.codigo) + ")" : std::string("None")) + " }";
    case Motivo::Tipo::PuertoOcupado:
      return "PuertoOcupado { puerto: " + std::to_string(motivo.puerto) + " }";
    case Motivo::Tipo::SinAzar:
      return "SinAzar";
    case Motivo::Tipo::SinClaveSesion:
      return "SinClaveSesion";
  }
  return "";
}

void anotar_arranque_fallido(std::uint64_t gen, std::uint32_t pid, const Motivo& motivo, std::string_view queja) {
  // The child's raw words and the rendered failure go only into the Pii fields. The plain text
  // fields carry the fixed label and the category obtained here.
  const auto p = registro_wa::queja_publicable(queja);
  const std::string causa(etiqueta(motivo));
  const std::string categoria(p.categoria);
  const Campo base[] = {
      {"gen", Entero{static_cast<std::int64_t>(gen)}},
      {"pid", Entero{pid}},
      {"causa", bitacora::Texto{causa}},
      {"categoria", bitacora::Texto{categoria}},
      {"omitidas", Entero{static_cast<std::int64_t>(p.lineas)}},
      {"motivo", bitacora::Pii{depurar(motivo)}},
      {"dijo", bitacora::Pii{std::string(queja)}},
  };
  auto con = [&](std::initializer_list<Campo> extra) {
    // The event takes an initializer list, so the optional last field picks one of three calls.
    if (extra.size() == 0) {
      bitacora::evento(Nivel::Error, "canal_arranque_fallido",
                       {base[0], base[1], base[2], base[3], base[4], base[5], base[6]});
    } else {
      bitacora::evento(Nivel::Error, "canal_arranque_fallido",
                       {base[0], base[1], base[2], base[3], base[4], base[5], base[6], *extra.begin()});
    }
  };
  switch (motivo.tipo) {
    case Motivo::Tipo::SinHandshake:
      con({{"publicado", Logico{motivo.publicado}}});
      break;
    case Motivo::Tipo::MurioAlArrancar:
      // A child ended by a signal has no exit code, so the field is left out instead of logging an
      // invented number.
      if (motivo.codigo) {
        con({{"codigo", Entero{*motivo.codigo}}});
      } else {
        con({});
      }
      break;
    case Motivo::Tipo::PuertoOcupado:
      con({{"puerto", Entero{motivo.puerto}}});
      break;
    default:
      con({});
      break;
  }
}

// =================================================================================================================
// Unlinking

std::string_view texto_de(Logout logout) {
  // These words match the LOGOUTS table in desvincular(), which reads them from the child's reply.
  // Change both together, or the log will no longer use the child's terms.
  switch (logout) {
    case Logout::Hecho:
      return "hecho";
    case Logout::SinConfirmar:
      return "sin_confirmar";
    case Logout::SinSocket:
      return "sin_socket";
    case Logout::SinLogout:
      return "sin_logout";
    case Logout::Fallo:
      return "fallo";
    case Logout::SinCanal:
      return "sin_canal";
    case Logout::Desconocido:
      return "desconocido";
  }
  return "desconocido";
}

// =================================================================================================================
// The handle

struct Canal::Proceso {
  pid_t pid = 0;
  std::optional<int> estado;  // the wait status, once reaped

  // Whether it has ended (reaping it), or nothing when the question itself fails.
  std::optional<bool> termino() {
    // Once the child is reaped the system may give its pid to another process, so the stored
    // status answers from then on. matar() and esperar() check the same field before they use the
    // pid.
    if (estado) return true;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      estado = st;
      return true;
    }
    if (r == 0) return false;
    // A failed waitpid, for example with ECHILD, leaves the answer open. vivo() then drops the
    // child, while esperar_handshake() and parar_con_sin_ciclo() carry on as if it were running.
    return std::nullopt;
  }
  void matar() {
    if (!estado) ::kill(pid, SIGKILL);
  }
  // Blocks with no deadline until the child ends, which is why both callers send SIGKILL first.
  void esperar() {
    if (estado) return;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid) estado = st;
  }
};

// The destructor deals with the token alone. It neither signals nor reaps the process, so the code
// that drops a Hijo must have settled that beforehand.
struct Canal::Hijo {
  DatosHijo datos;
  std::string token;
  Proceso proceso;
  ~Hijo() { reposo::limpiar(token); }
};

std::optional<Handshake> lee_handshake(const fs::path& carpeta) {
  const auto texto = leer_texto(carpeta / HANDSHAKE);
  if (!texto) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value. A file caught
  // half-written therefore counts as no handshake, and the poll in esperar_handshake() simply
  // looks again.
  const Json j = Json::parse(*texto, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  const auto nonce = texto_de_miembro(j, "nonce");
  const Json* puerto = miembro(j, "puerto");
  if (!nonce || puerto == nullptr) return std::nullopt;
  // 65,535 is the largest value that the 16-bit cast below can hold.
  const auto p = entero_hasta(*puerto, 65'535);
  if (!p) return std::nullopt;
  return Handshake{*nonce, static_cast<std::uint16_t>(*p)};
}

std::unique_ptr<Canal> Canal::en(fs::path carpeta, fs::path script) {
  // Failing to get or derive the key is not an error here. The key stays empty,
  // arrancar_sin_ciclo() then refuses with SinClaveSesion, and bandeja_con() returns null.
  std::optional<std::string> clave;
  if (auto maestra = llavero::clave_maestra()) {
    if (auto derivada = reposo::derivar_hex(maestra->texto, constantes::ETIQUETA_SESION)) clave = std::move(*derivada);
    reposo::limpiar(maestra->texto);
  }
  auto canal = std::make_unique<Canal>(std::move(carpeta), std::move(script), std::move(clave));
  return canal;
}

Canal::Canal(fs::path carpeta, fs::path script, std::optional<std::string> clave_sesion)
    : carpeta_(std::move(carpeta)), script_(std::move(script)), clave_sesion_(std::move(clave_sesion)) {}

// Taking ciclo_ lets a restart or an unlinking that is under way finish first. The child is then
// stopped before the session key is cleared.
Canal::~Canal() {
  std::lock_guard bloqueo(ciclo_);
  parar_con_sin_ciclo();
  if (clave_sesion_) reposo::limpiar(*clave_sesion_);
}

// Asking also tidies up: a child that has ended is reaped and dropped here, along with its token.
// Its pid file stays until the next start or stop runs barrer_sobreviviente(). The result is a
// copy, so it remains usable after the lock is released, though the child may end at any moment.
std::optional<DatosHijo> Canal::vivo() {
  std::lock_guard bloqueo(hijo_mutex_);
  if (!hijo_) return std::nullopt;
  const auto termino = hijo_->proceso.termino();
  if (!termino || *termino) {
    hijo_.reset();
    return std::nullopt;
  }
  return hijo_->datos;
}

bool Canal::sesion_guardada() const {
  std::error_code ec;
  // symlink_status does not follow links, so a link named creds.json does not count as a stored
  // session. On an error the answer is false.
  return fs::is_regular_file(fs::symlink_status(carpeta_ / "sesion" / "creds.json", ec));
}

namespace {

// TERM, then every 20 ms up to 1.5 s whether `ha_terminado` holds.
bool terminar_con_paciencia(pid_t pid, const std::function<bool()>& ha_terminado) {
  ::kill(pid, SIGTERM);
  const auto fin = Reloj::now() + PLAZO_TERM;
  while (true) {
    // The test comes before the deadline, so a process that ends during the last sleep still
    // counts as finished.
    if (ha_terminado()) return true;
    if (Reloj::now() >= fin) return false;
    std::this_thread::sleep_for(PASO);
  }
}

}  // namespace

// Polls the handshake file until it shows this start's nonce, then returns the port. A file with
// another nonce is not accepted, but it is remembered in publicado, so a timeout can tell a
// foreign handshake from none at all. Each round also checks for the child's death, which avoids
// waiting out the full 4 s.
std::expected<std::uint16_t, Motivo> Canal::esperar_handshake(const std::string& nonce, Proceso& proceso) {
  const auto fin = Reloj::now() + PLAZO_HANDSHAKE;
  bool publicado = false;
  while (true) {
    if (Reloj::now() >= fin) return std::unexpected(Motivo::sin_handshake(publicado));
    if (auto hs = lee_handshake(carpeta_)) {
      if (hs->nonce == nonce) return hs->puerto;
      publicado = true;
    }
    if (auto termino = proceso.termino(); termino && *termino) {
      const int st = *proceso.estado;
      // WEXITSTATUS has a meaning only after a normal exit, so death by signal is sorted out first
      // and reported without a code.
      if (WIFSIGNALED(st)) return std::unexpected(Motivo::murio_al_arrancar(std::nullopt));
      const int codigo = WEXITSTATUS(st);
      // Exit status 69 is reported as an occupied port instead of an early death. The status
      // carries no port number, hence the 0.
      if (codigo == 69) return std::unexpected(Motivo::puerto_ocupado(0));
      return std::unexpected(Motivo::murio_al_arrancar(codigo));
    }
    std::this_thread::sleep_for(PASO);
  }
}

void Canal::escribir_pidfile(const DatosHijo& datos) {
  const fs::path ruta = carpeta_ / PIDFILE;
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The start goes on without a pid file. What is lost is that a later run cannot find this child
  // should it outlive the present process.
  if (fd < 0) return;
  // An older file keeps its mode through O_TRUNC; the pid file is owner-only whatever was there.
  ::fchmod(fd, 0600);
  // barrer_sobreviviente() reads this line back as three words split at whitespace, in this order,
  // for example 4321 2 g2-p4300-t105.
  const std::string linea = std::to_string(datos.pid) + " " + std::to_string(datos.gen) + " " + datos.nonce + "\n";
  (void)escritura::escribir_todo(fd, linea);
  ::close(fd);
}

// The caller holds ciclo_. A living child is returned as it is, so a second call does not launch a
// second process. The checks that need no process come before the launch, and each has its own
// Motivo.
std::expected<DatosHijo, Motivo> Canal::arrancar_sin_ciclo() {
  using T = Motivo::Tipo;
  if (auto vivo_ = vivo()) return *vivo_;
  barrer_sobreviviente();
  const auto node = node_absoluto();
  if (!node) return std::unexpected(Motivo::de(T::SinNode));
  std::error_code ec;
  if (script_.empty() || !fs::is_regular_file(script_, ec)) return std::unexpected(Motivo::de(T::SinSidecar));
  if (!clave_sesion_) return std::unexpected(Motivo::de(T::SinClaveSesion));
  if (auto r = escritura::asegurar_dir(carpeta_); !r) return std::unexpected(Motivo::de(T::Directorio, r.error()));
  // This has to come after barrer_sobreviviente(), which needs the old handshake to recognise a
  // survivor, and before the launch, so that the new child's file is not removed.
  borrar(carpeta_ / HANDSHAKE);

  // fetch_add returns the value before the addition, so the 1 is added again to get the new
  // number. A start that fails later has still used up its number.
  const std::uint64_t gen = generacion_.fetch_add(1) + 1;
  const auto desde_epoca = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t tiempo = 0;
  if (desde_epoca.count() > 0) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(desde_epoca);
    // Whole seconds and the leftover nanoseconds are added into one number: 100 s and 5 ns give
    // 105. It varies the nonce and is not read back as a time.
    tiempo = static_cast<std::uint64_t>(s.count()) +
             static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(desde_epoca - s).count());
  }
  // The generation tells apart the starts of one process; the pid and the time tell apart
  // different runs. The nonce must stay free of whitespace because the pid file is split at it.
  const std::string nonce =
      "g" + std::to_string(gen) + "-p" + std::to_string(::getpid()) + "-t" + std::to_string(tiempo);
  auto token = azar_hex(32);
  if (!token) return std::unexpected(Motivo::de(T::SinAzar));

  // The token and the session key are left out of the arguments and the environment; they travel
  // separately in secretos.
  const Acompanante pedido{*node,
                           script_,
                           {carpeta_.string()},
                           {{"TL_CANAL_PRESTAMO", (tl::data_dir() / "prestamo").string()},
                            {"TL_CANAL_GEN", std::to_string(gen)},
                            {"TL_CANAL_LATIDO_MS", "1000"},
                            {"TL_CANAL_NONCE", nonce},
                            {"TL_CANAL_PADRE", std::to_string(::getpid())},
                            {"TL_CANAL_PUERTO", "0"}}};
  // The JSON is put together without escaping, so neither value may contain quotes, backslashes or
  // control characters. A key given directly to the constructor has to respect that too.
  std::string secretos = "{\"token\":\"" + *token + "\",\"clave_sesion\":\"" + *clave_sesion_ + "\"}\n";
  auto lanzado = lanzar_acompanante(pedido, secretos);
  if (!lanzado) {
    reposo::limpiar(*token);
    return std::unexpected(Motivo::de(T::NoSpawnea, lanzado.error()));
  }
  auto hijo = std::make_unique<Hijo>();
  hijo->proceso.pid = lanzado->pid;
  hijo->token = std::move(*token);
  const auto& queja = lanzado->queja;

  const auto pid = static_cast<std::uint32_t>(lanzado->pid);
  auto puerto = esperar_handshake(nonce, hijo->proceso);
  if (!puerto) {
    // After a timeout the child may still be running, so it is killed and reaped before its output
    // is read. If it had already ended, estado is set and both calls do nothing.
    hijo->proceso.matar();
    hijo->proceso.esperar();
    anotar_arranque_fallido(gen, pid, puerto.error(), queja->leer_tras_cierre());
    return std::unexpected(puerto.error());
  }
  hijo->datos = DatosHijo{nonce, gen, pid, *puerto};
  escribir_pidfile(hijo->datos);
  DatosHijo datos = hijo->datos;
  {
    // The child is stored only now, with its data complete. During the wait for the handshake,
    // vivo() and identidad() report no child instead of one with port 0.
    std::lock_guard bloqueo(hijo_mutex_);
    hijo_ = std::move(hijo);
  }
  bitacora::evento(Nivel::Info, "canal_arranque",
                   {{"gen", Entero{static_cast<std::int64_t>(gen)}},
                    {"pid", Entero{pid}},
                    {"node_absoluto", Logico{true}},
                    {"puerto", Entero{*puerto}}});
  return datos;
}

// The caller holds ciclo_. True means that there was a child or a survivor to stop, not that it is
// gone: the unconfirmed branch returns true as well, so desvincular() checks proceso_existe()
// afterwards.
bool Canal::parar_con_sin_ciclo() {
  // The lock is kept through the TERM wait, so vivo() and identidad() on other threads block until
  // the stop is decided.
  std::unique_lock bloqueo(hijo_mutex_);
  std::unique_ptr<Hijo> hijo = std::move(hijo_);
  if (!hijo) {
    bloqueo.unlock();
    return barrer_sobreviviente();
  }
  bool forzado = false;
  const auto ya = hijo->proceso.termino();
  if (!(ya && *ya)) {
    // The test goes through waitpid, which also reaps: an ended child stays in the process table
    // as a zombie until it is collected.
    const bool salio = terminar_con_paciencia(hijo->proceso.pid, [&] {
      const auto t = hijo->proceso.termino();
      return t && *t;
    });
    if (!salio) {
      hijo->proceso.matar();
      hijo->proceso.esperar();
      forzado = true;
    }
  }
  const DatosHijo datos = hijo->datos;
  // If the pid still exists, the child goes back into hijo_ and is also noted in sospechoso_. That
  // note outlasts vivo() dropping the child, and desvincular() refuses to delete anything while
  // the noted pid exists.
  if (proceso_existe(datos.pid)) {
    hijo_ = std::move(hijo);
    bloqueo.unlock();
    {
      std::lock_guard s(sospechoso_mutex_);
      sospechoso_ = Sospechoso{datos.nonce, datos.gen, datos.pid};
    }
    bitacora::evento(Nivel::Error, "canal_parada_sin_confirmar",
                     {{"gen", Entero{static_cast<std::int64_t>(datos.gen)}}, {"pid", Entero{datos.pid}}});
    return true;
  }
  bloqueo.unlock();
  retirar_identidad(datos);
  bitacora::evento(Nivel::Info, "canal_parada",
                   {{"gen", Entero{static_cast<std::int64_t>(datos.gen)}},
                    {"pid", Entero{datos.pid}},
                    {"forzado", Logico{forzado}}});
  return true;
}

void Canal::retirar_identidad(const DatosHijo& datos) {
  borrar(carpeta_ / PIDFILE);
  // The nonce is compared so that a handshake published by another child is left in place.
  if (auto hs = lee_handshake(carpeta_); hs && hs->nonce == datos.nonce) borrar(carpeta_ / HANDSHAKE);
  std::lock_guard s(sospechoso_mutex_);
  if (sospechoso_ && sospechoso_->pid == datos.pid) sospechoso_.reset();
}

// Handles a child that outlived the process that launched it. There is no Proceso for it, so the
// pid file is the lead. Returns true only when a survivor was recognised and told to stop; an
// absent or malformed file gives false.
bool Canal::barrer_sobreviviente() {
  const auto texto = leer_texto(carpeta_ / PIDFILE);
  if (!texto) return false;
  std::istringstream palabras(*texto);
  std::string p, gen, nonce;
  if (!(palabras >> p >> gen >> nonce)) return false;
  std::string_view digitos = p;
  if (!digitos.empty() && digitos[0] == '+') digitos.remove_prefix(1);
  // The limit of ten digits keeps stoull from overflowing and throwing. 9999999999 still passes
  // here and is refused by the 32-bit check below.
  if (digitos.empty() || digitos.size() > 10 || digitos.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const std::uint64_t valor = std::stoull(std::string(digitos));
  if (valor > 0xFFFFFFFFull) return false;
  const auto pid = static_cast<std::uint32_t>(valor);

  const auto hs = lee_handshake(carpeta_);
  // Pids are reused, so the number alone could belong to an unrelated program. The process is
  // signalled only if the handshake has the same nonce, the pid exists and it is running this
  // script.
  const bool nuestro = hs && hs->nonce == nonce && proceso_existe(pid) && ejecuta_script(pid, script_);
  if (!nuestro) {
    borrar(carpeta_ / PIDFILE);
    return false;
  }
  // Existence is polled because waitpid works only for a process's own children, and a survivor
  // normally belongs to an earlier run.
  const auto fuera = [pid] { return !proceso_existe(pid); };
  bool forzado = false;
  if (!terminar_con_paciencia(static_cast<pid_t>(pid), fuera)) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // SIGKILL does not wait for the process to go, so a second wait of up to 1.5 s follows, making
    // about 3 s in the worst case.
    const auto fin = Reloj::now() + PLAZO_TERM;
    while (!fuera() && Reloj::now() < fin) std::this_thread::sleep_for(PASO);
    forzado = true;
  }
  borrar(carpeta_ / PIDFILE);
  borrar(carpeta_ / HANDSHAKE);
  bitacora::evento(Nivel::Aviso, "canal_barrido", {{"pid", Entero{pid}}, {"forzado", Logico{forzado}}});
  return true;
}

Reinicio Canal::reiniciar_si_es(std::optional<std::uint32_t> esperado, bool solo_con_hijo) {
  std::lock_guard bloqueo(ciclo_);
  const auto actual = vivo();
  if (!actual && solo_con_hijo) return {};
  // Suppose two threads both saw pid 500 fail. The first restarts it and gets 512; the second,
  // after waiting for ciclo_, finds 512 instead of 500 and receives that child without another
  // restart. With no expected pid, a living child is likewise returned untouched.
  if (actual && (!esperado || actual->pid != *esperado)) {
    return {Reinicio::Tipo::Listo, std::nullopt, actual, false};
  }
  parar_con_sin_ciclo();
  auto nuevo = arrancar_sin_ciclo();
  if (!nuevo) return {Reinicio::Tipo::Fallo, nuevo.error(), std::nullopt, false};
  const bool reiniciado = !esperado || nuevo->pid != *esperado;
  if (reiniciado) {
    bitacora::evento(Nivel::Info, "canal_reinicio",
                     {{"gen", Entero{static_cast<std::int64_t>(nuevo->gen)}},
                      {"pid_nuevo", Entero{nuevo->pid}},
                      {"pid_anterior", Entero{esperado.value_or(0)}}});
  }
  return {Reinicio::Tipo::Listo, std::nullopt, *nuevo, reiniciado};
}

std::optional<Identidad> Canal::identidad() {
  // vivo() takes hijo_mutex_ itself, so it must be called before the lock below. The child can be
  // dropped between the two, which is why hijo_ is tested again.
  if (!vivo()) return std::nullopt;
  std::lock_guard bloqueo(hijo_mutex_);
  if (!hijo_) return std::nullopt;
  return Identidad{hijo_->datos.puerto, hijo_->datos.nonce, hijo_->datos.pid, hijo_->token};
}

EstadoQr Canal::contra_el_hijo(const std::function<EstadoQr(const Identidad&)>& operacion) {
  const auto id = identidad();
  if (!id) {
    EstadoQr sin;
    sin.tipo = EstadoQr::Tipo::SinCanal;
    return sin;
  }
  // The operation runs on a copy with no lock held, so a slow answer does not hold up a stop. The
  // child may therefore disappear while it runs.
  return operacion(*id);
}

Salud Canal::salud() {
  const auto id = identidad();
  return id ? consultar_salud(*id) : Salud::Caida;
}

std::optional<Sesion> Canal::sesion() {
  const auto id = identidad();
  return id ? consultar_sesion(*id) : std::nullopt;
}

std::optional<Identidad> Canal::diario() { return identidad(); }

std::unique_ptr<medio::BandejaDelCanal> Canal::bandeja_con(std::string clave_reposo) const {
  if (!clave_sesion_) return nullptr;
  return std::make_unique<medio::BandejaDelCanal>(carpeta_, *clave_sesion_, std::move(clave_reposo));
}

std::optional<std::string> Canal::foto_perfil(std::string_view jid) {
  // The check comes first, so a malformed jid never reaches the child.
  if (!jid_valido(jid)) return std::nullopt;
  const auto id = identidad();
  return id ? consultar_foto_perfil(*id, jid) : std::nullopt;
}

std::optional<PerfilPropio> Canal::perfil_propio() {
  const auto id = identidad();
  return id ? consultar_perfil_propio(*id) : std::nullopt;
}

std::expected<Json, std::string> Canal::pedir_codigo(std::string_view numero) {
  const auto id = identidad();
  if (!id) return std::unexpected("`pedir_codigo`: no hay canal");
  return cuerpo_del_canal(*id, "pedir_codigo", {{"numero", numero}});
}

std::expected<Json, std::string> Canal::cancelar_vinculacion() {
  const auto id = identidad();
  if (!id) return std::unexpected("`cancelar_vinculacion`: no hay canal");
  return cuerpo_del_canal(*id, "cancelar_vinculacion");
}

// Has two routes: a living child is asked to log out and delete the session, or, with no child or
// no answer, the files are deleted here. ciclo_ is held throughout so that reiniciar_si_es()
// cannot bring up a new child while the folder is being emptied.
std::expected<Desvinculacion, ErrorDesvinculacion> Canal::desvincular() {
  std::lock_guard bloqueo(ciclo_);
  std::optional<Sospechoso> sospechoso;
  {
    std::lock_guard s(sospechoso_mutex_);
    sospechoso = sospechoso_;
  }
  if (sospechoso) {
    // A child left over from an unconfirmed stop gets one more attempt. If it still exists,
    // nothing is deleted, since it could write the session back.
    if (proceso_existe(sospechoso->pid)) parar_con_sin_ciclo();
    if (proceso_existe(sospechoso->pid)) {
      bitacora::evento(Nivel::Error, "canal_desvincular_sospechoso_sigue_vivo",
                       {{"gen", Entero{static_cast<std::int64_t>(sospechoso->gen)}}, {"pid", Entero{sospechoso->pid}}});
      return std::unexpected(ErrorDesvinculacion{ErrorDesvinculacion::Tipo::HijoVivo, sospechoso->pid, {}});
    }
    // The suspect is gone, so its files and its entry are cleared. retirar_identidad() does not
    // read the port, so 0 will do.
    retirar_identidad(DatosHijo{sospechoso->nonce, sospechoso->gen, sospechoso->pid, 0});
  }

  Desvinculacion d;
  bool propio = true;
  if (const auto id = identidad()) {
    auto r = cuerpo_del_canal(*id, "desvincular");
    if (r) {
      static constexpr std::pair<std::string_view, Logout> LOGOUTS[] = {
          {"hecho", Logout::Hecho},          {"sin_confirmar", Logout::SinConfirmar},
          {"sin_socket", Logout::SinSocket}, {"sin_logout", Logout::SinLogout},
          {"fallo", Logout::Fallo},          {"sin_canal", Logout::SinCanal}};
      const auto logout = texto_de_miembro(*r, "logout");
      // An absent or unknown word matches no row and leaves d.logout at its initial value.
      for (const auto& [t, l] : LOGOUTS) {
        if (logout == t) d.logout = l;
      }
      auto cuenta = [&](std::string_view clave) {
        const Json* v = miembro(*r, clave);
        return v == nullptr ? 0 : entero_hasta(*v, UINT64_MAX).value_or(0);
      };
      d.borrados = cuenta("borrados");
      d.errores = cuenta("errores");
      d.restantes = cuenta("restantes");
      d.reaparecidos = cuenta("reaparecidos");
      // Any reply settles the matter, even one whose logout says fallo: the child's counts are
      // reported and the local deletion is skipped.
      propio = false;
    } else {
      bitacora::evento(Nivel::Aviso, "canal_desvincular_sin_respuesta", {{"motivo", bitacora::Texto{r.error()}}});
      // A child that did not answer may still be writing, so it has to be gone before the files
      // are deleted here.
      parar_con_sin_ciclo();
      if (proceso_existe(id->pid)) {
        bitacora::evento(Nivel::Error, "canal_desvincular_hijo_sin_detener", {{"pid", Entero{id->pid}}});
        return std::unexpected(ErrorDesvinculacion{ErrorDesvinculacion::Tipo::HijoVivo, id->pid, {}});
      }
    }
  }
  if (propio) {
    auto b = borrado_propio(carpeta_);
    if (!b) return std::unexpected(ErrorDesvinculacion{ErrorDesvinculacion::Tipo::Texto, 0, b.error()});
    d.borrados = b->borrados;
    d.errores = b->errores;
    d.restantes = b->restantes;
    d.reaparecidos = 0;
    // On this route no child confirmed a logout, so the result says SinCanal.
    d.logout = Logout::SinCanal;
  }
  // The disk is checked after either route, so this field does not depend on the counts reported.
  d.sesion_en_disco = sesion_guardada();
  bitacora::evento(Nivel::Info, "canal_desvinculado",
                   {{"logout", bitacora::Texto{std::string(texto_de(d.logout))}},
                    {"borrados", Entero{static_cast<std::int64_t>(d.borrados)}},
                    {"restantes", Entero{static_cast<std::int64_t>(d.restantes)}},
                    {"errores", Entero{static_cast<std::int64_t>(d.errores)}},
                    {"reaparecidos", Entero{static_cast<std::int64_t>(d.reaparecidos)}},
                    {"sesion_en_disco", Logico{d.sesion_en_disco}}});
  return d;
}

}  // namespace canal
