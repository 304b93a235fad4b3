// The shipped WhatsApp side in the running program: the pump starts the channel child with the real adapter over a
// fake of the WhatsApp library (tests/fakes/canal/con_socket_falso.mjs), which a file in its folder drives as the
// phone and the customer would. TL_USA_LLAVERO, TL_CARRIL_CANAL_1: the pump starts the child against its handshake
// deadline, one test of this lane at a time.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/integracion/programa.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using namespace integracion;

class WhatsAppEnLaApp : public ::testing::Test {
 protected:
  void SetUp() override {
    prueba::motor_falso(hogar_.hogar());
    // A reply grounded in the instructions that --responder gives the agent.
    prueba::escenario_motor(hogar_.hogar(),
                            json{{"modo", "fijo"},
                                 {"respuesta",
                                  "¡Hola! Abrimos a las 9.\n<<<FUENTES>>>\n[{\"frase\": \"Abrimos a las "
                                  "9.\", \"fuente\": \"Indicaciones del negocio\", \"cita\": "
                                  "\"Abrimos a las 9 de la mañana\"}]"}}
                                .dump());
  }

  // What the fake library is told, in the order given.
  void al_socket(const json& orden) {
    prueba::dejar(falso_ / "entrada" / (std::to_string(100000 + ++ordenes_) + ".json"), orden.dump());
  }
  std::vector<json> llamadas() const {
    return fs::exists(falso_ / "llamadas.jsonl") ? testigo(falso_ / "llamadas.jsonl") : std::vector<json>{};
  }

  prueba::HogarTemporal hogar_;
  const fs::path falso_ = tl::data_dir() / "canal" / "socket-falso";
  int ordenes_ = 0;
};

TEST_F(WhatsAppEnLaApp, ACustomersTextIsAnsweredWithOneSendUnderTheOutboxsIdWhoseAcknowledgementSettlesTheRow) {
  const auto guion = fs::path(prueba::raiz_fuentes()) / "tests/fakes/canal/con_socket_falso.mjs";
  Programa programa({"--sembrar", "--responder", "--canal", guion.string()});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  // The stored session is asked to link; the phone scans the QR, and a customer writes.
  al_socket({{"accion", "vincular"}, {"numero", "50670000000"}, {"nombre", "Tienda"}});
  al_socket({{"accion", "upsert"},
             {"tipo", "notify"},
             {"mensajes",
              {{{"key", {{"remoteJid", "50688881111@s.whatsapp.net"}, {"fromMe", false}, {"id", "3EB0WA01"}}},
                {"message", {{"conversation", "¿A qué hora abren?"}}},
                {"messageTimestamp", 1765868400},
                {"pushName", "Ana"}}}}});

  Almacen almacen;
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 1; }, 180s))
      << json(almacen.leer("SELECT estado, last_error FROM dulvo_outbox")).dump() << "\n"
      << json(llamadas()).dump();

  const auto fila = almacen.leer("SELECT provider_message_id FROM dulvo_outbox");
  ASSERT_EQ(fila.size(), 1u);
  const auto envios = llamadas();
  ASSERT_EQ(envios.size(), 1u) << json(envios).dump();
  EXPECT_EQ(envios[0]["op"], "sendMessage");
  EXPECT_EQ(envios[0]["jid"], "50688881111@s.whatsapp.net");
  EXPECT_EQ(envios[0]["messageId"], fila[0]["provider_message_id"]);
  EXPECT_TRUE(envios[0].dump().contains("Abrimos a las 9.")) << envios[0];

  const auto entrantes = almacen.leer("SELECT content FROM dulvo_mensajes WHERE direction = 'inbound'");
  ASSERT_EQ(entrantes.size(), 1u);
  EXPECT_EQ(entrantes[0]["content"], "¿A qué hora abren?");
  // The echo of the send came back as the library hands it over, and was set aside as the program's own.
  EXPECT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_inbox WHERE estado = 'discarded'") == 1; }));
  ASSERT_EQ(programa.terminar(SIGTERM), 0);
}

}  // namespace
