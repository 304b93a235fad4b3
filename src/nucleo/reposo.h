// At-rest protection outside the store: sealed envelopes (AES-256-GCM under HKDF sub-keys of the master key),
// owner-only directories and files, and atomic private writes. Every operation may run on any thread.
//
// Envelope: 8B 54 4C 52 50 00 1A | version 01 | nonce[12] | ciphertext | tag[16]; the associated data is the first
// 8 bytes, 0x1F and the context text. Other programs (the channel child, the companion CRM) read and write it too.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reposo {

using Bytes = std::vector<std::uint8_t>;

// Decodes a lowercase hexadecimal key text.
std::expected<Bytes, std::string> crudos(std::string_view clave_hex);
// The associated data of an envelope: the 8 header bytes, 0x1F, the context.
Bytes autenticado(const std::uint8_t (&cabecera)[8], std::string_view contexto);
// HKDF-SHA256 sub-key of the master key for a purpose label, as 64 lowercase hexadecimal characters.
std::expected<std::string, std::string> derivar_hex(std::string_view maestra_hex, std::string_view etiqueta);

std::expected<Bytes, std::string> cerrar_derivada(std::string_view subclave_hex, std::string_view contexto,
                                                  std::string_view contenido);
std::expected<Bytes, std::string> abrir_derivada(std::string_view subclave_hex, std::string_view contexto,
                                                 std::string_view sobre);
// Whether the bytes look like an envelope: long enough for one and beginning with its 7-byte signature.
bool lleva_firma(std::string_view bytes);

// As above with the containers' sub-key, derived from the master key for each call.
std::expected<Bytes, std::string> cerrar(std::string_view maestra_hex, std::string_view contexto,
                                         std::string_view contenido);
std::expected<Bytes, std::string> abrir(std::string_view maestra_hex, std::string_view contexto,
                                        std::string_view sobre);

// A permissions failure to report at start-up; nothing fills it on this platform.
std::optional<std::string> fallo_de_permisos();

// Overwrites memory that held key material before it is released.
void limpiar(void* datos, std::size_t largo);
inline void limpiar(std::string& s) { limpiar(s.data(), s.size()); }
inline void limpiar(Bytes& b) { limpiar(b.data(), b.size()); }

inline std::string_view como_texto(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace reposo
