// Probing the engines: the status and version commands of a fake engine, the version cache, the periodic pass and
// the interface's state commands, on a real migrated store.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/registro.h"
#include "src/motor/motor.h"
#include "src/nucleo/comandos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"

namespace {

namespace fs = std::filesystem;
using motor::Estado;
using motor::Fila;
using nlohmann::json;

// The periodic pass takes a row measured 200 s ago as fresh and one measured 400 s ago as stale.
// The row of 100 s ago is the fresh one for the interface's check, and +60 s is the end of a
// breaker still open at T0.
constexpr std::string_view T0_SONDEO = "2030-01-01T00:00:00.000Z";
constexpr std::string_view T0_MENOS_100 = "2029-12-31T23:58:20.000Z";
constexpr std::string_view T0_MENOS_200 = "2029-12-31T23:56:40.000Z";
constexpr std::string_view T0_MENOS_400 = "2029-12-31T23:53:20.000Z";
constexpr std::string_view T0_MAS_60 = "2030-01-01T00:01:00.000Z";
const std::string CUPO_SONDEO = std::string(motor::PREFIJO_CUPO) + "usage limit";
// What the fake prints for a signed-in account. Both fields end up in the stored detail: "auth
// status: loggedIn=true (oauth)".
constexpr std::string_view ESTADO_CLAUDE = R"({"loggedIn":true,"authMethod":"oauth"})";

using prueba::escribir;

// Fake `claude` and `codex` programs in bin/: a shell script that logs its arguments and answers the status command
// and "--version" from files of its folder (NAME.out, NAME.err, NAME.codigo; NAME.colgar makes it hang).
class MotorFalso {
 public:
  // Both programs read the same answer files, so one call to estado() or version() sets the answer
  // of either. No status answer is written here: a test whose probe runs the status command must
  // first call estado() or colgar().
  MotorFalso() {
    for (const char* nombre : {"claude", "codex"}) instalar(nombre);
    version("9.9.9 (falso)\n");
  }

  std::string bin() const { return (dir_.ruta() / "bin").string(); }
  std::string ruta(std::string_view nombre = "claude") const { return bin() + "/" + std::string(nombre); }
  std::string home() const { return (dir_.ruta() / "home").string(); }

  // Changes the answer file, not the program. The script reads it on each run, so the next probe
  // sees the new answer while the program keeps its modification time, which the version cache
  // depends on.
  void estado(std::string_view out, int codigo = 0, std::string_view err = "") {
    respuesta("estado", out, codigo, err);
  }
  void version(std::string_view out, int codigo = 0, std::string_view err = "") {
    respuesta("version", out, codigo, err);
  }
  // The mere presence of the file makes the command hang, and nothing here removes it. A test that
  // still needs answers from that command has to get them before calling this.
  void colgar(std::string_view que) { escribir(dir_.ruta() / (std::string(que) + ".colgar"), ""); }

  // The argument lists of every run so far, one per line.
  std::vector<std::string> llamadas() const {
    // The script joins its arguments with spaces, so a status run reads as "auth status" or "login
    // status". Before the first run there is no log, and the tests count on an empty list then.
    std::istringstream s(prueba::leer_archivo(dir_.ruta() / "llamadas"));
    std::vector<std::string> r;
    for (std::string l; std::getline(s, l);) r.push_back(l);
    return r;
  }
  long versiones() const {
    const auto l = llamadas();
    return std::count(l.begin(), l.end(), "--version");
  }

  // Rewrites the program with another modification time, as an update would.
  void reemplazar(std::string_view nombre = "claude") {
    const fs::path p = ruta(nombre);
    const auto antes = fs::last_write_time(p);
    instalar(nombre);
    // The new script has the same content, so the time is the one thing that changes. It is set 7
    // s past the old one because a rewrite within the same clock tick could leave the time looking
    // unchanged.
    fs::last_write_time(p, antes + std::chrono::seconds(7));
  }

