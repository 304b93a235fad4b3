/*
 * Launches an external program, watches it, contains its process tree and turns the outcome into a
 * record, with a checked entry point for the `claude` and `codex` command lines. Control runs from
 * the path and argument checks through the environment builder to the run itself, which starts one
 * detached thread per pipe and then polls for the child's end, cancellation or the time ceiling.
 * The threads share only mutex-guarded buffers with the run. The order at the end matters:
 * containment comes first, then reaping the child, then a bounded wait for the buffers.
 */
#include "src/motor/cli.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/escritura.h"
#include "base/rutas.h"
#include "base/utf8.h"
#include "platform/lanzar.h"
#include "src/motor/contencion.h"

namespace cli {
namespace {

using Reloj = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds SONDEO(20);
// One budget for both output streams together, counted from the end of containment.
constexpr milliseconds GRACIA(1000);
constexpr milliseconds VISTAZO(2);
constexpr size_t BLOQUE = 8192;

std::string error_sistema(int numero) { return std::strerror(numero); }

// Uses the steady clock, so a change of the system time cannot distort the ceiling or the reported
// duration.
std::uint64_t ms_desde(Reloj::time_point inicio) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Reloj::now() - inicio).count());
}

std::string temporal() { return utf8::reparar(tl::temporal_dir().string()); }

// The serial number keeps two runs of this process apart even when they read the same nanosecond,
// and the pid separates processes running at the same time. Containment searches environments for
// this text, so a repeated tag would make one run kill another's processes.
std::string etiqueta_nueva() {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return "tl-sondeo-" + std::to_string(::getpid()) + "-" + std::to_string(nanos < 0 ? 0 : nanos) + "-" +
         std::to_string(contencion::SERIE.fetch_add(1));
}

// The child's environment: the caller's pairs in order, a later name replacing an earlier value, then the tag.
std::vector<std::string> entorno_del_hijo(const PlanCli& plan, const std::string& etiqueta) {
  std::vector<std::pair<std::string, std::string>> pares;
  // Replacing a value keeps the name's first position: A=1, B=2, A=3 becomes A=3, B=2. The scan is
  // linear, which is enough for a short list.
  auto poner = [&](const std::string& clave, const std::string& valor) {
    for (auto& [k, v] : pares) {
      if (k == clave) {
        v = valor;
        return;
      }
    }
    pares.emplace_back(clave, valor);
  };
  for (const auto& [k, v] : plan.env) poner(k, v);
  // Added last so that a caller's pair of the same name cannot displace the tag that containment
  // looks for.
  poner("TL_CLI_SONDEO", etiqueta);
  std::vector<std::string> envp;
  envp.reserve(pares.size());
  for (const auto& [k, v] : pares) envp.push_back(k + "=" + v);
  return envp;
}

