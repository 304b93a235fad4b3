// The link pass on a real store and a real mailbox folder, with the CRM's side played by a second mailbox handle
// sealing under the same key: what the CRM's numbered messages do and how they are acknowledged, what a key missing
// from the keychain does to the link, and the bodies, numbering, acknowledgement and re-sending of opportunities.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "src/crm/crm_local.h"
#include "src/crm/enlace.h"
#include "src/enlace_crm/cuerpos.h"
#include "src/enlace_crm/ronda.h"
#include "src/seguimiento/salidas_crm.h"
#include "tests/apoyo/apoyo.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
// The moment passes run at unless told otherwise. The ages in the tests are measured from it: a
// pass at 12:10:00 sees messages deposited 600 seconds earlier.
constexpr std::string_view AHORA_RONDA = prueba_seguimiento::AHORA;

// Both ends use this key, and the CRM's handle receives it directly. It can therefore still read
// its folder after a test has emptied the keychain.
const std::string LLAVE_RONDA(64, 'a');

// The keychain in memory.
struct LlaveroEnMemoria : crm_local::Guardallaves {
  std::optional<std::string> llave;
  // Having no key is a successful read with an empty value, distinct from a keychain that fails.
  // The pass resets a paired link in the first case, so the two must not be mixed up.
  std::expected<std::optional<enlace::Secreto>, std::string> leer() override {
    if (!llave) return std::optional<enlace::Secreto>{};
    return std::optional<enlace::Secreto>{enlace::Secreto(*llave)};
  }
  std::expected<void, std::string> guardar(std::string_view l) override {
    llave = std::string(l);
    return {};
  }
  std::expected<void, std::string> borrar() override {
    llave.reset();
    return {};
  }
};

class RondaDelEnlace : public prueba_seguimiento::MundoSeguimiento {
 protected:
  // Must stay above the two mailboxes: members are initialised in declaration order, and both take
  // their path from it.
  prueba::DirTemporal dir;
  enlace::Buzon buzon{dir.ruta() / "enlace", false};
  // Opened on the same folder as buzon, with the flag that picks the CRM's side, so what one
  // deposits the other collects.
  enlace::Buzon crm{dir.ruta() / "enlace", true};
  LlaveroEnMemoria llavero;
  // Raised before each use and started far above the link's own count, which begins at 10, so the
  // two sides do not use the same number in these tests.
  std::uint64_t nonce_crm = 1000;

