// The shell's configuration: one record fixed when the program is built.
// Nothing of it is read at run time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct Version {
  unsigned mayor, menor, parche;
};

inline constexpr std::string_view NOMBRE_PRODUCTO = "Tirsa Dulvo";
inline constexpr std::string_view VERSION = "0.21.28";
inline constexpr Version VERSION_SEMANTICA{0, 21, 28};
inline constexpr std::string_view IDENTIFICADOR = "com.belmo.tirsaDulvo";
inline constexpr std::string_view NOMBRE_PAQUETE = "tirsa-dulvo";
inline constexpr std::string_view DESCRIPCION_PAQUETE = "Tirsa Dulvo — agente de WhatsApp 100% local";
inline constexpr std::string_view AUTORES = "Belmo";

// The one window.
struct Ventana {
  std::string_view etiqueta;
  std::string_view contenido;  // application-relative address of the document
  std::string_view titulo;
  int ancho, alto;  // initial inner size, logical pixels
  int ancho_minimo, alto_minimo;
  bool arrastrar_archivos_en_el_shell;  // off: drops reach the page as web
                                        // drag-and-drop events
};
inline constexpr Ventana VENTANA{"main", "index.html", "Tirsa Dulvo", 1200, 800, 900, 600, false};

// The page's origin: the application's own scheme. It is registered as a secure
// context (random UUIDs and Web Crypto need one) and only its documents may
// call commands.
inline constexpr std::string_view ESQUEMA = "tirsa";
inline constexpr std::string_view ORIGEN = "tirsa://localhost";
// The command bridge's scheme, named as the policy's connect-src names it.
inline constexpr std::string_view ESQUEMA_IPC = "ipc";

// Build settings.
inline constexpr std::string_view SERVIDOR_DESARROLLO = "http://localhost:1442/";
inline constexpr std::string_view FRONTEND = "../dist";

// Hosts of the services the interface reaches over HTTPS.
inline constexpr std::string_view SITIO = "belmo.com";  // the maker's web site
inline constexpr std::string_view BASE_ALOJADA = "https://base.belmo.com";
inline constexpr std::string_view API_NUBE = "https://api.belmo.com";
inline constexpr std::string_view BANDEJA_NUBE = "https://bandeja.belmo.com";
inline constexpr std::string_view TESELAS_MAPA = "https://tile.openstreetmap.org";

// Bundle icons, in order.
inline constexpr std::array<std::string_view, 5> ICONOS = {"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

// The default window icon: 32 × 32 RGBA pixels.
struct Icono {
  unsigned ancho, alto;
  std::span<const std::uint8_t> rgba;  // ancho * alto * 4 bytes
};
Icono icono_ventana();
// The same icon as PNG, for the window manager and the tray.
std::span<const std::uint8_t> icono_ventana_png();

// The maker's cloud as the window sees it: the three origins its documents may reach.
struct OrigenesNube {
  std::string hospedado, api, bandeja;
};
// The content-security policy of a document when the cloud lives at `nube`: seven directives joined by "; ".
std::string politica_de_contenido(const OrigenesNube& nube);
// The policy of every document of the release program: the cloud at its built-in origins.
extern const std::string_view CSP;

// Plug-in settings, kept as data: plug-in name → JSON object text.
struct AjustePlugin {
  std::string_view plugin;
  std::string_view json;
};
extern const std::array<AjustePlugin, 2> PLUGINS;

// The pattern every address given to the shell's open command must match as a
// whole.
extern const std::string_view PATRON_ABRIR;
inline constexpr std::string_view ACTUALIZADOR_ENDPOINT =
    "https://www.belmo.com/downloads/apps/mac/tirsa_dulvo/latest.json";
// The maker's minisign public key (base64 of the .pub file, 152 characters).
inline constexpr std::string_view ACTUALIZADOR_CLAVE =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjYwNDgzMUUxRDhDRDI4RA"
    "pSV1NOMG93ZEhvTUVKdlVPTjBMelpxNTUvenE5bD"
    "Q1ekRIcGxxQ2M1OEp3ekJZM1NBcHJxMm1kcAo=";

}  // namespace shell
