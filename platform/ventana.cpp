#include "platform/ventana.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/escritura.h"
#include "base/hex.h"
#include "base/json_puente.h"
#include "platform/abridor.h"
#include "platform/avisos.h"
#include "platform/bandeja.h"
#include "platform/instancia.h"
#include "platform/lanzar.h"
#include "shell/config.h"
#include "shell/permisos.h"

namespace ventana {

namespace {

using nlohmann::json;

constexpr std::string_view ARCHIVO_ESTADO = ".window-state.json";

// The page side of the bridge. It installs itself only in a top-level document
// of our own origin; the token proves to the native side that a call comes from
// this script (a frame of another origin cannot read it).
constexpr std::string_view PUENTE_JS = R"JS((() => {
  if (window.top !== window || location.origin !== "@ORIGEN@") return;
  const TOKEN = "@TOKEN@";
  const pedir = window.fetch.bind(window);
  const oyentes = new Map();
  let siguiente = 1;
  const invoke = async (comando, args) => {
    const crudo = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const cuerpo = crudo ? args : JSON.stringify(args === undefined ? {} : args);
    const r = await pedir("ipc://localhost/" + encodeURIComponent(comando) + "?t=" + TOKEN + (crudo ? "&k=b" : ""),
                          { method: "POST", body: cuerpo });
    const tipo = r.headers.get("Content-Type") || "";
    const valor = tipo.startsWith("application/octet-stream") ? await r.arrayBuffer() : JSON.parse(await r.text());
    if (!r.ok) throw valor;
    return valor;
  };
  const listen = async (evento, manejador) => {
    const id = siguiente++;
    if (!oyentes.has(evento)) oyentes.set(evento, new Map());
    oyentes.get(evento).set(id, manejador);
    return () => { oyentes.get(evento)?.delete(id); };
  };
  const emitir = (evento, payload) => {
    for (const [id, manejador] of [...(oyentes.get(evento) ?? new Map())]) {
      try { manejador({ event: evento, id, payload }); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, "__TIRSA_DULVO__", { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__TIRSA_DULVO_EVENTO__", { value: emitir });
})();)JS";

std::string token_nuevo() {
  std::uint8_t b[16];
  if (getrandom(b, sizeof b, 0) != sizeof b) throw std::runtime_error("sin azar para el puente");
  return hex::codificar(b);
}

void reemplazar(std::string& texto, std::string_view marca, std::string_view valor) {
  for (auto i = texto.find(marca); i != std::string::npos; i = texto.find(marca, i + valor.size())) {
    texto.replace(i, marca.size(), valor);
  }
}

// Runs `f` on the main loop: at once when called there, otherwise queued.
void en_el_bucle(std::function<void()> f) {
  auto* caja = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      caja, +[](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

void responder_http(WebKitURISchemeRequest* pedido, int estado, std::string_view tipo, std::vector<std::uint8_t> cuerpo,
                    const char* csp) {
  auto* bytes = new std::vector<std::uint8_t>(std::move(cuerpo));
  GBytes* g = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), +[](gpointer d) { delete static_cast<std::vector<std::uint8_t>*>(d); }, bytes);
  GInputStream* flujo = g_memory_input_stream_new_from_bytes(g);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(flujo, static_cast<gint64>(g_bytes_get_size(g)));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(estado), nullptr);
  webkit_uri_scheme_response_set_content_type(r, std::string(tipo).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", std::string(tipo).c_str());
  if (csp != nullptr) soup_message_headers_append(h, "Content-Security-Policy", csp);
  // Only our own document may read the bridge's answers.
  soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(shell::ORIGEN).c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);
  webkit_uri_scheme_request_finish_with_response(pedido, r);
  g_object_unref(r);
  g_object_unref(flujo);
  g_bytes_unref(g);
}

// Makes the folder and everything under it owner-only (folders 0700, files 0600; links are left alone). Failures
// are ignored: the window opens all the same, and WebKit makes what is missing.
void solo_del_dueno(const std::filesystem::path& dir) {
  if (!escritura::asegurar_dir(dir)) return;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != end(it); it.increment(ec)) {
    const auto tipo = it->symlink_status(ec).type();
    if (tipo == std::filesystem::file_type::directory) {
      (void)::chmod(it->path().c_str(), 0700);
    } else if (tipo == std::filesystem::file_type::regular) {
      (void)::chmod(it->path().c_str(), 0600);
    }
  }
}

// The JSON text of a reply, valid UTF-8 whatever bytes its texts carry.
template <class Json>
std::vector<std::uint8_t> a_bytes(const Json& valor) {
  const std::string texto = json_puente::escribir(valor);
  return {texto.begin(), texto.end()};
}

// The kind of a permission request, in the words of the shell's permission rule.
shell::permisos::PedidoWeb pedido_web(WebKitPermissionRequest* r) {
  using shell::permisos::PedidoWeb;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(r)) return PedidoWeb::posicion;
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) return PedidoWeb::otro;
  auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r);
  if (webkit_user_media_permission_is_for_display_device(m)) return PedidoWeb::pantalla;
  const bool audio = webkit_user_media_permission_is_for_audio_device(m);
  const bool video = webkit_user_media_permission_is_for_video_device(m);
  if (audio && video) return PedidoWeb::microfono_y_camara;
  if (audio) return PedidoWeb::microfono;
  return video ? PedidoWeb::camara : PedidoWeb::otro;
}

}  // namespace

