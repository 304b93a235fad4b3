// The pump loop driven by a scripted worker, the periodic counts' arithmetic, the landing queue on a clock moved by
// hand, the pump marker and the agent's engine lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "tests/bombeo/mundo_bombeo.h"

namespace {

using namespace prueba_bombeo;
using namespace std::chrono_literals;
using bombeo::Vuelta;

// A worker that plays a list of cycle outcomes, then ends the loop. The live thread's pause is in the test's hand:
// each pause is counted and holds the thread until the test lets that many pauses pass (or the loop is over), so the
// test follows the live thread round by round and waits on counts, never on the clock.
struct GuionRitmo : bombeo::Trabajo {
  explicit GuionRitmo(std::vector<Vuelta> v) : vueltas(std::move(v)) {}

  Vuelta vuelta() override {
    const Vuelta v = vueltas[hechas];
    llamadas.push_back("vuelta");
    if (++hechas == vueltas.size()) {
      seguir = false;
      std::lock_guard l(m);
      abierta = true;
      cambio.notify_all();
    }
    return v;
  }
  void sana() override { llamadas.push_back("sana"); }
  std::uint64_t fallida(const std::string& texto) override {
    llamadas.push_back("fallida " + texto);
    return 1234;
  }
  std::expected<void, std::string> en_vivo() override {
    std::lock_guard l(m);
    const int n = ++sondeos;
    cambio.notify_all();
    if (n <= sondeos_fallidos) return std::unexpected(std::string("sondeo"));
    return {};
  }
  void descansar(std::uint64_t n) override { llamadas.push_back("descansar " + std::to_string(n)); }

  // The live thread's sleeper.
  bombeo::Dormir pausa() {
    return [this](std::chrono::milliseconds d) {
      std::unique_lock l(m);
      EXPECT_EQ(d, 100ms);
      const int esta = ++pausas;
      cambio.notify_all();
      cambio.wait(l, [&] { return abierta || permitidas >= esta; });
    };
  }
  // Lets `n` more pauses pass.
  void soltar(int n) {
    std::lock_guard l(m);
    permitidas += n;
    cambio.notify_all();
  }
  // Waits until `hecho` holds over the counts; the 10 s are a time box, not a measurement.
  template <class F>
  bool esperar(F hecho) {
    std::unique_lock l(m);
    return cambio.wait_for(l, 10s, hecho);
  }
  int leer(const int& cuenta) {
    std::lock_guard l(m);
    return cuenta;
  }

  std::vector<Vuelta> vueltas;
  std::size_t hechas = 0;
  std::vector<std::string> llamadas;
  std::atomic<bool> seguir{true};
  int sondeos_fallidos = 0;

