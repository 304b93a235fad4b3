// The sealed containers with a fixed key: names, confinement, the binary save body, sealing, listing, deleting and
// the start-up conversion, on the real filesystem of a temporary data directory.
#include "src/nucleo/archivos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "src/nucleo/reposo.h"
#include "tests/apoyo/apoyo.h"
#include "tests/archivos/cuerpo_binario.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string CLAVE_ARCHIVOS(64, '7');
const std::string OTRA_CLAVE(64, '8');

std::string texto_archivo(const archivos::Bytes& b) { return std::string(b.begin(), b.end()); }

using prueba::escribir;

void fechar(const fs::path& ruta, std::chrono::sys_seconds t) {
  fs::last_write_time(ruta, fs::file_time_type::clock::from_sys(t));
}

std::chrono::sys_seconds hora(const char* rfc3339) {
  archivos::Instante i;
  archivos::from_json(json(rfc3339), i);
  return i.t;
}

TEST(NombreSeguro, ReservedNamesSeparatorsAndTrailingDotsAreRefused) {
  struct Caso {
    std::string nombre;
    bool seguro;
  };
  const std::vector<Caso> casos = {
      {"informe.pdf", true}, {"com0.txt", true},     {"COM10", true},       {".oculto", true},
      {"índice.pdf", true},  {"a b.txt", true},      {"CONSOLA.txt", true}, {"", false},
      {"con.txt", false},    {"Com3", false},        {"LPT¹.png", false},   {"aux .doc", false},
      {"nota.", false},      {"nota ", false},       {"a:b", false},        {"a/b", false},
      {"a\\b", false},       {".", false},           {"..", false},         {"a\tb", false},
      {"a\x7f", false},      {"a\u0085b", false},    {"NUL", false},        {"conout$.log", false},
      {"lpt9", false},       {"con\u0131n$", false}, {"a*?", false},        {std::string("a\0b", 3), false},
  };
  for (const auto& c : casos) EXPECT_EQ(archivos::nombre_seguro(c.nombre), c.seguro) << c.nombre;
}

TEST(Resolver, OnlyABareNameOrAFullPathDirectlyInTheFolderIsAccepted) {
  const fs::path carpeta = "/d/datos/documentos";
  struct Caso {
    std::string ruta;
    std::optional<std::string> resultado;
  };
  const std::vector<Caso> casos = {
      {"informe.pdf", "/d/datos/documentos/informe.pdf"},
      {"/d/datos/documentos/informe.pdf", "/d/datos/documentos/informe.pdf"},
      {"/d//datos/./documentos/informe.pdf", "/d/datos/documentos/informe.pdf"},
      {"../documentos/informe.pdf", std::nullopt},
      {"sub/informe.pdf", std::nullopt},
      {"/d/datos/documentos/sub/informe.pdf", std::nullopt},
      {"/d/datos/medios/informe.pdf", std::nullopt},
      {"/d/datos/documentos/../medios/informe.pdf", std::nullopt},
      {"/d/datos/documentos/..", std::nullopt},
      {"/d/datos/documentos/.", std::nullopt},
      {"/d/datos/documentos", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"..", std::nullopt},
      {std::string("/d/datos/documentos/a\0b", 23), std::nullopt},
  };
  for (const auto& c : casos) {
    auto r = archivos::resolver(c.ruta, carpeta);
    EXPECT_EQ(r ? std::optional(r->string()) : std::nullopt, c.resultado) << c.ruta;
  }
}

TEST(Temporales, OnlyTheAtomicWritersNamesAreTemporaries) {
  for (const char* n : {".informe.pdf.7b-123-0", ".tmp.7b-1-99", ".a.b.7b-4-5"}) {
    EXPECT_TRUE(archivos::es_temporal_de_escritura(n)) << n;
  }
  for (const char* n : {"informe.pdf.7b-1-2", "..7b-1-2", ".x.7b-1-", ".x.7b--2", ".x.7b-a-2", ".x.7c-1-2",
                        ".x.7b-1-2.pdf", ".oculto"}) {
    EXPECT_FALSE(archivos::es_temporal_de_escritura(n)) << n;
  }
}

using prueba::cuerpo_binario;

