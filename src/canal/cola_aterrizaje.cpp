/*
 * Decides which agent's landing pass runs next. postergar and registrar drop the agent's old entry
 * before queueing it again at the back, so agents take turns. siguiente removes nothing: the entry
 * it names stays due until postergar or registrar is called with that pass's outcome.
 */
#include "src/canal/cola_aterrizaje.h"

#include <cstdint>

namespace bombeo {
namespace {

constexpr auto HOLGURA_FALLO = std::chrono::seconds(15);
constexpr auto HOLGURA_FILAS_FALLIDAS = std::chrono::seconds(1);
constexpr auto HOLGURA_LOTE_LLENO = std::chrono::milliseconds(100);
constexpr std::uint64_t LOTE = 50;

void quitar(std::deque<EntradaAterrizaje>& entradas, const std::string& agente) {
  std::erase_if(entradas, [&](const EntradaAterrizaje& e) { return e.agente == agente; });
}

}  // namespace

void ColaAterrizaje::recuperar(const std::string& agente, Instante instante) {
  // An existing entry wins, so a recovery during a 15 s back-off does not cut it short.
  for (const auto& e : entradas) {
    if (e.agente == agente) return;
  }
  entradas.push_back({agente, instante, false});
}

void ColaAterrizaje::postergar(const std::string& agente, Instante ahora) {
  quitar(entradas, agente);
  entradas.push_back({agente, ahora + HOLGURA_FALLO, true});
}

void ColaAterrizaje::registrar(const std::string& agente, const aterrizaje::Resumen& r, Instante ahora) {
  quitar(entradas, agente);
  // Failures are tested first: 50 new rows with one failure wait 1 s, not 100 ms.
  if (r.fallidos != 0) {
    entradas.push_back({agente, ahora + HOLGURA_FILAS_FALLIDAS, true});
  } else if (r.nuevos + r.omitidos + r.actualizados >= LOTE || r.medios >= LOTE) {
    // A full batch: more rows are probably waiting.
    entradas.push_back({agente, ahora + HOLGURA_LOTE_LLENO, false});
  }
}

std::optional<std::string> ColaAterrizaje::siguiente(Instante ahora, const std::optional<std::string>& excluir) const {
  for (const auto& e : entradas) {
    // The deque is in arrival order, not by time, so an entry not yet due is skipped.
    if (e.desde <= ahora && (!excluir || e.agente != *excluir)) return e.agente;
  }
  return std::nullopt;
}

bool ColaAterrizaje::puede(const std::string& agente, Instante ahora) const {
  for (const auto& e : entradas) {
    if (e.agente == agente && e.en_espera && ahora < e.desde) return false;
  }
  return true;
}

}  // namespace bombeo
