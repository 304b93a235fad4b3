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
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "base/rutas.h"
#include "src/canal/bombeo.h"
#include "src/canal/canal.h"
#include "src/canal/operaciones.h"
#include "src/cola/turno.h"
#include "src/correo/cuenta.h"
#include "src/handoff/abrir.h"
#include "src/motor/motor.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/db.h"
#include "src/nucleo/llavero.h"
#include "src/nucleo/reposo.h"
#include "src/respuesta/persona_textos.h"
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
      std::lock_guard l(c->ciclo());
      ASSERT_TRUE(c->arrancar_sin_ciclo());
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

// The reply road end to end: a customer writes, the pump seeds a reply worker, the worker waits out the debounce and
// runs the reply turn with the fake engine (tests/fakes/motor.js linked as the owner's ~/.local/bin/claude), the reply
// is settled and the pump hands it to the simulated child, whose echo marks it sent.
class RespuestaEnLaApp : public ::testing::Test {
 protected:
  void SetUp() override { prueba::motor_falso(hogar_.hogar()); }

  // The fake engine answers every prompt with `respuesta`.
  void responde(const std::string& respuesta) {
    prueba::escenario_motor(hogar_.hogar(), json{{"modo", "fijo"}, {"respuesta", respuesta}}.dump());
  }

  // Starts the program, gives agent a1 its instructions and a proven engine, and has the child keep its sends.
  std::unique_ptr<Programa> arrancar() {
    auto programa = std::make_unique<Programa>(std::vector<std::string>{"--sembrar"});
    if (programa->esperar(es_listo).empty()) throw std::runtime_error("el programa no arrancó");
    ensayo({{"testigo", rastro_.string()}});
    Almacen almacen;
    if (auto r = almacen.db().execute("UPDATE dulvo_agentes SET context = ? WHERE id = 'a1'",
                                      json::array({"Panadería Lirio. Abrimos a las 9 de la mañana."}));
        !r) {
      throw std::runtime_error(r.error());
    }
    motor::Fila sano = motor::fila_sin_medicion("claude", HORA);
    sano.estado = motor::Estado::disponible;
    if (auto r = motor::guardar(almacen.db(), sano); !r) throw std::runtime_error(r.error());
    return programa;
  }

  prueba::HogarTemporal hogar_;
  const fs::path rastro_ = hogar_.hogar() / "testigo.jsonl";
};

