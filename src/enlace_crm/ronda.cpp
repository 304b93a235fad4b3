/*
 * Runs one pass of the CRM link between the store and the mailbox. The stored link state chooses
 * the path: advance the pairing, finish an unpairing, do nothing, or exchange messages. An
 * exchange takes in the CRM's messages first, then its acknowledgements, and then sends, with
 * overdue rows of each kind returned to waiting before that kind is sent. Each outgoing row is
 * numbered and marked sent in one transaction, deposited outside it, and put back if the deposit
 * fails. RONDA is held for the whole pass, taken either by the locking entry or by the caller.
 */
#include "src/enlace_crm/ronda.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <tuple>
#include <utility>
#include <variant>

#include "src/canal/dedup.h"
#include "src/crm/claves_crm.h"
#include "src/crm/emparejamiento.h"
#include "src/crm/interes.h"
#include "src/enlace_crm/cuerpos.h"
#include "src/nucleo/bitacora.h"
#include "src/seguimiento/negativas.h"
#include "src/seguimiento/pedidos.h"
#include "src/seguimiento/salidas_crm.h"

namespace crm_local {

namespace {

using nlohmann::json;

// Seconds after which a message the CRM collected without acknowledging it is sent again.
constexpr std::int64_t ESPERA_DEL_ACUSE = 600;

void aviso(std::string_view evento, std::string motivo) {
  bitacora::evento(bitacora::Nivel::Aviso, evento, {{"motivo", bitacora::Texto{std::move(motivo)}}});
}

// These types go to atender_pedido_en. A new request type must be added here too, or
// tomar_entrantes sets it aside as unknown.
bool es_pedido(std::string_view tipo) {
  return tipo == "seguimiento_verificar" || tipo == "seguimiento_borrador" || tipo == "seguimiento_whatsapp" ||
         tipo == "seguimiento_cancelar";
}

// The conversation the CRM asks to show; nothing when it names none.
std::optional<Abrir> pedido_de_abrir(const json& cuerpo) {
  // A missing, non-text or unknown channel falls back to WhatsApp, so the channel alone never
  // loses a request; only an unusable conversation id does.
  std::string canal = "whatsapp";
  if (auto it = cuerpo.find("canal"); cuerpo.is_object() && it != cuerpo.end() && it->is_string()) {
    canal = it->get<std::string>();
  }
  if (canal != "whatsapp" && canal != "facebook" && canal != "instagram" && canal != "web") canal = "whatsapp";
  if (!cuerpo.is_object()) return std::nullopt;
  const auto it = cuerpo.find("conversacion_id");
  if (it == cuerpo.end() || !it->is_string()) return std::nullopt;
  std::string id = limpio(it->get_ref<const std::string&>(), 120);
  if (id.empty()) return std::nullopt;
  return Abrir{std::move(canal), std::move(id)};
}

// Link row with the next outgoing number and nonce, saved; the caller's transaction.
std::expected<std::pair<std::int64_t, std::int64_t>, std::string> numerar_en(tl_db::Conexion& conn,
                                                                             std::string_view ahora) {
  auto e = estado_en(conn);
  if (!e) return std::unexpected(e.error());
  // Both counters advance before use: with 41 and 90 stored, the message gets number 42 and nonce
  // 91, and those are the values saved. Opportunities, facts and follow-up messages all draw from
  // this one sequence.
  e->seq_salida += 1;
  e->nonce += 1;
  if (auto g = guardar_estado_en(conn, *e, ahora); !g) return std::unexpected(g.error());
  return std::pair{e->seq_salida, e->nonce};
}

enlace::Mensaje mensaje(std::int64_t seq, std::string tipo, json cuerpo, std::string_view ahora) {
  return enlace::Mensaje{.seq = static_cast<std::uint64_t>(seq),
                         .tipo = std::move(tipo),
                         .cuerpo = std::move(cuerpo),
                         .enviado_at = std::string(ahora)};
}

// Whether a message deposited at `enviada_at` and collected by the CRM has waited too long for its acknowledgement.
std::expected<bool, std::string> vencido(tl_db::DbOwner& db, const std::optional<std::string>& enviada_at,
                                         std::string_view ahora) {
  // Without a deposit time there is no wait to measure, so the row is not considered overdue.
  if (!enviada_at) return false;
  return dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<bool, std::string> {
    const auto s = segundos_entre(conn, *enviada_at, ahora);
    // The limit itself is still in time: 600 seconds is not overdue, 601 is. An interval that
    // cannot be computed also counts as not overdue, which leaves the row as it is.
    return s && *s > ESPERA_DEL_ACUSE;
  });
}

// The CRM's numbered messages (step of the paired protocol); true when it ended the link.
std::expected<bool, std::string> tomar_entrantes(tl_db::DbOwner& db, const enlace::Buzon& buzon, Guardallaves& llavero,
                                                 std::string_view llave, std::int64_t desde, std::string_view ahora,
                                                 Novedades& n) {
  // A negative stored number is raised to 0 before the cast, because -1 as an unsigned value would
  // become the largest possible number.
  for (auto& entrada : buzon.pendientes(llave, static_cast<std::uint64_t>(std::max<std::int64_t>(desde, 0)))) {
    // An unreadable message is set aside without an acknowledgement, and the stored incoming
    // number does not move.
    if (auto* mal = std::get_if<enlace::Recibido::Ilegible>(&entrada)) {
      aviso("enlace_crm_mensaje_alterado", mal->motivo);
      buzon.apartar(mal->ruta);
      continue;
    }
    if (auto* visto = std::get_if<enlace::Recibido::YaVisto>(&entrada)) {
      // Its acknowledgement was lost: repeat it, act on nothing.
      auto nonce = reservar_nonce(db, ahora);
      if (!nonce) return std::unexpected(nonce.error());
      // Acknowledged first and deleted afterwards: if the acknowledgement fails, the message is
      // still in the mailbox for the next pass.
      if (auto a = buzon.acusar(llave, visto->seq, static_cast<std::uint64_t>(*nonce)); !a) {
        return std::unexpected(a.error());
      }
      buzon.borrar(visto->ruta);
      continue;
    }
    auto& abierto = std::get<enlace::Recibido::Abierto>(entrada);
    const enlace::Mensaje& m = abierto.mensaje;
    if (m.tipo == "desemparejado") {
      // The CRM's own unpairing gets no acknowledgement and is not counted as received. Entries
      // after it are not looked at, and the true result makes ronda_dentro return before it sends
      // anything.
      buzon.borrar(abierto.ruta);
      if (auto c = cerrar_enlace(db, buzon, llavero, ahora); !c) return std::unexpected(c.error());
      n.estado_cambiado = true;
      return true;
    }
    if (m.tipo == "abrir_conversacion") {
      // A request that names no conversation opens nothing, yet it is deleted and acknowledged
      // below like a valid one.
      if (auto a = pedido_de_abrir(m.cuerpo)) n.pedidos_de_abrir.push_back(std::move(*a));
      buzon.borrar(abierto.ruta);
    } else if (es_pedido(m.tipo) || m.tipo == "seguimiento_negativa") {
      const bool negativa = m.tipo == "seguimiento_negativa";
      // The request takes effect in a transaction of its own, separate from the later one that
      // records its number, so a rejected request does not stop its number from being recorded.
      auto r = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<void, std::string> {
        if (!negativa) return crm_seguimiento::atender_pedido_en(conn, m, ahora);
        auto a = crm_seguimiento::atender_negativa_en(conn, m.cuerpo, ahora);
        if (!a) return std::unexpected(a.error());
        return {};
      });
      // A failure here does not end the pass. The message is logged and set aside, then
      // acknowledged below as if handled, so one bad request does not hold up those behind it;
      // unknown types are treated the same way.
      if (r) {
        buzon.borrar(abierto.ruta);
      } else {
        aviso(negativa ? "enlace_crm_negativa_invalida" : "enlace_crm_pedido_invalido", r.error());
        buzon.apartar(abierto.ruta);
      }
    } else {
      aviso("enlace_crm_tipo_desconocido", m.tipo);
      buzon.apartar(abierto.ruta);
    }
    auto nonce = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<std::int64_t, std::string> {
      auto e = estado_en(conn);
      if (!e) return std::unexpected(e.error());
      // Taking the larger value keeps the mark from moving back when messages come out of order:
      // with 12 stored, number 9 leaves it at 12.
      e->seq_entrada = std::max<std::int64_t>(e->seq_entrada, static_cast<std::int64_t>(m.seq));
      e->nonce += 1;
      if (auto g = guardar_estado_en(conn, *e, ahora); !g) return std::unexpected(g.error());
      return e->nonce;
    });
    if (!nonce) return std::unexpected(nonce.error());
    // Sent only after the number is saved, so the CRM is not told of a message that the store has
    // not recorded.
    if (auto a = buzon.acusar(llave, m.seq, static_cast<std::uint64_t>(*nonce)); !a) return std::unexpected(a.error());
    ++n.recibidos;
  }
  return false;
}

