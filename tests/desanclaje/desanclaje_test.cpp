// The translocation escape: the decision table, the quarantine mark, the bounded wait for the marking, the marker
// that stops a relaunch loop, and whether the integrated update can replace the bundle.
#include "src/marco/desanclaje.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>

#include "app/registro.h"
#include "src/nucleo/comandos.h"
#include "src/nucleo/despacho.h"
#include "tests/apoyo/apoyo.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desanclaje::Decision;
using desanclaje::Degradado;
using desanclaje::Relanzar;
using desanclaje::Seguir;
using plataforma::FalloAtributo;

// The AppTranslocation component, with this exact case, is what makes a path count as
// translocated.
constexpr const char* TRASLOCADA =
    "/private/var/folders/xy/T/AppTranslocation/1A2B/d/Tirsa Dulvo.app/Contents/MacOS/tirsa-dulvo";
constexpr const char* ORIGEN_DESANCLAJE = "/Users/ana/Downloads/Tirsa Dulvo.app";

// ---- The decision table ----

TEST(Decidir, FollowsTheTableAndMarksOnlyWhenTheEscapeIsAttempted) {
  struct Caso {
    const char* nombre;
    const char* ejecutable;
    std::optional<std::string> origen;
    bool reintento;
    std::expected<void, std::string> marcado;
    Decision esperada;
    // Rows settled before the marking step expect 0 calls; a failed marking still counts as 1.
    int marcas_esperadas;
  };
  // Each row changes what decides its outcome and leaves the rest favourable. The "recent attempt"
  // row, for instance, has a source and a marking that would succeed, so only the retry flag can
  // explain its result.
  const std::vector<Caso> casos = {
      {"not translocated",
       "/Applications/Tirsa Dulvo.app/Contents/MacOS/tirsa-dulvo",
       ORIGEN_DESANCLAJE,
       false,
       {},
       Seguir{},
       0},
      {"lower-case mark is not the mark", "/x/apptranslocation/y", ORIGEN_DESANCLAJE, false, {}, Seguir{}, 0},
      {"recent attempt", TRASLOCADA, ORIGEN_DESANCLAJE, true, {}, Degradado{"reintento_reciente"}, 0},
      {"no source", TRASLOCADA, std::nullopt, false, {}, Degradado{"origen_desconocido"}, 0},
      {"marked", TRASLOCADA, ORIGEN_DESANCLAJE, false, {}, Relanzar{ORIGEN_DESANCLAJE}, 1},
      {"marking failed", TRASLOCADA, ORIGEN_DESANCLAJE, false, std::unexpected(std::string("ruta")), Degradado{"ruta"},
       1},
  };
  for (const auto& c : casos) {
    int marcas = 0;
    std::string marcado_en;
    // The callback stands in for the marking: it counts the calls and keeps the path received,
    // which must be the source bundle and not the translocated executable.
    const auto d = desanclaje::decidir(c.ejecutable, c.origen, c.reintento, [&](const std::string& b) {
      ++marcas;
      marcado_en = b;
      return c.marcado;
    });
    EXPECT_EQ(d, c.esperada) << c.nombre;
    EXPECT_EQ(marcas, c.marcas_esperadas) << c.nombre;
    if (marcas > 0) {
      EXPECT_EQ(marcado_en, ORIGEN_DESANCLAJE) << c.nombre;
    }
  }
}

TEST(OrigenDelMontaje, OnlyAValidUtf8BundleCounts) {
  // The NUL row passes its length so that the bytes after the NUL reach the function, which must
  // keep only the 30 bytes before it. The suffix is case-sensitive, needs a name in front of it,
  // and a byte 0xff is never valid UTF-8.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> casos = {
      {ORIGEN_DESANCLAJE, ORIGEN_DESANCLAJE},
      {std::string("/Volumes/Tirsa/Tirsa Dulvo.app\0basura", 38), "/Volumes/Tirsa/Tirsa Dulvo.app"},
      {"/Users/ana/Downloads/Tirsa Dulvo.APP", std::nullopt},
      {"/Users/ana/Downloads/.app", std::nullopt},
      {"/dev/disk4s1", std::nullopt},
      {"/Users/ana/\xff.app", std::nullopt},
      {std::nullopt, std::nullopt},
      {std::string(1030, 'a') + ".app", std::nullopt},  // cut at 1,024 bytes: no longer a bundle
  };
  for (const auto& [montaje, esperado] : casos) {
    EXPECT_EQ(desanclaje::bundle_de_origen(montaje), esperado) << montaje.value_or("(none)");
  }
}

