// The embeddings sidecar: one Node.js process running "embed.mjs" for the whole application, started lazily and
// kept alive so that the model is loaded once, shared through a turn gate in which a waiting priority caller
// (retrieval for a reply) always goes before a waiting background caller (the indexer, in turns of 4 texts).
//
// Protocol, one compact JSON object per line each way: the program writes {"dir_modelos"}, the sidecar answers
// {"listo":true,"dim":1024} (or a "fallo" reason); then per turn {"id","textos"} and the answer {"id","vectores"} or
// {"id","fallo"}. Exactly one request is outstanding: every read that gives up kills the process that owes the
// answer, so a late answer is never taken for another request's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace embeddings {

inline constexpr std::size_t DIMENSION = 1024;
inline constexpr std::size_t MAXIMO_TEXTOS = 32;
inline constexpr std::size_t TEXTOS_POR_TURNO = 4;

using Vector = std::vector<float>;

// The waits of a sidecar: the start-up line, and an answer per text of the request.
struct Plazos {
  std::chrono::milliseconds arranque{180'000};
  std::chrono::milliseconds por_texto{10'000};
};

// The lines of a sidecar's standard output, from its reader thread (the one sender) to whoever holds the sidecar
// (the one receiver). Unbounded.
class Lineas {
 public:
  // False once the receiver is gone; the reader then stops.
  bool enviar(std::string linea);
  // The sender is done: a receiver finds the channel closed once the lines already sent are used up.
  void cerrar();
  // The receiver is gone.
  void soltar();
  // The next line, waiting at most `plazo`; nothing when the time ran out; an empty optional inside when the
  // channel is closed and empty.
  std::optional<std::optional<std::string>> recibir(std::chrono::milliseconds plazo);

 private:
  std::mutex mutex_;
  std::condition_variable cambio_;
  std::deque<std::string> lineas_;
  bool cerrada_ = false;
  bool soltada_ = false;
};

// The next line, waiting at most `plazo`. Failures: "el sidecar de embeddings no contestó a tiempo", "el sidecar de
// embeddings murió" (its output ended and every line sent was read).
std::expected<std::string, std::string> leer_linea(Lineas& lineas, std::chrono::milliseconds plazo);

// A live sidecar: its line channel, its process and the write end of its standard input. Owned by one holder at a
// time (parked in the gate or held by one turn). Dropping it kills and reaps the process, like matar.
class Vivo {
 public:
  Vivo(std::shared_ptr<Lineas> lineas, pid_t pid, int entrada);
  Vivo(Vivo&& otro) noexcept;
  Vivo& operator=(Vivo&& otro) noexcept;
  Vivo(const Vivo&) = delete;
  Vivo& operator=(const Vivo&) = delete;
  ~Vivo();

  // SIGKILL to the process and reaps it (failures of both ignored), closes its input and drops the receiving side
  // of its lines. Idempotent.
  void matar();

  // Whether the process has ended; an ended process is reaped here.
  bool termino();

  pid_t pid() const { return pid_; }
  int entrada() const { return entrada_; }
  Lineas& lineas() { return *lineas_; }

 private:
  std::shared_ptr<Lineas> lineas_;
  pid_t pid_ = -1;
  int entrada_ = -1;
};

// What one turn gate holds: the parked sidecar, whether a turn is taken, and who waits.
template <class T>
struct EstadoMotor {
  std::optional<T> aparcado;
  bool ocupado = false;
  unsigned prioritarios = 0;  // priority takers waiting
  unsigned normales = 0;      // background takers waiting
};

template <class T>
class TurnosMotor;

// One turn of a gate, holding the parked T if there was one; the holder may kill it, replace it or start one.
// Ending the loan (its destruction, on every path) parks what `vivo` holds and gives the turn back.
template <class T>
class PrestamoMotor {
 public:
  PrestamoMotor(const PrestamoMotor&) = delete;
  PrestamoMotor& operator=(const PrestamoMotor&) = delete;
  ~PrestamoMotor() { motor_.devolver(vivo); }

  std::optional<T> vivo;

 private:
  friend class TurnosMotor<T>;
  PrestamoMotor(TurnosMotor<T>& motor, std::optional<T> tomado) : vivo(std::move(tomado)), motor_(motor) {}
  TurnosMotor<T>& motor_;
};

// The turn gate: one turn at a time; a waiting priority taker always gets the next turn before any waiting
// background taker. Among takers of one kind the order is not defined. The mutex is held only to change the
// gate's state.
template <class T>
class TurnosMotor {
 public:
  PrestamoMotor<T> tomar(bool prioridad) {
    std::unique_lock bloqueo(mutex_);
    if (prioridad) {
      ++estado_.prioritarios;
      cambio_.wait(bloqueo, [&] { return !estado_.ocupado; });
      --estado_.prioritarios;
    } else {
      ++estado_.normales;
      cambio_.wait(bloqueo, [&] { return !estado_.ocupado && estado_.prioritarios == 0; });
      --estado_.normales;
    }
    estado_.ocupado = true;
    return PrestamoMotor<T>(*this, std::exchange(estado_.aparcado, std::nullopt));
  }

  // Who waits now, and whether a turn is taken (the parked T is left out).
  struct Espera {
    unsigned prioritarios = 0;
    unsigned normales = 0;
    bool ocupado = false;
  };
  Espera espera() {
    std::lock_guard bloqueo(mutex_);
    return {estado_.prioritarios, estado_.normales, estado_.ocupado};
  }

 private:
  friend class PrestamoMotor<T>;
  void devolver(std::optional<T>& vivo) {
    {
      std::lock_guard bloqueo(mutex_);
      if (vivo) {
        estado_.aparcado.emplace(std::move(*vivo));
        vivo.reset();
      } else {
        estado_.aparcado.reset();
      }
      estado_.ocupado = false;
    }
    cambio_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cambio_;
  EstadoMotor<T> estado_;
};

// The program's one gate.
inline TurnosMotor<Vivo> MOTOR;

// What a sidecar runs: `node script`.
struct Programa {
  std::filesystem::path node;
  std::filesystem::path script;
};

// The model folder: "modelos/bge-m3" under the data directory.
std::filesystem::path carpeta_modelo();

// Starts "embed.mjs" beside the executable with the runtime beside it, for the model in `dir_modelos`, and waits
// for its start-up line. Failures: "no está embed.mjs", "no hay Node en las rutas absolutas", and those of
// arrancar_con.
std::expected<Vivo, std::string> arrancar(const std::filesystem::path& dir_modelos, const Plazos& plazos = {});
// The same with a given program. A process that started but failed its handshake is killed and reaped. Failures:
// "embed.mjs no arrancó: …", "configurar embed.mjs: …", the texts of leer_linea, "el arranque contestó algo que no
// es JSON: …", "el motor declaró otra dimensión", "el motor no cargó: …" (its reason or "sin motivo").
std::expected<Vivo, std::string> arrancar_con(const Programa& programa, const std::filesystem::path& dir_modelos,
                                              const Plazos& plazos = {});

// Starts a sidecar for a turn that holds none.
using Arrancador = std::function<std::expected<Vivo, std::string>()>;

// One vector of 1024 floats per text, in order. No texts: none, and nothing is started. More than 32: "hasta 32
// textos por pedido", no turn taken. A priority call sends its texts in one turn; a background call in turns of 4,
// ending its turn between them. The first failing turn ends the call with its text; earlier vectors are dropped.
// Blocks the calling thread for at most the turns' waits.
std::expected<std::vector<Vector>, std::string> vectores_por_turnos(const std::vector<std::string>& textos,
                                                                    bool prioridad);
// The same on a given gate, starting sidecars with `arrancar`, with the given waits.
std::expected<std::vector<Vector>, std::string> vectores_por_turnos_con(TurnosMotor<Vivo>& motor,
                                                                        const Arrancador& arrancar,
                                                                        const std::vector<std::string>& textos,
                                                                        bool prioridad, const Plazos& plazos = {});

// At quit: takes a priority turn of the gate (after any running turn) and kills the sidecar it holds, leaving the
// gate without one.
void matar_al_salir(TurnosMotor<Vivo>& motor = MOTOR);

}  // namespace embeddings
