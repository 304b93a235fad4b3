/*
 * Carries a reply through the steps around the engine: classify the hand-over conditions, gather
 * the material and its reading pass, split the answer from its marks, polish the text, then decide
 * the outcome. The steps communicate through the shared struct, so order matters: the decision
 * reads the material, contribution and citations that the earlier steps left there. The free
 * functions record the run and the answer in the engine's health.
 */
#include "src/cola/composicion.h"

#include <algorithm>

#include "base/utf8.h"
#include "src/motor/motor.h"
#include "src/nucleo/bitacora.h"
#include "src/respuesta/eco.h"
#include "src/respuesta/pasadas.h"
#include "src/respuesta/revision_final.h"

namespace cola {

std::optional<derivacion::Veredicto> Composicion::clasificar() {
  // Blank conditions cost no engine call and leave the state untouched.
  if (utf8::recortar(condiciones.conditions).empty()) return std::nullopt;
  auto veredicto = derivacion::clasificar_con(oraculo, condiciones.conditions, historial, persona.name, mensaje);
  if (!veredicto) {
    estado_condiciones = "fallo";
    return std::nullopt;
  }
  // Returns before any state is written, so a hand-over verdict leaves the conditions' state as it
  // was.
  if (veredicto->asignar_agente) return veredicto;
  // Both parts are required: a complaint under way with no data pending falls to
  // "sin_coincidencia", and the persona gets no hint.
  if (veredicto->queja_en_curso && !veredicto->datos_pendientes.empty()) {
    persona.complemento = derivacion::hint_de_queja(veredicto->datos_pendientes);
    estado_condiciones = "en_curso";
  } else {
    estado_condiciones = "sin_coincidencia";
  }
  return veredicto;
}

void Composicion::leer(biblioteca::Fuente& libros, std::string_view agente,
                       const std::vector<agente_nuevo::Entrada>& extra) {
  material = agente_nuevo::material(nuevo, libros, agente, persona);
  for (const auto& m : tienda.material) material.sustituir(m);
  // Applied after the store's entries, so when both carry the same name the one from `extra`
  // stays. The reading pass below must follow both loops, because it works on the material as they
  // leave it.
  for (const auto& m : extra) material.sustituir(m);
  aporte = agente_nuevo::aporte(nuevo, libros, agente, mensaje, material, oraculo);
}

Marcas Composicion::separar(Complementos& complementos, std::string_view respuesta) {
  auto [sin_habilidades, pedidos] = complementos.separar_habilidades(utf8::recortar(respuesta));
  // Dropped here, before the requests leave this method, so no later step that looks for a
  // confirmed order among them can find one.
  if (tienda.flujo) std::erase_if(pedidos, [](const auto& p) { return p.clave == "ecommerce"; });
  // Kept as a member because `decidir` later reads its citations; the file requests are then taken
  // from the text this split leaves.
  entrega = agente_nuevo::separar(nuevo, sin_habilidades);
  auto [texto, archivos] = complementos.separar_archivos(entrega.texto);
  return {std::move(texto), std::move(pedidos), std::move(archivos)};
}

std::expected<std::string, std::string> Composicion::pulir(std::string_view texto,
                                                           const std::vector<std::string>& internos,
                                                           std::optional<std::string_view> anotar_en) const {
  const auto censurado = persona::censurar(texto, persona.name, internos);
  // Counted before the empty check, so an answer that censoring reduces to nothing still leaves
  // its classes on record.
  if (anotar_en && !censurado.clases.empty()) persona::anotar(censurado.clases, *anotar_en);
  if (utf8::recortar(censurado.texto).empty()) return std::unexpected(std::string(SIN_TEXTO));
  return persona::terminar_respuesta(censurado.texto, persona);
}

std::vector<std::string> Composicion::citables(const std::vector<std::string>& del_cliente,
                                               const std::optional<std::string>& resumen) const {
  std::vector<std::string> c = del_cliente;
  for (const auto& m : historial) c.push_back(m.content);
  if (resumen) c.push_back(*resumen);
  c.push_back(persona.greeting);
  for (const auto& b : persona.bloques) c.push_back(b.content);
  for (const auto& t : trozos) c.push_back(t.texto);
  if (tienda.datos) c.push_back(*tienda.datos);
  c.push_back(armado.bloque);
  return c;
}

Decidido Composicion::decidir(const std::string& terminado, const std::vector<std::string>& citables) const {
  std::vector<std::string> pasajes;
  for (const auto& t : trozos) pasajes.push_back(t.texto);
  auto fuente = revision_final::fuente_de(persona, pasajes);
  if (tienda.datos) {
    // The store's data goes in twice: among the general texts and in the source's own store field.
    fuente.textos.push_back(*tienda.datos);
    fuente.tienda = tienda.datos;
  }
  Decidido d;
  // The review lambda sees the citations and material of this turn, while the echo lambda compares
  // the text with the prompt, given the passages a reply may quote.
  d.desenlace = decidir_desenlace(
      terminado, condiciones.check_response, oraculo, mensaje, historial, persona.name,
      [&](std::string_view t) { return agente_nuevo::revisar(nuevo, t, fuente, entrega.citas, material); },
      [&](std::string_view t) { return revision_final::eco_del_prompt(t, prompt, citables); });
  if (nuevo) {
    // Built after the outcome because it includes the actions the decision took.
    d.cerebro =
        agente_nuevo::cerebro(entrega.citas, material, aporte, trozos, armado.texto, agente_nuevo::cuenta_de(armado),
                              d.desenlace.acciones, estado_condiciones, persona.customer_journey);
  }
  return d;
}

std::string motivo_de(const derivacion::Veredicto& veredicto) {
  return veredicto.motivo.empty() ? std::string(MOTIVO_CONDICIONES) : veredicto.motivo;
}

std::expected<void, std::string> registrar_corrida(tl_db::DbOwner& db, const Motor& motor, const aislado::Generacion& g,
                                                   std::string_view ahora, std::string_view cancelada) {
  // Checked first, so an aborted run is never recorded in the engine's health.
  if (g.salida.abortado) return std::unexpected(std::string(cancelada));
  const auto clase = motor::registrar_generacion(db, motor.cli, motor.programa, g.salida, g.texto, ahora);
  if (clase.estado != motor::Estado::disponible) return std::unexpected(clase.detalle);
  return {};
}

void registrar_respuesta(tl_db::DbOwner& db, std::string_view cli, std::string_view ahora) {
  if (auto r = motor::registrar_respuesta_real(db, cli, ahora); !r) {
    bitacora::evento(bitacora::Nivel::Aviso, "motor_respuesta_no_registrada", {{"motivo", bitacora::Texto{r.error()}}});
  }
}

}  // namespace cola
