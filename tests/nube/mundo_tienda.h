// A store file with one agent, one WhatsApp conversation and the linked store's account, and a scripted linked store
// that answers each route from a queue and records every call, for the store flow's tests.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/nube/tienda.h"
#include "src/nube/tienda_estado.h"
#include "tests/apoyo/esquema.h"
#include "tests/apoyo/nube_falsa.h"

namespace mundo_tienda {

using json = nlohmann::json;

// Gives the tests a temporary database, helpers that write rows directly, and a service to pass
// where the program expects the linked store. Mundo's constructor inserts the agent, its ecommerce
// ability, a contact and a conversation, then links that conversation and keeps its turn in
// turno_. A test queues answers with responder(), runs the code on store_ and tienda_, and
// compares the rows and llamadas(). cuenta() and turno_de() share this account, while the SQL in
// the helpers spells out a1 and cv itself, so changing those constants alone would split the two.
inline constexpr std::string_view CUENTA = "u-1";
inline constexpr std::string_view AGENTE = "a1";
inline constexpr std::string_view CONVERSACION = "cv";

// The linked store: each route (method and path) answers the next queued outcome, or {"ok": true} when none is
// queued. Thread-safe.
class TiendaGuionada final : public tienda::Servicio {
 public:
  std::expected<std::string, std::string> cuenta() override { return std::string(CUENTA); }
  std::expected<json, std::string> llamar(std::string_view metodo, std::string_view ruta,
                                          const std::optional<json>& cuerpo) override {
    // One lock covers recording the call and taking its answer, so calls from several threads are
    // listed in the order in which they drew from the queues.
    const std::lock_guard g(m_);
    // Recorded whatever the answer, scripted errors included. A call without a body is kept with
    // null.
    llamadas_.push_back({{"metodo", metodo}, {"ruta", ruta}, {"cuerpo", cuerpo.value_or(json())}});
    // The key is the method, a space and the whole route, so a route that differs by a query
    // string from the one given to responder() gets the default answer. An unscripted route gets
    // an empty queue here.
    auto& cola = guion_[std::string(metodo) + " " + std::string(ruta)];
    if (cola.empty()) return json{{"ok", true}};
    auto r = cola.front();
    cola.pop_front();
    return r;
  }
  void responder(const std::string& metodo, const std::string& ruta, std::expected<json, std::string> r) {
    const std::lock_guard g(m_);
    guion_[metodo + " " + ruta].push_back(std::move(r));
  }
  std::vector<json> llamadas() const {
    // Hands out a copy made under the lock, so a test can go through it while other threads still
    // call.
    const std::lock_guard g(m_);
    return llamadas_;
  }

 private:
  mutable std::mutex m_;
  std::map<std::string, std::deque<std::expected<json, std::string>>> guion_;
  std::vector<json> llamadas_;
};

class Mundo : public ::testing::Test {
 protected:
  Mundo() {
    sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES "
        "('a1','A','claude',1,'h','h')");
    sql("INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
        "VALUES ('a1','ecommerce',1,1,'h')");
    sql("INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES ('ct','506@s.whatsapp.net','h','h')");
    sql("INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
        "VALUES ('cv','ct','a1','h','h')");
    turno_ = turno_de(std::string(CONVERSACION));
  }

  void sql(const std::string& s, json p = json::array()) {
    const auto r = store_.db().execute(s, p);
    // ASSERT_TRUE leaves this helper but not its caller: the failure is recorded and the test goes
    // on.
    ASSERT_TRUE(r) << s << ": " << r.error();
  }
  json leer(const std::string& s, json p = json::array()) {
    const auto r = store_.db().select(s, p);
    EXPECT_TRUE(r) << s;
    return r ? json(*r) : json::array();
  }
  // The turn of a conversation with its store link made.
  tienda::Turno turno_de(const std::string& conversacion) {
    tienda::Turno t;
    t.conversacion_id = conversacion;
    t.agente_id = std::string(AGENTE);
    t.turno_id = "t1";
    t.cuenta_ref = std::string(CUENTA);
    t.compras_activas = true;
    // If the link fails, the failure is recorded and the turn carries an empty conversation_ref.
    const auto ref = tienda::estado::conversacion(store_.db(), conversacion, CUENTA);
    EXPECT_TRUE(ref) << ref.error();
    t.conversation_ref = ref.value_or("");
    return t;
  }
  // A purchase waiting to be presented, then moved to `estado` with `presentado_orden` as given.
  std::string compra(const std::string& resumen, json resultado = json::object(), const std::string& estado = "",
                     std::optional<std::int64_t> orden = std::nullopt, const std::string& total = "") {
    // The result is part of the reference, so one summary can serve two purchases with different
    // results.
    const std::string ref = tienda::referencia("compra:" + resumen + resultado.dump());
    const auto g = tienda::estado::guardar_resumen(store_.db(), turno_, ref, resumen, resultado);
    EXPECT_TRUE(g) << g.error();
    // Without estado the purchase stays as guardar_resumen left it, and orden and total are
    // ignored. With estado, a missing orden is written as null.
    if (!estado.empty()) {
      sql("UPDATE dulvo_tienda_compras SET estado=?, presentado_orden=?, total_text=? WHERE summary_ref=?",
          json::array({estado, orden ? json(*orden) : json(), total, ref}));
    }
    return ref;
  }
  json fila_compra(const std::string& ref) {
    // resultado comes back as text and has to be parsed by the caller. An unknown reference gives
    // null instead of a row.
    const json f = leer("SELECT estado, presentado_orden, resultado FROM dulvo_tienda_compras WHERE summary_ref=?",
                        json::array({ref}));
    return f.empty() ? json() : f[0];
  }
  // A local message at `orden`; `estado` is its own status.
  void mensaje(const std::string& id, const std::string& direccion, const std::string& contenido, std::int64_t orden,
               const std::string& estado = "sent", const std::string& tipo = "text", int automatico = 0,
               const std::string& creado = "2099-01-01T00:00:00Z") {
    // The row belongs to cv and a1 whatever turn the test uses, and creado fills both dates.
    sql("INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, automatic, "
        "content, orden, created_at, updated_at) VALUES (?, 'cv', 'a1', ?, ?, ?, ?, ?, ?, ?, ?)",
        json::array({id, direccion, estado, tipo, automatico, contenido, orden, creado, creado}));
  }
  // The message's outbox row in `estado`.
  void outbox(const std::string& mensaje_id, const std::string& estado) {
    // A prefix letter for each column keeps the values distinct and easy to foresee: message m7
    // gives om7, km7 and pm7. sent_at is filled for the state sent and null for others.
    sql("INSERT INTO dulvo_outbox (id, conversacion_id, agente_id, mensaje_id, idempotency_key, estado, attempts, "
        "provider_message_id, attempt_started_at, sent_at, created_at, updated_at) VALUES (?, 'cv', 'a1', ?, ?, ?, 1, "
        "?, "
        "'h', ?, 'h', 'h')",
        json::array({"o" + mensaje_id, mensaje_id, "k" + mensaje_id, estado, "p" + mensaje_id,
                     estado == "sent" ? json("h") : json()}));
  }

  prueba::StoreTemporal store_;
  TiendaGuionada tienda_;
  tienda::Turno turno_;
  const std::function<bool()> siempre_ = [] { return true; };
};

}  // namespace mundo_tienda
