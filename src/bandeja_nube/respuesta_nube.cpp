#include "src/bandeja_nube/respuesta_nube.h"

#include <cstddef>

#include "src/canal/fila_canal.h"
#include "src/nube/historial_nube.h"
#include "src/nube/tienda.h"

namespace tienda_nube {

namespace {

using json = nlohmann::json;

const std::string& texto(const json& m, const char* clave) { return m.at(clave).get_ref<const std::string&>(); }

}  // namespace

std::expected<std::optional<prueba::RespuestaPrueba>, std::string> responder_si_comercio(tl_db::DbOwner& db,
                                                                                         const Solicitud& solicitud,
                                                                                         const Componer& componer) {
  // The request's ids are checked before anything else, so that a malformed request fails rather than declines.
  auto ctx = contexto(solicitud);
  if (!ctx) return std::unexpected(ctx.error());
  // The cheap declines come first: none of them reads the inbox.
  tienda::TirsaNube servicio = tienda::TirsaNube::nueva(db);
  const auto config = tienda::configuracion(db, solicitud.agenteId);
  if (!config) return std::unexpected(config.error());
  if (!config->precios_de_tienda && !config->compras_activas) return std::nullopt;
  const auto cuenta = servicio.cuenta();
  if (!cuenta) {
    if (cuenta.error() == "sin_cuenta_tirsa") return std::nullopt;
    return codigo();
  }
  const auto tienda = servicio.llamar("GET", "/dulvo/v1/store", std::nullopt);
  if (!tienda) return codigo();
  const json conectada = tienda::miembro(*tienda, "connected");
  if (!conectada.is_boolean()) return codigo();
  if (!conectada.get<bool>()) {
    const json motivo = tienda::miembro(*tienda, "reason");
    if (tienda::es_texto(motivo, "sin_tienda") || tienda::es_texto(motivo, "sin_cuenta_tirsa")) return std::nullopt;
    return codigo();
  }

  const auto configuracion = configuracion_propia(db);
  if (!configuracion) return std::unexpected(configuracion.error());
  ctx->configuracion = *configuracion;
  if (!vigente(db, solicitud.agenteId, *ctx)) return codigo();
  const auto cuerpo = leer(db, ctx->institucion, ruta_mensajes(ctx->conversacion));
  if (!cuerpo) return std::unexpected(cuerpo.error());
  const auto mensajes = mensajes_de(*cuerpo);
  if (!mensajes) return std::unexpected(mensajes.error());
  if (mensajes->empty()) return codigo();

  // The message to answer: the customer's text under that id, answered by nobody and followed by no other text.
  std::size_t objetivo = mensajes->size();
  for (std::size_t i = 0; i < mensajes->size(); ++i) {
    const json& m = (*mensajes)[i];
    if (texto(m, "id") == solicitud.mensajeId && texto(m, "direction") == "inbound") {
      objetivo = i;
      break;
    }
  }
  if (objetivo == mensajes->size() || texto((*mensajes)[objetivo], "message_type") != "text") return codigo();
  for (std::size_t i = objetivo + 1; i < mensajes->size(); ++i) {
    const json& m = (*mensajes)[i];
    const bool entrante = texto(m, "direction") == "inbound";
    const std::string& tipo = texto(m, "message_type");
    if ((entrante && tipo == "text") || (!entrante && tipo != "unverified")) return codigo();
  }
  std::size_t inicio = 0;
  for (std::size_t i = objetivo; i > 0; --i) {
    if (texto((*mensajes)[i - 1], "direction") == "outbound") {
      inicio = i;
      break;
    }
  }
  ctx->tanda = texto_humano_de_tanda(*mensajes, inicio);

  const auto historial = tienda::registrar_historial_nube(db, ctx->alias(), solicitud.agenteId, json(*mensajes));
  if (!historial) return std::unexpected(historial.error());
  std::vector<prueba::TurnoPrueba> turnos;
  for (std::size_t i = 0; i < inicio; ++i) {
    const json& m = (*mensajes)[i];
    turnos.push_back({texto(m, "direction") == "outbound", texto(m, "content")});
  }
  const auto cli = bombeo::cli_del_agente(db, solicitud.agenteId);
  if (!cli) return std::unexpected(cli.error());
  const cola::Motor motor = cola::Motor::del_agente(*cli);
  std::string mensaje;
  for (std::size_t i = 0; i < ctx->tanda.size(); ++i) mensaje += (i == 0 ? "" : "\n") + ctx->tanda[i];
  auto r = componer(db, motor, solicitud.agenteId, mensaje, turnos, solicitud.canal, *ctx);
  if (!r) return std::unexpected(r.error());
  return std::optional<prueba::RespuestaPrueba>(std::move(*r));
}

}  // namespace tienda_nube