TEST_F(RespuestaEnLaApp, ACustomersTextIsAnsweredOnceWithAGroundedReplyThatTheChildSendsAndTheBurstIsCovered) {
  responde(
      "¡Hola! Abrimos a las 9.\n<<<FUENTES>>>\n[{\"frase\": \"Abrimos a las 9.\", \"fuente\": \"Indicaciones del "
      "negocio\", \"cita\": \"Abrimos a las 9 de la mañana\"}]");
  auto programa = arrancar();
  Almacen almacen;
  const auto escrito = std::chrono::steady_clock::now();
  inyectar("r1", texto_de_cliente("3EB0R1", "50688881111", "¿A qué hora abren?"));

  // The row's states as seen while waiting: a subsequence of pending, sending, sent.
  std::vector<std::string> estados;
  std::optional<std::chrono::steady_clock::duration> hasta_el_envio;
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        if (!hasta_el_envio && fs::exists(rastro_) && !testigo(rastro_).empty()) {
          hasta_el_envio = std::chrono::steady_clock::now() - escrito;
        }
        const auto f = almacen.leer("SELECT estado FROM dulvo_outbox");
        if (f.empty()) return false;
        const std::string e = f[0]["estado"];
        if (estados.empty() || estados.back() != e) estados.push_back(e);
        return e == "sent";
      },
      120s));
  const std::vector<std::string> orden = {"pending", "sending", "sent"};
  auto it = orden.begin();
  for (const auto& e : estados) {
    it = std::find(it, orden.end(), e);
    ASSERT_NE(it, orden.end()) << "states out of order: " << json(estados);
  }

  const auto envios = testigo(rastro_);
  ASSERT_EQ(envios.size(), 1u);
  EXPECT_EQ(envios[0]["jid"], "50688881111@s.whatsapp.net");
  const auto salientes = almacen.leer("SELECT id, content, metadata FROM dulvo_mensajes WHERE direction = 'outbound'");
  ASSERT_EQ(salientes.size(), 1u);
  EXPECT_EQ(envios[0]["texto"], salientes[0]["content"]);
  EXPECT_TRUE(envios[0]["texto"].get<std::string>().contains("Abrimos a las 9.")) << envios[0];
  EXPECT_FALSE(envios[0]["texto"].get<std::string>().contains("FUENTES")) << envios[0];
  const json cerebro = json::parse(salientes[0]["metadata"].get<std::string>())["cerebro"];
  ASSERT_FALSE(cerebro["fuentes"].empty()) << cerebro;
  EXPECT_EQ(cerebro["fuentes"][0]["cita"], "Abrimos a las 9 de la mañana");

  const auto entrada = almacen.leer(
      "SELECT i.id, i.covered_by, m.conversacion_id FROM dulvo_inbox i "
      "JOIN dulvo_mensajes m ON m.id = i.mensaje_id");
  ASSERT_EQ(entrada.size(), 1u);
  EXPECT_EQ(entrada[0]["covered_by"], cola::turno_de(entrada[0]["conversacion_id"], {entrada[0]["id"]}));
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
  ASSERT_TRUE(hasta_el_envio);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*hasta_el_envio).count();
  // The figure for the report: from the customer's text to the child's send, less the 12 s of silence it waits.
  std::cout << "[ medida ] del texto al envío sin la espera: " << ms - 12'000 << " ms\n";
}

