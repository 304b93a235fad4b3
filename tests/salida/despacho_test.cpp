// The outbox dispatch on the real schema with a scripted wire: due rows in insertion order and limit, the send gates
// and sweeps, media lent only for the call, every outcome recorded with its retry rule, echo settlement and
// reconciliation, and the due query's plan.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/rutas.h"
#include "src/nucleo/archivos.h"
#include "src/salida/eco.h"
#include "src/salida/lote.h"
#include "src/salida/prestamo.h"
#include "src/salida/seleccion.h"
#include "tests/salida/mundo_salida.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using T = salida::Entrega::Tipo;

// Rows are queued through the base world's encolar, sent through the scripted wire alambre, and
// then read back from the database, the recorded calls, the notices and the log. Every assertion
// checks one of those four traces.
class DespachoSalida : public mundo_salida::Mundo {
 protected:
  // Runs one batch for agent A with a limit of 5. Tests move time by passing another ahora instead
  // of waiting. Leaving clave empty means no media key is available, which only matters for rows
  // that carry a file.
  std::expected<salida::Resumen, std::string> despachar(const std::string& ahora = mundo_salida::AHORA,
                                                        std::optional<std::string> clave = std::nullopt) {
    return salida::despachar_lote(db, "A", ahora, alambre, clave, 5, avisos);
  }
  // Reduces the log to the lines of one event, in the order written, each cut from "tipo=" onwards
  // so tests needn't match what precedes it. The event asked for must log a tipo field: without
  // one, find gives npos and substr throws.
  std::vector<std::string> enviados(const std::string& evento = "wa_enviado") {
    std::vector<std::string> v;
    std::istringstream in(bitacora());
    for (std::string l; std::getline(in, l);) {
      // The closing quote is part of the pattern, so an event whose name merely starts with the
      // one asked for doesn't match.
      if (l.contains("evento=\"" + evento + "\"")) v.push_back(l.substr(l.find("tipo=")));
    }
    return v;
  }
};

// The wire numbers its ids p1, p2 and so on as they are reserved, so the id stored on each row
// also proves the order in which rows were taken.
TEST_F(DespachoSalida, SevenDueRowsGoOutAsFiveThenTwoInInsertionOrderEachUnderItsReservedId) {
  std::vector<std::string> filas;
  // The two leading spaces are deliberate: a trim anywhere between the queue and the wire would
  // change the text and fail the comparison below.
  for (int i = 1; i <= 7; ++i)
    filas.push_back(encolar("m" + std::to_string(i), "text", "  texto " + std::to_string(i)));
  auto r = despachar();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->seleccionadas, 5u);
  EXPECT_EQ(r->aceptadas, 5u);
  ASSERT_EQ(alambre.llamadas.size(), 5u);
  for (int i = 1; i <= 5; ++i) {
    const std::string p = "p" + std::to_string(i);
    EXPECT_EQ(alambre.llamadas[i - 1]["texto"], "  texto " + std::to_string(i)) << "sent as stored, spaces and all";
    EXPECT_EQ(alambre.llamadas[i - 1]["jid"], "cv1@s.whatsapp.net");
    const json f = fila(filas[i - 1]);
    EXPECT_EQ(f["estado"], "sending");
    EXPECT_EQ(f["attempts"], 1);
    EXPECT_EQ(f["provider_message_id"], p);
    EXPECT_EQ(f["attempt_started_at"], mundo_salida::AHORA);
    EXPECT_EQ(mensaje("m" + std::to_string(i))["provider_message_id"], p);
  }
  EXPECT_EQ(fila(filas[5])["estado"], "pending");
  EXPECT_TRUE(avisos.actualizados.empty()) << "an accepted send waits for its echo";
  // The log groups sends by type and outcome, so five accepted texts give one line with
  // cantidad=5, not five lines.
  EXPECT_EQ(enviados(), std::vector<std::string>{"tipo=\"texto\" resultado=\"aceptado\" cantidad=5"});

  // Same clock as before. The first five rows are now sending and no longer match, which leaves 7
  // - 5 = 2 rows for this batch.
  r = despachar();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->aceptadas, 2u);
  EXPECT_EQ(alambre.llamadas.size(), 7u) << "a sending row is never handed out again";
  EXPECT_EQ(fila(filas[6])["provider_message_id"], "p7");
}

