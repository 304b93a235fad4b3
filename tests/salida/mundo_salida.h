// Fixtures of the outbound tests on the real schema: an agent with one automatic conversation, outbound messages
// queued as outbox rows the way the reply settlement queues them, a scripted wire and a notifier that notes.
#pragma once

#include <deque>
#include <expected>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/nucleo/aviso.h"
#include "src/nucleo/bitacora.h"
#include "src/salida/alambre.h"
#include "src/salida/outbox.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace mundo_salida {

using nlohmann::json;

inline const std::string AHORA = "2026-12-16T08:00:00.000Z";

// A wire that hands out ids p1, p2, … and answers each send with the next scripted outcome (accepted once the
// script runs out), noting every call.
class AlambreGuionado : public salida::Alambre {
 public:
  std::expected<std::string, std::string> id_de_envio() override {
    if (falla_id_en == ++ids) return std::unexpected(std::string("el canal no devolvió `id`"));
    return "p" + std::to_string(ids);
  }
  salida::Entrega enviar_medio(std::string_view jid, std::string_view texto, std::string_view id,
                               const std::optional<salida::MedioAlHijo>& medio, salida::Clase clase,
                               std::int64_t segundos) override {
    json l{{"op", "enviar"}, {"jid", jid}, {"texto", texto}, {"id", id}};
    if (medio) {
      l["ruta"] = medio->ruta.string();
      l["mime"] = medio->mime;
      l["clase"] = static_cast<int>(clase);
      l["segundos"] = segundos;
      l["existia"] = std::filesystem::exists(medio->ruta);
      l["nombre"] = medio->nombre;
    }
    return siguiente(std::move(l));
  }
  salida::Entrega reaccionar(std::string_view jid, std::string_view emoji, std::string_view objetivo, bool propia,
                             std::string_view id) override {
    return siguiente(
        {{"op", "reaccionar"}, {"jid", jid}, {"emoji", emoji}, {"objetivo", objetivo}, {"propia", propia}, {"id", id}});
  }
  salida::Entrega enviar_ubicacion(std::string_view jid, std::string_view id,
                                   const salida::UbicacionDeEnvio& u) override {
    return siguiente({{"op", "ubicacion"}, {"jid", jid}, {"id", id}, {"lat", u.latitud_e6}, {"lng", u.longitud_e6}});
  }

  std::deque<salida::Entrega> guion;
  std::vector<json> llamadas;
  int ids = 0;
  int falla_id_en = 0;

 private:
  salida::Entrega siguiente(json llamada) {
    llamadas.push_back(std::move(llamada));
    if (guion.empty()) return {salida::Entrega::Tipo::Aceptado, ""};
    auto e = guion.front();
    guion.pop_front();
    return e;
  }
};

// An agent "A" with the automatic conversation "cv1" (contact jid cv1@s.whatsapp.net), the event log in a home of
// its own, and helpers that queue outbound messages.
class Mundo : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
    mundo::agente(db, "A");
    mundo::conversacion(db, "cv1", "A");
    mundo::escribir(db, "UPDATE dulvo_conversaciones SET automatic = 1 WHERE id = 'cv1'");
  }

  // An outbound message and its queued outbox row (turn "t_<id>"); the row's id.
  std::string encolar(const std::string& mensaje_id, const std::string& tipo = "text", const json& contenido = "hola",
                      const std::string& conversacion = "cv1") {
    mundo::escribir(db,
                    "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, "
                    "content, orden, created_at, updated_at) VALUES (?, ?, 'A', 'outbound', 'pending', ?, ?, "
                    "(SELECT coalesce(max(orden), 0) + 1 FROM dulvo_mensajes), ?, ?)",
                    json::array({mensaje_id, conversacion, tipo, contenido, AHORA, AHORA}));
    auto e = db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
      return salida::encolar_en(tx, "A", conversacion, mensaje_id, "t_" + mensaje_id, AHORA);
    });
    if (!e) throw std::runtime_error(e.error());
    return e->id;
  }
  json fila(const std::string& id) {
    auto f = mundo::leer(db, "SELECT * FROM dulvo_outbox WHERE id = ?", json::array({id}));
    return f.empty() ? json() : f[0];
  }
  json mensaje(const std::string& id) {
    return mundo::leer(db, "SELECT * FROM dulvo_mensajes WHERE id = ?", json::array({id}))[0];
  }
  std::string bitacora() { return prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log"); }
  std::string reloj(const std::string& base, std::int64_t s) {
    return mundo::leer(db, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?, ?) AS t",
                       json::array({base, std::to_string(s) + " seconds"}))[0]["t"];
  }

  prueba::HogarTemporal hogar;
  prueba::StoreTemporal store;
  tl_db::DbOwner& db = store.db();
  prueba::Anotador avisos;
  AlambreGuionado alambre;
};

}  // namespace mundo_salida
