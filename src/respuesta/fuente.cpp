/*
 * Flattens a persona and the chosen passages into one list of copied texts, with the configuration
 * text kept apart.
 */
#include "src/respuesta/fuente.h"

#include "base/utf8.h"

namespace revision_final {

Fuente fuente_de(const persona::Persona& persona, const std::vector<std::string>& pasajes) {
  Fuente f;
  f.textos = pasajes;
  for (const persona::Bloque& b : persona.bloques) f.textos.push_back(b.content);
  for (const habilidades::EnTurno& h : persona.habilidades) {
    std::string texto = utf8::recortar(h.instrucciones);
    const std::string turno = utf8::recortar(h.contexto);
    if (!turno.empty()) texto += "\n" + turno;
    // Removes the leading line break left when a skill has turn text but no instructions.
    texto = utf8::recortar(texto);
    if (!texto.empty()) f.textos.push_back(std::move(texto));
  }
  f.configuracion = persona.context + "\n" + persona.customer_journey;
  return f;
}

}  // namespace revision_final