// The wait grows with the attempts already made: 120, 240, 360 and 480 seconds after refusals one
// to four. The fifth refusal ends the row instead of scheduling it again.
TEST_F(DespachoSalida, ARefusedRowComesBackAfterAttemptsTimes120SecondsAndFailsAtTheFifth) {
  const std::string id = encolar("m1");
  std::string ahora = mundo_salida::AHORA;
  for (int n = 1; n <= 5; ++n) {
    // The script holds one outcome per send. A send with nothing scripted is accepted, so each
    // refusal has to be pushed before its batch runs.
    alambre.guion.push_back({T::Rechazado, n == 1 ? "sin motivo" : "número bloqueado"});
    auto r = despachar(ahora);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->rechazadas, 1u) << "attempt " << n;
    const json f = fila(id);
    EXPECT_EQ(f["attempts"], n);
    EXPECT_EQ(mensaje("m1")["provider_message_id"], nullptr) << "the refused id leaves the message";
    if (n < 5) {
      EXPECT_EQ(f["estado"], "pending");
      // Counted from the time of this attempt, not from the first one. The second attempt runs at
      // +120 s and waits 240 s more, so the third is due at +360 s.
      EXPECT_EQ(f["next_attempt_at"], reloj(ahora, 120 * n));
      EXPECT_EQ(f["provider_message_id"], nullptr);
      // Not due a second early.
      ASSERT_TRUE(despachar(reloj(ahora, 120 * n - 1)));
      // Still n calls, so the early batch succeeded without sending anything.
      EXPECT_EQ(alambre.llamadas.size(), static_cast<std::size_t>(n));
      // The next round runs at exactly next_attempt_at, which pins the due comparison as
      // inclusive: a row is due at that second, not after it.
      ahora = f["next_attempt_at"];
    } else {
      EXPECT_EQ(f["estado"], "failed");
      EXPECT_EQ(f["last_error"], "número bloqueado");
      EXPECT_EQ(f["next_attempt_at"], nullptr);
      EXPECT_EQ(f["provider_message_id"], "p5") << "a late echo of the last attempt is still recognised";
    }
  }
  // One notice per refusal: the four that went back to pending and the one that failed.
  EXPECT_EQ(avisos.actualizados.size(), 5u);

  // The owner retries it: attempts are kept, so its next refusal fails it at once.
  mundo::escribir(db, "UPDATE dulvo_outbox SET estado = 'pending', last_error = NULL, provider_message_id = NULL");
  // No clock change is needed here, because the failed row was left with a null next_attempt_at
  // and is therefore due at once. The count goes from 5 to 6, already past the limit, so no new
  // wait is given.
  alambre.guion.push_back({T::Rechazado, "otra vez"});
  ASSERT_TRUE(despachar(ahora));
  EXPECT_EQ(fila(id)["estado"], "failed");
  EXPECT_EQ(fila(id)["attempts"], 6);
}

// After an ambiguous result the message may have reached the customer, so sending again could
// duplicate it. Only an echo or a rejection from the server may move the row on.
TEST_F(DespachoSalida, AnUnknownOutcomeIsAmbiguousAndNeverSentAgainUntilItsEchoSettlesIt) {
  const std::string id = encolar("m1");
  // Longer than the 500 characters kept in last_error, so the stored text shows the cut.
  alambre.guion.push_back({T::Ambiguo, std::string(600, 'x')});
  ASSERT_TRUE(despachar());
  json f = fila(id);
  EXPECT_EQ(f["estado"], "ambiguous");
  EXPECT_EQ(f["last_error"], std::string(500, 'x'));
  ASSERT_EQ(avisos.actualizados.size(), 1u);
  EXPECT_EQ(avisos.actualizados[0], (aviso::Novedad{"cv1", "m1"}));
  // An hour is well beyond the 120 s a refused first attempt would wait, so an unchanged call
  // count shows the row isn't on the retry path at all.
  ASSERT_TRUE(despachar(reloj(mundo_salida::AHORA, 3600)));
  EXPECT_EQ(alambre.llamadas.size(), 1u);

  // A late echo settles it, once.
  EXPECT_EQ(salida::confirmar_eco(db, "A", "  p1 ", mundo_salida::AHORA), true);
  // The echo's id arrived with spaces around it and still matched p1, so ids are trimmed before
  // the lookup. The row has to be read again because f holds the earlier state.
  f = fila(id);
  EXPECT_EQ(f["estado"], "sent");
  EXPECT_EQ(f["sent_at"], mundo_salida::AHORA);
  EXPECT_EQ(f["last_error"], nullptr);
  // From here on nothing may change: the row is already sent, a blank id matches no row, and a
  // rejection that arrives after the echo doesn't undo the delivery.
  EXPECT_EQ(salida::confirmar_eco(db, "A", "p1", mundo_salida::AHORA), false);
  EXPECT_EQ(salida::confirmar_eco(db, "A", "  ", mundo_salida::AHORA), false);
  EXPECT_EQ(salida::rechazo_del_servidor(db, "A", "p1", "tarde", mundo_salida::AHORA), false);
}