  // Every test starts paired, with the key in the keychain and nothing received yet; tests that
  // need another state overwrite it.
  void SetUp() override {
    MundoSeguimiento::SetUp();
    llavero.llave = LLAVE_RONDA;
    ASSERT_TRUE(crm.preparar());
    enlazado();
  }
  // Writes a complete link row, so fields not set here go back to their defaults, including the
  // outgoing count: the first deposit after it carries number 1. seq_entrada is the highest
  // message number already taken.
  void enlazado(std::int64_t seq_entrada = 0, std::int64_t nonce = 10) {
    crm_local::EstadoEnlace e;
    e.estado = "emparejado";
    e.huella = "h";
    e.idioma_ui = "pt";
    e.seq_entrada = seq_entrada;
    e.nonce = nonce;
    auto r = en_tx([&](tl_db::Conexion& c) { return crm_local::guardar_estado_en(c, e, AHORA_RONDA); });
    ASSERT_TRUE(r) << r.error();
  }
  // A failed read is reported and then replaced by a default state, so the caller can go on
  // without touching an absent value.
  crm_local::EstadoEnlace fila_del_enlace() {
    auto e = en_tx([](tl_db::Conexion& c) { return crm_local::estado_en(c); });
    EXPECT_TRUE(e) << e.error();
    return e.value_or(crm_local::EstadoEnlace{});
  }
  // Returns the path of the sealed file so a test can alter it afterwards.
  fs::path del_crm(std::uint64_t seq, const std::string& tipo, json cuerpo) {
    auto r = crm.depositar(LLAVE_RONDA, {.seq = seq, .tipo = tipo, .cuerpo = std::move(cuerpo), .enviado_at = "1"},
                           ++nonce_crm);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(fs::path());
  }
  // Runs one full pass. An error marks the test as failed and gives empty news, so the checks
  // after it still run.
  crm_local::Novedades pasada(std::string_view ahora = AHORA_RONDA) {
    auto n = crm_local::ronda(db(), buzon, llavero, ahora);
    EXPECT_TRUE(n) << n.error();
    return n.value_or(crm_local::Novedades{});
  }
  // What the CRM collects from its folder, by number.
  std::map<std::uint64_t, enlace::Mensaje> recoger() {
    std::map<std::uint64_t, enlace::Mensaje> r;
    // Reading from 0 returns everything in the folder. Each message must open with the shared key;
    // one that does not is reported and skipped.
    for (auto& e : crm.pendientes(LLAVE_RONDA, 0)) {
      auto* a = std::get_if<enlace::Recibido::Abierto>(&e);
      EXPECT_NE(a, nullptr);
      if (!a) continue;
      r[a->mensaje.seq] = a->mensaje;
      // Deleting the file is what collecting means here. No acknowledgement is written, so on its
      // own this plays a CRM that took the message and stayed silent.
      crm.borrar(a->ruta);
    }
    return r;
  }
  std::vector<std::string> nombres(const fs::path& carpeta) { return enlace::nombres_en(carpeta); }
  // Written straight into the table at revision 3, which is why the events in the tests end in
  // ":3". updated_at sets which row is older; the older one goes out first.
  void oportunidad_de_nube(const std::string& id, const std::string& updated_at = "2026-06-01T11:00:00.000Z") {
    ejecutar(
        "INSERT INTO dulvo_crm_oportunidades (id, canal, nube_conversacion_id, contacto_json, agente_id, motivo, "
        "resumen, productos, estado, revision, turno_id, created_at, updated_at) VALUES (?, 'instagram', ?, "
        "'{\"nombre\":\"Ana\",\"instagram_user_id\":\"ig_ana\",\"telefono\":\"\",\"whatsapp\":\"\",\"correo\":\"\","
        "\"facebook_user_id\":\"\"}', 'A', 'precio', 'quiere precio', '[\"mesa\",\"silla\"]', 'en_espera', 3, 't', "
        "?, ?)",
        json::array({id, "ig_" + id, updated_at, updated_at}));
  }
};

TEST_F(RondaDelEnlace, IncomingMessagesAreActedOnInOrderSetAsideOrTakenAndEachAcknowledged) {
  // Numbers run from 5 to 12 without 8, and the gap does not hold back the later ones.
  del_crm(5, "seguimiento_borrador",
          {{"plan_id", "p1"}, {"paso", 1}, {"texto", "Hola, ¿seguimos?"}, {"conversacion_id", "c1"}});
  del_crm(6, "abrir_conversacion", {{"canal", "tiktok"}, {"conversacion_id", "cv_1"}});
  // Has no conversation to open, so it adds no request, but it still counts as taken: it is
  // acknowledged and its file is not set aside.
  del_crm(7, "abrir_conversacion", {{"canal", "facebook"}});
  del_crm(9, "seguimiento_negativa", json::object());
  del_crm(10, "seguimiento_whatsapp", {{"plan_id", "p2"}});
  del_crm(11, "otra_cosa", json::object());
  del_crm(12, "abrir_conversacion", {{"canal", "instagram"}, {"conversacion_id", "  ig_7 "}});

  const auto n = pasada();

  // All seven count as received, the refused ones included.
  EXPECT_EQ(n.recibidos, 7u);
  // Only two of the three open requests survive. The channel "tiktok" comes out as "whatsapp", and
  // the blanks around "ig_7" are trimmed.
  EXPECT_EQ(n.pedidos_de_abrir, (std::vector<crm_local::Abrir>{{"whatsapp", "cv_1"}, {"instagram", "ig_7"}}));
  EXPECT_EQ(crm_local::a_json(n.pedidos_de_abrir.front()).dump(), R"({"canal":"whatsapp","conversacionId":"cv_1"})");
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM dulvo_crm_seguimientos WHERE plan_id = 'p1'"), 1);
  EXPECT_EQ(fila_del_enlace().seq_entrada, 12);
  // Refused messages are acknowledged too, since reading them again would end the same way.
  // Acknowledgements are sorted because the folder's order is not part of what is checked.
  auto acuses = crm.acuses(LLAVE_RONDA);
  std::ranges::sort(acuses);
  EXPECT_EQ(acuses, (std::vector<std::uint64_t>{5, 6, 7, 9, 10, 11, 12}));
  // The refused request, the refused denial and the unknown type stay aside; nothing else is left.
  EXPECT_EQ(nombres(buzon.entrada()),
            (std::vector<std::string>{enlace::nombre_numerado(9, "seguimiento_negativa") + ".rechazado",
                                      enlace::nombre_numerado(10, "seguimiento_whatsapp") + ".rechazado",
                                      enlace::nombre_numerado(11, "otra_cosa") + ".rechazado"}));
  EXPECT_EQ(veces("enlace_crm_pedido_invalido"), 1u);
  EXPECT_EQ(veces("enlace_crm_negativa_invalida"), 1u);
  EXPECT_EQ(veces("enlace_crm_tipo_desconocido"), 1u);
}

