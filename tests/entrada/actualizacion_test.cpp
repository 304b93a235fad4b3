// Delivery, read, play and edit updates applied to stored messages on the real schema, and their notices.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "src/canal/actualizacion.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using actualizacion::Aplicado;
using nlohmann::json;

// The argument order puts the counts used most first and sin_datos last: cuenta(0, 0, 0, 1) is one
// late update, and cuenta(0, 0, 2, 0, 2) is two without their message and two without data.
Aplicado cuenta(std::uint64_t entregas, std::uint64_t ediciones = 0, std::uint64_t sin_mensaje = 0,
                std::uint64_t atrasadas = 0, std::uint64_t sin_datos = 0) {
  Aplicado a;
  a.sin_datos = sin_datos;
  a.entregas = entregas;
  a.ediciones = ediciones;
  a.sin_mensaje = sin_mensaje;
  a.atrasadas = atrasadas;
  return a;
}

TEST(EstadosDeEntrega, RawStatusesMapToTheirWords) {
  // Numbers, digit strings and names are accepted, the names in either case and with blanks around
  // them. The stored words "sent", "delivered" and "failed" are not raw statuses and give nothing,
  // and neither does 2.0, since a number must be an integer.
  const std::vector<std::pair<json, std::optional<std::string>>> casos = {
      {0, "failed"},
      {"ERROR", "failed"},
      {1, "pending"},
      {"pending", "pending"},
      {2, "sent"},
      {" Server_ACK ", "sent"},
      {3, "delivered"},
      {"delivery_ack", "delivered"},
      {"4", "read"},
      {"read", "read"},
      {5, "read"},
      {"PLAYED", "read"},
      {"sent", std::nullopt},
      {"delivered", std::nullopt},
      {"failed", std::nullopt},
      {6, std::nullopt},
      {2.0, std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [crudo, esperado] : casos) EXPECT_EQ(actualizacion::estado_de_entrega(crudo), esperado) << crudo;
  EXPECT_EQ(actualizacion::estado_de_entrega(std::nullopt), std::nullopt);
  // Both 4 and 5 map to "read", so this second question is what tells a played message from one
  // merely read.
  EXPECT_TRUE(actualizacion::es_escuchado(json(5)));
  EXPECT_TRUE(actualizacion::es_escuchado(json(" played")));
  EXPECT_FALSE(actualizacion::es_escuchado(json(4)));
}

// A missing, empty or unrecognised stored state lets "pending" in, and a failed message can still
// move to "pending" or "sent". Repeating the stored state does not apply, and an unknown new state
// is refused even over another unknown one.
TEST(EstadosDeEntrega, StatesNeverGoBackwardsAndFailureOnlyBeforeDelivery) {
  // (new, stored) -> applies
  const std::vector<std::tuple<std::string, std::optional<std::string>, bool>> casos = {
      {"sent", std::nullopt, true},   {"pending", "", true},          {"read", "delivered", true},
      {"delivered", "read", false},   {"sent", "sent", false},        {"sent", "read", false},
      {"failed", "sent", true},       {"failed", "pending", true},    {"failed", "delivered", false},
      {"failed", "read", false},      {"pending", "failed", true},    {"sent", "failed", true},
      {"pending", "otra cosa", true}, {"desconocido", "sent", false}, {"desconocido", "rara", false},
  };
  for (const auto& [nuevo, guardado, aplica] : casos) {
    EXPECT_EQ(actualizacion::aplica_sobre(nuevo, guardado), aplica) << nuevo << " over " << guardado.value_or("-");
  }
}

TEST(LecturaDeActualizaciones, IdsStatusesCodesAndEdits) {
  // The id nested in "key" comes first, then the top-level fields. Empty text, 0, "0" and true do
  // not count as ids: in the second case key.id is "" and keyId is 0, so messageId 12 is used, as
  // text. A "key" that is not an object is passed over.
  const std::vector<std::pair<json, std::optional<std::string>>> ids = {
      {{{"key", {{"id", "A1"}}}, {"id", "B"}}, "A1"},
      {{{"key", {{"id", ""}}}, {"keyId", 0}, {"messageId", 12}}, "12"},
      {{{"id", "0"}}, std::nullopt},
      {{{"key", {{"id", true}}}}, std::nullopt},
      {{{"key", "A1"}, {"id", "C"}}, "C"},
  };
  for (const auto& [u, esperado] : ids) EXPECT_EQ(actualizacion::id_de_actualizacion(u), esperado) << u;

  // A null status at the top does not hide the one inside "update".
  EXPECT_EQ(actualizacion::estado_crudo({{"status", nullptr}, {"update", {{"status", 3}}}}), json(3));
  EXPECT_EQ(actualizacion::codigo_de({{"code", 401}, {"update", {{"code", 7}}}}), json(401));
  // A code differs from a status here: a top-level code of the wrong type ends the search, and the
  // nested 7 is not used.
  EXPECT_EQ(actualizacion::codigo_de({{"code", "401"}, {"update", {{"code", 7}}}}), std::nullopt);
  EXPECT_EQ(actualizacion::codigo_de({{"update", {{"code", 7}}}}), json(7));

  // The new text may sit under "message" or "update", with or without a protocolMessage, and
  // inside one more "message" layer. A caption is no text edit, so the fourth case goes on to
  // "segundo" in the update. Empty text and a "message" that is not an object give nothing.
  const std::vector<std::pair<json, std::optional<std::string>>> ediciones = {
      {{{"message", {{"protocolMessage", {{"editedMessage", {{"conversation", "nuevo"}}}}}}}}, "nuevo"},
      {{{"update", {{"message", {{"editedMessage", {{"message", {{"extendedTextMessage", {{"text", "t2"}}}}}}}}}}}},
       "t2"},
      {{{"message", {{"editedMessage", {{"conversation", "directo"}}}}}}, "directo"},
      {{{"message", {{"protocolMessage", {{"editedMessage", {{"imageMessage", {{"caption", "leyenda"}}}}}}}}},
        {"update", {{"message", {{"editedMessage", {{"conversation", "segundo"}}}}}}}},
       "segundo"},
      {{{"message", {{"protocolMessage", {{"editedMessage", {{"conversation", ""}}}}}}}}, std::nullopt},
      {{{"message", "texto"}}, std::nullopt},
  };
  for (const auto& [u, esperado] : ediciones) EXPECT_EQ(actualizacion::texto_editado(u), esperado) << u;
}

// Each test gets a new fixture, and with it a store of its own holding two agents. Tests add
// messages with mensaje, run events through aplicar as ag_a, then compare the stored row and the
// notices gathered in avisos.
class Actualizar : public testing::Test {
 protected:
  void SetUp() override {
    mundo::agente(db, "ag_a");
    // The second agent, with its own conversation, lets a test check that an update for one agent
    // leaves another's messages alone.
    mundo::agente(db, "ag_b", /*en_papelera=*/true);
    mundo::conversacion(db, "cv_1", "ag_a");
    mundo::conversacion(db, "cv_2", "ag_b");
  }
  void mensaje(const std::string& id, const std::string& proveedor, json metadata, const std::string& tipo = "text",
               const std::string& conv = "cv_1", const std::string& ag = "ag_a") {
    // The counter gives messages increasing positions from 1, which the edit test relies on.
    mundo::mensaje(db, {id, conv, ag, proveedor, std::move(metadata), tipo, "hola", ++orden_});
  }
  // The first row is taken without a check, so the id must belong to a stored message.
  json fila(const std::string& id) {
    return mundo::leer(db, "SELECT content, metadata, edited_at, updated_at, orden FROM dulvo_mensajes WHERE id = ?",
                       json::array({id}))
        .front();
  }
  // A column that is not text, such as null, is returned as it is, because parsing it would throw.
  json meta(const std::string& id) {
    const json m = fila(id)["metadata"];
    return m.is_string() ? json::parse(m.get<std::string>()) : m;
  }
  // The time is passed in rather than read from the clock, so the tests can compare timestamps
  // exactly.
  std::expected<Aplicado, std::string> aplicar(const json& evento, const std::string& agente = "ag_a") {
    return actualizacion::aplicar_evento_con(db, agente, evento, ahora, avisos);
  }

  prueba::StoreTemporal store;
  // This reference is bound from store, which therefore has to be declared before it.
  tl_db::DbOwner& db = store.db();
  prueba::Anotador avisos;
  int orden_ = 0;
  const std::string ahora = "2026-12-16T08:00:00.000Z";
};

TEST_F(Actualizar, DeliveryUpdatesFollowTheRankingOnStoredMessages) {
  struct Caso {
    json guardado;  // stored metadata column
    json update;
    Aplicado esperado;
    json meta;  // metadata afterwards (null: the column is unchanged)
  };
  // The extra field "otro" is there to show that an update merges into the metadata and does not
  // replace it.
  const std::string previo = R"({"delivery_status":"delivered","otro":1})";
  // A status that does not advance is counted as late and its code is not stored, as with 0 over
  // "delivered". When "sent" follows "failed", the old delivery_code 463 stays, because the new
  // code "x" is not a number. Metadata that is null, not JSON or not an object is treated as
  // empty.
  const std::vector<Caso> casos = {
      {R"({"delivery_status":"read"})", {{"status", "delivery_ack"}}, cuenta(0, 0, 0, 1), nullptr},
      {previo, {{"status", 4}}, cuenta(1), {{"delivery_status", "read"}, {"delivery_timestamp", ahora}, {"otro", 1}}},
      {R"({"delivery_status":"sent"})",
       {{"status", "ERROR"}, {"code", 463}},
       cuenta(1),
       {{"delivery_status", "failed"}, {"delivery_timestamp", ahora}, {"delivery_code", 463}}},
      {previo, {{"status", 0}, {"code", 463}}, cuenta(0, 0, 0, 1), nullptr},
      {R"({"delivery_status":"failed","delivery_code":463})",
       {{"update", {{"status", 2}, {"code", "x"}}}},
       cuenta(1),
       {{"delivery_status", "sent"}, {"delivery_timestamp", ahora}, {"delivery_code", 463}}},
      {nullptr, {{"status", 3}}, cuenta(1), {{"delivery_status", "delivered"}, {"delivery_timestamp", ahora}}},
      {"no es json", {{"status", 3}}, cuenta(1), {{"delivery_status", "delivered"}, {"delivery_timestamp", ahora}}},
      {"[1,2]", {{"status", 2}}, cuenta(1), {{"delivery_status", "sent"}, {"delivery_timestamp", ahora}}},
  };
  int n = 0;
  for (const Caso& c : casos) {
    // Each case has its own message and provider id, so an earlier case cannot influence a later
    // one.
    const std::string id = "msg_" + std::to_string(++n), proveedor = "P" + std::to_string(n);
    SCOPED_TRACE(id);
    mensaje(id, proveedor, c.guardado);
    json update = c.update;
    update["key"] = {{"id", proveedor}};
    // Notices add up in the shared notifier, so they are cleared to leave those of the current
    // case alone.
    avisos.actualizados.clear();
    auto a = aplicar(update);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, c.esperado);
    if (c.meta.is_null()) {
      // The column is compared unparsed, so even a rewrite with equal content but other formatting
      // would fail.
      EXPECT_EQ(fila(id)["metadata"], c.guardado);
      EXPECT_EQ(fila(id)["updated_at"], mundo::HORA);
      EXPECT_TRUE(avisos.actualizados.empty());
    } else {
      EXPECT_EQ(meta(id), c.meta);
      EXPECT_EQ(fila(id)["updated_at"], ahora);
      // The inner parentheses are needed: the preprocessor would otherwise take the comma between
      // the braces as separating macro arguments.
      EXPECT_EQ(avisos.actualizados, std::vector<aviso::Novedad>{(aviso::Novedad{"cv_1", id})});
    }
  }
}

