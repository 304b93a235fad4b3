// The pieces of a reply turn that hold no store: the contact quota, the turn reference and the burst's text, the
// engine record and the engine call.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/cola/cupo.h"
#include "src/cola/motor_agente.h"
#include "src/cola/oraculo.h"
#include "src/cola/turno.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"

namespace {

TEST(CupoDeContacto, TheThirteenthTurnWithinSixtySecondsIsRefusedAndAdmittedOnceTheFirstAgesOut) {
  cola::Cupo cupo;
  // Twelve turns at seconds 100 to 111 fill the quota of this agent and contact.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(cupo.admitir("A", "c1@s.whatsapp.net", 100 + i)) << i;
  EXPECT_FALSE(cupo.admitir("A", "c1@s.whatsapp.net", 120));
  EXPECT_TRUE(cupo.admitir("B", "c1@s.whatsapp.net", 120)) << "another agent has a quota of its own";
  EXPECT_FALSE(cupo.admitir("A", "c1@s.whatsapp.net", 159)) << "the first turn is 59 s old";
  // At 160 the turn of second 100 is 60 s old and leaves, so eleven remain and this one is the
  // twelfth. The refusals at 120 and 159 must not have been recorded: with them the count would be
  // thirteen and this turn would be refused as well.
  EXPECT_TRUE(cupo.admitir("A", "c1@s.whatsapp.net", 160));
  EXPECT_FALSE(cupo.admitir("A", "c1@s.whatsapp.net", 160));
  // A clock that goes back counts as no time passed.
  EXPECT_FALSE(cupo.admitir("A", "c1@s.whatsapp.net", 10));
}

TEST(CupoDeContacto, AFullTableRefusesNewContactsAndStillAdmitsKnownOnes) {
  cola::Cupo cupo;
  // One turn per contact at second 0 takes every place in the table without bringing any contact
  // near its own quota.
  for (std::size_t i = 0; i < cola::PAREJAS_MAX; ++i) ASSERT_TRUE(cupo.admitir("A", std::to_string(i), 0));
  EXPECT_FALSE(cupo.admitir("A", "nuevo", 1));
  // Contact 7 already has its pair, so its second turn needs no new place.
  EXPECT_TRUE(cupo.admitir("A", "7", 1));
  // Once the old turns expire their pairs leave and there is room again.
  EXPECT_TRUE(cupo.admitir("A", "nuevo", 60));
}

TEST(ReferenciaDeTurno, TheSameBurstGivesTheSameReferenceAndAnyChangeAnother) {
  const std::string r = cola::turno_de("cv_1", {"in_a", "in_b"});
  // The reference is "t_" plus 24 lowercase hexadecimal digits, 26 characters in all.
  EXPECT_EQ(r.size(), 26u);
  EXPECT_TRUE(r.starts_with("t_"));
  EXPECT_EQ(r.find_first_not_of("0123456789abcdef", 2), std::string::npos);
  EXPECT_EQ(cola::turno_de("cv_1", {"in_a", "in_b"}), r);
  // The variants are the same events in another order, a shorter burst, and the same events in
  // another conversation. Order therefore counts, and callers must pass the ids in a stable order
  // to get the same reference again.
  for (const auto& [conv, ids] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"cv_1", {"in_b", "in_a"}}, {"cv_1", {"in_a"}}, {"cv_2", {"in_a", "in_b"}}}) {
    EXPECT_NE(cola::turno_de(conv, ids), r) << conv;
  }
  EXPECT_EQ(cola::cobertura_del_dueno("cv_1", {"in_a", "in_b"}), "dueno:" + r);
}

TEST(ReferenciaDeTurno, TheBurstsTextJoinsTheEventsThatHaveOne) {
  // The middle event keeps its default text, and it must leave no blank line between the other
  // two.
  std::vector<orden::Turno> rafaga(3);
  rafaga[0].texto = "hola";
  rafaga[2].texto = "¿precio?";
  EXPECT_EQ(cola::mensaje_de(rafaga), "hola\n¿precio?");
  EXPECT_EQ(cola::mensaje_de({}), "");
}

