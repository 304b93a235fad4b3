/*
 * Fills an engine record from the configured name and the process environment.
 */
#include "src/cola/motor_agente.h"

#include <cstdlib>
#include <filesystem>

#include "base/utf8.h"

namespace cola {

Motor Motor::del_agente(const std::string& cli) {
  Motor m;
  m.cli = cli;
  m.programa = cli;
  const char* h = std::getenv("HOME");
  std::error_code ec;
  // The error_code overload reports a failed lookup of the temporary folder without throwing.
  m.home = h != nullptr ? utf8::reparar(h) : utf8::reparar(std::filesystem::temp_directory_path(ec).string());
  const char* p = std::getenv("PATH");
  m.path = p != nullptr && utf8::valido(p) ? std::string(p) : std::string();
  return m;
}

}  // namespace cola
