// A control-port peer inside the test process, for the protocol's edge cases: it greets, reads the program's
// greeting, vouches for itself (by default with a correct proof for TOKEN_PRUEBA), reads the parameters, checks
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

inline const std::string TOKEN_PRUEBA = std::string(64, 'a');

class ServidorCanal {
 public:
  // What one connection does after the parameters: given the child's challenge and the program's two lines (greeting
  // and parameters, joined by a line feed), the bytes to send back, in pieces with a pause before each.
  struct Trozo {
    std::chrono::milliseconds pausa{0};
    std::string bytes;
  };
  using Guion = std::function<std::vector<Trozo>(const std::string& reto_hijo, const std::string& pedido)>;
  // The line this peer sends once it has read the program's greeting (`saludo`, without its line feed).
  using Aval = std::function<std::string(const std::string& reto_hijo, const std::string& saludo)>;

  explicit ServidorCanal(Guion guion, std::string saludo = {}, Aval aval = {})
      : guion_(std::move(guion)),
        saludo_(std::move(saludo)),
        aval_(aval ? std::move(aval) : Aval([](const std::string& r, const std::string& s) { return avalar(r, s); })) {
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
  // The last request as one object: the greeting's members and the parameters.
  std::string ultimo_pedido() const {
    std::lock_guard l(m_);
    return pedido_;
  }
  // Every byte that the last connection brought.
  std::string recibido() const {
    std::lock_guard l(m_);
    return recibido_;
  }

  // The child's proof of the token for the program's greeting.
  static std::string avalar(const std::string& reto_hijo, const std::string& saludo,
                            std::string_view token = TOKEN_PRUEBA,
                            std::string_view etiqueta = canal::constantes::ETIQUETA_SERVIDOR) {
    const auto s = nlohmann::json::parse(saludo);
    const std::string op = s.value("op", "");
    return nlohmann::json{{"prueba", canal::prueba(token, etiqueta, {reto_hijo, s.value("reto", ""), op})}}.dump() +
           "\n";
  }

  // A reply with the child's proof over the request's challenges, operation and parameters and over the given body.
  static std::string responder(const std::string& token, const std::string& reto_hijo, const std::string& pedido,
                               const nlohmann::json& cuerpo,
                               std::string_view etiqueta = canal::constantes::ETIQUETA_SERVIDOR,
                               std::string op_firmada = {}) {
    const auto saludo = nlohmann::json::parse(pedido.substr(0, pedido.find('\n')));
    const auto envio = nlohmann::json::parse(pedido.substr(pedido.find('\n') + 1));
    if (op_firmada.empty()) op_firmada = saludo.value("op", "");
    const std::string texto = cuerpo.dump();
    const std::string p = canal::prueba(
        token, etiqueta, {reto_hijo, saludo.value("reto", ""), op_firmada, envio.value("parametros", ""), texto});
    return nlohmann::json{{"cuerpo", texto}, {"prueba", p}}.dump() + "\n";
  }

 private:
  void servir() {
    while (!fin_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      {
        std::lock_guard l(m_);
        recibido_.clear();
        pedido_.clear();
      }
      const std::string reto = "0123456789abcdef0123456789abcdef";
      const std::string saludo = saludo_.empty() ? "{\"reto\":\"" + reto + "\"}\n" : saludo_;
      ::send(c, saludo.data(), saludo.size(), MSG_NOSIGNAL);
      timeval tv{3, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      const std::string suyo = linea(c);
      std::string parametros;
      if (!suyo.empty()) {
        const std::string aval = aval_(reto, suyo);
        ::send(c, aval.data(), aval.size(), MSG_NOSIGNAL);
        parametros = linea(c);
      }
      if (!parametros.empty()) {
        nlohmann::json junto = nlohmann::json::parse(suyo, nullptr, false);
        const nlohmann::json envio = nlohmann::json::parse(parametros, nullptr, false);
        const auto texto = canal::texto_de_miembro(envio, "parametros");
        const nlohmann::json p = nlohmann::json::parse(texto.value_or(""), nullptr, false);
        if (junto.is_object() && p.is_object()) junto.update(p);
        std::lock_guard l(m_);
        pedido_ = junto.dump();
      }
      // A client that gave up before it sent its parameters gets no reply.
      for (const Trozo& t : parametros.empty() ? std::vector<Trozo>{} : guion_(reto, suyo + "\n" + parametros)) {
        std::this_thread::sleep_for(t.pausa);
        ::send(c, t.bytes.data(), t.bytes.size(), MSG_NOSIGNAL);
      }
      ::shutdown(c, SHUT_WR);
      // Wait for the client to close so that nothing it still reads is cut off.
      char ch;
      while (::recv(c, &ch, 1, 0) > 0) {
      }
      ::close(c);
    }
  }

  // One line from the connection, without its line feed; empty when the client closed or went quiet first.
  std::string linea(int c) {
    std::string l;
    char ch;
    while (::recv(c, &ch, 1, 0) == 1) {
      std::lock_guard lk(m_);
      recibido_ += ch;
      if (ch == '\n') return l;
      l += ch;
    }
    return {};
  }

  Guion guion_;
  std::string saludo_;
  Aval aval_;
  int fd_ = -1;
  std::uint16_t puerto_ = 0;
  std::atomic<bool> fin_{false};
  mutable std::mutex m_;
  std::string pedido_;
  std::string recibido_;
  std::thread hilo_;
};

}  // namespace prueba
