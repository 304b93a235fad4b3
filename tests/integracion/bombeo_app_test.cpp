// The inbound road end to end, in the program's own process layout: the pump of a running program (the windowless
// test program beside the executable) starts the simulated channel child, drains its journal and lands what the
// customers wrote; the store is then read with the program's own keychain key. TL_USA_LLAVERO, TL_CARRIL_CANAL_1: the
// pump starts the children against their handshake deadline, one test of this lane at a time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/rutas.h"
#include "src/canal/bombeo.h"
#include "src/canal/canal.h"
#include "src/canal/operaciones.h"
#include "src/correo/cuenta.h"
#include "src/handoff/abrir.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/db.h"
#include "src/nucleo/llavero.h"
#include "src/nucleo/reposo.h"
#include "src/salida/outbox.h"
#include "src/salida/prestamo.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/correo/pares.h"
#include "tests/integracion/programa.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using namespace integracion;

class BombeoEnLaApp : public ::testing::Test {
 protected:
  prueba::HogarTemporal hogar_;
};

TEST_F(BombeoEnLaApp, ACustomersTextBecomesAMessageOfANewConversationAndTheInterfaceHearsOfItOnce) {
  Programa programa({"--sembrar"});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  inyectar("m1", texto_de_cliente("3EB0C1", "50688887777", "¿Tienen envíos a Cartago?"));

  const auto avisos = programa.esperar(es_aviso);
  ASSERT_EQ(avisos.size(), 1u) << "no llegó ningún aviso";
  const json carga = avisos[0]["carga"];
  ASSERT_TRUE(carga.contains("conversacionId") && carga.contains("mensajeId")) << carga;
  EXPECT_FALSE(carga.contains("clase")) << "a new message is not an update: " << carga;
  // Two more texts, each sent once the notice before it came. The last is drained in a later cycle than the one
  // that told of the second, itself later than the one that told of the first: a second notice for the first
  // message, which would come with the next cycle, is out before the last notice.
  std::set<json> avisados{carga["mensajeId"]};
  const auto otro_aviso = [&](const json& l) { return es_aviso(l) && !avisados.contains(l["carga"]["mensajeId"]); };
  for (const auto& [id, texto] : {std::pair{"3EB0C2", "¿Y a Limón?"}, std::pair{"3EB0C3", "Gracias"}}) {
    inyectar(id, texto_de_cliente(id, "50688887777", texto));
    const auto nuevo = programa.esperar(otro_aviso);
    ASSERT_EQ(nuevo.size(), 1u) << "no notice for " << id;
    avisados.insert(nuevo[0]["carga"]["mensajeId"]);
  }
  EXPECT_EQ(programa.terminar(SIGTERM), 0);
  const auto avisos_de_m1 = programa.esperar(
      [&](const json& l) { return es_aviso(l) && l["carga"]["mensajeId"] == carga["mensajeId"]; }, 2, 0s);
  EXPECT_EQ(avisos_de_m1.size(), 1u);
  EXPECT_EQ(programa.esperar(es_aviso, 4, 0s).size(), 3u);

  Almacen almacen;
  const auto filas = almacen.leer(
      "SELECT m.id, m.conversacion_id, m.content, m.direction, i.estado "
      "FROM dulvo_mensajes m JOIN dulvo_inbox i ON i.mensaje_id = m.id WHERE m.provider_message_id = '3EB0C1'");
  ASSERT_EQ(filas.size(), 1u);
  EXPECT_EQ(filas[0]["id"], carga["mensajeId"]);
  EXPECT_EQ(filas[0]["conversacion_id"], carga["conversacionId"]);
  EXPECT_EQ(filas[0]["content"], "¿Tienen envíos a Cartago?");
  EXPECT_EQ(filas[0]["direction"], "inbound");
  EXPECT_EQ(filas[0]["estado"], "done");
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_mensajes"), 3);
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_conversaciones"), 1);
}

