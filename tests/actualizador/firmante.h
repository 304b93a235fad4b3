// A minisign signer for the updater's tests: an Ed25519 key made at test time, its public key text and signature
// files in minisign's format (pre-hashed with BLAKE2b-512 unless the legacy form is asked for).
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/base64.h"

namespace prueba_actualizador {

// Owns one key pair, freed in the destructor; copying is off because two owners would free the
// same key. Each object makes a new random key, so a second Firmante serves as the foreign signer.
class Firmante {
 public:
  Firmante() {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (c == nullptr || EVP_PKEY_keygen_init(c) != 1 || EVP_PKEY_keygen(c, &clave_) != 1) {
      throw std::runtime_error("ed25519 keygen");
    }
    EVP_PKEY_CTX_free(c);
    // The id goes into both the public key and every signature, which lets a reader match one with
    // the other.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(id_.data()), static_cast<int>(id_.size())) != 1) {
      throw std::runtime_error("random");
    }
  }
  ~Firmante() { EVP_PKEY_free(clave_); }
  Firmante(const Firmante&) = delete;
  Firmante& operator=(const Firmante&) = delete;

  // The key file's text.
  std::string publica() const {
    std::array<unsigned char, 32> pk{};
    std::size_t n = pk.size();
    EVP_PKEY_get_raw_public_key(clave_, pk.data(), &n);
    // Two letters, eight bytes of id and the 32-byte key make 42 bytes, or 56 Base64 characters
    // without padding.
    const std::string binaria = "Ed" + std::string(id_.data(), id_.size()) + std::string(pk.begin(), pk.end());
    return "untrusted comment: minisign public key\n" + base64::codificar(binaria) + "\n";
  }

  // A signature file for `datos`.
  std::string firmar(std::string_view datos, const std::string& comentario = "timestamp:1 file:paquete",
                     bool prehash = true) const {
    std::string mensaje(datos);
    // The pre-hashed form signs the 64-byte digest in place of the data; the legacy form signs the
    // data itself.
    if (prehash) {
      unsigned char h[64];
      unsigned int n = 0;
      EVP_Digest(datos.data(), datos.size(), h, &n, EVP_blake2b512(), nullptr);
      mensaje.assign(reinterpret_cast<char*>(h), n);
    }
    const std::string firma = ed25519(mensaje);
    // Covers the 64 signature bytes followed by the comment, which ties the comment to this one
    // signature.
    const std::string global = ed25519(firma + comentario);
    // The letters tell a reader which form was signed: "ED" pre-hashed, "Ed" legacy.
    return "untrusted comment: signature from minisign secret key\n" +
           base64::codificar(std::string(prehash ? "ED" : "Ed") + std::string(id_.data(), id_.size()) + firma) +
           "\ntrusted comment: " + comentario + "\n" + base64::codificar(global) + "\n";
  }

 private:
  std::string ed25519(const std::string& mensaje) const {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    std::string firma(64, '\0');
    std::size_t n = firma.size();
    // No digest is named because Ed25519 hashes internally, and OpenSSL signs with it only in a
    // single call over the whole message.
    if (EVP_DigestSignInit(c, nullptr, nullptr, nullptr, clave_) != 1 ||
        EVP_DigestSign(c, reinterpret_cast<unsigned char*>(firma.data()), &n,
                       reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size()) != 1) {
      EVP_MD_CTX_free(c);
      throw std::runtime_error("ed25519 sign");
    }
    EVP_MD_CTX_free(c);
    return firma;
  }

  EVP_PKEY* clave_ = nullptr;
  std::array<char, 8> id_{};
};

}  // namespace prueba_actualizador
