/*
 * Builds the page's content-security policy from three cloud origins and holds the shell's other
 * fixed data: the pattern for addresses it may open, the plug-in settings and the window icon. The
 * built-in policy is assembled once, at start-up, into a string that CSP merely views.
 */
#include "shell/config.h"

#include "shell/iconos_generados.h"

namespace shell {

std::string politica_de_contenido(const OrigenesNube& nube) {
  // Origins are pasted in as given, so the spaces between the pieces matter: without one, two
  // neighbouring sources would fuse into one.
  const auto nubes = nube.hospedado + " " + nube.api + " " + nube.bandeja;
  return "default-src 'self'; "
         "script-src 'self' 'wasm-unsafe-eval'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: " +
         nube.hospedado +
         " https://pps.whatsapp.net https://*.whatsapp.net https://*.fbcdn.net https://*.cdninstagram.com " + nube.api +
         " " + nube.bandeja +
         " https://tile.openstreetmap.org; "
         "media-src 'self' blob:; "
         "font-src 'self' data:; "
         "connect-src 'self' ipc: http://ipc.localhost " +
         nubes;
}

namespace {
// Built before anything reads it: the definitions of this file are initialised in order.
const std::string csp_de_fabrica = politica_de_contenido({TL_NUBE_HOSPEDADO, TL_NUBE_API, TL_NUBE_BANDEJA});
}  // namespace

const std::string_view CSP = csp_de_fabrica;

const std::string_view PATRON_ABRIR = R"((https://(www\.)?belmo\.com(/\S*)?|https://bandeja\.belmo\.com/\S*))";

// The open pattern, endpoint and key repeat PATRON_ABRIR, ACTUALIZADOR_ENDPOINT and
// ACTUALIZADOR_CLAVE, so they change together. Inside JSON each backslash of the pattern is
// doubled.
const std::array<AjustePlugin, 2> PLUGINS = {{
    {"shell", R"j({"open":"(https://(www\\.)?belmo\\.com(/\\S*)?|https://bandeja\\.belmo\\.com/\\S*)"})j"},
    {"updater",
     R"({"endpoints":["https://www.belmo.com/downloads/apps/mac/tirsa_dulvo/latest.json"],)"
     R"("pubkey":"dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjYwNDgzMUUxRDhDRDI4RApSV1NOMG93ZEhvTUVKdlVPTjBMelpxNTUvenE5bDQ1ekRIcGxxQ2M1OEp3ekJZM1NBcHJxMm1kcAo="})"},
}};

Icono icono_ventana() { return {32, 32, generado::ICONO_32_RGBA}; }
std::span<const std::uint8_t> icono_ventana_png() { return generado::ICONO_32_PNG; }

}  // namespace shell
