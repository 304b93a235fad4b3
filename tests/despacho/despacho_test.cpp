/*
 * Sends messages through the dispatcher and compares the replies as one-line texts. The fixture
 * binds a few commands to small lambdas, most of which raise a shared counter, so a test can tell
 * a refused message from one that ran. One helper delivers a message and blocks on a future,
 * another turns the reply into text. The tests on blocking register extra commands that wait at a
 * gate owned by the fixture. That gate has to be opened before the dispatcher is destroyed, since
 * destruction waits for the commands in flight.
 */
#include "src/nucleo/despacho.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "src/nucleo/bitacora.h"
#include "src/nucleo/comandos.h"
#include "tests/apoyo/apoyo.h"

namespace {

using namespace std::chrono_literals;
using despacho::arg;
using despacho::Carga;
using despacho::Despachador;
using despacho::estado;
using despacho::Modo;
using despacho::opcional;
using despacho::Respuesta;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view PROPIO = "tirsa://localhost";
// The caller that is let through: main window, own origin, top frame. The refused callers further
// down each change one of these three.
const despacho::Origen PRINCIPAL{"main", std::string(PROPIO), true};
using prueba::PLAZO;  // generous bound for a reply that must come

// One line per reply: "ok <json>", "bytes <hex>" or "fallo <text>".
std::string resumen(const Respuesta& r) {
  // Failure goes first, since an expected that holds an error must not be dereferenced.
  if (!r) return "fallo " + r.error();
  if (const auto* j = std::get_if<ordered_json>(&*r)) return "ok " + j->dump();
  std::ostringstream hex;
  for (const auto b : std::get<std::vector<std::uint8_t>>(*r)) {
    // The high four bits pick the first digit and the low four the second: 10 becomes 0a and 255
    // becomes ff.
    hex << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
  }
  return "bytes " + hex.str();
}

// A reply together with the thread that ran its callback, which lets a test see whether the answer
// came from the delivering thread.
struct Recibida {
  Respuesta respuesta;
  std::thread::id hilo;
};

// Delivers one message and waits for its reply.
Recibida llamar(Despachador& d, std::string nombre, Carga carga, despacho::Origen origen = PRINCIPAL) {
  // Shared with the callback, so a reply that comes after the wait below has given up still finds
  // the promise alive.
  auto promesa = std::make_shared<std::promise<Recibida>>();
  auto futuro = promesa->get_future();
  d.entregar({std::move(nombre), std::move(carga), std::move(origen), [promesa](Respuesta r) {
                promesa->set_value({std::move(r), std::this_thread::get_id()});
              }});
  if (futuro.wait_for(PLAZO) != std::future_status::ready) {
    ADD_FAILURE() << "no reply";
    // ADD_FAILURE does not leave the function, so a value is still needed: a failure text no case
    // expects, and an id that belongs to no thread.
    return {std::unexpected(std::string("sin respuesta")), {}};
  }
  return futuro.get();
}

// Stands in for a held store lease: callers wait until it is let go.
struct Candado {
  // Guards both the flag and the count below.
  std::mutex mutex;
  // Used in both directions: callers wait on it for the flag, the test waits on it for the count.
  // That is why every signal is notify_all; waking a single thread could pick one whose condition
  // has not changed.
  std::condition_variable cambio;
  // Never set back, so a caller that arrives after the release passes at once.
  bool libre = false;
  // Counts the callers that have come in and is not lowered when they leave.
  int esperando = 0;

