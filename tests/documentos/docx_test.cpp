// The DOCX reader against files made by LibreOffice, pandoc and python-docx (tests/fixtures/documentos/hacer.sh),
// docx2txt's reading of the same files, and copies damaged byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/documentos/docx.h"
#include "src/documentos/extraer.h"
#include "tests/apoyo/construccion.h"
#include "tests/documentos/docx_armado.h"

namespace {

std::string ruta_fixture(const std::string& nombre) {
  return prueba::raiz_fuentes() + "/tests/fixtures/documentos/" + nombre;
}

std::string leer_fixture(const std::string& nombre) {
  std::ifstream f(ruta_fixture(nombre), std::ios::binary);
  EXPECT_TRUE(f) << nombre;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The text's characters other than white space: docx2txt and this reader agree on words, not on line breaks.
std::string sin_blancos(std::string_view s) {
  std::string r;
  for (const char32_t c : utf8::decodificar(s))
    if (!utf8::es_blanco(c)) utf8::agregar(r, c);
  return r;
}

std::string texto_de(std::string_view bytes) {
  const extraccion::Resultado r = docx::docx(bytes);
  EXPECT_TRUE(r) << (r ? "" : r.error().motivo());
  return r ? r->texto : "";
}

std::string motivo_de(std::string_view bytes) {
  const extraccion::Resultado r = docx::docx(bytes);
  EXPECT_FALSE(r);
  return r ? "" : r.error().motivo();
}

using prueba_documentos::poner;

// Offsets of the end record and of the document part's central directory entry.
std::size_t eocd_de(const std::string& b) { return b.rfind(std::string("PK\x05\x06", 4)); }
std::size_t entrada_de(const std::string& b) {
  const std::size_t nombre = b.rfind("word/document.xml", eocd_de(b));
  EXPECT_EQ(b.substr(nombre - 46, 4), std::string("PK\x01\x02", 4));
  return nombre - 46;
}
std::uint32_t leer32(const std::string& b, std::size_t pos) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[pos + i]);
  return v;
}

TEST(Docx, DaLasMismasPalabrasQueDocx2txt) {
  for (const std::string nombre : {"libreoffice", "pandoc", "runs", "libreoffice_tabs"}) {
    const std::string texto = texto_de(leer_fixture(nombre + ".docx"));
    EXPECT_EQ(sin_blancos(texto), sin_blancos(leer_fixture(nombre + ".docx2txt.txt"))) << nombre;
  }
  EXPECT_EQ(texto_de(leer_fixture("runs.docx")),
            "Producto\tPrecio\tStock\n"
            "Pan de campo\t1.500 colones  con  espacios\n"
            "segunda línea & <marcas> \"citas\"\n"
            "Visible antes visible después.\n"
            "Medialunas de manteca y facturas surtidas todos los días de la semana.");
}

TEST(Docx, ElMismoDocumentoReempaquetadoDaElMismoTexto) {
  const std::string original = texto_de(leer_fixture("libreoffice.docx"));
  EXPECT_EQ(texto_de(leer_fixture("almacenado.docx")), original);
  EXPECT_EQ(texto_de(leer_fixture("comentario.docx")), original);

  // The end record is looked for within its 22 bytes plus the longest comment, and no further.
  std::string cola = leer_fixture("almacenado.docx");
  cola.append(65535, 'c');
  EXPECT_EQ(texto_de(cola), original);
  cola += 'c';
  EXPECT_EQ(motivo_de(cola), "El archivo está dañado y no se pudo abrir: el ZIP no tiene directorio central (EOCD)");
}

// tl_extraer is the program the owner's messages are checked through, as a user of it would see them.
std::string tl_extraer(const std::string& archivo) {
  const std::string orden = prueba::extraer() + " " + ruta_fixture(archivo) + " 2>&1";
  FILE* p = popen(orden.c_str(), "r");
  std::string salida;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) salida.append(buf, n);
  pclose(p);
  return salida;
}

TEST(Docx, Zip64YBzip2SeRechazanConSuDetalle) {
  EXPECT_EQ(tl_extraer("zip64.docx"),
            "El archivo está dañado y no se pudo abrir: el ZIP es ZIP64 y no está soportado\n");
  EXPECT_EQ(tl_extraer("bzip2.docx"),
            "El archivo está dañado y no se pudo abrir: `word/document.xml` usa el método de compresión 12, no "
            "soportado\n");
  EXPECT_EQ(tl_extraer("runs.docx").substr(0, 25), "Producto\tPrecio\tStock\nPan");
}

