// Inbox de-duplication on the real schema, the de-duplication key and row identifiers.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "src/canal/dedup.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using nlohmann::json;

// Checks how an incoming record gets its de-duplication key and what enqueuing it does to the
// inbox table. The first tests call the key, canonical form, identifier and own-number functions
// directly. The `Encolar` tests then work on a temporary store with two agents, enqueue a record,
// and compare both the verdict and the stored row. A verdict is a new row, a duplicate naming the
// earlier row, or an omitted record that still leaves a discarded row. Most records are built here
// from one direct-chat template.
json record(const std::string& id, json key_extra = json::object(), json message = {{"conversation", "hola"}}) {
  json key = {{"remoteJid", "50688887777@s.whatsapp.net"}, {"fromMe", false}, {"id", id}};
  // Members in `key_extra` replace those of the template, so a case can override even the id:
  // `record("x", {{"id", " 3EB0SEND "}})` ends up with the second id.
  key.update(key_extra);
  return {{"key", key}, {"message", message}, {"messageTimestamp", 1718000000}};
}

TEST(ClaveDedup, KeyIdWhenItIsANonBlankTextElseADigestOfTheCanonicalForm) {
  const json ejemplo = json::parse(R"({"b": 1, "a": [true, "x"]})");
  std::string canonico;
  dedup::escribir(canonico, ejemplo);
  EXPECT_EQ(canonico, R"({"a": [true, "x"], "b": 1})");
  // The exact digests pin the canonical form: a change of spacing or member order would give the
  // same content another key, and later copies would no longer match rows already stored.
  EXPECT_EQ(dedup::clave_dedup(ejemplo, "ag_1"), "h_4bf189e843fe9d91b892a0766b426b3a26b89c47663004e89f3f205b6b553358");
  EXPECT_EQ(dedup::clave_dedup(ejemplo, ""), "h_ed288653891ca9e1b3feb21aadafc586146315753494d25bfdbfba1c09aa4c1c");

  // An expected value of "h_" stands for any digest of the right shape; other values must match
  // exactly. The first case loses its tab and its no-break space as well as the plain blank, and a
  // numeric id is not turned into text but falls back to the digest.
  const std::vector<std::pair<json, std::string>> casos = {
      {{{"key", {{"id", " \t3EB0A1\u00A0"}}}}, "3EB0A1"},
      {{{"key", {{"id", "   "}}}}, "h_"},
      {{{"key", {{"id", 12345}}}}, "h_"},
      {{{"key", {{"remoteJid", "x@s.whatsapp.net"}}}}, "h_"},
      {{{"key", "3EB0A1"}}, "h_"},
      {"no es objeto", "h_"},
  };
  for (const auto& [r, esperado] : casos) {
    const std::string clave = dedup::clave_dedup(r, "ag_1");
    if (esperado == "h_") {
      EXPECT_TRUE(std::regex_match(clave, std::regex("h_[0-9a-f]{64}"))) << r << " -> " << clave;
    } else {
      EXPECT_EQ(clave, esperado) << r;
    }
  }
  // The agent takes part in the digest, so the same content without an id gets a different key for
  // each of these two agents.
  const json sin_id = {{"key", {{"remoteJid", "x@s.whatsapp.net"}}}, {"message", {{"conversation", "hola"}}}};
  EXPECT_NE(dedup::clave_dedup(sin_id, "ag_1"), dedup::clave_dedup(sin_id, "ag_2"));
}

TEST(ClaveDedup, CanonicalFormSortsNestedMembersAndEscapesTexts) {
  // Members sort by byte value, so "B" (0x42) comes before "a" (0x61), and "ñ", which starts with
  // 0xC3 in UTF-8, comes last. The largest unsigned 64-bit number must keep its digits and not
  // pass through a double.
  const std::vector<std::pair<json, std::string>> casos = {
      {json::parse(R"([{"z": null, "y": 1.5}, [], {}])"), R"([{"y": 1.5, "z": null}, [], {}])"},
      {json::parse(R"({"ñ": "a\"b\n", "B": -3, "a": {"d": false, "c": 18446744073709551615}})"),
       R"({"B": -3, "a": {"c": 18446744073709551615, "d": false}, "ñ": "a\"b\n"})"},
      {"texto", R"("texto")"},
  };
  for (const auto& [valor, esperado] : casos) {
    // `escribir` appends to the string it is given; text already in it has to survive.
    std::string s = "prefijo:";
    dedup::escribir(s, valor);
    EXPECT_EQ(s, "prefijo:" + esperado);
  }
}

TEST(Identificador, ThirtyTwoLowercaseHexDigitsEachTimeNew) {
  std::set<std::string> vistos;
  for (int i = 0; i < 200; ++i) {
    const std::string id = dedup::identificador();
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    vistos.insert(id);
  }
  // A set drops repeats, so any identifier drawn twice would make it smaller than 200.
  EXPECT_EQ(vistos.size(), 200u);
}

