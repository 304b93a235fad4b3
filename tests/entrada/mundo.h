// Small fixtures on the real schema for the inbound tests: agents, the channel row, contacts with their
// conversations, messages and outbox rows, written with the columns the schema requires; and events handed to the
// simulated channel child.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"
#include "tests/apoyo/apoyo.h"

namespace mundo {

using nlohmann::json;

inline constexpr std::string_view HORA = "2026-12-16T07:00:00.000Z";

inline tl_db::Filas leer(tl_db::DbOwner& db, std::string_view sql, const json& params = json::array()) {
  auto r = db.select(sql, params);
  if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error());
  return *r;
}

inline void escribir(tl_db::DbOwner& db, std::string_view sql, const json& params = json::array()) {
  auto r = db.execute(sql, params);
  if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error());
}

// A document of `agente` with its chunks in index order, written in one transaction as the indexer seals one.
inline void documento(tl_db::DbOwner& db, const std::string& id, const std::string& agente, const std::string& nombre,
                      const std::vector<std::string>& trozos, const std::string& estado = "indexed",
                      bool borrando = false, std::string_view creado = HORA) {
  auto r =
      db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& c) -> std::expected<void, std::string> {
        auto d = tl_db::exec_on(
            c,
            "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, "
            "embedding_status, embedding_chunks, pending_delete, created_at, updated_at) VALUES (?, ?, "
            "?, '/docs/d', 'text/plain', 10, ?, ?, ?, ?, ?)",
            json::array({id, agente, nombre, estado, trozos.empty() ? json(nullptr) : json(trozos.size()),
                         borrando ? 1 : 0, creado, creado}));
        if (!d) return std::unexpected(d.error());
        for (std::size_t i = 0; i < trozos.size(); ++i) {
          auto t =
              tl_db::exec_on(c,
                             "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) "
                             "VALUES (?, ?, ?, ?)",
                             json::array({id, i, trozos[i], creado}));
          if (!t) return std::unexpected(t.error());
        }
        return {};
      });
  if (!r) throw std::runtime_error("documento " + id + ": " + r.error());
}

// One agent; only one may be live (not in the bin) at a time.
inline void agente(tl_db::DbOwner& db, const std::string& id, bool en_papelera = false, bool activo = true) {
  escribir(db,
           "INSERT INTO dulvo_agentes (id, name, cli, is_active, deleted_at, created_at, updated_at) "
           "VALUES (?, ?, 'claude', ?, ?, ?, ?)",
           json::array({id, "Agente " + id, activo ? 1 : 0, en_papelera ? json(HORA) : json(nullptr), HORA, HORA}));
}

inline void canal(tl_db::DbOwner& db, const std::string& agente_id) {
  escribir(db, "INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', ?, ?, ?)",
           json::array({agente_id, HORA, HORA}));
}

inline void a_la_papelera(tl_db::DbOwner& db, const std::string& agente_id) {
  escribir(db, "UPDATE dulvo_agentes SET deleted_at = ? WHERE id = ?", json::array({HORA, agente_id}));
}

// Asks for the agent as the channel's next owner.
inline void pedir_relevo(tl_db::DbOwner& db, const std::string& agente_id) {
  escribir(db, "UPDATE dulvo_canal SET agente_pendiente = ?, relevo_pedido_en = ?", json::array({agente_id, HORA}));
}

// A contact "ct_<id>" and its conversation "<id>" with the agent.
inline void conversacion(tl_db::DbOwner& db, const std::string& id, const std::string& agente_id) {
  escribir(db, "INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES (?, ?, ?, ?)",
           json::array({"ct_" + id, id + "@s.whatsapp.net", HORA, HORA}));
  escribir(db,
           "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
           "VALUES (?, ?, ?, ?, ?)",
           json::array({id, "ct_" + id, agente_id, HORA, HORA}));
}

struct Mensaje {
  std::string id;
  std::string conversacion_id;
  std::string agente_id;
  json provider_message_id = nullptr;
  json metadata = nullptr;  // the column's value as stored (a text, or null)
  std::string message_type = "text";
  std::string content = "hola";
  int orden = 1;
};

inline void mensaje(tl_db::DbOwner& db, const Mensaje& m) {
  const bool con_archivo = m.message_type != "text";
  escribir(db,
           "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, provider_message_id, status, "
           "message_type, content, metadata, orden, media_path, media_mime, media_size, media_sha256, "
           "media_segundos, created_at, updated_at) VALUES (?, ?, ?, 'outbound', ?, 'sent', ?, ?, ?, ?, ?, ?, ?, ?, ?, "
           "?, ?)",
           json::array({m.id, m.conversacion_id, m.agente_id, m.provider_message_id, m.message_type, m.content,
                        m.metadata, m.orden, con_archivo ? json("/medios/a.bin") : json(nullptr),
                        con_archivo ? json("audio/ogg") : json(nullptr), con_archivo ? json(100) : json(nullptr),
                        con_archivo ? json(std::string(64, 'a')) : json(nullptr),
                        m.message_type == "audio" ? json(7) : json(nullptr), HORA, HORA}));
}

inline void outbox(tl_db::DbOwner& db, const std::string& id, const Mensaje& m, const std::string& provider_id) {
  escribir(db,
           "INSERT INTO dulvo_outbox (id, conversacion_id, agente_id, mensaje_id, idempotency_key, estado, attempts, "
           "provider_message_id, attempt_started_at, created_at, updated_at) "
           "VALUES (?, ?, ?, ?, ?, 'sending', 1, ?, ?, ?, ?)",
           json::array({id, m.conversacion_id, m.agente_id, m.id, "clave-" + id, provider_id, HORA, HORA, HORA}));
}

// Drops the files' texts into the inbox of the simulated channel child of `carpeta`, in order, and waits until the
// child has journaled them all (it removes each file once journaled): whether it did.
inline bool inyectar_textos(const std::filesystem::path& carpeta, const std::vector<std::string>& textos) {
  static std::atomic<unsigned> dejadas{0};
  const std::filesystem::path entrada = carpeta / "entrada";
  // The child takes its inbox in name order.
  for (const std::string& t : textos) prueba::dejar(entrada / (std::to_string(100000 + ++dejadas) + ".json"), t);
  return prueba::esperar_hasta([&] {
    for (const auto& f : std::filesystem::directory_iterator(entrada)) {
      if (f.path().extension() == ".json") return false;
    }
    return true;
  });
}
inline bool inyectar(const std::filesystem::path& carpeta, const std::vector<json>& entradas) {
  std::vector<std::string> textos;
  for (const json& e : entradas) textos.push_back(e.dump());
  return inyectar_textos(carpeta, textos);
}

}  // namespace mundo