struct Ventana::Impl {
  Impl(Aplicacion aplicacion, shell::activos::Tabla tabla, std::filesystem::path datos)
      : aplicacion_(std::move(aplicacion)),
        tabla_(tabla),
        datos_(std::move(datos)),
        token_(token_nuevo()),
        csp_(aplicacion_.nube_de_prueba ? shell::politica_de_contenido(aplicacion_.nube_de_prueba->origenes)
                                        : std::string(shell::CSP)) {}

  void construir();
  int bucle();

  void mostrar() {
    en_el_bucle([this] {
      if (ventana_ == nullptr) return;
      gtk_window_deiconify(GTK_WINDOW(ventana_));
      gtk_widget_show(ventana_);
      gtk_window_present(GTK_WINDOW(ventana_));
    });
  }
  void esconder() {
    en_el_bucle([this] {
      if (ventana_ == nullptr) return;
      guardar_estado();
      gtk_widget_hide(ventana_);
    });
  }
  void emitir(std::string_view evento, const json& carga) {
    std::string js = "window.__TIRSA_DULVO_EVENTO__ && window.__TIRSA_DULVO_EVENTO__(" +
                     json_puente::escribir(json(evento)) + ", " + json_puente::escribir(carga) + ");";
    en_el_bucle([this, js = std::move(js)] {
      if (vista_ == nullptr || !es_propia(webkit_web_view_get_uri(vista_))) return;
      webkit_web_view_evaluate_javascript(vista_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  }
  void salir(int codigo) {
    en_el_bucle([this, codigo] { terminar(codigo); });
  }
  bool actualizar_bandeja(const bandeja::MenuBandeja& menu) {
    auto hecho = std::make_shared<std::promise<bool>>();
    auto futuro = hecho->get_future();
    en_el_bucle([this, menu, hecho] { hecho->set_value(!cerrando_ && bandeja_->actualizar(menu)); });
    // The loop may end while we wait (a quit in progress): never hold a
    // dispatcher thread past it.
    while (futuro.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (cerrando_) return false;
    }
    return futuro.get();
  }

  static bool es_propia(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view u = uri;
    return u.starts_with(std::string(shell::ORIGEN) + "/") || u == shell::ORIGEN;
  }

  void terminar(int codigo) {
    if (cerrando_) return;
    codigo_ = codigo;
    cerrando_ = true;
    g_main_loop_quit(bucle_);
  }

  // An exit request that did not come from the quit protocol: it passes the
  // gate or becomes a quit request.
  void pedir_fin(std::optional<int> codigo) {
    if (aplicacion_.puerta_de_salida(codigo)) terminar(codigo.value_or(0));
  }

  void guardar_estado();
  void restaurar_estado();
  void servir_activo(WebKitURISchemeRequest* pedido);
  void servir_ipc(WebKitURISchemeRequest* pedido);
  // Answers the plug-in commands the shell provides itself; false for one the application answers.
  bool plugin(const std::string& nombre, const json& args, WebKitURISchemeRequest* pedido);
  gboolean decidir(WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo);
  void confiar_en_nube(WebKitWebContext* contexto, WebKitUserContentManager* contenido, const NubeDePrueba& nube);

  Aplicacion aplicacion_;
  shell::activos::Tabla tabla_;
  std::filesystem::path datos_;
  std::string token_;
  std::string csp_;
  std::unique_ptr<bandeja::Bandeja> bandeja_;
  GMainLoop* bucle_ = nullptr;
  GtkWidget* ventana_ = nullptr;
  WebKitWebView* vista_ = nullptr;
  std::atomic<bool> cerrando_{false};
  int codigo_ = 0;
  bool pantalla_completa_ = false;
};

void Ventana::Impl::guardar_estado() {
  if (ventana_ == nullptr || !gtk_widget_get_visible(ventana_)) return;
  int ancho = 0, alto = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(ventana_), &ancho, &alto);
  gtk_window_get_position(GTK_WINDOW(ventana_), &x, &y);
  const json estado = {{std::string(shell::VENTANA.etiqueta),
                        {{"alto", alto},
                         {"ancho", ancho},
                         {"decorada", static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(ventana_)))},
                         {"maximizada", static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(ventana_)))},
                         {"pantalla_completa", pantalla_completa_},
                         {"x", x},
                         {"y", y}}}};
  (void)escritura::escribir_atomico(datos_ / ARCHIVO_ESTADO, estado.dump());
}

