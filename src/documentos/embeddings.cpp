#include "src/documentos/embeddings.h"

#include "base/utf8.h"

namespace embeddings {

std::vector<std::string> argumentos_curl(std::string_view url, const std::filesystem::path& salida,
                                         std::uint64_t maximo, long segundos) {
  return {"--fail",
          "--silent",
          "--show-error",
          "--location",
          "--proto",
          "=https",
          "--proto-redir",
          "=https",
          "--tlsv1.2",
          "--max-time",
          std::to_string(segundos),
          "--max-filesize",
          std::to_string(maximo),
          "--output",
          utf8::reparar(salida.string()),
          std::string(url)};
}

}  // namespace embeddings