TEST_F(RondaDelEnlace, AMessageAlreadyTakenIsAcknowledgedAgainAndNotActedOn) {
  // The stored number equals that of the message about to arrive, the edge case: a message is new
  // only if its number is higher.
  enlazado(/*seq_entrada=*/4);
  del_crm(4, "abrir_conversacion", {{"canal", "web"}, {"conversacion_id", "w1"}});

  const auto n = pasada();

  EXPECT_EQ(n, crm_local::Novedades{});
  // The second acknowledgement serves a CRM that did not see the first. The file is removed and
  // the request to open w1 is not passed on.
  EXPECT_EQ(crm.acuses(LLAVE_RONDA), std::vector<std::uint64_t>{4});
  EXPECT_TRUE(nombres(buzon.entrada()).empty());
  EXPECT_EQ(fila_del_enlace().seq_entrada, 4);
}

TEST_F(RondaDelEnlace, ATamperedMessageIsSetAsideUnacknowledged) {
  const auto ruta = del_crm(3, "abrir_conversacion", {{"conversacion_id", "x"}});
  {
    std::ofstream f(ruta, std::ios::binary | std::ios::app);
    // One extra byte at the end is enough for the sealed file to fail its check.
    f << "x";
  }
  const auto n = pasada();
  EXPECT_EQ(n, crm_local::Novedades{});
  EXPECT_TRUE(crm.acuses(LLAVE_RONDA).empty());
  EXPECT_EQ(buzon.apartados(), 1u);
  // The count stays at 0, so an intact message sent again as number 3 would still be new.
  // Advancing it would make that one look like a repeat.
  EXPECT_EQ(fila_del_enlace().seq_entrada, 0);
  EXPECT_EQ(veces("enlace_crm_mensaje_alterado"), 1u);
}

