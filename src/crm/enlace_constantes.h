// The fixed texts of the sealed mailbox format. Both ends of the mailbox must use exactly these bytes, so they are
// written once, here, in a form the companion's stand-in reads as well: one `inline constexpr` text per line.
#pragma once

#include <string_view>

namespace enlace {

// The first 8 bytes of every sealed file; its last digit is the format's version.
inline constexpr std::string_view MAGIA = "TIRSAEN1";
// HKDF-SHA256 salt and info that turn the pairing code into the mailbox key.
inline constexpr std::string_view SAL_EMPAREJAMIENTO = "tirsa/enlace/crm/emparejado/v1";
inline constexpr std::string_view INFO_LLAVE = "llave-buzon-v1";

static_assert(MAGIA.size() == 8 && SAL_EMPAREJAMIENTO.size() == 30 && INFO_LLAVE.size() == 14);

}  // namespace enlace
