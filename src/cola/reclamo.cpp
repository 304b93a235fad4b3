/*
 * Arbitrates who may write in a conversation through single conditional updates, whose count of
 * changed rows tells whether the caller won. reclamar takes the claim, liberar or a Soltador going
 * out of scope gives it back, and rescatar clears those of other owners. vigencia reads the
 * control state and its version, which vigente compares with the one the caller remembers.
 */
#include "src/cola/reclamo.h"

#include <nlohmann/json.hpp>

#include "base/filas.h"

namespace orden {

using nlohmann::json;

std::expected<std::optional<Reclamo>, std::string> reclamar(tl_db::DbOwner& db, const std::string& conversacion_id,
                                                            const std::string& dueno, const std::string& desde) {
  // Testing and taking happen in one statement; a separate read beforehand would let two callers
  // both see the conversation free.
  const auto cambio = db.execute(
      "UPDATE dulvo_conversaciones SET agent_writing = 1, agent_writing_owner = ?, agent_writing_since = ? "
      "WHERE id = ? AND agent_writing = 0",
      json::array({dueno, desde, conversacion_id}));
  if (!cambio) return std::unexpected("claim: " + cambio.error());
  if (cambio->rowsAffected == 1) return Reclamo{conversacion_id, dueno, desde};
  // No changed row means either a held claim or an unknown id; this read tells the two apart.
  const auto existe = db.select("SELECT 1 FROM dulvo_conversaciones WHERE id = ?", json::array({conversacion_id}));
  if (!existe) return std::unexpected("claim (existencia): " + existe.error());
  if (existe->empty()) return std::unexpected("claim sobre una conversación inexistente: " + conversacion_id);
  return std::nullopt;
}

std::expected<bool, std::string> liberar(tl_db::DbOwner& db, const std::string& conversacion_id,
                                         const std::string& dueno) {
  // Matching the owner keeps a late release from clearing a claim that someone else has taken
  // since.
  const auto cambio = db.execute(
      "UPDATE dulvo_conversaciones SET agent_writing = 0, agent_writing_owner = NULL, agent_writing_since = NULL "
      "WHERE id = ? AND agent_writing = 1 AND agent_writing_owner = ?",
      json::array({conversacion_id, dueno}));
  if (!cambio) return std::unexpected("liberar: " + cambio.error());
  return cambio->rowsAffected == 1;
}

std::expected<std::uint64_t, std::string> rescatar(tl_db::DbOwner& db, const std::string& dueno) {
  // IS NOT also holds for a NULL owner, where <> would yield NULL and skip the row.
  const auto cambio = db.execute(
      "UPDATE dulvo_conversaciones SET agent_writing = 0, agent_writing_owner = NULL, agent_writing_since = NULL "
      "WHERE agent_writing = 1 AND agent_writing_owner IS NOT ?",
      json::array({dueno}));
  if (!cambio) return std::unexpected("rescatar: " + cambio.error());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(cambio->rowsAffected, 0));
}

Soltador::~Soltador() {
  // A destructor has no way to return the error, so the result is discarded explicitly.
  if (armado_) (void)liberar(db_, reclamo_.conversacion_id, reclamo_.dueno);
}

std::expected<Vigencia, std::string> vigencia(tl_db::DbOwner& db, const std::string& conversacion_id) {
  const auto filas = db.select("SELECT automatic, automatic_seq FROM dulvo_conversaciones WHERE id = ?",
                               json::array({conversacion_id}));
  if (!filas) return std::unexpected("vigencia: " + filas.error());
  if (filas->empty()) return std::unexpected("vigencia de una conversación inexistente: " + conversacion_id);
  const json& fila = filas->front();
  const auto automatic = fila.find("automatic");
  const bool es_uno = automatic != fila.end() && automatic->is_number_integer() && automatic->get<std::int64_t>() == 1;
  return Vigencia{es_uno, filas::entero_de(fila, "automatic_seq")};
}

std::expected<bool, std::string> vigente(tl_db::DbOwner& db, const std::string& conversacion_id, std::int64_t version) {
  const auto v = vigencia(db, conversacion_id);
  if (!v) return std::unexpected(v.error());
  // Both must hold: if the caller remembers version 4 and the row is automatic at 5, the answer is
  // false.
  return v->automatic && v->automatic_seq == version;
}

}  // namespace orden
