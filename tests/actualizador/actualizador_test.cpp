// The updater against a real HTTPS server on 127.0.0.1 with a certificate and a minisign key made at test time:
// signatures, the strictly-newer rule, the staged package, the atomic replacement and the restart into the new
// version.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "src/actualizador/actualizador.h"
#include "src/actualizador/minisign.h"
#include "tests/actualizador/firmante.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/correo/pares.h"

namespace {

namespace fs = std::filesystem;
using prueba_actualizador::Firmante;

// Flips the lowest bit of one byte, so the length stays the same and only the content differs:
// voltear("el paquete…", 7) turns the first 'e' of "quete" into 'd'. The index wraps around the
// size, which is why `t` must not be empty.
std::string voltear(std::string t, std::size_t i) {
  t[i % t.size()] ^= 0x01;
  return t;
}

TEST(Minisign, ASignatureHoldsOnlyForItsBytesItsKeyAndItsTrustedComment) {
  const Firmante firmante, otro;
  const std::string datos = "el paquete de la versión nueva";
  const auto clave = minisign::leer_clave(firmante.publica());
  ASSERT_TRUE(clave) << clave.error();
  const auto buena = firmante.firmar(datos, "timestamp:1 file:paquete");

  struct Caso {
    const char* nombre;
    std::string datos;
    std::string firma;
    bool vale;
  };
  // The replacement has the same twelve characters' length, so the file still reads as a signature
  // file and the package signature in it is untouched. Only the second signature, which Firmante
  // makes over the first one plus the comment, can tell the difference.
  std::string comentario_cambiado = buena;
  comentario_cambiado.replace(comentario_cambiado.find("file:paquete"), 12, "file:paquetf");
  const std::vector<Caso> casos = {
      {"the signed bytes", datos, buena, true},
      {"the signature file in Base64", datos, base64::codificar(buena), true},
      {"one flipped byte of the data", voltear(datos, 7), buena, false},
      {"a byte more", datos + "x", buena, false},
      {"another key's signature", datos, otro.firmar(datos), false},
      {"a changed trusted comment", datos, comentario_cambiado, false},
      {"the legacy algorithm", datos, firmante.firmar(datos, "c", false), false},
      {"a truncated file", datos, buena.substr(0, buena.size() / 2), false},
      {"no file at all", datos, "", false},
  };
  // Reading and verifying are folded into one verdict, so a bad case may be refused by leer_firma
  // or by verificar; the table does not fix which.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto firma = minisign::leer_firma(c.firma);
    const bool vale = firma && minisign::verificar(c.datos, *firma, *clave).has_value();
    EXPECT_EQ(vale, c.vale);
  }
  const auto firma = minisign::leer_firma(buena);
  ASSERT_TRUE(firma);
  // On success verificar answers with the trusted comment itself, so a caller gets that text only
  // after it has been verified.
  EXPECT_EQ(minisign::verificar(datos, *firma, *clave).value_or(""), "timestamp:1 file:paquete");
}

TEST(Minisign, APublicKeyIsReadFromItsFileItsBase64OrItsKeyLineAndNothingElse) {
  const Firmante firmante;
  const auto archivo = firmante.publica();
  // Cuts out the key line alone: the start skips the comment line with its newline, and the 2
  // taken from the length stands for that newline and the final one. With "ab\ncd\n" the size is 6
  // and the newline is at 2, which gives substr(3, 2), "cd".
  const auto linea = archivo.substr(archivo.find('\n') + 1, archivo.size() - archivo.find('\n') - 2);
  const auto esperada = minisign::leer_clave(archivo);
  ASSERT_TRUE(esperada);
  for (const auto& texto : {base64::codificar(archivo), linea, "  " + archivo + "\n"}) {
    const auto leida = minisign::leer_clave(texto);
    ASSERT_TRUE(leida) << texto;
    EXPECT_EQ(leida->id, esperada->id);
    EXPECT_EQ(leida->clave, esperada->clave);
  }
  // Each text breaks one thing: nothing at all; a key line without its first four characters,
  // which is still Base64 but decodes to 39 bytes instead of 42; a comment with no key line after
  // it; padding on a line of 56 characters that needs none; and 42 bytes, the right length, that
  // do not begin with "Ed".
  for (const std::string& texto :
       std::vector<std::string>{std::string(), linea.substr(4), "untrusted comment: x\n", linea + "=",
                                base64::codificar("Xx" + std::string(40, 'a'))}) {
    EXPECT_FALSE(minisign::leer_clave(texto)) << texto;
  }
}

