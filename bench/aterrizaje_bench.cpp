// Messages landed per second from journal events (drain into the inbox, then the landing pass), against the floor of
// plain INSERTs of the same rows (the inbox row and the message row) into the same kind of encrypted store, one
// transaction per message. The journal is an in-memory one, so the channel child's own latency is not measured.
// Compare the two items_per_second figures: their ratio is the landing's cost over the bare writes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/canal/aterrizaje.h"
#include "src/canal/dedup.h"
#include "src/canal/medio.h"
#include "src/canal/persistencia.h"
#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;

constexpr int LOTE = 50;  // one landing pass takes at most this many rows
constexpr std::string_view HORA = "2026-12-16T07:00:00.000Z";

// Holds its events until they are confirmed: pendientes() hands out a copy and removes nothing, so
// unconfirmed events come back on the next call.
class DiarioEnMemoria : public persistencia::Diario {
 public:
  std::vector<persistencia::Registro> eventos;
  std::expected<std::vector<persistencia::Registro>, std::string> pendientes() override { return eventos; }
  std::expected<void, std::string> confirmar(std::uint64_t hasta) override {
    // Confirmation is cumulative: with events 51 to 100 held, confirming 100 empties the journal,
    // while confirming 60 leaves 61 to 100.
    std::erase_if(eventos, [hasta](const auto& e) { return e.seq <= hasta; });
    return {};
  }
};

// Discards both kinds of notice, so the figure contains no cost of delivering them.
class Callado : public aviso::Avisador {
 public:
  void actualizado(const aviso::Novedad&) override {}
  void nuevo(const aviso::Novedad&) override {}
};

// The sender repeats every 25 values while the message id does not: n = 1 and n = 26 both come
// from 50688001001 but carry BANCO1 and BANCO26. A batch of 50 therefore brings two messages from
// each of 25 contacts, and none is a duplicate.
json record(std::uint64_t n) {
  return {{"key",
           {{"remoteJid", "5068800" + std::to_string(1000 + n % 25) + "@s.whatsapp.net"},
            {"fromMe", false},
            {"id", "BANCO" + std::to_string(n)}}},
          {"message", {{"conversation", "mensaje de prueba número " + std::to_string(n)}}},
          {"messageTimestamp", 1765868400},
          {"pushName", "Cliente"}};
}

// The least both sides need: agent a1 and the channel row that names it. The agent goes in first
// because the channel refers to its id.
void sembrar(tl_db::DbOwner& db) {
  (void)db.execute(
      "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) "
      "VALUES ('a1', 'Agente', 'claude', 1, ?, ?)",
      json::array({HORA, HORA}));
  (void)db.execute("INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', 'a1', ?, ?)",
                   json::array({HORA, HORA}));
}

void BM_AterrizajeDesdeElDiario(benchmark::State& state) {
  prueba::StoreTemporal store;
  sembrar(store.db());
  DiarioEnMemoria diario;
  medio::SinBandeja bandeja;
  Callado avisador;
  // Runs on across iterations and is never reset, because a reused number would repeat a message
  // id and the pass would no longer find 50 new messages.
  std::uint64_t seq = 0;
  for (auto _ : state) {
    // Building the JSON events is setup, so the clock stands still until the batch is ready.
    state.PauseTiming();
    for (int i = 0; i < LOTE; ++i) {
      ++seq;
      diario.eventos.push_back({"notify", record(seq), seq});
    }
    state.ResumeTiming();
    // The landing pass works on the inbox rows the drain has written, so it runs only after a good
    // drain. A failed drain is turned into the same result type, which lets the single check below
    // cover both steps.
    auto drenado = persistencia::drenar_todo(store.db(), diario, "a1", HORA, avisador, bandeja);
    auto resumen = drenado ? aterrizaje::pasada(store.db(), "a1", HORA, avisador)
                           : std::expected<aterrizaje::Resumen, std::string>(std::unexpected(drenado.error()));
    // The whole batch must land as new messages, because the item count below credits 50 per
    // iteration whatever happened.
    if (!resumen || resumen->nuevos != LOTE) {
      state.SkipWithError(resumen ? "no aterrizó el lote entero" : resumen.error().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * LOTE);
}
BENCHMARK(BM_AterrizajeDesdeElDiario)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InsertsPlanos(benchmark::State& state) {
  prueba::StoreTemporal store;
  auto& db = store.db();
  sembrar(db);
  // The message rows need a conversation to point to, so the 25 contacts and conversations are
  // written before the clock starts. The numbers are those record() produces, 1000 to 1024 at the
  // end. The landing side's store is given none of these rows beforehand.
  for (int c = 0; c < 25; ++c) {
    const std::string n = std::to_string(c);
    (void)db.execute("INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES (?, ?, ?, ?)",
                     json::array({"ct" + n, "5068800" + std::to_string(1000 + c) + "@s.whatsapp.net", HORA, HORA}));
    (void)db.execute(
        "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
        "VALUES (?, ?, 'a1', ?, ?)",
        json::array({"cv" + n, "ct" + n, HORA, HORA}));
  }
  std::uint64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < LOTE; ++i) {
      ++n;
      const std::string id = std::to_string(n);
      // One transaction for each message, holding both of its rows, so that the commit cost is
      // counted per message and not per batch. The first failing insert ends the lambda with its
      // error.
      auto r = dedup::en_transaccion(db, [&](tl_db::Conexion& c) -> std::expected<void, std::string> {
        // n % 25 picks the conversation and n / 25 + 1 the position in it: n = 1 gives cv1 at 1, n
        // = 26 gives cv1 at 2, n = 51 gives cv1 at 3. No position repeats within a conversation.
        // As n starts at 1, cv0 is first used at n = 25, with position 2.
        auto m = tl_db::exec_on(
            c,
            "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, provider_message_id, status, "
            "message_type, content, orden, created_at, updated_at) "
            "VALUES (?, ?, 'a1', 'inbound', ?, 'received', 'text', ?, ?, ?, ?)",
            json::array({"m" + id, "cv" + std::to_string(n % 25), "BANCO" + id, record(n)["message"]["conversation"],
                         n / 25 + 1, HORA, HORA}));
        if (!m) return std::unexpected(m.error());
        // Written after the message because it carries that message's id. It goes in already
        // 'done' with one attempt, so a single insert stands for the row's final state.
        auto f = tl_db::exec_on(
            c,
            "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, payload, estado, attempts, "
            "mensaje_id, received_at, processed_at, created_at, updated_at) "
            "VALUES (?, 'a1', ?, ?, ?, 'done', 1, ?, ?, ?, ?, ?)",
            json::array({"i" + id, "BANCO" + id, record(n)["key"]["remoteJid"], record(n).dump(), "m" + id, HORA, HORA,
                         HORA, HORA}));
        if (!f) return std::unexpected(f.error());
        return {};
      });
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
    }
  }
  // Counts messages, not rows: each item is two inserts, as on the landing side, which keeps the
  // two rates comparable.
  state.SetItemsProcessed(state.iterations() * LOTE);
}
BENCHMARK(BM_InsertsPlanos)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