TEST_F(DespachoSalida, RowsWithoutAnEchoTurnAmbiguousAt120SecondsAndTheInterfaceHears) {
  const std::string id = encolar("m1");
  ASSERT_TRUE(despachar());
  // The limit counts from attempt_started_at, here AHORA. At 119 s the row is left alone and at
  // 120 s it turns, so the bound is inclusive.
  EXPECT_EQ(salida::reconciliar_avisando(db, "A", reloj(mundo_salida::AHORA, 119), avisos), 0u);
  EXPECT_EQ(fila(id)["estado"], "sending");
  EXPECT_EQ(salida::reconciliar_avisando(db, "A", reloj(mundo_salida::AHORA, 120), avisos), 1u);
  EXPECT_EQ(fila(id)["estado"], "ambiguous");
  EXPECT_EQ(fila(id)["last_error"], salida::SIN_ECO);
  // A single notice in total, so the pass at 119 s, which changed no row, reported nothing either.
  EXPECT_EQ(avisos.actualizados, (std::vector<aviso::Novedad>{{"cv1", "m1"}}));
  // The server's later rejection fails it for good.
  EXPECT_EQ(salida::rechazo_del_servidor(db, "A", " p1", std::string(600, 'r'), mundo_salida::AHORA), true);
  // An ambiguous row can still be failed by the server, whereas a sent one can't. The reason given
  // replaces SIN_ECO and is cut to 500 characters.
  EXPECT_EQ(fila(id)["estado"], "failed");
  EXPECT_EQ(fila(id)["last_error"], std::string(500, 'r'));
}

TEST_F(DespachoSalida, APersonTakingTheConversationOverFailsItsPendingRowBeforeDispatch) {
  const std::string id = encolar("m1");
  // Copies the conversation's current sequence onto the row, so that switching automatic off is
  // the only thing left that can stop it.
  mundo::escribir(db, "UPDATE dulvo_outbox SET control_seq = (SELECT automatic_seq FROM dulvo_conversaciones)");
  mundo::escribir(db, "UPDATE dulvo_conversaciones SET automatic = 0");
  auto r = despachar();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(alambre.llamadas.empty());
  const json f = fila(id);
  EXPECT_EQ(f["estado"], "failed");
  EXPECT_EQ(f["last_error"], salida::INTERVINO);
  // A row stopped by the sweep still records an attempt and its start time, although the wire was
  // never called.
  EXPECT_EQ(f["attempts"], 1);
  EXPECT_EQ(f["attempt_started_at"], mundo_salida::AHORA);
  EXPECT_TRUE(bitacora().contains("evento=\"salida_cancelada_por_control\" cantidad=1")) << bitacora();
}