std::expected<void, std::string> aplicar_acuses(tl_db::DbOwner& db, const enlace::Buzon& buzon, std::string_view llave,
                                                std::string_view ahora, Novedades& n) {
  for (const std::uint64_t seq : buzon.acuses(llave)) {
    auto r = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<std::int64_t, std::string> {
      std::int64_t cambiadas = 0;
      // An acknowledgement carries just a number, not the kind of row, so both tables and then the
      // follow-up messages are tried. The shared sequence gives each reserved message its own
      // number.
      for (const std::string_view tabla : {"dulvo_crm_oportunidades", "dulvo_crm_hechos"}) {
        // Requiring 'enviada' makes a repeated acknowledgement harmless: the second time no row
        // matches and the count grows by 0.
        auto c = exec(conn,
                      "UPDATE " + std::string(tabla) +
                          " SET estado = 'entregada', entregada_at = ?, updated_at = ? WHERE seq = ? AND estado = "
                          "'enviada'",
                      json::array({ahora, ahora, seq}));
        if (!c) return std::unexpected(c.error());
        cambiadas += *c;
      }
      auto s = crm_seguimiento::acusar_en(conn, static_cast<std::int64_t>(seq), ahora);
      if (!s) return std::unexpected(s.error());
      return cambiadas + *s;
    });
    if (!r) return std::unexpected(r.error());
    n.entregados += static_cast<std::uint64_t>(*r);
  }
  return {};
}

