// The companion link in the running program: the windowless test program's own link thread against the stand-in
// companion (tests/fakes/crm.mjs) on the default mailbox of a throw-away home, the pump sending through the
// simulated channel child, and the session's Secret Service holding the link's key (TL_USA_LLAVERO). The pump
// starts the children against their handshake deadline, one test of this lane at a time (TL_CARRIL_CANAL_3). The link
// is paired through the commands while the program is stopped: a pending pairing code lives only in the memory of the
// process that made it.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/registro.h"
#include "base/hex.h"
#include "base/rutas.h"
#include "src/crm/enlace.h"
#include "src/enlace_crm/crm_local_app.h"
#include "src/enlace_crm/ronda.h"
#include "src/motor/motor.h"
#include "src/nucleo/db.h"
#include "src/nucleo/despacho.h"
#include "src/nucleo/salida.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/integracion/programa.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace integracion;

// The business's own number, as the simulated child's session reports it.
constexpr std::string_view NUMERO_DEL_NEGOCIO = "50670000000";

class EnlaceEnLaApp : public ::testing::Test {
 protected:
  // A first run makes and seeds the store.
  void SetUp() override {
    Programa siembra({"--sembrar"});
    ASSERT_FALSE(siembra.esperar(es_listo).empty());
    ASSERT_EQ(siembra.terminar(SIGTERM), 0);
  }

  prueba::HogarTemporal hogar_;
  prueba::DirTemporal crm_dir_;
  const std::string estado_crm_ = (crm_dir_.ruta() / "crm.json").string();

  static std::string raiz() { return enlace::raiz_por_omision().string(); }

  json crm(std::vector<std::string> argumentos) {
    std::vector<std::string> argv = {"node", prueba::raiz_fuentes() + "/tests/fakes/crm.mjs"};
    argv.insert(argv.end(), argumentos.begin(), argumentos.end());
    const auto r = prueba::correr(argv);
    EXPECT_EQ(r.codigo, 0) << r.errores;
    return r.codigo == 0 ? json::parse(r.salida) : json(nullptr);
  }

  // The companion keeps its presence mark fresh while it runs; the follow-up pass acts only while it reads as open.
  static void crm_presente() { (void)enlace::Buzon{enlace::raiz_por_omision(), true}.marcar_presencia(); }

  // With the program stopped, the link is paired through the commands (the pass that reads the stand-in's greeting
  // runs here, as the link thread would run it) and the agent gets the skills the link's requests need.
  void preparar_emparejado(Almacen& almacen) {
    const json codigo = llamar(almacen, "dulvo_crm_enlace_generar_codigo")["codigo"];
    ASSERT_TRUE(codigo.is_string()) << codigo;
    crm({"pair", raiz(), estado_crm_, codigo.get<std::string>()});
    crm_local_app::LlaveroDelSistema llavero;
    const auto ahora = salida::reloj_mas(almacen.db(), "now", 0);
    ASSERT_TRUE(ahora) << ahora.error();
    const auto saludo = crm_local::ronda(almacen.db(), {enlace::raiz_por_omision(), false}, llavero, *ahora);
    ASSERT_TRUE(saludo && saludo->saludo_nuevo);
    ASSERT_EQ(llamar(almacen, "dulvo_crm_enlace_aprobar", {{"aceptar", true}})["estado"], "emparejado");
    ASSERT_EQ(crm({"await-answer", raiz(), estado_crm_})["tipo"], "aprobado");
    for (const char* clave : {"seguimiento", "crm"}) {
      ASSERT_TRUE(almacen.db().execute(
          "INSERT OR IGNORE INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) VALUES "
          "('a1', ?, 1, 1, ?)",
          json::array({clave, HORA})));
    }
  }