// A published site: the manifest, its signature and packages, served over HTTPS from a folder of their own.
class Actualizador : public testing::Test {
 protected:
  // The certificate, the folder and the server are made once and shared by the whole suite. The
  // server comes last because its command line carries the paths of the other two.
  static void SetUpTestSuite() {
    certificados_ = new prueba_correo::Certificados();
    sitio_ = new prueba::DirTemporal();
    servidor_ = new prueba_correo::Par(
        {"/usr/bin/python3", (fs::path(prueba::raiz_fuentes()) / "tests/actualizador/servidor_https.py").string(),
         "--carpeta", sitio_->ruta().string(), "--cert", certificados_->cert().string(), "--llave",
         certificados_->llave().string()});
  }
  // Reverse order of creation: the server goes first, while the folder and certificate files it
  // was started with still exist.
  static void TearDownTestSuite() {
    delete servidor_;
    delete sitio_;
    delete certificados_;
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(servidor_->puerto()) + "/"; }

  // Publishes `paquete` as `version` under a fresh name; `firma_paquete` replaces the package's own signature.
  void publicar(const std::string& version, const std::string& paquete, const Firmante& firmante_manifiesto,
                std::optional<std::string> firma_paquete = {}) {
    // The counter is static like the folder, so a package never overwrites one published by an
    // earlier test. latest.json keeps its name, so each call replaces the previous publication and
    // the updater sees only the last one.
    const auto nombre = "paquete-" + std::to_string(++publicados_);
    prueba::escribir(sitio_->ruta() / nombre, paquete);
    // The package is signed with firmante_ unless the caller passes another signature, while the
    // manifest is signed by whichever signer the caller names. That lets a test break one of the
    // two signatures and keep the other good.
    const nlohmann::json m = {
        {"version", version},
        {"notes", "correcciones"},
        {"pub_date", "2026-12-17T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", base() + nombre},
            {"signature", base64::codificar(firma_paquete.value_or(firmante_.firmar(paquete)))}}}}}};
    // The text is produced once and that same string is both written and signed, since the
    // signature covers exact bytes and not the JSON's meaning.
    const auto texto = m.dump();
    prueba::escribir(sitio_->ruta() / "latest.json", texto);
    prueba::escribir(sitio_->ruta() / "latest.json.minisig", firmante_manifiesto.firmar(texto));
  }

  // The installed version is fixed at 1.0.0, the one that published versions are compared with.
  // The default path serves tests that only check for an update; those that install pass a real
  // program.
  actualizador::Ajustes ajustes(const fs::path& ejecutable = "/nada") const {
    return {base() + "latest.json", base64::codificar(firmante_.publica()), ejecutable, "1.0.0"};
  }

  Firmante firmante_;
  // Makes curl accept the test certificate while the test runs. It is a plain member, built for
  // each test after SetUpTestSuite, so certificados_ is already set; programs started with
  // prueba::correr inherit the variable too.
  prueba::Entorno ca_{"CURL_CA_BUNDLE", certificados_->cert().string()};
  inline static prueba_correo::Certificados* certificados_ = nullptr;
  inline static prueba::DirTemporal* sitio_ = nullptr;
  inline static prueba_correo::Par* servidor_ = nullptr;
  inline static int publicados_ = 0;
};