void Ventana::Impl::restaurar_estado() {
  std::ifstream f(datos_ / ARCHIVO_ESTADO);
  if (!f) return;
  const json todo = json::parse(f, nullptr, false);
  if (!todo.is_object()) return;
  const auto it = todo.find(std::string(shell::VENTANA.etiqueta));
  if (it == todo.end() || !it->is_object()) return;
  const json& e = *it;
  auto entero = [&e](const char* k) -> std::optional<int> {
    const auto v = e.find(k);
    return v != e.end() && v->is_number_integer() ? std::optional<int>(v->get<int>()) : std::nullopt;
  };
  auto logico = [&e](const char* k) {
    const auto v = e.find(k);
    return v != e.end() && v->is_boolean() && v->get<bool>();
  };
  GtkWindow* w = GTK_WINDOW(ventana_);
  if (auto an = entero("ancho"), al = entero("alto"); an && al && *an > 0 && *al > 0) {
    gtk_window_set_default_size(w, std::max(*an, shell::VENTANA.ancho_minimo),
                                std::max(*al, shell::VENTANA.alto_minimo));
  }
  if (auto x = entero("x"), y = entero("y"); x && y) gtk_window_move(w, *x, *y);
  if (logico("maximizada")) gtk_window_maximize(w);
  if (logico("pantalla_completa")) gtk_window_fullscreen(w);
  if (const auto d = e.find("decorada"); d != e.end() && d->is_boolean()) gtk_window_set_decorated(w, d->get<bool>());
}

void Ventana::Impl::servir_activo(WebKitURISchemeRequest* pedido) {
  const char* ruta = webkit_uri_scheme_request_get_path(pedido);
  auto r = shell::activos::responder(tabla_, ruta != nullptr ? ruta : "", csp_);
  if (!r) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, r.error().c_str());
    webkit_uri_scheme_request_finish_error(pedido, e);
    g_error_free(e);
    return;
  }
  responder_http(pedido, 200, r->tipo, std::move(r->cuerpo), r->csp ? r->csp->c_str() : nullptr);
}

