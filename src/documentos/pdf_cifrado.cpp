#include "src/documentos/pdf_cifrado.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "src/documentos/pdf_fuentes.h"
#include "src/documentos/plazo.h"

namespace pdf {

namespace {

// The padding that stands for the missing bytes of a password (all of them for the empty one).
constexpr char RELLENO_DATOS[] = {'\x28', '\xBF', '\x4E', '\x5E', '\x4E', '\x75', '\x8A', '\x41',
                                  '\x64', '\x00', '\x4E', '\x56', '\xFF', '\xFA', '\x01', '\x08',
                                  '\x2E', '\x2E', '\x00', '\xB6', '\xD0', '\x68', '\x3E', '\x80',
                                  '\x2F', '\x0C', '\xA9', '\xFE', '\x64', '\x53', '\x69', '\x7A'};
constexpr std::string_view RELLENO(RELLENO_DATOS, sizeof RELLENO_DATOS);

// Fetched once each: an implicit fetch on every call costs more than the digest of a short input.
const EVP_MD* md5() {
  static EVP_MD* const algoritmo = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return algoritmo;
}
const EVP_MD* sha384() {
  static EVP_MD* const algoritmo = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  return algoritmo;
}
const EVP_MD* sha512() {
  static EVP_MD* const algoritmo = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  return algoritmo;
}

// The digest of the pieces one after another; empty when libcrypto lacks the algorithm.
std::string resumen(const EVP_MD* algoritmo, std::initializer_list<std::string_view> piezas) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> contexto(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string r(EVP_MAX_MD_SIZE, '\0');
  unsigned int largo = 0;
  bool bien = algoritmo != nullptr && contexto != nullptr && EVP_DigestInit_ex(contexto.get(), algoritmo, nullptr) == 1;
  for (const std::string_view p : piezas) bien = bien && EVP_DigestUpdate(contexto.get(), p.data(), p.size()) == 1;
  bien = bien && EVP_DigestFinal_ex(contexto.get(), reinterpret_cast<unsigned char*>(r.data()), &largo) == 1;
  r.resize(bien ? largo : 0);
  return r;
}

std::string sha256(std::initializer_list<std::string_view> piezas) {
  const std::array<std::uint8_t, 32> r = hex::resumen_sha256_de(std::span(piezas.begin(), piezas.size()));
  return {reinterpret_cast<const char*>(r.data()), r.size()};
}

// AES-CBC over whole blocks without padding, the key's size choosing AES-128 or AES-256; empty when the data is not
// whole blocks or libcrypto fails.
std::string aes_cbc(bool cifrar, std::string_view llave, std::string_view iv, std::string_view datos) {
  static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  const EVP_CIPHER* cifra = llave.size() == 16 ? aes128 : llave.size() == 32 ? aes256 : nullptr;
  if (cifra == nullptr || iv.size() != 16 || datos.size() % 16 != 0) return {};
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string r(datos.size() + 16, '\0');
  int escritos = 0, finales = 0;
  auto* salida = reinterpret_cast<unsigned char*>(r.data());
  const bool bien =
      ctx != nullptr &&
      EVP_CipherInit_ex2(ctx.get(), cifra, reinterpret_cast<const unsigned char*>(llave.data()),
                         reinterpret_cast<const unsigned char*>(iv.data()), cifrar ? 1 : 0, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
      EVP_CipherUpdate(ctx.get(), salida, &escritos, reinterpret_cast<const unsigned char*>(datos.data()),
                       static_cast<int>(datos.size())) == 1 &&
      EVP_CipherFinal_ex(ctx.get(), salida + escritos, &finales) == 1;
  r.resize(bien ? static_cast<std::size_t>(escritos + finales) : 0);
  return r;
}

// AES data as PDF stores it: a 16-byte IV, then CBC blocks whose last one carries PKCS#7 padding. A stream whose end
// was found by its keyword keeps the line end before it, so bytes past the last whole block are dropped; padding
// that does not check out is left in place.
std::string aes_pdf(std::string_view llave, std::string_view datos) {
  if (datos.size() < 32) return {};
  const std::string_view cuerpo = datos.substr(16, (datos.size() - 16) / 16 * 16);
  std::string r = aes_cbc(false, llave, datos.substr(0, 16), cuerpo);
  if (r.empty()) return r;
  const std::size_t relleno = static_cast<unsigned char>(r.back());
  if (relleno >= 1 && relleno <= 16 &&
      std::all_of(r.end() - static_cast<std::ptrdiff_t>(relleno), r.end(),
                  [&](char c) { return static_cast<unsigned char>(c) == relleno; }))
    r.resize(r.size() - relleno);
  return r;
}

// A string value of the encryption dictionary: a literal or hexadecimal string, not a dictionary.
std::optional<std::string> cadena_de(std::string_view dict, std::string_view clave) {
  const std::optional<std::string_view> v = valor(dict, clave);
  if (!v || v->starts_with("<<") || (!v->starts_with('(') && !v->starts_with('<'))) return std::nullopt;
  return cadena_pdf(*v);
}

// The cipher of a crypt filter named by /StmF or /StrF; none for a filter or a method that is not read.
std::optional<Cifra> cifra_de(std::string_view dict, std::string_view clave) {
  const std::string filtro = nombre(dict, clave).value_or("Identity");
  if (filtro == "Identity") return Cifra::Ninguna;
  const std::optional<std::string_view> filtros = valor(dict, "CF");
  if (!filtros || !filtros->starts_with("<<")) return std::nullopt;
  const std::optional<std::string_view> f = valor(*filtros, filtro);
  if (!f || !f->starts_with("<<")) return std::nullopt;
  const std::string metodo = nombre(*f, "CFM").value_or("None");
  if (metodo == "None") return Cifra::Ninguna;
  if (metodo == "V2") return Cifra::Rc4;
  if (metodo == "AESV2") return Cifra::Aes128;
  if (metodo == "AESV3") return Cifra::Aes256;
  return std::nullopt;
}

// The file key of revisions 2 to 4 for the empty password: the MD5 of the padding, /O, /P, the first identifier
// (and, in revision 4 with clear metadata, four 0xFF bytes), hashed 50 times more from revision 3 on.
std::string llave_md5(std::string_view o, std::int64_t p, std::string_view id, std::int64_t r, std::size_t largo,
                      bool metadatos) {
  const auto permisos = static_cast<std::uint32_t>(p);
  const char bytes_p[4] = {static_cast<char>(permisos & 0xFF), static_cast<char>(permisos >> 8 & 0xFF),
                           static_cast<char>(permisos >> 16 & 0xFF), static_cast<char>(permisos >> 24 & 0xFF)};
  const std::string_view sin_metadatos = r >= 4 && !metadatos ? "\xFF\xFF\xFF\xFF" : "";
  std::string h = resumen(md5(), {RELLENO, o.substr(0, 32), std::string_view(bytes_p, 4), id, sin_metadatos});
  if (h.size() < largo) return {};
  if (r >= 3)
    for (int i = 0; i < 50; ++i) h = resumen(md5(), {std::string_view(h).substr(0, largo)});
  h.resize(std::min(h.size(), largo));
  return h;
}

// Whether `llave` is the key of the empty password: /U is the padding under the key (revision 2), or the first 16
// bytes of /U are the MD5 of the padding and the identifier under the key and 19 variations of it (revisions 3, 4).
bool abre_md5(std::string_view llave, std::string_view u, std::string_view id, std::int64_t r) {
  if (llave.empty()) return false;
  if (r == 2) return rc4(llave, RELLENO) == u.substr(0, 32);
  std::string x = rc4(llave, resumen(md5(), {RELLENO, id}));
  std::string variada(llave);
  for (int i = 1; i <= 19; ++i) {
    for (std::size_t k = 0; k < llave.size(); ++k) variada[k] = static_cast<char>(llave[k] ^ i);
    x = rc4(variada, x);
  }
  return x.size() >= 16 && x.substr(0, 16) == u.substr(0, 16);
}

// The hash of revision 6 for the empty password: SHA-256 of the salt, then rounds of AES-128 over 64 copies of the
// hash, each rehashed with SHA-256, -384 or -512 by its first 16 bytes modulo 3, at least 64 rounds and until the
// last byte of a round's output says stop. Revision 5 is the first SHA-256 alone.
std::string hash_aes(std::string_view sal, std::int64_t r) {
  std::string k = sha256({sal});
  if (r == 5) return k;
  std::string e;
  for (int i = 0; i < 64 || static_cast<int>(static_cast<unsigned char>(e.back())) > i - 32; ++i) {
    std::string copias;
    copias.reserve(64 * k.size());
    for (int n = 0; n < 64; ++n) copias += k;
    e = aes_cbc(true, std::string_view(k).substr(0, 16), std::string_view(k).substr(16, 16), copias);
    if (e.size() < 16) return {};
    unsigned suma = 0;
    for (std::size_t n = 0; n < 16; ++n) suma += static_cast<unsigned char>(e[n]);
    k = suma % 3 == 0 ? sha256({e}) : resumen(suma % 3 == 1 ? sha384() : sha512(), {e});
    if (k.size() < 32) return {};
  }
  k.resize(32);
  return k;
}

// The text with each of its strings, literal or hexadecimal, written as the hexadecimal string of what `cambiar`
// makes of its bytes; none when the text holds no string.
template <typename F>
std::optional<std::string> con_cadenas(std::string_view t, F&& cambiar) {
  std::string r;
  std::size_t copiado = 0;
  bool alguna = false;
  for (std::size_t i = 0; i < t.size();) {
    if (t.substr(i, 2) == "<<") {
      i += 2;
    } else if (t[i] == '(' || t[i] == '<') {
      const std::optional<Token> s = leer_objeto(t, i);
      if (!s) break;
      r.append(t.substr(copiado, i - copiado));
      r += '<';
      r += hex::codificar(cambiar(cadena_pdf(s->texto)));
      r += '>';
      i = copiado = s->fin;
      alguna = true;
    } else {
      ++i;
    }
  }
  if (!alguna) return std::nullopt;
  r.append(t.substr(copiado));
  return r;
}

// The trailer that names the encryption: of the trailer dictionaries and cross-reference streams that carry
// /Encrypt, the last one in the file.
std::optional<std::string_view> trailer_cifrado(std::string_view bytes, const Indice& indice) {
  std::optional<std::string_view> elegido;
  std::size_t donde = 0;
  const auto candidato = [&](std::string_view dict, std::size_t pos) {
    if (valor(dict, "Encrypt") && (!elegido || pos >= donde)) {
      elegido = dict;
      donde = pos;
    }
  };
  std::vector<std::size_t> marcas;
  for (std::size_t pos = bytes.find("trailer"); pos != std::string_view::npos; pos = bytes.find("trailer", pos + 7)) {
    extraccion::comprobar_plazo();
    marcas.push_back(pos);
  }
  // Each trailer measured no further than the next one, so that unclosed ones cannot each run to the end.
  for (std::size_t k = 0; k < marcas.size(); ++k) {
    extraccion::comprobar_plazo();
    const std::size_t fin = k + 1 < marcas.size() ? marcas[k + 1] : bytes.size();
    const std::optional<Token> t = leer_objeto(bytes.substr(0, fin), marcas[k] + 7);
    if (t && t->texto.starts_with("<<")) candidato(t->texto, marcas[k]);
  }
  for (const auto& [numero, o] : indice) {
    extraccion::comprobar_plazo();
    if (o.dict.data() < bytes.data() || o.dict.data() >= bytes.data() + bytes.size()) continue;
    if (nombre(o.dict, "Type") == "XRef") candidato(o.dict, static_cast<std::size_t>(o.dict.data() - bytes.data()));
  }
  return elegido;
}

}  // namespace

std::string rc4(std::string_view llave, std::string_view datos) {
  std::string r(datos);
  if (llave.empty()) return r;
  std::array<std::uint8_t, 256> s;
  for (std::size_t i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + s[i] + static_cast<std::uint8_t>(llave[i % llave.size()]));
    std::swap(s[i], s[j]);
  }
  std::uint8_t a = 0, b = 0;
  for (char& c : r) {
    a = static_cast<std::uint8_t>(a + 1);
    b = static_cast<std::uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    c = static_cast<char>(static_cast<std::uint8_t>(c) ^ s[static_cast<std::uint8_t>(s[a] + s[b])]);
  }
  return r;
}

std::optional<Cerradura> Cerradura::abrir(std::string_view dict, std::string_view id) {
  if (nombre(dict, "Filter") != "Standard") return std::nullopt;
  const std::int64_t v = entero(dict, "V").value_or(0), r = entero(dict, "R").value_or(0);
  const std::optional<std::string> o = cadena_de(dict, "O"), u = cadena_de(dict, "U");
  if (!o || !u) return std::nullopt;
  Cerradura c;
  if ((v == 1 || v == 2 || v == 4) && r >= 2 && r <= 4 && (v == 4) == (r == 4)) {
    if (o->size() < 32 || u->size() < 32) return std::nullopt;
    std::size_t largo = 16;
    if (v == 4) {
      const std::optional<Cifra> cadenas = cifra_de(dict, "StrF"), flujos = cifra_de(dict, "StmF");
      if (!cadenas || !flujos || cadenas == Cifra::Aes256 || flujos == Cifra::Aes256) return std::nullopt;
      c.cadenas_ = *cadenas;
      c.flujos_ = *flujos;
      c.metadatos_ = valor(dict, "EncryptMetadata") != "false";
    } else {
      const std::int64_t bits = entero(dict, "Length").value_or(40);
      if (v == 2 && (bits < 40 || bits > 128 || bits % 8 != 0)) return std::nullopt;
      largo = v == 1 || r == 2 ? 5 : static_cast<std::size_t>(bits / 8);
      c.cadenas_ = c.flujos_ = Cifra::Rc4;
    }
    c.llave_ = llave_md5(*o, entero(dict, "P").value_or(0), id, r, largo, c.metadatos_);
    if (!abre_md5(c.llave_, *u, id, r)) return std::nullopt;
    return c;
  }
  if (v == 5 && (r == 5 || r == 6)) {
    const std::optional<std::string> ue = cadena_de(dict, "UE");
    if (u->size() < 48 || !ue || ue->size() < 32) return std::nullopt;
    const std::optional<Cifra> cadenas = cifra_de(dict, "StrF"), flujos = cifra_de(dict, "StmF");
    const auto leida = [](std::optional<Cifra> x) { return x == Cifra::Ninguna || x == Cifra::Aes256; };
    if (!leida(cadenas) || !leida(flujos)) return std::nullopt;
    // /U: the hash of the password with its validation salt (bytes 32 to 39), then the key salt (40 to 47).
    const std::string_view uv(*u);
    const std::string prueba = hash_aes(uv.substr(32, 8), r);
    if (prueba.size() < 32 || prueba.substr(0, 32) != uv.substr(0, 32)) return std::nullopt;
    const std::string intermedia = hash_aes(uv.substr(40, 8), r);
    c.llave_ = aes_cbc(false, std::string_view(intermedia).substr(0, 32), std::string(16, '\0'),
                       std::string_view(*ue).substr(0, 32));
    if (c.llave_.size() != 32) return std::nullopt;
    c.cadenas_ = *cadenas;
    c.flujos_ = *flujos;
    c.metadatos_ = valor(dict, "EncryptMetadata") != "false";
    return c;
  }
  return std::nullopt;
}

std::string Cerradura::descifrar(Cifra cifra, std::uint64_t numero, std::uint64_t generacion,
                                 std::string_view datos) const {
  if (cifra == Cifra::Ninguna) return std::string(datos);
  if (cifra == Cifra::Aes256) return aes_pdf(llave_, datos);
  // RC4 and AES-128 take a key of their own for each object: the file key, the low three bytes of its number and
  // the low two of its generation, and for AES the bytes "sAlT", through MD5.
  const char sufijo[5] = {static_cast<char>(numero & 0xFF), static_cast<char>(numero >> 8 & 0xFF),
                          static_cast<char>(numero >> 16 & 0xFF), static_cast<char>(generacion & 0xFF),
                          static_cast<char>(generacion >> 8 & 0xFF)};
  std::string propia =
      resumen(md5(), {llave_, std::string_view(sufijo, 5), cifra == Cifra::Aes128 ? std::string_view("sAlT") : ""});
  propia.resize(std::min<std::size_t>(propia.size(), std::min<std::size_t>(llave_.size() + 5, 16)));
  return cifra == Cifra::Rc4 ? rc4(propia, datos) : aes_pdf(propia, datos);
}

std::string Cerradura::cadena(std::uint64_t numero, std::uint64_t generacion, std::string_view datos) const {
  return descifrar(cadenas_, numero, generacion, datos);
}

std::string Cerradura::flujo(std::uint64_t numero, std::uint64_t generacion, std::string_view datos) const {
  return descifrar(flujos_, numero, generacion, datos);
}

bool descifrar(std::string_view bytes, Indice& indice, std::deque<std::string>& guardados) {
  const std::optional<std::string_view> trailer = trailer_cifrado(bytes, indice);
  if (!trailer) return false;
  const std::string_view encrypt = *valor(*trailer, "Encrypt");
  std::string_view dict;
  std::optional<std::uint64_t> propio;
  if (encrypt.starts_with("<<")) {
    dict = encrypt;
  } else if (const std::optional<std::uint64_t> n = referencia(*trailer, "Encrypt")) {
    const auto o = indice.find(*n);
    if (o == indice.end()) return false;
    dict = o->second.dict;
    propio = n;
  } else {
    return false;
  }
  std::string id;
  if (const std::optional<std::string_view> ids = valor(*trailer, "ID"); ids && ids->starts_with('['))
    if (const std::optional<Token> primero = leer_objeto(*ids, 1);
        primero && (primero->texto.starts_with('(') || primero->texto.starts_with('<')))
      id = cadena_pdf(primero->texto);
  const std::optional<Cerradura> cerradura = Cerradura::abrir(dict, id);
  if (!cerradura) return false;

  for (auto& [numero, o] : indice) {
    extraccion::comprobar_plazo();
    if (numero == propio) continue;
    const std::optional<std::string> tipo = nombre(o.dict, "Type");
    if (tipo == "XRef") continue;
    const std::optional<std::string_view> filtro = valor(o.dict, "Filter");
    // A stream with a crypt filter of its own says itself how it is encrypted; the default one leaves it clear.
    const bool flujo_propio = filtro && filtro->find("/Crypt") != std::string_view::npos;
    const bool flujo_claro =
        cerradura->flujos() == Cifra::Ninguna || flujo_propio || (tipo == "Metadata" && !cerradura->metadatos());
    if (cerradura->cadenas() != Cifra::Ninguna) {
      const auto abrir_cadena = [&](std::string_view c) { return cerradura->cadena(numero, o.generacion, c); };
      if (std::optional<std::string> claro = con_cadenas(o.dict, abrir_cadena)) {
        guardados.push_back(std::move(*claro));
        o.dict = guardados.back();
      }
    }
    if (o.flujo && !flujo_claro) {
      guardados.push_back(cerradura->flujo(numero, o.generacion, *o.flujo));
      o.flujo = guardados.back();
    }
  }
  return true;
}

}  // namespace pdf
