// WhatsApp traffic and diagnostics in the event log, never with any content: a pass over many messages counts
// (kind, outcome) pairs and writes one summary line per pair when it ends; what the channel child said when it would
// not start is reduced to a fixed category and a line count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace registro_wa {

// The label of a received record's kind, from what the normaliser makes of it ("texto", "imagen", "audio",
// "nota_de_voz", "video", "sticker", "documento", "ubicacion", "contacto", "reaccion", "encuesta", else "otro").
std::string_view tipo_de_mensaje(const nlohmann::json& record);

// One pass's tally. Its texts are held by reference, so every label counted must outlive the tally (the modules that
// count use fixed label texts). The lines are written when the tally is released, whichever way the pass ends; a
// tally that counted nothing writes nothing. Belongs to the one thread of its pass.
class Cuenta {
 public:
  struct Fila {
    std::string_view tipo;
    std::string_view resultado;
    std::uint64_t cantidad;
  };

  explicit Cuenta(std::string_view evento) : evento_(evento) {}
  ~Cuenta();
  Cuenta(const Cuenta&) = delete;
  Cuenta& operator=(const Cuenta&) = delete;

  // Counts one message under (tipo, resultado); pairs keep the order in which they were first counted.
  void sumar(std::string_view tipo, std::string_view resultado);
  const std::vector<Fila>& filas() const { return filas_; }

 private:
  std::vector<Fila> filas_;
  std::string_view evento_;
};

struct Publicable {
  std::string_view categoria;  // one of the fixed labels, "otra" when nothing matches
  std::uint64_t lineas = 0;    // non-blank lines of the text
};

// The first rule whose needles all occur in the text gives the category.
Publicable queja_publicable(std::string_view texto);

}  // namespace registro_wa
