/*
 * Reads minisign public keys and signatures and verifies data against them with OpenSSL.
 * leer_clave and leer_firma turn text into fixed-size fields; verificar hashes a buffer and
 * verificar_archivo a file, and both end in verificar_resumen. There two Ed25519 signatures must
 * hold: one over the BLAKE2b-512 digest, the other over the first signature plus the trusted
 * comment. Success returns that comment, and failures come back as messages.
 */
#include "src/actualizador/minisign.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "base/base64.h"

namespace minisign {
namespace {

constexpr std::string_view COMENTARIO = "untrusted comment: ";
constexpr std::string_view CONFIABLE = "trusted comment: ";
// Checked before any decoding, so oversized input is refused without copying it.
constexpr std::size_t LARGO_MAXIMO = 64 * 1024;

// Lines split on "\n", each without a trailing "\r"; a final empty line is dropped.
std::vector<std::string_view> lineas(std::string_view texto) {
  // The pieces are views into texto, whose owner must outlive them. "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> r;
  while (!texto.empty()) {
    const auto fin = texto.find('\n');
    auto linea = texto.substr(0, fin);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    r.push_back(linea);
    // Needed for a last line without "\n": npos + 1 wraps to 0, nothing would be removed and the
    // loop would not end.
    if (fin == std::string_view::npos) break;
    texto.remove_prefix(fin + 1);
  }
  return r;
}

std::string_view recortar(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\r' || t.front() == '\t')) {
    t.remove_prefix(1);
  }
  while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t')) {
    t.remove_suffix(1);
  }
  return t;
}

// The text itself when it already starts with a comment line, else its Base64 decoding when that does.
std::optional<std::string> texto_de_archivo(std::string_view texto) {
  texto = recortar(texto);
  if (texto.starts_with(COMENTARIO)) return std::string(texto);
  // Handles a whole file wrapped in Base64, as the manifest and the built-in settings may carry
  // it. The result is a copy because the decoded text dies with this function.
  auto decodificado = base64::decodificar(texto);
  if (decodificado && recortar(*decodificado).starts_with(COMENTARIO)) return std::string(recortar(*decodificado));
  return std::nullopt;
}

// Copies exactly N bytes without looking at the length; callers check the decoded size first.
template <std::size_t N>
void copiar(std::string_view desde, std::array<std::uint8_t, N>& hacia) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(desde.data()), N, hacia.begin());
}

