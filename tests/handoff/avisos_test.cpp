/*
 * Checks how the configured notice lists become recipients and how one notice is queued for a
 * number. The lists arrive as JSON text and are cleaned into numbers or addresses; repartir then
 * limits a mail plan or turns to the fallback address. The database tests cover the last step,
 * where a repeated key must not queue twice and an existing customer conversation must not be
 * altered.
 */
#include <gtest/gtest.h>

#include "src/handoff/abrir.h"
#include "src/handoff/avisos.h"
#include "tests/handoff/mundo_handoff.h"

namespace {

using nlohmann::json;
using prueba_handoff::AHORA;
using Direcciones = std::vector<std::string>;

TEST(ListasDeAviso, NumbersKeepTheirDigitsOnceAndAddressesTheirLowerCaseOnce) {
  struct Caso {
    std::optional<std::string> texto;
    Direcciones numeros;
    Direcciones correos;
  };
  // In the first case both spellings reduce to 549111234 and count once; the unquoted JSON number
  // is ignored because it is not a string, and digits of another script are not taken as digits.
  // Text that is not a JSON array gives empty lists, not an error.
  const std::vector<Caso> casos = {
      {R"(["+54 9 11-1234", "54911 1234", 5491112345, "sin dígitos", "٣٤"])", {"549111234"}, {}},
      {R"(["  Ana@Negocio.TEST ", "ana@negocio.test", "no es correo", "beto@negocio.test"])",
       {},
       {"ana@negocio.test", "beto@negocio.test"}},
      {R"("5491112345")", {}, {}},
      {"no es json", {}, {}},
      {std::nullopt, {}, {}},
      {R"({"a":"5491112345"})", {}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto.value_or("<nada>"));
    EXPECT_EQ(handoff::numeros_de(c.texto), c.numeros);
    EXPECT_EQ(handoff::correos_de(c.texto), c.correos);
  }
}

TEST(ListasDeAviso, TheRecipientsAreAtMostTenOrTheAccountsNoticeAddress) {
  // Builds a plan with n usable addresses out of a given number configured, the two figures from
  // which the discarded count is derived.
  const auto con = [](std::size_t n, std::size_t configurados) {
    handoff::PlanDeCorreo p{{}, "texto", configurados};
    for (std::size_t i = 0; i < n; ++i) p.destinos.push_back("p" + std::to_string(i) + "@negocio.test");
    return p;
  };
  struct Caso {
    const char* nombre;
    handoff::PlanDeCorreo plan;
    std::size_t destinos;
    std::size_t descartados;
    std::size_t recortados;
    bool al_respaldo;
  };
  // Discarded is configured minus usable, and trimmed is what exceeds ten: 12 of 12 gives 10
  // recipients and 2 trimmed, while 1 of 3 gives 2 discarded. The fallback is used only when no
  // usable address is left, so one valid address is enough to avoid it.
  const std::vector<Caso> casos = {
      {"doce válidas", con(12, 12), 10, 0, 2, false},
      {"ninguna válida de dos", con(0, 2), 1, 2, 0, true},
      {"lista vacía", con(0, 0), 1, 0, 0, true},
      {"una de tres válida", con(1, 3), 1, 2, 0, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = handoff::repartir(c.plan, "aviso@negocio.test");
    EXPECT_EQ(r.destinos.size(), c.destinos);
    EXPECT_EQ(r.descartados, c.descartados);
    EXPECT_EQ(r.recortados, c.recortados);
    EXPECT_EQ(r.al_respaldo, c.al_respaldo);
    if (c.al_respaldo) {
      EXPECT_EQ(r.destinos, Direcciones{"aviso@negocio.test"});
    }
  }
}

class AvisoANumero : public prueba_handoff::MundoHandoff {
 protected:
  std::expected<bool, std::string> encolar(const std::string& numero, const std::string& clave) {
    return db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
      return handoff::encolar_aviso_numero(tx, "A", numero, "Aviso", clave, handoff::TITULO_AVISOS, AHORA);
    });
  }
};

TEST_F(AvisoANumero, TheSameKeyQueuesOnceAndANumberThatIsACustomerGetsItInItsOwnConversation) {
  // True means a row was queued and false that the key already existed; an error would match
  // neither value.
  ASSERT_EQ(encolar("5491100000002", "aviso:ho_1"), true);
  ASSERT_EQ(encolar("5491100000002", "aviso:ho_1"), false);
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_mensajes"), 1);
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox"), 1);
  ASSERT_EQ(encolar("5491100000002", "aviso:ho_2"), true);
  // The second hand-over reuses the number's conversation, and its message takes the next
  // position, 2.
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_conversaciones"), 1);
  EXPECT_EQ(cuenta("SELECT max(orden) FROM dulvo_mensajes"), 2);

  // A customer conversation of the same number keeps its state and name.
  conversacion("5491100000009");
  // A name other than the notice title, so that an overwrite by the queueing would show.
  ejecutar("UPDATE dulvo_contactos SET name = 'Carla' WHERE id = 'ct_5491100000009'");
  ASSERT_EQ(encolar("5491100000009", "aviso:ho_3"), true);
  const json c = fila(
      "SELECT c.status, c.automatic, k.name FROM dulvo_conversaciones c "
      "JOIN dulvo_contactos k ON k.id = c.contacto_id WHERE c.id = '5491100000009'");
  EXPECT_EQ(c["status"], "active");
  EXPECT_EQ(c["automatic"], 1);
  EXPECT_EQ(c["name"], "Carla");
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox WHERE conversacion_id = '5491100000009'"), 1);
}

}  // namespace