// ---- The quarantine mark ----

TEST(ValorDeCuarentena, SetsTheBitAsFourLowercaseDigitsOrRefusesTheValue) {
  // The bit is 0x0100: 0x0083 | 0x0100 gives 0183, and the short C3 gives 01c3, padded and in
  // lower case. Everything from the first ";" on is kept as it was. A value without ";", with an
  // empty or five-digit field, or with a sign or other non-hexadecimal character gives nullopt,
  // which evitar_traslocacion answers by removing the mark.
  const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
      {"0083;5f2a1b3c;navegador;", "0183;5f2a1b3c;navegador;"},
      {"C3;abc", "01c3;abc"},
      {"1C1;abc", "1C1;abc"},  // 0x1C1 already holds the bit
      {"0;", "0100;"},
      {"0183;x", "0183;x"},
      {"FFFF;x", "FFFF;x"},  // already set: written back unchanged, case included
      {"0083", std::nullopt},
      {";x", std::nullopt},
      {"00083;x", std::nullopt},
      {"00g3;x", std::nullopt},
      {"+083;x", std::nullopt},
  };
  for (const auto& [valor, esperado] : casos) EXPECT_EQ(desanclaje::valor_sin_traslocacion(valor), esperado) << valor;
}

// Attributes of one bundle in memory, with failures to order.
class AtributosFalsos : public plataforma::AtributosExtendidos {
 public:
  // nullopt means that the bundle has no mark, which is a different case from a mark with an empty
  // value.
  std::optional<std::string> valor;
  // An ordered failure is returned before valor is looked at or changed, so a refused write or
  // removal leaves the old value in place.
  std::optional<FalloAtributo> falla_tamano, falla_leer, falla_reemplazar, falla_quitar;
  // Calls are logged in order, before any ordered failure, so refused calls appear here too.
  std::vector<std::string> llamadas;

  std::expected<std::size_t, FalloAtributo> tamano(const std::string&, const std::string& n) override {
    llamadas.push_back("tamano " + n);
    if (falla_tamano) return std::unexpected(*falla_tamano);
    if (!valor) return std::unexpected(FalloAtributo::NoExiste);
    return valor->size();
  }
  std::expected<std::string, FalloAtributo> leer(const std::string&, const std::string&, std::size_t cap) override {
    llamadas.push_back("leer " + std::to_string(cap));
    if (falla_leer) return std::unexpected(*falla_leer);
    if (!valor) return std::unexpected(FalloAtributo::NoExiste);
    // A value longer than cap comes back cut, without an error.
    return valor->substr(0, cap);
  }
  std::expected<void, FalloAtributo> reemplazar(const std::string&, const std::string&, const std::string& v) override {
    llamadas.push_back("reemplazar " + v);
    if (falla_reemplazar) return std::unexpected(*falla_reemplazar);
    valor = v;
    return {};
  }
  std::expected<void, FalloAtributo> quitar(const std::string&, const std::string&) override {
    llamadas.push_back("quitar");
    if (falla_quitar) return std::unexpected(*falla_quitar);
    if (!valor) return std::unexpected(FalloAtributo::NoExiste);
    valor.reset();
    return {};
  }
};