  std::string esperar() {
    std::unique_lock bloqueo(mutex);
    ++esperando;
    cambio.notify_all();
    // The wait gives up the mutex, which lets further callers in. The flag is tested before
    // sleeping, so an earlier release is not missed. Without a release the caller returns after 60
    // s with "vencido", and the test fails on the text instead of hanging.
    const bool soltado = cambio.wait_for(bloqueo, 60s, [&] { return libre; });
    return soltado ? "soltado" : "vencido";
  }
  void soltar() {
    std::lock_guard bloqueo(mutex);
    libre = true;
    cambio.notify_all();
  }
  bool esperan(int n) {
    std::unique_lock bloqueo(mutex);
    // The count is read under the mutex, and a counted caller gives that mutex up only by waiting
    // or leaving. So once n is seen, those n callers are really at the gate or already past it.
    // False means the time ran out first.
    return cambio.wait_for(bloqueo, PLAZO, [&] { return esperando >= n; });
  }
};

struct AlmacenDespacho {};  // a managed state

// A record argument with one field of each kind: required, optional, and defaulted when left out.
struct Contacto {
  std::string nombre;
  std::optional<std::string> telefono;
  // This list stays when the message has no such key, which is why the expected replies show
  // ["nueva"].
  std::vector<std::string> etiquetas{"nueva"};

  friend void from_json(const json& j, Contacto& c) {
    // The order here is also the order in which a record sent as an array is read: ["Ana", "+56
    // 9"] fills nombre, then telefono, and leaves etiquetas at its default. The struct name given
    // here turns up in the error texts.
    despacho::registro(j, "struct Contacto", despacho::campo("nombre", c.nombre),
                       despacho::campo("telefono", c.telefono), despacho::campo_con_defecto("etiquetas", c.etiquetas));
  }
};

// Holds one dispatcher with sample commands under names from the real table. Each test gets a new
// instance, so the counter starts at zero.
class Despacho : public testing::Test {
 protected:
  Despacho() {
    // Puts the store under its type, where the estado argument of dulvo_db_select looks for it.
    app_.administrar(almacen_);
    using despacho::manejador;
    // Only a name and a handler are passed; mode, fallback and lane come from the table row of
    // that name.
    comandos::enlazar(d_, "dulvo_motor_ubicar",
                      manejador(
                          [this](const std::string& cli) {
                            ++ejecutadas_;
                            return std::optional<std::string>("/usr/bin/" + cli);
                          },
                          arg<std::string>("cli")));
    // Three required arguments. Their order in this list decides which one is named when several
    // are bad.
    comandos::enlazar(
        d_, "dulvo_cli_ejecutar",
        manejador(
            [this](std::string ruta, std::vector<std::string> argv, std::uint64_t ms) {
              ++ejecutadas_;
              // Answers with the converted values, so the reply proves the conversion: a
              // two-element list gives argc 2.
              return ordered_json{{"ruta", ruta}, {"argc", argv.size()}, {"timeoutMs", ms}};
            },
            arg<std::string>("ruta"), arg<std::vector<std::string>>("argv"), arg<std::uint64_t>("timeoutMs")));
    comandos::enlazar(d_, "dulvo_db_select",
                      manejador(
                          [this](AlmacenDespacho& a, std::string sql, std::vector<json> params,
                                 std::optional<std::string> tx) -> std::expected<ordered_json, std::string> {
                            // Raised before the checks below, so a call that fails inside the
                            // implementation still counts as one execution.
                            ++ejecutadas_;
                            // Compares addresses: the handler must receive the registered object
                            // itself, not a copy of it.
                            if (&a != almacen_.get()) return std::unexpected("otro estado");
                            if (sql == "falla") return std::unexpected("prepare: near \"falla\": syntax error");
                            // An empty optional is written as null, so an absent transaccion still
                            // shows up in the reply.
                            return ordered_json{{"params", params.size()}, {"transaccion", despacho::a_json(tx)}};
                          },
                          estado<AlmacenDespacho>(), arg<std::string>("sql"), arg<std::vector<json>>("params"),
                          opcional<std::string>("transaccion")));
    comandos::enlazar(d_, "dulvo_crm_negativa_nube",
                      manejador(
                          [this](std::string canal, Contacto c) {
                            ++ejecutadas_;
                            // Ordered JSON keeps the keys as written here, and the expected texts
                            // rely on that order.
                            return ordered_json{{"canal", canal},
                                                {"nombre", c.nombre},
                                                {"telefono", despacho::a_json(c.telefono)},
                                                {"etiquetas", c.etiquetas}};
                          },
                          arg<std::string>("canal"), arg<Contacto>("contacto")));
    // Takes no arguments, so any payload has to be accepted, even an array or raw bytes.
    comandos::enlazar(d_, "dulvo_actualizacion_aptitud", manejador([this] {
                        ++ejecutadas_;
                        return ordered_json{{"integradaPosible", false}, {"motivo", "linux"}};
                      }));
    comandos::enlazar(
        d_, "dulvo_fs_leer",
        manejador(
            [](std::string, std::string) {
              // Covers both ends of the byte range; the reply is expected to read 00ff0a. This
              // command does not raise the counter.
              return std::expected<std::vector<std::uint8_t>, std::string>(std::vector<std::uint8_t>{0, 255, 10});
            },
            arg<std::string>("contenedor"), arg<std::string>("ruta")));
    // Receives the payload as a whole instead of picking named keys from it.
    comandos::enlazar(d_, "dulvo_fs_guardar_binario",
                      manejador(
                          [](const Carga& c) -> std::uint64_t {
                            // Raw bytes are counted as they are. A JSON payload is first read as a
                            // list of bytes, so [1,2] gives 2.
                            if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&c)) return b->size();
                            return despacho::leer<std::vector<std::uint8_t>>(std::get<json>(c)).size();
                          },
                          despacho::carga()));
  }

  // Lets every waiter go before the dispatcher drains, also when a test stops half-way.
  ~Despacho() override { candado_.soltar(); }

  prueba::HogarTemporal hogar_;  // where the "panico" events of throwing implementations go
  Candado candado_;              // outlives the dispatcher, whose tasks may wait on it
  despacho::App app_;
  std::shared_ptr<AlmacenDespacho> almacen_ = std::make_shared<AlmacenDespacho>();
  // Atomic because the commands run on other threads than the test that reads it.
  std::atomic<int> ejecutadas_{0};
  // Declared last and therefore destroyed first, while the gate, the store and the counter that
  // its running tasks use still exist.
  Despachador d_{app_, std::string(PROPIO)};
};

