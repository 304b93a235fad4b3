// The conversation engine's test world: a migrated store with one agent "A", the event log in a temporary home, and
// writers for conversations and customer events with the columns the schema requires.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace prueba_cola {

using nlohmann::json;

// A customer event of the inbox.
struct Evento {
  std::string id = {};
  std::string conversacion = "c1";  // its JID is "<conversacion>@s.whatsapp.net"
  // Null stores an event without a provider time.
  json provider_timestamp = nullptr;
  // "failed" also makes the writer fill last_error.
  std::string estado = "pending";
  // Fills the column only: the generated payload says fromMe false whatever this holds, so a test
  // that needs both to agree must supply its own payload.
  int from_me = 0;
  std::string received_at = std::string(mundo::HORA);
  std::string payload = {};  // empty: a text message "texto de <id>"
  std::string agente = "A";
};

inline std::string jid_de(const std::string& conversacion) { return conversacion + "@s.whatsapp.net"; }

class MundoCola : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so no test goes on without its event
  // log.
  void SetUp() override {
    ASSERT_TRUE(bitacora::preparar_en(hogar_.datos()));
    mundo::agente(db(), "A");
  }

  tl_db::DbOwner& db() { return store_.db(); }

  void conversacion(const std::string& id, const std::string& agente = "A") { mundo::conversacion(db(), id, agente); }

  void evento(const Evento& e) {
    const std::string payload =
        !e.payload.empty() ? e.payload
                           : json{{"key", {{"id", e.id}, {"remoteJid", jid_de(e.conversacion)}, {"fromMe", false}}},
                                  {"message", {{"conversation", "texto de " + e.id}}}}
                                 .dump();
    // last_error goes with the state: a text for a failed event, NULL for the others.
    const bool fallido = e.estado == "failed";
    mundo::escribir(db(),
                    "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, from_me, payload, estado, "
                    "last_error, provider_timestamp, received_at, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    json::array({e.id, e.agente, "ev-" + e.id, jid_de(e.conversacion), e.from_me, payload, e.estado,
                                 fallido ? json("falló") : json(nullptr), e.provider_timestamp, e.received_at,
                                 mundo::HORA, mundo::HORA}));
  }

  // Meant for queries that select one column. A missing row gives null, which the caller cannot
  // tell from a NULL value, so a check against nullptr does not prove that the row exists.
  json columna(const std::string& sql, const json& params) {
    const auto filas = mundo::leer(db(), sql, params);
    if (filas.empty()) return nullptr;
    return filas.front().begin().value();
  }

  // Reads the file afresh on each call, so it includes what has just been logged; a file that
  // cannot be opened reads as empty.
  std::string bitacora() const {
    std::ifstream f(hogar_.datos() / "e7c_bitacora.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  std::size_t veces(std::string_view evento) const {
    const std::string log = bitacora();
    // The closing quote is part of the needle, so counting cola_turno_falla does not count
    // cola_turno_falla_cesa as well.
    const std::string aguja = "evento=\"" + std::string(evento) + "\"";
    std::size_t n = 0;
    for (auto p = log.find(aguja); p != std::string::npos; p = log.find(aguja, p + 1)) ++n;
    return n;
  }
  // The event's line from its name on.
  std::string linea(std::string_view evento) const {
    const std::string log = bitacora();
    const auto p = log.find("evento=\"" + std::string(evento) + "\"");
    if (p == std::string::npos) return {};
    // On a last line without a newline, find gives npos and substr stops at the end of the log.
    return log.substr(p, log.find('\n', p) - p);
  }

  prueba::HogarTemporal hogar_;
  prueba::StoreTemporal store_;
};

}  // namespace prueba_cola