TEST(Docx, CadaDanoDelZipTieneSuDetalle) {
  const std::string base = leer_fixture("almacenado.docx");
  const std::string desinflado = leer_fixture("libreoffice.docx");
  const std::size_t eocd = eocd_de(base), entrada = entrada_de(base);
  const std::uint32_t local = leer32(base, entrada + 42);
  struct Caso {
    std::string nombre, bytes, detalle;
  };
  std::vector<Caso> casos;
  const auto caso = [&](std::string nombre, const std::string& de, auto cambio, std::string detalle) {
    std::string b = de;
    cambio(b);
    casos.push_back({std::move(nombre), std::move(b), std::move(detalle)});
  };
  caso(
      "corto", base, [](std::string& b) { b.resize(21); }, "el ZIP no tiene directorio central (EOCD)");
  caso(
      "sin fin", base, [&](std::string& b) { b.resize(eocd); }, "el ZIP no tiene directorio central (EOCD)");
  caso(
      "64 por cuenta", base, [&](std::string& b) { poner(b, eocd + 10, 0xFFFF, 2); },
      "el ZIP es ZIP64 y no está soportado");
  caso(
      "sin entradas", base, [&](std::string& b) { poner(b, eocd + 10, 0, 2); },
      "el ZIP no contiene `word/document.xml`");
  caso(
      "otra caja", base, [&](std::string& b) { b.replace(entrada + 46, 13, "Word/Document"); },
      "el ZIP no contiene `word/document.xml`");
  caso(
      "directorio fuera", base,
      [&](std::string& b) { poner(b, eocd + 16, static_cast<std::uint32_t>(b.size() - 30), 4); },
      "el directorio central está truncado o corrupto");
  caso(
      "nombre fuera", base, [&](std::string& b) { poner(b, entrada + 28, 0xFFFF, 2); }, "nombre de entrada truncado");
  caso(
      "demasiado grande", base, [&](std::string& b) { poner(b, entrada + 24, 67108865, 4); },
      "`word/document.xml` declara 67108865 bytes descomprimidos y el máximo es 67108864");
  caso(
      "local fuera", base,
      [&](std::string& b) { poner(b, entrada + 42, static_cast<std::uint32_t>(b.size() - 29), 4); },
      "cabecera local fuera de rango");
  caso(
      "local corrida", base, [&](std::string& b) { poner(b, entrada + 42, local + 1, 4); },
      "la cabecera local no está donde el directorio central dice");
  caso(
      "datos fuera", base, [&](std::string& b) { poner(b, entrada + 20, static_cast<std::uint32_t>(b.size()), 4); },
      "los bytes de la entrada están fuera del archivo");
  caso(
      "metodo 12", base, [&](std::string& b) { poner(b, entrada + 10, 12, 2); },
      "`word/document.xml` usa el método de compresión 12, no soportado");
  for (const Caso& c : casos)
    EXPECT_EQ(motivo_de(c.bytes), "El archivo está dañado y no se pudo abrir: " + c.detalle) << c.nombre;

  EXPECT_EQ(motivo_de("hola, esto no es un zip"),
            "El archivo dice ser DOCX pero su contenido no lo es: no empieza con la firma de un ZIP");

  // Exactly 64 MiB declared is still read.
  std::string justo = base;
  poner(justo, entrada + 24, 67108864, 4);
  EXPECT_EQ(texto_de(justo), texto_de(base));

  // Deflate data that does not inflate gives the decoder's own reason.
  std::string roto = desinflado;
  const std::size_t e = entrada_de(roto), l = leer32(roto, e + 42);
  const std::size_t datos = l + 30 +
                            (static_cast<unsigned char>(roto[l + 26]) | static_cast<unsigned char>(roto[l + 27]) << 8) +
                            (static_cast<unsigned char>(roto[l + 28]) | static_cast<unsigned char>(roto[l + 29]) << 8);
  roto.replace(datos, 4, "\xFF\xFF\xFF\xFF");
  EXPECT_TRUE(motivo_de(roto).starts_with("El archivo está dañado y no se pudo abrir: el flujo comprimido no infla: "))
      << motivo_de(roto);
}