  // A link command run here, on the store the program wrote, as the interface would run it.
  static json llamar(Almacen& almacen, const std::string& comando, json args = json::object()) {
    despacho::App app;
    app.administrar(
        std::make_shared<db::EstadoDb>(std::shared_ptr<tl_db::DbOwner>(&almacen.db(), [](tl_db::DbOwner*) {})));
    despacho::Despachador d(app, "tirsa://localhost");
    comandos::registrar(d);
    auto r = prueba::llamar(d, comando, std::move(args));
    if (!r) throw std::runtime_error(comando + ": " + r.error());
    return json::parse(std::get<nlohmann::ordered_json>(*r).dump());
  }

  // The link's own presence mark is written as each pass begins: a change of it after a moment means that every
  // pass running at that moment has ended.
  static bool otra_pasada() {
    const enlace::Buzon buzon{enlace::raiz_por_omision(), false};
    const auto antes = buzon.presencia_de(false);
    return prueba::esperar_hasta([&] { return buzon.presencia_de(false) != antes; }, 120s);
  }
  // The customer of cv_<n> (jid 5068<n>) last wrote `texto` `dias` days ago, to the business's number (the
  // conversation's thread takes the number the channel has when the message lands); the inbound watcher has read it
  // already.
  static void cliente_callado(Almacen& almacen, const std::string& n, const std::string& texto, int dias = 1) {
    const std::string hace = "-" + std::to_string(dias) + " days";
    for (auto [sql, params] : {
             std::pair{"UPDATE dulvo_canal SET numero_propio = ?", json::array({NUMERO_DEL_NEGOCIO})},
             std::pair{"INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES (?, ?, ?, ?)",
                       json::array({"ct_" + n, "5068" + n + "@s.whatsapp.net", HORA, HORA})},
             std::pair{"INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
                       "VALUES (?, ?, 'a1', ?, ?)",
                       json::array({"cv_" + n, "ct_" + n, HORA, HORA})},
             std::pair{"INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, content, "
                       "orden, created_at, updated_at) VALUES (?, ?, 'a1', 'inbound', 'received', ?, 1, "
                       "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?), strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?))",
                       json::array({"in_" + n, "cv_" + n, texto, hace, hace})},
             std::pair{"UPDATE dulvo_crm_vigilancia SET ultimo_rowid = (SELECT MAX(rowid) FROM dulvo_mensajes)",
                       json::array()},
         }) {
      ASSERT_TRUE(almacen.db().execute(sql, params)) << sql;
    }
  }
  // The fake engine as the agent's, proven: follow-ups use only an engine that has answered before.
  static void motor_probado(Almacen& almacen) {
    const auto ahora = salida::reloj_mas(almacen.db(), "now", 0);
    ASSERT_TRUE(ahora);
    motor::Fila sano = motor::fila_sin_medicion("claude", *ahora);
    sano.estado = motor::Estado::disponible;
    sano.comprobado_at = *ahora;
    ASSERT_TRUE(motor::guardar(almacen.db(), sano));
  }
};