TEST_F(BombeoEnLaApp, ThePumpsFirstCycleStartsTheThreeNamedReplyWorkersOnce) {
  Programa programa({"--sembrar"});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  const bool vistos = prueba::esperar_hasta(
      [&] {
        const auto h = hilos_de(programa.pid());
        return h.count("tl-cola-0") == 1 && h.count("tl-cola-1") == 1 && h.count("tl-cola-2") == 1;
      },
      90s);
  EXPECT_TRUE(vistos);
  // Later cycles start no more of them.
  inyectar("w1", texto_de_cliente("3EB0W1", "50688880001", "hola"));
  ASSERT_FALSE(programa.esperar(es_aviso).empty());
  std::size_t obreros = 0;
  for (const auto& n : hilos_de(programa.pid())) obreros += n.starts_with("tl-cola-") ? 1 : 0;
  EXPECT_EQ(obreros, 3u);
}

// What customers wrote and what the business sent them goes only into the encrypted store and the sealed containers:
// after the whole road (the child journals, the pump drains and lands, the child sends), no other file of the data
// folder holds a customer's number, address, name or text.
TEST_F(BombeoEnLaApp, NoFileOutsideTheStoreAndTheSealedContainersHoldsWhatCustomersWroteOrWereSent) {
  const auto de = [](const std::string& numero, const std::string& id, const json& mensaje) {
    return json{{"record",
                 {{"key", {{"remoteJid", numero + "@s.whatsapp.net"}, {"fromMe", false}, {"id", id}}},
                  {"message", mensaje},
                  {"messageTimestamp", 1765868400},
                  {"pushName", "Griselda Quintanar"}}}};
  };
  Programa programa({"--sembrar"});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  inyectar("d1", de("50671234501", "3EB0D1", {{"conversation", "aguacate8842 para llevar"}}));
  inyectar("d2", de("50671234502", "3EB0D2",
                    {{"locationMessage",
                      {{"degreesLatitude", 9.93},
                       {"degreesLongitude", -84.08},
                       {"name", "Bodega Zafiro"},
                       {"address", "Calle Ocelote 4417"}}}}));
  inyectar("d3", de("50671234503", "3EB0D3",
                    {{"imageMessage", {{"mimetype", "image/jpeg"}, {"caption", "talla lirio5519"}}}}));
  inyectar("d4", {{"tipo", "medio"},
                  {"id", "3EB0D3"},
                  {"archivo", "d3.bin"},
                  {"mime", "image/jpeg"},
                  {"base64", "/9j/4HJlY2libyBtYW5nbzY2MDI="}});
  ASSERT_EQ(programa.esperar(es_aviso, 3).size(), 3u);
  EXPECT_EQ(programa.terminar(SIGTERM), 0);
  {
    Almacen almacen;
    EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_mensajes WHERE content LIKE '%aguacate8842%'"), 1);
  }

  // The business answers through the child, as the program does.
  ASSERT_TRUE(llavero::preparar());
  ASSERT_TRUE(bitacora::preparar_en(tl::data_dir()));
  {
    auto c = canal::Canal::en(tl::data_dir() / "canal", *bombeo::sidecar_absoluto());
    {
      // The program's pump replaces a child that misses its handshake deadline, which a loaded machine can make it
      // miss; so does this test, which starts the child by hand.
      std::lock_guard l(c->ciclo());
      auto arranque = c->arrancar_sin_ciclo();
      for (int intento = 1; intento < 3 && !arranque && arranque.error().tipo == canal::Motivo::Tipo::SinHandshake;
           ++intento)
        arranque = c->arrancar_sin_ciclo();
      ASSERT_TRUE(arranque) << canal::depurar(arranque.error());
    }
    const canal::Identidad hijo = *c->diario();
    EXPECT_EQ(canal::enviar_con_medio(hijo, "50671234504@s.whatsapp.net", "Su pedido zafiro7731 sale hoy", "3EB0E1",
                                      std::nullopt, 0, 0)
                  .tipo,
              canal::ResultadoDeEnvio::Tipo::Aceptado);
    EXPECT_EQ(canal::enviar_ubicacion(hijo, "50671234505@s.whatsapp.net", "3EB0E2",
                                      {9930000, -84080000, "Local Garza", "Avenida Colibri 9090"})
                  .tipo,
              canal::ResultadoDeEnvio::Tipo::Aceptado);
  }

  const std::vector<std::string> datos = {"71234501",  "71234502",     "71234503", "71234504",      "71234505",
                                          "Quintanar", "aguacate8842", "Ocelote",  "Bodega Zafiro", "lirio5519",
                                          "mango6602", "zafiro7731",   "Colibri",  "Local Garza"};
  const auto base = tl::data_dir() / "dulvo.db";
  std::size_t revisados = 0;
  for (const auto& f : fs::recursive_directory_iterator(tl::data_dir())) {
    if (!f.is_regular_file() || f.path() == base) continue;
    const std::string contenido = prueba::leer_archivo(f.path());
    if (reposo::lleva_firma(contenido)) continue;  // a sealed container
    ++revisados;
    for (const std::string& dato : datos) {
      EXPECT_EQ(contenido.find(dato), std::string::npos) << dato << " in " << f.path();
    }
  }
  EXPECT_GE(revisados, 5u);
}

