/*
 * Seals and opens mailbox messages with AES-256-GCM, and turns the 32 bytes of a pairing code into
 * both the text shown and the mailbox key. A sealed file is the 8-byte magic, a 12-byte nonce,
 * ciphertext as long as the JSON, and a 16-byte tag. `cerrar` writes the JSON with `json_de` and
 * encrypts it; `abrir` decrypts, checks the tag, and only then parses with `mensaje_de`. The
 * sender, number and type are not readable in the file: both ends rebuild them through
 * `autenticado`, so the reader must already know them or the tag fails.
 */
#include "src/crm/enlace_sobre.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <set>

#include "base/hex.h"
#include "src/crm/enlace_constantes.h"

namespace enlace {

namespace {

// One text for both causes, because a failed GCM tag does not tell a wrong key from altered bytes.
constexpr std::string_view NO_ABRE = "el sobre no abre con esta llave o fue alterado";
constexpr std::string_view SIN_FORMA = "el mensaje no tiene la forma esperada";

// Wipes the raw key on every way out of a sealing or opening.
struct LlaveCruda {
  std::array<std::uint8_t, 32> bytes{};
  ~LlaveCruda() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct LiberarCifrado {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cifrado = std::unique_ptr<EVP_CIPHER_CTX, LiberarCifrado>;

// Byte 0 is the side, bytes 1 to 3 stay zero, and bytes 4 to 11 hold the counter, highest byte
// first: 258 ends in 1, 2. The side byte keeps two ends with the same key and counter from sharing
// a nonce. GCM loses its protection when a nonce repeats under one key, so callers must not reuse
// a counter.
std::array<std::uint8_t, 12> nonce_de(bool es_crm, std::uint64_t contador) {
  std::array<std::uint8_t, 12> n{};
  n[0] = es_crm ? 2 : 1;
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(contador >> (56 - 8 * i));
  return n;
}

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::expected<LlaveCruda, std::string> llave_en(std::string_view llave) {
  LlaveCruda k;
  auto r = llave_cruda(llave);
  if (!r) return std::unexpected(r.error());
  k.bytes = *r;
  // `r` is a plain array with no wiping destructor, so its copy of the key is cleared by hand.
  OPENSSL_cleanse(r->data(), r->size());
  return k;
}

}  // namespace

Secreto::Secreto(Secreto&& otro) noexcept : texto_(std::move(otro.texto_)) {
  OPENSSL_cleanse(otro.texto_.data(), otro.texto_.size());
  // A moved-from string holds an unspecified value; clearing it leaves the source surely empty.
  otro.texto_.clear();
}

Secreto& Secreto::operator=(Secreto&& otro) noexcept {
  // Without this test, assigning a secret to itself would wipe the text it is meant to keep.
  if (this != &otro) {
    // The old secret is wiped first, because the assignment may release its buffer with the
    // contents still in it.
    OPENSSL_cleanse(texto_.data(), texto_.size());
    texto_ = std::move(otro.texto_);
    OPENSSL_cleanse(otro.texto_.data(), otro.texto_.size());
    otro.texto_.clear();
  }
  return *this;
}

Secreto::~Secreto() { OPENSSL_cleanse(texto_.data(), texto_.size()); }

// These names enter the authenticated data and the presence file names, so changing one breaks the
// link with a side that keeps the old one.
std::string_view lado(bool es_crm) { return es_crm ? "tirsa-crm" : "tirsa-dulvo"; }

std::string json_de(const Mensaje& m) {
  // Fixed key order, which a map-backed object would sort away.
  std::string s = "{\"seq\":" + std::to_string(m.seq) + ",\"tipo\":";
  // `dump` adds the quotes and escapes, and throws on text that is not valid UTF-8; `cerrar`
  // catches that.
  s += nlohmann::json(m.tipo).dump();
  s += ",\"cuerpo\":" + m.cuerpo.dump() + ",\"enviado_at\":";
  s += nlohmann::json(m.enviado_at).dump();
  s += '}';
  return s;
}

std::expected<Mensaje, std::string> mensaje_de(std::string_view texto) {
  const auto fallo = std::unexpected(std::string(SIN_FORMA));
  bool repetida = false;
  std::set<std::string> vistas;
  // The parser would silently keep one of two equal keys, so the callback records the keys of the
  // outermost object and flags a repeat. Depth 1 is that object; keys repeated inside `cuerpo` are
  // not checked. Returning true keeps every value.
  auto vigilar = [&](int profundidad, nlohmann::json::parse_event_t evento, nlohmann::json& valor) {
    if (evento == nlohmann::json::parse_event_t::key && profundidad == 1 && valor.is_string() &&
        !vistas.insert(valor.get<std::string>()).second)
      repetida = true;
    return true;
  };
  // With exceptions off, bad JSON comes back as a discarded value, tested on the next line.
  const auto j = nlohmann::json::parse(texto, vigilar, false);
  if (j.is_discarded() || repetida) return fallo;
  const nlohmann::json *seq, *tipo, *cuerpo, *enviado;
  if (j.is_array()) {
    // The same message is also accepted as an array of exactly four values, in the order seq,
    // tipo, cuerpo, enviado_at.
    if (j.size() != 4) return fallo;
    seq = &j[0], tipo = &j[1], cuerpo = &j[2], enviado = &j[3];
  } else if (j.is_object()) {
    // `j` is const, and reading an absent key from a const object is undefined, so presence is
    // checked first. Extra keys are ignored.
    if (!j.contains("seq") || !j.contains("tipo") || !j.contains("cuerpo") || !j.contains("enviado_at")) return fallo;
    seq = &j["seq"], tipo = &j["tipo"], cuerpo = &j["cuerpo"], enviado = &j["enviado_at"];
  } else {
    return fallo;
  }
  // Refuses negative numbers and also fractions in form, such as 7.0.
  if (!seq->is_number_unsigned() && !(seq->is_number_integer() && seq->get<std::int64_t>() >= 0)) return fallo;
  if (!tipo->is_string() || !enviado->is_string()) return fallo;
  return Mensaje{seq->get<std::uint64_t>(), tipo->get<std::string>(), *cuerpo, enviado->get<std::string>()};
}

bool tipo_valido(std::string_view tipo) {
  // Between 1 and 32 characters, lowercase letters and underscore only. That leaves out "-", ".",
  // "/" and "|", so a type fits in a file name and between the separators of `autenticado`.
  if (tipo.empty() || tipo.size() > 32) return false;
  for (const char c : tipo)
    if (!(c >= 'a' && c <= 'z') && c != '_') return false;
  return true;
}

std::expected<std::array<std::uint8_t, 32>, std::string> llave_cruda(std::string_view llave) {
  // Two digits per byte make 64. Length and alphabet are settled before `decodificar_en`, which
  // therefore gets only well-formed text.
  if (llave.size() != 64) return std::unexpected("la llave del enlace no mide 32 bytes");
  for (const char c : llave)
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f'))
      return std::unexpected("la llave del enlace no es hexadecimal en minúscula");
  std::array<std::uint8_t, 32> bytes{};
  hex::decodificar_en(llave, bytes);
  return bytes;
}

// Number 7 of type "ack" from the CRM gives "TIRSAEN1|tirsa-crm|7|ack". `es_crm` names the sender,
// so a file does not open as if it came from the other direction.
std::string autenticado(bool es_crm, std::uint64_t seq, std::string_view tipo) {
  std::string a(MAGIA);
  a += '|';
  a += lado(es_crm);
  a += '|';
  a += std::to_string(seq);
  a += '|';
  a += tipo;
  return a;
}

std::expected<std::string, std::string> cerrar(std::string_view llave, bool es_crm, const Mensaje& m,
                                               std::uint64_t nonce) {
  if (!tipo_valido(m.tipo)) return std::unexpected("tipo de mensaje inválido");
  std::string claro;
  try {
    claro = json_de(m);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("no se pudo armar el mensaje: ") + e.what());
  }
  if (claro.size() > MAXIMO_JSON) return std::unexpected("mensaje demasiado grande");
  auto k = llave_en(llave);
  if (!k) return std::unexpected(k.error());
  const auto n = nonce_de(es_crm, nonce);
  const auto aad = autenticado(es_crm, m.seq, m.tipo);

