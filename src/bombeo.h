// The pump's process-wide state around the channel child, its lookups of the channel row, its counting notifier
// and the bodies of the interface's channel commands.
//
// The state `BOMBEO` is made once per process (by the pump thread) and never dropped; every command answers a fixed
// value while it is not made. The pump's cycle itself is not here yet: this module holds what the commands, the
// recovery and the exit path need of it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/aviso.h"
#include "src/canal.h"
#include "store/tl_db.h"

namespace bombeo {

// The agent that owns the channel: the one channel row's agent, which must be available (active, not in the bin).
// When it is not and the interface asked for an available agent, the change of owner is carried out first, at the
// confirmed watermark, and the new owner is the answer: with one live agent allowed, the previous owner is already
// in the bin by the time a takeover is asked for, and waiting for a drain boundary would wait forever, since no drain
// runs without an owner. Failures: "sin esquema todavía", "vínculo: …", "sin canal vinculado", "vínculo de canal
// ambiguo: <n> filas", "agente: …", "el agente vinculado no está disponible: <id>", and the takeover's texts.
std::expected<std::string, std::string> dueno_del_canal(tl_db::DbOwner& db);

// The business's own WhatsApp number as the channel row stores it, trimmed; nothing when it is empty, when there is
// no row or when the schema does not have it yet. Failure: "número propio: …".
std::expected<std::optional<std::string>, std::string> numero_propio_guardado(tl_db::DbOwner& db);

// Stores the number the channel child reported as the business's own when it differs from the stored one (a stored
// number with blanks around it is the same number); whether a new number was stored, which is logged with its length
// only. A failed read or write stores nothing and answers false. The store half of the pump's own-number refresh.
bool recordar_numero_propio(tl_db::DbOwner& db, const std::string& numero);

// The pump's notifier: counts every notice in the pump's `avisos`, then emits it to the window. `avisos` must outlive
// it. Any thread.
class Contado : public aviso::Avisador {
 public:
  Contado(aviso::AvisadorVentana ventana, std::atomic<std::uint64_t>& avisos)
      : ventana_(ventana), avisos_(avisos) {}
  void actualizado(const aviso::Novedad& novedad) override;
  void nuevo(const aviso::Novedad& novedad) override;

 private:
  aviso::AvisadorVentana ventana_;
  std::atomic<std::uint64_t>& avisos_;
};

struct EstadoRecuperacion {
  std::optional<std::uint32_t> pid;                          // the child the last successful restart started
  std::optional<std::chrono::steady_clock::time_point> cuando;
  std::uint64_t sin_respuesta = 0;
  std::uint64_t reinicios = 0;
};

class Bombeo {
 public:
  explicit Bombeo(std::unique_ptr<canal::Canal> canal) : canal_(std::move(canal)) {}

  canal::Canal& canal() { return *canal_; }

  // Starts the child unless one is live: "canal: " and the kind's debug rendering on failure.
  std::expected<void, std::string> arrancar_canal();
  // The interface's recovery request: restarts the live child, unless it is the one restarted less than a second
  // ago. False when no child runs or the fresh start failed.
  bool recuperar_canal();
  // Restarts the child that was seen misbehaving (`tenia` and its pid); the caller holds `recuperacion`.
  bool recuperar_canal_bloqueado(bool tenia, std::uint32_t pid, EstadoRecuperacion& recuperacion);

  // Nothing until a state text was recorded; true when it begins with "bombeando|".
  std::optional<bool> recibiendo() const;
  // Nothing until the child reported a class; true for "reemplazado" and "auth".
  std::optional<bool> credencial_muerta() const;
  // Records the pump's composed state text (the pump marker writes it).
  void anotar_estado(std::string texto);
  void anotar_clase_sesion(std::optional<std::string> clase);

  std::atomic<std::uint64_t> recuperaciones{0};
  std::atomic<std::uint64_t> mensajes_propios{0};
  std::atomic<bool> sesion_pedida{false};
  std::mutex recuperacion_mutex;
  EstadoRecuperacion recuperacion;

 private:
  std::unique_ptr<canal::Canal> canal_;
  mutable std::mutex estado_mutex_;
  std::string estado_;
  mutable std::mutex clase_mutex_;
  std::optional<std::string> clase_sesion_;
};

// The process's pump state, or null before it is made.
Bombeo* BOMBEO();
// Makes the state around `canal` if it is not made yet (the argument is then dropped) and gives it.
Bombeo& armar(std::unique_ptr<canal::Canal> canal);

// The channel script beside the executable: ../Resources/sidecar/canal.mjs, else ../../sidecar/canal.mjs.
std::optional<std::filesystem::path> sidecar_absoluto();
std::optional<std::filesystem::path> sidecar_junto_a(const std::filesystem::path& dir_ejecutable);

// The exit path: stops the child under its `ciclo` lock when the state is made.
void parar();

// The interface's JSON of a linking state.
nlohmann::ordered_json qr_como_json(const canal::EstadoQr& estado);

// Bodies of the interface's channel commands (run on the blocking pool by the dispatcher).
nlohmann::ordered_json dulvo_canal_qr();
nlohmann::ordered_json dulvo_canal_vincular();
nlohmann::ordered_json dulvo_canal_pedir_codigo(const std::string& numero);
nlohmann::ordered_json dulvo_canal_cancelar_vinculacion();
nlohmann::ordered_json dulvo_canal_desvincular();
nlohmann::ordered_json dulvo_canal_perfil_propio();
nlohmann::ordered_json dulvo_canal_foto_perfil(const std::string& jid);
nlohmann::ordered_json dulvo_canal_recuperar();
nlohmann::ordered_json dulvo_transporte_estado();

}  // namespace bombeo
