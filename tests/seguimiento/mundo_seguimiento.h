// The follow-ups' test world: the conversation engine's world (a real store with one agent "A" and the event log),
// its channel (own number "+54 9 11-5555-0000") and a conversation "c1"; writers for inbound messages, outbox rows
// and follow-up requests with the columns the schema requires.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "src/canal/dedup.h"
#include "tests/cola/mundo_cola.h"

namespace prueba_seguimiento {

using nlohmann::json;

// Sets up the rows that follow-up tests start from and reads back what the code under test left.
// SetUp adds a channel and the conversation "c1" to the queue's world; a test then writes
// messages, outbox rows and CRM steps, runs a helper through en_tx and compares rows with leer,
// fila or cuenta. An outbox row names its message by id, so the tests write the message before it.
// The clock is this fixed text, so the stamps expected in rows and event keys can be written out
// in full.
inline constexpr std::string_view AHORA = "2026-06-01T12:00:00.000Z";

class MundoSeguimiento : public prueba_cola::MundoCola {
 protected:
  // The base comes first, because it makes the store that db() returns and the agent "A" that the
  // channel and the conversation refer to.
  void SetUp() override {
    MundoCola::SetUp();
    mundo::canal(db(), "A");
    // Written with a plus sign, blanks and dashes on purpose: tests that expect "5491155550000"
    // prove that the code reduces it to digits.
    ejecutar("UPDATE dulvo_canal SET numero_propio = '+54 9 11-5555-0000'");
    mundo::conversacion(db(), "c1", "A");
  }
  // Runs `f` in one transaction and hands back its std::expected, so a test sees the helper's own
  // value or error. `f` has to use the connection it is given.
  template <class F>
  auto en_tx(F&& f) {
    return dedup::en_transaccion(db(), std::forward<F>(f));
  }
  void ejecutar(std::string_view sql, const json& params = json::array()) { mundo::escribir(db(), sql, params); }
  // No row gives a null json, and a field asked of that is null as well. A check against nullptr
  // therefore can't tell an empty column from a missing row.
  json fila(std::string_view sql, const json& params = json::array()) {
    const auto f = mundo::leer(db(), sql, params);
    return f.empty() ? json() : f.front();
  }
  tl_db::Filas leer(std::string_view sql, const json& params = json::array()) { return mundo::leer(db(), sql, params); }
  // Takes the first value of the first row whatever its column is called, so the query must return
  // a row, as count(*) does, and should select a single column.
  std::int64_t cuenta(std::string_view sql, const json& params = json::array()) {
    return fila(sql, params).begin()->get<std::int64_t>();
  }
  // `orden` is the message's place in its conversation and is given by hand, apart from the time,
  // so a test can set the two separately. The row is written for agent "A" whatever the
  // conversation.
  void entrante(const std::string& id, const std::string& conv, int orden, const std::string& at,
                const std::string& texto = "hola") {
    ejecutar(
        "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, content, orden, created_at, "
        "updated_at) VALUES (?, ?, 'A', 'inbound', 'received', ?, ?, ?, ?)",
        json::array({id, conv, texto, orden, at, at}));
  }
  void saliente(const std::string& id, const std::string& conv, int orden, const std::string& agente = "A") {
    mundo::mensaje(db(), {.id = id, .conversacion_id = conv, .agente_id = agente, .orden = orden});
  }
  // An outbox row for the message in the given state, with what the table asks of that state.
  void en_cola(const std::string& mensaje_id, const std::string& estado, const std::string& conv = "c1",
               const std::string& error = "falló", const std::string& agente = "A") {
    // A pending row has not been tried, so it has 0 attempts and no start time; any other state
    // counts as one attempt begun at AHORA. `error` is stored only for "failed", and the
    // provider's id and sending time only for "sent".
    const bool pendiente = estado == "pending";
    ejecutar(
        "INSERT INTO dulvo_outbox (id, conversacion_id, agente_id, mensaje_id, idempotency_key, estado, attempts, "
        "last_error, provider_message_id, attempt_started_at, sent_at, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        json::array({"ob-" + mensaje_id, conv, agente, mensaje_id, "clave-" + mensaje_id, estado, pendiente ? 0 : 1,
                     estado == "failed" ? json(error) : json(nullptr),
                     estado == "sent" ? json("wa-" + mensaje_id) : json(nullptr),
                     pendiente ? json(nullptr) : json(AHORA), estado == "sent" ? json(AHORA) : json(nullptr),
                     mundo::HORA, mundo::HORA}));
  }
  // Tests name only the fields that matter to them. Designated initialisers must follow the order
  // of declaration, so moving a field here breaks the calls.
  struct Paso {
    std::string plan = "p1";
    int paso = 1;
    std::string tipo = "envio";
    std::string estado = "recibido";
    json mensaje_id = nullptr;
    json conversacion_id = "c1";
    int intento = 1;
    std::string motivo = {};
  };
  // The id is joined from plan, step number and type: the defaults give "sg_p11envio". Steps in
  // one test need to differ in one of these, and a different state alone is not enough.
  void paso(const Paso& p) {
    ejecutar(
        "INSERT INTO dulvo_crm_seguimientos (id, plan_id, paso, tipo, conversacion_id, referencia, estado, motivo, "
        "mensaje_id, seq, created_at, updated_at, intento) VALUES (?, ?, ?, ?, ?, 'opo_r', ?, ?, ?, 1, ?, ?, ?)",
        json::array({"sg_" + p.plan + std::to_string(p.paso) + p.tipo, p.plan, p.paso, p.tipo, p.conversacion_id,
                     p.estado, p.motivo, p.mensaje_id, mundo::HORA, mundo::HORA, p.intento}));
  }
};

}  // namespace prueba_seguimiento
