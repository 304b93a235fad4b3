#include "src/motor/motor_login.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "base/escritura.h"
#include "base/utf8.h"
#include "platform/lanzar.h"
#include "src/motor/cli.h"
#include "src/motor/motor.h"

namespace motor {
namespace {

constexpr std::string_view NO_DISPONIBLE = "Ese proveedor no está disponible";
constexpr std::string_view SIN_PROGRAMA = "Primero instalá la aplicación del proveedor";
constexpr std::string_view NO_ABRIO = "No pudimos abrir el inicio de sesión";
constexpr std::string_view CODIGO_MAL_FORMADO = "Ese código no tiene la forma esperada";
constexpr std::string_view NADIE_ESPERA = "No hay un inicio de sesión esperando un código";
constexpr std::string_view SIN_CODIGO = "Este proveedor no pide código";
constexpr std::string_view NO_ENTREGADO = "No se pudo entregar el código; probá conectar de nuevo";
// std::mutex is never left poisoned by a failed holder, so this text has no path that produces it here; it stays
// with the others for the interface's sake.
[[maybe_unused]] constexpr std::string_view ENVENENADO = "candado del inicio de sesión envenenado";

constexpr std::size_t BLOQUE = 8192;
constexpr std::size_t CODIGO_MAXIMO = 512;

void cerrar(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One line of the child's output; false when the line ends the reading (it is not valid UTF-8).
bool leer_linea(std::string_view linea, LecturaLogin& lectura) {
  if (!utf8::valido(linea)) return false;
  std::lock_guard bloqueo(lectura.mutex);
  if (const auto enlace = linea.find("https://"); enlace != std::string_view::npos) {
    lectura.url = utf8::recortar(linea.substr(enlace));
  }
  if (linea.find("Invalid code") != std::string_view::npos) lectura.codigo_rechazado = true;
  return true;
}

void leer_flujo(int fd, std::shared_ptr<LecturaLogin> lectura) {
  std::array<char, BLOQUE> bloque;
  std::string pendiente;
  for (;;) {
    const ssize_t n = ::read(fd, bloque.data(), bloque.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 && !pendiente.empty()) leer_linea(pendiente, *lectura);
      break;
    }
    pendiente.append(bloque.data(), static_cast<std::size_t>(n));
    bool sigue = true;
    std::size_t ini = 0;
    for (std::size_t fin; sigue && (fin = pendiente.find('\n', ini)) != std::string::npos; ini = fin + 1) {
      std::string_view linea(pendiente.data() + ini, fin - ini);
      if (linea.ends_with('\r')) linea.remove_suffix(1);
      sigue = leer_linea(linea, *lectura);
    }
    if (!sigue) break;
    pendiente.erase(0, ini);
  }
  ::close(fd);
}

}  // namespace

LoginEnCurso::LoginEnCurso(std::string cli_, pid_t hijo_, int entrada_, std::shared_ptr<LecturaLogin> lectura_)
    : cli(std::move(cli_)), hijo(hijo_), entrada(entrada_), lectura(std::move(lectura_)), pide_codigo(entrada_ >= 0) {}

LoginEnCurso::~LoginEnCurso() { cerrar(entrada); }

LoginEnCurso::LoginEnCurso(LoginEnCurso&& otro) noexcept
    : cli(std::move(otro.cli)),
      hijo(otro.hijo),
      entrada(std::exchange(otro.entrada, -1)),
      lectura(std::move(otro.lectura)),
      pide_codigo(otro.pide_codigo) {}

nlohmann::ordered_json a_json(const VistaLogin& v) {
  nlohmann::ordered_json j;
  j["activo"] = v.activo;
  j["cli"] = v.cli;
  j["pideCodigo"] = v.pide_codigo;
  j["url"] = v.url;
  j["codigoRechazado"] = v.codigo_rechazado;
  return j;
}

void leer_salida_login(int fd, std::shared_ptr<LecturaLogin> lectura) {
  try {
    std::thread(leer_flujo, fd, std::move(lectura)).detach();
  } catch (const std::system_error&) {
    // No reader: the link and refusals of this stream are never seen, but the child must not block on it.
    ::close(fd);
  }
}

void matar_login(const LoginEnCurso& login) {
  // The child is still unreaped here, so its id cannot have been reused by another process or group.
  ::killpg(login.hijo, SIGKILL);
  ::kill(login.hijo, SIGKILL);
  while (::waitpid(login.hijo, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void abortar_login() {
  std::optional<LoginEnCurso> previo;
  std::lock_guard bloqueo(LOGIN.mutex);
  if (!LOGIN.en_curso) return;
  previo.emplace(std::move(*LOGIN.en_curso));
  LOGIN.en_curso.reset();
  matar_login(*previo);
}

std::expected<void, std::string> dulvo_motor_iniciar_sesion(const std::string& cli) {
  if (cli != "claude" && cli != "codex") return std::unexpected(std::string(NO_DISPONIBLE));
  const auto entorno = cli::dulvo_cli_entorno();
  const auto programa = ubicar(cli, entorno.home, entorno.path);
  if (!programa) return std::unexpected(std::string(SIN_PROGRAMA));

  const bool pide_codigo = cli == "claude";
  const std::vector<std::string> argv =
      pide_codigo ? std::vector<std::string>{"auth", "login"} : std::vector<std::string>{"login"};
  const auto hijo = plataforma::lanzar({*programa, argv, pide_codigo, true});
  if (!hijo) return std::unexpected(std::string(NO_ABRIO));

  auto lectura = std::make_shared<LecturaLogin>();
  leer_salida_login(hijo->salida, lectura);
  leer_salida_login(hijo->errores, lectura);

  std::lock_guard bloqueo(LOGIN.mutex);
  if (LOGIN.en_curso) {
    matar_login(*LOGIN.en_curso);
    LOGIN.en_curso.reset();
  }
  LOGIN.en_curso.emplace(cli, hijo->pid, hijo->entrada, std::move(lectura));
  return {};
}

std::expected<VistaLogin, std::string> dulvo_motor_login_estado() {
  std::lock_guard bloqueo(LOGIN.mutex);
  VistaLogin vista;
  if (!LOGIN.en_curso) return vista;
  auto& login = *LOGIN.en_curso;
  vista.cli = login.cli;
  // A failed question counts as still running: the sign-in stays until it is seen ended or cancelled.
  if (::waitpid(login.hijo, nullptr, WNOHANG) == login.hijo) {
    LOGIN.en_curso.reset();
    return vista;
  }
  vista.activo = true;
  vista.pide_codigo = login.pide_codigo;
  std::lock_guard lectura(login.lectura->mutex);
  vista.url = login.lectura->url;
  vista.codigo_rechazado = login.lectura->codigo_rechazado;
  return vista;
}

std::expected<void, std::string> dulvo_motor_login_codigo(const std::string& codigo) {
  const std::string limpio = utf8::recortar(codigo);
  bool forma = !limpio.empty() && limpio.size() <= CODIGO_MAXIMO;
  for (const char c : limpio) forma = forma && c >= 33 && c <= 126;
  if (!forma) return std::unexpected(std::string(CODIGO_MAL_FORMADO));

  std::lock_guard bloqueo(LOGIN.mutex);
  if (!LOGIN.en_curso) return std::unexpected(std::string(NADIE_ESPERA));
  auto& login = *LOGIN.en_curso;
  if (login.entrada < 0) return std::unexpected(std::string(SIN_CODIGO));
  {
    std::lock_guard lectura(login.lectura->mutex);
    login.lectura->codigo_rechazado = false;
  }
  // A child that already closed its input fails the write (EPIPE) and never ends this process with SIGPIPE.
  if (!escritura::escribir_todo(login.entrada, limpio + "\n")) return std::unexpected(std::string(NO_ENTREGADO));
  return {};
}

void dulvo_motor_login_cancelar() { abortar_login(); }

}  // namespace motor
