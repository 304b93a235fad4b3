// What the translocation escape needs of the system: the running executable's path, the source of the mount that
// holds it, the bundle's extended attributes and a relaunch of the bundle. On Linux nothing is ever translocated:
// there is no such mount, no quarantine attribute and no bundle to relaunch, so the system's instance answers
// accordingly and the escape always ends in "go on". Tests substitute their own.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace plataforma {

// Why an attribute call failed: the attribute does not exist, or anything else.
enum class FalloAtributo { NoExiste, Otro };

// Extended attributes of one path, never following symbolic links.
class AtributosExtendidos {
 public:
  virtual ~AtributosExtendidos() = default;
  virtual std::expected<std::size_t, FalloAtributo> tamano(const std::string& ruta, const std::string& nombre) = 0;
  // At most `capacidad` bytes of the value.
  virtual std::expected<std::string, FalloAtributo> leer(const std::string& ruta, const std::string& nombre,
                                                         std::size_t capacidad) = 0;
  // Replaces the value of an attribute that must already exist.
  virtual std::expected<void, FalloAtributo> reemplazar(const std::string& ruta, const std::string& nombre,
                                                        const std::string& valor) = 0;
  virtual std::expected<void, FalloAtributo> quitar(const std::string& ruta, const std::string& nombre) = 0;
};

class Traslocacion {
 public:
  virtual ~Traslocacion() = default;
  // The running executable's path as UTF-8 (invalid sequences replaced), or nothing when it cannot be read.
  virtual std::optional<std::string> ruta_ejecutable() = 0;
  // The source of the mount holding `ruta`, as raw text; nothing when there is none.
  virtual std::optional<std::string> origen_del_montaje(const std::string& ruta) = 0;
  // Must outlive every call made through it, including calls still running on a thread given up on.
  virtual AtributosExtendidos& atributos() = 0;
  // Starts a new instance of the bundle and waits for the opener; true only when it exited with status 0.
  virtual bool relanzar(const std::string& bundle) = 0;
};

// The system's instance; lives for the whole process.
Traslocacion& traslocacion_del_sistema();

}  // namespace plataforma
