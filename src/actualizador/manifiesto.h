// The update manifest: which version is published and where this platform's package is, with the package's
// signature. Its own signature is checked by the updater before it is read. Pure and thread-safe.
//
//   {"version": "0.21.29", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<minisign signature, Base64>"}}}
#pragma once

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace manifiesto {

// A release version: three decimal numbers without leading zeros.
struct Version {
  unsigned long mayor = 0, menor = 0, parche = 0;
  auto operator<=>(const Version&) const = default;
};
std::optional<Version> leer_version(std::string_view texto);

struct Manifiesto {
  std::string version;  // as published, already checked by leer_version
  std::string notas;
  std::string fecha;
  std::string url;    // HTTPS only
  std::string firma;  // the package's signature text, as published
};

// The manifest's entry for `plataforma`, or why it cannot be used.
std::expected<Manifiesto, std::string> leer(std::string_view texto, std::string_view plataforma);

}  // namespace manifiesto
