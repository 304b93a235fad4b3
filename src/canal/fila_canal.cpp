/*
 * Answers questions about the channel row and its agent from the store, and writes to the row in
 * two cases: a takeover and a newly learned own number. Finding the owner is a chain: read the
 * row, check that its agent is available, and only if it is not try the pending takeover. Both
 * kinds of write leave an entry in the log. Nothing is cached here, so each call sees the store as
 * it is.
 */
#include "src/canal/fila_canal.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "src/canal/epoca.h"
#include "src/nucleo/bitacora.h"

namespace bombeo {

using nlohmann::json;

namespace {

// An agent without a row is simply unavailable, not an error. The conditions are those
// `epoca::aplicar_relevo` applies to the requested agent, so the new owner has passed the same
// test as the old one failed.
std::expected<bool, std::string> disponible(tl_db::DbOwner& db, const std::string& agente_id) {
  auto filas = db.select("SELECT id FROM dulvo_agentes WHERE id = ? AND is_active = 1 AND deleted_at IS NULL",
                         json::array({agente_id}));
  if (!filas) return std::unexpected("agente: " + filas.error());
  return filas->size() == 1;
}

// The takeover of an owner that is no longer available. The boundary 0 closes the owner's epoch at the confirmed
// watermark (or at a later end of an earlier epoch): every event the drains confirmed stays with the previous owner,
// and whatever the journal still holds goes to the new one.
std::expected<std::optional<std::string>, std::string> relevar_ausente(tl_db::DbOwner& db) {
  // The time comes from SQLite's clock as UTC text with milliseconds and a final Z.
  auto hora = db.select("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now') AS t", json::array());
  if (!hora) return std::unexpected("relevo: " + hora.error());
  // Indexing a mutable JSON object by a missing name yields null, so the type check also catches a
  // row without `t`.
  if (hora->empty() || !(*hora)[0]["t"].is_string()) return std::unexpected("relevo: la base no dio la hora");
  auto relevo = epoca::aplicar_relevo(db, 0, (*hora)[0]["t"].get<std::string>());
  if (!relevo) return std::unexpected(std::move(relevo.error()));
  // Nothing was switched, because no request is pending or the requested agent is unavailable; the
  // caller then reports the old owner.
  if (!*relevo) return std::nullopt;
  bitacora::evento(bitacora::Nivel::Aviso, "canal_relevo_sin_dueno",
                   {{"anterior", bitacora::Texto{(*relevo)->first}}, {"nuevo", bitacora::Texto{(*relevo)->second}}});
  return (*relevo)->second;
}

}  // namespace

std::expected<std::string, std::string> dueno_del_canal(tl_db::DbOwner& db) {
  auto filas = db.select("SELECT agente_id FROM dulvo_canal", json::array());
  if (!filas) {
    // A missing table has its own text, so a store whose schema is not there yet can be told from
    // a failed read.
    if (filas.error().find("no such table") != std::string::npos) return std::unexpected("sin esquema todavía");
    return std::unexpected("vínculo: " + filas.error());
  }
  std::vector<std::string> agentes;
  for (const json& f : *filas) {
    // A row whose agent is null is skipped, so it leads to "sin canal vinculado" and does not
    // count towards the ambiguity check below.
    if (const auto it = f.find("agente_id"); it != f.end() && it->is_string())
      agentes.push_back(it->get<std::string>());
  }
  if (agentes.empty()) return std::unexpected("sin canal vinculado");
  if (agentes.size() > 1) {
    return std::unexpected("vínculo de canal ambiguo: " + std::to_string(agentes.size()) + " filas");
  }
  const std::string& dueno = agentes.front();
  auto vivo = disponible(db, dueno);
  if (!vivo) return std::unexpected(std::move(vivo.error()));
  // An available owner is returned even while a change is pending; that change then waits for a
  // drain boundary.
  if (*vivo) return dueno;

  auto nuevo = relevar_ausente(db);
  if (!nuevo) return std::unexpected(std::move(nuevo.error()));
  if (*nuevo) return std::move(**nuevo);
  return std::unexpected("el agente vinculado no está disponible: " + dueno);
}

std::expected<std::optional<std::string>, std::string> numero_propio_guardado(tl_db::DbOwner& db) {
  auto filas = db.select("SELECT numero_propio FROM dulvo_canal", json::array());
  if (!filas) {
    const std::string& e = filas.error();
    // An older schema can lack the table or just this column, and both mean that no number is
    // known.
    if (e.find("no such table") != std::string::npos || e.find("no such column") != std::string::npos) {
      return std::nullopt;
    }
    return std::unexpected("número propio: " + e);
  }
  if (filas->empty()) return std::nullopt;
  const auto it = filas->front().find("numero_propio");
  if (it == filas->front().end() || !it->is_string()) return std::nullopt;
  std::string numero = utf8::recortar(it->get_ref<const std::string&>());
  if (numero.empty()) return std::nullopt;
  return numero;
}

bool recordar_numero_propio(tl_db::DbOwner& db, const std::string& numero) {
  auto guardado = numero_propio_guardado(db);
  // A failed read also stops here, so a number that could not be compared is never overwritten.
  // The equality test avoids a write and a log entry at each refresh.
  if (!guardado || *guardado == numero) return false;
  // The statement has no condition because the table holds one channel row. Without a row nothing
  // is affected and the answer is false.
  auto r = db.execute("UPDATE dulvo_canal SET numero_propio = ?", json::array({numero}));
  if (!r || r->rowsAffected < 1) return false;
  bitacora::evento(bitacora::Nivel::Info, "numero_propio_aprendido",
                   {{"largo", bitacora::Entero{static_cast<std::int64_t>(numero.size())}}});
  return true;
}

std::expected<std::string, std::string> cli_del_agente(tl_db::DbOwner& db, const std::string& agente) {
  auto filas = db.select("SELECT cli FROM dulvo_agentes WHERE id = ? AND is_active = 1 AND deleted_at IS NULL",
                         json::array({agente}));
  if (!filas) return std::unexpected("cli del agente: " + filas.error());
  if (filas->empty()) return std::unexpected("cli ausente para " + agente);
  const auto it = filas->front().find("cli");
  if (it == filas->front().end() || !it->is_string()) return std::unexpected("cli ausente para " + agente);
  // The comparison is exact: "Codex" or "codex " selects "claude".
  return it->get_ref<const std::string&>() == "codex" ? "codex" : "claude";
}

}  // namespace bombeo
