// Opportunities on a real store with the interface's schema: identifiers and channel names, the WhatsApp and cloud
// registrations with their repeats, the contact's purchase columns in the interface language, and the lenient
// reading of rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/canal/dedup.h"
#include "src/crm/claves_crm.h"
#include "src/crm/crm_local.h"
#include "src/crm/hechos.h"
#include "src/crm/oportunidades.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using nlohmann::json;

// The times are passed in as arguments, so a row's created_at and updated_at can be compared
// exactly. The hour between them shows which registration wrote which column.
constexpr std::string_view PRIMERO = "2026-04-01T10:00:00.000Z";
constexpr std::string_view SEGUNDO = "2026-04-01T11:00:00.000Z";

// GoogleTest builds a new fixture for each test, so each starts with its own store and no
// opportunities.
class CrmOportunidades : public ::testing::Test {
 protected:
  // Only agent A starts with the crm skill on, and c1 belongs to A. A test that registers
  // something for B has to switch B's skill on first.
  void SetUp() override {
    mundo::agente(s.db(), "A");
    mundo::agente(s.db(), "B", true);
    mundo::conversacion(s.db(), "c1", "A");
    crm("A", 1);
  }
  // The upsert lets the same helper switch the skill on and off. On a repeat only enabled changes;
  // revision and updated_at keep their first values.
  void crm(const std::string& agente, int enabled) {
    mundo::escribir(
        s.db(),
        "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
        "VALUES (?, 'crm', ?, 1, ?) ON CONFLICT (agente_id, clave) DO UPDATE SET enabled = excluded.enabled",
        json::array({agente, enabled, PRIMERO}));
  }
  // The registration functions take a connection on which a transaction is already open. This
  // wrapper supplies it and hands back whatever the function returned.
  template <class F>
  auto en_tx(F&& f) {
    return dedup::en_transaccion(s.db(), std::forward<F>(f));
  }
  // An empty result becomes a null JSON value, so comparing it with an expected row fails the
  // check instead of reading past the end.
  json fila(std::string_view sql, const json& params = json::array()) {
    const auto f = mundo::leer(s.db(), sql, params);
    return f.empty() ? json() : f.front();
  }
  // Reads the first column whatever its name, so the query must return a row, as count(*) does
  // even on an empty table.
  std::int64_t cuenta(std::string_view sql) { return fila(sql).begin()->get<std::int64_t>(); }
  // Results have three outcomes that the tests tell apart: true when something was registered,
  // false when there was nothing to do, and an error text when the request itself was refused.
  std::expected<bool, std::string> local(const crm_local::Interes& i, std::string_view turno, std::string_view ahora,
                                         const std::string& agente = "A", const std::string& conv = "c1") {
    return en_tx(
        [&](tl_db::Conexion& c) { return crm_local::registrar_interes_local(c, agente, conv, turno, i, ahora); });
  }
  // Interest, turn and time are fixed, so the tests vary only agent, channel, identifier and
  // contact.
  std::expected<bool, std::string> nube(const std::string& agente, const std::string& canal, const std::string& id,
                                        const crm_local::Contacto& contacto = {}) {
    return en_tx([&](tl_db::Conexion& c) {
      return crm_local::registrar_nube_en(c, agente, canal, id, contacto, crm_local::Interes{"compra", "r", {"x"}},
                                          "turno-1", PRIMERO);
    });
  }
  prueba::StoreTemporal s;
};

TEST(CrmClaves, IdentifiersAreStableAndKeepLocalAndCloudKeysApart) {
  const auto id = crm_local::id_de("c1");
  // The 28 characters are the 4 of "opo_" plus 24 hexadecimal digits.
  EXPECT_EQ(id.size(), 28u);
  EXPECT_TRUE(id.starts_with("opo_"));
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(crm_local::id_de("c1"), id);
  // The "nube:web:" prefix goes into the hashed key, so a cloud conversation that happens to share
  // its identifier with a local one gets a different opportunity.
  EXPECT_NE(crm_local::id_de(crm_local::clave_nube("web", "c1")), id);
  EXPECT_EQ(crm_local::clave_nube("web", "c1"), "nube:web:c1");
  // printf 'oportunidad|c1' | sha256sum
  EXPECT_EQ(id, "opo_bb94b5075c5e8bff3231ed6f");
}

