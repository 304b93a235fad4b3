// The CRM's follow-up requests as the link's mailbox round hands them over, on a real store: what a request may hold
// and what is refused without a trace, where its conversation is found, one row per plan step and type however often
// the CRM repeats itself, re-arming or re-delivering by the step's state, verifications and cancellations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/seguimiento/pedidos.h"
#include "src/seguimiento/salidas_crm.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

using crm_seguimiento::Lugar;
using PedidoSeguimiento = crm_seguimiento::Pedido;
using nlohmann::json;

// Checks how the CRM's requests are read, placed and stored, by handing messages to the handler
// inside a transaction and then reading the step rows and the events for the CRM. Reading a
// message can refuse it before the store is touched; afterwards the conversation is looked up and
// the step is created, repeated, cancelled or, for a verification, only answered. A step is
// identified by plan, step number and type, and its event key adds the attempt from the second one
// on. Tests that repeat a request pass this later time, so that a changed row can be told from an
// untouched one.
constexpr std::string_view LUEGO = "2026-06-01T12:05:00.000Z";

enlace::Mensaje mensaje_pedido(std::string tipo, json cuerpo, std::uint64_t seq = 7) {
  return enlace::Mensaje{.seq = seq, .tipo = std::move(tipo), .cuerpo = std::move(cuerpo), .enviado_at = {}};
}

// The changes replace or add keys and cannot remove one, so tests that need a shorter body, such
// as a cancellation, write it out. Values are not checked here, which lets malformed ones through
// on purpose.
json cuerpo_base(json cambios = json::object()) {
  json c = {{"plan_id", "p1"}, {"paso", 1}, {"texto", "Hola, ¿seguimos?"}, {"conversacion_id", "c1"}};
  c.update(cambios);
  return c;
}

class PedidosCrm : public prueba_seguimiento::MundoSeguimiento {
 protected:
  // The transaction is committed or undone by the handler's result, so a refused request can be
  // checked for leaving nothing behind.
  std::expected<void, std::string> atender(const enlace::Mensaje& m,
                                           std::string_view ahora = prueba_seguimiento::AHORA) {
    return en_tx([&](tl_db::Conexion& c) { return crm_seguimiento::atender_pedido_en(c, m, ahora); });
  }
  void atendido(const enlace::Mensaje& m, std::string_view ahora = prueba_seguimiento::AHORA) {
    const auto r = atender(m, ahora);
    ASSERT_TRUE(r) << r.error();
  }
  // Reads step 1 of plan p1 only, the one cuerpo_base describes; the type picks between its draft
  // and its send.
  json paso_guardado(const std::string& tipo = "envio") {
    return fila(
        "SELECT canal, conversacion_id, referencia, texto, contexto, estado, motivo, mensaje_id, seq, intento, "
        "hasta_orden, emisor, vence_at, created_at, updated_at FROM dulvo_crm_seguimientos WHERE plan_id = 'p1' AND "
        "paso = 1 AND tipo = ?",
        json::array({tipo}));
  }
  // The body is read as a draft request because a draft may lack text, so only the place is
  // judged. A failure is recorded and falls back to Desconocida, which a case expecting that value
  // would still report through the EXPECT lines.
  Lugar::Tipo lugar(const json& cuerpo) {
    auto p = PedidoSeguimiento::de_mensaje(mensaje_pedido("seguimiento_borrador", cuerpo));
    EXPECT_TRUE(p) << p.error();
    auto l = en_tx([&](tl_db::Conexion& c) { return crm_seguimiento::donde_vive(c, *p); });
    EXPECT_TRUE(l) << l.error();
    return l ? l->tipo : Lugar::Tipo::Desconocida;
  }
  // A WhatsApp opportunity of a local conversation, or a cloud one when `conversacion_id` is null.
  void oportunidad(const std::string& id, const json& conversacion_id, const json& nube) {
    // The kind decides the channel and the contact together: a local conversation c2 gets the
    // contact ct_c2, a cloud one has no contact row.
    const bool local = !conversacion_id.is_null();
    ejecutar(
        "INSERT INTO dulvo_crm_oportunidades (id, canal, conversacion_id, nube_conversacion_id, contacto_id, "
        "agente_id, motivo, estado, turno_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'A', "
        "'precio', 'entregada', 't', ?, ?)",
        json::array({id, local ? "whatsapp" : "facebook", conversacion_id, nube,
                     local ? json("ct_" + conversacion_id.get<std::string>()) : json(nullptr),
                     prueba_seguimiento::AHORA, prueba_seguimiento::AHORA}));
  }
  // The agent answers with its follow-up and CRM skills on, and the customer of "c1" allowed follow-ups.
  void todo_permitido() {
    // These switches are what a verification needs in order to answer ok for a local conversation.
    // The updates have no filter, so conversations added before the call are covered too.
    ejecutar("UPDATE dulvo_agentes SET ai_enabled = 1");
    ejecutar("UPDATE dulvo_conversaciones SET automatic = 1");
    ejecutar("UPDATE dulvo_contactos SET follow_up = 1");
    for (const char* clave : {"seguimiento", "crm"}) {
      ejecutar(
          "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) VALUES ('A', ?, 1, "
          "1, ?)",
          json::array({clave, mundo::HORA}));
    }
  }
  // Sorted by key, so the comparisons do not depend on the order in which events were written.
  std::vector<std::string> eventos() {
    std::vector<std::string> todos;
    for (const auto& f : leer("SELECT evento FROM dulvo_crm_salidas ORDER BY evento")) todos.push_back(f["evento"]);
    return todos;
  }
  // The body comes back as stored text, so callers parse it before looking at its fields.
  json evento(const std::string& clave) {
    return fila("SELECT estado, cuerpo FROM dulvo_crm_salidas WHERE evento = ?", json::array({clave}));
  }
};

