// The standard security handler of encrypted PDF files, opened with the empty open password: a file that only an
// owner password restricts (printing, editing, copying) reads like any other, while one that asks for a password to
// be opened stays shut. Revisions 2 to 6: RC4 of 40 to 128 bits, AES-128 and AES-256 with their crypt filters. The
// digests and AES come from libcrypto; RC4 is written here, since OpenSSL 3 keeps it out of its default provider.
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "src/documentos/pdf_objetos.h"

namespace pdf {

// How one kind of data, strings or streams, is encrypted.
enum class Cifra { Ninguna, Rc4, Aes128, Aes256 };

// The file key of one encrypted file and how its strings and streams are encrypted.
class Cerradura {
 public:
  // The handler of the encryption dictionary `dict` of a file whose first identifier is `id`, opened with the empty
  // password; none when that password does not open it, or when the handler is not the standard one or has a
  // version or revision that is not read.
  static std::optional<Cerradura> abrir(std::string_view dict, std::string_view id);

  // The plain bytes of a string or a stream of object `numero` `generacion`.
  std::string cadena(std::uint64_t numero, std::uint64_t generacion, std::string_view datos) const;
  std::string flujo(std::uint64_t numero, std::uint64_t generacion, std::string_view datos) const;

  Cifra cadenas() const { return cadenas_; }
  Cifra flujos() const { return flujos_; }
  // False when the metadata streams were left in the clear.
  bool metadatos() const { return metadatos_; }

 private:
  std::string descifrar(Cifra cifra, std::uint64_t numero, std::uint64_t generacion, std::string_view datos) const;

  std::string llave_;
  Cifra cadenas_ = Cifra::Ninguna, flujos_ = Cifra::Ninguna;
  bool metadatos_ = true;
};

// RC4 of `datos` under `llave`: encrypting and decrypting are the same.
std::string rc4(std::string_view llave, std::string_view datos);

// Decrypts, for a file that declares encryption, every string and stream of the objects of its index (built by
// `objetos`, before the object streams are unpacked: the objects packed in them are not encrypted again), except the
// encryption dictionary itself and cross-reference streams, which never are. The plain bytes are kept in `guardados`,
// which must outlive the index. False when the file cannot be opened with the empty password or its handler is not
// read; the index may then hold some objects already decrypted.
bool descifrar(std::string_view bytes, Indice& indice, std::deque<std::string>& guardados);

}  // namespace pdf