// Opportunities and facts the CRM collected and never acknowledged go back to waiting once their time is up.
std::expected<void, std::string> recuperar_sin_acuse(tl_db::DbOwner& db, const enlace::Buzon& buzon,
                                                     std::string_view ahora) {
  // A row waiting for its acknowledgement. The type serves twice: it identifies the message in the
  // mailbox, and it chooses the table to update.
  struct EnVuelo {
    std::string tipo;
    std::string id;
    std::optional<std::int64_t> seq;
    std::optional<std::string> enviada_at;
  };
  auto lista =
      dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<std::vector<EnVuelo>, std::string> {
        std::vector<EnVuelo> v;
        auto o = filas(conn, std::string(SELECCION_OPORTUNIDADES) + " WHERE estado = 'enviada'", json::array());
        if (!o) return std::unexpected(o.error());
        for (const auto& f : *o) {
          auto x = oportunidad_de(f);
          v.push_back({"oportunidad", x.id, x.seq, x.enviada_at});
        }
        auto h = filas(conn, std::string(SELECCION_HECHOS) + " WHERE estado = 'enviada'", json::array());
        if (!h) return std::unexpected(h.error());
        for (const auto& f : *h) {
          auto x = hecho_de(f);
          v.push_back({"hecho", x.id, x.seq, x.enviada_at});
        }
        return v;
      });
  if (!lista) return std::unexpected(lista.error());
  for (const auto& e : *lista) {
    // A message still lying in the mailbox is not lost, however old it is, so only one that is
    // gone from there can become overdue. A row without a number cannot be looked up and is left
    // alone.
    if (!e.seq || buzon.sigue_sin_recoger(static_cast<std::uint64_t>(*e.seq), e.tipo)) continue;
    auto v = vencido(db, e.enviada_at, ahora);
    if (!v) return std::unexpected(v.error());
    if (!*v) continue;
    const std::string tabla = e.tipo == "hecho" ? "dulvo_crm_hechos" : "dulvo_crm_oportunidades";
    // The state is tested again because the list was read in an earlier transaction. Clearing the
    // number means a late acknowledgement of the old one no longer matches this row; the next send
    // takes a new number.
    auto r = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) {
      return exec(conn,
                  "UPDATE " + tabla +
                      " SET estado = 'en_espera', seq = NULL, enviada_at = NULL WHERE id = ? AND "
                      "estado = 'enviada'",
                  json::array({e.id}));
    });
    if (!r) return std::unexpected(r.error());
    aviso("enlace_crm_sin_acuse", "mensaje recogido sin acuse: se vuelve a mandar");
  }
  return {};
}