TEST_F(EnlaceEnLaApp, ACompanionsWhatsAppFollowUpLeavesThroughTheChildOnceAndComesBackDelivered) {
  const fs::path rastro = hogar_.hogar() / "testigo.jsonl";  // outside the data folder
  Almacen almacen;
  ASSERT_NO_FATAL_FAILURE(preparar_emparejado(almacen));
  ASSERT_NO_FATAL_FAILURE(cliente_callado(almacen, "1", "quiero la mesa"));
  ensayo({{"testigo", rastro.string()}});
  const auto manana = salida::reloj_mas(almacen.db(), "now", 86400);
  ASSERT_TRUE(manana);
  crm_presente();
  crm({"send", raiz(), estado_crm_, "seguimiento_whatsapp",
       json{{"plan_id", "p1"},
            {"paso", 1},
            {"canal", "whatsapp"},
            {"texto", "Hola de nuevo, ¿seguimos con la mesa?"},
            {"conversacion_id", "cv_1"},
            {"emisor", NUMERO_DEL_NEGOCIO},
            {"vence_at", *manana}}
           .dump()});

  Programa programa({});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  const auto cuando = [&](const std::string& sql) {
    return prueba::esperar_hasta(
        [&] {
          crm_presente();
          return almacen.contar(sql) > 0;
        },
        120s);
  };
  // The link thread stores the request, its follow-up pass queues it, the pump sends it through the child, the
  // echo settles the outbox row and the next follow-up pass queues the result, which the next link pass deposits.
  ASSERT_TRUE(
      cuando("SELECT COUNT(*) AS n FROM dulvo_crm_salidas WHERE tipo = 'seguimiento_resultado' AND estado = 'enviada'"))
      << prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log");
  const auto outbox = almacen.leer("SELECT idempotency_key, mensaje_id, estado FROM dulvo_outbox");
  ASSERT_EQ(outbox.size(), 1u) << json(almacen.leer("SELECT estado, motivo FROM dulvo_crm_seguimientos")).dump();
  EXPECT_EQ(outbox[0]["idempotency_key"], hex::sha256("baileys|cv_1|turn:seguimiento-crm:p1:1"));
  EXPECT_EQ(outbox[0]["estado"], "sent");
  const auto envios = testigo(rastro);
  ASSERT_EQ(envios.size(), 1u);
  EXPECT_EQ(envios[0]["jid"], "50681@s.whatsapp.net");
  EXPECT_EQ(envios[0]["texto"], "Hola de nuevo, ¿seguimos con la mesa?");

  const json recogido = crm({"collect", raiz(), estado_crm_});
  EXPECT_EQ(recogido["acuses"], json::array({1})) << recogido;  // the request was acknowledged
  ASSERT_EQ(recogido["mensajes"].size(), 1u) << recogido;
  const json& resultado = recogido["mensajes"][0];
  EXPECT_EQ(resultado["tipo"], "seguimiento_resultado");
  EXPECT_EQ(resultado["cuerpo"]["plan_id"], "p1");
  EXPECT_EQ(resultado["cuerpo"]["paso"], 1);
  EXPECT_EQ(resultado["cuerpo"]["mensaje_id"], outbox[0]["mensaje_id"]) << resultado;

  EXPECT_TRUE(cuando(
      "SELECT COUNT(*) AS n FROM dulvo_crm_salidas WHERE tipo = 'seguimiento_resultado' AND estado = 'entregada'"));
  EXPECT_EQ(almacen.leer("SELECT estado FROM dulvo_crm_seguimientos WHERE plan_id = 'p1'")[0]["estado"], "enviado");
  EXPECT_EQ(programa.terminar(SIGTERM), 0);
  EXPECT_EQ(testigo(rastro).size(), 1u) << "sent once";
}

