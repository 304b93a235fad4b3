#include "platform/avisos.h"

#include <libnotify/notify.h>

#include "shell/config.h"

namespace plataforma {
namespace {

class AvisosLibnotify final : public Avisos {
 public:
  bool disponible() override { return iniciado(); }

  bool mostrar(const std::string& titulo, const std::string& cuerpo) override {
    if (!iniciado()) return false;
    // The body is plain text: a server that reads markup must not take a customer's "<b>" for formatting.
    gchar* escapado = lee_marcado() ? g_markup_escape_text(cuerpo.c_str(), -1) : g_strdup(cuerpo.c_str());
    NotifyNotification* aviso = notify_notification_new(titulo.c_str(), escapado, nullptr);
    g_free(escapado);
    notify_notification_set_app_name(aviso, std::string(shell::NOMBRE_PRODUCTO).c_str());
    GError* error = nullptr;
    const bool ok = notify_notification_show(aviso, &error);
    if (error) g_error_free(error);
    g_object_unref(aviso);
    return ok;
  }

 private:
  static bool lee_marcado() {
    static const bool lee = [] {
      GList* capacidades = notify_get_server_caps();
      bool si = false;
      for (GList* c = capacidades; c; c = c->next)
        si = si || g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0;
      g_list_free_full(capacidades, g_free);
      return si;
    }();
    return lee;
  }

  static bool iniciado() { return notify_is_initted() || notify_init(std::string(shell::NOMBRE_PRODUCTO).c_str()); }
};

}  // namespace

Avisos& avisos_del_escritorio() {
  static AvisosLibnotify avisos;
  return avisos;
}

}  // namespace plataforma
