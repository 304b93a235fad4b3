#include "platform/instancia.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace instancia {

namespace {

constexpr char PEDIDO[] = "mostrar\n";
constexpr char ACUSE[] = "ok\n";

std::expected<sockaddr_un, std::string> direccion(const std::filesystem::path& ruta) {
  sockaddr_un dir{};
  dir.sun_family = AF_UNIX;
  const std::string texto = ruta.string();
  if (texto.size() >= sizeof dir.sun_path) return std::unexpected("ruta del socket demasiado larga: " + texto);
  std::memcpy(dir.sun_path, texto.c_str(), texto.size() + 1);
  return dir;
}

// Waits for `fd` to be ready for `eventos` until `fin`.
bool esperar(int fd, short eventos, std::chrono::steady_clock::time_point fin) {
  for (;;) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    if (resta.count() <= 0) return false;
    pollfd p{fd, eventos, 0};
    const int r = ::poll(&p, 1, static_cast<int>(resta.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::expected<std::unique_ptr<Servidor>, std::string> Servidor::abrir(const std::filesystem::path& ruta,
                                                                      std::function<void()> al_llegar) {
  auto dir = direccion(ruta);
  if (!dir) return std::unexpected(dir.error());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  ::unlink(ruta.c_str());
  // The socket file is born owner-only: no other user may even connect.
  const mode_t antes = ::umask(0177);
  const int unido = ::bind(fd, reinterpret_cast<const sockaddr*>(&*dir), sizeof *dir);
  ::umask(antes);
  if (unido != 0 || ::listen(fd, 8) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected("bind/listen " + ruta.string() + ": " + error);
  }
  int despertar[2];
  if (::pipe2(despertar, O_CLOEXEC) != 0) {
    ::close(fd);
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  return std::unique_ptr<Servidor>(new Servidor(ruta, fd, despertar, std::move(al_llegar)));
}

Servidor::Servidor(std::filesystem::path ruta, int fd, int despertar[2], std::function<void()> al_llegar)
    : ruta_(std::move(ruta)), fd_(fd), despertar_{despertar[0], despertar[1]}, al_llegar_(std::move(al_llegar)) {
  hilo_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tl-instancia");
    escuchar();
  });
}

Servidor::~Servidor() {
  (void)!::write(despertar_[1], "x", 1);
  hilo_.join();
  ::close(fd_);
  ::close(despertar_[0]);
  ::close(despertar_[1]);
  ::unlink(ruta_.c_str());
}

void Servidor::escuchar() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {despertar_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ucred par{};
    socklen_t largo = sizeof par;
    const bool mismo = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &par, &largo) == 0 && par.uid == ::getuid();
    if (mismo) {
      // A slow or silent peer must not block later launches.
      char buf[sizeof PEDIDO] = {};
      std::size_t leidos = 0;
      const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (leidos < sizeof PEDIDO - 1 && esperar(c, POLLIN, fin)) {
        const auto n = ::read(c, buf + leidos, sizeof PEDIDO - 1 - leidos);
        if (n <= 0) break;
        leidos += static_cast<std::size_t>(n);
      }
      if (leidos == sizeof PEDIDO - 1 && std::memcmp(buf, PEDIDO, leidos) == 0) {
        al_llegar_();
        (void)!::send(c, ACUSE, sizeof ACUSE - 1, MSG_NOSIGNAL);
      }
    }
    ::close(c);
  }
}

bool entregar(const std::filesystem::path& ruta, std::chrono::milliseconds limite) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  auto dir = direccion(ruta);
  if (!dir) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&*dir), sizeof *dir) == 0 &&
            ::send(fd, PEDIDO, sizeof PEDIDO - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof PEDIDO - 1);
  if (ok) {
    char buf[sizeof ACUSE] = {};
    std::size_t leidos = 0;
    while (leidos < sizeof ACUSE - 1 && esperar(fd, POLLIN, fin)) {
      const auto n = ::read(fd, buf + leidos, sizeof ACUSE - 1 - leidos);
      if (n <= 0) break;
      leidos += static_cast<std::size_t>(n);
    }
    ok = leidos == sizeof ACUSE - 1 && std::memcmp(buf, ACUSE, leidos) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace instancia
