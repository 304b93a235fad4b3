// The inbound road through the pump's cycle, with every part real: the simulated channel child journals what the
// test drops into its inbox, the cycle drains the journal with the channel's media tray, lands the owner's rows and
// applies what waited for them, on a real store. The landing queue's clock is the test's, so that a message waiting
// for its file is tried again without waiting out the pause between tries.
#include <gtest/gtest.h>

#include <set>

#include "src/canal/actualizacion.h"
#include "src/cola/rafaga.h"
#include "src/cola/siembra.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/reposo.h"
#include "tests/bombeo/mundo_bombeo.h"

namespace {

using namespace prueba_bombeo;
using bombeo::Vuelta;

constexpr std::string_view ARCHIVO =
    "[Llegó un archivo que no se pudo abrir. Pedile al cliente que lo mande de nuevo.]";
constexpr std::string_view FOTO_CAMINO =
    "[Llegó una foto que no se pudo mostrar. Pedile al cliente que la mande de nuevo.]";
const std::string JPEG_CAMINO = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "una foto";
constexpr std::string_view JPEG_BASE64 = "/9j/4AAQSkZJRgB1bmEgZm90bw==";

std::string jid(const std::string& numero) { return numero + "@s.whatsapp.net"; }

json recibido(const std::string& numero, const std::string& id, const json& message) {
  return {{"record",
           {{"key", {{"remoteJid", jid(numero)}, {"fromMe", false}, {"id", id}}},
            {"message", message},
            {"messageTimestamp", 1765868400},
            {"pushName", "Cliente " + numero}}}};
}
json texto_camino(const std::string& numero, const std::string& id, const std::string& contenido) {
  return recibido(numero, id, {{"conversation", contenido}});
}
json documento(const std::string& numero, const std::string& id, const std::string& nombre, std::int64_t tamano) {
  return recibido(
      numero, id,
      {{"documentMessage", {{"mimetype", "application/pdf"}, {"fileName", nombre}, {"fileLength", tamano}}}});
}
json imagen_camino(const std::string& numero, const std::string& id, const std::string& leyenda) {
  return recibido(
      numero, id,
      {{"imageMessage", {{"mimetype", "image/jpeg"}, {"fileLength", JPEG_CAMINO.size()}, {"caption", leyenda}}}});
}
json reaccion_camino(const std::string& numero, const std::string& id, const std::string& objetivo,
                     const std::string& emoji) {
  return recibido(numero, id,
                  {{"reactionMessage",
                    {{"key", {{"remoteJid", jid(numero)}, {"fromMe", false}, {"id", objetivo}}}, {"text", emoji}}}});
}
// The child parks the file, sealed with the session key, and journals it.
json archivo_camino(const std::string& id, const std::string& mime, std::string_view base64) {
  return {{"tipo", "medio"}, {"id", id}, {"archivo", id + ".bin"}, {"mime", mime}, {"base64", base64}};
}
json edicion(const std::string& numero, const std::string& id, const std::string& nuevo) {
  return {{"tipo", "update"},
          {"record",
           {{"key", {{"remoteJid", jid(numero)}, {"fromMe", false}, {"id", id}}},
            {"update", {{"message", {{"editedMessage", {{"message", {{"conversation", nuevo}}}}}}}}}}}};
}

// A direct chat addressed by the person's LID; `alterna` names their phone JID when the record carries it.
json bajo_lid(const std::string& lid, const std::optional<std::string>& alterna, const std::string& id,
              const std::string& contenido) {
  json key = {{"remoteJid", lid}, {"fromMe", false}, {"id", id}};
  if (alterna) key["senderPn"] = *alterna;
  return {{"record",
           {{"key", key},
            {"message", {{"conversation", contenido}}},
            {"messageTimestamp", 1765868400},
            {"pushName", "Cliente LID"}}}};
}

class Camino : public MundoBombeo {
 protected:
  void SetUp() override {
    MundoBombeo::SetUp();
    sin_path_ = std::make_unique<prueba::Entorno>("PATH", hogar_.hogar().string());
    actualizacion::RETENIDAS.entradas.clear();
    vinculado();
    arrancar();
  }
  void TearDown() override { actualizacion::RETENIDAS.entradas.clear(); }