void Ventana::Impl::servir_ipc(WebKitURISchemeRequest* pedido) {
  const std::string metodo = webkit_uri_scheme_request_get_http_method(pedido) != nullptr
                                 ? webkit_uri_scheme_request_get_http_method(pedido)
                                 : "";
  if (metodo != "POST") {
    responder_http(pedido, 405, "application/json", a_bytes(json("solo POST")), nullptr);
    return;
  }
  // ipc://localhost/<command>?t=<token>[&k=b]
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(pedido), G_URI_FLAGS_ENCODED, nullptr);
  std::string nombre, token;
  bool crudo = false;
  if (uri != nullptr) {
    std::string_view ruta = g_uri_get_path(uri);
    if (ruta.starts_with("/")) ruta.remove_prefix(1);
    if (char* n = g_uri_unescape_string(std::string(ruta).c_str(), nullptr)) {
      nombre = n;
      g_free(n);
    }
    if (const char* q = g_uri_get_query(uri)) {
      if (GHashTable* p = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
        if (auto* t = static_cast<const char*>(g_hash_table_lookup(p, "t"))) token = t;
        if (auto* k = static_cast<const char*>(g_hash_table_lookup(p, "k"))) crudo = std::string_view(k) == "b";
        g_hash_table_unref(p);
      }
    }
    g_uri_unref(uri);
  }

  // Who calls, as WebKit saw it: the web view it came from, the document's
  // origin (a header the page cannot set) and the token that only our top-frame
  // script holds.
  Llamada llamada;
  llamada.nombre = std::move(nombre);
  auto& origen = llamada;
  origen.ventana = webkit_uri_scheme_request_get_web_view(pedido) == vista_ ? std::string(shell::VENTANA.etiqueta) : "";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(pedido)) {
    if (const char* o = soup_message_headers_get_one(h, "Origin")) origen.origen = o;
  }
  origen.marco_superior =
      token.size() == token_.size() && CRYPTO_memcmp(token.data(), token_.data(), token_.size()) == 0;

  std::vector<std::uint8_t> cuerpo;
  if (GInputStream* flujo = webkit_uri_scheme_request_get_http_body(pedido)) {
    std::uint8_t buf[65536];
    for (;;) {
      const gssize n = g_input_stream_read(flujo, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      cuerpo.insert(cuerpo.end(), buf, buf + n);
    }
    g_object_unref(flujo);
  }

  auto& carga = llamada.carga;
  if (crudo) {
    carga = std::move(cuerpo);
  } else {
    auto leida = cuerpo.empty() ? std::optional<json_puente::Lectura>({json::object(), std::nullopt})
                                : json_puente::leer({reinterpret_cast<const char*>(cuerpo.data()), cuerpo.size()});
    if (!leida) {
      responder_http(pedido, 400, "application/json", a_bytes(json("el cuerpo de la llamada no es JSON")), nullptr);
      return;
    }
    // Refused before anything that recurses over the value (argument copies, writers) can meet it.
    if (leida->rechazo) {
      responder_http(pedido, 400, "application/json", a_bytes(json(leida->rechazo->como_argumento(llamada.nombre))),
                     nullptr);
      return;
    }
    carga = std::move(leida->valor);
  }

  if (llamada.nombre.starts_with("plugin:")) {
    const bool local = origen.marco_superior && origen.origen == shell::ORIGEN;
    if (auto permitido = shell::permisos::comprobar(llamada.nombre, {origen.ventana, local}); !permitido) {
      responder_http(pedido, 400, "application/json", a_bytes(json(permitido.error())), nullptr);
      return;
    }
    if (plugin(llamada.nombre, std::holds_alternative<json>(carga) ? std::get<json>(carga) : json(), pedido)) return;
  }

  g_object_ref(pedido);
  auto& destino = llamada.nombre.starts_with("plugin:") ? aplicacion_.plugin : aplicacion_.llamar;
  destino(std::move(llamada), [pedido](Respuesta respuesta) {
    en_el_bucle([pedido, respuesta = std::move(respuesta)]() mutable {
      if (!respuesta) {
        responder_http(pedido, 400, "application/json", a_bytes(json(respuesta.error())), nullptr);
      } else if (auto* b = std::get_if<std::vector<std::uint8_t>>(&*respuesta)) {
        responder_http(pedido, 200, "application/octet-stream", std::move(*b), nullptr);
      } else {
        responder_http(pedido, 200, "application/json", a_bytes(std::get<nlohmann::ordered_json>(*respuesta)), nullptr);
      }
      g_object_unref(pedido);
    });
  });
}

