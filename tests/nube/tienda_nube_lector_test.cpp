// The cloud inbox reader: the interface's request read strictly, the inbox's messages normalised from whatever the
// inbox sends, and the authenticated reads against the fake cloud over real curl, whose inbox refuses a request
// without the client key or the institution under both header spellings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/nube/tienda.h"
#include "src/nube/tienda_nube.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"
#include "tests/apoyo/fuzz.h"
#include "tests/apoyo/nube_falsa.h"

namespace tienda_nube_lector {

using json = nlohmann::json;
// The refusals in these tests all carry this one code, whether the request, an id, the inbox's
// list or the HTTP status was at fault, so the code alone does not tell which check failed.
const std::string CODIGO_LECTOR(tienda_nube::CODIGO);

// The array form carries no names, so its order is the contract: agent, institution, conversation,
// message, channel.
TEST(TiendaNubeSolicitud, OnlyFiveStringMembersOrAFiveStringArrayAreRead) {
  const json bien = {{"agenteId", "a1"},
                     {"institucionId", "i1"},
                     {"conversacionId", "c1"},
                     {"mensajeId", "m1"},
                     {"canal", "instagram"}};
  const auto s = tienda_nube::solicitud_de(bien);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mensajeId, "m1");
  EXPECT_EQ(s->canal, "instagram");
  const auto a = tienda_nube::solicitud_de(json::array({"a1", "i1", "c1", "m1", "web"}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->conversacionId, "c1");

  json sexto = bien;
  sexto["extra"] = "x";
  json numero = bien;
  numero["mensajeId"] = 7;
  json falta = bien;
  falta.erase("canal");
  json otro = bien;
  otro.erase("canal");
  // With "Canal" in place of "canal" the object still has five string members, so counting them is
  // not enough: the names must match exactly, capitals included.
  otro["Canal"] = "web";
  const json malos[] = {sexto,
                        numero,
                        falta,
                        otro,
                        json::array({"a1", "i1", "c1", "m1"}),
                        json::array({"a1", "i1", "c1", "m1", "web", "x"}),
                        json::array({"a1", "i1", "c1", "m1", 1}),
                        json("a1"),
                        json()};
  for (const json& m : malos) EXPECT_EQ(prueba::falla(tienda_nube::solicitud_de(m)), CODIGO_LECTOR) << m.dump();
}

// The channel is exempt from the id rule, so every context built here uses one with spaces and
// dots. The other four ids may hold letters, digits, "_" and "-" and be 1 to 200 bytes long: 200
// pass below and 201 are refused.
TEST(TiendaNubeSolicitud, EveryIdButTheChannelMustBeACloudId) {
  const auto con = [](std::string agente, std::string inst, std::string conv, std::string msg) {
    return tienda_nube::Solicitud{agente, inst, conv, msg, "canal con espacios y puntos."};
  };
  const auto c = tienda_nube::contexto(con("a_1", std::string(200, 'i'), "c-1", "m1"));
  ASSERT_TRUE(c);
  // The turn comes from the conversation and the message, the alias from the institution and the
  // conversation. Messages of one conversation therefore share an alias while each has its own
  // turn. The burst and the configuration start empty, for the caller to fill in.
  EXPECT_EQ(c->turno, tienda::referencia("k7-turno:c-1:m1"));
  EXPECT_TRUE(c->tanda.empty());
  EXPECT_TRUE(c->configuracion.empty());
  EXPECT_EQ(c->alias(), "nube:" + tienda::referencia("k7:" + std::string(200, 'i') + ":c-1"));

  const tienda_nube::Solicitud malas[] = {con("a 1", "i", "c", "m"), con("a", std::string(201, 'i'), "c", "m"),
                                          con("a", "i.1", "c", "m"), con("a", "i", "", "m"),
                                          con("a", "i", "c", "m/1"), con("a", "i", "c", "m\xc3\xb1")};
  for (const auto& s : malas) EXPECT_EQ(prueba::falla(tienda_nube::contexto(s)), CODIGO_LECTOR) << s.institucionId;
}

// One inbox entry with a readable id, role and time, changed by `cambios`.
json entrada_lector(const std::string& id, const std::string& rol, json cambios = json::object()) {
  json e = {
      {"_id", id}, {"role", rol}, {"content", "hola " + id}, {"type", "text"}, {"date_time", "2026-12-17T10:00:00Z"}};
  // The update replaces whole members and does not merge nested ones. A null in `cambios` is
  // stored as null and does not remove the member, so tests that need a member to be absent erase
  // it themselves.
  e.update(cambios);
  return e;
}

// Sends one entry through the list reader and returns its normalised form, or null if the answer
// does not hold exactly one message. It uses EXPECT because a gtest ASSERT cannot be used in a
// function that returns a value.
json una(const json& e) {
  const auto r = tienda_nube::mensajes_de(json{{"messages", json::array({e})}});
  EXPECT_TRUE(r) << e.dump();
  return r && r->size() == 1 ? r->front() : json();
}

TEST(TiendaNubeMensajes, TimesComeOutInUtcWithAZeroOffset) {
  // 04:00 at -06:00 is 10:00 in UTC. A fraction of three digits stays as it is, and one of four is
  // padded to six (.1234 becomes .123400). An epoch above 1e12 is taken as milliseconds, so
  // 1781690400999 is divided by 1000 and loses its remainder, just as 1781690400.75 loses its
  // fraction. An unreadable `date_time` falls back to the epoch.
  const std::pair<json, std::string> casos[] = {
      {{{"date_time", "2026-12-17T04:00:00-06:00"}}, "2026-12-17T10:00:00+00:00"},
      {{{"date_time", "2026-12-17T10:00:00.120Z"}}, "2026-12-17T10:00:00.120+00:00"},
      {{{"date_time", "2026-12-17T10:00:00.1234Z"}}, "2026-12-17T10:00:00.123400+00:00"},
      {{{"date_time", nullptr}, {"unix_epoch", 1781690400}}, "2026-06-17T10:00:00+00:00"},
      {{{"date_time", nullptr}, {"unix_epoch", 1781690400999LL}}, "2026-06-17T10:00:00+00:00"},
      {{{"date_time", nullptr}, {"unix_epoch", 1781690400.75}}, "2026-06-17T10:00:00+00:00"},
      {{{"date_time", nullptr}, {"unix_epoch", 1781690400000.0}}, "2026-06-17T10:00:00+00:00"},
      {{{"date_time", "mañana"}, {"unix_epoch", 1781690400}}, "2026-06-17T10:00:00+00:00"},
      {{{"date_time", nullptr}, {"unix_epoch", 0.5}}, "1970-01-01T00:00:00+00:00"},
  };
  for (const auto& [cambios, esperado] : casos) {
    const json m = una(entrada_lector("m1", "assistant", cambios));
    EXPECT_EQ(m["id"], "m1") << cambios.dump();
    EXPECT_TRUE(m["created_at"].get<std::string>().ends_with(esperado)) << cambios.dump() << " " << m.dump();
  }
  // Exactly one million million is still seconds, which lie beyond year 9999: no time, so a placeholder.
  EXPECT_EQ(
      una(entrada_lector("m1", "assistant", {{"date_time", nullptr}, {"unix_epoch", 1000000000000LL}}))["message_type"],
      "unverified");
}

// An unreadable entry neither fails the list nor vanishes from it. Its placeholder is outbound,
// blank and of unknown status, so `texto_humano_de_tanda` does not take it for the customer's
// words and `mensaje_para_acuse` does not take it for a delivery.
TEST(TiendaNubeMensajes, UnreadableEntriesBecomeOutboundPlaceholders) {
  const json malas[] = {
      entrada_lector("m1", "system"),
      entrada_lector("m.1", "user"),
      entrada_lector("m1", "user", {{"_id", 5}, {"id", "m1"}}),  // a present but invalid _id is not replaced by id
      entrada_lector("m1", "user", {{"date_time", nullptr}, {"unix_epoch", 0}}),
      entrada_lector("m1", "user", {{"date_time", nullptr}, {"unix_epoch", -5}}),
      entrada_lector("m1", "user", {{"date_time", "2026-12-17 10:00"}}),
      entrada_lector("m1", "user", {{"date_time", nullptr}, {"unix_epoch", "1781690400"}}),
      json("texto suelto"),
  };
  for (const json& e : malas) {
    const json m = una(e);
    EXPECT_TRUE(m["id"].get<std::string>().starts_with("no-comprobado-")) << e.dump();
    EXPECT_EQ(m["direction"], "outbound");
    EXPECT_EQ(m["message_type"], "unverified");
    EXPECT_EQ(m["status"], "unknown");
    EXPECT_EQ(m["content"], "");
  }
  // The placeholder's id follows from the entry: reading the same entry again gives the same id,
  // and a different entry gives another one.
  EXPECT_EQ(una(malas[0])["id"], una(malas[0])["id"]);
  EXPECT_NE(una(malas[0])["id"], una(malas[1])["id"]);
  // An id under "id" is read when "_id" is absent.
  json sin_guion = entrada_lector("x", "user");
  sin_guion.erase("_id");
  sin_guion["id"] = "m9";
  EXPECT_EQ(una(sin_guion)["id"], "m9");
}

TEST(TiendaNubeMensajes, StatusFollowsErrorsThenDeliveryFields) {
  // Inbound messages are "sent" whatever their other fields say. For outbound ones an error wins
  // over any delivery field. Null, false and blank texts are not errors, but 0 and an empty object
  // are, and `metadata.error` counts too. Next comes `delivery_status`, which beats `status`; if
  // it is not a text, as with 3, the reader moves on. The word "error" there means "failed", and
  // an unlisted word such as "queued" gives "unknown".
  const std::tuple<std::string, json, std::string> casos[] = {
      {"user", {{"delivery_status", "failed"}, {"error", "x"}}, "sent"},
      {"assistant", {{"error", "  "}, {"metadata", {{"error", true}}}}, "failed"},
      {"assistant", {{"error", false}, {"metadata", {{"error", "  "}}}, {"status", "read"}}, "read"},
      {"assistant", {{"error", 0}}, "failed"},
      {"agent", {{"error", json::object()}, {"status", "sent"}}, "failed"},
      {"assistant", {{"delivery_status", "delivered"}, {"status", "failed"}}, "delivered"},
      {"assistant", {{"delivery_status", 3}, {"status", "sent"}}, "sent"},
      {"assistant", {{"delivery_status", nullptr}, {"metadata", {{"delivery_status", "read"}}}}, "read"},
      {"human", {{"metadata", {{"delivery_status", "error"}}}}, "failed"},
      {"assistant", {{"status", "queued"}}, "unknown"},
      {"assistant", json::object(), "unknown"},
  };
  for (const auto& [rol, cambios, esperado] : casos) {
    const json m = una(entrada_lector("m1", rol, cambios));
    EXPECT_EQ(m["status"], esperado) << rol << " " << cambios.dump();
    EXPECT_EQ(m["direction"], rol == "user" ? "inbound" : "outbound");
  }
}

TEST(TiendaNubeMensajes, MembersAndOrderOfTheNormalisedList) {
  // Null content becomes an empty text, and `automatic` needs a real boolean: the text "true"
  // counts as false.
  json img = entrada_lector("m2", "user", {{"type", "image"}, {"content", nullptr}, {"automatic", "true"}});
  json sin_tipo = entrada_lector("m3", "assistant", {{"automatic", true}, {"date_time", "2026-12-17T09:00:00Z"}});
  sin_tipo.erase("type");
  // The log entry also has the role "system", which would otherwise make it a placeholder, so
  // entries of type "log" must be removed before roles are judged.
  const json lista = json::array({entrada_lector("m1", "user"),
                                  img,
                                  {{"type", "log"}, {"role", "system"}},
                                  sin_tipo,
                                  entrada_lector("m4", "user")});
  const auto r = tienda_nube::mensajes_de(json{{"response", {{"messages", lista}}}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 4u);  // the log entry is gone
  // m3 is an hour earlier; the others keep the inbox's order.
  EXPECT_EQ((*r)[0]["id"], "m3");
  EXPECT_EQ((*r)[0]["message_type"], "unknown");
  EXPECT_EQ((*r)[0]["automatic"], true);
  EXPECT_EQ((*r)[1]["id"], "m1");
  EXPECT_EQ((*r)[2]["id"], "m2");
  EXPECT_EQ((*r)[2]["content"], "");
  EXPECT_EQ((*r)[2]["message_type"], "image");
  EXPECT_EQ((*r)[2]["automatic"], false);
  EXPECT_EQ((*r)[3]["id"], "m4");
  // The whole serialised message is compared, so an additional member or a change of type would
  // show up here.
  EXPECT_EQ((*r)[1].dump(),
            R"({"automatic":false,"content":"hola m1","created_at":"2026-12-17T10:00:00+00:00","direction":"inbound",)"
            R"("id":"m1","message_type":"text","status":"sent"})");
}

// A list of 101 is refused as a whole instead of being cut to 100, so a caller never works on a
// silently shortened conversation. The message path checked further down asks for the same limit.
TEST(TiendaNubeMensajes, TheListMustBeThereAndHoldAtMostOneHundred) {
  json cien = json::array();
  for (int i = 0; i < 100; ++i) cien.push_back(entrada_lector("m" + std::to_string(i), "user"));
  EXPECT_EQ(tienda_nube::mensajes_de(json{{"messages", cien}})->size(), 100u);
  cien.push_back(entrada_lector("m100", "user"));
  const json malas[] = {json{{"messages", cien}}, json{{"messages", json::object()}}, json{{"mensajes", json::array()}},
                        json(), json::array()};
  for (const json& m : malas) EXPECT_EQ(prueba::falla(tienda_nube::mensajes_de(m)), CODIGO_LECTOR);
  // "/response/messages" is taken before the member.
  const auto r = tienda_nube::mensajes_de(
      json{{"response", {{"messages", json::array()}}}, {"messages", json::array({entrada_lector("m1", "user")})}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

// Random inbox entries, built from the members the reader looks at with values of every JSON type, and mutated JSON
// texts: the reader never fails on an entry, and what it gives always has the normalised form and time order.
TEST(TiendaNubeMensajes, ArbitraryEntriesAlwaysGiveTheNormalisedFormInTimeOrder) {
  prueba::CorridaFuzz corrida(2, 74);
  const std::vector<std::string> claves = {"_id",     "id",        "role",  "date_time", "unix_epoch",      "type",
                                           "content", "automatic", "error", "status",    "delivery_status", "metadata"};
  // Several values sit on an edge: both sides of the change from seconds to milliseconds at 1e12,
  // the largest signed and unsigned 64-bit integers, a 30th of February, an id one byte too long,
  // and two dates at the ends of the calendar. 9999-12-31T23:59:59-01:00 falls in year 10000 once
  // moved to UTC, and 0000-01-01T00:00:00+01:00 falls before year 0.
  const std::vector<json> valores = {nullptr,
                                     true,
                                     false,
                                     0,
                                     -1,
                                     1,
                                     1e12,
                                     1000000000001LL,
                                     1.5e300,
                                     -0.0,
                                     1781690400,
                                     1781690400123LL,
                                     9223372036854775807LL,
                                     18446744073709551615ULL,
                                     "",
                                     " ",
                                     "user",
                                     "assistant",
                                     "system",
                                     "log",
                                     "text",
                                     "sent",
                                     "error",
                                     "2026-12-17T10:00:00Z",
                                     "2026-12-17T10:00:00.5-06:00",
                                     "9999-12-31T23:59:59-01:00",
                                     "0000-01-01T00:00:00+01:00",
                                     "2026-02-30T10:00:00Z",
                                     "m1",
                                     std::string(201, 'a'),
                                     "a.b",
                                     json::array(),
                                     json::object(),
                                     json{{"error", true}},
                                     json{{"delivery_status", "read"}}};
  const prueba::Mutador mutar({"{", "}", "[", "]", ",", ":", "\"", "\\u0000", "\xff", "1e999", "-"},
                              {R"({"messages":[{"_id":"a","role":"user","unix_epoch":1}]})"}, 2000);
  std::string texto = R"({"messages":[]})";
  // Checks what must hold for any list the reader accepts. A refusal passes here, because mutated
  // text may well contain no list; the generated lists are required to succeed before they are
  // handed over.
  const auto valido = [&](const std::expected<std::vector<json>, std::string>& r, const json& entrada) {
    if (!r) return;
    std::string antes;
    for (const json& m : *r) {
      ASSERT_EQ(m.size(), 7u) << "seed " << corrida.semilla << ": " << entrada.dump();
      const std::string& id = m.at("id").get_ref<const std::string&>();
      // This covers placeholders too: their generated ids must obey the same rule as the inbox's
      // own.
      ASSERT_TRUE(tienda_nube::id_de_nube(id)) << id;
      ASSERT_TRUE(m.at("automatic").is_boolean());
      ASSERT_TRUE(m.at("content").is_string());
      ASSERT_TRUE(m.at("message_type").is_string());
      const std::string& estado = m.at("status").get_ref<const std::string&>();
      ASSERT_TRUE(estado == "sent" || estado == "read" || estado == "delivered" || estado == "failed" ||
                  estado == "unknown");
      const std::string& hora = m.at("created_at").get_ref<const std::string&>();
      ASSERT_TRUE(hora.ends_with("+00:00")) << hora;
      // Comparing the texts is comparing the times, because all are in UTC with fields of fixed
      // width. Fractions fit in as well: "10:00:00+00:00" sorts before "10:00:00.5+00:00", since
      // "+" comes before "." in ASCII.
      ASSERT_LE(antes, hora);
      antes = hora;
    }
  };
  std::uint64_t vueltas = 0;
  while (corrida.sigue()) {
    json lista = json::array();
    const std::size_t n = corrida.azar() % 8;
    for (std::size_t i = 0; i < n; ++i) {
      json e = json::object();
      for (const std::string& clave : claves) {
        // Each member is present about one time in three, so absent members are tried as often as
        // odd values. About one entry in ten is then replaced by a bare value, which is often not
        // an object at all.
        if (corrida.azar() % 3 == 0) e[clave] = valores[corrida.azar() % valores.size()];
      }
      lista.push_back(corrida.azar() % 10 == 0 ? valores[corrida.azar() % valores.size()] : e);
    }
    const json cuerpo{{"messages", lista}};
    const auto r = tienda_nube::mensajes_de(cuerpo);
    // The outer shape is always valid and holds at most 7 entries, well under the limit, so no
    // entry, however odd, may make the read fail.
    ASSERT_TRUE(r) << cuerpo.dump();
    valido(r, cuerpo);
    texto = mutar(corrida.azar, texto);
    const json mutado = json::parse(texto, nullptr, false);
    valido(tienda_nube::mensajes_de(mutado), mutado);
    ++vueltas;
  }
  // Without this, a run that ended before its first round would pass without having tested
  // anything.
  EXPECT_GT(vueltas, 0u);
}

TEST(TiendaNubeMensajes, AnAcknowledgementIsTheFirstOutboundWithThatIdAndGoneOut) {
  // The content joins the id and the status, so an expectation such as "aread" tells exactly which
  // of two entries with the same id was chosen.
  const auto m = [](std::string id, std::string dir, std::string estado) {
    return json{{"id", id}, {"direction", dir}, {"status", estado}, {"content", id + estado}};
  };
  // For "a" the inbound entry is passed over and the outbound one, already read, is returned. For
  // "b" the first outbound entry is unknown, which settles the matter: the later "sent" one is not
  // tried. "c" failed and "z" is not in the list, so both are refused.
  const std::vector<json> lista = {m("a", "inbound", "sent"),     m("a", "outbound", "read"),
                                   m("b", "outbound", "unknown"), m("b", "outbound", "sent"),
                                   m("c", "outbound", "failed"),  m("d", "outbound", "delivered")};
  EXPECT_EQ((*tienda_nube::mensaje_para_acuse(lista, "a"))["content"], "aread");
  EXPECT_EQ((*tienda_nube::mensaje_para_acuse(lista, "d"))["status"], "delivered");
  for (const char* id : {"b", "c", "z"})
    EXPECT_EQ(prueba::falla(tienda_nube::mensaje_para_acuse(lista, id)), CODIGO_LECTOR);
}

// The start is an index into the full list, outbound messages included: from 2 the reader begins
// at "C". Blank inbound contents keep their place, and a start equal to the size of the list is
// valid and gives nothing.
TEST(TiendaNubeMensajes, TheBurstTextIsEveryInboundContentFromItsStart) {
  const std::vector<json> lista = {{{"direction", "inbound"}, {"content", "A"}},
                                   {{"direction", "outbound"}, {"content", "B"}},
                                   {{"direction", "inbound"}, {"content", "C"}},
                                   {{"direction", "inbound"}, {"content", ""}}};
  EXPECT_EQ(tienda_nube::texto_humano_de_tanda(lista, 0), (std::vector<std::string>{"A", "C", ""}));
  EXPECT_EQ(tienda_nube::texto_humano_de_tanda(lista, 2), (std::vector<std::string>{"C", ""}));
  EXPECT_TRUE(tienda_nube::texto_humano_de_tanda(lista, 4).empty());
}

TEST(TiendaNubeClave, TheKeyIsTheTextOfItsLine) {
  // The definition may stand on any line, and the first one wins: "abc", not "x".
  EXPECT_EQ(tienda_nube::clave_cliente("a\nexport const VORPEL_API_KEY = 'abc';\nexport const VORPEL_API_KEY = 'x';"),
            "abc");
  // The value must be in single quotes and the quote must be closed; a cut-off line or double
  // quotes give no key at all, not a partial one.
  EXPECT_FALSE(tienda_nube::clave_cliente("export const VORPEL_API_KEY = 'abc"));
  EXPECT_FALSE(tienda_nube::clave_cliente("export const VORPEL_API_KEY = \"abc\";"));
  // The program's own copy of the interface's module defines a 32-digit lowercase hexadecimal key.
  const auto fuente = prueba::leer_archivo(std::filesystem::path(prueba::raiz_fuentes()) / "ui/src/nube/bandeja.ts");
  const auto clave = tienda_nube::clave_cliente(fuente);
  ASSERT_TRUE(clave);
  EXPECT_EQ(clave->size(), 32u);
  EXPECT_EQ(clave->find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Reads against the fake inbox, with the owner signed in and one active agent with AI on.
class TiendaNubeLectura : public prueba::ConNubeFalsa {
 protected:
  TiendaNubeLectura() {
    // The account and session rows come from the fake cloud itself, so the store holds a sign-in
    // that the fake recognises.
    for (const auto& [orden, argumentos] : {prueba::NubeFalsa::fila_de_cuenta(), nube_->fila_de_sesion()})
      sql(orden, argumentos);
    sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, ai_enabled, created_at, updated_at) VALUES "
        "('a1','A','claude',1,1,'h','h')");
    // The default record satisfies every condition of `vigente`: it is assigned to "cfg-1", the
    // configuration that `ctx()` carries, and it is automatic. A test can then change one thing at
    // a time.
    conversacion({{"agent_id", "cfg-1"}, {"automatic", true}});
  }
  void sql(const std::string& s, json p = json::array()) {
    const auto r = store_.db().execute(s, p);
    ASSERT_TRUE(r) << s << ": " << r.error();
  }
  void conversacion(json registro) { nube_->control("POST", "/bandeja", {{"conversaciones", {{"c1", registro}}}}); }
  // Keeps only what reached the inbox, in order of arrival. The fake runs other servers as well,
  // and their requests would upset the counts.
  std::vector<json> lecturas() {
    std::vector<json> r;
    for (const json& l : nube_->registro())
      if (l["servidor"] == "bandeja") r.push_back(l);
    return r;
  }
  // `contexto` leaves the configuration empty and `vigente` refuses an empty one, so it is filled
  // in here with the assignee's id.
  tienda_nube::Conversacion ctx() {
    auto c = *tienda_nube::contexto({"a1", "i1", "c1", "m1", "web"});
    c.configuracion = "cfg-1";
    return c;
  }
  prueba::StoreTemporal store_;
};

TEST_F(TiendaNubeLectura, AReadCarriesTheKeyAndBothInstitutionHeadersAndRetriesOnceAfter401) {
  nube_->control("POST", "/bandeja", {{"mensajes", {{"c1", json::array({entrada_lector("m1", "user")})}}}});
  const json s = nube_->sesion("u-1");
  sql("UPDATE dulvo_sesion SET access_token=?", json::array({s["access_token"]}));
  // The stored token is expired on the fake's side only, so the client still believes in it, sends
  // it and meets a real 401.
  nube_->control("POST", "/vencer", {{"access_token", s["access_token"]}});
  const auto r = tienda_nube::leer(store_.db(), "i1", tienda_nube::ruta_mensajes("c1"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*tienda_nube::mensajes_de(*r))[0]["id"], "m1");
  const auto l = lecturas();
  ASSERT_EQ(l.size(), 2u);
  // Different authorization values show that the second request carried a renewed token and did
  // not simply repeat the first.
  EXPECT_NE(l[0]["cabeceras"]["authorization"], l[1]["cabeceras"]["authorization"]);
  for (const json& x : l) {
    EXPECT_EQ(x["ruta"], "/agents/messages/c1?limit=100&page=0");
    EXPECT_EQ(x["cabeceras"]["vorpel-api-key"],
              *tienda_nube::clave_cliente(
                  prueba::leer_archivo(std::filesystem::path(prueba::raiz_fuentes()) / "ui/src/nube/bandeja.ts")));
    EXPECT_EQ(x["cabeceras"]["dolvar_institution_id"], "i1");
    EXPECT_EQ(x["cabeceras"]["dolvar-institution-id"], "i1");
  }
}

TEST_F(TiendaNubeLectura, BadPathsAndIdsAreRefusedBeforeAnythingIsSentAndOtherStatusesGiveTheCode) {
  // The first path starts under /agents but climbs out of it with "..", so checking the prefix is
  // not enough. The second lies outside altogether, and the last two have an institution that is
  // not a valid cloud id.
  const std::pair<std::string, std::string> malas[] = {{"i1", "/agents/../dulvo/v1/store"},
                                                       {"i1", "/dulvo/v1/widget"},
                                                       {"i.1", "/agents/messages/c1"},
                                                       {std::string(201, 'i'), "/agents/messages/c1"}};
  for (const auto& [inst, ruta] : malas)
    EXPECT_EQ(prueba::falla(tienda_nube::leer(store_.db(), inst, ruta)), CODIGO_LECTOR);
  // This has to come before the reads below, which do reach the fake. It also shows that the
  // fixture's own control calls are not logged.
  EXPECT_TRUE(nube_->registro().empty());
  // A conversation the inbox does not know (404), and a second 401.
  EXPECT_EQ(prueba::falla(tienda_nube::leer(store_.db(), "i1", tienda_nube::ruta_conversacion("otra"))), CODIGO_LECTOR);
  // The fixed route answers 401 whatever the token, so renewing the session does not help, and the
  // read must give up with the code instead of retrying without end.
  nube_->ruta("bandeja", "GET", "/agents/agent-conversation/c1", {{"estado", 401}});
  EXPECT_EQ(prueba::falla(tienda_nube::leer(store_.db(), "i1", tienda_nube::ruta_conversacion("c1"))), CODIGO_LECTOR);
}

TEST_F(TiendaNubeLectura, TheWidgetConfigurationMustBeACloudId) {
  EXPECT_EQ(tienda_nube::configuracion_propia(store_.db()).value_or("?"), "cfg-1");
  for (const json& malo : {json("cfg 1"), json(7), json("")}) {
    nube_->control("POST", "/bandeja", {{"configuracion", malo}});
    EXPECT_EQ(prueba::falla(tienda_nube::configuracion_propia(store_.db())), CODIGO_LECTOR) << malo.dump();
  }
  // The body holds a valid id, but the status is 500, so the id must not be used.
  nube_->ruta("api", "GET", "/dulvo/v1/widget", {{"estado", 500}, {"cuerpo", {{"configuration_id", "cfg-1"}}}});
  EXPECT_EQ(prueba::falla(tienda_nube::configuracion_propia(store_.db())), CODIGO_LECTOR);
}

TEST_F(TiendaNubeLectura, VigenteNeedsTheAgentTheAssigneeAndAutomatic) {
  EXPECT_TRUE(tienda_nube::vigente(store_.db(), "a1", ctx()));
  // `agent_configuration_id` is consulted only when `agent_id` is absent; an `agent_id` that is
  // present but null means that nobody is assigned. For `automatic`, true and the number 1 count,
  // while 0, the text "true" and a missing member do not.
  const std::pair<json, bool> registros[] = {
      {{{"agent_id", nullptr}, {"agent_configuration_id", "cfg-1"}, {"automatic", true}}, false},
      {{{"agent_configuration_id", "cfg-1"}, {"automatic", 1}}, true},
      {{{"agent_id", "cfg-1"}, {"automatic", "true"}}, false},
      {{{"agent_id", "cfg-1"}, {"automatic", 0}}, false},
      {{{"agent_id", "cfg-1"}}, false},
      {{{"agent_id", "cfg-2"}, {"automatic", true}}, false},
  };
  for (const auto& [registro, esperado] : registros) {
    conversacion(registro);
    EXPECT_EQ(tienda_nube::vigente(store_.db(), "a1", ctx()), esperado) << registro.dump();
  }
  // The loop ends with a record assigned to "cfg-2". Restoring the good one ensures that each
  // refusal below comes from the single thing it changes: an empty configuration, an unknown
  // agent, or AI switched off.
  conversacion({{"agent_id", "cfg-1"}, {"automatic", true}});
  auto sin_config = ctx();
  sin_config.configuracion.clear();
  EXPECT_FALSE(tienda_nube::vigente(store_.db(), "a1", sin_config));
  EXPECT_FALSE(tienda_nube::vigente(store_.db(), "otro", ctx()));
  sql("UPDATE dulvo_agentes SET ai_enabled=0");
  EXPECT_FALSE(tienda_nube::vigente(store_.db(), "a1", ctx()));
}

}  // namespace tienda_nube_lector
