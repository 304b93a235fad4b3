// A draft of a public LinkedIn post for one agent's business, written by the agent's own engine from its persona and
// documents and checked like a reply: marks stripped, identifiers and engine names censored, prices and links
// reviewed against the business's material. Nothing is stored or sent; the draft goes back to the owner. A draft is
// returned only when everything it was written from is unchanged after the run. Every failure is one of the codes
// "TL_LINKEDIN_…". Blocking; one draft per agent at a time, drafts of different agents side by side.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/cola/motor_agente.h"
#include "src/documentos/rag.h"
#include "src/nucleo/db.h"
#include "src/respuesta/fuente.h"
#include "src/respuesta/persona.h"

namespace linkedin_redactor {

inline constexpr std::size_t MAXIMO_PUBLICACION = 2'800;  // characters
inline constexpr std::size_t PRESUPUESTO_MATERIAL = 6'000;
inline constexpr std::size_t MAXIMO_PROMPT = 64'000;

struct BorradorLinkedIn {
  std::string texto;
  std::string solicitud_id;
  std::uint64_t documentos_total = 0;
  std::uint64_t documentos_usados = 0;
  bool documentos_recortados = false;
  std::uint64_t prompt_chars = 0;
  std::vector<std::string> recortes;
};

// {"texto", "status": "draft", "solicitud_id", "documentos_total", "documentos_usados", "documentos_recortados",
// "prompt_chars", "recortes", "revision"} in that order.
nlohmann::ordered_json a_json(const BorradorLinkedIn& borrador);

// Everything a draft depends on, read before and after the run.
struct Foto {
  persona::Persona persona;
  std::vector<rag::Trozo> trozos;
  std::string motor;
  std::string updated_at;
  bool precios_de_tienda = false;
};
bool iguales(const Foto& a, const Foto& b);

struct Preparacion {
  std::string prompt;
  revision_final::Fuente fuente;
  std::string nombre;
  std::uint64_t documentos_total = 0;
  std::uint64_t documentos_usados = 0;
  bool documentos_recortados = false;
};

std::expected<void, std::string> validar(std::string_view agente_id, std::string_view tema,
                                         std::string_view solicitud_id);
std::expected<Foto, std::string> cargar(tl_db::DbOwner& db, const std::string& agente_id, std::string_view ahora);
std::expected<Preparacion, std::string> preparar(const persona::Persona& persona, const std::vector<rag::Trozo>& trozos,
                                                 std::string_view tema);
std::expected<BorradorLinkedIn, std::string> redactar_con(const Preparacion& preparacion, const std::string& agente_id,
                                                          const std::string& solicitud_id, const cola::Motor& contexto,
                                                          const std::string& programa, tl_db::DbOwner& db,
                                                          std::string_view cli, std::string_view ahora);
std::expected<BorradorLinkedIn, std::string> redactar_eligiendo_motor(tl_db::DbOwner& db, const std::string& agente_id,
                                                                      const std::string& tema,
                                                                      const std::string& solicitud_id);

// The interface's command: a fresh request id when none is given.
std::expected<nlohmann::ordered_json, std::string> dulvo_linkedin_redactar(
    db::EstadoDb& estado, const std::string& agente_id, const std::string& tema,
    const std::optional<std::string>& solicitud_id);

}  // namespace linkedin_redactor
