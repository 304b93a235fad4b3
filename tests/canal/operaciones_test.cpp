// The channel operations: what each sends and how each reads the child's reply, against a scripted peer.
#include <gtest/gtest.h>

#include "src/canal/operaciones.h"
#include "tests/canal/servidor.h"

namespace {

using nlohmann::json;
using prueba::ServidorCanal;
using prueba::TOKEN_PRUEBA;
using namespace std::chrono_literals;
using ResultadoEnvio = canal::ResultadoDeEnvio;

// The identity shared by both sides of each case: ParCanal writes this pid and NONCE into its
// replies and hands the same pair to the operation under test, so a reply passes as the child's
// own unless the case sets another value.
constexpr std::uint32_t PID = 999;
const std::string NONCE = "g2-p3-t4";

// A peer that answers every request with `cuerpo` plus this child's nonce and pid, properly proved.
struct ParCanal {
  // The body is captured by value because the server calls the script after this argument is gone.
  // The nonce and pid are filled in just where the case left them out, so a case poses as another
  // process by giving its own: a body with pid 1000 keeps 1000 and is still properly proved.
  explicit ParCanal(json cuerpo)
      : s([cuerpo](const std::string& reto, const std::string& pedido) {
          json c = cuerpo;
          if (!c.contains("nonce")) c["nonce"] = NONCE;
          if (!c.contains("pid")) c["pid"] = PID;
          return std::vector<ServidorCanal::Trozo>{{0ms, ServidorCanal::responder(TOKEN_PRUEBA, reto, pedido, c)}};
        }) {}
  // The port answers while this ParCanal lives. Written as `ParCanal(...).hijo()` inside a call's
  // argument, the temporary lasts until the whole expression ends, so the server is still up while
  // the operation runs.
  canal::Identidad hijo() const { return {s.puerto(), NONCE, PID, TOKEN_PRUEBA}; }
  // Takes away the challenge and the proof, which belong to the protocol, so that what is left can
  // be compared whole with the members the operation itself chose.
  json pedido() const {
    json p = json::parse(s.ultimo_pedido());
    p.erase("reto");
    p.erase("prueba");
    return p;
  }
  ServidorCanal s;
};

TEST(Envios, LecturaDelResultado) {
  struct Caso {
    json respuesta;
    ResultadoEnvio esperado;
  };
  // The result is matched by exact case, so "ACEPTADO" is a failure that keeps its motive. A
  // missing motive reads "sin motivo" for a refusal or a failure and stays empty for an
  // acceptance, while a motive present but empty is kept empty. In the last case `ok` false is
  // turned into an error by the protocol layer before any result is read, hence Fallo with that
  // layer's text and not Rechazado.
  const std::vector<Caso> casos = {
      {{{"resultado", "aceptado"}}, {ResultadoEnvio::Tipo::Aceptado, ""}},
      {{{"resultado", "en_vuelo"}, {"motivo", "lento"}}, {ResultadoEnvio::Tipo::EnVuelo, "lento"}},
      {{{"resultado", "rechazado"}}, {ResultadoEnvio::Tipo::Rechazado, "sin motivo"}},
      {{{"resultado", "rechazado"}, {"motivo", ""}}, {ResultadoEnvio::Tipo::Rechazado, ""}},
      {{{"ok", true}}, {ResultadoEnvio::Tipo::Fallo, "sin motivo"}},
      {{{"resultado", "ACEPTADO"}, {"motivo", "m"}}, {ResultadoEnvio::Tipo::Fallo, "m"}},
      {{{"ok", false}, {"motivo", "x"}}, {ResultadoEnvio::Tipo::Fallo, "el canal rechazó `enviar`: x"}},
  };
  for (const Caso& c : casos) {
    ParCanal par(c.respuesta);
    EXPECT_EQ(canal::enviar_con_medio(par.hijo(), "1@s.whatsapp.net", "hola", "ID1", std::nullopt, 0, 0), c.esperado)
        << c.respuesta.dump();
  }
}

TEST(Envios, MiembrosDeCadaForma) {
  ParCanal par(json{{"resultado", "aceptado"}});
  canal::enviar_con_medio(par.hijo(), "j@s", "t", "I", std::nullopt, 2, 9);
  // Comparing the whole object also catches a member too many: the trailing 2 and 9 must leave no
  // trace when there is no medium.
  EXPECT_EQ(par.pedido(), json({{"op", "enviar"}, {"jid", "j@s"}, {"texto", "t"}, {"id", "I"}}));
  canal::enviar_con_medio(par.hijo(), "j@s", "", "I", canal::MedioPrestado{"/p/a.bin", "audio/ogg", ""}, 2, 0);
  // An audio's length is sent even when it is 0, so zero does not count as absent.
  EXPECT_EQ(par.pedido(), json({{"op", "enviar"},
                                {"jid", "j@s"},
                                {"texto", ""},
                                {"id", "I"},
                                {"medio_ruta", "/p/a.bin"},
                                {"medio_mime", "audio/ogg"},
                                {"medio_clase", "audio"},
                                {"medio_segundos", 0}}));
  canal::enviar_con_medio(par.hijo(), "j@s", "c", "I", canal::MedioPrestado{"/p/b.bin", "image/png", ""}, 0, 7);
  // The 7 passed for an image is dropped: the length does not travel with this class.
  EXPECT_FALSE(par.pedido().contains("medio_segundos"));
  EXPECT_EQ(par.pedido()["medio_clase"], "imagen");
  // A document carries its file name when it has one; no other class does.
  canal::enviar_con_medio(par.hijo(), "j@s", "Lista.pdf", "I",
                          canal::MedioPrestado{"/p/c.bin", "application/pdf", "Lista.pdf"}, 3, 0);
  EXPECT_EQ(par.pedido()["medio_nombre"], "Lista.pdf");
  canal::enviar_con_medio(par.hijo(), "j@s", "", "I", canal::MedioPrestado{"/p/c.bin", "application/pdf", ""}, 3, 0);
  EXPECT_FALSE(par.pedido().contains("medio_nombre"));
  canal::enviar_con_medio(par.hijo(), "j@s", "", "I", canal::MedioPrestado{"/p/d.bin", "image/png", "logo.png"}, 0, 0);
  EXPECT_FALSE(par.pedido().contains("medio_nombre"));
  canal::enviar_reaccion(par.hijo(), "j@s", "👍", "OBJ", true, "R1");
  // A reaction travels under the same `enviar` operation, without `texto`: `id` names this sending
  // and `reaccion_objetivo` the message reacted to.
  EXPECT_EQ(par.pedido(), json({{"op", "enviar"},
                                {"jid", "j@s"},
                                {"id", "R1"},
                                {"reaccion_emoji", "👍"},
                                {"reaccion_objetivo", "OBJ"},
                                {"reaccion_propia", true}}));
  canal::enviar_ubicacion(par.hijo(), "j@s", "U1",
                          canal::Ubicacion{9'876'543, -84'123'456, std::nullopt, std::nullopt});
  const json u = par.pedido();
  // Five members are op, jid, id and the two coordinates: an absent name or address adds no
  // member, not even a null one. Coordinates come in as whole millionths of a degree and leave as
  // degrees, so 9'876'543 becomes 9.876543.
  EXPECT_EQ(u.size(), 5u);
  EXPECT_DOUBLE_EQ(u["ubicacion_lat"].get<double>(), 9.876543);
  EXPECT_DOUBLE_EQ(u["ubicacion_lng"].get<double>(), -84.123456);
  EXPECT_TRUE(u["ubicacion_lat"].is_number_float());
  canal::enviar_ubicacion(par.hijo(), "j@s", "U1", canal::Ubicacion{0, 0, "Tienda", "Calle 1"});
  EXPECT_EQ(par.pedido()["ubicacion_nombre"], "Tienda");
  EXPECT_EQ(par.pedido()["ubicacion_direccion"], "Calle 1");
}

TEST(Operaciones, IdDeEnvioYEsperaDeEventos) {
  // The id is trimmed before it is judged, so one made of blanks fails with the same error as one
  // that is not a string.
  EXPECT_EQ(canal::id_de_envio(ParCanal(json{{"id", " ab "}}).hijo()), "ab");
  EXPECT_EQ(canal::id_de_envio(ParCanal(json{{"id", "   "}}).hijo()).error(), "el canal no devolvió `id`");
  EXPECT_EQ(canal::id_de_envio(ParCanal(json{{"id", 5}}).hijo()).error(), "el canal no devolvió `id`");
  EXPECT_EQ(canal::esperar_eventos(ParCanal(json{{"hay_eventos", true}}).hijo()), true);
  // The flag has to be a JSON boolean; the text "true" is an error and is not converted.
  EXPECT_EQ(canal::esperar_eventos(ParCanal(json{{"hay_eventos", "true"}}).hijo()).error(),
            "el canal no devolvió `hay_eventos`");
}

TEST(Operaciones, SaludYSesion) {
  EXPECT_EQ(canal::consultar_salud(ParCanal(json::object()).hijo()), canal::Salud::Sana);
  // The reply is proved with the right token and still counts as another's, since it says pid 1000
  // where 999 was expected.
  EXPECT_EQ(canal::consultar_salud(ParCanal(json{{"pid", PID + 1}}).hijo()), canal::Salud::Ajena);
  // Port 0 gives no answer, so the pid decides: 0 stands for no process and reads as down, while
  // the test's own pid is surely alive and reads as not answering.
  EXPECT_EQ(canal::consultar_salud({0, NONCE, 0, TOKEN_PRUEBA}), canal::Salud::Caida);
  EXPECT_EQ(canal::consultar_salud({0, NONCE, static_cast<std::uint32_t>(getpid()), TOKEN_PRUEBA}),
            canal::Salud::SinRespuesta);

  // Number and class are judged apart. Here the trimmed number stays and "Business" is dropped; in
  // the next case "+506" is dropped and "auth" stays. A reply with a foreign nonce gives no
  // session at all.
  EXPECT_EQ(canal::consultar_sesion(ParCanal(json{{"numero", " 50688887777 "}, {"clase", "Business"}}).hijo()),
            (canal::Sesion{"50688887777", std::nullopt}));
  EXPECT_EQ(canal::consultar_sesion(ParCanal(json{{"numero", "+506"}, {"clase", "auth"}}).hijo()),
            (canal::Sesion{std::nullopt, "auth"}));
  EXPECT_EQ(canal::consultar_sesion(ParCanal(json{{"nonce", "otro"}}).hijo()), std::nullopt);
}

TEST(Operaciones, FotoYPerfilPropio) {
  EXPECT_EQ(canal::consultar_foto_perfil(ParCanal(json{{"foto", " https:// "}}).hijo(), "a@b"), "https://");
  EXPECT_EQ(canal::consultar_foto_perfil(ParCanal(json{{"foto", "http://x.example/f"}}).hijo(), "a@b"), std::nullopt);
  // The address may have 2048 bytes: the prefix takes 8, so 2041 letters make 2049 and are
  // refused, while 2040 make exactly 2048 and pass.
  EXPECT_EQ(canal::consultar_foto_perfil(ParCanal(json{{"foto", "https://" + std::string(2041, 'a')}}).hijo(), "a@b"),
            std::nullopt);
  EXPECT_TRUE(
      canal::consultar_foto_perfil(ParCanal(json{{"foto", "https://" + std::string(2040, 'a')}}).hijo(), "a@b"));

  // Refused in turn: 202 bytes with nothing after the at sign, a trailing blank, two texts without
  // an at sign, and a no-break space in the middle, which an ASCII-only test for blanks would let
  // through.
  for (const std::string& jid :
       std::vector<std::string>{std::string(201, 'a') + "@", "a@b ", "ab", "abc", "a\u00A0@b"}) {
    EXPECT_FALSE(canal::jid_valido(jid)) << jid;
  }
  EXPECT_TRUE(canal::jid_valido("506@s.whatsapp.net"));

  const json perfil = {{"numero", "50688887777"}, {"nombre", " Tienda Sol "}, {"foto", "https://f.example/x"}};
  EXPECT_EQ(canal::consultar_perfil_propio(ParCanal(json{{"perfil", perfil}}).hijo()),
            (canal::PerfilPropio{"50688887777", "Tienda Sol", "https://f.example/x"}));
  json sin_nombre = perfil;
  // A name that does not serve costs the name and not the profile: 101 bytes or a line break leave
  // it empty, and 100 bytes still pass.
  sin_nombre["nombre"] = std::string(101, 'n');
  EXPECT_EQ(canal::consultar_perfil_propio(ParCanal(json{{"perfil", sin_nombre}}).hijo())->nombre, std::nullopt);
  sin_nombre["nombre"] = "Linea\nrota";
  EXPECT_EQ(canal::consultar_perfil_propio(ParCanal(json{{"perfil", sin_nombre}}).hijo())->nombre, std::nullopt);
  sin_nombre["nombre"] = std::string(100, 'n');
  EXPECT_TRUE(canal::consultar_perfil_propio(ParCanal(json{{"perfil", sin_nombre}}).hijo())->nombre);
  json mas = perfil;
  // The number is what a profile cannot do without: with a plus sign in front the whole profile is
  // discarded, though its name and photo are good.
  mas["numero"] = "+50688887777";
  EXPECT_EQ(canal::consultar_perfil_propio(ParCanal(json{{"perfil", mas}}).hijo()), std::nullopt);
  EXPECT_EQ(canal::consultar_perfil_propio(ParCanal(json::object()).hijo()), std::nullopt);
}

}  // namespace