// Killed at random moments while it deposits 200 waiting opportunities, restarted, and given passes beyond the wait
// for an acknowledgement: every opportunity reaches the stand-in at least once and ends delivered. A kill between a
// row's commit as sent and its file's write loses only the file; the row is sent again once its wait is over.
TEST_F(EnlaceEnLaApp, KilledAtRandomMomentsWhileDepositingItLosesNoOpportunityAndDeliversEachAfterARestart) {
  constexpr int TOTAL = 200;
  std::mt19937 azar(static_cast<unsigned>(prueba::numero_de_entorno("TL_SEMILLA", 20261218)));
  Almacen almacen;
  ASSERT_NO_FATAL_FAILURE(preparar_emparejado(almacen));
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_crm_oportunidades (id, canal, nube_conversacion_id, contacto_json, agente_id, motivo, "
      "resumen, productos, estado, revision, turno_id, created_at, updated_at) "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "SELECT printf('opo_%03d', i), 'instagram', printf('ig_%03d', i), "
      "'{\"nombre\":\"Ana\",\"instagram_user_id\":\"ig_ana\",\"telefono\":\"\",\"whatsapp\":\"\",\"correo\":\"\","
      "\"facebook_user_id\":\"\"}', 'a1', 'precio', 'quiere precio', '[\"mesa\"]', 'en_espera', 1, 't', ?, ? FROM n",
      json::array({TOTAL, HORA, HORA})));
  const auto cuantas = [&](const std::string& donde) {
    return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_crm_oportunidades WHERE " + donde);
  };

  // Each kill comes once the link has taken a random number more of them: most land inside a pass.
  std::vector<int> marcas;
  for (int i = 0; i < 4; ++i) marcas.push_back(std::uniform_int_distribution(1, TOTAL - 1)(azar));
  std::sort(marcas.begin(), marcas.end());
  auto programa = std::make_unique<Programa>(std::vector<std::string>{});
  ASSERT_FALSE(programa->esperar(es_listo).empty());
  for (const int marca : marcas) {
    ASSERT_TRUE(prueba::esperar_hasta([&] { return cuantas("estado <> 'en_espera'") >= marca; }, 120s));
    programa->terminar(SIGKILL);
    programa = std::make_unique<Programa>(std::vector<std::string>{});
    ASSERT_FALSE(programa->esperar(es_listo).empty());
  }

  std::set<std::string> recibidos;
  for (int vuelta = 0; cuantas("estado = 'entregada'") < TOTAL; ++vuelta) {
    ASSERT_LT(vuelta, 5) << cuantas("estado = 'enviada'") << " still unacknowledged";
    ASSERT_TRUE(prueba::esperar_hasta([&] { return cuantas("estado = 'en_espera'") == 0; }, 120s));
    // The first pass after this one takes up what was put back to waiting; once the second begins, it is written.
    ASSERT_TRUE(otra_pasada());
    ASSERT_TRUE(otra_pasada());
    const json recogido = crm({"collect", raiz(), estado_crm_});
    ASSERT_TRUE(recogido["fallos"].empty()) << recogido["fallos"];
    std::vector<std::string> ids;
    for (const json& m : recogido["mensajes"]) {
      EXPECT_EQ(m["tipo"], "oportunidad");
      recibidos.insert(m["cuerpo"]["evento"].get<std::string>());
      ids.push_back(m["cuerpo"]["referencia"].get<std::string>());
    }
    ASSERT_TRUE(prueba::esperar_hasta(
        [&] {
          for (const auto& id : ids) {
            if (cuantas("id = '" + id + "' AND estado = 'entregada'") == 0) return false;
          }
          return true;
        },
        120s));
    // What is still sent and not acknowledged lost its file with a kill: its wait is made to be over.
    ASSERT_TRUE(almacen.db().execute(
        "UPDATE dulvo_crm_oportunidades SET enviada_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-601 seconds') "
        "WHERE estado = 'enviada'",
        json::array()));
  }
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
  std::set<std::string> todos;
  for (int i = 1; i <= TOTAL; ++i)
    todos.insert("opo_" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + ":1");
  EXPECT_EQ(recibidos, todos);
  EXPECT_EQ(cuantas("estado = 'entregada'"), TOTAL);
}

