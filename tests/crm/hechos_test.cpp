// Facts about opportunities on a real store: their identifiers, repeats and refusals, the cloud path, and the
// hand-over's "pase" as the program installs it, inside the hand-over's own transaction.
#include <gtest/gtest.h>

#include <string>

#include "app/arranque.h"
#include "src/canal/dedup.h"
#include "src/crm/claves_crm.h"
#include "src/crm/hechos.h"
#include "src/crm/oportunidades.h"
#include "src/handoff/abrir.h"
#include "src/handoff/crm.h"
#include "tests/handoff/mundo_handoff.h"

namespace {

using nlohmann::json;

// The two times differ by one millisecond, the smallest step this format can write, to show that
// even that makes a different fact.
constexpr std::string_view UNA_HORA = "2026-05-01T10:00:00.000Z";
constexpr std::string_view OTRA_HORA = "2026-05-01T10:00:00.001Z";

class CrmHechos : public prueba_handoff::MundoHandoff {
 protected:
  // The base world comes first because the lines after it write to its store. The conversation
  // made here has no opportunity yet; a test that needs one calls oportunidad_local.
  void SetUp() override {
    MundoHandoff::SetUp();
    conversacion(prueba_handoff::CLIENTE);
    // Turns the crm skill on for agent A, the agent that oportunidad_local and pasar act for.
    ejecutar(
        "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
        "VALUES ('A', 'crm', 1, 1, ?)",
        json::array({UNA_HORA}));
  }
  // Runs the callback inside one transaction on the test's store and hands its result back,
  // whatever type the callback yields.
  template <class F>
  auto en_tx(F&& f) {
    return dedup::en_transaccion(db(), std::forward<F>(f));
  }
  // Registers an interest so that the conversation gets an opportunity for facts to hang on. A
  // failed assertion here leaves this helper, not the test that called it.
  void oportunidad_local(const std::string& conv = prueba_handoff::CLIENTE) {
    ASSERT_TRUE(en_tx([&](tl_db::Conexion& c) {
                  return crm_local::registrar_interes_local(c, "A", conv, "t1", {"precio", "r", {}}, UNA_HORA);
                }).value());
  }
  // There is no ORDER BY, so the order of several rows is not fixed; the caller compares against a
  // single expected row.
  json leer_hechos() { return mundo::leer(db(), "SELECT hecho, detalle, oportunidad_id FROM dulvo_crm_hechos"); }
  // There are three outcomes to tell apart: an error for a fact that is refused, false when the
  // conversation has no opportunity, and true when the fact is stored, whether now or by an
  // earlier call.
  std::expected<bool, std::string> cita(std::string_view detalle, std::string_view hora,
                                        std::string_view hecho = "cita") {
    return en_tx([&](tl_db::Conexion& c) {
      return crm_local::registrar_hecho_en(c, prueba_handoff::CLIENTE, hecho, detalle, hora);
    });
  }
  // Opens a hand-over inside a transaction held by the caller. With deshacer the hand-over itself
  // succeeds and the callback then returns an error, so everything written in between, the CRM
  // fact included, has to be rolled back.
  std::expected<handoff::Abierto, std::string> pasar(const std::string& conv, bool deshacer) {
    return db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()},
                          [&](tl_db::Conexion& tx) -> std::expected<handoff::Abierto, std::string> {
                            // The identifier ends in the first character of the conversation, so
                            // "2491100000009" gives one ending in 2. Conversations that start
                            // alike would share it. The line break in the reason is there to be
                            // cleaned out of the fact's detail.
                            auto r =
                                handoff::abrir_dentro(tx, "ho_00000000000000000000000" + conv.substr(0, 1), "A", conv,
                                                      std::nullopt, "agente", "pide una persona\nya", {}, UNA_HORA);
                            if (!r) return std::unexpected(r.error());
                            if (deshacer) return std::unexpected(std::string("deshecho"));
                            return r->first;
                          });
  }
};

TEST_F(CrmHechos, TheTimeIsPartOfTheFactAndTheSameTimeFindsTheSameRow) {
  oportunidad_local();
  EXPECT_TRUE(cita("martes", UNA_HORA).value());
  // The repeat also answers true although it adds no row: the identifier comes from the
  // opportunity, the fact, the detail and the time, and all four are equal.
  EXPECT_TRUE(cita("martes", UNA_HORA).value());
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_hechos"), 1);
  EXPECT_TRUE(cita("martes", OTRA_HORA).value());
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_hechos"), 2);
  const std::string opo = crm_local::id_de(prueba_handoff::CLIENTE);
  // Times in this fixed-width form sort as text in time order, so the first row is the one
  // recorded at UNA_HORA.
  const json h = fila("SELECT * FROM dulvo_crm_hechos ORDER BY created_at LIMIT 1");
  EXPECT_EQ(h["id"], crm_local::id_de_hecho(opo, "cita", "martes", UNA_HORA));
  // The prefix "hecho_" takes 6 characters and the 24 hexadecimal digits of the digest make up the
  // rest, 30 in all.
  EXPECT_EQ(h["id"].get<std::string>().size(), 30u);
  EXPECT_EQ(h["estado"], "en_espera");
  EXPECT_EQ(h["created_at"], UNA_HORA);
  // printf 'hecho|opo_x|pase|d|t' | sha256sum
  EXPECT_EQ(crm_local::id_de_hecho("opo_x", "pase", "d", "t"), "hecho_3e3b60486bd4d4300dfacb02");
}

