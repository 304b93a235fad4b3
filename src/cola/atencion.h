// The attended turn: a worker's task owns its conversation from claim to release. It waits for the customer to stop
// writing (12 s of silence, counting what was already observed, restarting when the burst grows, at most 30 s per
// wait, in sleeps of at most 1.5 s), checks the AI is still in charge, has the reply turn answer the whole burst and
// marks the answered events covered; it starts over while the burst keeps changing. Every path that took the claim
// gives it back. Runs on a worker thread and holds no lock of the process while it waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "src/cola/cancelaciones.h"
#include "src/cola/entorno.h"
#include "store/tl_db.h"

namespace orden {

inline constexpr std::uint64_t SILENCIO_MS = 12'000;
inline constexpr std::uint64_t TOPE_ESPERA_MS = 30'000;
inline constexpr std::uint64_t SUENO_MAXIMO_MS = 1'500;

// The clock the turn waits on; only differences of `ahora_ms` are used.
class Reloj {
 public:
  virtual ~Reloj() = default;
  virtual std::uint64_t ahora_ms() = 0;
  virtual void dormir(std::uint64_t ms) = 0;
};

// The monotonic clock, counted from the moment it was made.
class RelojReal : public Reloj {
 public:
  std::uint64_t ahora_ms() override;
  void dormir(std::uint64_t ms) override;

 private:
  std::chrono::steady_clock::time_point inicio_ = std::chrono::steady_clock::now();
};

struct Ronda {
  bool tope = false;         // the 30-second cap ended the wait
  std::size_t cantidad = 0;  // events of the burst read after it
  bool operator==(const Ronda&) const = default;
};

struct Atencion {
  std::vector<Ronda> rondas;
  std::uint64_t respondidas = 0;
  std::uint64_t rehechas = 0;
  std::uint64_t cubiertas = 0;
  std::uint64_t del_dueno = 0;  // bursts the owner answered from the linked phone
  bool reclamada = false;
  bool dejo_de_ser_automatica = false;
};

struct Conversacion {
  std::string agente_id;
  std::string conversacion_id;
  std::string remote_jid;
};

// `ahora` (a store time text) is the claim time, the reference of the observed silence and the covered rows'
// `updated_at`, unchanged across start-overs. A conversation held by someone else is flagged and left: no error.
std::expected<Atencion, std::string> atender(tl_db::DbOwner& db, Reloj& reloj, Cancelaciones& cancel,
                                             const Conversacion& c, const std::string& dueno, const std::string& ahora,
                                             const cola::Entorno& entorno, const cola::Responder& responder);

}  // namespace orden
