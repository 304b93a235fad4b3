/*
 * Runs a helper process that turns texts into vectors, speaking JSON lines over its standard input
 * and output. Starting one launches the process, hands its output to a detached reader thread,
 * sends the model folder as the first line and waits for an answer that declares readiness and the
 * expected dimension. After that each request carries a random id that the answer must repeat. The
 * reader and the requester share only a Lineas queue, which either side can end: the reader when
 * output stops, the owner when it kills the process. Requests borrow the process through
 * TurnosMotor, and one that finds none starts it.
 */
#include "src/documentos/embeddings_sidecar.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/escritura.h"
#include "base/hex.h"
#include "base/rutas.h"
#include "base/utf8.h"
#include "platform/lanzar.h"
#include "src/documentos/guiones.h"

namespace embeddings {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Returns false once the receiver has let go of the queue, which is how the reader thread learns
// that it should stop.
bool Lineas::enviar(std::string linea) {
  {
    std::lock_guard bloqueo(mutex_);
    if (soltada_) return false;
    lineas_.push_back(std::move(linea));
  }
  cambio_.notify_all();
  return true;
}

// Marks the end of the output without touching the queue, so lines that arrived before the end can
// still be received.
void Lineas::cerrar() {
  {
    std::lock_guard bloqueo(mutex_);
    cerrada_ = true;
  }
  cambio_.notify_all();
}

void Lineas::soltar() {
  std::lock_guard bloqueo(mutex_);
  soltada_ = true;
  lineas_.clear();
}

// Has three results: an empty outer optional when the deadline passes, an empty inner optional
// when the output has ended, and otherwise a line. leer_linea turns the first two into different
// errors.
std::optional<std::optional<std::string>> Lineas::recibir(std::chrono::milliseconds plazo) {
  std::unique_lock bloqueo(mutex_);
  if (!cambio_.wait_for(bloqueo, plazo, [&] { return !lineas_.empty() || cerrada_; })) return std::nullopt;
  // The wait ended with nothing queued, so the queue must be closed. Testing for lines before the
  // closed flag delivers what was queued ahead of the end.
  if (lineas_.empty()) return std::optional<std::string>();
  std::string linea = std::move(lineas_.front());
  lineas_.pop_front();
  return std::optional<std::string>(std::move(linea));
}

std::expected<std::string, std::string> leer_linea(Lineas& lineas, std::chrono::milliseconds plazo) {
  auto recibida = lineas.recibir(plazo);
  if (!recibida) return std::unexpected("el sidecar de embeddings no contestó a tiempo");
  if (!*recibida) return std::unexpected("el sidecar de embeddings murió");
  return std::move(**recibida);
}

Vivo::Vivo(std::shared_ptr<Lineas> lineas, pid_t pid, int entrada)
    : lineas_(std::move(lineas)), pid_(pid), entrada_(entrada) {}

// The moved-from object keeps -1 for both the process and the descriptor, so its destructor
// neither kills the process nor closes the input that now belong to this one.
Vivo::Vivo(Vivo&& otro) noexcept
    : lineas_(std::move(otro.lineas_)),
      pid_(std::exchange(otro.pid_, -1)),
      entrada_(std::exchange(otro.entrada_, -1)) {}

Vivo& Vivo::operator=(Vivo&& otro) noexcept {
  if (this != &otro) {
    // The process held until now must be killed and reaped before its pid is overwritten, or
    // nothing would be left to reap it.
    matar();
    lineas_ = std::move(otro.lineas_);
    pid_ = std::exchange(otro.pid_, -1);
    entrada_ = std::exchange(otro.entrada_, -1);
  }
  return *this;
}

Vivo::~Vivo() { matar(); }

// Can be called again without effect, because each resource is marked as gone once released.
void Vivo::matar() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait is for the kernel to end the process. A
    // signal that interrupts the wait must not leave a zombie, hence the retry.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (entrada_ >= 0) ::close(std::exchange(entrada_, -1));
  if (lineas_) {
    // The reader holds its own reference to the queue and may outlive this object; letting go
    // makes its next enviar fail.
    lineas_->soltar();
    lineas_.reset();
  }
}

