// Writing an accepted change into the agent's configuration: one of the catalogue's five texts, or the whole text of
// one of the agent's documents (stored as a new sealed file, the document queued for indexing again). The change is
// guarded by the value the owner saw: the comparison and the write run in one store transaction, so a change made
// by anybody else in between is never overwritten. Also the whole text of a document and its copy in the user's
// Downloads folder. Blocking; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/documentos/biblioteca.h"
#include "src/nucleo/db.h"
#include "store/tl_db.h"

namespace ingeniero_aplicar {

// The longest new text, in Unicode scalar values.
inline constexpr std::size_t TEXTO_MAX = 200'000;
// The most windows read for a whole document.
inline constexpr std::size_t VENTANAS_MAX = 1'000;

struct Aplicado {
  std::string campo;      // the catalogue key, or "documento"
  std::string documento;  // the document's name as resolved, or empty
  std::string antes;      // the value before the write (a field's trimmed, a document's whole text)
  bool reindexando = false;
  bool operator==(const Aplicado&) const = default;
};
// {campo, documento, antes, reindexando}, in that order.
nlohmann::ordered_json a_json(const Aplicado& aplicado);

// The at-rest key for the sealed containers (tests hand in a fixed one).
using Clave = std::function<std::expected<std::string, std::string>()>;

// Writes `despues` (as given, untrimmed) into the field. With `esperado`, nothing is written unless it equals the
// current value once both are trimmed. Failures: "TL_ING_CAMPO_DESCONOCIDO", "TL_ING_TEXTO_ENORME",
// "TL_ING_CAMBIO_AJENO", "TL_ING_SIN_AGENTE", "TL_ING_NO_SE_GUARDO: …", and the snapshot's own texts.
std::expected<Aplicado, std::string> aplicar_campo(tl_db::DbOwner& db, std::string_view agente_id,
                                                   std::string_view campo, std::string_view despues,
                                                   const std::optional<std::string>& esperado, std::string_view ahora);

// Replaces the named document's text. Failures: "TL_ING_TEXTO_ENORME", "TL_ING_DOCUMENTO_VACIO",
// "TL_ING_DOCUMENTO_ENORME", "TL_ING_CAMBIO_AJENO", "TL_ING_SIN_DOCUMENTO", "TL_ING_NO_SE_ESCRIBIO: …",
// "TL_ING_NO_SE_GUARDO: …", and the library's and the key's own texts.
std::expected<Aplicado, std::string> aplicar_documento(tl_db::DbOwner& db, std::string_view agente_id,
                                                       std::string_view nombre, std::string_view despues,
                                                       const std::optional<std::string>& esperado,
                                                       std::string_view ahora, const Clave& clave);

struct Completo {
  std::string texto;
  bool completo = false;  // false when the text did not end within VENTANAS_MAX windows
  bool operator==(const Completo&) const = default;
};
// A document's whole text, window after window; the library's failures unchanged.
std::expected<Completo, std::string> texto_completo(biblioteca::Fuente& fuente, std::string_view agente_id,
                                                    std::string_view nombre);

// The per-network instructions with the new greeting in every place that follows the agent's greeting, written
// compactly with keys in byte order; none when the text is not a JSON object or no place changes.
std::optional<std::string> cm_con_saludo(std::string_view actual, std::string_view viejo, std::string_view nuevo);

// "<id>-rev<the 17 digits of ahora>-<12 random hex>.txt"; fails when the random source does.
std::expected<std::string, std::string> nombre_de_version(std::string_view id, std::string_view ahora);

// A file stem made from a title: its first 80 characters with letters, digits, space, "-" and "_" kept and anything
// else as "_", trimmed; `defecto` when nothing is left.
std::string raiz_de_archivo(std::string_view titulo, std::string_view defecto);

// Writes the text under the file name into $HOME/Downloads (created when missing) through a temporary file renamed
// over the name, so a link planted there is replaced, never followed. The file's full path, or
// "TL_ING_NO_SE_DESCARGO: …".
std::expected<std::filesystem::path, std::string> guardar_en_descargas(std::string_view archivo,
                                                                       std::string_view texto);

// The document's whole text saved in Downloads under its name without the extension; the file's full path.
std::expected<std::string, std::string> descargar(biblioteca::Fuente& fuente, std::string_view agente_id,
                                                  std::string_view nombre);

// ---- The interface's commands (run on the blocking pool) ----

// A change without a recorded version: `campo` "documento" changes the document `documento`, anything else a field.
std::expected<nlohmann::ordered_json, std::string> dulvo_ingeniero_aplicar(db::EstadoDb& estado, std::string agente_id,
                                                                           std::string campo, std::string documento,
                                                                           std::string despues,
                                                                           std::optional<std::string> esperado);
std::expected<std::string, std::string> dulvo_ingeniero_documento_texto(db::EstadoDb& estado, std::string agente_id,
                                                                        std::string nombre);
std::expected<std::string, std::string> dulvo_ingeniero_descargar(db::EstadoDb& estado, std::string agente_id,
                                                                  std::string nombre);

}  // namespace ingeniero_aplicar
