// The executable's start-up as far as it is built, run as a real process (TL_USA_LLAVERO: one program at a time).
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>

#include "src/nucleo/reposo.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

using nlohmann::json;

const std::vector<std::string> LIMPIAR = {"secret-tool",          "clear",   "service",
                                          "com.belmo.tirsaDulvo", "account", "uuytd-guctlm-l9"};

class Arranque : public ::testing::Test {
 protected:
  void SetUp() override { prueba::correr(LIMPIAR); }
  void TearDown() override { prueba::correr(LIMPIAR); }

  // Without a display the shell cannot be built, so the process ends with 101, but only after the keychain, the
  // data directory and the event log, which are what these tests look at.
  prueba::Resultado arrancar(std::map<std::string, std::string> extra = {}) {
    extra.emplace("DISPLAY", "");
    extra.emplace("WAYLAND_DISPLAY", "");
    extra.emplace("HOME", dir_.ruta().string());
    extra.emplace("XDG_DATA_HOME", (dir_.ruta() / "datos").string());
    return prueba::correr({prueba::ejecutable()}, extra);
  }
  std::filesystem::path datos() const { return dir_.ruta() / "datos" / "com.belmo.tirsaDulvo"; }
  json marca(const char* nombre) const { return json::parse(prueba::leer_archivo(datos() / nombre)); }

  prueba::DirTemporal dir_;
};

TEST_F(Arranque, AFirstRunCreatesTheKeyTheOwnerOnlyDirectoryItsMarkersAndTheLog) {
  auto r = arrancar();
  ASSERT_EQ(r.codigo, 101) << r.salida << r.errores;
  EXPECT_EQ(prueba::modo(datos()), 0700u);
  for (const auto& entrada : std::filesystem::directory_iterator(datos())) {
    EXPECT_EQ(prueba::modo(entrada.path()), 0600u) << entrada.path();
  }

  auto llave =
      prueba::correr({"secret-tool", "lookup", "service", "com.belmo.tirsaDulvo", "account", "uuytd-guctlm-l9"}).salida;
  EXPECT_TRUE(std::regex_match(llave, std::regex("[0-9a-f]{64}"))) << llave;

  auto e7a = marca("e7a_llavero.json");
  EXPECT_EQ(e7a["origen"], "Creada");
  EXPECT_EQ(e7a["cuenta"], "uuytd-guctlm-l9");
  EXPECT_EQ(e7a["servicio"], "com.belmo.tirsaDulvo");
  EXPECT_EQ(e7a["llavero_ok"], true);
  EXPECT_TRUE(e7a["persistencia_local"].is_null());
  EXPECT_TRUE(e7a["pid"].is_number_unsigned());
  EXPECT_EQ(e7a.size(), 6u);
  EXPECT_EQ(
      prueba::leer_archivo(datos() / "e7b_reposo.json"),
      R"({"convertidos":0,"permisos_windows":null,"pid":)" + e7a["pid"].dump() + R"(,"reposo_ok":true,"revisados":0})");
  EXPECT_EQ(prueba::leer_archivo(datos() / "e3k_prestamo.json"),
            R"({"barridos":0,"pid":)" + e7a["pid"].dump() + R"(,"prestamo_ok":true})");

  auto log = prueba::leer_archivo(datos() / "e7c_bitacora.log");
  EXPECT_TRUE(std::regex_search(log, std::regex("^ts=\\d+ nivel=INFO pid=" + e7a["pid"].dump() +
                                                " evento=\"arranque\" pid=\\d+ llavero_ok=true reposo_ok=true\n")))
      << log;

  // A second process finds the same key.
  r = arrancar();
  ASSERT_EQ(r.codigo, 101) << r.errores;
  EXPECT_EQ(marca("e7a_llavero.json")["origen"], "Recuperada");
  EXPECT_EQ(
      prueba::correr({"secret-tool", "lookup", "service", "com.belmo.tirsaDulvo", "account", "uuytd-guctlm-l9"}).salida,
      llave);
}

