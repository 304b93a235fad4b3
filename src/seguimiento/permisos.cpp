/*
 * Takes permission marks out of a text and records what the customer decided about follow-ups.
 * separar_permiso yields the cleaned text and a proposed yes or no, and anotar_permiso_en takes
 * such a decision and applies it. The two answers are treated unequally: a no takes effect at once
 * and omits the contact's pending steps, while a yes must overcome stored denials and be borne out
 * by the customer's latest message. A recorded change updates the contact and queues an event for
 * the CRM.
 */
#include "src/seguimiento/permisos.h"

#include "base/filas.h"
#include "base/patron.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/crm/claves_crm.h"
#include "src/crm/interes.h"
#include "src/nucleo/bitacora.h"
#include "src/seguimiento/crm_seguimiento.h"
#include "src/seguimiento/identidad.h"
#include "src/seguimiento/salidas_crm.h"

namespace crm_seguimiento {

namespace {

using nlohmann::json;

// The expressions, compiled once on first use and shared by every thread.
const patron::Patron& marca_re() {
  // Matches a whole block in any letter case, across line breaks, with up to 400 characters
  // between the braces. Group 1 is the object, as in
  // [SEGUIMIENTO_PERMISO]{"permiso":"si"}[/SEGUIMIENTO_PERMISO].
  static const patron::Patron p(
      "marca_re", R"((?is)\[\s*SEGUIMIENTO_PERMISO\s*\]\s*(\{.{0,400}?\})\s*\[\s*/\s*SEGUIMIENTO_PERMISO\s*\])");
  return p;
}
const patron::Patron& restos_re() {
  // Catches what marca_re leaves: a lone opening or closing mark, together with an object right
  // after it even if its brace never closes. It stops at the line's end, so the text on later
  // lines survives.
  static const patron::Patron p("restos_re", R"((?i)\[\s*/?\s*SEGUIMIENTO_PERMISO\s*\](?:\s*\{[^}\n]*\}?)?)");
  return p;
}
const patron::Patron& afirma_re() {
  // Anchored to the start and closed by a word boundary: "sí, gracias" matches, while "creo que
  // sí" and "siempre" do not.
  static const patron::Patron p(
      "afirma_re",
      R"((?i)^\s*(?:sí|si|yes|oui|sim|ja|sì|ok|okay|okey|vale|claro|perfecto|dale|adelante|confirmo|confirmado|confirm|confermo|de acuerdo|por supuesto|seguro|bueno|est[aá] bien|sure|of course|d'accord|va bene|certo|确认|好的|是的|可以)\b)");
  return p;
}
const patron::Patron& niega_re() {
  // Searches the whole text, so "sí, pero espera" counts as a refusal although it opens with a
  // yes.
  static const patron::Patron p(
      "niega_re", R"((?i)\b(?:no|not|non|não|nein|nicht|cancel|cancela|stop|espera|wait)\b|不确认|取消|不要|等等)");
  return p;
}

// What a block's object decides: "si", "sí" and "yes" a yes, "no" a no, anything else nothing.
std::optional<bool> decision_de(std::string_view objeto) {
  // With exceptions turned off, broken JSON comes back as a discarded value and the block simply
  // decides nothing.
  const json valor = json::parse(objeto, nullptr, false);
  if (valor.is_discarded() || !valor.is_object()) return std::nullopt;
  const auto it = valor.find("permiso");
  if (it == valor.end() || !it->is_string()) return std::nullopt;
  const std::string palabra = utf8::minusculas(utf8::recortar(it->get_ref<const std::string&>()));
  if (palabra == "si" || palabra == "sí" || palabra == "yes") return true;
  if (palabra == "no") return false;
  return std::nullopt;
}

bool menciona_la_marca(std::string_view texto) {
  return utf8::codificar(unicode::mayusculas(utf8::decodificar(texto))).find("SEGUIMIENTO_PERMISO") !=
         std::string::npos;
}

// Covers all conversations of the contact, not just the one where the no was given. The inner join
// leaves out steps stored without a local conversation.
constexpr std::string_view PENDIENTES_DEL_CONTACTO =
    "SELECT s.plan_id, s.paso, s.tipo FROM dulvo_crm_seguimientos s JOIN dulvo_conversaciones cv ON cv.id = "
    "s.conversacion_id\n"
    "              WHERE cv.contacto_id = ? AND s.estado IN ('recibido', 'listo', 'encolado')";

std::expected<void, std::string> encolar_evento(tl_db::Conexion& conn, std::string_view conversacion_id,
                                                std::string_view contacto_id, bool si, bool completa,
                                                std::string_view canal, std::string_view emisor,
                                                std::string_view ahora) {
  auto contacto = identidad_del_contacto(conn, contacto_id);
  if (!contacto) return std::unexpected(contacto.error());
  const std::string palabra = si ? "si" : "no";
  // The ":emisor" ending keeps an event that only completes the number apart from a plain yes of
  // the same conversation and instant.
  const std::string evento = "permiso:" + std::string(conversacion_id) + ":" + std::string(ahora) + ":" + palabra +
                             (completa ? ":emisor" : "");
  const json cuerpo{{"referencia", crm_local::id_de(conversacion_id)},
                    {"conversacion_id", conversacion_id},
                    {"permiso", palabra},
                    {"canal", canal},
                    {"at", ahora},
                    {"contacto", std::move(*contacto)},
                    {"emisor", emisor}};
  // Only a failure matters here; an event that was already queued counts as done.
  auto r = encolar_salida_en(conn, "seguimiento_permiso", evento, cuerpo, ahora);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

// Every complete block is removed, whether or not it decided anything. A text that does not
// mention the mark is returned exactly as it came, without line tidying.
std::pair<std::string, std::optional<bool>> separar_permiso(std::string_view texto) {
  if (!menciona_la_marca(texto)) return {std::string(texto), std::nullopt};
  // Match positions refer to this repaired copy, so the cutting below must use it too and not the
  // original text.
  const std::string valido = utf8::valido(texto) ? std::string(texto) : utf8::reparar(texto);
  // A search that runs out of its limits finds nothing: the block is bounded, so it does not happen.
  const auto marcas = marca_re().todas(valido).value_or(std::vector<patron::Coincidencia>{});
  std::optional<bool> permiso;
  for (const auto& m : marcas) {
    const auto objeto = m.texto(valido, 1);
    if (objeto) permiso = decision_de(*objeto);
    // The first block with a readable decision wins: after {"permiso":"quizás"} a following
    // {"permiso":"no"} still counts, but nothing after that one does.
    if (permiso) break;
  }
  std::string sin_marcas;
  std::size_t desde = 0;
  for (const auto& m : marcas) {
    // Copies the stretch between the previous block and this one. A block at bytes 10 to 70 keeps
    // 0 to 10 and resumes at 70.
    sin_marcas.append(valido, desde, m.inicio() - desde);
    desde = m.fin();
  }
  sin_marcas.append(valido, desde);
  auto sin_restos = restos_re().reemplazar(sin_marcas, "");
  // If the clean-up of leftovers fails, the text without the complete blocks is still used.
  return {crm_local::ordenar_renglones(sin_restos ? *sin_restos : sin_marcas), permiso};
}

bool es_un_si(std::string_view texto) {
  // The repaired temporary lives until the end of this statement, and t holds its own string, so
  // no view outlasts it.
  const std::string t = utf8::recortar(utf8::valido(texto) ? texto : std::string_view(utf8::reparar(texto)));
  if (t.empty()) return false;
  // A search that fails counts as a refusal here, and as no match for the affirmative below. Both
  // defaults lean towards not having permission.
  if (niega_re().encuentra(t).value_or(true)) return false;
  if (es_pedido_de_no_escribir(t)) return false;
  return afirma_re().encuentra(t).value_or(false);
}

// True means the contact was changed and an event queued; false means there was nothing to change
// or the yes was not accepted. Errors are kept for failed steps and for a conversation that is not
// the agent's.
std::expected<bool, std::string> anotar_permiso_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                   std::string_view conversacion_id, bool permiso,
                                                   std::string_view canal, std::string_view ahora) {
  auto cv = filas(conn, "SELECT contacto_id FROM dulvo_conversaciones WHERE id = ? AND agente_id = ?",
                  json::array({conversacion_id, agente_id}));
  if (!cv) return std::unexpected(cv.error());
  if (cv->empty() || !cv->front().contains("contacto_id") || !cv->front()["contacto_id"].is_string()) {
    return std::unexpected("la conversación " + std::string(conversacion_id) + " no es del agente " +
                           std::string(agente_id));
  }
  const std::string contacto_id = cv->front()["contacto_id"].get<std::string>();
  const auto actual = permiso_en(conn, conversacion_id);
  if (!actual) return std::unexpected(actual.error());
  // The stored permission has three states: none, yes and no. Only an explicit no sets this.
  const bool ya_no = actual->has_value() && !**actual;

  if (!permiso) {
    // A repeated no writes nothing, so the CRM gets no second event.
    if (ya_no) return false;
    // The no is reported with the number the contact's permission was tied to, not with the
    // current own number. The update below leaves that column as it is.
    const std::string anterior = emisor_del_permiso(conn, contacto_id);
    if (auto r = exec(conn, "UPDATE dulvo_contactos SET follow_up = 0, updated_at = ? WHERE id = ?",
                      json::array({ahora, contacto_id}));
        !r) {
      return std::unexpected(r.error());
    }
    if (auto e = encolar_evento(conn, conversacion_id, contacto_id, false, false, canal, anterior, ahora); !e) {
      return std::unexpected(e.error());
    }
    auto pendientes = filas(conn, PENDIENTES_DEL_CONTACTO, json::array({contacto_id}));
    if (!pendientes) return std::unexpected(pendientes.error());
    for (const json& p : *pendientes) {
      if (auto o = omitir_en(conn, t(p, "plan_id"), n(p, "paso"), t(p, "tipo"), "pidio_no_escribir", ahora); !o) {
        return std::unexpected(o.error());
      }
    }
    if (auto c = cancelar_seguimiento_local_en(conn, contacto_id, ahora); !c) return std::unexpected(c.error());
    return true;
  }

  // A yes arriving this way does not lift a stored no, nor a denial kept apart from the contact's
  // flag, which is looked up next.
  if (ya_no) return false;
  const auto negada = con_negativa_guardada_en(conn, contacto_id);
  if (!negada) return std::unexpected(negada.error());
  if (*negada) return false;
  const auto ultimo = ultimo_del_cliente(conn, conversacion_id);
  if (!ultimo) return std::unexpected(ultimo.error());
  // The mark alone is not enough: the customer's own last message has to read as a yes. Otherwise
  // the attempt is logged and the permission stays as it was.
  if (!es_un_si(*ultimo)) {
    bitacora::evento(bitacora::Nivel::Info, "seguimiento_permiso_no_comprobado",
                     {{"conversacion", bitacora::Texto{std::string(conversacion_id)}}});
    return false;
  }
  const auto propio = numero_propio_en(conn);
  if (!propio) return std::unexpected(propio.error());
  bool completa = false;
  if (actual->has_value() && **actual) {
    // An existing yes is touched only to add a missing number, which requires that the own number
    // is known by now.
    if (!emisor_del_permiso(conn, contacto_id).empty() || propio->empty()) return false;
    completa = true;
  }
  // A first yes is stored even if the own number is empty; a later confirmed yes can then fill it
  // in through the branch above.
  if (auto r = exec(conn, "UPDATE dulvo_contactos SET follow_up = 1, follow_up_emisor = ?, updated_at = ? WHERE id = ?",
                    json::array({*propio, ahora, contacto_id}));
      !r) {
    return std::unexpected(r.error());
  }
  if (auto e = encolar_evento(conn, conversacion_id, contacto_id, true, completa, canal, *propio, ahora); !e) {
    return std::unexpected(e.error());
  }
  return true;
}

// An unknown channel, a failed query, a missing row and a value other than 0 or 1 all give an
// empty result, so the caller cannot tell a failure from no recorded answer.
std::optional<std::string> permiso_nube(tl_db::Conexion& conn, std::string_view canal,
                                        std::string_view nube_conversacion_id) {
  const auto normal = crm_local::canal_normal(canal);
  if (!normal) return std::nullopt;
  // The table name is one of two constants, never the caller's text.
  const std::string sql =
      *normal == "tiktok" ? "SELECT permiso FROM dulvo_crm_permisos_tiktok WHERE canal = ? AND nube_conversacion_id = ?"
                          : "SELECT permiso FROM dulvo_crm_permisos_nube WHERE canal = ? AND nube_conversacion_id = ?";
  const auto f = filas(conn, sql, json::array({*normal, nube_conversacion_id}));
  if (!f || f->empty()) return std::nullopt;
  const auto it = f->front().find("permiso");
  const auto valor = it == f->front().end() ? std::nullopt : ::filas::entero_si(*it);
  // An empty optional equals neither 1 nor 0, so it drops through to the final return.
  if (valor == 1) return "si";
  if (valor == 0) return "no";
  return std::nullopt;
}

// Reduced to digits, and empty also when the read fails or the contact does not exist.
// anotar_permiso_en treats each of these as having no number yet.
std::string emisor_del_permiso(tl_db::Conexion& conn, std::string_view contacto_id) {
  const auto f = filas(conn, "SELECT follow_up_emisor FROM dulvo_contactos WHERE id = ?", json::array({contacto_id}));
  if (!f || f->empty()) return {};
  return digitos(t(f->front(), "follow_up_emisor"));
}

}  // namespace crm_seguimiento