  // A pump on the test's channel folder and store, as a program start makes one; its first cycle starts the child.
  void arrancar() {
    t_.reset();
    b_.reset();
    b_ = bombeo(script());
    b_->reloj = [this] { return reloj_; };
    t_ = std::make_unique<bombeo::TrabajoDeLaApp>(*b_, app_, avisador_);
    vuelta();
  }
  void vuelta() {
    const Vuelta v = t_->vuelta();
    EXPECT_EQ(v.tipo, Vuelta::Tipo::Completa) << v.texto;
  }
  // The next cycle after the landing queue's pause for a failed row.
  void vuelta_mas_tarde() {
    reloj_ += std::chrono::seconds(2);
    vuelta();
  }

  void inyectar(const std::vector<json>& entradas) {
    ASSERT_TRUE(mundo::inyectar(carpeta_, entradas)) << "the child did not take its inbox";
  }

  // The message of a provider id, or null.
  json mensaje(const std::string& id) {
    auto f = mundo::leer(db(), "SELECT * FROM dulvo_mensajes WHERE provider_message_id = ?", json::array({id}));
    return f.empty() ? json(nullptr) : f[0];
  }
  std::size_t lineas(std::string_view evento) {
    const std::string log = bitacora();
    const std::string buscado = "evento=\"" + std::string(evento) + "\"";
    std::size_t n = 0;
    for (auto p = log.find(buscado); p != std::string::npos; p = log.find(buscado, p + 1)) ++n;
    return n;
  }
  std::size_t en_el_diario() {
    persistencia::DiarioDelCanal diario(*b_->canal().diario());
    return diario.pendientes().value().size();
  }