// The live child's pid, from its pid file, when that process exists.
std::optional<pid_t> hijo_vivo() {
  std::ifstream f(tl::data_dir() / "canal" / "canal.pid");
  long pid = 0;
  if (!(f >> pid) || pid <= 0 || kill(static_cast<pid_t>(pid), 0) != 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// A child's restart waits out the live check and a handshake: these waits get longer than most.
constexpr auto REINICIO = 90s;

TEST_F(BombeoEnLaApp, AKilledChildIsReplacedAndAFrozenOneRestartedWhileTheMarkerSaysPumping) {
  Programa programa({"--sembrar"});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  const auto estado = [] {
    const json m = json::parse(prueba::leer_archivo(tl::data_dir() / "e3j_bombeo.json"), nullptr, false);
    return m.is_object() ? m.value("estado", "") : std::string();
  };
  const auto primero = prueba::esperar_hasta(hijo_vivo, REINICIO);
  ASSERT_TRUE(primero);
  EXPECT_TRUE(prueba::esperar_hasta([&] { return estado() == "bombeando"; }, REINICIO));

  kill(*primero, SIGKILL);
  const auto segundo = prueba::esperar_hasta(
      [&] { return hijo_vivo().value_or(*primero) != *primero ? hijo_vivo() : std::nullopt; }, REINICIO);
  ASSERT_TRUE(segundo) << "no child replaced the killed one";

  // A frozen child still exists but answers nothing: it is restarted, and the restart is logged.
  kill(*segundo, SIGSTOP);
  const auto tercero = prueba::esperar_hasta(
      [&] { return hijo_vivo().value_or(*segundo) != *segundo ? hijo_vivo() : std::nullopt; }, REINICIO);
  kill(*segundo, SIGCONT);
  ASSERT_TRUE(tercero) << "the frozen child was not restarted";
  // The pump logs the recovery after the new child is up and asked for its session: a moment after its pid file.
  const auto bitacora = [] { return prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log"); };
  const std::string recuperado = "pid_anterior=" + std::to_string(*segundo) + " pid_nuevo=" + std::to_string(*tercero);
  EXPECT_TRUE(prueba::esperar_hasta([&] { return bitacora().contains(recuperado); }, REINICIO)) << bitacora();
  EXPECT_TRUE(prueba::esperar_hasta([&] { return estado() == "bombeando"; }, REINICIO));
  EXPECT_EQ(programa.terminar(SIGTERM), 0);
}

// Killing the program at random moments while customers keep writing never loses a message nor lands one twice:
// the journal keeps what was not confirmed, the inbox key refuses a second copy, and a claimed row left behind is
// taken up again by the first sweep of the next start.
TEST_F(BombeoEnLaApp, KilledAtRandomMomentsWhileAThousandMessagesFlowItLandsEachExactlyOnce) {
  constexpr int TOTAL = 1000;
  std::mt19937 azar(static_cast<unsigned>(prueba::numero_de_entorno("TL_SEMILLA", 20261216)));
  auto programa = std::make_unique<Programa>(std::vector<std::string>{"--sembrar"});
  ASSERT_FALSE(programa->esperar(es_listo).empty());

  std::thread escritor([] {
    for (int i = 0; i < TOTAL; ++i) {
      const std::string id = "CRASH" + std::to_string(10000 + i);
      inyectar(id, texto_de_cliente(id, "5068800" + std::to_string(1000 + i % 25), "mensaje " + std::to_string(i)));
      if (i % 20 == 19) std::this_thread::sleep_for(60ms);
    }
  });
  // Five kills, each after the program has run for a random while: the first ones land among the writes, the
  // later ones (on a slow machine, after the writer is done) among the drains and landings.
  for (int muertes = 0; muertes < 5; ++muertes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(150, 700)(azar)));
    programa->terminar(SIGKILL);
    programa = std::make_unique<Programa>(std::vector<std::string>{});
    ASSERT_FALSE(programa->esperar(es_listo).empty());
  }
  escritor.join();

  Almacen almacen;
  std::int64_t mensajes = 0;
  prueba::esperar_hasta(
      [&] {
        mensajes = almacen.contar("SELECT COUNT(*) AS n FROM dulvo_mensajes");
        return mensajes >= TOTAL &&
               almacen.contar("SELECT COUNT(*) AS n FROM dulvo_inbox WHERE estado IN ('pending', 'processing')") == 0;
      },
      180s);
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
  EXPECT_EQ(mensajes, TOTAL);
  EXPECT_EQ(almacen.contar("SELECT COUNT(DISTINCT provider_message_id) AS n FROM dulvo_mensajes"), TOTAL);
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_inbox WHERE estado <> 'done'"), 0);
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_conversaciones"), 25);
}

// The outbound road: rows queued in the store leave through the pump's dispatch and the simulated child, which
// echoes each accepted send back through its journal as WhatsApp does; the drain's settlement marks them sent.

// A customer's conversation "cv_<n>" of agent a1.
void conversacion_de(tl_db::DbOwner& db, const std::string& n) {
  for (auto [sql, params] : {
           std::pair{"INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES (?, ?, ?, ?)",
                     json::array({"ct_" + n, "5068" + n + "@s.whatsapp.net", HORA, HORA})},
           std::pair{"INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
                     "VALUES (?, ?, 'a1', ?, ?)",
                     json::array({"cv_" + n, "ct_" + n, HORA, HORA})},
       }) {
    if (auto r = db.execute(sql, params); !r) throw std::runtime_error(r.error());
  }
}

// Outbound messages and their outbox rows, all in one transaction: (message id, text) into the conversation, each
// queued under the send key `clave` + its id.
std::vector<std::string> encolar(tl_db::DbOwner& db, const std::string& conversacion,
                                 const std::vector<std::pair<std::string, std::string>>& mensajes,
                                 const std::optional<std::pair<std::string, std::string>>& medio = std::nullopt,
                                 const std::string& clave = "t_") {
  std::vector<std::string> filas;
  auto hecho =
      db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) -> std::expected<void, std::string> {
        for (const auto& [id, texto] : mensajes) {
          const bool con_medio = medio && id == mensajes.front().first;
          auto r = tl_db::exec_on(
              tx,
              "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, content, "
              "media_path, media_mime, media_size, media_sha256, orden, created_at, updated_at) "
              "VALUES (?, ?, 'a1', 'outbound', 'pending', ?, ?, ?, ?, ?, ?, "
              "(SELECT coalesce(max(orden), 0) + 1 FROM dulvo_mensajes), ?, ?)",
              json::array({id, conversacion, con_medio ? "image" : "text", texto,
                           con_medio ? json(medio->first) : json(nullptr),
                           con_medio ? json("image/jpeg") : json(nullptr),
                           con_medio ? json(medio->second.size()) : json(nullptr),
                           con_medio ? json(std::string(64, 'a')) : json(nullptr), HORA, HORA}));
          if (!r) return std::unexpected(r.error());
          auto e = salida::encolar_en(tx, "a1", conversacion, id, clave + id, HORA);
          if (!e) return std::unexpected(e.error());
          filas.push_back(e->id);
        }
        return {};
      });
  if (!hecho) throw std::runtime_error(hecho.error());
  return filas;
}

