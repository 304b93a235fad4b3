/*
 * Moves events from the channel child's journal into the store and reports back how far it got.
 * drenar_todo pulls a batch, finds the owner of each event by its sequence number and hands it to
 * Aplicacion, which routes it by kind. It stops at the first failure, confirms what came before
 * it, and then moves the ownership epochs. Confirmation follows application, so an event can be
 * applied and still be unconfirmed when a later step fails. DiarioDelCanal also carries outgoing
 * sends, and the last two functions change the state of inbox rows.
 */
#include "src/canal/persistencia.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <variant>

#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/canal/epoca.h"
#include "src/canal/fila_canal.h"
#include "src/canal/registro_wa.h"
#include "src/nucleo/bitacora.h"
#include "src/salida/eco.h"
#include "src/salida/reacciones.h"
#include "src/salida/tras_eco.h"

namespace persistencia {

using nlohmann::json;

// An event without a usable `seq` fails the whole batch, because it could be neither attributed to
// an owner nor confirmed. Other defects mark just that event as unreadable and leave it in its
// place.
std::expected<std::vector<Registro>, std::string> DiarioDelCanal::pendientes() {
  auto respuesta = canal::cuerpo_del_canal(hijo_, "eventos");
  if (!respuesta) return std::unexpected(std::move(respuesta.error()));
  const auto lista = respuesta->find("eventos");
  if (lista == respuesta->end() || !lista->is_array()) {
    return std::unexpected(std::string("el canal no devolvió `eventos`"));
  }
  std::vector<Registro> eventos;
  eventos.reserve(lista->size());
  for (const json& e : *lista) {
    const json* seq = e.is_object() && e.contains("seq") ? &e["seq"] : nullptr;
    // In this JSON library is_number_integer holds for signed and unsigned values alike, so the
    // sign is checked on the signed ones before the conversion below. 7 passes; -1, 7.0 and "7"
    // are refused.
    if (seq == nullptr || !seq->is_number_integer() || (!seq->is_number_unsigned() && seq->get<std::int64_t>() < 0)) {
      return std::unexpected(std::string("un evento del diario vino sin `seq`"));
    }
    const std::uint64_t n = seq->get<std::uint64_t>();
    const auto tipo = e.find("tipo");
    Registro r{tipo != e.end() && tipo->is_string() ? tipo->get<std::string>() : "notify", nullptr, n};
    // An event that cannot be read never becomes readable by waiting: it is passed on to be set aside, so that the
    // events behind it still come through.
    if (const auto corrupto = e.find("corrupto"); corrupto != e.end() && *corrupto == true) {
      // The mark wins even when a `record` is present, and the record stays null, so code that
      // uses it must look at `ilegible` first.
      r.ilegible = "el registro " + std::to_string(n) + " del diario no abre";
    } else if (const auto record = e.find("record"); record == e.end()) {
      r.ilegible = "el evento " + std::to_string(n) + " vino sin `record`";
    } else {
      r.record = *record;
    }
    eventos.push_back(std::move(r));
  }
  return eventos;
}

// A refusal by the child already arrives as an error from cuerpo_del_canal, so the body of a good
// reply is not read.
std::expected<void, std::string> DiarioDelCanal::confirmar(std::uint64_t hasta) {
  auto respuesta = canal::cuerpo_del_canal(hijo_, "confirmar", {{"hasta", hasta}});
  if (!respuesta) return std::unexpected(std::move(respuesta.error()));
  return {};
}

namespace {

// Fallo becomes Ambiguo, not Rechazado: when an exchange breaks off, the request may already have
// reached the child, so the message may or may not have gone out. Treating it as a refusal could
// lead to the same message being sent twice.
salida::Entrega entrega_de(const canal::ResultadoDeEnvio& r) {
  using T = canal::ResultadoDeEnvio::Tipo;
  switch (r.tipo) {
    case T::Aceptado:
      return {salida::Entrega::Tipo::Aceptado, ""};
    case T::EnVuelo:
      return {salida::Entrega::Tipo::EnVuelo, r.texto};
    case T::Rechazado:
      return {salida::Entrega::Tipo::Rechazado, r.texto};
    case T::Fallo:
      break;
  }
  return {salida::Entrega::Tipo::Ambiguo, r.texto};
}

}  // namespace

std::expected<std::string, std::string> DiarioDelCanal::id_de_envio() { return canal::id_de_envio(hijo_); }

salida::Entrega DiarioDelCanal::enviar_medio(std::string_view jid, std::string_view texto, std::string_view id,
                                             const std::optional<salida::MedioAlHijo>& medio, salida::Clase clase,
                                             std::int64_t segundos) {
  std::optional<canal::MedioPrestado> prestado;
  if (medio) prestado = canal::MedioPrestado{medio->ruta, medio->mime, medio->nombre};
  // The cast relies on salida::Clase having the same order as the names in enviar_con_medio, from
  // 0 for an image to 3 for a document. Reordering either one would mislabel files.
  return entrega_de(canal::enviar_con_medio(hijo_, jid, texto, id, prestado, static_cast<int>(clase), segundos));
}

salida::Entrega DiarioDelCanal::reaccionar(std::string_view jid, std::string_view emoji, std::string_view objetivo,
                                           bool propia, std::string_view id) {
  return entrega_de(canal::enviar_reaccion(hijo_, jid, emoji, objetivo, propia, id));
}

salida::Entrega DiarioDelCanal::enviar_ubicacion(std::string_view jid, std::string_view id,
                                                 const salida::UbicacionDeEnvio& u) {
  // The coordinates stay in whole millionths here; canal::enviar_ubicacion turns them into
  // degrees.
  return entrega_de(
      canal::enviar_ubicacion(hijo_, jid, id, canal::Ubicacion{u.latitud_e6, u.longitud_e6, u.nombre, u.direccion}));
}

namespace {

// What applying one event of a batch needs; every label handed to the tally is a fixed text that outlives it.
struct Aplicacion {
  // Holds references to the arguments and locals of drenar_todo, so it must not outlive that call.
  // `d` and `cuenta` are updated in place as events are applied.
  tl_db::DbOwner& db;
  std::string_view ahora;
  aviso::Avisador& avisador;
  medio::Bandeja& bandeja;
  const std::optional<std::string>& numero_propio;
  Drenado& d;
  registro_wa::Cuenta& cuenta;

