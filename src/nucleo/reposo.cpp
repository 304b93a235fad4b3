#include "src/nucleo/reposo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/hex.h"
#include "base/utf8.h"

namespace reposo {
namespace {

constexpr std::uint8_t CABECERA[8] = {0x8B, 0x54, 0x4C, 0x52, 0x50, 0x00, 0x1A, 0x01};
constexpr size_t FIRMA = 7, NONCE = 12, TAG = 16, MINIMO = 8 + NONCE + TAG;
// Frozen forever: envelopes sealed under other values do not open.
constexpr std::string_view SAL_HKDF = "tirsa.dulvo.reposo.hkdf";       // 23 bytes
constexpr std::string_view ETIQUETA_CONTENEDORES = "contenedores-v1";  // 15 bytes
static_assert(SAL_HKDF.size() == 23 && ETIQUETA_CONTENEDORES.size() == 15);

std::string error_sistema(int e) { return std::strerror(e); }

// Wipes a byte buffer when it goes out of scope, on every path.
struct Borrador {
  Bytes& b;
  ~Borrador() { limpiar(b); }
};

using Cifrador = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::expected<Bytes, std::string> subclave(std::string_view hex) {
  auto k = crudos(hex);
  if (!k) return k;
  if (k->size() != 32) {
    limpiar(*k);
    return std::unexpected("la subclave de reposo no mide 32 bytes");
  }
  return k;
}

const unsigned char* u(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

void limpiar(void* datos, std::size_t largo) {
  if (datos != nullptr && largo > 0) OPENSSL_cleanse(datos, largo);
}

std::expected<Bytes, std::string> crudos(std::string_view clave_hex) {
  if (clave_hex.empty() || clave_hex.size() % 2 != 0) {
    return std::unexpected("la clave de reposo no tiene forma hexadecimal");
  }
  const bool mayuscula = std::any_of(clave_hex.begin(), clave_hex.end(), [](char c) { return c >= 'A' && c <= 'F'; });
  Bytes b(clave_hex.size() / 2);
  if (mayuscula || !hex::decodificar_en(clave_hex, b)) {
    limpiar(b);
    return std::unexpected("la clave de reposo no es hexadecimal en minúscula");
  }
  return b;
}

Bytes autenticado(const std::uint8_t (&cabecera)[8], std::string_view contexto) {
  Bytes aad(contexto.size() + 9);
  std::memcpy(aad.data(), cabecera, 8);
  aad[8] = 0x1F;
  if (!contexto.empty()) std::memcpy(aad.data() + 9, contexto.data(), contexto.size());
  return aad;
}

std::expected<std::string, std::string> derivar_hex(std::string_view maestra_hex, std::string_view etiqueta) {
  auto maestra = crudos(maestra_hex);
  if (!maestra) return std::unexpected(maestra.error());
  Borrador borrar_maestra{*maestra};
  Bytes salida(32);
  Borrador borrar_salida{salida};
  std::size_t largo = salida.size();
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), u(SAL_HKDF), static_cast<int>(SAL_HKDF.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), maestra->data(), static_cast<int>(maestra->size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), u(etiqueta), static_cast<int>(etiqueta.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), salida.data(), &largo) <= 0 || largo != 32) {
    return std::unexpected("no se pudo derivar la subclave de reposo");
  }
  return hex::codificar(salida);
}

std::expected<Bytes, std::string> cerrar_derivada(std::string_view subclave_hex, std::string_view contexto,
                                                  std::string_view contenido) {
  auto clave = subclave(subclave_hex);
  if (!clave) return clave;
  Borrador borrar{*clave};
  Bytes sobre(MINIMO + contenido.size());
  std::memcpy(sobre.data(), CABECERA, 8);
  if (RAND_bytes(sobre.data() + 8, NONCE) != 1) {
    return std::unexpected("el CSPRNG del sistema falló: " + error_sistema(errno));
  }
  Bytes aad = autenticado(CABECERA, contexto);
  Cifrador ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, fin = 0;
  std::uint8_t* cifrado = sobre.data() + 8 + NONCE;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, clave->data(), sobre.data() + 8) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cifrado, &n, u(contenido), static_cast<int>(contenido.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cifrado + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG, cifrado + contenido.size()) != 1) {
    return std::unexpected("no se pudo cerrar el sobre de reposo");
  }
  return sobre;
}

bool lleva_firma(std::string_view bytes) {
  return bytes.size() >= MINIMO && std::memcmp(bytes.data(), CABECERA, FIRMA) == 0;
}

std::expected<Bytes, std::string> abrir_derivada(std::string_view subclave_hex, std::string_view contexto,
                                                 std::string_view sobre) {
  if (!lleva_firma(sobre)) {
    return std::unexpected("el archivo no está cifrado en reposo (7b): sin sobre");
  }
  auto clave = subclave(subclave_hex);
  if (!clave) return clave;
  Borrador borrar{*clave};
  std::uint8_t cabecera[8];
  std::memcpy(cabecera, sobre.data(), 8);
  Bytes aad = autenticado(cabecera, contexto);
  const auto* nonce = u(sobre) + 8;
  const auto* cifrado = nonce + NONCE;
  std::size_t largo = sobre.size() - MINIMO;
  Bytes contenido(largo);
  Cifrador ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, fin = 0;
  std::uint8_t tag[TAG];
  std::memcpy(tag, cifrado + largo, TAG);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, clave->data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), contenido.data(), &n, cifrado, static_cast<int>(largo)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), contenido.data() + n, &fin) != 1) {
    limpiar(contenido);
    return std::unexpected("el sobre de reposo no abre: clave equivocada, alterado o de otro archivo");
  }
  return contenido;
}

namespace {

// Runs `paso` with the containers' subkey, which is wiped as soon as the step is done.
template <class Paso>
std::expected<Bytes, std::string> con_subclave(std::string_view maestra_hex, Paso paso) {
  auto sub = derivar_hex(maestra_hex, ETIQUETA_CONTENEDORES);
  if (!sub) return std::unexpected(sub.error());
  auto r = paso(*sub);
  limpiar(*sub);
  return r;
}

}  // namespace

std::expected<Bytes, std::string> cerrar(std::string_view maestra_hex, std::string_view contexto,
                                         std::string_view contenido) {
  return con_subclave(maestra_hex, [&](std::string_view sub) { return cerrar_derivada(sub, contexto, contenido); });
}

std::expected<Bytes, std::string> abrir(std::string_view maestra_hex, std::string_view contexto,
                                        std::string_view sobre) {
  return con_subclave(maestra_hex, [&](std::string_view sub) { return abrir_derivada(sub, contexto, sobre); });
}

std::optional<std::string> fallo_de_permisos() { return std::nullopt; }

}  // namespace reposo
