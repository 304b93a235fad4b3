/*
 * Hands one reply turn over to a person and answers the turn's own reference. The notice text and
 * both identifiers are prepared before the transaction, so a failure there returns before a record
 * is opened. The transaction's lambda passes its result out as a Hecho, whose contents then feed
 * the e-mail dispatch and the log event. A failure at an earlier step returns its error text, and
 * neither of those two happens.
 */
#include "src/cola/derivar.h"

#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/cola/asentar.h"
#include "src/handoff/avisos.h"
#include "src/handoff/mensaje.h"
#include "src/nucleo/bitacora.h"

namespace cola {

std::string componer_aviso(std::string_view texto_agente, std::string_view mensaje) {
  std::string agente = utf8::recortar(texto_agente);
  std::string aviso = utf8::recortar(mensaje);
  // With both parts blank this returns an empty string, which derivar takes as nothing to settle.
  if (agente.empty()) return aviso;
  if (aviso.empty()) return agente;
  return agente + "\n\n" + aviso;
}

std::expected<std::string, std::string> derivar(tl_db::DbOwner& db, const Tarea& tarea, std::string_view turno,
                                                const std::vector<std::string>& filas, std::int64_t seq,
                                                std::string_view ahora, std::string_view origen,
                                                std::string_view motivo, const handoff::Atribucion& atribucion,
                                                bool avisar, std::string_view texto_agente,
                                                const std::optional<agente_nuevo::Cerebro>& cerebro) {
  const Pedido& pedido = tarea.pedido;
  std::optional<nlohmann::ordered_json> metadata;
  if (cerebro) {
    metadata = agente_nuevo::Cerebro::con_traspaso(*cerebro, origen, motivo, atribucion.tipo_condicion).a_metadata();
  }

  // Left empty when avisar is false; the transaction then opens the record without settling a
  // notice.
  std::string texto;
  if (avisar) {
    auto mensaje = handoff::mensaje_de_derivacion_para(db, pedido.agente_id, "whatsapp");
    if (!mensaje) return std::unexpected(mensaje.error());
    texto = componer_aviso(texto_agente, *mensaje);
  }

  auto id = handoff::nuevo_id();
  if (!id) return std::unexpected(id.error());
  const auto mensaje_id = dedup::identificador_con("msg_");
  if (!mensaje_id) return std::unexpected(std::string("sin azar del sistema: el aviso de pase no se asienta"));

  // What the turn was built on goes to the barriers, which run in the same transaction as the
  // writes, so the record is not opened on the strength of an earlier check.
  const std::optional<Foto> foto = Foto{pedido.remote_jid, filas, seq};
  struct Hecho {
    handoff::Abierto abierto;
    std::optional<handoff::PlanDeCorreo> plan;
    bool asentado = false;
  };
  auto hecho = db.with_conn(
      tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) -> std::expected<Hecho, std::string> {
        auto vigente = barreras(tx, pedido.agente_id, pedido.conversacion_id, foto);
        if (!vigente) return std::unexpected(vigente.error());
        auto abierto = handoff::abrir_dentro(tx, *id, pedido.agente_id, pedido.conversacion_id, std::nullopt, origen,
                                             motivo, atribucion, ahora);
        if (!abierto) return std::unexpected(abierto.error());
        Hecho h{std::move(abierto->first), std::move(abierto->second), false};
        // Only a record opened by this call gets a notice: if one was already live, another
        // hand-over of the conversation adds no message.
        if (h.abierto.nuevo && !texto.empty()) {
          // The "pase:" reference ends in the record's id, which ties the settled message to its
          // hand-over.
          auto asentado = asentar_en(tx, *mensaje_id, pedido.agente_id, pedido.conversacion_id, texto,
                                     "pase:" + h.abierto.id, ahora, std::nullopt, false, std::nullopt, metadata);
          if (!asentado) return std::unexpected(asentado.error());
          h.asentado = true;
        }
        return h;
      });
  if (!hecho) return std::unexpected(hecho.error());

  // The plan is moved because nothing reads it again, while abierto stays whole for the log event
  // below.
  handoff::despachar_correo(db, hecho->abierto, std::move(hecho->plan));
  bitacora::evento(bitacora::Nivel::Info, "handoff_abierto",
                   {{"origen", bitacora::Texto{std::string(origen)}},
                    {"con_aviso", bitacora::Logico{!texto.empty()}},
                    {"nuevo", bitacora::Logico{hecho->abierto.nuevo}},
                    {"avisos", bitacora::Entero{static_cast<std::int64_t>(hecho->abierto.avisos)}}});
  // Settled notice or not, the hand-over is this turn's answer to the burst: a silent one covers it too, so that the
  // agent does not answer it again once the person gives the conversation back.
  return std::string(turno);
}

}  // namespace cola