// One deposit of a reserved message; on failure the row is put back and the caller stops that kind.
using Devolver = std::function<std::expected<void, std::string>(tl_db::Conexion&)>;
// Answers true when the message was deposited, false when the mailbox refused it and the row was
// put back, and an error only when putting the row back failed as well.
std::expected<bool, std::string> depositar(tl_db::DbOwner& db, const enlace::Buzon& buzon, std::string_view llave,
                                           const enlace::Mensaje& m, std::int64_t nonce, const Devolver& devolver,
                                           Novedades& n) {
  auto d = buzon.depositar(llave, m, static_cast<std::uint64_t>(nonce));
  if (d) {
    ++n.enviados;
    return true;
  }
  aviso("enlace_crm_no_depositado", d.error());
  if (auto r = dedup::en_transaccion(db, devolver); !r) return std::unexpected(r.error());
  return false;
}

// Matches by id alone, because it undoes a reservation made just before in the same pass. The
// number it clears is not reused. The table name is joined into the SQL text, so it must be one of
// the fixed names, never outside data.
std::expected<void, std::string> devolver_fila(tl_db::Conexion& conn, std::string_view tabla, const std::string& id) {
  auto r = exec(
      conn, "UPDATE " + std::string(tabla) + " SET estado = 'en_espera', seq = NULL, enviada_at = NULL WHERE id = ?",
      json::array({id}));
  if (!r) return std::unexpected(r.error());
  return {};
}

using Reserva = std::optional<std::tuple<std::int64_t, std::int64_t, json>>;

// Each opportunity is reserved in one transaction and deposited after it. If the program stops in
// between, the row is 'enviada' with nothing in the mailbox, and recuperar_sin_acuse returns it to
// waiting once the time limit has passed.
std::expected<void, std::string> enviar_oportunidades(tl_db::DbOwner& db, const enlace::Buzon& buzon,
                                                      std::string_view llave, std::string_view ahora, Novedades& n) {
  auto lista = dedup::en_transaccion(db, [](tl_db::Conexion& conn) { return pendientes_de_envio(conn); });
  if (!lista) return std::unexpected(lista.error());
  for (const auto& listada : *lista) {
    auto reserva = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<Reserva, std::string> {
      auto actual = oportunidad(conn, listada.id);
      if (!actual) return std::unexpected(actual.error());
      // The list comes from an earlier transaction, so the row may have changed since. One listed
      // at revision 3 and now at 4 is skipped here; if it is still waiting, the next pass lists it
      // in its new form.
      if (!*actual || (*actual)->estado != "en_espera" || (*actual)->revision != listada.revision ||
          (*actual)->updated_at != listada.updated_at) {
        return Reserva{};
      }
      auto num = numerar_en(conn, ahora);
      if (!num) return std::unexpected(num.error());
      auto c = cuerpo(conn, **actual);
      if (!c) return std::unexpected(c.error());
      // The conditions repeat the check made above in this same transaction, so exactly one row
      // must match. Any other count is treated as an error rather than a skip, and no message is
      // deposited.
      auto cambiadas =
          exec(conn,
               "UPDATE dulvo_crm_oportunidades SET estado = 'enviada', seq = ?, enviada_at = ?, "
               "updated_at = ?\n  WHERE id = ? AND estado = 'en_espera' AND revision = ? AND updated_at = ?",
               json::array({num->first, ahora, ahora, listada.id, listada.revision, listada.updated_at}));
      if (!cambiadas) return std::unexpected(cambiadas.error());
      if (*cambiadas != 1) return std::unexpected("la oportunidad cambió mientras se armaba el mensaje");
      return Reserva{std::tuple{num->first, num->second, std::move(*c)}};
    });
    if (!reserva) return std::unexpected(reserva.error());
    if (!*reserva) continue;
    auto& [seq, nonce, c] = **reserva;
    auto d = depositar(
        db, buzon, llave, mensaje(seq, "oportunidad", std::move(c), ahora), nonce,
        [&](tl_db::Conexion& conn) { return devolver_fila(conn, "dulvo_crm_oportunidades", listada.id); }, n);
    if (!d) return std::unexpected(d.error());
    // A refused deposit ends only this kind for the pass. The remaining opportunities stay
    // 'en_espera', and the later steps still run.
    if (!*d) break;
  }
  return {};
}

