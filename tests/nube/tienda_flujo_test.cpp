// The pieces every store step shares: the purchase lock, the references, what of a store answer may be shown, the
// readable prices, the agent's store settings and the messages after a delivered summary.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/nube/tienda.h"
#include "tests/apoyo/esquema.h"

namespace flujo_prueba {

using json = nlohmann::json;

// Locks are looked up by store and conversation together: `a` and `a2` name the same pair and must
// share one mutex, while `b` (another conversation) and `fuera` (the same id in another store)
// must each have their own.
TEST(TiendaCandado, OneConversationSerialisesAndTwoRunAtOnce) {
  prueba::StoreTemporal store;
  prueba::StoreTemporal otro;
  // A lookup gives a result wrapped around a shared pointer, so `**a` is the mutex itself and
  // `(*a2)->` reaches it through the pointer.
  const auto a = tienda::candado_conversacion(store.db(), "c1");
  const auto a2 = tienda::candado_conversacion(store.db(), "c1");
  const auto b = tienda::candado_conversacion(store.db(), "c2");
  const auto fuera = tienda::candado_conversacion(otro.db(), "c1");
  ASSERT_TRUE(a && a2 && b && fuera);
  std::unique_lock tomado(**a);
  EXPECT_FALSE((*a2)->try_lock()) << "a second step of the same conversation must wait";
  std::unique_lock otra(**b, std::try_to_lock);
  EXPECT_TRUE(otra.owns_lock()) << "another conversation must not wait";
  std::unique_lock otro_archivo(**fuera, std::try_to_lock);
  EXPECT_TRUE(otro_archivo.owns_lock()) << "the same conversation id in another store file must not wait";
  tomado.unlock();
  EXPECT_TRUE((*a2)->try_lock());
  (*a2)->unlock();
  // "c2" has to be free before the threads start. If `otra` still held it, `dos` would block
  // before reaching the latch, `uno` would wait there for a second arrival and `uno.join()` would
  // never return.
  otra.unlock();
  otro_archivo.unlock();

  // Steps of two conversations on two threads: each holds its lock until both do, which only happens in parallel.
  std::latch ambos(2);
  // The lambda captures the store and the latch by reference, which holds because both threads are
  // joined before the test ends. It arrives at the latch while `guarda` is still held. If both
  // conversations shared one mutex, the second thread could not arrive, and the test would hang
  // instead of reporting a failed expectation.
  const auto paso = [&](const char* conversacion) {
    const auto m = tienda::candado_conversacion(store.db(), conversacion);
    ASSERT_TRUE(m);
    const std::lock_guard guarda(**m);
    ambos.arrive_and_wait();
  };
  std::thread uno(paso, "c1");
  std::thread dos(paso, "c2");
  uno.join();
  dos.join();
}

// Of the 10,000 locks asked for, only those for i = 0, 2500, 5000 and 7500 are kept in `vivos`;
// every other handle dies at the end of its turn of the loop. With `ultimo` still held, the table
// must count 4 + 1 = 5 entries, so asking for a lock must not keep it alive by itself.
TEST(TiendaCandado, OnlyLiveConversationsStayInTheTable) {
  prueba::StoreTemporal store;
  std::vector<std::shared_ptr<std::mutex>> vivos;
  for (int i = 0; i < 10'000; ++i) {
    auto m = tienda::candado_conversacion(store.db(), "conv-" + std::to_string(i));
    ASSERT_TRUE(m);
    if (i % 2500 == 0) vivos.push_back(*m);
  }
  const auto ultimo = tienda::candado_conversacion(store.db(), "otra");
  ASSERT_TRUE(ultimo);
  // The count takes no store argument, and `ultimo` is itself a live entry, which is the + 1.
  EXPECT_EQ(tienda::entradas_de_candados(), vivos.size() + 1);
  // A live entry is still the same mutex; a dropped one comes back as a new one.
  EXPECT_EQ(*tienda::candado_conversacion(store.db(), "conv-2500"), vivos[1]);
}

// The check is passed in as a callable. True gives a success, and false becomes an error whose
// text tells the reader that the purchase was kept and not repeated. The whole text is compared,
// so rewording it means changing this test too.
TEST(TiendaVigente, AnsweringFalseKeepsThePurchase) {
  EXPECT_TRUE(tienda::vigente([] { return true; }));
  EXPECT_EQ(tienda::vigente([] { return false; }).error(),
            "La conversación cambió de control; se conservó la compra sin repetirla");
}

// Stands in for the store service without any network: it keeps every call it gets and answers
// from the path alone, so a test can check both what was sent and how the outcome travels back.
class Grabadora final : public tienda::Servicio {
 public:
  std::expected<std::string, std::string> cuenta() override { return "u-1"; }
  std::expected<json, std::string> llamar(std::string_view metodo, std::string_view ruta,
                                          const std::optional<json>& cuerpo) override {
    // The call is recorded before the failure branch, so refused calls count as well. An absent
    // body is kept as null, which tells it apart from an empty object.
    llamadas.push_back({{"metodo", metodo}, {"ruta", ruta}, {"cuerpo", cuerpo.value_or(json())}});
    if (ruta.ends_with("/fallo")) return std::unexpected("No se pudo comprobar la tienda o la compra en Tirsa");
    return json{{"ok", true}};
  }
  std::vector<json> llamadas;
};

// The step name becomes the last part of the path: "summary" is sent to
// /dulvo/v1/store/checkout/summary. The step "fallo" therefore gives a path ending in /fallo,
// which makes `Grabadora` fail, and its error text must come through `checkout` unaltered.
TEST(TiendaCheckout, EachStepIsAPostUnderCheckoutAndItsOutcomeComesBackUnchanged) {
  Grabadora servicio;
  EXPECT_EQ(tienda::checkout(servicio, "summary", json{{"a", 1}}), json({{"ok", true}}));
  EXPECT_EQ(tienda::checkout(servicio, "fallo", json::object()).error(),
            "No se pudo comprobar la tienda o la compra en Tirsa");
  ASSERT_EQ(servicio.llamadas.size(), 2u);
  EXPECT_EQ(servicio.llamadas[0],
            json({{"metodo", "POST"}, {"ruta", "/dulvo/v1/store/checkout/summary"}, {"cuerpo", {{"a", 1}}}}));
}

// The reference depends on the text alone: equal texts give equal references, and "/x" against
// "/y" is enough to change it. The literal values pin the derivation, so any change to it shows up
// here even if the new result is still stable and well shaped.
TEST(TiendaReferencia, AStableUuidShapedReference) {
  EXPECT_EQ(tienda::referencia(""), "e3b0c442-98fc-4c14-aafb-f4c8996fb924");
  const std::string r = tienda::referencia("dulvo:/x:c:a");
  EXPECT_EQ(r, tienda::referencia("dulvo:/x:c:a"));
  EXPECT_EQ(r, "d1a65dc8-5a46-4f21-a452-62de00330f36");
  EXPECT_EQ(r.size(), 36u);
  // In the 8-4-4-4-12 layout, index 14 opens the third group (8 + 1 + 4 + 1), where a UUID keeps
  // its version, and index 19 opens the fourth, where it keeps its variant.
  EXPECT_EQ(r[14], '4');
  EXPECT_EQ(r[19], 'a');
  EXPECT_NE(tienda::referencia("dulvo:/y:c:a"), r);
}

// `referencia_real` takes `summary_ref` only if it is a text of UUID shape and otherwise returns
// the fallback, here `fila`. The first case shows that capitals are accepted and kept. The next
// ones each break one thing: a digit too few, a letter outside a-f, a digit where the first hyphen
// belongs, a number. A result that is not an object also gives the fallback.
TEST(TiendaReferencia, TheRealSummaryReferenceIsTheResultsOnlyWhenUuidShaped) {
  const std::string fila = tienda::referencia("fila");
  const std::vector<std::pair<json, std::string>> casos = {
      {{{"summary_ref", "ABCDEF01-2345-6789-abcd-ef0123456789"}}, "ABCDEF01-2345-6789-abcd-ef0123456789"},
      {{{"summary_ref", "ABCDEF01-2345-6789-abcd-ef012345678"}}, fila},
      {{{"summary_ref", "ABCDEF01-2345-6789-abcd-ef012345678g"}}, fila},
      {{{"summary_ref", "ABCDEF0112345-6789-abcd-ef0123456789"}}, fila},
      {{{"summary_ref", 7}}, fila},
      {json(), fila},
      {json::array(), fila},
  };
  for (const auto& [resultado, esperada] : casos) {
    EXPECT_EQ(tienda::referencia_real(resultado, fila), esperada) << resultado;
  }
}

// Members are dropped by key: those starting with "_" and the exact key "indicaciones", so
// "Indicaciones" with a capital stays. Values are never judged, which is why the text "_texto"
// survives. An array element that loses all its members stays as an empty object, so the number
// and positions of the elements do not change.
TEST(TiendaDatosCitables, BookkeepingAndToolNotesAreRemovedAtEveryDepth) {
  const std::vector<std::pair<json, json>> casos = {
      {{{"summary_ref", "s"}, {"_request", {{"x", 1}}}, {"review", {{"_x", 1}, {"total", 5}}}},
       {{"review", {{"total", 5}}}, {"summary_ref", "s"}}},
      {{{"_", 1}, {"", 2}, {"Indicaciones", 3}, {"indicaciones", 4}}, {{"", 2}, {"Indicaciones", 3}}},
      {{{"items", json::array({json{{"indicaciones", "no"}, {"n", 1}}, json{{"_costo", 3}}})}},
       {{"items", json::array({json{{"n", 1}}, json::object()})}}},
      {json::array({"a", 1, 2.5, nullptr, true}), json::array({"a", 1, 2.5, nullptr, true})},
      {json("_texto"), json("_texto")},
  };
  for (const auto& [entrada, salida] : casos) EXPECT_EQ(tienda::datos_citables(entrada), salida) << entrada;
}

// Wraps `hoja` in `niveles` objects, each holding the next under "a". A leaf that is an object
// adds one level of its own, so `anidado(2, {...})` is three levels deep. Moving the value keeps
// each turn from copying the whole tree built so far.
json anidado(std::size_t niveles, json hoja) {
  for (std::size_t i = 0; i < niveles; ++i) hoja = json{{"a", std::move(hoja)}};
  return hoja;
}

TEST(TiendaDatosCitables, AHostileNestingIsCutInsteadOfOverflowingTheStack) {
  // Parsing never recurses; the walks below would, once per level.
  const std::string texto = std::string(100'000, '[') + std::string(100'000, ']');
  const json hondo = json::parse(texto);
  // `datos_citables` cuts what lies too deep, so its result passes the depth check that the raw
  // value fails. `precios_legibles` is given the raw value and must protect itself: it answers
  // with no lines.
  const json citable = tienda::datos_citables(hondo);
  EXPECT_TRUE(tienda::profundidad_aceptable(citable));
  EXPECT_FALSE(tienda::profundidad_aceptable(hondo));
  EXPECT_EQ(tienda::precios_legibles(hondo, "CRC"), "");

  // At the limit everything is kept; one level more is cut.
  const json justo = anidado(tienda::PROFUNDIDAD_MAXIMA - 1, json{{"price", 1}, {"name", "x"}});
  EXPECT_TRUE(tienda::profundidad_aceptable(justo));
  EXPECT_EQ(tienda::datos_citables(justo), justo);
  EXPECT_EQ(tienda::precios_legibles(justo, "CRC"), "x: CRC 1");
  const json pasado = anidado(tienda::PROFUNDIDAD_MAXIMA, json{{"price", 1}});
  EXPECT_FALSE(tienda::profundidad_aceptable(pasado));
  EXPECT_EQ(tienda::precios_legibles(pasado, "CRC"), "");
}

// Each line reads "name: currency price". An object's own currency goes before the one it
// inherits, `price` comes before `web_price`, and a missing or non-text name leaves nothing before
// the colon.
TEST(TiendaPreciosLegibles, OneLinePerReadablePrice) {
  struct Caso {
    std::string nombre;
    json valor;
    // No value means that the currency is unknown, which suppresses the line. That differs from a
    // currency that is present but empty, which still prints.
    std::optional<std::string> moneda;
    std::string lineas;
  };
  // An unusable currency is not replaced by the inherited one. In the 13-letter case the outer
  // price and "x", which inherits from it, give no line although the caller passed "CRC"; only "y"
  // prints, because it states "USD" itself. Prices are copied as written, so 1500 and 1500.0 come
  // out differently, and texts are accepted up to 30 bytes.
  const std::vector<Caso> casos = {
      {"own currency and a text price",
       {{"name", "Taza"}, {"price", "1.500,00"}, {"currency", "₡"}, {"_costo", 1}},
       std::nullopt,
       "Taza: ₡ 1.500,00"},
      {"inherited currency, price then web price",
       json::array({json{{"name", "A"}, {"web_price", 2}, {"price", 1500}}, json{{"name", "B"}, {"price", 2.5}}}),
       "CRC", "A: CRC 1500\nA: CRC 2\nB: CRC 2.5"},
      {"a whole floating price keeps its decimal", {{"name", "C"}, {"price", 1500.0}}, "$", "C: $ 1500.0"},
      {"no currency known", {{"name", "A"}, {"price", 1}}, std::nullopt, ""},
      {"an empty currency passes", {{"name", "A"}, {"price", 1}}, "", "A:  1"},
      {"1e21 and letters give no line", {{"name", "A"}, {"price", 1e21}, {"web_price", "12 USD"}}, "CRC", ""},
      {"a negative price gives no line", {{"name", "A"}, {"price", -1}}, "CRC", ""},
      {"31 bytes is too long", {{"price", std::string(31, '1')}}, "CRC", ""},
      {"30 bytes pass", {{"price", std::string(30, '1')}}, "CRC", ": CRC " + std::string(30, '1')},
      {"letters of any alphabet", {{"name", "Té"}, {"price", "3"}, {"currency", "руб"}}, std::nullopt, "Té: руб 3"},
      {"a currency of 13 letters silences its object and what inherits it",
       {{"currency", "ABCDEFGHIJKLM"},
        {"price", 1},
        {"items",
         json::array({json{{"name", "x"}, {"price", 2}}, json{{"name", "y"}, {"price", 3}, {"currency", "USD"}}})}},
       "CRC",
       "y: USD 3"},
      {"a currency with a digit", {{"currency", "US1"}, {"price", 1}}, std::nullopt, ""},
      {"tool notes and bookkeeping are not walked",
       {{"indicaciones", {{"name", "n"}, {"price", 1}}}, {"_x", {{"name", "p"}, {"price", 1}}}, {"k", {{"price", 4}}}},
       "CRC",
       ": CRC 4"},
      {"an object member's name must be text", {{"name", 5}, {"price", "7"}}, "CRC", ": CRC 7"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(tienda::precios_legibles(c.valor, c.moneda), c.lineas) << c.nombre;
  }
}

// Only the exact value "outbound" excludes a message, so "OUTBOUND", a missing direction and even
// an element that is not an object all count as the customer's. Content that is not text gives an
// empty string instead of being skipped, so four of the five messages leave an entry.
TEST(TiendaTextosDelCliente, OnlyWhatDidNotGoOutFromTheBusiness) {
  const std::vector<json> mensajes = {
      {{"direction", "inbound"}, {"content", "hola"}},
      {{"direction", "outbound"}, {"content", "buenas"}},
      {{"content", 5}},
      {{"direction", "OUTBOUND"}, {"content", "raro"}},
      json::array(),
  };
  EXPECT_EQ(tienda::textos_del_cliente(mensajes), (std::vector<std::string>{"hola", "", "raro", ""}));
}

// Each test gets its own temporary store, so the tables that some of these tests drop are not
// missed by the next one.
class TiendaAlmacen : public ::testing::Test {
 protected:
  void sql(const std::string& s, json p = json::array()) {
    const auto r = store_.db().execute(s, p);
    // A failed ASSERT leaves only this helper, not the test that called it; the store's error is
    // printed to show which statement went wrong.
    ASSERT_TRUE(r) << r.error();
  }
  prueba::StoreTemporal store_;
};

// An agent without any rows is not an error: both settings are simply off. Afterwards
// `price_source` = 'store' and the enabled 'ecommerce' skill switch on one setting each, and
// undoing them switches both off again.
TEST_F(TiendaAlmacen, TheAgentsStoreSettings) {
  const auto nada = tienda::configuracion(store_.db(), "a1");
  ASSERT_TRUE(nada) << nada.error();
  EXPECT_FALSE(nada->precios_de_tienda);
  EXPECT_FALSE(nada->compras_activas);
  sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES "
      "('a1','A','claude',1,'h','h')");
  sql("INSERT INTO dulvo_agente_config (agente_id, updated_at, price_source) VALUES ('a1','h','store')");
  sql("INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
      "VALUES ('a1','ecommerce',1,1,'h')");
  const auto todo = tienda::configuracion(store_.db(), "a1");
  ASSERT_TRUE(todo);
  EXPECT_TRUE(todo->precios_de_tienda);
  EXPECT_TRUE(todo->compras_activas);
  sql("UPDATE dulvo_agente_config SET price_source='documents'");
  sql("UPDATE dulvo_agente_habilidades SET enabled=0");
  EXPECT_FALSE(tienda::configuracion(store_.db(), "a1")->precios_de_tienda);
  EXPECT_FALSE(tienda::configuracion(store_.db(), "a1")->compras_activas);

  // The order of the drops matters. With only the skills table gone, the price source can still be
  // read and the error is about the skill. Once both are gone the price source's error is the one
  // returned, so that is the failure reported first.
  sql("DROP TABLE dulvo_agente_habilidades");
  EXPECT_EQ(tienda::configuracion(store_.db(), "a1").error(), "No se pudo comprobar la habilidad de compras");
  sql("DROP TABLE dulvo_agente_config");
  EXPECT_EQ(tienda::configuracion(store_.db(), "a1").error(), "No se pudo leer la fuente de precios");
}

TEST_F(TiendaAlmacen, MessagesAfterAnOrderNumberOldestFirstAtMost32) {
  for (int i = 1; i <= 40; ++i) {
    // Every fifth row goes to the account "otra", 8 of the 40. The order number is not supplied,
    // but it follows the insertion: row "m3" is expected back with `orden` 3.
    sql("INSERT INTO dulvo_tienda_mensajes (id, conversacion_id, cuenta_ref, direction, automatic, status, content, "
        "created_at) VALUES (?, 'nube:k', ?, 'inbound', 0, 'sent', ?, 'h')",
        json::array({"m" + std::to_string(i), i % 5 == 0 ? "otra" : "cuenta", "t" + std::to_string(i)}));
  }
  tienda::Turno turno;
  turno.conversacion_id = "nube:k";
  turno.cuenta_ref = "cuenta";
  const auto filas = tienda::mensajes_desde(store_.db(), turno, 2);
  ASSERT_TRUE(filas) << filas.error();
  ASSERT_EQ(filas->size(), 30u);  // 38 rows after order 2, of which 8 belong to another account
  EXPECT_EQ(filas->front(), json({{"id", "m3"},
                                  {"content", "t3"},
                                  {"direction", "inbound"},
                                  {"automatic", 0},
                                  {"message_type", "text"},
                                  {"orden", 3}}));
  EXPECT_EQ(filas->back()["id"], "m39");
  // -1 lies below every order number, so all 40 - 8 = 32 rows of the account come back. The last
  // is 39, because row 40 belongs to "otra".
  const auto primeras = tienda::mensajes_desde(store_.db(), turno, -1);
  ASSERT_TRUE(primeras);
  EXPECT_EQ(primeras->size(), 32u);
  EXPECT_EQ(primeras->back()["orden"], 39);

  // A local conversation reads the local messages, which do not exist here.
  sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES "
      "('a1','A','claude',1,'h','h')");
  sql("INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES ('ct','506@s.whatsapp.net','h','h')");
  sql("INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
      "VALUES ('cv','ct','a1','h','h')");
  for (int i = 1; i <= 3; ++i) {
    sql("INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, automatic, content, orden, "
        "created_at, updated_at) VALUES (?, 'cv', 'a1', 'outbound', 1, 'x', ?, 'h', 'h')",
        json::array({"l" + std::to_string(i), i * 10}));
  }
  // The conversation id decides which table is read: "nube:k" went to the store's messages, "cv"
  // goes to the local ones. The bound is exclusive: with orders 10, 20 and 30, asking after 10
  // gives 20 and 30, so "l2" comes first. `cuenta_ref` is still set, yet the local rows, inserted
  // without an account, are found.
  turno.conversacion_id = "cv";
  const auto locales = tienda::mensajes_desde(store_.db(), turno, 10);
  ASSERT_TRUE(locales) << locales.error();
  ASSERT_EQ(locales->size(), 2u);
  EXPECT_EQ((*locales)[0]["id"], "l2");

  sql("DROP TABLE dulvo_tienda_mensajes");
  turno.conversacion_id = "nube:k";
  EXPECT_EQ(tienda::mensajes_desde(store_.db(), turno, 0).error(), "No se pudo comprobar la tanda humana de la compra");
}

}  // namespace flujo_prueba