TEST_F(BombeoEnLaApp, QueuedRowsLeaveThroughTheChildAndAreSentOnceTheirEchoComesBack) {
  const fs::path rastro = hogar_.hogar() / "testigo.jsonl";  // outside the data folder
  Programa programa({"--sembrar"});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  ensayo({{"testigo", rastro.string()}});
  Almacen almacen;
  conversacion_de(almacen.db(), "1");

  // One text: sent once echoed, and the interface hears of it once.
  const auto [fila] = std::array{encolar(almacen.db(), "cv_1", {{"m1", "Su pedido sale hoy"}})[0]};
  const auto enviada = [&](const std::string& id) {
    return almacen.leer("SELECT estado FROM dulvo_outbox WHERE id = '" + id + "'")[0]["estado"] == "sent";
  };
  ASSERT_TRUE(prueba::esperar_hasta([&] { return enviada(fila); }, 90s));
  const auto aviso_de_m1 = [](const json& l) {
    return es_aviso(l) && l["carga"].value("mensajeId", "") == "m1" && l["carga"].value("clase", "") == "actualizado";
  };
  ASSERT_EQ(programa.esperar(aviso_de_m1).size(), 1u);
  const auto filas = almacen.leer("SELECT provider_message_id, sent_at FROM dulvo_outbox WHERE id = '" + fila + "'");
  const std::string id = filas[0]["provider_message_id"];
  auto vistos = testigo(rastro);
  ASSERT_EQ(vistos.size(), 1u);
  EXPECT_EQ(vistos[0]["jid"], "50681@s.whatsapp.net");
  EXPECT_EQ(vistos[0]["texto"], "Su pedido sale hoy");
  EXPECT_EQ(vistos[0]["id"], id);
  EXPECT_EQ(almacen.contar("SELECT count(*) AS n FROM dulvo_mensajes WHERE provider_message_id = '" + id + "'"), 1)
      << "the echo is recognised as the program's own, not landed as a new message";

  // Seven due rows, one of them a sealed image lent to the child: five in one cycle, two in the next.
  const auto clave = llavero::clave_maestra();
  ASSERT_TRUE(clave);
  const std::string foto = "fotobytes-" + std::string(5000, 'f');
  const auto ruta = archivos::guardar_con("medios", "foto.bin", foto, clave->texto);
  ASSERT_TRUE(ruta);
  std::vector<std::pair<std::string, std::string>> siete;
  for (int i = 1; i <= 7; ++i) siete.emplace_back("s" + std::to_string(i), "respuesta " + std::to_string(i));
  const auto filas7 = encolar(almacen.db(), "cv_1", siete, std::pair{*ruta, foto});
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT count(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 8; }, 90s));
  vistos = testigo(rastro);
  ASSERT_EQ(vistos.size(), 8u);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(vistos[i]["texto"], "respuesta " + std::to_string(i));
  EXPECT_EQ(vistos[1]["medio_clase"], "imagen");
  EXPECT_EQ(vistos[1]["medio_mime"], "image/jpeg");
  // The echo can settle a row before the pump has written the line of the send it answers.
  std::string bitacora;
  EXPECT_TRUE(prueba::esperar_hasta(
      [&] {
        bitacora = prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log");
        return bitacora.contains("tipo=\"texto\" resultado=\"aceptado\" cantidad=4") &&
               bitacora.contains("tipo=\"texto\" resultado=\"aceptado\" cantidad=2");
      },
      30s))
      << bitacora;
  EXPECT_TRUE(!fs::exists(medio::dir_prestamos()) || fs::is_empty(medio::dir_prestamos()));

  // Refused every time: back after 120, 240, 360 and 480 s, then failed. The test moves the row's time up instead of
  // waiting it out.
  ensayo({{"testigo", rastro.string()}, {"resultado_envio", "rechazado"}, {"motivo_envio", "numero_bloqueado"}});
  const auto rechazada = encolar(almacen.db(), "cv_1", {{"r1", "no llegará"}})[0];
  for (int n = 1; n <= 5; ++n) {
    json f;
    ASSERT_TRUE(prueba::esperar_hasta(
        [&] {
          f = almacen.leer(
              "SELECT estado, attempts, last_error, next_attempt_at, attempt_started_at FROM dulvo_outbox "
              "WHERE id = '" +
              rechazada + "'")[0];
          return f["attempts"] == n && f["estado"] != "sending";
        },
        90s))
        << f;
    EXPECT_EQ(f["last_error"], "numero_bloqueado");
    if (n < 5) {
      EXPECT_EQ(f["estado"], "pending");
      const auto esperado =
          almacen.leer("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', '" + f["attempt_started_at"].get<std::string>() + "', '" +
                       std::to_string(120 * n) + " seconds') AS t")[0]["t"];
      EXPECT_EQ(f["next_attempt_at"], esperado);
      ASSERT_TRUE(almacen.db().execute("UPDATE dulvo_outbox SET next_attempt_at = attempt_started_at WHERE id = ?",
                                       json::array({rechazada})));
    } else {
      EXPECT_EQ(f["estado"], "failed");
    }
  }
  EXPECT_EQ(programa.terminar(SIGTERM), 0);
  EXPECT_EQ(testigo(rastro).size(), 13u);
  EXPECT_TRUE(!fs::exists(medio::dir_prestamos()) || fs::is_empty(medio::dir_prestamos()));
}

