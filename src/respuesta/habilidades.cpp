/*
 * Builds the skills section of the system prompt in two passes over the turn's list. Active skills
 * come first, under the shared rules, each with its instructions, turn text and confirmed data;
 * skills that are switched off follow, each with a notice that withdraws it. What the customer
 * gave goes through the helpers of `presupuesto` before it is printed.
 */
#include "src/respuesta/habilidades.h"

#include <string_view>

#include "base/utf8.h"
#include "src/respuesta/presupuesto.h"

namespace habilidades {

namespace {

// Commas separate the rules, and adjacent literals without one are joined: a comma lost between
// two rules would merge them into one printed line.
constexpr std::string_view REGLAS[] = {
    "El negocio activó estas habilidades. Cuando el cliente quiera lo que dice cada una, seguí sus instrucciones "
    "como un recorrido dentro de ESTA conversación, sin empezar de nuevo y respetando el Customer Journey, que va "
    "más abajo y sigue mandando en el tono y el flujo.",
    "- Recordá lo que el cliente ya dio y no se lo vuelvas a pedir. Si corrige un dato, usá el nuevo.",
    "- Pedí solo lo que dicen las instrucciones de la habilidad o lo que la gestión necesita.",
    "- Si el cliente cambia de tema o lo deja para después, no insistas; cuando vuelva, seguí desde donde quedó.",
    "- Nunca digas que algo quedó reservado, pedido o pagado si el sistema no te lo confirmó en esta conversación.",
    "- Cada vez que el cliente te dé o corrija un dato que la habilidad pide, agregá al final de tu respuesta una "
    "línea aparte: [HABILIDAD: clave {\"campo\": \"valor\"}], con la clave de la habilidad y solo los datos nuevos o "
    "corregidos. Para el nombre, el correo y el teléfono usá los campos \"nombre\", \"correo\" y \"telefono\"; para "
    "lo demás, una palabra corta en minúscula. El cliente no ve esa línea.",
};

constexpr std::string_view SIN_INSTRUCCIONES =
    "El negocio no escribió instrucciones para esta habilidad: guiate por el Customer Journey.";
constexpr std::string_view DATOS_CONFIRMADOS =
    "Datos que el cliente ya confirmó en esta conversación (no los vuelvas a pedir):";

}  // namespace

std::string bloque(const std::vector<EnTurno>& habilidades) {
  bool hay_activas = false;
  bool hay_cerradas = false;
  // The conditional picks which flag to set, so one active and one closed skill leave both true.
  for (const auto& h : habilidades) (h.activa ? hay_activas : hay_cerradas) = true;
  if (!hay_activas && !hay_cerradas) return {};

  std::string b = "## Habilidades del agente";
  // With closed skills only, the rules are left out and the heading is followed directly by the
  // notices.
  if (hay_activas) {
    b += '\n';
    for (const auto regla : REGLAS) {
      b += regla;
      b += '\n';
    }
  }
  for (const auto& h : habilidades) {
    if (!h.activa) continue;
    b += "\n### " + h.nombre + " (clave: " + h.clave + ") — cuando el cliente quiera " + h.cuando + "\n";
    const std::string instrucciones = utf8::recortar(h.instrucciones);
    if (instrucciones.empty()) {
      b.append(SIN_INSTRUCCIONES).append("\n");
    } else {
      b += "Instrucciones del negocio:\n" + instrucciones + "\n";
    }
    if (const std::string contexto = utf8::recortar(h.contexto); !contexto.empty()) b += contexto + "\n";
    if (!h.datos.empty()) {
      b.append(DATOS_CONFIRMADOS).append("\n");
      // Field names and values are cleaned one by one, but the lines are sealed in a single call,
      // so a skill's data forms one sealed piece.
      std::string lineas;
      for (const auto& [nombre, valor] : h.datos) {
        if (!lineas.empty()) lineas += '\n';
        lineas += "- " + presupuesto::dato_del_cliente(nombre) + ": " + presupuesto::dato_del_cliente(valor);
      }
      b += presupuesto::sellar_datos(lineas) + "\n";
    }
  }
  for (const auto& h : habilidades) {
    if (h.activa) continue;
    b += "\nLa habilidad «" + h.nombre +
         "» ya no está disponible: no recojas más datos para ella ni prometas completarla; atendé al cliente con el "
         "resto de tus instrucciones.\n";
  }
  // Every part above ends in a line break; the section itself must end in text.
  return std::string(utf8::sin_blancos_al_final(b));
}

}  // namespace habilidades
