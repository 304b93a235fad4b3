// What the document indexer shows of its work: the current job and its phase, a heartbeat beaten every second
// during a long step, and the status command that the interface polls, with the embeddings model's download state.
// Process-wide; any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "src/documentos/embeddings.h"

namespace indexador {

// The current job: the document's name (empty for a vector batch), its phase ("leyendo", "preparando_lector",
// "reconociendo", "vectorizando") and when it was taken.
struct Trabajo {
  std::string documento;
  std::string fase;
  std::chrono::steady_clock::time_point desde;
};
struct TrabajoActual {
  std::mutex mutex;
  std::optional<Trabajo> trabajo;
};
inline TrabajoActual TRABAJO;

// The last beat in milliseconds since the first use of the heartbeat's clock; the largest value until the first.
inline std::atomic<std::uint64_t> PULSO_MS{std::numeric_limits<std::uint64_t>::max()};

// Milliseconds since the heartbeat's clock was first used.
std::uint64_t desde_arranque_ms();
// Stores the current time as the last beat.
void latir();

// Replaces the current job's phase, when there is one, and beats in any case. The OCR step calls it, whoever runs it.
void cambiar_fase(std::string_view fase);
// Makes {documento, fase, now} the current job, replacing any other. Does not beat.
void tomar_trabajo(std::string_view documento, std::string_view fase);
// Clears the current job. Does not beat.
void soltar_trabajo();

// The heartbeat of one long step: a thread "tl-indexador-latido" beats every second while the guard lives; its
// release beats once more. When the thread cannot be made the guard works all the same, without periodic beats.
class Latido {
 public:
  static std::unique_ptr<Latido> nuevo();
  ~Latido();
  Latido(const Latido&) = delete;
  Latido& operator=(const Latido&) = delete;

 private:
  Latido() = default;
  struct Compartido {
    std::mutex mutex;
    std::condition_variable fin;
    bool vivo = true;
  };
  std::shared_ptr<Compartido> compartido_ = std::make_shared<Compartido>();
  std::thread hilo_;
};

// The interface's status command: {"trabajo","vivo","haceMs","modelo"} (see the interface), never a failure. Its
// "modelo" is embeddings::estado_descarga as it comes: "estado" is "sin_modelo" (this build brings no model, with
// the detail embeddings::SIN_MODELO), "sin_iniciar", "descargando", "listo" or "fallo".
nlohmann::ordered_json dulvo_indexador_estado();
// The same for a given model folder and model.
nlohmann::ordered_json estado_con(const std::filesystem::path& carpeta, const embeddings::Modelo& modelo);

}  // namespace indexador