// A follow-up to a customer who said no is refused by the dispatch's gate before the child is called, while an
// ordinary reply queued beside it leaves.
TEST_F(BombeoEnLaApp, AFollowUpToACustomerWhoSaidNoNeverReachesTheChildWhileAReplyBesideItLeaves) {
  const fs::path rastro = hogar_.hogar() / "testigo.jsonl";
  Programa programa({"--sembrar"});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  ensayo({{"testigo", rastro.string()}});
  Almacen almacen;
  conversacion_de(almacen.db(), "1");
  conversacion_de(almacen.db(), "2");
  for (auto [sql, params] : {
           std::pair{"INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
                     "VALUES ('a1', 'seguimiento', 1, 1, ?)",
                     json::array({HORA})},
           std::pair{"UPDATE dulvo_contactos SET follow_up = 0 WHERE id = 'ct_2'", json::array()},
           std::pair{
               "INSERT INTO dulvo_seguimientos (id, conversacion_id, agente_id, ordinal, scheduled_for, vence_at, "
               "created_at, updated_at) VALUES ('fu-2', 'cv_2', 'a1', 1, ?, '2099-01-01T00:00:00.000Z', ?, ?)",
               json::array({HORA, HORA, HORA})},
       }) {
    ASSERT_TRUE(almacen.db().execute(sql, params)) << sql;
  }
  const auto seguimiento =
      encolar(almacen.db(), "cv_2", {{"1", "¿Le sigue interesando?"}}, std::nullopt, "followup:cv_2:")[0];
  const auto respuesta = encolar(almacen.db(), "cv_1", {{"r1", "Su pedido sale hoy"}})[0];
  const auto estado = [&](const std::string& id) {
    return almacen.leer("SELECT estado FROM dulvo_outbox WHERE id = '" + id + "'")[0]["estado"];
  };
  ASSERT_TRUE(
      prueba::esperar_hasta([&] { return estado(seguimiento) == "failed" && estado(respuesta) == "sent"; }, 90s));
  EXPECT_EQ(almacen.leer("SELECT last_error FROM dulvo_outbox WHERE id = '" + seguimiento + "'")[0]["last_error"],
            "seguimiento: no salió porque ya no estaba autorizado (pidio_no_escribir)");
  // A failed row is never handed out again, so the witness's lines are final for it.
  const auto vistos = testigo(rastro);
  ASSERT_EQ(vistos.size(), 1u);
  EXPECT_EQ(vistos[0]["texto"], "Su pedido sale hoy");
  EXPECT_EQ(programa.terminar(SIGTERM), 0);
}

