// The link at work end to end, as the interface drives it through the dispatcher, against the stand-in companion
// (tests/fakes/crm.mjs) on the default mailbox of a home of its own and the real Secret Service of the test session
// (TL_USA_LLAVERO): pairing through the commands, cloud recordings deposited in the same call, the stand-in's
// collection and acknowledgement, and the view's delivered count afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/registro.h"
#include "src/crm/enlace.h"
#include "src/enlace_crm/comandos_enlace.h"
#include "src/enlace_crm/crm_local_app.h"
#include "src/enlace_crm/ronda.h"
#include "src/nucleo/aviso.h"
#include "src/nucleo/db.h"
#include "tests/apoyo/apoyo.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

using Js = nlohmann::json;

// Keeps each notice as one string, the event name, a space and the JSON payload, in the order
// emitted, so a test can look at what the interface would have been told.
struct AvisosDelEnlace : aviso::Emisor {
  std::vector<std::string> avisos;
  void emitir(std::string_view evento, const Js& carga) override {
    avisos.push_back(std::string(evento) + " " + carga.dump());
  }
};

// Holds everything the commands need in one App: the tracking world's database, the recording
// emitter and the two enabled skills. State lives in the App, the database, the keyring and the
// mailbox folder, so separate calls and passes see each other's work.
class EnlaceEnMarcha : public prueba_seguimiento::MundoSeguimiento {
 protected:
  despacho::App app;
  std::shared_ptr<AvisosDelEnlace> ventana = std::make_shared<AvisosDelEnlace>();
  crm_local_app::LlaveroDelSistema llavero;
  prueba::DirTemporal estado_crm_dir;
  std::string estado_crm = (estado_crm_dir.ruta() / "crm.json").string();

  void SetUp() override {
    MundoSeguimiento::SetUp();
    (void)llavero.borrar();
    // The fixture keeps ownership of the database: the deleter does nothing, so destroying the
    // App's shared pointer does not free an object it only borrows.
    app.administrar(std::make_shared<db::EstadoDb>(std::shared_ptr<tl_db::DbOwner>(&db(), [](tl_db::DbOwner*) {})));
    // The explicit template argument registers the recorder under the interface type; deduction
    // would register it as AvisosDelEnlace.
    app.administrar<aviso::Emisor>(ventana);
    // Agent A gets both skills switched on, one row each with enabled 1 and revision 1.
    for (const char* clave : {"seguimiento", "crm"}) {
      ejecutar(
          "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) VALUES ('A', ?, 1, "
          "1, ?)",
          Js::array({clave, prueba_seguimiento::AHORA}));
    }
  }
  void TearDown() override {
    (void)llavero.borrar();
    // The pending pairing is process-wide and outlives the fixture, so it is dropped here, under
    // its own lock, or a later test in the same process would start with it.
    std::lock_guard b(crm_local::PENDIENTE.candado);
    crm_local::PENDIENTE.pendiente.reset();
  }
  // Builds a fresh dispatcher for each call, so whatever one command leaves for the next must be
  // in the App or behind it. The ordered answer is written out and parsed again as plain json,
  // which lets tests compare it with ordinary values. A refused command is reported and gives
  // null.
  Js llamar(const std::string& comando, Js args) {
    despacho::Despachador d(app, "tirsa://localhost");
    comandos::registrar(d);
    auto r = prueba::llamar(d, comando, std::move(args));
    EXPECT_TRUE(r) << comando << ": " << r.error();
    return r ? Js::parse(std::get<nlohmann::ordered_json>(*r).dump()) : Js();
  }
  Js crm(std::vector<std::string> argumentos) {
    std::vector<std::string> argv = {"node", prueba::raiz_fuentes() + "/tests/fakes/crm.mjs"};
    argv.insert(argv.end(), argumentos.begin(), argumentos.end());
    const auto r = prueba::correr(argv);
    EXPECT_EQ(r.codigo, 0) << r.errores;
    return r.codigo == 0 ? Js::parse(r.salida) : Js(nullptr);
  }
  std::string raiz() const { return enlace::raiz_por_omision().string(); }
  // What the link thread would do next: one pass.
  crm_local::Novedades pasada() {
    // The clock is passed in as a fixed text, so a pass does not depend on the time of day. If it
    // fails, an empty Novedades lets the remaining expectations still run and report.
    auto n = crm_local::ronda(db(), {enlace::raiz_por_omision(), false}, llavero, "2026-06-01T12:00:00.000Z");
    EXPECT_TRUE(n) << n.error();
    return n.value_or(crm_local::Novedades{});
  }
  // Arguments for one cloud recording. The turn id is derived from the conversation, so ig_1 gives
  // t_ig_1 and two recordings do not share a turn. The inner braces around producto make a
  // one-element array, such as ["mesa"].
  Js nube(const std::string& conv, const std::string& producto) {
    return Js{{"agenteId", "A"},
              {"canal", "instagram"},
              {"conversacionId", conv},
              {"contacto",
               {{"nombre", "Ana"},
                {"telefono", "+54 11 5555 1234"},
                {"whatsapp", ""},
                {"correo", "ana@x.com"},
                {"facebook_user_id", ""},
                {"instagram_user_id", "ig_ana"}}},
              {"interes", {{"motivo", "precio"}, {"resumen", "pregunta el precio"}, {"productos", {producto}}}},
              {"turnoId", "t_" + conv}};
  }
};

