// The reply turn's own cost against the engine it waits for. "Turno" runs the whole turn (gates, persona, context
// read and budget, material over a 1 MB document library, reading passes, assembly, health record, marks,
// censoring, review, reasoning record and settlement) for a conversation of 40 messages, with every engine run
// answered at once, so only the turn's own work is timed. "Motor_desnudo" is one bare run of the fake engine
// (tests/fakes/motor.js, the same script the tests run) through the sandboxed runner: the least a real engine costs.
// The ratio of the two is the share of a turn the program itself adds.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/cola/responder.h"
#include "src/motor/motor.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"
#include "tests/respuesta/charla.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view AHORA = "2026-12-16T07:00:00.000Z";

aislado::Generacion al_instante(const std::string& texto) {
  aislado::Generacion g;
  g.salida.status = 0;
  g.salida.stdout_ = texto;
  g.texto = texto;
  return g;
}

void Turno(benchmark::State& estado) {
  prueba::HogarTemporal hogar;
  (void)bitacora::preparar_en(hogar.datos());
  prueba::StoreTemporal store;
  tl_db::DbOwner& db = store.db();
  charla::preparar(db);
  mundo::escribir(db, "UPDATE dulvo_agentes SET context = ? WHERE id = ?",
                  json::array({"Tienda Lirio. Abrimos a las 9 de la mañana. Envíos en 48 horas.", charla::AGENTE}));
  charla::mensajes(db, 1, 40, [](int i) { return "Mensaje " + std::to_string(i) + " sobre el pedido y su envío."; });
  charla::biblioteca(db, 1 << 20, 6106, AHORA);
  motor::Fila sano = motor::fila_sin_medicion("claude", AHORA);
  sano.estado = motor::Estado::disponible;
  (void)motor::guardar(db, sano);
  const fs::path bin = hogar.hogar() / ".local/bin";
  fs::create_directories(bin);
  prueba::escribir(bin / "claude", "#!/bin/sh\n");
  ::chmod((bin / "claude").c_str(), 0755);

  cola::Piezas piezas;
  piezas.generar = [](const std::string&, const std::string&, const std::string&, const std::vector<aislado::Imagen>&,
                      std::uint64_t, const std::string&, std::shared_ptr<const std::atomic<bool>>) {
    return std::expected<aislado::Generacion, std::string>(
        al_instante("Abrimos a las 9.\n<<<FUENTES>>>\n[{\"frase\": \"Abrimos a las 9.\", \"fuente\": \"Indicaciones "
                    "del negocio\", \"cita\": \"Abrimos a las 9 de la mañana\"}]"));
  };
  const cola::Motor motor = cola::Motor::del_agente("claude");
  std::size_t n = 0;
  for (auto _ : estado) {
    estado.PauseTiming();
    // A new customer address each round keeps the contact quota out of the measure; the burst is one event.
    const std::string jid = "b" + std::to_string(++n) + "@s.whatsapp.net";
    mundo::escribir(
        db,
        "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, from_me, payload, estado, "
        "received_at, created_at, updated_at) VALUES (?, ?, ?, ?, 0, ?, 'pending', ?, ?, ?)",
        json::array({"in-" + std::to_string(n), charla::AGENTE, "ev-" + std::to_string(n), jid,
                     json{{"message", {{"conversation", "¿A qué hora abren?"}}}}.dump(), AHORA, AHORA, AHORA}));
    const auto rafaga = orden::rafaga(db, std::string(charla::AGENTE), jid);
    const cola::Tarea tarea{{std::string(charla::AGENTE), std::string(charla::CONVERSACION), jid},
                            std::make_shared<std::atomic<bool>>(false)};
    estado.ResumeTiming();
    const auto r = cola::responder_con(cola::Entorno{db, motor, tarea}, *rafaga, piezas);
    if (!r) {
      estado.SkipWithError(r.error().c_str());
      break;
    }
    estado.PauseTiming();
    // The settled reply leaves, so every round sees the same 40-message conversation.
    mundo::escribir(db, "DELETE FROM dulvo_outbox");
    mundo::escribir(db, "DELETE FROM dulvo_mensajes WHERE orden > 40");
    estado.ResumeTiming();
  }
}
BENCHMARK(Turno)->Unit(benchmark::kMillisecond)->UseRealTime();

void Motor_desnudo(benchmark::State& estado) {
  prueba::HogarTemporal hogar;
  (void)bitacora::preparar_en(hogar.datos());
  prueba::dejar(hogar.hogar() / ".codex/cache/escenario.json",
                json{{"modo", "fijo"}, {"respuesta", "Abrimos a las 9."}}.dump());
  const fs::path claude = hogar.hogar() / ".local/bin/claude";
  fs::create_directories(claude.parent_path());
  fs::create_symlink(fs::path(prueba::raiz_fuentes()) / "tests/fakes/motor.js", claude);
  const cola::Motor motor = cola::Motor::del_agente("claude");
  for (auto _ : estado) {
    const auto g = aislado::generar_con_imagenes("claude", claude.string(), "¿A qué hora abren?", {}, motor.techo_ms,
                                                 motor.home, std::make_shared<std::atomic<bool>>(false));
    if (!g || g->texto != "Abrimos a las 9.") {
      estado.SkipWithError("el motor falso no contestó");
      break;
    }
  }
}
BENCHMARK(Motor_desnudo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
