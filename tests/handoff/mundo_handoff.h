// The hand-over tests' world: the conversation engine's world with an agent's hand-over settings, and readers of
// the rows a hand-over leaves.
#pragma once

#include <string>

#include "tests/cola/mundo_cola.h"

namespace prueba_handoff {

using nlohmann::json;

inline const std::string AHORA = "2026-12-16T08:00:00.000Z";
// A customer whose address is a phone number, so that a business number can equal it.
inline const std::string CLIENTE = "5491100000001";

struct Ajustes {
  std::string numeros = "[]";
  std::string aviso_wa = {};
  std::string correos = "[]";
  std::string aviso_correo = {};
  std::string mensaje = {};
};

class MundoHandoff : public prueba_cola::MundoCola {
 protected:
  void ajustes(const Ajustes& a) {
    mundo::escribir(
        db(),
        "INSERT INTO dulvo_agente_config (agente_id, send_to_human_whatsapp_number, "
        "send_to_human_whatsapp_message, send_to_human_email, send_to_human_email_message, "
        "send_to_human_message, updated_at) VALUES ('A', ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (agente_id) DO UPDATE SET send_to_human_whatsapp_number = excluded.send_to_human_whatsapp_number, "
        "send_to_human_whatsapp_message = excluded.send_to_human_whatsapp_message, "
        "send_to_human_email = excluded.send_to_human_email, "
        "send_to_human_email_message = excluded.send_to_human_email_message, "
        "send_to_human_message = excluded.send_to_human_message",
        json::array({a.numeros, a.aviso_wa, a.correos, a.aviso_correo, a.mensaje, AHORA}));
  }
  std::int64_t cuenta(const std::string& sql, const json& params = json::array()) {
    return columna(sql, params).get<std::int64_t>();
  }
  json fila(const std::string& sql, const json& params = json::array()) {
    const auto f = mundo::leer(db(), sql, params);
    return f.empty() ? json() : f.front();
  }
  void ejecutar(const std::string& sql, const json& params = json::array()) { mundo::escribir(db(), sql, params); }
};

}  // namespace prueba_handoff
