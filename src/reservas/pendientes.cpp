/*
 * Settles open booking rows against what the cloud calendar now says. Each page of rows goes out
 * as one request by reference; the answers are matched back to their rows, put into Spanish and
 * looked up in a small table of moves. A row with a move gets its own transaction, where the state
 * update comes first, then the event and, for an accepted booking, the CRM record.
 */
#include "src/reservas/pendientes.h"

#include <limits>
#include <optional>

#include "src/canal/dedup.h"
#include "src/crm/oportunidades.h"
#include "src/habilidades/avisos_habilidades.h"
#include "src/nucleo/bitacora.h"
#include "store/conexion.h"

namespace agenda {

namespace {

using json = nlohmann::json;

// Must equal the LIMIT in the query below: a page shorter than this counts as the last one, so a
// larger value here would end the pass after one full page.
constexpr std::size_t PAGINA = 50;

std::string texto_o_vacio(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// Whole numbers from 0 to 4294967295 pass; -30, 30.5 and 4294967296 give nothing. Unsigned values
// are tested first because a huge one read as signed could turn negative.
std::optional<std::uint32_t> duracion_de(const json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  const auto n = v.get<std::int64_t>();
  if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// The calendar's word in the Spanish the local states use; the English words are the ones booking accepts too.
std::string en_castellano(const std::string& estado) {
  // Other words pass through unchanged, and transicion finds no move for them unless they are
  // already Spanish states.
  if (estado == "confirmed") return "confirmada";
  if (estado == "pending") return "pendiente";
  if (estado == "rejected") return "rechazada";
  return estado;
}

struct Cambio {
  const char* nuevo;
  const char* tipo;
};
// Acceptance is named by where the row started: 'pendiente' becomes 'aprobada', 'sin_confirmar'
// becomes 'confirmada'. An unchanged state, such as 'pendiente' with 'pendiente', gives nothing,
// so later passes do not repeat its event.
std::optional<Cambio> transicion(const std::string& local, const std::string& remoto) {
  if (local == "pendiente" && remoto == "confirmada") return Cambio{"aprobada", "cita_aprobada"};
  if (local == "pendiente" && remoto == "rechazada") return Cambio{"rechazada", "cita_rechazada"};
  if (local == "sin_confirmar" && remoto == "confirmada") return Cambio{"confirmada", "cita_confirmada"};
  if (local == "sin_confirmar" && remoto == "pendiente") return Cambio{"pendiente", "cita_pendiente"};
  if (local == "sin_confirmar" && remoto == "rechazada") return Cambio{"rechazada", "cita_rechazada"};
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> actualizar_pendientes_con(tl_db::Conexion& tx, std::string_view nuevo,
                                                           std::string_view ahora, std::string_view id,
                                                           std::string_view viejo, std::string_view conversacion_id,
                                                           std::string_view tipo, std::string_view detalle) {
  const auto hecho =
      tl_db::exec_on(tx, "UPDATE dulvo_habilidad_citas SET estado=?, updated_at=? WHERE id=? AND estado=?",
                     json::array({nuevo, ahora, id, viejo}));
  if (!hecho) return std::unexpected(hecho.error());
  // Stopping here keeps a change that another writer already made from getting a second event and
  // CRM record.
  if (hecho->rowsAffected != 1) return {};
  auto evento = avisos_habilidades::registrar_con_contacto_en(tx, id, conversacion_id, tipo, detalle, ahora, {});
  if (!evento) return evento;
  if (tipo == "cita_confirmada" || tipo == "cita_aprobada") {
    const auto crm = crm_local::registrar_cita_confirmada_en(tx, conversacion_id, id, detalle, ahora);
    // A CRM failure is only logged; returning it would fail the transaction for a booking the
    // calendar has already accepted.
    if (!crm) {
      bitacora::evento(bitacora::Nivel::Aviso, "habilidad_pedido_rechazado",
                       {{"habilidad", bitacora::Texto{"crm"}},
                        {"motivo", bitacora::Texto{"desde la cita aprobada: " + crm.error()}}});
    }
  }
  return {};
}

std::expected<void, std::string> actualizar_pendientes(tl_db::DbOwner& db, std::string_view ahora) {
  TirsaNube nube = calendario(db);
  return actualizar_pendientes(db, nube, ahora);
}

std::expected<void, std::string> actualizar_pendientes(tl_db::DbOwner& db, TirsaNube& nube, std::string_view ahora) {
  std::string cursor;
  for (;;) {
    const auto filas = db.select(
        "SELECT id, conversacion_id, calendario, calendario_nombre, inicio, zona, duracion, estado FROM "
        "dulvo_habilidad_citas WHERE estado IN ('pendiente','sin_confirmar') AND id > ? ORDER BY id LIMIT 50",
        json::array({cursor}));
    if (!filas) return std::unexpected("No se pudieron leer las citas pendientes");
    if (filas->empty()) return {};
    std::string ids;
    for (const auto& f : *filas) {
      if (!f["id"].is_string()) return std::unexpected("Referencia local de cita inválida");
      if (!ids.empty()) ids += ",";
      ids += f["id"].get<std::string>();
    }
    // Paging goes by id because settled rows leave the selected set, and an offset would then skip
    // rows. Rows still open are not read twice in one pass.
    cursor = filas->back()["id"].get<std::string>();
    const auto d = nube.datos("/dulvo/v1/agenda/bookings?references=" + ids);
    if (!d) return std::unexpected("No se pudo comprobar el estado de las citas en Tirsa");
    // With no connected account the pass ends as a success and the rows stay open.
    if (!d->is_object() || d->value("connected", json()) != true) return {};
    const auto reservas = d->find("bookings");
    if (reservas == d->end() || !reservas->is_array()) {
      return std::unexpected("Tirsa no informó los estados de las citas");
    }
    for (const auto& f : *filas) {
      const std::string id = f["id"].get<std::string>();
      const json* elemento = nullptr;
      for (const auto& e : *reservas) {
        if (e.is_object() && e.value("reference", json()) == id) {
          elemento = &e;
          break;
        }
      }
      if (elemento == nullptr || elemento->value("found", json()) != true) continue;
      // A row whose start, zone or duration cannot be read is skipped, so it does not hold back
      // the rows after it.
      if (!f["inicio"].is_string() || !f["zona"].is_string()) continue;
      const date::time_zone* zona = zona_iana(f["zona"].get<std::string>());
      const auto duracion = duracion_de(f["duracion"]);
      if (zona == nullptr || !duracion) continue;
      const auto inicio = instante_local(f["inicio"].get<std::string>(), *zona);
      if (!inicio) continue;
      Reserva reserva;
      reserva.referencia = id;
      reserva.duracion = *duracion;
      const auto remoto = TirsaNube::estado_de_cita(*elemento, texto_o_vacio(f["calendario"]), reserva, *inicio);
      if (!remoto) continue;
      if (!f["estado"].is_string()) return std::unexpected("Estado local inválido");
      const std::string local = f["estado"].get<std::string>();
      const auto cambio = transicion(local, en_castellano(*remoto));
      if (!cambio) continue;
      if (!f["conversacion_id"].is_string()) return std::unexpected("Conversación local inválida");
      const std::string detalle = texto_o_vacio(f["calendario_nombre"]) + " · " + std::to_string(*duracion) +
                                  " minutos · " + f["inicio"].get<std::string>() + " (" + f["zona"].get<std::string>() +
                                  ")";
      // One transaction per row: if a later row fails and ends the pass, the changes already made
      // remain.
      const auto hecho = dedup::en_transaccion(db, [&](tl_db::Conexion& tx) {
        return actualizar_pendientes_con(tx, cambio->nuevo, ahora, id, local, f["conversacion_id"].get<std::string>(),
                                         cambio->tipo, detalle);
      });
      if (!hecho) return hecho;
    }
    // With 120 open rows the pages hold 50, 50 and 20, and the third ends the loop; with exactly
    // 100, a third, empty query does.
    if (filas->size() < PAGINA) return {};
  }
}

}  // namespace agenda
