/*
 * Checks the online shop skill from its text rules up to its stored orders, along with the event
 * record that notices are built from. The first tests call plain functions with no store: link
 * validation, payment field names, the sentence added to a reply and the texts prepared for a
 * turn. The Pedidos fixture then opens a store with conversation c1 of agent A and a contact with
 * a WhatsApp number. On it the tests read back orders and the current link, and register
 * appointment events whose type must agree with the appointment's state.
 */
#include <gtest/gtest.h>

#include "src/habilidades/avisos_habilidades.h"
#include "src/habilidades/ecommerce.h"
#include "tests/habilidades/mundo_habilidades.h"

namespace {

using nlohmann::json;
using prueba_habilidades::ENLACE;
using prueba_habilidades::MundoHabilidades;

// The size limit is tested on both sides: the base is 17 characters, so 2031 letters make a link
// of exactly 2048, which passes, and one more makes 2049, which does not.
TEST(EnlaceValido, TakesOnlyPlainHttpsLinksWithinTheirSize) {
  const std::string base = "https://pagos.cr/";
  // An upper-case scheme, an empty port and a bracketed IPv6 host pass. A user name before the
  // host, a port that is not a number, an empty host, and blanks or control characters, the
  // no-break space included, are refused.
  const std::vector<std::pair<std::string, bool>> casos = {
      {"https://pagos.ejemplo.cr/tienda?x=1#a", true},
      {"HTTPS://Pagos.cr", true},
      {"https://pagos.cr:8443/x", true},
      {"https://pagos.cr:/x", true},
      {"https://[::1]:8443/pago", true},
      {"https://café.cr/pagar", true},
      {"https://pagos_1.cr", true},
      {base + std::string(2048 - base.size(), 'a'), true},
      {base + std::string(2049 - base.size(), 'a'), false},
      {"http://pagos.cr", false},
      {"https://ana@pagos.cr", false},
      {"https://pagos.cr/a b", false},
      {" https://pagos.cr", false},
      {"https://pagos.cr:puerto/x", false},
      {"https://pagos.cr/\u00a0", false},
      {"https://pagos.cr/\x7f", false},
      {"https:///x", false},
      {"https://pa$gos.cr", false},
      {"", false},
  };
  for (const auto& [enlace, bueno] : casos) EXPECT_EQ(ecommerce::enlace_valido(enlace), bueno) << enlace;
}

// Neither a substring nor a prefix is enough: "estado" and "estado_pago" count while
// "estado_envio" and "prepago" do not. Case matters as well, since "Pagado" is not matched.
TEST(EsDePago, NamesThatStateAPayment) {
  for (const char* n : {"pago", "paid", "pagado", "pagada", "estado", "payment", "estado_pago", "comprobante",
                        "estado_del_pago", "pago_total", "payment_id"}) {
    EXPECT_TRUE(ecommerce::es_de_pago(n)) << n;
  }
  for (const char* n : {"pedido", "Pagado", "pagos", "prepago", "estado_envio"})
    EXPECT_FALSE(ecommerce::es_de_pago(n)) << n;
}

// Trailing blanks of the reply are cut before the blank line and the sentence go on. A reply that
// already holds the link comes back unchanged, so applying the function twice adds one sentence.
TEST(ConEnlace, AppendsTheSentenceOnceAndFindsTheConfirmedOrder) {
  EXPECT_EQ(ecommerce::con_enlace("Perfecto, Ana.  \n", ENLACE),
            "Perfecto, Ana.\n\nPodés completar tu pedido y pagarlo en este enlace: " + std::string(ENLACE));
  const std::string ya = "Pagá en " + std::string(ENLACE) + " cuando quieras.";
  EXPECT_EQ(ecommerce::con_enlace(ya, ENLACE), ya);

  // Requests for other skills and blank orders are passed over, and the first real order is
  // returned trimmed: " torta " gives "torta". Without one the answer is nullopt.
  EXPECT_EQ(ecommerce::pedido_confirmado({{"agenda", {{"pedido", "no"}}},
                                          {"ecommerce", {{"pedido", "   "}}},
                                          {"ecommerce", {{"nombre", "Ana"}, {"pedido", " torta "}}}}),
            "torta");
  EXPECT_EQ(ecommerce::pedido_confirmado({{"ecommerce", {{"nombre", "Ana"}}}}), std::nullopt);
}

// Two texts are prepared: contexto lists the orders already taken, so that the model does not send
// them again, and contexto_base is the same text without them.
TEST(PrepararEcommerce, WritesTheTurnTextsWithOrWithoutALink) {
  habilidades::EnTurno e;
  e.clave = "ecommerce";
  e.activa = true;
  e.settings = {{"payment_url", std::string(ENLACE)}};
  std::vector<habilidades::EnTurno> l = {e};
  ecommerce::preparar(l, {"torta", "pan"});
  EXPECT_EQ(l[0].contexto, ecommerce::contexto_con(ENLACE, {"torta", "pan"}));
  EXPECT_EQ(l[0].contexto_base, ecommerce::contexto_con(ENLACE, {}));
  EXPECT_TRUE(l[0].contexto.ends_with("No los vuelvas a mandar si el cliente no cambia el pedido:\n- torta\n- pan\n"));
  EXPECT_NE(l[0].contexto_base.find("el enlace de pago configurado (" + std::string(ENLACE) + ")."), std::string::npos);

  // A link that fails validation counts as no link, and then the orders are left out too, which
  // makes both texts equal.
  l[0].settings = {{"payment_url", "http://x.cr"}};
  ecommerce::preparar(l, {"torta"});
  EXPECT_TRUE(l[0].contexto.starts_with("No hay un enlace de pago configurado"));
  EXPECT_EQ(l[0].contexto, l[0].contexto_base);

  // A skill that is off is skipped. The text is cleared first because preparar() leaves it
  // untouched, so the earlier text would otherwise still be there.
  l[0].activa = false;
  l[0].contexto.clear();
  ecommerce::preparar(l, {});
  EXPECT_EQ(l[0].contexto, "");
}

class Pedidos : public MundoHabilidades {
 protected:
  void SetUp() override {
    MundoHabilidades::SetUp();
    conversacion("c1");
    // The stored number lets the event test tell the contact's own WhatsApp from the one passed in
    // with the request.
    mundo::escribir(db(), "UPDATE dulvo_contactos SET whatsapp = '50688881234' WHERE id = 'ct_c1'");
  }
};

TEST_F(Pedidos, TheTurnListsTheFiveNewestOrdersOldestFirstAndTheLinkNeedsTheSkillOn) {
  habilidad("ecommerce", 1, {{"payment_url", std::string(ENLACE)}});
  // Six orders dated 2026-12-11 to 2026-12-16, one digit each so that the dates also sort as text.
  // The five newest are 2 to 6, so "pedido 1" drops out, and the list reads from old to new.
  for (int i = 1; i <= 6; ++i) {
    mundo::escribir(db(),
                    "INSERT INTO dulvo_habilidad_pedidos (id, conversacion_id, resumen, enlace, estado, turno_id, "
                    "created_at, updated_at) VALUES (?, 'c1', ?, ?, 'pendiente_de_pago', 't', ?, ?)",
                    json::array({"p" + std::to_string(i), "pedido " + std::to_string(i), ENLACE,
                                 "2026-12-1" + std::to_string(i), mundo::HORA}));
  }
  EXPECT_EQ(ecommerce::pedidos_de(db(), "c1"),
            (std::vector<std::string>{"pedido 2", "pedido 3", "pedido 4", "pedido 5", "pedido 6"}));
  EXPECT_EQ(ecommerce::enlace_vigente(db(), "A"), std::string(ENLACE));
  // The link itself is still valid here; only the switch changes, so the nullopt comes from the
  // skill being off.
  habilidad("ecommerce", 0, {{"payment_url", std::string(ENLACE)}});
  EXPECT_EQ(ecommerce::enlace_vigente(db(), "A"), std::nullopt);
}

TEST_F(Pedidos, AnEventIsRecordedOnceForAnOperationInItsStateAndNeverForAnotherOne) {
  mundo::escribir(db(),
                  "INSERT INTO dulvo_habilidad_citas (id, conversacion_id, calendario, inicio, duracion, estado, "
                  "turno_id, created_at, updated_at) VALUES ('cita1', 'c1', 'cal', '2026-12-20T10:00', 30, "
                  "'pendiente', 't', ?, ?)",
                  json::array({mundo::HORA, mundo::HORA}));
  // Registers an event for appointment cita1 inside a connection. The detail text holds a link and
  // a key=value piece on purpose, to show that both are removed from the stored body.
  const auto registrar = [&](std::string tipo, std::string fecha,
                             std::vector<std::pair<std::string, std::string>> contacto = {}) {
    return db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
      return avisos_habilidades::registrar_con_contacto_en(tx, "cita1", "c1", tipo,
                                                           "Cita https://x.cr/a con clave=1 mañana", fecha, contacto);
    });
  };
  // Two different refusals: "cita_nueva" is not a known event type, while "cita_aprobada" is known
  // but the appointment is still 'pendiente'.
  EXPECT_EQ(registrar("cita_nueva", "f1"), std::unexpected(std::string("evento de habilidad no comprobado")));
  EXPECT_EQ(registrar("cita_aprobada", "f1"), std::unexpected(std::string("sin operación comprobada para avisar")));
  ASSERT_TRUE(registrar("cita_pendiente", "f1", {{"correo", "ana@x.cr"}, {"whatsapp", "1"}, {"cliente", "Ana"}}));
  // The same operation in the same state is accepted but adds no row, and the body below still
  // shows the first date, f1.
  ASSERT_TRUE(registrar("cita_pendiente", "f2"));
  EXPECT_EQ(cuenta("dulvo_habilidad_eventos"), 1);
  // The contact's stored number wins over the "1" sent with the request, while the name and e-mail
  // of the request are used. Company and phone have no value and keep their empty lines.
  EXPECT_EQ(columna("SELECT cuerpo FROM dulvo_habilidad_eventos", json::array()),
            "Tirsa Dulvo\nEmpresa: \nAgente: Agente A\nCliente: Ana\nCorreo: ana@x.cr\nWhatsApp: 50688881234\n"
            "Teléfono: \nCita pendiente de aprobación\nDetalle: Cita con mañana\nFecha y hora del evento: f1\n"
            "Referencia: cita1\nConsultá la conversación en la bandeja de Tirsa Dulvo.");
  EXPECT_EQ(columna("SELECT correo_del_evento FROM dulvo_habilidad_eventos", json::array()), "ana@x.cr");

  // A new state of the same appointment allows a second event, so one operation can have one event
  // per state.
  mundo::escribir(db(), "UPDATE dulvo_habilidad_citas SET estado = 'aprobada'");
  ASSERT_TRUE(registrar("cita_aprobada", "f3"));
  EXPECT_EQ(cuenta("dulvo_habilidad_eventos"), 2);

  // The state does match the event type this time; the refusal comes from the agent being in the
  // bin.
  mundo::a_la_papelera(db(), "A");
  mundo::escribir(db(), "UPDATE dulvo_habilidad_citas SET estado = 'rechazada'");
  EXPECT_EQ(registrar("cita_rechazada", "f4"), std::unexpected(std::string("sin conversación del aviso")));
}

// Whole pieces between blanks are dropped, not just the link or the value, and what remains is
// joined with single spaces; tabs and line ends count as blanks.
TEST(Limpio, DropsLinksAndKeyValuePiecesAndJoinsTheRest) {
  EXPECT_EQ(avisos_habilidades::limpio("uno https://x.cr/a\tdos clave=valor\n"), "uno dos");
  EXPECT_EQ(avisos_habilidades::limpio("  "), "");
}

}  // namespace