TEST(SepararArchivo, TheHeaderIsMeasuredBoundedAndChecked) {
  const std::string cab = R"({"contenedor":"documentos","nombre":"informe.pdf","extra":1})";
  auto bien = archivos::separar_archivo(cuerpo_binario(cab, std::string("%PDF\0\xff", 6)));
  ASSERT_TRUE(bien) << bien.error();
  EXPECT_EQ(bien->first.contenedor, "documentos");
  EXPECT_EQ(bien->first.nombre, "informe.pdf");
  EXPECT_EQ(texto_archivo(bien->second), std::string("%PDF\0\xff", 6));

  auto vacio = archivos::separar_archivo(cuerpo_binario(cab));
  ASSERT_TRUE(vacio);
  EXPECT_TRUE(vacio->second.empty());

  struct Caso {
    std::vector<std::uint8_t> cuerpo;
    std::string fallo;
  };
  const std::vector<Caso> casos = {
      {{}, "Cabecera de archivo incompleta."},
      {{1, 0, 0}, "Cabecera de archivo incompleta."},
      {cuerpo_binario(cab, "", cab.size() + 1), "Cabecera de archivo incompleta."},
      // The largest length allowed is measured for completeness; one more is refused before that.
      {cuerpo_binario(cab, "", 65'536), "Cabecera de archivo incompleta."},
      {cuerpo_binario(cab, "", 65'537), "Cabecera de archivo demasiado larga."},
      {cuerpo_binario("", "", 0xFFFFFFFF), "Cabecera de archivo demasiado larga."},
      {cuerpo_binario("{x}"), "Cabecera de archivo inválida."},
      {cuerpo_binario(""), "Cabecera de archivo inválida."},
      {cuerpo_binario(R"(["documentos","a.pdf"])"), "Cabecera de archivo inválida."},
      {cuerpo_binario(R"({"contenedor":"fotos"})"), "Cabecera de archivo inválida."},
      {cuerpo_binario(R"({"contenedor":1,"nombre":"a"})"), "Cabecera de archivo inválida."},
      {cuerpo_binario("{\"contenedor\":\"\xff\",\"nombre\":\"a\"}"), "Cabecera de archivo inválida."},
      // The file's bytes never spill into the header.
      {cuerpo_binario(R"({"contenedor":"fotos","nombre":"a"})", "}", 34), "Cabecera de archivo inválida."},
  };
  for (std::size_t i = 0; i < casos.size(); ++i) {
    auto r = archivos::separar_archivo(casos[i].cuerpo);
    ASSERT_FALSE(r) << i;
    EXPECT_EQ(r.error(), casos[i].fallo) << i;
  }

  // A header of exactly the largest length is accepted when it is all there.
  std::string grande = R"({"contenedor":"fotos","nombre":"a.png","relleno":")";
  grande += std::string(65'536 - grande.size() - 2, 'x') + "\"}";
  ASSERT_EQ(grande.size(), 65'536u);
  auto limite = archivos::separar_archivo(cuerpo_binario(grande, "z"));
  ASSERT_TRUE(limite) << limite.error();
  EXPECT_EQ(texto_archivo(limite->second), "z");
}

TEST(BytesDelPedido, RawBodiesPassAndOnlyArraysOfByteValuesAreAccepted) {
  EXPECT_EQ(*archivos::bytes_del_pedido(despacho::Carga(archivos::Bytes{0, 255})), (archivos::Bytes{0, 255}));
  EXPECT_EQ(*archivos::bytes_del_pedido(despacho::Carga(json::array({0, 7, 255}))), (archivos::Bytes{0, 7, 255}));
  EXPECT_EQ(*archivos::bytes_del_pedido(despacho::Carga(json::array())), archivos::Bytes{});
  for (const json& malo : {json::array({256}), json::array({-1}), json::array({1.5}), json::array({"1"}),
                           json::array({true}), json::object(), json("AAEC"), json(nullptr)}) {
    auto r = archivos::bytes_del_pedido(despacho::Carga(malo));
    ASSERT_FALSE(r) << malo;
    EXPECT_EQ(r.error(), "El archivo debe llegar como bytes.");
  }
}

class Contenedores : public ::testing::Test {
 protected:
  fs::path carpeta(const char* contenedor) const { return hogar_.datos() / contenedor; }
  prueba::HogarTemporal hogar_;
};

TEST_F(Contenedores, ASavedFileIsSealedPrivateAndReadsBackByNameAndByPath) {
  const std::string datos("%PDF-1.7\0\x01\xfe binario", 20);
  auto ruta = archivos::guardar_con("documentos", "informe.pdf", datos, CLAVE_ARCHIVOS);
  ASSERT_TRUE(ruta) << ruta.error();
  EXPECT_EQ(*ruta, (carpeta("documentos") / "informe.pdf").string());
  EXPECT_EQ(prueba::modo(carpeta("documentos")), 0700u);
  EXPECT_EQ(prueba::modo(*ruta), 0600u);
  const std::string en_disco = prueba::leer_archivo(*ruta);
  EXPECT_TRUE(reposo::lleva_firma(en_disco));
  EXPECT_EQ(en_disco.find("binario"), std::string::npos);

  for (const std::string& r : {std::string("informe.pdf"), *ruta}) {
    auto leido = archivos::leer_con("documentos", r, CLAVE_ARCHIVOS);
    ASSERT_TRUE(leido) << leido.error();
    EXPECT_EQ(texto_archivo(*leido), datos);
  }
  for (const char* fuera : {"../documentos/informe.pdf", "sub/informe.pdf"}) {
    auto r = archivos::leer_con("documentos", fuera, CLAVE_ARCHIVOS);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("ruta fuera del contenedor documentos: ") + fuera);
  }
  EXPECT_EQ(archivos::leer_con("documentos", "informe.pdf", OTRA_CLAVE).error(),
            "el sobre de reposo no abre: clave equivocada, alterado o de otro archivo");

  // Replacing keeps one file and leaves no temporary behind.
  ASSERT_TRUE(archivos::guardar_con("documentos", "informe.pdf", "v2", CLAVE_ARCHIVOS));
  EXPECT_EQ(texto_archivo(*archivos::leer_con("documentos", "informe.pdf", CLAVE_ARCHIVOS)), "v2");
  EXPECT_EQ(std::distance(fs::directory_iterator(carpeta("documentos")), fs::directory_iterator()), 1);
}

TEST_F(Contenedores, SaveRefusesBadNamesAndContainersBeforeWritingAnything) {
  struct Caso {
    std::string contenedor, nombre, fallo;
  };
  const std::vector<Caso> casos = {
      {"documentos", "../fuera.txt", "nombre de archivo inválido: ../fuera.txt"},
      {"documentos", "con.txt", "nombre de archivo inválido: con.txt"},
      {"documentos", "", "nombre de archivo inválido: "},
      {"documentos", ".a.pdf.7b-1-2", "nombre de archivo inválido: .a.pdf.7b-1-2"},
      {"Documentos", "a.pdf", "contenedor desconocido: Documentos"},
      {"../documentos", "a.pdf", "contenedor desconocido: ../documentos"},
  };
  for (const auto& c : casos) {
    auto r = archivos::guardar_con(c.contenedor, c.nombre, "x", CLAVE_ARCHIVOS);
    ASSERT_FALSE(r) << c.nombre;
    EXPECT_EQ(r.error(), c.fallo);
  }
  EXPECT_FALSE(fs::exists(hogar_.datos()));
}

TEST_F(Contenedores, AnEnvelopeIsBoundToItsContainerAndName) {
  auto ruta = archivos::guardar_con("fotos", "ana.jpg", "cara", CLAVE_ARCHIVOS);
  ASSERT_TRUE(ruta);
  fs::create_directories(carpeta("medios"));
  fs::copy_file(*ruta, carpeta("medios") / "ana.jpg");
  fs::copy_file(*ruta, carpeta("fotos") / "beto.jpg");
  const std::string no_abre = "el sobre de reposo no abre: clave equivocada, alterado o de otro archivo";
  EXPECT_EQ(archivos::leer_con("medios", "ana.jpg", CLAVE_ARCHIVOS).error(), no_abre);
  EXPECT_EQ(archivos::leer_con("fotos", "beto.jpg", CLAVE_ARCHIVOS).error(), no_abre);

  // The conversion stops on the copy instead of sealing it a second time, and leaves it as it was.
  const std::string antes = prueba::leer_archivo(carpeta("medios") / "ana.jpg");
  fs::remove(carpeta("fotos") / "beto.jpg");
  auto c = archivos::cifrar_contenedores_con(CLAVE_ARCHIVOS);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), (carpeta("medios") / "ana.jpg").string() +
                           " lleva la marca de cifrado de 7b y no abre bajo su propia identidad (medios/ana.jpg): "
                           "puede estar alterado, ser el sobre de otro archivo o venir de otra clave. No se convierte "
                           "ni se sirve; sáquelo del contenedor.");
  EXPECT_EQ(prueba::leer_archivo(carpeta("medios") / "ana.jpg"), antes);
}

TEST_F(Contenedores, ReadsAndDeletesFailOrSucceedAsTheFileSystemSays) {
  auto r = archivos::leer_con("stickers", "no-esta.webp", CLAVE_ARCHIVOS);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file"), std::string::npos) << r.error();

  escribir(carpeta("stickers") / "plano.webp", "sin sellar");
  EXPECT_EQ(archivos::leer_con("stickers", "plano.webp", CLAVE_ARCHIVOS).error(),
            "el archivo no está cifrado en reposo (7b): sin sobre");

  // Deleting twice succeeds both times; a path outside is refused and removes nothing.
  ASSERT_TRUE(archivos::borrar("stickers", "plano.webp"));
  ASSERT_TRUE(archivos::borrar("stickers", "plano.webp"));
  escribir(carpeta("atajos") / "a.png", "x");
  const std::string ajena = (carpeta("atajos") / "a.png").string();
  EXPECT_EQ(archivos::borrar("stickers", ajena).error(), "ruta fuera del contenedor stickers: " + ajena);
  EXPECT_EQ(archivos::borrar("stickers", "../atajos/a.png").error(),
            "ruta fuera del contenedor stickers: ../atajos/a.png");
  EXPECT_TRUE(fs::exists(ajena));
  EXPECT_EQ(archivos::borrar("papelera", "a.png").error(), "contenedor desconocido: papelera");

  // A folder inside a container is never removed as if it were a file.
  fs::create_directories(carpeta("stickers") / "vacia");
  EXPECT_FALSE(archivos::borrar("stickers", "vacia"));
  EXPECT_TRUE(fs::is_directory(carpeta("stickers") / "vacia"));
}

TEST_F(Contenedores, ALinkInAContainerIsNeverFollowedToAFileOutside) {
  // A sealed file of the same identity elsewhere (another data folder under the same key) must not be served.
  ASSERT_TRUE(archivos::guardar_con("enviables", "lista.pdf", "secreto", CLAVE_ARCHIVOS));
  const fs::path fuera = hogar_.hogar() / "fuera.pdf";
  fs::rename(carpeta("enviables") / "lista.pdf", fuera);
  fs::create_symlink(fuera, carpeta("enviables") / "lista.pdf");
  auto r = archivos::leer_con("enviables", "lista.pdf", CLAVE_ARCHIVOS);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Too many levels of symbolic links");

  // The conversion neither seals through the link nor changes the outside file's permissions.
  const fs::path plano = hogar_.hogar() / "notas.txt";
  escribir(plano, "texto del usuario");
  fs::permissions(plano, fs::perms(0644));
  fs::create_symlink(plano, carpeta("enviables") / "notas.txt");
  auto c = archivos::cifrar_contenedores_con(CLAVE_ARCHIVOS);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->revisados, 0u);
  EXPECT_EQ(prueba::leer_archivo(plano), "texto del usuario");
  EXPECT_EQ(prueba::modo(plano), 0644u);
  EXPECT_TRUE(fs::is_symlink(carpeta("enviables") / "notas.txt"));
}

TEST_F(Contenedores, ListingGivesSortedFullPathsAndHonoursTheCutOffTime) {
  EXPECT_EQ(*archivos::listar("fotos"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(carpeta("fotos")));
  EXPECT_EQ(archivos::listar("fotografias").error(), "contenedor desconocido: fotografias");

  for (const char* n : {"b.jpg", "a.jpg", "Z.jpg", "ñ.jpg"})
    ASSERT_TRUE(archivos::guardar_con("fotos", n, n, CLAVE_ARCHIVOS));
  fs::create_directories(carpeta("fotos") / "sub");
  escribir(carpeta("fotos") / ".b.jpg.7b-77-3", "a write in progress");
  fechar(carpeta("fotos") / "a.jpg", hora("2026-01-01T10:00:00Z"));
  fechar(carpeta("fotos") / "b.jpg", hora("2026-01-01T10:00:05Z"));
  fechar(carpeta("fotos") / "Z.jpg", hora("2026-01-01T09:59:59Z"));
  const std::string d = carpeta("fotos").string() + "/";

  EXPECT_EQ(*archivos::listar("fotos"), (std::vector<std::string>{d + "Z.jpg", d + "a.jpg", d + "b.jpg", d + "ñ.jpg"}));
  // Strictly before: a file written at the cut-off instant is too recent for a sweep.
  EXPECT_EQ(*archivos::listar("fotos", hora("2026-01-01T10:00:00.000Z")), (std::vector<std::string>{d + "Z.jpg"}));
  EXPECT_EQ(*archivos::listar("fotos", hora("2026-01-01T04:00:01-06:00")),
            (std::vector<std::string>{d + "Z.jpg", d + "a.jpg"}));
  EXPECT_EQ(*archivos::listar("fotos", hora("2000-01-01T00:00:00Z")), std::vector<std::string>{});
}

TEST_F(Contenedores, TheConversionSealsPlainFilesOnceAndKeepsSealedOnes) {
  escribir(carpeta("enviables") / "lista.pdf", "precios");
  fs::permissions(carpeta("enviables") / "lista.pdf", fs::perms(0644));
  fs::permissions(carpeta("enviables"), fs::perms(0755));
  ASSERT_TRUE(archivos::guardar_con("documentos", "ya.pdf", "sellado", CLAVE_ARCHIVOS));
  fs::permissions(carpeta("documentos") / "ya.pdf", fs::perms(0640));
  escribir(carpeta("medios") / "vacio.bin", "");

  auto c = archivos::cifrar_contenedores_con(CLAVE_ARCHIVOS);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->revisados, 3u);
  EXPECT_EQ(c->convertidos, 2u);
  EXPECT_EQ(prueba::modo(carpeta("enviables")), 0700u);
  EXPECT_EQ(prueba::modo(carpeta("enviables") / "lista.pdf"), 0600u);
  EXPECT_EQ(prueba::modo(carpeta("documentos") / "ya.pdf"), 0600u);
  EXPECT_EQ(texto_archivo(*archivos::leer_con("enviables", "lista.pdf", CLAVE_ARCHIVOS)), "precios");
  EXPECT_EQ(texto_archivo(*archivos::leer_con("medios", "vacio.bin", CLAVE_ARCHIVOS)), "");
  EXPECT_EQ(texto_archivo(*archivos::leer_con("documentos", "ya.pdf", CLAVE_ARCHIVOS)), "sellado");

  c = archivos::cifrar_contenedores_con(CLAVE_ARCHIVOS);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->revisados, 3u);
  EXPECT_EQ(c->convertidos, 0u);
}

