// The scan reader's language data and whole scans read through the real sidecar: Debian's Tesseract data, gzipped
// here with `gzip -n`, served by a host of its own on 127.0.0.1 (tests/fakes/descargas.js over HTTPS, trusted
// through CURL_CA_BUNDLE) with pins made here for those files, or read where Debian's package put it; the order in
// which the three are tried; and scanned PDFs made here with groff, Ghostscript and img2pdf.
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/documentos/indexador_estado.h"
#include "src/documentos/ocr.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/descargas.h"
#include "tests/documentos/escaneo_armado.h"
#include "tests/documentos/pdf_armado.h"

namespace {

namespace fs = std::filesystem;
using TipoOcr = ocr::FalloOcr::Tipo;

// The Spanish file installed by tesseract-ocr-spa. The fixture reads it whole as the expected
// inflated bytes and gzips it as the download, so without that package these tests have nothing to
// compare with.
constexpr const char* DATOS_DEBIAN = "/usr/share/tesseract-ocr/5/tessdata/spa.traineddata";

// This computer's own data as a test wants it: none (so that the pinned download is what is tried), or Debian's.
tessdata_sistema::Hallazgo sin_datos_propios(std::string_view) {
  // An empty folder means not found, and Archivo gives the reason. With this lookup
  // extraer_con_ocr and carpeta_de_datos have to go on to the source the test published.
  return {std::nullopt, tessdata_sistema::Hallazgo::Falta::Archivo, "ninguno en esta prueba"};
}
tessdata_sistema::Hallazgo datos_de_debian(std::string_view) {
  // The finding names the folder and not the file, because carpeta_de_datos answers with a folder.
  // The language code is ignored, so a test that cares about it wraps this function and checks the
  // code itself.
  return {fs::path(DATOS_DEBIAN).parent_path(), tessdata_sistema::Hallazgo::Falta::Nada, ""};
}

// Compresses in memory into a single gzip member, so that the inflar tests can choose sizes, join
// members and cut them without running gzip.
std::string gzip_de(const std::string& datos) {
  z_stream z{};
  // A windowBits of 15 is zlib's 32 KiB window, and adding 16 asks for a gzip header and trailer
  // in place of zlib's own. With plain 15 the result would not be a gzip file at all.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst case for this stream, so one call to deflate with Z_FINISH has
  // room to complete and no loop is needed.
  std::string r(deflateBound(&z, datos.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data()));
  z.avail_in = static_cast<uInt>(datos.size());
  z.next_out = reinterpret_cast<Bytef*>(r.data());
  z.avail_out = static_cast<uInt>(r.size());
  deflate(&z, Z_FINISH);
  // Cuts the unused zeros from the end. Left in, they would sit between the two members that the
  // inflar test joins.
  r.resize(z.total_out);
  deflateEnd(&z);
  return r;
}

// Names of what is directly in a folder, dot files included, so a forgotten temporary shows up in
// a comparison. With the error code a folder that does not exist gives an empty set instead of an
// exception.
std::set<std::string> archivos_en(const fs::path& dir) {
  std::set<std::string> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) r.insert(e.path().filename().string());
  return r;
}

