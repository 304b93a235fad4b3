// The background indexer of the business's documents. One thread "tl-indexador" per process works through the rows
// the interface left 'pending': it claims the one with the fewest tries of the cycle, oldest first, reads and
// decrypts its sealed file, extracts its text (with OCR for scans), stores its chunks and marks it 'indexed'; a
// document that cannot be read is retried and, on the fifth try of a cycle, marked 'failed' with a message for the
// owner, at once when its reading ran out of time or blew up. Each pass also computes the vectors of up to 32
// stored chunks that have none. Between passes the thread waits on the store's change revision, so an upload or a
// retry wakes it. The current job and the heartbeat are those of indexador_estado.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/documentos/ocr.h"
#include "src/nucleo/despacho.h"
#include "store/tl_db.h"

namespace indexador {

inline constexpr std::int64_t INTENTOS_POR_CICLO = 5;
inline constexpr std::size_t ERROR_MAX = 500;  // characters
inline constexpr std::int64_t LOTE_VECTORES = 32;
inline constexpr std::chrono::milliseconds TRAS_TRABAJO{250};
inline constexpr std::chrono::milliseconds TRAS_NADA{30'000};
inline constexpr std::chrono::milliseconds TRAS_FALLO{15'000};
inline constexpr std::chrono::seconds ESPERA_DE_BASE{15};

inline constexpr std::string_view AGOTADO =
    "No se pudo preparar este documento después de varios intentos. Probá con «Reintentar»; si vuelve a fallar, "
    "revisá que el archivo se abra bien y volvé a subirlo.";
inline constexpr std::string_view SIN_TEXTO = "el documento no tiene texto útil";

// What one pass did.
struct Resumen {
  std::uint64_t documentos = 0;     // 1 when a claimed document was finished (indexed or a failed try recorded)
  std::uint64_t trozos = 0;         // chunks stored for it
  std::uint64_t vectores = 0;       // vectors computed
  std::uint64_t reconciliados = 0;  // exhausted documents marked 'failed'
  bool operator==(const Resumen&) const = default;
};

// Why a document gave no text: the owner-facing reason, and whether it is final. A final one (the reading ran out
// of time, or the file blows up when opened) would fail the same way on every try, so the document is marked
// 'failed' at once instead of holding the queue for four more tries.
struct SinTexto {
  std::string motivo;
  bool definitivo = false;
};
// The reason of a reading or OCR failure; final for `Lento` and `Bomba`.
SinTexto sin_texto_de(const ocr::FalloTexto& fallo);

// What a pass reaches outside the store; the program's own are the keychain, the sealed container, the readers with
// OCR and the embeddings model, and tests hand in theirs.
struct Piezas {
  // The decrypted bytes of the file at the row's local_path, or the owner-facing reason.
  std::function<std::expected<std::string, std::string>(std::string_view local_path)> leer;
  // The document's text, or why there is none.
  std::function<std::expected<std::string, SinTexto>(std::string_view bytes, std::string_view mime,
                                                     std::string_view nombre)>
      extraer;
  std::function<bool()> usable;
  std::function<void()> pedir_modelo;
  // One vector per text, in order; background work that gives way to queries.
  std::function<std::expected<std::vector<std::vector<float>>, std::string>(const std::vector<std::string>&)>
      vectorizar;
};
const Piezas& piezas_del_programa();

// One pass at the store time `ahora`. Failures: "reconciliar pendientes agotados: …", "documentos pendientes: …",
// "claim del documento: …", the texts of marcar_fallo and of storing the chunks, "trozos sin vector: …", the
// embeddings' own text, and those of storing the vectors.
std::expected<Resumen, std::string> pasada(tl_db::DbOwner& db, std::string_view ahora);
std::expected<Resumen, std::string> pasada_con(tl_db::DbOwner& db, std::string_view ahora, const Piezas& piezas);

// Records a failed try of the document claimed at `ahora`: 'failed' from the fifth try of the cycle or when the
// failure is `definitivo`, else 'pending' with the reason (cut to 500 characters) visible. A row that changed since
// the claim (retried, re-queued, being deleted) is left alone: false. Failure: "marcar fallo: …".
std::expected<bool, std::string> marcar_fallo(tl_db::DbOwner& db, std::string_view id, std::string_view motivo,
                                              std::string_view ahora, bool definitivo = false);

// The thread's body: repairs bare document paths once, then passes and waits for ever.
void bucle(std::shared_ptr<tl_db::DbOwner> db);
// The same until `seguir` answers false, asked after each wait; a store change ends a wait early.
void bucle_mientras(tl_db::DbOwner& db, const std::function<bool()>& seguir);
// Creates the indexer thread unless this process already has it; a failure is logged and a later call tries again.
void arrancar(std::shared_ptr<tl_db::DbOwner> db);
// Launches the start waiter: it certifies the model files already present, waits for the store (every 15 s) and
// starts the indexer. Returns at once; a waiter thread that cannot be created ends the start-up (std::system_error).
void arrancar_desde_setup(despacho::App& app);

}  // namespace indexador
