#include "src/canal/actualizacion.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/canal/inbound.h"

namespace actualizacion {

using nlohmann::json;

namespace {

using inbound::miembro;
using inbound::objeto;

// The raw status as the comparisons read it: a text as written, anything else as its JSON text, trimmed and in
// lower case. Nothing for a missing value, null and booleans.
std::optional<std::string> palabra(const std::optional<json>& crudo) {
  if (!crudo || crudo->is_null() || crudo->is_boolean()) return std::nullopt;
  const std::string texto = crudo->is_string() ? crudo->get<std::string>() : crudo->dump();
  return utf8::minusculas(utf8::recortar(texto));
}

int rango(std::string_view estado) {
  static constexpr std::array<std::string_view, 4> ESCALERA = {"pending", "sent", "delivered", "read"};
  for (std::size_t i = 0; i < ESCALERA.size(); ++i) {
    if (ESCALERA[i] == estado) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string fallo(std::string_view id, std::string_view causa) {
  return "actualizacion " + std::string(id) + ": " + std::string(causa);
}

constexpr std::string_view LEER_MENSAJE =
    "SELECT id, conversacion_id, metadata FROM dulvo_mensajes\n"
    "WHERE agente_id = ? AND provider_message_id = ?";
constexpr std::string_view ESCRIBIR_MENSAJE =
    "UPDATE dulvo_mensajes\n"
    "SET metadata = ?,\n"
    "content = COALESCE(?, content),\n"
    "edited_at = COALESCE(?, edited_at),\n"
    "updated_at = ?\n"
    "WHERE id = ?";

}  // namespace

Aplicado& Aplicado::operator+=(const Aplicado& otro) {
  sin_datos += otro.sin_datos;
  entregas += otro.entregas;
  ediciones += otro.ediciones;
  sin_mensaje += otro.sin_mensaje;
  atrasadas += otro.atrasadas;
  return *this;
}

std::optional<std::string> id_de_actualizacion(const json& update) {
  const json* clave = objeto(update, "key");
  const json* candidatos[] = {clave != nullptr ? miembro(*clave, "id") : nullptr, miembro(update, "keyId"),
                              miembro(update, "messageId"), miembro(update, "id")};
  for (const json* c : candidatos) {
    if (c == nullptr || !(c->is_string() || c->is_number())) continue;
    std::string texto = c->is_string() ? c->get<std::string>() : c->dump();
    if (!texto.empty() && texto != "0") return texto;
  }
  return std::nullopt;
}

std::optional<json> estado_crudo(const json& update) {
  if (const json* s = miembro(update, "status"); s != nullptr && !s->is_null()) return *s;
  if (const json* u = objeto(update, "update")) {
    if (const json* s = miembro(*u, "status"); s != nullptr && !s->is_null()) return *s;
  }
  return std::nullopt;
}

std::optional<std::string> estado_de_entrega(const std::optional<json>& crudo) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> TABLA = {{
      {"0", "failed"},
      {"error", "failed"},
      {"1", "pending"},
      {"pending", "pending"},
      {"2", "sent"},
      {"server_ack", "sent"},
      {"3", "delivered"},
      {"delivery_ack", "delivered"},
      {"4", "read"},
      {"read", "read"},
      {"5", "read"},
      {"played", "read"},
  }};
  const auto p = palabra(crudo);
  if (!p) return std::nullopt;
  for (const auto& [crudo_texto, estado] : TABLA) {
    if (crudo_texto == *p) return std::string(estado);
  }
  return std::nullopt;
}

bool aplica_sobre(std::string_view nuevo, const std::optional<std::string>& actual) {
  if (!actual || actual->empty()) return true;
  if (nuevo == "failed") return *actual != "delivered" && *actual != "read";
  if (*actual == "failed") return true;
  return rango(nuevo) > rango(*actual);
}

bool es_escuchado(const std::optional<json>& crudo) {
  const auto p = palabra(crudo);
  return p && (*p == "played" || *p == "5");
}

std::optional<json> codigo_de(const json& update) {
  const json* c = miembro(update, "code");
  if (c == nullptr) {
    if (const json* u = objeto(update, "update")) c = miembro(*u, "code");
  }
  if (c != nullptr && c->is_number()) return *c;
  return std::nullopt;
}

std::optional<std::string> texto_de(const json& message) {
  inbound::Contenido c = inbound::contenido(message, std::nullopt);
  if (c.tipo != "text" || !c.texto || c.texto->empty()) return std::nullopt;
  return std::move(c.texto);
}

std::optional<std::string> texto_editado(const json& update) {
  if (!update.is_object()) return std::nullopt;
  const json* dentro = objeto(update, "update");
  const json* candidatos[] = {objeto(update, "message"), dentro != nullptr ? objeto(*dentro, "message") : nullptr};
  for (const json* c : candidatos) {
    if (c == nullptr) continue;
    const json* protocolo = objeto(*c, "protocolMessage");
    if (const json* por_protocolo = protocolo != nullptr ? objeto(*protocolo, "editedMessage") : nullptr) {
      if (auto t = texto_de(*por_protocolo)) return t;
    } else if (const json* editado = objeto(*c, "editedMessage")) {
      const json* interno = objeto(*editado, "message");
      if (auto t = texto_de(interno != nullptr ? *interno : *editado)) return t;
    }
  }
  return std::nullopt;
}

json metadata_de(const json& columna) {
  if (columna.is_string()) {
    json j = json::parse(columna.get_ref<const std::string&>(), nullptr, false);
    if (j.is_object()) return j;
  }
  return json::object();
}

Pedido leer(const json& update) {
  Pedido p;
  p.id = id_de_actualizacion(update);
  if (!p.id) return p;
  p.estado = estado_de_entrega(estado_crudo(update));
  p.texto = texto_editado(update);
  return p;
}

std::expected<std::pair<Aplicado, std::optional<aviso::Novedad>>, std::string> aplicar_en(
    tl_db::Conexion& conn, std::string_view agente_id, std::string_view provider_id,
    const std::optional<std::string>& nuevo_estado, const std::optional<std::string>& texto_nuevo,
    std::string_view ahora, const json& evento) {
  Aplicado cuenta;
  auto filas = tl_db::select_on(conn, LEER_MENSAJE, json::array({agente_id, provider_id}));
  if (!filas) return std::unexpected(fallo(provider_id, filas.error()));
  // A message that never landed, or that another agent owns, is left alone.
  if (filas->empty()) {
    cuenta.sin_mensaje = 1;
    return std::pair{cuenta, std::optional<aviso::Novedad>{}};
  }
  const json& fila = filas->front();
  const json* id = miembro(fila, "id");
  if (id == nullptr || !id->is_string()) return std::unexpected(fallo(provider_id, "fila sin id"));
  const json* conversacion = miembro(fila, "conversacion_id");
  if (conversacion == nullptr || !conversacion->is_string()) {
    return std::unexpected(fallo(provider_id, "fila sin conversacion_id"));
  }

  json meta = metadata_de(fila.value("metadata", json()));
  bool cambio = false;
  if (nuevo_estado) {
    std::optional<std::string> guardado;
    if (const json* s = miembro(meta, "delivery_status"); s != nullptr && s->is_string())
      guardado = s->get<std::string>();
    if (aplica_sobre(*nuevo_estado, guardado)) {
      meta["delivery_status"] = *nuevo_estado;
      meta["delivery_timestamp"] = ahora;
      if (auto codigo = codigo_de(evento)) meta["delivery_code"] = std::move(*codigo);
      cuenta.entregas = 1;
      cambio = true;
    } else {
      cuenta.atrasadas = 1;
    }
  }
  // A played receipt normalises to "read" and may rank no higher than the stored state, but its first arrival counts.
  if (es_escuchado(estado_crudo(evento)) && !meta.contains("played_at")) {
    meta["played_at"] = ahora;
    cuenta.entregas = 1;
    cuenta.atrasadas = 0;
    cambio = true;
  }
  json contenido = nullptr, editado_en = nullptr;
  if (texto_nuevo && !texto_nuevo->empty()) {
    meta["edited"] = true;
    meta["edited_at"] = ahora;
    cuenta.ediciones = 1;
    contenido = *texto_nuevo;
    editado_en = ahora;
  } else if (!cambio) {
    return std::pair{cuenta, std::optional<aviso::Novedad>{}};
  }

  const std::string id_fila = id->get<std::string>();
  auto escrito = tl_db::exec_on(
      conn, ESCRIBIR_MENSAJE,
      json::array({meta.dump(-1, ' ', false, json::error_handler_t::replace), contenido, editado_en, ahora, id_fila}));
  if (!escrito) return std::unexpected(fallo(provider_id, escrito.error()));
  if (escrito->rowsAffected != 1) {
    return std::unexpected(fallo(provider_id, "el UPDATE afectó " + std::to_string(escrito->rowsAffected) + " filas"));
  }
  return std::pair{cuenta, std::optional<aviso::Novedad>{aviso::Novedad{conversacion->get<std::string>(), id_fila}}};
}

namespace {

std::expected<Aplicado, std::string> aplicar_pedido(tl_db::DbOwner& db, std::string_view agente_id, const Pedido& p,
                                                    const json& update, std::string_view ahora,
                                                    aviso::Avisador& avisador) {
  if (!p.id || (!p.estado && !p.texto)) {
    Aplicado cuenta;
    cuenta.sin_datos = 1;
    return cuenta;
  }
  auto hecho = dedup::en_transaccion(
      db, [&](tl_db::Conexion& conn) { return aplicar_en(conn, agente_id, *p.id, p.estado, p.texto, ahora, update); });
  if (!hecho) return std::unexpected(std::move(hecho.error()));
  // Only now is the change committed and visible to the interface's reads.
  if (hecho->second) avisador.actualizado(*hecho->second);
  return hecho->first;
}

// Whether the message is in the agent's inbox and has not landed yet.
std::expected<bool, std::string> espera_en_la_entrada(tl_db::DbOwner& db, std::string_view agente_id,
                                                      std::string_view provider_id) {
  auto filas = db.select(
      "SELECT 1 FROM dulvo_inbox WHERE agente_id = ? AND provider_event_id = ?\n"
      "AND estado IN ('pending', 'processing') AND mensaje_id IS NULL LIMIT 1",
      json::array({agente_id, provider_id}));
  if (!filas) return std::unexpected(fallo(provider_id, filas.error()));
  return !filas->empty();
}

}  // namespace

Retenidas RETENIDAS;

void retener(Retenida retenida) {
  std::lock_guard bloqueo(RETENIDAS.mutex);
  auto& e = RETENIDAS.entradas;
  std::erase_if(e, [&](const Retenida& r) {
    return r.clase == retenida.clase && r.agente_id == retenida.agente_id && r.clave == retenida.clave;
  });
  e.push_back(std::move(retenida));
  while (e.size() > RETENIDAS_MAXIMAS) e.pop_front();
}

std::vector<Retenida> soltar(std::string_view agente_id, std::string_view limite) {
  std::lock_guard bloqueo(RETENIDAS.mutex);
  std::vector<Retenida> suyas;
  std::deque<Retenida> otras;
  for (Retenida& r : RETENIDAS.entradas) {
    if (r.agente_id != agente_id) {
      otras.push_back(std::move(r));
    } else if (r.desde >= limite) {  // stored time texts have one fixed width: they compare as the times they write
      suyas.push_back(std::move(r));
    }
  }
  RETENIDAS.entradas = std::move(otras);
  return suyas;
}

bool hay_retenidas(std::string_view agente_id) {
  std::lock_guard bloqueo(RETENIDAS.mutex);
  return std::any_of(RETENIDAS.entradas.begin(), RETENIDAS.entradas.end(),
                     [&](const Retenida& r) { return r.agente_id == agente_id; });
}

std::expected<Aplicado, std::string> aplicar_con(tl_db::DbOwner& db, std::string_view agente_id, const json& update,
                                                 std::string_view ahora, aviso::Avisador& avisador) {
  const Pedido p = leer(update);
  auto hecho = aplicar_pedido(db, agente_id, p, update, ahora, avisador);
  if (!hecho || hecho->sin_mensaje == 0) return hecho;
  // Drained in the same batch as its message, the update would otherwise be lost: the landing comes after the drain.
  auto espera = espera_en_la_entrada(db, agente_id, *p.id);
  if (!espera) return std::unexpected(std::move(espera.error()));
  if (*espera) {
    retener(Retenida{Retenida::Clase::Actualizacion, std::string(agente_id),
                     *p.id + "|" + update.dump(-1, ' ', false, json::error_handler_t::replace), std::string(ahora),
                     update});
  }
  return hecho;
}

std::expected<bool, std::string> aplicar_retenida(tl_db::DbOwner& db, std::string_view agente_id, const json& update,
                                                  std::string_view ahora, aviso::Avisador& avisador) {
  auto hecho = aplicar_pedido(db, agente_id, leer(update), update, ahora, avisador);
  if (!hecho) return std::unexpected(std::move(hecho.error()));
  return hecho->sin_mensaje == 0;
}

std::expected<Aplicado, std::string> aplicar_evento_con(tl_db::DbOwner& db, std::string_view agente_id,
                                                        const json& evento, std::string_view ahora,
                                                        aviso::Avisador& avisador) {
  Aplicado total;
  const auto uno = [&](const json& update) -> std::expected<void, std::string> {
    auto a = aplicar_con(db, agente_id, update, ahora, avisador);
    if (!a) return std::unexpected(std::move(a.error()));
    total += *a;
    return {};
  };
  if (evento.is_object()) {
    if (auto r = uno(evento); !r) return std::unexpected(std::move(r.error()));
  } else if (evento.is_array()) {
    for (const json& e : evento) {
      if (!e.is_object()) continue;
      if (auto r = uno(e); !r) return std::unexpected(std::move(r.error()));
    }
  }
  return total;
}

}  // namespace actualizacion
