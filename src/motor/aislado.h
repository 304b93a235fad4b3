// Isolated engine runs: one prompt, one `claude` or `codex` process in a fresh throw-away home, started by the
// restricted runner under the engine run contract (exact command line, environment and, for `codex`, a fence).
//
// The fence: on a system with /usr/bin/sandbox-exec the `codex` run goes through it with the generated profile;
// on Linux the same read decisions are enforced with bubblewrap when it works here; otherwise the run goes unfenced
// and the trace says so (`cercado` false). Every function may be called from any thread; a generation blocks its
// caller for the whole run and any number may run at once, each in its own home.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/motor/cli.h"

namespace aislado {

// The engine family with an isolation contract.
struct Proveedor {
  enum Tipo { claude, codex };
  Tipo tipo;

  // Lower-cased `bin` containing "claude" gives claude (tested first), else "codex" gives codex, else nothing.
  static std::optional<Proveedor> de_bin(std::string_view bin);
  std::string_view texto() const { return tipo == claude ? "claude" : "codex"; }
  friend bool operator==(Proveedor, Proveedor) = default;
};

// How a `codex` run can be fenced on this machine.
enum class Cerco { ninguno, sandbox_exec, bwrap };

// Decided once per process: sandbox-exec when it exists, else bubblewrap when a trial fence runs, else none.
Cerco cerco_del_sistema();

// The text that names the homes' holder folder and marks every home's path.
inline constexpr std::string_view MARCA = "tirsa-dulvo-motor";

// Numbers the homes this process creates.
extern std::atomic<std::uint64_t> SECUENCIA;

// Where this user's engine homes are made: $XDG_RUNTIME_DIR when it is an absolute path to a real folder of this user
// that no one else may enter (0700), else the application's data folder. Never a folder shared with other users: in
// one, whoever creates the holder first owns every later run.
std::filesystem::path padre_de_casas();

// A run's private folder below <padre_de_casas()>/tirsa-dulvo-motor. Deleted with everything in it when released
// (errors ignored). Move-only; owned by one generation.
class Casa {
 public:
  // Creates the holder (which must be a real folder owned by this user) and the home, both 0700.
  static std::expected<Casa, std::string> nueva_en(const std::filesystem::path& padre);

  Casa(Casa&& otra) noexcept;
  Casa& operator=(Casa&&) = delete;
  Casa(const Casa&) = delete;
  ~Casa();

  const std::filesystem::path& ruta() const { return ruta_; }
  // The canonical path, or the path itself when it cannot be resolved.
  std::filesystem::path ruta_real() const;
  // Entries of the home that are none of `esperadas`; 0 when the home cannot be listed.
  std::uint64_t entradas_ajenas(const std::vector<std::filesystem::path>& esperadas) const;