TEST_F(RespuestaEnLaApp, AnEngineThatAsksForAPersonTurnsTheConversationManualAndTheAgentSendsNothingOfItsOwn) {
  responde("[PASAR_A_HUMANO] el cliente pide hablar con el dueño");
  auto programa = arrancar();
  Almacen almacen;
  inyectar("h1", texto_de_cliente("3EB0H1", "50688882222", "Quiero hablar con el dueño"));
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_handoff WHERE resolved_at IS NULL") == 1; }, 120s));
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_conversaciones WHERE automatic = 0"), 1);
  EXPECT_EQ(almacen.leer("SELECT motivo FROM dulvo_handoff")[0]["motivo"], "el cliente pide hablar con el dueño");
  for (const auto& f : almacen.leer("SELECT content FROM dulvo_mensajes WHERE direction = 'outbound'")) {
    EXPECT_FALSE(f["content"].get<std::string>().contains("PASAR_A_HUMANO")) << f;
  }
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

// The agent's settings exactly as the settings form writes them (the journey's bullets and link as plain text, the
// form of address, a Dominican number with its country code and a dash) are what the reply turn and the hand-over
// read: the engine's prompt carries the journey and the "vos" rule, and the notice reaches that number.
TEST_F(RespuestaEnLaApp, TheSettingsAsTheFormStoresThemReachThePromptAndTheHandOverNotice) {
  const fs::path prompts = hogar_.hogar() / "prompts.jsonl";
  prueba::escenario_motor(hogar_.hogar(), json{{"modo", "fijo"},
                                               {"respuesta", "[PASAR_A_HUMANO] el cliente pide hablar con el dueño"},
                                               {"prompts", prompts.string()}}
                                              .dump());
  auto programa = arrancar();
  Almacen almacen;
  const std::string recorrido = "• Saludar\n• Mostrar precios\nVer el Catálogo (https://tienda.test/catalogo)";
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_config (agente_id, customer_journey, pronoun_type, send_to_human_whatsapp_number, "
      "send_to_human_whatsapp_message, updated_at) VALUES ('a1', ?, 'vos', ?, ?, ?)",
      json::array({recorrido, R"(["1-8095551234"])", "Un cliente pide una persona.", HORA})));

  inyectar("f1", texto_de_cliente("3EB0F1", "50688886666", "Quiero hablar con alguien"));
  const auto aviso = [&] {
    for (const json& visto : fs::exists(rastro_) ? testigo(rastro_) : std::vector<json>{}) {
      if (visto["jid"] == "18095551234@s.whatsapp.net") return visto;
    }
    return json();
  };
  ASSERT_TRUE(prueba::esperar_hasta([&] { return !aviso().is_null(); }, 120s)) << json(testigo(rastro_));
  EXPECT_EQ(aviso()["texto"], "Un cliente pide una persona.");

  // The turn asks the engine more than once (what to look up, then the reply): the reply's prompt holds both.
  std::istringstream lineas(prueba::leer_archivo(prompts));
  std::vector<std::string> vistos;
  for (std::string linea; std::getline(lineas, linea);) vistos.push_back(json::parse(linea).get<std::string>());
  EXPECT_TRUE(std::ranges::any_of(vistos, [&](const std::string& p) {
    return p.contains(recorrido) && p.contains(persona::textos::PRONOMBRE_VOS);
  })) << json(vistos).dump(2);
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

TEST_F(RespuestaEnLaApp, AnOwnersReplyFromTheLinkedPhoneDuringTheDebounceKeepsTheAgentOutAndCoversTheBurst) {
  responde("Abrimos a las 9.");
  auto programa = arrancar();
  Almacen almacen;
  inyectar("o1", texto_de_cliente("3EB0O1", "50688883333", "¿Abren hoy?"));
  ASSERT_FALSE(programa->esperar(es_aviso).empty());
  // The owner answers from the phone the channel is linked to, well within the 12 s the worker waits.
  inyectar("o2", json{{"record",
                       {{"key", {{"remoteJid", "50688883333@s.whatsapp.net"}, {"fromMe", true}, {"id", "3EB0O2"}}},
                        {"message", {{"conversation", "Sí, hoy abrimos, te atiendo yo"}}},
                        {"messageTimestamp", 1765868401}}}});
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_inbox WHERE from_me = 0 AND covered_by IS NOT NULL") ==
               1;
      },
      120s));
  const auto fila = almacen.leer("SELECT covered_by FROM dulvo_inbox WHERE from_me = 0")[0];
  EXPECT_TRUE(fila["covered_by"].get<std::string>().starts_with("dueno:")) << fila;
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox"), 0) << "the agent sent nothing";
  const std::string bitacora = prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log");
  EXPECT_TRUE(bitacora.contains("cola_dueno_contesto")) << bitacora;
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

// A change of control as the interface records it: the event for the next control version, then the flag.
void control(Almacen& almacen, const std::string& tipo, int automatic) {
  for (auto [sql, params] : {
           std::pair{"INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq, created_at) "
                     "SELECT id, agente_id, ?, 'operador', automatic_seq + 1, ? FROM dulvo_conversaciones",
                     json::array({tipo, HORA})},
           std::pair{"UPDATE dulvo_conversaciones SET automatic = ?", json::array({automatic})},
       }) {
    if (auto r = almacen.db().execute(sql, params); !r) throw std::runtime_error(r.error());
  }
}