TEST_F(Actualizar, APlayedVoiceNoteIsMarkedOnce) {
  mensaje("msg_voz", "PVOZ", R"({"delivery_status":"read"})", "audio");
  // Status 5 maps to "read", which is already stored, so the state does not advance. The update
  // still counts as applied because played_at is missing.
  auto primero = aplicar({{"key", {{"id", "PVOZ"}}}, {"status", 5}});
  ASSERT_TRUE(primero) << primero.error();
  EXPECT_EQ(*primero, cuenta(1));
  // There is no delivery_timestamp, since the delivery state itself did not change.
  EXPECT_EQ(meta("msg_voz"), json({{"delivery_status", "read"}, {"played_at", ahora}}));

  auto segundo = aplicar({{"key", {{"id", "PVOZ"}}}, {"status", "played"}});
  ASSERT_TRUE(segundo);
  // With played_at already set, the same news is late, whether it comes as a number or as a word,
  // and the first time is kept.
  EXPECT_EQ(*segundo, cuenta(0, 0, 0, 1));
  EXPECT_EQ(avisos.actualizados.size(), 1u);
}

TEST_F(Actualizar, AnEditReplacesTheTextAndMarksTheMetadata) {
  mensaje("msg_e", "PEDIT", R"({"delivery_status":"sent"})");
  const json edicion = {
      {"key", {{"id", "PEDIT"}}},
      {"update", {{"message", {{"protocolMessage", {{"editedMessage", {{"conversation", "Mejor el martes"}}}}}}}}}};
  auto a = aplicar(edicion);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, cuenta(0, 1));
  const json f = fila("msg_e");
  EXPECT_EQ(f["content"], "Mejor el martes");
  EXPECT_EQ(f["edited_at"], ahora);
  // An edit keeps the message's position, so it does not move within its conversation.
  EXPECT_EQ(f["orden"], 1);
  // The edit time is stored both in its own column and in the metadata, and the delivery state
  // survives beside it.
  EXPECT_EQ(meta("msg_e"), json({{"delivery_status", "sent"}, {"edited", true}, {"edited_at", ahora}}));

  // An edit whose new content is an image caption is no text edit: nothing to apply.
  const json leyenda = {
      {"key", {{"id", "PEDIT"}}},
      {"message", {{"protocolMessage", {{"editedMessage", {{"imageMessage", {{"caption", "x"}}}}}}}}}};
  auto b = aplicar(leyenda);
  ASSERT_TRUE(b);
  // The caption yields no text and the update carries no status, so it counts as having no data
  // even though its message exists.
  EXPECT_EQ(*b, cuenta(0, 0, 0, 0, 1));
  EXPECT_EQ(fila("msg_e")["content"], "Mejor el martes");
}