// The server and both forms of the Spanish data are made once and shared by the tests, while dir_
// is new for each one, so a language installed by one test is not found by the next. Since the
// server's list of requests is shared too, tests note its length first and judge just what was
// added.
class OcrIdioma : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    comun_ = new prueba::DirTemporal;
    // The server works in the shared folder, so the folder has to exist first. TearDownTestSuite
    // goes the other way round and deletes the server before its folder.
    servidor_ = new prueba::ServidorDescargas(comun_->ruta());
    inflado_ = new std::string(prueba::leer_archivo(DATOS_DEBIAN));
    // With -n gzip stores neither name nor time, so the same input gives the same bytes, and -c
    // sends them to standard output and leaves the installed file alone.
    const auto r = prueba::correr({"/bin/gzip", "-n", "-c", DATOS_DEBIAN});
    comprimido_ = new std::string(r.salida);
  }
  static void TearDownTestSuite() {
    delete servidor_;
    delete comun_;
    delete inflado_;
    delete comprimido_;
  }

  // Publishes the Spanish data under a prefix of its own and gives the source that points at it with its pins.
  ocr::Fuente publicar(const std::string& comprimido, const std::string& servido_en = "") {
    // The counter is static, so two tests never publish under the same prefix: the first call
    // gives /caso1, the next /caso2. Tests rebuild the expected request line from casos_ right
    // after publishing.
    const std::string prefijo = "/caso" + std::to_string(++casos_);
    // The published name has no leading slash: /caso1 becomes caso1/4.0.0/spa.traineddata.gz.
    servidor_->publicar(prefijo.substr(1) + "/4.0.0/spa.traineddata.gz", comprimido);
    ocr::Fuente f;
    // The extra prefix goes in the URL and not in the published name: with /lento the base ends in
    // /lento/caso3 while the file is stored under caso3.
    f.base = servidor_->url(servido_en + prefijo);
    // Slot 0 is the one used for Idioma::Spa. The compressed size and digest describe whatever was
    // passed in, but the inflated ones are those of the real Spanish data, so a test that
    // publishes something else has to adjust the pins it wants to match.
    f.pines[0] = {comprimido.size(), inflado_->size(), prueba::sha256(comprimido), prueba::sha256(*inflado_)};
    return f;
  }
  // Requests that arrived after the first ones, which belong to earlier steps or tests. The min
  // keeps the start inside the list when the count given is larger than it.
  std::vector<std::string> pedidos_desde(std::size_t desde) const {
    const auto todos = servidor_->pedidos();
    return {todos.begin() + static_cast<long>(std::min(desde, todos.size())), todos.end()};
  }
  // The fixture does not create this folder, which lets tests check that a call that installs
  // nothing leaves it missing.
  fs::path carpeta() const { return dir_.ruta() / "modelos" / "tessdata"; }

  static inline prueba::DirTemporal* comun_ = nullptr;
  static inline prueba::ServidorDescargas* servidor_ = nullptr;
  static inline std::string* inflado_ = nullptr;
  static inline std::string* comprimido_ = nullptr;
  static inline int casos_ = 0;
  prueba::DirTemporal dir_;
  // Built anew for each test, after SetUpTestSuite has made the server whose certificate it names.
  // Without it curl would reject the server's HTTPS.
  prueba::Entorno ca_{"CURL_CA_BUNDLE", servidor_->cert()};
};

// Follows one file through three calls. The first downloads, the second finds it verified, and the
// third finds it altered, so the number of requests goes to one, stays at one and ends at two.
TEST_F(OcrIdioma, SeBajaUnaVezSeVerificaYUnByteCambiadoLaTraeDeNuevo) {
  const auto fuente = publicar(*comprimido_);
  const auto antes = servidor_->pedidos().size();
  const auto r = ocr::asegurar_modelo(carpeta(), ocr::Idioma::Spa, fuente);
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(*r, carpeta() / "spa.traineddata");
  const auto vistos = pedidos_desde(antes);
  ASSERT_EQ(vistos.size(), 1u);
  EXPECT_EQ(vistos[0], "GET /caso" + std::to_string(casos_) + "/4.0.0/spa.traineddata.gz");
  EXPECT_TRUE(prueba::leer_archivo(*r) == *inflado_);
  // Comparing the whole folder, and not just looking for the file, also shows that neither the
  // downloaded gzip nor a partial file stayed behind.
  EXPECT_EQ(archivos_en(carpeta()), std::set<std::string>{"spa.traineddata"});

  // Verified and in place: nothing is fetched and nothing in the folder changes.
  struct stat a {};
  ASSERT_EQ(::stat(r->c_str(), &a), 0);
  ASSERT_TRUE(ocr::asegurar_modelo(carpeta(), ocr::Idioma::Spa, fuente));
  struct stat b {};
  ASSERT_EQ(::stat(r->c_str(), &b), 0);
  EXPECT_EQ(servidor_->pedidos().size(), antes + 1);
  // A replacement by rename would bring another inode, and a rewrite in place would move the
  // modification time, so the two together show that the file was left as it was.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
  EXPECT_EQ(archivos_en(carpeta()), std::set<std::string>{"spa.traineddata"});

  // The same size with one byte changed is someone else's file.
  std::string danado = *inflado_;
  // Flipping the lowest bit of the middle byte keeps the size, so just the digest can tell the
  // difference.
  danado[danado.size() / 2] ^= 0x01;
  prueba::escribir(*r, danado);
  // This question neither downloads nor repairs. The count of two requests below holds because the
  // one new request comes from asegurar_modelo.
  EXPECT_FALSE(ocr::modelo_verificado(carpeta(), ocr::Idioma::Spa, fuente));
  ASSERT_TRUE(ocr::asegurar_modelo(carpeta(), ocr::Idioma::Spa, fuente));
  EXPECT_EQ(servidor_->pedidos().size(), antes + 2);
  EXPECT_TRUE(prueba::leer_archivo(*r) == *inflado_);
}