// A customer's "no me escriban" landed through the simulated child while the companion is closed: the running
// program's watcher records the refusal, omits the conversation's pending step for it and queues one permission
// event, which the link delivers to the companion.
TEST_F(EnlaceEnLaApp, ACustomersRequestNotToBeWrittenToThroughTheChildStopsTheCompanionsPendingStep) {
  Almacen almacen;
  ASSERT_NO_FATAL_FAILURE(preparar_emparejado(almacen));
  Programa programa({});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  const auto cuantas = [&](const std::string& sql) { return almacen.contar(sql); };
  const auto leido = [&](const std::string& provider_id) {
    return prueba::esperar_hasta(
        [&] {
          return cuantas(
                     "SELECT COUNT(*) AS n FROM dulvo_mensajes m, dulvo_crm_vigilancia v WHERE "
                     "m.provider_message_id = '" +
                     provider_id + "' AND v.ultimo_rowid >= m.rowid") == 1;
        },
        120s);
  };

  // The customer writes first; once the watcher has read that, the companion plans a send to the conversation. With
  // no presence mark the companion reads as closed, so the step waits.
  inyectar("n1", texto_de_cliente("3EB0N1", "50684444444", "Hola, quiero la lámpara"));
  ASSERT_TRUE(leido("3EB0N1"));
  const std::string conversacion = almacen.leer(
      "SELECT conversacion_id FROM dulvo_mensajes WHERE provider_message_id = '3EB0N1'")[0]["conversacion_id"];
  crm({"send", raiz(), estado_crm_, "seguimiento_whatsapp",
       json{{"plan_id", "p1"},
            {"paso", 1},
            {"canal", "whatsapp"},
            {"texto", "¿Seguimos con la lámpara?"},
            {"conversacion_id", conversacion},
            {"emisor", NUMERO_DEL_NEGOCIO}}
           .dump()});
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return cuantas("SELECT COUNT(*) AS n FROM dulvo_crm_seguimientos WHERE estado = 'recibido'") == 1; },
      120s));

  inyectar("n2", texto_de_cliente("3EB0N2", "50684444444", "no me escriban más por favor"));
  ASSERT_TRUE(leido("3EB0N2"));
  const auto paso = almacen.leer("SELECT estado, motivo FROM dulvo_crm_seguimientos WHERE plan_id = 'p1'");
  EXPECT_EQ(paso[0]["estado"], "omitido");
  EXPECT_EQ(paso[0]["motivo"], "pidio_no_escribir");
  EXPECT_EQ(almacen.leer("SELECT ct.follow_up FROM dulvo_contactos ct JOIN dulvo_conversaciones cv ON "
                         "cv.contacto_id = ct.id WHERE cv.id = '" +
                         conversacion + "'")[0]["follow_up"],
            0);
  EXPECT_EQ(cuantas("SELECT COUNT(*) AS n FROM dulvo_crm_salidas WHERE tipo = 'seguimiento_permiso'"), 1);
  EXPECT_EQ(cuantas("SELECT COUNT(*) AS n FROM dulvo_outbox"), 0);

  // The link hands the permission event to the companion.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return cuantas(
                   "SELECT COUNT(*) AS n FROM dulvo_crm_salidas WHERE tipo = 'seguimiento_permiso' AND estado = "
                   "'enviada'") == 1;
      },
      120s));
  const json recogido = crm({"collect", raiz(), estado_crm_});
  EXPECT_TRUE(std::any_of(recogido["mensajes"].begin(), recogido["mensajes"].end(), [](const json& m) {
    return m["tipo"] == "seguimiento_permiso";
  })) << recogido;
  EXPECT_EQ(programa.terminar(SIGTERM), 0);
}