// One message and the reply it must produce.
struct CasoDespacho {
  const char* que;
  std::string nombre;
  Carga carga;
  std::string esperado;
  bool prefijo = false;  // `esperado` is only the reply's beginning
  // Zero for refused messages, and also for the two raw-bytes commands, which succeed without
  // counting.
  int ejecuciones = 0;   // calls of the implementation
};

// Expected for an empty object, an array and null alike: a payload without named keys counts as
// one that lacks the key.
const std::string SIN_CLI =
    "fallo invalid args `cli` for command `dulvo_motor_ubicar`: command dulvo_motor_ubicar missing required key cli";
// Only the beginning of the reply; the text after it comes from the number reader and is not fixed
// by these cases.
const std::string TIMEOUT_MAL = "fallo invalid args `timeoutMs` for command `dulvo_cli_ejecutar`: ";
const std::string CONTACTO_MAL = "fallo invalid args `contacto` for command `dulvo_crm_negativa_nube`: ";
// Shared by the object form and the array form of the record, which must give the same result.
const std::string CONTACTO_OK = R"(ok {"canal":"web","nombre":"Ana","telefono":"+56 9","etiquetas":["nueva"]})";
const std::string APTITUD = R"(ok {"integradaPosible":false,"motivo":"linux"})";

TEST_F(Despacho, ArgumentsAreTakenByNameAndDeclaredTypeAndTheFirstBadOneIsReported) {
  const json ejecutar = {{"ruta", "/bin/echo"}, {"argv", {"a", "b"}}, {"timeoutMs", 1000}};
  // Takes the base by value, so each case changes its own copy. The key is replaced if present and
  // added otherwise.
  auto con = [](json base, const char* clave, json valor) {
    base[clave] = std::move(valor);
    return base;
  };
  // Leaves out transaccion, so this serves as the case of the absent optional and as the base of
  // the others.
  const json select = {{"sql", "SELECT 1"}, {"params", json::array({1, "x"})}};
  // Names come first, then missing and mistyped arguments, optionals, records, and whole payloads.
  // Where two arguments are bad, only the one declared first may be reported: ruta 7 together with
  // timeoutMs "x" names ruta.
  const std::vector<CasoDespacho> casos = {
      {"trailing blank", "dulvo_db_select ", json::object(), "fallo Command dulvo_db_select  not found"},
      {"case differs", "Dulvo_db_select", json::object(), "fallo Command Dulvo_db_select not found"},
      {"prefix of a name", "dulvo_db_selec", json::object(), "fallo Command dulvo_db_selec not found"},
      {"table name not registered", "dulvo_db_execute", json::object(), "fallo Command dulvo_db_execute not found"},
      {"missing required key", "dulvo_motor_ubicar", json::object(), SIN_CLI},
      {"payload not an object", "dulvo_motor_ubicar", json::array({"claude"}), SIN_CLI},
      {"null payload", "dulvo_motor_ubicar", json(nullptr), SIN_CLI},
      {"required key given null", "dulvo_motor_ubicar", json{{"cli", nullptr}},
       "fallo invalid args `cli` for command `dulvo_motor_ubicar`: invalid type: null, expected a string"},
      {"unknown keys ignored", "dulvo_motor_ubicar", json{{"cli", "claude"}, {"otra", 1}}, R"(ok "/usr/bin/claude")",
       false, 1},
      {"raw bytes for named arguments", "dulvo_motor_ubicar", std::vector<std::uint8_t>{1, 2},
       "fallo invalid args `cli` for command `dulvo_motor_ubicar`: command dulvo_motor_ubicar expected a value for "
       "key cli but received a bytes payload"},
      {"all good", "dulvo_cli_ejecutar", ejecutar, R"(ok {"ruta":"/bin/echo","argc":2,"timeoutMs":1000})", false, 1},
      {"unsigned integer as text", "dulvo_cli_ejecutar", con(ejecutar, "timeoutMs", "1000"), TIMEOUT_MAL, true},
      {"negative integer", "dulvo_cli_ejecutar", con(ejecutar, "timeoutMs", -1), TIMEOUT_MAL, true},
      {"fraction", "dulvo_cli_ejecutar", con(ejecutar, "timeoutMs", 1.5), TIMEOUT_MAL, true},
      {"boolean", "dulvo_cli_ejecutar", con(ejecutar, "timeoutMs", true), TIMEOUT_MAL, true},
      {"two bad arguments: the first in order", "dulvo_cli_ejecutar", con(con(ejecutar, "ruta", 7), "timeoutMs", "x"),
       "fallo invalid args `ruta` for command `dulvo_cli_ejecutar`: ", true},
      {"two missing arguments: the first in order", "dulvo_cli_ejecutar", json{{"ruta", "/bin/echo"}},
       "fallo invalid args `argv` for command `dulvo_cli_ejecutar`: command dulvo_cli_ejecutar missing required "
       "key argv"},
      {"list element of the wrong type", "dulvo_cli_ejecutar", con(ejecutar, "argv", json::array({"a", 1})),
       "fallo invalid args `argv` for command `dulvo_cli_ejecutar`: invalid type: integer 1, expected a string"},
      {"optional absent", "dulvo_db_select", select, R"(ok {"params":2,"transaccion":null})", false, 1},
      {"optional null = absent", "dulvo_db_select", con(select, "transaccion", nullptr),
       R"(ok {"params":2,"transaccion":null})", false, 1},
      {"optional given", "dulvo_db_select", con(select, "transaccion", "t-1"), R"(ok {"params":2,"transaccion":"t-1"})",
       false, 1},
      {"optional of the wrong type", "dulvo_db_select", con(select, "transaccion", 5),
       "fallo invalid args `transaccion` for command `dulvo_db_select`: invalid type: integer 5, expected a string"},
      {"implementation failure unchanged", "dulvo_db_select", con(select, "sql", "falla"),
       "fallo prepare: near \"falla\": syntax error", false, 1},
      {"record as object", "dulvo_crm_negativa_nube",
       json{{"canal", "web"}, {"contacto", {{"telefono", "+56 9"}, {"nombre", "Ana"}, {"otro", 1}}}}, CONTACTO_OK,
       false, 1},
      {"record as array in field order", "dulvo_crm_negativa_nube",
       json{{"canal", "web"}, {"contacto", {"Ana", "+56 9"}}}, CONTACTO_OK, false, 1},
      {"record array without its optional tail", "dulvo_crm_negativa_nube",
       json{{"canal", "web"}, {"contacto", {"Ana"}}},
       R"(ok {"canal":"web","nombre":"Ana","telefono":null,"etiquetas":["nueva"]})", false, 1},
      {"record array too long", "dulvo_crm_negativa_nube",
       json{{"canal", "web"}, {"contacto", {"Ana", "+56 9", json::array(), 4}}},
       CONTACTO_MAL + "invalid length 4, expected struct Contacto with 3 elements"},
      {"record array missing a required field", "dulvo_crm_negativa_nube",
       json{{"canal", "web"}, {"contacto", json::array()}},
       CONTACTO_MAL + "invalid length 0, expected struct Contacto with 3 elements"},
      {"record field missing", "dulvo_crm_negativa_nube", json{{"canal", "web"}, {"contacto", {{"telefono", "1"}}}},
       CONTACTO_MAL + "missing field `nombre`"},
      {"record field of the wrong type", "dulvo_crm_negativa_nube",
       json{{"canal", "web"}, {"contacto", {{"nombre", 5}}}},
       CONTACTO_MAL + "invalid type: integer 5, expected a string"},
      {"record of the wrong type", "dulvo_crm_negativa_nube", json{{"canal", "web"}, {"contacto", "Ana"}},
       CONTACTO_MAL + "invalid type: string \"Ana\", expected struct Contacto"},
      {"no parameters, any object", "dulvo_actualizacion_aptitud", json{{"x", 1}}, APTITUD, false, 1},
      {"no parameters, an array", "dulvo_actualizacion_aptitud", json::array({1, 2}), APTITUD, false, 1},
      {"no parameters, raw bytes", "dulvo_actualizacion_aptitud", std::vector<std::uint8_t>{9}, APTITUD, false, 1},
      {"raw-bytes reply", "dulvo_fs_leer", json{{"contenedor", "c"}, {"ruta", "r"}}, "bytes 00ff0a"},
      {"whole payload as raw bytes", "dulvo_fs_guardar_binario", std::vector<std::uint8_t>{1, 2, 3}, "ok 3"},
      {"whole payload as JSON", "dulvo_fs_guardar_binario", json::array({1, 2}), "ok 2"},
  };
  for (const CasoDespacho& c : casos) {
    SCOPED_TRACE(c.que);
    // The counter keeps growing over the cases, so each one is judged by the difference.
    const int antes = ejecutadas_;
    const std::string r = resumen(llamar(d_, c.nombre, c.carga).respuesta);
    if (c.prefijo) {
      EXPECT_TRUE(r.starts_with(c.esperado)) << r;
      // Strictly longer than the prefix, so an error that stops after the colon does not pass.
      EXPECT_GT(r.size(), c.esperado.size()) << "the reader's description is missing";
    } else {
      EXPECT_EQ(r, c.esperado);
    }
    EXPECT_EQ(ejecutadas_ - antes, c.ejecuciones);
  }
}