// Killing the program at random moments while 500 rows are dispatched never sends a key twice: a row is sending under
// its reserved id before the child is called, and a sending row is never handed out again; one whose echo never
// came turns ambiguous once its window has passed (moved up here instead of waited out).
TEST_F(BombeoEnLaApp, KilledAtRandomMomentsWhileFiveHundredRowsAreDispatchedNoRowReachesTheChildTwice) {
  constexpr int TOTAL = 500;
  const fs::path rastro = hogar_.hogar() / "testigo.jsonl";
  std::mt19937 azar(static_cast<unsigned>(prueba::numero_de_entorno("TL_SEMILLA", 20261217)));
  auto programa = std::make_unique<Programa>(std::vector<std::string>{"--sembrar"});
  ASSERT_FALSE(programa->esperar(es_listo).empty());
  ensayo({{"testigo", rastro.string()}});
  {
    Almacen almacen;
    conversacion_de(almacen.db(), "2");
    std::vector<std::pair<std::string, std::string>> filas;
    for (int i = 0; i < TOTAL; ++i) filas.emplace_back("k" + std::to_string(i), "envio " + std::to_string(i));
    encolar(almacen.db(), "cv_2", filas);
  }
  for (int muertes = 0; muertes < 3; ++muertes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(1500, 4000)(azar)));
    programa->terminar(SIGKILL);
    programa = std::make_unique<Programa>(std::vector<std::string>{});
    ASSERT_FALSE(programa->esperar(es_listo).empty());
  }

  Almacen almacen;
  const auto cuantas = [&](std::string_view estados) {
    return almacen.contar("SELECT count(*) AS n FROM dulvo_outbox WHERE estado IN (" + std::string(estados) + ")");
  };
  ASSERT_TRUE(prueba::esperar_hasta([&] { return cuantas("'pending'") == 0; }, 300s)) << cuantas("'pending'");
  // What is still sending after the echoes of the live child came in was cut short by a kill.
  prueba::esperar_hasta([&] { return cuantas("'sending'") == 0; }, 10s);
  ASSERT_TRUE(almacen.db().execute(
      "UPDATE dulvo_outbox SET attempt_started_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-121 seconds') "
      "WHERE estado = 'sending'",
      json::array()));
  ASSERT_TRUE(prueba::esperar_hasta([&] { return cuantas("'sending'") == 0; }, 60s));
  EXPECT_EQ(programa->terminar(SIGTERM), 0);

  EXPECT_EQ(cuantas("'sent', 'ambiguous', 'failed'"), TOTAL);
  std::map<std::string, int> veces;
  for (const json& e : testigo(rastro)) ++veces[e.value("texto", "")];
  for (const auto& [texto, n] : veces) EXPECT_EQ(n, 1) << texto << " reached the child " << n << " times";
  EXPECT_LE(veces.size(), static_cast<std::size_t>(TOTAL));
  // A row is sent only once the child took it; one the child never saw was cut short between its authorisation and
  // its send, and stays ambiguous.
  EXPECT_LE(cuantas("'sent'"), static_cast<std::int64_t>(veces.size()));
  EXPECT_GE(cuantas("'sent'"), TOTAL - 20) << "a kill can cut short only the row in hand and the echoes in flight";
}

