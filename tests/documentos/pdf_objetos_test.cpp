// The PDF syntax layer: the tokenizer, key lookups, the object scan and stream decoding, on hand-made texts and on
// one file as qpdf rewrites it (tests/fixtures/documentos/hacer.sh).
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/documentos/pdf.h"
#include "src/documentos/pdf_objetos.h"
#include "src/documentos/plazo.h"
#include "tests/apoyo/construccion.h"

namespace {

std::string leer_pdf(const std::string& nombre) {
  std::ifstream f(prueba::raiz_fuentes() + "/tests/fixtures/documentos/" + nombre, std::ios::binary);
  EXPECT_TRUE(f) << nombre;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string zlib(std::string_view datos) {
  uLongf n = compressBound(datos.size());
  std::string r(n, '\0');
  compress2(reinterpret_cast<Bytef*>(r.data()), &n, reinterpret_cast<const Bytef*>(datos.data()), datos.size(), 9);
  r.resize(n);
  return r;
}

std::string a85(std::string_view d) {
  std::string r;
  for (std::size_t i = 0; i < d.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, d.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(d[i + k]) : 0);
    char g[5];
    for (int k = 4; k >= 0; --k) {
      g[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    r.append(g, n + 1);
    if (i % 60 == 0) r += '\n';
  }
  return r + "~>";
}

std::string hex_pdf(std::string_view d) {
  static const char* H = "0123456789abcdef";
  std::string r;
  for (const char c : d) {
    r += H[static_cast<unsigned char>(c) >> 4];
    r += H[c & 15];
    r += ' ';
  }
  return r + ">";
}

std::optional<std::string> token(std::string_view t, std::size_t pos = 0) {
  const auto r = pdf::leer_objeto(t, pos);
  if (!r) return std::nullopt;
  return std::string(r->texto);
}

TEST(PdfObjetos, ElTokenizadorMideCadaObjetoEntero) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
      {R"(  (a \) b (c) d) rest)", R"((a \) b (c) d))"},
      {"(sin cierre", "(sin cierre"},
      {"/Nombre/Otro", "/Nombre"},
      {"/", "/"},
      {"<< /A (>>) /B << /C 1 >> >> x", "<< /A (>>) /B << /C 1 >> >>"},
      {"<< /A 1", "<< /A 1"},
      {"<48656c6c6f> x", "<48656c6c6f>"},
      {"<48656c", std::nullopt},
      {"[1 (]) <5d> [2] << /K ] >>] x", "[1 (]) <5d> [2] << /K ] >>]"},
      {"[1 <5d", std::nullopt},
      {"<< /A <5d", "<< /A <5d"},
      {"% comentario\r\n  123.5/N", "123.5"},
      {"% comentario sin fin", std::nullopt},
      {"   \n", std::nullopt},
      {") x", ")"},
      {"}", "}"},
      {"R>>", "R"},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(token(texto), esperado) << texto;
  EXPECT_EQ(pdf::leer_objeto("ab cd", 2)->fin, 5u);
}

TEST(PdfObjetos, LasClavesSeBuscanSoloEnElPrimerNivel) {
  const std::string d =
      "<< /Type /Page /Length 12 0 R /Kids [5 0 R 7 0 R] /Contents 9 0 R /Sub << /Count 3 >> /N -17 /M +4 "
      "/T (/Count 99) /Nombre /Caf\xE9 >>";
  EXPECT_EQ(pdf::valor(d, "Length"), "12 0 R");
  EXPECT_EQ(pdf::entero(d, "Length"), std::nullopt);
  EXPECT_EQ(pdf::referencia(d, "Length"), 12u);
  EXPECT_EQ(pdf::referencias(d, "Kids"), (std::vector<std::uint64_t>{5, 7}));
  EXPECT_EQ(pdf::referencias(d, "Contents"), (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(pdf::referencias(d, "Falta"), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(pdf::valor(d, "Count"), std::nullopt);
  EXPECT_EQ(pdf::entero(d, "N"), -17);
  EXPECT_EQ(pdf::entero(d, "M"), 4);
  EXPECT_EQ(pdf::nombre(d, "Type"), "Page");
  EXPECT_EQ(pdf::nombre(d, "Nombre"), "Caf\uFFFD");
  EXPECT_EQ(pdf::nombre(d, "N"), std::nullopt);
  // Looked up from inside a dictionary, the nested keys are the ones found.
  EXPECT_EQ(pdf::entero(d.substr(d.find("/Sub") + 7), "Count"), 3);
  EXPECT_EQ(pdf::entre("a BT x ET BT y ET", "BT", "ET"), " x ");
  EXPECT_EQ(pdf::entre("a ET BT", "BT", "ET"), std::nullopt);

  std::size_t cursor = 9;
  EXPECT_EQ(pdf::numeros_atras("x 12 \n 0 obj", cursor), 0u);
  EXPECT_EQ(cursor, 7u);
  EXPECT_EQ(pdf::numeros_atras("x 12 \n 0 obj", cursor), 12u);
  EXPECT_EQ(cursor, 2u);
  cursor = 22;
  EXPECT_EQ(pdf::numeros_atras("99999999999999999999999 obj", cursor), std::nullopt);
}

TEST(PdfObjetos, ElEscaneoEncuentraCadaObjetoYSuFlujo) {
  const std::string contenido = "BT (Hola) Tj ET\n";
  const std::string f =
      "%PDF-1.4\n"
      "1 0 obj << /Type /Catalog >> endobj\n"
      "2 0 obj << /Length 99 >>\nstream\r\n" +
      contenido +
      "endstream endobj\n"  // wrong /Length
      "3 0 obj << /Length 5 >>stream\nabcde\nendstream\nendobj\n"
      "4 0 obj (1.5 0 obj) endobj 1.5 0 obj (no) endobj a7 0 obj (no) endobj\n"
      "1 0 obj << /Type /Redefinido >> endobj\n"
      "5 0 obj << /Length 3 >> stream\nabcdef endstream endobj\n"
      "6 0 obj << >> stream\nsin fin";
  const pdf::Indice i = pdf::objetos(f);
  std::set<std::uint64_t> numeros;
  for (const auto& [n, o] : i) numeros.insert(n);
  EXPECT_EQ(numeros, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(i.at(1).dict, "<< /Type /Redefinido >>");
  EXPECT_FALSE(i.at(1).flujo);
  EXPECT_EQ(i.at(2).flujo, contenido);
  EXPECT_EQ(i.at(3).flujo, "abcde");
  EXPECT_EQ(i.at(4).dict, "(1.5 0 obj)");
  EXPECT_EQ(i.at(5).flujo, "abcdef ");
  EXPECT_EQ(i.at(6).flujo, "sin fin");
  EXPECT_TRUE(pdf::objetos("endobj obj 0 obj").empty());
}

TEST(PdfObjetos, LoQueQuedaAbiertoSeMideHastaElSiguienteObjeto) {
  const std::string f = "1 0 obj (abierta\n2 0 obj << /A (x) \n3 0 obj [1 2\nendobj 4 0 obj 7 endobj";
  const pdf::Indice i = pdf::objetos(f);
  EXPECT_EQ(i.at(1).dict, "(abierta\n");
  EXPECT_EQ(i.at(2).dict, "<< /A (x) \n");
  EXPECT_EQ(i.at(3).dict, "[1 2\n");
  EXPECT_EQ(i.at(4).dict, "7");

  // Thousands of open headers are scanned once each: measuring each to the end of the file would not finish.
  std::string hostil = "%PDF-1.4\n";
  while (hostil.size() < (std::size_t{4} << 20)) hostil += "1 0 obj ((<< [ stream\n";
  EXPECT_EQ(pdf::objetos(hostil).size(), 1u);
  std::string flujos = "%PDF-1.4\n";
  while (flujos.size() < (std::size_t{4} << 20)) flujos += "1 0 obj << /Length 9 >> stream\n %abc\n";
  EXPECT_EQ(pdf::objetos(flujos).size(), 1u);
}

pdf::Objeto con_filtro(const std::string& dict, const std::string& flujo) {
  static std::vector<std::string> guardados;  // the views below need the texts alive
  guardados.push_back(dict);
  guardados.push_back(flujo);
  return pdf::Objeto{guardados[guardados.size() - 2], std::string_view(guardados.back())};
}

TEST(PdfObjetos, LosFlujosSeDecodificanPorSusFiltros) {
  const std::string texto = "BT /F1 12 Tf (Precio: 1.500) Tj ET";
  const std::string z = zlib(texto);
  struct Caso {
    std::string dict, flujo;
    std::optional<std::string> esperado;
  };
  const std::vector<Caso> casos = {
      {"<< >>", texto, texto},
      {"<< /Filter /FlateDecode >>", z, texto},
      {"<< /Filter /Fl >>", z, texto},
      {"<< /Filter [/FlateDecode] >>", z, texto},
      {"<< /Filter [ /FlateDecode ] >>", z, texto},
      {"<< /Filter /LZWDecode >>", z, std::nullopt},
      {"<< /Filter [/FlateDecode /DCTDecode] >>", z, z},
      {"<< /Filter [] >>", z, std::nullopt},
      {"<< /Filter 8 0 R >>", z, z},
      {"<< /Filter /FlateDecode >>", "no es zlib", std::nullopt},
      {"<< /Filter [/ASCII85Decode /FlateDecode] >>", a85(z), texto},
      {"<< /Filter [/AHx /Fl] >>", hex_pdf(z), texto},
      {"<< /Filter /ASCIIHexDecode >>", "48 6f6C6 >", "Hol`"},
      {"<< /Filter [/ASCII85Decode] >>", a85(texto), texto},
      {"<< /Filter [/ASCII85Decode /LZWDecode] >>", a85(z), std::nullopt},
      {"<< /Filter [/ASCII85Decode /FlateDecode /DCTDecode] >>", a85(z), z},
  };
  for (const Caso& c : casos) EXPECT_EQ(pdf::descomprimir(con_filtro(c.dict, c.flujo)), c.esperado) << c.dict;
  EXPECT_EQ(pdf::descomprimir(pdf::Objeto{"<< >>", std::nullopt}), std::nullopt);

  // A stream cut short keeps what was inflated before the cut.
  std::string largo;
  for (int k = 0; k < 2000; ++k) largo += "linea " + std::to_string(k) + "\n";
  const std::string cortado = zlib(largo).substr(0, zlib(largo).size() / 2);
  const std::optional<std::string> parcial = pdf::descomprimir(con_filtro("<< /Filter /FlateDecode >>", cortado));
  ASSERT_TRUE(parcial);
  EXPECT_GT(parcial->size(), 100u);
  EXPECT_TRUE(largo.starts_with(*parcial));
}

// Deflate blocks of a MiB of zeros each, flushed so every block stands alone: `mib` MiB from a few hundred KB.
std::string bomba(std::size_t mib, bool envoltura) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, envoltura ? 15 : -15, 9, Z_DEFAULT_STRATEGY);
  const std::string ceros(std::size_t{1} << 20, '\0');
  std::string bloque(1 << 16, '\0'), cabecera;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ceros.data()));
  z.avail_in = static_cast<uInt>(ceros.size());
  z.next_out = reinterpret_cast<Bytef*>(bloque.data());
  z.avail_out = static_cast<uInt>(bloque.size());
  deflate(&z, Z_FULL_FLUSH);
  bloque.resize(bloque.size() - z.avail_out);
  deflateEnd(&z);
  // The first flush carries the wrapper's header; the blocks that follow repeat the same bytes after it.
  const std::size_t h = envoltura ? 2 : 0;
  std::string r = bloque;
  for (std::size_t i = 1; i < mib; ++i) r.append(bloque, h);
  return r;
}

TEST(PdfObjetos, LaSalidaSeCortaEnSesentaYCuatroMiB) {
  const std::optional<std::string> flujo =
      pdf::descomprimir(con_filtro("<< /Filter /FlateDecode >>", bomba(1024, true)));
  ASSERT_TRUE(flujo);
  EXPECT_EQ(flujo->size(), pdf::MAXIMO_INFLADO);
  const auto crudo = pdf::inflar_crudo(bomba(100, false), 1 << 30);
  ASSERT_TRUE(crudo);
  EXPECT_EQ(crudo->size(), pdf::MAXIMO_INFLADO);
  EXPECT_EQ(crudo->find_first_not_of('\0'), std::string::npos);

  const auto malo = pdf::inflar_crudo("\xFF\xFF\xFF", 10);
  ASSERT_FALSE(malo);
  EXPECT_TRUE(malo.error().starts_with("el flujo comprimido no infla: ")) << malo.error();
  const auto corto = pdf::inflar_crudo(bomba(1, false).substr(0, 20), 10);
  ASSERT_FALSE(corto);
}

// What a reader finds in a file: the /Type of every object, those inside object streams included, and every
// decoded stream other than the object and cross-reference streams.
struct Contenido {
  std::multiset<std::string> tipos;
  std::multiset<std::string> flujos;
  bool operator==(const Contenido&) const = default;
};

Contenido contenido_de(const std::string& archivo) {
  Contenido c;
  pdf::Indice indice = pdf::objetos(archivo);
  std::deque<std::string> flujos;
  pdf::Presupuesto presupuesto;
  EXPECT_TRUE(pdf::desempacar(indice, flujos, presupuesto));
  for (const auto& [n, o] : indice) {
    const std::optional<std::string> tipo = pdf::nombre(o.dict, "Type");
    if (tipo == "ObjStm" || tipo == "XRef") continue;
    if (tipo) c.tipos.insert(*tipo);
    if (o.flujo) c.flujos.insert(pdf::descomprimir(o).value_or("(ilegible)"));
  }
  return c;
}

TEST(PdfObjetos, LasVariantesDeQpdfDanLosMismosObjetosYFlujos) {
  const Contenido plano = contenido_de(leer_pdf("plano.pdf"));
  EXPECT_EQ(plano.tipos, (std::multiset<std::string>{"Catalog", "Font", "Page", "Pages"}));
  ASSERT_EQ(plano.flujos.size(), 1u);
  EXPECT_TRUE(plano.flujos.begin()->starts_with("BT /F1 12 Tf")) << *plano.flujos.begin();
  for (const std::string otro : {"objstm.pdf", "sin_comprimir.pdf", "qdf.pdf"})
    EXPECT_EQ(contenido_de(leer_pdf(otro)), plano) << otro;
}

// An index of one object stream (number 1) whose decoded data is `tabla` followed by `cuerpo`, and of the direct
// objects given; `flujos` keeps the unpacked data alive.
struct Paquete {
  std::string archivo;
  pdf::Indice indice;
  std::deque<std::string> flujos;
  pdf::Presupuesto presupuesto;
  bool bien = false;

  Paquete(const std::string& tabla, const std::string& cuerpo, std::int64_t n, const std::string& directos = "") {
    const std::string datos = zlib(tabla + cuerpo);
    archivo = "%PDF-1.5\n1 0 obj << /Type /ObjStm /N " + std::to_string(n) + " /First " + std::to_string(tabla.size()) +
              " /Filter /FlateDecode /Length " + std::to_string(datos.size()) + " >>\nstream\n" + datos +
              "\nendstream\nendobj\n" + directos;
    indice = pdf::objetos(archivo);
    bien = pdf::desempacar(indice, flujos, presupuesto);
  }
  std::optional<std::string> texto(std::uint64_t numero) const {
    const auto o = indice.find(numero);
    if (o == indice.end()) return std::nullopt;
    return std::string(o->second.dict);
  }
};

TEST(PdfObjetos, CadaObjetoEmpaquetadoTerminaDondeEmpiezaElSiguiente) {
  struct Caso {
    std::string nombre, tabla, cuerpo;
    std::int64_t n;
    std::map<std::uint64_t, std::optional<std::string>> esperados;
  };
  const std::vector<Caso> casos = {
      {"en orden", "10 0 11 6 ", "<< >> [1 2]", 2, {{10, "<< >>"}, {11, "[1 2]"}}},
      // An unclosed dictionary no longer swallows the objects that follow it.
      {"abierto", "10 0 11 6 12 10 ", "<< /A (x) 7", 3, {{10, "<< /A "}, {11, "(x)"}, {12, "7"}}},
      {"desordenado", "12 10 10 0 11 6 ", "<< /A (x) 7", 3, {{10, "<< /A "}, {11, "(x)"}, {12, "7"}}},
      // One offset, one object: objects sharing their bytes would make every pass over the index quadratic.
      {"compartido", "10 0 11 0 12 6 ", "(uno) (dos)", 3, {{10, "(uno)"}, {11, std::nullopt}, {12, "(dos)"}}},
      {"vacio", "10 0 11 3 ", "   (x)", 2, {{10, std::nullopt}, {11, "(x)"}}},
      {"fuera", "10 0 11 99 ", "(x)", 2, {{10, "(x)"}, {11, std::nullopt}}},
      // At most /N pairs; words and a last unpaired number are passed over; the first pair of a number wins.
      {"n corta", "10 0 11 4 ", "(x) (y)", 1, {{10, "(x)"}, {11, std::nullopt}}},
      {"palabras", "10 x 0 11 ", "(x)", 5, {{10, "(x)"}, {11, std::nullopt}}},
      {"repetido", "10 4 10 0 ", "(x) (y)", 2, {{10, "(y)"}}},
  };
  for (const Caso& c : casos) {
    const Paquete p(c.tabla, c.cuerpo, c.n);
    ASSERT_TRUE(p.bien) << c.nombre;
    for (const auto& [numero, texto] : c.esperados) EXPECT_EQ(p.texto(numero), texto) << c.nombre << " " << numero;
  }
  // A direct object keeps its entry, and an object stream may not replace itself.
  const Paquete directo("1 0 2 4 ", "(x) (y)", 2, "2 0 obj (directo) endobj\n");
  EXPECT_EQ(directo.texto(2), "(directo)");
  EXPECT_TRUE(directo.texto(1)->starts_with("<< /Type /ObjStm"));
  // The generation of a direct object is kept; a packed one has none.
  EXPECT_EQ(directo.indice.at(2).generacion, 0u);
  EXPECT_EQ(pdf::objetos("7 3 obj (x) endobj").at(7).generacion, 3u);
}

TEST(PdfObjetos, LosEmpaquetadosSeCobranAlPresupuesto) {
  // Each pair of the table costs its weight: a table of more pairs than the budget holds fails, whatever they name.
  std::string tabla;
  const std::uint64_t pares = pdf::PRESUPUESTO / pdf::PESO_EMPAQUETADO + 1;
  tabla.reserve(pares * 4);
  for (std::uint64_t k = 0; k < pares; ++k) tabla += "0 0 ";
  EXPECT_FALSE(Paquete(tabla, "(x)", static_cast<std::int64_t>(pares)).bien);
  EXPECT_TRUE(Paquete(tabla, "(x)", static_cast<std::int64_t>(pares / 2)).bien);
}

std::string hostil(const std::string& nombre) {
  std::ifstream f(prueba::raiz_fuentes() + "/tests/fixtures/documentos/hostiles/" + nombre, std::ios::binary);
  EXPECT_TRUE(f) << nombre;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(PdfObjetos, LosPaquetesHostilesSeLeenEnTiempoLineal) {
  // Thousands of packed objects into one unclosed dictionary, at growing offsets or all at one, in streams that
  // extend each other (tests/fixtures/documentos/hostiles/hacer_objstm.py): each object measures only its own bytes.
  for (const std::string nombre : {"objstm_solapados.pdf", "objstm_repetidos.pdf"}) {
    const std::string archivo = hostil(nombre);
    pdf::Indice indice = pdf::objetos(archivo);
    std::deque<std::string> flujos;
    pdf::Presupuesto presupuesto;
    ASSERT_TRUE(pdf::desempacar(indice, flujos, presupuesto)) << nombre;
    std::size_t medidos = 0, desempacados = 0;
    for (const auto& [n, o] : indice)
      if (n >= 100) medidos += o.dict.size();
    for (const std::string& f : flujos) desempacados += f.size();
    EXPECT_LE(medidos, desempacados) << nombre;
    const extraccion::Resultado r = pdf::pdf(archivo);
    ASSERT_TRUE(r) << nombre << ": " << r.error().motivo();
    EXPECT_EQ(r->texto, "Horarios de la panaderia: de lunes a viernes de siete a diecinueve horas.") << nombre;
  }
  EXPECT_EQ(pdf::objetos(hostil("objstm_solapados.pdf")).size(), 6u);
  // Ten million pairs in a few dozen KB: each pair is charged before it is kept, and the budget runs out.
  const extraccion::Resultado enorme = pdf::pdf(hostil("objstm_tabla_enorme.pdf"));
  ASSERT_FALSE(enorme);
  EXPECT_TRUE(enorme.error().motivo().starts_with(
      "El archivo es chico pero al abrirlo se agranda por encima de 134217728 bytes"))
      << enorme.error().motivo();
}

TEST(PdfObjetos, LasBusquedasDeObjetosPreguntanPorElPlazo) {
  const Paquete p("10 0 ", "(x)", 1);
  pdf::Indice indice = pdf::objetos(p.archivo);
  std::deque<std::string> flujos;
  pdf::Presupuesto presupuesto;
  {
    const extraccion::ConPlazo vencido(std::chrono::seconds(0));
    EXPECT_THROW(pdf::objetos(p.archivo), extraccion::PlazoVencido);
  }
  const extraccion::ConPlazo vencido(std::chrono::seconds(0));
  EXPECT_THROW(pdf::desempacar(indice, flujos, presupuesto), extraccion::PlazoVencido);
}

}  // namespace
