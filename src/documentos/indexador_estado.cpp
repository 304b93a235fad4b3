/*
 * Keeps the indexer's visible state: the current job behind a mutex and the last beat in an
 * atomic. The indexer and the OCR step write them through tomar_trabajo, cambiar_fase and latir, a
 * Latido thread beats during long steps, and estado_con joins both with the model's download state
 * into JSON. Times are measured on the steady clock from one shared origin, so a change of the
 * system's date does not disturb them.
 */
#include "src/documentos/indexador_estado.h"

#include <pthread.h>

#include <condition_variable>
#include <system_error>

#include "src/documentos/embeddings_sidecar.h"

namespace indexador {

using namespace std::chrono_literals;

namespace {

// The first call fixes the origin for the whole process.
const std::chrono::steady_clock::time_point& arranque() {
  static const auto origen = std::chrono::steady_clock::now();
  return origen;
}

// A reversed pair gives 0; the cast to unsigned would turn a negative difference into a huge one.
std::uint64_t ms_entre(std::chrono::steady_clock::time_point desde, std::chrono::steady_clock::time_point hasta) {
  if (hasta <= desde) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(hasta - desde).count());
}

}  // namespace

std::uint64_t desde_arranque_ms() { return ms_entre(arranque(), std::chrono::steady_clock::now()); }

void latir() { PULSO_MS.store(desde_arranque_ms()); }

void cambiar_fase(std::string_view fase) {
  {
    std::lock_guard bloqueo(TRABAJO.mutex);
    if (TRABAJO.trabajo) TRABAJO.trabajo->fase = fase;
  }
  latir();
}

void tomar_trabajo(std::string_view documento, std::string_view fase) {
  std::lock_guard bloqueo(TRABAJO.mutex);
  TRABAJO.trabajo = Trabajo{std::string(documento), std::string(fase), std::chrono::steady_clock::now()};
}

void soltar_trabajo() {
  std::lock_guard bloqueo(TRABAJO.mutex);
  TRABAJO.trabajo.reset();
}

std::unique_ptr<Latido> Latido::nuevo() {
  std::unique_ptr<Latido> latido(new Latido());
  try {
    // The thread shares ownership of the mutex, flag and condition instead of pointing into the
    // guard.
    latido->hilo_ = std::thread([compartido = latido->compartido_] {
      pthread_setname_np(pthread_self(), "tl-indexador-latido");
      std::unique_lock bloqueo(compartido->mutex);
      while (compartido->vivo) {
        latir();
        // Waits up to a second, but the destructor's notice ends it at once.
        compartido->fin.wait_for(bloqueo, 1s, [&] { return !compartido->vivo; });
      }
    });
  } catch (const std::system_error&) {
    // The step goes on without periodic beats.
  }
  return latido;
}

Latido::~Latido() {
  {
    std::lock_guard bloqueo(compartido_->mutex);
    // Changed under the mutex so the notice cannot fall between the thread's check and its wait.
    compartido_->vivo = false;
  }
  compartido_->fin.notify_all();
  if (hilo_.joinable()) hilo_.join();
  latir();
}

nlohmann::ordered_json estado_con(const std::filesystem::path& carpeta, const embeddings::Modelo& modelo) {
  // Taken before the job and the beat are read; either may be newer, and then its age is reported
  // as 0.
  const auto ahora = std::chrono::steady_clock::now();
  nlohmann::ordered_json trabajo = nullptr;
  {
    std::lock_guard bloqueo(TRABAJO.mutex);
    if (TRABAJO.trabajo) {
      trabajo = {{"documento", TRABAJO.trabajo->documento},
                 {"fase", TRABAJO.trabajo->fase},
                 {"desdeMs", ms_entre(TRABAJO.trabajo->desde, ahora)}};
    }
  }
  const std::uint64_t pulso = PULSO_MS.load();
  const bool vivo = pulso != std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t ahora_ms = ms_entre(arranque(), ahora);
  const auto d = embeddings::estado_descarga(carpeta, modelo);
  // With the clock at 5200 ms and the last beat at 4900, "haceMs" is 300; before any beat it is
  // null.
  return {{"trabajo", trabajo},
          {"vivo", vivo},
          {"haceMs", vivo ? nlohmann::ordered_json(ahora_ms > pulso ? ahora_ms - pulso : 0) : nullptr},
          {"modelo",
           {{"estado", d.tipo},
            {"detalle", d.detalle},
            {"usable", d.tipo == "listo"},
            {"bytes", d.bytes},
            {"total", d.total},
            {"quietoMs", d.quietud_ms ? nlohmann::ordered_json(*d.quietud_ms) : nullptr}}}};
}

nlohmann::ordered_json dulvo_indexador_estado() {
  return estado_con(embeddings::carpeta_modelo(), embeddings::modelo_fijado());
}

}  // namespace indexador
