// The embedded asset table: the interface's files round-trip, requests are
// answered by the lookup rule, the policy goes only on documents, and the
// packer's output is deterministic.
#include "shell/activos.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "shell/config.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

namespace fs = std::filesystem;
using EntradaActivo = shell::activos::Entrada;

// The iterators cannot convert to a byte, so the braces pick the range constructor and copy the
// characters. The view carries its length, so zero bytes are kept as well.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Checks both directions: each file on disk must be found in the table with equal bytes, and the
// final set comparison catches table entries that have no file. The interface must have been built
// first.
TEST(TablaDeActivos, EveryFileOfTheBuiltInterfaceRoundTripsByteIdentical) {
  const fs::path dist = fs::path(prueba::raiz_fuentes()) / "ui" / "dist";
  ASSERT_TRUE(fs::exists(dist / "index.html"));
  const auto tabla = shell::activos::tabla_embebida();
  std::set<std::string> en_disco;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    // Keys are the path below dist with a leading slash, and generic_string keeps forward slashes
    // on every platform.
    const std::string clave = "/" + fs::relative(e.path(), dist).generic_string();
    en_disco.insert(clave);
    const EntradaActivo* entrada = shell::activos::buscar(tabla, clave);
    ASSERT_NE(entrada, nullptr) << clave;
    const auto plano = shell::activos::descomprimir(*entrada);
    ASSERT_TRUE(plano) << plano.error();
    EXPECT_EQ(*plano, bytes(prueba::leer_archivo(e.path()))) << clave;
  }
  std::set<std::string> en_tabla;
  for (const EntradaActivo& e : tabla) en_tabla.insert(std::string(e.clave));
  EXPECT_EQ(en_tabla, en_disco);
}

// A small table built in the test, compressed as the packer does.
class Servir : public ::testing::Test {
 protected:
  // Builds the table in two passes, because its entries point into strings that must already have
  // their final address. A failed assertion here also keeps the test body from running.
  void SetUp() override {
    // The eight-byte PNG signature and four filler bytes. "/logo" has no extension, so its type
    // can come only from these bytes.
    const std::string png("\x89PNG\r\n\x1a\n....", 12);
    for (const auto& [clave, texto] :
         std::vector<std::pair<std::string, std::string>>{{"/index.html", "<!doctype html><p>documento</p>"},
                                                          {"/a b.js", "console.log(1)"},
                                                          {"/assets/index-X1.css", "p{}"},
                                                          {"/acerca.html", "<p>acerca</p>"},
                                                          {"/guia/index.html", "<p>guia</p>"},
                                                          {"/\xc3\xb1.svg", "<svg/>"},
                                                          {"/logo", png},
                                                          {"/vacio.txt", ""}}) {
      claves_.push_back(clave);
      planos_.push_back(texto);
    }
    // Sorts indices, not the strings, so that claves_ and planos_ stay paired in the order they
    // were listed while the table comes out in key order, like the packer's output.
    std::vector<std::size_t> orden(claves_.size());
    for (std::size_t i = 0; i < orden.size(); ++i) orden[i] = i;
    std::sort(orden.begin(), orden.end(), [this](auto a, auto b) { return claves_[a] < claves_[b]; });
    for (auto i : orden) {
      std::string c(BrotliEncoderMaxCompressedSize(planos_[i].size()) + 16, '\0');
      // n goes in as the buffer's capacity and comes back as the compressed length, to which the
      // string is then cut. The empty text of "/vacio.txt" also yields a short stream that is not
      // empty.
      std::size_t n = c.size();
      ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, planos_[i].size(),
                                        reinterpret_cast<const std::uint8_t*>(planos_[i].data()), &n,
                                        reinterpret_cast<std::uint8_t*>(c.data())));
      c.resize(n);
      comprimidos_.push_back(std::move(c));
    }
    // Runs only once comprimidos_ is complete: a push_back may move its strings, and short ones
    // keep their bytes inside the object, so pointers taken earlier would dangle. comprimidos_ is
    // indexed by sorted position k, claves_ and planos_ by listing position i.
    for (std::size_t k = 0; k < orden.size(); ++k) {
      const auto i = orden[k];
      entradas_.push_back({claves_[i],
                           {reinterpret_cast<const std::uint8_t*>(comprimidos_[k].data()), comprimidos_[k].size()},
                           planos_[i].size()});
    }
  }
  // These strings own the bytes that entradas_ points to, so they must not change after SetUp.
  std::vector<std::string> claves_, planos_, comprimidos_;
  std::vector<EntradaActivo> entradas_;
};