TEST(EvitarTraslocacion, MarksTheBundleOrRemovesTheMark) {
  using desanclaje::Marcado;
  struct Caso {
    const char* nombre;
    std::optional<std::string> valor;
    // The failures to order for each operation; {} lets that operation work normally.
    std::optional<FalloAtributo> tamano, leer, reemplazar, quitar;
    std::expected<Marcado, std::string> esperado;
    // The value left on the bundle afterwards, which tells a real removal from one that was only
    // reported.
    std::optional<std::string> despues;
  };
  const std::string no_quito = "el sistema no dejó quitar la marca de descarga";
  // Marking is tried first and removal is the fallback: an unusable value, a refused size or a
  // refused write all end in Quitada. Only when the removal is refused as well does an error come
  // out. NoExiste is no error: on reading it means SinMarca, and on removal it means Quitada. In
  // those two rows the fake still holds its value, because the ordered failure returns before
  // changing it.
  const std::vector<Caso> casos = {
      {"no mark at all", std::nullopt, {}, {}, {}, {}, Marcado::SinMarca, std::nullopt},
      {"bit set", "0083;5f2a1b3c;navegador;", {}, {}, {}, {}, Marcado::Marcada, "0183;5f2a1b3c;navegador;"},
      {"bit already set", "0183;x", {}, {}, {}, {}, Marcado::Marcada, "0183;x"},
      {"no separator", "0083", {}, {}, {}, {}, Marcado::Quitada, std::nullopt},
      {"five digits", "00083;x", {}, {}, {}, {}, Marcado::Quitada, std::nullopt},
      {"not hexadecimal", "00g3;x", {}, {}, {}, {}, Marcado::Quitada, std::nullopt},
      {"empty value", "", {}, {}, {}, {}, Marcado::Quitada, std::nullopt},
      {"gone between size and read", "0083;x", {}, FalloAtributo::NoExiste, {}, {}, Marcado::SinMarca, "0083;x"},
      {"size refused", "0083;x", FalloAtributo::Otro, {}, {}, {}, Marcado::Quitada, std::nullopt},
      {"write refused", "0083;x", {}, {}, FalloAtributo::Otro, {}, Marcado::Quitada, std::nullopt},
      {"write and removal refused",
       "0083;x",
       {},
       {},
       FalloAtributo::Otro,
       FalloAtributo::Otro,
       std::unexpected(no_quito),
       "0083;x"},
      {"removal finds nothing", "0083", {}, {}, {}, FalloAtributo::NoExiste, Marcado::Quitada, "0083"},
  };
  for (const auto& c : casos) {
    // A new fake for each row keeps values and ordered failures from leaking into the next one.
    AtributosFalsos a;
    a.valor = c.valor;
    a.falla_tamano = c.tamano;
    a.falla_leer = c.leer;
    a.falla_reemplazar = c.reemplazar;
    a.falla_quitar = c.quitar;
    EXPECT_EQ(desanclaje::evitar_traslocacion(ORIGEN_DESANCLAJE, a), c.esperado) << c.nombre;
    EXPECT_EQ(a.valor, c.despues) << c.nombre;
  }
}

TEST(EvitarTraslocacion, NeverTouchesAPathWithANulByte) {
  AtributosFalsos a;
  a.valor = "0083;x";
  // The length 8 keeps the NUL inside the string. A C call would stop there and act on "/a", a
  // different path, so the refusal must come before any attribute call, as the empty log confirms.
  EXPECT_EQ(desanclaje::evitar_traslocacion(std::string("/a\0b.app", 8), a), std::unexpected(std::string("ruta")));
  EXPECT_TRUE(a.llamadas.empty());
}

TEST(EvitarTraslocacion, ReadsAtLeastOneByteForAnEmptyValue) {
  AtributosFalsos a;
  a.valor = "";
  (void)desanclaje::evitar_traslocacion(ORIGEN_DESANCLAJE, a);
  // The first call asks for the size and the second reads; this check keeps the index below within
  // the log.
  ASSERT_GE(a.llamadas.size(), 2u);
  // The size is 0, yet the read asks for 1 byte.
  EXPECT_EQ(a.llamadas[1], "leer 1");
}

// ---- The bounded wait ----

TEST(EvitarTraslocacionConReloj, TheTimeoutTextIsExact) {
  // The run of fourteen spaces belongs to the message, and the 4000 comes from ESPERA_MARCADO.
  EXPECT_EQ(desanclaje::sin_respuesta(desanclaje::ESPERA_MARCADO),
            "el sistema no respondió en 4000 ms al pedido de evitar la traslocación" + std::string(14, ' ') +
                "(permiso de «Gestión de apps»)");
}

