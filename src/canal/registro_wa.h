// WhatsApp traffic and diagnostics in the event log, never with any content: a pass over many messages counts
// (kind, outcome) pairs and writes one summary line per pair when it ends; what the channel child said when it would
// not start is reduced to a fixed category and a line count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/nucleo/cuenta_wa.h"

namespace registro_wa {

// The label of a received record's kind, from what the normaliser makes of it ("texto", "imagen", "audio",
// "nota_de_voz", "video", "sticker", "documento", "ubicacion", "contacto", "reaccion", "encuesta", else "otro").
std::string_view tipo_de_mensaje(const nlohmann::json& record);

struct Publicable {
  std::string_view categoria;  // one of the fixed labels, "otra" when nothing matches
  std::uint64_t lineas = 0;    // non-blank lines of the text
};

// The first rule whose needles all occur in the text gives the category.
Publicable queja_publicable(std::string_view texto);

}  // namespace registro_wa
