// The journal drain on the real schema: with a scripted journal for the edge cases (owners by epoch, quarantine,
// failures part-way through, the counter lines), and with the real channel child for the protocol's journal.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "src/canal/bombeo.h"
#include "src/canal/canal.h"
#include "src/canal/epoca.h"
#include "src/canal/persistencia.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/reposo.h"
#include "tests/apoyo/esquema.h"
#include "tests/canal/servidor.h"
#include "tests/entrada/hijo.h"
#include "tests/entrada/mundo.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using persistencia::Registro;
using namespace std::chrono_literals;

// Checks a drain from the journal's batch to its effects in the store: inbox rows, settled sends,
// stored media, epochs, the confirmed sequence and the counter lines. The `Drenaje` tests set a
// batch in a scripted journal, call the drain and read the tables and the log back.
// `DrenajeDelHijo` keeps that fixture but takes its events from a running channel child, which
// numbers them and receives the confirmations. The last test speaks to the journal reader alone,
// with a server that returns prepared answers. A fixed time is passed to the drains so that stored
// times can be compared.
const std::string AHORA_DRENAJE = "2026-12-16T08:00:00.000Z";

// The text contains the id, so records with different ids also differ in content; `mio` marks the
// message as sent from the own account.
json texto_drenaje(const std::string& id, const std::string& telefono = "50688887777", bool mio = false) {
  return {{"key", {{"remoteJid", telefono + "@s.whatsapp.net"}, {"fromMe", mio}, {"id", id}}},
          {"message", {{"conversation", "hola " + id}}},
          {"messageTimestamp", 1718000000}};
}

// A journal that hands out a scripted batch and remembers what it was asked to confirm.
class DiarioDrenaje : public persistencia::Diario {
 public:
  // Returns the same batch at each call, whatever was confirmed, so a test can drain the same
  // events twice.
  std::expected<std::vector<Registro>, std::string> pendientes() override { return lote; }
  std::expected<void, std::string> confirmar(std::uint64_t hasta) override {
    // Noted before the scripted failure, so a refused confirmation is recorded as well.
    confirmados.push_back(hasta);
    if (falla_confirmar) return std::unexpected(std::string("`confirmar`: el canal no responde"));
    return {};
  }
  std::expected<std::vector<Registro>, std::string> lote;
  std::vector<std::uint64_t> confirmados;
  bool falla_confirmar = false;
};

// A media tray that gives its scripted answers in turn (SinFila once they run out) and notes the agent and key of
// each hand-over.
class BandejaGuionada : public medio::Bandeja {
 public:
  medio::Entrega guardar(tl_db::DbOwner&, std::string_view agente_id, const medio::Estacionado& e,
                         std::string_view) override {
    llamadas.push_back(std::string(agente_id) + ":" + e.clave);
    if (respuestas.empty()) return medio::SinFila{};
    medio::Entrega r = respuestas.front();
    // Answers are used up from the front: the first call gets the first one.
    respuestas.erase(respuestas.begin());
    return r;
  }
  std::vector<medio::Entrega> respuestas;
  std::vector<std::string> llamadas;
};

// Complete in form, but no such file is created. It suits a tray that does not open the file, such
// as the scripted one.
json medio_record(const std::string& id) {
  return {{"key", {{"id", id}}},
          {"medio", {{"archivo", "a.bin"}, {"bytes", 3}, {"sha256", std::string(64, 'a')}, {"mime", "image/png"}}}};
}

class Drenaje : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bitacora::preparar_en(hogar.datos())); }

  std::expected<persistencia::Drenado, std::string> drenar(const std::string& dueno = "A") {
    // Runs against the fixture's own store, journal, notices and tray; `dueno` is the owner the
    // caller believes to be current, which the drain compares with the open epoch.
    return persistencia::drenar_todo(db, diario, dueno, AHORA_DRENAJE, avisos, bandeja);
  }
  // The "wa_recibido" lines written so far, from the event name on.
  std::vector<std::string> contadores() {
    std::vector<std::string> v;
    std::istringstream in(prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log"));
    for (std::string l; std::getline(in, l);) {
      if (l.find("evento=\"wa_recibido\"") != std::string::npos) v.push_back(l.substr(l.find("tipo=")));
    }
    return v;
  }
  json inbox() {
    json v = json::array();
    // Ordered by agent and key, so the expected lists do not depend on the order in which rows
    // were inserted.
    for (const json& f : mundo::leer(db,
                                     "SELECT agente_id, provider_event_id, estado FROM dulvo_inbox "
                                     "ORDER BY agente_id, provider_event_id")) {
      v.push_back(f["agente_id"].get<std::string>() + "/" + f["provider_event_id"].get<std::string>() + "/" +
                  f["estado"].get<std::string>());
    }
    return v;
  }
  json epocas() {
    json v = json::array();
    // In epoch order; `seq_hasta` is null while an epoch is still open.
    for (const json& f : mundo::leer(db, "SELECT agente_id, seq_hasta, estado FROM dulvo_canal_epoca ORDER BY epoca")) {
      v.push_back({f["agente_id"], f["seq_hasta"], f["estado"]});
    }
    return v;
  }
  // Needs a channel row to exist, because it takes the first row of the result without a check.
  json canal() { return mundo::leer(db, "SELECT agente_id, seq_confirmado FROM dulvo_canal").front(); }
  // A owns the channel, whose earlier epoch (also A's) waits to close; A is in the bin and B is asked for.
  void epoca_por_cerrar_y_relevo_a_b() {
    mundo::agente(db, "A");
    mundo::canal(db, "A");
    // Removing the channel row and linking A again gives two epochs of the same agent: the first
    // waits to close, the second is the open one.
    mundo::escribir(db, "DELETE FROM dulvo_canal");
    mundo::canal(db, "A");
    mundo::a_la_papelera(db, "A");
    mundo::agente(db, "B");
    mundo::pedir_relevo(db, "B");
  }

  prueba::HogarTemporal hogar;
  prueba::StoreTemporal store;
  // Refers into `store`, so it has to come after it.
  tl_db::DbOwner& db = store.db();
  DiarioDrenaje diario;
  prueba::Anotador avisos;
  BandejaGuionada bandeja;
};