// A reply that a person's take-over stops while the child cannot take sends gives the customer's message back: once
// the conversation is the agent's again it is answered under a new turn, and the child gets that one reply.
TEST_F(RespuestaEnLaApp, AReplyStoppedByATakeOverIsAnsweredAfreshWhenTheConversationComesBack) {
  responde(
      "¡Hola! Abrimos a las 9.\n<<<FUENTES>>>\n[{\"frase\": \"Abrimos a las 9.\", \"fuente\": \"Indicaciones del "
      "negocio\", \"cita\": \"Abrimos a las 9 de la mañana\"}]");
  auto programa = arrancar();
  ensayo({{"testigo", rastro_.string()}, {"rechazar", {{"id_envio", "prueba"}}}});
  Almacen almacen;
  inyectar("d1", texto_de_cliente("3EB0D1", "50688884444", "¿A qué hora abren?"));
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'pending'") == 1 &&
               almacen.contar("SELECT COUNT(*) AS n FROM dulvo_inbox WHERE from_me = 0 AND covered_by IS NOT NULL") ==
                   1;
      },
      120s));
  const std::string primero = almacen.leer("SELECT covered_by FROM dulvo_inbox WHERE from_me = 0")[0]["covered_by"];

  // The owner takes the conversation; the child takes sends again.
  control(almacen, "toma", 0);
  ensayo({{"testigo", rastro_.string()}});
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'failed'") == 1 &&
               almacen.contar("SELECT COUNT(*) AS n FROM dulvo_inbox WHERE from_me = 0 AND covered_by IS NULL") == 1;
      },
      120s));
  EXPECT_FALSE(fs::exists(rastro_) && !testigo(rastro_).empty()) << "nothing reached the child while it was manual";

  // Handed back: the message is answered anew and that reply leaves.
  control(almacen, "devolucion", 1);
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 1; }, 120s));
  const auto envios = testigo(rastro_);
  ASSERT_EQ(envios.size(), 1u);
  EXPECT_TRUE(envios[0]["texto"].get<std::string>().contains("Abrimos a las 9.")) << envios[0];
  const std::string segundo = almacen.leer("SELECT covered_by FROM dulvo_inbox WHERE from_me = 0")[0]["covered_by"];
  EXPECT_NE(segundo, primero);
  EXPECT_TRUE(segundo.starts_with("t_")) << segundo;
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox"), 2);
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

// The agent's sendable files, uploaded the way the interface's port stores them: sealed in "enviables" under the
// row's id and its type's extension, with the digest and size of the plain bytes.
class ArchivosEnLaApp : public RespuestaEnLaApp {
 protected:
  struct Subido {
    std::string id;
    std::string ruta;
    std::string bytes;
  };

  Subido subir(Almacen& almacen, const std::string& nombre, const std::string& mime, const std::string& descripcion,
               const std::string& bytes) {
    const auto clave = llavero::clave_maestra();
    if (!clave) throw std::runtime_error(clave.error());
    const std::string id = "af_" + std::to_string(++subidos_);
    const auto ruta =
        archivos::guardar_con("enviables", id + (mime == "application/pdf" ? ".pdf" : ".png"), bytes, clave->texto);
    if (!ruta) throw std::runtime_error(ruta.error());
    if (auto r = almacen.db().execute(
            "INSERT INTO dulvo_agente_archivos (id, agente_id, nombre, descripcion, local_path, mime_type, size, "
            "sha256, created_at, updated_at) VALUES (?, 'a1', ?, ?, ?, ?, ?, ?, ?, ?)",
            json::array({id, nombre, descripcion, *ruta, mime, bytes.size(), hex::sha256(bytes), HORA, HORA}));
        !r) {
      throw std::runtime_error(r.error());
    }
    return {id, *ruta, bytes};
  }

  // A PDF of a bit more than 1 MiB and a small PNG, as bytes that are not text.
  static std::string relleno(std::string_view cabecera, std::size_t largo) {
    std::string b(cabecera);
    std::mt19937 azar(7);
    while (b.size() < largo) b.push_back(static_cast<char>(azar()));
    return b;
  }

  void responde_con_archivos() {
    prueba::escenario_motor(
        hogar_.hogar(), json{{"modo", "fijo"},
                             {"respuesta", "Acá va.\n[enviar_archivo:  «LISTA de precios» ]\n[ENVIAR_ARCHIVO: logo]"},
                             {"prompts", prompts_.string()}}
                            .dump());
  }

  // The files of the media container, by full path.
  static std::set<std::string> medios() {
    std::set<std::string> r;
    const fs::path dir = tl::data_dir() / "medios";
    if (!fs::exists(dir)) return r;
    for (const auto& e : fs::directory_iterator(dir)) r.insert(e.path().string());
    return r;
  }