// Each case starts from a source that would work and spoils one thing in it, so the message shows
// which check refused it. The cases share one folder, and a file left by one would also be seen by
// those after it.
TEST_F(OcrIdioma, UnaBajadaQueNoSirveNoDejaNadaYDiceQueFalto) {
  struct Caso {
    const char* nombre;
    // A function and not a value, so that publishing happens inside the loop, just before the
    // request count is noted.
    std::function<ocr::Fuente()> fuente;
    TipoOcr tipo;
    std::string mensaje;  // its start
    bool pidio = true;
  };
  const std::string no_gzip = "esto no es un gzip, es texto cualquiera";
  const Caso casos[] = {
      {"un byte menos de lo fijado",
       [&] {
         auto f = publicar(*comprimido_);
         // The pin is one byte more than what is served, with the right digest, so the size alone
         // is wrong. The message must give both numbers, the pinned one first.
         f.pines[0].comprimido += 1;
         return f;
       },
       TipoOcr::Integridad,
       "El idioma del lector de escaneos que se descargó no es el correcto (tamaño del archivo descargado): se "
       "esperaba " +
           std::to_string(comprimido_->size() + 1) + " y llegó " + std::to_string(comprimido_->size()) +
           ". Se descartó y no se usó. Reintentá."},
      {"otra huella",
       [&] {
         auto f = publicar(*comprimido_);
         // The size still matches here, so the refusal has to come from the digest of the
         // compressed file.
         f.pines[0].huella_comprimido = prueba::sha256("otra cosa");
         return f;
       },
       TipoOcr::Integridad,
       "El idioma del lector de escaneos que se descargó no es el correcto (huella del archivo descargado): se "
       "esperaba " +
           prueba::sha256("otra cosa") + " y llegó " + prueba::sha256(*comprimido_)},
      {"no es gzip",
       [&] {
         auto f = publicar(no_gzip);
         // Size and digest are pinned to this plain text. The download therefore passes both
         // checks, and opening it as gzip is the first step that can fail.
         f.pines[0].comprimido = no_gzip.size();
         f.pines[0].huella_comprimido = prueba::sha256(no_gzip);
         return f;
       },
       TipoOcr::Integridad,
       "El idioma del lector de escaneos que se descargó no es el correcto (el archivo comprimido no se pudo abrir): "
       "se esperaba gzip válido y llegó "},
      {"descomprimido no es el fijado",
       [&] {
         auto f = publicar(*comprimido_);
         // The download itself is exactly as pinned. The mismatch can be seen only after
         // inflating, which shows that the inflated data has a check of its own.
         f.pines[0].huella_inflado = prueba::sha256("otro modelo");
         return f;
       },
       TipoOcr::Integridad,
       "El idioma del lector de escaneos que se descargó no es el correcto (huella del modelo descomprimido): se "
       "esperaba " +
           prueba::sha256("otro modelo") + " y llegó " + prueba::sha256(*inflado_)},
      {"no está en el servidor",
       [&] {
         auto f = publicar(*comprimido_);
         // Nothing is published under this longer path, so the server answers 404, and --fail
         // makes curl end with code 22. The request still reaches the server and is counted.
         f.base += "/otro";
         return f;
       },
       TipoOcr::Descarga,
       "No se pudo descargar el idioma «spa» del lector de escaneos. Hace falta internet una sola vez para "
       "instalarlo; después funciona sin conexión. Detalle: curl salió con Some(22): curl: (22) The requested URL "
       "returned error: 404"},
      {"sin huellas fijadas",
       [&] {
         auto f = publicar(*comprimido_);
         // One empty digest is enough for the source to count as unpinned, even with the sizes and
         // the other digest present. The refusal comes before any request, hence the false in this
         // case.
         f.pines[0].huella_comprimido.clear();
         return f;
       },
       TipoOcr::SinDatos,
       "Este equipo no tiene los datos del idioma «spa» del lector de escaneos y esta versión no puede descargarlos. "
       "Instalá el paquete tesseract-ocr-spa y volvé a intentar.",
       false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto fuente = c.fuente();
    const auto antes = servidor_->pedidos().size();
    const auto r = ocr::asegurar_modelo(carpeta(), ocr::Idioma::Spa, fuente);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, c.tipo);
    // Compares just the start, since some messages go on with details the table does not spell
    // out, such as the rest of what curl said. The full text is printed on a mismatch.
    EXPECT_EQ(r.error().motivo().substr(0, c.mensaje.size()), c.mensaje) << r.error().motivo();
    EXPECT_EQ(servidor_->pedidos().size(), antes + (c.pidio ? 1 : 0));
    // These are the three names an attempt could leave: the downloaded gzip, the installed data,
    // and the partial file that comes before it.
    EXPECT_FALSE(fs::exists(carpeta() / ".spa.traineddata.gz"));
    EXPECT_FALSE(fs::exists(carpeta() / "spa.traineddata"));
    EXPECT_FALSE(fs::exists(carpeta() / ".spa.traineddata.parcial"));
  }
}

