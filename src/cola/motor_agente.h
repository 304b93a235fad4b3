// The engine record of an agent, as a reply turn runs it: the configured engine name, and the HOME and PATH it runs
// under, read from the environment at each call. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace cola {

struct Motor {
  std::string cli;
  std::string programa;  // the engine's name; its absolute path is looked up for each turn
  std::string home;      // HOME, or the system's temporary folder without it
  std::string path;      // PATH, or empty without a valid one
  std::uint64_t techo_ms = 120'000;

  static Motor del_agente(const std::string& cli);
};

}  // namespace cola
