#include <gtest/gtest.h>

#include "src/cola/rafaga.h"
#include "src/cola/siembra.h"
#include "tests/cola/mundo_cola.h"

namespace {

using nlohmann::json;
using prueba_cola::MundoCola;

class PlanDeConsultas : public MundoCola {
 protected:
  std::vector<std::string> plan(std::string_view sql, const json& params) {
    std::vector<std::string> pasos;
    for (const auto& f : mundo::leer(db(), "EXPLAIN QUERY PLAN " + std::string(sql), params)) {
      pasos.push_back(f.value("detail", ""));
    }
    return pasos;
  }
};

// Both statements run on every pump cycle or every pause of a wait: the inbox is reached through an index, never
// read whole.
TEST_F(PlanDeConsultas, LaRafagaYLaSiembraLleganAlBuzonPorUnIndice) {
  struct Caso {
    const char* nombre;
    std::string sql;
    json params;
  };
  const std::vector<Caso> casos = {
      {"rafaga", orden::sql_rafaga(), orden::parametros_rafaga("A", "c1@s.whatsapp.net")},
      {"siembra", std::string(cola::SQL_PENDIENTES), json::array({"A", "discarded", "failed"})},
  };
  for (const auto& c : casos) {
    const auto pasos = plan(c.sql, c.params);
    std::string todo;
    bool por_indice = false;
    for (const auto& p : pasos) {
      todo += p + "\n";
      const bool del_buzon = p.find(" dulvo_inbox ") != std::string::npos || p.find(" i ") != std::string::npos ||
                             p.ends_with(" i") || p.ends_with(" dulvo_inbox");
      if (!del_buzon) continue;
      EXPECT_EQ(p.rfind("SCAN", 0), std::string::npos) << c.nombre << ": " << p;
      if (p.find("INDEX") != std::string::npos) por_indice = true;
    }
    EXPECT_TRUE(por_indice) << c.nombre << "\n" << todo;
  }
}

// A waiting reply re-reads its burst every pause: each of the three burst statements goes straight to the
// conversation's rows by agent and JID, in arrival order, with no sort of its own.
TEST_F(PlanDeConsultas, LaRafagaBuscaPorAgenteYJidSinOrdenarAparte) {
  const json params = orden::parametros_rafaga("A", "c1@s.whatsapp.net");
  json silencio = json::array({"2026-01-01T00:00:00.000Z"});
  for (const auto& p : params) silencio.push_back(p);
  struct Caso {
    const char* nombre;
    std::string sql;
    json params;
  };
  const std::vector<Caso> casos = {
      {"rafaga", orden::sql_rafaga(), params},
      {"silencio", orden::sql_silencio(), silencio},
      {"pendientes", orden::sql_pendientes(), params},
  };
  for (const auto& c : casos) {
    const auto pasos = plan(c.sql, c.params);
    std::string todo;
    for (const auto& p : pasos) todo += p + "\n";
    ASSERT_EQ(pasos.size(), 1u) << c.nombre << "\n" << todo;
    EXPECT_EQ(pasos[0], "SEARCH dulvo_inbox USING INDEX dulvo_inbox_rafaga (agente_id=? AND remote_jid=?)") << c.nombre;
  }
}

// Led by the conversations, the seeding would read the agent's whole inbox once per conversation.
TEST_F(PlanDeConsultas, LaSiembraRecorreElBuzonUnaSolaVez) {
  const auto pasos = plan(cola::SQL_PENDIENTES, json::array({"A", "discarded", "failed"}));
  std::size_t buzon = pasos.size();
  std::size_t conversaciones = pasos.size();
  for (std::size_t k = 0; k < pasos.size(); ++k) {
    if (pasos[k].starts_with("SEARCH i ")) buzon = k;
    if (pasos[k].starts_with("SEARCH c ")) conversaciones = k;
  }
  ASSERT_LT(buzon, pasos.size());
  EXPECT_LT(buzon, conversaciones);
}

}  // namespace