// The indexer and an engineer's turn asking at once: one waits for the other's download instead of spoiling it.
TEST_F(OcrIdioma, DosPedidosALaVezBajanUnaSolaVez) {
  const auto fuente = publicar(*comprimido_, "/lento");
  const auto antes = servidor_->pedidos().size();
  // Each thread fills a result of its own, and both are read after the join. One request is
  // expected whatever the timing: the later call waits, or finds the file already installed and
  // verified.
  std::expected<fs::path, ocr::FalloOcr> a, b;
  std::thread otro([&] { a = ocr::asegurar_modelo(carpeta(), ocr::Idioma::Spa, fuente); });
  b = ocr::asegurar_modelo(carpeta(), ocr::Idioma::Spa, fuente);
  otro.join();
  ASSERT_TRUE(a) << a.error().motivo();
  ASSERT_TRUE(b) << b.error().motivo();
  EXPECT_EQ(pedidos_desde(antes).size(), 1u);
  EXPECT_TRUE(prueba::leer_archivo(*a) == *inflado_);
  EXPECT_EQ(archivos_en(carpeta()), std::set<std::string>{"spa.traineddata"});
}

TEST(OcrInflar, SoloElPrimerMiembroYHastaTreintaYDosMiB) {
  // The limit is 32 × 1024 × 1024 = 33554432 bytes, and data of exactly that size is accepted.
  // Zeros compress to very little, so the size of the input would give no warning of the size of
  // the output.
  const std::string justo(33554432, '\0');
  const auto r = ocr::inflar(gzip_de(justo));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), justo.size());

  // One byte over, 33554433 in all, is refused as a whole and not cut to the limit.
  const auto grande = ocr::inflar(gzip_de(justo + "x"));
  ASSERT_FALSE(grande);
  EXPECT_EQ(grande.error().motivo(),
            "El idioma del lector de escaneos vino más grande de lo posible (máximo 33554432 bytes) y se descartó.");

  // A gzip file may hold several members, and gunzip would join these into one text. Here reading
  // stops at the end of the first member, and what follows does not make it fail.
  EXPECT_EQ(*ocr::inflar(gzip_de("primero") + gzip_de("segundo")), "primero");

  // Three ways to fail: no gzip header, a valid header whose data stops after 30 bytes, and no
  // bytes at all. They share one error, and of the part that says what arrived the test asks just
  // that it is not empty.
  for (const std::string& malo :
       {std::string("no es gzip"), gzip_de(std::string(5000, 'a')).substr(0, 30), std::string()}) {
    const auto f = ocr::inflar(malo);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().tipo, TipoOcr::Integridad);
    EXPECT_EQ(f.error().que, "el archivo comprimido no se pudo abrir");
    EXPECT_EQ(f.error().esperado, "gzip válido");
    EXPECT_FALSE(f.error().obtenido.empty());
  }
}