TEST_F(EnlaceEnMarcha, PairedThroughTheCommandsCloudRecordsReachTheStandInAndComeBackDelivered) {
  const Js codigo = llamar("dulvo_crm_enlace_generar_codigo", Js::object())["codigo"];
  ASSERT_TRUE(codigo.is_string()) << codigo;
  crm({"pair", raiz(), estado_crm, codigo.get<std::string>()});
  EXPECT_TRUE(pasada().saludo_nuevo);
  EXPECT_EQ(llamar("dulvo_crm_enlace_aprobar", {{"aceptar", true}})["estado"], "emparejado");
  EXPECT_EQ(crm({"await-answer", raiz(), estado_crm})["tipo"], "aprobado");

  EXPECT_EQ(llamar("dulvo_crm_registrar_nube", nube("ig_1", "mesa")), true);
  EXPECT_EQ(llamar("dulvo_crm_registrar_nube", nube("ig_2", "silla")), true);
  EXPECT_EQ(llamar("dulvo_crm_hecho_nube",
                   {{"canal", "instagram"}, {"conversacionId", "ig_1"}, {"hecho", "pase"}, {"detalle", "a Rosa"}}),
            true);
  // Each recording was deposited by its own call.
  EXPECT_EQ(enlace::nombres_en(enlace::raiz_por_omision() / "para-crm"),
            (std::vector<std::string>{enlace::nombre_numerado(1, "oportunidad"),
                                      enlace::nombre_numerado(2, "oportunidad"), enlace::nombre_numerado(3, "hecho")}));

  const Js recogido = crm({"collect", raiz(), estado_crm});
  ASSERT_TRUE(recogido.contains("mensajes")) << recogido;
  ASSERT_EQ(recogido["mensajes"].size(), 3u) << recogido;
  const Js& primero = recogido["mensajes"][0];
  EXPECT_EQ(primero["tipo"], "oportunidad");
  Js cuerpo = primero["cuerpo"];
  // The reference is made at run time, so it is read from the message and spliced into the
  // expected text, where the event is that reference followed by ":1".
  const std::string referencia = cuerpo["referencia"];
  ASSERT_TRUE(cuerpo["registrada_at"].is_string());
  // The recording time changes from run to run; it is checked to be a string above and removed so
  // that the rest can be compared whole.
  cuerpo.erase("registrada_at");
  EXPECT_EQ(cuerpo.dump(),
            R"({"agente":{"id":"A","nombre":"Agente A"},"canal":"instagram","contacto":{"correo":"ana@x.com",)"
            R"("facebook_user_id":"","id":"","instagram_user_id":"ig_ana","nombre":"Ana",)"
            R"("telefono":"+54 11 5555 1234","whatsapp":""},"conversacion_id":"ig_1","emisor":"","emisor_hilo":"",)"
            R"("evento":")" +
                referencia + R"(:1","moneda":"","motivo":"precio","permiso":null,"productos":["mesa"],"referencia":")" +
                referencia + R"(","resumen":"pregunta el precio","ultimo_mensaje_at":"","valor_texto":""})");
  // Third in sequence, after the two opportunities. It carries the first one's reference because
  // both were recorded for conversation ig_1.
  const Js& hecho = recogido["mensajes"][2];
  EXPECT_EQ(hecho["tipo"], "hecho");
  EXPECT_EQ(hecho["cuerpo"]["referencia"], referencia);
  EXPECT_EQ(hecho["cuerpo"]["hecho"], "pase");

  ventana->avisos.clear();
  const auto n = pasada();
  // All three messages were acknowledged, while the view's count below is 2: the two opportunities
  // count there and the hecho does not.
  EXPECT_EQ(n.entregados, 3u);
  const Js vista = llamar("dulvo_crm_enlace_estado", Js::object());
  EXPECT_EQ(vista["conteo"]["entregadas"], 2);
  EXPECT_EQ(vista["estado"], "emparejado");

  // The stand-in asks to show a conversation, then sends a tampered file.
  crm({"send", raiz(), estado_crm, "abrir_conversacion", R"({"canal":"tiktok","conversacion_id":"cv_1"})"});
  crm({"send", raiz(), estado_crm, "abrir_conversacion", R"({"canal":"web","conversacion_id":"cv_2"})", "flip"});
  const auto abrir = pasada();
  EXPECT_EQ(abrir.pedidos_de_abrir, (std::vector<crm_local::Abrir>{{"whatsapp", "cv_1"}}));
  EXPECT_EQ(abrir.recibidos, 1u);
  EXPECT_EQ(llamar("dulvo_crm_enlace_estado", Js::object())["apartados"], 1);
  EXPECT_EQ(crm({"collect", raiz(), estado_crm})["acuses"].size(), 1u);
}

}  // namespace
