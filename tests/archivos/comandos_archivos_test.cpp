// The interface's file commands through the real dispatcher, with the master key of the real keychain
// (TL_USA_LLAVERO: one such program at a time).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "app/registro.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/comandos.h"
#include "src/nucleo/llavero.h"
#include "src/nucleo/reposo.h"
#include "tests/apoyo/apoyo.h"
#include "tests/archivos/cuerpo_binario.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::uint8_t> cuerpo_binario(const json& cabecera, const std::vector<std::uint8_t>& datos) {
  return prueba::cuerpo_binario(cabecera.dump(), std::string(datos.begin(), datos.end()));
}

// A time as JavaScript's toISOString writes it: "2026-12-16T06:38:10.123Z".
std::string iso_utc(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&s, &tm);
  char texto[40];
  const std::size_t n = std::strftime(texto, sizeof texto, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(texto + n, sizeof texto - n, ".%03dZ", static_cast<int>(ms));
  return texto;
}

// "ok <json>", "bytes <n>" or "error <text>", so that a table can hold the expected reply.
std::string resumen_archivos(const despacho::Respuesta& r) {
  if (!r) return "error " + r.error();
  if (const auto* j = std::get_if<nlohmann::ordered_json>(&*r)) return "ok " + j->dump();
  return "bytes " + std::to_string(std::get<std::vector<std::uint8_t>>(*r).size());
}

class ComandosArchivos : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The gate is set once per process, as at start-up; the key lives in this suite's own home.
    static prueba::HogarTemporal hogar_llavero;
    auto origen = llavero::preparar();
    ASSERT_TRUE(origen) << origen.error();
  }
  void SetUp() override { comandos::registrar(d_); }

  despacho::Respuesta llamar(const std::string& nombre, json args) {
    return prueba::llamar(d_, nombre, std::move(args));
  }
  fs::path carpeta(const char* contenedor) const { return hogar_.datos() / contenedor; }

  prueba::HogarTemporal hogar_;
  despacho::App app_;
  despacho::Despachador d_{app_, "tirsa://localhost"};
};

