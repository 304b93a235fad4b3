// Update events of the channel's journal for messages already stored: delivery receipts of the program's own sends
// (pending, sent, delivered, read, failed), the mark that a voice note was played, and edits of a message's text.
// Each update finds its message by the agent and the WhatsApp id, merges into the row's JSON metadata under a
// ranking of delivery states that never goes backwards, writes an edited text, and is announced to the interface
// after its transaction has committed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/nucleo/aviso.h"
#include "store/tl_db.h"

namespace actualizacion {

// What one update asks for.
struct Pedido {
  std::optional<std::string> id;      // the message's WhatsApp id
  std::optional<std::string> estado;  // "failed", "pending", "sent", "delivered" or "read"
  std::optional<std::string> texto;   // the edited text
};

// Counts of applying updates; the journal drain sums them over a batch.
struct Aplicado {
  std::uint64_t sin_datos = 0;    // no id, or neither a delivery state nor an edited text (the store is not touched)
  std::uint64_t entregas = 0;     // wrote a delivery state or the first play
  std::uint64_t ediciones = 0;    // wrote an edited text
  std::uint64_t sin_mensaje = 0;  // the message has no row for the agent
  std::uint64_t atrasadas = 0;    // a delivery state that does not rank above the stored one (and no first play)

  Aplicado& operator+=(const Aplicado& otro);
  bool operator==(const Aplicado&) const = default;
};

// One update event of the journal: an update object, or an array whose object elements are updates (other values
// apply nothing). Updates are applied one after another, each in its own transaction; the first failure stops the
// list and is returned, the updates before it staying committed and announced. An update whose message still waits
// in the agent's inbox (drained in the same batch as the update) counts `sin_mensaje` and is held until the message
// lands (`RETENIDAS`). Runs on the calling thread, which must hold no transaction of the store.
std::expected<Aplicado, std::string> aplicar_evento_con(tl_db::DbOwner& db, std::string_view agente_id,
                                                        const nlohmann::json& evento, std::string_view ahora,
                                                        aviso::Avisador& avisador);
// One update object, held as above when its message still waits in the inbox. Failures: those of `aplicar_en`, and
// "actualizacion <id>: <cause>" when the inbox cannot be read.
std::expected<Aplicado, std::string> aplicar_con(tl_db::DbOwner& db, std::string_view agente_id,
                                                 const nlohmann::json& update, std::string_view ahora,
                                                 aviso::Avisador& avisador);
// A held update once more, without holding it again: whether its message was there, so that it is done.
std::expected<bool, std::string> aplicar_retenida(tl_db::DbOwner& db, std::string_view agente_id,
                                                  const nlohmann::json& update, std::string_view ahora,
                                                  aviso::Avisador& avisador);

// Events about a message that has not landed yet, kept for the landing to apply once it has: updates (above) and
// reactions (the landing's). Kept in memory, so a restart forgets them; at most RETENIDAS_MAXIMAS entries (a new
// one pushes out the oldest), each for ESPERA_MAXIMA_S seconds of store time.
inline constexpr std::size_t RETENIDAS_MAXIMAS = 256;
inline constexpr std::int64_t ESPERA_MAXIMA_S = 120;

struct Retenida {
  enum class Clase { Actualizacion, Reaccion };
  Clase clase = Clase::Actualizacion;
  std::string agente_id;
  std::string clave;    // an entry of the same agent, class and key replaces the earlier one
  std::string desde;    // the stored time text at which it was held
  nlohmann::json dato;  // the update object, or what the landing keeps of a reaction
};
struct Retenidas {
  std::mutex mutex;
  std::deque<Retenida> entradas;  // oldest first
};
extern Retenidas RETENIDAS;

// Any thread.
void retener(Retenida retenida);
// Takes the agent's entries out, in the order they were held, leaving out for good those held before `limite` (a
// stored time text).
std::vector<Retenida> soltar(std::string_view agente_id, std::string_view limite);
bool hay_retenidas(std::string_view agente_id);
// The transaction body of one update that carries something to apply: the counts and the notice to give once the
// transaction has committed (none when nothing was written). Failures: "actualizacion <id>: <cause>".
std::expected<std::pair<Aplicado, std::optional<aviso::Novedad>>, std::string> aplicar_en(
    tl_db::Conexion& conn, std::string_view agente_id, std::string_view provider_id,
    const std::optional<std::string>& nuevo_estado, const std::optional<std::string>& texto_nuevo,
    std::string_view ahora, const nlohmann::json& evento);

// Readers of an update object (a member of the wrong type counts as missing).
Pedido leer(const nlohmann::json& update);
// The first of key.id, keyId, messageId and id that is a text or a number whose text is neither empty nor "0".
std::optional<std::string> id_de_actualizacion(const nlohmann::json& update);
// The update's status, else the status inside its "update" object; null counts as missing.
std::optional<nlohmann::json> estado_crudo(const nlohmann::json& update);
// The status word of a raw status (numbers 0 to 5 or the protocol's names); nothing for anything else.
std::optional<std::string> estado_de_entrega(const std::optional<nlohmann::json>& crudo);
// Whether a new status replaces the stored one: never backwards, "failed" only before delivery, anything over "failed".
bool aplica_sobre(std::string_view nuevo, const std::optional<std::string>& actual);
// Whether a raw status says the voice note was played ("played" or 5).
bool es_escuchado(const std::optional<nlohmann::json>& crudo);
// The update's numeric code ("code", else the one inside its "update" object).
std::optional<nlohmann::json> codigo_de(const nlohmann::json& update);
// The edited text an update carries, if any.
std::optional<std::string> texto_editado(const nlohmann::json& update);
// The non-empty text of a plain text message.
std::optional<std::string> texto_de(const nlohmann::json& message);
// The stored metadata column as a JSON object; an empty object when it is null, not text, not JSON or no object.
nlohmann::json metadata_de(const nlohmann::json& columna);

}  // namespace actualizacion
