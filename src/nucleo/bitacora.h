// The event log: one redacted line per event in e7c_bitacora.log of the data directory, rotated at 256 KiB with
// three older generations. Logging never fails towards its caller and may be called from any thread at any time.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace bitacora {

enum class Nivel { Info = 0, Aviso = 1, Error = 2 };

// The value of a field. Texto is redacted (or kept or masked by its key's rule); Entero and Logico are written bare;
// Pii is personal data as a whole and always replaced by a marker.
struct Texto {
  std::string v;
};
struct Entero {
  std::int64_t v;
};
struct Logico {
  bool v;
};
struct Pii {
  std::string v;
};
using Valor = std::variant<Texto, Entero, Logico, Pii>;

// One named field; `clave` is lower snake case by convention.
struct Campo {
  std::string_view clave;
  Valor valor;
};

// Writes one event. Any failure is swallowed: the line is dropped and the caller goes on.
void evento(Nivel nivel, std::string_view nombre, std::initializer_list<Campo> campos = {});

// Sets the destination to the data directory and installs the fatal-error hook; the start-up step.
std::expected<void, std::string> preparar();
// Makes the directory owner-only, sets it as the destination and makes the existing log files owner-only.
std::expected<void, std::string> preparar_en(const std::filesystem::path& dir);
// Appends one line (without its line feed) to the log in `dir`, rotating first when it would pass 256 KiB.
std::expected<void, std::string> escribir_en(const std::filesystem::path& dir, std::string_view linea);
// The whole line of an event, without its line feed.
std::string linea(Nivel nivel, std::string_view nombre, std::initializer_list<Campo> campos);
// The text in double quotes with \t \n \r \" \\ escaped and other control characters as ".".
std::string escapar(std::string_view texto);
// Replaces std::terminate's handler: an uncaught exception or a Panico is logged as ERROR "panico".
void instalar_gancho_panico();
// Logs ERROR "panico" for an exception that ended a thread's work (site and message as the hook writes them) and
// returns its message, for the callers that catch such exceptions and go on.
std::string panico(std::exception_ptr excepcion);

// Thrown for an unrecoverable programming error; carries the site where it was raised for the "panico" event.
class Panico : public std::logic_error {
 public:
  explicit Panico(const std::string& mensaje, std::source_location sitio = std::source_location::current())
      : std::logic_error(mensaje), sitio_(sitio) {}
  const std::source_location& sitio() const { return sitio_; }

 private:
  std::source_location sitio_;
};

// Personal-data redaction: markers "[label#tag-hash]" that match within one process and nowhere else.
std::string redactar(std::string_view texto);
std::string tapado(std::string_view etiqueta, std::string_view valor);
std::string tag(std::string_view etiqueta, std::string_view hash_valor);
std::string hex(std::span<const std::uint8_t, 32> digest);

}  // namespace bitacora