TEST_F(PedidosCrm, AMalformedRequestIsRefusedWithItsReasonAndLeavesNoTrace) {
  struct Caso {
    std::string tipo;
    json cambios;
    std::string error;
  };
  // Wrong types are refused and not converted: the number 12 is no plan and the string "2" is no
  // step. A dot or an accent does not belong in a plan, and 18446744073709551615 does not fit a
  // signed 64-bit step. Text made only of blanks counts as empty.
  const std::vector<Caso> casos = {
      {"seguimiento_otro", json::object(), "tipo seguimiento_otro"},
      {"seguimiento_whatsapp", {{"plan_id", "p.1"}}, "pedido sin plan"},
      {"seguimiento_whatsapp", {{"plan_id", "plané"}}, "pedido sin plan"},
      {"seguimiento_whatsapp", {{"plan_id", ""}}, "pedido sin plan"},
      {"seguimiento_whatsapp", {{"plan_id", 12}}, "pedido sin plan"},
      {"seguimiento_borrador", {{"paso", "2"}}, "pedido sin paso"},
      {"seguimiento_borrador", {{"paso", 2.5}}, "pedido sin paso"},
      {"seguimiento_borrador", {{"paso", 0}}, "pedido sin paso"},
      {"seguimiento_borrador", {{"paso", -1}}, "pedido sin paso"},
      {"seguimiento_borrador", {{"paso", nullptr}}, "pedido sin paso"},
      {"seguimiento_cancelar", {{"paso", 18446744073709551615ULL}}, "pedido sin paso"},
      {"seguimiento_whatsapp", {{"texto", ""}}, "envío sin texto"},
      {"seguimiento_whatsapp", {{"texto", " \t\n "}}, "envío sin texto"},
      {"seguimiento_whatsapp", {{"texto", 5}}, "envío sin texto"},
      // The checks run in order: the plan is judged before the step.
      {"seguimiento_whatsapp", {{"plan_id", "a b"}, {"paso", 0}, {"texto", ""}}, "pedido sin plan"},
  };
  for (const auto& c : casos) {
    // Each case is read directly and then sent through the handler, so the reason must reach the
    // caller unchanged.
    const auto m = mensaje_pedido(c.tipo, cuerpo_base(c.cambios));
    const auto leido = PedidoSeguimiento::de_mensaje(m);
    ASSERT_FALSE(leido) << c.cambios.dump();
    EXPECT_EQ(leido.error(), c.error) << c.cambios.dump();
    const auto r = atender(m);
    ASSERT_FALSE(r) << c.cambios.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM dulvo_crm_seguimientos"), 0);
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM dulvo_crm_salidas"), 0);
}

TEST_F(PedidosCrm, FieldsAreReadCleanedCutAndReducedToWhatTheyMayHold) {
  struct Caso {
    json cambios;
    std::string canal;
    std::string emisor;
    json contexto;
  };
  // Blanks around the channel are dropped, but the comparison respects case, so EMAIL falls back
  // to whatsapp, as the number 1 does. A whole max such as 3 is merged into the context; 2.5 and a
  // number too large for a signed 64-bit integer are dropped without refusing the request. A
  // context that is not an object becomes an empty one.
  const std::vector<Caso> casos = {
      {{{"canal", "EMAIL"}}, "whatsapp", "", json::object()},
      {{{"canal", "\temail"}}, "email", "", json::object()},
      {{{"canal", "  email  "}}, "email", "", json::object()},
      {{{"canal", 1}}, "whatsapp", "", json::object()},
      {{{"emisor", "+54 9 11-5555-0000"}}, "whatsapp", "5491155550000", json::object()},
      {{{"contexto", {{"motivo", "precio"}}}, {"max", 3}}, "whatsapp", "", {{"motivo", "precio"}, {"max", 3}}},
      {{{"contexto", "texto"}, {"max", 2.5}}, "whatsapp", "", json::object()},
      {{{"max", 18446744073709551615ULL}}, "whatsapp", "", json::object()},
  };
  for (const auto& c : casos) {
    const auto p = PedidoSeguimiento::de_mensaje(mensaje_pedido("seguimiento_whatsapp", cuerpo_base(c.cambios)));
    ASSERT_TRUE(p) << p.error();
    // The type follows the message's name and not the channel: an e-mail step that arrives as
    // seguimiento_whatsapp is a send as well.
    EXPECT_EQ(p->tipo, "envio");
    EXPECT_EQ(p->canal, c.canal) << c.cambios.dump();
    EXPECT_EQ(p->emisor, c.emisor) << c.cambios.dump();
    EXPECT_EQ(p->contexto, c.contexto) << c.cambios.dump();
  }
  // Fields that are too long are cut and not refused: 9000 characters of text become 8000, and a
  // token of 100 becomes 80.
  const auto largo = PedidoSeguimiento::de_mensaje(mensaje_pedido(
      "seguimiento_borrador", cuerpo_base({{"texto", std::string(9000, 'x')}, {"token", std::string(100, 't')}})));
  ASSERT_TRUE(largo) << largo.error();
  EXPECT_EQ(largo->texto.size(), 8000U);
  EXPECT_EQ(largo->token.size(), 80U);
  EXPECT_EQ(largo->seq, 7U);
  // A draft request needs no text of its own.
  const auto sin_texto =
      PedidoSeguimiento::de_mensaje(mensaje_pedido("seguimiento_borrador", cuerpo_base({{"texto", ""}})));
  ASSERT_TRUE(sin_texto) << sin_texto.error();
  EXPECT_EQ(sin_texto->tipo, "borrador");
}

TEST_F(PedidosCrm, TheConversationIsFoundHereInTheCloudOrThroughItsOpportunity) {
  mundo::conversacion(db(), "c2", "A");
  // The two opportunities point to different kinds of place, so the result shows which of them was
  // followed.
  oportunidad("opo_local", "c2", nullptr);
  oportunidad("opo_nube", nullptr, "fb:9");
  struct Caso {
    json cambios;
    Lugar::Tipo tipo;
  };
  // The conversation named in the request is tried as well as the opportunity it refers to. No
  // conversation and no reference reads as a cloud one, while a name that leads nowhere, like c9,
  // is unknown.
  const std::vector<Caso> casos = {
      {{{"conversacion_id", "c1"}}, Lugar::Tipo::Local},
      {{{"conversacion_id", "c9"}, {"referencia", "opo_local"}}, Lugar::Tipo::Local},
      {{{"conversacion_id", ""}, {"referencia", "opo_nube"}}, Lugar::Tipo::Nube},
      {{{"conversacion_id", "nube:ig:1"}}, Lugar::Tipo::Nube},
      {{{"conversacion_id", ""}}, Lugar::Tipo::Nube},
      {{{"conversacion_id", "c9"}}, Lugar::Tipo::Desconocida},
      {{{"conversacion_id", "c9"}, {"referencia", "opo_falta"}}, Lugar::Tipo::Desconocida},
      // A cloud reference written without its prefix is still found through its opportunity.
      {{{"conversacion_id", "fb:9"}}, Lugar::Tipo::Nube},
  };
  for (const auto& c : casos) EXPECT_EQ(lugar(cuerpo_base(c.cambios)), c.tipo) << c.cambios.dump();

  auto p =
      PedidoSeguimiento::de_mensaje(mensaje_pedido("seguimiento_borrador", cuerpo_base({{"referencia", "opo_local"}})));
  ASSERT_TRUE(p);
  // Replacing c1, which exists, with c9 leaves the reference as the only way to a conversation, so
  // the lookup must return the row of c2.
  p->conversacion_id = "c9";
  auto l = en_tx([&](tl_db::Conexion& c) { return crm_seguimiento::donde_vive(c, *p); });
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->conversacion["id"], "c2");
  EXPECT_EQ(l->conversacion["agente_id"], "A");
}

