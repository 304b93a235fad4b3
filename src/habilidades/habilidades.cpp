/*
 * Builds a turn's skill list by walking the catalogue and joining to each entry the agent's skill
 * row and the conversation's data row. leer fetches the rows and armar joins them without touching
 * the database; preparar_crm and preparar_seguimiento then add their texts, so they must run on a
 * finished list. activa_en applies the same test of `enabled` inside a transaction, so the list
 * and the settlement agree on what counts as on.
 */
#include "src/habilidades/habilidades.h"

#include "base/filas.h"
#include "src/nucleo/bitacora.h"

namespace habilidades {

namespace {

using nlohmann::json;

// The mark's name and its keys must match what separar_interes reads from the reply; changing them
// only here would lose the interest.
constexpr std::string_view INSTRUCCION_CRM =
    "Cuando la persona muestre interés de compra —pregunta precio o disponibilidad, quiere comprar, pide una "
    "cotización o pide una cita— agregá al final de tu respuesta, en una línea aparte: "
    "[CRM_INTERES]{\"motivo\":\"precio|compra|cotizacion|cita\",\"resumen\":\"qué quiere, en una "
    "frase\",\"productos\":[\"lo que nombró\"]}[/CRM_INTERES]. Usá un solo motivo de esos cuatro. El cliente no ve esa "
    "línea. No la agregues si solo saluda, agradece o pregunta otra cosa. El resumen describe lo que quiere: no "
    "inventes precios, totales ni descuentos.\n";

// separar turns this mark into a "seguimiento" request whose "permiso" field is "si" or "no".
constexpr std::string_view INSTRUCCION_SEGUIMIENTO =
    "No le preguntes a la persona si podés escribirle después: el primer seguimiento sale solo, por este mismo "
    "medio. Si la persona, por su cuenta, pide o acepta que le escriban después (por ejemplo «sí, escribime mañana» o "
    "«dale, contactame la otra semana»), agregá al FINAL de tu respuesta, una sola vez, este bloque privado: "
    "[SEGUIMIENTO_PERMISO]{\"permiso\":\"si\"}[/SEGUIMIENTO_PERMISO]. Si pide que no le escriban, respetalo, "
    "confirmáselo con amabilidad y agregá [SEGUIMIENTO_PERMISO]{\"permiso\":\"no\"}[/SEGUIMIENTO_PERMISO]. El bloque "
    "no se muestra al cliente. Nunca marques \"si\" sin que la persona lo haya dicho.\n";

// The JSON integer 1, and nothing else (1.0, "1" and true are not).
bool es_uno(const json& fila) { return filas::entero_si(fila.value("enabled", json())) == 1; }

// Parsing runs without exceptions: malformed text gives a discarded value, which is not an object,
// so one check turns away bad JSON, arrays and scalars alike. A missing, null or non-text column
// gives nothing too, while "{}" gives an empty object.
std::optional<json> objeto_de(const json& fila, const char* columna) {
  const auto it = fila.find(columna);
  if (it == fila.end() || !it->is_string()) return std::nullopt;
  json j = json::parse(it->get_ref<const std::string&>(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

// With duplicate keys the first row wins. The pointer leads into `lista` and holds only while that
// vector is alive and unchanged.
const json* primera_con(const std::vector<json>& lista, std::string_view clave) {
  for (const auto& f : lista) {
    if (f.is_object() && filas::texto_de(f, "clave") == clave) return &f;
  }
  return nullptr;
}

// An entry can be listed while off, just for its collected data, so `activa` is checked too;
// without an active match the list stays as it was.
void poner_contexto(std::vector<EnTurno>& habilidades, std::string_view clave, std::string_view texto) {
  for (auto& h : habilidades) {
    if (h.clave == clave && h.activa) {
      h.contexto = texto;
      return;
    }
  }
}

}  // namespace

// The copy holds views of string literals, so it outlives any caller.
std::optional<Definicion> definicion(std::string_view clave) {
  for (const auto& d : CATALOGO) {
    if (d.clave == clave) return d;
  }
  return std::nullopt;
}

std::vector<EnTurno> armar(const std::vector<json>& filas_habilidades, const std::vector<json>& filas_datos) {
  std::vector<EnTurno> lista;
  for (const auto& d : CATALOGO) {
    const json* fila = primera_con(filas_habilidades, d.clave);
    // A skill without a row counts as off.
    const bool activa = fila != nullptr && es_uno(*fila);
    std::vector<std::pair<std::string, std::string>> datos;
    if (const json* f = primera_con(filas_datos, d.clave)) {
      if (auto objeto = objeto_de(*f, "datos")) {
        for (const auto& [nombre, valor] : objeto->items()) {
          // Only text values are kept: {"dia":"lunes","personas":2} leaves just "dia". A
          // switched-off skill holding only {"personas":2} ends with no data and is left out of
          // the list below.
          if (valor.is_string()) datos.emplace_back(nombre, valor.get<std::string>());
        }
      }
    }
    if (!activa && datos.empty()) continue;
    EnTurno e;
    e.clave = d.clave;
    e.nombre = d.nombre;
    e.cuando = d.cuando;
    // `activa` implies that `fila` is not null, so the dereference holds. A skill listed only for
    // its data gets no instructions, though its settings are still copied below.
    if (activa) e.instrucciones = filas::texto_de(*fila, "instructions");
    e.datos = std::move(datos);
    if (fila != nullptr) {
      if (auto settings = objeto_de(*fila, "settings")) e.settings = std::move(*settings);
    }
    e.activa = activa;
    lista.push_back(std::move(e));
  }
  return lista;
}

std::vector<EnTurno> leer(tl_db::DbOwner& db, std::string_view agente_id,
                          const std::optional<std::string>& conversacion_id) {
  const auto filas = db.select(
      "SELECT clave, enabled, instructions, settings FROM dulvo_agente_habilidades WHERE "
      "agente_id = ?",
      json::array({agente_id}));
  // Starts as a successful empty result, so that a turn without a conversation is not taken for a
  // failed read.
  std::expected<tl_db::Filas, std::string> datos = tl_db::Filas{};
  if (conversacion_id) {
    datos = db.select("SELECT clave, datos FROM dulvo_habilidad_datos WHERE conversacion_id = ?",
                      json::array({*conversacion_id}));
  }
  // Either failure empties the whole list, so a turn never sees skills without their data; if both
  // reads fail, the first one's error is logged.
  if (!filas || !datos) {
    bitacora::evento(bitacora::Nivel::Aviso, "habilidades_ilegibles",
                     {{"motivo", bitacora::Texto{!filas ? filas.error() : datos.error()}}});
    return {};
  }
  return armar(*filas, *datos);
}

void preparar_crm(std::vector<EnTurno>& habilidades) { poner_contexto(habilidades, "crm", INSTRUCCION_CRM); }

void preparar_seguimiento(std::vector<EnTurno>& habilidades) {
  poner_contexto(habilidades, "seguimiento", INSTRUCCION_SEGUIMIENTO);
}

// No row means off and gives false; an error means the state is unknown, and the caller must tell
// the two apart.
std::expected<bool, std::string> activa_en(tl_db::Conexion& tx, std::string_view agente_id, std::string_view clave) {
  const auto filas =
      tl_db::select_on(tx, "SELECT enabled FROM dulvo_agente_habilidades WHERE agente_id = ? AND clave = ?",
                       json::array({agente_id, clave}));
  if (!filas) return std::unexpected("habilidad " + std::string(clave) + ": " + filas.error());
  return !filas->empty() && es_uno(filas->front());
}

void rechazar(std::string_view clave, std::string_view motivo) {
  bitacora::evento(
      bitacora::Nivel::Aviso, "habilidad_pedido_rechazado",
      {{"habilidad", bitacora::Texto{std::string(clave)}}, {"motivo", bitacora::Texto{std::string(motivo)}}});
}

}  // namespace habilidades