  std::string sobre(MAGIA);
  sobre.append(reinterpret_cast<const char*>(n.data()), n.size());
  // 20 is the magic plus the nonce, and 16 is the tag: 100 bytes of JSON make a file of 136.
  sobre.resize(20 + claro.size() + 16);
  auto* salida = reinterpret_cast<unsigned char*>(sobre.data());
  Cifrado ctx(EVP_CIPHER_CTX_new());
  int largo = 0, fin = 0;
  // The order matters: nonce length before key and nonce, authenticated data (null output) before
  // the text, and the tag only after the final step. GCM adds no padding, so the output must be as
  // long as the input. The first failure stops the chain.
  const bool bien = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
                    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k->bytes.data(), n.data()) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), nullptr, &largo, u8(aad), static_cast<int>(aad.size())) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), salida + 20, &largo, u8(claro), static_cast<int>(claro.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), salida + 20 + largo, &fin) == 1 &&
                    static_cast<std::size_t>(largo + fin) == claro.size() &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, salida + 20 + claro.size()) == 1;
  // Wiped before the result is looked at, so success and failure both pass through here.
  OPENSSL_cleanse(claro.data(), claro.size());
  if (!bien) return std::unexpected("no se pudo cerrar el sobre del enlace");
  return sobre;
}

std::expected<Mensaje, std::string> abrir(std::string_view llave, bool es_crm, std::uint64_t seq, std::string_view tipo,
                                          std::string_view archivo) {
  // The minimum length also keeps the subtractions below from wrapping around on a short file.
  if (archivo.size() < SOBRE || archivo.substr(0, MAGIA.size()) != MAGIA)
    return std::unexpected("el archivo no es un sobre del enlace");
  if (archivo.size() > MAXIMO_ARCHIVO) return std::unexpected("mensaje demasiado grande");
  auto k = llave_en(llave);
  if (!k) return std::unexpected(k.error());
  const auto aad = autenticado(es_crm, seq, tipo);
  const auto cifrado = archivo.substr(20, archivo.size() - SOBRE);
  std::string etiqueta(archivo.substr(archivo.size() - 16));
  std::string claro(cifrado.size(), '\0');
  auto* salida = reinterpret_cast<unsigned char*>(claro.data());
  Cifrado ctx(EVP_CIPHER_CTX_new());
  int largo = 0, fin = 0;
  // The nonce is read from the file, and the expected tag must be set before the final step, which
  // is where it is verified. Until that succeeds, the bytes in `claro` are unauthenticated.
  const bool bien = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
                    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k->bytes.data(), u8(archivo.substr(8, 12))) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), nullptr, &largo, u8(aad), static_cast<int>(aad.size())) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), salida, &largo, u8(cifrado), static_cast<int>(cifrado.size())) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, etiqueta.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), salida + largo, &fin) == 1;
  // A failed opening leaves entries in OpenSSL's error queue, which `azar_hex` could later report
  // as the cause of its own failure.
  ERR_clear_error();
  if (!bien) {
    OPENSSL_cleanse(claro.data(), claro.size());
    return std::unexpected(std::string(NO_ABRE));
  }
  auto m = mensaje_de(claro);
  OPENSSL_cleanse(claro.data(), claro.size());
  if (!m) return m;
  // The tag vouches for the number and type the sealer declared; this checks that the JSON inside
  // says the same.
  if (m->seq != seq || m->tipo != tipo) return std::unexpected("el mensaje no coincide con su archivo");
  return m;
}

