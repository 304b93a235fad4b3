// One delivery: one composed message to one recipient over one fresh connection, within 45 seconds in all. The
// server's name is resolved on a short-lived "correo-dns" thread, at most four at once in the process; then connect,
// TLS at once or after STARTTLS, EHLO, AUTH PLAIN or LOGIN, MAIL, RCPT, DATA and QUIT. Every outcome is a Desenlace,
// never an exception or a signal. Blocking: run it off the interface thread; several may run at once.
#pragma once

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "src/correo/config.h"
#include "src/correo/desenlace.h"
#include "src/correo/sesion.h"

namespace correo {

inline constexpr std::chrono::seconds PLAZO_ENTREGA{45};
inline constexpr std::chrono::seconds ESPERA_RESOLUCION{15};
inline constexpr std::chrono::seconds ESPERA_CONEXION{15};

// The process-wide count of name resolutions in flight: a resolution takes a slot while fewer than `tope` are taken
// and gives it back when its thread's job ends, however long the system resolver blocks.
struct Resolvedores {
  std::atomic<unsigned> en_curso{0};
  const unsigned tope = 4;
};
extern Resolvedores RESOLVEDORES;

struct Direccion {
  sockaddr_storage direccion{};
  socklen_t largo = 0;
};
// A resolver: the address text "host:port" to its addresses, or the resolver's error text. May block for long.
using Resolutor = std::function<std::expected<std::vector<Direccion>, std::string>(const std::string& host,
                                                                                   const std::string& puerto)>;
// Runs `trabajo` on a detached thread named "correo-dns" and waits for its result at most `limite`: nothing when it
// does not come in time, when the job ends without one, or when the thread cannot start. The thread is never joined;
// a later result is dropped. `al_terminar` runs once the job has ended, or at once when the thread cannot start.
template <class T>
std::optional<T> con_plazo_en(std::chrono::nanoseconds limite, std::function<T()> trabajo,
                              std::function<void()> al_terminar) {
  // Shared with the thread, which may outlive this call.
  auto promesa = std::make_shared<std::promise<T>>();
  auto futuro = promesa->get_future();
  try {
    std::thread([promesa, trabajo = std::move(trabajo), al_terminar]() {
      pthread_setname_np(pthread_self(), "correo-dns");
      try {
        promesa->set_value(trabajo());
      } catch (...) {
        // The promise goes without a value: the waiter reads that as no result.
      }
      al_terminar();
    }).detach();
  } catch (const std::system_error&) {
    al_terminar();
    return std::nullopt;
  }
  if (futuro.wait_for(limite) != std::future_status::ready) return std::nullopt;
  try {
    return futuro.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// The system's resolver (getaddrinfo; a numeric address is taken as it is).
std::expected<std::vector<Direccion>, std::string> resolver_sistema(const std::string& host, const std::string& puerto);

// Resolves on a detached "correo-dns" thread under a slot of RESOLVEDORES, waiting at most min(time left, 15 s); a
// later result is dropped. dns with the resolver's text, or dns without detail (no slot, no thread, no result in
// time, no address); timeout when the deadline has already passed.
std::expected<std::vector<Direccion>, Desenlace> resolver(const std::string& host, std::uint16_t puerto, Plazo plazo,
                                                          const Resolutor& resolutor = resolver_sistema);

// The delivery of a plain-text notice to `avisoA`; `contrasena` may be empty, `fecha` empty means no Date header.
Desenlace entregar(const Config& config, std::string_view contrasena, std::string_view asunto, std::string_view cuerpo,
                   std::string_view fecha);
// The same with a text-and-HTML report.
Desenlace entregar_html(const Config& config, std::string_view contrasena, std::string_view asunto,
                        std::string_view texto, std::string_view html, std::string_view fecha);
// Ends every delivery in flight in the process at once (their connections are shut down, and they fail as a
// network error) and makes every later one fail before it connects: for a program that quits, which must not wait
// out a slow server. For good: nothing undoes it.
void cortar_entregas();

// The SMTP dialogue for normalised, checked settings and a composed message.
std::expected<void, Desenlace> entregar_o_fallar(const Config& config, std::string_view contrasena,
                                                 std::string_view mensaje, Plazo plazo);

}  // namespace correo
