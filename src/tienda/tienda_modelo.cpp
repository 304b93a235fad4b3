/*
 * Runs one store operation on behalf of the planner and records its outcome in the turn. The
 * request passes the connection, account, operation and purchase checks before anything is sent;
 * cart then goes to local::preparar and the other operations go through checkout. An accepted
 * summary is stored as a purchase, and other accepted answers extend turno.fuente, the text the
 * reply may cite. The conversation's lock is held from the first check to the last write, so the
 * helpers here count on their caller holding it.
 */
#include "src/tienda/tienda_modelo.h"

#include <mutex>
#include <optional>

#include "base/utf8.h"
#include "src/nube/tienda_canasta.h"
#include "src/nube/tienda_estado.h"
#include "src/nube/tienda_texto_compra.h"

namespace tienda {

namespace {

using json = nlohmann::json;

constexpr std::string_view NO_DISPONIBLE = "La tienda de este turno ya no está disponible";
constexpr std::string_view NO_PERMITIDA = "El modelo solo puede consultar productos y preparar el resumen";
constexpr std::string_view APAGADA = "La habilidad de compras está apagada";
// Compared with std::string::size(), so it counts bytes: an accented letter in UTF-8 uses two of
// the 30000.
constexpr std::size_t RESUMEN_MAXIMO = 30000;

struct Operacion {
  std::string_view nombre;
  bool de_compra;  // needs the ecommerce skill and no purchase in doubt
};
// Also the list of what is allowed: a name that is not here is refused before any request.
constexpr Operacion OPERACIONES[] = {
    {"products", false},        {"product", false}, {"categories", false},
    {"shipping-options", true}, {"summary", true},  {"cart", true},
};

const Operacion* operacion_de(std::string_view nombre) {
  for (const auto& o : OPERACIONES) {
    if (o.nombre == nombre) return &o;
  }
  return nullptr;
}

std::unexpected<std::string> falla(std::string_view texto) { return std::unexpected(std::string(texto)); }

// The checks that only a purchase needs: the skill still on, and no earlier order still being made or in doubt.
std::expected<void, std::string> compra_posible(tl_db::DbOwner& db, const Turno& t) {
  // Read again from the store file, because turno.compras_activas dates from the start of the turn
  // and the skill may have been switched off since.
  const auto config = configuracion(db, t.agente_id);
  if (!config) return std::unexpected(config.error());
  if (!config->compras_activas) return falla(APAGADA);
  const auto incierto = estado::hay_incierto(db, t.conversation_ref, t.cuenta_ref);
  if (!incierto) return std::unexpected(incierto.error());
  if (*incierto) return falla("Comprobá el estado del pedido anterior antes de preparar otro");
  return {};
}

std::expected<json, std::string> guardar_resumen(tl_db::DbOwner& db, Turno& t, const json& respuesta,
                                                 const json& argumentos) {
  // Both the reference and the text must hold up before anything is saved, so a half-confirmed
  // summary leaves no purchase behind.
  const json ref = miembro(respuesta, "summary_ref");
  if (!ref.is_string() || !forma_de_referencia(ref.get_ref<const std::string&>())) {
    return falla("La tienda no confirmó la referencia del resumen");
  }
  const json texto = miembro(respuesta, "summary_text");
  if (!texto.is_string() || texto.get_ref<const std::string&>().size() > RESUMEN_MAXIMO ||
      utf8::recortar(texto.get_ref<const std::string&>()).empty()) {
    return falla("La tienda no confirmó el texto del resumen");
  }
  json resultado = respuesta;
  // The language goes into the stored copy, "es" when the arguments name none; the planner gets
  // the answer without this member.
  resultado["_language"] = argumentos.contains("language") ? argumentos["language"] : json("es");
  if (auto g = estado::guardar_resumen(db, t, ref.get<std::string>(), texto.get<std::string>(), resultado); !g) {
    return std::unexpected(g.error());
  }
  // Comes after the save so that the refresh can find the new summary.
  if (auto r = refrescar_turno(db, t); !r) return std::unexpected(r.error());
  return respuesta;
}

}  // namespace

std::expected<json, std::string> ejecutar_modelo_con(tl_db::DbOwner& db, Servicio& servicio, Turno& turno,
                                                     std::string_view operacion, const json& argumentos, bool prueba,
                                                     const std::function<bool()>& vigente) {
  const auto candado = candado_conversacion(db, turno.conversacion_id);
  if (!candado) return std::unexpected(candado.error());
  const std::lock_guard cerrojo(**candado);

  if (!turno.conectada) return falla(NO_DISPONIBLE);
  const auto cuenta = servicio.cuenta();
  if (!cuenta) return std::unexpected(cuenta.error());
  // The linked account is asked for again and compared: if it changed since the turn was prepared,
  // the operation would reach a store that the turn's references do not belong to.
  if (*cuenta != turno.cuenta_ref) return falla(NO_DISPONIBLE);
  if (auto v = tienda::vigente(vigente); !v) return std::unexpected(v.error());

  const Operacion* op = operacion_de(operacion);
  if (op == nullptr || !argumentos.is_object()) return falla(NO_PERMITIDA);
  if (op->de_compra) {
    if (!turno.compras_activas) return falla(APAGADA);
    if (auto r = compra_posible(db, turno); !r) return std::unexpected(r.error());
  }
  const bool es_resumen = operacion == "summary";
  // Catalogue queries and shipping-options still run in a test; just the two operations that carry
  // an order stop here.
  if (prueba && (es_resumen || operacion == "cart")) {
    return falla("La prueba no envía compras ni datos de pedido a la tienda");
  }
  if (operacion == "cart") {
    if (turno.proveedor != "local") return falla("Esta tienda usa el resumen de pedido de Tirsa");
    return local::preparar(db, servicio, turno, argumentos, vigente);
  }
  // cart has already returned, so for the local provider this turns away shipping-options and
  // summary.
  if (op->de_compra && turno.proveedor == "local") return falla("La tienda propia prepara el pedido con cart");

  const json cuerpo = {{"arguments", argumentos}, {"conversation_ref", turno.conversation_ref}};
  auto respuesta = checkout(servicio, operacion, cuerpo);
  if (!respuesta) return std::unexpected(respuesta.error());
  // Asked a second time because the request blocks: if the turn lapsed meanwhile, the answer is
  // neither stored nor made citable.
  if (auto v = tienda::vigente(vigente); !v) return std::unexpected(v.error());
  const json ok = miembro(*respuesta, "ok");
  // A missing ok is no refusal. {"ok":false}, or an object with an error member, goes back as it
  // came and leaves the turn unchanged.
  if ((ok.is_boolean() && !ok.get<bool>()) || (respuesta->is_object() && respuesta->contains("error"))) {
    return respuesta;
  }
  if (es_resumen) return guardar_resumen(db, turno, *respuesta, argumentos);
  // Appended, not replaced: after two product queries the catalogue and both answers can all be
  // cited. An empty currency is passed on as none.
  turno.fuente += "\n" + json_puente::escribir(datos_citables(*respuesta)) + "\n" +
                  precios_legibles(*respuesta, turno.moneda.empty() ? std::nullopt : std::optional(turno.moneda));
  return respuesta;
}

}  // namespace tienda