TEST_F(ComandosArchivos, ABinarySaveIsSealedOnDiskAndReadsBackIdentical) {
  std::vector<std::uint8_t> datos;
  for (int vuelta = 0; vuelta < 300; ++vuelta) {
    for (int b = 0; b < 256; ++b) datos.push_back(static_cast<std::uint8_t>(b));
  }
  auto r = prueba::llamar_bytes(d_, "dulvo_fs_guardar_binario",
                                cuerpo_binario({{"contenedor", "documentos"}, {"nombre", "informe.pdf"}}, datos));
  ASSERT_TRUE(r) << r.error();
  const std::string ruta = std::get<nlohmann::ordered_json>(*r).get<std::string>();
  EXPECT_EQ(ruta, (carpeta("documentos") / "informe.pdf").string());
  EXPECT_EQ(prueba::modo(ruta), 0600u);
  EXPECT_EQ(prueba::modo(carpeta("documentos")), 0700u);
  const std::string en_disco = prueba::leer_archivo(ruta);
  EXPECT_TRUE(reposo::lleva_firma(en_disco));
  EXPECT_EQ(en_disco.find(std::string(datos.begin(), datos.begin() + 256)), std::string::npos);

  for (const std::string& como : {std::string("informe.pdf"), ruta}) {
    auto leido = llamar("dulvo_fs_leer", {{"contenedor", "documentos"}, {"ruta", como}});
    ASSERT_TRUE(leido) << leido.error();
    ASSERT_EQ(leido->index(), 1u) << "a raw-bytes reply";
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*leido), datos);
  }

  // An empty file is a file too.
  r = prueba::llamar_bytes(d_, "dulvo_fs_guardar_binario",
                           cuerpo_binario({{"contenedor", "stickers"}, {"nombre", "vacío.webp"}}, {}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(resumen_archivos(llamar("dulvo_fs_leer", {{"contenedor", "stickers"}, {"ruta", "vacío.webp"}})), "bytes 0");
}

TEST_F(ComandosArchivos, SavesTakeBytesOnlyAndCheckTheHeader) {
  // The JSON form of both save commands: an array of byte values.
  auto r = llamar("dulvo_fs_guardar", {{"contenedor", "fotos"}, {"nombre", "ana.jpg"}, {"bytes", {1, 2, 255}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(resumen_archivos(llamar("dulvo_fs_leer", {{"contenedor", "fotos"}, {"ruta", "ana.jpg"}})), "bytes 3");
  const auto como_json = cuerpo_binario({{"contenedor", "fotos"}, {"nombre", "beto.jpg"}}, {9, 9});
  r = prueba::llamar(d_, "dulvo_fs_guardar_binario", json(como_json));
  ASSERT_TRUE(r) << r.error();

  const std::string sin_bytes = "error El archivo debe llegar como bytes.";
  struct Caso {
    std::string comando;
    despacho::Carga carga;
    std::string respuesta;
  };
  const std::vector<Caso> casos = {
      {"dulvo_fs_guardar", json{{"contenedor", "fotos"}, {"nombre", "a.jpg"}, {"bytes", "AQID"}}, sin_bytes},
      {"dulvo_fs_guardar", json{{"contenedor", "fotos"}, {"nombre", "a.jpg"}, {"bytes", {1, 256}}}, sin_bytes},
      {"dulvo_fs_guardar", json{{"contenedor", "fotos"}, {"nombre", "a.jpg"}},
       "error invalid args `bytes` for command `dulvo_fs_guardar`: command dulvo_fs_guardar missing required key "
       "bytes"},
      {"dulvo_fs_guardar", json{{"contenedor", "fotos"}, {"nombre", "../a.jpg"}, {"bytes", {1}}},
       "error nombre de archivo inválido: ../a.jpg"},
      {"dulvo_fs_guardar_binario", json{{"contenedor", "fotos"}, {"nombre", "a.jpg"}}, sin_bytes},
      {"dulvo_fs_guardar_binario", std::vector<std::uint8_t>{1, 0}, "error Cabecera de archivo incompleta."},
      {"dulvo_fs_guardar_binario", std::vector<std::uint8_t>{1, 0, 1, 0}, "error Cabecera de archivo demasiado larga."},
      {"dulvo_fs_guardar_binario", cuerpo_binario({{"nombre", "a.jpg"}}, {}), "error Cabecera de archivo inválida."},
      {"dulvo_fs_guardar_binario", cuerpo_binario({{"contenedor", "cajon"}, {"nombre", "a.jpg"}}, {1}),
       "error contenedor desconocido: cajon"},
      {"dulvo_fs_guardar_binario", cuerpo_binario({{"contenedor", "fotos"}, {"nombre", "LPT1.jpg"}}, {1}),
       "error nombre de archivo inválido: LPT1.jpg"},
  };
  for (const auto& c : casos) {
    std::promise<despacho::Respuesta> p;
    d_.entregar({c.comando, c.carga, {"main", "tirsa://localhost", true}, [&p](despacho::Respuesta x) {
                   p.set_value(std::move(x));
                 }});
    EXPECT_EQ(resumen_archivos(p.get_future().get()), c.respuesta);
  }
  std::vector<std::string> quedan;
  for (const auto& e : fs::directory_iterator(carpeta("fotos"))) quedan.push_back(e.path().filename().string());
  std::sort(quedan.begin(), quedan.end());
  EXPECT_EQ(quedan, (std::vector<std::string>{"ana.jpg", "beto.jpg"}));
}

TEST_F(ComandosArchivos, PathsOutsideTheContainerAreRefusedByReadAndDelete) {
  ASSERT_TRUE(llamar("dulvo_fs_guardar", {{"contenedor", "medios"}, {"nombre", "a.ogg"}, {"bytes", {1}}}));
  ASSERT_TRUE(llamar("dulvo_fs_guardar", {{"contenedor", "fotos"}, {"nombre", "a.ogg"}, {"bytes", {2}}}));
  const std::string otra = (carpeta("fotos") / "a.ogg").string();
  for (const std::string& ruta : {std::string("../fotos/a.ogg"), otra, std::string("/etc/passwd"),
                                  (carpeta("medios") / ".." / "fotos" / "a.ogg").string()}) {
    for (const char* comando : {"dulvo_fs_leer", "dulvo_fs_borrar"}) {
      EXPECT_EQ(resumen_archivos(llamar(comando, {{"contenedor", "medios"}, {"ruta", ruta}})),
                "error ruta fuera del contenedor medios: " + ruta)
          << comando;
    }
  }
  EXPECT_TRUE(fs::exists(otra));
  EXPECT_EQ(resumen_archivos(llamar("dulvo_fs_borrar", {{"contenedor", "medios"}, {"ruta", "a.ogg"}})), "ok null");
  EXPECT_EQ(resumen_archivos(llamar("dulvo_fs_borrar", {{"contenedor", "medios"}, {"ruta", "a.ogg"}})), "ok null");
  const auto falta = llamar("dulvo_fs_leer", {{"contenedor", "medios"}, {"ruta", "a.ogg"}});
  ASSERT_FALSE(falta);
  EXPECT_NE(falta.error().find("No such file"), std::string::npos) << falta.error();
}

TEST_F(ComandosArchivos, TheSweepsListingLeavesOutFilesWrittenAfterItsCutOff) {
  for (const char* n : {"viejo.ogg", "nuevo.ogg"}) {
    ASSERT_TRUE(llamar("dulvo_fs_guardar", {{"contenedor", "medios"}, {"nombre", n}, {"bytes", {1}}}));
  }
  const auto hace_una_hora = std::chrono::file_clock::now() - std::chrono::hours(1);
  fs::last_write_time(carpeta("medios") / "viejo.ogg", hace_una_hora);
  const std::string d = carpeta("medios").string() + "/";

  // The cut-off as the interface sends it: ten minutes ago, in UTC with milliseconds.
  const std::string texto = iso_utc(std::chrono::system_clock::now() - std::chrono::minutes(10));
  EXPECT_EQ(resumen_archivos(llamar("dulvo_fs_listar", {{"contenedor", "medios"}, {"antesDe", texto}})),
            "ok " + json::array({d + "viejo.ogg"}).dump());
  EXPECT_EQ(resumen_archivos(llamar("dulvo_fs_listar", {{"contenedor", "medios"}, {"antesDe", nullptr}})),
            "ok " + json::array({d + "nuevo.ogg", d + "viejo.ogg"}).dump());
  EXPECT_EQ(resumen_archivos(llamar("dulvo_fs_listar", {{"contenedor", "medios"}})),
            "ok " + json::array({d + "nuevo.ogg", d + "viejo.ogg"}).dump());
  EXPECT_EQ(resumen_archivos(llamar("dulvo_fs_listar", {{"contenedor", "atajos"}, {"antesDe", texto}})), "ok []");

  struct Caso {
    json antes;
    std::string detalle;
  };
  const std::vector<Caso> malos = {
      {"ayer", R"(invalid value: string "ayer", expected an RFC 3339 time)"},
      {"2026-13-01T00:00:00Z", R"(invalid value: string "2026-13-01T00:00:00Z", expected an RFC 3339 time)"},
      {"2026-01-01T00:00:00", R"(invalid value: string "2026-01-01T00:00:00", expected an RFC 3339 time)"},
      {1700000000, "invalid type: integer 1700000000, expected an RFC 3339 time"},
  };
  for (const auto& m : malos) {
    EXPECT_EQ(resumen_archivos(llamar("dulvo_fs_listar", {{"contenedor", "medios"}, {"antesDe", m.antes}})),
              "error invalid args `antesDe` for command `dulvo_fs_listar`: " + m.detalle);
  }
}

}  // namespace
