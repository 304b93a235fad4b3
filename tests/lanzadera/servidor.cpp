#include "tests/lanzadera/servidor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/lanzadera/protocolo.h"

namespace lanzadera {
namespace {

// A test being run for a launcher; `conexion` is -1 once the launcher went away and only the child's end is awaited.
struct EnCurso {
  int conexion;
  pid_t pid;
};

// Whether the launcher asks for this program: a launcher of another build's program of the same name runs it itself.
bool es_este_programa(const std::string& ruta) {
  struct stat pedido {
  }, propio{};
  return ::stat(ruta.c_str(), &pedido) == 0 && ::stat("/proc/self/exe", &propio) == 0 &&
         pedido.st_dev == propio.st_dev && pedido.st_ino == propio.st_ino;
}

[[noreturn]] void en_el_hijo(Pedido& pedido, const int (&descriptores)[3], const sigset_t& mascara, Correr correr) {
  // Its own group, so that a launcher that goes away takes the test and whatever it started.
  ::setpgid(0, 0);
  ::sigprocmask(SIG_SETMASK, &mascara, nullptr);
  // The server keeps its own 0 to 2 open, so the received descriptors are all above them.
  for (int i = 0; i < 3; ++i) ::dup2(descriptores[i], i);
  ::close_range(3, ~0U, 0);
  ::clearenv();
  // putenv keeps the strings themselves, which live until the process ends.
  for (std::string& variable : pedido.entorno) ::putenv(variable.data());
  if (::chdir(pedido.carpeta.c_str()) != 0) {
    std::fprintf(stderr, "lanzadera: %s: %s\n", pedido.carpeta.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  std::vector<char*> argv;
  for (std::string& argumento : pedido.argumentos) argv.push_back(argumento.data());
  argv.push_back(nullptr);
  std::exit(correr(static_cast<int>(argv.size() - 1), argv.data()));
}

// Takes one launcher's request and starts its test; a request that is not for this program, or from another user,
// is refused by closing the connection before the child's id is sent, and the launcher then runs the program itself.
void atender(int escucha, const sigset_t& mascara, Correr correr, std::vector<EnCurso>& en_curso) {
  const int conexion = ::accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC);
  if (conexion < 0) return;
  ucred quien{};
  socklen_t largo = sizeof quien;
  // A launcher sends its whole request at once: the bound only keeps a stuck one from holding every other.
  const timeval plazo{10, 0};
  int descriptores[3] = {-1, -1, -1};
  std::optional<Pedido> pedido;
  if (::getsockopt(conexion, SOL_SOCKET, SO_PEERCRED, &quien, &largo) == 0 && quien.uid == ::getuid() &&
      ::setsockopt(conexion, SOL_SOCKET, SO_RCVTIMEO, &plazo, sizeof plazo) == 0 &&
      recibir_descriptores(conexion, descriptores)) {
    pedido = recibir_pedido(conexion);
  }
  pid_t pid = -1;
  if (pedido && es_este_programa(pedido->argumentos.front())) {
    // A child must not write again what the server left in its buffers.
    std::fflush(nullptr);
    pid = ::fork();
    if (pid == 0) en_el_hijo(*pedido, descriptores, mascara, correr);
    // Also here, so that the group exists before a launcher that goes away at once is answered by killing it.
    if (pid > 0) ::setpgid(pid, pid);
  }
  for (int d : descriptores) {
    if (d >= 0) ::close(d);
  }
  if (pid < 0) {
    ::close(conexion);
    return;
  }
  if (!enviar_numero(conexion, pid)) {
    ::kill(-pid, SIGKILL);
    ::close(conexion);
    en_curso.push_back({-1, pid});
    return;
  }
  en_curso.push_back({conexion, pid});
}

// Hands each ended child's wait status to its launcher.
void recoger(std::vector<EnCurso>& en_curso) {
  int estado;
  pid_t pid;
  while ((pid = ::waitpid(-1, &estado, WNOHANG)) > 0) {
    auto e = std::find_if(en_curso.begin(), en_curso.end(), [pid](const EnCurso& x) { return x.pid == pid; });
    if (e == en_curso.end()) continue;
    if (e->conexion >= 0) {
      enviar_numero(e->conexion, estado);
      ::close(e->conexion);
    }
    en_curso.erase(e);
  }
}

}  // namespace

int servir(const std::string& enchufe, Correr correr) {
  // A server outlives no run that started it, however that run ended.
  const pid_t padre = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != padre) return 1;
  // The children's 0 to 2 are placed over the server's own, which must therefore be open.
  for (int d = 0; d < 3; ++d) {
    if (::fcntl(d, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != d) return 1;
  }
  sigset_t hijos, mascara;
  ::sigemptyset(&hijos);
  ::sigaddset(&hijos, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &hijos, &mascara);
  const int senales = ::signalfd(-1, &hijos, SFD_CLOEXEC | SFD_NONBLOCK);
  const int escucha = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un direccion{};
  direccion.sun_family = AF_UNIX;
  if (senales < 0 || escucha < 0 || enchufe.size() >= sizeof direccion.sun_path) {
    std::fprintf(stderr, "lanzadera: cannot serve on %s\n", enchufe.c_str());
    return 1;
  }
  std::memcpy(direccion.sun_path, enchufe.c_str(), enchufe.size() + 1);
  ::unlink(enchufe.c_str());
  if (::bind(escucha, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) != 0 || ::listen(escucha, 128) != 0) {
    std::fprintf(stderr, "lanzadera: %s: %s\n", enchufe.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("listo\n");
  std::fflush(stdout);
  std::vector<EnCurso> en_curso;
  std::vector<pollfd> esperas;
  for (;;) {
    esperas.assign({{escucha, POLLIN, 0}, {senales, POLLIN, 0}});
    for (const EnCurso& e : en_curso) {
      // A launcher sends nothing after its request: anything readable is its end.
      if (e.conexion >= 0) esperas.push_back({e.conexion, POLLIN, 0});
    }
    if (::poll(esperas.data(), esperas.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("lanzadera: poll");
      return 1;
    }
    if (esperas[1].revents != 0) {
      signalfd_siginfo senal;
      while (::read(senales, &senal, sizeof senal) == sizeof senal) {
      }
      recoger(en_curso);
    }
    for (std::size_t i = 2; i < esperas.size(); ++i) {
      if (esperas[i].revents == 0) continue;
      auto e =
          std::find_if(en_curso.begin(), en_curso.end(), [&](const EnCurso& x) { return x.conexion == esperas[i].fd; });
      if (e == en_curso.end()) continue;
      ::kill(-e->pid, SIGKILL);
      ::close(e->conexion);
      e->conexion = -1;
    }
    if (esperas[0].revents != 0) atender(escucha, mascara, correr, en_curso);
  }
}

int principal(int argc, char** argv, Correr correr) {
  if (argc == 3 && std::strcmp(argv[1], "--tl-servir") == 0) return servir(argv[2], correr);
  return correr(argc, argv);
}

}  // namespace lanzadera