// Base32 without padding signs. 256 bits make 51 full groups of five and one bit over, so the
// plain text has 52 characters, shown as 13 groups of four joined by 12 dashes: 65 characters in
// all.
std::string Codigo::texto(std::span<const std::uint8_t, 32> bytes) {
  constexpr std::string_view ALFABETO = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string plano;
  std::uint32_t acumulado = 0;
  int bits = 0;
  for (const std::uint8_t b : bytes) {
    // At most 4 bits wait from the previous byte, so no more than 12 matter at once; older ones
    // shift off the top harmlessly.
    acumulado = (acumulado << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      plano += ALFABETO[(acumulado >> bits) & 31];
    }
  }
  // The leftover bit is moved to the top of its group of five with zeros after it, so the last
  // character is always "A" or "Q".
  if (bits > 0) plano += ALFABETO[(acumulado << (5 - bits)) & 31];
  std::string texto;
  for (std::size_t i = 0; i < plano.size(); i += 4) {
    if (i > 0) texto += '-';
    texto += plano.substr(i, 4);
  }
  OPENSSL_cleanse(plano.data(), plano.size());
  acumulado = 0;
  return texto;
}

// Derivation depends only on the code's bytes and two constants, so both ends reach the same key
// from the same code without sending it.
Secreto Codigo::llave_hex(std::span<const std::uint8_t, 32> bytes) {
  std::array<std::uint8_t, 32> llave{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can be released at once,
  // even when it is null.
  EVP_KDF_free(kdf);
  // A writable array because the parameter constructor takes a non-const pointer; the length 0
  // passed with it means "measure the string".
  char resumen[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, resumen, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(bytes.data()), bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(SAL_EMPAREJAMIENTO.data()),
                                        SAL_EMPAREJAMIENTO.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(INFO_LLAVE.data()), INFO_LLAVE.size()),
      OSSL_PARAM_construct_end()};
  const bool bien = ctx && EVP_KDF_derive(ctx, llave.data(), llave.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  // HKDF over a fixed digest fails only when the library itself is broken; an empty key then fails every use.
  Secreto s(bien ? hex::codificar(llave) : std::string());
  OPENSSL_cleanse(llave.data(), llave.size());
  return s;
}

std::string huella(std::string_view bytes) {
  const auto d = hex::resumen_sha256(bytes);
  // Keeps the first 8 of the digest's 32 bytes, enough for 16 hexadecimal digits.
  return hex::codificar(std::span<const std::uint8_t>(d.data(), 8));
}

// `n` counts bytes, not characters: 6 gives 12 digits. A failing generator is returned as an
// error, so callers stop rather than go on with the zero-filled buffer.
std::expected<std::string, std::string> azar_hex(std::size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    const unsigned long e = ERR_get_error();
    // The error queue may be empty, and this text then stands in for the library's.
    char texto[256] = "error desconocido";
    if (e != 0) ERR_error_string_n(e, texto, sizeof texto);
    return std::unexpected(std::string("el CSPRNG del sistema falló: ") + texto);
  }
  return hex::codificar(bytes);
}

}  // namespace enlace