  // Applies one event under `dueno`; a failure text already carries the kind's prefix and the sequence number.
  std::expected<void, std::string> aplicar(const Registro& r, std::string_view etiqueta, std::string_view dueno) {
    const std::string seq = std::to_string(r.seq);
    // "update", "medio" and "acuse" have their own paths. Whatever else arrives, "notify",
    // "append" and unknown kinds included, is taken for a message and reaches the deduplication at
    // the end.
    if (r.tipo == "update") {
      auto hecho = actualizacion::aplicar_evento_con(db, dueno, r.record, ahora, avisador);
      if (!hecho) return std::unexpected("actualizacion " + seq + ": " + hecho.error());
      d.actualizaciones += *hecho;
      cuenta.sumar(etiqueta, "aplicada");
      return {};
    }
    if (r.tipo == "medio") {
      auto estacionado = medio::Estacionado::del_record(r.record);
      if (!estacionado) return std::unexpected("medio " + seq + ": " + estacionado.error());
      // Of the outcomes only Fallo returns an error and stops the batch, leaving this event
      // unconfirmed. A refused file and one without a row count as dealt with.
      const medio::Entrega entrega = bandeja.guardar(db, dueno, *estacionado, ahora);
      if (const auto* f = std::get_if<medio::Fallo>(&entrega)) return std::unexpected("medio " + seq + ": " + f->texto);
      if (const auto* rechazo = std::get_if<medio::Rechazado>(&entrega)) {
        // Only this file is lost: its message lands without it and the journal goes on past it.
        ++d.medios_rechazados;
        cuenta.sumar(etiqueta, "rechazado");
        bitacora::evento(bitacora::Nivel::Aviso, "medio_rechazado",
                         {{"clave", bitacora::Texto{estacionado->clave}}, {"motivo", bitacora::Texto{rechazo->texto}}});
        // Its message lands at once with its placeholder; unnoted, it only waits out its tries first.
        if (auto anotado = medio::anotar_rechazo(db, dueno, estacionado->clave, rechazo->texto, ahora); !anotado) {
          // Failing to note the refusal is logged but not returned, so the event still counts as
          // applied.
          bitacora::evento(bitacora::Nivel::Aviso, "aterrizaje_falla", {{"motivo", bitacora::Texto{anotado.error()}}});
        }
      } else if (std::holds_alternative<medio::SinFila>(entrega)) {
        ++d.medios_sin_mensaje;
        cuenta.sumar(etiqueta, "sin_mensaje");
      } else {
        ++d.medios_guardados;
        cuenta.sumar(etiqueta, "guardado");
      }
      return {};
    }
    if (r.tipo == "acuse") {
      auto asentado = acusar(r.record, dueno);
      if (!asentado) return std::unexpected("acuse " + seq + ": " + asentado.error());
      cuenta.sumar(etiqueta, *asentado);
      return {};
    }
    // Only "append" sets the second option; "notify" and an unknown kind are queued alike with it
    // false.
    auto veredicto = dedup::encolar(db, dueno, r.record, ahora, dedup::Opciones{numero_propio, r.tipo == "append"});
    if (!veredicto) return std::unexpected("evento " + seq + ": " + veredicto.error());
    if (std::holds_alternative<dedup::Nuevo>(*veredicto)) {
      ++d.nuevos;
      cuenta.sumar(etiqueta, "nuevo");
    } else if (std::holds_alternative<dedup::Duplicado>(*veredicto)) {
      ++d.duplicados;
      cuenta.sumar(etiqueta, "duplicado");
    } else {
      const auto& omitido = std::get<dedup::Omitido>(*veredicto);
      ++d.omitidos;
      if (omitido.numero_propio) ++d.del_numero_propio;
      // The own number is tested first, so an omission that is also an echo is labelled
      // "numero_propio". `del_numero_propio` counts a part of `omitidos`, not an addition to it.
      cuenta.sumar(etiqueta, omitido.numero_propio ? "numero_propio" : omitido.eco ? "eco_propio" : "historial");
    }
    return {};
  }

