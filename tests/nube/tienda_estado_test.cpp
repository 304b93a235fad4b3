// The purchase records on a real encrypted store with the interface's schema: each state change observed row by
// row, the guards that keep a purchase from being created twice, and the failure texts.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/nube/tienda.h"
#include "src/nube/tienda_estado.h"
#include "tests/apoyo/esquema.h"

namespace estado_prueba {

using json = nlohmann::json;
namespace estado_tienda = tienda::estado;

const std::string CUENTA_TIENDA = "cuenta-1";

// The length test comes first and guards the two indexed reads. "2030-05-06T07:08:09+00:00" has
// exactly 25 characters, with '-' at index 4 and 'T' at index 10; fractions of a second only make
// it longer. The seeded times "creado" and "antes" are too short to pass.
bool es_instante(const std::string& t) {
  return t.size() >= 25 && t.ends_with("+00:00") && t[4] == '-' && t[10] == 'T';
}

// Each test gets its own temporary store with conversation conv-1 already registered. sembrar()
// writes rows without going through the operations under test, and fila() reads the raw columns
// back, so a test sees what an operation really stored. turno_ supplies the conversation reference
// that seeded rows and saved summaries share.
class TiendaEstado : public ::testing::Test {
 protected:
  // EXPECT is used because gtest's ASSERT macros cannot be used in a constructor; value_or then
  // keeps a failed registration from reading a missing value.
  TiendaEstado() {
    const auto ref = estado_tienda::conversacion(db(), "conv-1", CUENTA_TIENDA);
    EXPECT_TRUE(ref) << ref.error();
    turno_.conversation_ref = ref.value_or("");
    turno_.cuenta_ref = CUENTA_TIENDA;
    turno_.conversacion_id = "conv-1";
    turno_.turno_id = "turno-1";
  }
  tl_db::DbOwner& db() { return store_.db(); }

  // A purchase written straight into the table, with times that no operation would write.
  std::string sembrar(const std::string& nombre, const std::string& estado_inicial, const std::string& resultado = "{}",
                      std::optional<std::int64_t> orden = std::nullopt) {
    // The reference is derived from the name, so a test can compute it again, and two rows in one
    // test need different names.
    const std::string ref = tienda::referencia(nombre);
    // "antes" as updated_at reveals whether an operation wrote the row, and "creado" as created_at
    // reveals where that time was copied from. A missing order is bound as JSON null and stored as
    // NULL.
    EXPECT_TRUE(db().execute(
        "INSERT INTO dulvo_tienda_compras (summary_ref,conversation_ref,cuenta_ref,estado,resumen_text,resultado,"
        "presentado_orden,turno_id,created_at,updated_at) VALUES (?,?,?,?,'Resumen',?,?,'t0','creado','antes')",
        json::array(
            {ref, turno_.conversation_ref, CUENTA_TIENDA, estado_inicial, resultado, orden ? json(*orden) : json()})));
    return ref;
  }
  // Gives the raw row, with resultado still as text. A missing row fails the test and yields JSON
  // null.
  json fila(const std::string& ref) {
    const auto f = db().select("SELECT * FROM dulvo_tienda_compras WHERE summary_ref=?", json::array({ref}));
    EXPECT_TRUE(f && f->size() == 1);
    return f && !f->empty() ? f->front() : json();
  }
  // A failed read counts as 0, so a test that expects one or more rows fails on it.
  std::size_t filas() {
    const auto f = db().select("SELECT count(*) AS n FROM dulvo_tienda_compras", json::array());
    return f ? f->front()["n"].get<std::size_t>() : 0;
  }