TEST_F(Drenaje, AnEmptyBatchConfirmsNothingButSealsTheFrontierAndAppliesTheOwnerChange) {
  epoca_por_cerrar_y_relevo_a_b();
  diario.lote = std::vector<Registro>{};
  auto d = drenar();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->eventos, 0u);
  EXPECT_EQ(d->hasta, 0u);
  EXPECT_EQ(d->nuevos + d->duplicados + d->omitidos + d->en_cuarentena + d->de_otro_dueno, 0u);
  // With nothing read there is no sequence to confirm, so the journal is not asked at all.
  EXPECT_TRUE(diario.confirmados.empty());
  // The waiting epoch and A's current one both close at 0, since no event was seen, and B's opens
  // without an end.
  EXPECT_EQ(epocas(), json::parse(R"([["A", 0, "cerrada"], ["A", 0, "cerrada"], ["B", null, "abierta"]])"));
  EXPECT_EQ(canal()["agente_id"], "B");
  EXPECT_TRUE(contadores().empty());
}

TEST_F(Drenaje, ReceivedMessagesBecomeInboxRowsOncePerKeyWithTheirCounterLines) {
  mundo::agente(db, "A");
  mundo::canal(db, "A");
  // The blanks, plus sign and hyphen must not matter: the digits 50670000000 are those of the
  // sender of P1 below.
  mundo::escribir(db, "UPDATE dulvo_canal SET numero_propio = ' +506 7000-0000 '");
  mundo::conversacion(db, "cv_1", "A");
  mundo::Mensaje enviado{"msg_1", "cv_1", "A", "3EB0ECO"};
  mundo::mensaje(db, enviado);
  // Gives event 4 its match: the outbox row carries the provider id 3EB0ECO.
  mundo::outbox(db, "ob_1", enviado, "3EB0ECO");

  diario.lote = std::vector<Registro>{
      {"notify", texto_drenaje("T1"), 1},
      {"notify", texto_drenaje("T2"), 2},
      {"append", texto_drenaje("H1"), 3},                            // history: recorded, not landed
      {"notify", texto_drenaje("3EB0ECO", "50688887777", true), 4},  // echo of an own send
      {"notify", texto_drenaje("P1", "50670000000", true), 5},       // from the business's own number
      {"acuse", {{"error", "  "}}, 6},                               // no id: matches no send
  };
  auto d = drenar();
  ASSERT_TRUE(d) << d.error();
  // The six events split into two new, three omitted (H1, 3EB0ECO and P1) and one acknowledgement
  // that settles nothing. `del_numero_propio` counts P1 a second time, as a part of the omitted
  // ones.
  EXPECT_EQ(d->eventos, 6u);
  EXPECT_EQ(d->nuevos, 2u);
  EXPECT_EQ(d->omitidos, 3u);
  EXPECT_EQ(d->del_numero_propio, 1u);
  EXPECT_EQ(d->confirmados + d->rechazados, 0u);
  EXPECT_EQ(d->hasta, 6u);
  // The whole batch is confirmed once, at its last sequence, not event by event.
  EXPECT_EQ(diario.confirmados, std::vector<std::uint64_t>{6});
  EXPECT_EQ(canal()["seq_confirmado"], 6);
  EXPECT_EQ(inbox(), json({"A/3EB0ECO/discarded", "A/H1/discarded", "A/P1/discarded", "A/T1/pending", "A/T2/pending"}));

  // The same events again: nothing new.
  auto otra = drenar();
  ASSERT_TRUE(otra) << otra.error();
  // Discarded rows count as already seen too, hence five; the acknowledgement has no inbox row and
  // so cannot be a duplicate.
  EXPECT_EQ(otra->duplicados, 5u);
  EXPECT_EQ(otra->nuevos + otra->omitidos, 0u);
  EXPECT_EQ(mundo::leer(db, "SELECT count(*) AS n FROM dulvo_inbox")[0]["n"], 5);

  // The first five lines come from the first drain, in the order each pair was first seen, and the
  // last two from the second. Each drain writes its own sums; they are not added up across drains.
  EXPECT_EQ(contadores(), (std::vector<std::string>{
                              "tipo=\"texto\" resultado=\"nuevo\" cantidad=2",
                              "tipo=\"texto\" resultado=\"historial\" cantidad=1",
                              "tipo=\"texto\" resultado=\"eco_propio\" cantidad=1",
                              "tipo=\"texto\" resultado=\"numero_propio\" cantidad=1",
                              "tipo=\"acuse\" resultado=\"sin_envio\" cantidad=1",
                              "tipo=\"texto\" resultado=\"duplicado\" cantidad=5",
                              "tipo=\"acuse\" resultado=\"sin_envio\" cantidad=1",
                          }));
}

