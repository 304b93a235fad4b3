/*
 * Drives the loop that attends one conversation: claim it, wait until the customer falls silent,
 * hand the burst to a responder, then cover the burst's events and release the claim. The fixture
 * swaps in a clock that moves only when the loop sleeps and a scripted responder, so changes can
 * be made to happen during the wait or during the turn. The results are checked in three places:
 * the returned counts, the cancellation mark, and the covered_by and agent_writing columns.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "src/cola/atencion.h"
#include "src/cola/derivar.h"
#include "src/cola/reclamo.h"
#include "src/cola/textos.h"
#include "src/cola/turno.h"
#include "tests/cola/mundo_cola.h"

namespace {

using nlohmann::json;
using prueba_cola::Evento;
using prueba_cola::MundoCola;

// The customer's first event is received at mundo::HORA ("07:00:00.000"); the task's time is some seconds later.
std::string a_los(int segundos) {
  char t[40];
  // Seconds are split into minutes and seconds, so 75 gives 07:01:15. There is no carry into the
  // hour, so the argument must stay below 3600.
  std::snprintf(t, sizeof t, "2026-12-16T07:%02d:%02d.000Z", segundos / 60, segundos % 60);
  return t;
}

// A clock that only moves when the turn sleeps; what is due by the new time happens during the sleep.
class RelojFalso : public orden::Reloj {
 public:
  std::uint64_t ahora_ms() override { return t_; }
  // Time moves before the agenda is looked at, so an action due exactly at the new time runs in
  // this sleep. One set for 5000 runs in the sleep that goes from 4500 to 6000.
  void dormir(std::uint64_t ms) override {
    suenos.push_back(ms);
    t_ += ms;
    while (!agenda.empty() && agenda.begin()->first <= t_) {
      // The action is moved out and its entry erased before it runs, so it may add to the agenda
      // without disturbing the loop.
      auto accion = std::move(agenda.begin()->second);
      agenda.erase(agenda.begin());
      accion();
    }
  }
  std::vector<std::uint64_t> suenos;
  // A multimap, so two actions can share the same millisecond.
  std::multimap<std::uint64_t, std::function<void()>> agenda;

 private:
  std::uint64_t t_ = 0;
};

struct Llamada {
  std::vector<std::string> ids;
  std::uint64_t en_ms;
};

// Runs orden::atender with a responder that records its calls and answers as each test scripts.
// Tests replace responder_ and fill the agenda before they call atender.
class Atender : public MundoCola {
 protected:
  void SetUp() override {
    MundoCola::SetUp();
    conversacion("c1");
  }

  // SELLO is the owner under which the conversation is claimed, and ahora is the task's time, from
  // which the silence already elapsed is worked out.
  std::expected<orden::Atencion, std::string> atender(const std::string& ahora) {
    const cola::Motor motor = cola::Motor::del_agente("claude");
    const cola::Tarea tarea{{"A", "c1", prueba_cola::jid_de("c1")}, std::make_shared<std::atomic<bool>>(false)};
    const cola::Entorno entorno{db(), motor, tarea};
    return orden::atender(db(), reloj_, cancel_, {"A", "c1", prueba_cola::jid_de("c1")}, "SELLO", ahora, entorno,
                          [&](const cola::Entorno& e,
                              const std::vector<orden::Turno>& rafaga) -> std::expected<std::string, std::string> {
                            Llamada l{{}, reloj_.ahora_ms()};
                            for (const auto& t : rafaga) l.ids.push_back(t.id);
                            llamadas_.push_back(l);
                            EXPECT_EQ(&e.db, &db());
                            // The call is recorded first, so the responder receives a number that
                            // starts at 1.
                            return responder_(llamadas_.size());
                          });
  }

  json reclamo() { return columna("SELECT agent_writing FROM dulvo_conversaciones WHERE id = ?", json::array({"c1"})); }
  // Null while nobody has covered the event, otherwise the reference returned by the turn that
  // did.
  json cubierto(const std::string& id) {
    return columna("SELECT covered_by FROM dulvo_inbox WHERE id = ?", json::array({id}));
  }

  RelojFalso reloj_;
  orden::Cancelaciones cancel_;
  std::vector<Llamada> llamadas_;
  std::function<std::expected<std::string, std::string>(std::size_t)> responder_ = [](std::size_t) {
    return std::expected<std::string, std::string>("t_ref");
  };
};

TEST_F(Atender, LaEsperaDelSilencioSigueElRelojAlMilisegundo) {
  // suenos lists the exact sleeps expected, responde_en is the clock when the turn is called, and
  // tope tells that the wait ended at its limit and not through silence.
  struct Caso {
    const char* nombre;
    int hace;                           // seconds between the last event and the task's time
    std::vector<std::uint64_t> nuevos;  // when the customer writes again, ms into the wait
    std::vector<std::uint64_t> suenos;
    std::uint64_t responde_en;
    bool tope;
    std::size_t eventos;
  };
  std::vector<std::uint64_t> cada_cinco;
  for (std::uint64_t t = 5000; t <= 30000; t += 5000) cada_cinco.push_back(t);
  // Twelve seconds of silence are needed. With 4 already gone, 8000 ms remain: five sleeps of 1500
  // and one of 500. An event at 5000 is noticed at 6000, when that sleep ends, and the count
  // starts again there, giving 18000. A customer who writes every 5 seconds never leaves 12 free,
  // so the limit of 30000 ends the wait, and the event due at that very moment still joins the
  // burst: e0 plus six.
  const std::vector<Caso> casos = {
      {"silencio de sobra", 15, {}, {}, 0, false, 1},
      {"faltan ocho segundos", 4, {}, {1500, 1500, 1500, 1500, 1500, 500}, 8000, false, 1},
      {"un evento nuevo a los 5 s", 0, {5000}, std::vector<std::uint64_t>(12, 1500), 18000, false, 2},
      {"escribe cada 5 s", 0, cada_cinco, std::vector<std::uint64_t>(20, 1500), 30000, true, 7},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    mundo::escribir(db(), "DELETE FROM dulvo_inbox");
    // A new clock also drops the recorded sleeps and whatever was left on the agenda.
    reloj_ = RelojFalso();
    llamadas_.clear();
    evento({.id = "e0"});
    for (std::size_t i = 0; i < c.nuevos.size(); ++i) {
      // The index is captured by value because the action runs during a later sleep, when this
      // loop is over.
      reloj_.agenda.emplace(c.nuevos[i], [this, i] { evento({.id = "n" + std::to_string(i)}); });
    }
    const auto a = atender(a_los(c.hace));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(reloj_.suenos, c.suenos);
    ASSERT_EQ(llamadas_.size(), 1u);
    EXPECT_EQ(llamadas_[0].en_ms, c.responde_en);
    EXPECT_EQ(llamadas_[0].ids.size(), c.eventos);
    EXPECT_EQ(a->rondas, (std::vector<orden::Ronda>{{c.tope, c.eventos}}));
    EXPECT_EQ(a->respondidas, 1u);
    EXPECT_EQ(a->cubiertas, c.eventos);
    EXPECT_TRUE(a->reclamada);
    EXPECT_EQ(reclamo(), 0);
  }
}

TEST_F(Atender, UnaConversacionQuePasaAManualDuranteLaEsperaNoSeCompone) {
  evento({.id = "e0"});
  // The change falls inside the silence wait, so it must be noticed before the turn is called. The
  // burst stays uncovered, and the mark set beforehand is cleared.
  reloj_.agenda.emplace(
      3000, [this] { mundo::escribir(db(), "UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'c1'"); });
  cancel_.senalar("c1");
  const auto a = atender(a_los(0));
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(llamadas_.empty());
  EXPECT_TRUE(a->dejo_de_ser_automatica);
  EXPECT_EQ(cubierto("e0"), nullptr);
  EXPECT_EQ(reclamo(), 0);
  EXPECT_FALSE(cancel_.cancelado("c1"));
}

// A turn that settled something (a reply, or the notice of its own hand-over) answered its burst even when a person
// holds the conversation by the time it is checked again: the burst is covered, so that the agent does not answer it
// a second time once the conversation comes back.
TEST_F(Atender, LoQueElTurnoAsentoCubreLaRafagaAunqueLaConversacionYaSeaManual) {
  evento({.id = "e0"});
  responder_ = [this](std::size_t) -> std::expected<std::string, std::string> {
    mundo::escribir(db(), "UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'c1'");
    return "t_ref";
  };
  const auto a = atender(a_los(15));
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->dejo_de_ser_automatica);
  EXPECT_EQ(a->cubiertas, 1u);
  EXPECT_EQ(cubierto("e0"), "t_ref");
  EXPECT_EQ(reclamo(), 0);
}

TEST_F(Atender, CancelarDuranteElMotorTerminaEnErrorYDejaLaMarca) {
  evento({.id = "e0"});
  responder_ = [this](std::size_t) -> std::expected<std::string, std::string> {
    // Unlike a mark found during the wait, this one comes with an error from the turn, and it must
    // outlive the failed attempt.
    cancel_.senalar("c1");  // as the owner's cancel command does while the engine runs
    return std::unexpected(std::string(cola::textos::GENERACION_CANCELADA));
  };
  const auto a = atender(a_los(15));
  EXPECT_EQ(a, std::unexpected(std::string("generación cancelada: la conversación dejó de ser automática")));
  EXPECT_TRUE(cancel_.cancelado("c1"));
  EXPECT_EQ(reclamo(), 0);
  EXPECT_EQ(cubierto("e0"), nullptr);
}

TEST_F(Atender, LasRespuestasDelTurnoSeEncaminanPorSuTextoExacto) {
  // marca_queda tells whether the mark set before the run survives it, dejo is the expected
  // dejo_de_ser_automatica, and llamadas is 2 only where the turn has to be repeated.
  struct Caso {
    std::string texto;
    bool es_error;
    bool marca_queda;
    bool dejo;
    std::size_t llamadas;
  };
  const std::vector<Caso> casos = {
      {std::string(cola::textos::RAFAGA_CRECIO), false, false, false, 2},
      {std::string(cola::textos::DEJO_DE_SER_AUTOMATICA), false, false, true, 1},
      {std::string(cola::textos::SIN_INSTRUCCIONES), false, false, false, 1},
      {"motor: se agotó el tiempo", true, true, false, 1},
      // Only the exact text routes: a copy with something more is an ordinary failure.
      {std::string(cola::textos::SIN_INSTRUCCIONES) + ".", true, true, false, 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    mundo::escribir(db(), "DELETE FROM dulvo_inbox");
    evento({.id = "e0"});
    llamadas_.clear();
    cancel_.senalar("c1");
    // Only the first call returns the text under test. A repeated turn gets t_ref, so coverage by
    // t_ref proves that the burst was composed again.
    responder_ = [&](std::size_t n) -> std::expected<std::string, std::string> {
      if (n == 1) return std::unexpected(c.texto);
      return "t_ref";
    };
    const auto a = atender(a_los(15));
    EXPECT_EQ(a.has_value(), !c.es_error);
    if (!a) {
      EXPECT_EQ(a.error(), c.texto);
    } else {
      EXPECT_EQ(a->dejo_de_ser_automatica, c.dejo);
      // Each call beyond the first is a redo.
      EXPECT_EQ(a->rehechas, c.llamadas - 1);
    }
    EXPECT_EQ(llamadas_.size(), c.llamadas);
    EXPECT_EQ(cancel_.cancelado("c1"), c.marca_queda);
    EXPECT_EQ(reclamo(), 0);
    EXPECT_EQ(cubierto("e0"), c.llamadas == 2 ? json("t_ref") : json(nullptr));
  }
}

// A hand-over that tells the customer nothing, or one that meets a hand-over already open, still answers the burst:
// once the person gives the conversation back, the agent must not answer it again.
TEST_F(Atender, UnPaseSilenciosoCubreSuRafaga) {
  // The order matters: the first pass leaves the conversation manual, and the second gives it back
  // before it tries the hand-over again.
  for (const bool ya_abierto : {false, true}) {
    SCOPED_TRACE(ya_abierto ? "a hand-over already open" : "no notice to the customer");
    mundo::escribir(db(), "DELETE FROM dulvo_inbox");
    mundo::escribir(db(), "DELETE FROM dulvo_handoff");
    if (columna("SELECT automatic FROM dulvo_conversaciones WHERE id = 'c1'", json::array()) == 0) {
      // The person gives the conversation back.
      mundo::escribir(db(),
                      "INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq, created_at) "
                      "SELECT id, 'A', 'devolucion', 'operador', automatic_seq + 1, ? FROM dulvo_conversaciones "
                      "WHERE id = 'c1'",
                      json::array({mundo::HORA}));
      mundo::escribir(db(), "UPDATE dulvo_conversaciones SET automatic = 1 WHERE id = 'c1'");
    }
    if (ya_abierto) {
      mundo::escribir(db(),
                      "INSERT INTO dulvo_handoff (id, conversacion_id, agente_id, origen, motivo, created_at, "
                      "updated_at) VALUES ('ho_previo', 'c1', 'A', 'operador', 'antes', ?, ?)",
                      json::array({mundo::HORA, mundo::HORA}));
    }
    evento({.id = "e0"});
    responder_ = [&](std::size_t) -> std::expected<std::string, std::string> {
      const cola::Tarea tarea{{"A", "c1", prueba_cola::jid_de("c1")}, std::make_shared<std::atomic<bool>>(false)};
      // Read while the turn runs, so derivar gets the version in force at that moment, after the
      // give-back above.
      const auto seq = columna("SELECT automatic_seq FROM dulvo_conversaciones WHERE id = 'c1'", json::array());
      return cola::derivar(db(), tarea, "t_pase", {"e0"}, seq.get<std::int64_t>(), a_los(15), "condiciones",
                           "quiere hablar con alguien", {}, ya_abierto, "", std::nullopt);
    };
    const auto a = atender(a_los(15));
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->dejo_de_ser_automatica);
    EXPECT_EQ(a->cubiertas, 1u);
    EXPECT_EQ(cubierto("e0"), "t_pase");
    EXPECT_EQ(reclamo(), 0);
  }
}

TEST_F(Atender, UnaRafagaQueContestoElDuenoQuedaCubiertaPorElSinRespuestaDelAgente) {
  evento({.id = "e0"});
  evento({.id = "e1"});
  cancel_.senalar("c1");
  responder_ = [](std::size_t) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string(cola::textos::DUENO_CONTESTO));
  };
  const auto a = atender(a_los(15));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(llamadas_.size(), 1u);
  // The owner's answer is counted apart from the agent's, yet it covers the burst as well, so
  // these events are not attended again.
  EXPECT_EQ(a->del_dueno, 1u);
  EXPECT_EQ(a->respondidas, 0u);
  EXPECT_EQ(a->cubiertas, 2u);
  // The reference is built from the conversation and the burst's ids, so the test can work it out
  // by itself, and both rows must carry the same one.
  const std::string referencia = cola::cobertura_del_dueno("c1", {"e0", "e1"});
  EXPECT_EQ(cubierto("e0"), referencia);
  EXPECT_EQ(cubierto("e1"), referencia);
  EXPECT_FALSE(cancel_.cancelado("c1"));
  EXPECT_EQ(reclamo(), 0);
  EXPECT_TRUE(linea("cola_dueno_contesto").contains(std::string(cola::textos::DUENO_CONTESTO))) << bitacora();
}

TEST_F(Atender, UnaMarcaTrasAsentarConLaMismaRafagaCubreYSeLimpia) {
  evento({.id = "e0"});
  responder_ = [this](std::size_t) -> std::expected<std::string, std::string> {
    // A mark alone does not force a redo. The burst is read again, and as it still holds only e0,
    // the reply stands.
    cancel_.senalar("c1");
    return "t_ref";
  };
  const auto a = atender(a_los(15));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->respondidas, 1u);
  EXPECT_EQ(a->rehechas, 0u);
  EXPECT_EQ(cubierto("e0"), "t_ref");
  EXPECT_FALSE(cancel_.cancelado("c1"));
}

TEST_F(Atender, UnaMarcaConUnEventoNuevoTrasAsentarRehaceTodaLaRafaga) {
  evento({.id = "e0"});
  responder_ = [this](std::size_t n) -> std::expected<std::string, std::string> {
    if (n == 1) {
      // Mark and new event together make the first reply stale: t_1 covers nothing, and the second
      // call receives both events, so a single reference covers them.
      cancel_.senalar("c1");
      evento({.id = "e1"});
      return "t_1";
    }
    return "t_2";
  };
  const auto a = atender(a_los(15));
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(llamadas_.size(), 2u);
  EXPECT_EQ(llamadas_[1].ids, (std::vector<std::string>{"e0", "e1"}));
  EXPECT_EQ(a->rehechas, 1u);
  EXPECT_EQ(a->respondidas, 1u);
  EXPECT_EQ(cubierto("e0"), "t_2");
  EXPECT_EQ(cubierto("e1"), "t_2");
  EXPECT_EQ(a->rondas.size(), 2u);
}

TEST_F(Atender, SinMarcaUnEventoNuevoTrasCubrirSeAtiendeEnOtraPasada) {
  evento({.id = "e0"});
  responder_ = [this](std::size_t n) -> std::expected<std::string, std::string> {
    // With no mark the first reply keeps its burst, and e1 is found only afterwards. That makes
    // two answered bursts with a reference each, not one redone.
    if (n == 1) evento({.id = "e1"});
    return "t_" + std::to_string(n);
  };
  const auto a = atender(a_los(15));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->respondidas, 2u);
  EXPECT_EQ(cubierto("e0"), "t_1");
  EXPECT_EQ(cubierto("e1"), "t_2");
}

TEST_F(Atender, UnaConversacionDeOtroDuenoSoloSeMarca) {
  evento({.id = "e0"});
  // Another owner takes the claim first. The attempt must leave that claim as it is and only raise
  // the mark.
  ASSERT_TRUE(orden::reclamar(db(), "c1", "OTRO", "t"));
  const auto a = atender(a_los(15));
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(a->reclamada);
  EXPECT_TRUE(llamadas_.empty());
  EXPECT_TRUE(cancel_.cancelado("c1"));
  EXPECT_EQ(columna("SELECT agent_writing_owner FROM dulvo_conversaciones WHERE id = 'c1'", json::array()), "OTRO");
}

TEST_F(Atender, UnaRafagaVaciaSueltaSinLlamarAlTurno) {
  const auto a = atender(a_los(15));
  ASSERT_TRUE(a) << a.error();
  // The claim is taken before the burst is read, so even an empty one has a claim to give back.
  EXPECT_TRUE(a->reclamada);
  EXPECT_TRUE(llamadas_.empty());
  EXPECT_EQ(reclamo(), 0);
}

TEST_F(Atender, UnaCoberturaParcialEsUnErrorConLasCuentas) {
  evento({.id = "e0"});
  evento({.id = "e1"});
  responder_ = [this](std::size_t) -> std::expected<std::string, std::string> {
    // Someone else covers e1 while the turn is running, so only one of the two rows is left to
    // cover. The row that was covered keeps t_mio despite the error.
    mundo::escribir(db(), "UPDATE dulvo_inbox SET covered_by = 't_otro' WHERE id = 'e1'");
    return "t_mio";
  };
  const auto a = atender(a_los(15));
  EXPECT_EQ(a, std::unexpected(std::string("cobertura parcial: 1 de 2 eventos; alguien más se hizo cargo")));
  EXPECT_EQ(cubierto("e0"), "t_mio");
  EXPECT_EQ(reclamo(), 0);
}

TEST_F(Atender, UnaLecturaFallidaDevuelveElReclamoYDaSuError) {
  evento({.id = "e0"});
  // The table vanishes during the first sleep, so the next read of the burst fails. The claim
  // lives in dulvo_conversaciones and can still be released.
  reloj_.agenda.emplace(1500, [this] { mundo::escribir(db(), "ALTER TABLE dulvo_inbox RENAME TO otra"); });
  const auto a = atender(a_los(0));
  ASSERT_FALSE(a);
  // Searching from position 0 makes this a prefix check, since the rest of the text comes from the
  // database.
  EXPECT_EQ(a.error().rfind("rafaga: ", 0), 0u) << a.error();
  EXPECT_EQ(reclamo(), 0);
}

}  // namespace