TEST_F(RondaDelEnlace, TheCrmEndingTheLinkMidwayLeavesTheLaterMessagesAndSendsNothing) {
  // Waits to be sent, so the zero sendings below come from the end of the link and not from an
  // empty queue.
  oportunidad_de_nube("opo_1");
  del_crm(1, "abrir_conversacion", {{"conversacion_id", "a"}});
  del_crm(2, "desemparejado", json::object());
  del_crm(3, "abrir_conversacion", {{"conversacion_id", "b"}});

  const auto n = pasada();

  EXPECT_TRUE(n.estado_cambiado);
  // What was done before the link ended stands: the request from message 1 is still reported.
  EXPECT_EQ(n.pedidos_de_abrir.size(), 1u);
  EXPECT_EQ(n.enviados, 0u);
  EXPECT_EQ(fila_del_enlace().estado, "sin_emparejar");
  EXPECT_FALSE(llavero.llave);
  // Message 2 was consumed and 3 was not read, so the pass stopped right at the notice.
  EXPECT_EQ(nombres(buzon.entrada()), std::vector<std::string>{enlace::nombre_numerado(3, "abrir_conversacion")});
  // Only the first message got its acknowledgement; nothing was deposited for the CRM.
  EXPECT_EQ(crm.acuses(LLAVE_RONDA), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(recoger().empty());
}

TEST_F(RondaDelEnlace, APairedLinkWhoseKeyIsGoneIsResetKeepingLanguageAndNonce) {
  // The row still says paired, but without the key nothing can be opened or sealed, so the pass
  // cannot go on.
  llavero.llave.reset();
  del_crm(1, "abrir_conversacion", {{"conversacion_id", "a"}});

  const auto n = pasada();

  EXPECT_TRUE(n.estado_cambiado);
  const auto e = fila_del_enlace();
  EXPECT_EQ(e.estado, "sin_emparejar");
  EXPECT_EQ(e.idioma_ui, "pt");
  // The count of numbers used is kept through the reset, so a later pairing continues from 10 and
  // does not start over; the fingerprint of the lost pairing is cleared.
  EXPECT_EQ(e.nonce, 10);
  EXPECT_EQ(e.huella, "");
  EXPECT_EQ(veces("enlace_crm_sin_llave"), 1u);
  EXPECT_EQ(nombres(buzon.entrada()).size(), 1u);
}

TEST_F(RondaDelEnlace, AnUnpairedLinkOnlyMarksItsPresence) {
  // A default state is an unpaired one. The key stays in the keychain, which shows that the row,
  // not the key, decides whether the link works.
  ASSERT_TRUE(en_tx([](tl_db::Conexion& c) { return crm_local::guardar_estado_en(c, {}, AHORA_RONDA); }));
  del_crm(1, "abrir_conversacion", {{"conversacion_id", "a"}});
  EXPECT_EQ(pasada(), crm_local::Novedades{});
  // The presence mark is written even while unpaired; the waiting message is neither read nor
  // removed.
  EXPECT_TRUE(buzon.presencia_de(false).has_value());
  EXPECT_EQ(nombres(buzon.entrada()).size(), 1u);
}

TEST_F(RondaDelEnlace, OpportunitiesGoOutNumberedAreDeliveredOnAcknowledgementAndResentWhenCollectedSilently) {
  oportunidad_de_nube("opo_1", "2026-06-01T11:00:00.000Z");
  oportunidad_de_nube("opo_2", "2026-06-01T11:30:00.000Z");

  // Deposits both rows at 12:00:00 as numbers 1 and 2, the older one first.
  auto n = pasada();
  EXPECT_EQ(n.enviados, 2u);
  // Still in the CRM's folder: never sent again, however old.
  EXPECT_EQ(pasada("2026-06-02T12:00:00.000Z").enviados, 0u);
  auto llegados = recoger();
  ASSERT_EQ(llegados.size(), 2u);
  const auto& primero = llegados.at(1);
  EXPECT_EQ(primero.tipo, "oportunidad");
  // The keys come out in alphabetical order. A cloud contact gains an empty id, since it has no
  // local contact, and the event joins the row's id with its revision, so "opo_1:3" names this
  // exact content.
  EXPECT_EQ(primero.cuerpo.dump(),
            R"({"agente":{"id":"A","nombre":"Agente A"},"canal":"instagram","contacto":{"correo":"",)"
            R"("facebook_user_id":"","id":"","instagram_user_id":"ig_ana","nombre":"Ana","telefono":"",)"
            R"("whatsapp":""},"conversacion_id":"ig_opo_1","emisor":"","emisor_hilo":"","evento":"opo_1:3",)"
            R"("moneda":"","motivo":"precio","permiso":null,"productos":["mesa","silla"],"referencia":"opo_1",)"
            R"("registrada_at":"2026-06-01T11:00:00.000Z","resumen":"quiere precio","ultimo_mensaje_at":"",)"
            R"("valor_texto":""})");
  EXPECT_EQ(llegados.at(2).cuerpo["evento"], "opo_2:3");

  // The CRM acknowledges the first only; the second was collected and waits for its acknowledgement.
  ASSERT_TRUE(crm.acusar(LLAVE_RONDA, 1, ++nonce_crm));
  // Exactly 600 seconds have passed since the deposit, which is still within the wait; the limit
  // is crossed only above it.
  n = pasada("2026-06-01T12:10:00.000Z");
  EXPECT_EQ(n.entregados, 1u);
  EXPECT_EQ(n.enviados, 0u);
  EXPECT_EQ(columna("SELECT estado FROM dulvo_crm_oportunidades WHERE id = 'opo_1'", json::array()), "entregada");
  EXPECT_EQ(columna("SELECT estado FROM dulvo_crm_oportunidades WHERE id = 'opo_2'", json::array()), "enviada");

  // 601 seconds after it was deposited, it goes out again under a new number with the same event.
  n = pasada("2026-06-01T12:10:01.000Z");
  EXPECT_EQ(n.enviados, 1u);
  EXPECT_EQ(veces("enlace_crm_sin_acuse"), 1u);
  llegados = recoger();
  ASSERT_EQ(llegados.size(), 1u);
  EXPECT_EQ(llegados.begin()->first, 3u);
  EXPECT_EQ(llegados.begin()->second.cuerpo["evento"], "opo_2:3");
  const auto e = fila_del_enlace();
  // Three deposits in all, two at first and one repeat: the outgoing number went from 0 to 3 and
  // the nonce from 10 to 13.
  EXPECT_EQ(e.seq_salida, 3);
  EXPECT_EQ(e.nonce, 13);
}

TEST_F(RondaDelEnlace, AFailedDepositPutsItsRowBackAndStopsThatKindOnly) {
  oportunidad_de_nube("opo_1", "2026-06-01T11:00:00.000Z");
  oportunidad_de_nube("opo_2", "2026-06-01T11:30:00.000Z");
  // A follow-up message of another kind, queued to show that a failure among the opportunities
  // does not hold it back.
  ASSERT_TRUE(en_tx([](tl_db::Conexion& c) {
    return crm_seguimiento::encolar_salida_en(c, "seguimiento_permiso", "permiso:x", json{{"permiso", "si"}},
                                              AHORA_RONDA);
  }));
  // A folder where the first opportunity's file would go: its deposit fails.
  fs::create_directories(buzon.salida() / enlace::nombre_numerado(1, "oportunidad"));

  const auto n = pasada();

  EXPECT_EQ(n.enviados, 1u);
  // One failure is logged and not two: the second opportunity was not tried after the first
  // failed.
  EXPECT_EQ(veces("enlace_crm_no_depositado"), 1u);
  // Each row is waiting again without a number, ready for the next pass.
  EXPECT_EQ(leer("SELECT id, estado, seq FROM dulvo_crm_oportunidades ORDER BY id"),
            (tl_db::Filas{{{"id", "opo_1"}, {"estado", "en_espera"}, {"seq", nullptr}},
                          {{"id", "opo_2"}, {"estado", "en_espera"}, {"seq", nullptr}}}));
  // The failed deposit used up number 1, which is not handed out again, so the follow-up message
  // goes out as number 2.
  EXPECT_EQ(columna("SELECT seq FROM dulvo_crm_salidas", json::array()), 2);
}

TEST_F(RondaDelEnlace, BodiesOfALocalOpportunityAndOfItsFact) {
  // A phone made only of blanks counts as empty, and the body then gives the conversation's
  // identifier, "c1", as the telephone.
  ejecutar("UPDATE dulvo_contactos SET phone = '   ', name = 'Rosa', email = 'r@x.com' WHERE id = 'ct_c1'");
  ejecutar(
      "INSERT INTO dulvo_crm_oportunidades (id, canal, conversacion_id, contacto_id, agente_id, motivo, estado, "
      "turno_id, created_at, updated_at) VALUES ('opo_9', 'whatsapp', 'c1', 'ct_c1', 'A', 'compra', 'en_espera', "
      "'t', ?, ?)",
      json::array({AHORA_RONDA, AHORA_RONDA}));
  // The time of this incoming message is what the body reports as ultimo_mensaje_at.
  entrante("m1", "c1", 1, "2026-06-01T09:00:00.000Z");
  auto c = en_tx([&](tl_db::Conexion& conn) -> std::expected<json, std::string> {
    auto o = crm_local::oportunidad(conn, "opo_9");
    // A failed read and an absent row both end as an error, so the body is built only from a row
    // that exists.
    if (!o || !*o) return std::unexpected("sin oportunidad");
    return crm_local::cuerpo(conn, **o);
  });
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ((*c)["contacto"], (json{{"correo", "r@x.com"},
                                    {"facebook_user_id", ""},
                                    {"id", "ct_c1"},
                                    {"instagram_user_id", ""},
                                    {"nombre", "Rosa"},
                                    {"telefono", "c1"},
                                    {"whatsapp", ""}}));
  EXPECT_EQ((*c)["conversacion_id"], "c1");
  EXPECT_EQ((*c)["ultimo_mensaje_at"], "2026-06-01T09:00:00.000Z");
  // The insert sets no revision, so the column's default of 1 appears in the event.
  EXPECT_EQ((*c)["evento"], "opo_9:1");
  // Counts the top-level fields, so one added to or lost from the body is noticed even though only
  // a few are compared here.
  EXPECT_EQ(c->size(), 16u);

  // Built by hand and not stored: cuerpo_hecho uses the fact as given and looks up only its
  // opportunity, from which the agent, channel and conversation come.
  crm_local::HechoGuardado h{.id = "h_1",
                             .oportunidad_id = "opo_9",
                             .hecho = "cita",
                             .detalle = "lunes",
                             .estado = "en_espera",
                             .seq = {},
                             .enviada_at = {}};
  auto ch = en_tx([&](tl_db::Conexion& conn) { return crm_local::cuerpo_hecho(conn, h); });
  ASSERT_TRUE(ch) << ch.error();
  EXPECT_EQ(ch->dump(), R"({"agente":{"id":"A","nombre":"Agente A"},"canal":"whatsapp","conversacion_id":"c1",)"
                        R"("detalle":"lunes","evento":"hecho:h_1","hecho":"cita","referencia":"opo_9"})");
  // A fact cannot be described without its opportunity, so a reference that leads nowhere is an
  // error and not a body with gaps.
  h.oportunidad_id = "opo_borrada";
  auto sin = en_tx([&](tl_db::Conexion& conn) { return crm_local::cuerpo_hecho(conn, h); });
  ASSERT_FALSE(sin);
  EXPECT_EQ(sin.error(), "el hecho no tiene oportunidad");
}

TEST_F(RondaDelEnlace, SecondsBetweenTwoTimesAreWholeAndExact) {
  struct Caso {
    std::string antes, despues;
    std::optional<std::int64_t> s;
  };
  // The fraction is dropped, not rounded: 600.999 seconds give 600, so a message is not sent again
  // before a full 601. A later first time gives a negative number, and a text that is not a time
  // gives no value, without an error.
  const std::vector<Caso> casos = {
      {"2026-06-01T12:00:00.000Z", "2026-06-01T12:10:00.000Z", 600},
      {"2026-06-01T12:00:00.000Z", "2026-06-01T12:10:01.000Z", 601},
      {"2026-06-01T12:00:00.000Z", "2026-06-01T12:10:00.999Z", 600},
      {"2026-06-01T12:10:01.000Z", "2026-06-01T12:00:00.000Z", -601},
      {"no es hora", "2026-06-01T12:00:00.000Z", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.antes + " -> " + c.despues);
    auto s = en_tx([&](tl_db::Conexion& conn) -> std::expected<std::optional<std::int64_t>, std::string> {
      return crm_local::segundos_entre(conn, c.antes, c.despues);
    });
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, c.s);
  }
}