// This deleter and the next let unique_ptr free the OpenSSL objects on every early return.
struct LiberarMd {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct LiberarClave {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

bool ed25519_valida(const ClavePublica& clave, const std::uint8_t* mensaje, std::size_t largo,
                    const std::array<std::uint8_t, 64>& firma) {
  std::unique_ptr<EVP_PKEY, LiberarClave> k(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, clave.clave.data(), clave.clave.size()));
  std::unique_ptr<EVP_MD_CTX, LiberarMd> c(EVP_MD_CTX_new());
  if (!k || !c) return false;
  // The digest argument stays null because Ed25519 does its own hashing and takes the message in
  // one call.
  if (EVP_DigestVerifyInit(c.get(), nullptr, nullptr, nullptr, k.get()) != 1) return false;
  // Compared with 1 because OpenSSL may also return negative values for errors, which would count
  // as true.
  return EVP_DigestVerify(c.get(), firma.data(), firma.size(), mensaje, largo) == 1;
}

// BLAKE2b-512 fed block by block.
class Resumen {
 public:
  // A failed set-up leaves c_ empty, so agregar and terminar report the failure and the
  // constructor need not throw.
  Resumen() : c_(EVP_MD_CTX_new()) {
    if (c_ && EVP_DigestInit_ex(c_.get(), EVP_blake2b512(), nullptr) != 1) c_.reset();
  }
  bool agregar(const void* datos, std::size_t largo) { return c_ && EVP_DigestUpdate(c_.get(), datos, largo) == 1; }
  // Ends the computation: call it once, after the last agregar. The length check ensures that all
  // 64 bytes were written.
  std::optional<std::array<std::uint8_t, 64>> terminar() {
    std::array<std::uint8_t, 64> r{};
    unsigned int n = 0;
    if (!c_ || EVP_DigestFinal_ex(c_.get(), r.data(), &n) != 1 || n != r.size()) return std::nullopt;
    return r;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, LiberarMd> c_;
};

std::expected<std::string, std::string> verificar_resumen(const std::array<std::uint8_t, 64>& resumen,
                                                          const Firma& firma, const ClavePublica& clave) {
  // The id only tells which key was meant and gives a clearer message; the proof lies in the two
  // checks below.
  if (firma.id != clave.id) return std::unexpected("la firma es de otra clave");
  if (!ed25519_valida(clave, resumen.data(), resumen.size(), firma.firma)) {
    return std::unexpected("la firma no corresponde al contenido");
  }
  // The second signature covers the 64 signature bytes followed by the comment without its prefix:
  // a 20-byte comment makes 84 bytes. It ties the comment to this signature, so neither can be
  // exchanged alone.
  std::vector<std::uint8_t> global(firma.firma.begin(), firma.firma.end());
  global.insert(global.end(), firma.comentario_confiable.begin(), firma.comentario_confiable.end());
  if (!ed25519_valida(clave, global.data(), global.size(), firma.firma_global)) {
    return std::unexpected("el comentario de confianza no está firmado");
  }
  return firma.comentario_confiable;
}

}  // namespace

std::expected<ClavePublica, std::string> leer_clave(std::string_view texto) {
  if (texto.size() > LARGO_MAXIMO) return std::unexpected("la clave pública es demasiado larga");
  std::string linea;
  // Accepts a two-line key file, plain or in Base64, or else just the key line itself.
  if (auto archivo = texto_de_archivo(texto)) {
    const auto ls = lineas(*archivo);
    if (ls.size() != 2) return std::unexpected("la clave pública no tiene dos líneas");
    linea = std::string(ls[1]);
  } else {
    linea = std::string(recortar(texto));
  }
  const auto bytes = base64::decodificar(linea);
  // 42 bytes are 2 of algorithm mark, 8 of key id and 32 of key, cut at offsets 0, 2 and 10 below.
  if (!bytes || bytes->size() != 42) return std::unexpected("la clave pública no es válida");
  if (bytes->substr(0, 2) != "Ed") return std::unexpected("la clave pública no es Ed25519");
  ClavePublica r;
  copiar(std::string_view(*bytes).substr(2, 8), r.id);
  copiar(std::string_view(*bytes).substr(10, 32), r.clave);
  return r;
}

std::expected<Firma, std::string> leer_firma(std::string_view texto) {
  if (texto.size() > LARGO_MAXIMO) return std::unexpected("la firma es demasiado larga");
  const auto archivo = texto_de_archivo(texto);
  if (!archivo) return std::unexpected("la firma no es un archivo de firma");
  // The lines view into archivo, which therefore has to live until the fields are copied. Expected
  // are a comment, the signature, the trusted comment and the global signature.
  const auto ls = lineas(*archivo);
  if (ls.size() != 4 || !ls[2].starts_with(CONFIABLE)) return std::unexpected("la firma no tiene sus cuatro líneas");
  const auto firma = base64::decodificar(ls[1]);
  // 74 bytes are 2 of algorithm mark, 8 of key id and 64 of signature. The mark here is "ED",
  // while a key carries "Ed"; the case matters.
  if (!firma || firma->size() != 74) return std::unexpected("la firma no es válida");
  // Only the pre-hashed form: the legacy one signs the whole file in memory and is refused.
  if (firma->substr(0, 2) != "ED") return std::unexpected("la firma no usa el algoritmo esperado");
  const auto global = base64::decodificar(ls[3]);
  if (!global || global->size() != 64) return std::unexpected("la firma del comentario no es válida");
  Firma r;
  copiar(std::string_view(*firma).substr(2, 8), r.id);
  copiar(std::string_view(*firma).substr(10, 64), r.firma);
  // The prefix is cut off because the global signature does not cover it.
  r.comentario_confiable = std::string(ls[2].substr(CONFIABLE.size()));
  copiar(std::string_view(*global), r.firma_global);
  return r;
}

std::expected<std::string, std::string> verificar(std::string_view datos, const Firma& firma,
                                                  const ClavePublica& clave) {
  // The signature is over the digest, so the data is hashed first, whole and unaltered; a changed
  // line end would already break it.
  Resumen resumen;
  if (!resumen.agregar(datos.data(), datos.size())) return std::unexpected("no se pudo calcular el resumen");
  const auto r = resumen.terminar();
  if (!r) return std::unexpected("no se pudo calcular el resumen");
  return verificar_resumen(*r, firma, clave);
}

std::expected<std::string, std::string> verificar_archivo(const std::filesystem::path& archivo, const Firma& firma,
                                                          const ClavePublica& clave) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(archivo.c_str(), "rb"), std::fclose);
  if (!f) return std::unexpected("no se pudo leer el paquete");
  Resumen resumen;
  // Reads 65536 bytes at a time, so memory use does not grow with the package.
  std::vector<char> bloque(1 << 16);
  std::size_t n;
  while ((n = std::fread(bloque.data(), 1, bloque.size(), f.get())) > 0) {
    if (!resumen.agregar(bloque.data(), n)) return std::unexpected("no se pudo calcular el resumen");
  }
  // fread returns 0 both at the end and on an error; without this test a broken read would be
  // reported as a wrong signature.
  if (std::ferror(f.get())) return std::unexpected("no se pudo leer el paquete");
  const auto r = resumen.terminar();
  if (!r) return std::unexpected("no se pudo calcular el resumen");
  return verificar_resumen(*r, firma, clave);
}

}  // namespace minisign