  const fs::path prompts_ = hogar_.hogar() / "prompts.txt";
  int subidos_ = 0;
};

TEST_F(ArchivosEnLaApp, RequestedFilesFollowTheReplyAsADocumentAndAnImageWithTheirOwnKeys) {
  responde_con_archivos();
  auto programa = arrancar();
  Almacen almacen;
  const auto pdf = subir(almacen, "Lista de precios", "application/pdf", "Precios de diciembre",
                         relleno("%PDF-1.7\n", (1u << 20) + 321));
  const auto png = subir(almacen, "logo", "image/png", "", relleno("\x89PNG\r\n\x1a\n", 4000));
  inyectar("f1", texto_de_cliente("3EB0F1", "50688884444", "¿Me pasás la lista de precios y el logo?"));

  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT count(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 3; }, 120s));
  const auto envios = testigo(rastro_);
  ASSERT_EQ(envios.size(), 3u);
  EXPECT_EQ(envios[0]["texto"], "Acá va.");
  EXPECT_FALSE(envios[0].contains("medio_clase"));
  EXPECT_EQ(envios[1]["medio_clase"], "documento");
  EXPECT_EQ(envios[1]["medio_mime"], "application/pdf");
  EXPECT_EQ(envios[1]["medio_nombre"], "Lista de precios.pdf");
  EXPECT_EQ(envios[1]["medio_bytes"], pdf.bytes.size());
  EXPECT_EQ(envios[2]["medio_clase"], "imagen");
  EXPECT_EQ(envios[2]["medio_mime"], "image/png");
  EXPECT_FALSE(envios[2].contains("medio_nombre"));
  EXPECT_EQ(envios[2]["medio_bytes"], png.bytes.size());

  const auto filas = almacen.leer(
      "SELECT m.id, m.conversacion_id, m.message_type, m.content, m.metadata, m.media_path, m.orden, "
      "o.idempotency_key, o.control_seq FROM dulvo_mensajes m JOIN dulvo_outbox o ON o.mensaje_id = m.id "
      "WHERE m.direction = 'outbound' ORDER BY m.orden");
  ASSERT_EQ(filas.size(), 3u);
  EXPECT_EQ(filas[0]["content"], "Acá va.");
  EXPECT_EQ(filas[1]["orden"], filas[0]["orden"].get<std::int64_t>() + 1);
  EXPECT_EQ(filas[2]["orden"], filas[0]["orden"].get<std::int64_t>() + 2);
  EXPECT_EQ(filas[1]["message_type"], "document");
  EXPECT_EQ(filas[1]["content"], "Lista de precios.pdf");
  EXPECT_EQ(
      filas[1]["metadata"],
      R"({"archivo_del_agente":true,"media":{"file_name":"Lista de precios.pdf","mime_type":"application/pdf"}})");
  EXPECT_EQ(filas[2]["message_type"], "image");
  EXPECT_EQ(filas[2]["metadata"], R"({"archivo_del_agente":true})");
  for (const auto& f : filas) EXPECT_EQ(f["control_seq"], filas[0]["control_seq"]) << f;

  const std::string conversacion = filas[0]["conversacion_id"];
  const std::string turno = almacen.leer("SELECT covered_by FROM dulvo_inbox WHERE from_me = 0")[0]["covered_by"];
  EXPECT_EQ(filas[1]["idempotency_key"], hex::sha256("baileys|" + conversacion + "|turn:" + turno + "#archivo1"));
  EXPECT_EQ(filas[2]["idempotency_key"], hex::sha256("baileys|" + conversacion + "|turn:" + turno + "#archivo2"));
  // The copies are the messages' own media, and nothing else was left behind.
  EXPECT_EQ(medios(), (std::set<std::string>{filas[1]["media_path"], filas[2]["media_path"]}));

  std::string prompt;
  for (const json& p : testigo(prompts_)) prompt += p.get<std::string>();
  EXPECT_TRUE(prompt.contains("## Archivos que podés mandarle al cliente\n")) << prompt;
  EXPECT_TRUE(prompt.contains("\n- «Lista de precios» (PDF): Precios de diciembre\n- «logo» (imagen)\n")) << prompt;
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

