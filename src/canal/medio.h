// Media files between the sealed container `medios` and the channel child: fingerprints, and the plain copies lent
// to the child for sending (the child cannot open sealed files).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace medio {

// The size ceiling of a media type: 16 MiB for video and audio (the type trimmed and ASCII-lowercased), 5 MiB
// otherwise.
std::uint64_t techo_de(std::string_view mime);

// A media file that the channel child parked for the program, as its journal record of kind "medio" describes it.
struct Estacionado {
  std::string clave;  // the event's de-duplication key: the inbox row's provider_event_id
  std::string archivo;
  std::string sha256;
  std::string mime;
  std::int64_t bytes = 0;  // 0 for an empty file, which the tray refuses

  static std::expected<Estacionado, std::string> del_record(const nlohmann::json& record);
};

// The outcome of a hand-over.
struct Guardado {
  std::string ruta;
};
struct YaGuardado {
  std::string ruta;
};
struct SinFila {};
struct Fallo {  // a later hand-over of the same record may succeed
  std::string texto;
};
struct Rechazado {  // no hand-over can ever take this file (empty, or above its ceiling): the parked file is deleted
  std::string texto;
};
using Entrega = std::variant<Guardado, YaGuardado, SinFila, Fallo, Rechazado>;

class Bandeja {
 public:
  virtual ~Bandeja() = default;
  virtual Entrega guardar(tl_db::DbOwner& db, std::string_view agente_id, const Estacionado& estacionado,
                          std::string_view ahora) = 0;
};

// Takes parked files out of the channel folder into the sealed container `medios`. Owns copies of both keys and
// zeroes them when released.
class BandejaDelCanal : public Bandeja {
 public:
  BandejaDelCanal(std::filesystem::path carpeta, std::string clave_sesion, std::string clave_reposo);
  ~BandejaDelCanal() override;
  BandejaDelCanal(const BandejaDelCanal&) = delete;
  BandejaDelCanal& operator=(const BandejaDelCanal&) = delete;
  Entrega guardar(tl_db::DbOwner& db, std::string_view agente_id, const Estacionado& estacionado,
                  std::string_view ahora) override;
  // The at-rest master key, which the outbox also needs to lend media.
  const std::string& clave_reposo() const { return clave_reposo_; }

 private:
  std::filesystem::path carpeta_;
  std::string clave_sesion_;
  std::string clave_reposo_;
};

// Stands in when no channel tray can be built: refuses every hand-over.
class SinBandeja : public Bandeja {
 public:
  Entrega guardar(tl_db::DbOwner& db, std::string_view agente_id, const Estacionado& estacionado,
                  std::string_view ahora) override;
};

struct FilaDelEvento {
  std::string agente_id;
  std::optional<std::string> media_path;
};
// The inbox row of an event for the agent, or for any earlier owner of the channel.
std::expected<std::optional<FilaDelEvento>, std::string> fila_del_evento(tl_db::DbOwner& db, std::string_view agente_id,
                                                                         std::string_view provider_event_id);

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string huella_hex(std::string_view bytes);
// The first 32 characters of `huella_hex` (128 bits).
std::string huella(std::string_view bytes);

// A plain copy lent to the channel child; releasing it deletes the copy (an error, such as the file being gone
// already, is ignored). Copies are named by content, so two live loans of the same content share one file: callers
// keep one loan at a time.
class Prestamo {
 public:
  explicit Prestamo(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}
  ~Prestamo();
  Prestamo(Prestamo&& otro) noexcept : ruta_(std::move(otro.ruta_)) { otro.ruta_.clear(); }
  Prestamo& operator=(Prestamo&&) = delete;
  Prestamo(const Prestamo&) = delete;
  Prestamo& operator=(const Prestamo&) = delete;

  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
};

// The loan folder `prestamo` of the data directory.
std::filesystem::path dir_prestamos();

// Opens the sealed file `ruta` of the container `medios` with `clave` and writes its plain content, owner-only, into
// the loan folder as "<huella>.bin". Failures: the container's read texts, "el medio <ruta> está vacío", "el medio
// <ruta> pesa más que el techo", the folder's and the write's texts (a copy written whose permissions then failed
// stays until the next start-up sweep).
std::expected<Prestamo, std::string> prestar_hasta(std::string_view ruta, std::string_view clave, std::uint64_t techo);

// Deletes every regular file of the loan folder, which only an earlier run can have left (it runs at start-up before
// any child): the number deleted. A missing folder gives 0; folders are left alone; a file that cannot be deleted is
// skipped and not counted. Failure: "prestamo: <system error>" when the folder cannot be listed or an entry read.
std::expected<std::uint64_t, std::string> barrer_prestamos();

}  // namespace medio