TEST_F(BombeoEnLaApp, AProgramKilledBetweenAnEMailNoticesReservationAndItsOutcomeNeverSendsItAgain) {
  const prueba_correo::Certificados certs;
  const auto confianza = prueba::Entorno("SSL_CERT_FILE", certs.cert().string());
  prueba::DirTemporal dir;
  auto programa = std::make_unique<Programa>(std::vector<std::string>{"--sembrar"});
  ASSERT_FALSE(programa->esperar(es_listo).empty());
  Almacen almacen;
  conversacion_de(almacen.db(), "1");
  // An entry that is no address keeps the e-mail channel's marker, which every planning pass refreshes: the sign
  // that the notice worker's cycles run.
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_config (agente_id, send_to_human_email, updated_at) VALUES ('a1', ?, ?)",
      json::array({R"(["dueno@negocio.cr", "no-es-correo"])", HORA})));
  const auto maestra = llavero::clave_maestra();
  ASSERT_TRUE(maestra) << maestra.error();
  const auto aviso = [&](const std::string& col) {
    return almacen
        .leer("SELECT " + col +
              " AS v FROM dulvo_habilidad_avisos WHERE canal = 'correo' AND destino = 'dueno@negocio.cr'")
        .at(0)["v"];
  };
  const auto marca = [&] {
    const auto f =
        almacen.leer("SELECT updated_at AS v FROM dulvo_habilidad_avisos WHERE canal = 'correo' AND destino = ''");
    return f.empty() ? std::string() : f[0]["v"].get<std::string>();
  };
  {
    // A server that takes the connection and never answers holds the send after its reservation.
    prueba_correo::Par mudo(prueba_correo::argumentos_crudo("silencio", certs, dir.ruta() / "registro"));
    ASSERT_TRUE(correo::guardar(almacen.db(), prueba_correo::config_para(mudo.puerto(), correo::Seguridad::ninguna),
                                "clave-smtp", maestra->texto));
    ASSERT_TRUE(almacen.db().execute(
        "INSERT INTO dulvo_habilidad_eventos (id, conversacion_id, agente_id, tipo, detalle, cuerpo, created_at) "
        "VALUES ('ped_1:pedido_creado', 'cv_1', 'a1', 'pedido_creado', 'd', 'Tirsa Dulvo', ?)",
        json::array({HORA})));
    ASSERT_TRUE(prueba::esperar_hasta(
        [&] {
          const auto f = almacen.leer(
              "SELECT estado AS v FROM dulvo_habilidad_avisos WHERE destino = "
              "'dueno@negocio.cr'");
          return !f.empty() && f[0]["v"] == "incierto" &&
                 prueba::leer_archivo(dir.ruta() / "registro").contains("conectado");
        },
        90s));
    EXPECT_EQ(programa->terminar(SIGKILL), 128 + SIGKILL);
  }  // the silent peer ends once the killed program's connection is gone
  EXPECT_EQ(aviso("intentos"), 1);

  prueba::DirTemporal buzon;
  prueba_correo::Par smtp(prueba_correo::argumentos_aiosmtpd("smtps", certs, buzon.ruta(), "dueno", "clave-smtp"));
  ASSERT_TRUE(correo::guardar(almacen.db(), prueba_correo::config_para(smtp.puerto(), correo::Seguridad::tls),
                              "clave-smtp", maestra->texto));
  const std::string antes = marca();
  programa = std::make_unique<Programa>(std::vector<std::string>{"--sembrar"});
  ASSERT_FALSE(programa->esperar(es_listo).empty());
  // Two more passes: the first cycle after the restart has ended once the second one plans.
  std::string vista = antes;
  for (int pasadas = 0; pasadas < 2; ++pasadas) {
    ASSERT_TRUE(prueba::esperar_hasta(
        [&] {
          const std::string ahora = marca();
          if (ahora == vista) return false;
          vista = ahora;
          return true;
        },
        90s));
  }
  EXPECT_EQ(aviso("estado"), "incierto");
  EXPECT_EQ(aviso("intentos"), 1);
  EXPECT_TRUE(prueba_correo::mensajes_guardados(buzon.ruta()).empty());
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