// The plug-in commands the interface uses; the others are permitted by the
// table but not provided.
bool Ventana::Impl::plugin(const std::string& nombre, const json& args, WebKitURISchemeRequest* pedido) {
  auto exito = [pedido](const json& v) {
    responder_http(pedido, 200, "application/json", a_bytes(v), nullptr);
    return true;
  };
  auto fallo = [pedido](const std::string& t) {
    responder_http(pedido, 400, "application/json", a_bytes(json(t)), nullptr);
    return true;
  };
  auto texto = [&args](const char* k) -> std::optional<std::string> {
    const auto it = args.is_object() ? args.find(k) : args.end();
    return it != args.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  };
  if (nombre == "plugin:app|version") return exito(shell::VERSION);
  if (nombre == "plugin:app|name") return exito(shell::NOMBRE_PRODUCTO);
  if (nombre == "plugin:app|identifier") return exito(shell::IDENTIFICADOR);
  if (nombre == "plugin:window|title") return exito(gtk_window_get_title(GTK_WINDOW(ventana_)));
  if (nombre == "plugin:window|set_title") {
    const auto t = texto("value");
    if (!t) return fallo("invalid args `value` for command `set_title`");
    gtk_window_set_title(GTK_WINDOW(ventana_), t->c_str());
    return exito(nullptr);
  }
  // X11 has no badge on a window's icon; the count is accepted and shown
  // nowhere.
  if (nombre == "plugin:window|set_badge_count") return exito(nullptr);
  if (nombre == "plugin:window|show") {
    mostrar();
    return exito(nullptr);
  }
  // libnotify asks no permission: the page may notify whenever a server is there.
  if (nombre == "plugin:notification|is_permission_granted") {
    return exito(plataforma::avisos_del_escritorio().disponible());
  }
  if (nombre == "plugin:notification|request_permission") {
    return exito(plataforma::avisos_del_escritorio().disponible() ? "granted" : "denied");
  }
  if (nombre == "plugin:notification|notify") {
    const auto it = args.is_object() ? args.find("options") : args.end();
    const auto campo = [&it](const char* k) -> std::optional<std::string> {
      const auto c = it->find(k);
      return c != it->end() && c->is_string() ? std::optional(c->get<std::string>()) : std::nullopt;
    };
    if (it == args.end() || !it->is_object() || !campo("title")) {
      return fallo("invalid args `options` for command `notify`");
    }
    if (!plataforma::avisos_del_escritorio().mostrar(*campo("title"), campo("body").value_or(""))) {
      return fallo("notification_failed");
    }
    return exito(nullptr);
  }
  if (nombre == "plugin:webview|set_webview_zoom") {
    const auto it = args.is_object() ? args.find("value") : args.end();
    if (it == args.end() || !it->is_number() || it->get<double>() <= 0) {
      return fallo("invalid args `value` for command `set_webview_zoom`");
    }
    webkit_web_view_set_zoom_level(vista_, it->get<double>());
    return exito(nullptr);
  }
  if (nombre == "plugin:process|restart") {
    exito(nullptr);
    pedir_fin(CODIGO_REINICIO);
    return true;
  }
  if (nombre == "plugin:shell|open") {
    const auto url = texto("path");
    if (!url || !shell::permisos::abrir_permitido(*url)) return fallo("enlace_no_permitido");
    if (!plataforma::abridor_del_sistema().abrir(*url)) return fallo("enlace_no_se_abrio");
    return exito(nullptr);
  }
  // The updater lives in the application; every other permitted plug-in command is not provided.
  if (nombre.starts_with("plugin:updater|") && aplicacion_.plugin) return false;
  fallo("Command " + nombre + " not found");
  return true;
}