TEST_F(Actualizar, UpdatesWithoutDataOrWithoutTheirMessageChangeNothing) {
  mensaje("msg_b", "PB", nullptr, "text", "cv_2", "ag_b");
  const json lista = json::array({
      {{"id", "0"}, {"status", 3}},                   // no id
      {{"key", {{"id", "PX"}}}, {"status", "sent"}},  // a status word that is not in the table
      {{"key", {{"id", "PX"}}}, {"status", 3}},       // no such message
      {{"key", {{"id", "PB"}}}, {"status", 3}},       // another agent's message
      "no es un objeto",
  });
  auto a = aplicar(lista);
  ASSERT_TRUE(a) << a.error();
  // The two without a message are the third and fourth entries: the row for PB exists, but it
  // belongs to ag_b and the event is applied as ag_a. The two without data are the first and
  // second. The entry that is not an object is skipped uncounted.
  EXPECT_EQ(*a, cuenta(0, 0, 2, 0, 2));
  EXPECT_TRUE(fila("msg_b")["metadata"].is_null());
  EXPECT_TRUE(avisos.actualizados.empty());
  // An event that is neither an object nor a list is no error; it gives an empty tally.
  auto nada = aplicar("texto");
  ASSERT_TRUE(nada);
  EXPECT_EQ(*nada, Aplicado{});
}