TEST(EvitarTraslocacionConReloj, ReturnsTheAnswerOrGivesUpAtTheLimit) {
  // With no limit given the default applies; the callback answers at once, so both a success and
  // an error must come back unchanged.
  EXPECT_TRUE(desanclaje::evitar_traslocacion_con_reloj(
      ORIGEN_DESANCLAJE, [](const std::string&) { return std::expected<void, std::string>{}; }));
  EXPECT_EQ(desanclaje::evitar_traslocacion_con_reloj(
                ORIGEN_DESANCLAJE,
                [](const std::string&) -> std::expected<void, std::string> { return std::unexpected("ruta"); }),
            std::unexpected(std::string("ruta")));

  // A thread that ends without an answer counts as no answer.
  EXPECT_EQ(desanclaje::evitar_traslocacion_con_reloj(
                ORIGEN_DESANCLAJE,
                [](const std::string&) -> std::expected<void, std::string> { throw std::runtime_error("x"); }, 50ms),
            std::unexpected(desanclaje::sin_respuesta(50ms)));

  // A marking that blocks is given up on; it finishes later and its answer is dropped.
  auto soltar = std::make_shared<std::promise<void>>();
  // The shared future is copied into the callback, so the abandoned thread owns what it waits on
  // and never reaches into this test's stack.
  auto suelto = soltar->get_future().share();
  const auto antes = std::chrono::steady_clock::now();
  EXPECT_EQ(desanclaje::evitar_traslocacion_con_reloj(
                ORIGEN_DESANCLAJE,
                [suelto](const std::string&) -> std::expected<void, std::string> {
                  suelto.wait();
                  return {};
                },
                100ms),
            std::unexpected(desanclaje::sin_respuesta(100ms)));
  // The bound is far above the 100 ms limit, to allow for a slow machine, but still fails if the
  // call waits for the blocked marking to end.
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 2s);
  // The marking is let go only after the checks. Releasing it earlier could let it answer in time
  // and spoil the case, and never releasing it would leave its thread blocked.
  soltar->set_value();
}

// ---- The start-up step ----

class SistemaFalso : public plataforma::Traslocacion {
 public:
  // The defaults describe a translocated copy with a known source and a relaunch that works, so
  // each test sets only what differs.
  std::optional<std::string> ejecutable = TRASLOCADA;
  std::optional<std::string> montaje = ORIGEN_DESANCLAJE;
  bool relanza = true;
  // A request is recorded whatever answer follows, so refused relaunches are counted as well.
  std::vector<std::string> relanzados;
  // Shared, so that a marking thread given up on may still use it after the test.
  std::shared_ptr<AtributosFalsos> attrs = std::make_shared<AtributosFalsos>();

  std::optional<std::string> ruta_ejecutable() override { return ejecutable; }
  std::optional<std::string> origen_del_montaje(const std::string&) override { return montaje; }
  plataforma::AtributosExtendidos& atributos() override { return *attrs; }
  bool relanzar(const std::string& bundle) override {
    relanzados.push_back(bundle);
    return relanza;
  }
};

// Runs the start-up step against the fake system, with a real marker file in a temporary folder.
// The system and the clock value last for the whole test, so a test that starts several times must
// reset what it checks.
class AlArrancar : public ::testing::Test {
 protected:
  // The fixture names the "datos" folder without making it, which lets a test put a plain file in
  // its place.
  fs::path marcador() const { return dir_.ruta() / "datos" / "e8_desanclaje.json"; }
  nlohmann::json leer() const { return nlohmann::json::parse(prueba::leer_archivo(marcador())); }
  // Leaves a marker of a given age. The time is set after writing, since writing would refresh it,
  // and is counted from ahora_, the same instant given to al_arrancar, so the age does not depend
  // on how long the test takes.
  void marcar_hace(std::chrono::seconds edad) {
    prueba::escribir(marcador(), R"({"desanclaje":"intentando","pid":1})");
    fs::last_write_time(marcador(), ahora_ - edad);
  }
  bool arrancar() { return desanclaje::al_arrancar(marcador(), sistema_, ahora_); }

  prueba::DirTemporal dir_;
  SistemaFalso sistema_;
  fs::file_time_type ahora_ = fs::file_time_type::clock::now();
  // The marker records the running process, so a marker written by the start under test can be
  // told from the one with pid 1 that marcar_hace leaves.
  const std::int64_t pid_ = ::getpid();
};

