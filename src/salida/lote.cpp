/*
 * Sends one batch of outbox rows over the wire and records what became of each. Rows that cannot
 * be built are failed first; every other row gets an id, is authorised under it, is sent, and has
 * its outcome written through the functions of eco. A refused or doubtful send is counted and the
 * batch goes on, while an error from the database or from reserving an id ends it, with the rows
 * already handled keeping their state.
 */
#include "src/salida/lote.h"

#include "src/nucleo/cuenta_wa.h"
#include "src/salida/eco.h"
#include "src/salida/prestamo.h"
#include "src/salida/seleccion.h"

namespace salida {

namespace {

// The label only feeds the counters. A location is tested before media, the same order in which
// the send below chooses its call.
std::string_view tipo_de(const Despachable& d) {
  if (d.ubicacion) return "ubicacion";
  if (!d.medio) return "texto";
  switch (d.medio->clase) {
    case Clase::Imagen:
      return "imagen";
    case Clase::Sticker:
      return "sticker";
    case Clase::Audio:
      return "audio";
    case Clase::Documento:
      return "documento";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new Clase is left out.
  return "documento";
}

}  // namespace

std::expected<Resumen, std::string> despachar_lote(tl_db::DbOwner& db, std::string_view agente_id,
                                                   std::string_view ahora, Alambre& alambre,
                                                   const std::optional<std::string>& clave, std::int64_t limite,
                                                   aviso::Avisador& avisador) {
  auto lote = despachables(db, agente_id, ahora, limite);
  if (!lote) return std::unexpected(lote.error());
  // Declared after the selection, so that a selection that failed logs nothing, and every later way out does.
  registro_wa::Cuenta cuenta("wa_enviado");
  Resumen resumen;
  resumen.seleccionadas = lote->filas.size();

  for (const auto& [fila_id, causa] : lote->indespachables) {
    auto fallada = indespachable(db, fila_id, causa, ahora);
    if (!fallada) return std::unexpected(fallada.error());
    // A row that was not changed is neither counted nor announced.
    if (*fallada) {
      cuenta.sumar("otro", "no_se_pudo_armar");
      avisar_fila(db, fila_id, avisador);
      ++resumen.indespachables;
    }
  }

  // Read once, so the whole batch is judged by the same gates.
  const Compuertas puertas = compuertas();
  for (const Despachable& d : lote->filas) {
    const std::string_view tipo = tipo_de(d);
    // Skipped before an id is reserved or the row authorised, so it stays as it was selected, and
    // rows without media still go out. The later use of *clave relies on this check.
    if (d.medio && !clave) {
      ++resumen.sin_clave;
      continue;
    }
    auto id = alambre.id_de_envio();
    if (!id) return std::unexpected(id.error());
    // Committed before the wire is called: the row is sending under its id before the child can echo it.
    auto autorizacion = db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
      return autorizar_en(tx, d.fila_id, *id, ahora, puertas);
    });
    if (!autorizacion) return std::unexpected(autorizacion.error());
    // Nothing changed in the row, so there is nothing to announce; it only adds to the same total
    // as the rows stopped below.
    if (*autorizacion == Autorizacion::SinCambio) {
      ++resumen.no_autorizadas;
      continue;
    }
    if (*autorizacion != Autorizacion::Despachar) {
      cuenta.sumar(tipo, "intervino_una_persona");
      avisar_fila(db, d.fila_id, avisador);
      ++resumen.no_autorizadas;
      continue;
    }

    // Stays empty only when the file could not be lent, which means the wire was never called.
    std::optional<Entrega> entrega;
    std::string ilegible;
    if (d.ubicacion) {
      entrega = alambre.enviar_ubicacion(d.jid, *id, *d.ubicacion);
    } else if (d.medio) {
      const auto techo = d.medio->clase == Clase::Documento ? TECHO_DOCUMENTO : TECHO_MEDIO;
      auto prestamo = medio::prestar_hasta(d.medio->ruta, *clave, techo);
      if (!prestamo) {
        ilegible = "medio: " + prestamo.error();
      } else {
        entrega =
            alambre.enviar_medio(d.jid, d.texto, *id, MedioAlHijo{prestamo->ruta(), d.medio->mime, d.medio->nombre},
                                 d.medio->clase, d.medio->segundos);
      }  // the copy goes with the loan, as soon as the call returned
    } else {
      entrega = alambre.enviar_medio(d.jid, d.texto, *id, std::nullopt, Clase::Imagen, 0);
    }

    if (!entrega) {
      // Nothing left the program, so this is no doubtful send: it takes the path of a refusal,
      // with the same waits and the same limit of attempts.
      if (auto r = rechazado(db, d.fila_id, ilegible, ahora); !r) return std::unexpected(r.error());
      cuenta.sumar(tipo, "archivo_ilegible");
      avisar_fila(db, d.fila_id, avisador);
      ++resumen.rechazadas;
      continue;
    }
    switch (entrega->tipo) {
      // Acceptance writes nothing: the row stays 'sending' until confirmar_eco sees its echo or
      // reconciliar finds it overdue. A send in flight is left the same way.
      case Entrega::Tipo::Aceptado:
        cuenta.sumar(tipo, "aceptado");
        ++resumen.aceptadas;
        break;
      case Entrega::Tipo::EnVuelo:
        cuenta.sumar(tipo, "en_vuelo");
        ++resumen.en_vuelo;
        break;
      case Entrega::Tipo::Rechazado:
        // The new state is stored before the notice, so an interface that rereads the row finds
        // the outcome.
        if (auto r = rechazado(db, d.fila_id, entrega->causa, ahora); !r) return std::unexpected(r.error());
        cuenta.sumar(tipo, "rechazado");
        avisar_fila(db, d.fila_id, avisador);
        ++resumen.rechazadas;
        break;
      case Entrega::Tipo::Ambiguo:
        // Must not go through rechazado, which could put the row back to 'pending' and send a
        // message that may already have arrived.
        if (auto r = ambiguo(db, d.fila_id, entrega->causa, ahora); !r) return std::unexpected(r.error());
        cuenta.sumar(tipo, "ambiguo");
        avisar_fila(db, d.fila_id, avisador);
        ++resumen.ambiguas;
        break;
    }
  }
  return resumen;
}

}  // namespace salida