// A reply stopped by a person's take-over gives back the coverage of the customer's messages it answered, whether the
// sweep before dispatch (cv1) or the authorisation (cv3) finds it; a reply that went out keeps its own, in the same
// conversation (t_m0) or another (cv2).
TEST_F(DespachoSalida, AReplyStoppedByATakeOverGivesItsBurstBackAndLeavesOtherCoverageAlone) {
  // cv1 comes with the base world. The other two conversations are added with automatic on, so
  // that each can be taken over separately.
  for (const char* c : {"cv2", "cv3"}) {
    mundo::conversacion(db, c, "A");
    mundo::escribir(db, "UPDATE dulvo_conversaciones SET automatic = 1 WHERE id = ?", json::array({c}));
  }
  // Sent and settled before anything is taken over, so its coverage has to survive although it
  // shares cv1 with the reply that will be stopped.
  const std::string enviada = encolar("m0");
  ASSERT_TRUE(despachar());
  ASSERT_TRUE(salida::confirmar_eco(db, "A", "p1", mundo_salida::AHORA));
  const std::string barrida = encolar("m1");
  const std::string otra = encolar("m2", "text", "hola", "cv2");
  const std::string autorizada = encolar("m3", "text", "hola", "cv3");
  // Inserts a customer message already marked as answered by the given turn. Coverage is tied to
  // the turn, not to the conversation or the outbox row.
  const auto evento = [&](const std::string& id, const std::string& conversacion, const std::string& turno) {
    mundo::escribir(db,
                    "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, payload, received_at, "
                    "created_at, updated_at, covered_by) VALUES (?, 'A', ?, ?, '{}', ?, ?, ?, ?)",
                    json::array({id, "ev-" + id, conversacion + "@s.whatsapp.net", mundo_salida::AHORA,
                                 mundo_salida::AHORA, mundo_salida::AHORA, turno}));
  };
  // e0 and e1 share cv1 but belong to different turns, so releasing by conversation would wrongly
  // free e0. e1 and e2 share turn t_m1, so releasing a single message per reply would leave one
  // behind.
  evento("e0", "cv1", "t_m0");
  evento("e1", "cv1", "t_m1");
  evento("e2", "cv1", "t_m1");
  evento("e3", "cv2", "t_m2");
  evento("e4", "cv3", "t_m3");
  mundo::escribir(db,
                  "UPDATE dulvo_outbox SET control_seq = (SELECT automatic_seq FROM dulvo_conversaciones c "
                  "WHERE c.id = dulvo_outbox.conversacion_id)");
  // Only cv1 is manual when the batch starts, so the sweep can stop barrida but has no reason yet
  // to touch the row in cv3.
  mundo::escribir(db, "UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'cv1'");
  salida::Compuertas puertas;
  // The person takes cv3 over between the sweep and its row's move to sending.
  puertas.habilidad = [&](tl_db::Conexion& tx, std::string_view fila_id, std::string_view) {
    // Writes on the authorisation's own connection and then lets the row through. The failure
    // expected below therefore has to come from a control check that sees this change, not from
    // the gate's answer.
    if (fila_id == autorizada) {
      (void)tl_db::exec_on(tx, "UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'cv3'", json::array());
    }
    return std::expected<bool, std::string>(true);
  };
  salida::instalar_compuertas(puertas);
  auto r = despachar();
  // Installed gates outlive the test, and this one captures locals by reference. They are removed
  // before the ASSERT, because an early return would leave them in place for later tests.
  salida::instalar_compuertas({});
  ASSERT_TRUE(r) << r.error();
  for (const auto& id : {barrida, autorizada}) {
    EXPECT_EQ(fila(id)["estado"], "failed");
    EXPECT_EQ(fila(id)["last_error"], salida::INTERVINO);
  }
  EXPECT_EQ(fila(enviada)["estado"], "sent");
  EXPECT_EQ(fila(otra)["estado"], "sending");
  // Only the turns of the two stopped replies go back to null: t_m1 by the sweep and t_m3 by the
  // authorisation.
  EXPECT_EQ(mundo::leer(db, "SELECT id, covered_by FROM dulvo_inbox ORDER BY id"),
            json::parse(R"([{"id": "e0", "covered_by": "t_m0"}, {"id": "e1", "covered_by": null},
                            {"id": "e2", "covered_by": null}, {"id": "e3", "covered_by": "t_m2"},
                            {"id": "e4", "covered_by": null}])"));
}