 private:
  // All three files are written each time, so an error text or exit code from an earlier answer
  // cannot leak into the next one.
  void respuesta(const std::string& que, std::string_view out, int codigo, std::string_view err) {
    escribir(dir_.ruta() / (que + ".out"), out);
    escribir(dir_.ruta() / (que + ".err"), err);
    escribir(dir_.ruta() / (que + ".codigo"), std::to_string(codigo));
  }
  void instalar(std::string_view nombre) {
    const std::string d = dir_.ruta().string();
    const fs::path p = fs::path(bin()) / nombre;
    // The run is logged before the script can hang, so hung runs are counted too. exec turns the
    // shell into the sleep, so killing the process on a timeout leaves no child holding its output
    // open. Tools are named by full path, so the script does not depend on the PATH it is given.
    // The folder stands between single quotes and must not contain one.
    escribir(p,
             "#!/bin/sh\n"
             "d='" +
                 d +
                 "'\n"
                 "echo \"$*\" >> \"$d/llamadas\"\n"
                 "case \"$1\" in --version) f=version ;; *) f=estado ;; esac\n"
                 "if [ -f \"$d/$f.colgar\" ]; then exec /bin/sleep 30; fi\n"
                 "/bin/cat \"$d/$f.out\"\n"
                 "/bin/cat \"$d/$f.err\" >&2\n"
                 "exit \"$(/bin/cat \"$d/$f.codigo\")\"\n");
    fs::permissions(p, fs::perms::owner_all);
  }

  prueba::DirTemporal dir_;
};

// Joins a real store with the fake programs. The home and search path are passed explicitly to the
// functions under test, and the time as well where a row is written.
class Sondeo : public ::testing::Test {
 protected:
  tl_db::DbOwner& db() { return store_.db(); }
  Fila fila(std::string_view cli = "claude") {
    auto f = motor::leer(db(), cli);
    EXPECT_TRUE(f && *f) << (f ? "no row" : f.error());
    return f && *f ? **f : Fila{};
  }
  void guardar(Fila f) { ASSERT_TRUE(motor::guardar(db(), f)); }
  // A row with recognisable old values: "antes", "/antes/claude" and "0.1" can come from no probe
  // of the fake, so a field that still holds one was not rewritten.
  Fila medida(std::string_view medido_at, Estado estado = Estado::disponible) {
    Fila f = motor::fila_sin_medicion("claude", medido_at);
    f.estado = estado;
    f.detalle = "antes";
    f.ruta = "/antes/claude";
    f.version = "0.1";
    return f;
  }
  std::expected<motor::Pasada, std::string> pasada(std::string_view ahora = T0_SONDEO) {
    return motor::pasada_con(db(), "claude", "claude", falso_.home(), falso_.bin(), ahora);
  }

