#include "src/seguimiento/compuerta.h"

#include <exception>
#include <utility>

#include "base/filas.h"
#include "src/salida/outbox.h"
#include "src/salida/seleccion.h"
#include "src/seguimiento/crm_seguimiento.h"
#include "src/seguimiento/identidad.h"
#include "src/seguimiento/negativas.h"
#include "src/seguimiento/permisos.h"
#include "src/seguimiento/salidas_crm.h"

namespace crm_seguimiento {

namespace {

using nlohmann::json;
using Resultado = std::expected<Veredicto, std::string>;

constexpr std::int64_t VEINTITRES_HORAS = 82800;

Veredicto enviar() { return {Veredicto::Tipo::Enviar, {}}; }
Veredicto retenido() { return {Veredicto::Tipo::Retener, {}}; }
Veredicto rechazo(std::string motivo) { return {Veredicto::Tipo::Rechazar, std::move(motivo)}; }

// A store older than the follow-up tables: recognition reads that as "no follow-up of that kind".
bool sin_tablas_de_seguimiento(const std::string& error) {
  return error.find("no such table") != std::string::npos && error.find("seguimientos") != std::string::npos;
}

std::expected<std::string, std::string> contacto_de(tl_db::Conexion& conn, std::string_view conversacion_id) {
  auto f = filas(conn, "SELECT contacto_id FROM dulvo_conversaciones WHERE id = ?", json::array({conversacion_id}));
  if (!f) return std::unexpected(f.error());
  return f->empty() ? std::string() : t(f->front(), "contacto_id");
}

std::expected<void, std::string> retener_en(tl_db::Conexion& conn, std::string_view outbox_id, std::string_view ahora) {
  auto r = exec(conn,
                "UPDATE dulvo_outbox SET next_attempt_at = strftime('%Y-%m-%dT%H:%M:%fZ', julianday(?) + 30.0 / "
                "86400), updated_at = ? WHERE id = ? AND estado = 'pending'",
                json::array({ahora, ahora, outbox_id}));
  if (!r) return std::unexpected(r.error());
  return {};
}

Resultado cancelar(tl_db::Conexion& conn, std::string_view mensaje_id, std::string motivo, std::string_view ahora) {
  auto r = cancelar_en_cola_en(conn, mensaje_id, motivo, ahora);
  if (!r) return std::unexpected(r.error());
  return rechazo(std::move(motivo));
}

// The request is omitted with the reason (its queued row failed, the CRM told); the row is failed here as well, so
// that a refused row never stays pending whatever state the request was in.
Resultado omitir(tl_db::Conexion& conn, const json& pedido, std::string motivo, std::string_view ahora) {
  if (auto o = omitir_en(conn, t(pedido, "plan_id"), n(pedido, "paso"), "envio", motivo, ahora); !o) {
    return std::unexpected(o.error());
  }
  return cancelar(conn, t(pedido, "mensaje_id"), std::move(motivo), ahora);
}

// B: the checks of a CRM follow-up send.
Resultado revisar_envio_crm(tl_db::Conexion& conn, const json& pedido, std::string_view outbox_id,
                            const std::filesystem::path& raiz_buzon, std::string_view ahora) {
  if (t(pedido, "estado") != "encolado") return cancelar(conn, t(pedido, "mensaje_id"), "cancelado", ahora);
  if (const std::string motivo = t(pedido, "motivo"); !motivo.empty()) {
    const bool propio = motivo == "cancelado_por_crm" || motivo == "pidio_no_escribir";
    return omitir(conn, pedido, propio ? motivo : "cancelado", ahora);
  }
  const std::string conversacion_id = t(pedido, "conversacion_id");
  const auto negada = negativa_al_despachar_en(conn, conversacion_id, ahora);
  if (!negada) return std::unexpected(negada.error());
  if (*negada) return omitir(conn, pedido, "pidio_no_escribir", ahora);
  const auto impedimento = impedimento_en(conn, pedido, true, ahora);
  if (!impedimento) return std::unexpected(impedimento.error());
  if (*impedimento) return omitir(conn, pedido, **impedimento, ahora);
  if (const auto hasta = entero_si(pedido, "hasta_orden")) {
    const auto respuesta = entrante_despues_de(conn, conversacion_id, *hasta);
    if (!respuesta) return std::unexpected(respuesta.error());
    if (*respuesta) {
      if (auto a = avisar_respuesta_en(conn, pedido, (*respuesta)->orden, (*respuesta)->created_at, ahora); !a) {
        return std::unexpected(a.error());
      }
      return omitir(conn, pedido, "contesto", ahora);
    }
  }
  const auto pronto = aun_no_en(conn, pedido, ahora);
  if (!pronto) return std::unexpected(pronto.error());
  if (*pronto) return omitir(conn, pedido, "aun_no", ahora);
  const auto abierta = crm_abierta_en(conn, raiz_buzon, ahora);
  if (!abierta) return std::unexpected(abierta.error());
  if (*abierta) return enviar();
  if (auto r = retener_en(conn, outbox_id, ahora); !r) return std::unexpected(r.error());
  return retenido();
}

// D: the checks of a local automatic follow-up.
Resultado revisar_seguimiento_local(tl_db::Conexion& conn, std::string_view conversacion_id,
                                    std::string_view mensaje_id, std::string_view outbox_id, std::string_view ahora) {
  auto cv = filas(conn, "SELECT agente_id, contacto_id FROM dulvo_conversaciones WHERE id = ?",
                  json::array({conversacion_id}));
  if (!cv) return std::unexpected(cv.error());
  const std::string agente_id = cv->empty() ? std::string() : t(cv->front(), "agente_id");
  const std::string contacto_id = cv->empty() ? std::string() : t(cv->front(), "contacto_id");
  // A matching contact now has the permission no, which the permission check below reads.
  if (auto negada = negativa_al_despachar_en(conn, conversacion_id, ahora); !negada) {
    return std::unexpected(negada.error());
  }
  const auto encendido = seguimiento_encendido_en(conn, agente_id);
  if (!encendido) return std::unexpected(encendido.error());
  const auto permiso = permiso_en(conn, conversacion_id);
  if (!permiso) return std::unexpected(permiso.error());
  if (*permiso == false) return cancelar(conn, mensaje_id, "pidio_no_escribir", ahora);
  if (!permiso->has_value()) {
    if (*encendido) return cancelar(conn, mensaje_id, "sin_permiso", ahora);
    return enviar();
  }
  if (!*encendido) return enviar();

  const std::string del_permiso = emisor_del_permiso(conn, contacto_id);
  const auto propio = numero_propio_en(conn);
  if (!propio) return std::unexpected(propio.error());
  if (del_permiso.empty()) return cancelar(conn, mensaje_id, "numero_desconocido", ahora);
  if (propio->empty()) {
    if (auto r = retener_en(conn, outbox_id, ahora); !r) return std::unexpected(r.error());
    return retenido();
  }
  if (del_permiso != *propio) return cancelar(conn, mensaje_id, "otro_numero", ahora);

  std::string vence_at;
  auto plazo = filas(conn, "SELECT vence_at FROM dulvo_seguimientos WHERE mensaje_id = ?", json::array({mensaje_id}));
  if (!plazo && plazo.error().find("no such column") == std::string::npos) return std::unexpected(plazo.error());
  if (plazo && !plazo->empty()) vence_at = t(plazo->front(), "vence_at");
  std::optional<bool> vencido;
  if (!vence_at.empty()) {
    const auto v = vencido_en(conn, vence_at, ahora);
    if (!v) return std::unexpected(v.error());
    vencido = *v;
  }
  // Without a deadline yet (or with one the store cannot read) the follow-up waits for its deadline to be written.
  if (!vencido) {
    if (auto r = retener_en(conn, outbox_id, ahora); !r) return std::unexpected(r.error());
    return retenido();
  }
  if (*vencido) return cancelar(conn, mensaje_id, "vencido", ahora);
  return enviar();
}

// A: a CRM follow-up send, by its message or by its send key; nothing when the row is not one.
std::expected<std::optional<json>, std::string> pedido_del_envio(tl_db::Conexion& conn, std::string_view outbox_id) {
  auto por_mensaje = filas(conn,
                           "SELECT s.* FROM dulvo_crm_seguimientos s JOIN dulvo_outbox o ON o.mensaje_id = "
                           "s.mensaje_id WHERE o.id = ? AND s.tipo = 'envio'",
                           json::array({outbox_id}));
  if (!por_mensaje) return std::unexpected(por_mensaje.error());
  if (!por_mensaje->empty()) return std::optional<json>(por_mensaje->front());

  auto fila = filas(conn, "SELECT conversacion_id, mensaje_id, idempotency_key FROM dulvo_outbox WHERE id = ?",
                    json::array({outbox_id}));
  if (!fila) return std::unexpected(fila.error());
  if (fila->empty()) return std::optional<json>();
  const std::string conversacion_id = t(fila->front(), "conversacion_id");
  const std::string clave = t(fila->front(), "idempotency_key");
  auto candidatos = filas(conn,
                          "SELECT id, plan_id, paso, intento FROM dulvo_crm_seguimientos WHERE tipo = 'envio' AND "
                          "conversacion_id = ? AND mensaje_id IS NULL",
                          json::array({conversacion_id}));
  if (!candidatos) return std::unexpected(candidatos.error());
  for (const json& c : *candidatos) {
    const std::string base = "seguimiento-crm:" + t(c, "plan_id") + ":" + std::to_string(n(c, "paso"));
    const std::int64_t intentos = std::max<std::int64_t>(1, n(c, "intento"));
    for (std::int64_t i = 1; i <= intentos; ++i) {
      const std::string envio = i == 1 ? base : base + ":" + std::to_string(i);
      if (salida::clave_intento(salida::PROVEEDOR, conversacion_id, envio) != clave) continue;
      const std::string id = t(c, "id");
      if (auto r = exec(conn,
                        "UPDATE dulvo_crm_seguimientos SET mensaje_id = ?, estado = CASE WHEN estado = 'recibido' "
                        "THEN 'encolado' ELSE estado END WHERE id = ?",
                        json::array({fila->front().value("mensaje_id", json()), id}));
          !r) {
        return std::unexpected(r.error());
      }
      auto pedido = filas(conn, "SELECT * FROM dulvo_crm_seguimientos WHERE id = ?", json::array({id}));
      if (!pedido) return std::unexpected(pedido.error());
      if (pedido->empty()) return std::optional<json>();
      return std::optional<json>(pedido->front());
    }
  }
  return std::optional<json>();
}

struct SeguimientoLocal {
  std::string conversacion_id;
  std::string mensaje_id;
};

// C: a local automatic follow-up, by its message or by its send key (then linked to the message).
std::expected<std::optional<SeguimientoLocal>, std::string> seguimiento_del_envio(tl_db::Conexion& conn,
                                                                                  std::string_view outbox_id,
                                                                                  std::string_view ahora) {
  auto por_mensaje = filas(conn,
                           "SELECT fs.conversacion_id, o.mensaje_id FROM dulvo_seguimientos fs JOIN dulvo_outbox o ON "
                           "o.mensaje_id = fs.mensaje_id WHERE o.id = ?",
                           json::array({outbox_id}));
  if (!por_mensaje) return std::unexpected(por_mensaje.error());
  if (!por_mensaje->empty()) {
    const json& f = por_mensaje->front();
    return SeguimientoLocal{t(f, "conversacion_id"), t(f, "mensaje_id")};
  }
  auto fila =
      filas(conn, "SELECT conversacion_id, mensaje_id, idempotency_key, created_at FROM dulvo_outbox WHERE id = ?",
            json::array({outbox_id}));
  if (!fila) return std::unexpected(fila.error());
  if (fila->empty()) return std::optional<SeguimientoLocal>();
  const json& o = fila->front();
  const std::string conversacion_id = t(o, "conversacion_id");
  const std::string clave = t(o, "idempotency_key");
  auto candidatos =
      filas(conn, "SELECT id, ordinal FROM dulvo_seguimientos WHERE conversacion_id = ? AND mensaje_id IS NULL",
            json::array({conversacion_id}));
  if (!candidatos) return std::unexpected(candidatos.error());
  for (const json& c : *candidatos) {
    const std::string envio = "followup:" + conversacion_id + ":" + std::to_string(n(c, "ordinal"));
    if (salida::clave_intento(salida::PROVEEDOR, conversacion_id, envio) != clave) continue;
    if (auto r = exec(conn,
                      "UPDATE dulvo_seguimientos SET mensaje_id = ?, sent_at = COALESCE(sent_at, ?), updated_at = ? "
                      "WHERE id = ? AND mensaje_id IS NULL",
                      json::array({o.value("mensaje_id", json()), o.value("created_at", json()), ahora, t(c, "id")}));
        !r) {
      return std::unexpected(r.error());
    }
    return SeguimientoLocal{conversacion_id, t(o, "mensaje_id")};
  }
  return std::optional<SeguimientoLocal>();
}

}  // namespace

std::expected<Veredicto, std::string> autorizar_despacho_en(tl_db::Conexion& conn, std::string_view outbox_id,
                                                            const std::filesystem::path& raiz_buzon,
                                                            std::string_view ahora) {
  const auto pedido = pedido_del_envio(conn, outbox_id);
  if (!pedido) {
    if (!sin_tablas_de_seguimiento(pedido.error())) return std::unexpected(pedido.error());
    return enviar();
  }
  if (*pedido) return revisar_envio_crm(conn, **pedido, outbox_id, raiz_buzon, ahora);
  const auto local = seguimiento_del_envio(conn, outbox_id, ahora);
  if (!local) {
    if (!sin_tablas_de_seguimiento(local.error())) return std::unexpected(local.error());
    return enviar();
  }
  if (!*local) return enviar();
  return revisar_seguimiento_local(conn, (*local)->conversacion_id, (*local)->mensaje_id, outbox_id, ahora);
}

std::expected<std::optional<std::string>, std::string> impedimento_en(tl_db::Conexion& conn, const json& fila,
                                                                      bool exigir, std::string_view ahora) {
  using Motivo = std::optional<std::string>;
  if (const std::string vence_at = t(fila, "vence_at"); !vence_at.empty()) {
    const auto vencido = vencido_en(conn, vence_at, ahora);
    if (!vencido) return std::unexpected(vencido.error());
    if (*vencido == true) return Motivo("vencido");
    if (!vencido->has_value() && exigir) return Motivo("sin_plazo");
  } else if (exigir) {
    return Motivo("sin_plazo");
  }

  const std::string conversacion_id = t(fila, "conversacion_id");
  std::string agente_id;
  if (!conversacion_id.empty()) {
    auto f = filas(conn, "SELECT agente_id FROM dulvo_conversaciones WHERE id = ?", json::array({conversacion_id}));
    if (!f) return std::unexpected(f.error());
    if (!f->empty()) agente_id = t(f->front(), "agente_id");
  } else {
    auto f = filas(
        conn, "SELECT id FROM dulvo_agentes WHERE deleted_at IS NULL AND is_active = 1 ORDER BY created_at LIMIT 1",
        json::array());
    if (!f) return std::unexpected(f.error());
    if (!f->empty()) agente_id = t(f->front(), "id");
    json contexto = fila.value("contexto", json());
    if (contexto.is_string()) contexto = json::parse(contexto.get<std::string>(), nullptr, false);
    if (contexto.is_object() && contexto.value("conversacion_desconocida", json()) == json(true)) {
      return Motivo("conversacion_desconocida");
    }
  }
  if (agente_id.empty()) return Motivo(conversacion_id.empty() ? "agente_apagado" : "conversacion_desconocida");

  auto agente =
      filas(conn, "SELECT ai_enabled FROM dulvo_agentes WHERE id = ? AND deleted_at IS NULL AND is_active = 1",
            json::array({agente_id}));
  if (!agente) return std::unexpected(agente.error());
  if (agente->empty() || entero_si(agente->front(), "ai_enabled") != 1) return Motivo("agente_apagado");
  for (const std::string_view clave : {"seguimiento", "crm"}) {
    const auto activa = habilidad_en(conn, agente_id, clave);
    if (!activa) return std::unexpected(activa.error());
    if (!*activa) return Motivo("habilidad_apagada");
  }
  if (conversacion_id.empty()) {
    if (!exigir && t(fila, "canal") == "email") return Motivo();
    return Motivo("sin_whatsapp");
  }

  const bool primero = es_primer_seguimiento(fila);
  const auto permiso = permiso_en(conn, conversacion_id);
  if (!permiso) return std::unexpected(permiso.error());
  const auto contacto_id = contacto_de(conn, conversacion_id);
  if (!contacto_id) return std::unexpected(contacto_id.error());
  if (!primero) {
    if (*permiso != true) return Motivo("sin_permiso");
  } else {
    if (*permiso == false) return Motivo("pidio_no_escribir");
    const auto negada = con_negativa_guardada_en(conn, *contacto_id);
    if (!negada) return std::unexpected(negada.error());
    if (*negada) return Motivo("pidio_no_escribir");
  }

  auto persona = filas(conn,
                       "SELECT automatic, EXISTS (SELECT 1 FROM dulvo_handoff h WHERE h.conversacion_id = cv.id AND "
                       "h.resolved_at IS NULL) AS pase FROM dulvo_conversaciones cv WHERE cv.id = ?",
                       json::array({conversacion_id}));
  if (!persona) return std::unexpected(persona.error());
  if (persona->empty() || entero_si(persona->front(), "automatic") != 1 || entero_si(persona->front(), "pase") == 1) {
    return Motivo("con_persona");
  }

  const auto propio = numero_propio_en(conn);
  if (!propio) return std::unexpected(propio.error());
  if (primero) {
    const auto hilo = numero_del_hilo_en(conn, conversacion_id);
    if (!hilo) return std::unexpected(hilo.error());
    if (hilo->empty() || propio->empty()) return Motivo("numero_desconocido");
    if (*hilo != *propio) return Motivo("otro_numero");
  }
  if (!exigir) return Motivo();
  const std::string emisor = t(fila, "emisor");
  if (emisor.empty() || propio->empty()) return Motivo("numero_desconocido");
  if (emisor != *propio) return Motivo("otro_numero");
  if (!primero) {
    const std::string del_permiso = emisor_del_permiso(conn, *contacto_id);
    if (del_permiso.empty()) return Motivo("numero_desconocido");
    if (del_permiso != emisor) return Motivo("otro_numero");
  }
  return Motivo();
}

bool es_primer_seguimiento(const json& fila) {
  return entero_si(fila, "paso") == 1 && t(fila, "canal") == "whatsapp" && t(fila, "tipo") != "verificar";
}

std::expected<bool, std::string> aun_no_en(tl_db::Conexion& conn, const json& fila, std::string_view ahora) {
  const std::string conversacion_id = t(fila, "conversacion_id");
  if (conversacion_id.empty() || !es_primer_seguimiento(fila)) return false;
  const auto ultimo = ultimo_mensaje_de_la_persona_en(conn, conversacion_id);
  if (!ultimo) return std::unexpected(ultimo.error());
  if (ultimo->empty()) return false;
  auto f = filas(conn, "SELECT CAST(round((julianday(?) - julianday(?)) * 86400.0) AS INTEGER) AS s",
                 json::array({ahora, *ultimo}));
  if (!f) return std::unexpected(f.error());
  if (f->empty()) return true;
  const auto s = entero_si(f->front(), "s");
  return !s || *s < VEINTITRES_HORAS;
}

std::expected<bool, std::string> negativa_al_despachar_en(tl_db::Conexion& conn, std::string_view conversacion_id,
                                                          std::string_view ahora) {
  if (conversacion_id.empty()) return false;
  const auto guardadas = negativas_guardadas_en(conn);
  if (!guardadas) return std::unexpected(guardadas.error());
  if (guardadas->vacia()) return false;
  if (auto a = aplicar_negativa_en(conn, *guardadas, {}, "contacto", ahora); !a) return std::unexpected(a.error());
  const auto contacto_id = contacto_de(conn, conversacion_id);
  if (!contacto_id) return std::unexpected(contacto_id.error());
  return con_negativa_guardada_en(conn, *contacto_id);
}

std::expected<bool, std::string> seguimiento_encendido_en(tl_db::Conexion& conn, std::string_view agente_id) {
  const auto activa = habilidad_en(conn, agente_id, "seguimiento");
  if (!activa && activa.error().find("no such table") != std::string::npos) return false;
  return activa;
}

std::optional<std::string> permiso_del_contacto(tl_db::Conexion& conn, std::string_view contacto_id) {
  const auto f = filas(conn, "SELECT follow_up FROM dulvo_contactos WHERE id = ?", json::array({contacto_id}));
  if (!f || f->empty()) return std::nullopt;
  const auto valor = entero_si(f->front(), "follow_up");
  if (valor == 1) return "si";
  if (valor == 0) return "no";
  return std::nullopt;
}

void instalar_compuerta(std::filesystem::path raiz_buzon) {
  auto puertas = salida::compuertas();
  puertas.seguimiento = [raiz = std::move(raiz_buzon)](
                            tl_db::Conexion& conn, std::string_view fila_id,
                            std::string_view ahora) -> std::expected<salida::Seguimiento, std::string> {
    // The gate runs on the pump's thread: whatever goes wrong becomes a failure of this row's transaction, never an
    // exception through the pump.
    try {
      const auto v = autorizar_despacho_en(conn, fila_id, raiz, ahora);
      if (!v) return std::unexpected(v.error());
      switch (v->tipo) {
        case Veredicto::Tipo::Enviar:
          return salida::Seguimiento::Enviar;
        case Veredicto::Tipo::Retener:
          return salida::Seguimiento::Retener;
        case Veredicto::Tipo::Rechazar:
          return salida::Seguimiento::Cancelar;
      }
      return salida::Seguimiento::Enviar;
    } catch (const std::exception& e) {
      return std::unexpected("seguimiento: la compuerta falló: " + std::string(e.what()));
    }
  };
  salida::instalar_compuertas(std::move(puertas));
}

}  // namespace crm_seguimiento