TEST_F(DespachoSalida, TheGatesHoldOrCancelARowAndAnInterventionAtAuthorisationFailsIt) {
  const std::string retenida = encolar("m1");
  const std::string cancelada = encolar("m2");
  const std::string intervenida = encolar("m3");
  salida::Compuertas puertas;
  const std::string luego = reloj(mundo_salida::AHORA, 30);
  // A gate that holds a row sets the new due time itself. The authorisation only reports that
  // nothing was sent, so without this write the row would still be due in the next batch.
  puertas.seguimiento = [&](tl_db::Conexion& tx, std::string_view fila_id, std::string_view) {
    if (fila_id == retenida) {
      (void)tl_db::exec_on(tx, "UPDATE dulvo_outbox SET next_attempt_at = ? WHERE id = ?",
                           json::array({luego, fila_id}));
      return std::expected<salida::Seguimiento, std::string>(salida::Seguimiento::Retener);
    }
    return std::expected<salida::Seguimiento, std::string>(salida::Seguimiento::Enviar);
  };
  // Returning false cancels the row. An error would be a different result, which is why the gate
  // returns an expected and not a plain bool.
  puertas.habilidad = [&](tl_db::Conexion&, std::string_view fila_id, std::string_view) {
    return std::expected<bool, std::string>(fila_id != cancelada);
  };
  salida::instalar_compuertas(puertas);
  // The third row's conversation turned manual after it was settled, between the sweep and the authorisation.
  mundo::escribir(db, "UPDATE dulvo_outbox SET control_seq = 0 WHERE id = ?", json::array({intervenida}));
  // Calls the authorisation directly with a fixed id. Going through despachar would let the sweep
  // fail the third row first, and the check made at authorisation would never be reached.
  const auto autorizar = [&](const std::string& fila_id) {
    return db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
      return salida::autorizar_en(tx, fila_id, "px", mundo_salida::AHORA);
    });
  };
  EXPECT_EQ(autorizar(retenida), salida::Autorizacion::SinCambio);
  // The gate's write was kept even though the authorisation answered SinCambio.
  EXPECT_EQ(fila(retenida)["next_attempt_at"], reloj(mundo_salida::AHORA, 30));
  EXPECT_EQ(autorizar(cancelada), salida::Autorizacion::Cancelada);
  // Turned off only after the first two calls, so their results can come from the gates alone.
  // Both gates let the third row through, which leaves the take-over as the reason it fails.
  mundo::escribir(db, "UPDATE dulvo_conversaciones SET automatic = 0");
  EXPECT_EQ(autorizar(intervenida), salida::Autorizacion::Intervino);
  EXPECT_EQ(fila(intervenida)["estado"], "failed");
  // The offered id px isn't left on a row that was never sent, so no echo could be matched to it.
  EXPECT_EQ(fila(intervenida)["provider_message_id"], nullptr);
  salida::instalar_compuertas({});
  // A row no longer pending: nothing changes and the id is written nowhere.
  EXPECT_EQ(autorizar(intervenida), salida::Autorizacion::SinCambio);
  EXPECT_EQ(mensaje("m3")["provider_message_id"], nullptr);
}