  prueba::StoreTemporal store_;
  MotorFalso falso_;
};

TEST_F(Sondeo, AProbeReadsTheStatusAndMeasuresTheVersionOnlyWhenTheProgramChanged) {
  falso_.estado(ESTADO_CLAUDE);
  auto s = motor::sondear_con_impl("claude", falso_.home(), falso_.bin(), 5000, true);
  EXPECT_EQ(s.estado, Estado::disponible);
  EXPECT_EQ(s.detalle, "auth status: loggedIn=true (oauth)");
  EXPECT_EQ(s.ruta, falso_.ruta());
  EXPECT_EQ(s.version, "9.9.9 (falso)");
  EXPECT_EQ(s.argv, (std::vector<std::string>{"auth", "status"}));

  falso_.version("10.0.0\n");
  // The program now answers 10.0.0, but its file has not changed, so the version stored by the
  // first probe is returned and the count of version runs stays at 1.
  s = motor::sondear_con_impl("claude", falso_.home(), falso_.bin(), 5000, true);
  EXPECT_EQ(s.version, "9.9.9 (falso)") << "the same file: the cached version, no version command";
  EXPECT_EQ(falso_.versiones(), 1);

  falso_.reemplazar();
  s = motor::sondear_con_impl("claude", falso_.home(), falso_.bin(), 5000, true);
  EXPECT_EQ(s.version, "10.0.0") << "a changed program is measured again";
  EXPECT_EQ(falso_.versiones(), 2);

  s = motor::sondear_con_impl("claude", falso_.home(), falso_.bin(), 5000, false);
  // The flag is off, so the version is measured although the file is the same as in the probe
  // before: 2 runs become 3.
  EXPECT_EQ(falso_.versiones(), 3) << "without the cache every probe measures";

  falso_.estado("Not logged in\n", 1);
  // codex is another file with no cached version, so its version is measured even though the
  // account is signed out. The log also shows the order: the status command first, then the
  // version.
  s = motor::sondear_con_impl("codex", falso_.home(), falso_.bin(), 5000, true);
  EXPECT_EQ(s.estado, Estado::deslogueado);
  EXPECT_EQ(s.argv, (std::vector<std::string>{"login", "status"}));
  EXPECT_EQ(falso_.llamadas().back(), "--version");
  EXPECT_EQ(falso_.llamadas()[falso_.llamadas().size() - 2], "login status");
}

TEST_F(Sondeo, AHangingStatusCommandIsATimeoutAndTheVersionIsNotAsked) {
  falso_.colgar("estado");
  // The limit is 300 ms against a sleep of 30 s. The text names a number of milliseconds, so just
  // its two ends are compared.
  const auto s = motor::sondear_con_impl("claude", falso_.home(), falso_.bin(), 300, true);
  EXPECT_EQ(s.estado, Estado::timeout);
  EXPECT_TRUE(s.detalle.starts_with("el CLI no contestó en ")) << s.detalle;
  EXPECT_TRUE(s.detalle.ends_with(" ms y se cortó el proceso")) << s.detalle;
  EXPECT_EQ(s.version, "");
  // A program that has just hung is not run a second time, which would cost another wait.
  EXPECT_EQ(falso_.versiones(), 0);
}

TEST_F(Sondeo, AnEngineFoundNowhereIsAbsentAndNothingRuns) {
  prueba::DirTemporal vacio;
  // An empty search path and an empty home leave nothing to find. The path and the argument list
  // stay empty because no command was chosen or run.
  const auto s = motor::sondear_con_impl("claude", vacio.ruta().string(), "", 5000, true);
  EXPECT_EQ(s.estado, Estado::ausente);
  EXPECT_EQ(s.detalle, "no está en el PATH ni en los 7 directorios de instalación conocidos");
  EXPECT_EQ(s.ruta, "");
  EXPECT_TRUE(s.argv.empty());
}

// The stream is chosen first and its first line taken afterwards. Standard error is used when
// standard output is blank throughout. "\n1.0\n" is not blank, so it is chosen and its empty first
// line is the result, although standard error says 2.0.
TEST_F(Sondeo, TheVersionIsTheFirstLineOfWhateverStreamSaysSomething) {
  const std::string largo(200, 'v');
  struct Caso {
    const char* que;
    std::string out, err;
    int codigo;
    std::string esperada;
  } casos[] = {
      {"standard output", "  claude 2.1.3 (Claude Code)\r\nmore\n", "", 0, "claude 2.1.3 (Claude Code)"},
      {"standard error when the output is blank", " \n", "codex-cli 0.164.0\n", 0, "codex-cli 0.164.0"},
      {"an output that begins with an empty line", "\n1.0\n", "2.0", 0, ""},
      {"the exit code is not looked at", "3.0", "", 1, "3.0"},
      {"at most 80 characters", largo, "", 0, largo.substr(0, 80)},
      {"characters, not bytes", std::string(100, 'x').replace(79, 1, "é"), "", 0, std::string(79, 'x') + "é"},
  };
  // In the last case 79 letters come before the two-byte "é" and 20 after it. The cut at 80
  // characters keeps the "é" whole, giving 81 bytes; a cut at 80 bytes would split it.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    falso_.version(c.out, c.codigo, c.err);
    EXPECT_EQ(motor::version(falso_.ruta(), 5000), c.esperada);
  }
  // Comes after the table because the hang cannot be undone. A timeout and a missing program both
  // give an empty version, not an error.
  falso_.colgar("version");
  EXPECT_EQ(motor::version(falso_.ruta(), 100), "");
  EXPECT_EQ(motor::version(falso_.ruta() + "-no", 100), "");
}