TEST_F(PedidosCrm, ANewRequestIsStoredReceivedWithWhatItsStepNeeds) {
  // An incoming message with order 1 and an outgoing one with order 3: the draft must store 3, the
  // highest order in the conversation, whoever wrote it.
  entrante("m1", "c1", 1, std::string(prueba_seguimiento::AHORA));
  saliente("m2", "c1", 3);
  atendido(mensaje_pedido("seguimiento_borrador",
                          cuerpo_base({{"emisor", "+54 9 11-5555-0000"},
                                       {"vence_at", "2026-06-02T12:00:00.000Z"},
                                       {"referencia", "opo_r"},
                                       {"canal", "email"}}),
                          11));
  const json b = paso_guardado("borrador");
  EXPECT_EQ(b["estado"], "recibido");
  EXPECT_EQ(b["intento"], 1);
  EXPECT_EQ(b["conversacion_id"], "c1");
  EXPECT_EQ(b["hasta_orden"], 3);
  EXPECT_EQ(b["seq"], 11);
  EXPECT_EQ(b["canal"], "email");
  EXPECT_EQ(b["emisor"], "5491155550000");
  EXPECT_EQ(b["vence_at"], "2026-06-02T12:00:00.000Z");
  EXPECT_EQ(b["referencia"], "opo_r");
  EXPECT_EQ(b["contexto"], "{}");
  EXPECT_EQ(b["created_at"], std::string(prueba_seguimiento::AHORA));

  // The send of a step whose draft is ready counts the customer's messages from where the draft was written.
  ejecutar("UPDATE dulvo_crm_seguimientos SET estado = 'listo', hasta_orden = 2 WHERE tipo = 'borrador'");
  atendido(mensaje_pedido("seguimiento_whatsapp", cuerpo_base()));
  const json e = paso_guardado("envio");
  EXPECT_EQ(e["hasta_orden"], 2);
  // No expiry in the request is stored as null and not as an empty text.
  EXPECT_EQ(e["vence_at"], nullptr);
  EXPECT_EQ(e["texto"], "Hola, ¿seguimos?");
}