TEST_F(Arranque, WithoutAKeychainTheProcessEndsWith78AndSaysWhy) {
  auto r = arrancar({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  EXPECT_EQ(r.codigo, 78);
  auto e7a = marca("e7a_llavero.json");
  EXPECT_EQ(e7a.size(), 2u);
  EXPECT_EQ(e7a["llavero_ok"], false);
  EXPECT_TRUE(e7a["motivo"].get<std::string>().starts_with("sin llavero por defecto: "));
  EXPECT_FALSE(std::filesystem::exists(datos() / "e7c_bitacora.log"));
}

TEST_F(Arranque, AnUncreatableDataDirectoryEndsWith79) {
  std::ofstream(dir_.ruta() / "datos") << "un archivo donde iría la carpeta";
  auto r = arrancar();
  EXPECT_EQ(r.codigo, 79) << r.errores;
}

// The first bytes of an envelope (signature and version), followed by bytes that authenticate nothing.
std::string sobre_roto() { return std::string("\x8bTLRP\x00\x1a\x01", 8) + std::string(32, 'x'); }

using prueba::escribir;

TEST_F(Arranque, APlainFileLeftInAContainerIsSealedAtTheNextStart) {
  const auto archivo = datos() / "enviables" / "lista.pdf";
  escribir(archivo, "precios de diciembre");
  auto r = arrancar();
  ASSERT_EQ(r.codigo, 101) << r.errores;
  auto e7b = marca("e7b_reposo.json");
  EXPECT_EQ(e7b["revisados"], 1);
  EXPECT_EQ(e7b["convertidos"], 1);
  EXPECT_EQ(e7b["reposo_ok"], true);
  EXPECT_EQ(prueba::modo(archivo), 0600u);
  EXPECT_EQ(prueba::modo(archivo.parent_path()), 0700u);
  const std::string sellado = prueba::leer_archivo(archivo);
  ASSERT_TRUE(reposo::lleva_firma(sellado));
  auto clave =
      prueba::correr({"secret-tool", "lookup", "service", "com.belmo.tirsaDulvo", "account", "uuytd-guctlm-l9"}).salida;
  auto plano = reposo::abrir(clave, "enviables/lista.pdf", sellado);
  ASSERT_TRUE(plano) << plano.error();
  EXPECT_EQ(std::string(plano->begin(), plano->end()), "precios de diciembre");

  // Already sealed: examined again, converted no more.
  r = arrancar();
  ASSERT_EQ(r.codigo, 101) << r.errores;
  e7b = marca("e7b_reposo.json");
  EXPECT_EQ(e7b["revisados"], 1);
  EXPECT_EQ(e7b["convertidos"], 0);
  EXPECT_EQ(prueba::leer_archivo(archivo), sellado);
}

TEST_F(Arranque, AnEnvelopeThatDoesNotOpenUnderItsOwnNameEndsTheStartWith79) {
  const auto archivo = datos() / "medios" / "roto.jpg";
  escribir(archivo, sobre_roto());
  auto r = arrancar();
  EXPECT_EQ(r.codigo, 79) << r.errores;
  const std::string motivo =
      archivo.string() +
      " lleva la marca de cifrado de 7b y no abre bajo su propia identidad (medios/roto.jpg): "
      "puede estar alterado, ser el sobre de otro archivo o venir de otra clave. No se convierte "
      "ni se sirve; sáquelo del contenedor.";
  EXPECT_EQ(marca("e7b_reposo.json"), (json{{"motivo", motivo}, {"reposo_ok", false}}));
  EXPECT_EQ(prueba::leer_archivo(archivo), sobre_roto());
  EXPECT_FALSE(std::filesystem::exists(datos() / "e7c_bitacora.log"));
}

TEST_F(Arranque, TheLeftoverOfAWriteCutShortDoesNotBlockTheStart) {
  const auto resto = datos() / "medios" / ".foto.jpg.7b-4242-0";
  escribir(resto, sobre_roto());
  auto r = arrancar();
  ASSERT_EQ(r.codigo, 101) << r.errores;
  EXPECT_FALSE(std::filesystem::exists(resto));
  EXPECT_EQ(marca("e7b_reposo.json")["revisados"], 0);
}

TEST_F(Arranque, CopiesLentByAnEarlierRunAreSweptAndAnUnreadableLoanFolderDoesNotStopTheStart) {
  escribir(datos() / "prestamo" / "0123456789abcdef0123456789abcdef.bin", "copia");
  escribir(datos() / "prestamo" / "otra.bin", "copia");
  auto r = arrancar();
  ASSERT_EQ(r.codigo, 101) << r.errores;
  EXPECT_EQ(marca("e3k_prestamo.json")["barridos"], 2);
  EXPECT_TRUE(std::filesystem::is_empty(datos() / "prestamo"));

  if (geteuid() == 0) GTEST_SKIP() << "root lists any folder";
  std::filesystem::permissions(datos() / "prestamo", std::filesystem::perms::none);
  r = arrancar();
  std::filesystem::permissions(datos() / "prestamo", std::filesystem::perms::owner_all);
  ASSERT_EQ(r.codigo, 101) << r.errores;
  const auto e3k = marca("e3k_prestamo.json");
  EXPECT_EQ(e3k["prestamo_ok"], false);
  EXPECT_TRUE(e3k["motivo"].get<std::string>().starts_with("prestamo: ")) << e3k;
  EXPECT_EQ(e3k.size(), 2u);
}

}  // namespace
