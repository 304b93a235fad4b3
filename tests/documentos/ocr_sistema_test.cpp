// The scan reader's language data from this computer's own packages: where /usr/bin/tesseract says its data is
// (whatever TESSDATA_PREFIX the user set), and which files the package manager vouches for, against fixture copies
// of dpkg's lists of digests made here from Debian's own (tesseract-ocr-spa and tesseract-ocr-eng, which
// scripts/setup.sh installs). Copies of the data owned by root are made only when the tests run as root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "src/documentos/embeddings.h"
#include "src/documentos/ocr.h"
#include "src/documentos/tessdata_sistema.h"
#include "tests/apoyo/apoyo.h"

namespace {

namespace fs = std::filesystem;
using RechazoTipo = tessdata_sistema::Rechazo::Tipo;
using FaltaSistema = tessdata_sistema::Hallazgo::Falta;

const fs::path CARPETA_DEBIAN = "/usr/share/tesseract-ocr/5/tessdata";
// dpkg keeps one list per package here, named after it with the ending .md5sums. Tests copy the
// Spanish one to a folder of their own before altering it.
const fs::path LISTAS_DEBIAN = "/var/lib/dpkg/info";

// dpkg's list of the Spanish package with the data file's digest replaced.
std::string lista_con_md5(const std::string& lista, const std::string& ruta, const std::string& md5) {
  // Rebuilds the list line by line and touches just the line whose path matches exactly. If the
  // path is not there, the list comes back unchanged, so callers should know it is listed.
  std::string r;
  std::size_t inicio = 0;
  while (inicio < lista.size()) {
    // A last line without a line break gives npos, which min turns into the end of the text. The
    // next start is then past the end and the loop stops.
    const std::size_t fin = std::min(lista.find('\n', inicio), lista.size());
    std::string linea = lista.substr(inicio, fin - inicio);
    inicio = fin + 1;
    // A line is 32 hexadecimal digits, two spaces and the path without its leading slash, so the
    // path starts at position 34. The length check keeps substr from throwing on a shorter line.
    if (linea.size() > 34 && linea.substr(34) == ruta) linea = md5 + "  " + ruta;
    r += linea + "\n";
  }
  return r;
}

// Asks md5sum, so the expected digest does not come from the code being tested. Its output starts
// with the 32 digits, and the file name after them is dropped.
std::string md5_de(const fs::path& ruta) {
  const auto r = prueba::correr({"/usr/bin/md5sum", ruta.string()});
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that gives one back.
  EXPECT_EQ(r.codigo, 0) << r.errores;
  return r.salida.substr(0, 32);
}

// The package manager's digests are MD5: the same reader as the model's SHA-256, with the other algorithm.
TEST(HuellaDeArchivo, ElMd5EsElDeMd5sumYElSha256SigueIgual) {
  prueba::DirTemporal dir;
  // Three MiB and 17 bytes, 3145745 in all, so a reader that works in blocks has to handle a short
  // last one.
  const std::string datos(3 * 1048576 + 17, 'x');
  prueba::escribir(dir.ruta() / "a", datos);
  const auto md5 = embeddings::huella_de_archivo(dir.ruta() / "a", embeddings::Algoritmo::Md5);
  ASSERT_TRUE(md5) << md5.error();
  EXPECT_EQ(md5->bytes, datos.size());
  EXPECT_EQ(md5->hex, md5_de(dir.ruta() / "a"));
  // With no algorithm given the digest is SHA-256, which the model's callers depend on.
  const auto sha = embeddings::huella_de_archivo(dir.ruta() / "a");
  ASSERT_TRUE(sha) << sha.error();
  EXPECT_EQ(sha->hex, hex::sha256(datos));
  EXPECT_FALSE(embeddings::huella_de_archivo(dir.ruta() / "no-esta", embeddings::Algoritmo::Md5));
}

TEST(TessdataLista, LaCarpetaSaleDeLaPrimeraLineaDeTesseract) {
  struct Caso {
    const char* nombre;
    std::string salida;
    std::optional<fs::path> carpeta;
  };
  // Warnings before the line and Windows line ends are accepted, and the path is put in normal
  // form: /a/b/../c/ becomes /a/c, without the final slash. A relative folder, a missing closing
  // quote or a line without a folder gives nothing instead of a guess.
  const Caso casos[] = {
      {"tesseract 5", "List of available languages in \"/usr/share/tesseract-ocr/5/tessdata/\" (3):\neng\nosd\nspa\n",
       fs::path("/usr/share/tesseract-ocr/5/tessdata")},
      {"sin barra final ni idiomas", "List of available languages in \"/opt/datos\" (0):\n", fs::path("/opt/datos")},
      {"con avisos antes", "Warning: algo\r\nList of available languages in \"/a/b/../c/\" (1):\r\nspa\r\n",
       fs::path("/a/c")},
      {"tesseract 4 no dice la carpeta", "List of available languages (3):\neng\nosd\nspa\n", std::nullopt},
      {"una carpeta relativa", "List of available languages in \"tessdata/\" (1):\nspa\n", std::nullopt},
      {"sin comilla de cierre", "List of available languages in \"/usr/share\n", std::nullopt},
      {"nada", "", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(tessdata_sistema::carpeta_de_la_lista(c.salida), c.carpeta);
  }
}

TEST(TessdataTesseract, TesseractDiceSuCarpetaAunqueElUsuarioTengaOtraEnTessdataPrefix) {
  prueba::DirTemporal dir;
  fs::create_directories(dir.ruta() / "otros");
  prueba::Entorno prefijo("TESSDATA_PREFIX", (dir.ruta() / "otros").string());
  // The answer must be the package's folder although the variable points elsewhere, both when
  // asking a given program and through the program's own entry point.
  EXPECT_EQ(tessdata_sistema::preguntar_carpeta(tessdata_sistema::TESSERACT), CARPETA_DEBIAN);
  EXPECT_EQ(tessdata_sistema::carpeta_de_tesseract(), CARPETA_DEBIAN);

  // What the child sees of this process's environment: the variable is not there.
  const fs::path espia = dir.ruta() / "espia";
  // The script prints the variable, or /limpio when it is unset or empty. If the variable reached
  // the child, the answer would be the folder «otros» and the check below would fail. The owner
  // permissions make the file executable.
  prueba::escribir(espia,
                   "#!/bin/sh\necho \"List of available languages in \\\"${TESSDATA_PREFIX:-/limpio}/\\\" (1):\"\n",
                   fs::perms::owner_all);
  EXPECT_EQ(tessdata_sistema::preguntar_carpeta(espia), fs::path("/limpio"));

  const fs::path falla = dir.ruta() / "falla";
  prueba::escribir(falla, "#!/bin/sh\necho 'List of available languages in \"/x/\" (1):'\nexit 1\n",
                   fs::perms::owner_all);
  // This program prints a perfectly good line but ends with code 1, so its output must not be
  // used. The next two are a program that does not exist and one that ends well but says nothing.
  EXPECT_FALSE(tessdata_sistema::preguntar_carpeta(falla));
  EXPECT_FALSE(tessdata_sistema::preguntar_carpeta(dir.ruta() / "no-esta"));
  EXPECT_FALSE(tessdata_sistema::preguntar_carpeta("/bin/true"));
}

TEST(TessdataRevision, SoloPasaElArchivoQueElPaqueteInstaloTalCual) {
  const std::string lista = prueba::leer_archivo(LISTAS_DEBIAN / "tesseract-ocr-spa.md5sums");
  const std::string ruta_spa = "usr/share/tesseract-ocr/5/tessdata/spa.traineddata";
  // Checked first because lista_con_md5 leaves a list without this path unchanged, and the case of
  // another digest would then fail for a confusing reason.
  ASSERT_NE(lista.find(ruta_spa), std::string::npos) << lista;
  const std::string md5_spa = md5_de(CARPETA_DEBIAN / "spa.traineddata");
  const bool root = ::geteuid() == 0;

  prueba::DirTemporal taller;
  // A copy of the Spanish data in a folder of its own, with the mode and owner of the case, listed with its digest.
  const auto copia = [&](const std::string& nombre, fs::perms modo, uid_t dueno) {
    const fs::path dir = taller.ruta() / nombre;
    prueba::escribir(dir / "spa.traineddata", prueba::leer_archivo(CARPETA_DEBIAN / "spa.traineddata"));
    fs::permissions(dir / "spa.traineddata", modo);
    if (root) {
      EXPECT_EQ(::chown((dir / "spa.traineddata").c_str(), dueno, 0), 0);
    }
    return dir;
  };
  // The line that would vouch for a copy: the right digest and its path without the leading slash,
  // as dpkg writes it. With it in the list, a refusal has to come from the owner or the mode.
  const auto listada = [&](const fs::path& dir) {
    return md5_spa + "  " + (dir / "spa.traineddata").string().substr(1) + "\n";
  };
  const fs::path enlazada = taller.ruta() / "enlace";
  fs::create_directories(enlazada);
  // The link is listed under its own path with the right digest of what it points to, so being a
  // link is the one reason left to refuse it.
  fs::create_symlink(CARPETA_DEBIAN / "spa.traineddata", enlazada / "spa.traineddata");
  const auto p644 = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

  struct Caso {
    std::string nombre;
    fs::path carpeta;
    std::optional<std::string> lista;  // none: no list at all
    std::optional<RechazoTipo> rechazo;
  };
  // Each refusal spoils one condition and names the reason expected for it, so a check that stops
  // working shows up as its own case and is not hidden behind another.
  std::vector<Caso> casos = {
      {"el archivo del paquete", CARPETA_DEBIAN, lista, std::nullopt},
      {"la carpeta con barra final", CARPETA_DEBIAN.string() + "/", lista, std::nullopt},
      {"otra huella en la lista", CARPETA_DEBIAN, lista_con_md5(lista, ruta_spa, std::string(32, '0')),
       RechazoTipo::HuellaDistinta},
      {"la lista no lo nombra", CARPETA_DEBIAN, md5_spa + "  usr/share/doc/tesseract-ocr-spa/copyright\n",
       RechazoTipo::NoListado},
      {"el paquete no está instalado", CARPETA_DEBIAN, std::nullopt, RechazoTipo::SinLista},
      {"la carpeta no tiene el idioma", taller.ruta() / "vacia", lista, RechazoTipo::SinArchivo},
      {"un enlace al archivo del paquete", enlazada, md5_spa + "  " + (enlazada / "spa.traineddata").string().substr(1),
       RechazoTipo::NoRegular},
  };
  // The folder has to exist before the loop, so that what is missing is the file and not the
  // folder.
  fs::create_directories(taller.ruta() / "vacia");
  // Runs with or without root: as root the copy goes to user 65534, and otherwise it belongs to
  // the user running the tests. That user is not root either, so the refusal is the same.
  const fs::path ajena = copia("ajena", p644, 65534);
  casos.push_back({"de otro usuario", ajena, listada(ajena), RechazoTipo::NoEsDeRoot});
  if (root) {
    const fs::path propia = copia("propia", p644, 0);
    const fs::path grupo = copia("grupo", p644 | fs::perms::group_write, 0);
    const fs::path otros = copia("otros", p644 | fs::perms::others_write, 0);
    // Accepted outside the system's folder: what counts is the owner, the mode, the kind of file
    // and the listed digest, not where the folder is. The two copies after it differ from this one
    // by a single write permission.
    casos.push_back({"una copia de root en otra carpeta", propia, listada(propia), std::nullopt});
    casos.push_back({"escribible por el grupo", grupo, listada(grupo), RechazoTipo::Escribible});
    casos.push_back({"escribible por cualquiera", otros, listada(otros), RechazoTipo::Escribible});
  }
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // A new folder of lists for each case. When the case has no list nothing is written in it,
    // which is how a package that is not installed looks.
    prueba::DirTemporal info;
    if (c.lista) prueba::escribir(info.ruta() / "tesseract-ocr-spa.md5sums", *c.lista);
    const auto r = tessdata_sistema::revisar(c.carpeta, "spa", info.ruta());
    if (!c.rechazo) {
      ASSERT_TRUE(r) << r.error().detalle;
      // The path returned is in normal form, so a folder given with a final slash and one without
      // lead to the same answer.
      EXPECT_EQ(*r, c.carpeta.lexically_normal() / "spa.traineddata");
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().tipo, *c.rechazo) << r.error().detalle;
      EXPECT_FALSE(r.error().detalle.empty());
    }
  }
  if (!root) GTEST_LOG_(INFO) << "not root: the copies owned by root are not tried";

