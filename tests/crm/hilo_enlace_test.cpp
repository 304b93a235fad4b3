// The link thread's cycle on a real store and mailbox, with a window that records what it is asked: the notices a
// pass turns into, the conversations the CRM asks to show, and the wait for the store before the first cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/enlace_crm/hilo.h"
#include "src/marco/escritorio.h"
#include "tests/apoyo/apoyo.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The window: what it was asked, in order.
struct VentanaAnotada : escritorio::Anfitrion {
  // Window calls and notices share this one list, so the tests can check their order against each
  // other.
  std::vector<std::string> pedidos;
  // The JSON text is stable enough to compare, because json objects keep their keys sorted:
  // "canal" comes before "conversacionId".
  void emitir(std::string_view evento, const json& carga) override {
    pedidos.push_back(std::string(evento) + " " + carga.dump());
  }
  void mostrar() override { pedidos.emplace_back("mostrar"); }
  // The remaining calls are accepted without being recorded, so they never show up in pedidos.
  void esconder() override {}
  void salir(int) override {}
  bool actualizar_bandeja(const escritorio::MenuBandeja&) override { return true; }
  std::optional<escritorio::Imagen> icono() const override { return std::nullopt; }
};

// A keychain in memory with three states: a key present, no key (a successful read of nothing)
// and, with falla set, a read that fails. guardar reports success but does not change the key.
struct LlaveroFijo : crm_local::Guardallaves {
  std::optional<std::string> llave = std::string(64, 'b');
  bool falla = false;
  std::expected<std::optional<enlace::Secreto>, std::string> leer() override {
    if (falla) return std::unexpected("llavero: sin permiso");
    if (!llave) return std::optional<enlace::Secreto>{};
    return std::optional<enlace::Secreto>{enlace::Secreto(*llave)};
  }
  std::expected<void, std::string> guardar(std::string_view) override { return {}; }
  std::expected<void, std::string> borrar() override {
    llave.reset();
    return {};
  }
};
// Answers with an error, so a pass that did ask for a draft would get a failure and no text to
// send.
struct RedactorQueNoSeUsa : crm_seguimiento::Redactor {
  std::expected<std::string, std::string> redactar(tl_db::DbOwner&, std::string_view, std::optional<std::string_view>,
                                                   std::string_view, const json&, std::int64_t,
                                                   std::string_view) override {
    return std::unexpected("sin redactor");
  }
};
// Likewise for sending: nothing can leave the test, and an attempt comes back as an error.
struct EnviadorQueNoSeUsa : crm_seguimiento::Enviador {
  std::expected<std::string, std::string> enviar_en(tl_db::Conexion&, std::string_view, std::string_view,
                                                    std::string_view, std::string_view, std::string_view) override {
    return std::unexpected("sin enviador");
  }
};

class HiloDelEnlace : public prueba_seguimiento::MundoSeguimiento {
 protected:
  prueba::DirTemporal dir;
  // Both mailboxes open the same folder from opposite ends: false is the program's side, true the
  // CRM's. The folder is declared before them because their initialisers use its path.
  enlace::Buzon buzon{dir.ruta() / "enlace", false};
  enlace::Buzon crm{dir.ruta() / "enlace", true};
  std::shared_ptr<VentanaAnotada> ventana = std::make_shared<VentanaAnotada>();
  despacho::App app;
  LlaveroFijo llavero;
  RedactorQueNoSeUsa redactor;
  EnviadorQueNoSeUsa enviador;
  // Raised before every deposit, so the first message carries 501 and no nonce is used twice.
  std::uint64_t nonce_crm = 500;

  void SetUp() override {
    MundoSeguimiento::SetUp();
    // The same window is registered under both interfaces, which is what puts window calls and
    // emitted notices into one list.
    app.administrar<escritorio::Anfitrion>(ventana);
    app.administrar<aviso::Emisor>(ventana);
    ASSERT_TRUE(crm.preparar());
    // The pairing is written straight into the store, so the cycles start out paired without any
    // handshake.
    crm_local::EstadoEnlace e;
    e.estado = "emparejado";
    e.huella = "h";
    ASSERT_TRUE(
        en_tx([&](tl_db::Conexion& c) { return crm_local::guardar_estado_en(c, e, prueba_seguimiento::AHORA); }));
  }
  // Leaves a message in the mailbox as the CRM would, using the same key the keychain holds. The
  // key must still be present, as the optional is dereferenced unchecked.
  void del_crm(std::uint64_t seq, const std::string& tipo, json cuerpo) {
    ASSERT_TRUE(crm.depositar(*llavero.llave,
                              {.seq = seq, .tipo = tipo, .cuerpo = std::move(cuerpo), .enviado_at = "1"}, ++nonce_crm));
  }
  crm_local_app::Piezas piezas() { return {llavero, redactor, enviador}; }
};

