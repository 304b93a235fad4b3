// Channel ownership on the real schema: epochs, attribution of journal events, quarantine, owner changes, the
// watermark and the owner lookups of the pump.
#include <gtest/gtest.h>

#include "src/canal/bombeo.h"
#include "src/canal/dedup.h"
#include "src/canal/epoca.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using nlohmann::json;

struct EpocaVista {
  std::string agente;
  json seq_hasta;
  std::string estado;
  bool operator==(const EpocaVista&) const = default;
};
void PrintTo(const EpocaVista& e, std::ostream* os) { *os << e.agente << "/" << e.seq_hasta << "/" << e.estado; }

class Epocas : public testing::Test {
 protected:
  std::vector<EpocaVista> epocas() {
    std::vector<EpocaVista> v;
    for (const json& f : mundo::leer(db, "SELECT agente_id, seq_hasta, estado FROM dulvo_canal_epoca ORDER BY epoca")) {
      v.push_back({f["agente_id"].get<std::string>(), f["seq_hasta"], f["estado"].get<std::string>()});
    }
    return v;
  }
  json canal() { return mundo::leer(db, "SELECT * FROM dulvo_canal").front(); }
  // A owns the channel and is put in the bin; the one live agent B is then asked for as the new owner.
  void b_pedido_en_lugar_de_a() {
    mundo::agente(db, "A");
    mundo::canal(db, "A");
    mundo::a_la_papelera(db, "A");
    mundo::agente(db, "B");
    mundo::pedir_relevo(db, "B");
  }
  std::string agente_de(std::uint64_t seq, const std::string& dueno) {
    auto sellos = epoca::leer_sellos(db, dueno);
    if (!sellos) return "error: " + sellos.error();
    const auto a = epoca::atribuir(*sellos, seq, dueno);
    return a.agente_id + (a.huerfano ? " (huérfano)" : "");
  }

  prueba::StoreTemporal store;
  tl_db::DbOwner& db = store.db();
  const std::string ahora = "2026-12-16T08:00:00.000Z";
};

TEST_F(Epocas, EventsAreFiledUnderTheAgentThatOwnedTheChannelWhenTheyHappened) {
  // A owns the channel; a switch to B at the boundary 100; then the channel is unlinked and linked again to C, which
  // leaves B's epoch waiting to close.
  b_pedido_en_lugar_de_a();
  auto relevo = epoca::aplicar_relevo(db, 100, ahora);
  ASSERT_TRUE(relevo) << relevo.error();
  EXPECT_EQ(*relevo, (std::pair<std::string, std::string>{"A", "B"}));
  mundo::a_la_papelera(db, "B");
  mundo::agente(db, "C");
  mundo::escribir(db, "DELETE FROM dulvo_canal");
  mundo::canal(db, "C");
  ASSERT_EQ(epocas(),
            (std::vector<EpocaVista>{{"A", 100, "cerrada"}, {"B", nullptr, "por_cerrar"}, {"C", nullptr, "abierta"}}));

  auto sellos = epoca::leer_sellos(db, "C");
  ASSERT_TRUE(sellos) << sellos.error();
  EXPECT_TRUE(sellos->ausentes.empty());  // agents in the bin still exist
  EXPECT_EQ(agente_de(90, "C"), "A");
  EXPECT_EQ(agente_de(100, "C"), "A");
  EXPECT_EQ(agente_de(150, "C"), "B");
  EXPECT_EQ(agente_de(170, "C"), "B");

  auto sellado = epoca::sellar_frontera(db, 160, ahora);
  ASSERT_TRUE(sellado) << sellado.error();
  EXPECT_EQ(*sellado, 1u);
  EXPECT_EQ(epocas()[1], (EpocaVista{"B", 160, "cerrada"}));
  EXPECT_EQ(agente_de(90, "C"), "A");
  EXPECT_EQ(agente_de(150, "C"), "B");
  EXPECT_EQ(agente_de(170, "C"), "C");

  // Without any epoch every event is the current owner's.
  mundo::escribir(db, "DROP TABLE dulvo_canal_epoca");
  EXPECT_EQ(agente_de(90, "C"), "C");
}