TEST_F(CrmHechos, RefusalsAndTheDetailsCleaning) {
  // Without an opportunity the fact is skipped with false, not an error, and no row is left.
  EXPECT_FALSE(cita("x", UNA_HORA).value());
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_hechos"), 0);
  oportunidad_local();
  // Names of facts are matched by exact case, and an unknown one is an error even though the
  // opportunity now exists.
  auto mayusculas = cita("x", UNA_HORA, "CITA");
  ASSERT_FALSE(mayusculas);
  EXPECT_EQ(mayusculas.error(), "hecho desconocido: CITA");
  // A detail of 400 characters is cut to 300. Line breaks are removed with nothing put in their
  // place, so "lunes\na las\r\n10" becomes "lunesa las10".
  ASSERT_TRUE(cita(std::string(400, 'd'), UNA_HORA).value());
  ASSERT_TRUE(cita("lunes\na las\r\n10", OTRA_HORA).value());
  EXPECT_EQ(fila("SELECT detalle FROM dulvo_crm_hechos WHERE created_at = ?", json::array({UNA_HORA}))["detalle"],
            std::string(300, 'd'));
  EXPECT_EQ(fila("SELECT detalle FROM dulvo_crm_hechos WHERE created_at = ?", json::array({OTRA_HORA}))["detalle"],
            "lunesa las10");
  // A fact just recorded has neither a sequence number nor a sending time, and those empty columns
  // must read as absent, not as zero or an empty text.
  const auto leido =
      crm_local::hecho_de(fila("SELECT id, oportunidad_id, hecho, detalle, estado, seq, enviada_at "
                               "FROM dulvo_crm_hechos WHERE created_at = ?",
                               json::array({OTRA_HORA})));
  EXPECT_EQ(leido.hecho, "cita");
  EXPECT_EQ(leido.seq, std::nullopt);
  EXPECT_EQ(leido.enviada_at, std::nullopt);
}

TEST_F(CrmHechos, CloudFactsFindTheCloudOpportunity) {
  ASSERT_TRUE(en_tx([](tl_db::Conexion& c) {
                return crm_local::registrar_nube_en(c, "A", "instagram", "ig-7", {}, {"cita", "", {}}, "t", UNA_HORA);
              }).value());
  auto nube = [&](std::string canal, std::string id) {
    return en_tx([&](tl_db::Conexion& c) {
      return crm_local::registrar_hecho_nube_en(c, canal, id, "pase", "a una persona", UNA_HORA);
    });
  };
  // Channel and identifier are normalised before the search: "Instagram_Comment" becomes instagram
  // and " ig-7 " loses its spaces, which leads to the opportunity of "nube:instagram:ig-7".
  EXPECT_TRUE(nube("Instagram_Comment", " ig-7 ").value());
  EXPECT_EQ(fila("SELECT oportunidad_id FROM dulvo_crm_hechos")["oportunidad_id"],
            crm_local::id_de("nube:instagram:ig-7"));
  // The same identifier on another known channel is another conversation, so these answer false. A
  // channel that is not a cloud one, or an identifier that is blank once trimmed, is an error
  // instead.
  EXPECT_FALSE(nube("tiktok", "ig-7").value());
  EXPECT_FALSE(nube("web", "ig-7").value());
  EXPECT_EQ(nube("whatsapp", "ig-7").error(), "canal de nube desconocido: whatsapp");
  EXPECT_EQ(nube("web", "\n").error(), "conversación de nube sin identificador");
}

TEST_F(CrmHechos, AHandOverRecordsPaseOnlyForAConversationWithAnOpportunityAndOnlyIfItCommits) {
  const std::string con_oportunidad = "2491100000009";
  conversacion(con_oportunidad);
  oportunidad_local(con_oportunidad);
  // This must come before the hand-overs, since it installs the hook through which they record the
  // fact.
  tl::instalar_enlace_crm();
  // A hand-over for a conversation without an opportunity still opens; it records no fact and logs
  // no refusal.
  ASSERT_TRUE(pasar(prueba_handoff::CLIENTE, false));
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_hechos"), 0);
  EXPECT_EQ(veces("habilidad_pedido_rechazado"), 0u);

  // The hand-over is undone after it succeeded, so the count below shows that the fact was written
  // in the same transaction and went with it.
  ASSERT_FALSE(pasar(con_oportunidad, true));
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_hechos"), 0);
  ASSERT_TRUE(pasar(con_oportunidad, false));
  // The hook is installed without reference to this fixture and would outlast it, so an empty one
  // takes its place.
  handoff::instalar_hecho_crm({});
  EXPECT_EQ(leer_hechos(), json::array({{{"hecho", "pase"},
                                         {"detalle", "pide una personaya"},
                                         {"oportunidad_id", crm_local::id_de(con_oportunidad)}}}));
}

}  // namespace