TEST_F(Servir, RequestsAreAnsweredByTheLookupRuleWithTheirContentTypes) {
  struct Caso {
    std::string ruta, clave, tipo;
  };
  // A path may match a key exactly, with ".html" added or with "/index.html" added; anything else
  // gets the root document. For example, "/acerca" finds "/acerca.html" and "/guia" finds
  // "/guia/index.html". Percent escapes are decoded before the lookup.
  for (const Caso& c : std::vector<Caso>{
           {"/", "/index.html", "text/html"},
           {"", "/index.html", "text/html"},
           {"/index.html", "/index.html", "text/html"},
           {"/no/existe", "/index.html", "text/html"},
           {"/assets/falta-Zz.js", "/index.html", "text/html"},  // a missing module still gets the document
           {"/acerca", "/acerca.html", "text/html"},
           {"/guia", "/guia/index.html", "text/html"},
           {"/guia/", "/guia/index.html", "text/html"},
           {"/a%20b.js", "/a b.js", "text/javascript"},
           {"/%C3%B1.svg", "/\xc3\xb1.svg", "image/svg+xml"},
           {"/assets/index-X1.css", "/assets/index-X1.css", "text/css"},
           {"/logo", "/logo", "image/png"},  // no extension: the bytes decide
           {"/vacio.txt", "/vacio.txt", "text/plain"},
       }) {
    const auto r = shell::activos::responder(entradas_, c.ruta, shell::CSP);
    ASSERT_TRUE(r) << c.ruta;
    EXPECT_EQ(r->clave, c.clave) << c.ruta;
    EXPECT_EQ(r->tipo, c.tipo) << c.ruta;
    // claves_ and planos_ share the listing order, so the position of the expected key also gives
    // its plain text. Each expected key above must be one that SetUp lists.
    const auto i = std::find(claves_.begin(), claves_.end(), c.clave) - claves_.begin();
    EXPECT_EQ(r->cuerpo, bytes(planos_[static_cast<std::size_t>(i)])) << c.ruta;
    // The policy goes with documents only.
    EXPECT_EQ(r->csp.has_value(), c.clave.ends_with(".html")) << c.ruta;
    if (r->csp) {
      EXPECT_EQ(*r->csp, shell::CSP);
    }
  }
}

TEST_F(Servir, PathsArePercentDecodedWithInvalidUtf8Replaced) {
  // The expected bytes are U+FFFD in UTF-8. The next case is a three-byte character lacking its
  // last byte, and it gives one replacement, not two.
  EXPECT_EQ(shell::activos::ruta_pedida("/%FF"), "\xef\xbf\xbd");
  EXPECT_EQ(shell::activos::ruta_pedida("/%e2%82"), "\xef\xbf\xbd");
  // A "%" without two hexadecimal digits after it stays as it is.
  EXPECT_EQ(shell::activos::ruta_pedida("/100%"), "100%");
  EXPECT_EQ(shell::activos::ruta_pedida("/%zz"), "%zz");
  EXPECT_EQ(shell::activos::ruta_pedida("//"),
            "index.html");  // one "/" each way, then empty
  EXPECT_EQ(shell::activos::ruta_pedida("/a/"), "a");
  // A lone "%2F" never escapes the table: keys are looked up, not files.
  const auto r = shell::activos::responder(entradas_, "/..%2F..%2Fetc%2Fpasswd", "");
  ASSERT_TRUE(r);
  // The path decodes to "../../etc/passwd", which is no key, so it falls back to the root document
  // like any unknown path.
  EXPECT_EQ(r->clave, "/index.html");
  EXPECT_FALSE(r->csp) << "no policy configured, none sent";
}

