// The hand-over classifier: whether a customer's new message meets the agent's hand-over conditions, asked of the
// engine, checked by program rules and audited; and the history text every verdict prompt quotes. The engine is a
// function handed in: it takes the whole prompt and gives the engine's answer, or nothing when the run failed.
// Everything runs on the caller's thread and shares nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/respuesta/presupuesto.h"
#include "store/tl_db.h"

namespace derivacion {

using Motor = std::function<std::optional<std::string>(const std::string& prompt)>;

// An agent's hand-over settings.
struct Condiciones {
  std::string conditions;  // trimmed; empty when unset
  bool check_response = false;
  bool operator==(const Condiciones&) const = default;
};
// Reads them from dulvo_agente_config; no row gives empty settings. Error: "condiciones de traspaso: " + the
// store's error.
std::expected<Condiciones, std::string> leer(tl_db::DbOwner& db, std::string_view agente_id);

struct Veredicto {
  bool asignar_agente = false;
  std::string motivo;
  std::string tipo_condicion = "otra";  // "queja", "salud" or "otra"
  std::vector<std::string> datos_pendientes;
  std::vector<std::string> evidencia;  // at most 6 quotes of at most 300 characters
  std::string gate;                    // "c5_factual", "c2_queja", "c5_consistencia" or empty
  bool queja_en_curso = false;
  bool operator==(const Veredicto&) const = default;

  // The audit's refusal: not handed over, because the reason rests on an earlier request.
  void rechazar_por_consistencia();
};

// Nothing when the new message is blank (and no engine call is made). Fails closed: an engine failure or an
// unreadable answer hands the conversation over with a fixed reason. The audit that may follow fails open.
std::optional<Veredicto> clasificar_con(const Motor& motor, std::string_view conditions,
                                        const std::vector<presupuesto::Mensaje>& historial, std::string_view agente,
                                        std::string_view mensaje);

// The instruction added to a turn whose complaint still misses data.
std::string hint_de_queja(const std::vector<std::string>& faltan);

// The last `limite` entries of the history, oldest first, one line each: "[YYYY-MM-DD HH:MM] " when the stored time
// allows it, the speaker (the agent's name or "Cliente"), ": " and the text; led by a line that counts the entries
// left out.
std::string historial_recortado(const std::vector<presupuesto::Mensaje>& historial, std::string_view agente,
                                std::size_t limite);

// The first JSON object of an engine's answer, parsed; nothing when there is none or it is not valid JSON.
std::optional<nlohmann::json> extraer_json(std::string_view texto);

// The steps of the classifier, for their own tests.
Veredicto interpretar(const nlohmann::json& respuesta);
std::vector<std::string> lista(const nlohmann::json* valor);
// White space runs made one space, trimmed, every character lower-cased on its own (full mapping); accents stay.
std::string normalizar(std::string_view texto);
// Whether a quote holds up against the customer's texts (already normalised): contained whole, or 85 % of its
// pieces of three or more letters and digits found anywhere.
bool evidencia_sostenida(std::string_view cita, std::string_view conversacion);
// The two prompts.
std::string prompt_clasificador(std::string_view conditions, std::string_view historial, std::string_view mensaje);
std::string prompt_auditoria(std::string_view motivo, std::string_view historial, std::string_view mensaje);

}  // namespace derivacion