// The channel's acknowledgements settle the program's own sends: an outbox row first, else the owner's reaction; an
// error text that is not blank is the server's rejection.
TEST_F(Drenaje, AcknowledgementsSettleTheOutboxRowOrElseTheReactionWithThatId) {
  mundo::agente(db, "A");
  mundo::canal(db, "A");
  mundo::conversacion(db, "cv", "A");
  const mundo::Mensaje m1{"m1", "cv", "A", "P1"}, m2{"m2", "cv", "A", "P2", nullptr, "text", "hola", 2};
  mundo::mensaje(db, m1);
  mundo::mensaje(db, m2);
  mundo::outbox(db, "o1", m1, "P1");
  mundo::outbox(db, "o2", m2, "P2");
  // A reaction still being sent, with the provider id R1. No outbox row has that id, so the
  // acknowledgement for R1 has to reach this row.
  mundo::escribir(db,
                  "INSERT INTO dulvo_reacciones (id, mensaje_id, conversacion_id, agente_id, autor, emoji, estado, "
                  "attempts, provider_message_id, attempt_started_at, created_at, updated_at) "
                  "VALUES ('r1', 'm1', 'cv', 'A', 'propio', '👍', 'enviando', 1, 'R1', ?, ?, ?)",
                  json::array({AHORA_DRENAJE, AHORA_DRENAJE, AHORA_DRENAJE}));
  diario.lote = std::vector<Registro>{
      {"acuse", {{"id", " P1 "}}, 1},                    // the echo of a send
      {"acuse", {{"id", "P2"}, {"error", " 463 "}}, 2},  // rejected by the server
      {"acuse", {{"id", "R1"}, {"error", "  "}}, 3},     // a blank error confirms
      {"acuse", {{"id", "P1"}}, 4},                      // again: nothing left to settle
  };
  auto d = drenar();
  ASSERT_TRUE(d) << d.error();
  // P1 and R1 are the two confirmed. The repeated P1 finds its row already sent and is counted as
  // `sin_envio` instead.
  EXPECT_EQ(d->confirmados, 2u);
  EXPECT_EQ(d->rechazados, 1u);
  const auto estado = [&](std::string_view sql) { return mundo::leer(db, sql)[0]; };
  EXPECT_EQ(estado("SELECT estado, sent_at FROM dulvo_outbox WHERE id = 'o1'"),
            (json{{"estado", "sent"}, {"sent_at", AHORA_DRENAJE}}));
  // The error is tested for being blank but stored as it came, with its blanks.
  EXPECT_EQ(estado("SELECT estado, last_error FROM dulvo_outbox WHERE id = 'o2'"),
            (json{{"estado", "failed"}, {"last_error", " 463 "}}));
  EXPECT_EQ(estado("SELECT estado FROM dulvo_reacciones WHERE id = 'r1'")["estado"], "puesta");
  // One notice per settled send, in batch order. The third names m1 again because the reaction
  // belongs to that message; the repeated acknowledgement sends none.
  EXPECT_EQ(avisos.actualizados, (std::vector<aviso::Novedad>{{"cv", "m1"}, {"cv", "m2"}, {"cv", "m1"}}));
  EXPECT_EQ(contadores(), (std::vector<std::string>{
                              "tipo=\"acuse\" resultado=\"confirmado\" cantidad=2",
                              "tipo=\"acuse\" resultado=\"rechazado\" cantidad=1",
                              "tipo=\"acuse\" resultado=\"sin_envio\" cantidad=1",
                          }));
}

TEST_F(Drenaje, EventsAreFiledUnderTheirEpochsOwnerAndThoseOfAGoneAgentAreSetAsideOnce) {
  // A closed at 100, B waiting to close, C open and owning the channel.
  mundo::agente(db, "A");
  mundo::canal(db, "A");
  mundo::a_la_papelera(db, "A");
  mundo::agente(db, "B");
  mundo::pedir_relevo(db, "B");
  // Closes A's epoch at 100 and opens B's, which is why a sequence up to 100 still belongs to A.
  ASSERT_TRUE(epoca::aplicar_relevo(db, 100, AHORA_DRENAJE));
  mundo::a_la_papelera(db, "B");
  mundo::agente(db, "C");
  // Taking the channel row away leaves B's epoch without an end; the new row for C opens a third
  // epoch.
  mundo::escribir(db, "DELETE FROM dulvo_canal");
  mundo::canal(db, "C");

  // 90 is not above A's end of 100, so it goes to A; 150 is past it and falls to B, whose epoch
  // has no end yet.
  diario.lote = std::vector<Registro>{{"notify", texto_drenaje("E90"), 90}, {"notify", texto_drenaje("E150"), 150}};
  auto d = drenar("C");
  ASSERT_TRUE(d) << d.error();
  // The drain runs for C, so both events belong to another owner, yet both are filed as new rows.
  EXPECT_EQ(d->de_otro_dueno, 2u);
  EXPECT_EQ(d->nuevos, 2u);
  // The batch's boundary closes B's epoch, so 170 is C's.
  diario.lote = std::vector<Registro>{{"notify", texto_drenaje("E170"), 170}};
  d = drenar("C");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->de_otro_dueno, 0u);
  EXPECT_EQ(inbox(), json({"A/E90/pending", "B/E150/pending", "C/E170/pending"}));
  EXPECT_EQ(epocas(), json::parse(R"([["A", 100, "cerrada"], ["B", 150, "cerrada"], ["C", null, "abierta"]])"));

  // C is removed: the channel row goes with it and C's epoch waits to close; the channel is linked again to E.
  mundo::escribir(db, "DELETE FROM dulvo_agentes WHERE id = 'C'");
  mundo::agente(db, "E");
  mundo::canal(db, "E");
  // Both events fall in C's epoch, on both drains (the first seals it at 181): set aside once, counted each time.
  diario.lote =
      std::vector<Registro>{{"notify", texto_drenaje("E180"), 180}, {"update", {{"key", {{"id", "X"}}}}, 181}};
  for (int vez = 0; vez < 2; ++vez) {
    d = drenar("E");
    ASSERT_TRUE(d) << d.error();
    // Events of an agent that is gone count as quarantined, not as another owner's. They are still
    // confirmed up to 181, so they do not hold the journal back.
    EXPECT_EQ(d->en_cuarentena, 2u);
    EXPECT_EQ(d->de_otro_dueno, 0u);
    EXPECT_EQ(d->hasta, 181u);
  }
  // Two rows after two drains: the second pass finds both sequences already set aside.
  EXPECT_EQ(mundo::leer(db, "SELECT agente_id, seq, tipo FROM dulvo_inbox_huerfano ORDER BY seq"),
            json::parse(R"([{"agente_id": "C", "seq": 180, "tipo": "notify"},
                            {"agente_id": "C", "seq": 181, "tipo": "update"}])"));
  EXPECT_EQ(inbox().size(), 2u);  // E170 went with C; E150 and E90 stay
  const auto lineas = contadores();
  // Each drain writes its own line with a count of 1, so the same line has to appear twice, once
  // per pass.
  EXPECT_EQ(std::count(lineas.begin(), lineas.end(), "tipo=\"texto\" resultado=\"cuarentena\" cantidad=1"), 2);
  EXPECT_EQ(std::count(lineas.begin(), lineas.end(), "tipo=\"actualizacion\" resultado=\"cuarentena\" cantidad=1"), 2);
}