TEST_F(Actualizar, OnlyAnUpdateWhoseMessageStillWaitsInTheInboxIsHeldForIt) {
  // The held updates are shared by the whole process and not tied to a store, so this test clears
  // them at its start and end to stay apart from the others.
  actualizacion::RETENIDAS.entradas.clear();
  // The provider's event id is what ties an inbox row to an update, so it is the id the updates
  // below carry in their key.
  const auto fila_de_entrada = [&](const std::string& id, const std::string& estado) {
    mundo::escribir(db,
                    "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, payload, estado, "
                    "processed_at, received_at, created_at, updated_at) VALUES (?, 'ag_a', ?, 'c@s.whatsapp.net', "
                    "'{}', ?, ?, ?, ?, ?)",
                    json::array({"in_" + id, id, estado, estado == "discarded" ? json(ahora) : json(nullptr), ahora,
                                 ahora, ahora}));
  };
  fila_de_entrada("PE", "pending");
  fila_de_entrada("PD", "discarded");  // history, never to land
  const json edicion = {{"message", {{"editedMessage", {{"message", {{"conversation", "corregido"}}}}}}}};
  const json lista = json::array({{{"key", {{"id", "PE"}}}, {"update", edicion}},
                                  {{"key", {{"id", "PD"}}}, {"update", edicion}},
                                  {{"key", {{"id", "PX"}}}, {"update", edicion}}});
  auto a = aplicar(lista);
  ASSERT_TRUE(a) << a.error();
  // The held update is counted as lacking its message too, so the tally alone does not show that
  // it was kept.
  EXPECT_EQ(*a, cuenta(0, 0, 3));
  ASSERT_EQ(actualizacion::RETENIDAS.entradas.size(), 1u);
  // The update is held whole, key included, because that key is needed to find the message later.
  EXPECT_EQ(actualizacion::RETENIDAS.entradas[0].dato, lista[0]);
  EXPECT_EQ(actualizacion::RETENIDAS.entradas[0].desde, ahora);

  // Once its message is there, the held update applies like any other.
  mensaje("msg_e", "PE", nullptr);
  // The true inside the result says that the message was found and the update applied, as opposed
  // to a call that merely did not fail.
  auto aplicada = actualizacion::aplicar_retenida(db, "ag_a", lista[0], ahora, avisos);
  ASSERT_TRUE(aplicada) << aplicada.error();
  EXPECT_TRUE(*aplicada);
  EXPECT_EQ(fila("msg_e")["content"], "corregido");
  actualizacion::RETENIDAS.entradas.clear();
}