TEST(Docx, ElXmlDaTextoSaltosYTabuladores) {
  const std::string w = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
  const std::vector<std::pair<std::string, std::string>> casos = {
      {w + "<w:body><w:p><w:r><w:t>Hola</w:t></w:r></w:p><w:p><w:r><w:t>mundo</w:t></w:r></w:p></w:body>",
       "Hola\nmundo\n"},
      {R"(<w:p><w:r><w:t xml:space="preserve">  dos  </w:t></w:r></w:p>)", "  dos  \n"},
      {"<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>a</w:t><w:tab/>"
       "<w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/></w:r></w:p>",
       "\ta\tb\nc\n\n"},
      {"<w:r><w:delText>borrado</w:delText><w:instrText>PAGE</w:instrText><w:t>sí</w:t></w:r>", "sí"},
      {"<w:t>&#xE9;&#233;&#XE9; &nbsp; &#xD800; &amp;lt; &lt;&gt;&quot;&apos; & &#x110000; &#1234567890123;</w:t>",
       "ééé &nbsp; &#xD800; &lt; <>\"' & &#x110000; &#1234567890123;"},
      {"<t>fuera</t><w:t/>nada<w:t >x<!-- c -->y<![CDATA[z]]>w<?pi?></w:t >", "fueraxyw"},
      {"<w:t>a\xFF"
       "b</w:t><\xC3\x28><w:t>c</w:t>",
       "a\uFFFDbc"},
      {"<w:t>abierto", "abierto"},
      {"<w:t>a</w:t><", "a"},
      {"<w:t>a<w:br", "a\n"},
      // A non-breaking hyphen is a hyphen; a soft one shows only where a line breaks.
      {"<w:t>2552</w:t><w:noBreakHyphen/><w:t>0101 ex</w:t><w:softHyphen/><w:t>tensión</w:t>", "2552-0101 extensión"},
      // Alternate content: the chosen branch only, however the fallback nests.
      {"<w:t>a</w:t><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:txbxContent><w:p><w:t>caja</w:t></w:p>"
       "</w:txbxContent></mc:Choice><mc:Fallback><w:pict><w:txbxContent><w:p><w:t>caja</w:t></w:p>"
       "<mc:Fallback><w:t>otra</w:t></mc:Fallback><w:t>más</w:t></w:txbxContent></w:pict></mc:Fallback>"
       "</mc:AlternateContent><w:t>b</w:t>",
       "a\ncaja\n\nb"},
      {"<mc:Fallback/><w:t>sigue</w:t>", "sigue"},
      // A tracked move is read at its new place only; deleted text never.
      {"<w:moveFrom><w:r><w:t>viejo</w:t></w:r></w:moveFrom><w:moveFromRangeEnd/><w:t>x</w:t>"
       "<w:del><w:delText>borrado</w:delText></w:del><w:moveTo><w:t>nuevo</w:t></w:moveTo>",
       "xnuevo"},
      // A page number's shown result says nothing; other fields keep theirs.
      {"<w:t>Página </w:t><w:fldChar w:fldCharType=\"begin\"/><w:instrText> PAGE \\* MERGEFORMAT</w:instrText>"
       "<w:fldChar w:fldCharType=\"separate\"/><w:t>3</w:t><w:fldChar w:fldCharType=\"end\"/><w:t> de </w:t>"
       "<w:fldSimple w:instr=\" NUMPAGES \"><w:r><w:t>9</w:t></w:r></w:fldSimple><w:fldChar w:fldCharType=\"begin\"/>"
       "<w:instrText>REF precio</w:instrText><w:fldChar w:fldCharType=\"separate\"/><w:t>₡1.500</w:t>"
       "<w:fldChar w:fldCharType=\"end\"/><w:fldChar w:fldCharType=\"end\"/><w:t>.</w:t>",
       "Página  de ₡1.500."},
  };
  for (const auto& [xml, texto] : casos) EXPECT_EQ(docx::texto_de_xml(xml), texto) << xml;
}

