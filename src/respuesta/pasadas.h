// The reading passes of the reply brain: before the answer is written, the model names the words to search for and
// the material entries to read, and the program searches and reads them within fixed limits. One or two short
// engine calls in the new mode, one planning call over the document list in the previous mode. Runs on the
// caller's thread; every engine call goes through the function handed in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/documentos/biblioteca.h"
#include "src/respuesta/derivacion.h"
#include "src/respuesta/lectura.h"
#include "src/respuesta/material.h"

namespace agente_nuevo {

// The build's composition mode: true for the new one (anything but "anterior").
bool modo();
// Whether the build switched the reading step off ("off").
bool lectura_apagada();
// The same readings of a setting's text, for their own tests.
bool modo_de(std::string_view ajuste);
bool apagada_de(std::string_view ajuste);

inline constexpr std::size_t BUSQUEDAS_MAX = 5;
inline constexpr std::size_t LEER_MAX = 4;
inline constexpr std::size_t ELEMENTO_MAX = 200;
inline constexpr std::size_t TERMINO_MIN = 3;
inline constexpr std::size_t GOLPES_POR_ENTRADA = 3;
inline constexpr std::size_t CONTEXTO_GOLPE = 160;
inline constexpr std::size_t HALLAZGOS_MAX = 12;
inline constexpr std::size_t LECTURA_TOTAL = 400'000;
inline constexpr std::size_t LECTURA_POR_ENTRADA = 250'000;
inline constexpr std::size_t PIEZA = 8'000;
inline constexpr std::int64_t INDICE_HALLAZGO = 1000;

// One place where a search term was found.
struct Hallazgo {
  std::string documento;
  std::string busqueda;
  std::string fragmento;
  bool operator==(const Hallazgo&) const = default;
};

// The reading step of one turn, in the given mode. Never fails: every failure gives a smaller contribution.
lectura::Aporte aporte(bool nuevo, biblioteca::Fuente& fuente, std::string_view agente_id, std::string_view mensaje,
                       const Material& material, const derivacion::Motor& llamar);
// The new mode's passes.
lectura::Aporte aporte_nuevo(const Material& material, std::string_view mensaje, const derivacion::Motor& llamar);

std::string prompt_vuelta_1(const Material& material, std::string_view mensaje, std::string_view id);
std::string prompt_vuelta_2(const Material& material, std::string_view mensaje, const std::vector<Hallazgo>& hallazgos,
                            std::string_view id);

// Up to `maximo` distinct (after folding) non-blank strings of the plan's member `clave`, trimmed and cut to 200
// characters.
std::vector<std::string> lista_de(const nlohmann::json& plan, std::string_view clave, std::size_t maximo);

// The findings of the first 5 terms over the readable entries, at most 3 per term and entry and 12 in all.
std::vector<Hallazgo> buscar(const Material& material, const std::vector<std::string>& busquedas);

// The requested entries read within the limits, then the findings of entries not read whole.
lectura::Aporte aporte_de(const Material& material, const std::vector<std::string>& leer,
                          const std::vector<Hallazgo>& hallazgos);

}  // namespace agente_nuevo