TEST(Retenidas, AtMostTheirCapEachForItsWaitAndOnePerKey) {
  using actualizacion::Retenida;
  actualizacion::RETENIDAS.entradas.clear();
  // This is one millisecond before hora, the limit given to soltar below: an entry held at hora is
  // still returned, and one held at antes is dropped.
  const std::string antes = "2026-12-16T07:59:59.999Z";
  const std::string hora = "2026-12-16T08:00:00.000Z";
  actualizacion::retener({Retenida::Clase::Reaccion, "B", "vieja", antes, 0});
  // The loop alone fills the cap, so the entry for B, held before it, is one too many and has to
  // go.
  for (std::size_t i = 0; i < actualizacion::RETENIDAS_MAXIMAS; ++i) {
    actualizacion::retener({Retenida::Clase::Actualizacion, "A", "k" + std::to_string(i), hora, i});
  }
  // The same key again replaces the first hold and goes last; the same key in another class is another entry.
  actualizacion::retener({Retenida::Clase::Actualizacion, "A", "k1", hora, "otra"});
  // Class, agent and key together identify an entry. This one therefore does not replace the
  // update k2 but adds to a full list, which pushes out k0.
  actualizacion::retener({Retenida::Clase::Reaccion, "A", "k2", hora, "reaccion"});
  EXPECT_EQ(actualizacion::RETENIDAS.entradas.size(), actualizacion::RETENIDAS_MAXIMAS);
  EXPECT_FALSE(actualizacion::hay_retenidas("B"));  // the oldest went first

  const auto suyas = actualizacion::soltar("A", hora);
  // The size is asserted first because the next lines read the front, the last and the one before
  // it.
  ASSERT_EQ(suyas.size(), actualizacion::RETENIDAS_MAXIMAS);
  EXPECT_EQ(suyas.front().clave, "k2");  // k0 went to make room, k1 moved to the end
  EXPECT_EQ(suyas[suyas.size() - 2].dato, "otra");
  EXPECT_EQ(suyas.back().dato, "reaccion");
  // Releasing an agent's entries also removes them, so a second call would not return them again.
  EXPECT_FALSE(actualizacion::hay_retenidas("A"));

  // What was held before the limit is given up.
  actualizacion::retener({Retenida::Clase::Reaccion, "A", "vieja", antes, 0});
  EXPECT_TRUE(actualizacion::soltar("A", hora).empty());
  // The expired entry is gone from the list as well, not just left out of the answer.
  EXPECT_TRUE(actualizacion::RETENIDAS.entradas.empty());
}

