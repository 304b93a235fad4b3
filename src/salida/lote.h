// One dispatch of the outbox: the due rows of an agent, each authorised under the send gates, its media lent to the
// child only for the call, handed to the wire, and its outcome recorded; one "wa_enviado" line per kind and result.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/nucleo/aviso.h"
#include "src/salida/alambre.h"
#include "store/tl_db.h"

namespace salida {

// The loan ceilings: 16 MiB for a document, 5 MiB for the rest.
inline constexpr std::uint64_t TECHO_DOCUMENTO = 16'777'216;
inline constexpr std::uint64_t TECHO_MEDIO = 5'242'880;

struct Resumen {
  std::uint64_t seleccionadas = 0;
  std::uint64_t indespachables = 0;
  std::uint64_t aceptadas = 0;
  std::uint64_t en_vuelo = 0;
  std::uint64_t rechazadas = 0;  // unreadable media files included
  std::uint64_t ambiguas = 0;
  std::uint64_t no_autorizadas = 0;
  std::uint64_t sin_clave = 0;  // media rows left for want of the at-rest key
  bool operator==(const Resumen&) const = default;
};

// `clave`: the at-rest key that opens sealed media, absent when the pump has no media tray.
std::expected<Resumen, std::string> despachar_lote(tl_db::DbOwner& db, std::string_view agente_id,
                                                   std::string_view ahora, Alambre& alambre,
                                                   const std::optional<std::string>& clave, std::int64_t limite,
                                                   aviso::Avisador& avisador);

}  // namespace salida
