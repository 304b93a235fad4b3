#include "src/bandeja_nube/presentacion_nube.h"

#include <chrono>

#include "src/crm/claves_crm.h"
#include "src/crm/interes.h"
#include "src/nube/tienda_crm.h"
#include "src/nube/tienda_presentacion.h"
#include "src/nube/tirsa_sesion.h"
#include "src/nucleo/bitacora.h"

namespace tienda_nube {

namespace {

using json = nlohmann::json;

std::string recortado(const json& registro, const char* clave) {
  const json v = tienda::miembro(registro, clave);
  if (!v.is_string()) return {};
  const std::string& s = v.get_ref<const std::string&>();
  const auto a = s.find_first_not_of(" \t\n\r\f\v");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\n\r\f\v") - a + 1);
}

// The registrar handed to the store's CRM step: a "compra" opportunity of the cloud contact, when the posted message
// is exactly the order's final text and the agent's CRM skill is on; an opportunity updated since the order was
// confirmed counts as the order being known.
tienda::RegistradorCrm registrador_nube(const json& mensaje, const std::string& agente, const std::string& canal,
                                        const std::string& conversacion, const crm_local::Contacto& contacto) {
  return [&mensaje, &agente, &canal, &conversacion, &contacto](
             tl_db::Conexion& tx, std::string_view summary_ref, std::string_view resumen, const json& resultado,
             std::string_view esperado) -> std::expected<bool, std::string> {
    if (esperado.empty() || !tienda::es_texto(tienda::miembro(mensaje, "content"), esperado)) return false;
    const auto activa = crm_local::habilidad_activa(tx, agente);
    if (!activa) return std::unexpected(activa.error());
    if (!*activa) return false;
    const json confirmado = tienda::miembro(resultado, "_crm_pedido_confirmado_at");
    const auto previa = tl_db::select_on(
        tx,
        "SELECT id FROM dulvo_crm_oportunidades WHERE canal=? AND nube_conversacion_id=? AND agente_id=? AND "
        "julianday(updated_at)>julianday(?)",
        json::array({canal, conversacion, agente, confirmado}));
    if (!previa) return std::unexpected(previa.error());
    if (!previa->empty()) return true;
    const auto interes = crm_local::Interes::de_json(
        json{{"motivo", "compra"}, {"resumen", std::string(resumen)}, {"productos", json::array()}});
    if (!interes) return false;
    return crm_local::registrar_nube_en(tx, agente, canal, conversacion, contacto, *interes, summary_ref,
                                        tirsa_sesion::rfc3339(std::chrono::system_clock::now()));
  };
}

}  // namespace

crm_local::Contacto contacto_de(const json& registro, std::string_view canal) {
  crm_local::Contacto c;
  c.nombre = recortado(registro, "name");
  c.telefono = recortado(registro, "contact_phone");
  c.correo = recortado(registro, "email");
  c.facebook_user_id = recortado(registro, "facebook_user_id");
  c.instagram_user_id = recortado(registro, "instagram_user_id");
  if (c.telefono.empty() && c.correo.empty()) {
    if (canal == "instagram" && c.instagram_user_id.empty()) c.instagram_user_id = c.nombre;
    if (canal == "facebook" && c.facebook_user_id.empty()) c.facebook_user_id = c.nombre;
  }
  return c;
}

std::expected<void, std::string> presentar_comprobado(tl_db::DbOwner& db, const Solicitud& solicitud,
                                                      LecturaNube& lectura, tienda::Servicio& servicio) {
  auto ctx = contexto(solicitud);
  if (!ctx) return std::unexpected(ctx.error());
  const auto configuracion = lectura.configuracion();
  if (!configuracion) return std::unexpected(configuracion.error());
  ctx->configuracion = *configuracion;
  const auto cuerpo = lectura.leer(ctx->institucion, ruta_conversacion(ctx->conversacion));
  if (!cuerpo) return std::unexpected(cuerpo.error());
  const json registro = registro_de(*cuerpo);
  if (!registro.is_object() || ctx->configuracion.empty()) return codigo();
  if (!asignada_a(registro, ctx->configuracion)) return codigo();
  const json id = tienda::miembro(registro, "id");
  const json institucion = tienda::miembro(registro, "institution_id");
  if ((id.is_string() && id != ctx->conversacion) || (institucion.is_string() && institucion != ctx->institucion)) {
    return codigo();
  }
  const auto lista = lectura.leer(ctx->institucion, ruta_mensajes(ctx->conversacion));
  if (!lista) return std::unexpected(lista.error());
  const auto mensajes = mensajes_de(*lista);
  if (!mensajes) return std::unexpected(mensajes.error());
  const auto mensaje = mensaje_para_acuse(*mensajes, solicitud.mensajeId);
  if (!mensaje) return std::unexpected(mensaje.error());
  const auto presentado =
      tienda::presentado_nube_con(db, servicio, ctx->alias(), solicitud.agenteId, *mensaje, [] { return true; });
  if (!presentado) return std::unexpected(presentado.error());

  const json canal_registro = tienda::miembro(registro, "channel");
  const auto canal =
      canal_registro.is_string() ? crm_local::canal_normal(canal_registro.get_ref<const std::string&>()) : std::nullopt;
  if (!canal || *canal == "whatsapp") return {};
  const crm_local::Contacto contacto = contacto_de(registro, *canal);

  // The CRM step never changes the command's outcome.
  const auto paso = [&]() -> std::expected<void, std::string> {
    const auto cuenta = servicio.cuenta();
    if (!cuenta) return std::unexpected(cuenta.error());
    const std::string alias = ctx->alias();
    return db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
      return tienda::registrar_pedido_crm_con(
          tx, alias, *cuenta, registrador_nube(*mensaje, solicitud.agenteId, *canal, ctx->conversacion, contacto));
    });
  }();
  if (!paso) {
    bitacora::evento(bitacora::Nivel::Aviso, "tienda_pedido_crm_no_registrado",
                     {{"motivo", bitacora::Texto{"no se pudo registrar el pedido de nube"}}});
  }
  return {};
}

}  // namespace tienda_nube
