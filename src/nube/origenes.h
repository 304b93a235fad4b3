// Where the maker's cloud lives, and the curl that reaches it. The three origins are build settings; the release
// program has no way to change them, nor what curl trusts. Linked test code may aim them at a fake cloud and give
// curl that fake's CA (nube::costura), which nothing in the program itself calls.
#pragma once

#include <optional>
#include <string>

namespace nube {

struct Origenes {
  std::string hospedado;  // the hosted back end: authentication and REST
  std::string api;        // the maker's cloud API
  std::string bandeja;    // the cloud inbox
};

struct Curl {
  std::string programa = "/usr/bin/curl";
  // The only CA bundle curl may trust instead of the system's; never set by the program itself.
  std::optional<std::string> ca = {};
};

// The origins and the curl in force now. Any thread.
Origenes origenes();
Curl curl();

}  // namespace nube

namespace nube::costura {

// For linked test code only. Each replaces what it names until `restablecer`.
void apuntar(Origenes origenes);
void usar(Curl curl);
void restablecer();

}  // namespace nube::costura
