// A created order told to the CRM once, over a real store file: one "compra" opportunity and the purchase's mark in
// one transaction, nothing while the CRM skill is off, and nothing written when the stored result cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/canal/dedup.h"
#include "src/nube/tienda_crm.h"
#include "tests/nube/mundo_tienda.h"

namespace crm_pedido_prueba {

using json = nlohmann::json;
using mundo_tienda::Mundo;

// The helpers share agent a1 and conversation cv, so the skill row that crm() writes and the
// registrar that registrar() builds concern the same agent. Tests seed purchases through the
// inherited compra() and read back both the opportunities and the purchase's stored result.
class PedidoCrm : public Mundo {
 protected:
  // Runs in one transaction, so the opportunity and the mark are kept or dropped together; an
  // error from the callback is what the caller gets back.
  std::expected<void, std::string> registrar() {
    return dedup::en_transaccion(store_.db(), [&](tl_db::Conexion& tx) {
      return tienda::registrar_pedido_crm_con(tx, "cv", "u-1",
                                              tienda::registrador_local("a1", "cv", "2099-01-01T00:00:00Z"));
    });
  }
  // OR REPLACE lets a test call this again for the same agent, as the first test does with 0 and
  // then 1.
  void crm(int encendido) {
    sql("INSERT OR REPLACE INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
        "VALUES ('a1','crm',?,1,'h')",
        json::array({encendido}));
  }
  json oportunidades() { return leer("SELECT motivo FROM dulvo_crm_oportunidades"); }
  // The column comes back as text and the parse throws on malformed JSON, so call this only for a
  // row whose stored result is readable.
  json resultado(const std::string& ref) { return json::parse(fila_compra(ref)["resultado"].get<std::string>()); }
};

TEST_F(PedidoCrm, AnOrderIsRegisteredOnceAndOnlyWhileTheSkillIsOn) {
  const std::string ref = compra("2 tortas", {{"order_created", true}}, "pedido");
  crm(0);
  // With the skill off the call still succeeds, and it leaves no mark. That is what lets the same
  // purchase be registered once crm(1) turns the skill on.
  ASSERT_TRUE(registrar());
  EXPECT_TRUE(oportunidades().empty());
  EXPECT_FALSE(resultado(ref).contains("_crm_pedido_registrado"));

  crm(1);
  ASSERT_TRUE(registrar());
  // An ASSERT, because the next line indexes element 0 and must not run on an empty list.
  ASSERT_EQ(oportunidades().size(), 1u);
  EXPECT_EQ(oportunidades()[0]["motivo"], "compra");
  const json r = resultado(ref);
  EXPECT_EQ(r["_crm_pedido_registrado"], true);
  // The confirmation time it lacked is the purchase's own, kept with the mark.
  EXPECT_EQ(r["_crm_pedido_confirmado_at"], leer("SELECT created_at FROM dulvo_tienda_compras WHERE summary_ref=?",
                                                 json::array({ref}))[0]["created_at"]);

  // With the opportunity gone, the mark in the purchase is the only trace of the first
  // registration. A guard that looked for an existing opportunity would add a second one here.
  sql("DELETE FROM dulvo_crm_oportunidades");
  ASSERT_TRUE(registrar());
  EXPECT_TRUE(oportunidades().empty());
}

// The registrar is handed the text the customer was really sent, which a cloud conversation's posted message must
// equal: an unpaid order with a usable payment link went out as that link alone.
TEST_F(PedidoCrm, TheExpectedTextIsTheOneTheCustomerWasSent) {
  const std::string enlace = "https://pago.example.com/r1";
  const std::string noticia = "La tienda creó el pedido. El pago sigue sin comprobarse.";
  // Each result is paired with the exact text expected. The link may sit under payment_url or url;
  // a verified payment brings the notice back, followed by a newline and the link; a javascript:
  // address is dropped, which leaves the notice alone.
  const std::vector<std::pair<json, std::string>> casos = {
      {{{"order_created", true}, {"payment_url", enlace}}, enlace},
      {{{"order_created", true}, {"url", enlace}}, enlace},
      {{{"order_created", true}, {"payment_url", enlace}, {"payment_verified", true}}, noticia + "\n" + enlace},
      {{{"order_created", true}, {"payment_url", "javascript:alert(1)"}}, noticia},
      {{{"order_created", true}}, noticia},
  };
  for (const auto& [resultado, esperado] : casos) {
    // The dumped result makes each case's summary text different.
    compra("resumen " + resultado.dump(), resultado, "pedido");
    std::string visto;
    const auto r = dedup::en_transaccion(store_.db(), [&](tl_db::Conexion& tx) {
      return tienda::registrar_pedido_crm_con(tx, "cv", "u-1",
                                              [&](tl_db::Conexion&, std::string_view, std::string_view, const json&,
                                                  std::string_view e) -> std::expected<bool, std::string> {
                                                // The copy into a string outlives the view, which is
                                                // only needed during the call. Returning false
                                                // reports that nothing was registered, and the whole
                                                // call still succeeds.
                                                visto = e;
                                                return false;
                                              });
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(visto, esperado) << resultado;
  }
}

// The skill is on, so an empty table can only come from the purchase itself. Four cases have the
// flag but the wrong state; the last two have the state "pedido" but the flag as the string "true"
// or absent. Both the state and a real boolean are needed.
TEST_F(PedidoCrm, OnlyACreatedOrderCounts) {
  crm(1);
  for (const auto& [estado, resultado] :
       std::vector<std::pair<std::string, json>>{{"presentado", {{"order_created", true}}},
                                                 {"creando", {{"order_created", true}}},
                                                 {"incierto", {{"order_created", true}}},
                                                 {"cancelado", {{"order_created", true}}},
                                                 {"pedido", {{"order_created", "true"}}},
                                                 {"pedido", json::object()}}) {
    compra("resumen " + estado + resultado.dump(), resultado, estado);
    ASSERT_TRUE(registrar()) << estado;
    EXPECT_TRUE(oportunidades().empty()) << estado << resultado;
  }
}

TEST_F(PedidoCrm, AResultThatCannotBeReadFailsAndWritesNothing) {
  crm(1);
  const std::string ref = compra("3 tortas", {{"order_created", true}}, "pagado");
  // The schema keeps the column JSON; what it still lets through is a result nested past any reader's limit.
  const std::size_t hondo = tienda::PROFUNDIDAD_MAXIMA + 2;
  // As many closing brackets as opening ones, so the text is valid JSON and only its depth is at
  // fault.
  const std::string anidado = std::string(hondo, '[') + std::string(hondo, ']');
  // json(?) inserts the brackets as nested arrays. Bound as plain text they would become one
  // quoted string, which adds no depth and would read back without trouble.
  sql("UPDATE dulvo_tienda_compras SET resultado=json_set(resultado,'$.x',json(?)) WHERE summary_ref=?",
      json::array({anidado, ref}));
  EXPECT_EQ(prueba::falla(registrar()), "No se pudo leer el resultado durable para CRM");
  EXPECT_TRUE(oportunidades().empty());
}

TEST_F(PedidoCrm, ARegistrarFailureRollsBackWhatItWrote) {
  crm(1);
  const std::string ref = compra("4 tortas", {{"order_created", true}}, "pedido");
  const auto r = dedup::en_transaccion(store_.db(), [&](tl_db::Conexion& tx) {
    return tienda::registrar_pedido_crm_con(
        tx, "cv", "u-1",
        [&](tl_db::Conexion& t, std::string_view s, std::string_view texto, const json& res,
            std::string_view esperado) -> std::expected<bool, std::string> {
          EXPECT_EQ(esperado, "La tienda creó el pedido. El pago sigue sin comprobarse.");
          // The real local registrar runs first, so there is a written opportunity to roll back.
          auto hecho = tienda::registrador_local("a1", "cv", "2099-01-01T00:00:00Z")(t, s, texto, res, esperado);
          // Without this check the empty table below would prove nothing, since it would look the
          // same if no row had been written.
          EXPECT_TRUE(hecho && *hecho);
          return std::unexpected("el registro falló después");
        });
  });
  EXPECT_EQ(prueba::falla(r), "el registro falló después");
  EXPECT_TRUE(oportunidades().empty());
  EXPECT_FALSE(resultado(ref).contains("_crm_pedido_registrado"));
}

}  // namespace crm_pedido_prueba