// The second row is 400 s old and would be probed if its breaker were not open for another 60 s.
// The expired sign-in state is just a marker: the pass must report it back and leave the row equal
// in every field.
TEST_F(Sondeo, ThePassSkipsAFreshRowOrAnOpenBreakerAndRunsNothing) {
  struct Caso {
    const char* que;
    std::string_view medido_at, abierto_hasta;
  } casos[] = {
      {"measured 200 s ago", T0_MENOS_200, ""},
      {"stale but the breaker is open", T0_MENOS_400, T0_MAS_60},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    Fila f = medida(c.medido_at, Estado::vencido);
    f.abierto_hasta = c.abierto_hasta;
    guardar(f);
    auto p = pasada();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, (motor::Pasada{false, true, false, Estado::vencido}));
    EXPECT_EQ(fila(), f);
  }
  EXPECT_TRUE(falso_.llamadas().empty());
}

TEST_F(Sondeo, AStalePassProbesStoresAndReportsTheChange) {
  falso_.estado(ESTADO_CLAUDE);
  auto p = pasada();
  ASSERT_TRUE(p) << p.error();
  // Read in order, the result says whether a command was run, whether the pass was skipped,
  // whether the state changed, and the state it ended with.
  EXPECT_EQ(*p, (motor::Pasada{true, false, true, Estado::disponible})) << "no row before: a change";
  Fila f = fila();
  EXPECT_EQ(f.detalle, "auth status: loggedIn=true (oauth)");
  EXPECT_EQ(f.ruta, falso_.ruta());
  EXPECT_EQ(f.version, "9.9.9 (falso)");
  EXPECT_EQ(f.medido_at, T0_SONDEO);
  EXPECT_EQ(f.comprobado_at, "") << "a probe never proves an engine";

  // Stale again and still signed in: no change. Proof times survive the probe.
  f.medido_at = T0_MENOS_400;
  f.comprobado_at = f.intento_generacion_at = T0_MENOS_400;
  guardar(f);
  p = pasada();
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (motor::Pasada{true, false, false, Estado::disponible}));
  EXPECT_EQ(fila().comprobado_at, T0_MENOS_400);
  EXPECT_EQ(fila().intento_generacion_at, T0_MENOS_400);

  // Nowhere to be found: absent, nothing attempted, the failure count and breaker left as they were.
  Fila contada = medida(T0_MENOS_400, Estado::inservible);
  contada.fallos = 2;
  // This open-until is already past; one still ahead would make the pass skip the row. A different
  // value from the empty default also shows that the absent result carries it over.
  contada.abierto_hasta = "2029-12-31T00:00:00.000Z";
  guardar(contada);
  // Without the fake's folder in the search path the engine is not found. No command runs, yet the
  // row is rewritten: the state becomes absent and the old path is cleared, which counts as a
  // change.
  p = motor::pasada_con(db(), "claude", "claude", falso_.home(), "", T0_SONDEO);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (motor::Pasada{false, false, true, Estado::ausente}));
  EXPECT_EQ(fila().fallos, 2);
  EXPECT_EQ(fila().abierto_hasta, contada.abierto_hasta);
  EXPECT_EQ(fila().ruta, "");
}