  std::unique_ptr<prueba::Entorno> sin_path_;  // no engine program to find: the probe stays quick
  bombeo::Instante reloj_ = std::chrono::steady_clock::now();
  std::unique_ptr<bombeo::Bombeo> b_;
  std::unique_ptr<bombeo::TrabajoDeLaApp> t_;
};

TEST_F(Camino, AFileNoHandOverCanTakeFailsAloneAndEveryLaterMessageStillLands) {
  // 6,000,000 zero bytes: a PDF above the 5 MiB ceiling of its type.
  std::string seis_megas;
  for (int i = 0; i < 2'000'000; ++i) seis_megas += "AAAA";
  inyectar({documento("50611110001", "DOC1", "catalogo.pdf", 6'000'000),
            archivo_camino("DOC1", "application/pdf", seis_megas), documento("50611110002", "VACIO1", "pedido.pdf", 0),
            archivo_camino("VACIO1", "application/pdf", ""), texto_camino("50611110003", "W3", "¿Siguen abiertos?")});
  vuelta();
  EXPECT_EQ(mensaje("W3")["content"], "¿Siguen abiertos?");
  EXPECT_EQ(mensaje("DOC1")["content"], std::string(ARCHIVO) + " catalogo.pdf");
  EXPECT_EQ(lineas("medio_rechazado"), 2u);
  EXPECT_NE(bitacora().find("tipo=\"archivo\" resultado=\"rechazado\" cantidad=2"), std::string::npos);
  EXPECT_FALSE(fs::exists(carpeta_ / "medios" / "DOC1.bin"));
  EXPECT_FALSE(fs::exists(carpeta_ / "medios" / "VACIO1.bin"));
  EXPECT_EQ(en_el_diario(), 0u);

  // A refused file's message lands at once with its placeholder, the empty one as the oversized one: nothing waits
  // for a file that will never come.
  const json vacio = mensaje("VACIO1");
  EXPECT_EQ(vacio["message_type"], "text");
  EXPECT_EQ(vacio["content"], std::string(ARCHIVO) + " pedido.pdf");
  EXPECT_FALSE(json::parse(vacio["metadata"].get<std::string>()).contains("awaited_media_type")) << vacio;
  EXPECT_EQ(lineas("aterrizaje_falla"), 0u);

  // A program started again finds nothing left in the journal to stop at.
  arrancar();
  inyectar({texto_camino("50611110004", "W4", "Hola")});
  vuelta();
  EXPECT_EQ(mensaje("W4")["content"], "Hola");
  EXPECT_EQ(lineas("medio_rechazado"), 2u);
}

TEST_F(Camino, OnePersonUnderTheirLidAndTheirPhoneHasOneContactAndOneConversation) {
  struct Caso {
    const char* nombre;
    std::string numero;
    std::string lid;
    bool telefono_primero;
  };
  const std::vector<Caso> casos = {
      {"the LID with the phone first", "50611110001", "207654321098765@lid", false},
      {"the phone first", "50611110002", "207654321098766@lid", true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const std::string p = caso.numero.substr(caso.numero.size() - 1);
    const json con_telefono = bajo_lid(caso.lid, jid(caso.numero), "L1" + p, "¿Tienen envíos?");
    const json por_telefono = texto_camino(caso.numero, "L2" + p, "Hola");
    // Each record in its own cycle: a later address meets what the earlier one landed.
    for (const json& r :
         {caso.telefono_primero ? por_telefono : con_telefono, caso.telefono_primero ? con_telefono : por_telefono,
          bajo_lid(caso.lid, std::nullopt, "L3" + p, "Gracias")}) {
      inyectar({r});
      vuelta();
    }
    const json contactos = mundo::leer(db(), "SELECT id, whatsapp FROM dulvo_contactos WHERE jid IN (?, ?)",
                                       json::array({jid(caso.numero), caso.lid}));
    ASSERT_EQ(contactos.size(), 1u) << contactos;
    EXPECT_EQ(contactos[0]["whatsapp"], caso.numero);
    const json conversaciones = mundo::leer(db(), "SELECT id FROM dulvo_conversaciones WHERE contacto_id = ?",
                                            json::array({contactos[0]["id"]}));
    ASSERT_EQ(conversaciones.size(), 1u) << conversaciones;
    for (const std::string& id : {"L1" + p, "L2" + p, "L3" + p}) {
      EXPECT_EQ(mensaje(id)["conversacion_id"], conversaciones[0]["id"]) << id;
    }
    // The reply queue offers that one conversation for the events under either address, each event in exactly one
    // burst: one reply per burst, none in a second thread.
    const auto pedidos = cola::pendientes(db(), "A");
    ASSERT_TRUE(pedidos) << pedidos.error();
    std::multiset<std::string> en_rafagas;
    for (const auto& pedido : *pedidos) {
      const auto turnos = orden::rafaga(db(), "A", pedido.remote_jid);
      ASSERT_TRUE(turnos) << turnos.error();
      bool de_este = false;
      for (const auto& t : *turnos) {
        const json m = mensaje(t.provider_event_id);
        if (m.is_null() || m["conversacion_id"] != conversaciones[0]["id"]) continue;
        de_este = true;
        en_rafagas.insert(t.provider_event_id);
      }
      if (de_este) {
        EXPECT_EQ(pedido.conversacion_id, conversaciones[0]["id"]) << pedido.remote_jid;
      }
    }
    EXPECT_EQ(en_rafagas, (std::multiset<std::string>{"L1" + p, "L2" + p, "L3" + p}));
  }
}

TEST_F(Camino, AnEventThatFailsTheDrainDoesNotKeepWhatCameBeforeItFromLanding) {
  // A media record without its digest: the drain stops there.
  inyectar(
      {texto_camino("50611110001", "W1", "Buenas"),
       {{"tipo", "medio"},
        {"record",
         {{"key", {{"id", "SINHUELLA1"}}}, {"medio", {{"archivo", "m.bin"}, {"bytes", 3}, {"mime", "image/jpeg"}}}}}}});
  const Vuelta v = t_->vuelta();
  EXPECT_EQ(v.tipo, Vuelta::Tipo::SinDiario);
  EXPECT_EQ(v.texto, "medio 2: el medio vino sin `sha256`");
  EXPECT_EQ(mensaje("W1")["content"], "Buenas");
  EXPECT_EQ(en_el_diario(), 1u);
}

TEST_F(Camino, AnEditDrainedWithItsMessageReachesTheLandedMessage) {
  inyectar({texto_camino("50611110001", "W1", "Quiero 3 cajas"), edicion("50611110001", "W1", "Quiero 4 cajas")});
  vuelta();
  const json m = mensaje("W1");
  EXPECT_EQ(m["content"], "Quiero 4 cajas");
  EXPECT_FALSE(m["edited_at"].is_null());
  EXPECT_EQ(json::parse(m["metadata"].get<std::string>())["edited"], true);
  EXPECT_EQ(avisador_.n, 2);  // the new message, then its change
  EXPECT_TRUE(actualizacion::RETENIDAS.entradas.empty());
}

TEST_F(Camino, AReactionJournaledBeforeItsMessageIsRecordedOnceTheMessageLands) {
  // In the same batch as its message, and in the batch before the one that brings its message.
  inyectar({reaccion_camino("50611110001", "R1", "W1", "👍"), texto_camino("50611110001", "W1", "Listo, pagado"),
            reaccion_camino("50611110001", "R2", "W2", "❤️")});
  vuelta();
  inyectar({texto_camino("50611110001", "W2", "Gracias")});
  vuelta();
  const auto reacciones =
      mundo::leer(db(),
                  "SELECT m.provider_message_id AS mensaje, r.emoji, r.autor FROM dulvo_reacciones r "
                  "JOIN dulvo_mensajes m ON m.id = r.mensaje_id ORDER BY mensaje");
  EXPECT_EQ(reacciones, json::parse(R"([{"mensaje": "W1", "emoji": "👍", "autor": "contacto"},
                                        {"mensaje": "W2", "emoji": "❤️", "autor": "contacto"}])"));
  EXPECT_TRUE(actualizacion::RETENIDAS.entradas.empty());
}

TEST_F(Camino, APhotoThatComesAfterItsPlaceholderTurnsTheMessageIntoThePhoto) {
  inyectar({imagen_camino("50611110001", "IMG1", "¿Tienen este modelo?")});
  vuelta();
  for (int intento = 2; intento <= 5; ++intento) vuelta_mas_tarde();
  const json marcador = mensaje("IMG1");
  EXPECT_EQ(marcador["message_type"], "text");
  EXPECT_EQ(marcador["content"], std::string(FOTO_CAMINO) + " ¿Tienen este modelo?");
  EXPECT_TRUE(marcador["media_path"].is_null());
  const int avisos = avisador_.n;

  inyectar({archivo_camino("IMG1", "image/jpeg", JPEG_BASE64)});
  vuelta();
  const json foto = mensaje("IMG1");
  EXPECT_EQ(foto["id"], marcador["id"]);
  EXPECT_EQ(foto["message_type"], "image");
  EXPECT_EQ(foto["content"], "¿Tienen este modelo?");
  EXPECT_EQ(foto["media_mime"], "image/jpeg");
  EXPECT_EQ(foto["media_size"], JPEG_CAMINO.size());
  EXPECT_EQ(foto["media_sha256"], medio::huella_hex(JPEG_CAMINO));
  const json meta = json::parse(foto["metadata"].get<std::string>());
  EXPECT_FALSE(meta.contains("awaited_media_type")) << meta;
  EXPECT_EQ(meta["media"]["mime_type"], "image/jpeg");
  auto plano = archivos::leer_con("medios", foto["media_path"].get<std::string>(), std::string(64, 'd'));
  ASSERT_TRUE(plano) << plano.error();
  EXPECT_EQ(reposo::como_texto(*plano), JPEG_CAMINO);
  EXPECT_EQ(avisador_.n, avisos + 1);
}

}  // namespace