TEST(NumeroPropio, DigitsOnlyAndNeverInAGroup) {
  const auto m = [](json key) { return inbound::normalizar({{"key", key}, {"message", {{"conversation", "x"}}}}); };
  const auto directo = m({{"remoteJid", "50688887777@s.whatsapp.net"}});
  // Signs, blanks and hyphens are dropped before comparing: "+506 8888-7777" becomes 50688887777,
  // the part of the jid before the "@".
  EXPECT_TRUE(dedup::es_del_numero_propio(directo, "+506 8888-7777"));
  EXPECT_FALSE(dedup::es_del_numero_propio(directo, "+506 8888-7778"));
  EXPECT_FALSE(dedup::es_del_numero_propio(directo, std::nullopt));
  // A configured number without a single digit matches nobody, the same as no number at all.
  EXPECT_FALSE(dedup::es_del_numero_propio(directo, "sin dígitos"));
  // The participant has the own number, but the chat is a group, and that decides.
  EXPECT_FALSE(dedup::es_del_numero_propio(
      m({{"remoteJid", "120363@g.us"}, {"participant", "50688887777@s.whatsapp.net"}}), "50688887777"));
  EXPECT_FALSE(dedup::es_del_numero_propio(m({{"remoteJid", "123@lid"}}), "50688887777"));
}

class Encolar : public testing::Test {
 protected:
  void SetUp() override {
    mundo::agente(db, "ag_a");
    // This agent is in the bin, yet the tests still expect a row to be filed for it.
    mundo::agente(db, "ag_b", /*en_papelera=*/true);
  }
  std::expected<dedup::Veredicto, std::string> encolar(const std::string& agente, const json& r,
                                                       dedup::Opciones o = {}) {
    return dedup::encolar(db, agente, r, mundo::HORA, o);
  }
  // Gives null when no row has this id.
  json fila(const std::string& id) {
    auto f = mundo::leer(db, "SELECT * FROM dulvo_inbox WHERE id = ?", json::array({id}));
    return f.empty() ? json() : f.front();
  }
  std::int64_t filas() { return mundo::leer(db, "SELECT count(*) AS n FROM dulvo_inbox")[0]["n"].get<std::int64_t>(); }

  prueba::StoreTemporal store;
  // Refers into `store`, so it must be declared after it.
  tl_db::DbOwner& db = store.db();
};

TEST_F(Encolar, TheSameEventTwiceAddsOneRowPerAgent) {
  const json r = record("3EB0A1");
  auto primero = encolar("ag_a", r);
  ASSERT_TRUE(primero) << primero.error();
  ASSERT_TRUE(std::holds_alternative<dedup::Nuevo>(*primero));
  const auto nuevo = std::get<dedup::Nuevo>(*primero);
  EXPECT_EQ(nuevo.clave, "3EB0A1");

  auto segundo = encolar("ag_a", r);
  ASSERT_TRUE(segundo) << segundo.error();
  // The duplicate names the row made by the first copy, not a new id.
  EXPECT_EQ(*segundo, dedup::Veredicto(dedup::Duplicado{nuevo.id}));
  EXPECT_EQ(filas(), 1);

  // The key is unique per agent: the same event for another agent is new.
  auto otro_agente = encolar("ag_b", r);
  ASSERT_TRUE(otro_agente) << otro_agente.error();
  EXPECT_TRUE(std::holds_alternative<dedup::Nuevo>(*otro_agente));
  EXPECT_EQ(filas(), 2);

  // A record without key.id is keyed by its content: an identical copy is still the same event.
  json sin_id = r;
  sin_id["key"].erase("id");
  auto a = encolar("ag_a", sin_id);
  // Dumping and parsing again gives a separate object with equal content, so a match can come only
  // from the content.
  auto b = encolar("ag_a", json::parse(sin_id.dump()));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::holds_alternative<dedup::Nuevo>(*a));
  EXPECT_EQ(*b, dedup::Veredicto(dedup::Duplicado{std::get<dedup::Nuevo>(*a).id}));
}