// This side's ends of a run's pipes, closed unless handed to a thread.
struct Extremos {
  // -1 means absent or handed over. A thread that takes an end closes it itself, so the value must
  // be exchanged for -1 or the descriptor would be closed twice.
  int entrada = -1;
  int salida = -1;
  int errores = -1;
  ~Extremos() {
    for (int fd : {entrada, salida, errores}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

// A child that closes its input early only cuts the input short: the write never raises SIGPIPE.
void escribir_entrada(int fd, std::string texto) {
  (void)escritura::escribir_todo(fd, texto);
  ::close(fd);
}

// One descriptor of this side, closed with its holder.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Blocks until the child is collected, retrying when a signal interrupts. Another error, such as
// the child having been reaped already, ends the loop quietly.
void cosechar(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

nlohmann::ordered_json a_json(const SalidaCli& s) {
  nlohmann::ordered_json j;
  j["status"] = s.status ? nlohmann::ordered_json(*s.status) : nlohmann::ordered_json(nullptr);
  j["stdout"] = s.stdout_;
  j["stderr"] = s.stderr_;
  j["agotado"] = s.agotado;
  j["abortado"] = s.abortado;
  j["error"] = s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json(nullptr);
  j["ms"] = s.ms;
  j["fugados"] = s.fugados;
  return j;
}

bool dulvo_cli_existe(const std::string& ruta) {
  struct stat st {};
  // 0111 covers the owner, group and other execute bits, so a true result does not prove that this
  // user may run the file.
  return ::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string texto(Buffer& buffer) {
  std::string copia;
  {
    // Only the copy is made under the lock; the UTF-8 repair works on the copy, so a drainer still
    // appending is not held up by it.
    std::lock_guard bloqueo(buffer.mutex);
    copia = buffer.bytes;
  }
  return utf8::reparar(copia);
}

void drenar(int fd, std::shared_ptr<Buffer> buffer) {
  std::array<char, BLOQUE> bloque;
  for (;;) {
    // Reads without the lock, since this call can block for as long as some process holds the
    // write end open. End of stream and a read error both finish the loop.
    const ssize_t n = ::read(fd, bloque.data(), bloque.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard bloqueo(buffer->mutex);
    buffer->bytes.append(bloque.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  // Set after the last append, so a reader that sees it true finds the whole stream in the buffer.
  buffer->terminado = true;
}

std::expected<SalidaCli, std::string> ejecutar_plan(const PlanCli& plan) {
  if (!dulvo_cli_existe(plan.programa)) return std::unexpected("no es un ejecutable: " + plan.programa);
  const auto inicio = Reloj::now();
  const std::string etiqueta = etiqueta_nueva();

  // From here on failures go into the record's `error`, and the expected's error stays reserved
  // for a program that cannot be executed.
  SalidaCli salida;
  // Own process group (leader = the child), so containment can reach everything it starts.
  const auto hijo = plataforma::lanzar(
      {plan.programa, plan.argv, plan.entrada.has_value(), true, entorno_del_hijo(plan, etiqueta), plan.cwd});
  if (!hijo) {
    salida.error = error_sistema(hijo.error());
    salida.ms = ms_desde(inicio);
    return salida;
  }
  const pid_t pid = hijo->pid;
  Extremos tubos{hijo->entrada, hijo->salida, hijo->errores};
  // The 20 ms between checks are spent waiting on the child's end, so an exit is checked at once.
  Descriptor aviso{plataforma::aviso_de_fin(pid)};

  // Shared ownership lets a detached drainer go on writing after this function has returned, when
  // an escaped process still holds the pipe.
  auto buf_salida = std::make_shared<Buffer>();
  auto buf_errores = std::make_shared<Buffer>();
  std::optional<std::string> sin_hilos;
  try {
    if (plan.entrada) {
      std::thread(escribir_entrada, std::exchange(tubos.entrada, -1), *plan.entrada).detach();
    }
    std::thread(drenar, std::exchange(tubos.salida, -1), buf_salida).detach();
    std::thread(drenar, std::exchange(tubos.errores, -1), buf_errores).detach();
  } catch (const std::system_error& e) {
    // Without its drainers the child could block forever on a full pipe: end the run now.
    sin_hilos = e.code().message();
  }

  // A ceiling of 0 becomes 1 ms.
  const auto techo = milliseconds(std::max<std::uint64_t>(plan.techo_ms, 1));
  bool terminado = false;
  siginfo_t fin{};
  std::optional<int> fallo_espera;
  while (!sin_hilos) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped, so its pid and group cannot be reused until containment is done.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      fallo_espera = errno;
      break;
    }
    // With WNOHANG, waitid also succeeds when nothing has ended and leaves the zeroed `si_pid` at
    // 0. This test precedes the cancellation and ceiling checks, so a child found finished is
    // reported as finished, and at most one of `abortado` and `agotado` is set.
    if (info.si_pid == pid) {
      terminado = true;
      fin = info;
      break;
    }
    if (plan.cancelar && plan.cancelar->load()) {
      salida.abortado = true;
      break;
    }
    if (Reloj::now() - inicio >= techo) {
      salida.agotado = true;
      break;
    }
    plataforma::esperar_fin(aviso.fd, static_cast<int>(SONDEO.count()));
  }

  // After a failed wait the child may have been reaped elsewhere: its pid and group may name someone else now.
  salida.fugados = contencion::contener(static_cast<std::uint32_t>(pid), etiqueta, !fallo_espera);
  // Reaping frees the pid for reuse, so it has to follow containment, which still addresses the
  // child and its group by that number.
  cosechar(pid);

  if (fallo_espera || sin_hilos) {
    salida.error = sin_hilos ? *sin_hilos : error_sistema(*fallo_espera);
    salida.ms = ms_desde(inicio);
    return salida;
  }

  // The deadline is shared: if standard output takes 700 ms to finish, standard error gets the
  // remaining 300. A stream still open after that is returned with the bytes collected so far.
  const auto limite = Reloj::now() + GRACIA;
  for (const auto& buffer : {buf_salida, buf_errores}) {
    while (!buffer->terminado && Reloj::now() < limite) std::this_thread::sleep_for(VISTAZO);
  }

  // For a child killed by a signal `si_status` holds the signal number, which must not pass for an
  // exit code; `status` then stays empty.
  if (terminado && fin.si_code == CLD_EXITED) salida.status = fin.si_status;
  salida.stdout_ = texto(*buf_salida);
  salida.stderr_ = texto(*buf_errores);
  salida.ms = ms_desde(inicio);
  return salida;
}

std::expected<SalidaCli, std::string> ejecutar_con_techo(const std::string& programa,
                                                         const std::vector<std::string>& argv, std::uint64_t techo_ms) {
  PlanCli plan;
  plan.programa = programa;
  plan.argv = argv;
  plan.cwd = temporal();
  for (const char* clave : {"HOME", "PATH", "USER", "LANG", "LC_ALL", "TMPDIR"}) {
    const char* valor = std::getenv(clave);
    // A variable that is unset or not valid UTF-8 is left out rather than passed empty.
    if (valor != nullptr && utf8::valido(valor)) plan.env.emplace_back(clave, valor);
  }
  plan.techo_ms = techo_ms;
  return ejecutar_plan(plan);
}

nlohmann::ordered_json a_json(const EntornoCli& e) {
  nlohmann::ordered_json j;
  j["home"] = e.home;
  j["path"] = e.path;
  j["plataforma"] = e.plataforma;
  j["separador"] = e.separador;
  return j;
}

EntornoCli dulvo_cli_entorno() {
  EntornoCli e;
  const char* home = std::getenv("HOME");
  e.home = home != nullptr ? utf8::reparar(home) : temporal();
  const char* path = std::getenv("PATH");
  // Unlike HOME, which is repaired, a PATH with invalid UTF-8 is dropped whole, as if it were
  // unset.
  e.path = path != nullptr && utf8::valido(path) ? path : "";
  e.plataforma = "macos";
  e.separador = ":";
  return e;
}

std::optional<std::string> ruta_de_cli_permitida(const std::string& ruta) {
  std::string_view resto(ruta);
  while (resto.size() > 1 && resto.back() == '/') resto.remove_suffix(1);
  // Takes the last path component after trailing slashes are gone: "/opt/bin/codex/" gives
  // "codex".
  std::string nombre(resto.substr(resto.rfind('/') == std::string_view::npos ? 0 : resto.rfind('/') + 1));
  if (nombre == ".." || nombre == "/" || !utf8::valido(nombre)) nombre.clear();

  std::string_view base(nombre);
  // Removes at most one ending, and compares it before lower-casing: "Codex.exe" is accepted as
  // "codex", while "codex.EXE" keeps its ending and is refused.
  for (std::string_view fin : {".exe", ".cmd", ".bat"}) {
    if (base.ends_with(fin)) {
      base.remove_suffix(fin.size());
      break;
    }
  }
  std::string minusculas(base);
  for (char& c : minusculas) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (minusculas != "claude" && minusculas != "codex") {
    return "esta puerta solo ejecuta los CLI del producto (claude/codex), no `" + nombre + "`";
  }
  struct stat st {};
  // stat follows symbolic links, so the name is checked on the path as given and the file type on
  // its target. The execute bit is left to `ejecutar_plan`.
  if (ruta.starts_with('/') && ::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::nullopt;
  return "la ruta del CLI no es un archivo absoluto: " + ruta;
}

std::optional<std::string> argv_permitido(const std::vector<std::string>& argv) {
  static const std::vector<std::vector<std::string>> PERMITIDOS = {
      {}, {"--version"}, {"auth", "status"}, {"login", "status"}};
  for (const auto& permitido : PERMITIDOS) {
    // The whole list must match, so {"auth", "status"} passes but one extra argument, or "auth"
    // alone, is refused.
    if (argv == permitido) return std::nullopt;
  }
  return "esta puerta solo consulta el estado del CLI del producto, no le pasa otras órdenes";
}

std::expected<SalidaCli, std::string> dulvo_cli_ejecutar(const std::string& ruta, const std::vector<std::string>& argv,
                                                         std::uint64_t timeout_ms) {
  if (auto no = ruta_de_cli_permitida(ruta)) return std::unexpected(*no);
  if (auto no = argv_permitido(argv)) return std::unexpected(*no);
  // Turns exceptions, such as a failed allocation, into an error text, so callers handle them like
  // a refusal.
  try {
    return ejecutar_con_techo(ruta, argv, timeout_ms);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("la ejecución del CLI no terminó: ") + e.what());
  }
}

}  // namespace cli
