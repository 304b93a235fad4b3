// The presentation check over a real store file and a scripted linked store: which delivered message presents a
// summary, what the store is told, and what is left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/nube/tienda_presentacion.h"
#include "tests/nube/mundo_tienda.h"

namespace presentacion_prueba {

using json = nlohmann::json;
using mundo_tienda::Mundo;

// The text spans three lines and ends in a one-byte digit, so the cases below can look for it
// inside a longer message or cut its last byte and still have valid UTF-8.
const std::string RESUMEN_PRESENTACION = "Resumen del pedido\n2 × Torta de chocolate: ₡ 9.000\nTotal: ₡ 18.000";
const std::string PRESENTADO = "/dulvo/v1/store/checkout/presented";

class Presentacion : public Mundo {
 protected:
  // Runs the check for one message of conversation "cv" with the fixture's own control check,
  // which lets it go through; the last test passes one that refuses.
  std::expected<void, std::string> presentar(const std::string& mensaje) {
    return tienda::presentado_con(store_.db(), tienda_, "cv", mensaje, siempre_);
  }
};

TEST_F(Presentacion, ADeliveredMessageCarryingTheWholeSummaryPresentsItOnce) {
  const std::string ref = compra(RESUMEN_PRESENTACION);
  // Its own status is still pending, but the channel's echo already settled its outbox row.
  mensaje("m7", "outbound", "¡Hola! " + RESUMEN_PRESENTACION + "\n¿Confirmás este pedido?", 7, "pending");
  // The settled outbox row is what proves delivery here. The next test pairs the same pending
  // message status with a row still "sending" and gets a refusal.
  outbox("m7", "sent");
  tienda_.responder("POST", PRESENTADO, json{{"presented", true}});
  const auto r = presentar("m7");
  ASSERT_TRUE(r) << r.error();
  const auto llamadas = tienda_.llamadas();
  ASSERT_EQ(llamadas.size(), 1u);
  EXPECT_EQ(llamadas[0]["ruta"], PRESENTADO);
  // The whole body is compared, so an extra field would fail too. The text sent is the stored
  // summary alone, without the greeting and question that surround it in m7.
  EXPECT_EQ(llamadas[0]["cuerpo"], json({{"conversation_ref", turno_.conversation_ref},
                                         {"summary_ref", ref},
                                         {"summary_text", RESUMEN_PRESENTACION}}));
  EXPECT_EQ(fila_compra(ref)["estado"], "presentado");
  // The purchase keeps the position of the message that presented it: m7 has orden 7, and m9 later
  // moves this to 9.
  EXPECT_EQ(fila_compra(ref)["presentado_orden"], 7);

  // A later message carrying it again moves the presentation there.
  mensaje("m9", "outbound", RESUMEN_PRESENTACION, 9);
  tienda_.responder("POST", PRESENTADO, json{{"presented", true}});
  ASSERT_TRUE(presentar("m9"));
  EXPECT_EQ(fila_compra(ref)["presentado_orden"], 9);
}

TEST_F(Presentacion, WhatDoesNotProveDeliveryOfTheWholeTextPresentsNothing) {
  const std::string ref = compra(RESUMEN_PRESENTACION);
  // Dropping the last byte leaves "Total: ₡ 18.00". The message is otherwise identical, so this
  // pins that the full text must be found, not most of it.
  mensaje("corto", "outbound", RESUMEN_PRESENTACION.substr(0, RESUMEN_PRESENTACION.size() - 1), 3);
  mensaje("pendiente", "outbound", RESUMEN_PRESENTACION, 4, "pending");
  outbox("pendiente", "sending");
  mensaje("entrante", "inbound", RESUMEN_PRESENTACION, 5);
  struct Caso {
    std::string mensaje;
    std::string falla;
  };
  // Only the cut text gets its own error. An unsettled send, an inbound message and an id with no
  // row at all share one answer, because none of them is a confirmed send.
  const std::vector<Caso> casos = {
      {"corto", "El mensaje enviado no contiene el texto completo de la tienda"},
      {"pendiente", "El resumen todavía no tiene un envío confirmado"},
      {"entrante", "El resumen todavía no tiene un envío confirmado"},
      {"no-existe", "El resumen todavía no tiene un envío confirmado"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(prueba::falla(presentar(c.mensaje)), c.falla) << c.mensaje;
  }
  // All four refusals are decided from the local rows, before the cloud is told anything, and the
  // purchase keeps waiting with no position recorded.
  EXPECT_TRUE(tienda_.llamadas().empty());
  EXPECT_EQ(fila_compra(ref)["estado"], "por_presentar");
  EXPECT_TRUE(fila_compra(ref)["presentado_orden"].is_null());
}

TEST_F(Presentacion, OnlyAWaitingSummaryIsChecked) {
  mensaje("m1", "outbound", RESUMEN_PRESENTACION, 1);
  // In these states a delivered message with the full summary is still not an error: the check
  // succeeds, calls nobody and leaves the state alone. The "n" value gives each purchase different
  // data.
  for (const std::string& estado : std::vector<std::string>{"pedido", "pagado", "creando", "incierto", "cancelado"}) {
    const std::string ref = compra(RESUMEN_PRESENTACION, {{"n", estado}}, estado);
    EXPECT_TRUE(presentar("m1")) << estado;
    EXPECT_EQ(fila_compra(ref)["estado"], estado);
  }
  EXPECT_TRUE(tienda_.llamadas().empty());
}

TEST_F(Presentacion, AfterARefusedConfirmationOnlyANewerMessagePresents) {
  // The stored 57 is an exclusive lower bound on the message position: m57 carries the whole
  // summary and is still refused, while m58 is the first that can present it.
  const std::string ref = compra(RESUMEN_PRESENTACION, {{"_presentacion_tras_orden", 57}});
  mensaje("m57", "outbound", RESUMEN_PRESENTACION, 57);
  mensaje("m58", "outbound", RESUMEN_PRESENTACION, 58);
  EXPECT_EQ(prueba::falla(presentar("m57")),
            "El resumen necesita una nueva entrega después de la confirmación rechazada");
  tienda_.responder("POST", PRESENTADO, json{{"presented", true}});
  ASSERT_TRUE(presentar("m58"));
  EXPECT_EQ(fila_compra(ref)["presentado_orden"], 58);
}

TEST_F(Presentacion, WithoutTheStoresAcknowledgementThePurchaseStaysAsItWas) {
  const std::string ref = compra(RESUMEN_PRESENTACION);
  mensaje("m1", "outbound", RESUMEN_PRESENTACION, 1);
  // Only the boolean true counts as an acknowledgement. An explicit false, a refusal object
  // without "presented" and the string "true" all fail alike.
  const std::vector<std::expected<json, std::string>> respuestas = {
      json{{"presented", false}},
      json{{"code", "purchase_needs_review"}, {"ok", false}, {"options", nullptr}},
      json{{"presented", "true"}},
      std::unexpected("No se pudo comprobar la tienda o la compra en Tirsa"),
  };
  for (const auto& r : respuestas) {
    tienda_.responder("POST", PRESENTADO, r);
    // A failed call passes its own error on unchanged; an answer that merely lacks the
    // acknowledgement gets the general message.
    const std::string esperada = r ? "Tirsa no confirmó la presentación del resumen" : r.error();
    EXPECT_EQ(prueba::falla(presentar("m1")), esperada);
    // Staying in "por_presentar" is what lets the next round try the same message again.
    EXPECT_EQ(fila_compra(ref)["estado"], "por_presentar");
  }
}

TEST_F(Presentacion, AChangedTotalIsReportedAsSuchAndTheOwnCartNeverCallsTheCloud) {
  const std::string total = "El nuevo total es ₡ 20.000";
  // In "total_pendiente" the text to look for is the new total, not the summary: m2 carries only
  // the total and is enough.
  const std::string ref = compra(RESUMEN_PRESENTACION, json::object(), "total_pendiente", std::nullopt, total);
  mensaje("m2", "outbound", "Aviso: " + total, 2);
  tienda_.responder("POST", "/dulvo/v1/store/checkout/total-presented", json{{"presented", true}});
  ASSERT_TRUE(presentar("m2"));
  ASSERT_EQ(tienda_.llamadas().size(), 1u);
  EXPECT_EQ(tienda_.llamadas()[0]["cuerpo"]["total_text"], total);
  // For the linked store the state does not advance here. Only the message position is recorded,
  // and the total goes to its own path as total_text.
  EXPECT_EQ(fila_compra(ref)["estado"], "total_pendiente");
  EXPECT_EQ(fila_compra(ref)["presentado_orden"], 2);

  // With provider "local" there is no cloud to ask: the call count stays at 1 and the same kind of
  // pending total moves straight to "presentado".
  const std::string propia = compra("Otro resumen", {{"_provider", "local"}}, "total_pendiente", std::nullopt, total);
  ASSERT_TRUE(presentar("m2"));
  EXPECT_EQ(tienda_.llamadas().size(), 1u);
  EXPECT_EQ(fila_compra(propia)["estado"], "presentado");
  EXPECT_EQ(fila_compra(propia)["presentado_orden"], 2);

  // A local purchase still waiting for its first presentation takes the same route, matched by its
  // summary because it has no new total.
  const std::string esperando = compra("Resumen propio", {{"_provider", "local"}});
  mensaje("m3", "outbound", "Resumen propio", 3);
  ASSERT_TRUE(presentar("m3"));
  EXPECT_EQ(tienda_.llamadas().size(), 1u);
  EXPECT_EQ(fila_compra(esperando)["estado"], "presentado");
  EXPECT_EQ(fila_compra(esperando)["presentado_orden"], 3);
}

TEST_F(Presentacion, TheRecoveryExaminesOnlyTheThirtyNewestDeliveredMessages) {
  const std::string ref = compra(RESUMEN_PRESENTACION);
  mensaje("viejo", "outbound", RESUMEN_PRESENTACION, 1);
  // Positions 2 to 31 are thirty newer messages, which makes "viejo" the thirty-first and puts it
  // just outside the window. One fewer would bring it back in.
  for (int i = 2; i <= 31; ++i) mensaje("m" + std::to_string(i), "outbound", "otra cosa", i);
  tienda_.responder("POST", PRESENTADO, json{{"presented", true}});
  // Finding no message that carries the summary counts as success, so the purchase simply waits
  // for a later one.
  ASSERT_TRUE(tienda::reintentar_presentacion(store_.db(), tienda_, turno_, siempre_));
  EXPECT_TRUE(tienda_.llamadas().empty());
  EXPECT_EQ(fila_compra(ref)["estado"], "por_presentar");

  mensaje("nuevo", "outbound", "Repito: " + RESUMEN_PRESENTACION, 40);
  ASSERT_TRUE(tienda::reintentar_presentacion(store_.db(), tienda_, turno_, siempre_));
  EXPECT_EQ(fila_compra(ref)["presentado_orden"], 40);
  // Once presented, the recovery has nothing more to do.
  ASSERT_TRUE(tienda::reintentar_presentacion(store_.db(), tienda_, turno_, siempre_));
  // Still one call after three recoveries: the first found nothing, the second presented, and the
  // third saw no waiting purchase.
  EXPECT_EQ(tienda_.llamadas().size(), 1u);
}

TEST_F(Presentacion, ALostControlOrAConversationWithoutStoreLinkFails) {
  compra(RESUMEN_PRESENTACION);
  mensaje("m1", "outbound", RESUMEN_PRESENTACION, 1);
  // Message m1 would present the summary, so the refusal comes from the control check alone, and
  // it comes before the store is called.
  EXPECT_EQ(prueba::falla(tienda::presentado_con(store_.db(), tienda_, "cv", "m1", [] { return false; })),
            "La conversación cambió de control; se conservó la compra sin repetirla");
  // The message id exists but the conversation asked about has no purchase link, so the lookup
  // fails instead of falling back to "cv".
  EXPECT_EQ(prueba::falla(tienda::presentado_con(store_.db(), tienda_, "otra", "m1", siempre_)),
            "No hay una compra de esta cuenta en la conversación");
  EXPECT_TRUE(tienda_.llamadas().empty());
}

}  // namespace presentacion_prueba