TEST_F(Drenaje, TheFirstFailingEventStopsTheBatchAfterConfirmingWhatWentBefore) {
  epoca_por_cerrar_y_relevo_a_b();
  // The event in the middle lacks its `medio` member, so there is one good event before the
  // failure and one after it.
  diario.lote = std::vector<Registro>{
      {"notify", texto_drenaje("T1"), 4}, {"medio", {{"key", {{"id", "M1"}}}}, 5}, {"notify", texto_drenaje("T2"), 6}};
  auto d = drenar();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "medio 5: el registro de medio vino sin `medio`");
  // Sequence 4 is the last event applied before the failure. Confirming 5 or 6 would let the
  // journal drop events that were not handled.
  EXPECT_EQ(diario.confirmados, std::vector<std::uint64_t>{4});
  EXPECT_EQ(canal()["seq_confirmado"], 4);
  EXPECT_EQ(inbox(), json({"A/T1/pending"}));
  // The waiting epoch is sealed at the batch's highest sequence; the owner change waits for a clean pass.
  EXPECT_EQ(epocas(), json::parse(R"([["A", 6, "cerrada"], ["A", null, "abierta"]])"));
  EXPECT_EQ(canal()["agente_id"], "A");
  EXPECT_EQ(contadores(), std::vector<std::string>{"tipo=\"texto\" resultado=\"nuevo\" cantidad=1"});

  // With the bad event gone, the same journal drains and the switch happens.
  diario.lote->erase(diario.lote->begin() + 1);
  d = drenar();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->duplicados, 1u);
  EXPECT_EQ(d->nuevos, 1u);
  EXPECT_EQ(canal()["agente_id"], "B");
}

