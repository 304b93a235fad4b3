// tl_lanzar PROGRAM [ARGUMENTS...]: runs a test program's test through the program's server when one serves it (a
// socket named after the program in the folder that TL_LANZADERA names), else the program itself. Either way the
// test gets this process's arguments, environment, folder and standard descriptors, and this process ends with the
// test's exit status, or by its signal. Killing this process kills the test.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "tests/lanzadera/protocolo.h"

namespace {

// The test's wait status, or nothing when no server started it (none listens, or it refused the request).
std::optional<int> por_el_servidor(const std::string& enchufe, int argc, char** argv) {
  sockaddr_un direccion{};
  direccion.sun_family = AF_UNIX;
  if (enchufe.size() >= sizeof direccion.sun_path) return std::nullopt;
  std::memcpy(direccion.sun_path, enchufe.c_str(), enchufe.size() + 1);
  char carpeta[4096];
  if (::getcwd(carpeta, sizeof carpeta) == nullptr) return std::nullopt;
  const int conexion = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (conexion < 0) return std::nullopt;
  lanzadera::Pedido pedido{{argv, argv + argc}, {}, carpeta};
  for (char** e = environ; *e != nullptr; ++e) pedido.entorno.emplace_back(*e);
  const int descriptores[3] = {0, 1, 2};
  std::optional<std::int32_t> pid;
  if (::connect(conexion, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) == 0 &&
      lanzadera::enviar_descriptores(conexion, descriptores) && lanzadera::enviar_pedido(conexion, pedido)) {
    pid = lanzadera::recibir_numero(conexion);
  }
  if (!pid) {
    ::close(conexion);
    return std::nullopt;
  }
  const auto estado = lanzadera::recibir_numero(conexion);
  ::close(conexion);
  if (!estado) {
    std::fprintf(stderr, "tl_lanzar: the server of %s lost test process %d\n", argv[0], *pid);
    return W_EXITCODE(125, 0);
  }
  return *estado;
}

int terminar_como(int estado) {
  if (WIFSIGNALED(estado)) {
    // The test already left its core dump, if any.
    const rlimit sin_volcado{0, 0};
    ::setrlimit(RLIMIT_CORE, &sin_volcado);
    const int senal = WTERMSIG(estado);
    std::signal(senal, SIG_DFL);
    sigset_t sola;
    ::sigemptyset(&sola);
    ::sigaddset(&sola, senal);
    ::sigprocmask(SIG_UNBLOCK, &sola, nullptr);
    std::raise(senal);
    return 128 + senal;
  }
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tl_lanzar PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const char* carpeta = std::getenv("TL_LANZADERA");
  // Only an absolute path names the same file in the server's folder.
  if (carpeta != nullptr && *carpeta != '\0' && argv[1][0] == '/') {
    if (const auto estado = por_el_servidor(lanzadera::enchufe_de(carpeta, argv[1]), argc - 1, argv + 1)) {
      return terminar_como(*estado);
    }
  }
  ::execv(argv[1], argv + 1);
  std::fprintf(stderr, "tl_lanzar: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