TEST(CrmClaves, ChannelNames) {
  // Outer blanks and case are ignored, comment channels fold into their network, and the web
  // spellings fold into "web". Matching is exact after that: an inner blank is not accepted, and
  // the dotless ı is not taken for an i.
  const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
      {"whatsapp", "whatsapp"},
      {" INSTAGRAM_COMMENT ", "instagram"},
      {"Facebook", "facebook"},
      {"facebook_comment", "facebook"},
      {"tiktok_comment", "tiktok"},
      {"webchat", "web"},
      {"website", "web"},
      {"web_chat", "web"},
      {"WEB", "web"},
      {"telegram", std::nullopt},
      {"", std::nullopt},
      {"web chat", std::nullopt},
      {"ınstagram", std::nullopt},
  };
  for (const auto& [dicho, canal] : casos) EXPECT_EQ(crm_local::canal_normal(dicho), canal) << dicho;
}

TEST_F(CrmOportunidades, TheSameConversationTwiceIsOneRowAtRevisionTwo) {
  // The second registration replaces the content, it does not merge it: products a and b give way
  // to c alone. Only created_at and the identity of the row stay from the first.
  ASSERT_TRUE(local({"precio", "primero", {"a", "b"}}, "t1", PRIMERO).value());
  ASSERT_TRUE(local({"compra", "segundo", {"c"}}, "t2", SEGUNDO).value());
  const json o = fila("SELECT * FROM dulvo_crm_oportunidades");
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_oportunidades"), 1);
  EXPECT_EQ(o["id"], crm_local::id_de("c1"));
  EXPECT_EQ(o["canal"], "whatsapp");
  // The caller passes no contact; it is taken from the conversation.
  EXPECT_EQ(o["contacto_id"], "ct_c1");
  EXPECT_EQ(o["revision"], 2);
  EXPECT_EQ(o["estado"], "en_espera");
  EXPECT_EQ(o["motivo"], "compra");
  EXPECT_EQ(o["resumen"], "segundo");
  // The column holds the list as JSON text, so it is compared with a string and not with an array.
  EXPECT_EQ(o["productos"], R"(["c"])");
  EXPECT_EQ(o["turno_id"], "t2");
  EXPECT_EQ(o["created_at"], PRIMERO);
  EXPECT_EQ(o["updated_at"], SEGUNDO);
}

TEST_F(CrmOportunidades, ADeliveredRowRegisteredAgainWaitsWithItsSendingCleared) {
  ASSERT_TRUE(local({"precio", "r", {}}, "t1", PRIMERO).value());
  // Forces the state that a finished sending leaves behind. No WHERE is needed, as the store holds
  // just this row.
  mundo::escribir(s.db(),
                  "UPDATE dulvo_crm_oportunidades SET estado = 'entregada', seq = 9, enviada_at = ?, entregada_at = ?",
                  json::array({PRIMERO, PRIMERO}));
  // The interest is the same as before and still counts as new: the row goes back to waiting, and
  // its raised revision sets it apart from the one already delivered.
  ASSERT_TRUE(local({"precio", "r", {}}, "t2", SEGUNDO).value());
  const json o = fila("SELECT estado, seq, enviada_at, revision FROM dulvo_crm_oportunidades");
  EXPECT_EQ(o, json({{"estado", "en_espera"}, {"seq", nullptr}, {"enviada_at", nullptr}, {"revision", 2}}));
}

TEST_F(CrmOportunidades, TheContactsPurchaseColumnsFollowTheInterfaceLanguage) {
  ASSERT_TRUE(local({"cotizacion", "un presupuesto", {"a", "b"}}, "t1", PRIMERO).value());
  // Products fill the interests column, joined with a comma; when there are none, as in the second
  // registration below, the summary takes their place. With no language stored the status is in
  // Spanish.
  EXPECT_EQ(fila("SELECT purchase_interests, process_closing_status FROM dulvo_contactos WHERE id = 'ct_c1'"),
            json({{"purchase_interests", "a, b"}, {"process_closing_status", "Pidió cotización"}}));
  // The new language applies to what is registered from now on, which is why a second registration
  // is needed before the column reads in English.
  ASSERT_TRUE(crm_local::poner_idioma(s.db(), "en", PRIMERO));
  ASSERT_TRUE(local({"cotizacion", "un presupuesto", {}}, "t2", SEGUNDO).value());
  EXPECT_EQ(fila("SELECT purchase_interests, process_closing_status FROM dulvo_contactos WHERE id = 'ct_c1'"),
            json({{"purchase_interests", "un presupuesto"}, {"process_closing_status", "Requested a quote"}}));
  EXPECT_EQ(crm_local::oportunidad_en_prueba(s.db(), {"cita", "el martes", {}}), "Asked for an appointment: el martes");
}

