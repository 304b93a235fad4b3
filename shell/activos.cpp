#include "shell/activos.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/hex.h"
#include "base/utf8.h"

namespace shell::activos {

const Entrada* buscar(Tabla tabla, std::string_view clave) {
  const auto it = std::lower_bound(tabla.begin(), tabla.end(), clave,
                                   [](const Entrada& e, std::string_view c) { return e.clave < c; });
  return it != tabla.end() && it->clave == clave ? &*it : nullptr;
}

std::expected<std::vector<std::uint8_t>, std::string> descomprimir(const Entrada& entrada) {
  std::vector<std::uint8_t> plano(entrada.tamano_plano);
  std::size_t tamano = plano.size();
  // A zero-length destination still needs a valid pointer.
  std::uint8_t vacio = 0;
  const auto r = BrotliDecoderDecompress(entrada.comprimido.size(), entrada.comprimido.data(), &tamano,
                                         plano.empty() ? &vacio : plano.data());
  if (r != BROTLI_DECODER_RESULT_SUCCESS || tamano != entrada.tamano_plano) {
    return std::unexpected("activo dañado: " + std::string(entrada.clave));
  }
  return plano;
}

namespace {

bool termina(std::string_view texto, std::string_view sufijo) {
  return texto.size() >= sufijo.size() && texto.substr(texto.size() - sufijo.size()) == sufijo;
}

}  // namespace

std::string ruta_pedida(std::string_view ruta) {
  if (!ruta.empty() && ruta.back() == '/') ruta.remove_suffix(1);
  std::string texto = utf8::reparar(hex::decodificar_porcentajes(ruta));
  if (!texto.empty() && texto.front() == '/') texto.erase(0, 1);
  if (texto.empty()) texto = "index.html";
  return texto;
}

std::string_view tipo_contenido(std::string_view clave, std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> POR_EXTENSION = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".txt", "text/plain"},
  }};
  const auto barra = clave.rfind('/');
  const auto nombre = barra == std::string_view::npos ? clave : clave.substr(barra + 1);
  for (const auto& [extension, tipo] : POR_EXTENSION) {
    if (termina(nombre, extension)) return tipo;
  }
  static constexpr std::uint8_t PNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= sizeof PNG && std::memcmp(bytes.data(), PNG, sizeof PNG) == 0) return "image/png";
  return "application/octet-stream";
}

std::expected<Respuesta, std::string> responder(Tabla tabla, std::string_view ruta, std::string_view csp) {
  const std::string p = ruta_pedida(ruta);
  const Entrada* entrada = nullptr;
  for (const std::string& clave : {"/" + p, "/" + p + ".html", "/" + p + "/index.html", std::string("/index.html")}) {
    entrada = buscar(tabla, clave);
    if (entrada != nullptr) break;
  }
  if (entrada == nullptr) return std::unexpected(std::string("la tabla de activos no tiene /index.html"));
  auto cuerpo = descomprimir(*entrada);
  if (!cuerpo) return std::unexpected(cuerpo.error());
  Respuesta r{entrada->clave, std::move(*cuerpo), {}, std::nullopt};
  r.tipo = tipo_contenido(r.clave, r.cuerpo);
  // Our shell injects its bridge as a user script, not inline, so there are no
  // script hashes or nonces to add: the document's policy is the configured
  // one.
  if (termina(r.clave, ".html") && !csp.empty()) r.csp = std::string(csp);
  return r;
}

}  // namespace shell::activos