// Drafts and a send for the companion in the running program, with the fake engine as the agent's engine: a draft
// comes back 'listo' with the engine's text, a draft of marks only is omitted "sin_texto", and a send to a
// conversation the owner handles by hand is omitted "con_persona" and queues nothing.
TEST_F(EnlaceEnLaApp, CompanionDraftsAreWrittenByTheAgentsEngineAndAManualConversationIsNotWrittenTo) {
  prueba::motor_falso(hogar_.hogar());
  prueba::escenario_motor(
      hogar_.hogar(),
      json{{"modo", "guion"},
           {"respuesta", "Hola, ¿seguimos con la mesa?"},
           {"reglas", json::array({{{"contiene", "quiero la silla"}, {"respuesta", "[HABILIDAD: crm {\"a\": 1}]"}}})}}
          .dump());
  Almacen almacen;
  ASSERT_NO_FATAL_FAILURE(preparar_emparejado(almacen));
  ASSERT_NO_FATAL_FAILURE(cliente_callado(almacen, "1", "quiero la mesa"));
  ASSERT_NO_FATAL_FAILURE(cliente_callado(almacen, "2", "quiero la silla"));
  ASSERT_NO_FATAL_FAILURE(cliente_callado(almacen, "3", "quiero la lámpara"));
  ASSERT_TRUE(almacen.db().execute("UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'cv_3'", json::array()));
  ASSERT_TRUE(almacen.db().execute("UPDATE dulvo_agentes SET context = ? WHERE id = 'a1'",
                                   json::array({"Mueblería Roble. Entregas los sábados."})));
  ASSERT_NO_FATAL_FAILURE(motor_probado(almacen));
  const auto manana = salida::reloj_mas(almacen.db(), "now", 86400);
  ASSERT_TRUE(manana);
  for (const auto& [tipo, plan, cv] :
       {std::tuple{"seguimiento_borrador", "p1", "cv_1"}, std::tuple{"seguimiento_borrador", "p2", "cv_2"},
        std::tuple{"seguimiento_whatsapp", "p3", "cv_3"}}) {
    crm({"send", raiz(), estado_crm_, tipo,
         json{{"plan_id", plan},
              {"paso", 1},
              {"canal", "whatsapp"},
              {"texto", "¿Seguimos?"},
              {"conversacion_id", cv},
              {"emisor", NUMERO_DEL_NEGOCIO},
              {"vence_at", *manana}}
             .dump()});
  }
  crm_presente();

  Programa programa({});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        crm_presente();
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_crm_salidas WHERE tipo = 'seguimiento_resultado'") == 3;
      },
      120s))
      << json(almacen.leer("SELECT plan_id, estado, motivo FROM dulvo_crm_seguimientos")).dump();
  EXPECT_EQ(programa.terminar(SIGTERM), 0);
  std::map<std::string, json> resultados;
  for (const json& f : almacen.leer("SELECT cuerpo FROM dulvo_crm_salidas WHERE tipo = 'seguimiento_resultado'")) {
    const json c = json::parse(f["cuerpo"].get<std::string>());
    resultados[c["plan_id"].get<std::string>()] = c;
  }
  EXPECT_EQ(resultados["p1"]["resultado"], "listo") << resultados["p1"];
  EXPECT_EQ(resultados["p1"]["texto"], "Hola, ¿seguimos con la mesa?") << resultados["p1"];
  EXPECT_EQ(resultados["p2"]["resultado"], "omitido") << resultados["p2"];
  EXPECT_EQ(resultados["p2"]["motivo"], "sin_texto");
  EXPECT_EQ(resultados["p3"]["resultado"], "omitido") << resultados["p3"];
  EXPECT_EQ(resultados["p3"]["motivo"], "con_persona");
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox"), 0);
}