  // The channel's acknowledgement of one of the program's own sends, settled on the outbox row with that id or else
  // on the owner's reaction: the counter's outcome.
  std::expected<std::string_view, std::string> acusar(const json& record, std::string_view dueno) {
    const std::string id = canal::texto_de_miembro(record, "id").value_or("");
    const auto error = canal::texto_de_miembro(record, "error");
    // A missing, non-text or blank `error` means that the send was confirmed; any other text means
    // that it was refused and is handed on untrimmed.
    if (!error || utf8::recortar(*error).empty()) {
      // The outbox is tried first, and the reactions only when no row there was settled. A store
      // error returns at once and does not count as "not found".
      auto eco = salida::confirmar_eco(db, dueno, id, ahora);
      if (!eco) return std::unexpected(std::move(eco.error()));
      if (*eco) {
        // The notice goes out after the row is settled, so whoever reacts to it can read the new
        // state.
        salida::avisar_por_proveedor(db, dueno, id, avisador);
        salida::tras_eco(db, dueno, id);
        ++d.confirmados;
        return "confirmado";
      }
      auto reaccion = salida::confirmar_reaccion(db, dueno, id, ahora);
      if (!reaccion) return std::unexpected(std::move(reaccion.error()));
      // An id that neither place knows is an ordinary outcome, counted under its own label, and
      // does not hold up the journal.
      if (!*reaccion) return "sin_envio";
      avisador.actualizado(**reaccion);
      ++d.confirmados;
      return "confirmado";
    }
    // Mirrors the confirmation above: outbox row first, then reaction, then "sin_envio".
    auto rechazo = salida::rechazo_del_servidor(db, dueno, id, *error, ahora);
    if (!rechazo) return std::unexpected(std::move(rechazo.error()));
    if (*rechazo) {
      salida::avisar_por_proveedor(db, dueno, id, avisador);
      ++d.rechazados;
      return "rechazado";
    }
    auto reaccion = salida::rechazo_de_reaccion(db, dueno, id, *error, ahora);
    if (!reaccion) return std::unexpected(std::move(reaccion.error()));
    if (!*reaccion) return "sin_envio";
    avisador.actualizado(**reaccion);
    ++d.rechazados;
    return "rechazado";
  }
};

// The first three labels are literals, not views of `r.tipo`, because the tally keeps using them
// after the batch is gone. It is called after unreadable events have been skipped, so the record
// is there to be examined.
std::string_view etiqueta_de(const Registro& r) {
  if (r.tipo == "update") return "actualizacion";
  if (r.tipo == "acuse") return "acuse";
  if (r.tipo == "medio") return "archivo";
  return registro_wa::tipo_de_mensaje(r.record);
}

}  // namespace

std::expected<Drenado, std::string> drenar_todo(tl_db::DbOwner& db, Diario& diario, std::string_view agente_id,
                                                std::string_view ahora, aviso::Avisador& avisador,
                                                medio::Bandeja& bandeja) {
  // Declared first so that its lines are written on every way out, failures included.
  registro_wa::Cuenta cuenta("wa_recibido");
  auto lote = diario.pendientes();
  if (!lote) return std::unexpected(std::move(lote.error()));
  Drenado d;
  d.eventos = lote->size();
  // The highest number in the whole batch, counting unreadable and failing events, and 0 for an
  // empty one. It differs from `ultimo`: with events 5, 6 and 7 where 7 fails, this is 7 and
  // `ultimo` is 6.
  std::uint64_t frontera = 0;
  for (const Registro& r : *lote) frontera = std::max(frontera, r.seq);

  // Read once for the batch, so that its events are attributed against the same set of epochs. A
  // failure here returns before any event is touched.
  auto sellos = epoca::leer_sellos(db, agente_id);
  if (!sellos) return std::unexpected(std::move(sellos.error()));
  std::optional<std::string> numero_propio;
  // Not being able to read the own number is logged and the drain goes on without it.
  if (auto numero = bombeo::numero_propio_guardado(db)) {
    numero_propio = std::move(*numero);
  } else {
    bitacora::evento(bitacora::Nivel::Aviso, "numero_propio_ilegible", {{"motivo", bitacora::Texto{numero.error()}}});
  }

  Aplicacion aplicacion{db, ahora, avisador, bandeja, numero_propio, d, cuenta};
  // Optional, so that "nothing applied" stays distinct from an applied event numbered 0.
  std::optional<std::uint64_t> ultimo;
  std::optional<std::string> fallo_del_evento;
  for (const Registro& r : *lote) {
    if (r.ilegible) {
      bitacora::evento(
          bitacora::Nivel::Aviso, "diario_evento_ilegible",
          {{"seq", bitacora::Entero{static_cast<std::int64_t>(r.seq)}}, {"causa", bitacora::Texto{*r.ilegible}}});
      // Moving past it lets the confirmation below cover it. Nothing goes to the store, and of the
      // counters only `eventos` includes it.
      ultimo = r.seq;
      continue;
    }
    const std::string_view etiqueta = etiqueta_de(r);
    // The owner follows from the event's number and the epochs, not simply from the agent now in
    // charge, so an event recorded before a change of owner is applied under the earlier one.
    const epoca::Atribucion dueno = epoca::atribuir(*sellos, r.seq, agente_id);
    if (dueno.huerfano) {
      // An orphan is set aside with its kind and record instead of being applied. Failing to store
      // it stops the batch just as a failed application does, since confirming it would lose it.
      auto apartado = epoca::encuarentenar(db, dueno.agente_id, r.seq, r.tipo, r.record, ahora);
      if (!apartado) {
        fallo_del_evento = "huérfano " + std::to_string(r.seq) + ": " + apartado.error();
        break;
      }
      ++d.en_cuarentena;
      cuenta.sumar(etiqueta, "cuarentena");
    } else {
      if (dueno.agente_id != agente_id) ++d.de_otro_dueno;
      if (auto hecho = aplicacion.aplicar(r, etiqueta, dueno.agente_id); !hecho) {
        fallo_del_evento = std::move(hecho.error());
        // Leaves the loop and not the function, so that the events before this one are still
        // confirmed. Going on instead would let a later number cover the failed event, as a
        // confirmation reaches everything up to its number.
        break;
      }
    }
    ultimo = r.seq;
  }

  // The child is told first and the store marked second, so the store does not record a
  // confirmation that the child failed to take. If 5 and 6 were applied and 7 failed, both steps
  // run with 6.
  if (ultimo) {
    if (auto hecho = diario.confirmar(*ultimo); !hecho) return std::unexpected(std::move(hecho.error()));
    if (auto hecho = epoca::marcar_confirmado(db, *ultimo); !hecho) return std::unexpected(std::move(hecho.error()));
  }
  // An epoch waiting to close ends at this batch's boundary even when an event failed or nothing came.
  if (auto hecho = epoca::sellar_frontera(db, frontera, ahora); !hecho) {
    return std::unexpected(std::move(hecho.error()));
  }
  // The event's error is reported only now, after the confirmation and the sealing, and it keeps
  // the change of owner below from running.
  if (fallo_del_evento) return std::unexpected(std::move(*fallo_del_evento));
  // A change of owner only at a boundary that every event before it has passed.
  if (auto relevo = epoca::aplicar_relevo(db, frontera, ahora); !relevo) {
    return std::unexpected(std::move(relevo.error()));
  }
  d.hasta = ultimo.value_or(0);
  return d;
}

// The state test inside the UPDATE makes the claim a single step: of two callers after the same
// row, one changes it and the other gets false. An unknown id also gives false, not an error.
std::expected<bool, std::string> reclamar(tl_db::DbOwner& db, std::string_view id, std::string_view ahora) {
  auto r = db.execute(
      "UPDATE dulvo_inbox\n                SET estado = 'processing', attempts = attempts + 1, updated_at = ?\n"
      "              WHERE id = ? AND estado = 'pending'",
      json::array({ahora, id}));
  if (!r) return std::unexpected("reclamar " + std::string(id) + ": " + r.error());
  return r->rowsAffected == 1;
}

std::expected<std::pair<bool, std::int64_t>, std::string> fallo(tl_db::DbOwner& db, std::string_view id,
                                                                std::string_view motivo, std::string_view ahora) {
  auto filas = db.select("SELECT attempts FROM dulvo_inbox WHERE id = ?", json::array({id}));
  if (!filas) return std::unexpected("fallo " + std::string(id) + ": " + filas.error());
  // The pointer refers into `filas`, which therefore has to stay alive until the number has been
  // read.
  const json* intentos = filas->empty() ? nullptr : &(*filas)[0]["attempts"];
  // An unsigned value above the int64 maximum would not survive the conversion, so it is refused
  // here. A missing row and a value that is not an integer end in the same error.
  const bool entero =
      intentos != nullptr &&
      (intentos->is_number_integer() &&
       !(intentos->is_number_unsigned() &&
         intentos->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  if (!entero) return std::unexpected("fallo: no existe la fila " + std::string(id));
  const std::int64_t intentos_leidos = intentos->get<std::int64_t>();
  // reclamar has already counted the present attempt. A failure on the fourth claim reads 4 and
  // returns the row to 'pending'; on the fifth it reads 5 and the row becomes 'failed', which
  // reclamar no longer takes.
  const bool agotada = intentos_leidos >= 5;
  auto r = db.execute(
      "UPDATE dulvo_inbox\n                SET estado = ?, last_error = ?, updated_at = ?\n              WHERE id = ?",
      json::array({agotada ? "failed" : "pending", utf8::cortar(motivo, 500), ahora, id}));
  if (!r) return std::unexpected("fallo " + std::string(id) + ": " + r.error());
  return std::pair{agotada, intentos_leidos};
}

}  // namespace persistencia