TEST_F(Actualizador, OnlyAStrictlyNewerVersionUnderAValidManifestSignatureIsAnUpdate) {
  const Firmante ajeno;
  struct Caso {
    const char* nombre;
    std::string version;
    const Firmante* firmante;
    int esperado;  // 1 update, 0 none, -1 failure
  };
  const std::vector<Caso> casos = {
      {"a newer patch", "1.0.1", &firmante_, 1},
      {"a newer major", "2.0.0", &firmante_, 1},
      {"the same version", "1.0.0", &firmante_, 0},
      {"an older version", "0.9.9", &firmante_, 0},
      {"a manifest signed by another key", "2.0.0", &ajeno, -1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    publicar(c.version, "bytes", *c.firmante);
    const auto r = actualizador::comprobar(ajustes(), std::chrono::milliseconds(5000));
    // Two levels are told apart: an error (-1) is a failed check, while a check that worked holds
    // either an update (1) or nothing (0). For "0.9.9" `r` has a value, and that value is an empty
    // optional.
    ASSERT_EQ(r.has_value(), c.esperado >= 0) << (r ? "" : r.error());
    if (r) {
      EXPECT_EQ(r->has_value(), c.esperado == 1);
      if (*r) {
        EXPECT_EQ((*r)->version, c.version);
      }
    }
  }
  // A manifest changed after it was signed.
  publicar("2.0.0", "bytes", firmante_);
  // Keys are written in alphabetical order, so byte 3 is the 'o' of "notes" and becomes an 'n'.
  // The text is still well-formed JSON offering 2.0.0, and the signature file beside it is still
  // the one for the unchanged text.
  prueba::escribir(sitio_->ruta() / "latest.json", voltear(prueba::leer_archivo(sitio_->ruta() / "latest.json"), 3));
  EXPECT_FALSE(actualizador::comprobar(ajustes(), std::chrono::milliseconds(5000)));
}

TEST_F(Actualizador, WithoutAServerOrOverPlainHttpTheCheckFails) {
  auto a = ajustes();
  a.endpoint = "https://127.0.0.1:1/latest.json";
  EXPECT_FALSE(actualizador::comprobar(a, std::chrono::milliseconds(5000)));
  // The live server's own port and the same file: the address differs from the good one only in
  // its scheme.
  a.endpoint = "http://127.0.0.1:" + std::to_string(servidor_->puerto()) + "/latest.json";
  EXPECT_FALSE(actualizador::comprobar(a, std::chrono::milliseconds(5000)));
}

TEST_F(Actualizador, ANewerSignedPackageReplacesTheProgramWhichRestartsAsTheNewVersion) {
  prueba::DirTemporal carpeta;
  const auto programa = carpeta.ruta() / "tirsa-dulvo";
  fs::copy_file(prueba::actualizable("1.0.0"), programa);
  publicar("2.0.0", prueba::leer_archivo(prueba::actualizable("2.0.0")), firmante_);
  const auto rastro = carpeta.ruta() / "rastro";
  const auto r = prueba::correr({programa.string()}, {{"TL_RASTRO", rastro.string()},
                                                      {"TL_ACTUALIZADOR_ENDPOINT", ajustes().endpoint},
                                                      {"TL_ACTUALIZADOR_CLAVE", ajustes().clave}});
  // Wherever version 1.0.0 stops before restarting, it returns 2, 3 or 4, so a 0 here speaks for
  // the new version.
  EXPECT_EQ(r.codigo, 0) << r.errores;
  const auto lineas = prueba::leer_archivo(rastro);
  EXPECT_TRUE(lineas.starts_with("1.0.0 ")) << lineas;
  // The leading newline requires the new version's record to start a later line, after the one
  // 1.0.0 left.
  EXPECT_NE(lineas.find("\n2.0.0 "), std::string::npos) << lineas;
  EXPECT_EQ(prueba::correr({programa.string(), "--version"}).salida, "2.0.0\n");
  // The replaced program is kept beside the new one and must still run, as it is what a failed
  // restart falls back to.
  EXPECT_EQ(prueba::correr({actualizador::anterior(programa).string(), "--version"}).salida, "1.0.0\n");
  EXPECT_EQ(prueba::modo(programa) & 0100, 0100u);
  EXPECT_FALSE(fs::exists(carpeta.ruta() / ".tirsa-dulvo.nueva"));
}

TEST_F(Actualizador, APackageThatFailsItsChecksLeavesTheProgramAsItWas) {
  const auto nuevo = prueba::leer_archivo(prueba::actualizable("2.0.0"));
  struct Caso {
    const char* nombre;
    std::string publicado;
    std::optional<std::string> firma;
    std::string version;
  };
  // The first two packages do not match their signature. The last two carry no signature of their
  // own, so publicar signs the very bytes it serves and they can be refused only by running them:
  // one exits with failure, the other answers 2.0.0 where the manifest promises 3.0.0.
  const std::vector<Caso> casos = {
      {"one flipped byte", voltear(nuevo, nuevo.size() / 2), firmante_.firmar(nuevo), "2.0.0"},
      {"signed by another key", nuevo, Firmante().firmar(nuevo), "2.0.0"},
      {"a program that does not start", "#!/bin/false\n", std::nullopt, "2.0.0"},
      {"a program of another version", nuevo, std::nullopt, "3.0.0"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::DirTemporal carpeta;
    const auto programa = carpeta.ruta() / "tirsa-dulvo";
    fs::copy_file(prueba::actualizable("1.0.0"), programa);
    publicar(c.version, c.publicado, firmante_, c.firma);
    const auto a = ajustes(programa);
    const auto encontrada = actualizador::comprobar(a, std::chrono::milliseconds(5000));
    // All four manifests are properly signed and newer, so the check must find an update; the
    // refusal has to come from instalar.
    ASSERT_TRUE(encontrada && *encontrada);
    std::vector<actualizador::Evento::Tipo> eventos;
    const auto r = actualizador::instalar(a, **encontrada, [&](const auto& e) { eventos.push_back(e.tipo); });
    EXPECT_FALSE(r);
    EXPECT_EQ(prueba::correr({programa.string(), "--version"}).salida, "1.0.0\n");
    EXPECT_FALSE(fs::exists(actualizador::anterior(programa)));
    // One entry, the program itself: neither a staged file nor a backup stays behind. The iterator
    // counts hidden files too.
    EXPECT_EQ(std::distance(fs::directory_iterator(carpeta.ruta()), fs::directory_iterator()), 1);
    ASSERT_FALSE(eventos.empty());
    EXPECT_EQ(eventos.front(), actualizador::Evento::Tipo::Empezo);
  }
}

TEST_F(Actualizador, ProgressAnnouncesTheLengthAndAddsUpToIt) {
  prueba::DirTemporal carpeta;
  const auto programa = carpeta.ruta() / "tirsa-dulvo";
  fs::copy_file(prueba::actualizable("1.0.0"), programa);
  const auto nuevo = prueba::leer_archivo(prueba::actualizable("2.0.0"));
  publicar("2.0.0", nuevo, firmante_);
  const auto a = ajustes(programa);
  const auto encontrada = actualizador::comprobar(a, std::chrono::milliseconds(5000));
  ASSERT_TRUE(encontrada && *encontrada);
  std::uint64_t anunciado = 0, recibido = 0;
  bool termino = false;
  // Empezo carries the full length and each Avance the size of its own piece, not a running total,
  // hence the sum.
  ASSERT_TRUE(actualizador::instalar(a, **encontrada, [&](const actualizador::Evento& e) {
    if (e.tipo == actualizador::Evento::Tipo::Empezo) anunciado = e.largo;
    if (e.tipo == actualizador::Evento::Tipo::Avance) recibido += e.largo;
    if (e.tipo == actualizador::Evento::Tipo::Termino) termino = true;
  }));
  EXPECT_EQ(anunciado, nuevo.size());
  EXPECT_EQ(recibido, nuevo.size());
  EXPECT_TRUE(termino);
  EXPECT_EQ(prueba::correr({programa.string(), "--version"}).salida, "2.0.0\n");
}

TEST(Reinicio, ANewExecutableThatCannotStartIsReplacedByTheOldOneWhichStartsInstead) {
  prueba::DirTemporal carpeta;
  const auto programa = carpeta.ruta() / "tirsa-dulvo";
  // The new file cannot be executed at all; the old one waits beside it.
  prueba::escribir(programa, "no es un programa");
  // Without an execute bit the system refuses to start the file, even for root.
  fs::permissions(programa, fs::perms::owner_read | fs::perms::owner_write);
  fs::copy_file(prueba::actualizable("1.0.0"), actualizador::anterior(programa));
  const auto rastro = carpeta.ruta() / "rastro";
  // A restart that works replaces the calling process, so it is tried in a child and the test
  // runner survives.
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    ::setenv("TL_RASTRO", rastro.c_str(), 1);
    // The old program, started again, only records itself: its own check finds no server and ends.
    ::setenv("TL_ACTUALIZADOR_ENDPOINT", "https://127.0.0.1:1/latest.json", 1);
    actualizador::reiniciar(programa);
  }
  int estado = 0;
  ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
  // The recorded pid is the child's own: the old program took over the same process instead of
  // being started as a new one. The exit status is not compared, because 1.0.0 goes on to an
  // update check that fails.
  EXPECT_EQ(prueba::leer_archivo(rastro), "1.0.0 " + std::to_string(hijo) + "\n");
  EXPECT_EQ(prueba::correr({programa.string(), "--version"}).salida, "1.0.0\n");
  // The old file was moved back into place, not copied, so nothing is left under the backup name.
  EXPECT_FALSE(fs::exists(actualizador::anterior(programa)));
}

}  // namespace