TEST_F(BombeoEnLaApp, AHandOversNoticesLeaveThroughTheChildToEveryBusinessNumberButTheCustomers) {
  const fs::path rastro = hogar_.hogar() / "testigo.jsonl";  // outside the data folder
  Programa programa({"--sembrar"});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  ensayo({{"testigo", rastro.string()}});
  Almacen almacen;
  conversacion_de(almacen.db(), "1");  // the customer 50681
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_config (agente_id, send_to_human_whatsapp_number, send_to_human_whatsapp_message, "
      "updated_at) VALUES ('a1', ?, 'Un cliente pasó a una persona', ?) ON CONFLICT (agente_id) DO UPDATE SET "
      "send_to_human_whatsapp_number = excluded.send_to_human_whatsapp_number, "
      "send_to_human_whatsapp_message = excluded.send_to_human_whatsapp_message",
      json::array({R"(["+506 8800-0001", "50681", "50688000002"])", HORA})));

  const auto abierto = almacen.db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [](tl_db::Conexion& tx) {
    return handoff::abrir_dentro(tx, "ho_000000000000000000000001", "a1", "cv_1", std::nullopt, "agente",
                                 "pide una persona", {}, HORA);
  });
  ASSERT_TRUE(abierto) << abierto.error();
  EXPECT_EQ(abierto->first.avisos, 2u);
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT count(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 2; }, 90s));
  std::set<std::string> destinos;
  for (const json& visto : testigo(rastro)) {
    EXPECT_EQ(visto["texto"], "Un cliente pasó a una persona");
    destinos.insert(visto["jid"].get<std::string>());
  }
  EXPECT_EQ(destinos, (std::set<std::string>{"50688000001@s.whatsapp.net", "50688000002@s.whatsapp.net"}));
}

}  // namespace