  // English, through its own package's list.
  EXPECT_TRUE(tessdata_sistema::revisar(CARPETA_DEBIAN, "eng", LISTAS_DEBIAN));
}

TEST(TessdataMemoria, UnArchivoQuePasoNoSeVuelveAHashearMientrasSigaSiendoElMismo) {
  const std::string lista = prueba::leer_archivo(LISTAS_DEBIAN / "tesseract-ocr-spa.md5sums");
  const std::string ruta_spa = "usr/share/tesseract-ocr/5/tessdata/spa.traineddata";
  prueba::DirTemporal info;
  prueba::escribir(info.ruta() / "tesseract-ocr-spa.md5sums", lista);
  // This first pass is what gets remembered. The steps below depend on it, so it has to come
  // before the list is changed.
  ASSERT_TRUE(tessdata_sistema::verificado_en(CARPETA_DEBIAN, "spa", info.ruta()));
  // The list changes behind its back: the file that passed is not checked again...
  prueba::escribir(info.ruta() / "tesseract-ocr-spa.md5sums", lista_con_md5(lista, ruta_spa, std::string(32, '0')));
  EXPECT_TRUE(tessdata_sistema::verificado_en(CARPETA_DEBIAN, "spa", info.ruta()));
  // ...which the unremembered check would have refused,
  EXPECT_EQ(tessdata_sistema::revisar(CARPETA_DEBIAN, "spa", info.ruta()).error().tipo, RechazoTipo::HuellaDistinta);
  // and another list is another question, whose refusal is not remembered either.
  prueba::DirTemporal otra;
  prueba::escribir(otra.ruta() / "tesseract-ocr-spa.md5sums", lista_con_md5(lista, ruta_spa, std::string(32, '1')));
  // Same file but another folder of lists, so the earlier pass does not count. Once the right list
  // is written there, the same question succeeds, which a remembered refusal would prevent.
  EXPECT_FALSE(tessdata_sistema::verificado_en(CARPETA_DEBIAN, "spa", otra.ruta()));
  prueba::escribir(otra.ruta() / "tesseract-ocr-spa.md5sums", lista);
  EXPECT_TRUE(tessdata_sistema::verificado_en(CARPETA_DEBIAN, "spa", otra.ruta()));

  // The checks above have already run by this point, and just the part below is left out. Without
  // root the copy would be refused for its owner before its content mattered.
  if (::geteuid() != 0) GTEST_SKIP() << "a changed copy owned by root needs root";
  // A file that changed after it passed (same size, one byte, its owner and mode kept) is checked again and refused.
  prueba::DirTemporal taller;
  std::string datos = prueba::leer_archivo(CARPETA_DEBIAN / "spa.traineddata");
  prueba::escribir(taller.ruta() / "spa.traineddata", datos);
  // Replaces the list with one that names the copy and its present digest, so the copy passes once
  // and is remembered before it is changed.
  prueba::escribir(
      info.ruta() / "tesseract-ocr-spa.md5sums",
      md5_de(taller.ruta() / "spa.traineddata") + "  " + (taller.ruta() / "spa.traineddata").string().substr(1) + "\n");
  ASSERT_TRUE(tessdata_sistema::verificado_en(taller.ruta(), "spa", info.ruta()));
  // One bit changes and the size does not, while the list keeps the earlier digest. A memory that
  // went by path and size alone would still accept the file.
  datos[datos.size() / 2] ^= 0x01;
  prueba::escribir(taller.ruta() / "spa.traineddata", datos);
  const auto r = tessdata_sistema::verificado_en(taller.ruta(), "spa", info.ruta());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, RechazoTipo::HuellaDistinta);
}