// Applies the same rule as recuperar_sin_acuse to the follow-up messages: it acts only on those
// that are numbered, gone from the mailbox and past the time limit. Reading and resetting their
// rows is left to crm_seguimiento.
std::expected<void, std::string> recuperar_salidas(tl_db::DbOwner& db, const enlace::Buzon& buzon,
                                                   std::string_view ahora) {
  auto lista = dedup::en_transaccion(db, [](tl_db::Conexion& conn) { return crm_seguimiento::salidas_enviadas(conn); });
  if (!lista) return std::unexpected(lista.error());
  for (const auto& s : *lista) {
    if (!s.seq || buzon.sigue_sin_recoger(static_cast<std::uint64_t>(*s.seq), s.tipo)) continue;
    auto v = vencido(db, s.enviada_at, ahora);
    if (!v) return std::unexpected(v.error());
    if (!*v) continue;
    auto r = dedup::en_transaccion(
        db, [&](tl_db::Conexion& conn) { return crm_seguimiento::volver_a_esperar_en(conn, s.id); });
    if (!r) return std::unexpected(r.error());
    aviso("enlace_crm_sin_acuse", "aviso del seguimiento recogido sin acuse: se vuelve a mandar");
  }
  return {};
}

// Follows the same reserve-then-deposit order as the opportunities, but facts have no revision to
// compare: the body is built from the fact as listed, and only its state is checked again, by the
// update.
std::expected<void, std::string> enviar_hechos(tl_db::DbOwner& db, const enlace::Buzon& buzon, std::string_view llave,
                                               std::string_view ahora, Novedades& n) {
  auto lista = dedup::en_transaccion(db, [](tl_db::Conexion& conn) { return hechos_pendientes(conn); });
  if (!lista) return std::unexpected(lista.error());
  for (const auto& h : *lista) {
    auto reserva = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<Reserva, std::string> {
      auto num = numerar_en(conn, ahora);
      if (!num) return std::unexpected(num.error());
      auto c = cuerpo_hecho(conn, h);
      if (!c) return std::unexpected(c.error());
      auto cambiadas = exec(conn,
                            "UPDATE dulvo_crm_hechos SET estado = 'enviada', seq = ?, enviada_at = ?, updated_at = ? "
                            "WHERE id = ? AND estado = 'en_espera'",
                            json::array({num->first, ahora, ahora, h.id}));
      if (!cambiadas) return std::unexpected(cambiadas.error());
      // No match means the fact left 'en_espera' after it was listed. It is skipped and the loop
      // goes on, whereas an opportunity in this position is an error because its state was already
      // checked.
      if (*cambiadas != 1) return Reserva{};
      return Reserva{std::tuple{num->first, num->second, std::move(*c)}};
    });
    if (!reserva) return std::unexpected(reserva.error());
    if (!*reserva) continue;
    auto& [seq, nonce, c] = **reserva;
    auto d = depositar(
        db, buzon, llave, mensaje(seq, "hecho", std::move(c), ahora), nonce,
        [&](tl_db::Conexion& conn) { return devolver_fila(conn, "dulvo_crm_hechos", h.id); }, n);
    if (!d) return std::unexpected(d.error());
    if (!*d) break;
  }
  return {};
}