// Automatic follow-ups from the pump's own cycle: a conversation quiet for days gets one follow-up that leaves through
// the child under its ordinal's key, and no more once at the agent's limit; a conversation the owner takes over while
// the engine is writing gets no message. A later conversation's follow-up shows that later passes ran.
TEST_F(EnlaceEnLaApp, AQuietConversationGetsOneAutomaticFollowUpThroughTheChildAndATakenOverOneNone) {
  const fs::path rastro = hogar_.hogar() / "testigo.jsonl";
  const fs::path prompts = hogar_.hogar() / "prompts.jsonl";
  const fs::path soltar = hogar_.hogar() / "soltar";
  prueba::motor_falso(hogar_.hogar());
  prueba::escenario_motor(
      hogar_.hogar(),
      json{{"modo", "guion"},
           {"prompts", prompts.string()},
           {"respuesta", "¿Seguís interesada en la mesa? Avisame y la reservo."},
           {"reglas", json::array({{{"contiene", "esperá"}, {"respuesta", "Hola de nuevo."}, {"espera", soltar}}})}}
          .dump());
  Almacen almacen;
  ASSERT_NO_FATAL_FAILURE(motor_probado(almacen));
  ASSERT_TRUE(almacen.db().execute("UPDATE dulvo_agentes SET context = ? WHERE id = 'a1'",
                                   json::array({"Mueblería Roble. La mesa de roble cuesta 300 USD."})));
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_config (agente_id, enable_follow_up, follow_up, timezone, updated_at) VALUES ('a1', 1, "
      "'{\"number_of_messages\": 1}', 'UTC', ?) ON CONFLICT (agente_id) DO UPDATE SET enable_follow_up = 1, "
      "follow_up = excluded.follow_up, timezone = 'UTC'",
      json::array({HORA})));
  ASSERT_NO_FATAL_FAILURE(cliente_callado(almacen, "1", "¿tienen la mesa de roble?", 2));
  ensayo({{"testigo", rastro.string()}});
  const auto enviados = [&](std::size_t n) {
    return prueba::esperar_hasta([&] { return fs::exists(rastro) && testigo(rastro).size() >= n; }, 120s);
  };

  Programa programa({});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  ASSERT_TRUE(enviados(1));
  const auto fu = almacen.leer("SELECT id, mensaje_id FROM dulvo_seguimientos WHERE conversacion_id = 'cv_1'");
  ASSERT_EQ(fu.size(), 1u);
  EXPECT_EQ(fu[0]["id"], "fu_cv_1_1");
  const auto outbox = almacen.leer("SELECT mensaje_id, idempotency_key FROM dulvo_outbox");
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0]["mensaje_id"], fu[0]["mensaje_id"]);
  EXPECT_EQ(outbox[0]["idempotency_key"], hex::sha256("baileys|cv_1|turn:followup:cv_1:1"));
  EXPECT_EQ(testigo(rastro)[0]["jid"], "50681@s.whatsapp.net");
  EXPECT_EQ(testigo(rastro)[0]["texto"], "¿Seguís interesada en la mesa? Avisame y la reservo.");

  // cv_1 would be due again, were it not at the limit; cv_2 is quiet too, and the engine holds its text until let go.
  ASSERT_TRUE(almacen.db().execute(
      "UPDATE dulvo_mensajes SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-3 days') WHERE conversacion_id "
      "= 'cv_1'",
      json::array()));
  ASSERT_NO_FATAL_FAILURE(cliente_callado(almacen, "2", "esperá, lo pienso", 2));
  ASSERT_TRUE(prueba::esperar_hasta([&] { return prueba::leer_archivo(prompts).contains("esperá"); }, 120s));
  ASSERT_TRUE(almacen.db().execute(
      "UPDATE dulvo_conversaciones SET automatic = 0, automatic_seq = automatic_seq + 1 WHERE id = 'cv_2'",
      json::array()));
  prueba::dejar(soltar, "");
  ASSERT_NO_FATAL_FAILURE(cliente_callado(almacen, "3", "¿la mesa viene en blanco?", 2));
  ASSERT_TRUE(enviados(2));
  EXPECT_EQ(programa.terminar(SIGTERM), 0);

  const auto envios = testigo(rastro);
  ASSERT_EQ(envios.size(), 2u);
  EXPECT_EQ(envios[1]["jid"], "50683@s.whatsapp.net");
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_seguimientos WHERE conversacion_id = 'cv_1'"), 1);
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_mensajes WHERE conversacion_id = 'cv_2' AND direction "
                           "<> 'inbound'"),
            0);
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE conversacion_id = 'cv_2'"), 0);
}

