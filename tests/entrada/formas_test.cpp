// The shapes of WhatsApp records on the whole inbound road: journaled by the real channel child, drained and landed
// by the program on the real store.
#include <gtest/gtest.h>

#include "tests/entrada/hijo.h"

namespace {

using nlohmann::json;

// Default chat of clave_forma. The digits before the @ are what the last test expects back as the
// contact's phone.
const std::string CLIENTE_FORMAS = "50688887777@s.whatsapp.net";

json clave_forma(const std::string& id, const std::string& jid = CLIENTE_FORMAS, bool propio = false) {
  return {{"remoteJid", jid}, {"fromMe", propio}, {"id", id}};
}

// gtest builds a new Camino for each test, with its own home, store and child, so ids only have to
// be distinct within one test.
class Formas : public hijo::Camino {};

TEST_F(Formas, AStubWaitingForItsMessageLeavesTheKeyToTheMessageThatComesLater) {
  // What the phone records when it cannot decrypt a message yet: the id, no content.
  const json espera = {{"key", clave_forma("3EB0ESPERA")},
                       {"messageTimestamp", 1718000000},
                       {"messageStubType", 2},
                       {"messageStubParameters", json::array({"No matching sessions found for message"})}};
  // Same id and timestamp as the stub, so only the content tells them apart. If the stub took the
  // id when it landed, this text would look like a repeat and be lost.
  const json mensaje = {{"key", clave_forma("3EB0ESPERA")},
                        {"message", {{"conversation", "¿Tienen la talla 40?"}}},
                        {"messageTimestamp", 1718000000},
                        {"pushName", "Ana"}};
  ASSERT_TRUE(hijo.inyectar({{{"record", espera}}}));
  recorrer();
  EXPECT_EQ(mensajes(), json::object());

  // The decrypted retry, then both again.
  ASSERT_TRUE(hijo.inyectar({{{"record", mensaje}}, {{"record", espera}}, {{"record", mensaje}}}));
  recorrer();
  const json m = mensajes();
  // The lookups below read a const object, where a missing key is undefined behaviour, so the test
  // must stop here if nothing landed.
  ASSERT_EQ(m.size(), 1u) << m;
  EXPECT_EQ(m["3EB0ESPERA"]["content"], "¿Tienen la talla 40?");
  EXPECT_EQ(m["3EB0ESPERA"]["message_type"], "text");
}

TEST_F(Formas, AContactCardInThePhonesGroupedFormLandsWithItsNumber) {
  // The number stands twice, as bare digits in waid and spaced after the colon; the expected text
  // carries the spaced one. Because of the item1. prefix, a reader that wants TEL at the start of
  // a line would miss it.
  const std::string vcard =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Pérez;Ana;;;\r\nFN:Ana Pérez\r\n"
      "item1.TEL;waid=50677776666:+506 7777 6666\r\nitem1.X-ABLabel:Celular\r\nEND:VCARD";
  ASSERT_TRUE(hijo.inyectar({{{"record",
                               {{"key", clave_forma("3EB0CARD")},
                                {"message", {{"contactMessage", {{"displayName", "Ana Pérez"}, {"vcard", vcard}}}}},
                                {"messageTimestamp", 1718000000}}}}}));
  recorrer();
  ASSERT_TRUE(mensajes().contains("3EB0CARD")) << "the card did not land";
  const json m = mensajes()["3EB0CARD"];
  EXPECT_EQ(m["message_type"], "contact");
  EXPECT_EQ(m["content"], "[El usuario compartió un contacto] Nombre: Ana Pérez · Teléfono: +506 7777 6666");
}

TEST_F(Formas, ARoundVideoNoteLandsAsAVideoWithItsFile) {
  const json nota = {{"key", clave_forma("3EB0PTV")},
                     {"message", {{"ptvMessage", {{"mimetype", "video/mp4"}, {"fileLength", 12}, {"seconds", 9}}}}},
                     {"messageTimestamp", 1718000000}};
  // The second entry is the file, tied to the record by its id. Its 16 base64 characters without
  // padding hold 16 / 4 * 3 = 12 bytes, the same as fileLength and the media_size expected below.
  ASSERT_TRUE(hijo.inyectar({{{"record", nota}},
                             {{"tipo", "medio"},
                              {"id", "3EB0PTV"},
                              {"archivo", "ptv.bin"},
                              {"mime", "video/mp4"},
                              {"base64", "AAAAGGZ0eXBtcDQy"}}}));
  recorrer();
  ASSERT_TRUE(mensajes().contains("3EB0PTV")) << "the video note did not land";
  const json m = mensajes()["3EB0PTV"];
  EXPECT_EQ(m["message_type"], "video");
  EXPECT_EQ(mundo::leer(db, "SELECT media_mime, media_size FROM dulvo_mensajes WHERE provider_message_id = '3EB0PTV'"),
            json::parse(R"([{"media_mime": "video/mp4", "media_size": 12}])"));
}

TEST_F(Formas, AContactIsNamedOnlyByTheCustomersOwnMessagesInAOneToOneChat) {
  const std::string grupo = "120363041234567890@g.us";
  const auto texto = [](const json& key, const std::string& contenido, const std::string& nombre) {
    return json{{"record",
                 {{"key", key},
                  {"message", {{"conversation", contenido}}},
                  {"messageTimestamp", 1718000000},
                  {"pushName", nombre}}}};
  };
  // In a group the key's remoteJid is the group, so the writer has to be given apart in
  // participant.
  json miembro = clave_forma("G1", grupo);
  miembro["participant"] = "50611112222@s.whatsapp.net";
  // With the owner's message first, a contact named by whichever pushName arrives first would end
  // up as Tienda Dulvo instead of Ana.
  ASSERT_TRUE(hijo.inyectar({
      texto(clave_forma("P1", CLIENTE_FORMAS, true), "Hola Ana, ya tenemos su pedido",
            "Tienda Dulvo"),  // the owner, first
      texto(clave_forma("C1"), "¡Gracias!", "Ana"),
      texto(miembro, "Buenas a todos", "Luis"),
      texto(clave_forma("G2", grupo, true), "Bienvenidos", "Tienda Dulvo"),
  }));
  recorrer();
  EXPECT_EQ(contacto(CLIENTE_FORMAS), json({{"name", "Ana"}, {"phone", "50688887777"}}));
  // contacto() gives a bare null when there is no row, so this object of two nulls also shows that
  // the group has a contact row.
  EXPECT_EQ(contacto(grupo), json({{"name", nullptr}, {"phone", nullptr}}));
  // Each message still names who wrote it.
  const json m = mensajes();
  EXPECT_EQ(m["G1"]["sender_name"], "Luis");
  EXPECT_EQ(m["C1"]["sender_name"], "Ana");
}

}  // namespace