// The reservation carries only the number and the nonce, because the body is made from the listed
// row by cuerpo_de and needs no further read of the store.
std::expected<void, std::string> enviar_salidas(tl_db::DbOwner& db, const enlace::Buzon& buzon, std::string_view llave,
                                                std::string_view ahora, Novedades& n) {
  auto lista =
      dedup::en_transaccion(db, [](tl_db::Conexion& conn) { return crm_seguimiento::salidas_pendientes(conn); });
  if (!lista) return std::unexpected(lista.error());
  for (const auto& s : *lista) {
    using Numeros = std::optional<std::pair<std::int64_t, std::int64_t>>;
    auto reserva = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<Numeros, std::string> {
      auto num = numerar_en(conn, ahora);
      if (!num) return std::unexpected(num.error());
      auto marcada = crm_seguimiento::marcar_enviada_en(conn, s.id, num->first, ahora);
      if (!marcada) return std::unexpected(marcada.error());
      // An unmarked row was not reserved, so nothing may be deposited for it.
      if (!*marcada) return Numeros{};
      return Numeros{*num};
    });
    if (!reserva) return std::unexpected(reserva.error());
    if (!*reserva) continue;
    const auto [seq, nonce] = **reserva;
    auto d = depositar(
        db, buzon, llave, mensaje(seq, s.tipo, crm_seguimiento::cuerpo_de(s), ahora), nonce,
        [&](tl_db::Conexion& conn) { return crm_seguimiento::volver_a_esperar_en(conn, s.id); }, n);
    if (!d) return std::unexpected(d.error());
    if (!*d) break;
  }
  return {};
}

// Finishes an unpairing that was already begun. The farewell must be in the mailbox before the
// link is closed, so a refused deposit leaves the state at 'revocando' and the next pass comes
// back here.
std::expected<Novedades, std::string> revocando(tl_db::DbOwner& db, const enlace::Buzon& buzon, Guardallaves& llavero,
                                                const EstadoEnlace& e, std::string_view ahora) {
  Novedades n;
  auto llave = llavero.leer();
  if (!llave) return std::unexpected(llave.error());
  // Without the key no farewell can be deposited, so the link closes without one; otherwise it
  // would stay in 'revocando' for as long as the key was missing.
  if (!*llave) {
    if (auto c = cerrar_enlace(db, buzon, llavero, ahora); !c) return std::unexpected(c.error());
    n.estado_cambiado = true;
    return n;
  }
  // Each attempt spends a new nonce, while the message keeps the number stored in the link state.
  auto nonce = reservar_nonce(db, ahora);
  if (!nonce) return std::unexpected(nonce.error());
  // The number was reserved when the unpairing began; a failed deposit is tried again next pass.
  if (!buzon.depositar((*llave)->texto(), mensaje(e.seq_salida, "desemparejado", json::object(), ahora),
                       static_cast<std::uint64_t>(*nonce))) {
    return n;
  }
  if (auto c = cerrar_enlace(db, buzon, llavero, ahora); !c) return std::unexpected(c.error());
  n.estado_cambiado = true;
  return n;
}

}  // namespace

nlohmann::ordered_json a_json(const Abrir& a) {
  nlohmann::ordered_json j;
  j["canal"] = a.canal;
  j["conversacionId"] = a.conversacionId;
  return j;
}

