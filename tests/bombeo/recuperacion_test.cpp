// What the pump does after a failed cycle and on the interface's recovery request, with the real channel script as
// the child: a silent child (stopped with SIGSTOP) gets a pause, then a restart; a gone child gets a restart decision
// that starts nothing; the back-off grows and resets after a good cycle; a healthy child means a 15 s pause.
// TL_A_SOLAS: each restart must start a child within its handshake deadline.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/apoyo/apoyo.h"
#include "tests/bombeo/mundo_bombeo.h"

namespace {

using namespace prueba_bombeo;

class Recuperacion : public MundoBombeo {
 protected:
  void SetUp() override {
    MundoBombeo::SetUp();
    b_ = bombeo(script());
    b_->reloj = [this] { return t_; };
    trabajo_ = std::make_unique<bombeo::TrabajoDeLaApp>(*b_, app_, avisador_);
  }
  std::uint32_t hijo() {
    const auto v = b_->canal().vivo();
    return v ? v->pid : 0;
  }
  // Whether the channel has seen its child die. Not /proc: a killed process's main thread shows as a zombie while
  // its other threads are still going down, and until they are the child cannot be reaped.
  bool muerto() {
    return prueba::esperar_hasta([this] { return hijo() == 0; });
  }
  std::uint32_t arrancar() {
    EXPECT_TRUE(b_->arrancar_canal());
    return hijo();
  }
  int recuperados() const {
    const std::string todo = bitacora();
    int n = 0;
    for (auto p = todo.find("evento=\"canal_recuperado\""); p != std::string::npos;
         p = todo.find("evento=\"canal_recuperado\"", p + 1)) {
      ++n;
    }
    return n;
  }

  std::unique_ptr<bombeo::Bombeo> b_;
  std::unique_ptr<bombeo::TrabajoDeLaApp> trabajo_;
  bombeo::Instante t_ = bombeo::Instante(std::chrono::hours(1));
};

TEST_F(Recuperacion, SinHijoLaPausaCreceYUnaVueltaBuenaLaReinicia) {
  std::vector<std::uint64_t> pausas;
  for (int i = 0; i < 7; ++i) pausas.push_back(trabajo_->fallida("canal: SinNode"));
  EXPECT_EQ(pausas, (std::vector<std::uint64_t>{1000, 2000, 4000, 8000, 15000, 30000, 30000}));
  // A restart decision on a gone child starts nothing: the next cycle's start step does.
  EXPECT_EQ(hijo(), 0u);
  EXPECT_EQ(b_->canal().generacion(), 0u);
  EXPECT_EQ(recuperados(), 0);
  EXPECT_EQ(b_->recuperaciones.load(), 0u);

  trabajo_->sana();
  EXPECT_EQ(b_->recibiendo(), true);
  EXPECT_EQ(trabajo_->fallida("otra"), 1000u);
  EXPECT_EQ(b_->recibiendo(), false);
}

TEST_F(Recuperacion, ConHijoSanoQuinceSegundos) {
  const auto pid = arrancar();
  ASSERT_NE(pid, 0u);
  b_->recuperacion.sin_respuesta = 1;
  EXPECT_EQ(trabajo_->fallida("despacho: algo"), 15000u);
  EXPECT_EQ(b_->recuperacion.sin_respuesta, 0u);
  EXPECT_EQ(b_->recuperacion.reinicios, 0u);
  EXPECT_EQ(hijo(), pid);
}

TEST_F(Recuperacion, UnHijoCalladoTieneUnaPausaYLuegoSeReinicia) {
  const auto pid = arrancar();
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  EXPECT_EQ(trabajo_->fallida("x"), 1000u);
  EXPECT_EQ(b_->recuperacion.sin_respuesta, 1u);
  EXPECT_EQ(hijo(), pid);

  EXPECT_EQ(trabajo_->fallida("x"), 1000u);  // the first restart decision in a row
  const auto nuevo = hijo();
  EXPECT_NE(nuevo, 0u);
  EXPECT_NE(nuevo, pid);
  EXPECT_EQ(b_->recuperacion.sin_respuesta, 0u);
  EXPECT_EQ(b_->recuperacion.reinicios, 1u);
  EXPECT_EQ(b_->recuperacion.pid, nuevo);
  EXPECT_EQ(b_->recuperaciones.load(), 1u);
  EXPECT_TRUE(b_->sesion_pedida.load());
  const std::string todo = bitacora();
  EXPECT_NE(
      todo.find("pid_anterior=" + std::to_string(pid) + " pid_nuevo=" + std::to_string(nuevo) + " recuperaciones=1"),
      std::string::npos)
      << todo;

  // The new child answers: the failure was something else.
  EXPECT_EQ(trabajo_->fallida("x"), 15000u);
}

TEST_F(Recuperacion, UnHijoMuertoNoSeArrancaEnLaDecision) {
  const auto pid = arrancar();
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(muerto());
  EXPECT_EQ(trabajo_->fallida("x"), 1000u);
  EXPECT_EQ(hijo(), 0u);
  EXPECT_EQ(recuperados(), 0);
  EXPECT_NE(arrancar(), 0u);  // the next cycle's start step
}

TEST_F(Recuperacion, DosPedidosEnUnSegundoReinicianUnaVez) {
  const auto pid = arrancar();
  EXPECT_TRUE(b_->recuperar_canal());
  const auto nuevo = hijo();
  EXPECT_NE(nuevo, pid);
  t_ += std::chrono::milliseconds(999);
  EXPECT_TRUE(b_->recuperar_canal());
  EXPECT_EQ(hijo(), nuevo);
  EXPECT_EQ(b_->recuperaciones.load(), 1u);
  EXPECT_EQ(recuperados(), 1);

  t_ += std::chrono::milliseconds(1);
  EXPECT_TRUE(b_->recuperar_canal());
  EXPECT_NE(hijo(), nuevo);
  EXPECT_EQ(b_->recuperaciones.load(), 2u);
}

TEST_F(Recuperacion, UnHijoYaReemplazadoSeDejaEnPaz) {
  const auto pid = arrancar();
  std::lock_guard bloqueo(b_->recuperacion_mutex);
  EXPECT_TRUE(b_->recuperar_canal_bloqueado(true, pid + 1, b_->recuperacion));
  EXPECT_EQ(hijo(), pid);
  EXPECT_EQ(b_->recuperaciones.load(), 0u);
  EXPECT_EQ(recuperados(), 0);
}

TEST_F(Recuperacion, SinHijoElPedidoDeLaInterfazDaFalso) {
  EXPECT_FALSE(b_->recuperar_canal());
  EXPECT_EQ(hijo(), 0u);
}

}  // namespace