TEST_F(Drenaje, AFailureOfTheFirstEventConfirmsNothingAndNamesItsKind) {
  struct Caso {
    const char* trigger;  // makes the kind's store step fail
    Registro evento;
    std::string error;
  };
  // Each trigger aborts the one write that its kind of event needs, with a text that can be found
  // again in the error. The media case needs no trigger, because its tray refuses by itself.
  const std::vector<Caso> casos = {
      {"CREATE TRIGGER t BEFORE INSERT ON dulvo_inbox BEGIN SELECT RAISE(ABORT, 'lleno'); END",
       {"notify", texto_drenaje("T1"), 7},
       "evento 7: dulvo_inbox: "},
      {"CREATE TRIGGER t BEFORE UPDATE ON dulvo_mensajes BEGIN SELECT RAISE(ABORT, 'lleno'); END",
       {"update", {{"key", {{"id", "P1"}}}, {"status", 3}}, 7},
       "actualizacion 7: "},
      {"CREATE TRIGGER t BEFORE INSERT ON dulvo_inbox_huerfano BEGIN SELECT RAISE(ABORT, 'lleno'); END",
       {"notify", texto_drenaje("T1"), 7},
       "huérfano 7: cuarentena de Y en 7: "},
      {nullptr, {"medio", medio_record("M1"), 7}, "medio 7: este drenaje no tiene bandeja de medios"},
  };
  for (const Caso& c : casos) {
    // A store for each case, so that the trigger of one case does not affect the next.
    prueba::StoreTemporal propio;
    tl_db::DbOwner& b = propio.db();
    // The expected error also selects the setup: only the quarantine case needs an agent that has
    // gone.
    const bool huerfano = c.error.starts_with("huérfano");
    if (huerfano) {
      // An epoch of an agent that is gone, waiting to close.
      mundo::agente(b, "Y", /*en_papelera=*/true);
      mundo::canal(b, "Y");
      // The channel row goes with the agent, which leaves room for A's own link below.
      mundo::escribir(b, "DELETE FROM dulvo_agentes WHERE id = 'Y'");
    }
    mundo::agente(b, "A");
    mundo::canal(b, "A");
    mundo::conversacion(b, "cv_1", "A");
    mundo::mensaje(b, {"msg_1", "cv_1", "A", "P1"});
    // Installed after the rows above are in place, so it strikes the drain and not the
    // preparation.
    if (c.trigger != nullptr) mundo::escribir(b, c.trigger);
    // The second event is not reached, but it raises the batch's boundary to 8, the end that Y's
    // epoch gets below.
    diario.lote = std::vector<Registro>{c.evento, {"notify", texto_drenaje("T9"), 8}};
    // The scripted journal is shared by all the cases, so what it remembers has to be cleared.
    diario.confirmados.clear();
    medio::SinBandeja sin_bandeja;
    auto d = persistencia::drenar_todo(b, diario, "A", AHORA_DRENAJE, avisos, sin_bandeja);
    ASSERT_FALSE(d) << c.error;
    EXPECT_TRUE(d.error().starts_with(c.error)) << d.error();
    if (c.trigger != nullptr) {
      EXPECT_NE(d.error().find("lleno"), std::string::npos) << d.error();
    }
    // Nothing came before the failing event, so no confirmation is sent, not even one for 6.
    EXPECT_TRUE(diario.confirmados.empty()) << c.error;
    EXPECT_EQ(mundo::leer(b, "SELECT count(*) AS n FROM dulvo_inbox")[0]["n"], 0) << c.error;
    EXPECT_EQ(mundo::leer(b, "SELECT seq_confirmado FROM dulvo_canal")[0]["seq_confirmado"], 0) << c.error;
    if (huerfano) {
      // Nothing was confirmed, but Y's epoch still closes at the batch's boundary.
      EXPECT_EQ(mundo::leer(b, "SELECT seq_hasta, estado FROM dulvo_canal_epoca WHERE agente_id = 'Y'"),
                json::parse(R"([{"seq_hasta": 8, "estado": "cerrada"}])"));
    }
  }
}

TEST_F(Drenaje, MediaAndUpdateEventsCountByWhatTheyDid) {
  mundo::agente(db, "A");
  mundo::canal(db, "A");
  mundo::conversacion(db, "cv_1", "A");
  mundo::mensaje(db, {"msg_1", "cv_1", "A", "P1"});
  // An update record can be a list: here one entry meets a stored message and the other does not.
  // The third event holds a plain text; it changes nothing and does not stop the batch.
  diario.lote = std::vector<Registro>{
      {"medio", medio_record("M1"), 1},
      {"update", json::array({{{"key", {{"id", "P1"}}}, {"status", 4}}, {{"key", {{"id", "NADIE"}}}, {"status", 4}}}),
       2},
      {"update", "no es una actualización", 3},
  };
  auto d = drenar();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->medios_sin_mensaje, 1u);
  EXPECT_EQ(d->actualizaciones.entregas, 1u);
  EXPECT_EQ(d->actualizaciones.sin_mensaje, 1u);
  // The tray has no scripted answer yet, so it reports no row for M1, and the drain goes on.
  EXPECT_EQ(bandeja.llamadas, std::vector<std::string>{"A:M1"});
  // A notice goes out for the message that changed, not for the unknown id.
  EXPECT_EQ(avisos.actualizados.size(), 1u);

  // A file that was already stored and one stored just now count alike, which makes two saved.
  bandeja.respuestas = {medio::YaGuardado{"/medios/x.png"}, medio::Guardado{"/medios/y.png"}};
  diario.lote = std::vector<Registro>{{"medio", medio_record("M1"), 4}, {"medio", medio_record("M2"), 5}};
  d = drenar();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->medios_guardados, 2u);
  // The update line counts events, not list entries: the list and the plain text make 2, although
  // one entry found no message.
  EXPECT_EQ(contadores(), (std::vector<std::string>{
                              "tipo=\"archivo\" resultado=\"sin_mensaje\" cantidad=1",
                              "tipo=\"actualizacion\" resultado=\"aplicada\" cantidad=2",
                              "tipo=\"archivo\" resultado=\"guardado\" cantidad=2",
                          }));
}

TEST_F(Drenaje, JournalAndEpochFailuresEndTheDrainWithTheirText) {
  mundo::agente(db, "A");
  mundo::canal(db, "A");
  diario.lote = std::unexpected(std::string("`eventos`: el canal no responde"));
  // A journal that cannot be read ends the drain with the journal's own words, without a prefix.
  EXPECT_EQ(drenar().error(), "`eventos`: el canal no responde");

  // The owner given is not the open epoch's: nothing is filed.
  diario.lote = std::vector<Registro>{{"notify", texto_drenaje("T1"), 1}};
  // The owner passed in must be that of the open epoch, here A; otherwise nothing is filed, even
  // though the batch is good.
  EXPECT_EQ(drenar("B").error(), "el dueño corriente no es el de la época abierta: B vs. A");
  EXPECT_EQ(inbox(), json::array());

  // A confirmation that fails leaves the applied rows, and the watermark where it was.
  diario.falla_confirmar = true;
  // Rows are written before the confirmation, and the watermark moves only after it. A lost
  // confirmation therefore costs a repeat, not a message: T1 is in the inbox already and would
  // come back as a duplicate.
  EXPECT_EQ(drenar().error(), "`confirmar`: el canal no responde");
  EXPECT_EQ(inbox(), json({"A/T1/pending"}));
  EXPECT_EQ(canal()["seq_confirmado"], 0);
}

