// The cloud conversation's delivered history over a real store file: what is stored, how a status moves, and which
// presentations a changed or failed message withdraws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/nube/historial_nube.h"
#include "src/nube/tienda_presentacion.h"
#include "tests/nube/mundo_tienda.h"

namespace historial_prueba {

using json = nlohmann::json;
using mundo_tienda::Mundo;

// Feeds lists of cloud messages to registrar_historial_nube_con and reads back the message and
// purchase rows they leave. de_la_nube builds a valid message, registrar() sends a list under this
// alias for agent a1, filas() shows what was stored, and compra_nube() places a purchase that a
// later list may withdraw. Rows last through a test, so the order of the lists matters: the first
// sighting of an id inserts it, and a later one is compared with the stored row. The last test
// goes through presentado_nube_con, which takes a single message.
const std::string ALIAS = "nube:" + tienda::referencia("k7:bandeja:42");

// Valid as it stands: automatic has to be a boolean and created_at has to carry a zone offset. No
// type is given, and such a message is stored as text.
json de_la_nube(const std::string& id, const std::string& contenido, const std::string& estado = "delivered",
                const std::string& direccion = "outbound") {
  return {{"id", id},
          {"direction", direccion},
          {"status", estado},
          {"created_at", "2099-01-01T10:00:00-06:00"},
          {"content", contenido},
          {"automatic", true}};
}

class Historial : public Mundo {
 protected:
  // The Mundo base is complete by now, so its store is open and turno_de can link the alias.
  Historial() : nube_(turno_de(ALIAS)) {}
  std::expected<void, std::string> registrar(const json& historial) {
    return tienda::registrar_historial_nube_con(store_.db(), tienda_, ALIAS, "a1", historial);
  }
  json filas() {
    return leer(
        "SELECT id, direction, automatic, status, message_type, content, created_at, orden FROM "
        "dulvo_tienda_mensajes ORDER BY orden");
  }
  // A purchase of the cloud conversation, presented by the message at `orden`.
  std::string compra_nube(const std::string& resumen, std::optional<std::int64_t> orden) {
    const std::string ref = tienda::referencia("nube:" + resumen);
    EXPECT_TRUE(tienda::estado::guardar_resumen(store_.db(), nube_, ref, resumen, json::object()));
    // Without an orden the purchase stays por_presentar. With one it is marked as presented
    // directly, with no check of the message at that place.
    if (orden) {
      EXPECT_TRUE(tienda::estado::presentar(store_.db(), ref, *orden, false));
    }
    return ref;
  }
  tienda::Turno nube_;
};

TEST_F(Historial, AHistoryReplayedLeavesTheSameRowsAndStatusesNeverGoBack) {
  const json historial = json::array(
      {de_la_nube("e1", "hola", "read", "inbound"), de_la_nube("s1", "Resumen"), de_la_nube("s2", "otra", "sent")});
  ASSERT_TRUE(registrar(historial));
  const json primera = filas();
  // The same list a second time adds no row and moves no orden.
  ASSERT_TRUE(registrar(historial));
  EXPECT_EQ(filas(), primera);
  // s1 is second in the list, so its orden is one above that of e1. The boolean automatic is
  // stored as 1, and created_at keeps its text, offset included.
  EXPECT_EQ(primera[1], json({{"id", "s1"},
                              {"direction", "outbound"},
                              {"automatic", 1},
                              {"status", "delivered"},
                              {"message_type", "text"},
                              {"content", "Resumen"},
                              {"created_at", "2099-01-01T10:00:00-06:00"},
                              {"orden", primera[0]["orden"].get<int>() + 1}}));

  struct Caso {
    std::string guardado;
    std::string informado;
    std::string queda;
  };
  // Stored status, reported status, what remains. Progress runs pending, sent, delivered, read,
  // and a report that is further back is dropped: read then delivered stays read. The word unknown
  // is accepted but changes nothing. A failure replaces sent, and a later read does not bring a
  // failed message back.
  const std::vector<Caso> casos = {
      {"delivered", "sent", "delivered"}, {"read", "delivered", "read"}, {"read", "pending", "read"},
      {"sent", "unknown", "sent"},        {"sent", "read", "read"},      {"pending", "sent", "sent"},
      {"sent", "failed", "failed"},       {"failed", "read", "failed"},
  };
  int n = 0;
  for (const Caso& c : casos) {
    // A new id for each case (c0, c1 and so on), so the first call inserts and the second updates.
    const std::string id = "c" + std::to_string(n++);
    ASSERT_TRUE(registrar(json::array({de_la_nube(id, "x", c.guardado)})));
    const auto orden = leer("SELECT orden FROM dulvo_tienda_mensajes WHERE id=?", json::array({id}));
    ASSERT_TRUE(registrar(json::array({de_la_nube(id, "x", c.informado)})));
    const auto despues = leer("SELECT orden, status FROM dulvo_tienda_mensajes WHERE id=?", json::array({id}));
    EXPECT_EQ(despues[0]["status"], c.queda) << c.guardado << " then " << c.informado;
    // The message keeps its place when its status changes; purchases point at that place through
    // presentado_orden.
    EXPECT_EQ(despues[0]["orden"], orden[0]["orden"]);
  }
}

TEST_F(Historial, AnEditedMessageWithdrawsEveryWaitingPresentationAndAFailedOneOnlyItsOwn) {
  ASSERT_TRUE(registrar(json::array({de_la_nube("s1", "Resumen uno"), de_la_nube("s2", "Resumen dos")})));
  const auto ordenes = filas();
  const std::int64_t o1 = ordenes[0]["orden"], o2 = ordenes[1]["orden"];

  // A failure withdraws only the purchase that message presented.
  const std::string por_s2 = compra_nube("Resumen dos", o2);
  // The failed message sits at o1 and the purchase points at o2, so it stays presented.
  ASSERT_TRUE(registrar(json::array({de_la_nube("s1", "Resumen uno", "failed")})));
  EXPECT_EQ(fila_compra(por_s2)["estado"], "presentado");
  ASSERT_TRUE(registrar(json::array({de_la_nube("s2", "Resumen dos", "failed")})));
  json f = fila_compra(por_s2);
  EXPECT_EQ(f["estado"], "por_presentar");
  EXPECT_TRUE(f["presentado_orden"].is_null());
  // The place of the failed message is kept in resultado while presentado_orden is cleared, so the
  // purchase still knows after which message it went back to waiting.
  EXPECT_EQ(json::parse(f["resultado"].get<std::string>())["_presentacion_tras_orden"], o2);
  ASSERT_TRUE(registrar(json::array({de_la_nube("s2", "Resumen dos", "read")})));
  EXPECT_EQ(leer("SELECT status FROM dulvo_tienda_mensajes WHERE id='s2'")[0]["status"], "failed");

  // An edit withdraws the conversation's presentation even when another message made it.
  const std::string por_s1 = compra_nube("Resumen tres", o1);
  ASSERT_TRUE(registrar(json::array({de_la_nube("s3", "nuevo")})));
  // filas() sorts by orden, so the last row has the highest one, here that of s3.
  const std::int64_t maximo = filas().back()["orden"];
  ASSERT_TRUE(registrar(json::array({de_la_nube("s3", "nuevo, editado")})));
  f = fila_compra(por_s1);
  EXPECT_EQ(f["estado"], "por_presentar");
  // The marker takes the orden of s3, the last in the conversation, and not o1, where the
  // withdrawn presentation had stood.
  EXPECT_EQ(json::parse(f["resultado"].get<std::string>())["_presentacion_tras_orden"], maximo);

  // A message that fails on first sight is stored and withdraws nothing.
  const std::string otra = compra_nube("Resumen cuatro", maximo);
  // s9 is not stored before this call, so no known message changes to failed.
  ASSERT_TRUE(registrar(json::array({de_la_nube("s9", "x", "failed")})));
  EXPECT_EQ(fila_compra(otra)["estado"], "presentado");
}

TEST_F(Historial, BadInputIsRefusedAndWhatCameBeforeItStaysStored) {
  // Both helpers take the message by value, so bueno stays intact for the next case.
  const auto sin = [](json m, const char* clave) {
    m.erase(clave);
    return m;
  };
  const auto con = [](json m, const char* clave, json v) {
    m[clave] = std::move(v);
    return m;
  };
  const json bueno = de_la_nube("b1", "hola");
  // Each entry breaks one rule: an id of 201 characters or of none, a number for automatic, a time
  // without offset, a status or direction outside the known words, null content, a missing
  // automatic, and an entry that is not an object. Here queued is refused, although unknown is
  // accepted in the status cases above.
  const std::vector<json> malos = {
      con(bueno, "id", std::string(201, 'x')),
      con(bueno, "id", ""),
      con(bueno, "automatic", 1),
      con(bueno, "created_at", "2099-01-01T10:00:00"),
      con(bueno, "status", "queued"),
      con(bueno, "direction", "saliente"),
      con(bueno, "content", nullptr),
      sin(bueno, "automatic"),
      json("texto"),
  };
  int n = 0;
  for (const json& malo : malos) {
    // Each batch opens with a valid message under its own id, so finding that row proves that this
    // batch stored it. A refused list is not undone as a whole, and a caller has to expect that
    // its first part was kept.
    const std::string id = "antes" + std::to_string(n++);
    EXPECT_EQ(prueba::falla(registrar(json::array({de_la_nube(id, "ok"), malo}))),
              "El historial no contiene mensajes comprobados del transporte")
        << malo;
    EXPECT_EQ(leer("SELECT id FROM dulvo_tienda_mensajes WHERE id=?", json::array({id})).size(), 1u);
  }
  // The longest id is fine, and so is a missing type.
  ASSERT_TRUE(registrar(json::array({con(bueno, "id", std::string(200, 'y'))})));

  json ciento_uno = json::array();
  // The entries are valid one by one, so the length causes the refusal. Its error differs from the
  // one for a bad entry and is shared with a value that is not a list.
  for (int i = 0; i < 101; ++i) ciento_uno.push_back(de_la_nube("n" + std::to_string(i), "x"));
  EXPECT_EQ(prueba::falla(registrar(ciento_uno)), "El historial de transporte no es válido");
  EXPECT_EQ(prueba::falla(registrar(json::object())), "El historial de transporte no es válido");
  EXPECT_TRUE(registrar(json::array()));

  // The list is empty, which is accepted above, so the alias must cause the error. A good alias is
  // "nube:" and 36 characters, 41 in all. Tried here are 40 and 42 characters, 36 letters without
  // hyphens, and one whose first hyphen is a place too late: ABCDEF01-2345 becomes ABCDEF010-345.
  for (const std::string& alias : {ALIAS.substr(0, 40), ALIAS + "0", "nube:" + std::string(36, 'a'),
                                   "nube:" + std::string("ABCDEF01-2345-6789-ABCD-EF0123456789").replace(8, 2, "0-")}) {
    EXPECT_EQ(prueba::falla(tienda::registrar_historial_nube_con(store_.db(), tienda_, alias, "a1", json::array())),
              "La conversación remota no es válida")
        << alias;
  }
  // Hexadecimal letters in upper case are accepted as well.
  EXPECT_TRUE(tienda::registrar_historial_nube_con(store_.db(), tienda_, "nube:ABCDEF01-2345-6789-ABCD-EF0123456789",
                                                   "a1", json::array()));
  // An object is not a valid history, yet the agent's error comes back: the agent is checked
  // before the list. Any one of these changes is enough, and the row is restored after each so
  // that they do not add up.
  for (const char* cambio : {"ai_enabled=0", "is_active=0", "deleted_at='h'"}) {
    sql(std::string("UPDATE dulvo_agentes SET ") + cambio);
    EXPECT_EQ(prueba::falla(registrar(json::object())), "El agente de esta conversación no está disponible") << cambio;
    sql("UPDATE dulvo_agentes SET ai_enabled=1, is_active=1, deleted_at=NULL");
  }
}

TEST_F(Historial, ACloudMessageReportedDeliveredPresentsTheSummary) {
  const std::string ref = compra_nube("Resumen nube", std::nullopt);
  // Queued ahead of the refusals and still there after them, since none of them calls the store;
  // p2 receives it.
  tienda_.responder("POST", "/dulvo/v1/store/checkout/presented", json{{"presented", true}});
  const auto presentar = [&](const json& m) {
    return tienda::presentado_nube_con(store_.db(), tienda_, ALIAS, "a1", m, siempre_);
  };
  EXPECT_EQ(prueba::falla(presentar(de_la_nube("p1", "Resumen nube", "pending"))),
            "El resumen todavía no tiene una entrega comprobada");
  EXPECT_EQ(prueba::falla(presentar(de_la_nube("p1", "Resumen nube", "failed"))),
            "El resumen todavía no tiene una entrega comprobada");
  EXPECT_EQ(prueba::falla(presentar(de_la_nube("", "Resumen nube"))), "El envío comprobado no tiene identificador");
  json sin_id = de_la_nube("x", "Resumen nube");
  sin_id.erase("id");
  EXPECT_EQ(prueba::falla(presentar(sin_id)), "El envío comprobado no tiene identificador");
  // The refused messages left no row, so the first row read at the end of the test is that of p2.
  EXPECT_TRUE(filas().empty());
  EXPECT_TRUE(tienda_.llamadas().empty());

  // Words around the summary do no harm: the message has to contain it, not equal it.
  ASSERT_TRUE(presentar(de_la_nube("p2", "Aquí va: Resumen nube")));
  EXPECT_EQ(fila_compra(ref)["estado"], "presentado");
  // The same call stored p2 and tied the purchase to the place the message was given.
  EXPECT_EQ(fila_compra(ref)["presentado_orden"], filas()[0]["orden"]);
  EXPECT_EQ(tienda_.llamadas().size(), 1u);
}

}  // namespace historial_prueba
