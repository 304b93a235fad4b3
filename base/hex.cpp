/*
 * Converts bytes to hexadecimal text and back, resolves percent escapes, and gets SHA-256 digests
 * and random bytes from OpenSSL. One digit reader serves both kinds of decoding, and the digest
 * and random texts come out of the same encoder. Each digest function keeps its fetched algorithm
 * for the life of the process; the one that takes pieces also reuses a context per thread and
 * falls back to the one-shot digest if a step fails.
 */
#include "base/hex.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace hex {

int digito(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void agregar(std::string& destino, std::uint8_t byte, bool mayusculas) {
  const char* digitos = mayusculas ? "0123456789ABCDEF" : "0123456789abcdef";
  destino += digitos[byte >> 4];
  destino += digitos[byte & 0x0F];
}

std::string codificar(std::span<const std::uint8_t> bytes) {
  std::string texto;
  texto.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) agregar(texto, b);
  return texto;
}

bool decodificar_en(std::string_view texto, std::span<std::uint8_t> destino) {
  // Checked first so that the indexes below stay inside the text; an empty text with an empty
  // destination succeeds.
  if (texto.size() != 2 * destino.size()) return false;
  for (std::size_t i = 0; i < destino.size(); ++i) {
    const int alto = digito(texto[2 * i]), bajo = digito(texto[2 * i + 1]);
    if (alto < 0 || bajo < 0) return false;
    // "3f" gives 3 << 4 | 15 = 63.
    destino[i] = static_cast<std::uint8_t>(alto << 4 | bajo);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> decodificar(std::string_view texto) {
  if (texto.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(texto.size() / 2);
  if (!decodificar_en(texto, bytes)) return std::nullopt;
  return bytes;
}

std::string decodificar_porcentajes(std::string_view texto) {
  std::string bytes;
  bytes.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    // Both digits must lie inside the text, so the '%' of a final "%4" is copied as it is. Output
    // is not scanned again: "%2541" becomes "%41", not "A".
    if (texto[i] == '%' && i + 2 < texto.size() && digito(texto[i + 1]) >= 0 && digito(texto[i + 2]) >= 0) {
      bytes += static_cast<char>(digito(texto[i + 1]) * 16 + digito(texto[i + 2]));
      i += 2;
    } else {
      bytes += texto[i];
    }
  }
  return bytes;
}

std::array<std::uint8_t, 32> resumen_sha256(std::string_view bytes) {
  // Fetched once: an implicit fetch on every digest costs more than the digest of a short input.
  static EVP_MD* const algoritmo = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  std::array<std::uint8_t, 32> resumen{};
  unsigned int largo = 0;
  // If the fetch gave null, EVP_sha256 supplies the algorithm instead.
  EVP_Digest(bytes.data(), bytes.size(), resumen.data(), &largo, algoritmo != nullptr ? algoritmo : EVP_sha256(),
             nullptr);
  return resumen;
}

std::array<std::uint8_t, 32> resumen_sha256_de(std::span<const std::string_view> piezas) {
  static EVP_MD* const algoritmo = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // One context per thread, set up again for each digest: making and freeing one costs more than the digest of a
  // short input, and the log's markers take two digests each.
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> contexto(EVP_MD_CTX_new(),
                                                                                      &EVP_MD_CTX_free);
  std::array<std::uint8_t, 32> resumen{};
  unsigned int largo = 0;
  // Initialising discards whatever an earlier digest left in this thread's context, even one that
  // stopped halfway.
  bool bien = contexto != nullptr && algoritmo != nullptr && EVP_DigestInit_ex(contexto.get(), algoritmo, nullptr) == 1;
  // After a failed step `bien` stays false and the remaining pieces are skipped.
  for (const auto pieza : piezas) bien = bien && EVP_DigestUpdate(contexto.get(), pieza.data(), pieza.size()) == 1;
  if (bien && EVP_DigestFinal_ex(contexto.get(), resumen.data(), &largo) == 1) return resumen;
  // The context may have taken in some pieces before failing, so the digest starts over from the
  // joined bytes.
  std::string junto;
  for (const auto pieza : piezas) junto += pieza;
  return resumen_sha256(junto);
}

std::string sha256(std::string_view bytes) { return codificar(resumen_sha256(bytes)); }

std::string aleatorio(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  // A successful result is twice `bytes` long, which is how a caller tells it from a failure.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return {};
  return codificar(b);
}

}  // namespace hex
