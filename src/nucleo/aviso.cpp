#include "src/nucleo/aviso.h"

#include "src/nucleo/despacho.h"

namespace aviso {

nlohmann::json Novedad::carga_de_nuevo() const {
  return nlohmann::json{{"conversacionId", conversacion_id}, {"mensajeId", mensaje_id}};
}

nlohmann::json Novedad::carga() const {
  nlohmann::json j = carga_de_nuevo();
  j["clase"] = "actualizado";
  return j;
}

void AvisadorVentana::actualizado(const Novedad& novedad) { emitir(novedad.carga()); }

void AvisadorVentana::nuevo(const Novedad& novedad) { emitir(novedad.carga_de_nuevo()); }

void AvisadorVentana::emitir(const nlohmann::json& carga) {
  // A window that is gone or a shell that is shutting down must not stop the writer that reported the change.
  try {
    if (auto* anfitrion = app_->estado<Emisor>()) anfitrion->emitir(EVENTO, carga);
  } catch (...) {
  }
}

}  // namespace aviso