TEST_F(Despacho, ManagedStateIsFoundByTypeOrReportedMissing) {
  // A separate application handle with no state in it; the fixture's own already holds the store.
  despacho::App vacia;
  Despachador d(vacia, std::string(PROPIO));
  comandos::enlazar(d, "dulvo_db_select",
                    despacho::manejador([this](AlmacenDespacho&, std::string) { ++ejecutadas_; },
                                        estado<AlmacenDespacho>(), arg<std::string>("sql")));
  EXPECT_EQ(resumen(llamar(d, "dulvo_db_select", json{{"sql", "SELECT 1"}}).respuesta),
            "fallo state not managed for field `estado` on command `dulvo_db_select`; it must be registered with "
            "the application handle before the window loads");
  // The missing state has to stop the call before the implementation, although sql was given
  // correctly.
  EXPECT_EQ(ejecutadas_, 0);
  // Added after the dispatcher was built and had already refused one call: the state is looked up
  // at each call, not once at binding.
  vacia.administrar(std::make_shared<AlmacenDespacho>());
  // An implementation that returns nothing is answered with null.
  EXPECT_EQ(resumen(llamar(d, "dulvo_db_select", json{{"sql", "SELECT 1"}}).respuesta), "ok null");
}

TEST_F(Despacho, NoCommandRunsOnTheDeliveringThreadAndAsyncArgumentFailuresComeFromTheTask) {
  // The empty object makes the arguments fail, so the reply is made without the implementation
  // running, and even that must happen on another thread.
  const auto asincrono = llamar(d_, "dulvo_cli_ejecutar", json::object());
  EXPECT_EQ(resumen(asincrono.respuesta),
            "fallo invalid args `ruta` for command `dulvo_cli_ejecutar`: command dulvo_cli_ejecutar missing required "
            "key ruta");
  EXPECT_NE(asincrono.hilo, std::this_thread::get_id());
  // This command is synchronous in the table, yet it must not run on the delivering thread either.
  EXPECT_NE(llamar(d_, "dulvo_motor_ubicar", json{{"cli", "codex"}}).hilo, std::this_thread::get_id());
}

