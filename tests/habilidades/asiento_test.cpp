/*
 * Settles a reply together with the skill requests that came with it, on a real store, and checks
 * what is left in the tables after a refusal, a repeat and a failure. The fixture builds one
 * conversation with two events and the ecommerce skill; its helper passes a fixed reply and
 * request, so the tests vary just the events seen and the turn. The last test takes the other side
 * of the path: preparing the skills, splitting the request from the model's text and adding the
 * payment link.
 */
#include <gtest/gtest.h>

#include "src/cola/asentar.h"
#include "src/cola/del_programa.h"
#include "src/cola/textos.h"
#include "tests/habilidades/mundo_habilidades.h"

namespace {

using nlohmann::json;
using prueba_cola::jid_de;
using prueba_habilidades::ENLACE;
using prueba_habilidades::MundoHabilidades;

// Four fields go in, but the stored data checked below hold just correo and nombre.
const std::vector<habilidades::Pedido> PEDIDO = {
    {"ecommerce", {{"correo", "ana@correo.cr"}, {"nombre", "Ana"}, {"pagado", "sí"}, {"pedido", "2 tortas"}}}};

class Asiento : public MundoHabilidades {
 protected:
  void SetUp() override {
    MundoHabilidades::SetUp();
    conversacion("c1");
    evento({.id = "e1"});
    evento({.id = "e2"});
    habilidad("ecommerce", 1, {{"payment_url", std::string(ENLACE)}});
  }
  // `filas` are the events the reply was written for, and `turno` identifies the turn, so the same
  // value twice stands for a repeated settlement.
  std::expected<std::string, std::string> asentar(std::vector<std::string> filas, const std::string& turno) {
    return cola::asentar_con_archivos(db(), "A", "c1", "Perfecto, Ana.", turno, std::string(prueba_habilidades::AHORA),
                                      cola::Foto{jid_de("c1"), std::move(filas), 0}, std::nullopt, {}, PEDIDO,
                                      archivos_agente::disco_real());
  }
};

TEST_F(Asiento, TheRequestsCommitWithTheReplyAndNothingOfThemSurvivesARefusedSettlement) {
  // The conversation also holds e2, which this snapshot lacks, so the settlement is refused and
  // the request must leave no data, order, event or contact e-mail.
  EXPECT_EQ(asentar({"e1"}, "t_1"), std::unexpected(std::string(cola::textos::RAFAGA_CRECIO)));
  EXPECT_EQ(cuenta("dulvo_habilidad_datos"), 0);
  EXPECT_EQ(cuenta("dulvo_habilidad_pedidos"), 0);
  EXPECT_EQ(cuenta("dulvo_habilidad_eventos"), 0);
  EXPECT_EQ(contacto("email"), nullptr);

  ASSERT_TRUE(asentar({"e1", "e2"}, "t_2"));
  EXPECT_EQ(datos_de("ecommerce"), json({{"correo", "ana@correo.cr"}, {"nombre", "Ana"}}));
  EXPECT_EQ(contacto("email"), "ana@correo.cr");
  EXPECT_EQ(cuenta("dulvo_habilidad_pedidos"), 1);
  EXPECT_EQ(cuenta("dulvo_habilidad_eventos"), 1);

  // The same turn settled again adopts its first message and runs nothing twice.
  ASSERT_TRUE(asentar({"e1", "e2"}, "t_2"));
  // The count covers both settlements: the one rejection was logged by the first, and the repeat
  // added none.
  EXPECT_EQ(veces("habilidad_pedido_rechazado"), 1u);
}

TEST_F(Asiento, ARequestThatFailsInsideTheSettlementLeavesTheReplyToCommit) {
  // With the table renamed, storing the data fails in the middle of the settlement while the
  // reply's own tables still work.
  mundo::escribir(db(), "ALTER TABLE dulvo_habilidad_datos RENAME TO datos_viejos");
  const auto r = asentar({"e1", "e2"}, "t_1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(columna("SELECT count(*) FROM dulvo_mensajes WHERE direction = 'outbound'", json::array()), 1);
  EXPECT_EQ(veces("habilidad_datos_no_guardados"), 1u);
  EXPECT_EQ(cuenta("dulvo_habilidad_pedidos"), 0) << "a failure to store data skips the action";
}

TEST_F(Asiento, TheProgramsTurnPreparesTheSkillsAndAddsThePaymentSentence) {
  // The deleter does nothing because the fixture owns the store; a normal one would destroy it a
  // second time.
  cola::DelPrograma programa(std::shared_ptr<tl_db::DbOwner>(&db(), [](tl_db::DbOwner*) {}));
  habilidad("crm", 1);
  const cola::Tarea tarea{{"A", "c1", jid_de("c1")}, nullptr};
  persona::Persona persona;
  programa.preparar(db(), tarea, prueba_habilidades::AHORA, persona);
  ASSERT_EQ(persona.habilidades.size(), 2u);
  EXPECT_TRUE(persona.habilidades[0].contexto.contains(ENLACE));
  EXPECT_TRUE(persona.habilidades[1].contexto.contains("[CRM_INTERES]"));

  const auto [texto, pedidos] =
      programa.separar_habilidades("Perfecto, Ana.\n[HABILIDAD: ecommerce {\"pedido\": \"2 tortas\"}]");
  EXPECT_EQ(texto, "Perfecto, Ana.");
  EXPECT_EQ(programa.con_enlace(tarea, texto, pedidos),
            "Perfecto, Ana.\n\nPodés completar tu pedido y pagarlo en este enlace: " + std::string(ENLACE));
  // The sentence depends on the request: the same text without one gets no link.
  EXPECT_EQ(programa.con_enlace(tarea, texto, {}), std::nullopt);
}

}  // namespace