TEST_F(DespachoSalida, StatusAndChannelAddressesAreSweptAndUnbuildableRowsFailWithTheirCause) {
  // Mixed case on purpose: the sweep has to recognise the status address whatever its capitals.
  mundo::escribir(db, "INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES ('ct_st', ?, ?, ?)",
                  json::array({"Status@Broadcast", mundo_salida::AHORA, mundo_salida::AHORA}));
  mundo::escribir(db,
                  "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
                  "VALUES ('st', 'ct_st', 'A', ?, ?)",
                  json::array({mundo_salida::AHORA, mundo_salida::AHORA}));
  const std::string estado = encolar("m1", "text", "hola", "st");
  // Spaces and a line break count as no content, although text that does have content is sent
  // untrimmed.
  const std::string vacia = encolar("m2", "text", " \n ");
  // Location rows have no content. Their point is read from media.raw inside the message's
  // metadata, which the next statement fills in.
  const std::string ubicacion = encolar("m3", "location", nullptr);
  mundo::escribir(db, "UPDATE dulvo_mensajes SET metadata = ? WHERE id = 'm3'",
                  json::array({R"({"media":{"raw":{"degreesLatitude":-34.6037,"degreesLongitude":-58.3816}}})"}));
  // Latitude 91 is one degree beyond the valid range of -90 to 90, while the longitude is fine, so
  // the error has to name the latitude.
  const std::string mala = encolar("m4", "location", nullptr);
  mundo::escribir(db, "UPDATE dulvo_mensajes SET metadata = ? WHERE id = 'm4'",
                  json::array({R"({"media":{"raw":{"degreesLatitude":91,"degreesLongitude":0}}})"}));
  auto r = despachar();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fila(estado)["estado"], "failed");
  EXPECT_EQ(fila(estado)["last_error"], salida::SIN_CONVERSACION);
  EXPECT_EQ(fila(vacia)["last_error"], vacia + ": mensaje de texto sin contenido");
  EXPECT_EQ(fila(vacia)["attempts"], 1);
  EXPECT_EQ(fila(mala)["last_error"], mala + ": la ubicación no trae una degreesLatitude válida");
  // Counts the blank text and the bad location. The status row was failed by the sweep before
  // selection and isn't included.
  EXPECT_EQ(r->indespachables, 2u);
  ASSERT_EQ(alambre.llamadas.size(), 1u);
  // Coordinates travel as whole millionths of a degree: -34.6037 becomes -34603700. The id is p1,
  // so neither the swept row nor the blank text ahead of it used up a reservation.
  EXPECT_EQ(
      alambre.llamadas[0],
      (json{{"op", "ubicacion"}, {"jid", "cv1@s.whatsapp.net"}, {"id", "p1"}, {"lat", -34603700}, {"lng", -58381600}}));
  EXPECT_EQ(fila(ubicacion)["estado"], "sending");
  // Rows that can't be built are logged under "otro" whatever their message type, which is why a
  // text and a location share one line.
  EXPECT_EQ(enviados(), (std::vector<std::string>{"tipo=\"otro\" resultado=\"no_se_pudo_armar\" cantidad=2",
                                                  "tipo=\"ubicacion\" resultado=\"aceptado\" cantidad=1"}));
}

TEST_F(DespachoSalida, AFailedIdReservationStopsTheDispatchAfterLoggingWhatWentOut) {
  for (int i = 1; i <= 4; ++i) encolar("m" + std::to_string(i));
  // The third reservation fails, after two rows have gone out. The batch returns the error without
  // trying the fourth row, and the two sends already made stay recorded as sending.
  alambre.falla_id_en = 3;
  auto r = despachar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "el canal no devolvió `id`");
  EXPECT_EQ(alambre.llamadas.size(), 2u);
  EXPECT_EQ(mundo::leer(db, "SELECT count(*) AS n FROM dulvo_outbox WHERE estado = 'sending'")[0]["n"], 2);
  EXPECT_EQ(enviados(), std::vector<std::string>{"tipo=\"texto\" resultado=\"aceptado\" cantidad=2"});
}

