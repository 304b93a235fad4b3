// The reasoning record of a reply: which material backs which quotation, which documents entered the prompt whole
// or in part, whether the review cut the reply, what the hand-over conditions said, how much of the customer
// journey fitted, and why the conversation went to a person. Stored as the message's metadata, which the interface
// reads member by member in this order. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/respuesta/citas.h"
#include "src/respuesta/lectura.h"
#include "src/respuesta/material.h"
#include "src/respuesta/presupuesto.h"
#include "src/respuesta/revision.h"

namespace agente_nuevo {

inline constexpr std::size_t FUENTES_CEREBRO_MAX = 12;
inline constexpr std::size_t CITA_CEREBRO_MAX = 300;
inline constexpr std::size_t MOTIVO_CEREBRO_MAX = 500;

struct FuenteCerebro {
  std::string tipo;  // "indicaciones", "journey", "datos" or "documento"
  std::string nombre;
  std::string cita;
  bool operator==(const FuenteCerebro&) const = default;
};

struct TraspasoCerebro {
  std::string origen;
  std::string motivo;
  std::string condicion;
  bool operator==(const TraspasoCerebro&) const = default;
};

struct Cerebro {
  std::vector<FuenteCerebro> fuentes;
  std::vector<std::string> leidos;
  std::vector<std::string> parciales;
  bool recortado = false;
  std::string condiciones;
  std::optional<std::uint64_t> cj_entraron;
  std::uint64_t cj_total = 0;
  std::optional<TraspasoCerebro> traspaso;
  bool operator==(const Cerebro&) const = default;

  // The record of a turn in which no reply was written.
  static Cerebro sin_redaccion(std::string_view condiciones);
  // The same record with the hand-over set (replacing any earlier one), its reason cut to 500 characters.
  static Cerebro con_traspaso(Cerebro cerebro, std::string_view origen, std::string_view motivo,
                              std::string_view condicion);
  nlohmann::ordered_json a_json() const;
  // {"cerebro": the record}
  nlohmann::ordered_json a_metadata() const;
};

// The source kind of an entry name.
std::string_view tipo_de(std::string_view nombre);

// What the budget let into the prompt, counted over `trozos` in order: `entraron` pieces entered at all, the first
// `enteros` of them whole (the assembled context's two counts).
struct EnElPrompt {
  std::size_t entraron = 0;
  std::size_t enteros = 0;
};

// The two counts of an assembled context.
inline EnElPrompt cuenta_de(const presupuesto::Armado& armado) {
  return {static_cast<std::size_t>(armado.trozos), static_cast<std::size_t>(armado.trozos_enteros)};
}

// The documents of the reading step that entered the prompt whole and those that entered in part.
std::pair<std::vector<std::string>, std::vector<std::string>> en_el_prompt(
    const lectura::Aporte& aporte, const std::vector<presupuesto::Trozo>& trozos, EnElPrompt cuenta);

// The characters of the journey's start that the prompt holds.
std::size_t cj_en_el_prompt(std::string_view prompt, std::string_view journey);

Cerebro cerebro(const std::vector<Cita>& citas, const Material& material, const lectura::Aporte& aporte,
                const std::vector<presupuesto::Trozo>& trozos, std::string_view prompt, EnElPrompt cuenta,
                const std::vector<validadores::Accion>& acciones, std::string_view condiciones,
                std::string_view journey);

}  // namespace agente_nuevo
