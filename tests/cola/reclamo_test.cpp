/*
 * Checks the claim that keeps two writers from answering one conversation at once. A claim is
 * three columns of the conversation's row (flag, owner and start time) that are set together when
 * taken and cleared together when released. Taking it needs the flag to be free, releasing it
 * needs the owner's name, and a rescue clears what other owners left behind. A scope guard gives a
 * claim back when its holder leaves, and the control and version read at the end tell whether a
 * reply is still wanted.
 */
#include <gtest/gtest.h>

#include "src/cola/reclamo.h"
#include "tests/cola/mundo_cola.h"

namespace {

using nlohmann::json;
using prueba_cola::MundoCola;

class Reclamos : public MundoCola {
 protected:
  // Reads the columns straight from the table, so the tests compare what was stored and not what
  // the calls reported. at(0) throws when the conversation does not exist.
  json claim(const std::string& conversacion) {
    const auto filas = mundo::leer(db(),
                                   "SELECT agent_writing, agent_writing_owner, agent_writing_since "
                                   "FROM dulvo_conversaciones WHERE id = ?",
                                   json::array({conversacion}));
    return filas.at(0);
  }
};

TEST_F(Reclamos, UnSegundoReclamoNoTomaNada) {
  conversacion("c1");
  const auto tomado = orden::reclamar(db(), "c1", "T1", "2026-12-16T07:00:01.000Z");
  // The result has two layers: the outer one fails on an error, and the inner one is empty when
  // somebody already holds the claim.
  ASSERT_TRUE(tomado && *tomado) << (tomado ? "" : tomado.error());
  EXPECT_EQ((*tomado)->dueno, "T1");
  const json antes = claim("c1");
  EXPECT_EQ(
      antes,
      (json{{"agent_writing", 1}, {"agent_writing_owner", "T1"}, {"agent_writing_since", "2026-12-16T07:00:01.000Z"}}));
  // T1 is refused as well: holding the claim does not let its owner take it again.
  for (const char* quien : {"T1", "T2"}) {
    const auto otra = orden::reclamar(db(), "c1", quien, "2026-12-16T07:00:09.000Z");
    ASSERT_TRUE(otra);
    EXPECT_FALSE(*otra) << quien;
  }
  // The start time is still 07:00:01, so a refused attempt does not renew the claim.
  EXPECT_EQ(claim("c1"), antes);
  // A missing conversation is an error, not a refusal, so a caller cannot mistake it for a busy
  // one.
  EXPECT_EQ(orden::reclamar(db(), "nada", "T1", "t"),
            std::unexpected(std::string("claim sobre una conversación inexistente: nada")));
}

TEST_F(Reclamos, SoloElDuenoLibera) {
  conversacion("c1");
  ASSERT_TRUE(orden::reclamar(db(), "c1", "T1", "t"));
  // A stranger's release reports false and changes nothing; it is not an error.
  EXPECT_EQ(orden::liberar(db(), "c1", "T2"), false);
  EXPECT_EQ(claim("c1")["agent_writing_owner"], "T1");
  EXPECT_EQ(orden::liberar(db(), "c1", "T1"), true);
  EXPECT_EQ(claim("c1"),
            (json{{"agent_writing", 0}, {"agent_writing_owner", nullptr}, {"agent_writing_since", nullptr}}));
  // The second release finds no claim of T1's left to clear.
  EXPECT_EQ(orden::liberar(db(), "c1", "T1"), false);
}

TEST_F(Reclamos, ElRescateLiberaLoDeOtrosDuenosYLoSinDueno) {
  for (const char* c : {"a1", "a2", "b1", "b2", "sin"}) conversacion(c);
  ASSERT_TRUE(orden::reclamar(db(), "a1", "A", "t"));
  ASSERT_TRUE(orden::reclamar(db(), "a2", "A", "t"));
  ASSERT_TRUE(orden::reclamar(db(), "b1", "B", "t"));
  ASSERT_TRUE(orden::reclamar(db(), "b2", "B", "t"));
  // A claim without owner cannot be written under the schema's rules, so one is left by an older writer.
  mundo::escribir(db(), "DROP TRIGGER dulvo_conversaciones_claim_coherente");
  // The trigger had to go first, and the row keeps its flag set with no owner.
  mundo::escribir(db(),
                  "UPDATE dulvo_conversaciones SET agent_writing = 1, agent_writing_owner = NULL WHERE id = 'sin'");
  // The three are b1, b2 and sin. The name passed is the one whose claims are kept.
  EXPECT_EQ(orden::rescatar(db(), "A"), 3u);
  EXPECT_EQ(claim("a1")["agent_writing_owner"], "A");
  EXPECT_EQ(claim("a2")["agent_writing"], 1);
  for (const char* c : {"b1", "b2", "sin"}) EXPECT_EQ(claim(c)["agent_writing"], 0) << c;
  // The count covers claims freed by this call, so a repeat finds none.
  EXPECT_EQ(orden::rescatar(db(), "A"), 0u);
}

TEST_F(Reclamos, UnSoltadorArmadoDevuelveElReclamoYUnoDesarmadoNo) {
  conversacion("c1");
  conversacion("c2");
  { orden::Soltador s(db(), **orden::reclamar(db(), "c1", "T", "t")); }
  EXPECT_EQ(claim("c1")["agent_writing"], 0);
  {
    // The two stars unwrap the result and then the claim; the conversation is fresh, so both are
    // present.
    orden::Soltador s(db(), **orden::reclamar(db(), "c2", "T", "t"));
    s.desarmar();
  }
  // Once disarmed, the guard leaves the claim in place, and releasing it is up to whoever took it
  // over.
  EXPECT_EQ(claim("c2")["agent_writing"], 1);
}

TEST_F(Reclamos, LaVigenciaLeeElControlYSuVersion) {
  conversacion("c1");
  conversacion("c2");
  EXPECT_EQ(orden::vigencia(db(), "c1"), (orden::Vigencia{true, 0}));
  EXPECT_EQ(orden::vigente(db(), "c1", 0), true);
  mundo::escribir(db(), "UPDATE dulvo_conversaciones SET automatic_seq = 5 WHERE id = 'c1'");
  // Both parts must match. A conversation that is automatic under version 5 does not validate work
  // begun under version 0.
  EXPECT_EQ(orden::vigente(db(), "c1", 0), false) << "automatic, but under another version";
  EXPECT_EQ(orden::vigente(db(), "c1", 5), true);
  mundo::escribir(db(), "UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'c2'");
  // The update names only the control column, yet the version reads 1, so work begun under version
  // 0 no longer matches after the switch.
  EXPECT_EQ(orden::vigencia(db(), "c2"), (orden::Vigencia{false, 1}));
  EXPECT_EQ(orden::vigente(db(), "c2", 1), false) << "the right version, but a person holds it";
  EXPECT_EQ(orden::vigencia(db(), "otra"),
            std::unexpected(std::string("vigencia de una conversación inexistente: otra")));
  // A missing conversation stays an error here too, instead of passing for a plain false.
  EXPECT_EQ(orden::vigente(db(), "otra", 0),
            std::unexpected(std::string("vigencia de una conversación inexistente: otra")));
}

}  // namespace
