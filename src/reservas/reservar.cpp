/*
 * Turns a reply's booking marks into at most one calendar booking per request and one local row
 * that follows it. The marks are first split from the other skill requests; each booking is then
 * checked against the agent's settings and the calendar's card, and gets a key derived from its
 * details. The order after that matters: look for an earlier outcome under the key, claim the row,
 * ask the calendar, then record the answer. The row is claimed first so that a booking whose
 * answer is lost still leaves a trace to check later. The outcome finally becomes a sentence for
 * the customer.
 */
#include "src/reservas/reservar.h"

#include <date/date.h>

#include "base/hex.h"
#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/crm/oportunidades.h"
#include "src/habilidades/avisos_habilidades.h"
#include "src/nucleo/bitacora.h"
#include "src/reservas/contexto.h"

namespace agenda {

namespace {

using json = nlohmann::json;

void aviso(const char* evento, std::initializer_list<bitacora::Campo> campos) {
  bitacora::evento(bitacora::Nivel::Aviso, evento, campos);
}
void rechazada(std::string_view habilidad, std::string motivo) {
  aviso("habilidad_pedido_rechazado",
        {{"habilidad", bitacora::Texto{std::string(habilidad)}}, {"motivo", bitacora::Texto{std::move(motivo)}}});
}

// The pointer leads into the request's own pairs, so the value must be copied before those pairs
// are erased or moved. With repeated names the first pair wins.
const std::string* primero(const habilidades::Pedido& p, std::string_view nombre) {
  for (const auto& [n, v] : p.datos) {
    if (n == nombre) return &v;
  }
  return nullptr;
}

// The request's value when it has one after trimming, else the first collected pair of that name.
std::string dato(const std::string& propio, const Pares& contacto, std::string_view nombre) {
  std::string v = utf8::recortar(propio);
  if (!v.empty()) return v;
  for (const auto& [n, valor] : contacto) {
    if (n == nombre) return utf8::recortar(valor);
  }
  return {};
}

// A missing, non-integer or out-of-range setting falls back to 3 instead of being clamped: 20 is
// kept, while 0 and 25 both become 3.
std::int64_t limite_de(const json& settings) {
  const auto it = settings.find("max_reservas_por_conversacion");
  if (it == settings.end() || !it->is_number_integer()) return 3;
  const auto n = it->get<std::int64_t>();
  return n >= 1 && n <= 20 ? n : 3;
}

// Gives text such as "Consulta · 30 minutos · 2025-03-05T10:30:00 (America/Costa_Rica)". The
// refresh in pendientes.cpp builds the same layout by hand, so change both together.
std::string detalle(std::string_view nombre, std::uint32_t duracion, std::string_view inicio, std::string_view zona) {
  return std::string(nombre) + " · " + std::to_string(duracion) + " minutos · " + std::string(inicio) + " (" +
         std::string(zona) + ")";
}

}  // namespace

// These words are stored in the row's state column, compared in SQL and joined to "cita_" to form
// event types, so renaming one affects rows already saved. 'aprobada' has no value here because
// only the later refresh writes it.
std::string_view nombre_de(Estado e) {
  switch (e) {
    case Estado::confirmada:
      return "confirmada";
    case Estado::pendiente:
      return "pendiente";
    case Estado::rechazada:
      return "rechazada";
    case Estado::ocupada:
      return "ocupada";
    case Estado::sin_confirmar:
      return "sin_confirmar";
    case Estado::sin_registro:
      return "sin_registro";
    case Estado::incompleta:
      return "incompleta";
    case Estado::no_disponible:
      return "no_disponible";
    case Estado::limite:
      return "limite";
  }
  return "no_disponible";
}

std::optional<std::uint32_t> leer_duracion(std::string_view texto) {
  std::string t = utf8::recortar(texto);
  if (t.starts_with('+')) t.erase(0, 1);
  // Ten digits are enough for the largest allowed value, and the cap keeps the 64-bit sum from
  // overflowing before the range check: "+30" gives 30, "4294967296" is refused by the range check
  // and an eleven-digit text stops here.
  if (t.empty() || t.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 4'294'967'295ULL) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::pair<std::vector<habilidades::Pedido>, std::vector<PedidoReserva>> separar_reservas(
    std::vector<habilidades::Pedido> pedidos) {
  std::vector<habilidades::Pedido> resto;
  std::vector<PedidoReserva> reservas;
  for (auto& p : pedidos) {
    if (p.clave != "agenda") {
      resto.push_back(std::move(p));
      continue;
    }
    if (const auto* r = primero(p, "reservar")) {
      PedidoReserva pr;
      pr.reservar = *r;
      if (const auto* v = primero(p, "nombre")) pr.nombre = *v;
      if (const auto* v = primero(p, "correo")) pr.correo = *v;
      // "whatsapp" is read only when there is no "telefono" pair at all; an empty "telefono" still
      // wins here, and reservar then looks for a phone in the collected data.
      if (const auto* v = primero(p, "telefono")) {
        pr.telefono = *v;
      } else if (const auto* w = primero(p, "whatsapp")) {
        pr.telefono = *w;
      }
      if (const auto* v = primero(p, "tipo_id")) pr.tipo_id = *v;
      // An unreadable duration becomes no duration, so reservar treats it as not given.
      if (const auto* v = primero(p, "duracion")) pr.duracion = leer_duracion(*v);
      reservas.push_back(std::move(pr));
    }
    // Noted before the erase to tell a request that arrived empty, which is kept, from one emptied
    // here, which is dropped. {reservar, nombre} goes on as {nombre}; {duracion} alone disappears,
    // and without "reservar" it makes no booking either.
    const bool tenia = !p.datos.empty();
    std::erase_if(p.datos, [](const auto& par) {
      return par.first == "reservar" || par.first == "duracion" || par.first == "tipo_id";
    });
    if (!tenia || !p.datos.empty()) resto.push_back(std::move(p));
  }
  return {std::move(resto), std::move(reservas)};
}

// Changing the order, the separator or the format of a value changes the key, and a repeated
// request would no longer find its earlier row. The start must therefore arrive already
// normalized, as reservar passes it.
std::string clave_de_tipo(std::string_view conversacion_id, std::string_view calendario, std::string_view inicio,
                          std::uint32_t duracion, std::string_view tipo_id) {
  const std::string fuente = std::string(conversacion_id) + "|" + std::string(calendario) + "|" + std::string(inicio) +
                             "|" + std::to_string(duracion) + "|" + std::string(tipo_id);
  const std::string d = hex::sha256(fuente);
  return d.substr(0, 8) + "-" + d.substr(8, 4) + "-" + d.substr(12, 4) + "-" + d.substr(16, 4) + "-" + d.substr(20, 12);
}

// A failed read looks the same as no row. That does not skip the check for an earlier booking,
// because reclamar_reserva reads the state again inside its transaction and reports an error
// there.
std::optional<std::string> previa(tl_db::DbOwner& db, std::string_view clave) {
  const auto filas = db.select("SELECT estado FROM dulvo_habilidad_citas WHERE id = ?", json::array({clave}));
  if (!filas || filas->empty()) return std::nullopt;
  const json& e = filas->front()["estado"];
  if (!e.is_string()) return std::nullopt;
  return e.get<std::string>();
}

std::expected<Reclamo, std::string> reclamar_reserva(tl_db::DbOwner& db, std::string_view clave,
                                                     std::string_view conversacion_id, const Elegido& elegido,
                                                     std::string_view inicio, std::string_view zona,
                                                     std::uint32_t duracion, std::string_view turno_id,
                                                     std::string_view ahora, std::int64_t limite) {
  return dedup::en_transaccion(db, [&](tl_db::Conexion& tx) -> std::expected<Reclamo, std::string> {
    const auto fila =
        tl_db::select_on(tx, "SELECT estado FROM dulvo_habilidad_citas WHERE id = ?", json::array({clave}));
    if (!fila) return std::unexpected(fila.error());
    if (!fila->empty()) {
      const json& e = fila->front()["estado"];
      // Tested before the quota, so resuming a booking that already counts is not refused by the
      // limit it helped to fill.
      if (e == "aprobada" || e == "pendiente" || e == "confirmada" || e == "sin_confirmar") return Reclamada{};
    }
    // The count shares the transaction with the insert, so the quota is checked together with the
    // claim it allows. julianday counts in days, hence the 1: at 10:00 on the 5th, rows created
    // after 10:00 on the 4th count. 'ocupada' and 'rechazada' rows use up no quota.
    const auto cuenta = tl_db::select_on(
        tx,
        "SELECT COUNT(*) AS n FROM dulvo_habilidad_citas WHERE conversacion_id = ? AND estado IN "
        "('pendiente','aprobada','confirmada','sin_confirmar') AND julianday(created_at) > julianday(?) - 1",
        json::array({conversacion_id, ahora}));
    if (!cuenta) return std::unexpected(cuenta.error());
    if (cuenta->empty() || !(*cuenta)[0]["n"].is_number_integer() || (*cuenta)[0]["n"].get<std::int64_t>() < 0) {
      return std::unexpected("no se pudo comprobar el cupo de reservas");
    }
    // With a limit of 3, two live bookings let this one through as the third, and three refuse it.
    if ((*cuenta)[0]["n"].get<std::int64_t>() >= limite) return LimiteAlcanzado{};
    // The conflict branch takes over a row whose earlier attempt did not end in a live state, such
    // as 'ocupada'. Conversation, calendar, start and duration need no update because the key
    // already fixes them; created_at keeps the time of the first attempt.
    const auto hecho = tl_db::exec_on(
        tx,
        "INSERT INTO dulvo_habilidad_citas (id, conversacion_id, calendario, calendario_nombre, inicio, zona, "
        "duracion, estado, turno_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'sin_confirmar', ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET estado = 'sin_confirmar', turno_id = excluded.turno_id, updated_at = "
        "excluded.updated_at",
        json::array({clave, conversacion_id, elegido.calendario, elegido.calendario_nombre, inicio, zona, duracion,
                     turno_id, ahora, ahora}));
    if (!hecho) return std::unexpected(hecho.error());
    return Reclamada{};
  });
}

bool anotar(tl_db::DbOwner& db, std::string_view clave, std::string_view conversacion_id, std::string_view agente_id,
            const Elegido& elegido, std::string_view inicio, std::string_view zona, std::uint32_t duracion,
            Estado estado, std::string_view turno_id, std::string_view ahora, const Pares& contacto) {
  const auto r = dedup::en_transaccion(db, [&](tl_db::Conexion& tx) -> std::expected<void, std::string> {
    const auto hecho = tl_db::exec_on(
        tx,
        "INSERT INTO dulvo_habilidad_citas (id, conversacion_id, calendario, calendario_nombre, inicio, zona, "
        "duracion, estado, turno_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT "
        "(id) DO UPDATE SET estado = excluded.estado, turno_id = excluded.turno_id, updated_at = excluded.updated_at",
        json::array({clave, conversacion_id, elegido.calendario, elegido.calendario_nombre, inicio, zona, duracion,
                     nombre_de(estado), turno_id, ahora, ahora}));
    if (!hecho) return std::unexpected(hecho.error());
    // Only answers the calendar has settled produce an event. 'ocupada' and 'sin_confirmar' change
    // just the row, and the latter gets its event later if the refresh learns the answer.
    if (estado != Estado::confirmada && estado != Estado::pendiente && estado != Estado::rechazada) return {};
    const std::string texto = detalle(elegido.calendario_nombre, duracion, inicio, zona);
    const std::string tipo = "cita_" + std::string(nombre_de(estado));
    auto evento =
        avisos_habilidades::registrar_con_contacto_en(tx, clave, conversacion_id, tipo, texto, ahora, contacto);
    if (!evento) return evento;
    if (estado == Estado::rechazada) return {};
    const auto crm = crm_local::registrar_desde_cita_en(tx, agente_id, conversacion_id, turno_id, texto, ahora);
    // The CRM record is secondary: its failure is logged and the row and event still go through,
    // whereas a failed event above makes the whole call return false.
    if (!crm) rechazada("crm", "desde la cita: " + crm.error());
    return {};
  });
  if (!r) aviso("agenda_cita_no_anotada", {{"motivo", bitacora::Texto{r.error()}}});
  return r.has_value();
}

Resultado reservar(tl_db::DbOwner& db, Calendario& calendario, std::string_view agente_id,
                   std::string_view conversacion_id, std::string_view turno_id, const PedidoReserva& pedido,
                   const Pares& contacto, std::string_view ahora) {
  // Starts as `no_disponible`, which the early returns rely on and which the check of the earlier
  // state below uses to mean that nothing was decided yet.
  Resultado r{pedido.reservar, {}, {}, pedido.duracion.value_or(0), Estado::no_disponible};
  const auto filas = db.select(
      "SELECT settings FROM dulvo_agente_habilidades WHERE agente_id = ? AND clave = 'agenda' AND enabled = 1",
      json::array({agente_id}));
  if (!filas) {
    rechazada("agenda", "no se pudo comprobar: agenda: " + filas.error());
    return r;
  }
  // Starting as discarded gives one refusal for three cases: no enabled row, settings that are not
  // text, and text that is not valid JSON.
  json settings = json::value_t::discarded;
  if (!filas->empty() && filas->front()["settings"].is_string()) {
    settings = json::parse(filas->front()["settings"].get<std::string>(), nullptr, false);
  }
  if (settings.is_discarded()) {
    rechazada("agenda", "apagada (reserva)");
    return r;
  }
  const auto e = elegido(settings);
  if (!e) return r;
  const std::int64_t limite = settings.is_object() ? limite_de(settings) : 3;

  const auto ficha = calendario.ficha(*e);
  if (!ficha) {
    r.estado = Estado::sin_confirmar;
    return r;
  }
  r.zona = ficha->zona;
  // Names the field that linea_para_el_cliente will ask for. It is used only before the claim, so
  // an incomplete request writes no row and takes no quota.
  const auto incompleta = [&](const char* campo) {
    r.estado = Estado::incompleta;
    r.campo = campo;
    return r;
  };
  // A requested duration must be on the card. Without one, a card with only 30 settles it, while a
  // card with 30 and 60 means asking the customer.
  std::uint32_t duracion = 0;
  if (pedido.duracion) {
    if (std::ranges::find(ficha->duraciones, *pedido.duracion) == ficha->duraciones.end()) return incompleta("tipo");
    duracion = *pedido.duracion;
  } else if (ficha->duraciones.size() == 1) {
    duracion = ficha->duraciones.front();
  } else {
    return incompleta("tipo");
  }
  r.duracion = duracion;
  std::optional<std::string> tipo_id;
  std::vector<const TipoCita*> del_largo;
  for (const auto& t : ficha->tipos) {
    if (t.duracion == duracion) del_largo.push_back(&t);
  }
  // Without a type id, a single type of that length is chosen, two or more mean asking, and none
  // lets the booking go on without a type. A given id must belong to a type of the chosen
  // duration, so a 60-minute type's id is refused for a 30-minute booking.
  if (!pedido.tipo_id) {
    if (del_largo.size() > 1) return incompleta("tipo");
    if (del_largo.size() == 1) tipo_id = del_largo.front()->id;
  } else {
    if (std::ranges::none_of(del_largo, [&](const TipoCita* t) { return t->id == *pedido.tipo_id; })) {
      return incompleta("tipo");
    }
    tipo_id = pedido.tipo_id;
  }
  const auto partes = partir(utf8::recortar(pedido.reservar));
  if (!partes || !es_fecha(partes->first) || !es_hora(partes->second)) return incompleta("horario");
  // Seconds are always written as 00, so "2025-03-05T10:30" and "2025-03-05T10:30:00" give the
  // same start and therefore the same key.
  const std::string inicio = partes->first + "T" + partes->second + ":00";

  const std::string nombre = dato(pedido.nombre, contacto, "nombre");
  const std::string correo = dato(pedido.correo, contacto, "correo");
  const std::string telefono = dato(pedido.telefono, contacto, "telefono");
  if (nombre.empty()) return incompleta("nombre");
  // The email matters only when the owner must approve, since the approval notice goes there;
  // otherwise it may stay empty.
  if (ficha->requiere_aprobacion && correo.find('@') == std::string::npos) return incompleta("correo");

  const std::string clave = clave_de_tipo(conversacion_id, e->calendario, inicio, duracion, tipo_id.value_or(""));
  r.reservar = inicio;
  // A settled outcome is returned without asking the calendar again. 'sin_confirmar' and 'ocupada'
  // match none of these and go on to the claim, so an uncertain booking is retried under its old
  // key.
  if (const auto antes = previa(db, clave)) {
    if (*antes == "confirmada" || *antes == "aprobada") r.estado = Estado::confirmada;
    if (*antes == "pendiente") r.estado = Estado::pendiente;
    if (*antes == "rechazada") r.estado = Estado::rechazada;
    if (r.estado != Estado::no_disponible) return r;
  }

  const auto reclamo =
      reclamar_reserva(db, clave, conversacion_id, *e, inicio, ficha->zona, duracion, turno_id, ahora, limite);
  if (!reclamo) {
    // The claim itself failed: nothing was sent to the calendar and nothing written, so the customer hears that
    // booking is not possible right now rather than that an outcome is uncertain.
    rechazada("agenda", "no se pudo comprobar: agenda: " + reclamo.error());
    r.estado = Estado::no_disponible;
    return r;
  }
  if (std::holds_alternative<LimiteAlcanzado>(*reclamo)) {
    r.estado = Estado::limite;
    return r;
  }

  // The key travels with the booking as its reference, the same value the refresh later uses to
  // ask about it.
  const Reserva reserva{inicio, nombre, correo, telefono, clave, tipo_id, duracion};
  const auto respuesta = calendario.reservar(*e, reserva);
  // Stays this way on failures other than a taken slot and on unknown words, so the row remains
  // among those the refresh checks.
  Estado estado = Estado::sin_confirmar;
  if (!respuesta) {
    if (respuesta.error().tipo == Falla::Tipo::Ocupado) {
      estado = Estado::ocupada;
    } else {
      aviso("agenda_reserva_sin_confirmar", {{"motivo", bitacora::Texto{respuesta.error().texto}}});
    }
  } else if (*respuesta == "pending" || *respuesta == "pendiente") {
    estado = Estado::pendiente;
  } else if (*respuesta == "rejected" || *respuesta == "rechazada") {
    estado = Estado::rechazada;
  } else if (*respuesta == "confirmed" || *respuesta == "confirmada") {
    estado = Estado::confirmada;
  }
  const Pares del_evento{{"cliente", nombre}, {"correo", correo}, {"telefono", telefono}};
  const bool anotada = anotar(db, clave, conversacion_id, agente_id, *e, inicio, ficha->zona, duracion, estado,
                              turno_id, ahora, del_evento);
  const bool definitiva = estado == Estado::confirmada || estado == Estado::pendiente || estado == Estado::rechazada;
  // A settled answer that could not be saved must not be told as a plain success, because the
  // local row does not show it. The other outcomes keep their own meaning even if saving them
  // failed.
  r.estado = definitiva && !anotada ? Estado::sin_registro : estado;
  return r;
}

std::string cuando(const Resultado& r) {
  const auto partes = partir(r.reservar);
  if (!partes) return {};
  std::string t = "el " + dia_legible(partes->first) + " a las " + partes->second;
  // The zone stays empty until the card has been read, and is then left out.
  if (!r.zona.empty()) t += " (hora de " + r.zona + ")";
  return t;
}

std::string linea_para_el_cliente(const Resultado& r) {
  switch (r.estado) {
    case Estado::confirmada:
      return "Tu cita de " + std::to_string(r.duracion) + " minutos quedó confirmada " + cuando(r) + ".";
    case Estado::pendiente:
      return "Tu solicitud de cita de " + std::to_string(r.duracion) + " minutos quedó registrada " + cuando(r) +
             " y está pendiente de aprobación: te avisamos cuando la confirmen.";
    case Estado::rechazada:
      return "Esa cita fue rechazada o cancelada en Tirsa. ¿Buscamos otro horario?";
    case Estado::ocupada:
      return "Ese horario ya no está disponible, así que la cita no quedó reservada. ¿Elegimos otro?";
    case Estado::sin_confirmar:
      return "No pude comprobar la reserva en este momento. Antes de intentar otra vez, necesito revisar si aparece "
             "en el calendario.";
    case Estado::sin_registro:
      return "El calendario respondió, pero no pude guardar el seguimiento aquí. Antes de intentarlo de nuevo, "
             "necesito revisar la cita en Tirsa.";
    case Estado::incompleta:
      // The fields match the names passed to `incompleta` in reservar; "horario" has no branch and
      // takes the last sentence. A new field needs its own line here or the customer is told the
      // time is unavailable.
      if (r.campo == "tipo") return "Para reservar necesito saber qué tipo de cita querés. ¿Cuál te sirve?";
      if (r.campo == "nombre") return "Para reservar la cita me falta tu nombre completo. ¿Me lo pasás?";
      if (r.campo == "correo") {
        return "Para reservar la cita me falta tu correo: por ahí te avisan cuando la aprueben. ¿Me lo pasás?";
      }
      return "No pude reservar ese horario porque no está entre los disponibles. ¿Elegimos otro?";
    case Estado::no_disponible:
      return "Por ahora no puedo agendar por acá. Te confirmamos la cita en breve.";
    case Estado::limite:
      return "Por hoy ya no puedo agendar más citas en esta conversación. Podés volver a pedirla mañana.";
  }
  return {};
}

}  // namespace agenda
