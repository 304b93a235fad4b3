// Three takers and a feeder hammer the reply queue and the cancellation flags with random calls for a while (10 s
// unless TL_ESTRES_MS says otherwise); built under ThreadSanitizer. Fails (exit 1) when a conversation is ever in
// flight twice or the queue ever holds more than its capacity.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/cola/cancelaciones.h"
#include "src/cola/cola.h"

namespace {

std::atomic<bool> fallo{false};

void falla(const std::string& texto) {
  if (!fallo.exchange(true)) std::cerr << "cola_estres: " << texto << "\n";
}

}  // namespace

int main() {
  const char* ms = std::getenv("TL_ESTRES_MS");
  const auto duracion = std::chrono::milliseconds(ms != nullptr ? std::atol(ms) : 10'000);
  cola::Cola cola;
  orden::Cancelaciones cancel;
  std::mutex vuelo_mutex;
  std::set<std::string> en_vuelo;  // what the takers hold, as they see it
  std::atomic<bool> parar{false};
  std::atomic<std::uint64_t> tomadas{0};

  auto conversacion = [](std::mt19937& azar) { return "c" + std::to_string(azar() % 100); };

  std::vector<std::thread> tomadores;
  for (int i = 0; i < 3; ++i) {
    tomadores.emplace_back([&, i] {
      std::mt19937 azar(static_cast<unsigned>(i) + 1);
      while (!parar.load()) {
        const cola::Tarea t = cola.tomar();
        {
          std::lock_guard b(vuelo_mutex);
          if (!en_vuelo.insert(t.pedido.conversacion_id).second) falla("dos tareas de " + t.pedido.conversacion_id);
        }
        if (cola.ocupacion() > cola.capacidad()) falla("más que la capacidad");
        if (azar() % 4 == 0) (void)cola.cancelar(t.pedido.conversacion_id);
        if (cancel.cancelado(t.pedido.conversacion_id)) cancel.limpiar(t.pedido.conversacion_id);
        (void)t.cancelada->load();
        if (azar() % 8 == 0) std::this_thread::yield();
        {
          std::lock_guard b(vuelo_mutex);
          en_vuelo.erase(t.pedido.conversacion_id);
        }
        cola.terminar(t);
        tomadas.fetch_add(1);
      }
    });
  }

  std::mt19937 azar(99);
  const auto fin = std::chrono::steady_clock::now() + duracion;
  while (std::chrono::steady_clock::now() < fin && !fallo.load()) {
    const std::string c = conversacion(azar);
    switch (azar() % 4) {
      case 0:
      case 1:
        (void)cola.encolar({"A", c, c + "@s.whatsapp.net"});
        if (cola.ocupacion() > cola.capacidad()) falla("más que la capacidad tras encolar");
        break;
      case 2:
        cancel.senalar(c);
        (void)cola.cancelar(c);
        break;
      default:
        (void)cola.en_vuelo();
        break;
    }
  }
  parar.store(true);
  // Takers blocked in tomar wake for fresh conversations; each ends after the task it takes.
  std::atomic<int> vivos{3};
  std::thread despertador([&] {
    for (std::uint64_t k = 0; vivos.load() > 0; ++k) (void)cola.encolar({"A", "fin" + std::to_string(k), "j"});
  });
  for (auto& t : tomadores) {
    t.join();
    vivos.fetch_sub(1);
  }
  despertador.join();
  if (tomadas.load() == 0) falla("no se tomó ninguna tarea");
  if (fallo.load()) return 1;
  std::cout << "cola_estres: " << tomadas.load() << " tareas sin falta\n";
  return 0;
}
