#include "base/hex.h"

#include <openssl/evp.h>

namespace hex {
namespace {

constexpr char DIGITOS[] = "0123456789abcdef";

int valor(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string codificar(std::span<const std::uint8_t> bytes) {
  std::string texto;
  texto.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    texto += DIGITOS[b >> 4];
    texto += DIGITOS[b & 0x0F];
  }
  return texto;
}

std::optional<std::vector<std::uint8_t>> decodificar(std::string_view texto) {
  if (texto.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(texto.size() / 2);
  for (std::size_t i = 0; i < texto.size(); i += 2) {
    const int alto = valor(texto[i]), bajo = valor(texto[i + 1]);
    if (alto < 0 || bajo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(alto << 4 | bajo));
  }
  return bytes;
}

std::string sha256(std::string_view bytes) {
  unsigned char resumen[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  EVP_Digest(bytes.data(), bytes.size(), resumen, &largo, EVP_sha256(), nullptr);
  return codificar(std::span<const std::uint8_t>(resumen, largo));
}

}  // namespace hex