TEST(OcrInstalar, ReemplazaEnteroYUnRenombradoFallidoNoDejaNada) {
  prueba::DirTemporal dir;
  const fs::path destino = dir.ruta() / "tessdata" / "spa.traineddata";
  // The tessdata folder does not exist yet, so the call has to create it. The first content is
  // longer than the second, so writing over it in place without truncating would leave a tail
  // after the new text.
  ASSERT_TRUE(ocr::instalar_atomico(destino, "primera versión, más larga"));
  ASSERT_TRUE(ocr::instalar_atomico(destino, "segunda"));
  EXPECT_EQ(prueba::leer_archivo(destino), "segunda");
  EXPECT_EQ(archivos_en(destino.parent_path()), std::set<std::string>{"spa.traineddata"});

  // A folder in the data file's place: the rename fails.
  const fs::path ocupado = dir.ruta() / "otra" / "eng.traineddata";
  // Writing a file inside turns eng.traineddata into a folder that is not empty, and a file cannot
  // be renamed over it.
  prueba::escribir(ocupado / "algo", "x");
  const auto r = ocr::instalar_atomico(ocupado, "datos");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoOcr::Guardar);
  // The folder is all that remains, so the temporary file written before the rename was removed
  // when the rename failed.
  EXPECT_EQ(archivos_en(ocupado.parent_path()), std::set<std::string>{"eng.traineddata"});
  EXPECT_TRUE(fs::is_directory(ocupado));

  // A bare name has an empty parent path. It is refused instead of being written in whatever
  // directory the program happens to run from.
  EXPECT_EQ(ocr::instalar_atomico("spa.traineddata", "x").error().motivo(),
            "No se pudo guardar el idioma del lector de escaneos: el destino no tiene directorio");
}

TEST(OcrCurl, SoloHttpsSinRedireccionesYConTopes) {
  // The whole list is compared, so adding an option fails here. There is no --location, so curl
  // does not follow redirects. The 1234 passed in becomes --max-filesize, and the byte 0xff, which
  // is not valid UTF-8, reaches the output path as U+FFFD, the three bytes ef bf bd.
  EXPECT_EQ(ocr::argumentos_curl("https://h/4.0.0/spa.traineddata.gz", fs::path("/d/.spa\xff.gz"), 1234),
            (std::vector<std::string>{"--fail", "--silent", "--show-error", "--proto", "=https", "--tlsv1.2",
                                      "--max-time", "600", "--max-filesize", "1234", "--output",
                                      "/d/.spa\xef\xbf\xbd.gz", "https://h/4.0.0/spa.traineddata.gz"}));
}

// ---- Whole scans through the real sidecar and Debian's Tesseract.

using prueba_documentos::Escaneo;

// Tests search the recognised text for «zanahoria rallada» and for «atención», whose accent
// depends on the Spanish data, so a change to this text has to keep both.
Escaneo escanear(const fs::path& dir) {
  return prueba_documentos::escanear(dir,
                                     "Receta de la casa: zanahoria rallada con limón.\nPreste atención al tiempo de "
                                     "cocción.\nServir frío, con un poco de sal y aceite.\n");
}

// The pixels of a binary PPM (P6, 255) as one unfiltered DeviceRGB image filling a page.
std::string pdf_rgb(const std::string& ppm) {
  std::size_t i = 0;
  std::vector<std::string> campos;
  // The header has four fields separated by white space: P6, width, height and the maximum value.
  // For a header of P6, 850 1100 and 255, campos ends as those four strings and i rests on the
  // white space after 255.
  while (campos.size() < 4) {
    while (i < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[i]))) ++i;
    if (i < ppm.size() && ppm[i] == '#') {  // Ghostscript names itself in a comment
      // Moves to the end of the comment line. The line break itself is white space, which the next
      // round skips before reading a field.
      i = ppm.find('\n', i);
      continue;
    }
    const std::size_t inicio = i;
    while (i < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[i]))) ++i;
    campos.push_back(ppm.substr(inicio, i - inicio));
  }
  const std::string w = campos[1], h = campos[2];
  // Exactly one white space character separates 255 from the pixels. Skipping more would eat
  // pixels whose bytes happen to equal a space or a line break.
  const std::string pixeles = ppm.substr(i + 1);
  // The references inside the objects follow their place in this list: 1 catalog, 2 page tree, 3
  // page, 4 contents, 5 image. Moving one means changing the numbers that point at it. The matrix
  // stretches the image's unit square over the page of 612 by 792 points.
  return prueba_pdf::armar(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> "
       ">> >>",
       prueba_pdf::flujo("", "q 612 0 0 792 0 0 cm /Im1 Do Q"),
       prueba_pdf::flujo("/Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                             " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                         pixeles)});
}