TEST_F(CrmOportunidades, AConversationOfAnotherAgentOrWithoutOneWritesNothing) {
  // Two ways to fail with one message: c1 exists but belongs to A, and "nada" does not exist at
  // all.
  for (const auto& [agente, conv] : std::vector<std::pair<std::string, std::string>>{{"B", "c1"}, {"A", "nada"}}) {
    auto r = local({"precio", "r", {}}, "t1", PRIMERO, agente, conv);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "la conversación " + conv + " no es del agente " + agente);
  }
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_oportunidades"), 0);
  // An empty turn is refused by the table's own CHECK constraint, so the error carries the
  // database's text.
  auto sin_turno = local({"precio", "r", {}}, "", PRIMERO);
  ASSERT_FALSE(sin_turno);
  EXPECT_NE(sin_turno.error().find("CHECK"), std::string::npos) << sin_turno.error();
}

TEST_F(CrmOportunidades, SkillPathsRegisterOnlyWithTheSkillOnAndAConfirmedBookingAddsOnlyTheFact) {
  // An unknown motive is not an error: the call succeeds with false and writes nothing.
  auto campos = en_tx([](tl_db::Conexion& c) {
    return crm_local::registrar_en(c, "A", "c1", "t1", {{"motivo", "regalo"}}, PRIMERO);
  });
  EXPECT_FALSE(campos.value());
  crm("A", 0);
  EXPECT_FALSE(en_tx([](tl_db::Conexion& c) {
                 return crm_local::registrar_desde_pedido_en(c, "A", "c1", "t1", "2 tortas", PRIMERO);
               }).value());
  // This call names no agent; the skill that counts is that of the conversation's agent, here A,
  // whose skill was just switched off.
  EXPECT_FALSE(en_tx([](tl_db::Conexion& c) {
                 return crm_local::registrar_cita_confirmada_en(c, "c1", "t1", "martes 10", PRIMERO);
               }).value());
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_oportunidades"), 0);
  crm("A", 1);
  ASSERT_TRUE(en_tx([](tl_db::Conexion& c) {
                return crm_local::registrar_desde_pedido_en(c, "A", "c1", "t1", "2  tortas\n", PRIMERO);
              }).value());
  EXPECT_EQ(fila("SELECT motivo, resumen, productos FROM dulvo_crm_oportunidades"),
            json({{"motivo", "compra"}, {"resumen", "2 tortas"}, {"productos", "[]"}}));
  // The conversation already has an opportunity, so the booking only adds a fact pointing to it:
  // the motive stays "compra" and the revision stays 1, even though a booking is an appointment.
  ASSERT_TRUE(en_tx([](tl_db::Conexion& c) {
                return crm_local::registrar_cita_confirmada_en(c, "c1", "t2", "martes 10", SEGUNDO);
              }).value());
  EXPECT_EQ(fila("SELECT motivo, revision FROM dulvo_crm_oportunidades"),
            json({{"motivo", "compra"}, {"revision", 1}}));
  EXPECT_EQ(fila("SELECT hecho, detalle, oportunidad_id FROM dulvo_crm_hechos"),
            json({{"hecho", "cita"}, {"detalle", "martes 10"}, {"oportunidad_id", crm_local::id_de("c1")}}));

  // Here there is no opportunity to attach the fact to, so the booking creates one with motive
  // "cita" and its detail as summary, then adds the fact, the second in the table.
  mundo::conversacion(s.db(), "c2", "A");
  ASSERT_TRUE(en_tx([](tl_db::Conexion& c) {
                return crm_local::registrar_cita_confirmada_en(c, "c2", "t3", "jueves", SEGUNDO);
              }).value());
  EXPECT_EQ(fila("SELECT motivo, resumen FROM dulvo_crm_oportunidades WHERE conversacion_id = 'c2'"),
            json({{"motivo", "cita"}, {"resumen", "jueves"}}));
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_hechos"), 2);
}

