#include "src/canal/acompanante.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/escritura.h"
#include "base/utf8.h"
#include "platform/lanzar.h"
#include "src/nucleo/reposo.h"

namespace canal {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::shared_ptr<Queja> Queja::nueva() { return std::shared_ptr<Queja>(new Queja()); }

void Queja::drenar(const std::shared_ptr<Queja>& queja, int fd) {
  std::thread([queja, fd] {
    char buf[512];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard bloqueo(queja->mutex_);
      const size_t cabe = queja->texto_.size() < 2048 ? 2048 - queja->texto_.size() : 0;
      queja->texto_.append(buf, std::min(cabe, static_cast<size_t>(n)));
    }
    queja->cerrada_.exchange(true);
    ::close(fd);
  }).detach();
}

std::string Queja::leer_tras_cierre() const {
  const auto fin = std::chrono::steady_clock::now() + 300ms;
  while (!cerrada_.load() && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(5ms);
  std::string bytes;
  {
    std::lock_guard bloqueo(mutex_);
    bytes = texto_;
  }
  return utf8::recortar(utf8::reparar(bytes));
}

std::expected<Lanzado, std::string> lanzar_acompanante(const Acompanante& pedido, std::string& secretos) {
  plataforma::Lanzamiento l;
  l.programa = pedido.node.string();
  l.argv.push_back(pedido.script.string());
  l.argv.insert(l.argv.end(), pedido.argumentos.begin(), pedido.argumentos.end());
  // The secrets go through a socket pair written with SIGPIPE blocked: a child that died at once costs an error.
  l.entrada = true;
  l.entrada_socket = true;
  l.salida_nula = true;
  std::vector<std::string> entorno;
  for (const auto& [k, v] : entorno_del_acompanante()) entorno.push_back(k + "=" + v);
  for (const auto& [k, v] : pedido.entorno) entorno.push_back(k + "=" + v);
  l.entorno = std::move(entorno);

  const auto hijo = plataforma::lanzar(l);
  if (!hijo) {
    reposo::limpiar(secretos);
    return std::unexpected(std::strerror(hijo.error()));
  }
  Lanzado lanzado{hijo->pid, Queja::nueva()};
  Queja::drenar(lanzado.queja, hijo->errores);
  (void)escritura::escribir_todo(hijo->entrada, secretos);
  reposo::limpiar(secretos);
  ::close(hijo->entrada);
  return lanzado;
}

bool proceso_existe(std::uint32_t pid) { return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

bool ejecuta_script(std::uint32_t pid, const fs::path& script, plataforma::TablaProcesos& tabla) {
  // The area is the command line's NUL-ended arguments, one more NUL, then the environment: the command line ends
  // at the first empty string. Its arguments are read joined by spaces, as `ps` shows them.
  std::string linea = tabla.area(pid).value_or("");
  if (const auto fin = linea.find(std::string_view("\0\0", 2)); fin != std::string::npos) linea.resize(fin);
  std::replace(linea.begin(), linea.end(), '\0', ' ');
  return utf8::recortar(utf8::reparar(linea)).find(utf8::reparar(script.string())) != std::string::npos;
}

}  // namespace canal
