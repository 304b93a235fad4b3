// Absolute URLs of the secure web scheme, parsed and serialised as the WHATWG URL Standard does for a special
// scheme, with no base URL. Only "https" is parsed: every other scheme, or a text without one, gives nothing.
//
// The input is expected without ASCII tab, line feed, carriage return, leading or trailing C0 controls or spaces
// (the standard strips those first; callers here refuse them before parsing).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url {

struct Url {
  std::string usuario;  // percent-encoded; empty when none
  std::string clave;    // percent-encoded; empty when none
  std::string host;     // serialised: a domain in ASCII, dotted IPv4, or [IPv6]
  std::string href;     // the whole serialisation
};

std::optional<Url> analizar_https(std::string_view texto);

}  // namespace url
