// Repairs the document rows whose stored path is a bare file name instead of a path: points each at the file of that
// name in the sealed container "documentos" when it is there, otherwise restores the document's text from the
// engineer's change history when that history holds its accepted text of exactly the recorded size, otherwise marks
// it failed once with a message that asks the owner to upload it again. Run once per process, by the indexer's
// thread before its first pass; every statement is conditioned on the row still holding the bare name.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/tl_db.h"

namespace documentos_reparar {

inline constexpr std::string_view PERDIDO =
    "La versión nueva de este documento ya no está en esta computadora. Volvé a subir el documento.";

// The four fields of one version of the engineer's change history that the repair reads.
struct Version {
  std::string campo;      // what the version changed; "documento" for a document's text
  std::string documento;  // the document's name
  std::string despues;    // the text after the change
  std::string estado;     // "aplicada", "preparada", …
};

// An agent's change history, oldest first, or the reason it cannot be read.
using Historial = std::function<std::expected<std::vector<Version>, std::string>(std::string_view agente_id)>;
// The history reader while the engineer keeps none: every agent's history is empty.
std::expected<std::vector<Version>, std::string> sin_historial(std::string_view agente_id);

// The disk as the repair sees it.
class Disco {
 public:
  virtual ~Disco() = default;
  // The full path of the regular file of this bare name in the container "documentos", or nothing.
  virtual std::optional<std::string> ruta_si_existe(std::string_view nombre) = 0;
  // Seals the text under the bare name in the container "documentos"; the stored file's full path.
  virtual std::expected<std::string, std::string> guardar(std::string_view nombre, std::string_view texto) = 0;
};

// The container on this computer, through the confined lookup and the at-rest key.
class DiscoReal final : public Disco {
 public:
  std::optional<std::string> ruta_si_existe(std::string_view nombre) override;
  std::expected<std::string, std::string> guardar(std::string_view nombre, std::string_view texto) override;
};

struct Cuentas {
  std::uint64_t repuntadas = 0;
  std::uint64_t restauradas = 0;
  std::uint64_t perdidas = 0;
  bool operator==(const Cuentas&) const = default;
};

// The latest version that set this document's text and was applied or prepared, when its text is exactly `size`
// bytes long; nothing otherwise (an older version of the right length does not count).
std::optional<std::string> texto_aceptado(const std::vector<Version>& versiones, std::string_view nombre,
                                          std::int64_t size);

// Repairs every bare-named row not being deleted; logs "documentos_ruta_reparada" when it changed any. Failures end
// it where they happen: "documentos con nombre suelto: …", "marcar documento perdido: …", "repuntar documento: …",
// or the sealing's own text.
std::expected<Cuentas, std::string> reparar(tl_db::DbOwner& db, Disco& disco, std::string_view ahora,
                                            const Historial& historial = sin_historial);

}  // namespace documentos_reparar
