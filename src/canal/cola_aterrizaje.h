// The landing queue: the agents with inbox rows waiting to land, in arrival order, one entry per agent, each with the
// moment from which a landing pass may run for it. Every operation takes the present moment from its caller; the
// queue has no lock of its own (the pump state guards it).
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "src/canal/aterrizaje.h"

namespace bombeo {

using Instante = std::chrono::steady_clock::time_point;

// One agent's place in the landing queue: from `desde` on a landing pass may run; `en_espera` marks `desde` as a
// back-off (a failed pass, or rows that failed) rather than rows merely waiting.
struct EntradaAterrizaje {
  std::string agente;
  Instante desde;
  bool en_espera = false;
};

struct ColaAterrizaje {
  std::deque<EntradaAterrizaje> entradas;

  // Queues the agent from `instante` unless it already has an entry (which keeps its own time).
  void recuperar(const std::string& agente, Instante instante);
  // After a failed pass: the agent goes to the back, held back for 15 s.
  void postergar(const std::string& agente, Instante ahora);
  // After a pass: rows that failed hold the agent back for 1 s; a full batch (50 rows, or 50 media) brings it back
  // after 100 ms; otherwise it leaves the queue.
  void registrar(const std::string& agente, const aterrizaje::Resumen& resultado, Instante ahora);
  // The first agent due at `ahora`, other than `excluir`.
  std::optional<std::string> siguiente(Instante ahora, const std::optional<std::string>& excluir) const;
  // False while the agent's entry is a back-off that has not run out.
  bool puede(const std::string& agente, Instante ahora) const;
};

}  // namespace bombeo
