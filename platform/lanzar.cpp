#include "platform/lanzar.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace plataforma {
namespace {

void cerrar(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The argv/envp form of a list of texts; points into them.
std::vector<char*> punteros(std::vector<std::string>& textos) {
  std::vector<char*> p;
  p.reserve(textos.size() + 1);
  for (auto& t : textos) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

struct Par {
  int fd[2] = {-1, -1};
  ~Par() {
    cerrar(fd[0]);
    cerrar(fd[1]);
  }
};

}  // namespace

std::expected<Hijo, int> lanzar(const Lanzamiento& pedido) {
  // Close-on-exec on every end: a child started meanwhile by another thread must not hold these pipes open.
  Par entrada, salida, errores;
  // A socket pair's ends are alike; [0] stays the child's end as with a pipe's read end.
  if (pedido.entrada && (pedido.entrada_socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, entrada.fd)
                                               : ::pipe2(entrada.fd, O_CLOEXEC)) != 0) {
    return std::unexpected(errno);
  }
  if ((!pedido.salida_nula && ::pipe2(salida.fd, O_CLOEXEC) != 0) || ::pipe2(errores.fd, O_CLOEXEC) != 0) {
    return std::unexpected(errno);
  }

  posix_spawn_file_actions_t acciones;
  posix_spawnattr_t atributos;
  posix_spawn_file_actions_init(&acciones);
  posix_spawnattr_init(&atributos);
  if (pedido.entrada) {
    posix_spawn_file_actions_adddup2(&acciones, entrada.fd[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  }
  if (pedido.salida_nula) {
    posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&acciones, salida.fd[1], 1);
  }
  posix_spawn_file_actions_adddup2(&acciones, errores.fd[1], 2);
  // Descriptors this process inherited or that a library opened without close-on-exec stay out of the child too.
  posix_spawn_file_actions_addclosefrom_np(&acciones, 3);
  if (!pedido.carpeta.empty()) posix_spawn_file_actions_addchdir_np(&acciones, pedido.carpeta.c_str());
  // Whatever this process does with these signals or its signal mask, the child starts with the defaults.
  sigset_t vacio, por_omision;
  sigemptyset(&vacio);
  sigemptyset(&por_omision);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&por_omision, s);
  short banderas = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (pedido.grupo_propio) {
    posix_spawnattr_setpgroup(&atributos, 0);
    banderas |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setsigmask(&atributos, &vacio);
  posix_spawnattr_setsigdefault(&atributos, &por_omision);
  posix_spawnattr_setflags(&atributos, banderas);

  std::vector<std::string> args;
  args.reserve(pedido.argv.size() + 1);
  args.push_back(pedido.programa);
  args.insert(args.end(), pedido.argv.begin(), pedido.argv.end());
  auto argp = punteros(args);
  auto entorno = pedido.entorno.value_or(std::vector<std::string>{});
  auto envp = punteros(entorno);

  Hijo hijo;
  const int r = ::posix_spawn(&hijo.pid, pedido.programa.c_str(), &acciones, &atributos, argp.data(),
                              pedido.entorno ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  if (r != 0) return std::unexpected(r);
  hijo.entrada = std::exchange(entrada.fd[1], -1);
  hijo.salida = std::exchange(salida.fd[0], -1);
  hijo.errores = std::exchange(errores.fd[0], -1);
  return hijo;
}

namespace {

// Reads a child's standard output (0) and standard error (1) at once, handing each block to `al_leer`, until both
// end, `al_leer` answers false or `limite_ms` (when >= 0) has passed; closes both. True when the reading was cut.
bool leer_ambas(int fd_salida, int fd_errores, int limite_ms,
                const std::function<bool(int, std::string_view)>& al_leer) {
  pollfd fds[2] = {{fd_salida, POLLIN, 0}, {fd_errores, POLLIN, 0}};
  char bloque[65536];
  bool cortar = false;
  const auto hasta = std::chrono::steady_clock::now() + std::chrono::milliseconds(limite_ms);
  while (!cortar && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    int espera = -1;
    if (limite_ms >= 0) {
      const auto resta =
          std::chrono::duration_cast<std::chrono::milliseconds>(hasta - std::chrono::steady_clock::now());
      if (resta.count() <= 0) {
        cortar = true;
        break;
      }
      espera = static_cast<int>(resta.count());
    }
    if (::poll(fds, 2, espera) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, bloque, sizeof bloque);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        cerrar(fds[i].fd);  // poll skips negative descriptors
        continue;
      }
      if (!al_leer(i, std::string_view(bloque, static_cast<std::size_t>(n)))) cortar = true;
    }
  }
  for (auto& p : fds) cerrar(p.fd);
  return cortar;
}

}  // namespace

void leer_hasta_el_fin(int fd_salida, int fd_errores, std::string* salida, std::string* errores) {
  std::string* destinos[2] = {salida, errores};
  leer_ambas(fd_salida, fd_errores, -1, [&](int i, std::string_view leido) {
    if (destinos[i] != nullptr) destinos[i]->append(leido);
    return true;
  });
}

std::expected<Fin, int> correr(const std::string& programa, const std::vector<std::string>& args,
                               const std::function<bool(std::string_view)>& salida, int limite_ms,
                               std::size_t maximo_errores) {
  const auto hijo = lanzar({programa, args, false, true});
  if (!hijo) return std::unexpected(hijo.error());
  Fin fin;
  const bool cortar = leer_ambas(hijo->salida, hijo->errores, limite_ms, [&](int i, std::string_view leido) {
    if (i == 0) return salida(leido);
    fin.errores.append(leido.substr(0, maximo_errores - std::min(maximo_errores, fin.errores.size())));
    return true;
  });
  if (cortar) ::kill(-hijo->pid, SIGKILL);
  int estado = 0;
  while (::waitpid(hijo->pid, &estado, 0) < 0 && errno == EINTR) {
  }
  if (!cortar && WIFEXITED(estado)) fin.codigo = WEXITSTATUS(estado);
  return fin;
}

int aviso_de_fin(pid_t pid) {
#ifdef SYS_pidfd_open
  // Opened close-on-exec by the kernel itself, so no child started meanwhile inherits it.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return static_cast<int>(fd);
#else
  (void)pid;
#endif
  return -1;
}

void esperar_fin(int aviso, int ms) {
  if (aviso < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto resta =
        std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
    if (resta <= 0) return;
    pollfd p{aviso, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(resta));
    // An interruption waits out the rest; a failed poll must not turn the caller's checks into a busy loop.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) std::this_thread::sleep_for(std::chrono::milliseconds(resta));
    return;
  }
}

void ejecutar_en_su_lugar(const std::filesystem::path& programa) {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  const std::string todo{std::istreambuf_iterator<char>(f), {}};
  std::vector<std::string> partes;
  for (std::size_t i = 0; i < todo.size();) {
    const auto fin = todo.find('\0', i);
    partes.push_back(todo.substr(i, fin - i));
    if (fin == std::string::npos) break;
    i = fin + 1;
  }
  std::vector<char*> argv;
  for (auto& p : partes) argv.push_back(p.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(programa.c_str(), argv.data());
}

}  // namespace plataforma
