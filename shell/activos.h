// The embedded asset table and the rule by which the window's requests are
// answered from it.
//
// The table is read-only data compiled into the executable (generated at build
// time by tl_empaquetar from the interface's built folder); every value is the
// file's bytes compressed with brotli. Everything here is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::activos {

struct Entrada {
  std::string_view clave;                    // "/index.html", "/assets/index-d_JeOLpS.js"
  std::span<const std::uint8_t> comprimido;  // brotli
  std::size_t tamano_plano;
};
// Sorted by key, byte-wise; keys are unique.
using Tabla = std::span<const Entrada>;

// The table linked into this executable (the interface's, or a test table for
// test builds).
Tabla tabla_embebida();

// The entry of that exact key, or null.
const Entrada* buscar(Tabla tabla, std::string_view clave);

// The file's bytes; a failure only if the table was corrupted.
std::expected<std::vector<std::uint8_t>, std::string> descomprimir(const Entrada& entrada);

// Request path → the path looked up (without the leading "/"): one trailing "/"
// removed, percent-decoded (invalid UTF-8 becomes U+FFFD), one leading "/"
// removed, "" → "index.html".
std::string ruta_pedida(std::string_view ruta);

// The content type of a file by its key's extension, then by its bytes.
std::string_view tipo_contenido(std::string_view clave, std::span<const std::uint8_t> bytes);

struct Respuesta {
  std::string_view clave;  // the entry that answered
  std::vector<std::uint8_t> cuerpo;
  std::string_view tipo;
  std::optional<std::string> csp;  // only for ".html" documents
};

// Answers a request path: the first of "/p", "/p.html", "/p/index.html" that
// exists, else "/index.html". The table must hold "/index.html" (the packer
// refuses a folder without it); `csp` empty means no policy configured.
std::expected<Respuesta, std::string> responder(Tabla tabla, std::string_view ruta, std::string_view csp);

}  // namespace shell::activos
