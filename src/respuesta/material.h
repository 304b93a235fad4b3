// The business material of one reply turn: every text the agent may quote, by name, in one ordered list. It is the
// catalogue the reading passes choose from, the texts a reply's quotations are checked against, and the names and
// kinds the reasoning record shows. Everything but `material` is pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/documentos/biblioteca.h"
#include "src/respuesta/persona.h"

namespace agente_nuevo {

inline constexpr std::string_view CUSTOMER_JOURNEY = "Customer Journey";
inline constexpr std::string_view INDICACIONES = "Indicaciones del negocio";
inline constexpr std::string_view DATOS_DEL_AGENTE = "Datos del agente";
inline constexpr std::string_view PREFIJO_HABILIDAD = "Habilidad ";
// The longest journey that is whole in the agent's instructions, in characters.
inline constexpr std::size_t CJ_EN_INSTRUCCIONES_MAX = 250'000;

struct Entrada {
  std::string nombre;
  std::string texto;
  bool leible = false;  // may be searched and read by the reading passes
  bool operator==(const Entrada&) const = default;
};

struct Material {
  std::vector<Entrada> entradas;
  bool cj_en_instrucciones = false;

  // The entry whose folded name equals the folded request, else the only one whose folded name contains it.
  const Entrada* resolver(std::string_view nombre) const;
  // The text of the entry named exactly like `entrada`, else `entrada` itself at the end, readable or not as it comes
  // (the store's piece is quoted from, never searched).
  void sustituir(const Entrada& entrada);
  bool hay_leibles() const;
};

// The turn's material: the journey, the business context, the agent's data, its active skills, then every indexed
// document's whole text. Empty in the previous mode. Never fails; a library that cannot be listed or a document
// that cannot be read is logged and left out.
Material material(bool nuevo, biblioteca::Fuente& fuente, std::string_view agente_id, const persona::Persona& persona);

// The text folded character by character with `plegar_char`; positions stay those of the text.
std::u32string plegado(std::u32string_view texto);
std::u32string plegado(std::string_view texto);

}  // namespace agente_nuevo
