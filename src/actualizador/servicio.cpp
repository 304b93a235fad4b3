/*
 * Answers the updater's two plug-in commands by turning the results of comprobar and instalar into
 * JSON or an error text. A check stores what it found in encontrada_ and a later install works
 * from that stored update, so an install with nothing stored is refused. mutex_ guards
 * encontrada_, while instalando_ is held for a whole installation.
 */
#include "src/actualizador/servicio.h"

namespace actualizador {
namespace {

// The check's own ceiling; the interface puts its 5,000 ms limit around the call as well.
constexpr std::chrono::milliseconds LIMITE_COMPROBAR{5000};

}  // namespace

std::expected<nlohmann::json, std::string> Servicio::atender(std::string_view comando,
                                                             const std::function<void(const nlohmann::json&)>& emitir) {
  if (comando == "plugin:updater|check") {
    auto r = comprobar(ajustes_, LIMITE_COMPROBAR);
    if (!r) return std::unexpected(r.error());
    std::lock_guard bloqueo(mutex_);
    // An empty result overwrites an earlier find too; a failed check has already returned above
    // and leaves the earlier find in place.
    encontrada_ = *r;
    if (!*r) return nlohmann::json(nullptr);
    return nlohmann::json{{"version", (*r)->version},
                          {"currentVersion", ajustes_.version_actual},
                          {"date", (*r)->fecha},
                          {"body", (*r)->notas}};
  }
  if (comando == "plugin:updater|download_and_install") {
    // A second install is refused at once instead of waiting for the first.
    std::unique_lock uno(instalando_, std::try_to_lock);
    if (!uno.owns_lock()) return std::unexpected("ya hay una actualización en curso");
    std::optional<manifiesto::Manifiesto> actualizacion;
    {
      // Copying under the lock lets checks replace encontrada_ during a long download.
      std::lock_guard bloqueo(mutex_);
      actualizacion = encontrada_;
    }
    if (!actualizacion) return std::unexpected("no hay ninguna actualización para instalar");
    auto hecho = instalar(ajustes_, *actualizacion, [&emitir](const Evento& e) {
      if (!emitir) return;
      switch (e.tipo) {
        case Evento::Tipo::Empezo:
          emitir({{"event", "Started"}, {"data", {{"contentLength", e.largo}}}});
          break;
        case Evento::Tipo::Avance:
          emitir({{"event", "Progress"}, {"data", {{"chunkLength", e.largo}}}});
          break;
        case Evento::Tipo::Termino:
          emitir({{"event", "Finished"}});
          break;
      }
    });
    if (!hecho) return std::unexpected(hecho.error());
    return nlohmann::json(nullptr);
  }
  return std::unexpected("Command " + std::string(comando) + " not found");
}

}  // namespace actualizador
