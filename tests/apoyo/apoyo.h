// Test support shared by the test programs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/nucleo/aviso.h"
#include "src/nucleo/despacho.h"
#include "store/tl_db.h"

namespace prueba {

// Notes every inbox notice the code under test gives.
struct Anotador : aviso::Avisador {
  std::vector<aviso::Novedad> actualizados, nuevos;
  void actualizado(const aviso::Novedad& n) override { actualizados.push_back(n); }
  void nuevo(const aviso::Novedad& n) override { nuevos.push_back(n); }
};

// A fresh folder under the system's temporary directory, removed with everything in it on destruction.
class DirTemporal {
 public:
  DirTemporal();
  ~DirTemporal();
  DirTemporal(const DirTemporal&) = delete;
  DirTemporal& operator=(const DirTemporal&) = delete;

  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores the earlier value on destruction.
// Not thread-safe: use it only while the test runs no threads of its own.
class Entorno {
 public:
  Entorno(std::string nombre, std::optional<std::string> valor);
  ~Entorno();
  Entorno(const Entorno&) = delete;
  Entorno& operator=(const Entorno&) = delete;

 private:
  std::string nombre_;
  std::optional<std::string> antes_;
};

// A home and data folder of its own for the code under test: HOME and XDG_DATA_HOME point into a temporary folder.
class HogarTemporal {
 public:
  HogarTemporal();
  const std::filesystem::path& hogar() const { return dir_.ruta(); }
  std::filesystem::path datos() const;  // the application's data directory inside it

 private:
  DirTemporal dir_;
  Entorno home_;
  Entorno xdg_;
};

struct Resultado {
  int codigo = -1;      // exit status, or 128 + signal
  std::string salida;   // standard output
  std::string errores;  // standard error
};

// The start of a test-only program that a test runs beside it: the program is sent SIGTERM when its parent ends, and
// the keychain and the event log are prepared as the application prepares them. Gives the exit code to leave with at
// once (0 when the parent is already gone; 78 or 80, with the reason on standard error, when the keychain or the log
// cannot be prepared), else nothing. Set up signals first: preparing the keychain may start threads.
std::optional<int> arrancar_programa(std::string_view nombre);

// Whether the process of that id is still running (a zombie counts as gone).
bool vivo(std::uint32_t pid);

// This process's environment, as NAME=value texts, with these variables set (an empty value unsets one).
std::vector<std::string> entorno_con(const std::map<std::string, std::string>& cambios);

// Runs a program to its end with extra environment variables (an empty value unsets one) and the given standard input.
Resultado correr(const std::vector<std::string>& argv, const std::map<std::string, std::string>& entorno = {},
                 const std::string& entrada = {});

// The store lease's clock, moved by hand so that no test waits out the 15 s term of a window transaction.
class RelojFalso {
 public:
  tl_db::Instante ahora() const { return tl_db::Instante(std::chrono::nanoseconds(ns_.load())); }
  void avanzar(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  std::atomic<std::int64_t> ns_{1'000'000'000};
};

// Delivers a command as the application's own window would and gives its one reply.
std::future<despacho::Respuesta> enviar(despacho::Despachador& despachador, const std::string& nombre,
                                        nlohmann::json args);
inline despacho::Respuesta llamar(despacho::Despachador& despachador, const std::string& nombre, nlohmann::json args) {
  return enviar(despachador, nombre, std::move(args)).get();
}
// The same with a raw-bytes payload, as the window sends a binary body.
std::future<despacho::Respuesta> enviar_bytes(despacho::Despachador& despachador, const std::string& nombre,
                                              std::vector<std::uint8_t> cuerpo);
inline despacho::Respuesta llamar_bytes(despacho::Despachador& despachador, const std::string& nombre,
                                        std::vector<std::uint8_t> cuerpo) {
  return enviar_bytes(despachador, nombre, std::move(cuerpo)).get();
}

std::string leer_archivo(const std::filesystem::path& ruta);
unsigned modo(const std::filesystem::path& ruta);  // permission bits, e.g. 0600
// Replaces the file with `contenido`, creating its missing folders; with `permisos`, sets them too.
void escribir(const std::filesystem::path& ruta, std::string_view contenido,
              std::optional<std::filesystem::perms> permisos = std::nullopt);
// Puts the file in place whole, for a reader that watches its folder: written under a hidden name beside it, then
// renamed. Creates the folder.
void dejar(const std::filesystem::path& ruta, std::string_view contenido);
// The fake engine (tests/fakes/motor.js) as the owner's `claude` under `hogar` (~/.local/bin, where the engine lookup
// finds it), and the scenario it reads again at every run (~/.codex/cache/escenario.json: its "modo" and settings).
void motor_falso(const std::filesystem::path& hogar);
void escenario_motor(const std::filesystem::path& hogar, std::string_view escenario);

// How long a test waits for something that must happen. Only a failing test ever waits it out, so it is generous
// enough for a loaded machine; it is a guard, not a measurement.
inline constexpr std::chrono::seconds PLAZO{60};

// Checks `condicion` until it gives a value that tests true (a true bool, an engaged optional), at most `plazo`;
// gives its last value. The checks start close together and space out to 50 ms.
template <class F>
auto esperar_hasta(F&& condicion, std::chrono::milliseconds plazo = PLAZO) -> decltype(condicion()) {
  const auto fin = std::chrono::steady_clock::now() + plazo;
  std::chrono::milliseconds paso{1};
  for (;;) {
    auto valor = condicion();
    if (valor || std::chrono::steady_clock::now() >= fin) return valor;
    std::this_thread::sleep_for(paso);
    paso = std::min(paso * 2, std::chrono::milliseconds(50));
  }
}

// A whole-number setting of a test run (a fuzz run's seconds or seed) from the environment, else `defecto`.
long numero_de_entorno(const char* nombre, long defecto);

}  // namespace prueba
