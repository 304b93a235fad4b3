/*
 * Drafts a follow-up with the agent's own engine and, as a separate step, settles an approved text
 * into its conversation. The drafting method makes sure the engine can run before it loads the
 * persona and documents, builds one prompt and runs the engine once. The answer is then stripped
 * of marks, censored and reviewed against the same document chunks the prompt drew on. The
 * queueing method works inside the caller's transaction, where it reads whether the conversation
 * is still automatic and passes on the sequence number it saw. The two share no state, so the text
 * travels between them through the caller.
 */
#include "src/enlace_crm/seguimiento_del_agente.h"

#include <algorithm>
#include <vector>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/canal/fila_canal.h"
#include "src/cola/asentar.h"
#include "src/cola/motor_agente.h"
#include "src/habilidades/separar.h"
#include "src/motor/aislado.h"
#include "src/motor/motor.h"
#include "src/respuesta/fuente.h"
#include "src/respuesta/persona.h"
#include "src/seguimiento/permisos.h"
#include "src/seguimiento/redaccion.h"

namespace crm_local_app {

using nlohmann::json;

namespace {

constexpr std::string_view EN_LA_NUBE = "(la conversación vive en la nube; no hay historial en esta computadora)";

// "[name] text" lines while the block so far and the next chunk's stored text stay within the limit.
std::string bloque_de_documentos(const std::vector<rag::Trozo>& trozos) {
  std::string bloque;
  std::size_t largo = 0;
  for (const auto& trozo : trozos) {
    // The first chunk that does not fit ends the block, so the order of the chunks decides what
    // gets in. With 5000 characters used, a chunk of 1500 stops the loop and a chunk of 200 behind
    // it is not tried.
    if (largo + utf8::caracteres(trozo.texto) > MAX_DOCUMENTOS) break;
    const std::string linea = "[" + trozo.documento + "] " + utf8::recortar(trozo.texto) + "\n";
    bloque += linea;
    largo += utf8::caracteres(linea);
  }
  return bloque;
}

}  // namespace

std::expected<std::string, std::string> RedactorDelAgente::redactar(tl_db::DbOwner& db, std::string_view agente_id,
                                                                    std::optional<std::string_view> conversacion_id,
                                                                    std::string_view canal, const json& contexto,
                                                                    std::int64_t paso, std::string_view ahora) {
  auto cli = bombeo::cli_del_agente(db, std::string(agente_id));
  if (!cli) return std::unexpected(cli.error());
  auto usable = motor::usable_proactivo(db, *cli, ahora);
  if (!usable) return std::unexpected(usable.error());
  // The outer failure means the check itself could not be made; a false inside it means the check
  // ran and the engine cannot be used now.
  if (!*usable) return std::unexpected(std::string(crm_seguimiento::SIN_MODELO));
  const cola::Motor motor = cola::Motor::del_agente(*cli);
  const auto ruta = motor::ubicar(motor.programa, motor.home, motor.path);
  if (!ruta) return std::unexpected(std::string(crm_seguimiento::SIN_MODELO));

  const std::string conversacion(conversacion_id.value_or(""));
  auto persona = persona::cargar(db, agente_id, conversacion, ahora);
  if (!persona) return std::unexpected(persona.error());
  const std::vector<rag::Trozo> trozos = seguimiento::documentos_del_agente(db, agente_id);
  std::int64_t total = 3;
  // Anything but an integer under "max" leaves the total at 3, and the total is then raised to the
  // current step so the prompt cannot speak of step 5 of 3.
  if (const auto it = contexto.is_object() ? contexto.find("max") : contexto.end();
      contexto.is_object() && it != contexto.end()) {
    total = ::filas::entero_si(*it).value_or(3);
  }
  total = std::max(total, paso);
  std::string idioma = "es";
  if (const auto it = contexto.is_object() ? contexto.find("idioma") : contexto.end();
      contexto.is_object() && it != contexto.end() && it->is_string()) {
    idioma = it->get<std::string>();
  }
  const std::string prompt = crm_seguimiento::armar_prompt(
      persona::armar(*persona), bloque_de_documentos(trozos), canal, paso, total, contexto,
      conversacion_id ? seguimiento::historial_reciente(db, *conversacion_id) : std::string(EN_LA_NUBE), idioma);

  auto g = aislado::generar_con_imagenes(motor.programa, *ruta, prompt, {}, motor.techo_ms, motor.home, nullptr);
  if (!g) return std::unexpected(g.error());
  // A run that ended badly is dropped even when it left some text, since that text may be cut
  // short.
  if (g->salida.status != 0 || g->salida.error || g->salida.agotado) return std::unexpected(std::string(NO_PUDO));

  // Marks go first and emptiness is tested last, so an answer made only of marks, or one that
  // censoring empties, ends as VACIO and does not reach the review.
  std::string texto = habilidades::separar(utf8::recortar(g->texto)).first;
  texto = crm_seguimiento::separar_permiso(texto).first;
  const std::string censurado = persona::censurar(texto, persona->name, {std::string(agente_id), conversacion}).texto;
  if (utf8::recortar(censurado).empty()) return std::unexpected(std::string(VACIO));

  std::vector<std::string> pasajes;
  for (const auto& trozo : trozos) pasajes.push_back(trozo.texto);
  revision_final::Fuente fuente;
  if (conversacion_id) {
    fuente = revision_final::fuente_de(*persona, pasajes);
  } else {
    // Without a local conversation the review has only the document chunks and the persona's
    // context to check claims against.
    fuente.textos = std::move(pasajes);
    fuente.configuracion = persona->context;
  }
  return seguimiento::revisar_seguimiento(censurado, fuente);
}

std::expected<std::string, std::string> ColaDelAgente::enviar_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                                 std::string_view conversacion_id,
                                                                 std::string_view texto, std::string_view clave,
                                                                 std::string_view ahora) {
  auto f = tl_db::select_on(conn, "SELECT automatic, automatic_seq FROM dulvo_conversaciones WHERE id = ?",
                            json::array({conversacion_id}));
  if (!f) return std::unexpected("vigencia: " + f.error());
  if (f->empty()) return std::unexpected("vigencia de una conversación inexistente: " + std::string(conversacion_id));
  const json& fila = f->front();
  const auto automatic = fila.find("automatic");
  // A missing column or any value other than 1 counts as a person having the conversation, so
  // doubt stops the message.
  if (automatic == fila.end() || ::filas::entero_si(*automatic) != 1) {
    return std::unexpected(std::string(crm_seguimiento::CON_PERSONA));
  }
  const auto seq = fila.find("automatic_seq");
  // The number is read in the same transaction that settles the text, and goes along as the value
  // the settling should expect; a missing or non-integer one counts as 0.
  const std::int64_t esperado = seq == fila.end() ? 0 : ::filas::entero_si(*seq).value_or(0);
  return cola::asentar_vigente_en(conn, agente_id, conversacion_id, texto, clave, ahora, esperado);
}

}  // namespace crm_local_app
