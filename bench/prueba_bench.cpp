// The agent test bench against the live reply turn it imitates, on the same store and the same customer message:
// an agent with instructions, a 1 MB document library and a 40-message conversation (the live turn reads it from
// the store, the bench is handed the same 40 turns as its simulated history). Every engine run is answered at once,
// so only the program's own work is timed; each benchmark also counts the engine runs one reply makes
// ("motor_por_respuesta"). The ratio of the two times is what the bench costs over a live reply.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "src/cola/responder.h"
#include "src/ingeniero/prueba.h"
#include "src/motor/motor.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/respuesta/charla.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view AHORA = "2026-12-16T07:00:00.000Z";
constexpr std::string_view MENSAJE = "¿A qué hora abren?";
constexpr std::string_view RESPUESTA =
    "Abrimos a las 9.\n<<<FUENTES>>>\n[{\"frase\": \"Abrimos a las 9.\", \"fuente\": \"Indicaciones del negocio\", "
    "\"cita\": \"Abrimos a las 9 de la mañana\"}]";

std::string texto_de(int orden) { return "Mensaje " + std::to_string(orden) + " sobre el pedido y su envío."; }

// The shared store, the engine found on disk, and an engine that answers every run at once and counts them.
class Mundo {
 public:
  Mundo() {
    (void)bitacora::preparar_en(hogar_.datos());
    charla::preparar(db());
    mundo::escribir(db(), "UPDATE dulvo_agentes SET context = ? WHERE id = ?",
                    json::array({"Tienda Lirio. Abrimos a las 9 de la mañana. Envíos en 48 horas.", charla::AGENTE}));
    charla::mensajes(db(), 1, 40, texto_de);
    charla::biblioteca(db(), 1 << 20, 6506, AHORA);
    motor::Fila sano = motor::fila_sin_medicion("claude", AHORA);
    sano.estado = motor::Estado::disponible;
    (void)motor::guardar(db(), sano);
    const fs::path bin = hogar_.hogar() / ".local/bin";
    fs::create_directories(bin);
    prueba::escribir(bin / "claude", "#!/bin/sh\n");
    ::chmod((bin / "claude").c_str(), 0755);
    generar_ = [this](const std::string&, const std::string&, const std::string&, const std::vector<aislado::Imagen>&,
                      std::uint64_t, const std::string&, std::shared_ptr<const std::atomic<bool>>) {
      ++corridas;
      aislado::Generacion g;
      g.salida.status = 0;
      g.salida.stdout_ = std::string(RESPUESTA);
      g.texto = std::string(RESPUESTA);
      return std::expected<aislado::Generacion, std::string>(std::move(g));
    };
  }

  tl_db::DbOwner& db() { return store_.db(); }
  const cola::Generar& generar() const { return generar_; }
  std::size_t corridas = 0;

 private:
  prueba::HogarTemporal hogar_;
  prueba::StoreTemporal store_;
  cola::Generar generar_;
};

void por_respuesta(benchmark::State& estado, const Mundo& m) {
  estado.counters["motor_por_respuesta"] =
      benchmark::Counter(static_cast<double>(m.corridas) / static_cast<double>(estado.iterations()));
}

void Banco(benchmark::State& estado) {
  Mundo m;
  std::vector<prueba::TurnoPrueba> historial;
  for (int i = 1; i <= 40; ++i) historial.push_back({i % 2 == 0, texto_de(i)});
  prueba::Piezas piezas;
  piezas.generar = m.generar();
  const cola::Motor motor = cola::Motor::del_agente("claude");
  const prueba::Bandera bandera = std::make_shared<std::atomic<bool>>(false);
  for (auto _ : estado) {
    const auto r =
        prueba::responder_con_motor_y_tienda_varios(m.db(), motor, std::string(charla::AGENTE), std::string(MENSAJE),
                                                    historial, "web", bandera, {}, std::nullopt, piezas);
    if (!r) {
      estado.SkipWithError(r.error().c_str());
      break;
    }
  }
  por_respuesta(estado, m);
}
BENCHMARK(Banco)->Unit(benchmark::kMillisecond)->UseRealTime();

void Turno_vivo(benchmark::State& estado) {
  Mundo m;
  cola::Piezas piezas;
  piezas.generar = m.generar();
  const cola::Motor motor = cola::Motor::del_agente("claude");
  std::size_t n = 0;
  for (auto _ : estado) {
    estado.PauseTiming();
    // A new customer address each round keeps the contact quota out of the measure; the burst is one event.
    const std::string jid = "b" + std::to_string(++n) + "@s.whatsapp.net";
    mundo::escribir(m.db(),
                    "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, from_me, payload, estado, "
                    "received_at, created_at, updated_at) VALUES (?, ?, ?, ?, 0, ?, 'pending', ?, ?, ?)",
                    json::array({"in-" + std::to_string(n), charla::AGENTE, "ev-" + std::to_string(n), jid,
                                 json{{"message", {{"conversation", MENSAJE}}}}.dump(), AHORA, AHORA, AHORA}));
    const auto rafaga = orden::rafaga(m.db(), std::string(charla::AGENTE), jid);
    const cola::Tarea tarea{{std::string(charla::AGENTE), std::string(charla::CONVERSACION), jid},
                            std::make_shared<std::atomic<bool>>(false)};
    estado.ResumeTiming();
    const auto r = cola::responder_con(cola::Entorno{m.db(), motor, tarea}, *rafaga, piezas);
    if (!r) {
      estado.SkipWithError(r.error().c_str());
      break;
    }
    estado.PauseTiming();
    // The settled reply leaves, so every round sees the same 40-message conversation.
    mundo::escribir(m.db(), "DELETE FROM dulvo_outbox");
    mundo::escribir(m.db(), "DELETE FROM dulvo_mensajes WHERE orden > 40");
    estado.ResumeTiming();
  }
  por_respuesta(estado, m);
}
BENCHMARK(Turno_vivo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
