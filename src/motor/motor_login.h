// Engine sign-in: runs the engine program's own interactive sign-in as a child process, watches its output for the
// sign-in link and for a refused code, hands the owner's code to it, and cancels it. At most one sign-in runs in the
// whole process, in the slot LOGIN.
//
// The child is started directly (not through the restricted runner): with this process's environment unchanged, no
// probe tag and no time limit, in a process group of its own, by which it is killed with everything it started.
//
// Locks: the slot's lock, then (inside it) a sign-in's reading-state lock; the output readers take only the
// latter. The code is written under the slot's lock, so a concurrent cancel waits for it. Any thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace motor {

// What the output readers of one sign-in have seen; shared by its record and its two readers.
struct LecturaLogin {
  std::mutex mutex;
  std::string url;                // the last sign-in link seen
  bool codigo_rechazado = false;  // the engine refused the last code
};

// One running sign-in. Owns the write end of the child's input, closed when the record goes.
class LoginEnCurso {
 public:
  LoginEnCurso(std::string cli, pid_t hijo, int entrada, std::shared_ptr<LecturaLogin> lectura);
  ~LoginEnCurso();
  LoginEnCurso(LoginEnCurso&& otro) noexcept;
  LoginEnCurso& operator=(LoginEnCurso&&) = delete;
  LoginEnCurso(const LoginEnCurso&) = delete;
  LoginEnCurso& operator=(const LoginEnCurso&) = delete;

  std::string cli;
  pid_t hijo;   // also the id of its process group; unreaped until the record is discarded
  int entrada;  // -1 for an engine that asks for no code
  std::shared_ptr<LecturaLogin> lectura;
  bool pide_codigo;
};

// The process-wide slot of the one sign-in.
struct SlotLogin {
  std::mutex mutex;
  std::optional<LoginEnCurso> en_curso;
};
inline SlotLogin LOGIN;

// What the interface is shown; a_json keeps the keys in this order.
struct VistaLogin {
  bool activo = false;
  std::string cli;
  bool pide_codigo = false;
  std::string url;
  bool codigo_rechazado = false;
};
nlohmann::ordered_json a_json(const VistaLogin& vista);
inline void to_json(nlohmann::ordered_json& j, const VistaLogin& vista) { j = a_json(vista); }

// Starts a detached reader of one output stream of the child; it owns `fd` and closes it when the stream ends.
void leer_salida_login(int fd, std::shared_ptr<LecturaLogin> lectura);

// Kills the sign-in's whole process group and the child, and reaps it. Errors are ignored.
void matar_login(const LoginEnCurso& login);

// Cancels the sign-in in the slot, if any: the interface's cancel and the application's exit path.
void abortar_login();

// The interface's commands.
std::expected<void, std::string> dulvo_motor_iniciar_sesion(const std::string& cli);
std::expected<VistaLogin, std::string> dulvo_motor_login_estado();
std::expected<void, std::string> dulvo_motor_login_codigo(const std::string& codigo);
void dulvo_motor_login_cancelar();

}  // namespace motor
