/*
 * Encodes through OpenSSL's block encoder and decodes with its own strict reader. The reader turns
 * each character into six bits, packs four of them into a 24-bit number and emits up to three
 * bytes, giving up on the whole text at the first fault.
 */
#include "base/base64.h"

#include <cstdint>

#include <openssl/evp.h>

namespace base64 {

std::string codificar(std::string_view datos) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8. The
  // extra place takes the NUL that EVP_EncodeBlock writes after the text, and the resize drops it.
  std::string r(4 * ((datos.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()),
                                reinterpret_cast<const unsigned char*>(datos.data()), static_cast<int>(datos.size()));
  r.resize(static_cast<std::size_t>(n));
  return r;
}

namespace {

int valor(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decodificar(std::string_view texto) {
  if (texto.size() % 4 != 0) return std::nullopt;
  std::string r;
  r.reserve(texto.size() / 4 * 3);
  for (std::size_t i = 0; i < texto.size(); i += 4) {
    const bool ultimo = i + 4 == texto.size();
    int v[4];
    int relleno = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = texto[i + j];
      // Anywhere else '=' reaches valor, which gives -1, and the text is refused.
      if (c == '=' && ultimo && j >= 2) {
        v[j] = 0;
        ++relleno;
        continue;
      }
      if (relleno > 0) return std::nullopt;  // data after padding
      v[j] = valor(c);
      if (v[j] < 0) return std::nullopt;
    }
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // Bits the padding drops must be zero, so that one text has one meaning.
    if ((relleno == 1 && (n & 0xff) != 0) || (relleno == 2 && (n & 0xffff) != 0)) return std::nullopt;
    // "QQ==" has the values 16, 16, 0, 0, so n is 0x410000 and only 'A' comes out.
    r.push_back(static_cast<char>(n >> 16));
    if (relleno < 2) r.push_back(static_cast<char>((n >> 8) & 0xff));
    if (relleno < 1) r.push_back(static_cast<char>(n & 0xff));
  }
  return r;
}

}  // namespace base64