TEST_F(Actualizar, AFailingUpdateStopsTheListAndRollsBackOnlyItself) {
  mensaje("msg_1", "P1", nullptr);
  mensaje("msg_2", "P2", nullptr);
  mensaje("msg_3", "P3", nullptr);
  // The store refuses the third write; the first two stay committed and announced.
  mundo::escribir(db,
                  "CREATE TRIGGER prueba_falla BEFORE UPDATE ON dulvo_mensajes WHEN NEW.id = 'msg_3' "
                  "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  // The order matters: P1 succeeds, PZ has no message and does not stop the list, P3 hits the
  // trigger, and P2 comes last so that its untouched row shows that nothing after the failure ran.
  const json lista = json::array({{{"key", {{"id", "P1"}}}, {"status", 2}},
                                  {{"key", {{"id", "PZ"}}}, {"status", 2}},
                                  {{"key", {{"id", "P3"}}}, {"status", 2}},
                                  {{"key", {{"id", "P2"}}}, {"status", 2}}});
  auto a = aplicar(lista);
  // The caller receives the error in place of the tally, although P1 is already stored.
  ASSERT_FALSE(a);
  // The error starts with the provider's id, which tells which entry of the list failed.
  EXPECT_TRUE(a.error().starts_with("actualizacion P3: ")) << a.error();
  EXPECT_NE(a.error().find("disco lleno"), std::string::npos);
  EXPECT_EQ(meta("msg_1")["delivery_status"], "sent");
  EXPECT_TRUE(fila("msg_3")["metadata"].is_null());
  EXPECT_TRUE(fila("msg_2")["metadata"].is_null());
  // A notice goes out for the committed change alone; the change rolled back for P3 is not
  // announced.
  EXPECT_EQ(avisos.actualizados, std::vector<aviso::Novedad>{(aviso::Novedad{"cv_1", "msg_1"})});
}

// A notifier that, when told, reads the row from another thread: a read held up by the owner while the notifier runs
// means the change was still inside an open transaction.
struct Testigo : aviso::Avisador {
  // Not set on construction: the test must assign it before the notifier is first told.
  tl_db::DbOwner* db;
  std::vector<json> visto;
  bool a_tiempo = true;
  // A read held up by an open transaction finishes only after this notifier returns; it is kept here, not waited for.
  std::vector<std::future<std::expected<tl_db::Filas, std::string>>> colgadas;
  void actualizado(const aviso::Novedad& n) override {
    // The launch policy forces a separate thread. With a deferred read, nothing would start until
    // get, and the polling below would see neither outcome.
    auto lectura = std::async(std::launch::async, [&] {
      return db->select("SELECT metadata FROM dulvo_mensajes WHERE id = ?", json::array({n.mensaje_id}));
    });
    // Either outcome is a signal: the read's answer, or the owner counting it as held up.
    const auto lista = [&] { return lectura.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    prueba::esperar_hasta([&] { return lista() || db->esperando() > 0; });
    if (!lista()) {
      a_tiempo = false;
      // A future from std::async waits for its task when destroyed. Letting it go here would block
      // the notifier on a read that cannot finish until the notifier returns, so it is moved out.
      colgadas.push_back(std::move(lectura));
      return;
    }
    auto filas = lectura.get();
    // A failed read or a missing row is recorded as null, which makes the test's final
    // get<std::string> throw instead of passing unnoticed.
    visto.push_back(filas && !filas->empty() ? filas->front()["metadata"] : json());
  }
  void nuevo(const aviso::Novedad&) override {}
};

TEST_F(Actualizar, TheNotifierIsToldOnlyAfterTheCommit) {
  mensaje("msg_c", "PC", nullptr);
  // As a local it is destroyed before the fixture's store, so a read still kept in colgadas ends
  // while the store exists.
  Testigo testigo;
  testigo.db = &db;
  auto a = actualizacion::aplicar_con(db, "ag_a", {{"key", {{"id", "PC"}}}, {"status", 3}}, ahora, testigo);
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(testigo.a_tiempo);
  ASSERT_EQ(testigo.visto.size(), 1u);
  // The value seen from the other thread during the notice is already the new one, which shows
  // that the commit came first.
  EXPECT_EQ(json::parse(testigo.visto[0].get<std::string>())["delivery_status"], "delivered");
}

}  // namespace
