/*
 * Turns one agent's stored rows into the snapshot the engineer works from, and writes the text
 * block about instructions that apply to a single network. Both readers query through
 * biblioteca::Fuente with the agent id as bound parameter. leer_config stops at the first failed
 * read and returns a Spanish message, while leer_redes answers a failed read with an empty string.
 * The keys of CATALOGO are spelled again in leer_config, so a key changed in one place must be
 * changed in the other.
 */
#include "src/ingeniero/ingeniero_config.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace ingeniero {

const std::array<Campo, 5> CATALOGO = {{
    {"journey", "Customer Journey", "customer_journey", true,
     "El recorrido que el agente le hace vivir al cliente: qué pregunta primero, en qué orden avanza, cuánto se "
     "extiende, qué tono usa y cómo cierra. MANDA sobre la forma de la respuesta. Si el problema es que las "
     "respuestas son largas, secas, desordenadas o piden datos en mal orden, el arreglo es acá."},
    {"indicaciones", "Indicaciones del negocio", "context", false,
     "Quién es el negocio y las reglas generales de atención. Es el lugar de lo que vale SIEMPRE y no cambia con la "
     "conversación. No es el lugar de los datos del negocio (horarios, precios, políticas): eso va en los "
     "documentos."},
    {"saludo", "Saludo", "greeting", false,
     "Lo que el agente dice en su PRIMER mensaje de una conversación nueva. No se repite en los mensajes "
     "siguientes."},
    {"condiciones", "Cuándo pasar a una persona", "conditions", true,
     "Las situaciones en las que la conversación tiene que dejar de contestarla el agente y pasar a una persona del "
     "negocio. Si el agente traspasa de más o de menos, el arreglo es acá."},
    {"mensaje_traspaso", "Mensaje al pasar a una persona", "send_to_human_message", true,
     "Lo que el cliente lee cuando su conversación pasa a una persona. Vacío significa que el cliente no recibe "
     "ningún aviso."},
}};

// The pointer leads into CATALOGO, which lives as long as the program, so callers may keep it and
// must not free it.
const Campo* campo_de(std::string_view clave) {
  for (const Campo& c : CATALOGO) {
    if (c.clave == clave) return &c;
  }
  return nullptr;
}

// An unknown key and a field left blank both give an empty string. A caller that must tell them
// apart asks campo_de first, as valor_actual does.
std::string valor_de(const Config& config, std::string_view clave) {
  for (const auto& [k, v] : config.campos) {
    if (k == clave) return v;
  }
  return {};
}

namespace {

// A column as the engineer reads it: text trimmed; null, numbers and absent columns empty.
std::string texto(const nlohmann::json& fila, std::string_view columna) {
  const auto it = fila.find(columna);
  // The type is tested before get_ref, which throws when the value is not a string.
  return it != fila.end() && it->is_string() ? utf8::recortar(it->get_ref<const std::string&>()) : std::string();
}

}  // namespace