TEST_F(PedidosCrm, ARequestForAnUnknownConversationIsStoredMarkedAndWithoutOrder) {
  // The request carries a context of its own, so the case also shows that the mark is added to it
  // and does not replace it.
  atendido(mensaje_pedido("seguimiento_whatsapp", cuerpo_base({{"conversacion_id", "c9"}, {"contexto", {{"a", 1}}}})));
  const json e = paso_guardado();
  EXPECT_EQ(e["estado"], "recibido");
  EXPECT_EQ(e["conversacion_id"], nullptr);
  // With no conversation there is no order to count from, so the field stays null instead of
  // starting at 0.
  EXPECT_EQ(e["hasta_orden"], nullptr);
  EXPECT_EQ(json::parse(e["contexto"].get<std::string>()), json({{"a", 1}, {"conversacion_desconocida", true}}));
  // A cloud conversation is no unknown one.
  atendido(mensaje_pedido("seguimiento_borrador", cuerpo_base({{"conversacion_id", "nube:fb:1"}})));
  EXPECT_EQ(paso_guardado("borrador")["contexto"], "{}");
}

TEST_F(PedidosCrm, ARepeatedRequestWaitsReArmsOrReDeliversByTheStateOfItsStep) {
  struct Caso {
    std::string estado;
    std::string motivo;
    std::string estado_final;
    int intento_final;
    bool reentregado;  // the stored result waits again
  };
  // A step still on its way is left alone. Omitted for a reason that can pass, such as aun_no, it
  // is armed again as attempt 2. Omitted for a lasting one, such as contesto, or already finished,
  // it keeps its row and only its stored result is sent again.
  const std::vector<Caso> casos = {
      {"recibido", "", "recibido", 1, false},
      {"encolado", "", "encolado", 1, false},
      {"omitido", "aun_no", "recibido", 2, false},
      {"omitido", "con_persona", "recibido", 2, false},
      {"omitido", "contesto", "omitido", 1, true},
      {"omitido", "pidio_no_escribir", "omitido", 1, true},
      {"listo", "", "listo", 1, true},
      {"enviado", "", "enviado", 1, true},
  };
  int orden = 0;
  for (const auto& c : casos) {
    ejecutar("DELETE FROM dulvo_crm_seguimientos");
    ejecutar("DELETE FROM dulvo_crm_salidas");
    // Each case gets its own message for the step to point to, with a rising order so that the
    // cases do not collide in the one conversation.
    saliente("m-" + c.estado + c.motivo, "c1", ++orden);
    paso({.estado = c.estado, .mensaje_id = "m-" + c.estado + c.motivo, .motivo = c.motivo});
    // The old text and channel differ from what the repeat carries, which shows field by field
    // what a repeat may overwrite.
    ejecutar("UPDATE dulvo_crm_seguimientos SET texto = 'viejo', canal = 'email'");
    ASSERT_TRUE(en_tx([](tl_db::Conexion& cx) {
      return crm_seguimiento::encolar_salida_en(cx, "seguimiento_resultado", "resultado:p1:1:envio",
                                                json{{"resultado", "previo"}}, prueba_seguimiento::AHORA);
    }));
    // The result starts out as delivered; only then does a change to en_espera prove that the
    // repeat asked for it again.
    ejecutar("UPDATE dulvo_crm_salidas SET estado = 'entregada', seq = 3, entregada_at = ?",
             json::array({prueba_seguimiento::AHORA}));

    atendido(mensaje_pedido("seguimiento_whatsapp", cuerpo_base({{"texto", "nuevo"}}), 20), LUEGO);
    const json e = paso_guardado();
    const std::string que = c.estado + "/" + c.motivo;
    EXPECT_EQ(e["estado"], c.estado_final) << que;
    EXPECT_EQ(e["intento"], c.intento_final) << que;
    // The repeat names no channel, which on a new request would mean whatsapp; the stored email
    // must survive even when the step is armed again.
    EXPECT_EQ(e["canal"], "email") << que;
    EXPECT_EQ(cuenta("SELECT COUNT(*) FROM dulvo_crm_seguimientos"), 1) << que;
    // An armed step leaves its earlier result delivered: it belongs to attempt 1 and says nothing
    // about the new one.
    EXPECT_EQ(evento("resultado:p1:1:envio")["estado"], c.reentregado ? "en_espera" : "entregada") << que;
    if (c.intento_final == 2) {
      EXPECT_EQ(e["texto"], "nuevo") << que;
      EXPECT_EQ(e["motivo"], "") << que;
      // The link to the earlier message has to go, or the new attempt could be settled by the
      // state of the old message.
      EXPECT_EQ(e["mensaje_id"], nullptr) << que;
      EXPECT_EQ(e["seq"], 20) << que;
      EXPECT_EQ(e["updated_at"], std::string(LUEGO)) << que;
    } else {
      // Without a new attempt the text sent with the repeat is ignored, because the stored result
      // speaks of the old one.
      EXPECT_EQ(e["texto"], "viejo") << que;
    }
  }
}