TEST_F(Contenedores, LeftoversOfInterruptedWritesNeverStopTheConversion) {
  // A write cut between its flush and its rename leaves a complete envelope under the temporary's name, which does
  // not open under that name; one cut earlier leaves a few bytes.
  auto sellado = reposo::cerrar(CLAVE_ARCHIVOS, "medios/foto.jpg", "imagen nueva");
  ASSERT_TRUE(sellado);
  escribir(carpeta("medios") / ".foto.jpg.7b-4242-0", reposo::como_texto(*sellado));
  escribir(carpeta("medios") / ".foto.jpg.7b-4242-1", reposo::como_texto(*sellado).substr(0, 10));
  escribir(carpeta("medios") / ".tmp.7b-9-12", "");
  ASSERT_TRUE(archivos::guardar_con("medios", "foto.jpg", "imagen vieja", CLAVE_ARCHIVOS));

  auto c = archivos::cifrar_contenedores_con(CLAVE_ARCHIVOS);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->revisados, 1u);
  EXPECT_EQ(c->convertidos, 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(carpeta("medios")), fs::directory_iterator()), 1);
  EXPECT_EQ(texto_archivo(*archivos::leer_con("medios", "foto.jpg", CLAVE_ARCHIVOS)), "imagen vieja");

  // A damaged envelope under an ordinary name still stops the run: that one is not ours to throw away.
  escribir(carpeta("medios") / "dañado.jpg", reposo::como_texto(*sellado).substr(0, 40));
  auto d = archivos::cifrar_contenedores_con(CLAVE_ARCHIVOS);
  ASSERT_FALSE(d);
  EXPECT_TRUE(
      d.error().starts_with((carpeta("medios") / "dañado.jpg").string() +
                            " lleva la marca de cifrado de 7b y no abre bajo su propia identidad (medios/dañado.jpg)"))
      << d.error();
  EXPECT_TRUE(fs::exists(carpeta("medios") / "dañado.jpg"));
}

TEST_F(Contenedores, AFileNameThatIsNotUtf8StopsTheConversion) {
  escribir(carpeta("atajos") / "\xff.png", "x");
  auto c = archivos::cifrar_contenedores_con(CLAVE_ARCHIVOS);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "nombre de archivo inválido: " + (carpeta("atajos") / "\xff.png").string());
}

TEST(Compuerta, KeyedOperationsRefuseToRunBeforeTheStartUpKeychainStep) {
  prueba::HogarTemporal hogar;
  const std::string texto7a = "7a: se intentó abrir la base sin pasar por el llavero; no se abre";
  EXPECT_EQ(archivos::clave().error(), texto7a);
  EXPECT_EQ(archivos::cifrar_contenedores().error(), texto7a);
  EXPECT_EQ(archivos::dulvo_fs_leer("documentos", "a.pdf").error(), texto7a);
  EXPECT_EQ(archivos::dulvo_fs_guardar("documentos", "a.pdf", json::array({1})).error(), texto7a);
  EXPECT_FALSE(fs::exists(hogar.datos() / "documentos"));
}

}  // namespace