TEST_F(Epocas, EventsOfAnAgentThatNoLongerExistsAreSetAsideOnce) {
  mundo::agente(db, "A");
  mundo::canal(db, "A");
  // Removing the owner removes its channel row; its epoch waits to close. The channel is then linked to B.
  mundo::escribir(db, "DELETE FROM dulvo_agentes WHERE id = 'A'");
  mundo::agente(db, "B");
  mundo::canal(db, "B");
  auto sellos = epoca::leer_sellos(db, "B");
  ASSERT_TRUE(sellos) << sellos.error();
  EXPECT_EQ(sellos->ausentes, std::vector<std::string>{"A"});
  EXPECT_EQ(agente_de(5, "B"), "A (huérfano)");

  const json record = {{"key", {{"remoteJid", "50688887777@s.whatsapp.net"}, {"id", "3EB0Q1"}}},
                       {"message", {{"conversation", "¿hay alguien?"}}}};
  auto primero = epoca::encuarentenar(db, "A", 5, "notify", record, ahora);
  ASSERT_TRUE(primero) << primero.error();
  EXPECT_TRUE(*primero);
  auto segundo = epoca::encuarentenar(db, "A", 5, "notify", record, ahora);
  ASSERT_TRUE(segundo) << segundo.error();
  EXPECT_FALSE(*segundo);
  const auto filas =
      mundo::leer(db, "SELECT agente_id, seq, clave, tipo, payload, motivo, recibido_en FROM dulvo_inbox_huerfano");
  ASSERT_EQ(filas.size(), 1u);
  EXPECT_EQ(filas[0], json({{"agente_id", "A"},
                            {"seq", 5},
                            {"clave", dedup::clave_dedup(record, "A")},
                            {"tipo", "notify"},
                            {"payload", record.dump()},
                            {"motivo", "el agente de la época ya no existe"},
                            {"recibido_en", ahora}}));
  EXPECT_EQ(mundo::leer(db, "SELECT count(*) AS n FROM dulvo_inbox")[0]["n"], 0);

  ASSERT_TRUE(epoca::sellar_frontera(db, 7, ahora));
  EXPECT_EQ(agente_de(5, "B"), "A (huérfano)");
  EXPECT_EQ(agente_de(8, "B"), "B");
}

TEST_F(Epocas, DamagedEpochTablesStopTheDrainBeforeAnyEventIsFiled) {
  mundo::agente(db, "A");
  mundo::canal(db, "A");
  EXPECT_EQ(agente_de(1, "X"), "error: el dueño corriente no es el de la época abierta: X vs. A");

  mundo::escribir(db, "DROP INDEX ux_dulvo_canal_epoca_abierta");
  mundo::escribir(db, "INSERT INTO dulvo_canal_epoca (agente_id, estado, abierta_en) VALUES ('A', 'abierta', ?)",
                  json::array({mundo::HORA}));
  EXPECT_EQ(agente_de(1, "A"), "error: el diario del canal tiene más de una época abierta: 2 filas");

  mundo::escribir(db, "DELETE FROM dulvo_canal_epoca");
  mundo::escribir(db, "INSERT INTO dulvo_canal_epoca (agente_id, estado, abierta_en) VALUES (?, 'por_cerrar', ?)",
                  json::array({json::array({65, 66}), mundo::HORA}));
  EXPECT_EQ(agente_de(1, "A"), "error: una época sin agente");
}

TEST_F(Epocas, ARequestedOwnerTakesOverOnlyWhenAvailable) {
  mundo::agente(db, "A");
  mundo::canal(db, "A");
  ASSERT_TRUE(epoca::marcar_confirmado(db, 40));
  mundo::a_la_papelera(db, "A");
  mundo::agente(db, "B", /*en_papelera=*/false, /*activo=*/false);

  // Nothing pending, or the current owner asked for again: nothing to do.
  EXPECT_EQ(*epoca::aplicar_relevo(db, 0, ahora), std::nullopt);
  mundo::pedir_relevo(db, "A");
  EXPECT_EQ(*epoca::relevo_pedido(db), std::nullopt);

  // An inactive agent does not take over; the request stays for the next boundary.
  mundo::pedir_relevo(db, "B");
  EXPECT_EQ(*epoca::relevo_pedido(db), (std::pair<std::string, std::string>{"A", "B"}));
  EXPECT_EQ(*epoca::aplicar_relevo(db, 0, ahora), std::nullopt);
  EXPECT_EQ(canal()["agente_pendiente"], "B");
  EXPECT_EQ(epocas(), (std::vector<EpocaVista>{{"A", nullptr, "abierta"}}));

  // Available: with an empty journal the open epoch closes at the watermark and the new owner's epoch opens.
  mundo::escribir(db, "UPDATE dulvo_agentes SET is_active = 1 WHERE id = 'B'");
  auto relevo = epoca::aplicar_relevo(db, 0, ahora);
  ASSERT_TRUE(relevo) << relevo.error();
  EXPECT_EQ(*relevo, (std::pair<std::string, std::string>{"A", "B"}));
  EXPECT_EQ(epocas(), (std::vector<EpocaVista>{{"A", 40, "cerrada"}, {"B", nullptr, "abierta"}}));
  const json c = canal();
  EXPECT_EQ(c["agente_id"], "B");
  EXPECT_TRUE(c["agente_pendiente"].is_null());
  EXPECT_TRUE(c["relevo_pedido_en"].is_null());
  EXPECT_EQ(c["updated_at"], ahora);
}

TEST_F(Epocas, EpochEndsNeverGoBackwards) {
  b_pedido_en_lugar_de_a();
  ASSERT_TRUE(epoca::aplicar_relevo(db, 90, ahora));
  // A later switch at a lower boundary, below the watermark too, closes at the earlier epoch's end.
  ASSERT_TRUE(epoca::marcar_confirmado(db, 40));
  mundo::a_la_papelera(db, "B");
  mundo::escribir(db, "UPDATE dulvo_agentes SET deleted_at = NULL WHERE id = 'A'");
  mundo::pedir_relevo(db, "A");
  ASSERT_TRUE(epoca::aplicar_relevo(db, 10, ahora));
  EXPECT_EQ(epocas(), (std::vector<EpocaVista>{{"A", 90, "cerrada"}, {"B", 90, "cerrada"}, {"A", nullptr, "abierta"}}));
}

