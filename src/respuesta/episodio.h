// The episode block: the data the customer already gave in this conversation (e-mail addresses, phone numbers,
// links, order or invoice numbers, amounts) and the questions the business already asked, collected from what the
// prompt shows (the summary's kept lines and the recent history) so that the agent neither asks for them again nor
// repeats itself. Recomputed for every turn; nothing is stored. Whether the block reaches the prompt is a build
// setting: "off", "on", or "shadow" (computed and logged only), the shipped mode. Pure apart from `anotar_sombra`.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/respuesta/presupuesto.h"

namespace episodio {

// The mode word of a setting: "off" and "on" as written (trimmed, any case), "shadow" for anything else.
std::string modo_de(std::string_view ajuste);
// The mode of this build.
std::string modo();

// One message as the extraction sees it.
struct Turno {
  bool del_negocio = false;
  std::string texto;
};

// What the extraction found, each list in order of first appearance without repeats.
struct Estado {
  std::vector<std::string> correos;      // the last 6
  std::vector<std::string> telefonos;    // digits only; the last 6
  std::vector<std::string> links;        // the last 6
  std::vector<std::string> referencias;  // the last 6
  std::vector<std::string> montos;       // the last 6
  std::vector<std::string> preguntas;    // asked by the business; the last 4
  bool operator==(const Estado&) const = default;
};

// The block from the summary text shown in the prompt (its "- [negocio]" and "- [persona]" lines) followed by the
// history lines shown, oldest first, each as (from the business, text).
std::string bloque_de_emitido(std::string_view resumen, const std::vector<std::pair<bool, std::string>>& historial);

// Scans the turns in order: questions in the business's turns; e-mail addresses, phone numbers, links, reference
// numbers and amounts in the customer's.
Estado extraer_de(const std::vector<Turno>& turnos);

// The instruction block for the persona prompt; empty when nothing was found.
std::string armar_bloque(const Estado& estado);

// One INFO "episodio_estado" event for the assembly's block, unless the mode is "off" or the block is empty.
void anotar_sombra(const presupuesto::Armado& armado);

}  // namespace episodio
