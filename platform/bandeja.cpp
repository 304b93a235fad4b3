#include "platform/bandeja.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

namespace bandeja {

struct Bandeja::Impl {
  std::function<void()> al_abrir, al_salir;
  AppIndicator* indicador = nullptr;
  // Private folder of the icon files. The indicator is given each icon by its
  // absolute path, never a theme path: with a theme path set and no tray host
  // on the session bus, the library's fallback icon reads past the end of the
  // theme's search-path array and crashes the program.
  std::string carpeta;
  unsigned version = 0;

  ~Impl() {
    if (indicador != nullptr) g_object_unref(indicador);
    if (!carpeta.empty()) {
      if (GDir* d = g_dir_open(carpeta.c_str(), 0, nullptr)) {
        while (const char* n = g_dir_read_name(d)) g_remove((carpeta + "/" + n).c_str());
        g_dir_close(d);
      }
      g_rmdir(carpeta.c_str());
    }
  }

  // Writes the icon as a PNG file and answers its path, or "" on failure.
  std::string escribir_icono(const Imagen& img) {
    if (carpeta.empty()) {
      gchar* dir = g_dir_make_tmp("tl-bandeja-XXXXXX", nullptr);
      if (dir == nullptr) return {};
      carpeta = dir;
      g_free(dir);
    }
    const std::string nombre = carpeta + "/dulvo-bandeja-" + std::to_string(++version) + ".png";
    GdkPixbuf* p =
        gdk_pixbuf_new_from_data(img.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(img.ancho),
                                 static_cast<int>(img.alto), static_cast<int>(img.ancho * 4), nullptr, nullptr);
    const bool ok = gdk_pixbuf_save(p, nombre.c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
    // The previous file stays until the indicator has loaded the new one; older
    // ones go.
    if (version > 2) g_remove((carpeta + "/dulvo-bandeja-" + std::to_string(version - 2) + ".png").c_str());
    return ok ? nombre : std::string();
  }
};

namespace {

GtkWidget* elemento(const std::string& texto, bool activo, std::function<void()>* accion) {
  GtkWidget* e = gtk_menu_item_new_with_label(texto.c_str());
  gtk_widget_set_sensitive(e, activo);
  if (accion != nullptr) {
    g_signal_connect(e, "activate",
                     G_CALLBACK(+[](GtkMenuItem*, gpointer datos) { (*static_cast<std::function<void()>*>(datos))(); }),
                     accion);
  }
  return e;
}

}  // namespace

Bandeja::Bandeja(std::function<void()> al_abrir, std::function<void()> al_salir) : impl_(std::make_unique<Impl>()) {
  impl_->al_abrir = std::move(al_abrir);
  impl_->al_salir = std::move(al_salir);
}

Bandeja::~Bandeja() = default;

bool Bandeja::actualizar(const MenuBandeja& menu) {
  GtkWidget* m = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(m), elemento(menu.estado, false, nullptr));
  gtk_menu_shell_append(GTK_MENU_SHELL(m), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(m), elemento(menu.abrir, true, &impl_->al_abrir));
  gtk_menu_shell_append(GTK_MENU_SHELL(m), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(m), elemento(menu.salir, true, &impl_->al_salir));
  gtk_widget_show_all(m);

  std::string icono;
  if (menu.icono) {
    icono = impl_->escribir_icono(*menu.icono);
    if (icono.empty()) {
      gtk_widget_destroy(m);
      return false;
    }
  }
  if (impl_->indicador == nullptr) {
    impl_->indicador =
        app_indicator_new(std::string(BANDEJA).c_str(), icono.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (impl_->indicador == nullptr) {
      gtk_widget_destroy(m);
      return false;
    }
    app_indicator_set_status(impl_->indicador, APP_INDICATOR_STATUS_ACTIVE);
  }
  // The indicator owns the menu from here; the previous one is released by it.
  app_indicator_set_menu(impl_->indicador, GTK_MENU(m));
  // StatusNotifierItem has no free tooltip through this library: the title is
  // what hosts show on hover.
  app_indicator_set_title(impl_->indicador, menu.titulo.c_str());
  app_indicator_set_icon_full(impl_->indicador, icono.c_str(), menu.titulo.c_str());
  return true;
}

}  // namespace bandeja