// Asks without blocking, and reaps the process if it has ended. The pid is then forgotten, since
// the system may give the number to another process that a later matar would kill.
bool Vivo::termino() {
  if (pid_ <= 0) return true;
  if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

namespace {

// The output reader: the sidecar's standard output cut into lines (line feed, and a carriage return before it,
// removed) until the output ends, a read fails, a line is not UTF-8 or the receiver is gone. Its standard error is
// read along and thrown away, so that a chatty sidecar never blocks on a full pipe.
void leer_salida(const std::shared_ptr<Lineas>& lineas, int salida, int errores) {
  pthread_setname_np(pthread_self(), "tl-embed-lector");
  char buf[8192];
  std::string pendiente;
  pollfd fds[2] = {{salida, POLLIN, 0}, {errores, POLLIN, 0}};
  bool seguir = true;
  while (seguir) {
    // Waits with no time limit. Once standard error is closed only the first entry is polled, so
    // its end does not keep waking the loop.
    const int listos = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (listos < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].fd >= 0 && fds[1].revents != 0) {
      const ssize_t n = ::read(fds[1].fd, buf, sizeof buf);
      // The end or failure of standard error closes only that descriptor; reading of the output
      // goes on.
      if (n <= 0 && !(n < 0 && errno == EINTR)) {
        ::close(fds[1].fd);
        fds[1].fd = -1;
      }
    }
    // Only standard error had something, and reading the output now could block.
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(salida, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pendiente.append(buf, static_cast<std::size_t>(n));
    std::size_t inicio = 0;
    // A read may hold several lines or part of one. With "ab\r\ncd" pending, "ab" is sent, inicio
    // becomes 4 and "cd" stays for the next read. An unfinished line at the end of the output is
    // dropped.
    for (std::size_t fin; (fin = pendiente.find('\n', inicio)) != std::string::npos; inicio = fin + 1) {
      std::string linea = pendiente.substr(inicio, fin - inicio);
      if (!linea.empty() && linea.back() == '\r') linea.pop_back();
      if (!utf8::valido(linea) || !lineas->enviar(std::move(linea))) {
        seguir = false;
        break;
      }
    }
    pendiente.erase(0, inicio);
  }
  if (fds[1].fd >= 0) ::close(fds[1].fd);
  ::close(salida);
  // Comes after the last enviar, so whoever is waiting learns of the end only once the queued
  // lines are consumed.
  lineas->cerrar();
}

std::expected<void, std::string> escribir_linea(const Vivo& vivo, const json& mensaje) {
  // The compact dump escapes line feeds inside strings, so the one appended here is the only one
  // and the message stays a single line. Invalid UTF-8 is replaced instead of making dump throw.
  const std::string linea = mensaje.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (auto escrito = escritura::escribir_todo(vivo.entrada(), linea); !escrito) {
    return std::unexpected(std::string(std::strerror(escrito.error())));
  }
  return {};
}

}  // namespace

fs::path carpeta_modelo() { return tl::data_dir() / "modelos" / "bge-m3"; }

std::expected<Vivo, std::string> arrancar(const fs::path& dir_modelos, const Plazos& plazos) {
  const auto script = guiones::absoluto("embed.mjs");
  if (!script) return std::unexpected("no está embed.mjs");
  const auto node = guiones::node_absoluto();
  if (!node) return std::unexpected("no hay Node en las rutas absolutas");
  return arrancar_con({*node, *script}, dir_modelos, plazos);
}

std::expected<Vivo, std::string> arrancar_con(const Programa& programa, const fs::path& dir_modelos,
                                              const Plazos& plazos) {
  plataforma::Lanzamiento pedido;
  pedido.programa = programa.node.string();
  pedido.argv = {programa.script.string()};
  pedido.entrada = true;
  pedido.carpeta = programa.script.has_parent_path() ? programa.script.parent_path().string() : "/";
  std::vector<std::string> entorno;
  for (const auto& [k, v] : guiones::entorno_del_acompanante()) entorno.push_back(k + "=" + v);
  pedido.entorno = std::move(entorno);
  const auto hijo = plataforma::lanzar(pedido);
  if (!hijo) return std::unexpected("embed.mjs no arrancó: " + std::string(std::strerror(hijo.error())));

  // From here the process is owned by `vivo`: a start that fails below kills and reaps it, so that no failed
  // attempt leaves a process holding the model, or a zombie.
  auto lineas = std::make_shared<Lineas>();
  Vivo vivo(lineas, hijo->pid, hijo->entrada);
  if (hijo->entrada < 0 || hijo->salida < 0) {
    // The input descriptor is left out because vivo already owns it and closes it on return.
    for (int fd : {hijo->salida, hijo->errores}) {
      if (fd >= 0) ::close(fd);
    }
    return std::unexpected(hijo->entrada < 0 ? "sin stdin" : "sin stdout");
  }
  try {
    // From here the thread owns both descriptors and closes them itself. It is detached, so the
    // queue is shared by pointer to stay valid whichever side finishes first.
    std::thread(leer_salida, lineas, hijo->salida, hijo->errores).detach();
  } catch (const std::system_error& e) {
    ::close(hijo->salida);
    ::close(hijo->errores);
    return std::unexpected(std::string(e.code().message()));
  }

  if (auto escrito = escribir_linea(vivo, json{{"dir_modelos", utf8::reparar(dir_modelos.string())}}); !escrito) {
    return std::unexpected("configurar embed.mjs: " + escrito.error());
  }
  auto linea = leer_linea(vivo.lineas(), plazos.arranque);
  if (!linea) return std::unexpected(linea.error());
  json arranque;
  try {
    arranque = json::parse(*linea);
  } catch (const json::exception& e) {
    return std::unexpected("el arranque contestó algo que no es JSON: " + std::string(e.what()));
  }
  // Looks up a key of the start answer, giving null when the answer is not an object or lacks the
  // key, so that valid JSON of an unexpected shape ends in an error and not an exception.
  const auto miembro = [&](const char* clave) -> const json* {
    if (!arranque.is_object()) return nullptr;
    const auto it = arranque.find(clave);
    return it == arranque.end() ? nullptr : &*it;
  };
  const json* listo = miembro("listo");
  if (listo != nullptr && listo->is_boolean() && listo->get<bool>()) {
    const json* dim = miembro("dim");
    // A negative or fractional number is refused along with a wrong one. Returning vivo moves the
    // running process out to the caller.
    if (dim != nullptr && dim->is_number_unsigned() && dim->get<std::uint64_t>() == DIMENSION) return vivo;
    return std::unexpected("el motor declaró otra dimensión");
  }
  const json* fallo = miembro("fallo");
  return std::unexpected("el motor no cargó: " +
                         (fallo != nullptr && fallo->is_string() ? fallo->get<std::string>() : "sin motivo"));
}

namespace {

// The answer to one request of `cuantos` texts, checked and converted; whether the sidecar must be killed.
struct Veredicto {
  std::expected<std::vector<Vector>, std::string> vectores;
  bool matar = false;
};

Veredicto leer_respuesta(const std::string& linea, const std::string& id, std::size_t cuantos) {
  json r;
  try {
    r = json::parse(linea);
  } catch (const json::exception& e) {
    return {std::unexpected("respuesta ilegible: " + std::string(e.what()))};
  }
  // A different id means that requests and answers are out of step, and later answers could be
  // paired with the wrong texts. This is the one verdict that asks for the process to be killed.
  if (!r.is_object() || !r.contains("id") || !r["id"].is_string() || r["id"].get<std::string>() != id) {
    return {std::unexpected("el sidecar contestó otro pedido: se descarta el proceso"), true};
  }
  if (r.contains("fallo") && r["fallo"].is_string()) {
    return {std::unexpected("el sidecar no vectorizó: " + r["fallo"].get<std::string>())};
  }
  if (!r.contains("vectores") || !r["vectores"].is_array()) return {std::unexpected("respuesta sin vectores")};
  const json& lista = r["vectores"];
  // Vectors are matched to texts by position alone, so a different count makes the whole answer
  // useless.
  if (lista.size() != cuantos) {
    return {std::unexpected(std::to_string(cuantos) + " textos y " + std::to_string(lista.size()) + " vectores")};
  }
  std::vector<Vector> vectores;
  vectores.reserve(cuantos);
  for (const json& v : lista) {
    if (!v.is_array()) return {std::unexpected("un vector que no es lista")};
    if (v.size() != DIMENSION) {
      return {std::unexpected("un vector mide " + std::to_string(v.size()) + ", no " + std::to_string(DIMENSION))};
    }
    Vector vector(DIMENSION, 0.0f);
    for (std::size_t i = 0; i < DIMENSION; ++i) {
      // An element that is not a number, such as null, leaves its component at 0.
      if (v[i].is_number()) vector[i] = static_cast<float>(v[i].get<double>());
    }
    vectores.push_back(std::move(vector));
  }
  return {std::move(vectores)};
}

// One request of the turn `prestamo` holds, starting a sidecar when the turn holds none.
std::expected<std::vector<Vector>, std::string> un_turno(PrestamoMotor<Vivo>& prestamo, const Arrancador& arrancar,
                                                         const std::vector<std::string>& tanda, const Plazos& plazos) {
  if (!prestamo.vivo) {
    auto nuevo = arrancar();
    if (!nuevo) return std::unexpected(nuevo.error());
    prestamo.vivo.emplace(std::move(*nuevo));
  }
  const std::string id = hex::aleatorio(16);
  const json pedido{{"id", id}, {"textos", tanda}};
  // A failed write is retried once, on a new process. The same id can be reused because that
  // process has its own queue, with no earlier answers in it.
  if (!escribir_linea(*prestamo.vivo, pedido)) {
    // The parked process died: a fresh one gets the same request.
    prestamo.vivo.reset();
    auto nuevo = arrancar();
    if (!nuevo) return std::unexpected(nuevo.error());
    prestamo.vivo.emplace(std::move(*nuevo));
    if (auto escrito = escribir_linea(*prestamo.vivo, pedido); !escrito) {
      return std::unexpected("el sidecar no recibe: " + escrito.error());
    }
  }
  // The deadline grows with the batch: at 10 s per text, 3 texts would get 30 s.
  auto linea = leer_linea(prestamo.vivo->lineas(), plazos.por_texto * static_cast<long>(tanda.size()));
  if (!linea) {
    // After a timeout the answer could still arrive and be taken for that of the next request, so
    // the process is discarded.
    prestamo.vivo.reset();
    return std::unexpected(linea.error());
  }
  auto veredicto = leer_respuesta(*linea, id, tanda.size());
  if (veredicto.matar) prestamo.vivo.reset();
  return std::move(veredicto.vectores);
}

}  // namespace

std::expected<std::vector<Vector>, std::string> vectores_por_turnos_con(TurnosMotor<Vivo>& motor,
                                                                        const Arrancador& arrancar,
                                                                        const std::vector<std::string>& textos,
                                                                        bool prioridad, const Plazos& plazos) {
  std::vector<Vector> vectores;
  if (textos.empty()) return vectores;
  if (textos.size() > MAXIMO_TEXTOS) return std::unexpected("hasta 32 textos por pedido");
  // A priority request goes in one turn. Others are cut into slices: with 4 per turn, 10 texts
  // would go as 4, 4 and 2.
  const std::size_t por_turno = prioridad ? textos.size() : TEXTOS_POR_TURNO;
  vectores.reserve(textos.size());
  for (std::size_t desde = 0; desde < textos.size(); desde += por_turno) {
    const auto hasta = std::min(textos.size(), desde + por_turno);
    const std::vector<std::string> tanda(textos.begin() + static_cast<long>(desde),
                                         textos.begin() + static_cast<long>(hasta));
    // The loan lasts for one pass of the loop, so a request without priority asks for the motor
    // again before each slice.
    auto prestamo = motor.tomar(prioridad);
    auto hechos = un_turno(prestamo, arrancar, tanda, plazos);
    // One failed slice fails the whole request, and the vectors of earlier slices are dropped.
    if (!hechos) return std::unexpected(hechos.error());
    for (auto& v : *hechos) vectores.push_back(std::move(v));
  }
  return vectores;
}

std::expected<std::vector<Vector>, std::string> vectores_por_turnos(const std::vector<std::string>& textos,
                                                                    bool prioridad) {
  const fs::path carpeta = carpeta_modelo();
  return vectores_por_turnos_con(
      MOTOR, [&] { return arrancar(carpeta); }, textos, prioridad);
}

// Reaches the process through a loan, as requests do, and emptying it runs the Vivo destructor,
// which kills and reaps.
void matar_al_salir(TurnosMotor<Vivo>& motor) {
  auto prestamo = motor.tomar(true);
  prestamo.vivo.reset();
}

}  // namespace embeddings