TEST_F(CrmOportunidades, CloudChannelsNormaliseAndRefuseWhatIsNotACloudChannel) {
  // Channel, identifier and e-mail arrive untidy on purpose. The row's id is computed from the
  // normal forms, so "INSTAGRAM_COMMENT" with " ig-1\n" and "instagram" with "ig-1" meet in the
  // same row further down.
  ASSERT_TRUE(nube("A", "  INSTAGRAM_COMMENT ", " ig-1\n", {"Ana", "", "", "Ana@Correo.CR", "", ""}).value());
  const json o = fila("SELECT * FROM dulvo_crm_oportunidades");
  EXPECT_EQ(o["id"], crm_local::id_de("nube:instagram:ig-1"));
  EXPECT_EQ(o["canal"], "instagram");
  EXPECT_EQ(o["nube_conversacion_id"], "ig-1");
  EXPECT_EQ(o["contacto_json"], R"({"nombre":"Ana","telefono":"","whatsapp":"","correo":"ana@correo.cr",)"
                                R"("facebook_user_id":"","instagram_user_id":""})");
  EXPECT_TRUE(o["conversacion_id"].is_null());

  // TikTok is a known channel that registers nothing, so it gives false. WhatsApp is known too,
  // but is not a cloud channel and is refused with an error, like an unknown name.
  EXPECT_FALSE(nube("A", "TikTok", "tt-1").value());
  for (const std::string canal : {"whatsapp", "telegram", ""}) {
    auto r = nube("A", canal, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "canal de nube desconocido: " + canal);
  }
  auto vacia = nube("A", "web", " \n\t ");
  ASSERT_FALSE(vacia);
  EXPECT_EQ(vacia.error(), "conversación de nube sin identificador");

  // Another agent on the same conversation updates the row and keeps the first agent.
  crm("B", 1);
  ASSERT_TRUE(nube("B", "instagram", "ig-1").value());
  EXPECT_EQ(fila("SELECT agente_id, revision FROM dulvo_crm_oportunidades"),
            json({{"agente_id", "A"}, {"revision", 2}}));
  // The contact is replaced as a whole: the second call carried an empty one, so the name and
  // e-mail stored before are gone.
  EXPECT_EQ(fila("SELECT contacto_json FROM dulvo_crm_oportunidades")["contacto_json"],
            R"({"nombre":"","telefono":"","whatsapp":"","correo":"","facebook_user_id":"","instagram_user_id":""})");
  // With B's skill off, a new web conversation gives false and adds no row.
  crm("B", 0);
  EXPECT_FALSE(nube("B", "web", "w-1").value());
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_oportunidades"), 1);
}

TEST(CrmOportunidadLeida, OddColumnsReadLeniently) {
  // Each column has a wrong type or value, and none makes the reading fail. Text that is not text
  // becomes empty, an empty optional becomes absent, revision 0 rises to 1, and a fractional seq
  // is dropped, not rounded.
  const auto o = crm_local::oportunidad_de(json{{"id", "opo_x"},
                                                {"canal", 3},
                                                {"conversacion_id", ""},
                                                {"contacto_id", "ct"},
                                                {"productos", R"({"a":1})"},
                                                {"revision", 0},
                                                {"seq", 2.5},
                                                {"enviada_at", nullptr}});
  EXPECT_EQ(o.canal, "");
  EXPECT_EQ(o.conversacion_id, std::nullopt);
  EXPECT_EQ(o.contacto_id, "ct");
  EXPECT_TRUE(o.productos.empty());
  EXPECT_EQ(o.revision, 1);
  EXPECT_EQ(o.seq, std::nullopt);
  EXPECT_EQ(o.enviada_at, std::nullopt);
  EXPECT_EQ(crm_local::oportunidad_de(json{{"revision", "7"}, {"productos", R"(["a",1])"}}).revision, 1);
  // One element that is not text empties the whole stored list, whereas an interest's product
  // array only skips such an element.
  EXPECT_TRUE(crm_local::oportunidad_de(json{{"productos", R"(["a",1])"}}).productos.empty());
  // Comparing with an otherwise default Oportunidad also shows that columns absent from the row
  // keep their default values.
  crm_local::Oportunidad esperada;
  esperada.productos = {"a", "b"};
  esperada.seq = 7;
  esperada.revision = 4;
  EXPECT_EQ(crm_local::oportunidad_de(json{{"productos", R"(["a","b"])"}, {"revision", 4}, {"seq", 7}}), esperada);
}

}  // namespace
