#include "src/cola/siembra.h"

#include <nlohmann/json.hpp>

#include "src/cola/reclamo.h"
#include "src/cola/reintentos.h"
#include "src/cola/textos.h"
#include "src/nucleo/bitacora.h"

namespace cola {

using nlohmann::json;

namespace {

bool agente_encendido(tl_db::DbOwner& db, const std::string& agente_id) {
  const auto filas =
      db.select("SELECT ai_enabled FROM dulvo_agentes WHERE id = ? AND deleted_at IS NULL", json::array({agente_id}));
  if (!filas || filas->empty()) return false;
  const auto it = filas->front().find("ai_enabled");
  return it != filas->front().end() && it->is_number_integer() && it->get<std::int64_t>() == 1;
}

}  // namespace

// The inbox drives the join (CROSS JOIN fixes the order) and reaches each contact through its (canal, jid) key: led
// by the conversations instead, the planner reads all of the agent's inbox once per conversation. A person written
// to under two addresses (their LID and their phone) has one contact under one of them: the events under the other
// reach their conversation through the message they landed as. Parameters: the agent, "discarded", "failed".
const std::string_view SQL_PENDIENTES =
    "SELECT c.id AS conversacion_id, i.remote_jid AS remote_jid, MIN(i.rowid) AS primero "
    "FROM dulvo_inbox i "
    "CROSS JOIN dulvo_contactos ct ON ct.canal = 'whatsapp' AND ct.jid = i.remote_jid "
    "JOIN dulvo_conversaciones c ON c.contacto_id = ct.id AND c.agente_id = i.agente_id "
    "JOIN dulvo_agentes a ON a.id = c.agente_id "
    "WHERE i.agente_id = ?1 AND i.from_me = 0 AND i.covered_by IS NULL AND i.estado NOT IN (?2, ?3) "
    "AND c.automatic = 1 AND a.ai_enabled = 1 "
    "GROUP BY c.id, i.remote_jid "
    "UNION ALL "
    "SELECT c.id AS conversacion_id, i.remote_jid AS remote_jid, MIN(i.rowid) AS primero "
    "FROM dulvo_inbox i "
    "CROSS JOIN dulvo_mensajes x ON x.id = i.mensaje_id AND x.agente_id = i.agente_id "
    "JOIN dulvo_conversaciones c ON c.id = x.conversacion_id AND c.agente_id = i.agente_id "
    "JOIN dulvo_agentes a ON a.id = c.agente_id "
    "WHERE i.agente_id = ?1 AND i.from_me = 0 AND i.covered_by IS NULL AND i.estado NOT IN (?2, ?3) "
    "AND i.mensaje_id IS NOT NULL "
    "AND NOT EXISTS (SELECT 1 FROM dulvo_contactos k WHERE k.canal = 'whatsapp' AND k.jid = i.remote_jid) "
    "AND c.automatic = 1 AND a.ai_enabled = 1 "
    "GROUP BY c.id, i.remote_jid "
    "ORDER BY primero";

std::expected<std::vector<Pedido>, std::string> pendientes(tl_db::DbOwner& db, const std::string& agente_id) {
  const auto filas = db.select(SQL_PENDIENTES, json::array({agente_id, "discarded", "failed"}));
  if (!filas) return std::unexpected("pendientes: " + filas.error());
  std::vector<Pedido> pedidos;
  for (const json& f : *filas) {
    const auto conversacion = f.find("conversacion_id");
    const auto jid = f.find("remote_jid");
    if (conversacion == f.end() || !conversacion->is_string() || jid == f.end() || !jid->is_string()) continue;
    pedidos.push_back(Pedido{agente_id, conversacion->get<std::string>(), jid->get<std::string>()});
  }
  return pedidos;
}

std::expected<Siembra, std::string> sembrar(tl_db::DbOwner& db, const std::string& agente_id, Cola& cola) {
  Siembra s;
  const bool encendido = agente_encendido(db, agente_id);
  for (const auto& conversacion : cola.en_vuelo()) {
    const auto v = orden::vigencia(db, conversacion);
    if (v && v->automatic && encendido) continue;
    if (cola.cancelar(conversacion)) {
      ++s.canceladas;
      bitacora::evento(bitacora::Nivel::Info, "cola_cancelada",
                       {{"motivo", bitacora::Texto{std::string(textos::GENERACION_CANCELADA)}}});
    }
  }
  const auto pedidos = pendientes(db, agente_id);
  if (!pedidos) return std::unexpected(pedidos.error());
  Reintentos& reintentos = reintentos_de_proceso();
  for (const auto& p : *pedidos) {
    if (!reintentos.toca(p.conversacion_id)) {
      ++s.en_espera;
      continue;
    }
    switch (cola.encolar(p)) {
      case Admision::Encolada:
        ++s.encoladas;
        break;
      case Admision::Repetida:
        ++s.repetidas;
        break;
      case Admision::Rechazada:
        ++s.rechazadas;
        break;
    }
  }
  if (s.rechazadas > 0) {
    bitacora::evento(bitacora::Nivel::Aviso, "cola_llena",
                     {{"motivo", bitacora::Texto{"cola llena"}},
                      {"rechazadas", bitacora::Entero{static_cast<std::int64_t>(s.rechazadas)}}});
  }
  return s;
}

}  // namespace cola
