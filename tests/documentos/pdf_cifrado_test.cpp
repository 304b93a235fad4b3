// The standard security handler on files encrypted by qpdf and Ghostscript with an empty open password
// (tests/fixtures/documentos/pdf/cifrado/hacer.sh): each reads as the plain file does and as pdftotext reads it, its
// strings and streams come back in the clear, and a file that needs an open password, a handler that is not read or
// a tampered key stays protected.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "base/hex.h"
#include "src/documentos/pdf.h"
#include "src/documentos/pdf_cifrado.h"
#include "src/documentos/pdf_fuentes.h"
#include "src/documentos/plazo.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/documentos/acuerdo.h"

// Named, so that its helpers stay apart from those of the other reader tests built in the same unit.
namespace prueba_cifrado {

const std::string PROTEGIDO = "El PDF está protegido con contraseña. Quitale la protección y volvé a subirlo.";

std::string ruta(const std::string& nombre) {
  return prueba::raiz_fuentes() + "/tests/fixtures/documentos/pdf/cifrado/" + nombre;
}
std::string leer(const std::string& nombre) { return prueba::leer_archivo(ruta(nombre)); }
std::string motivo(const extraccion::Resultado& r) { return r ? "" : r.error().motivo(); }

struct Cifrado {
  std::string archivo;
  pdf::Cifra cadenas, flujos;
};

const std::vector<Cifrado> CIFRADOS = {
    {"rc4_40.pdf", pdf::Cifra::Rc4, pdf::Cifra::Rc4},
    {"rc4_128.pdf", pdf::Cifra::Rc4, pdf::Cifra::Rc4},
    {"rc4_128_v4.pdf", pdf::Cifra::Rc4, pdf::Cifra::Rc4},
    {"aes_128.pdf", pdf::Cifra::Aes128, pdf::Cifra::Aes128},
    {"aes_128_metadatos.pdf", pdf::Cifra::Aes128, pdf::Cifra::Aes128},
    {"aes_128_objstm.pdf", pdf::Cifra::Aes128, pdf::Cifra::Aes128},
    {"aes_256.pdf", pdf::Cifra::Aes256, pdf::Cifra::Aes256},
    {"aes_256_r5.pdf", pdf::Cifra::Aes256, pdf::Cifra::Aes256},
    {"aes_256_objstm.pdf", pdf::Cifra::Aes256, pdf::Cifra::Aes256},
    {"gs_r2.pdf", pdf::Cifra::Rc4, pdf::Cifra::Rc4},
    {"gs_r3.pdf", pdf::Cifra::Rc4, pdf::Cifra::Rc4},
};

TEST(PdfCifrado, SinClaveDeAperturaSeLeeComoElArchivoPlano) {
  const extraccion::Resultado plano = pdf::pdf(leer("base.pdf"));
  ASSERT_TRUE(plano) << motivo(plano);
  const prueba::Resultado poppler = prueba::correr({"/usr/bin/pdftotext", "-enc", "UTF-8", ruta("base.pdf"), "-"});
  ASSERT_EQ(poppler.codigo, 0) << poppler.errores;
  for (const Cifrado& c : CIFRADOS) {
    const extraccion::Resultado r = pdf::pdf(leer(c.archivo));
    ASSERT_TRUE(r) << c.archivo << ": " << motivo(r);
    EXPECT_EQ(r->texto, plano->texto) << c.archivo;
    EXPECT_EQ(r->paginas, 2u) << c.archivo;
    EXPECT_EQ(r->partes_sin_leer, 0u) << c.archivo;
    EXPECT_GE(prueba_pdf::acuerdo(r->texto, poppler.salida), 0.95) << c.archivo << "\n" << r->texto;
  }
  for (const std::string palabra : {"café", "€", "Ñandú", "“comillas”", "Pastelería", "anticipación"})
    EXPECT_NE(plano->texto.find(palabra), std::string::npos) << palabra;
}

// The encryption dictionary of a file and its first identifier, as the trailer names them.
struct Sello {
  std::string dict, id;
};

Sello sello_de(const std::string& archivo) {
  const pdf::Indice indice = pdf::objetos(archivo);
  std::string_view trailer;
  for (const auto& [n, o] : indice)
    if (pdf::nombre(o.dict, "Type") == "XRef") trailer = o.dict;
  if (const std::size_t t = archivo.rfind("trailer"); t != std::string::npos)
    trailer = pdf::leer_objeto(archivo, t + 7)->texto;
  Sello s;
  const std::optional<std::string_view> encrypt = pdf::valor(trailer, "Encrypt");
  if (encrypt && encrypt->starts_with("<<")) s.dict = *encrypt;
  if (const std::optional<std::uint64_t> n = pdf::referencia(trailer, "Encrypt")) s.dict = indice.at(*n).dict;
  const std::optional<std::string_view> ids = pdf::valor(trailer, "ID");
  if (ids) s.id = pdf::cadena_pdf(pdf::leer_objeto(*ids, 1)->texto);
  return s;
}

TEST(PdfCifrado, CadenasYFlujosQuedanEnClaroSalvoLosMetadatosQueNoSeCifraron) {
  for (const Cifrado& c : CIFRADOS) {
    const std::string archivo = leer(c.archivo);
    const Sello s = sello_de(archivo);
    const std::optional<pdf::Cerradura> cerradura = pdf::Cerradura::abrir(s.dict, s.id);
    ASSERT_TRUE(cerradura) << c.archivo;
    EXPECT_EQ(cerradura->cadenas(), c.cadenas) << c.archivo;
    EXPECT_EQ(cerradura->flujos(), c.flujos) << c.archivo;
    EXPECT_EQ(cerradura->metadatos(), c.archivo != "aes_128_metadatos.pdf") << c.archivo;

    pdf::Indice indice = pdf::objetos(archivo);
    std::deque<std::string> guardados;
    ASSERT_TRUE(pdf::descifrar(archivo, indice, guardados)) << c.archivo;
    pdf::Presupuesto presupuesto;
    ASSERT_TRUE(pdf::desempacar(indice, guardados, presupuesto)) << c.archivo;
    // The document information's strings (in an object stream or not) and the XMP metadata stream.
    bool productor = false, metadatos = false;
    for (const auto& [n, o] : indice) {
      if (const std::optional<std::string_view> p = pdf::valor(o.dict, "Producer"))
        productor = pdf::cadena_pdf(*p).starts_with("GPL Ghostscript");
      if (pdf::nombre(o.dict, "Type") == "Metadata")
        metadatos = pdf::descomprimir(o).value_or("").find("<?xpacket begin") != std::string::npos;
    }
    EXPECT_TRUE(productor) << c.archivo;
    // Ghostscript writes its metadata in the clear and still lets it count as encrypted: no reader can read it.
    if (!c.archivo.starts_with("gs_")) {
      EXPECT_TRUE(metadatos) << c.archivo;
    }
  }
}

TEST(PdfCifrado, LoQueNoAbreLaClaveVaciaSigueProtegido) {
  for (const std::string archivo : {"con_clave.pdf", "gs_clave.pdf"})
    EXPECT_EQ(motivo(pdf::pdf(leer(archivo))), PROTEGIDO);

  // Each change to a real encryption dictionary or to the identifier that its key is made from.
  struct Caso {
    std::string archivo, de, a;
  };
  const std::vector<Caso> casos = {
      {"aes_128.pdf", "/Filter /Standard", "/Filter /Otro"},
      {"aes_128.pdf", "/V 4", "/V 3"},
      {"aes_128.pdf", "/R 4", "/R 5"},
      {"aes_128.pdf", "/CFM /AESV2", "/CFM /AESV9"},
      {"aes_128.pdf", "/StmF /StdCF", "/StmF /OtroCF"},
      {"aes_128.pdf", "/CFM /AESV2", "/CFM /AESV3"},
      {"aes_256.pdf", "/R 6", "/R 7"},
      {"aes_256.pdf", "/U <", "/U <00"},
      {"rc4_40.pdf", "/P -4", "/P -8"},
      {"rc4_128.pdf", "/Length 128", "/Length 120"},
      {"rc4_40.pdf", "/ID [<", "/ID [<00"},
      {"gs_r3.pdf", "/O (", "/O <00> /X ("},
  };
  for (const Caso& c : casos) {
    std::string archivo = leer(c.archivo);
    const std::size_t k = archivo.find(c.de);
    ASSERT_NE(k, std::string::npos) << c.archivo << ": " << c.de;
    archivo.replace(k, c.de.size(), c.a);
    EXPECT_EQ(motivo(pdf::pdf(archivo)), PROTEGIDO) << c.archivo << ": " << c.a;
  }
}

TEST(PdfCifrado, Rc4DaLosVectoresConocidos) {
  const std::vector<std::tuple<std::string, std::string, std::string>> casos = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
  };
  for (const auto& [llave, claro, cifrado] : casos) {
    EXPECT_EQ(hex::codificar(pdf::rc4(llave, claro)), cifrado) << llave;
    EXPECT_EQ(pdf::rc4(llave, pdf::rc4(llave, claro)), claro) << llave;
  }
}

TEST(PdfCifrado, ElDescifradoPreguntaPorElPlazo) {
  const std::string archivo = leer("rc4_40.pdf");
  pdf::Indice indice = pdf::objetos(archivo);
  std::deque<std::string> guardados;
  const extraccion::ConPlazo vencido(std::chrono::seconds(0));
  EXPECT_THROW(pdf::descifrar(archivo, indice, guardados), extraccion::PlazoVencido);
}

TEST(PdfCifrado, LosTrailersAbiertosNoSeMidenHastaElFinal) {
  // Hundreds of thousands of unclosed trailers, each naming an encryption that is not there.
  std::string archivo = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n";
  while (archivo.size() < (std::size_t{4} << 20)) archivo += "trailer << /Encrypt 9 0 R /ID [<00> (";
  EXPECT_EQ(motivo(pdf::pdf(archivo)), PROTEGIDO);
}

}  // namespace prueba_cifrado