TEST_F(AlArrancar, AStartOutsideATranslocatedCopyWritesNothing) {
  sistema_.ejecutable = "/opt/tirsa/tirsa-dulvo";
  EXPECT_FALSE(arrancar());
  EXPECT_FALSE(fs::exists(marcador()));
  EXPECT_TRUE(sistema_.relanzados.empty());
  EXPECT_TRUE(sistema_.attrs->llamadas.empty());

  // Nor does an unreadable executable path; an older marker stays as it was.
  sistema_.ejecutable.reset();
  // Ten seconds would count as a recent attempt in a translocated copy. That the text is still
  // "intentando" shows the start ended before the marker came into play.
  marcar_hace(10s);
  EXPECT_FALSE(arrancar());
  EXPECT_EQ(leer()["desanclaje"], "intentando");
}

TEST_F(AlArrancar, ARelaunchEndsTheStartAndLeavesRelanzado) {
  sistema_.attrs->valor = "0083;5f2a1b3c;navegador;";
  // True tells the caller to end this process because the relaunched one takes over; false means
  // that the start goes on.
  EXPECT_TRUE(arrancar());
  EXPECT_EQ(sistema_.relanzados, std::vector<std::string>{ORIGEN_DESANCLAJE});
  EXPECT_EQ(sistema_.attrs->valor, "0183;5f2a1b3c;navegador;");
  // The comparison is with the raw text, so key order and the absence of spaces are checked too.
  EXPECT_EQ(prueba::leer_archivo(marcador()), R"({"desanclaje":"relanzado","pid":)" + std::to_string(pid_) + "}");
}

TEST_F(AlArrancar, AFailedRelaunchGoesOn) {
  sistema_.relanza = false;
  // The relaunch was requested and refused, so the start goes on in the translocated copy and the
  // marker takes its final state from that refusal.
  EXPECT_FALSE(arrancar());
  EXPECT_EQ(leer(), (nlohmann::json{{"desanclaje", "relanzamiento_fallido"}, {"pid", pid_}}));
}

TEST_F(AlArrancar, ARecentAttemptBlocksTheNextOneForTwoMinutes) {
  struct Caso {
    std::chrono::seconds edad;
    bool bloquea;
  };
  // The window includes 0 s and excludes 120 s: 119 blocks, 120 does not. At -30 s the marker is
  // dated in the future, and it must not block either, or a clock set back could hold off the
  // escape for longer than two minutes.
  for (const auto& [edad, bloquea] :
       {Caso{0s, true}, Caso{119s, true}, Caso{120s, false}, Caso{600s, false}, Caso{-30s, false}}) {
    // The fake system is shared by all the turns, so its logs are emptied before each start.
    sistema_.relanzados.clear();
    sistema_.attrs->llamadas.clear();
    // The marker is written anew on each turn, because the previous start replaced it with its own
    // result.
    marcar_hace(edad);
    // With a working relaunch, a start that is not blocked returns true.
    EXPECT_EQ(arrancar(), !bloquea) << edad.count();
    if (bloquea) {
      EXPECT_EQ(prueba::leer_archivo(marcador()),
                R"({"desanclaje":"degradado","motivo":"reintento_reciente","pid":)" + std::to_string(pid_) + "}");
      EXPECT_TRUE(sistema_.relanzados.empty()) << edad.count();
      // A blocked start must not touch the quarantine mark either, just as decidir does not call
      // the marking for a recent attempt.
      EXPECT_TRUE(sistema_.attrs->llamadas.empty()) << edad.count();
    } else {
      EXPECT_EQ(sistema_.relanzados.size(), 1u) << edad.count();
    }
  }
}

TEST_F(AlArrancar, DegradedStartsRecordTheirReason) {
  // A device path does not end in .app, so bundle_de_origen gives nothing and the reason is the
  // unknown source.
  sistema_.montaje = "/dev/disk4s1";
  EXPECT_FALSE(arrancar());
  EXPECT_EQ(leer(), (nlohmann::json{{"desanclaje", "degradado"}, {"motivo", "origen_desconocido"}, {"pid", pid_}}));

  sistema_.montaje = ORIGEN_DESANCLAJE;
  // Without a ";" the value cannot be marked, so removal is tried; it is refused, and that error
  // text becomes the recorded reason.
  sistema_.attrs->valor = "0083";
  sistema_.attrs->falla_quitar = FalloAtributo::Otro;
  // The second start must not depend on the marker that the first one left.
  fs::remove(marcador());
  EXPECT_FALSE(arrancar());
  EXPECT_EQ(leer()["motivo"], "el sistema no dejó quitar la marca de descarga");
  EXPECT_TRUE(sistema_.relanzados.empty());
}

