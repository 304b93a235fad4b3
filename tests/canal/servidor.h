// A control-port peer inside the test process, for the protocol's edge cases: it greets, reads one request, checks
// nothing, and answers as the test scripts it (any bytes, any delay, a correct or a wrong proof).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "generado/canal_constantes.h"
#include "src/canal/protocolo.h"

namespace prueba {

class ServidorCanal {
 public:
  // What one connection does after the greeting: given the request line (empty when none arrived), the bytes to
  // send back, in pieces with a pause before each.
  struct Trozo {
    std::chrono::milliseconds pausa{0};
    std::string bytes;
  };
  using Guion = std::function<std::vector<Trozo>(const std::string& reto_hijo, const std::string& pedido)>;

  explicit ServidorCanal(Guion guion, std::string saludo = {}) : guion_(std::move(guion)), saludo_(std::move(saludo)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
    ::listen(fd_, 16);
    socklen_t largo = sizeof dir;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&dir), &largo);
    puerto_ = ntohs(dir.sin_port);
    hilo_ = std::thread([this] { servir(); });
  }
  ~ServidorCanal() {
    fin_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    hilo_.join();
  }

  std::uint16_t puerto() const { return puerto_; }
  std::string ultimo_pedido() const {
    std::lock_guard l(m_);
    return pedido_;
  }

  // A reply with the child's proof for the request's challenges and operation, and the given members.
  static std::string responder(const std::string& token, const std::string& reto_hijo, const std::string& pedido,
                               nlohmann::json cuerpo, std::string_view etiqueta = canal::constantes::ETIQUETA_SERVIDOR,
                               std::string op_firmada = {}) {
    const auto p = nlohmann::json::parse(pedido);
    if (op_firmada.empty()) op_firmada = p.value("op", "");
    cuerpo["prueba"] = canal::prueba(token, etiqueta, reto_hijo, p.value("reto", ""), op_firmada);
    return cuerpo.dump() + "\n";
  }

 private:
  void servir() {
    while (!fin_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string reto = "0123456789abcdef0123456789abcdef";
      const std::string saludo = saludo_.empty() ? "{\"reto\":\"" + reto + "\"}\n" : saludo_;
      ::send(c, saludo.data(), saludo.size(), MSG_NOSIGNAL);
      std::string pedido;
      char ch;
      timeval tv{3, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') pedido += ch;
      {
        std::lock_guard l(m_);
        pedido_ = pedido;
      }
      // A client that gave up after the greeting sent no request: nothing to answer.
      for (const Trozo& t : pedido.empty() ? std::vector<Trozo>{} : guion_(reto, pedido)) {
        std::this_thread::sleep_for(t.pausa);
        ::send(c, t.bytes.data(), t.bytes.size(), MSG_NOSIGNAL);
      }
      ::shutdown(c, SHUT_WR);
      // Wait for the client to close so that nothing it still reads is cut off.
      while (::recv(c, &ch, 1, 0) > 0) {
      }
      ::close(c);
    }
  }

  Guion guion_;
  std::string saludo_;
  int fd_ = -1;
  std::uint16_t puerto_ = 0;
  std::atomic<bool> fin_{false};
  mutable std::mutex m_;
  std::string pedido_;
  std::thread hilo_;
};

inline const std::string TOKEN_PRUEBA = std::string(64, 'a');

}  // namespace prueba
