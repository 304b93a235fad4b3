// The skills' test world: the conversation engine's world with skill rows and a settlement transaction to run
// skill requests in.
#pragma once

#include <string>
#include <vector>

#include "src/habilidades/ejecutar.h"
#include "tests/cola/mundo_cola.h"

namespace prueba_habilidades {

using nlohmann::json;

// Handed to each run as its time, so that results do not depend on the clock.
inline constexpr std::string_view AHORA = "2026-12-17T10:00:00.000Z";
inline constexpr std::string_view ENLACE = "https://pagos.ejemplo.cr/tienda?x=1";

class MundoHabilidades : public prueba_cola::MundoCola {
 protected:
  // Calling this again for the same agent and key changes the existing row, so a test can switch a
  // skill on with 1 and later off with 0. Only enabled and settings are updated; instructions stay
  // empty and revision stays 1.
  void habilidad(const std::string& clave, int enabled, const json& settings = json::object(),
                 const std::string& agente = "A") {
    mundo::escribir(
        db(),
        "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, instructions, settings, revision, "
        "updated_at) VALUES (?, ?, ?, '', ?, 1, ?) ON CONFLICT (agente_id, clave) DO UPDATE SET enabled = "
        "excluded.enabled, settings = excluded.settings",
        json::array({agente, clave, enabled, settings.dump(), mundo::HORA}));
  }
  // Runs the requests as one turn of a conversation. Repeating a call with the same turno stands
  // for the same turn handled again; pass another one for a new turn.
  std::vector<habilidades::Resultado> ejecutar(const std::vector<habilidades::Pedido>& pedidos,
                                               const std::string& conversacion = "c1", const std::string& turno = "t1",
                                               const std::string& agente = "A") {
    auto r =
        db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()},
                       [&](tl_db::Conexion& tx) -> std::expected<std::vector<habilidades::Resultado>, std::string> {
                         return habilidades::ejecutar_en(tx, agente, conversacion, turno, pedidos, AHORA);
                       });
    // A failed run and a run without results both give an empty list, so a test that must tell
    // them apart has to look at the store or the log.
    return r ? *r : std::vector<habilidades::Resultado>{};
  }
  json datos_de(const std::string& clave, const std::string& conversacion = "c1") {
    const json d = columna("SELECT datos FROM dulvo_habilidad_datos WHERE conversacion_id = ? AND clave = ?",
                           json::array({conversacion, clave}));
    // The column holds JSON text, parsed here so that tests compare objects and not their
    // spelling. A value that is not a string is returned as it came.
    return d.is_string() ? json::parse(d.get<std::string>()) : d;
  }
  // Relies on the contact's id being "ct_" plus the conversation's id, as in ct_c1 for c1.
  json contacto(const std::string& columna_, const std::string& conversacion = "c1") {
    return columna("SELECT " + columna_ + " FROM dulvo_contactos WHERE id = ?", json::array({"ct_" + conversacion}));
  }
  // Whether the log holds the event for the skill with that reason (reasons are written masked).
  bool anotado(std::string_view evento, const std::string& clave, std::string_view motivo) const {
    // The reason is masked in the same way before searching, since its clear text would not be
    // found in the log. The event, the skill and the reason must stand next to each other in this
    // order.
    return bitacora().contains("evento=\"" + std::string(evento) + "\" habilidad=\"" + clave +
                               "\" motivo=" + bitacora::tapado("pii", motivo));
  }
  // The table name becomes part of the SQL text, so it must be a literal from the test.
  std::int64_t cuenta(const std::string& tabla) {
    return columna("SELECT count(*) FROM " + tabla, json::array()).get<std::int64_t>();
  }
};

}  // namespace prueba_habilidades