  prueba::StoreTemporal store_;
  tienda::Turno turno_;
};

// One row per transition: the starting row, one operation, and the row it leaves. In `resultado`, the text
// "<ahora>" stands for the instant the operation wrote as updated_at, which every time it writes must share.
struct Transicion {
  std::string nombre;
  std::string estado;
  std::string resultado;
  std::optional<std::int64_t> orden;
  // Makes its own checks on what the call returns; the test then compares the row.
  std::function<void(tl_db::DbOwner&, const std::string&)> operacion;
  std::string estado_final;
  json resultado_final;
  // Empty means the column must be NULL afterwards, not that it goes unchecked.
  std::optional<std::int64_t> orden_final;
  // When false, updated_at must still be "antes" and the stored text must be identical, character
  // for character.
  bool escribe;
  // Cases that leave this out expect an empty total_text, the value a seeded row has because
  // sembrar() never sets that column.
  std::string total_final = "";
};

// The message is evaluated only when the check fails, so error() is not touched on a successful
// result.
void ok(const std::expected<void, std::string>& r) { EXPECT_TRUE(r) << r.error(); }
// Returns a step for the table that applies one store answer. The answer is captured by copy
// because the step runs long after this call has returned.
auto resultado(json respuesta) {
  return [respuesta](tl_db::DbOwner& db, const std::string& ref) {
    ok(estado_tienda::guardar_resultado(db, ref, respuesta));
  };
}
// The claim's result is compared with a plain bool, so a store error fails the check even in a
// case that expects false.
auto reclamar(std::string esperado, bool movio) {
  return [esperado, movio](tl_db::DbOwner& db, const std::string& ref) {
    EXPECT_EQ(estado_tienda::reclamar(db, ref, esperado), movio);
  };
}

// The result with the payment link cleared, as every move away from a valid payment leaves it.
json anulado(json v) {
  // Indexing adds a key that is absent, so the expected result has both link keys as null even
  // where there was never a link. {"status":"total_changed","total_text":"CRC 5"} becomes five
  // keys: those two, two nulls and payment_verified false.
  v["payment_url"] = nullptr;
  v["url"] = nullptr;
  v["payment_verified"] = false;
  return v;
}

// Works on a copy, so the case table keeps its placeholder. It descends into objects only; a
// placeholder inside a list would stay as it is.
json con_ahora(json v, const std::string& ahora) {
  if (v.is_object()) {
    for (auto& [k, x] : v.items()) x = con_ahora(x, ahora);
  } else if (v == "<ahora>") {
    v = ahora;
  }
  return v;
}

// Each case runs on its own row, and three things are compared: the state, the stored result, and
// the columns that record delivery and total. Cases that must change nothing matter as much as the
// moves, because they are the guards against undoing a payment or repeating a purchase.
TEST_F(TiendaEstado, EachOperationMovesAPurchaseOnlyWhereItsRulesAllow) {
  // The table starts with the direct operations and continues with store answers passed to
  // guardar_resultado. A NULL order in the final row means the summary must be delivered again, as
  // after a changed total. For the confirmation time, an order new to the row gets the time of the
  // write, while one already in the stored result gets the row's created_at, here "creado". On a
  // paid purchase, payment_verified false leads back to "pedido", whereas a refund leads to
  // "cancelado".
  const std::vector<Transicion> casos = {
      {"delivered summary", "por_presentar", "{}", std::nullopt,
       [](auto& db, auto& r) { ok(estado_tienda::presentar(db, r, 5, false)); }, "presentado", json::object(), 5, true},
      {"changed total delivered", "presentado", "{}", 5,
       [](auto& db, auto& r) { ok(estado_tienda::presentar(db, r, 7, true)); }, "total_pendiente", json::object(), 7,
       true},
      {"delivery of a purchase under way", "creando", "{}", 3,
       [](auto& db, auto& r) { ok(estado_tienda::presentar(db, r, 9, false)); }, "creando", json::object(), 3, false},
      {"claim of the expected state", "presentado", "{}", 5, reclamar("presentado", true), "creando", json::object(), 5,
       true},
      {"claim of another state", "total_pendiente", "{}", 5, reclamar("presentado", false), "total_pendiente",
       json::object(), 5, false},
      {"uncertain from any state", "pagado", "{}", 5, [](auto& db, auto& r) { ok(estado_tienda::incierto(db, r)); },
       "incierto", json::object(), 5, true},
      {"release of an attempt that created nothing", "incierto", R"({"order_created":false})", 3,
       [](auto& db, auto& r) { ok(estado_tienda::liberar_no_creado(db, r)); }, "reemplazado",
       json{{"order_created", false}}, std::nullopt, true},
      {"no release once an order exists", "incierto", R"({"order_created":true})", 3,
       [](auto& db, auto& r) { ok(estado_tienda::liberar_no_creado(db, r)); }, "incierto",
       json{{"order_created", true}}, 3, false},
      {"no release of a delivered summary", "presentado", "{}", 3,
       [](auto& db, auto& r) { ok(estado_tienda::liberar_no_creado(db, r)); }, "presentado", json::object(), 3, false},
      {"back to delivery keeps a pending total", "total_pendiente", R"({"x":1})", 4,
       [](auto& db, auto& r) { ok(estado_tienda::volver_a_presentar(db, r, "total_pendiente", 9)); }, "total_pendiente",
       json{{"x", 1}, {"_presentacion_tras_orden", 9}}, std::nullopt, true},
      {"back to delivery from paid", "pagado", "{}", 4,
       [](auto& db, auto& r) { ok(estado_tienda::volver_a_presentar(db, r, "pagado", std::nullopt)); }, "por_presentar",
       json::object(), std::nullopt, true},
      {"back to delivery over a stored list", "presentado", "[1,2]", 4,
       [](auto& db, auto& r) { ok(estado_tienda::volver_a_presentar(db, r, "presentado", 2)); }, "por_presentar",
       json{{"_presentacion_tras_orden", 2}}, std::nullopt, true},
      {"ok false is an error", "presentado", "{}", 5, resultado({{"ok", false}, {"order_created", true}}), "presentado",
       json::object(), 5, false},
      {"any error key is an error", "presentado", "{}", 5, resultado({{"error", nullptr}, {"order_created", true}}),
       "presentado", json::object(), 5, false},
      {"order not found is an error", "creando", "{}", 5,
       resultado({{"status", "order_not_found"}, {"order_created", true}}), "creando", json::object(), 5, false},
      {"an answer that says nothing", "presentado", "{}", 5, resultado({{"hello", 1}}), "presentado", json::object(), 5,
       false},
      {"refund of a paid order", "pagado", R"({"payment_url":"https://p","url":"https://u","payment_verified":true})",
       5, resultado({{"payment", "refunded"}}), "cancelado", anulado(json{{"payment", "refunded"}}), 5, true},
      {"paid order keeps its state on order news", "pagado", R"({"payment_verified":true})", 5,
       resultado({{"order_created", true}}), "pagado", json{{"payment_verified", true}}, 5, false},
      {"payment revoked", "pagado", R"({"order_created":true,"_crm_pedido_confirmado_at":"t0","url":"u"})", 5,
       resultado({{"order_created", true}, {"payment_verified", false}}), "pedido",
       anulado(json{{"order_created", true}, {"_crm_pedido_confirmado_at", "t0"}, {"_pago_revocado", true}}), 5, true},
      {"blank total counts as none", "presentado", "{}", 5,
       resultado({{"order_created", true}, {"total_text", "   "}, {"payment_url", nullptr}}), "pedido",
       json{{"order_created", true},
            {"total_text", "   "},
            {"payment_url", nullptr},
            {"_crm_pedido_confirmado_at", "<ahora>"}},
       5, true},
      {"new total without a payment link", "presentado", "{}", 5,
       resultado({{"order_created", true}, {"total_text", "CRC 10"}, {"payment_url", nullptr}}), "total_pendiente",
       anulado(json{{"order_created", true}, {"total_text", "CRC 10"}, {"_crm_pedido_confirmado_at", "<ahora>"}}),
       std::nullopt, true, "CRC 10"},
      {"total changed", "presentado", "{}", 5, resultado({{"status", "total_changed"}, {"total_text", "CRC 5"}}),
       "total_pendiente", anulado(json{{"status", "total_changed"}, {"total_text", "CRC 5"}}), std::nullopt, true,
       "CRC 5"},
      {"payment verified", "pedido", R"({"payment_url":"https://p"})", 5,
       resultado({{"payment_verified", true}, {"payment_status", "paid"}}), "pagado",
       json{{"payment_url", "https://p"}, {"payment_verified", true}, {"payment_status", "paid"}}, 5, true},
      {"created order seen before keeps the row's time", "creando", R"({"order_created":true})", 5,
       resultado({{"order_created", true}}), "pedido",
       json{{"order_created", true}, {"_crm_pedido_confirmado_at", "creado"}}, 5, true},
      {"cancelled accepts only cancellations", "cancelado", "{}", 5, resultado({{"order_created", true}}), "cancelado",
       json::object(), 5, false},
      {"cancelled merges another cancellation", "cancelado", "{}", 5, resultado({{"order_status", "closed"}}),
       "cancelado", anulado(json{{"order_status", "closed"}}), 5, true},
      {"stored list read as an empty object", "presentado", "[1]", 5, resultado({{"order_created", true}}), "pedido",
       json{{"order_created", true}, {"_crm_pedido_confirmado_at", "<ahora>"}}, 5, true},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The counter gives each case its own reference, so rows left by earlier cases cannot collide
    // with this one.
    const std::string ref = sembrar("compra-" + std::to_string(n++), c.estado, c.resultado, c.orden);
    c.operacion(db(), ref);
    const json f = fila(ref);
    EXPECT_EQ(f["estado"], c.estado_final);
    // Taken from the row rather than from a clock, since the exact instant cannot be known
    // beforehand.
    const std::string escrito = f["updated_at"].get<std::string>();
    if (c.escribe) {
      EXPECT_TRUE(es_instante(escrito)) << escrito;
      // The placeholder becomes this row's own updated_at, so a confirmation time even a fraction
      // away from it fails. The result is parsed because key order is checked by another test.
      EXPECT_EQ(json::parse(f["resultado"].get<std::string>()), con_ahora(c.resultado_final, escrito));
    } else {
      EXPECT_EQ(escrito, "antes");
      // Compared as text: rewriting the same JSON with other spacing would already be a write.
      EXPECT_EQ(f["resultado"], c.resultado);
    }
    // A NULL column reads back as JSON null, which is what an empty expected order turns into.
    EXPECT_EQ(f["presentado_orden"], c.orden_final ? json(*c.orden_final) : json());
    EXPECT_EQ(f["total_text"], c.total_final);
  }
}

TEST_F(TiendaEstado, TheSameAnswerAppliedTwiceWritesOnce) {
  const std::string ref = sembrar("s", "presentado");
  // The link matters here: with a total but a null payment_url, the same kind of answer leads to
  // "total_pendiente" in the table above, not to "pedido".
  const json respuesta = {{"order_created", true}, {"payment_url", "https://p"}, {"total_text", "CRC 9"}};
  ASSERT_TRUE(estado_tienda::guardar_resultado(db(), ref, respuesta));
  const json primera = fila(ref);
  EXPECT_EQ(primera["estado"], "pedido");
  // Read after the first write, so the comparison below covers the second call alone.
  const auto revision = db().revision_cambios();
  ASSERT_TRUE(estado_tienda::guardar_resultado(db(), ref, respuesta));
  // An unchanged counter shows that nothing was written at all, which is stronger than an equal
  // row. A repeated answer therefore moves neither updated_at nor the confirmation time.
  EXPECT_EQ(db().revision_cambios(), revision);
  EXPECT_EQ(fila(ref), primera);
}

TEST_F(TiendaEstado, WrittenResultsAreCompactWithKeysInByteOrder) {
  ASSERT_TRUE(estado_tienda::guardar_resumen(db(), turno_, tienda::referencia("r"), "Resumen",
                                             json{{"b", 1}, {"_provider", "local"}, {"a", {{"d", 2}, {"C", 3}}}}));
  const json f = fila(tienda::referencia("r"));
  // Compared as raw text, since parsing would hide both order and spacing. In bytes '_' (0x5F)
  // comes before 'a' (0x61), and in the nested object 'C' (0x43) comes before 'd' (0x64).
  EXPECT_EQ(f["resultado"], R"({"_provider":"local","a":{"C":3,"d":2},"b":1})");
  EXPECT_EQ(f["estado"], "por_presentar");
  EXPECT_EQ(f["turno_id"], "turno-1");
  EXPECT_TRUE(es_instante(f["created_at"].get<std::string>()));
  // Equal times show that one instant serves both columns of a new row.
  EXPECT_EQ(f["created_at"], f["updated_at"]);
}

TEST_F(TiendaEstado, ANewSummarySupersedesOnlyThoseNotYetAgreed) {
  // Each pair is the state before and the state after. Only the two states that precede the
  // customer's agreement become "reemplazado"; a purchase being created, uncertain, or waiting on
  // a new total may already have an order behind it and has to stay traceable.
  const std::vector<std::pair<std::string, std::string>> previas = {{"por_presentar", "reemplazado"},
                                                                    {"presentado", "reemplazado"},
                                                                    {"pedido", "pedido"},
                                                                    {"pagado", "pagado"},
                                                                    {"creando", "creando"},
                                                                    {"incierto", "incierto"},
                                                                    {"total_pendiente", "total_pendiente"}};
  std::vector<std::string> refs;
  for (const auto& [antes, despues] : previas) refs.push_back(sembrar("previa-" + antes, antes));
  // Another account's summary of the same conversation is not touched.
  tienda::Turno otra = turno_;
  otra.cuenta_ref = "cuenta-2";
  // The account is part of what the reference is derived from, so the same conversation needs its
  // own reference for cuenta-2.
  otra.conversation_ref = estado_tienda::conversacion(db(), "conv-1", "cuenta-2").value();
  // Saved before the new summary of cuenta-1, so that the later save has a chance to replace it by
  // mistake.
  ASSERT_TRUE(estado_tienda::guardar_resumen(db(), otra, tienda::referencia("de-otra"), "R", json::object()));

  const std::string nueva = tienda::referencia("nueva");
  ASSERT_TRUE(estado_tienda::guardar_resumen(db(), turno_, nueva, "Nuevo resumen", json::object()));
  for (std::size_t i = 0; i < previas.size(); ++i) {
    EXPECT_EQ(fila(refs[i])["estado"], previas[i].second) << previas[i].first;
  }
  EXPECT_EQ(fila(tienda::referencia("de-otra"))["estado"], "por_presentar");
  // The seeded rows have "creado" as created_at, which sorts as text after an instant that starts
  // with a digit. Taking the greatest created_at would therefore return one of them and not the
  // new summary.
  const auto actual = estado_tienda::ultimo(db(), turno_.conversation_ref, CUENTA_TIENDA);
  ASSERT_TRUE(actual && *actual);
  EXPECT_EQ((*actual)->summary_ref, nueva);
  EXPECT_EQ((*actual)->resumen_text, "Nuevo resumen");
  EXPECT_EQ((*actual)->resultado, json::object());
  // The uncertain purchase is found although a newer summary is now the current one, so the check
  // is not limited to the latest row.
  EXPECT_EQ(estado_tienda::hay_incierto(db(), turno_.conversation_ref, CUENTA_TIENDA), true);
  EXPECT_EQ(estado_tienda::hay_incierto(db(), otra.conversation_ref, "cuenta-2"), false);
}

TEST_F(TiendaEstado, ASummaryStoredTwiceOrUnderAnotherConversation) {
  const std::string ref = tienda::referencia("r");
  ASSERT_TRUE(estado_tienda::guardar_resumen(db(), turno_, ref, "Resumen", json{{"a", 1}}));
  const json antes = fila(ref);
  const auto revision = db().revision_cambios();
  // Repeating the reference in its own conversation succeeds but ignores the new text and result:
  // the first version stays, and neither the row nor the change counter moves.
  ASSERT_TRUE(estado_tienda::guardar_resumen(db(), turno_, ref, "Otro texto", json{{"a", 2}}));
  EXPECT_EQ(fila(ref), antes);
  EXPECT_EQ(db().revision_cambios(), revision);

  // The same reference from another conversation is refused, and the older summary there stays current.
  tienda::Turno ajeno = turno_;
  // Both the identifier and the reference derived from it change; the account stays the same, so
  // the conversation alone is what causes the refusal.
  ajeno.conversacion_id = "conv-2";
  ajeno.conversation_ref = estado_tienda::conversacion(db(), "conv-2", CUENTA_TIENDA).value();
  const std::string suya = tienda::referencia("suya");
  // Gives conv-2 a pending summary of its own. A save that replaced older summaries before
  // noticing the clash, and kept that change, would show in this row.
  ASSERT_TRUE(estado_tienda::guardar_resumen(db(), ajeno, suya, "Suyo", json::object()));
  EXPECT_EQ(estado_tienda::guardar_resumen(db(), ajeno, ref, "Robado", json::object()).error(),
            "No se pudo guardar el resumen de la tienda");
  EXPECT_EQ(fila(ref), antes);
  EXPECT_EQ(fila(suya)["estado"], "por_presentar");
  // One row for each accepted summary; the refused one added nothing.
  EXPECT_EQ(filas(), 2u);
}

// Both ways in are tried, a new summary and an answer merged into a live purchase. Each must
// return its usual error text instead of exhausting the stack on 100,000 levels.
TEST_F(TiendaEstado, AResultNestedTooDeepIsRefusedAndNothingIsWritten) {
  // Built by the parser, which never recurses; copying it would.
  const std::string hondo = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string viva = sembrar("viva", "presentado");
  // The parsed value is passed as a temporary, so the test makes no deep copy itself.
  EXPECT_EQ(estado_tienda::guardar_resumen(db(), turno_, tienda::referencia("honda"), "R",
                                           json::parse("{\"x\":" + hondo + "}"))
                .error(),
            "No se pudo guardar el resumen de la tienda");
  // order_created alone would move this purchase to "pedido", so finding it still in "presentado"
  // shows that the refusal came before the write.
  EXPECT_EQ(
      estado_tienda::guardar_resultado(db(), viva, json::parse("{\"order_created\":true,\"x\":" + hondo + "}")).error(),
      "No se pudo guardar el estado de la compra");
  EXPECT_EQ(fila(viva)["estado"], "presentado");
  // Only the seeded row is left; the refused summary has none.
  EXPECT_EQ(filas(), 1u);
}

// Claiming is what allows a purchase to be created, so two winners would mean two orders.
TEST_F(TiendaEstado, OnlyOneOfManyThreadsClaimsAPurchase) {
  const std::string ref = sembrar("s", "presentado");
  constexpr int HILOS = 8;
  std::atomic<int> ganadores{0};
  // Counts all eight threads, and none goes on until the last has arrived. Without it the first
  // could finish its claim before the others had even started.
  std::latch salida(HILOS);
  std::vector<std::thread> hilos;
  for (int i = 0; i < HILOS; ++i) {
    hilos.emplace_back([&] {
      salida.arrive_and_wait();
      // The winner moves the row from "presentado" to "creando". The others no longer find the
      // expected state and get false, which is an ordinary answer and not an error.
      const auto r = estado_tienda::reclamar(db(), ref, "presentado");
      EXPECT_TRUE(r) << r.error();
      if (r && *r) ++ganadores;
    });
  }
  // The threads use this test's locals by reference, so they must end before the count is read and
  // before those locals go away.
  for (auto& h : hilos) h.join();
  EXPECT_EQ(ganadores.load(), 1);
  EXPECT_EQ(fila(ref)["estado"], "creando");
}

TEST_F(TiendaEstado, ConversationReferencesAreStableAndTheStoredOneWins) {
  // The fixture has already registered conv-1, so this is a second call for the same conversation
  // and account.
  const auto una = estado_tienda::conversacion(db(), "conv-1", CUENTA_TIENDA);
  EXPECT_EQ(una, turno_.conversation_ref);
  // Derived from the store file's path, the conversation and the account only, so it survives a restart.
  EXPECT_EQ(una, tienda::referencia("dulvo:" + store_.ruta().string() + ":conv-1:" + CUENTA_TIENDA));
  // Another store file gives another reference for the same conversation and account.
  prueba::StoreTemporal otro;
  EXPECT_NE(estado_tienda::conversacion(otro.db(), "conv-1", CUENTA_TIENDA), una);

  // The channel is "nube" only when the identifier starts with "nube:", colon included. A bare
  // "nube" has no colon and "x-nube:" has the prefix in the wrong place, so both are "local";
  // nothing is required after the colon.
  const std::vector<std::pair<std::string, std::string>> canales = {
      {"nube:abc", "nube"}, {"nube:", "nube"}, {"nube", "local"}, {"abc", "local"}, {"x-nube:", "local"}};
  for (const auto& [id, canal] : canales) {
    ASSERT_TRUE(estado_tienda::conversacion(db(), id, CUENTA_TIENDA)) << id;
    const auto f =
        db().select("SELECT canal FROM dulvo_tienda_conversaciones WHERE conversacion_id=?", json::array({id}));
    EXPECT_EQ(f->front()["canal"], canal) << id;
  }

  // Made from unrelated text, so it differs from what would be derived for "vieja". Getting it
  // back shows that the stored row is used before any derivation; otherwise purchases saved under
  // the old reference would lose their conversation.
  const std::string guardada = tienda::referencia("guardada antes");
  ASSERT_TRUE(
      db().execute("INSERT INTO dulvo_tienda_conversaciones (conversacion_id,cuenta_ref,conversation_ref) "
                   "VALUES ('vieja',?,?)",
                   json::array({CUENTA_TIENDA, guardada})));
  EXPECT_EQ(estado_tienda::conversacion(db(), "vieja", CUENTA_TIENDA), guardada);
  // This function only looks up: an unknown conversation is an error, where conversacion() would
  // register it.
  EXPECT_EQ(estado_tienda::conversacion_existente(db(), "nadie", CUENTA_TIENDA).error(),
            "No hay una compra de esta cuenta en la conversación");
  // Even the function that registers conversations refuses an empty account, with the same text as
  // a failed lookup.
  EXPECT_EQ(estado_tienda::conversacion(db(), "sin cuenta", "").error(),
            "No hay una compra de esta cuenta en la conversación");
}

TEST_F(TiendaEstado, TheCurrentPurchaseReadsOddColumnsSafely) {
  const std::string ref = sembrar("s", "presentado", "{}", 4);
  // The schema's checks would reject the malformed values below, so they are switched off to get
  // such rows into the table.
  ASSERT_TRUE(db().execute("PRAGMA ignore_check_constraints=ON", json::array()));
  struct Caso {
    std::string asignacion;
    json resultado;
    std::optional<std::int64_t> orden;
  };
  // The cases run in order on one row, and a column that is not assigned keeps its earlier value.
  // The first still has the seeded order 4, and the last still has {"a":1} from the case before.
  // Text that is not JSON reads as null, and an order that is not an integer, such as 'cuatro' or
  // 4.5, reads as none, while -9 is accepted.
  const std::vector<Caso> casos = {
      {"resultado='no es json'", json(), 4},
      {"resultado='[1]', presentado_orden='cuatro'", json::array({1}), std::nullopt},
      {"resultado='{\"a\":1}', presentado_orden=4.5", json{{"a", 1}}, std::nullopt},
      {"presentado_orden=-9", json{{"a", 1}}, -9},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.asignacion);
    // There is no WHERE because the table holds only the one seeded row.
    ASSERT_TRUE(db().execute("UPDATE dulvo_tienda_compras SET " + c.asignacion, json::array()));
    const auto actual = estado_tienda::ultimo(db(), turno_.conversation_ref, CUENTA_TIENDA);
    ASSERT_TRUE(actual && *actual);
    EXPECT_EQ((*actual)->resultado, c.resultado);
    EXPECT_EQ((*actual)->presentado_orden, c.orden);
    EXPECT_EQ((*actual)->estado, "presentado");
    EXPECT_EQ((*actual)->created_at, "creado");
  }
  // Writers take a stored text that is not JSON as an empty object, and replace it.
  ASSERT_TRUE(db().execute("UPDATE dulvo_tienda_compras SET resultado='{roto'", json::array()));
  ASSERT_TRUE(estado_tienda::volver_a_presentar(db(), ref, "presentado", 3));
  EXPECT_EQ(fila(ref)["resultado"], R"({"_presentacion_tras_orden":3})");
  // Broken again because the previous operation has just replaced the text with valid JSON.
  ASSERT_TRUE(db().execute("UPDATE dulvo_tienda_compras SET resultado='{roto'", json::array()));
  ASSERT_TRUE(estado_tienda::guardar_resultado(db(), ref, json{{"order_created", true}}));
  const json f = fila(ref);
  EXPECT_EQ(f["estado"], "pedido");
  // The confirmation time equals updated_at and not "creado": the broken text counted as empty, so
  // the order is new to this row.
  EXPECT_EQ(json::parse(f["resultado"].get<std::string>()),
            (json{{"order_created", true}, {"_crm_pedido_confirmado_at", f["updated_at"]}}));
  // A conversation without purchases is a successful read with an empty value, distinct from a
  // failed one.
  const auto ninguna = estado_tienda::ultimo(db(), "otra", CUENTA_TIENDA);
  ASSERT_TRUE(ninguna);
  EXPECT_FALSE(*ninguna);
}