// ---- The real channel child ----

class DrenajeDelHijo : public Drenaje {
 protected:
  void SetUp() override {
    // The base prepares the event log, which must be ready before the child starts and the drains
    // write to it.
    Drenaje::SetUp();
    ASSERT_TRUE(hijo_.arrancar());
    mundo::agente(db, "A");
    mundo::canal(db, "A");
  }
  persistencia::DiarioDelCanal diario_del_hijo() { return hijo_.diario(); }
  // A failed `ASSERT_TRUE` returns from this helper alone: the test is marked as failed but runs
  // on. The macro also requires the helper to return void.
  void inyectar(const std::vector<json>& entradas) { ASSERT_TRUE(hijo_.inyectar(entradas)); }
  void inyectar_textos(const std::vector<std::string>& textos) { ASSERT_TRUE(hijo_.inyectar_textos(textos)); }
  std::expected<persistencia::Drenado, std::string> drenar_del_hijo() {
    // A named object, because the drain is given the journal as something it can change; each call
    // makes a new reader for the same child.
    auto d = diario_del_hijo();
    return persistencia::drenar_todo(db, d, "A", AHORA_DRENAJE, avisos, bandeja);
  }
  std::vector<std::uint64_t> confirmaciones() { return hijo_.confirmaciones(); }

  // The folder lies in the base's temporary home. Base members are built first and destroyed last,
  // so the home exists for as long as the child object does.
  hijo::Hijo hijo_{hogar.datos() / "canal"};
};

TEST_F(DrenajeDelHijo, InjectedMessagesAreDrainedConfirmedAndNotEnqueuedTwice) {
  const std::vector<json> tres = {
      {{"record", texto_drenaje("W1")}}, {{"record", texto_drenaje("W2")}}, {{"record", texto_drenaje("W3")}}};
  inyectar(tres);
  auto d = drenar_del_hijo();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->nuevos, 3u);
  // The child numbered the three entries 1 to 3; the records themselves carry no sequence.
  EXPECT_EQ(d->hasta, 3u);
  EXPECT_EQ(confirmaciones(), std::vector<std::uint64_t>{3});
  EXPECT_EQ(inbox(), json({"A/W1/pending", "A/W2/pending", "A/W3/pending"}));
  // Unlike the scripted journal, the real one no longer hands out what was confirmed.
  EXPECT_EQ(diario_del_hijo().pendientes()->size(), 0u);

  // The same records get new sequences, 4 to 6, so they are recognised by their message ids and
  // not by their place in the journal.
  inyectar(tres);
  d = drenar_del_hijo();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->duplicados, 3u);
  EXPECT_EQ(d->hasta, 6u);
  EXPECT_EQ(inbox().size(), 3u);
  EXPECT_EQ(contadores(), (std::vector<std::string>{"tipo=\"texto\" resultado=\"nuevo\" cantidad=3",
                                                    "tipo=\"texto\" resultado=\"duplicado\" cantidad=3"}));
  // `contadores()` cuts the start of each line, so the event and channel names are checked here on
  // the raw log.
  const std::string log = prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log");
  EXPECT_NE(log.find("evento=\"wa_recibido\" canal=\"whatsapp\" tipo=\"texto\" resultado=\"nuevo\" cantidad=3"),
            std::string::npos);
}

TEST_F(DrenajeDelHijo, AnEventThatCannotBeReadIsSetAsideInTheEventLogAndTheEventsBehindItDrain) {
  // The two marked entries become sequences 2 and 4, so one lies between good events and the other
  // is the last of the batch.
  inyectar({{{"record", texto_drenaje("W1")}},
            {{"corrupto", true}},
            {{"record", texto_drenaje("W3")}},
            {{"corrupto", true}}});
  auto d = drenar_del_hijo();
  ASSERT_TRUE(d) << d.error();
  // Unreadable events count as events but not as new rows. The confirmation reaches 4, past the
  // unreadable last one; otherwise it would come back at each drain.
  EXPECT_EQ(d->eventos, 4u);
  EXPECT_EQ(d->nuevos, 2u);
  EXPECT_EQ(d->hasta, 4u);
  EXPECT_EQ(confirmaciones(), std::vector<std::uint64_t>{4});
  EXPECT_EQ(inbox(), json({"A/W1/pending", "A/W3/pending"}));
  const std::string log = prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log");
  // The log keeps the sequence and the cause for each one, since no row in the inbox records them.
  for (const char* linea : {"evento=\"diario_evento_ilegible\" seq=2 causa=\"el registro 2 del diario no abre\"",
                            "evento=\"diario_evento_ilegible\" seq=4 causa=\"el registro 4 del diario no abre\""}) {
    EXPECT_NE(log.find(linea), std::string::npos) << linea << "\n" << log;
  }

  // Nothing is left waiting behind them.
  inyectar({{{"record", texto_drenaje("W5")}}});
  d = drenar_del_hijo();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->eventos, 1u);
  EXPECT_EQ(d->nuevos, 1u);
}