TEST_F(PedidosCrm, AReArmedStepReportsItsResultUnderTheNewAttempt) {
  // The row is written straight into the store, without a result event, so the single event
  // expected below comes from the second attempt.
  paso({.estado = "omitido", .motivo = "aun_no"});
  atendido(mensaje_pedido("seguimiento_whatsapp", cuerpo_base()), LUEGO);
  ASSERT_TRUE(
      en_tx([](tl_db::Conexion& c) { return crm_seguimiento::omitir_en(c, "p1", 1, "envio", "vencido", LUEGO); }));
  EXPECT_EQ(eventos(), std::vector<std::string>{"resultado:p1:1:envio:2"});

  // A repeat of the re-armed step's final omission delivers that attempt's result, not the first one's.
  ejecutar("UPDATE dulvo_crm_seguimientos SET motivo = 'contesto'");
  ejecutar("UPDATE dulvo_crm_salidas SET estado = 'entregada', seq = 4, entregada_at = ?", json::array({LUEGO}));
  atendido(mensaje_pedido("seguimiento_whatsapp", cuerpo_base()), LUEGO);
  EXPECT_EQ(evento("resultado:p1:1:envio:2")["estado"], "en_espera");
}

TEST_F(PedidosCrm, CancellingOmitsOnlyWhatIsPendingForThatStep) {
  // Step 1 has a finished draft and a waiting send, both still pending for a cancellation; step 2
  // of the same plan shows that the step number is respected.
  paso({.tipo = "borrador", .estado = "listo"});
  paso({.tipo = "envio", .estado = "recibido"});
  paso({.paso = 2, .estado = "recibido"});
  atendido(mensaje_pedido("seguimiento_cancelar", {{"plan_id", "p1"}, {"paso", 1}}), LUEGO);
  for (const auto& f : leer("SELECT paso, tipo, estado, motivo FROM dulvo_crm_seguimientos WHERE paso = 1")) {
    EXPECT_EQ(f["estado"], "omitido") << f.dump();
    EXPECT_EQ(f["motivo"], "cancelado_por_crm") << f.dump();
  }
  EXPECT_EQ(fila("SELECT estado FROM dulvo_crm_seguimientos WHERE paso = 2")["estado"], "recibido");
  // One event for each omitted row, told apart by the type at the end of the key.
  EXPECT_EQ(eventos(), (std::vector<std::string>{"resultado:p1:1:borrador", "resultado:p1:1:envio"}));

  // Nothing left pending: a repeat succeeds and changes nothing.
  const auto antes = leer("SELECT * FROM dulvo_crm_seguimientos ORDER BY id");
  // The later time would show up in updated_at if a row were written again, and the comparison
  // covers whole rows.
  atendido(mensaje_pedido("seguimiento_cancelar", {{"plan_id", "p1"}, {"paso", 1}}), "2026-06-01T13:00:00.000Z");
  EXPECT_EQ(leer("SELECT * FROM dulvo_crm_seguimientos ORDER BY id"), antes);
  EXPECT_EQ(eventos().size(), 2U);
  // A plan with no steps at all is accepted as well, so a cancellation that arrives before or
  // without its request does not fail.
  atendido(mensaje_pedido("seguimiento_cancelar", {{"plan_id", "p9"}, {"paso", 1}}));
}

