// The skill notices' test world: the skills' world with the agent's hand-over destinations, skill events written as
// the skills leave them, and one planning pass or delivery run at a chosen store time.
#pragma once

#include <set>
#include <string>
#include <tuple>

#include "src/canal/dedup.h"
#include "src/habilidades/avisos_plan.h"
#include "tests/habilidades/mundo_habilidades.h"

namespace prueba_avisos {

using nlohmann::json;

// Default both for an event's creation and for the planning time, so with no arguments an event is
// planned at the very instant it was created. Tests pass other times to make events older.
inline constexpr std::string_view T0 = "2026-12-17T10:00:00.000Z";

// (canal, destino, estado)
using Aviso = std::tuple<std::string, std::string, std::string>;

// The usual order is ajustes and hecho first, then plan, then avisos or aviso to look at the rows.
// poner goes after plan, since it only changes notices that exist.
class MundoAvisos : public prueba_habilidades::MundoHabilidades {
 protected:
  void SetUp() override {
    // The base set-up runs before the conversation is written. c1 is the default conversation of
    // hecho, which copies its agent from that row.
    MundoHabilidades::SetUp();
    conversacion("c1");
  }
  // The agent's hand-over destinations, as the settings screen stores them.
  void ajustes(const json& correos, const json& numeros, const std::string& agente = "A") {
    // Both lists are stored as JSON text. A second call for the same agent replaces the two lists
    // in the existing row and leaves the other columns, updated_at included, as they were.
    mundo::escribir(db(),
                    "INSERT INTO dulvo_agente_config (agente_id, send_to_human_email, send_to_human_whatsapp_number, "
                    "updated_at) VALUES (?, ?, ?, ?) ON CONFLICT (agente_id) DO UPDATE SET send_to_human_email = "
                    "excluded.send_to_human_email, send_to_human_whatsapp_number = "
                    "excluded.send_to_human_whatsapp_number",
                    json::array({agente, correos.dump(), numeros.dump(), mundo::HORA}));
  }
  // A skill event of the conversation; its body names it.
  void hecho(const std::string& id, const std::string& conversacion_id = "c1",
             const std::string& creado = std::string(T0), const std::string& correo_del_evento = "") {
    // The row is built by selecting from the conversation, so the event gets that conversation's
    // agent. For an unknown conversacion_id the SELECT yields no row and nothing is inserted,
    // without an error.
    mundo::escribir(db(),
                    "INSERT INTO dulvo_habilidad_eventos (id, conversacion_id, agente_id, tipo, detalle, cuerpo, "
                    "correo_del_evento, created_at) SELECT ?, id, agente_id, 'pedido_creado', 'd', ?, ?, ? "
                    "FROM dulvo_conversaciones WHERE id = ?",
                    json::array({id, "cuerpo de " + id, correo_del_evento, creado, conversacion_id}));
  }
  // The store time is an argument and not the clock, so a test can plan the same events at several
  // moments. A failure comes back as the error text.
  std::expected<void, std::string> plan(std::string_view ahora = T0) {
    return dedup::en_transaccion(db(), [&](tl_db::Conexion& tx) { return avisos_habilidades::plan_en(tx, ahora); });
  }
  // A set makes the comparison independent of row order; two equal rows would show as one.
  std::set<Aviso> avisos(const std::string& evento) {
    std::set<Aviso> r;
    for (const auto& f :
         mundo::leer(db(), "SELECT canal, destino, estado FROM dulvo_habilidad_avisos WHERE evento_id = ?",
                     json::array({evento}))) {
      r.emplace(f["canal"], f["destino"], f["estado"]);
    }
    return r;
  }
  // The column name is joined into the SQL because a placeholder can only stand for a value. The
  // parameter ends in an underscore so that it does not hide the columna method called in the
  // body.
  json aviso(const std::string& evento, const std::string& canal, const std::string& destino,
             const std::string& columna_ = "estado") {
    return columna("SELECT " + columna_ +
                       " FROM dulvo_habilidad_avisos WHERE evento_id = ? AND canal = ? AND "
                       "destino = ?",
                   json::array({evento, canal, destino}));
  }
  // Puts a notice straight into a given state, as if earlier runs had left it there. updated_at
  // and intentos are always overwritten, so leaving them out resets them to T0 and 0.
  void poner(const std::string& evento, const std::string& canal, const std::string& destino, const std::string& estado,
             std::string_view updated_at = T0, int intentos = 0) {
    mundo::escribir(db(),
                    "UPDATE dulvo_habilidad_avisos SET estado = ?, updated_at = ?, intentos = ? WHERE evento_id = ? "
                    "AND canal = ? AND destino = ?",
                    json::array({estado, updated_at, intentos, evento, canal, destino}));
  }
};

}  // namespace prueba_avisos
