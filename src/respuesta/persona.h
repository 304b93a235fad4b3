// An agent's persona: what the agent is told about itself before it answers (loaded from the store for one agent
// and one conversation), the system prompt rendered from it, and what happens to an engine's answer before the
// customer reads it: censoring of what would reveal how the system is built, then finishing (one greeting, the
// business's own, and plain links). Everything but `cargar` and `anotar` is pure and thread-safe; text that is not
// valid UTF-8 is read with U+FFFD for each invalid sequence.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/patron.h"
#include "src/respuesta/habilidades.h"
#include "store/tl_db.h"

namespace persona {

// One instruction block the owner wrote.
struct Bloque {
  std::string kind;  // "item_to_remember" marks a fact to remember
  std::string content;
  std::optional<std::string> category;
  std::optional<std::string> title;
  bool operator==(const Bloque&) const = default;
};

// Owned by the caller; every loaded text is trimmed of Unicode white space.
struct Persona {
  std::string name;  // never empty in a loaded record
  std::string description;
  std::string greeting;  // the configured greeting when not blank, else the agent's own
  std::string context;
  std::string customer_journey;
  std::string pronoun_type;
  std::vector<Bloque> bloques;      // active, unexpired, with content, in priority order
  std::vector<std::string> lienzo;  // one line per task node of the canvas
  // Set per turn by the callers, empty when loaded.
  std::string complemento;
  std::string episodio;
  std::string reglas;
  std::vector<habilidades::EnTurno> habilidades;
  bool primer_contacto = true;  // the conversation has no outbound message yet
};

// Loads the persona of `agente` for `conversacion` (empty: a first contact). `ahora` is the store's time text of
// now; a block whose expiry is not later than it is left out. Runs four reads on the caller's thread. Failures:
// "persona del agente: …", "bloques de persona: …", "saludo inicial: …", "lienzo del agente: …" (the store's
// error behind the label), "no hay agente disponible con id …" (missing, inactive or deleted agent), "el agente …
// no tiene nombre". A canvas that does not read as a list of nodes only gives no canvas lines.
std::expected<Persona, std::string> cargar(tl_db::DbOwner& db, std::string_view agente, std::string_view conversacion,
                                           std::string_view ahora);

// Builds the record from the rows of the four reads of `cargar`.
std::expected<Persona, std::string> armar_persona(std::string_view agente, const tl_db::Filas& agentes,
                                                  const tl_db::Filas& bloques, const tl_db::Filas& cuentas,
                                                  const tl_db::Filas& lienzos);

// The row's value under `clave`, trimmed, when it is a text that is not blank.
std::optional<std::string> opcional(const tl_db::Fila& fila, std::string_view clave);

// The system prompt of the persona. Never fails.
std::string armar(const Persona& persona);

// An engine answer cleaned for a reader, and the classes of what was removed or replaced, each once, in the order
// of the passes: "id_crudo", "uuid", "jid", "nombre_interno", "proveedor".
struct Censurado {
  std::string texto;
  std::vector<std::string> clases;
};

// Deletes the turn's raw identifiers (4 bytes or longer, ASCII case ignored), drops every word that carries a UUID,
// a chat address or an internal store name, writes `nombre` (the agent's name) where an engine or its vendor is
// named, and tidies the spacing. The agent's own name, where the answer writes it, is left as it is even when it
// looks like an engine's name. Never fails.
Censurado censurar(std::string_view texto, std::string_view nombre, const std::vector<std::string>& identificadores);

// One AVISO "persona_censura" event per class, with the engine's name ("claude" or "codex") as "cli".
void anotar(const std::vector<std::string>& clases, std::string_view cli);

// The censored reply finished for WhatsApp: `un_solo_saludo` with the persona's greeting and first-contact flag,
// then `enlaces_planos`.
std::string terminar_respuesta(std::string_view respuesta, const Persona& persona);

// The reply trimmed, without the model's repetition of the configured greeting at its start, and on a first
// contact also without a short loose greeting of the model's, with the configured greeting on top.
std::string un_solo_saludo(std::string_view respuesta, std::string_view saludo, bool primer_contacto);

// The text with its first letter raised to its full upper-case mapping when only "¿" or "¡" come before it and its
// word is all lower-case letters (and not a link); otherwise the text unchanged.
std::string con_mayuscula(std::string_view texto);

// Every Markdown link written as plain text: the bare address when the link text is the address or begins with
// "http", otherwise "text: address".
std::string enlaces_planos(std::string_view texto);

// Whether the agent has any instructions of its own (skills, context, journey, rules, canvas or blocks).
bool tiene_algo_que_decir(const Persona& persona);

// A loose opening greeting, optionally with one or two names or words of address.
const patron::Patron& saludo_suelto_re();
namespace enlaces_planos_re {
// A Markdown link: its text (1 to 120 characters, on one line) and its http(s) address.
const patron::Patron& C();
}  // namespace enlaces_planos_re

}  // namespace persona