TEST_F(Encolar, TheRowCarriesTheRecordAsTheLandingReadsIt) {
  const json r = record(" 3EB0A2 ");
  auto v = encolar("ag_a", r);
  ASSERT_TRUE(v) << v.error();
  const json f = fila(std::get<dedup::Nuevo>(*v).id);
  EXPECT_EQ(f["agente_id"], "ag_a");
  // The blanks around the id are trimmed for the key alone; the payload below still holds the
  // record exactly as it came.
  EXPECT_EQ(f["provider_event_id"], "3EB0A2");
  EXPECT_EQ(f["remote_jid"], "50688887777@s.whatsapp.net");
  EXPECT_EQ(f["from_me"], 0);
  EXPECT_EQ(json::parse(f["payload"].get<std::string>()), r);
  EXPECT_EQ(f["payload"], r.dump());
  EXPECT_EQ(f["estado"], "pending");
  EXPECT_EQ(f["attempts"], 0);
  // The numeric timestamp is stored as text.
  EXPECT_EQ(f["provider_timestamp"], "1718000000");
  for (const char* c : {"received_at", "created_at", "updated_at"}) EXPECT_EQ(f[c], mundo::HORA) << c;
  EXPECT_TRUE(std::regex_match(f["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));

  // With no `remoteJid` the row gets a placeholder address, and with no timestamp the column stays
  // null; neither gap stops the record from being filed.
  json sin_jid = {{"key", {{"id", "3EB0A3"}}}, {"message", {{"conversation", "?"}}}};
  auto w = encolar("ag_a", sin_jid);
  ASSERT_TRUE(w) << w.error();
  const json g = fila(std::get<dedup::Nuevo>(*w).id);
  EXPECT_EQ(g["remote_jid"], "desconocido@invalid");
  EXPECT_TRUE(g["provider_timestamp"].is_null());

  json negativo = record("3EB0A4");
  negativo["messageTimestamp"] = "-5";
  auto n = encolar("ag_a", negativo);
  ASSERT_TRUE(n);
  EXPECT_EQ(fila(std::get<dedup::Nuevo>(*n).id)["provider_timestamp"], "-5");
}

TEST_F(Encolar, HistoryEchoesAndTheOwnNumberAreRecordedButNotLanded) {
  mundo::conversacion(db, "cv_1", "ag_a");
  const mundo::Mensaje enviado{"msg_1", "cv_1", "ag_a", "3EB0SEND"};
  mundo::mensaje(db, enviado);
  // This row, with its provider id, is what an echo of an own send is recognised by.
  mundo::outbox(db, "ob_1", enviado, "3EB0SEND");

  const dedup::Opciones propio{"+506 8888-7777", false};
  const dedup::Opciones historial{std::nullopt, true};
  struct Caso {
    std::string nombre;
    json record;
    dedup::Opciones opciones;
    std::optional<std::pair<bool, bool>> omitido;  // (eco, numero_propio); nothing: a new row to land
  };
  // The pair (false, false) is not the same as no pair: a history replay is omitted with neither
  // flag set, while no pair expects a new row. An echo keeps its flag inside a history replay too.
  // The own number counts in both directions of a direct chat, but not when it is a group
  // participant.
  const std::vector<Caso> casos = {
      {"echo of an own send",
       record("3EB0SEND", {{"fromMe", true}, {"remoteJid", "50611112222@s.whatsapp.net"}}),
       {},
       std::pair{true, false}},
      {"an echo id with blanks around it",
       record("x", {{"fromMe", true}, {"id", " 3EB0SEND "}, {"remoteJid", "50611112222@s.whatsapp.net"}}),
       {},
       std::pair{true, false}},
      {"own send that is no echo, to another number", record("3EB0OTRO", {{"fromMe", true}}), {}, std::nullopt},
      {"own send to the own number", record("3EB0YO", {{"fromMe", true}}), propio, std::pair{false, true}},
      {"customer writing from the own number", record("3EB0YO2"), propio, std::pair{false, true}},
      {"own number in a group",
       record("3EB0GR", {{"remoteJid", "120363@g.us"}, {"participant", "50688887777@s.whatsapp.net"}}), propio,
       std::nullopt},
      {"history replay", record("3EB0H1"), historial, std::pair{false, false}},
      {"history replay of an echo", record("3EB0SEND", {{"fromMe", true}, {"remoteJid", "50699990000@s.whatsapp.net"}}),
       historial, std::pair{true, false}},
      {"echo test is for own sends only",
       record("3EB0SEND", {{"remoteJid", "50600000000@s.whatsapp.net"}}),
       {},
       std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Several cases share the id 3EB0SEND; without emptying the table the later ones would come
    // back as duplicates.
    mundo::escribir(db, "DELETE FROM dulvo_inbox");
    auto v = encolar("ag_a", c.record, c.opciones);
    ASSERT_TRUE(v) << v.error();
    std::string id;
    if (c.omitido) {
      ASSERT_TRUE(std::holds_alternative<dedup::Omitido>(*v));
      const auto& o = std::get<dedup::Omitido>(*v);
      EXPECT_EQ(std::pair(o.eco, o.numero_propio), *c.omitido);
      EXPECT_EQ(o.clave, dedup::clave_dedup(c.record, "ag_a"));
      id = o.id;
    } else {
      ASSERT_TRUE(std::holds_alternative<dedup::Nuevo>(*v));
      id = std::get<dedup::Nuevo>(*v).id;
    }
    EXPECT_EQ(fila(id)["estado"], c.omitido ? "discarded" : "pending");
    // A discarded row is kept so that a later copy is still recognised.
    auto otra_vez = encolar("ag_a", c.record, c.opciones);
    ASSERT_TRUE(otra_vez);
    // The second copy is a duplicate whether the first was landed or discarded, and it points to
    // that first row.
    EXPECT_EQ(*otra_vez, dedup::Veredicto(dedup::Duplicado{id}));
  }
}

TEST_F(Encolar, AFailedInsertLeavesNothingBehind) {
  // No agent with this id exists, so the insert fails; the error starts with the table's name and
  // the table stays empty.
  auto v = encolar("ag_inexistente", record("3EB0Z1"));
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().starts_with("dulvo_inbox: ")) << v.error();
  EXPECT_EQ(filas(), 0);
}

}  // namespace