TEST_F(HiloDelEnlace, NoticesFollowWhatThePassReported) {
  struct Caso {
    std::string nombre;
    crm_local::Novedades n;
    std::vector<std::string> pedidos;
  };
  // A pass yields at most one dulvo-crm-enlace notice: a greeting outranks a change of state,
  // which outranks movement. Requests to open come before it, with a single "mostrar" ahead of
  // them all.
  const std::vector<Caso> casos = {
      {"nada", crm_local::Novedades{}, {}},
      {"saludo gana a estado",
       {.pedidos_de_abrir = {}, .saludo_nuevo = true, .estado_cambiado = true},
       {R"(dulvo-crm-enlace {"clase":"saludo"})"}},
      {"estado gana a movimiento",
       {.pedidos_de_abrir = {}, .enviados = 1, .estado_cambiado = true},
       {R"(dulvo-crm-enlace {"clase":"estado"})"}},
      {"solo acuses", {.pedidos_de_abrir = {}, .entregados = 2}, {R"(dulvo-crm-enlace {"clase":"movimiento"})"}},
      {"dos pedidos de abrir",
       {.pedidos_de_abrir = {{"whatsapp", "a"}, {"web", "b"}}, .recibidos = 2},
       {"mostrar", R"(dulvo-crm-abrir {"canal":"whatsapp","conversacionId":"a"})",
        R"(dulvo-crm-abrir {"canal":"web","conversacionId":"b"})", R"(dulvo-crm-enlace {"clase":"movimiento"})"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The cases share one window, so the requests of the previous case have to go first.
    ventana->pedidos.clear();
    crm_local_app::notificar(app, c.n);
    EXPECT_EQ(ventana->pedidos, c.pedidos);
  }
}

TEST_F(HiloDelEnlace, ACycleShowsTheWindowOnceForTheCrmsRequestsInOrder) {
  // The channel tiktok reaches the window as whatsapp, while instagram passes unchanged.
  del_crm(1, "abrir_conversacion", {{"canal", "tiktok"}, {"conversacion_id", "cv_1"}});
  del_crm(2, "abrir_conversacion", {{"canal", "instagram"}, {"conversacion_id", "cv_2"}});

  crm_local_app::vuelta(app, db(), buzon, piezas());

  EXPECT_EQ(ventana->pedidos,
            (std::vector<std::string>{"mostrar", R"(dulvo-crm-abrir {"canal":"whatsapp","conversacionId":"cv_1"})",
                                      R"(dulvo-crm-abrir {"canal":"instagram","conversacionId":"cv_2"})",
                                      R"(dulvo-crm-enlace {"clase":"movimiento"})"}));
  // Acknowledgements are compared as a set, so they are sorted first; both messages must be
  // acknowledged for the CRM to see.
  auto acuses = crm.acuses(*llavero.llave);
  std::ranges::sort(acuses);
  EXPECT_EQ(acuses, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(HiloDelEnlace, AFailedLinkPassIsLoggedAndTheFollowUpPassStillRuns) {
  // The read of the key now fails, which makes the link pass fail before it can produce any
  // notice.
  llavero.falla = true;
  crm_local_app::vuelta(app, db(), buzon, piezas());
  EXPECT_TRUE(ventana->pedidos.empty());
  EXPECT_EQ(veces("enlace_crm_vuelta"), 1u);
  // The failure is logged once, but the keychain's own error text must stay out of the log.
  EXPECT_EQ(bitacora().find("sin permiso"), std::string::npos);
  // The follow-up pass's watcher leaves its watermark row behind.
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM dulvo_crm_vigilancia"), 1);
}

TEST_F(HiloDelEnlace, TheThreadWaitsSilentlyForTheStoreThenCyclesAtOnce) {
  int intentos = 0;
  std::vector<bool> presente_al_dormir;
  crm_local_app::servir(
      app,
      [&]() -> std::shared_ptr<tl_db::DbOwner> {
        // The first two calls find no store and the third does. Each miss leads to a pause, so two
        // pauses come before any cycle.
        if (++intentos < 3) return nullptr;
        // The fixture owns the store, so the shared pointer gets a deleter that does nothing; the
        // default one would destroy it.
        return std::shared_ptr<tl_db::DbOwner>(&db(), [](tl_db::DbOwner*) {});
      },
      buzon, piezas(),
      [&](std::chrono::seconds s) {
        EXPECT_EQ(s, std::chrono::seconds(5));
        // The program's presence in the mailbox tells whether a cycle has run by the time of this
        // pause: absent at the first two, there at the third.
        presente_al_dormir.push_back(buzon.presencia_de(false).has_value());
        // Returning false at the third pause asks servir to stop, without which the test would
        // never end.
        return presente_al_dormir.size() < 3;
      });
  // Two pauses while the store was missing, the first cycle right after it came, then one more cycle.
  EXPECT_EQ(presente_al_dormir, (std::vector<bool>{false, false, true}));
  // Once the store has been handed over it is not asked for again.
  EXPECT_EQ(intentos, 3);
  EXPECT_EQ(bitacora().find("enlace_crm"), std::string::npos);
}

}  // namespace