TEST_F(Epocas, TheWatermarkOnlyRises) {
  mundo::agente(db, "A");
  mundo::canal(db, "A");
  const auto marca = [&] { return canal()["seq_confirmado"].get<std::int64_t>(); };
  ASSERT_TRUE(epoca::marcar_confirmado(db, 50));
  EXPECT_EQ(marca(), 50);
  ASSERT_TRUE(epoca::marcar_confirmado(db, 30));
  EXPECT_EQ(marca(), 50);
  const auto revision = db.revision_cambios();
  ASSERT_TRUE(epoca::marcar_confirmado(db, 0));
  EXPECT_EQ(marca(), 50);
  EXPECT_EQ(db.revision_cambios(), revision);
}

TEST_F(Epocas, TheOwnerLookup) {
  EXPECT_EQ(bombeo::dueno_del_canal(db).error(), "sin canal vinculado");
  mundo::agente(db, "A", /*en_papelera=*/false, /*activo=*/false);
  mundo::canal(db, "A");
  EXPECT_EQ(bombeo::dueno_del_canal(db).error(), "el agente vinculado no está disponible: A");
  mundo::escribir(db, "UPDATE dulvo_agentes SET is_active = 1");
  EXPECT_EQ(bombeo::dueno_del_canal(db), "A");
  mundo::escribir(db, "DROP TABLE dulvo_canal");
  EXPECT_EQ(bombeo::dueno_del_canal(db).error(), "sin esquema todavía");
}

TEST_F(Epocas, AnOwnerInTheBinHandsTheChannelToTheRequestedAgentBeforeAnyDrain) {
  // The interface allows one live agent: the old owner is in the bin before the new agent can exist and be asked for.
  b_pedido_en_lugar_de_a();
  ASSERT_TRUE(epoca::marcar_confirmado(db, 12));

  auto dueno = bombeo::dueno_del_canal(db);
  ASSERT_TRUE(dueno) << dueno.error();
  EXPECT_EQ(*dueno, "B");
  EXPECT_EQ(canal()["agente_id"], "B");
  EXPECT_TRUE(canal()["agente_pendiente"].is_null());
  EXPECT_EQ(epocas(), (std::vector<EpocaVista>{{"A", 12, "cerrada"}, {"B", nullptr, "abierta"}}));
  // What the drains confirmed stays the old owner's; what the journal still holds is the new owner's.
  EXPECT_EQ(agente_de(12, *dueno), "A");
  EXPECT_EQ(agente_de(13, *dueno), "B");
  EXPECT_EQ(bombeo::dueno_del_canal(db), "B");
}

TEST_F(Epocas, AnOwnerInTheBinWithoutAnAvailableSuccessorStaysUnavailable) {
  mundo::agente(db, "A");
  mundo::canal(db, "A");
  mundo::a_la_papelera(db, "A");
  mundo::agente(db, "B", /*en_papelera=*/true);
  mundo::pedir_relevo(db, "B");
  EXPECT_EQ(bombeo::dueno_del_canal(db).error(), "el agente vinculado no está disponible: A");
  EXPECT_EQ(canal()["agente_id"], "A");
  EXPECT_EQ(canal()["agente_pendiente"], "B");
  EXPECT_EQ(epocas(), (std::vector<EpocaVista>{{"A", nullptr, "abierta"}}));
}

TEST_F(Epocas, TheStoredOwnNumber) {
  prueba::HogarTemporal hogar;
  ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
  EXPECT_EQ(*bombeo::numero_propio_guardado(db), std::nullopt);
  EXPECT_FALSE(bombeo::recordar_numero_propio(db, "50688887777"));  // no channel row to write to
  mundo::agente(db, "A");
  mundo::canal(db, "A");
  EXPECT_EQ(*bombeo::numero_propio_guardado(db), std::nullopt);
  mundo::escribir(db, "UPDATE dulvo_canal SET numero_propio = ' 50688887777 '");
  EXPECT_EQ(*bombeo::numero_propio_guardado(db), "50688887777");
  EXPECT_FALSE(bombeo::recordar_numero_propio(db, "50688887777"));
  EXPECT_TRUE(bombeo::recordar_numero_propio(db, "50611112222"));
  EXPECT_EQ(canal()["numero_propio"], "50611112222");
  const std::string log = prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log");
  EXPECT_NE(log.find("evento=\"numero_propio_aprendido\" largo=11"), std::string::npos) << log;
  EXPECT_EQ(log.find("50611112222"), std::string::npos);
  // A store from before the column existed.
  mundo::escribir(db, "DROP TRIGGER dulvo_crm_hilos_entrante");
  mundo::escribir(db, "ALTER TABLE dulvo_canal DROP COLUMN numero_propio");
  EXPECT_EQ(*bombeo::numero_propio_guardado(db), std::nullopt);
}

}  // namespace