TEST_F(OcrIdioma, UnEscaneoSeLeeConElIdiomaBajadoUnaVez) {
  const auto fuente = publicar(*comprimido_);
  const Escaneo escaneo = escanear(dir_.ruta());
  const auto antes = servidor_->pedidos().size();
  struct Caso {
    const char* nombre;
    std::string pdf;
  };
  // The same page in two encodings. Both go through one language folder, so the second finds the
  // data the first one installed, and the check after the loop expects a single request for the
  // two.
  const Caso casos[] = {{"JPEG", escaneo.jpeg}, {"RGB sin filtro", pdf_rgb(escaneo.ppm)}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = ocr::extraer_con_ocr(carpeta(), ocr::Idioma::Spa, c.pdf, "application/pdf", "receta.pdf", fuente,
                                        sin_datos_propios);
    ASSERT_TRUE(r) << r.error().motivo();
    const auto& [extraccion, reconocimiento] = *r;
    ASSERT_TRUE(reconocimiento);
    EXPECT_EQ(extraccion.via.tipo, extraccion::Via::Tipo::Escaneado);
    EXPECT_TRUE(extraccion.imagenes.empty());
    // For a scan the recognised text takes the place of the document's text, and the page images
    // are not handed on to the caller.
    EXPECT_EQ(extraccion.texto, reconocimiento->texto);
    EXPECT_NE(extraccion.texto.find("zanahoria rallada"), std::string::npos) << extraccion.texto;
    EXPECT_NE(extraccion.texto.find("atención"), std::string::npos) << extraccion.texto;
    EXPECT_EQ(reconocimiento->idioma, "spa");
    ASSERT_EQ(reconocimiento->paginas.size(), 1u);
    EXPECT_EQ(reconocimiento->paginas[0].pagina, 1u);
    // A loose floor and not an exact score, which could move with the Tesseract version.
    EXPECT_GT(reconocimiento->paginas[0].confianza, 50.0);
    EXPECT_GT(reconocimiento->puertas_cerradas, 0u);
  }
  EXPECT_EQ(pedidos_desde(antes),
            std::vector<std::string>{"GET /caso" + std::to_string(casos_) + "/4.0.0/spa.traineddata.gz"});
}

// The phases land on the indexer's current job whoever runs the scan; a language that cannot be installed stops
// the scan before any sidecar runs.
TEST_F(OcrIdioma, LasFasesVanAlTrabajoDelIndexadorYSinIdiomaNoHayLectura) {
  const Escaneo escaneo = escanear(dir_.ruta());
  // The job is shared with other threads, so it is read under its mutex and the phase is returned
  // as a copy. With no job the answer is an empty string.
  const auto fase = [] {
    std::lock_guard bloqueo(indexador::TRABAJO.mutex);
    return indexador::TRABAJO.trabajo ? indexador::TRABAJO.trabajo->fase : std::string();
  };
  auto sin_huellas = publicar(*comprimido_);
  // Here the digest of the inflated data is the missing one, and the source counts as unpinned
  // just as it does without the compressed digest.
  sin_huellas.pines[0].huella_inflado.clear();
  // The job has to be taken before the scan starts, because the phases are written to whatever job
  // is current. It stays taken for both runs below and is released at the end, so that it does not
  // reach later tests.
  indexador::tomar_trabajo("receta.pdf", "leyendo");
  const auto antes = servidor_->pedidos().size();
  const auto fallo = ocr::extraer_con_ocr(carpeta(), ocr::Idioma::Spa, escaneo.jpeg, "application/pdf", "receta.pdf",
                                          sin_huellas, sin_datos_propios);
  ASSERT_FALSE(fallo);
  ASSERT_TRUE(std::holds_alternative<ocr::FalloOcr>(fallo.error().fallo));
  EXPECT_EQ(std::get<ocr::FalloOcr>(fallo.error().fallo).tipo, TipoOcr::SinDatos);
  EXPECT_EQ(fallo.error().motivo(),
            "Este equipo no tiene los datos del idioma «spa» del lector de escaneos y esta versión no puede "
            "descargarlos. Instalá el paquete tesseract-ocr-spa y volvé a intentar.");
  EXPECT_EQ(servidor_->pedidos().size(), antes);
  // The phase stays at preparing the reader, which shows that the run stopped before recognition.
  // With good pins the same job goes on to «reconociendo».
  EXPECT_EQ(fase(), "preparando_lector");

  const auto r = ocr::extraer_con_ocr(carpeta(), ocr::Idioma::Spa, escaneo.jpeg, "application/pdf", "receta.pdf",
                                      publicar(*comprimido_), sin_datos_propios);
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(fase(), "reconociendo");
  indexador::soltar_trabajo();
}