// Gives whole seconds from the first time to the second, negative when the second is earlier. The
// integer division drops the remainder, so 1999 ms gives 1.
std::optional<std::int64_t> segundos_entre(tl_db::Conexion& conn, std::string_view antes, std::string_view despues) {
  // Through whole milliseconds: the day fraction alone reads 601 s as 600.999999 and truncates it to 600.
  auto f = filas(conn, "SELECT CAST(round((julianday(?) - julianday(?)) * 86400000) AS INTEGER) / 1000 AS s",
                 json::array({despues, antes}));
  if (!f || f->empty()) return std::nullopt;
  const auto it = f->front().find("s");
  // A time that SQLite cannot parse makes the whole expression NULL, which must read as no answer
  // and not as zero seconds.
  if (it == f->front().end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::expected<std::vector<Oportunidad>, std::string> pendientes_de_envio(tl_db::Conexion& conn) {
  // The id breaks ties between equal times, which keeps the order stable. Reserving a row sets its
  // updated_at, and putting it back does not restore it, so a returned opportunity queues behind
  // those left untouched.
  auto f = filas(conn, std::string(SELECCION_OPORTUNIDADES) + " WHERE estado = 'en_espera' ORDER BY updated_at, id",
                 json::array());
  if (!f) return std::unexpected(f.error());
  std::vector<Oportunidad> v;
  for (const auto& fila : *f) v.push_back(oportunidad_de(fila));
  return v;
}

std::expected<std::vector<HechoGuardado>, std::string> hechos_pendientes(tl_db::Conexion& conn) {
  // Facts go out in the order they were created, and a failed send does not change their place,
  // since created_at is not touched by it.
  auto f =
      filas(conn, std::string(SELECCION_HECHOS) + " WHERE estado = 'en_espera' ORDER BY created_at, id", json::array());
  if (!f) return std::unexpected(f.error());
  std::vector<HechoGuardado> v;
  for (const auto& fila : *f) v.push_back(hecho_de(fila));
  return v;
}

std::expected<Novedades, std::string> ronda(tl_db::DbOwner& db, const enlace::Buzon& buzon, Guardallaves& llavero,
                                            std::string_view ahora) {
  // For callers that do not hold RONDA. One that already holds it must call ronda_dentro, as the
  // background cycle does.
  std::lock_guard bloqueo(RONDA);
  return ronda_dentro(db, buzon, llavero, ahora);
}

std::expected<Novedades, std::string> ronda_dentro(tl_db::DbOwner& db, const enlace::Buzon& buzon,
                                                   Guardallaves& llavero, std::string_view ahora) {
  Novedades n;
  // Presence is marked in every link state, even when there is nothing to exchange, and a failure
  // here ends the pass before the store is read.
  if (auto p = buzon.marcar_presencia(); !p) return std::unexpected(p.error());
  auto e = dedup::en_transaccion(db, [](tl_db::Conexion& conn) { return estado_en(conn); });
  if (!e) return std::unexpected(e.error());

  // A pairing pass exchanges no messages, even if this step changes the state; the exchange has to
  // wait for a later pass that reads 'emparejado'.
  if (e->estado == "esperando_codigo") {
    auto h = paso_de_emparejamiento(db, buzon, llavero, ahora);
    if (!h) return std::unexpected(h.error());
    n.saludo_nuevo = h->saludo_llego;
    n.estado_cambiado = h->estado_cambio;
    return n;
  }
  if (e->estado == "revocando") return revocando(db, buzon, llavero, *e, ahora);
  if (e->estado != "emparejado") return n;

  auto guardada = llavero.leer();
  if (!guardada) return std::unexpected(guardada.error());
  // Paired with no key left, the link cannot go on, so its row returns to the defaults. The
  // interface language survives, and so does the nonce: from 91 the count goes on to 92 instead of
  // starting over.
  if (!*guardada) {
    auto r = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<void, std::string> {
      auto actual = estado_en(conn);
      if (!actual) return std::unexpected(actual.error());
      EstadoEnlace limpio_;
      limpio_.idioma_ui = actual->idioma_ui;
      limpio_.nonce = actual->nonce;
      return guardar_estado_en(conn, limpio_, ahora);
    });
    if (!r) return std::unexpected(r.error());
    aviso("enlace_crm_sin_llave", "emparejado sin llave en el llavero");
    n.estado_cambiado = true;
    return n;
  }
  const std::string& llave = (*guardada)->texto();

  // Incoming messages come first because one of them may end the link, and after that nothing more
  // should be sent.
  auto cerrado = tomar_entrantes(db, buzon, llavero, llave, e->seq_entrada, ahora, n);
  if (!cerrado) return std::unexpected(cerrado.error());
  if (*cerrado) return n;
  // Acknowledgements are applied before the search for overdue rows; otherwise a row whose
  // acknowledgement has just arrived could be sent a second time.
  if (auto a = aplicar_acuses(db, buzon, llave, ahora, n); !a) return std::unexpected(a.error());
  // Covers opportunities and facts alike and runs before both are sent, so an overdue row can go
  // out again in this same pass.
  if (auto r = recuperar_sin_acuse(db, buzon, ahora); !r) return std::unexpected(r.error());
  if (auto o = enviar_oportunidades(db, buzon, llave, ahora, n); !o) return std::unexpected(o.error());
  if (auto r = recuperar_salidas(db, buzon, ahora); !r) return std::unexpected(r.error());
  // Facts follow opportunities, so within a pass a fact gets a higher number than the
  // opportunities sent with it, including the one it may refer to.
  if (auto h = enviar_hechos(db, buzon, llave, ahora, n); !h) return std::unexpected(h.error());
  if (auto s = enviar_salidas(db, buzon, llave, ahora, n); !s) return std::unexpected(s.error());
  return n;
}

}  // namespace crm_local
