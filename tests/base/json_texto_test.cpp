// The first JSON object of an engine's answer, found by a byte scan.
#include "base/json_texto.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

TEST(JsonTexto, TheFirstObjectSkipsBracesAndEscapedQuotesInsideStrings) {
  struct Caso {
    std::string_view texto;
    std::optional<std::string_view> objeto;
  } casos[] = {
      {R"(aviso: {"a":"}\"{","b":{"c":1}} y {"d":2})", R"({"a":"}\"{","b":{"c":1}})"},
      {"sin objeto", std::nullopt},
      {R"({"a":"sin cierre})", std::nullopt},
      {R"(x {"a":"\\"} y)", R"({"a":"\\"})"},
      {"Claro: {\"asignar_agente\": true} gracias", "{\"asignar_agente\": true}"},
      // Only the first '{' is tried: a broken first object hides a sound one after it.
      {R"({"a": {"b": 1} y luego {"c": 2})", std::nullopt},
      {"} antes {}", "{}"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(json_texto::primer_objeto(c.texto), c.objeto);
  }
}

}  // namespace
