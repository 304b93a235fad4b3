// Skill notices by e-mail and the notice worker's cycle, on a real store with a real SMTP server (aiosmtpd) and the
// scripted raw peer for a link that breaks before or after the message data.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "src/correo/cuenta.h"
#include "src/habilidades/avisos_obrero.h"
#include "tests/correo/pares.h"
#include "tests/habilidades/mundo_avisos.h"

namespace {

using correo::Seguridad;
using nlohmann::json;
using prueba_avisos::MundoAvisos;
using prueba_avisos::T0;
using prueba_correo::Par;

// Both saving the account and preparing its envelope use this one key; with two different keys the
// stored password could not be read back.
constexpr std::string_view MAESTRA_AVISOS = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char* CLAVE_CUENTA = "clave-del-negocio";
// The address from SetUp once trimmed and lower-cased. Rows are looked up by this form, so a
// destination stored as typed would not be found.
const std::string DUENO = "dueno@negocio.cr";
const std::string EV = "p:pedido_creado";

// The text of a saved message: its base64 body after the headers, decoded.
std::string texto_del_mensaje(const std::string& eml) {
  // Line breaks are dropped before decoding because the base64 body is wrapped over several lines.
  // A message without the blank line after its headers, or with a body that does not decode, gives
  // an empty string.
  const auto p = eml.find("\r\n\r\n");
  std::string b64;
  for (char c : eml.substr(p == std::string::npos ? eml.size() : p + 4)) {
    if (c != '\r' && c != '\n') b64 += c;
  }
  return base64::decodificar(b64).value_or("");
}

// A store time `segundos` after T0.
std::string mas(int segundos) {
  // Counts from 10:00:00, so 299 gives 10:04:59 and 3600 gives 11:00:00. The day is fixed and does
  // not carry over: `segundos` must stay below 50400, which would be hour 24.
  const int h = 10 + segundos / 3600, m = (segundos / 60) % 60, s = segundos % 60;
  char b[32];
  std::snprintf(b, sizeof b, "2026-12-17T%02d:%02d:%02d.000Z", h, m, s);
  return b;
}

// Runs the notice cycle with everything outside it under the test's control: two clocks, a booking
// refresh that can be made to fail, and counters for refreshes and envelopes. Delivery itself is
// real and goes to whichever peer the test starts.
class CorreoAvisos : public MundoAvisos {
 protected:
  // The certificates are made once for the whole suite and shared by its tests, hence the static
  // pointer.
  static void SetUpTestSuite() { certs_ = new prueba_correo::Certificados(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void SetUp() override {
    MundoAvisos::SetUp();
    ajustes({"Dueno@Negocio.CR "}, json::array());
  }
  void cuenta_en(std::uint16_t puerto, Seguridad seguridad) {
    // A failed ASSERT leaves this helper only; the calling test goes on without an account.
    ASSERT_TRUE(correo::guardar(db(), prueba_correo::config_para(puerto, seguridad), CLAVE_CUENTA, MAESTRA_AVISOS));
  }
  // The worker's pieces over this store: the test's clocks, and the stored account's envelope with a known key.
  avisos_habilidades::Piezas piezas() {
    // The lambdas capture the fixture, so whatever holds these pieces must not outlive the test.
    // The refresh counts its calls even when it is told to fail.
    return {[this](tl_db::DbOwner&, std::string_view) -> std::expected<void, std::string> {
              ++refrescos_;
              if (refresco_falla_) return std::unexpected(std::string("sin calendario"));
              return {};
            },
            [this](tl_db::DbOwner&) { return std::expected<std::string, std::string>(reloj_); },
            [this] { return monotono_; },
            [this](tl_db::DbOwner& d) -> std::unique_ptr<avisos_habilidades::Correo> {
              // Counted before the account is looked at, so attempts that end without a mailer are
              // included.
              ++preparados_;
              auto sobre =
                  correo::preparar_aviso_con(d, [] { return std::expected<std::string, std::string>(MAESTRA_AVISOS); });
              // A null mailer tells the cycle that there is no usable account, and the due notices
              // are then marked as failed without an attempt.
              if (!sobre) return nullptr;
              return std::make_unique<avisos_habilidades::CorreoDelProducto>(std::move(*sobre));
            }};
  }
  std::shared_ptr<tl_db::DbOwner> compartida() {
    // Lends the fixture's store without giving it away: the empty deleter leaves its destruction
    // to the fixture.
    return {&db(), [](tl_db::DbOwner*) {}};
  }
  json fila(const std::string& evento = EV, const std::string& destino = DUENO) {
    // Also serves as the "row as read" that the reservation and outcome functions compare with the
    // store. A missing row makes at(0) throw, which fails the test.
    return mundo::leer(db(),
                       "SELECT evento_id, destino, estado, intentos, updated_at FROM dulvo_habilidad_avisos WHERE "
                       "evento_id = ? AND canal = 'correo' AND destino = ?",
                       json::array({evento, destino}))
        .at(0);
  }

  static inline prueba_correo::Certificados* certs_ = nullptr;
  // Two separate clocks: this one dates the rows and decides when a retry is due, while monotono_
  // paces the booking refresh. Moving one does not move the other.
  std::string reloj_ = std::string(T0);
  std::chrono::steady_clock::time_point monotono_{};
  int refrescos_ = 0;
  bool refresco_falla_ = false;
  int preparados_ = 0;
};

TEST_F(CorreoAvisos, AnEventIsMailedOnceToTheTrimmedLowerCasedAddressWithTheNoticeSubjectAndBody) {
  // Makes the TLS client accept the test's own certificate; the object is named so that it lives
  // to the end of the test.
  const auto confianza = prueba::Entorno("SSL_CERT_FILE", certs_->cert().string());
  prueba::DirTemporal salida;
  Par par(prueba_correo::argumentos_aiosmtpd("smtps", *certs_, salida.ruta(), "dueno", CLAVE_CUENTA));
  cuenta_en(par.puerto(), Seguridad::tls);
  ajustes({"Dueno@Negocio.CR "}, {"50688887777"});
  // The event is written by hand to choose its body. The last line starts with a dot, which plain
  // SMTP data would have to double, and it must arrive unchanged.
  mundo::escribir(db(),
                  "INSERT INTO dulvo_habilidad_eventos (id, conversacion_id, agente_id, tipo, detalle, cuerpo, "
                  "created_at) VALUES (?, 'c1', 'A', 'pedido_creado', 'd', ?, ?)",
                  json::array({EV, "Tirsa Dulvo\nEmpresa: Panadería\n.Referencia: p", T0}));

  avisos_habilidades::Ciclos ciclos(compartida(), piezas());
  ciclos.vuelta();
  EXPECT_EQ(fila()["estado"], "enviado");
  EXPECT_EQ(fila()["intentos"], 1);
  EXPECT_EQ(aviso(EV, "whatsapp", "50688887777"), "encolado");
  // The later cycles lie before and well past the five-minute retry delay, so a sent notice taken
  // for a due one would show up as a second message.
  for (int minutos : {1, 10, 60}) {
    reloj_ = mas(minutos * 60);
    ciclos.vuelta();
  }

  const auto guardados = prueba_correo::mensajes_guardados(salida.ruta());
  ASSERT_EQ(guardados.size(), 1u);
  // Reads the recipient the server was given in the SMTP exchange, apart from the headers of the
  // message.
  EXPECT_EQ(json::parse(prueba::leer_archivo(salida.ruta() / "1.json"))["para"], json::array({DUENO}));
  // The subject travels as an RFC 2047 encoded word, UTF-8 in base64, so the comparison is made on
  // the encoded form.
  EXPECT_NE(
      guardados[0].find("Subject: =?UTF-8?B?" + base64::codificar("Tirsa Dulvo: aviso de Habilidades") + "?=\r\n"),
      std::string::npos)
      << guardados[0];
  EXPECT_EQ(texto_del_mensaje(guardados[0]), "Tirsa Dulvo\nEmpresa: Panadería\n.Referencia: p");
  EXPECT_EQ(fila()["estado"], "enviado");
  EXPECT_EQ(preparados_, 1) << "no envelope is prepared while nothing is due";
}

// What decides is whether the server may have kept the message, not how far the exchange got: a
// definite refusal can be retried, silence after the data cannot.
TEST_F(CorreoAvisos, AFailureBeforeTheDataIsRetriedAfterFiveMinutesAndOneAfterItNever) {
  struct Caso {
    std::string guion;
    std::string estado;
  };
  // A 554 after the final dot is an answer, and it says the message was not accepted, so it counts
  // as a plain failure. A link closed at the same point gives no answer, and the message may have
  // been taken.
  const std::vector<Caso> casos = {
      {"cierra-al-conectar", "fallo"},
      {"554-tras-punto", "fallo"},
      {"cierra-tras-punto", "incierto"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.guion);
    // Each case uses the same event id and its own port, so the previous event and account have to
    // go first.
    mundo::escribir(db(), "DELETE FROM dulvo_habilidad_eventos");
    mundo::escribir(db(), "DELETE FROM dulvo_correo");
    prueba::DirTemporal dir;
    reloj_ = std::string(T0);
    hecho(EV);
    avisos_habilidades::Ciclos ciclos(compartida(), piezas());
    {
      Par par(prueba_correo::argumentos_crudo(c.guion, *certs_, dir.ruta() / "registro"));
      cuenta_en(par.puerto(), Seguridad::ninguna);
      ciclos.vuelta();
    }  // the peer served its one connection and is gone: the next attempt finds the port closed
    EXPECT_EQ(fila()["estado"], c.estado);
    EXPECT_EQ(fila()["intentos"], 1);
    EXPECT_EQ(fila()["updated_at"], T0);

    // One second short of the delay, 10:04:59, the cycle must leave the row alone, its time
    // included.
    reloj_ = mas(5 * 60 - 1);
    ciclos.vuelta();
    EXPECT_EQ(fila()["intentos"], 1) << "not due before five minutes";
    EXPECT_EQ(fila()["updated_at"], T0);

    reloj_ = mas(5 * 60);
    ciclos.vuelta();
    // At exactly 300 seconds the failed notice is tried again. The port is closed by now, so it
    // fails once more, with the count at 2 and the new time.
    if (c.estado == "fallo") {
      EXPECT_EQ(fila()["estado"], "fallo");
      EXPECT_EQ(fila()["intentos"], 2);
      EXPECT_EQ(fila()["updated_at"], mas(5 * 60));
    } else {
      EXPECT_EQ(fila()["estado"], "incierto");
      EXPECT_EQ(fila()["intentos"], 1) << "a notice the server may hold is never sent again";
    }
  }
}

TEST_F(CorreoAvisos, ABacklogGoesOutTenPerCycleOldestEventsFirst) {
  const auto confianza = prueba::Entorno("SSL_CERT_FILE", certs_->cert().string());
  prueba::DirTemporal salida;
  Par par(prueba_correo::argumentos_aiosmtpd("smtps", *certs_, salida.ruta(), "dueno", CLAVE_CUENTA));
  cuenta_en(par.puerto(), Seguridad::tls);
  // Written newest first, so that the order comes from the events' times and not from the rows'.
  for (int i = 24; i >= 0; --i) hecho("p" + std::to_string(100 + i) + ":pedido_creado", "c1", mas(i));

  avisos_habilidades::Ciclos ciclos(compartida(), piezas());
  // The 25 notices leave as 10, 10 and 5, all without moving the clock, since a waiting notice is
  // due at once.
  for (const std::size_t hasta : {10u, 20u, 25u}) {
    ciclos.vuelta();
    EXPECT_EQ(prueba_correo::mensajes_guardados(salida.ruta()).size(), hasta);
  }
  const auto enviados = mundo::leer(db(),
                                    "SELECT evento_id FROM dulvo_habilidad_avisos WHERE canal = 'correo' AND "
                                    "estado = 'enviado' ORDER BY evento_id");
  ASSERT_EQ(enviados.size(), 25u);
  // Files are numbered by arrival: the first must be the oldest event, and the eleventh, which
  // opens the second cycle, must be p110.
  EXPECT_EQ(texto_del_mensaje(prueba::leer_archivo(salida.ruta() / "1.eml")), "cuerpo de p100:pedido_creado");
  EXPECT_EQ(texto_del_mensaje(prueba::leer_archivo(salida.ruta() / "11.eml")), "cuerpo de p110:pedido_creado");
}

// A notice that could not be tried for want of an account keeps its count at 0, and so it is not
// held back by the five-minute delay once the account is fixed.
TEST_F(CorreoAvisos, WithoutAUsableAccountTheDueNoticesFailWithoutCountingAnAttempt) {
  hecho(EV);
  avisos_habilidades::Ciclos ciclos(compartida(), piezas());
  ciclos.vuelta();
  EXPECT_EQ(fila()["estado"], "fallo");
  EXPECT_EQ(fila()["intentos"], 0);
  // Fifteen seconds would be far too soon for a retry after a real attempt; here the row is taken
  // up again and its time moves.
  reloj_ = mas(15);
  ciclos.vuelta();
  EXPECT_EQ(fila()["updated_at"], mas(15)) << "never attempted: due again at the next cycle";
  EXPECT_EQ(preparados_, 2);

  // An account without its password is no better.
  ASSERT_TRUE(correo::guardar(db(), prueba_correo::config_para(25, Seguridad::tls), std::nullopt, MAESTRA_AVISOS));
  reloj_ = mas(30);
  ciclos.vuelta();
  EXPECT_EQ(fila()["estado"], "fallo");
  EXPECT_EQ(fila()["intentos"], 0);
}

// The reservation writes "incierto" and the attempt before anything is sent. If the process dies
// in between, the row already says that the message may have gone out, so a crash can lose a
// notice but not send it twice.
TEST_F(CorreoAvisos, ANoticeReservedByARunThatNeverEndedStaysUncertainAndIsNotSentAgain) {
  hecho(EV);
  ASSERT_TRUE(plan());
  // The process stops between the reservation's commit and the send.
  const json leida = fila();
  // Does by hand just the first half of a delivery, in a transaction of its own, and stops there.
  ASSERT_EQ(dedup::en_transaccion(
                db(), [&](tl_db::Conexion& tx) { return avisos_habilidades::reservar_correo_en(tx, leida, T0); }),
            true);

  const auto confianza = prueba::Entorno("SSL_CERT_FILE", certs_->cert().string());
  prueba::DirTemporal salida;
  Par par(prueba_correo::argumentos_aiosmtpd("smtps", *certs_, salida.ruta(), "dueno", CLAVE_CUENTA));
  cuenta_en(par.puerto(), Seguridad::tls);
  avisos_habilidades::Ciclos ciclos(compartida(), piezas());
  // A working server and two hours of cycles: if the state allowed a retry, one of these would
  // deliver the notice.
  for (int minutos : {0, 10, 120}) {
    reloj_ = mas(minutos * 60);
    ciclos.vuelta();
  }
  EXPECT_EQ(fila()["estado"], "incierto");
  EXPECT_EQ(fila()["intentos"], 1);
  EXPECT_TRUE(prueba_correo::mensajes_guardados(salida.ruta()).empty());
}

// Each step takes the row as it was read earlier and returns whether it changed anything. A false
// result means another writer got there first, and the row must stay as that writer left it.
TEST_F(CorreoAvisos, EveryUpdateChangesOnlyTheRowAsItWasRead) {
  using avisos_habilidades::cambiar_correo_pendiente_en;
  using avisos_habilidades::finalizar_correo_en;
  using avisos_habilidades::reservar_correo_en;
  const std::string T1 = mas(600);
  struct Caso {
    std::string nombre;
    std::string estado_antes;
    int intentos_antes;
    // Gets the row as just read; a case that plays a stale reader alters its copy before calling
    // the function.
    std::function<std::expected<bool, std::string>(tl_db::Conexion&, const json&)> paso;
    bool cambia;
    std::string estado_despues;
    int intentos_despues;
  };
  const std::vector<Caso> casos = {
      {"reservation", "fallo", 2, [&](auto& tx, const json& f) { return reservar_correo_en(tx, f, T1); }, true,
       "incierto", 3},
      {"reservation of a row already sent", "enviado", 1,
       [&](auto& tx, const json& f) { return reservar_correo_en(tx, f, T1); }, false, "enviado", 1},
      {"reservation over another writer's change", "pendiente", 0,
       [&](auto& tx, json f) {
         // The state and count still match, and only the time differs, which is enough to refuse
         // the reservation.
         f["updated_at"] = "2026-12-17T09:00:00.000Z";
         return reservar_correo_en(tx, f, T1);
       },
       false, "pendiente", 0},
      {"outcome over this run's reservation", "incierto", 3,
       [&](auto& tx, json f) {
         // The outcome expects the count read before the reservation plus one: 2 + 1 matches the
         // stored 3. The time read earlier plays no part, as the "x" shows, because the
         // reservation has replaced it; what must match is the reservation's time, passed last.
         f["intentos"] = 2;
         f["updated_at"] = "x";
         return finalizar_correo_en(tx, f, "enviado", std::string(T0));
       },
       true, "enviado", 3},
      {"outcome over another run's reservation", "incierto", 3,
       [&](auto& tx, json f) {
         // 1 + 1 is 2 while the row says 3, so another run has reserved it since and this outcome
         // is not its own.
         f["intentos"] = 1;
         return finalizar_correo_en(tx, f, "enviado", std::string(T0));
       },
       false, "incierto", 3},
      {"outcome at another time", "incierto", 3,
       [&](auto& tx, json f) {
         // The count fits, but the row was reserved at T0 and not at T1.
         f["intentos"] = 2;
         return finalizar_correo_en(tx, f, "enviado", T1);
       },
       false, "incierto", 3},
      {"no mailer", "pendiente", 0,
       [&](auto& tx, const json& f) { return cambiar_correo_pendiente_en(tx, f, "fallo", T1); }, true, "fallo", 0},
      {"no mailer over another writer's change", "pendiente", 0,
       [&](auto& tx, json f) {
         f["updated_at"] = T1;
         return cambiar_correo_pendiente_en(tx, f, "fallo", T1);
       },
       false, "pendiente", 0},
  };
  hecho(EV);
  ASSERT_TRUE(plan());
  // All cases reuse one row, which is put into its starting state before being read.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    poner(EV, "correo", DUENO, c.estado_antes, T0, c.intentos_antes);
    const json leida = fila();
    const auto r = dedup::en_transaccion(db(), [&](tl_db::Conexion& tx) { return c.paso(tx, leida); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.cambia);
    EXPECT_EQ(fila()["estado"], c.estado_despues);
    EXPECT_EQ(fila()["intentos"], c.intentos_despues);
  }

  // A destination that left the settings since planning is retired by the reservation, and nothing is reserved.
  poner(EV, "correo", DUENO, "pendiente", T0, 0);
  ajustes({"otra@negocio.cr"}, json::array());
  const json leida = fila();
  // The false keeps the caller from sending, yet the transaction still commits, since the row's
  // retirement has to be kept.
  EXPECT_EQ(dedup::en_transaccion(db(), [&](tl_db::Conexion& tx) { return reservar_correo_en(tx, leida, T1); }), false);
  EXPECT_EQ(fila()["estado"], "retirado");
  EXPECT_EQ(fila()["intentos"], 0);
}

TEST_F(CorreoAvisos, ANoticeOfADeletedAgentIsNeverDueAndKeepsItsState) {
  hecho(EV);
  ASSERT_TRUE(plan());
  poner(EV, "correo", DUENO, "fallo", T0, 1);
  mundo::a_la_papelera(db(), "A");
  avisos_habilidades::Ciclos ciclos(compartida(), piezas());
  // An hour is well past the retry delay, so the agent's deletion is what holds the notice back.
  reloj_ = mas(3600);
  ciclos.vuelta();
  EXPECT_EQ(fila()["estado"], "fallo");
  EXPECT_EQ(fila()["updated_at"], T0);
}

TEST_F(CorreoAvisos, APlanningPassThatFailsStopsEveryDeliveryAndIsLogged) {
  ajustes({"Dueno@Negocio.CR "}, {"50688887777"});
  hecho(EV);
  ASSERT_TRUE(plan());
  // Sets up the clash: the queued message now belongs to another event, while its notice is put
  // back to waiting and will look for it under its key.
  mundo::escribir(db(), "UPDATE dulvo_outbox SET habilidad_evento_id = 'otro:pedido_creado'");
  poner(EV, "whatsapp", "50688887777", "pendiente");
  avisos_habilidades::Ciclos ciclos(compartida(), piezas());
  ciclos.vuelta();
  // No account is stored here, so a delivery pass would have turned the mail notice to "fallo";
  // still waiting means that none ran.
  EXPECT_EQ(fila()["estado"], "pendiente");
  EXPECT_EQ(veces("habilidades_avisos_pendientes"), 1u);
}

TEST_F(CorreoAvisos, TheBookingRefreshRunsAtTheFirstCycleThenOncePerMinuteEvenWithoutEvents) {
  avisos_habilidades::Ciclos ciclos(compartida(), piezas());
  refresco_falla_ = true;
  // A refresh that fails still counts as this minute's run: it is logged and not tried again
  // before 60 seconds have passed.
  ciclos.vuelta();
  EXPECT_EQ(refrescos_, 1);
  EXPECT_EQ(veces("agenda_estados_pendientes"), 1u);
  refresco_falla_ = false;
  monotono_ += std::chrono::seconds(59);
  ciclos.vuelta();
  EXPECT_EQ(refrescos_, 1);
  monotono_ += std::chrono::seconds(1);
  ciclos.vuelta();
  EXPECT_EQ(refrescos_, 2);
  EXPECT_EQ(veces("agenda_estados_pendientes"), 1u);
  EXPECT_EQ(preparados_, 0) << "no event: no envelope";
  EXPECT_EQ(cuenta("dulvo_habilidad_avisos"), 0);
}

// Drives the endless loop with a pause function that records each wait and ends the loop by
// returning false.
TEST_F(CorreoAvisos, TheWorkerWaitsForTheStoreThenPausesAfterEveryCycle) {
  std::vector<std::chrono::seconds> pausas;
  int intentos_de_abrir = 0;
  hecho(EV);
  // The store opens at the third try, which gives two waits of 5 seconds, and after that each
  // cycle is followed by one of 15. The fourth pause returns false, so two cycles run.
  avisos_habilidades::servir(
      [&]() -> std::shared_ptr<tl_db::DbOwner> { return ++intentos_de_abrir < 3 ? nullptr : compartida(); }, piezas(),
      [&](std::chrono::seconds s) {
        pausas.push_back(s);
        return pausas.size() < 4;
      });
  EXPECT_EQ(pausas, (std::vector<std::chrono::seconds>{std::chrono::seconds(5), std::chrono::seconds(5),
                                                       std::chrono::seconds(15), std::chrono::seconds(15)}));
  EXPECT_EQ(fila()["estado"], "fallo") << "the cycles ran";
}

TEST_F(CorreoAvisos, AThreadTheSystemRefusesIsLoggedOnce) {
  despacho::App app;
  // The launcher reports that it could not start the thread and drops the function it was given,
  // so the empty pieces are not called.
  avisos_habilidades::arrancar_con(app, {}, [](std::function<void()>) { return false; });
  EXPECT_EQ(veces("habilidades_avisos_sin_hilo"), 1u);
}

}  // namespace
