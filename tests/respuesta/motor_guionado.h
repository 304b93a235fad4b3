// A scripted engine for the reply tests: it gives its answers in order (nothing once they run out) and keeps every
// prompt it was asked.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "src/respuesta/derivacion.h"

namespace prueba {

struct MotorGuionado {
  std::deque<std::optional<std::string>> respuestas;
  std::vector<std::string> prompts;

  derivacion::Motor motor() {
    return [this](const std::string& prompt) -> std::optional<std::string> {
      prompts.push_back(prompt);
      if (respuestas.empty()) return std::nullopt;
      auto r = respuestas.front();
      respuestas.pop_front();
      return r;
    };
  }
};

}  // namespace prueba
