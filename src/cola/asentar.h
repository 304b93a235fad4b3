// Reply settlement: the outgoing message, its outbox row, the control version on that row and the conversation's
// last interaction, written in one store transaction after the barriers say the answer may still go out. Idempotent
// per turn: a turn already settled answers its earlier message id and writes nothing. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/cola/anexos.h"
#include "store/tl_db.h"

namespace cola {

// The burst as the turn read it. Without `remote_jid` the snapshot counts as absent.
struct Foto {
  std::optional<std::string> remote_jid;
  std::vector<std::string> filas;  // the dulvo_inbox ids the answer covers
  std::int64_t automatic_seq = 0;  // the conversation's automatic_seq when the turn started
};

// The turn reference a burst is answered under: its own (`turno_de`), unless a reply under it was stopped by a
// person's take-over, which gave the burst back; the reference then also names the control version it is answered
// under now, so that the new reply is not taken for the stopped one, while a retry under the same version still is.
std::expected<std::string, std::string> turno_para(tl_db::DbOwner& db, const std::string& agente_id,
                                                   const std::string& conversacion_id,
                                                   const std::vector<std::string>& filas, std::int64_t seq);

// Whether the answer may still go out; answers the conversation's current automatic_seq. Refusals:
// textos::DEJO_DE_SER_AUTOMATICA, textos::RAFAGA_CRECIO, textos::DUENO_CONTESTO, "la conversación {} no es del agente
// {}"; store failures: "vigencia al asentar: …", "dueño al asentar: …" and those of orden::filas_pendientes_en.
std::expected<std::int64_t, std::string> barreras(tl_db::Conexion& tx, std::string_view agente_id,
                                                  std::string_view conversacion_id, const std::optional<Foto>& foto);

// Settles inside the caller's open transaction; the caller rolls back on an error. Answers `mensaje_id`, or the id
// an earlier settlement of the same turn wrote.
std::expected<std::string, std::string> asentar_en(tl_db::Conexion& tx, std::string_view mensaje_id,
                                                   std::string_view agente_id, std::string_view conversacion_id,
                                                   std::string_view texto, std::string_view turno,
                                                   std::string_view ahora, const std::optional<Foto>& foto,
                                                   bool con_barreras, std::optional<std::int64_t> seq_esperado,
                                                   const std::optional<nlohmann::ordered_json>& metadata);

// Makes the message id and settles with the barriers in a transaction of its own.
std::expected<std::string, std::string> asentar_con_foto_y(tl_db::DbOwner& db, std::string_view agente_id,
                                                           std::string_view conversacion_id, std::string_view texto,
                                                           std::string_view turno, std::string_view ahora,
                                                           const std::optional<Foto>& foto,
                                                           const std::optional<nlohmann::ordered_json>& metadata);

// The reply turn's entry: the reply and, in the same transaction, the agent's file messages (only when the reply row
// is written afresh) and the answer's skill requests. Prepared copies that do not end up as the file of a committed
// message are deleted from `disco`.
std::expected<std::string, std::string> asentar_con_archivos(
    tl_db::DbOwner& db, std::string_view agente_id, std::string_view conversacion_id, std::string_view texto,
    std::string_view turno, std::string_view ahora, const std::optional<Foto>& foto,
    const std::optional<nlohmann::ordered_json>& metadata, const std::vector<archivos_agente::Copia>& copias,
    const std::vector<habilidades::Pedido>& pedidos, archivos_agente::Disco& disco);

// Settles a message another subsystem composed, inside that subsystem's transaction, while the conversation is still
// automatic at `seq_esperado`.
std::expected<std::string, std::string> asentar_vigente_en(tl_db::Conexion& tx, std::string_view agente_id,
                                                           std::string_view conversacion_id, std::string_view texto,
                                                           std::string_view turno, std::string_view ahora,
                                                           std::int64_t seq_esperado);

}  // namespace cola