TEST_F(PedidosCrm, AVerificationIsAnsweredAtOnceAndNeverStored) {
  todo_permitido();
  // An e-mail step of a cloud conversation may go out; a step whose conversation is unknown may not.
  atendido(mensaje_pedido("seguimiento_verificar",
                          cuerpo_base({{"conversacion_id", "nube:fb:1"}, {"canal", "email"}, {"token", "tk1"}})));
  atendido(
      mensaje_pedido("seguimiento_verificar", cuerpo_base({{"paso", 2}, {"conversacion_id", "c9"}, {"token", "tk2"}})));
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM dulvo_crm_seguimientos"), 0);
  // The token closes the event's key, and it is also in the body, so the CRM can match the answer
  // to its question.
  const json ok = json::parse(evento("verificacion:p1:1:tk1")["cuerpo"].get<std::string>());
  EXPECT_EQ(ok, json({{"plan_id", "p1"},
                      {"paso", 1},
                      {"tipo", "verificacion"},
                      {"resultado", "ok"},
                      {"token", "tk1"},
                      {"at", prueba_seguimiento::AHORA}}));
  const json no = json::parse(evento("verificacion:p1:2:tk2")["cuerpo"].get<std::string>());
  EXPECT_EQ(no["resultado"], "omitido");
  EXPECT_EQ(no["motivo"], "conversacion_desconocida");

  // The same token is the same question: its answer is delivered again, not asked anew.
  ejecutar("UPDATE dulvo_crm_salidas SET estado = 'entregada', seq = 5, entregada_at = ?",
           json::array({prueba_seguimiento::AHORA}));
  atendido(mensaje_pedido("seguimiento_verificar",
                          cuerpo_base({{"conversacion_id", "nube:fb:1"}, {"canal", "email"}, {"token", "tk1"}})),
           LUEGO);
  EXPECT_EQ(evento("verificacion:p1:1:tk1")["estado"], "en_espera");
  EXPECT_EQ(evento("verificacion:p1:2:tk2")["estado"], "entregada");

  // Without a token each verification is answered on its own.
  const json sin_token = cuerpo_base({{"conversacion_id", "nube:fb:1"}, {"canal", "email"}});
  // With no token the time of the request takes its place in the key, so two questions at
  // different times give two answers.
  atendido(mensaje_pedido("seguimiento_verificar", sin_token), prueba_seguimiento::AHORA);
  atendido(mensaje_pedido("seguimiento_verificar", sin_token), LUEGO);
  EXPECT_EQ(eventos(), (std::vector<std::string>{"verificacion:p1:1:" + std::string(prueba_seguimiento::AHORA),
                                                 "verificacion:p1:1:" + std::string(LUEGO), "verificacion:p1:1:tk1",
                                                 "verificacion:p1:2:tk2"}));
}