TEST(Configuracion, ThePolicyIsExactlyTheSevenDirectives) {
  // Compares the whole text, so adding or moving a source means changing it here too. The literals
  // join without a separator: the blank at the end of a piece is part of the policy.
  EXPECT_EQ(shell::CSP,
            "default-src 'self'; script-src 'self' "
            "'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https://base.belmo.com "
            "https://pps.whatsapp.net https://*.whatsapp.net "
            "https://*.fbcdn.net https://*.cdninstagram.com "
            "https://api.belmo.com https://bandeja.belmo.com "
            "https://tile.openstreetmap.org; media-src 'self' "
            "blob:; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost "
            "https://base.belmo.com https://api.belmo.com "
            "https://bandeja.belmo.com");
  // Only the length of the key is checked, not its content.
  EXPECT_EQ(shell::ACTUALIZADOR_CLAVE.size(), 152u);
  const auto icono = shell::icono_ventana();
  // At four bytes a pixel this is 1,024 pixels.
  EXPECT_EQ(icono.rgba.size(), 4096u);
}

// A test's fake cloud takes the built-in origins' place wherever they stood, and nothing else of the policy moves.
TEST(Configuracion, APolicyForAnotherCloudNamesItsOriginsWhereTheBuiltInOnesStood) {
  // The three ports differ, so origins put in each other's place would be noticed.
  const shell::OrigenesNube falsa{"https://127.0.0.1:4001", "https://127.0.0.1:4002", "https://127.0.0.1:4003"};
  std::string esperada(shell::CSP);
  for (const auto& [de, a] :
       {std::pair{"https://base.belmo.com", falsa.hospedado}, std::pair{"https://api.belmo.com", falsa.api},
        std::pair{"https://bandeja.belmo.com", falsa.bandeja}}) {
    // Replaces each occurrence, since every built-in origin stands in both img-src and
    // connect-src. The search resumes after the inserted text and so never rereads it.
    for (auto i = esperada.find(de); i != std::string::npos; i = esperada.find(de, i + a.size()))
      esperada.replace(i, std::string_view(de).size(), a);
  }
  const auto politica = shell::politica_de_contenido(falsa);
  EXPECT_EQ(politica, esperada);
  // Catches a built-in host outside the three origins, which would stand in both texts and pass
  // the comparison above.
  EXPECT_EQ(politica.find("belmo.com"), std::string::npos) << politica;
  // Giving the built-in origins must reproduce the constant unchanged.
  EXPECT_EQ(
      shell::politica_de_contenido({"https://base.belmo.com", "https://api.belmo.com", "https://bandeja.belmo.com"}),
      shell::CSP);
}

// Returns the generated text, or the packer's error output if it failed, so a failed comparison
// shows the reason. The two can be told apart only through codigo.
std::string empaquetar(const fs::path& carpeta, const fs::path& salida, int* codigo = nullptr) {
  const auto r = prueba::correr({prueba::empaquetar(), carpeta.string(), salida.string()});
  if (codigo != nullptr) *codigo = r.codigo;
  return r.codigo == 0 ? prueba::leer_archivo(salida) : r.errores;
}

TEST(Empaquetar, PackingTheSameFolderTwiceGivesIdenticalOutput) {
  prueba::DirTemporal d;
  const auto a = d.ruta() / "a", b = d.ruta() / "b";
  // The same files written in a different order, at different times.
  for (const auto& [carpeta, orden] : {std::pair{a, std::vector<std::string>{"z.js", "assets/m.css", "index.html"}},
                                       std::pair{b, std::vector<std::string>{"index.html", "assets/m.css", "z.js"}}}) {
    for (const auto& nombre : orden) {
      prueba::escribir(carpeta / nombre, "contenido de " + nombre + std::string(3000, 'x'));
    }
  }
  // The folders and output names differ as well, so equal texts show that neither gets into the
  // result.
  const auto uno = empaquetar(a, d.ruta() / "uno.cpp");
  const auto dos = empaquetar(b, d.ruta() / "dos.cpp");
  EXPECT_EQ(uno, dos);
  // Packing over an existing output must replace it; appending would make the text longer.
  EXPECT_EQ(empaquetar(a, d.ruta() / "uno.cpp"), uno);
  // Sorted keys, nothing of the host.
  EXPECT_LT(uno.find("\"/assets/m.css\""), uno.find("\"/index.html\""));
  EXPECT_LT(uno.find("\"/index.html\""), uno.find("\"/z.js\""));
  EXPECT_EQ(uno.find(d.ruta().string()), std::string::npos);

  int codigo = 0;
  // codigo starts at 0, so the check below passes only if the packer itself reports failure.
  fs::remove(a / "index.html");
  empaquetar(a, d.ruta() / "tres.cpp", &codigo);
  EXPECT_NE(codigo, 0) << "a folder without its document cannot be served";
}

}  // namespace
