/*
 * Turns new rows of the message table and changes in the outbox into state changes of the CRM's
 * follow-up requests and into events for the CRM. `vigilar_entrantes` walks the inbound messages
 * by rowid from a stored watermark, gives each to `ver_mensaje` to match against the
 * conversation's open steps, hands the whole batch on for activity notices and moves the mark
 * last. `vigilar_encolados` starts from the requests in 'encolado' and looks up their outbox rows.
 * Both stop at the first failed statement, except that a failure to note a refusal is only logged.
 */
#include "src/seguimiento/vigilancia.h"

#include <algorithm>
#include <optional>

#include "base/filas.h"
#include "src/nucleo/bitacora.h"
#include "src/seguimiento/crm_seguimiento.h"
#include "src/seguimiento/identidad.h"
#include "src/seguimiento/permisos.h"
#include "src/seguimiento/salidas_crm.h"

namespace crm_seguimiento {

namespace {

using nlohmann::json;

constexpr std::string_view MARCA = "SELECT ultimo_rowid FROM dulvo_crm_vigilancia WHERE id = 'local'";
constexpr std::string_view CREAR_MARCA =
    "INSERT INTO dulvo_crm_vigilancia (id, ultimo_rowid, updated_at) SELECT 'local', COALESCE(MAX(rowid), 0), ? FROM "
    "dulvo_mensajes";
constexpr std::string_view TECHO_DE_LA_TABLA = "SELECT COALESCE(MAX(rowid), 0) AS r FROM dulvo_mensajes";
// The limit repeats `LOTE_ENTRANTES` as a literal and the two must change together: a batch
// shorter than the constant is taken to be the last one, and the mark then jumps to the end of the
// table.
constexpr std::string_view LOTE =
    "SELECT m.rowid AS fila, m.conversacion_id, m.agente_id, COALESCE(m.content, '') AS content, m.orden, "
    "m.created_at\n"
    "               FROM dulvo_mensajes m WHERE m.rowid > ? AND m.direction = 'inbound' ORDER BY m.rowid LIMIT 200";
// Takes in outbound rows too, so that the mark can move past them; gives 0 when nothing lies
// beyond the mark.
constexpr std::string_view TECHO =
    "SELECT COALESCE(MAX(rowid), 0) AS r FROM dulvo_mensajes WHERE rowid > ? AND rowid <= (SELECT "
    "COALESCE(MAX(rowid), 0) FROM dulvo_mensajes)";
// The outer joins keep steps without a message or an outbox row: `orden_envio` is then null and
// `cola` empty. Steps already answered are left out.
constexpr std::string_view RESPONDIBLES =
    "SELECT s.*, env.orden AS orden_envio, COALESCE(o.estado, '') AS cola FROM dulvo_crm_seguimientos s\n"
    "                   LEFT JOIN dulvo_mensajes env ON env.id = s.mensaje_id LEFT JOIN dulvo_outbox o ON "
    "o.mensaje_id = s.mensaje_id\n"
    "                  WHERE s.conversacion_id = ? AND s.respondido_at IS NULL AND s.estado IN ('recibido', 'listo', "
    "'encolado', 'enviado')";
constexpr std::string_view MOVER_MARCA =
    "UPDATE dulvo_crm_vigilancia SET ultimo_rowid = ?, updated_at = ? WHERE id = 'local'";
// A request whose outbox row is gone still comes back, with `cola` empty.
constexpr std::string_view ENCOLADOS =
    "SELECT s.plan_id, s.paso, s.mensaje_id, s.intento, s.motivo, COALESCE(o.estado, '') AS cola FROM "
    "dulvo_crm_seguimientos s LEFT JOIN dulvo_outbox o ON o.mensaje_id = s.mensaje_id WHERE s.tipo = 'envio' AND "
    "s.estado = 'encolado'";
constexpr std::string_view ENVIADO =
    "UPDATE dulvo_crm_seguimientos SET estado = 'enviado', motivo = '', updated_at = ? WHERE plan_id = ? AND paso = ? "
    "AND tipo = 'envio' AND estado = 'encolado'";

// A refusal is written under a savepoint: when any of its writes fails, none of them stays in the watcher's
// transaction, which goes on and commits the rest of its work.
void anotar_negativa(tl_db::Conexion& conn, const json& mensaje, std::string_view ahora) {
  auto abierto = exec(conn, "SAVEPOINT tl_negativa", json::array());
  std::expected<bool, std::string> hecho =
      abierto
          ? anotar_permiso_en(conn, t(mensaje, "agente_id"), t(mensaje, "conversacion_id"), false, "whatsapp", ahora)
          : std::unexpected(abierto.error());
  // ROLLBACK TO undoes the writes but leaves the savepoint open, so RELEASE has to follow on both
  // paths. When the savepoint did not open, neither runs.
  if (abierto && !hecho) (void)exec(conn, "ROLLBACK TO tl_negativa", json::array());
  if (abierto) (void)exec(conn, "RELEASE tl_negativa", json::array());
  if (!hecho) {
    bitacora::evento(bitacora::Nivel::Info, "seguimiento_negativa_no_anotada",
                     {{"motivo", bitacora::Texto{hecho.error()}}});
  }
}

std::expected<std::int64_t, std::string> ver_mensaje(tl_db::Conexion& conn, const json& mensaje,
                                                     std::string_view ahora) {
  // Read before the refusal is noted, so the loop below works on the steps as they stood before
  // that write.
  auto pasos = filas(conn, RESPONDIBLES, json::array({t(mensaje, "conversacion_id")}));
  if (!pasos) return std::unexpected(pasos.error());
  const bool alto = es_pedido_de_no_escribir(t(mensaje, "content"));
  if (alto) anotar_negativa(conn, mensaje, ahora);
  const std::int64_t orden = n(mensaje, "orden");
  std::int64_t avisos = 0;
  for (const json& s : *pasos) {
    // A message answers a step only when it comes strictly after the step's reference position:
    // `hasta_orden` if there is one, else the position of the step's own message. With a base of
    // 14, message 14 is passed over and 15 counts. A step with neither is skipped, omission
    // included.
    auto base = entero_si(s, "hasta_orden");
    if (!base) base = entero_si(s, "orden_envio");
    if (!base) continue;
    if (orden > *base) {
      auto nuevo = avisar_respuesta_en(conn, s, orden, t(mensaje, "created_at"), ahora);
      if (!nuevo) return std::unexpected(nuevo.error());
      if (*nuevo) ++avisos;
    }
    // After a refusal the answer is still recorded above, but the step is not omitted as
    // 'contesto'.
    if (alto) continue;
    const std::string estado = t(s, "estado");
    // A step is dropped while it is not yet queued, or queued with its outbox row still 'pending'.
    // A 'listo' step, or a queued one whose outbox row has moved on, keeps its state here.
    if (estado == "recibido" || (estado == "encolado" && t(s, "cola") == "pending")) {
      auto omitido = omitir_en(conn, t(s, "plan_id"), n(s, "paso"), t(s, "tipo"), "contesto", ahora);
      if (!omitido) return std::unexpected(omitido.error());
    }
  }
  return avisos;
}

}  // namespace

std::expected<std::int64_t, std::string> vigilar_entrantes(tl_db::Conexion& conn, std::string_view ahora) {
  auto marca = filas(conn, MARCA, json::array());
  if (!marca) return std::unexpected(marca.error());
  if (marca->empty()) {
    auto creada = exec(conn, CREAR_MARCA, json::array({ahora}));
    if (!creada) return std::unexpected(creada.error());
    return 0;
  }
  const std::int64_t guardada = n(marca->front(), "ultimo_rowid");
  // Deleting the newest messages lets the store hand their row numbers out again; a watermark left above the
  // table's end would pass over the next customer messages, a "don't write to me" among them.
  auto fin = filas(conn, TECHO_DE_LA_TABLA, json::array());
  if (!fin) return std::unexpected(fin.error());
  // A mark of 120 over a table that ends at 100 is taken as 100, so a message stored later as row
  // 101 is read.
  const std::int64_t desde = std::min(guardada, n(fin->front(), "r"));

  auto lote = filas(conn, LOTE, json::array({desde}));
  if (!lote) return std::unexpected(lote.error());
  auto techo = filas(conn, TECHO, json::array({desde}));
  if (!techo) return std::unexpected(techo.error());
  const std::int64_t r = techo->empty() ? 0 : n(techo->front(), "r");

  std::int64_t avisos = 0;
  std::int64_t ultima = desde;
  for (const json& mensaje : *lote) {
    ultima = std::max(ultima, n(mensaje, "fila"));
    auto visto = ver_mensaje(conn, mensaje, ahora);
    if (!visto) return std::unexpected(visto.error());
    avisos += *visto;
  }
  // Gets the whole batch at once, so that several messages of one conversation give one notice.
  // These notices are not part of the returned count.
  auto actividad = avisar_actividad_en(conn, *lote, ahora);
  if (!actividad) return std::unexpected(actividad.error());

  // A full batch may be followed by more customer messages: the watermark stops at the last one read.
  const std::int64_t nuevo = static_cast<std::int64_t>(lote->size()) >= LOTE_ENTRANTES ? ultima : std::max(r, ultima);
  // A short batch ending at row 540 in a table ending at 560 moves the mark to 560. The comparison
  // is with the stored mark, not with `desde`, so a mark lowered to the table's end is saved even
  // when no message was read.
  if (nuevo != guardada) {
    auto movida = exec(conn, MOVER_MARCA, json::array({nuevo, ahora}));
    if (!movida) return std::unexpected(movida.error());
  }
  return avisos;
}

std::expected<std::int64_t, std::string> vigilar_encolados(tl_db::Conexion& conn, std::string_view ahora) {
  auto encolados = filas(conn, ENCOLADOS, json::array());
  if (!encolados) return std::unexpected(encolados.error());
  std::int64_t enviados = 0;
  for (const json& s : *encolados) {
    const std::string cola = t(s, "cola");
    const std::string plan = t(s, "plan_id");
    const std::int64_t paso = n(s, "paso");
    // 'sent' settles the request as sent; 'failed' or a missing row omits it, under the reason
    // noted on it or else 'cancelado'. In other outbox states the request stays as it is for a
    // later call.
    if (cola == "sent") {
      auto cambio = exec(conn, ENVIADO, json::array({ahora, plan, paso}));
      if (!cambio) return std::unexpected(cambio.error());
      const json cuerpo = {{"plan_id", plan},
                           {"paso", paso},
                           {"tipo", "envio"},
                           {"resultado", "enviado"},
                           {"mensaje_id", t(s, "mensaje_id")}};
      // The attempt is part of the key, so a second attempt reports its own result:
      // "resultado:p1:2:envio" first, then "resultado:p1:2:envio:2".
      auto evento = encolar_salida_en(conn, "seguimiento_resultado",
                                      evento_resultado(plan, paso, "envio", n(s, "intento")), cuerpo, ahora);
      if (!evento) return std::unexpected(evento.error());
      ++enviados;
    } else if (cola == "failed" || cola.empty()) {
      auto omitido = omitir_en(conn, plan, paso, "envio", motivo_anotado(s).value_or("cancelado"), ahora);
      if (!omitido) return std::unexpected(omitido.error());
    }
  }
  return enviados;
}

}  // namespace crm_seguimiento
