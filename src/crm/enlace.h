// The CRM mailbox: a root folder shared with the companion CRM application, holding one folder per direction and a
// presence marker per side. Each side writes only into the other's folder, always whole (temporary name, flush,
// rename), and reads only its own, refusing symbolic links and non-regular files, checking that the file it opened is
// the one it examined, and bounding what it reads. Unreadable files are set aside as ".rechazado" and never read
// again.
//
// The handle keeps no state in memory: the files are the state. Writing operations and listings that delete or set
// aside run under the link's lock held by the caller; `presencia_de`, `apartados` and `sigue_sin_recoger` only read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/crm/enlace_sobre.h"

namespace enlace {

namespace Recibido {
struct Abierto {
  std::filesystem::path ruta;
  Mensaje mensaje;
};
struct Ilegible {
  std::filesystem::path ruta;
  std::string motivo;
};
struct YaVisto {
  std::filesystem::path ruta;
  std::uint64_t seq;
};
}  // namespace Recibido
using RecibidoE = std::variant<Recibido::Abierto, Recibido::Ilegible, Recibido::YaVisto>;

namespace Saludo {
struct Abierto {
  std::filesystem::path ruta;
  nlohmann::json cuerpo;
};
struct Ilegible {
  std::filesystem::path ruta;
};
}  // namespace Saludo
using SaludoE = std::variant<Saludo::Abierto, Saludo::Ilegible>;

// The default root: the folder beside the application's data folder, under the same base ($XDG_DATA_HOME, else
// ~/.local/share, else the temporary folder).
std::filesystem::path raiz_por_omision();

// A folder's names that are valid UTF-8, sorted as bytes; an unreadable folder gives none.
std::vector<std::string> nombres_en(const std::filesystem::path& carpeta);
// "<20 digits>-<type>.enlace" to its number and type.
std::optional<std::pair<std::uint64_t, std::string>> leer_nombre(std::string_view nombre);
// The numbered name of a message.
std::string nombre_numerado(std::uint64_t seq, std::string_view tipo);
// The careful read: a regular file, not a symbolic link, the same one examined and opened, at most 262,180 bytes.
std::expected<std::string, std::string> leer_archivo(const std::filesystem::path& ruta);
// The bytes under the target's name, never partly: an exclusive 0600 temporary file, flushed, renamed over it.
std::expected<void, std::string> escribir_atomico(const std::filesystem::path& destino, std::string_view bytes);
// One mailbox folder, made if missing, refused when it is a symbolic link, set to 0700.
std::expected<void, std::string> asegurar_dir(const std::filesystem::path& carpeta);

struct Buzon {
  std::filesystem::path raiz;
  bool es_crm = false;

  std::filesystem::path entrada() const;  // the folder this side reads
  std::filesystem::path salida() const;   // the folder this side writes

  std::expected<void, std::string> preparar() const;
  std::vector<RecibidoE> pendientes(std::string_view llave, std::uint64_t desde) const;
  std::expected<std::filesystem::path, std::string> depositar(std::string_view llave, const Mensaje& m,
                                                              std::uint64_t nonce) const;
  bool sigue_sin_recoger(std::uint64_t seq, std::string_view tipo) const;
  std::expected<void, std::string> acusar(std::string_view llave, std::uint64_t seq, std::uint64_t nonce) const;
  std::vector<std::uint64_t> acuses(std::string_view llave) const;
  std::vector<SaludoE> saludos(std::string_view llave) const;
  std::expected<void, std::string> responder_saludo(std::string_view llave, bool aprobado, const nlohmann::json& cuerpo,
                                                    std::uint64_t nonce) const;
  void limpiar_saludos() const;
  std::expected<void, std::string> marcar_codigo_equivocado() const;
  std::expected<void, std::string> marcar_emparejamiento_cancelado() const;
  std::expected<void, std::string> marcar_presencia() const;
  std::optional<std::uint64_t> presencia_de(bool es_crm_del_lado) const;
  std::size_t apartados() const;
  void borrar(const std::filesystem::path& ruta) const;
  void apartar(const std::filesystem::path& ruta) const;
};

// Unix seconds now as decimal text (0 before 1970): the content of markers and the sending time of small messages.
std::string segundos_ahora();
// A marker's number: white space trimmed, an optional leading "+", decimal digits that fit in 64 bits.
std::optional<std::uint64_t> leer_marca(std::string_view contenido);

}  // namespace enlace