TEST_F(DrenajeDelHijo, AMessageWithHalfASurrogatePairDrainsWithAReplacementCharacter) {
  // JSON.stringify writes a lone UTF-16 half as an escape; strict JSON parsers refuse the whole line for it.
  const std::string roto =
      R"({"record": {"key": {"remoteJid": "50688887777@s.whatsapp.net", "fromMe": false, "id": "S2"},)"
      R"( "message": {"conversation": "hola \ud83d mundo"}, "pushName": "Ana \udc00"}})";
  inyectar_textos(
      {json({{"record", texto_drenaje("S1")}}).dump(), roto, json({{"record", texto_drenaje("S3")}}).dump()});
  auto d = drenar_del_hijo();
  ASSERT_TRUE(d) << d.error();
  // The messages before and after the broken one arrive as well: one bad escape does not cost the
  // batch.
  EXPECT_EQ(d->nuevos, 3u);
  EXPECT_EQ(d->hasta, 3u);
  const json payload = json::parse(mundo::leer(db, "SELECT payload FROM dulvo_inbox WHERE provider_event_id = 'S2'")
                                       .at(0)["payload"]
                                       .get<std::string>());
  // Each lone half becomes one U+FFFD, in the middle of a text or at its end, and the text around
  // it is kept.
  EXPECT_EQ(payload["message"]["conversation"], "hola \uFFFD mundo");
  EXPECT_EQ(payload["pushName"], "Ana \uFFFD");
}

TEST_F(DrenajeDelHijo, AJpegParkedByTheChildIsSealedIntoTheContainerAndATamperedOneStaysParked) {
  // The length is given because the header has zero bytes in it: 6 bytes, the 4 letters and a
  // final zero make 11. Without it the string would stop at the first zero. The base64 text below
  // holds the same 19 bytes.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "una foto";
  const std::string base64 = "/9j/4AAQSkZJRgB1bmEgZm90bw==";
  const std::string clave_reposo(64, '9');
  // The tray works with the key that later opens the stored file, so both uses must have the same
  // one.
  auto bandeja_del_canal = hijo_.canal().bandeja_con(clave_reposo);
  ASSERT_TRUE(bandeja_del_canal);

  // The message goes in ahead of its media, so its inbox row exists when the media event with the
  // same id is handled.
  inyectar({{{"record", texto_drenaje("IMG1")}},
            {{"tipo", "medio"}, {"id", "IMG1"}, {"archivo", "img1.bin"}, {"mime", "image/jpeg"}, {"base64", base64}}});
  // The child parks the file when the event is injected, before any drain.
  ASSERT_TRUE(fs::exists(hijo_.carpeta() / "medios" / "img1.bin"));
  auto del_hijo = diario_del_hijo();
  // Called directly because the fixture's helper would pass the scripted tray, which stores
  // nothing.
  auto d = persistencia::drenar_todo(db, del_hijo, "A", AHORA_DRENAJE, avisos, *bandeja_del_canal);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->nuevos, 1u);
  EXPECT_EQ(d->medios_guardados, 1u);
  // Once the media is stored, the parked copy is gone.
  EXPECT_FALSE(fs::exists(hijo_.carpeta() / "medios" / "img1.bin"));
  const auto fila = mundo::leer(db,
                                "SELECT media_path, media_mime, media_size, media_sha256 FROM dulvo_inbox "
                                "WHERE provider_event_id = 'IMG1'")
                        .front();
  // The stored name comes from a digest of the message id, not from the file name that the child
  // used.
  const std::string ruta = (hogar.datos() / "medios" / ("entrada-" + medio::huella("IMG1") + ".jpg")).string();
  // Size and digest describe the plain picture, 19 bytes, and not the sealed file on disk.
  EXPECT_EQ(fila, json({{"media_path", ruta},
                        {"media_mime", "image/jpeg"},
                        {"media_size", jpeg.size()},
                        {"media_sha256", medio::huella_hex(jpeg)}}));
  auto plano = archivos::leer_con("medios", ruta, clave_reposo);
  ASSERT_TRUE(plano) << plano.error();
  EXPECT_EQ(reposo::como_texto(*plano), jpeg);
  // Only the owner may read and write the file.
  EXPECT_EQ(prueba::modo(ruta), 0600u);

  // One byte of the parked envelope changed before the drain: refused, and left for a later try.
  inyectar({{{"record", texto_drenaje("IMG2")}},
            {{"tipo", "medio"}, {"id", "IMG2"}, {"archivo", "img2.bin"}, {"mime", "image/jpeg"}, {"base64", base64}}});
  const fs::path parked = hijo_.carpeta() / "medios" / "img2.bin";
  {
    std::fstream f(parked, std::ios::in | std::ios::out | std::ios::binary);
    // Reading one byte moves the position to 26, so it has to be set back to 25 before writing. A
    // file stream also needs a seek between a read and a write. Flipping one bit makes sure that
    // the byte really changes, and the end of the block closes the file before the drain opens it.
    f.seekg(25);
    const char c = static_cast<char>(f.get());
    f.seekp(25);
    f.put(static_cast<char>(c ^ 0x01));
  }
  d = persistencia::drenar_todo(db, del_hijo, "A", AHORA_DRENAJE, avisos, *bandeja_del_canal);
  ASSERT_FALSE(d);
  // IMG2's message is event 3 and its media is event 4, the one that fails.
  EXPECT_EQ(d.error(), "medio 4: el sobre de reposo no abre: clave equivocada, alterado o de otro archivo");
  EXPECT_TRUE(fs::exists(parked));
  // The first drain confirmed 2. The second applied event 3, confirmed it and stopped, so event 4
  // is the one still pending.
  EXPECT_EQ(confirmaciones(), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(del_hijo.pendientes()->size(), 1u);
}