gboolean Ventana::Impl::decidir(WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo) {
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second window: external pages leave through the link command.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* accion =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(accion));
  const std::string_view u = uri != nullptr ? uri : "";
  // Our own documents, and the empty documents a page builds its frames from
  // (they inherit its origin or get an opaque one). Every other origin, a
  // dropped file included, is refused.
  if (es_propia(uri) || u == "about:blank" || u == "about:srcdoc") {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void Ventana::Impl::construir() {
  bandeja_ = std::make_unique<bandeja::Bandeja>(aplicacion_.mostrar, aplicacion_.pedir_salida);
  bucle_ = g_main_loop_new(nullptr, FALSE);

  // WebKit's storage keeps what the page stores: owner-only, like the rest of the data folder. Its helper processes
  // write most of it and inherit the umask when they start, later and more than once, so the umask stays set for
  // the rest of the process; what an earlier run left there is brought in line.
  ::umask(077);
  const auto web = datos_ / "webkit";
  solo_del_dueno(web);
  WebKitWebsiteDataManager* datos = webkit_website_data_manager_new(
      "base-data-directory", (web / "datos").c_str(), "base-cache-directory", (web / "cache").c_str(), nullptr);
  WebKitWebContext* contexto = webkit_web_context_new_with_website_data_manager(datos);
  g_object_unref(datos);
  WebKitSecurityManager* seguridad = webkit_web_context_get_security_manager(contexto);
  const std::string esquema(shell::ESQUEMA), ipc(shell::ESQUEMA_IPC);
  webkit_security_manager_register_uri_scheme_as_secure(seguridad, esquema.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(seguridad, ipc.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguridad, ipc.c_str());
  webkit_web_context_register_uri_scheme(
      contexto, esquema.c_str(),
      +[](WebKitURISchemeRequest* p, gpointer s) { static_cast<Ventana::Impl*>(s)->servir_activo(p); }, this, nullptr);
  webkit_web_context_register_uri_scheme(
      contexto, ipc.c_str(),
      +[](WebKitURISchemeRequest* p, gpointer s) { static_cast<Ventana::Impl*>(s)->servir_ipc(p); }, this, nullptr);

  WebKitUserContentManager* contenido = webkit_user_content_manager_new();
  std::string js(PUENTE_JS);
  reemplazar(js, "@ORIGEN@", shell::ORIGEN);
  reemplazar(js, "@TOKEN@", token_);
  WebKitUserScript* guion = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contenido, guion);
  webkit_user_script_unref(guion);
  if (const auto& nube = aplicacion_.nube_de_prueba) confiar_en_nube(contexto, contenido, *nube);
  if (aplicacion_.microfono_negado) {
    // A test's owner who refused the microphone. Under WebDriver WebKit grants capture itself and never asks the
    // permission handler below, so the refusal is given where the page asks, with the error a refusal gives.
    WebKitUserScript* negar = webkit_user_script_new(
        "Object.defineProperty(MediaDevices.prototype, 'getUserMedia', {value: () => Promise.reject("
        "new DOMException('Permission denied', 'NotAllowedError'))});",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenido, negar);
    webkit_user_script_unref(negar);
  }

  // Tests of the real window drive a test-only build of the program with WebKitWebDriver; without this the web view
  // cannot be automated at all.
  const bool automatizada = aplicacion_.automatizacion;
  if (automatizada) {
    webkit_web_context_set_automation_allowed(contexto, TRUE);
    g_signal_connect(contexto, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* sesion, gpointer s) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(shell::NOMBRE_PRODUCTO).c_str());
                       webkit_automation_session_set_application_info(sesion, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(sesion, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer impl) -> WebKitWebView* {
                                          return static_cast<Ventana::Impl*>(impl)->vista_;
                                        }),
                                        s);
                     }),
                     this);
  }
  vista_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "user-content-manager", contenido,
                                   "is-controlled-by-automation", static_cast<gboolean>(automatizada), nullptr));
  g_object_unref(contenido);
  g_object_unref(contexto);
  WebKitSettings* ajustes = webkit_web_view_get_settings(vista_);
  webkit_settings_set_enable_javascript(ajustes, TRUE);
  webkit_settings_set_enable_developer_extras(ajustes, FALSE);
  webkit_settings_set_enable_media_stream(ajustes, TRUE);
  if (aplicacion_.dispositivos_simulados) webkit_settings_set_enable_mock_capture_devices(ajustes, TRUE);
  g_signal_connect(vista_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* r, gpointer) -> gboolean {
                     const auto uri = webkit_web_view_get_uri(v);
                     if (shell::permisos::pedido_web_permitido(pedido_web(r), uri != nullptr ? uri : ""))
                       webkit_permission_request_allow(r);
                     else webkit_permission_request_deny(r);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(vista_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer s) {
                     return static_cast<Ventana::Impl*>(s)->decidir(d, t);
                   }),
                   this);

  ventana_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(ventana_);
  gtk_window_set_title(w, std::string(shell::VENTANA.titulo).c_str());
  gtk_window_set_default_size(w, shell::VENTANA.ancho, shell::VENTANA.alto);
  GdkGeometry minimo{};
  minimo.min_width = shell::VENTANA.ancho_minimo;
  minimo.min_height = shell::VENTANA.alto_minimo;
  gtk_window_set_geometry_hints(w, nullptr, &minimo, GDK_HINT_MIN_SIZE);
  const auto icono = shell::icono_ventana();
  GdkPixbuf* pix =
      gdk_pixbuf_new_from_data(icono.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icono.ancho),
                               static_cast<int>(icono.alto), static_cast<int>(icono.ancho * 4), nullptr, nullptr);
  gtk_window_set_icon(w, pix);
  g_object_unref(pix);
  restaurar_estado();
  gtk_container_add(GTK_CONTAINER(ventana_), GTK_WIDGET(vista_));

  g_signal_connect(ventana_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer s) -> gboolean {
                     static_cast<Ventana::Impl*>(s)->aplicacion_.esconder();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(
      ventana_, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer s) -> gboolean {
        static_cast<Ventana::Impl*>(s)->pantalla_completa_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return FALSE;
      }),
      this);
  // Ctrl+Q on the window stands for the application menu's Quit item, which GTK
  // does not have.
  g_signal_connect(ventana_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer s) -> gboolean {
                     const auto mods = e->state & gtk_accelerator_get_default_mod_mask();
                     if (mods == GDK_CONTROL_MASK && (e->keyval == GDK_KEY_q || e->keyval == GDK_KEY_Q)) {
                       static_cast<Ventana::Impl*>(s)->aplicacion_.pedir_salida();
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   this);
  // The session ending (or a plain kill) is an exit request without a code.
  for (int senal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        senal,
        +[](gpointer s) -> gboolean {
          static_cast<Ventana::Impl*>(s)->pedir_fin(std::nullopt);
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  webkit_web_view_load_uri(vista_, (std::string(shell::ORIGEN) + "/" + std::string(shell::VENTANA.contenido)).c_str());
  gtk_widget_show_all(ventana_);
  gtk_window_present(w);
}

void Ventana::Impl::confiar_en_nube(WebKitWebContext* contexto, WebKitUserContentManager* contenido,
                                    const NubeDePrueba& nube) {
  GError* error = nullptr;
  GTlsCertificate* certificado = g_tls_certificate_new_from_pem(nube.certificado.c_str(), -1, &error);
  if (certificado == nullptr) {
    // Without it every request to the fake fails as a TLS error: the test would only see a cloud that never answers.
    std::cerr << "el certificado de la nube de prueba no se pudo leer: " << error->message << "\n";
    g_error_free(error);
    std::_Exit(2);
  }
  for (const auto* origen : {&nube.origenes.hospedado, &nube.origenes.api, &nube.origenes.bandeja}) {
    GUri* uri = g_uri_parse(origen->c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) continue;
    webkit_web_context_allow_tls_certificate_for_host(contexto, certificado, g_uri_get_host(uri));
    g_uri_unref(uri);
  }
  for (const auto& host : nube.otros_hosts)
    webkit_web_context_allow_tls_certificate_for_host(contexto, certificado, host.c_str());
  g_object_unref(certificado);
  if (nube.proxy) {
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(nube.proxy->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(contexto),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  // Before the page's own scripts: the page reads its origins once, when its modules load.
  const json origenes = {
      {"hospedado", nube.origenes.hospedado}, {"api", nube.origenes.api}, {"bandeja", nube.origenes.bandeja}};
  const auto js = "window.__TIRSA_DULVO_NUBE__ = Object.freeze(" + origenes.dump() + ");";
  WebKitUserScript* guion = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contenido, guion);
  webkit_user_script_unref(guion);
}

int Ventana::Impl::bucle() {
  g_main_loop_run(bucle_);
  guardar_estado();
  // Tearing the view down lets WebKit write what the page stored before the
  // process goes.
  gtk_widget_destroy(ventana_);
  ventana_ = nullptr;
  vista_ = nullptr;
  return codigo_;
}

std::unique_ptr<Ventana> Ventana::abrir(Aplicacion aplicacion, shell::activos::Tabla tabla,
                                        std::filesystem::path datos) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  g_set_prgname(std::string(shell::NOMBRE_PAQUETE).c_str());
  g_set_application_name(std::string(shell::NOMBRE_PRODUCTO).c_str());
  return std::unique_ptr<Ventana>(new Ventana(std::make_unique<Impl>(std::move(aplicacion), tabla, std::move(datos))));
}

Ventana::Ventana(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Ventana::~Ventana() = default;

void Ventana::construir() { impl_->construir(); }
int Ventana::bucle() { return impl_->bucle(); }
void Ventana::mostrar() { impl_->mostrar(); }
void Ventana::esconder() { impl_->esconder(); }
void Ventana::emitir(std::string_view evento, const nlohmann::json& carga) { impl_->emitir(evento, carga); }
void Ventana::salir(int codigo) { impl_->salir(codigo); }
bool Ventana::actualizar_bandeja(const bandeja::MenuBandeja& menu) { return impl_->actualizar_bandeja(menu); }

bandeja::Imagen Ventana::icono() {
  const auto i = shell::icono_ventana();
  return bandeja::Imagen{i.ancho, i.alto, {i.rgba.begin(), i.rgba.end()}};
}

[[noreturn]] void reejecutar() {
  plataforma::ejecutar_en_su_lugar("/proc/self/exe");
  std::cerr << "tirsa-dulvo: no se pudo reiniciar\n";
  std::_Exit(0);
}

}  // namespace ventana