// Media: sealed files are lent as plain copies only for the call; without the key the rows wait untouched.
TEST_F(DespachoSalida, MediaIsLentOnlyForTheCallWithinItsCeilingAndWaitsWithoutTheKey) {
  const std::string clave(64, '7');
  // Seals a file of the given size with the key, inserts its message and queues it, then returns
  // the outbox row's id. media_size holds the plain byte count, and orden continues from the
  // highest one present.
  const auto guardar = [&](const std::string& mensaje_id, const std::string& tipo, std::size_t bytes,
                           const std::string& mime) {
    const auto ruta = archivos::guardar_con("medios", mensaje_id + ".bin", std::string(bytes, 'z'), clave);
    EXPECT_TRUE(ruta);
    mundo::escribir(db,
                    "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, "
                    "content, media_path, media_mime, media_size, media_sha256, orden, created_at, updated_at) "
                    "VALUES (?, 'cv1', 'A', 'outbound', 'pending', ?, 'pie', ?, ?, ?, ?, "
                    "(SELECT coalesce(max(orden), 0) + 1 FROM dulvo_mensajes), ?, ?)",
                    json::array({mensaje_id, tipo, *ruta, mime, bytes, std::string(64, 'a'), mundo_salida::AHORA,
                                 mundo_salida::AHORA}));
    return db
        .with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()},
                   [&](tl_db::Conexion& tx) {
                     return salida::encolar_en(tx, "A", "cv1", mensaje_id, "t_" + mensaje_id, mundo_salida::AHORA);
                   })
        ->id;
  };
  // The ceiling depends on the type: 10 MiB passes as a document, while the smaller 6 MiB file is
  // too much for an image.
  const std::string doc = guardar("d1", "document", 10u << 20, "application/pdf");
  const std::string img = guardar("i1", "image", 6u << 20, "image/jpeg");
  // A document's file name for the customer rides with its send; an image's metadata is not read for one.
  mundo::escribir(db, "UPDATE dulvo_mensajes SET metadata = ? WHERE id = 'd1'",
                  json::array({R"({"media":{"file_name":"Menú.pdf","mime_type":"application/pdf"}})"}));
  // Metadata that isn't JSON would break any attempt to parse it. The image has to fail for its
  // file instead, which the "medio: el medio " prefix below confirms.
  mundo::escribir(db, "UPDATE dulvo_mensajes SET metadata = 'no es json' WHERE id = 'i1'");

  auto r = despachar();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->sin_clave, 2u);
  EXPECT_TRUE(alambre.llamadas.empty());
  EXPECT_EQ(fila(doc)["estado"], "pending");
  // Waiting for the key doesn't count as an attempt, so a long wait can't use up the five a row is
  // given.
  EXPECT_EQ(fila(doc)["attempts"], 0);

  // Same clock, now with the key: the rows were still due, so the earlier batch hadn't pushed them
  // back.
  r = despachar(mundo_salida::AHORA, clave);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(alambre.llamadas.size(), 1u);
  EXPECT_EQ(alambre.llamadas[0]["clase"], 3);
  EXPECT_EQ(alambre.llamadas[0]["texto"], "pie");
  // Recorded by the wire during the call. Together with the empty loan directory checked below, it
  // shows that the copy exists for the send and is gone afterwards.
  EXPECT_EQ(alambre.llamadas[0]["existia"], true);
  EXPECT_EQ(alambre.llamadas[0]["nombre"], "Menú.pdf");
  EXPECT_EQ(fs::path(alambre.llamadas[0]["ruta"].get<std::string>()).parent_path(), medio::dir_prestamos());
  EXPECT_EQ(fila(doc)["estado"], "sending");
  EXPECT_EQ(fila(img)["estado"], "pending");
  // A file that can't be lent is treated like a first refusal: back to pending with a wait of 120
  // s, and the wire isn't called.
  EXPECT_EQ(fila(img)["next_attempt_at"], reloj(mundo_salida::AHORA, 120));
  EXPECT_TRUE(fila(img)["last_error"].get<std::string>().starts_with("medio: el medio ")) << fila(img);
  EXPECT_TRUE(fs::is_empty(medio::dir_prestamos()));
  EXPECT_EQ(enviados(), (std::vector<std::string>{"tipo=\"documento\" resultado=\"aceptado\" cantidad=1",
                                                  "tipo=\"imagen\" resultado=\"archivo_ilegible\" cantidad=1"}));
}

