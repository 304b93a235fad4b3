#include "src/registro_wa.h"

#include <string>
#include <utility>

#include "src/bitacora.h"
#include "src/inbound.h"

namespace registro_wa {

std::string_view tipo_de_mensaje(const nlohmann::json& record) {
  static constexpr std::pair<std::string_view, std::string_view> ETIQUETAS[] = {
      {"text", "texto"},         {"image", "imagen"},        {"audio", "audio"},           {"voice", "nota_de_voz"},
      {"video", "video"},        {"sticker", "sticker"},     {"document", "documento"},    {"location", "ubicacion"},
      {"live_location", "ubicacion"}, {"contact", "contacto"}, {"contact_list", "contacto"}, {"reaction", "reaccion"},
      {"poll", "encuesta"},
  };
  const std::string tipo = inbound::normalizar(record).tipo;
  for (const auto& [clase, etiqueta] : ETIQUETAS) {
    if (clase == tipo) return etiqueta;
  }
  return "otro";
}

void Cuenta::sumar(std::string_view tipo, std::string_view resultado) {
  for (Fila& f : filas_) {
    if (f.tipo == tipo && f.resultado == resultado) {
      ++f.cantidad;
      return;
    }
  }
  filas_.push_back(Fila{tipo, resultado, 1});
}

Cuenta::~Cuenta() {
  for (const Fila& f : filas_) {
    bitacora::evento(bitacora::Nivel::Info, evento_,
                     {{"canal", bitacora::Texto{"whatsapp"}},
                      {"tipo", bitacora::Texto{std::string(f.tipo)}},
                      {"resultado", bitacora::Texto{std::string(f.resultado)}},
                      {"cantidad", bitacora::Entero{static_cast<std::int64_t>(f.cantidad)}}});
  }
}

}  // namespace registro_wa
