// The rest between good cycles, on a real store: it waits for another thread's change for at most 5 s, keeps cycle
// starts 1,000 ms apart, ignores the pump's own writes, and turns whole seconds into periodic counts. Time is moved
// by hand: the clock, the sleeper and the wait's passing are scripted; the revision and the own-write count are the
// store's.
#include <gtest/gtest.h>

#include <thread>

#include "tests/bombeo/mundo_bombeo.h"

namespace {

using namespace prueba_bombeo;
using namespace std::chrono_literals;
using Milisegundos = std::chrono::milliseconds;

class Descanso : public MundoBombeo {
 protected:
  void SetUp() override {
    MundoBombeo::SetUp();
    mundo::agente(db(), "A");
    b_ = bombeo("/nada.mjs");
    trabajo_ = std::make_unique<bombeo::TrabajoDeLaApp>(*b_, app_, avisador_, tiempo());
  }

  bombeo::Tiempo tiempo() {
    return {.ahora = [this] { return t_; },
            .dormir =
                [this](Milisegundos d) {
                  dormidos_.push_back(d);
                  t_ += d;
                },
            .esperar =
                [this](tl_db::DbOwner& db, std::uint64_t, Milisegundos plazo) {
                  ++esperas_;
                  if (pasos_.empty()) {
                    t_ += plazo;  // nothing happens until the wait's end
                  } else {
                    pasos_.front()();
                    pasos_.pop_front();
                  }
                  return db.revision_cambios();
                }};
  }

  void cambio_propio() { mundo::escribir(db(), "UPDATE dulvo_agentes SET name = name || 'x'"); }
  void cambio_ajeno() {
    std::thread([this] { cambio_propio(); }).join();
  }
  // A step of the wait: `d` passes, then `hecho` happens.
  void paso(
      Milisegundos d, std::function<void()> hecho = [] {}) {
    pasos_.push_back([this, d, hecho] {
      t_ += d;
      hecho();
    });
  }
  // Rests once and gives how long it took on the hand-moved clock.
  Milisegundos descansar() {
    const auto antes = t_;
    esperas_ = 0;
    dormidos_.clear();
    trabajo_->descansar(1000);
    return std::chrono::duration_cast<Milisegundos>(t_ - antes);
  }

  std::unique_ptr<bombeo::Bombeo> b_;
  std::unique_ptr<bombeo::TrabajoDeLaApp> trabajo_;
  bombeo::Instante t_ = bombeo::Instante(std::chrono::hours(1));
  std::vector<Milisegundos> dormidos_;
  std::deque<std::function<void()>> pasos_;
  int esperas_ = 0;
};

TEST_F(Descanso, SinCambiosDuraCincoSegundos) {
  EXPECT_EQ(descansar(), 5000ms);
  EXPECT_TRUE(dormidos_.empty());
  EXPECT_EQ(descansar(), 5000ms);
}

TEST_F(Descanso, UnCambioDeOtroHiloLoTermina) {
  descansar();
  paso(2000ms, [this] { cambio_ajeno(); });
  EXPECT_EQ(descansar(), 2000ms);
  EXPECT_TRUE(dormidos_.empty());
}

TEST_F(Descanso, UnCambioTempranoTodaviaLlenaElHuecoDelCiclo) {
  descansar();
  t_ += 200ms;  // the cycle
  paso(300ms, [this] { cambio_ajeno(); });
  EXPECT_EQ(descansar(), 800ms);
  EXPECT_EQ(dormidos_, std::vector<Milisegundos>{500ms});
}

TEST_F(Descanso, UnCambioAjenoDuranteElCicloSaltaLaEspera) {
  descansar();
  t_ += 300ms;
  cambio_ajeno();
  EXPECT_EQ(descansar(), 700ms);
  EXPECT_EQ(esperas_, 0);
  // A cycle that took longer than the gap is followed at once by the next.
  t_ += 1500ms;
  cambio_ajeno();
  EXPECT_EQ(descansar(), 0ms);
}

TEST_F(Descanso, LosCambiosPropiosNoCuentan) {
  descansar();
  cambio_propio();  // the cycle's own writes
  paso(1000ms, [this] { cambio_propio(); });
  EXPECT_EQ(descansar(), 5000ms);
  EXPECT_GE(esperas_, 2);
}

TEST_F(Descanso, LosSegundosEnterosAvanzanLosContadores) {
  descansar();
  t_ += 1700ms;
  cambio_ajeno();
  descansar();  // 1,700 ms: below two seconds, all carried
  EXPECT_EQ(b_->cuenta_barrido.load(), 20u);
  t_ += 3400ms;
  cambio_ajeno();
  descansar();  // 700 carried + 3,400: three counts, 100 ms carried
  EXPECT_EQ(b_->cuenta_barrido.load(), 23u);
  EXPECT_EQ(b_->cuenta_numero.load(), 23u);
  EXPECT_EQ(b_->cuenta_sondeo.load(), 303u);
  t_ += 1900ms;
  cambio_ajeno();
  descansar();  // 100 + 1,900 = 2,000: one more
  EXPECT_EQ(b_->cuenta_barrido.load(), 24u);
}

TEST_F(Descanso, SinBaseEsUnaPausaSimple) {
  despacho::App sin_base;
  bombeo::TrabajoDeLaApp t(*b_, sin_base, avisador_, tiempo());
  t.descansar(1000);
  EXPECT_EQ(dormidos_, std::vector<Milisegundos>{1000ms});
  EXPECT_EQ(esperas_, 0);
}

}  // namespace
