// The outbound wire: how the outbox and the reactions reach the WhatsApp channel. The channel implements it over its
// child; tests script it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/salida/ubicacion.h"

namespace salida {

// The outcome of one send. Anything that is not an explicit acceptance, flight or refusal is Ambiguo: the message
// may or may not have left, so it is never sent again by itself.
struct Entrega {
  enum class Tipo { Aceptado, EnVuelo, Rechazado, Ambiguo };
  Tipo tipo = Tipo::Ambiguo;
  std::string causa;  // empty for Aceptado; "sin motivo" for a refusal that gave none
  bool operator==(const Entrega&) const = default;
};

// The media classes as the channel names them, in this order.
enum class Clase { Imagen = 0, Sticker = 1, Audio = 2, Documento = 3 };

// A plain copy lent to the child for the duration of one send.
struct MedioAlHijo {
  std::filesystem::path ruta;
  std::string mime;
  std::string nombre;  // a document's file name for the customer; empty when it has none
};

class Alambre {
 public:
  virtual ~Alambre() = default;
  // Reserves the id under which the next send goes out and comes back as its echo.
  virtual std::expected<std::string, std::string> id_de_envio() = 0;
  Entrega enviar(std::string_view jid, std::string_view texto, std::string_view id,
                 const std::optional<MedioAlHijo>& medio) {
    return enviar_medio(jid, texto, id, medio, Clase::Imagen, 0);
  }
  // `segundos` is read only for audio.
  virtual Entrega enviar_medio(std::string_view jid, std::string_view texto, std::string_view id,
                               const std::optional<MedioAlHijo>& medio, Clase clase, std::int64_t segundos) = 0;
  virtual Entrega reaccionar(std::string_view jid, std::string_view emoji, std::string_view objetivo, bool propia,
                             std::string_view id) = 0;
  virtual Entrega enviar_ubicacion(std::string_view jid, std::string_view id, const UbicacionDeEnvio& ubicacion) = 0;
};

}  // namespace salida