 private:
  Casa(std::filesystem::path ruta, bool borrar) : ruta_(std::move(ruta)), borrar_(borrar) {}
  std::filesystem::path ruta_;
  bool borrar_;
};

// The description of one engine run.
struct Plan {
  std::string programa;  // the engine, or the fence wrapper
  std::vector<std::string> argv;
  std::filesystem::path cwd;                             // the throw-away home
  std::vector<std::pair<std::string, std::string>> env;  // the child's complete environment, in order
  std::optional<std::filesystem::path> ultimo;           // where codex leaves its last message
  std::uint64_t techo_ms = 0;
  Proveedor proveedor{Proveedor::claude};
  bool cercado = false;  // the wrapper runs it and its profile was written
};

// The folders and single files an engine may read and execute below.
struct Instalacion {
  std::vector<std::filesystem::path> dirs;
  std::vector<std::filesystem::path> files;
};

// `home` is the owner's home folder as text. Writes the profile into the home for a fenced codex run.
Plan plan(Proveedor proveedor, const std::string& programa, const Casa& casa, const std::string& home,
          std::uint64_t techo_ms, Cerco cerco = cerco_del_sistema());
std::string path_del_hijo(const std::string& programa, const std::string& home);
std::string perfil_seatbelt(const std::filesystem::path& casa, const std::string& home, const std::string& programa);
Instalacion instalacion_de(const std::string& programa, const std::string& home);
// The bubblewrap options (before "--") that enforce the profile's read decisions on Linux: the user, temporary and
// mount areas and the owner's engine folder are emptied; the home, the installation set and the engine's sign-in
// and cache entries are put back; the rest of the system is read-only.
std::vector<std::string> argumentos_bwrap(const std::filesystem::path& casa, const std::string& home,
                                          const std::string& programa);

// Every character but ASCII letters and digits becomes "-".
std::string slug_de_proyecto(const std::filesystem::path& ruta);
// Deletes <proyectos>/<slug of casa_real> when that slug carries the mark: the purged folder, nothing when there
// was none, or the refusal or failure text.
std::expected<std::optional<std::string>, std::string> purgar_rastro(const std::filesystem::path& proyectos,
                                                                     const std::filesystem::path& casa_real);

// An image input: the caller's label (unread), the media type and the bytes.
struct Imagen {
  std::string etiqueta;
  std::string tipo_medio;
  std::string datos;
};

// Adapts the plan to the images: the standard-input text and the image files written into the home.
std::expected<std::pair<std::string, std::vector<std::filesystem::path>>, std::string> con_imagenes(
    Plan& plan, const std::string& prompt, const std::vector<Imagen>& imagenes);
// The answer of a claude event stream: the last "result" object's text, empty on error or when there is none.
std::string resultado_de_stream(std::string_view salida);

// How a run was isolated and what it left behind. Its JSON form keeps the fields in this order.
struct Traza {
  std::string proveedor;
  std::string ruta;
  std::vector<std::string> argv;
  std::string cwd;
  std::vector<std::string> claves_env;
  bool prompt_en_argv = false;
  std::uint64_t prompt_bytes = 0;
  bool casa_marcada = false;
  std::uint64_t entradas_en_casa = 0;
  std::optional<std::string> rastro_purgado;
  bool cercado = false;
};

Traza traza(const Plan& plan, const std::string& prompt);
nlohmann::ordered_json a_json(const Traza& traza);

struct Generacion {
  cli::SalidaCli salida;
  std::string texto;  // the answer, trimmed
  Traza traza;
};

// Runs one prompt. A run that started but ended badly is a Generacion (and is logged); errors are the refusals of
// the provider, the home, the images, the runner and the history purge. The home is gone when this returns.
std::expected<Generacion, std::string> generar_con_imagenes(const std::string& bin, const std::string& ruta,
                                                            const std::string& prompt,
                                                            const std::vector<Imagen>& imagenes, std::uint64_t techo_ms,
                                                            const std::string& home,
                                                            std::shared_ptr<const std::atomic<bool>> cancelar);

// Logs "generacion_sin_respuesta" with the first informative line of `motivo_crudo`.
void registrar_desenlace(std::string_view cli, std::optional<std::int32_t> status, bool agotado,
                         std::uint64_t caracteres, std::string_view motivo_crudo);

// What the engine test command needs of the store and the engine health record, supplied by their owners.
class Registro {
 public:
  virtual ~Registro() = default;
  // The shared store owner, opened on first use; its error text ends the command before anything runs.
  virtual std::expected<void, std::string> abrir() = 0;
  // The store's current UTC time text.
  virtual std::expected<std::string, std::string> ahora() = 0;
  // Records a finished run in the engine's health row; the outcome is not reported back.
  virtual void registrar_generacion(std::string_view cli, std::string_view nombre, const cli::SalidaCli& salida,
                                    std::string_view texto, std::string_view ahora) = 0;
};

// The interface's engine test: {"salida", "texto", "traza"}, or the error text. Blocks for the whole run.
std::expected<nlohmann::ordered_json, std::string> dulvo_motor_generar(Registro& registro, const std::string& bin,
                                                                       const std::string& ruta,
                                                                       const std::string& prompt,
                                                                       std::uint64_t timeout_ms);

}  // namespace aislado