TEST_F(ArchivosEnLaApp, AFileWhoseSealWasTamperedWithStaysHomeAndTheReplyAndTheOtherFileStillGo) {
  responde_con_archivos();
  auto programa = arrancar();
  Almacen almacen;
  const auto pdf = subir(almacen, "Lista de precios", "application/pdf", "", relleno("%PDF-1.7\n", 50'000));
  const auto png = subir(almacen, "logo", "image/png", "", relleno("\x89PNG\r\n\x1a\n", 3000));
  {
    std::fstream f(pdf.ruta, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-100, std::ios::end);
    const char c = static_cast<char>(f.peek());
    f.put(static_cast<char>(c ^ 0x01));
  }
  inyectar("g1", texto_de_cliente("3EB0G1", "50688885555", "¿Me pasás la lista y el logo?"));
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT count(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 2; }, 120s));
  const auto envios = testigo(rastro_);
  ASSERT_EQ(envios.size(), 2u);
  EXPECT_EQ(envios[0]["texto"], "Acá va.");
  EXPECT_EQ(envios[1]["medio_clase"], "imagen");
  EXPECT_EQ(envios[1]["medio_bytes"], png.bytes.size());
  EXPECT_EQ(almacen.contar("SELECT count(*) AS n FROM dulvo_mensajes WHERE message_type = 'document'"), 0);
  EXPECT_EQ(medios().size(), 1u);
  // The log masks the file's id by its key, with a marker of this run only: one event, for the one file.
  const std::string bitacora = prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log");
  std::size_t veces = 0;
  for (auto p = bitacora.find("evento=\"archivo_del_agente_no_sale\" archivo=[pii#"); p != std::string::npos;
       p = bitacora.find("evento=\"archivo_del_agente_no_sale\"", p + 1)) {
    ++veces;
  }
  EXPECT_EQ(veces, 1u) << bitacora;
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

TEST_F(RespuestaEnLaApp, AConfirmedOrderMarkRecordsTheOrderOnceAndTheChildGetsThePaymentLink) {
  const std::string enlace = "https://pagos.lirio.cr/pagar?tienda=7";
  const fs::path prompts = hogar_.hogar() / "prompts.jsonl";
  const auto contesta = [&](const std::string& respuesta) {
    prueba::escenario_motor(hogar_.hogar(),
                            json{{"modo", "fijo"}, {"respuesta", respuesta}, {"prompts", prompts.string()}}.dump());
  };
  contesta(
      "Perfecto, Ana.\n[HABILIDAD: ecommerce {\"pedido\": \"2 tortas de chocolate\", \"nombre\": \"Ana\", "
      "\"correo\": \"ana@correo.cr\", \"pagado\": \"sí\"}]");
  auto programa = arrancar();
  Almacen almacen;
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, settings, revision, updated_at) VALUES "
      "('a1', 'ecommerce', 1, ?, 1, ?), ('a1', 'crm', 1, '{}', 1, ?)",
      json::array({json{{"payment_url", enlace}}.dump(), HORA, HORA})));
  const auto enviados = [&](std::int64_t n) {
    return prueba::esperar_hasta(
        [&] { return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == n; }, 120s);
  };

  inyectar("p1", texto_de_cliente("3EB0P1", "50688884444", "Quiero 2 tortas de chocolate, soy Ana, ana@correo.cr"));
  ASSERT_TRUE(enviados(1));
  const auto envios = testigo(rastro_);
  ASSERT_EQ(envios.size(), 1u);
  EXPECT_EQ(envios[0]["texto"], "Perfecto, Ana.\n\nPodés completar tu pedido y pagarlo en este enlace: " + enlace);

  const std::string conv = almacen.leer("SELECT id FROM dulvo_conversaciones")[0]["id"];
  EXPECT_EQ(almacen.leer("SELECT datos FROM dulvo_habilidad_datos")[0]["datos"],
            R"({"correo":"ana@correo.cr","nombre":"Ana"})");
  EXPECT_EQ(
      almacen.leer(
          "SELECT c.email FROM dulvo_contactos c JOIN dulvo_conversaciones v ON v.contacto_id = c.id")[0]["email"],
      "ana@correo.cr");
  const auto pedidos = almacen.leer("SELECT id FROM dulvo_habilidad_pedidos");
  ASSERT_EQ(pedidos.size(), 1u);
  const std::string id = "ped_" + hex::sha256(conv + "|2 tortas de chocolate").substr(0, 32);
  EXPECT_EQ(pedidos[0]["id"], id);
  const auto eventos = almacen.leer("SELECT id, cuerpo FROM dulvo_habilidad_eventos");
  ASSERT_EQ(eventos.size(), 1u);
  EXPECT_EQ(eventos[0]["id"], id + ":pedido_creado");
  const std::string cuerpo = eventos[0]["cuerpo"];
  EXPECT_EQ(std::count(cuerpo.begin(), cuerpo.end(), '\n'), 11) << cuerpo;
  EXPECT_TRUE(cuerpo.starts_with("Tirsa Dulvo\n") && cuerpo.contains("\nCorreo: ana@correo.cr\n")) << cuerpo;
  const std::string bitacora = prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log");
  EXPECT_TRUE(bitacora.contains("evento=\"habilidad_pedido_rechazado\" habilidad=\"ecommerce\"")) << bitacora;

  // The customer confirms the same order in other words: no second order or event, and the prompt carries the
  // skills block, Ana's data in a fence and the order already sent to payment.
  contesta("Listo.\n[HABILIDAD: ecommerce {\"pedido\": \"2  Tortas de CHOCOLATE\"}]");
  inyectar("p2", texto_de_cliente("3EB0P2", "50688884444", "Sí, confirmo"));
  ASSERT_TRUE(enviados(2));
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_habilidad_pedidos"), 1);
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_habilidad_eventos"), 1);
  bool visto = false;
  for (const json& p : testigo(prompts)) {
    const std::string t = p.get<std::string>();
    if (!t.contains("Sí, confirmo")) continue;
    const auto valla = t.find("<datos_");
    visto = t.contains("## Habilidades del agente") && valla != std::string::npos &&
            t.find("- correo: ana@correo.cr\n- nombre: Ana\n</datos_", valla) != std::string::npos &&
            t.contains("No los vuelvas a mandar si el cliente no cambia el pedido:\n- 2 tortas de chocolate\n");
    if (visto) break;
  }
  EXPECT_TRUE(visto) << prueba::leer_archivo(prompts);
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

