/*
 * Follows a queued request through one worker step and then through the process's live workers.
 * cola::servir_una takes a task, asks one callback for the agent's engine, passes the burst to a
 * second callback for the reply, and frees the conversation whether or not that worked. Failures
 * feed the retry bookkeeping, which decides what gets logged and when cola::sembrar may queue the
 * conversation again. The last tests leave the local queues behind and use the worker threads, the
 * process-wide queue and the cancel command.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/registro.h"
#include "src/cola/cancelaciones.h"
#include "src/cola/cola.h"
#include "src/cola/obreros.h"
#include "src/cola/reintentos.h"
#include "src/cola/siembra.h"
#include "src/nucleo/despacho.h"
#include "tests/cola/mundo_cola.h"

namespace {

using nlohmann::json;
using prueba_cola::Evento;
using prueba_cola::MundoCola;

// Time stands still and any sleep fails the test, so a step that starts waiting shows up as a
// failure instead of a slow run.
class RelojQuieto : public orden::Reloj {
 public:
  std::uint64_t ahora_ms() override { return 0; }
  void dormir(std::uint64_t) override { ADD_FAILURE() << "nothing to wait for"; }
};

class Obreros : public MundoCola {};

// Without an engine the reply callback must not run, yet the task still has to be finished: left
// in flight, c1 would be skipped by every later tomar.
TEST_F(Obreros, UnMotorQueNoSeEncuentraTerminaLaTareaYLoAnota) {
  cola::Cola c;
  orden::Cancelaciones cancel;
  RelojQuieto reloj;
  ASSERT_EQ(c.encolar({"A", "c1", "c1@s.whatsapp.net"}), cola::Admision::Encolada);
  bool respondio = false;
  const auto r = cola::servir_una(
      db(), c, cancel, "SELLO", reloj,
      [](const std::string& agente) -> std::expected<cola::Motor, std::string> {
        return std::unexpected("cli ausente para " + agente);
      },
      [&](const cola::Entorno&, const std::vector<orden::Turno>&) -> std::expected<std::string, std::string> {
        respondio = true;
        return "t";
      });
  EXPECT_EQ(r, std::unexpected(std::string("cli ausente para A")));
  EXPECT_FALSE(respondio);
  EXPECT_TRUE(c.en_vuelo().empty()) << "the conversation is free for the next cycle";
  // The cause is logged masked, so the expected line is built with the same masking function
  // instead of the plain text.
  EXPECT_EQ(linea("cola_turno_falla"),
            "evento=\"cola_turno_falla\" motivo=" + bitacora::tapado("pii", "cli ausente para A"));
}

// The successful path: the one pending event reaches the reply callback as a burst of one turn and
// is counted as covered.
TEST_F(Obreros, UnaTareaAtendidaSeTerminaYSuRafagaQuedaCubierta) {
  conversacion("c1");
  evento({.id = "e0", .received_at = "2026-12-16T06:00:00.000Z"});
  cola::Cola c;
  orden::Cancelaciones cancel;
  RelojQuieto reloj;
  ASSERT_EQ(c.encolar({"A", "c1", "c1@s.whatsapp.net"}), cola::Admision::Encolada);
  const auto r = cola::servir_una(
      db(), c, cancel, "SELLO", reloj,
      [](const std::string&) -> std::expected<cola::Motor, std::string> { return cola::Motor::del_agente("codex"); },
      [](const cola::Entorno& e, const std::vector<orden::Turno>& rafaga) -> std::expected<std::string, std::string> {
        EXPECT_EQ(e.motor.cli, "codex");
        EXPECT_EQ(e.motor.techo_ms, 120'000u);
        EXPECT_EQ(e.tarea.pedido.conversacion_id, "c1");
        EXPECT_EQ(rafaga.size(), 1u);
        return "t_ref";
      });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->cubiertas, 1u);
  EXPECT_TRUE(c.en_vuelo().empty());
  EXPECT_EQ(veces("cola_turno_falla"), 0u);
  // No writing owner may remain on the conversation once the turn is over.
  EXPECT_EQ(columna("SELECT agent_writing_owner FROM dulvo_conversaciones WHERE id = 'c1'", json::array()), nullptr);
}

// With no engine ready, every cycle fails every automatic conversation: each logs its cause once, says how many turns
// it failed once it stops, and is not offered to the queue again until its wait is over.
TEST_F(Obreros, UnaFallaQueSeRepiteSeAnotaUnaVezYSusReintentosEsperan) {
  conversacion("c-repite");
  evento({.id = "e0", .conversacion = "c-repite"});
  cola::Cola c;
  orden::Cancelaciones cancel;
  RelojQuieto reloj;
  // The lambda below captures this and contesta by reference, so changing them alters how later
  // cycles fail.
  std::expected<cola::Motor, std::string> motor = std::unexpected(std::string("cli ausente"));
  bool contesta = true;
  // One later cycle whose wait is over: the task is queued as the seeding would queue it.
  const auto servir = [&] {
    // Goes straight into the queue, past the wait that sembrar respects; that lets the test pile
    // up four failures without letting time pass.
    EXPECT_EQ(c.encolar({"A", "c-repite", "c-repite@s.whatsapp.net"}), cola::Admision::Encolada);
    return cola::servir_una(
        db(), c, cancel, "SELLO", reloj, [&](const std::string&) { return motor; },
        [&](const cola::Entorno&, const std::vector<orden::Turno>&) -> std::expected<std::string, std::string> {
          if (!contesta) return std::unexpected(std::string("la respuesta no se pudo guardar"));
          return "t_ref";
        });
  };
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(servir());
    // sembrar counts the conversation as waiting and leaves the queue empty, although its event is
    // still pending.
    EXPECT_EQ(cola::sembrar(db(), "A", c)->en_espera, 1u) << "its retry waits while the engine cannot answer";
    EXPECT_EQ(c.ocupacion(), 0u);
  }
  EXPECT_EQ(veces("cola_turno_falla"), 1u);
  EXPECT_EQ(veces("cola_turno_falla_cesa"), 0u);

  // Another cause is news; the one it replaces reports its count, and a failure of the turn itself waits for nothing.
  motor = cola::Motor::del_agente("codex");
  contesta = false;
  // The engine is found now and the reply fails, which is both a different cause and a different
  // kind of failure.
  EXPECT_FALSE(servir());
  EXPECT_EQ(veces("cola_turno_falla"), 2u);
  // The four cycles without an engine are reported when the new cause replaces the old one.
  EXPECT_EQ(linea("cola_turno_falla_cesa"),
            "evento=\"cola_turno_falla_cesa\" motivo=" + bitacora::tapado("pii", "cli ausente") + " veces=4");
  // A failed reply imposes no wait, so this sembrar puts the conversation back in the queue at
  // once, hence the occupation of 1.
  EXPECT_EQ(cola::sembrar(db(), "A", c)->en_espera, 0u);
  EXPECT_EQ(c.ocupacion(), 1u);
  (void)c.tomar();
}

// Each engine failure doubles the wait from 2 seconds; after 32 the next would be 64, but it is
// held at 60.
TEST(Reintentos, LaEsperaCreceConCadaFallaDelMotorHastaUnMinutoYTerminaConUnTurnoLogrado) {
  // The clock is a plain variable read through the lambda, so moving it forward stands in for
  // waiting.
  auto ahora = std::chrono::steady_clock::time_point{};
  cola::Reintentos r([&] { return ahora; });
  EXPECT_TRUE(r.toca("c"));
  for (const int segundos : {2, 4, 8, 16, 32, 60, 60}) {
    const auto f = r.fallo("c", "sin motor", true);
    EXPECT_FALSE(r.toca("c"));
    // Stops one millisecond short of the wait and then completes it, which pins the limit exactly:
    // with 2 seconds, not due at 1999 ms and due at 2000 ms.
    ahora += std::chrono::seconds(segundos) - std::chrono::milliseconds(1);
    EXPECT_FALSE(r.toca("c")) << segundos;
    ahora += std::chrono::milliseconds(1);
    EXPECT_TRUE(r.toca("c")) << segundos;
  }
  EXPECT_TRUE(r.toca("otra"));
  // A success hands back the cause with its seven failures and forgets them, so a second success
  // has nothing to report.
  EXPECT_EQ(r.exito("c"), (cola::Reintentos::Cese{"sin motor", 7}));
  EXPECT_EQ(r.exito("c"), std::nullopt);
  // After that success the same cause is news again, but repeating it is not. The final false
  // marks a failure that is not the engine's and lifts the wait just imposed, although the clock
  // has not moved.
  EXPECT_TRUE(r.fallo("c", "sin motor", true).nueva);
  EXPECT_FALSE(r.fallo("c", "sin motor", false).nueva);
  EXPECT_TRUE(r.toca("c")) << "a failure of another kind is retried at once";
}

// The live workers run the real reply turn: with no proven engine it stops at its first gate and writes nothing.
TEST_F(Obreros, ElTurnoDelProgramaSinMotorProbadoNoTocaNada) {
  conversacion("c1");
  evento({.id = "e0"});
  const cola::Motor motor = cola::Motor::del_agente("claude");
  const cola::Tarea tarea{{"A", "c1", "c1@s.whatsapp.net"}, std::make_shared<std::atomic<bool>>(false)};
  EXPECT_EQ(cola::responder({db(), motor, tarea}, {}),
            std::unexpected(std::string("el motor no puede contestar todavía")));
  EXPECT_EQ(columna("SELECT COUNT(*) AS n FROM dulvo_mensajes", json::array()), 0);
}

// Lists the names of the process's threads as Linux exposes them. A multiset keeps repeated names,
// so a worker started twice counts as 2 instead of passing unnoticed.
std::multiset<std::string> hilos_del_proceso() {
  std::multiset<std::string> nombres;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string nombre = prueba::leer_archivo(t.path() / "comm");
    while (!nombre.empty() && nombre.back() == '\n') nombre.pop_back();
    nombres.insert(nombre);
  }
  return nombres;
}

TEST_F(Obreros, LosTresObrerosArrancanUnaSolaVezConSuNombre) {
  // The fixture owns the store, so the shared pointer gets a deleter that does nothing; an
  // ordinary one would destroy a member of the fixture.
  auto compartida = std::shared_ptr<tl_db::DbOwner>(&db(), [](tl_db::DbOwner*) {});
  cola::encender(compartida, "A");
  // The second call must add no threads and no second cola_obreros line.
  cola::encender(compartida, "A");
  // The names are polled because a new thread may not have set its own by the time encender
  // returns.
  const bool vistos = prueba::esperar_hasta([] {
    const auto h = hilos_del_proceso();
    return h.count("tl-cola-0") == 1 && h.count("tl-cola-1") == 1 && h.count("tl-cola-2") == 1;
  });
  EXPECT_TRUE(vistos);
  EXPECT_EQ(veces("cola_obreros"), 1u);
  EXPECT_EQ(linea("cola_obreros"), "evento=\"cola_obreros\" obreros=3 capacidad=64 agente=\"A\"");
}

TEST(CancelarRespuesta, ElComandoMarcaLaConversacionYLaTareaEnVuelo) {
  despacho::App app;
  despacho::Despachador d(app, "tirsa://localhost");
  comandos::registrar(d);
  // Stays false if the command is not registered at all, so the check below covers both its
  // presence and its lane.
  bool inmediato = false;
  for (const auto& r : d.registrados()) {
    if (r.nombre == "dulvo_motor_cancelar") inmediato = r.carril == despacho::Carril::Inmediato;
  }
  EXPECT_TRUE(inmediato) << "a cancellation must never wait behind other commands";

  // This is the queue the command acts on; one created in the test would never see the
  // cancellation.
  cola::Cola& c = cola::de_proceso();
  ASSERT_EQ(c.encolar({"A", "cv-cancelar", "j"}), cola::Admision::Encolada);
  const auto tarea = c.tomar();
  const auto primera = prueba::llamar(d, "dulvo_motor_cancelar", {{"conversacionId", "cv-cancelar"}});
  ASSERT_TRUE(primera) << primera.error();
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*primera), true);
  // The command leaves two marks: the flag of the task in flight and the conversation's own mark,
  // checked next.
  EXPECT_TRUE(tarea.cancelada->load());
  EXPECT_TRUE(orden::cancelaciones_de_proceso().cancelado("cv-cancelar"));
  const auto segunda = prueba::llamar(d, "dulvo_motor_cancelar", {{"conversacionId", "cv-cancelar"}});
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*segunda), false) << "already flagged";
  // The queue is not local to the test, so the flight is ended here to leave no conversation
  // occupied in it.
  c.terminar(tarea);
  const auto sin_vuelo = prueba::llamar(d, "dulvo_motor_cancelar", {{"conversacionId", "otra"}});
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*sin_vuelo), false);
  EXPECT_TRUE(orden::cancelaciones_de_proceso().cancelado("otra")) << "the flag is raised even with nothing in flight";
}

}  // namespace
