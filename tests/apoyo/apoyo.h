// Test support shared by the test programs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/nucleo/despacho.h"
#include "store/tl_db.h"

namespace prueba {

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
  int codigo = -1;         // exit status, or 128 + signal
  std::string salida;      // standard output
  std::string errores;     // standard error
};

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
inline despacho::Respuesta llamar(despacho::Despachador& despachador, const std::string& nombre,
                                  nlohmann::json args) {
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

// A whole-number setting of a test run (a fuzz run's seconds or seed) from the environment, else `defecto`.
long numero_de_entorno(const char* nombre, long defecto);

}  // namespace prueba