TEST(DiarioDelCanal, TheReaderRefusesMalformedBatches) {
  // Journal entries written as the child would never write them; the reader must not apply any of them.
  struct Caso {
    json eventos;
    std::string error;
  };
  // A sequence must be a whole number that is not negative. In the first case a good event comes
  // before the bad one, and the batch is refused all the same.
  const std::vector<Caso> casos = {
      {json::parse(R"([{"seq": 1, "record": null}, {"seq": -2, "record": {}}])"),
       "un evento del diario vino sin `seq`"},
      {json::parse(R"([{"seq": 1.5, "record": {}}])"), "un evento del diario vino sin `seq`"},
      {json::parse(R"([{"record": {}}])"), "un evento del diario vino sin `seq`"},
  };
  for (const Caso& c : casos) {
    prueba::ServidorCanal par([&](const std::string& reto, const std::string& pedido) {
      // The nonce and pid repeat those given in `Identidad` below, so the list of events is the
      // only thing wrong with the answer.
      const json cuerpo = {{"nonce", "n"}, {"pid", 7}, {"eventos", c.eventos}};
      return std::vector<prueba::ServidorCanal::Trozo>{
          {0ms, prueba::ServidorCanal::responder(prueba::TOKEN_PRUEBA, reto, pedido, cuerpo)}};
    });
    persistencia::DiarioDelCanal d(canal::Identidad{par.puerto(), "n", 7, prueba::TOKEN_PRUEBA});
    EXPECT_EQ(d.pendientes().error(), c.error) << c.eventos;
  }
  // Here `eventos` is present but is a text, which is reported in the same way as a list that was
  // not returned.
  prueba::ServidorCanal sin_lista([&](const std::string& reto, const std::string& pedido) {
    return std::vector<prueba::ServidorCanal::Trozo>{
        {0ms, prueba::ServidorCanal::responder(prueba::TOKEN_PRUEBA, reto, pedido,
                                               {{"nonce", "n"}, {"pid", 7}, {"eventos", "ninguno"}})}};
  });
  persistencia::DiarioDelCanal d(canal::Identidad{sin_lista.puerto(), "n", 7, prueba::TOKEN_PRUEBA});
  EXPECT_EQ(d.pendientes().error(), "el canal no devolvió `eventos`");

  // A well-formed batch: kinds default to "notify", a null record is a record; events that cannot be read come
  // in their place, marked, whatever comes before them.
  prueba::ServidorCanal bueno([&](const std::string& reto, const std::string& pedido) {
    // A `tipo` that is not text falls back to "notify", and `corrupto` set to false changes
    // nothing. Event 3 has no `record` at all, unlike the null one of event 1. Event 4 has a
    // record, but its mark takes precedence.
    const json eventos = json::parse(R"([{"seq": 1, "record": null, "tipo": 5},
                                         {"seq": 2, "record": {"a": 1}, "tipo": "append", "corrupto": false},
                                         {"seq": 3, "tipo": "update"},
                                         {"seq": 4, "corrupto": true, "record": {"a": 2}}])");
    const json cuerpo = {{"nonce", "n"}, {"pid", 7}, {"eventos", eventos}};
    return std::vector<prueba::ServidorCanal::Trozo>{
        {0ms, prueba::ServidorCanal::responder(prueba::TOKEN_PRUEBA, reto, pedido, cuerpo)}};
  });
  persistencia::DiarioDelCanal b(canal::Identidad{bueno.puerto(), "n", 7, prueba::TOKEN_PRUEBA});
  auto lote = b.pendientes();
  ASSERT_TRUE(lote) << lote.error();
  // All four stay in the batch, so the sequence of an unreadable event can still be confirmed.
  ASSERT_EQ(lote->size(), 4u);
  EXPECT_EQ((*lote)[0].tipo, "notify");
  EXPECT_TRUE((*lote)[0].record.is_null());
  EXPECT_EQ((*lote)[0].ilegible, std::nullopt);
  EXPECT_EQ((*lote)[1].tipo, "append");
  EXPECT_EQ((*lote)[1].seq, 2u);
  EXPECT_EQ((*lote)[1].ilegible, std::nullopt);
  // The two causes stay apart: a missing record and a journal entry that does not open each have
  // their own text.
  EXPECT_EQ((*lote)[2].ilegible, "el evento 3 vino sin `record`");
  EXPECT_EQ((*lote)[3].ilegible, "el registro 4 del diario no abre");
  EXPECT_EQ((*lote)[3].seq, 4u);

  // The first event alone cannot be read: still a batch of one, not a refusal.
  prueba::ServidorCanal solo_corrupto([&](const std::string& reto, const std::string& pedido) {
    const json cuerpo = {{"nonce", "n"}, {"pid", 7}, {"eventos", json::parse(R"([{"seq": 9, "corrupto": true}])")}};
    return std::vector<prueba::ServidorCanal::Trozo>{
        {0ms, prueba::ServidorCanal::responder(prueba::TOKEN_PRUEBA, reto, pedido, cuerpo)}};
  });
  persistencia::DiarioDelCanal c(canal::Identidad{solo_corrupto.puerto(), "n", 7, prueba::TOKEN_PRUEBA});
  lote = c.pendientes();
  ASSERT_TRUE(lote) << lote.error();
  // One event, even an unreadable one, differs from an error: the caller still gets its sequence,
  // 9, to work with.
  ASSERT_EQ(lote->size(), 1u);
  EXPECT_EQ((*lote)[0].ilegible, "el registro 9 del diario no abre");
}

}  // namespace
