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

#include "src/salida/prestamo.h"
#include "store/tl_db.h"

namespace medio {

// How the inbox row of a message whose file was refused starts its `last_error`: the landing then lands the message
// at once with its placeholder, as it lands one whose record declares an oversized file, instead of waiting for a
// file that will never come.
inline constexpr std::string_view RECHAZO = "medio rechazado: ";
// Notes the refusal on the pending inbox row of the event `clave`; no row, or one already landed, is left alone.
std::expected<void, std::string> anotar_rechazo(tl_db::DbOwner& db, std::string_view agente_id, std::string_view clave,
                                                std::string_view motivo, std::string_view ahora);
// Whether a row's `last_error` is such a note.
bool es_rechazo(const std::optional<std::string>& last_error);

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

}  // namespace medio
