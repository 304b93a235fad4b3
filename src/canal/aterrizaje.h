// Landing: the pending inbox rows of one agent become contacts, conversations, messages and reactions, one store
// transaction per row, and the interface hears of each new or changed message after its commit.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/nucleo/aviso.h"
#include "store/tl_db.h"

namespace aterrizaje {

struct Resumen {
  std::uint64_t nuevos = 0;        // landed as a new message
  std::uint64_t omitidos = 0;      // discarded, or found already landed
  std::uint64_t medios = 0;        // late media copies written into message rows
  std::uint64_t actualizados = 0;  // landed as a reaction on an existing message
  std::uint64_t fallidos = 0;      // handed back with persistencia::fallo, or refused as unreadable
  bool operator==(const Resumen&) const = default;
};

// One pending inbox row as the landing reads it.
struct FilaCruda {
  std::string id;
  bool from_me = false;
  std::string remote_jid;
  nlohmann::json payload;  // the raw message record
  std::optional<std::string> provider_timestamp;
  std::string received_at;
  std::optional<std::string> media_path;
  std::optional<std::string> media_mime;
  std::optional<std::int64_t> media_size;
  std::optional<std::string> media_sha256;
  std::int64_t attempts = 1;  // as read before the pass claims the row
  std::optional<std::string> last_error;
};

// Reads one result row of the inbox. Failures: "fila cruda sin id", "fila <id> sin payload", "fila <id>: payload no
// es JSON (<parser>)", "fila <id> sin jid", "fila <id> sin fecha de recepción". A wrong-typed optional column reads
// as absent (`attempts` as 1).
std::expected<FilaCruda, std::string> leer_fila(const tl_db::Fila& fila);
// Reads a whole batch, in order, stopping at the first row that cannot be read.
std::expected<std::vector<FilaCruda>, std::string> leer_filas(const tl_db::Filas& filas);

// What landing one row gave.
struct Nuevo {  // a message was written
  aviso::Novedad novedad;
  bool operator==(const Nuevo&) const = default;
};
struct Actualizado {  // a reaction was recorded on the message named
  aviso::Novedad novedad;
  bool operator==(const Actualizado&) const = default;
};
struct Omitido {  // nothing for the interface: discarded, or landed before
  bool operator==(const Omitido&) const = default;
};
struct ReaccionEnEspera {  // a reaction to a message that has not landed: the row is closed, the pass holds the
                           // reaction
  bool operator==(const ReaccionEnEspera&) const = default;
};
using Aterrizado = std::variant<Nuevo, Actualizado, Omitido, ReaccionEnEspera>;

// The agents whose telephone repair this process has started; an id never leaves the set.
struct Reparados {
  std::mutex mutex;
  std::set<std::string> agentes;
};
extern Reparados REPARADOS;

// One landing pass over at most 50 pending rows and 50 late media copies of `agente_id`; `ahora` is the stored
// timestamp text of every write. The first pass of an agent in this process first repairs its contacts'
// telephones. A row whose payload cannot be read is marked 'failed' with the reader's text and the rest land.
// Once new messages have landed, the updates and reactions held for them (actualizacion::RETENIDAS) are applied.
// A message that landed as the placeholder of a file that never came takes its media kind when the file reaches its
// inbox row. Notices follow each row's commit. The caller serialises passes (the pump's landing lock).
std::expected<Resumen, std::string> pasada(tl_db::DbOwner& store, std::string_view agente_id, std::string_view ahora,
                                           aviso::Avisador& avisador);

// Fills the empty telephone of the agent's WhatsApp contacts from their newest received inbox payload; runs inside
// the caller's transaction. Gives the number of contacts changed.
std::expected<std::uint64_t, std::string> reparar_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                     std::string_view ahora);

// Lands one claimed ('processing') row inside the caller's transaction. A failure must roll the transaction back.
std::expected<Aterrizado, std::string> aterrizar_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                    const FilaCruda& fila, std::string_view ahora);

// Close the claimed row as 'done' with its message, or as 'discarded'; the row must still be 'processing'.
std::expected<void, std::string> cumplir_en(tl_db::Conexion& conn, std::string_view fila_id,
                                            std::string_view mensaje_id, std::string_view ahora);
std::expected<void, std::string> descartar_en(tl_db::Conexion& conn, std::string_view fila_id, std::string_view ahora);

// Whether a media message declares a size above the ceiling of its type, so that it never waits for its file.
bool rechazado_por_tamano(const std::optional<nlohmann::json>& extra);

// The kind and text a message lands with: a media message without its file (when `inservible`) becomes a text
// holding its placeholder, followed by its caption when it had one. When the file was not refused but never came,
// the message's metadata names the kind awaited under "awaited_media_type".
std::pair<std::string, std::optional<std::string>> tipo_y_texto_al_aterrizar(const std::string& tipo,
                                                                             const std::optional<std::string>& texto,
                                                                             bool tiene_archivo, bool inservible);

// Whether a store failure says that the archive table does not exist yet.
bool falta_tabla_archivo(std::string_view error);

}  // namespace aterrizaje
