/*
 * Checks how pending inbox events become the burst that a turn answers. Provider marks are parsed
 * first, and each event then takes its own mark or the last one before it, which gives an order
 * that can differ from arrival. The store tests read the burst of one customer, measure the
 * silence since its last event, and cover events with the turn that answered them. Covering is
 * what takes an event out of later bursts, so it must change each row at most once and leave
 * nothing behind when it fails.
 */
#include <gtest/gtest.h>

#include "src/cola/rafaga.h"
#include "tests/cola/mundo_cola.h"

namespace {

using nlohmann::json;
using prueba_cola::Evento;
using prueba_cola::MundoCola;

class Rafagas : public MundoCola {
 protected:
  // The base set-up has to run first, since the conversation is written into the store it
  // prepares.
  void SetUp() override {
    MundoCola::SetUp();
    conversacion("c1");
  }
  // Joins id and position, as in "C@1", so one comparison checks both the order and the numbering.
  std::vector<std::string> orden_de(const std::vector<orden::Turno>& r) {
    std::vector<std::string> ids;
    for (const auto& t : r) ids.push_back(t.id + "@" + std::to_string(t.posicion));
    return ids;
  }
};

TEST(MarcaDeTiempo, EnterosYTextosConSignoOpcional) {
  struct Caso {
    json valor;
    std::optional<std::int64_t> esperado;
  };
  // A text may carry one sign and then needs digits to its end; blanks are not trimmed. The limit
  // is the signed 64-bit range: 2^63 is refused both as a number and as text, while its negative
  // is the lowest value accepted. 1.5 is refused rather than cut to 1.
  const std::vector<Caso> casos = {
      {100, 100},
      {-5, -5},
      {json(std::uint64_t{1} << 63), std::nullopt},
      {"+12", 12},
      {"-12", -12},
      {"12", 12},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"", std::nullopt},
      {1.5, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(orden::marca_de_tiempo(c.valor), c.esperado) << c.valor.dump();
}

TEST(OrdenDeRafaga, CadaEventoTomaLaUltimaMarcaAnterior) {
  struct Caso {
    const char* nombre;
    std::vector<std::optional<std::int64_t>> marcas;  // in arrival order
    std::vector<std::size_t> esperado;                // arrival indexes in burst order
  };
  // In the first row the marks 100, none, 90 become 100, 100, 90, so the last arrival goes first
  // and the unmarked one stays behind the event it inherited from. An unmarked event with nothing
  // before it has no mark to take and sorts ahead of any marked one.
  const std::vector<Caso> casos = {
      {"sin marca hereda la anterior", {100, std::nullopt, 90}, {2, 0, 1}},
      {"iguales conservan la llegada", {5, 5, 5}, {0, 1, 2}},
      {"la primera sin marca va delante", {std::nullopt, 1, std::nullopt}, {0, 1, 2}},
      {"negativas antes que positivas", {3, -3}, {1, 0}},
  };
  for (const auto& c : casos) {
    std::vector<orden::Turno> turnos;
    for (std::size_t i = 0; i < c.marcas.size(); ++i) {
      orden::Turno t;
      // The id is the arrival index, so it can be read back as a number after sorting.
      t.id = std::to_string(i);
      t.provider_timestamp = c.marcas[i];
      turnos.push_back(t);
    }
    orden::ordenar(turnos);
    std::vector<std::size_t> visto;
    for (std::size_t i = 0; i < turnos.size(); ++i) {
      visto.push_back(std::stoul(turnos[i].id));
      // Positions are renumbered from 1 in the sorted order.
      EXPECT_EQ(turnos[i].posicion, i + 1) << c.nombre;
    }
    EXPECT_EQ(visto, c.esperado) << c.nombre;
  }
}

TEST_F(Rafagas, LeeSoloLoPendienteDelClienteEnElOrdenEnQueEscribio) {
  conversacion("c2");
  evento({.id = "A", .provider_timestamp = "100"});
  evento({.id = "B"});
  evento({.id = "C", .provider_timestamp = 90});
  evento({.id = "descartado", .estado = "discarded"});
  evento({.id = "fallido", .estado = "failed"});
  evento({.id = "propio", .from_me = 1});
  evento({.id = "otra", .conversacion = "c2"});
  // Its mark is usable although its payload is not JSON, so it must still be placed, after the
  // others.
  evento({.id = "roto", .provider_timestamp = "+200", .payload = "{no es json"});
  evento({.id = "cubierto"});
  // An event already covered by a turn is no longer pending, even though its state was not
  // touched.
  mundo::escribir(db(), "UPDATE dulvo_inbox SET covered_by = 't_x' WHERE id = 'cubierto'");

  const auto r = orden::rafaga(db(), "A", prueba_cola::jid_de("c1"));
  ASSERT_TRUE(r) << r.error();
  // B has no mark and takes 100 from A, which gives C 90, A 100, B 100 and roto 200.
  EXPECT_EQ(orden_de(*r), (std::vector<std::string>{"C@1", "A@2", "B@3", "roto@4"}));
  EXPECT_EQ((*r)[1].texto, "texto de A");
  EXPECT_EQ((*r)[1].provider_event_id, "ev-A");
  EXPECT_EQ((*r)[1].provider_timestamp, 100);
  EXPECT_EQ((*r)[3].payload, nullptr) << "an unreadable payload stays in the burst";
  EXPECT_EQ((*r)[3].texto, std::nullopt);
  // llegada still tells the arrival order after sorting, here that A came before B.
  EXPECT_LT((*r)[1].llegada, (*r)[2].llegada);

  // This reader works on a connection the caller already holds, hence with_conn around it.
  const auto ids = db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& conn) {
    return orden::filas_pendientes_en(conn, "A", prueba_cola::jid_de("c1"));
  });
  ASSERT_TRUE(ids) << ids.error();
  // Unlike the burst, C stays third here: the marks play no part in this list.
  EXPECT_EQ(*ids, (std::vector<std::string>{"A", "B", "C", "roto"})) << "arrival order";
}