// A good sign-in says nothing about the quota, so the state, the prefixed detail and the 2
// failures must survive. The path, version and measuring time are facts of the probe and are
// updated. The state is still busy, so no change is reported.
TEST_F(Sondeo, AQuotaRowProbedHealthyStaysBusy) {
  falso_.estado(ESTADO_CLAUDE);
  Fila cupo = medida(T0_MENOS_400, Estado::ocupado);
  cupo.detalle = CUPO_SONDEO;
  cupo.fallos = 2;
  guardar(cupo);
  auto p = pasada();
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (motor::Pasada{true, false, false, Estado::ocupado}));
  const Fila f = fila();
  EXPECT_EQ(f.estado, Estado::ocupado);
  EXPECT_EQ(f.detalle, CUPO_SONDEO);
  EXPECT_EQ(f.fallos, 2);
  EXPECT_EQ(f.ruta, falso_.ruta());
  EXPECT_EQ(f.version, "9.9.9 (falso)");
  EXPECT_EQ(f.medido_at, T0_SONDEO);

  // A busy row without the quota prefix is replaced by what the probe found.
  Fila ocupada = cupo;
  ocupada.detalle = "el CLI está ocupado o limitado: 429";
  guardar(ocupada);
  p = pasada();
  ASSERT_TRUE(p) << p.error();
  // Without the prefix the probe's result wins: busy becomes available, a change is reported, and
  // the 2 counted failures go back to 0.
  EXPECT_EQ(*p, (motor::Pasada{true, false, true, Estado::disponible}));
  EXPECT_EQ(fila().fallos, 0);
}

TEST_F(Sondeo, AHangingProbeCountsTowardTheBreaker) {
  falso_.colgar("estado");
  Fila f = medida(T0_MENOS_400);
  f.fallos = 2;
  guardar(f);
  // Probing and saving are called separately here so that the hang can be cut at 200 ms; the pass
  // takes no limit from its caller.
  const auto s = motor::sondear_con_impl("claude", falso_.home(), falso_.bin(), 200, true);
  auto escrita = motor::guardar_sondeo(db(), "claude", s, f, T0_SONDEO);
  ASSERT_TRUE(escrita) << escrita.error();
  // The saved probe keeps the timeout state even though the row was available, unlike a timed-out
  // real answer, which leaves it available. The count goes from 2 to 3, so the breaker opens until
  // T0 + 120 s, and the old version "0.1" is replaced by none.
  EXPECT_EQ(escrita->estado, Estado::timeout);
  EXPECT_EQ(escrita->fallos, 3);
  EXPECT_EQ(escrita->abierto_hasta, "2030-01-01T00:02:00.000Z");
  EXPECT_EQ(escrita->version, "");
}

TEST_F(Sondeo, ARefusedWriteIsTheErrorAndLeavesTheRow) {
  falso_.estado(ESTADO_CLAUDE);
  const Fila f = medida(T0_MENOS_400, Estado::vencido);
  guardar(f);
  // The row already exists, so saving the probe is an update and fires the trigger. ABORT undoes
  // the statement, so the old row must be found whole, and the database's message must reach the
  // caller behind the module's prefix.
  ASSERT_TRUE(
      db().execute("CREATE TRIGGER no_sondeo BEFORE UPDATE ON dulvo_motor_cli BEGIN "
                   "SELECT RAISE(ABORT, 'escritura rechazada'); END",
                   json::array()));
  auto p = pasada();
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().starts_with("motor: ")) << p.error();
  EXPECT_NE(p.error().find("escritura rechazada"), std::string::npos) << p.error();
  EXPECT_EQ(fila(), f);
}