TEST_F(RondaDelEnlace, AnUnpairingIsFinishedOnceItsNoticeIsDepositedAndRetriedWhileItCannotBe) {
  crm_local::EstadoEnlace e = fila_del_enlace();
  // The state between asking to unpair and the CRM having been told. The notice goes out with the
  // stored outgoing number, 4, and not with the next one.
  e.estado = "revocando";
  e.seq_salida = 4;
  ASSERT_TRUE(en_tx([&](tl_db::Conexion& c) { return crm_local::guardar_estado_en(c, e, AHORA_RONDA); }));
  // A folder where the notice's file would go: the deposit fails and nothing else happens.
  const auto estorbo = buzon.salida() / enlace::nombre_numerado(4, "desemparejado");
  fs::create_directories(estorbo);
  // Nothing changes while the notice cannot be deposited: the state remains "revocando", so the
  // next pass tries again, and no event of the link is logged.
  EXPECT_EQ(pasada(), crm_local::Novedades{});
  EXPECT_EQ(fila_del_enlace().estado, "revocando");
  EXPECT_EQ(bitacora().find("enlace_crm"), std::string::npos);

  fs::remove(estorbo);
  // The key is erased only once the notice is in the folder, since sealing the notice needs it.
  // Erasing it earlier would leave the CRM without word of the unpairing.
  EXPECT_TRUE(pasada().estado_cambiado);
  EXPECT_EQ(fila_del_enlace().estado, "sin_emparejar");
  EXPECT_FALSE(llavero.llave);
  const auto llegados = recoger();
  ASSERT_EQ(llegados.size(), 1u);
  EXPECT_EQ(llegados.begin()->first, 4u);
  EXPECT_EQ(llegados.begin()->second.tipo, "desemparejado");
}