TEST_F(Despacho, OnlyTheMainWindowsTopFrameAtTheOwnOriginReachesCommands) {
  struct Llamador {
    const char* que;
    despacho::Origen origen;
  };
  // Each entry differs from the accepted caller in a single field. The fourth origin begins with
  // the accepted text and goes on, so the comparison has to cover the whole string.
  const std::vector<Llamador> ajenos = {
      {"another window", {"otra", std::string(PROPIO), true}},
      {"an embedded frame", {"main", std::string(PROPIO), false}},
      {"another origin", {"main", "https://evil.example", true}},
      {"an origin that only starts like ours", {"main", std::string(PROPIO) + ".evil.example", true}},
      {"no origin", {"main", "", true}},
      {"no window", {"", std::string(PROPIO), true}},
  };
  const std::string rechazo = "fallo " + std::string(despacho::ORIGEN_NO_PERMITIDO);
  for (const auto& a : ajenos) {
    SCOPED_TRACE(a.que);
    EXPECT_EQ(resumen(llamar(d_, "dulvo_motor_ubicar", json{{"cli", "claude"}}, a.origen).respuesta), rechazo);
    // The arguments are missing as well, but the refusal must win: the origin is checked before
    // the arguments are read.
    EXPECT_EQ(resumen(llamar(d_, "dulvo_cli_ejecutar", json::object(), a.origen).respuesta), rechazo);
    // Nor does a foreign page learn which names exist.
    EXPECT_EQ(resumen(llamar(d_, "no_existe", json::object(), a.origen).respuesta), rechazo);
  }
  EXPECT_EQ(ejecutadas_, 0);
  // The same command and payload now succeed, so the refusals above were due to the caller alone.
  EXPECT_EQ(resumen(llamar(d_, "dulvo_motor_ubicar", json{{"cli", "claude"}}).respuesta), R"(ok "/usr/bin/claude")");

  // The accepted origin is the one the shell gives.
  Despachador otro(app_, "app://dulvo");
  comandos::enlazar(otro, "dulvo_actualizacion_aptitud", despacho::manejador([] { return true; }));
  // The caller accepted so far is foreign to this dispatcher, which was built with another origin.
  EXPECT_EQ(resumen(llamar(otro, "dulvo_actualizacion_aptitud", json::object()).respuesta), rechazo);
  EXPECT_EQ(
      resumen(llamar(otro, "dulvo_actualizacion_aptitud", json::object(), {"main", "app://dulvo", true}).respuesta),
      "ok true");
}

