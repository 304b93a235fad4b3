/*
 * Sends a generated report by e-mail and then queues it for WhatsApp, gathering successes and
 * failures in one Entrega. Each channel reads its stored list, counts what was unusable, applies
 * the cap and then treats its destinations one by one, so a failed address does not stop the
 * following ones. Both channels share the same period and zone label. The envelope comes from a
 * callable, which lets the sending account be replaced without touching the rest.
 */
#include "src/asistentes/entrega.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "src/asistentes/correccion.h"
#include "src/asistentes/presentacion.h"
#include "src/canal/dedup.h"
#include "src/handoff/avisos.h"

namespace reportes {
namespace {

// Applies to each channel separately, so a report can reach ten addresses and ten numbers.
constexpr std::size_t TOPE_DESTINOS = 10;
// Limits the report's body only; the heading line is added outside it, and the growth caused by
// corrections is allowed on top.
constexpr std::size_t TOPE_WHATSAPP = 3500;
constexpr std::string_view TITULO_AVISOS = "Reportes de Orvia";

// The elements of a stored destination list; anything but a JSON array has none.
std::size_t elementos(const std::optional<std::string>& lista) {
  if (!lista) return 0;
  // Parsing without exceptions yields a discarded value for malformed text, which is not an array
  // and so counts as zero.
  const auto j = nlohmann::json::parse(*lista, nullptr, false);
  return j.is_array() ? j.size() : 0;
}

// The counts of unusable and capped destinations of one channel; the first ten are kept.
void recortar(std::vector<std::string>& destinos, std::size_t n, std::string_view canal,
              std::vector<std::string>& fallos) {
  // `n` is the stored count and `destinos` holds the usable ones: 13 stored and 11 usable report 2
  // invalid and 1 beyond the cap. The comparison also keeps the unsigned subtraction from wrapping
  // when the stored count is the smaller one.
  if (n > destinos.size())
    fallos.push_back(std::string(canal) + ": " + std::to_string(n - destinos.size()) + " destino(s) inválido(s)");
  if (destinos.size() > TOPE_DESTINOS) {
    fallos.push_back(std::string(canal) + ": " + std::to_string(destinos.size() - TOPE_DESTINOS) +
                     " destino(s) más allá del tope");
    destinos.resize(TOPE_DESTINOS);
  }
}

// A failed query, a missing row or a blank name all give an empty string, so the company name can
// never stop a delivery.
std::string nombre_de_empresa(tl_db::DbOwner& db) {
  const auto filas = db.select("SELECT empresa FROM dulvo_cuenta WHERE id = 'local'", nlohmann::json::array());
  if (!filas || filas->empty()) return {};
  const auto& fila = (*filas)[0];
  if (!fila.contains("empresa") || !fila["empresa"].is_string()) return {};
  const auto empresa = fila["empresa"].get<std::string>();
  return utf8::recortar(empresa).empty() ? std::string() : empresa;
}

void por_correo(const PrepararSobre& preparar, tl_db::DbOwner& db, const Skill& skill, const Reporte& generado,
                const std::string& detalle, const Fecha& hasta, Entrega& entrega) {
  auto destinos = handoff::correos_de(skill.destino_email);
  recortar(destinos, elementos(skill.destino_email), "correo", entrega.fallos);
  // Returning before the envelope is prepared means that a report without e-mail destinations does
  // not fail over an account it does not need.
  if (destinos.empty()) return;
  const auto sobre = preparar();
  // Without an envelope no address can be tried, so the channel adds a single failure instead of
  // one per address.
  if (!sobre) {
    entrega.fallos.push_back("correo: " + std::string(correo::nombre(sobre.error().codigo)));
    return;
  }
  const std::string asunto = skill.nombre + " — " + detalle;
  const std::string html =
      plantilla_correo(nombre_de_empresa(db), skill.nombre, detalle, fecha_texto(hasta), md_a_html(generado.texto));
  for (const auto& destino : destinos) {
    const auto enviado = correo::enviar_reporte(*sobre, destino, asunto, generado.texto, html);
    if (enviado) {
      entrega.entregado_a.push_back("correo:" + destino);
    } else {
      entrega.fallos.push_back("correo " + destino + ": " + std::string(correo::nombre(enviado.error().codigo)));
    }
  }
}

void por_whatsapp(tl_db::DbOwner& db, const std::string& agente_id, const Skill& skill, const Reporte& generado,
                  const std::string& detalle, const std::string& clave, const std::string& ahora, Entrega& entrega) {
  auto numeros = handoff::numeros_de(skill.destino_whatsapp);
  recortar(numeros, elementos(skill.destino_whatsapp), "whatsapp", entrega.fallos);
  if (numeros.empty()) return;
  // Built once, since the text is the same for all the numbers. A correction that lengthened the
  // text by 12 characters raises the body's cap from 3500 to 3512, so it does not push out the
  // report's ending.
  const std::string mensaje = "📊 *" + skill.nombre + "* · " + detalle + "\n\n" +
                              md_a_whatsapp_con_tope(generado.texto, TOPE_WHATSAPP + generado.extra_whatsapp);
  for (const auto& numero : numeros) {
    // Each number has its own transaction, so an error with one does not undo the notices already
    // queued for others.
    const auto encolado = dedup::en_transaccion(db, [&](tl_db::Conexion& tx) {
      return handoff::encolar_aviso_numero(tx, agente_id, numero, mensaje, clave, TITULO_AVISOS, ahora);
    });
    if (encolado) {
      // The suffix records that the message was queued, which is not yet proof that it was sent.
      entrega.entregado_a.push_back("whatsapp:" + numero + ":encolado");
    } else {
      entrega.fallos.push_back("whatsapp " + numero + ": " + encolado.error());
    }
  }
}

}  // namespace

// The generic label stays unless both the zone and its offsets resolve. A period that crosses a
// clock change names both offsets, as in "hora de Madrid (UTC+1 o UTC+2 según fecha)".
std::string detalle_de(const Skill& skill, const Fecha& desde, const Fecha& hasta) {
  std::string rotulo = "hora local del negocio";
  if (const auto* zona = zona_de(skill.zona_iana)) {
    if (const auto desfases = desfases_del_periodo(*zona, desde, hasta)) {
      if (auto r = rotulo_de_zona(skill.zona_iana, *desfases)) rotulo = std::move(*r);
    }
  }
  return periodo_texto(desde, hasta) + " · " + rotulo;
}

Entrega entregar_con(const PrepararSobre& preparar, tl_db::DbOwner& db, const std::string& agente_id,
                     const Skill& skill, const Reporte& generado, const Fecha& desde, const Fecha& hasta,
                     const std::string& clave, const std::string& ahora) {
  const std::string detalle = detalle_de(skill, desde, hasta);
  Entrega entrega;
  por_correo(preparar, db, skill, generado, detalle, hasta, entrega);
  por_whatsapp(db, agente_id, skill, generado, detalle, clave, ahora, entrega);
  return entrega;
}

Entrega entregar(tl_db::DbOwner& db, const std::string& agente_id, const Skill& skill, const Reporte& generado,
                 const Fecha& desde, const Fecha& hasta, const std::string& clave, const std::string& ahora) {
  // Capturing `db` by reference is sound because the callable is used only during this call and is
  // not stored.
  return entregar_con([&db] { return correo::preparar_aviso(db); }, db, agente_id, skill, generado, desde, hasta, clave,
                      ahora);
}

}  // namespace reportes