TEST_F(RondaDelEnlace, AnOpportunityChangedAfterListingIsSkippedAndSentNextPassWithItsNewContent) {
  oportunidad_de_nube("opo_1", "2026-06-01T11:00:00.000Z");
  oportunidad_de_nube("opo_2", "2026-06-01T11:30:00.000Z");
  // The first one's reservation changes the second after the pass listed it.
  ejecutar(
      "CREATE TRIGGER cambia_la_segunda AFTER UPDATE OF estado ON dulvo_crm_oportunidades WHEN NEW.id = 'opo_1' "
      "AND NEW.estado = 'enviada' BEGIN UPDATE dulvo_crm_oportunidades SET revision = revision + 1, resumen = "
      "'ahora quiere dos' WHERE id = 'opo_2'; END");
  // The pass reserves a row only if it still has the revision it was listed with, so opo_2 is left
  // alone and its old content is not sent.
  EXPECT_EQ(pasada().enviados, 1u);
  EXPECT_EQ(columna("SELECT estado FROM dulvo_crm_oportunidades WHERE id = 'opo_2'", json::array()), "en_espera");
  EXPECT_EQ(pasada().enviados, 1u);
  const auto llegados = recoger();
  ASSERT_EQ(llegados.size(), 2u);
  // Number 2 shows that the skipped row used none in the first pass, and the event carries the new
  // revision.
  EXPECT_EQ(llegados.at(2).cuerpo["evento"], "opo_2:4");
  EXPECT_EQ(llegados.at(2).cuerpo["resumen"], "ahora quiere dos");
}