TEST_F(PedidosCrm, AVerificationIsRefusedWhenTheCustomerWroteAfterTheReadyDraft) {
  todo_permitido();
  entrante("m1", "c1", 1, "2026-05-30T12:00:00.000Z");
  saliente("m2", "c1", 2);
  paso({.tipo = "borrador", .estado = "listo"});
  // The draft already knew of both messages, orders 1 and 2, so the first verification finds
  // nothing newer.
  ejecutar("UPDATE dulvo_crm_seguimientos SET hasta_orden = 2");
  // Each call needs a token of its own: with a repeated one the stored answer would be delivered
  // again and the second question would not be judged anew.
  const auto verificar = [&](const std::string& token) {
    atendido(mensaje_pedido("seguimiento_verificar", cuerpo_base({{"token", token}})));
    return json::parse(evento("verificacion:p1:1:" + token)["cuerpo"].get<std::string>());
  };
  EXPECT_EQ(verificar("antes")["resultado"], "ok");
  // Order 3 is above the draft's 2 and comes from the customer, which is enough to turn the same
  // question from ok to contesto.
  entrante("m3", "c1", 3, std::string(prueba_seguimiento::AHORA));
  const json despues = verificar("despues");
  EXPECT_EQ(despues["resultado"], "omitido");
  EXPECT_EQ(despues["motivo"], "contesto");
}

TEST_F(PedidosCrm, AFailingStatementReturnsItsTextAndTheStoresError) {
  // The trigger blocks the event and not the step, so the failure comes once the cancellation has
  // work under way, and undoing it can be observed.
  ejecutar(
      "CREATE TRIGGER sin_salidas BEFORE INSERT ON dulvo_crm_salidas BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  paso({.tipo = "borrador", .estado = "listo"});
  const auto r = atender(mensaje_pedido("seguimiento_cancelar", {{"plan_id", "p1"}, {"paso", 1}}));
  ASSERT_FALSE(r);
  // The error begins with the statement that failed, followed by a colon and the store's own
  // message, so a log line says what was attempted and why it failed.
  EXPECT_TRUE(r.error().starts_with("INSERT INTO dulvo_crm_salidas")) << r.error();
  EXPECT_NE(r.error().find(": "), std::string::npos);
  EXPECT_NE(r.error().find("disco lleno"), std::string::npos) << r.error();
  // The round's transaction is undone whole: the step is still pending.
  EXPECT_EQ(fila("SELECT estado FROM dulvo_crm_seguimientos")["estado"], "listo");
}

}  // namespace
