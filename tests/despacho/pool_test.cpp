#include "src/nucleo/pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "tests/apoyo/apoyo.h"

namespace {

using namespace std::chrono_literals;
using prueba::esperar_hasta;
using prueba::PLAZO;

TEST(Pool, GrowsForBlockedTasksReapsIdleThreadsAndStartsAgainOnDemand) {
  pool::Pool p("tl-prueba", 64, 50ms);
  constexpr int N = 20;
  std::latch todos(N);  // each task waits for all the others: only possible if they all run at once
  std::atomic<int> terminadas{0};
  for (int i = 0; i < N; ++i) {
    p.lanzar([&] {
      todos.arrive_and_wait();
      ++terminadas;
    });
  }
  ASSERT_TRUE(esperar_hasta([&] { return terminadas == N; }));
  ASSERT_TRUE(esperar_hasta([&] { return p.hilos() == 0; }));

  std::promise<std::string> nombre;
  p.lanzar([&] {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    nombre.set_value(buf);
  });
  auto futuro = nombre.get_future();
  ASSERT_EQ(futuro.wait_for(PLAZO), std::future_status::ready);
  EXPECT_EQ(futuro.get(), "tl-prueba");
}

TEST(Pool, BeyondTheCeilingTasksWaitForAFreeThreadAndNoneIsLost) {
  pool::Pool p("tl-prueba", 2, 10s);
  std::mutex mutex;
  std::condition_variable cambio;
  bool libre = false;
  int dentro = 0, maximo = 0, hechas = 0;
  for (int i = 0; i < 6; ++i) {
    p.lanzar([&] {
      std::unique_lock bloqueo(mutex);
      maximo = std::max(maximo, ++dentro);
      cambio.notify_all();
      cambio.wait(bloqueo, [&] { return libre; });
      --dentro;
      ++hechas;
      cambio.notify_all();
    });
  }
  std::unique_lock bloqueo(mutex);
  ASSERT_TRUE(cambio.wait_for(bloqueo, PLAZO, [&] { return dentro == 2; }));
  // Threads are started by lanzar itself: with all six launched, a third thread would already be counted.
  EXPECT_EQ(p.hilos(), 2u);
  libre = true;
  cambio.notify_all();
  ASSERT_TRUE(cambio.wait_for(bloqueo, PLAZO, [&] { return hechas == 6; }));
  EXPECT_EQ(maximo, 2);
  EXPECT_LE(p.hilos(), 2u);
}

TEST(Pool, TheDestructorRunsEveryLaunchedTaskFirst) {
  std::atomic<int> hechas{0};
  {
    pool::Pool p("tl-prueba", 1, 10s);
    for (int i = 0; i < 50; ++i) {
      p.lanzar([&] {
        std::this_thread::sleep_for(1ms);
        ++hechas;
      });
    }
  }
  EXPECT_EQ(hechas, 50);
}

// What a library keeps per thread until the thread's very end (OpenSSL's state, say) is gone when the destructor
// returns, for threads still busy at that moment and for those that ended idle before it.
std::atomic<int> salidas_de_hilo{0};
struct AlSalirDelHilo {
  bool usado = false;
  ~AlSalirDelHilo() {
    if (usado) ++salidas_de_hilo;
  }
};
thread_local AlSalirDelHilo al_salir;

TEST(Pool, TheDestructorReturnsOnlyOnceEveryThreadHasRunItsThreadLocalDestructors) {
  salidas_de_hilo = 0;
  {
    pool::Pool p("tl-prueba", 8, 20ms);
    std::latch juntas(2);
    for (int i = 0; i < 2; ++i) {
      p.lanzar([&] {
        al_salir.usado = true;
        juntas.arrive_and_wait();
      });
    }
    // Both end idle; the next launch starts a third thread.
    ASSERT_TRUE(esperar_hasta([&] { return p.hilos() == 0; }));
    std::latch ultima(1);
    p.lanzar([&] {
      al_salir.usado = true;
      ultima.wait();
    });
    ultima.count_down();
  }
  EXPECT_EQ(salidas_de_hilo, 3);
}

}  // namespace