TEST_F(Despacho, AThrowingImplementationGetsExactlyOneReplyItsFallbackOrItsDescription) {
  // The log read at the end of the test lies in this directory.
  std::filesystem::create_directories(hogar_.datos());
  struct Reserva {
    std::string nombre;
    std::string esperado;
  };
  // A fallback can be a failure text or a successful JSON value. In the first two rows the thrown
  // description appears inside the fallback; in the following seven it is left out of the reply.
  const std::vector<Reserva> casos = {
      {"dulvo_db_select", "fallo obrero de base: se cayó"},
      {"dulvo_correo_guardar", "fallo correo: el guardado no terminó (se cayó)"},
      {"dulvo_fs_leer", "fallo No se pudo leer el archivo."},
      {"dulvo_linkedin_redactar", "fallo TL_LINKEDIN_IA_SIN_RESPUESTA"},
      {"dulvo_canal_qr", R"(ok {"estado":"desconocido"})"},
      {"dulvo_canal_perfil_propio", "ok null"},
      {"dulvo_canal_pedir_codigo", R"(ok {"motivo":"sin_canal","ok":false})"},
      {"dulvo_canal_desvincular", R"(ok {"motivo":"la desvinculación no pudo ejecutarse","ok":false})"},
      {"dulvo_transporte_estado",
       R"(ok {"credencialMuerta":null,"mensajesPropios":null,"recibiendo":null,"sesionGuardada":null,"vinculado":null})"},
      // Without work to fall back from (the runtime-only command, and synchronous ones), the description itself.
      {"dulvo_motor_iniciar_sesion", "fallo se cayó"},
      {"dulvo_motor_ubicar", "fallo se cayó"},
  };
  // Sized in advance, so each callback writes to its own slot by index whatever the order of the
  // replies.
  std::vector<std::string> recibidas(casos.size());
  std::vector<int> cuenta(casos.size());
  // Replies may arrive on several threads at once. It stands outside the inner block, like the two
  // vectors, so that it outlives the dispatcher.
  std::mutex mutex;
  {
    // A separate dispatcher, because the fixture's has already bound some of these names and a
    // second binding throws.
    Despachador d(app_, std::string(PROPIO));
    for (const auto& c : casos) {
      comandos::enlazar(d, c.nombre, despacho::manejador([] { throw std::runtime_error("se cayó"); }));
    }
    for (std::size_t i = 0; i < casos.size(); ++i) {
      // The index is captured by value because the loop moves on before the reply comes. The
      // references hold because the block does not end until every command has finished.
      d.entregar({casos[i].nombre, json::object(), PRINCIPAL, [&, i](Respuesta r) {
                    std::lock_guard bloqueo(mutex);
                    recibidas[i] = resumen(r);
                    // A second reply would overwrite the text without a trace; only this count
                    // reveals it.
                    ++cuenta[i];
                  }});
    }
  }  // the dispatcher waits for every command in flight
  // No lock is needed from here on, since no callback can still be running.
  for (std::size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(casos[i].nombre);
    EXPECT_EQ(cuenta[i], 1);
    EXPECT_EQ(recibidas[i], casos[i].esperado);
  }
  std::ifstream log(hogar_.datos() / "e7c_bitacora.log");
  std::stringstream lineas;
  lineas << log.rdbuf();
  // One such line is enough; the whole log is printed if none is found.
  EXPECT_NE(lineas.str().find("evento=\"panico\""), std::string::npos) << lineas.str();
}