TEST_F(OcrIdioma, LoQueNoEsEscaneoNoTocaNiElIdiomaNiElSidecar) {
  const auto fuente = publicar(*comprimido_);
  const auto antes = servidor_->pedidos().size();
  int preguntas = 0;
  // Counts the calls to the system lookup. At zero, the text file was handled without even asking
  // where language data might be.
  const ocr::DatosDelSistema contando = [&](std::string_view codigo) {
    ++preguntas;
    return datos_de_debian(codigo);
  };
  const std::string texto = "Horario de atención: de lunes a viernes, de nueve a dieciocho horas.\n";
  const auto r =
      ocr::extraer_con_ocr(carpeta(), ocr::Idioma::Spa, texto, "text/plain", "horario.txt", fuente, contando);
  ASSERT_TRUE(r);
  // The second half of the result is the recognition, which is empty for a document that needed
  // none. The text loses its final line break on the way.
  EXPECT_FALSE(r->second);
  EXPECT_EQ(r->first.texto, "Horario de atención: de lunes a viernes, de nueve a dieciocho horas.");
  EXPECT_EQ(servidor_->pedidos().size(), antes);
  EXPECT_FALSE(fs::exists(carpeta()));
  EXPECT_EQ(preguntas, 0);

  const auto vacio = ocr::extraer_con_ocr(carpeta(), ocr::Idioma::Spa, "", "text/plain", "vacio.txt", fuente, contando);
  ASSERT_FALSE(vacio);
  // The error can hold a failure of extraction or one of the scan reader. An empty text file gives
  // the first kind, and its sentence is passed on unchanged.
  EXPECT_TRUE(std::holds_alternative<extraccion::Fallo>(vacio.error().fallo));
  EXPECT_EQ(vacio.error().motivo(), std::get<extraccion::Fallo>(vacio.error().fallo).motivo());
}