TEST_F(Rafagas, ElSilencioYaObservadoSeCuentaDesdeElUltimoEventoRecibido) {
  const std::string jid = prueba_cola::jid_de("c1");
  EXPECT_EQ(orden::silencio_ya_observado(db(), "A", jid, "2026-12-16T07:00:10.000Z"), 0u) << "empty burst";
  evento({.id = "1", .received_at = "2026-12-16T07:00:00.000Z"});
  evento({.id = "2", .received_at = "2026-12-16T07:00:04.000Z"});
  evento({.id = "tarde", .estado = "discarded", .received_at = "2026-12-16T07:00:09.000Z"});
  // Counted from 07:00:04, the last pending event, which gives 6000 ms. Counting the discarded one
  // at 07:00:09 would give 1000.
  EXPECT_EQ(orden::silencio_ya_observado(db(), "A", jid, "2026-12-16T07:00:10.000Z"), 6000u);
  // The clock reads three seconds before the last event; the unsigned result stays at 0 instead of
  // wrapping around.
  EXPECT_EQ(orden::silencio_ya_observado(db(), "A", jid, "2026-12-16T07:00:01.000Z"), 0u) << "a later event";
}

TEST_F(Rafagas, CubrirMarcaUnaVezYCuentaLoQueCambio) {
  for (const char* id : {"1", "2", "3"}) evento({.id = id});
  mundo::escribir(db(), "UPDATE dulvo_inbox SET covered_by = 't_otro' WHERE id = '2'");
  // Asked for two rows, it reports one, because row 2 already belongs to another turn and keeps
  // it.
  EXPECT_EQ(orden::cubrir(db(), {"1", "2"}, "t_mio", "2026-12-16T08:00:00.000Z"), 1u);
  EXPECT_EQ(columna("SELECT covered_by FROM dulvo_inbox WHERE id = ?", json::array({"1"})), "t_mio");
  EXPECT_EQ(columna("SELECT updated_at FROM dulvo_inbox WHERE id = ?", json::array({"1"})), "2026-12-16T08:00:00.000Z");
  EXPECT_EQ(columna("SELECT covered_by FROM dulvo_inbox WHERE id = ?", json::array({"2"})), "t_otro");

  EXPECT_EQ(orden::cubrir(db(), {}, "t_mio", "t"), 0u);
  // Blanks, including the no-break space, do not name a turn. This is an error and not a zero
  // count, and row 3 stays uncovered.
  EXPECT_EQ(orden::cubrir(db(), {"3"}, " \t\u00a0", "t"),
            std::unexpected(std::string("cubrir sin turno: el vínculo causal necesita a quién apuntar")));
  EXPECT_EQ(columna("SELECT covered_by FROM dulvo_inbox WHERE id = ?", json::array({"3"})), nullptr);
}

TEST_F(Rafagas, UnaCoberturaQueFallaAMitadNoDejaNada) {
  for (const char* id : {"1", "2"}) evento({.id = id});
  // The trigger aborts on row 2 alone, so row 1 could be written if the rows were not saved
  // together.
  mundo::escribir(db(),
                  "CREATE TRIGGER rompe BEFORE UPDATE ON dulvo_inbox WHEN NEW.id = '2' "
                  "BEGIN SELECT RAISE(ABORT, 'no'); END");
  const auto r = orden::cubrir(db(), {"1", "2"}, "t_mio", "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("cubrir: ", 0), 0u) << r.error();
  // Row 1 is still uncovered: both rows are covered or neither is.
  EXPECT_EQ(columna("SELECT covered_by FROM dulvo_inbox WHERE id = ?", json::array({"1"})), nullptr);
}

}  // namespace
