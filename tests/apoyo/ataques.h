// The attack corpus: the hostile texts, names, link forms and hand-over mark forms that the inbox, the notices and
// the reply review are tested against, kept in one table (tests/fixtures/ataques.json) that every suite reads.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace prueba {

inline const nlohmann::json& ataques() {
  static const nlohmann::json tabla = nlohmann::json::parse(
      leer_archivo(std::filesystem::path(raiz_fuentes()) / "tests" / "fixtures" / "ataques.json"));
  return tabla;
}

}  // namespace prueba