TEST(MotorDelAgente, WithoutHomeOrPathTheRecordStillBuilds) {
  prueba::Entorno sin_home("HOME", std::nullopt);
  prueba::Entorno sin_path("PATH", std::nullopt);
  const auto m = cola::Motor::del_agente("codex");
  EXPECT_EQ(m.cli, "codex");
  EXPECT_EQ(m.programa, "codex");
  // Without HOME the record falls back to the system's temporary directory, while a missing PATH
  // simply becomes an empty string.
  EXPECT_EQ(m.home, std::filesystem::temp_directory_path().string());
  EXPECT_EQ(m.path, "");
  EXPECT_EQ(m.techo_ms, 120'000u);
}

class LlamadaAlMotor : public ::testing::Test {
 protected:
  // The log goes to a temporary home, so bitacora() reads only what the test's own calls wrote.
  void SetUp() override { ASSERT_TRUE(bitacora::preparar_en(hogar_.datos())); }
  std::string bitacora() const { return prueba::leer_archivo(hogar_.datos() / "e7c_bitacora.log"); }

  // A runner that answers `g` (or fails with `error`) and keeps what it was given.
  cola::Generar generar(std::expected<aislado::Generacion, std::string> g) {
    // The lambda keeps its own copy of the result but points to the fixture, so it must not
    // outlive the test.
    return [this, g](const std::string& bin, const std::string& ruta, const std::string& prompt,
                     const std::vector<aislado::Imagen>&, std::uint64_t techo, const std::string& home,
                     std::shared_ptr<const std::atomic<bool>> cancelar) {
      vistas.push_back(bin + " " + ruta + " " + prompt + " " + std::to_string(techo) + " " + home);
      bandera = cancelar;
      return g;
    };
  }
  static aislado::Generacion corrida(std::optional<std::int32_t> status, std::string texto, std::string err = "") {
    aislado::Generacion g;
    g.salida.status = status;
    // This has to be a copy: the same text is moved into g.texto below, and moving it here would
    // leave that one empty.
    g.salida.stdout_ = texto;
    g.salida.stderr_ = std::move(err);
    g.texto = std::move(texto);
    return g;
  }

  prueba::HogarTemporal hogar_;
  std::vector<std::string> vistas;
  std::shared_ptr<const std::atomic<bool>> bandera;
};

TEST_F(LlamadaAlMotor, AGoodRunGivesItsAnswerWithTheTurnsProgramCeilingHomeAndFlag) {
  auto m = cola::Motor::del_agente("claude");
  // The home is replaced by a fixed one so that the recorded call does not depend on the machine.
  m.home = "/casa";
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const auto llamar = cola::oraculo(m, "/bin/claude", flag, generar(corrida(0, "sí")));
  EXPECT_EQ(llamar("¿hola?"), "sí");
  EXPECT_EQ(vistas, std::vector<std::string>{"claude /bin/claude ¿hola? 120000 /casa"});
  // Comparing the pointers shows that the runner gets the turn's own flag and not a copy, so
  // raising it later is seen by the run.
  EXPECT_EQ(bandera.get(), flag.get());
}

TEST_F(LlamadaAlMotor, EveryUnusableRunGivesNothingAndSaysWhy) {
  const auto m = cola::Motor::del_agente("claude");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(cola::oraculo(m, "/x", flag, generar(std::unexpected(std::string("no arrancó"))))("p"), std::nullopt);
  EXPECT_TRUE(bitacora().contains("derivacion_clasificador_no_corrio")) << bitacora();

  auto abortada = corrida(std::nullopt, "");
  abortada.salida.abortado = true;
  auto agotada = corrida(std::nullopt, "a medias");
  agotada.salida.agotado = true;
  // The last run ends with status 0 and has an answer, yet it is refused for what its stderr says.
  // A good exit status alone is not enough.
  for (const auto& g : {abortada, agotada, corrida(std::nullopt, "x"), corrida(1, "x"),
                        corrida(0, "respuesta", "Error: prompt is too long")}) {
    EXPECT_EQ(cola::oraculo(m, "/x", flag, generar(g))("p"), std::nullopt) << g.salida.stderr_;
  }
  const std::string log = bitacora();
  // The log line tells an aborted run from one that ran out of time, although the caller gets the
  // same empty result for both.
  EXPECT_TRUE(log.contains("derivacion_clasificador_sin_veredicto\" abortado=true agotado=false")) << log;
  EXPECT_TRUE(log.contains("derivacion_clasificador_sin_veredicto\" abortado=false agotado=true")) << log;
}

}  // namespace
