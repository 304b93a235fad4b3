// The setup hook starts the pump over the start-up sequence's handle, as the shell calls it once it is built: in a
// fresh home, with no store schema and no linked channel yet, the pump's first cycle stops before any child starts
// and says why in its marker. Uses the real keychain of the test session: TL_USA_LLAVERO.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app/arranque.h"
#include "src/canal/bombeo.h"
#include "tests/apoyo/apoyo.h"

namespace {

using namespace std::chrono_literals;

// The setup hook leaves its background threads running, as the program does until it ends with std::_Exit. A test
// process that returned from main would run the static destructors under them (the log's destination among them, a
// use after free seen under the sanitizers); so, once GoogleTest has reported, this process ends as the program does,
// after the leak check that exit would have run.
class SalirComoElPrograma : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest& unidad) override {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::fflush(nullptr);
    std::_Exit(unidad.Passed() ? EXIT_SUCCESS : EXIT_FAILURE);
  }
};

TEST(ArranqueDelBombeo, ElGanchoDeArranqueEchaAAndarElBombeo) {
  testing::UnitTest::GetInstance()->listeners().Append(new SalirComoElPrograma);
  prueba::HogarTemporal hogar;
  const auto marcador = hogar.datos() / "e3j_bombeo.json";
  std::string estado;
  const int codigo = tl::run([&](despacho::App& app, bool segunda) -> int {
    EXPECT_FALSE(segunda);
    EXPECT_EQ(bombeo::BOMBEO(), nullptr);  // nothing runs in the background before the shell is built
    tl::preparar(app);
    // The first cycle opens the store, which derives its key, then writes the marker.
    prueba::esperar_hasta([&] {
      if (std::filesystem::exists(marcador)) {
        estado = nlohmann::json::parse(prueba::leer_archivo(marcador)).value("estado", "");
      }
      return !estado.empty();
    });
    return 7;
  });
  EXPECT_EQ(codigo, 7);
  EXPECT_EQ(estado, "sin esquema todavía");
  bombeo::Bombeo* b = bombeo::BOMBEO();
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->canal().script().empty());
  EXPECT_EQ(b->canal().generacion(), 0u);
  EXPECT_FALSE(std::filesystem::exists(hogar.datos() / "canal" / "canal.pid"));
  bombeo::parar();
}

}  // namespace