TEST_F(RespuestaEnLaApp, AnInterestMarkRecordsOneOpportunityAndTheChildGetsOnlyTheReply) {
  responde(
      "Sí, la tenemos en azul.\n[CRM_INTERES]{\"motivo\": \"Precio\", \"resumen\": \"Pregunta por la remera\", "
      "\"productos\": [\"remera azul\"]}[/CRM_INTERES]");
  auto programa = arrancar();
  Almacen almacen;
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, settings, revision, updated_at) VALUES "
      "('a1', 'crm', 1, '{}', 1, ?)",
      json::array({HORA})));
  inyectar("i1", texto_de_cliente("3EB0I1", "50688886666", "¿La remera viene en azul? ¿Cuánto sale?"));
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 1; }, 120s));
  const auto envios = testigo(rastro_);
  ASSERT_EQ(envios.size(), 1u);
  EXPECT_EQ(envios[0]["texto"], "Sí, la tenemos en azul.");
  EXPECT_EQ(almacen.leer("SELECT content FROM dulvo_mensajes WHERE direction = 'outbound'")[0]["content"],
            "Sí, la tenemos en azul.");
  const auto oportunidades = almacen.leer(
      "SELECT o.productos FROM dulvo_crm_oportunidades o JOIN dulvo_conversaciones c ON c.id = o.conversacion_id");
  ASSERT_EQ(oportunidades.size(), 1u);
  EXPECT_EQ(oportunidades[0]["productos"], R"(["remera azul"])");
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