// A missing agent row is an error, but a missing configuration row is not: its fields simply come
// out empty.
std::expected<Config, std::string> leer_config(biblioteca::Fuente& fuente, std::string_view agente_id) {
  const nlohmann::json id = nlohmann::json::array({agente_id});
  auto agente = fuente.filas("SELECT name, greeting, context FROM dulvo_agentes WHERE id = ?", id);
  if (!agente) return std::unexpected("no pude leer el agente: " + agente.error());
  if (agente->empty()) return std::unexpected(std::string("no encontré el agente"));
  const nlohmann::json& a = agente->front();

  auto config = fuente.filas(
      "SELECT customer_journey, conditions, send_to_human_message FROM dulvo_agente_config WHERE agente_id = ?", id);
  if (!config) return std::unexpected("no pude leer la configuración: " + config.error());
  // The empty object stands in for an absent row, so that texto finds no column and returns empty
  // text for each field.
  const nlohmann::json c = config->empty() ? nlohmann::json::object() : config->front();

  // A store from before the configuration had its own greeting has no such column: the agent's greeting serves.
  std::string saludo;
  // The greeting has its own query so that a store without the column fails only here and not in
  // the configuration read above.
  auto saludo_config = fuente.filas("SELECT greeting FROM dulvo_agente_config WHERE agente_id = ?", id);
  if (saludo_config) {
    if (!saludo_config->empty()) saludo = texto(saludo_config->front(), "greeting");
  } else if (saludo_config.error().find("no such column") == std::string::npos) {
    return std::unexpected("no pude leer el saludo: " + saludo_config.error());
  }
  // A greeting of nothing but spaces was trimmed to empty, so it too gives way to the agent's own.
  if (saludo.empty()) saludo = texto(a, "greeting");

  Config r;
  r.nombre = texto(a, "name");
  // valor_de finds these by exact key. A key that differs from CATALOGO would read as an empty
  // field, with no error.
  r.campos = {{"journey", texto(c, "customer_journey")},
              {"indicaciones", texto(a, "context")},
              {"saludo", std::move(saludo)},
              {"condiciones", texto(c, "conditions")},
              {"mensaje_traspaso", texto(c, "send_to_human_message")}};
  auto lista = biblioteca::listar(fuente, agente_id);
  if (!lista) return std::unexpected(lista.error());
  for (biblioteca::Ficha& f : *lista) r.documentos.push_back(std::move(f.nombre));
  return r;
}

std::string leer_redes(biblioteca::Fuente& fuente, std::string_view agente_id) {
  auto filas = fuente.filas("SELECT cm_instructions FROM dulvo_agente_config WHERE agente_id = ?",
                            nlohmann::json::array({agente_id}));
  if (!filas || filas->empty()) return {};
  const auto it = filas->front().find("cm_instructions");
  if (it == filas->front().end() || !it->is_string()) return {};
  // With exceptions turned off, malformed JSON becomes a discarded value, which is not an object
  // and so ends in the empty result.
  const nlohmann::json redes = nlohmann::json::parse(it->get_ref<const std::string&>(), nullptr, false);
  if (!redes.is_object()) return {};

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SECCIONES = {{
      {"customer_journey", "Customer Journey"},
      {"context", "Indicaciones del negocio"},
      {"greeting", "Saludo"},
  }};
  std::string bloques;
  // nlohmann objects keep their members in byte order of the keys: the order this block is written in.
  for (const auto& [red, lugares] : redes.items()) {
    if (!lugares.is_object()) continue;
    for (const auto& [lugar, datos] : lugares.items()) {
      if (!datos.is_object()) continue;
      const auto activo = datos.find("enabled");
      // Only a boolean true enables a place; 1 or "true" leaves it out.
      if (activo == datos.end() || !activo->is_boolean() || !activo->get<bool>()) continue;
      std::string secciones;
      for (const auto& [clave, titulo] : SECCIONES) {
        const auto v = datos.find(clave);
        if (v == datos.end() || !v->is_string()) continue;
        const std::string t = utf8::recortar(v->get_ref<const std::string&>());
        if (t.empty()) continue;
        if (!secciones.empty()) secciones += "\n\n";
        secciones += std::string(titulo) + ":\n" + t;
      }
      // An enabled place without usable text is skipped, so no heading stands over an empty body.
      if (secciones.empty()) continue;
      if (!bloques.empty()) bloques += "\n\n";
      // For network "red1" and place "chat" with only a greeting "Hola", this adds "#### red1 ·
      // chat", then "Saludo:" and "Hola" on lines of their own.
      bloques += "#### " + red + " · " + lugar + "\n" + secciones;
    }
  }
  if (bloques.empty()) return {};
  return "### Instrucciones propias de una red (sólo de lectura)\n"
         "En esa red reemplazan a las generales de arriba. «Probar» y la prueba de una sugerencia contestan como el "
         "chat del sitio, con las generales. Si lo que el dueño pide también vale en una red con instrucciones "
         "propias, decíselo: esas instrucciones se cambian en «Customer Journey», eligiendo la red.\n\n" +
         bloques + "\n\n";
}

}  // namespace ingeniero
