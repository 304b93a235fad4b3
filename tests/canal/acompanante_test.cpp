// Telling a leftover companion from a reused pid: the process's command line, and only it, must name the script.
#include <gtest/gtest.h>

#include <map>

#include "src/canal/acompanante.h"

namespace {

using namespace std::string_literals;

// A process table that only knows argument and environment areas.
class Areas : public plataforma::TablaProcesos {
 public:
  std::map<std::uint32_t, std::string> areas;

  std::vector<plataforma::Proceso> listar() override { return {}; }
  std::optional<std::uint64_t> inicio_si_vivo(std::uint32_t) override { return std::nullopt; }
  std::optional<std::string> area(std::uint32_t pid) override {
    const auto it = areas.find(pid);
    return it == areas.end() ? std::nullopt : std::optional(it->second);
  }
  void matar_grupo(std::uint32_t) override {}
  void matar(std::uint32_t) override {}
};

TEST(EjecutaScript, SoloLaLineaDeOrdenesCuenta) {
  const std::string script = "/app/Resources/sidecar/canal.mjs";
  struct Caso {
    const char* nombre;
    std::optional<std::string> area;  // as the table gives it: arguments, one more NUL, the environment
    bool esperado;
  };
  const Caso casos[] = {
      {"the script as an argument", "/app/Resources/node\0/app/Resources/sidecar/canal.mjs\0/d/canal\0\0HOME=/h\0"s,
       true},
      {"another script", "/app/Resources/node\0/app/Resources/sidecar/ocr.mjs\0\0HOME=/h\0"s, false},
      {"named only in the environment",
       "/bin/sleep\0"
       "30\0\0X=/app/Resources/sidecar/canal.mjs\0"s,
       false},
      {"a command line without its last NUL", "node\0/app/Resources/sidecar/canal.mjs"s, true},
      {"an unreadable process", std::nullopt, false},
  };
  for (const Caso& c : casos) {
    Areas tabla;
    if (c.area) tabla.areas[42] = *c.area;
    EXPECT_EQ(canal::ejecuta_script(42, script, tabla), c.esperado) << c.nombre;
  }
}

}  // namespace