TEST_F(RespuestaEnLaApp, AnOrdersNoticeReachesTheOwnerOnceByEMailAndOnceThroughTheChildOnWhatsApp) {
  const prueba_correo::Certificados certs;
  const auto confianza = prueba::Entorno("SSL_CERT_FILE", certs.cert().string());  // the program inherits it
  prueba::DirTemporal buzon;
  prueba_correo::Par smtp(prueba_correo::argumentos_aiosmtpd("smtps", certs, buzon.ruta(), "dueno", "clave-smtp"));
  responde("Perfecto, Ana.\n[HABILIDAD: ecommerce {\"pedido\": \"2 tortas de chocolate\"}]");
  auto programa = arrancar();
  Almacen almacen;
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, settings, revision, updated_at) VALUES "
      "('a1', 'ecommerce', 1, ?, 1, ?)",
      json::array({json{{"payment_url", "https://pagos.lirio.cr/pagar"}}.dump(), HORA})));
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_config (agente_id, send_to_human_email, send_to_human_whatsapp_number, updated_at) "
      "VALUES ('a1', ?, ?, ?)",
      json::array({R"(["Dueno@Negocio.CR "])", R"(["+506 8800-0009"])", HORA})));
  const auto maestra = llavero::clave_maestra();
  ASSERT_TRUE(maestra) << maestra.error();
  ASSERT_TRUE(correo::guardar(almacen.db(), prueba_correo::config_para(smtp.puerto(), correo::Seguridad::tls),
                              "clave-smtp", maestra->texto));

  inyectar("a1", texto_de_cliente("3EB0A1", "50688885555", "Quiero 2 tortas de chocolate"));
  // The reply and the notice leave through the child; the e-mail notice through the server.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 2 &&
               almacen.contar("SELECT COUNT(*) AS n FROM dulvo_habilidad_avisos WHERE estado = 'enviado'") == 1;
      },
      120s));
  const auto eventos = almacen.leer("SELECT id, cuerpo FROM dulvo_habilidad_eventos");
  ASSERT_EQ(eventos.size(), 1u);
  const std::string cuerpo = eventos[0]["cuerpo"];
  EXPECT_EQ(std::count(cuerpo.begin(), cuerpo.end(), '\n'), 11) << cuerpo;

  const auto correos = prueba_correo::mensajes_guardados(buzon.ruta());
  ASSERT_EQ(correos.size(), 1u);
  EXPECT_EQ(json::parse(prueba::leer_archivo(buzon.ruta() / "1.json"))["para"], json::array({"dueno@negocio.cr"}));

  json aviso;
  for (const json& visto : testigo(rastro_)) {
    if (visto["jid"] == "50688000009@s.whatsapp.net") aviso = visto;
  }
  EXPECT_EQ(aviso["texto"], cuerpo);
  EXPECT_EQ(almacen.leer("SELECT ct.name AS n FROM dulvo_outbox o JOIN dulvo_conversaciones cv ON cv.id = "
                         "o.conversacion_id JOIN dulvo_contactos ct ON ct.id = cv.contacto_id WHERE "
                         "o.habilidad_evento_id IS NOT NULL")[0]["n"],
            "Avisos de Habilidades");
  const auto avisos = almacen.leer("SELECT canal, destino, estado FROM dulvo_habilidad_avisos ORDER BY canal");
  ASSERT_EQ(avisos.size(), 2u);
  EXPECT_EQ(avisos[0], (json{{"canal", "correo"}, {"destino", "dueno@negocio.cr"}, {"estado", "enviado"}}));
  EXPECT_EQ(avisos[1], (json{{"canal", "whatsapp"}, {"destino", "50688000009"}, {"estado", "encolado"}}));
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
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
