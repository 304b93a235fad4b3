// Minisign keys and signatures, read and checked: Ed25519 over the BLAKE2b-512 digest of the signed bytes, with
// the key id and the trusted comment that a second signature binds to the first. Only the pre-hashed algorithm is
// accepted. Pure and thread-safe; every outside text is checked before it is used.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace minisign {

using IdClave = std::array<std::uint8_t, 8>;

struct ClavePublica {
  IdClave id{};
  std::array<std::uint8_t, 32> clave{};
};

struct Firma {
  IdClave id{};
  std::array<std::uint8_t, 64> firma{};         // over BLAKE2b-512 of the signed bytes
  std::string comentario_confiable;             // the text after "trusted comment: "
  std::array<std::uint8_t, 64> firma_global{};  // over `firma` followed by the trusted comment
};

// A public key in any of its usual texts: the key file ("untrusted comment: …" and the key line), that file's
// text in Base64 (the updater setting's form) or the bare key line.
std::expected<ClavePublica, std::string> leer_clave(std::string_view texto);

// A signature file's four lines, or that text in Base64 (the form an update manifest carries).
std::expected<Firma, std::string> leer_firma(std::string_view texto);

// Whether `firma` signs `datos` with `clave`: same key id, valid signature of the digest, valid signature of the
// trusted comment. The trusted comment on success.
std::expected<std::string, std::string> verificar(std::string_view datos, const Firma& firma,
                                                  const ClavePublica& clave);

// The same for a file's bytes, read in blocks.
std::expected<std::string, std::string> verificar_archivo(const std::filesystem::path& archivo, const Firma& firma,
                                                          const ClavePublica& clave);

}  // namespace minisign