TEST_F(Despacho, AHundredCommandsWaitingOnAHeldLeaseAllRunAndAllFinishOnceItIsLetGo) {
  // Names the fixture's member, so the lambdas registered below still refer to a live object after
  // this body ends.
  Candado& candado = candado_;
  // registrar takes mode and fallback directly, so names outside the table can be used here, which
  // enlazar would refuse.
  d_.registrar("prueba_esperar", Modo::Asincrono, std::nullopt, despacho::manejador([&] { return candado.esperar(); }));
  d_.registrar("prueba_soltar", Modo::Asincrono, std::nullopt, despacho::manejador([&] { candado.soltar(); }));
  constexpr int N = 100;
  // Shared with the replies, which may outlive this body if it stops half-way.
  struct BuzonDespacho {
    std::mutex mutex;
    std::condition_variable llego;
    std::vector<std::string> respuestas;
  };
  auto buzon = std::make_shared<BuzonDespacho>();
  // Each copy of this callback keeps the mailbox alive through its own pointer.
  auto responder = [buzon](Respuesta r) {
    std::lock_guard bloqueo(buzon->mutex);
    buzon->respuestas.push_back(resumen(r));
    buzon->llego.notify_all();
  };
  for (int i = 0; i < N; ++i) d_.entregar({"prueba_esperar", json::object(), PRINCIPAL, responder});
  // All of them wait at once: none is queued behind the blocked ones.
  ASSERT_TRUE(candado.esperan(N));
  // The statement that lets the lease go still finds a thread.
  d_.entregar({"prueba_soltar", json::object(), PRINCIPAL, responder});
  // Taken only after the last delivery. The wait below gives the mutex up, so the callbacks can
  // add their replies.
  std::unique_lock bloqueo(buzon->mutex);
  const auto& respuestas = buzon->respuestas;
  // 101 replies are due: one from each of the 100 waiters and one from the command that opens the
  // gate.
  ASSERT_TRUE(buzon->llego.wait_for(bloqueo, PLAZO, [&] { return respuestas.size() == N + 1; }));
  // A waiter that ran out of time would answer "vencido" and lower this count.
  EXPECT_EQ(std::count(respuestas.begin(), respuestas.end(), R"(ok "soltado")"), N);
  EXPECT_EQ(std::count(respuestas.begin(), respuestas.end(), "ok null"), 1);
}