// The companion asks the running program to show conversations: the interface hears one `dulvo-crm-abrir` per
// request, in order ("tiktok" shown on WhatsApp), then the link's "movimiento"; a tampered request is set aside and
// never acknowledged.
TEST_F(EnlaceEnLaApp, TheCompanionsRequestsToShowAConversationReachTheInterfaceInOrderAndATamperedOneIsSetAside) {
  Almacen almacen;
  ASSERT_NO_FATAL_FAILURE(preparar_emparejado(almacen));
  Programa programa({});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  for (const auto& [canal, conversacion, falla] :
       {std::tuple{"tiktok", "cv_1", ""}, std::tuple{"instagram", "ig_2", ""}, std::tuple{"web", "w_3", "flip"}}) {
    std::vector<std::string> argumentos = {"send", raiz(), estado_crm_, "abrir_conversacion",
                                           json{{"canal", canal}, {"conversacion_id", conversacion}}.dump()};
    if (*falla != '\0') argumentos.push_back(falla);
    crm(argumentos);
  }
  const auto abrir = programa.esperar([](const json& l) { return l.value("evento", "") == "dulvo-crm-abrir"; }, 2);
  ASSERT_EQ(abrir.size(), 2u);
  EXPECT_EQ(abrir[0]["carga"], (json{{"canal", "whatsapp"}, {"conversacionId", "cv_1"}}));
  EXPECT_EQ(abrir[1]["carga"], (json{{"canal", "instagram"}, {"conversacionId", "ig_2"}}));
  EXPECT_FALSE(programa
                   .esperar([](const json& l) {
                     return l == json{{"evento", "dulvo-crm-enlace"}, {"carga", {{"clase", "movimiento"}}}};
                   })
                   .empty());
  const fs::path apartado =
      enlace::raiz_por_omision() / "para-dulvo" / (enlace::nombre_numerado(3, "abrir_conversacion") + ".rechazado");
  ASSERT_TRUE(prueba::esperar_hasta([&] { return fs::exists(apartado); }, 120s));
  EXPECT_EQ(programa.terminar(SIGTERM), 0);
  EXPECT_EQ(crm({"collect", raiz(), estado_crm_})["acuses"], json::array({1, 2}));
  EXPECT_EQ(programa.esperar([](const json& l) { return l.value("evento", "") == "dulvo-crm-abrir"; }, 3, 0s).size(),
            2u);
}

// A link whose key vanished from the keyring behind the program's back, or that the companion unpairs, ends unpaired
// in the running program: the keyring item is gone, the interface hears "estado", and a vanished key is logged once.
TEST_F(EnlaceEnLaApp, ALinkWhoseKeyVanishedOrThatTheCompanionUnpairsEndsUnpairedInTheRunningProgram) {
  struct Caso {
    std::string nombre;
    std::function<void()> hacer;
    std::size_t avisos_sin_llave;
  };
  const std::vector<Caso> casos = {
      {"llave borrada", [] { ASSERT_TRUE(crm_local_app::LlaveroDelSistema().borrar()); }, 1},
      {"desemparejado",
       [&] {
         crm({"send", raiz(), estado_crm_, "desemparejado", "{}"});
       },
       0},
  };
  Almacen almacen;
  const auto avisos = [] {
    const std::string bitacora = prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log");
    std::size_t n = 0;
    for (auto p = bitacora.find("evento=\"enlace_crm_sin_llave\""); p != std::string::npos;
         p = bitacora.find("evento=\"enlace_crm_sin_llave\"", p + 1)) {
      ++n;
    }
    return n;
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ASSERT_NO_FATAL_FAILURE(preparar_emparejado(almacen));
    const std::size_t antes = avisos();
    Programa programa({});
    ASSERT_FALSE(programa.esperar(es_listo).empty());
    ASSERT_NO_FATAL_FAILURE(caso.hacer());
    ASSERT_TRUE(prueba::esperar_hasta(
        [&] { return llamar(almacen, "dulvo_crm_enlace_estado")["estado"] == "sin_emparejar"; }, 120s));
    const auto guardada = crm_local_app::LlaveroDelSistema().leer();
    ASSERT_TRUE(guardada) << guardada.error();
    EXPECT_FALSE(guardada->has_value());
    EXPECT_FALSE(programa
                     .esperar([](const json& l) {
                       return l == json{{"evento", "dulvo-crm-enlace"}, {"carga", {{"clase", "estado"}}}};
                     })
                     .empty());
    if (caso.avisos_sin_llave > 0) {
      // The pass that unpaired has logged once the next one begins; nothing more once that one has ended too.
      ASSERT_TRUE(otra_pasada());
      ASSERT_TRUE(otra_pasada());
    }
    EXPECT_EQ(avisos() - antes, caso.avisos_sin_llave);
    EXPECT_EQ(programa.terminar(SIGTERM), 0);
  }
}

}  // namespace