TEST_F(RondaDelEnlace, AFollowUpResultGoesOutWithItsKeyIsDeliveredOnAcknowledgementAndResentWhenCollectedSilently) {
  const json resultado = {
      {"mensaje_id", "m_9"}, {"paso", 1}, {"plan_id", "p1"}, {"resultado", "enviado"}, {"tipo", "envio"}};
  ASSERT_TRUE(en_tx([&](tl_db::Conexion& c) {
    // The key given on queueing travels as the body's event. It does not depend on the message
    // number, so the CRM can tell a repeat from a new result.
    return crm_seguimiento::encolar_salida_en(c, "seguimiento_resultado", "resultado:p1:1:envio", resultado,
                                              AHORA_RONDA);
  }));
  EXPECT_EQ(pasada().enviados, 1u);
  auto llegados = recoger();
  ASSERT_EQ(llegados.size(), 1u);
  EXPECT_EQ(llegados.at(1).tipo, "seguimiento_resultado");
  EXPECT_EQ(llegados.at(1).cuerpo["mensaje_id"], "m_9");
  EXPECT_EQ(llegados.at(1).cuerpo["evento"], "resultado:p1:1:envio");

  // Collected without an acknowledgement: still in flight at 600 s, out again under a new number at 601 s.
  EXPECT_EQ(pasada("2026-06-01T12:10:00.000Z").enviados, 0u);
  // Follow-up messages obey the same limit as opportunities, and the repeat gets number 2 while
  // its event stays the same.
  EXPECT_EQ(pasada("2026-06-01T12:10:01.000Z").enviados, 1u);
  llegados = recoger();
  ASSERT_EQ(llegados.size(), 1u);
  EXPECT_EQ(llegados.begin()->first, 2u);
  EXPECT_EQ(llegados.begin()->second.cuerpo["evento"], "resultado:p1:1:envio");

  // The acknowledgement must name the latest number: the row now carries 2, and that is what the
  // pass matches to mark it delivered.
  ASSERT_TRUE(crm.acusar(LLAVE_RONDA, 2, ++nonce_crm));
  EXPECT_EQ(pasada("2026-06-01T12:10:02.000Z").entregados, 1u);
  EXPECT_EQ(columna("SELECT estado FROM dulvo_crm_salidas", json::array()), "entregada");
}

}  // namespace