TEST_F(Despacho, ABlockedSynchronousCommandHoldsNeitherTheDeliveringThreadNorAsynchronousOnes) {
  Candado& candado = candado_;
  // Synchronous this time, so it occupies whatever runs the synchronous commands until the gate
  // opens.
  d_.registrar("prueba_bloquear", Modo::Sincrono, std::nullopt, despacho::manejador([&] { return candado.esperar(); }));
  auto promesa = std::make_shared<std::promise<std::string>>();
  auto bloqueado = promesa->get_future();
  d_.entregar(
      {"prueba_bloquear", json::object(), PRINCIPAL, [promesa](Respuesta r) { promesa->set_value(resumen(r)); }});
  ASSERT_TRUE(candado.esperan(1));  // delivered, returned, and running elsewhere
  // An asynchronous command has to be answered in full while the synchronous one is still held.
  EXPECT_EQ(resumen(llamar(d_, "dulvo_db_select", json{{"sql", "SELECT 1"}, {"params", json::array()}}).respuesta),
            R"(ok {"params":0,"transaccion":null})");
  // A wait of zero only asks whether the reply is there. It must not be, or the command above was
  // not served during the block.
  EXPECT_EQ(bloqueado.wait_for(0s), std::future_status::timeout);
  candado.soltar();
  // Asserted before get, which would otherwise block without limit if the reply never came.
  ASSERT_EQ(bloqueado.wait_for(PLAZO), std::future_status::ready);
  EXPECT_EQ(bloqueado.get(), R"(ok "soltado")");
}

}  // namespace