TEST_F(Sondeo, TheCheckAnswersTheStoredViewUnlessStaleOrForcedAndNeverProbesAnOpenBreaker) {
  falso_.estado(ESTADO_CLAUDE);
  const auto comprobar = [&](std::string_view ahora, bool forzar) {
    return motor::comprobar_estado_ia(db(), "claude", falso_.home(), falso_.bin(), ahora, forzar);
  };
  auto v = comprobar(T0_SONDEO, false);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->estado, "disponible") << "no row: always probed";
  EXPECT_TRUE(v->listo);
  EXPECT_FALSE(v->probado);
  // Kept as a baseline, because the first probe ran both the status and the version commands.
  // Later steps are compared with it to tell exactly how many children they started.
  const std::size_t tras_la_primera = falso_.llamadas().size();

  // The stored state differs from what the fake would answer, so getting "vencido" back shows that
  // the answer came from the row.
  guardar(medida(T0_MENOS_100, Estado::vencido));
  v = comprobar(T0_SONDEO, false);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->estado, "vencido");
  EXPECT_EQ(v->medido_at, T0_MENOS_100);
  EXPECT_EQ(falso_.llamadas().size(), tras_la_primera) << "fresh: no child";

  v = comprobar(T0_SONDEO, true);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->estado, "disponible");
  EXPECT_EQ(v->medido_at, T0_SONDEO);
  EXPECT_EQ(falso_.llamadas().size(), tras_la_primera + 1) << "forced: the status command ran, the version is cached";

  // This row is both stale and asked for by force, two reasons to probe, and the open breaker
  // outweighs them. The old measuring time and the unchanged number of runs confirm it.
  Fila abierta = medida(T0_MENOS_400, Estado::inservible);
  abierta.fallos = 3;
  abierta.abierto_hasta = T0_MAS_60;
  guardar(abierta);
  v = comprobar(T0_SONDEO, true);
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE(v->breaker_abierto);
  EXPECT_FALSE(v->listo);
  EXPECT_EQ(v->medido_at, T0_MENOS_400);
  EXPECT_EQ(falso_.llamadas().size(), tras_la_primera + 1);

  for (std::string_view otro : {"Claude", "gemini"}) {
    auto r = motor::comprobar_estado_ia(db(), otro, falso_.home(), falso_.bin(), T0_SONDEO, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Ese proveedor no está disponible");
  }
}

// The interface's commands over the shared store, with this process's HOME and PATH pointing at the fake engines.
class ComandosSondeo : public Sondeo {
 protected:
  ComandosSondeo() {
    // The command layer wants a shared pointer, but the store belongs to the fixture. The empty
    // deleter keeps it from being freed twice, and the base fixture outlives the members that use
    // it.
    app_.administrar(std::make_shared<db::EstadoDb>(std::shared_ptr<tl_db::DbOwner>(&db(), [](tl_db::DbOwner*) {})));
    comandos::registrar(despachador_);
  }
  despacho::Respuesta llamar(const std::string& nombre, json args) {
    return prueba::llamar(despachador_, nombre, std::move(args));
  }
  // Going through text turns the answer into plain json, which sorts its keys. A check on key
  // order must therefore read the response itself. After a failed command this returns null.
  json valor(const despacho::Respuesta& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? json::parse(std::get<0>(*r).dump()) : json();
  }

  prueba::HogarTemporal hogar_;
  // Needs the fake's folder already created; it is, because falso_ belongs to the base fixture and
  // is built first. The fake comes ahead of the system folders, so its programs are the ones
  // found.
  prueba::Entorno path_{"PATH", falso_.bin() + ":/usr/bin:/bin"};
  despacho::App app_;
  // Declared after app_ because it is built from it.
  despacho::Despachador despachador_{app_, "tirsa://localhost"};
};