  std::mutex m;
  std::condition_variable cambio;
  int sondeos = 0;
  int pausas = 0;
  int permitidas = 0;
  bool abierta = false;
};

TEST(Ritmo, CadaVueltaSeguidaDeSuDescansoOSuPausa) {
  GuionRitmo g({Vuelta::completa(), Vuelta::con_fallo("despacho: x"), Vuelta::sin_diario("sin canal vinculado")});
  std::vector<std::chrono::milliseconds> pausas;
  bombeo::ritmo([&] { return g.seguir.load(); }, g, [&](std::chrono::milliseconds d) { pausas.push_back(d); },
                g.pausa());
  EXPECT_EQ(g.llamadas, (std::vector<std::string>{"vuelta", "sana", "descansar 1000", "vuelta", "fallida despacho: x",
                                                  "vuelta", "fallida sin canal vinculado"}));
  EXPECT_EQ(pausas, (std::vector<std::chrono::milliseconds>{1234ms, 1234ms}));
}

TEST(Ritmo, ElHiloEnVivoEmpiezaConLaPrimeraVueltaQueLeyoElDiario) {
  {
    // Cycles that never read the journal start no live thread: only the loop's own thread ever asks to go on.
    GuionRitmo g({Vuelta::sin_diario("x"), Vuelta::sin_diario("z")});
    std::mutex m;
    std::set<std::thread::id> hilos;
    const auto continuar = [&] {
      std::lock_guard l(m);
      hilos.insert(std::this_thread::get_id());
      return g.seguir.load();
    };
    bombeo::ritmo(
        continuar, g, [](std::chrono::milliseconds) {}, g.pausa());
    EXPECT_EQ(hilos, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(g.leer(g.sondeos), 0);
  }
  {
    // A failed cycle that read it starts the thread, which polls while the loop pauses.
    GuionRitmo g({Vuelta::sin_diario("x"), Vuelta::con_fallo("y"), Vuelta::sin_diario("z")});
    int pausa = 0;
    int sondeos_tras_sin_diario = -1;
    bool sondeo_tras_fallo = false;
    bombeo::ritmo([&] { return g.seguir.load(); }, g,
                  [&](std::chrono::milliseconds) {
                    if (++pausa == 1) {
                      sondeos_tras_sin_diario = g.leer(g.sondeos);
                    } else if (pausa == 2) {
                      sondeo_tras_fallo = g.esperar([&] { return g.sondeos > 0; });
                    }
                  },
                  g.pausa());
    EXPECT_EQ(sondeos_tras_sin_diario, 0);
    EXPECT_TRUE(sondeo_tras_fallo);
  }
}

TEST(Ritmo, UnSondeoFallidoCallaAlHiloHastaLaSiguienteVuelta) {
  int descansos = 0;
  int tras_el_fallo = -1;
  bool volvio = false;
  struct DescansoContado : GuionRitmo {
    using GuionRitmo::GuionRitmo;
    std::function<void()> al_descansar;
    void descansar(std::uint64_t n) override {
      GuionRitmo::descansar(n);
      al_descansar();
    }
  } d({Vuelta::completa(), Vuelta::completa(), Vuelta::completa()});
  d.sondeos_fallidos = 1;
  d.al_descansar = [&] {
    if (++descansos == 1) {
      // The first poll fails and the thread pauses; three more rounds go by without a poll.
      ASSERT_TRUE(d.esperar([&] { return d.sondeos == 1 && d.pausas == 1; }));
      d.soltar(3);
      ASSERT_TRUE(d.esperar([&] { return d.pausas == 4; }));
      tras_el_fallo = d.leer(d.sondeos);
    } else if (descansos == 2) {
      // The next good cycle wakes it: the round after it polls again.
      d.soltar(1);
      volvio = d.esperar([&] { return d.sondeos >= 2; });
    }
  };
  bombeo::ritmo([&] { return d.seguir.load(); }, d, [](std::chrono::milliseconds) {}, d.pausa());
  EXPECT_EQ(tras_el_fallo, 1);
  EXPECT_TRUE(volvio);
}

TEST(Ritmo, AvanceDeLosContadores) {
  struct Caso {
    std::uint64_t resto, transcurrido;
    bombeo::Avance esperado;
  };
  for (const Caso& c : std::vector<Caso>{
           {700, 3400, {3, 100}},  // 4,100 ms: four whole seconds, one of them counted by the cycle itself
           {0, 1999, {0, 999}},
           {0, 2000, {1, 0}},
           {999, 1001, {1, 0}},
           {0, 0, {0, 0}},
           {500, 10'250, {9, 750}},
       }) {
    EXPECT_EQ(bombeo::avance_de(c.resto, c.transcurrido), c.esperado) << c.resto << " + " << c.transcurrido;
  }
}

// The landing queue on a clock that the test moves.
class Cola : public ::testing::Test {
 protected:
  Cola() : b_(std::make_unique<canal::Canal>("/nada", "/nada.mjs", std::nullopt)) {
    b_.reloj = [this] { return ahora_; };
  }
  void pasar(std::chrono::milliseconds d) { ahora_ += d; }

  bombeo::Instante ahora_ = bombeo::Instante(std::chrono::hours(1));
  bombeo::Bombeo b_;
};

TEST_F(Cola, RecuperarDosVecesDejaUnaEntradaConElPrimerInstante) {
  b_.recuperar_aterrizaje("A");
  pasar(5s);
  b_.recuperar_aterrizaje("A");
  EXPECT_EQ(b_.en_cola_de_aterrizaje(), 1u);
  EXPECT_EQ(b_.siguiente_aterrizaje(), "A");
  EXPECT_TRUE(b_.puede_aterrizar("A"));
}

TEST_F(Cola, EstadosDeUnaEntrada) {
  struct Caso {
    const char* nombre;
    aterrizaje::Resumen resumen;
    bool queda;
    std::chrono::milliseconds espera;  // until siguiente serves it
    bool bloquea;                      // puede_aterrizar is false meanwhile
  };
  for (const Caso& c : std::vector<Caso>{
           {"lote corto", {3, 1, 0, 0, 0}, false, 0ms, false},
           {"lote lleno", {50, 0, 0, 0, 0}, true, 100ms, false},
           {"lote lleno mixto", {20, 20, 0, 10, 0}, true, 100ms, false},
           {"medios llenos", {0, 0, 50, 0, 0}, true, 100ms, false},
           {"filas fallidas", {50, 0, 0, 0, 1}, true, 1000ms, true},
       }) {
    SCOPED_TRACE(c.nombre);
    b_.recuperar_aterrizaje("A");
    b_.registrar_aterrizaje("A", c.resumen);
    EXPECT_EQ(b_.en_cola_de_aterrizaje(), c.queda ? 1u : 0u);
    if (c.queda) {
      pasar(c.espera - 1ms);
      EXPECT_EQ(b_.siguiente_aterrizaje(), std::nullopt);
      EXPECT_EQ(b_.puede_aterrizar("A"), !c.bloquea);
      pasar(1ms);
      EXPECT_EQ(b_.siguiente_aterrizaje(), "A");
      EXPECT_TRUE(b_.puede_aterrizar("A"));
      b_.registrar_aterrizaje("A", {});
    }
    EXPECT_EQ(b_.en_cola_de_aterrizaje(), 0u);
  }
}

TEST_F(Cola, UnaPasadaFallidaBloqueaQuinceSegundos) {
  b_.recuperar_aterrizaje("A");
  b_.postergar_aterrizaje("A");
  b_.postergar_aterrizaje("A");
  EXPECT_EQ(b_.en_cola_de_aterrizaje(), 1u);
  pasar(14999ms);
  EXPECT_FALSE(b_.puede_aterrizar("A"));
  EXPECT_EQ(b_.siguiente_aterrizaje(), std::nullopt);
  pasar(1ms);
  EXPECT_TRUE(b_.puede_aterrizar("A"));
  EXPECT_EQ(b_.siguiente_aterrizaje(), "A");
  EXPECT_TRUE(b_.puede_aterrizar("B"));  // an agent without an entry
}

TEST_F(Cola, SiguienteExcluyendoAlDuenoDaElPrimeroDeOtroAgente) {
  b_.recuperar_aterrizaje("A");
  b_.recuperar_aterrizaje("B");
  b_.recuperar_aterrizaje("C");
  EXPECT_EQ(b_.siguiente_aterrizaje(), "A");
  EXPECT_EQ(b_.siguiente_aterrizaje("A"), "B");
  b_.postergar_aterrizaje("B");  // B moves to the back, not yet due
  EXPECT_EQ(b_.siguiente_aterrizaje("A"), "C");
}

TEST(Marcador, SoloSeReescribeCuandoCambiaElTexto) {
  prueba::HogarTemporal hogar;
  bombeo::Bombeo b(std::make_unique<canal::Canal>("/nada", "/nada.mjs", std::nullopt));
  const auto marcador = hogar.datos() / "e3j_bombeo.json";
  EXPECT_EQ(b.recibiendo(), std::nullopt);

  b.vueltas = 4;
  b.marcar("canal: SinNode");
  EXPECT_EQ(leer(marcador), R"({"avisos":0,"en_vivo_ms":100,"estado":"canal: SinNode","evento":"dulvo://transporte",)"
                            R"("intervalo_ms":1000,"pid":)" +
                                std::to_string(getpid()) + R"(,"recuperaciones":0,"vueltas":4})");
  EXPECT_EQ(b.recibiendo(), false);

  b.marcar("bombeando");
  EXPECT_EQ(b.recibiendo(), true);
  fs::remove(marcador);
  b.vueltas = 9;  // drain passes are not part of a good cycle's text
  b.marcar("bombeando");
  EXPECT_FALSE(fs::exists(marcador));
  b.avisos = 1;
  b.marcar("bombeando");
  ASSERT_TRUE(fs::exists(marcador));
  EXPECT_EQ(json::parse(leer(marcador))["avisos"], 1);

  fs::remove(marcador);
  b.marcar("sin canal vinculado");
  b.marcar("sin canal vinculado");
  EXPECT_TRUE(fs::exists(marcador));
  fs::remove(marcador);
  b.marcar("sin canal vinculado");
  EXPECT_FALSE(fs::exists(marcador));
  b.vueltas = 10;  // a failed cycle's text carries them
  b.marcar("sin canal vinculado");
  EXPECT_TRUE(fs::exists(marcador));
}

TEST(MotorDelAgente, SoloCodexExactoEsCodex) {
  prueba::StoreTemporal s;
  // Only one agent may be live at a time: each case's live agent is written, checked and put in the bin.
  struct MotorVivo {
    const char* id;
    json cli;
    std::string esperado;
  };
  // The schema admits only known engine names; anything else already reads as "claude".
  for (const MotorVivo& v : std::vector<MotorVivo>{{"v1", "codex", "codex"}, {"v2", "claude", "claude"}}) {
    mundo::escribir(s.db(),
                    "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES (?, 'A', ?, 't', 't')",
                    json::array({v.id, v.cli}));
    EXPECT_EQ(bombeo::cli_del_agente(s.db(), v.id), v.esperado) << v.id;
    mundo::escribir(s.db(), "UPDATE dulvo_agentes SET deleted_at = 't' WHERE id = ?", json::array({v.id}));
    EXPECT_EQ(bombeo::cli_del_agente(s.db(), v.id), std::unexpected("cli ausente para " + std::string(v.id)));
  }
  mundo::agente(s.db(), "inactivo", false, false);
  EXPECT_EQ(bombeo::cli_del_agente(s.db(), "inactivo"), std::unexpected(std::string("cli ausente para inactivo")));
  EXPECT_EQ(bombeo::cli_del_agente(s.db(), "nadie"), std::unexpected(std::string("cli ausente para nadie")));
}

}  // namespace