TEST_F(TiendaEstado, StoreAnswersThatAreErrors) {
  // ok counts only as the boolean false, so the string "false" is no error. The error key counts
  // by its presence, whatever it holds, null and false included. Status names must match exactly,
  // including case. total_changed is not among them because it is news to be applied to the
  // purchase. A list or a bare string is not an error, even if it contains one.
  const std::vector<std::pair<json, bool>> casos = {
      {{{"ok", false}}, true},
      {{{"ok", true}}, false},
      {{{"ok", "false"}}, false},
      {{{"error", nullptr}}, true},
      {{{"error", false}}, true},
      {{{"status", "store_changed"}}, true},
      {{{"status", "ambiguous_order"}}, true},
      {{{"status", "verification_unavailable"}}, true},
      {{{"status", "order_not_found"}}, true},
      {{{"status", "ORDER_NOT_FOUND"}}, false},
      {{{"status", "total_changed"}}, false},
      {json::array({json{{"ok", false}}}), false},
      {json("error"), false},
  };
  for (const auto& [respuesta, error] : casos) EXPECT_EQ(estado_tienda::es_error(respuesta), error) << respuesta;
}

TEST_F(TiendaEstado, AFailingStoreGivesEachOperationsOwnText) {
  const std::string ref = sembrar("s", "presentado");
  // The row was seeded first; from here on every statement on purchases fails, and each operation
  // must turn that into its own text.
  ASSERT_TRUE(db().execute("DROP TABLE dulvo_tienda_compras", json::array()));
  EXPECT_EQ(estado_tienda::ultimo(db(), turno_.conversation_ref, CUENTA_TIENDA).error(),
            "No se pudo leer el seguimiento de la compra");
  EXPECT_EQ(estado_tienda::hay_incierto(db(), turno_.conversation_ref, CUENTA_TIENDA).error(),
            "No se pudo comprobar la compra anterior");
  EXPECT_EQ(estado_tienda::guardar_resumen(db(), turno_, ref, "R", json::object()).error(),
            "No se pudo guardar el resumen de la tienda");
  EXPECT_EQ(estado_tienda::presentar(db(), ref, 1, false).error(), "No se pudo guardar la presentación del resumen");
  EXPECT_EQ(estado_tienda::reclamar(db(), ref, "presentado").error(), "No se pudo conservar el intento de compra");
  EXPECT_EQ(estado_tienda::incierto(db(), ref).error(), "No se pudo conservar la compra incierta");
  EXPECT_EQ(estado_tienda::liberar_no_creado(db(), ref).error(),
            "No se pudo conservar la comprobación del pedido no creado");
  // The first read of these two passes the store's own text on.
  const auto leido = estado_tienda::guardar_resultado(db(), ref, json{{"order_created", true}});
  ASSERT_FALSE(leido);
  // Only the table name is looked for, because the rest of the wording belongs to the store.
  EXPECT_NE(leido.error().find("dulvo_tienda_compras"), std::string::npos) << leido.error();
  EXPECT_NE(
      estado_tienda::volver_a_presentar(db(), ref, "presentado", std::nullopt).error().find("dulvo_tienda_compras"),
      std::string::npos);
  // An error answer never reaches the store.
  EXPECT_TRUE(estado_tienda::guardar_resultado(db(), ref, json{{"ok", false}}));

  // Dropped last and separately, so the failures above come from the purchases table alone.
  ASSERT_TRUE(db().execute("DROP TABLE dulvo_tienda_conversaciones", json::array()));
  // conv-9 was never registered, so this call has to derive and save a reference, and it reports a
  // failure to save.
  EXPECT_EQ(estado_tienda::conversacion(db(), "conv-9", CUENTA_TIENDA).error(),
            "No se pudo guardar la referencia de la conversación");
  // conv-1 was registered by the fixture, but with its table gone this must report a failed read
  // and not that there is no purchase, which is the text for an unknown conversation.
  EXPECT_EQ(estado_tienda::conversacion_existente(db(), "conv-1", CUENTA_TIENDA).error(),
            "No se pudo leer la conversación de la tienda");
}

}  // namespace estado_prueba