TEST_F(ComandosSondeo, TheCheckProbesAFakeSignedInEngineAndTheTestIsRecorded) {
  falso_.estado(ESTADO_CLAUDE);
  auto r = llamar("dulvo_estado_ia_comprobar", {{"cli", "claude"}, {"forzarSesion", false}});
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> claves;
  // Walks the raw response, whose keys still have the order the interface receives.
  for (const auto& [k, v] : std::get<0>(*r).items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"cli", "estado", "detalle", "ruta", "version", "medidoAt", "comprobadoAt",
                                              "listo", "probado", "breakerAbierto", "sinCupo"}));
  json v = valor(r);
  EXPECT_EQ(v["estado"], "disponible");
  EXPECT_EQ(v["detalle"], "auth status: loggedIn=true (oauth)");
  EXPECT_EQ(v["ruta"], falso_.ruta());
  EXPECT_EQ(v["version"], "9.9.9 (falso)");
  EXPECT_EQ(v["listo"], true);
  EXPECT_EQ(v["probado"], false);

  v = valor(llamar("dulvo_estado_ia_registrar_prueba", {{"cli", "claude"}, {"termino", true}}));
  EXPECT_EQ(v["listo"], true);
  EXPECT_EQ(v["probado"], true);
  v = valor(llamar("dulvo_estado_ia_registrar_prueba", {{"cli", "claude"}, {"termino", false}}));
  EXPECT_EQ(v["probado"], false);
  EXPECT_EQ(v["detalle"], "la última prueba no terminó; la app volverá a verificar");

  for (const char* comando : {"dulvo_estado_ia_comprobar", "dulvo_estado_ia_registrar_prueba"}) {
    // One set of arguments serves both commands, each of which gets a key meant for the other. The
    // error is still about the provider, so the extra key does not get in the way.
    r = llamar(comando, {{"cli", "Claude"}, {"forzarSesion", true}, {"termino", true}});
    ASSERT_FALSE(r) << comando;
    EXPECT_EQ(r.error(), "Ese proveedor no está disponible");
  }
  // There is no default for forzarSesion: leaving it out is an argument error, even with a valid
  // provider.
  r = llamar("dulvo_estado_ia_comprobar", {{"cli", "codex"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid args `forzarSesion`")) << r.error();
}

TEST_F(ComandosSondeo, ThreeTimeoutsOpenTheBreakerAndTheCheckShowsItWithoutProbing) {
  // The generation runs the node fake, which hangs in this scenario; the status command would answer.
  const fs::path claude = hogar_.hogar() / "bin/claude";
  fs::create_directories(claude.parent_path());
  fs::create_symlink(fs::path(prueba::raiz_fuentes()) / "tests/fakes/motor.js", claude);
  escribir(hogar_.hogar() / ".codex/cache/escenario.json", R"({"modo":"colgar"})");
  falso_.estado(ESTADO_CLAUDE);

  // The command takes no time argument, so the rows carry times this test does not choose. That is
  // why the open-until is merely checked for not being empty, and later times are compared with
  // the stored row.
  for (int i = 1; i <= 3; ++i) {
    auto r = llamar("dulvo_motor_generar",
                    {{"bin", "claude"}, {"ruta", claude.string()}, {"prompt", "hola"}, {"timeoutMs", 300}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(valor(r)["salida"]["agotado"], true);
    EXPECT_EQ(fila().fallos, i);
  }
  const Fila antes = fila();
  EXPECT_EQ(antes.estado, Estado::inservible) << "no row before the first timeout";
  EXPECT_NE(antes.abierto_hasta, "");

  // The status command would report a signed-in engine, so the stored timeout detail coming back
  // shows that the view was read from the row.
  const json v = valor(llamar("dulvo_estado_ia_comprobar", {{"cli", "claude"}, {"forzarSesion", true}}));
  EXPECT_EQ(v["breakerAbierto"], true);
  EXPECT_EQ(v["listo"], false);
  EXPECT_EQ(v["detalle"], antes.detalle);
  EXPECT_TRUE(v["detalle"].get<std::string>().starts_with("claude no contestó en ")) << v["detalle"];
  EXPECT_EQ(v["medidoAt"], antes.medido_at);
  EXPECT_TRUE(falso_.llamadas().empty()) << "an open breaker is not probed, even when forced";
}

}  // namespace