TEST(UbicacionDeEnvio, ReadsThePointStrictly) {
  using U = salida::UbicacionDeEnvio;
  // Wraps a raw point in the media.raw envelope that de_metadata expects, so each case states only
  // the fields it is about.
  const auto de = [](const json& raw) { return U::de_metadata(json{{"media", {{"raw", raw}}}}.dump()); };
  const std::string nombre200(200, 'n');
  // Covers the accepted edges: -0.0000005 degrees is half a millionth and rounds away from zero to
  // -1, runs of whitespace in the name collapse to one space, and an address of exactly 200
  // characters still fits.
  auto u = de({{"degreesLatitude", 9.5},
               {"degreesLongitude", -0.0000005},
               {"name", "  Bodega \n  Sur "},
               {"address", nombre200}});
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(*u, (U{"Bodega Sur", nombre200, 9500000, -1}));
  // Each case has one bad field. A number given as text is refused, not converted, and 201
  // characters is one too many. The last two use 0, 0 as their point, so zero is a valid
  // coordinate.
  const struct {
    json raw;
    std::string error;
  } casos[] = {
      {{{"degreesLatitude", 91}, {"degreesLongitude", 0}}, "la ubicación no trae una degreesLatitude válida"},
      {{{"degreesLatitude", 0}, {"degreesLongitude", "1"}}, "la ubicación no trae una degreesLongitude válida"},
      {{{"degreesLatitude", 0}, {"degreesLongitude", 0}, {"name", 3}}, "la ubicación trae un name que no es texto"},
      {{{"degreesLatitude", 0}, {"degreesLongitude", 0}, {"name", std::string(201, 'n')}},
       "la ubicación trae un name demasiado largo"},
  };
  for (const auto& c : casos) EXPECT_EQ(de(c.raw).error(), c.error) << c.raw;
  // Missing metadata and metadata without a point are told apart, each with its own error.
  EXPECT_EQ(U::de_metadata(std::nullopt).error(), "la ubicación no se puede leer");
  EXPECT_EQ(U::de_metadata("{}").error(), "la ubicación no trae su punto");
}

// At 100k rows the due query must not scan the outbox every second.
TEST_F(DespachoSalida, TheDueQueryIsServedByTheDispatchIndex) {
  // Fills the table in one statement with a recursive counter from 1 to 100000, which avoids
  // 100000 separate writes from the test.
  mundo::escribir(
      db,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
      "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, message_type, content, orden, "
      "created_at, updated_at) SELECT 'mm' || i, 'cv1', 'A', 'outbound', 'text', 'x', i, ?, ? FROM n",
      json::array({mundo_salida::AHORA, mundo_salida::AHORA}));
  // Each message gets an outbox row that is already sent, so none is pending. A scan would read
  // the whole table to find nothing, which is the usual state of an idle outbox.
  mundo::escribir(db,
                  "INSERT INTO dulvo_outbox (id, conversacion_id, agente_id, mensaje_id, idempotency_key, estado, "
                  "attempts, provider_message_id, attempt_started_at, sent_at, created_at, updated_at) "
                  "SELECT 'o' || id, 'cv1', 'A', id, 'k' || id, 'sent', 1, 'p' || id, ?, ?, ?, ? "
                  "FROM dulvo_mensajes",
                  json::array({mundo_salida::AHORA, mundo_salida::AHORA, mundo_salida::AHORA, mundo_salida::AHORA}));
  // The plan is taken for the SQL written here, not by calling the dispatch. If the due query
  // changes, this text has to change with it or the test will check a query no longer in use.
  const auto plan = mundo::leer(
      db,
      "EXPLAIN QUERY PLAN SELECT o.id AS fila_id, o.mensaje_id AS mensaje_id, k.jid AS jid, m.content AS texto, "
      "o.attempts AS intentos, m.message_type AS tipo, m.media_path AS medio_ruta, m.media_mime AS medio_mime, "
      "m.media_segundos AS medio_segundos "
      "FROM dulvo_outbox o JOIN dulvo_mensajes m ON m.id = o.mensaje_id "
      "JOIN dulvo_conversaciones c ON c.id = o.conversacion_id JOIN dulvo_contactos k ON k.id = c.contacto_id "
      "WHERE o.agente_id = ? AND o.estado = 'pending' "
      "AND m.message_type IN ('text', 'image', 'sticker', 'audio', 'document', 'location') "
      "AND (m.message_type IN ('text', 'location') OR m.media_path IS NOT NULL) "
      "AND (o.next_attempt_at IS NULL OR o.next_attempt_at <= ?) "
      "ORDER BY o.rowid ASC LIMIT ?",
      json::array({"A", mundo_salida::AHORA, 5}));
  std::string texto;
  for (const json& p : plan) texto += p["detail"].get<std::string>() + "\n";
  // The index has to be entered by an equality on estado, so the walk starts at the pending rows
  // and skips the sent ones. The plan text is SQLite's own wording, with o being the alias used in
  // the query.
  EXPECT_TRUE(texto.contains("SEARCH o USING INDEX dulvo_outbox_despacho (estado=")) << texto;
  EXPECT_FALSE(texto.contains("SCAN o")) << texto;
}

}  // namespace
