// Reading the documents a model asked for, within a fixed character budget: the planning prompt of the previous
// composition mode, the names of its plan, the pages read, and the merge with the chunks retrieval chose. Which
// documents entered whole and which only in part is kept for the reasoning record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/documentos/biblioteca.h"
#include "src/respuesta/contexto.h"

namespace lectura {

// What one reading step adds to the prompt.
struct Aporte {
  std::vector<presupuesto::Trozo> trozos;
  std::vector<std::string> leidos;     // entered whole
  std::vector<std::string> parciales;  // entered in part
  bool recortado = false;              // something was cut or left out for the budget
  bool operator==(const Aporte&) const = default;
};

// Follows the last piece of a document that did not enter whole (162 characters, 166 bytes).
inline constexpr std::string_view NOTA_CORTE =
    "\n\n[…este documento sigue y no entró entero en este mensaje. Si el dato que buscás no aparece arriba, NO "
    "afirmes que no existe: puede estar en la parte que falta.]";
inline constexpr std::size_t PRESUPUESTO = 28'000;
inline constexpr std::size_t NOMBRES_MAX = 3;

// The prompt that asks which documents to read; `id` fences the customer's message.
std::string prompt_plan(const std::vector<std::string>& nombres, std::string_view mensaje, std::string_view id);

// At most 3 distinct names (ASCII case ignored) of the plan's "leer" list; none when the answer holds no plan.
std::vector<std::string> nombres_del_plan(std::string_view respuesta);

// The requested documents, page by page, within 28,000 characters. A document that cannot be read is logged and
// skipped.
Aporte leer_pedidos(biblioteca::Fuente& fuente, std::string_view agente_id, const std::vector<std::string>& nombres);

// The step's pieces, then the retrieved chunks of every document the step did not read whole.
std::vector<presupuesto::Trozo> combinar(const Aporte& aporte, const std::vector<presupuesto::Trozo>& trozos);

// The fence around the customer's message, with the warning before it, shared by every reading prompt.
std::string mensaje_cercado(std::string_view mensaje, std::string_view id);

}  // namespace lectura