TEST_F(AlArrancar, AMarkerThatCannotBeWrittenChangesNothing) {
  // The marker's folder is a file: no marker, same decision.
  std::ofstream(dir_.ruta() / "datos") << "x";
  // No attribute is set on the fake, and a bundle without a mark needs no change, so the relaunch
  // goes ahead.
  EXPECT_TRUE(arrancar());
  EXPECT_EQ(sistema_.relanzados.size(), 1u);
}

TEST(AlArrancarEnElSistema, LinuxNeverTranslocates) {
  prueba::DirTemporal dir;
  // This is the platform's own implementation, not the fake.
  auto& sistema = plataforma::traslocacion_del_sistema();
  EXPECT_EQ(desanclaje::desanclar_si_hace_falta(sistema, false), Decision{Seguir{}});
  EXPECT_FALSE(tl::desanclar_al_arrancar(dir.ruta() / "e8_desanclaje.json"));
  EXPECT_FALSE(fs::exists(dir.ruta() / "e8_desanclaje.json"));
}

// ---- Aptitude for the integrated update ----

TEST(Aptitud, NeedsAWritableFolderAroundTheBundle) {
  prueba::DirTemporal dir;
  const auto escribible = dir.ruta() / "Applications";
  const auto cerrada = dir.ruta() / "Cerrada";
  // Both bundles are made before the chmod below, since an ordinary user could create nothing
  // inside a folder with mode 0555.
  for (const auto& d : {escribible, cerrada}) fs::create_directories(d / "Tirsa Dulvo.app/Contents/MacOS");
  // With its upper-case suffix this folder is not a bundle, so the executable's own folder
  // decides.
  fs::create_directories(dir.ruta() / "X.APP/Contents/MacOS");
  ::chmod(cerrada.c_str(), 0555);
  const auto exe = [](const fs::path& base) { return base / "Tirsa Dulvo.app/Contents/MacOS/tirsa-dulvo"; };
  using desanclaje::Aptitud;
  // A folder that does not exist counts as not writable. The last row gives "traslocada" although
  // its folder is not there, so translocation is checked before the folder.
  const std::vector<std::pair<fs::path, Aptitud>> casos = {
      {exe(escribible), {true, "ok"}},
      {exe(cerrada), {false, "bundle_no_escribible"}},  // only the mode bits count, even for root
      // Outside any bundle the executable is replaced on its own, so its own folder counts.
      {dir.ruta() / "X.APP/Contents/MacOS/tirsa-dulvo", {true, "ok"}},
      {dir.ruta() / "Applications/tirsa-dulvo", {true, "ok"}},
      {cerrada / "tirsa-dulvo", {false, "bundle_no_escribible"}},
      {dir.ruta() / "Applications/Tirsa Dulvo.app", {true, "ok"}},  // the path itself is not walked
      {dir.ruta() / "Falta/Tirsa Dulvo.app/Contents/MacOS/tirsa-dulvo", {false, "bundle_no_escribible"}},
      {"Tirsa Dulvo.app/Contents/MacOS/tirsa-dulvo", {false, "bundle_no_escribible"}},  // bundle without a parent
      {"", {false, "bundle_no_escribible"}},
      {TRASLOCADA, {false, "traslocada"}},
  };
  // EXPECT lets the loop reach the chmod that follows. An ASSERT would return early and leave a
  // folder whose contents an ordinary user cannot delete.
  for (const auto& [ruta, esperada] : casos) EXPECT_EQ(desanclaje::aptitud_de(ruta), esperada) << ruta;
  ::chmod(cerrada.c_str(), 0755);
}

TEST(Aptitud, TheCommandAnswersForTheRunningExecutable) {
  despacho::App app;
  despacho::Despachador d(app, "tirsa://localhost");
  comandos::registrar(d);
  // This goes through the dispatcher, so it also covers the command's registration and the JSON it
  // answers with.
  const auto r = prueba::llamar(d, "dulvo_actualizacion_aptitud", nlohmann::json::object());
  ASSERT_TRUE(r.has_value());
  // The test program lives in no bundle, in the build's own writable folder.
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*r).dump(), R"({"integradaPosible":true,"motivo":"ok"})");
}

}  // namespace