TEST(Docx, PocoTextoSeCuentaDespuesDeNormalizar) {
  // A document part of 49 useful characters, stored: the local header, the central entry and the end record.
  const std::string xml = "<w:p><w:r><w:t>" + std::string(49, 'x') + "</w:t></w:r></w:p><w:p><w:t>  </w:t></w:p>";
  const auto zip = prueba_documentos::docx_almacenado;
  const extraccion::Resultado poco = extraccion::extraer(zip(xml), "", "a.docx");
  ASSERT_FALSE(poco);
  EXPECT_EQ(poco.error().motivo(), "El archivo no tiene texto para indexar: sólo 49 caracteres (se necesitan 50).");
  const extraccion::Resultado bastante = extraccion::extraer(zip("<w:t>y</w:t>" + xml), "", "a.docx");
  ASSERT_TRUE(bastante);
  EXPECT_EQ(bastante->texto, "y" + std::string(49, 'x'));
  EXPECT_EQ(bastante->via.tipo, extraccion::Via::Tipo::Docx);
  EXPECT_EQ(bastante->formato, extraccion::Formato::Docx);
  EXPECT_EQ(bastante->paginas, 1u);
}

// LibreOffice's DOCX of a text with a footnote, an endnote, a header, a footer, a text box and both hyphens
// (notas.fodt). docx2txt reads the body and the text box twice, splits the soft hyphen and reads no notes,
// headers or footers: every word it gets right is here, once.
TEST(Docx, LasNotasCabecerasYPiesSeLeenDespuesDelCuerpoUnaVez) {
  const std::string texto = texto_de(leer_fixture("notas.docx"));
  const std::vector<std::string> partes = {
      "Horario de atención: de lunes a sábado, de siete a diecinueve horas.\n",
      "Teléfono de reservas: 2552-0101, extensión cuatro.\n",
      "Después del recuadro sigue el texto normal.\nOferta del mes: medialunas de manteca a mitad de precio.\n",
      "\tLos feriados abrimos medio día.",
      "\tPrecios con impuesto incluido.",
      "Panadería La Espiga — encabezado de cada página",
      "Calle Real 12, Cartago — pie de página",
  };
  std::size_t desde = 0;
  for (const std::string& parte : partes) {
    const std::size_t en = texto.find(parte, desde);
    ASSERT_NE(en, std::string::npos) << parte << "\n--- en ---\n" << texto;
    EXPECT_EQ(texto.find(parte, en + 1), std::string::npos) << parte;
    desde = en + parte.size();
  }
  std::string docx2txt = leer_fixture("notas.docx2txt.txt");
  const std::string partida = "ex - tensión";
  docx2txt.replace(docx2txt.find(partida), partida.size(), "extensión");
  const std::string oferta = "Oferta del mes: medialunas de manteca a mitad de precio.";
  docx2txt.erase(docx2txt.rfind(oferta), oferta.size());
  EXPECT_TRUE(sin_blancos(texto).starts_with(sin_blancos(docx2txt))) << texto;
}

// A header named by two sections is read once; a footer found only through its relationship and footnotes found
// only by their name are read; the moved-from and deleted text of the body are not (hacer_office.py).
TEST(Docx, CadaParteSeLeeUnaVezPorSuRelacionOPorSuNombre) {
  EXPECT_EQ(texto_de(leer_fixture("secciones.docx")),
            "Primera sección: horarios de atención de la panadería, de lunes a sábado.\n"
            "Se mantiene.\n"
            "Fin de la primera.\n"
            "Texto movido hasta aquí.\n"
            "Segunda sección: precios de la lista de invierno.\n\n"
            "Nota al pie sin relación.\n"
            "Panadería La Espiga, encabezado compartido\n"
            "Pie de página propio");
}

// The hostile packages of hacer_office.py: a 1.3 KB DOCX whose text is a million ampersands without a semicolon,
// read as written; one whose relationships name its header 200,000 times, which is read once.
TEST(Docx, LosPaquetesHostilesSeLeenComoSeDice) {
  const std::string ampersands = leer_fixture("hostiles/ampersands.docx");
  EXPECT_LT(ampersands.size(), 1500u);
  const extraccion::Resultado r = extraccion::extraer(ampersands, "", "ampersands.docx");
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(r->texto, std::string(1000000, '&'));

  EXPECT_EQ(texto_de(leer_fixture("hostiles/relaciones.docx")),
            "Cuerpo del documento con sus horarios de atención, de lunes a sábado.\n"
            "Panadería La Espiga, encabezado compartido");
}

}  // namespace