// Uses the real Tesseract and dpkg's real lists, so it needs both language packages installed and
// unaltered on the computer that runs it.
TEST(TessdataPrograma, EsteEquipoTraeElEspanolYElInglesDeDebian) {
  for (const char* codigo : {"spa", "eng"}) {
    SCOPED_TRACE(codigo);
    const auto h = tessdata_sistema::datos_del_sistema(codigo);
    EXPECT_EQ(h.falta, FaltaSistema::Nada) << h.detalle;
    EXPECT_EQ(h.carpeta, CARPETA_DEBIAN);
  }
  const auto ninguno = tessdata_sistema::datos_del_sistema("xyz");
  EXPECT_FALSE(ninguno.carpeta);
  // Tesseract itself is present, so for a language nobody has the reason is the missing file and
  // not the missing reader.
  EXPECT_EQ(ninguno.falta, FaltaSistema::Archivo);
}

// What the owner reads when nothing can bring the language: no word of internet, and the package to install.
TEST(OcrSinDatos, LosTextosDicenQueFaltaYQuePaqueteLoTrae) {
  // The reason picks the sentence. With Archivo one package is named, with Lector also
  // tesseract-ocr itself, and with Comprobacion, where data exists but was refused, the advice
  // includes reinstalling. The language code becomes the end of the package name: eng gives
  // tesseract-ocr-eng.
  EXPECT_EQ(ocr::FalloOcr::sin_datos("spa", FaltaSistema::Archivo).motivo(),
            "Este equipo no tiene los datos del idioma «spa» del lector de escaneos y esta versión no puede "
            "descargarlos. Instalá el paquete tesseract-ocr-spa y volvé a intentar.");
  EXPECT_EQ(ocr::FalloOcr::sin_datos("eng", FaltaSistema::Lector).motivo(),
            "Este equipo no tiene el lector de escaneos (tesseract) ni los datos del idioma «eng», y esta versión no "
            "puede descargarlos. Instalá los paquetes tesseract-ocr y tesseract-ocr-eng y volvé a intentar.");
  EXPECT_EQ(ocr::FalloOcr::sin_datos("spa", FaltaSistema::Comprobacion).motivo(),
            "Los datos del idioma «spa» del lector de escaneos que hay en este equipo no pasaron la comprobación del "
            "paquete tesseract-ocr-spa, y esta versión no puede descargar otros. Instalá o reinstalá el paquete "
            "tesseract-ocr-spa y volvé a intentar.");
  for (const auto falta : {FaltaSistema::Archivo, FaltaSistema::Lector, FaltaSistema::Comprobacion}) {
    // Being connected would not help here, since this failure means there is no download to try.
    // The word belongs to the message for a download that failed.
    EXPECT_EQ(ocr::FalloOcr::sin_datos("spa", falta).motivo().find("internet"), std::string::npos);
  }
}

}  // namespace