// A pinned file already installed goes first, then this computer's own package data, and only then the pinned
// download; a build without pins never downloads and says what the computer lacks.
TEST_F(OcrIdioma, ElOrdenEsLoInstaladoLuegoLoDelSistemaYRecienDespuesLaDescarga) {
  using Falta = tessdata_sistema::Hallazgo::Falta;
  const fs::path debian = fs::path(DATOS_DEBIAN).parent_path();
  const auto fuente = publicar(*comprimido_);
  auto sin_pines = fuente;
  // Resets the Spanish slot to its defaults, so its digests are empty and the source counts as
  // unpinned, while the base still points at a file that could be fetched.
  sin_pines.pines[0] = {};
  const auto antes = servidor_->pedidos().size();
  int preguntas = 0;
  const ocr::DatosDelSistema debian_contando = [&](std::string_view codigo) {
    ++preguntas;
    EXPECT_EQ(codigo, "spa");
    return datos_de_debian(codigo);
  };

  // Pinned, nothing installed, the system has it: the system's folder, nothing fetched, nothing created.
  auto r = ocr::carpeta_de_datos(carpeta(), ocr::Idioma::Spa, fuente, debian_contando);
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(*r, debian);
  EXPECT_EQ(preguntas, 1);
  EXPECT_EQ(servidor_->pedidos().size(), antes);
  EXPECT_FALSE(fs::exists(carpeta()));

  // Pinned, and the system has none: fetched once into the language-data folder.
  r = ocr::carpeta_de_datos(carpeta(), ocr::Idioma::Spa, fuente, sin_datos_propios);
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(*r, carpeta());
  EXPECT_EQ(servidor_->pedidos().size(), antes + 1);

  // The pinned file is installed: it is used without asking the system.
  r = ocr::carpeta_de_datos(carpeta(), ocr::Idioma::Spa, fuente, debian_contando);
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(*r, carpeta());
  // Still the single question from the first step: sin_datos_propios does not touch the counter,
  // and the installed file was accepted before the lookup's turn came.
  EXPECT_EQ(preguntas, 1);
  EXPECT_EQ(servidor_->pedidos().size(), antes + 1);

  // A build without pins cannot vouch for that file: the system's data, or the honest refusal with what is missing.
  r = ocr::carpeta_de_datos(carpeta(), ocr::Idioma::Spa, sin_pines, debian_contando);
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(*r, debian);
  // Each reason the lookup gives has to reach the caller unchanged, both as a field and in the
  // sentence. Nada is left out because it goes with data that was found.
  for (const auto falta : {Falta::Archivo, Falta::Lector, Falta::Comprobacion}) {
    SCOPED_TRACE(static_cast<int>(falta));
    r = ocr::carpeta_de_datos(carpeta(), ocr::Idioma::Spa, sin_pines, [falta](std::string_view) {
      return tessdata_sistema::Hallazgo{std::nullopt, falta, "nada"};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, TipoOcr::SinDatos);
    EXPECT_EQ(r.error().falta, falta);
    EXPECT_EQ(r.error().motivo(), ocr::FalloOcr::sin_datos("spa", falta).motivo());
  }
  EXPECT_EQ(servidor_->pedidos().size(), antes + 1);
}

// The program's own pins (none in the release build) and its own lookup: with nothing installed in the folder, the
// scan is read with Debian's Spanish data and nothing is fetched.
TEST_F(OcrIdioma, SinNadaInstaladoUnEscaneoSeLeeConLosDatosDelPaqueteDelSistema) {
  const Escaneo escaneo = escanear(dir_.ruta());
  const auto antes = servidor_->pedidos().size();
  const auto r = ocr::extraer_con_ocr(carpeta(), ocr::Idioma::Spa, escaneo.jpeg, "application/pdf", "receta.pdf");
  ASSERT_TRUE(r) << r.error().motivo();
  ASSERT_TRUE(r->second);
  EXPECT_NE(r->first.texto.find("zanahoria rallada"), std::string::npos) << r->first.texto;
  EXPECT_EQ(servidor_->pedidos().size(), antes);
  EXPECT_FALSE(fs::exists(carpeta()));
}

// What the real sidecar answers when Tesseract cannot do its part, and bytes that are not a page image: a text of
// file names must not reach Tesseract, which would read those files.
TEST(OcrSidecarReal, ImagenesQueNoSirvenYDatosQueFaltan) {
  prueba::DirTemporal dir;
  // The scan is made for the p.jpg it leaves in the folder, not for the value it returns. The
  // first case below uses the path of that same file.
  const std::string jpeg = prueba::leer_archivo([&] {
    escanear(dir.ruta());
    return dir.ruta() / "p.jpg";
  }());
  const fs::path con_datos = dir.ruta() / "con", sin_datos = dir.ruta() / "sin";
  prueba::escribir(con_datos / "spa.traineddata", prueba::leer_archivo(DATOS_DEBIAN));
  // The folder exists but is empty, so what fails is Tesseract looking for the language and not a
  // missing directory.
  fs::create_directories(sin_datos);
  const fs::path guion = fs::path(prueba::raiz_fuentes()) / "Resources/sidecar/ocr.mjs";
  struct Caso {
    const char* nombre;
    std::string imagen;
    fs::path modelos;
    std::string mensaje;  // its start
  };
  // The first case is stopped by the look at the bytes, before Tesseract. The cut JPEG keeps its
  // first 200 bytes, enough to be taken for a JPEG, and so it fails inside Tesseract, as does the
  // good image without language data.
  const Caso casos[] = {
      {"nombres de archivo", (dir.ruta() / "p.jpg").string() + "\n", con_datos,
       "El lector de escaneos falló (IMAGEN_DESCONOCIDA): la página 4 no es un JPEG ni un BMP"},
      {"un JPEG cortado", jpeg.substr(0, 200), con_datos, "El lector de escaneos falló (TESSERACT): tesseract terminó"},
      {"sin los datos del idioma", jpeg, sin_datos, "El lector de escaneos falló (TESSERACT): tesseract terminó"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The page is declared as jpeg in each case, yet the text of file names is refused, so the
    // declared type is not taken at its word. The number 4 is the document's page number, which
    // the message repeats although a single page was sent.
    const auto r = ocr::reconocer_con(guion, "/usr/bin/node", c.modelos, ocr::Idioma::Spa, {{c.imagen, "jpeg", 4}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, TipoOcr::Fallo);
    EXPECT_EQ(r.error().motivo().substr(0, c.mensaje.size()), c.mensaje) << r.error().motivo();
  }
}

}  // namespace
