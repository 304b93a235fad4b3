// The agent's files in the prompt and the file-request mark: the block the model sees, the separation of marks from
// an answer, the name key and the match against the list, on a real store for the listing.
#include "src/habilidades/archivos_agente.h"

#include <gtest/gtest.h>

#include "tests/cola/mundo_cola.h"

namespace {

using archivos_agente::ArchivoAgente;
using nlohmann::json;

// Builds an in-memory file record from the fields the tests vary; path, size and hash are fixed
// fillers. The description comes last among the parameters but third in the aggregate, so a change
// in the struct's field order has to be mirrored here.
ArchivoAgente archivo(std::string id, std::string nombre, std::string mime = "application/pdf",
                      std::string descripcion = "") {
  return ArchivoAgente{std::move(id),       std::move(nombre), std::move(descripcion),
                       "/enviables/x",      std::move(mime),   10,
                       std::string(64, 'a')};
}

TEST(SepararArchivos, AnAnswerThatNeverNamesTheTagComesBackByteForByte) {
  // Near misses of the tag: a space instead of the underscore, or the last letter gone. Trailing
  // spaces, runs of blank lines and invalid UTF-8 have to survive, because the tidying starts once
  // the text names the tag. The space after \xfe also ends the hex escape; a b right behind it
  // would be read as another digit.
  for (const std::string& texto :
       std::vector<std::string>{"Hola.  \n\n\n\nChau.   \n", "", "  \n", "ENVIAR ARCHIVO: no", "[ENVIAR_ARCHIV: x]",
                                std::string("a\xff\xfe b  \n\n\n")}) {
    const auto [limpio, nombres] = archivos_agente::separar(texto);
    EXPECT_EQ(limpio, texto);
    EXPECT_TRUE(nombres.empty()) << texto;
  }
}

TEST(SepararArchivos, MarksAreTakenOutAndTheirNamesKeptOncePerKeyInOrder) {
  struct Caso {
    std::string texto;
    std::string limpio;
    std::vector<std::string> nombres;
  };
  // The pair straddles the length limit: 200 characters still make a mark, one more leaves the
  // brackets in the text as ordinary words.
  const std::string largo200(200, 'x');
  const std::string largo201(201, 'x');
  // A mark with nothing after the colon stays in the text, while one holding just quoted blanks is
  // removed and yields no name. «menú», 'MENU' and Menú share the key "menu", so the first
  // spelling is the one reported. Removing marks also removes the lines they leave empty, down to
  // a single blank line between paragraphs.
  const std::vector<Caso> casos = {
      // the tag without a well-formed mark: only tidied
      {"Hola.   \r\n\n\n\n  Mirá ENVIAR_ARCHIVO acá.  \n\n", "Hola.\n\n  Mirá ENVIAR_ARCHIVO acá.", {}},
      {"[ENVIAR_ARCHIVO:]\nok", "[ENVIAR_ARCHIVO:]\nok", {}},
      {"[ENVIAR_ARCHIVO: «  »]\nok", "ok", {}},
      // lower case, two spaces, guillemets, a space before the bracket
      {"Acá va.\n[enviar_archivo:  «Catálogo 2024» ]", "Acá va.", {"Catálogo 2024"}},
      {"Acá va.\n[ ENVIAR_ARCHIVO : “menú” ]\n[ENVIAR_ARCHIVO: 'MENU']\n[Enviar_Archivo:Menú ]\nFin",
       "Acá va.\n\nFin",
       {"menú"}},
      {"[ENVIAR_ARCHIVO: a][ENVIAR_ARCHIVO: b] y [ENVIAR_ARCHIVO: c]\n[ENVIAR_ARCHIVO: d]", "y", {"a", "b", "c", "d"}},
      // a name of 200 characters is a mark; 201 characters or a line feed are not
      {"[ENVIAR_ARCHIVO: " + largo200 + "]", "", {largo200}},
      {"[ENVIAR_ARCHIVO: " + largo201 + "]", "[ENVIAR_ARCHIVO: " + largo201 + "]", {}},
      {"[ENVIAR_ARCHIVO: lista\nde precios]", "[ENVIAR_ARCHIVO: lista\nde precios]", {}},
      // dotless i upper-cases to I: the text names the tag, so it is tidied
      {"Hola.  \n\n\nenviar_archıvo  ", "Hola.\n\nenviar_archıvo", {}},
  };
  for (const auto& c : casos) {
    const auto [limpio, nombres] = archivos_agente::separar(c.texto);
    EXPECT_EQ(limpio, c.limpio) << c.texto;
    EXPECT_EQ(nombres, c.nombres) << c.texto;
  }
}

TEST(ClaveDeArchivo, AccentsQuotesSpacesAndCaseFold) {
  // Folding covers a chosen set of accents: ñ becomes n, but ã, õ and å are just lower-cased.
  // Nested quotes and the spaces between them are peeled from both ends, and inner runs of
  // whitespace, tabs and no-break spaces included, shrink to one space.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"Catálogo 2024", "catalogo 2024"},
      {"  «CATÁLOGO  2024»  ", "catalogo 2024"},
      {"ÀÁÂÄàáâä Ç ÈÉÊË ÌÍÎÏ Ñ ÒÓÔÖ ÙÚÛÜ", "aaaaaaaa c eeee iiii n oooo uuuu"},
      {"Ã Õ Å Æ Ø", "ã õ å æ ø"},
      {"“‘`Menú`’”", "menu"},
      {"\"' x '\"", "x"},
      {"ΟΔΟΣ", "\u03bf\u03b4\u03bf\u03c2"},  // full lower-casing: a final sigma
      {"\u0130stanbul", "i\u0307stanbul"},
      {"a\t\u00a0b", "a b"},
  };
  for (const auto& [nombre, clave] : casos) EXPECT_EQ(archivos_agente::clave(nombre), clave) << nombre;
}

TEST(ResolverArchivos, NamesMatchByKeyInRequestOrderEachFileOnceAndAtMostThree) {
  const std::vector<ArchivoAgente> lista = {archivo("f1", "catalogo 2024"), archivo("f2", "Logo", "image/png"),
                                            archivo("f3", "Menú"), archivo("f4", "Precios"), archivo("f5", "Zeta")};
  // Reduces the result to ids, so a comparison checks both the choice and its order.
  const auto ids = [](const std::vector<ArchivoAgente>& v) {
    std::vector<std::string> r;
    for (const auto& a : v) r.push_back(a.id);
    return r;
  };
  EXPECT_EQ(ids(archivos_agente::resolver({"Catálogo 2024"}, lista)), (std::vector<std::string>{"f1"}));
  // "no existe" matches nothing and uses up no place: precios, LOGO and menu give f4, f2 and f3,
  // and zeta, the fourth match, is dropped by the limit.
  EXPECT_EQ(ids(archivos_agente::resolver({"precios", "no existe", "LOGO", "menu", "zeta"}, lista)),
            (std::vector<std::string>{"f4", "f2", "f3"}));
  // The repeated logo counts once, which leaves room for zeta.
  EXPECT_EQ(ids(archivos_agente::resolver({"logo", "Logo", "zeta"}, lista)), (std::vector<std::string>{"f2", "f5"}));
  EXPECT_TRUE(archivos_agente::resolver({"nada"}, lista).empty());
  EXPECT_TRUE(archivos_agente::resolver({"logo"}, {}).empty());
  // Two rows whose names share a key (the store keeps keys apart, a fold it does not know may not): the first wins.
  const std::vector<ArchivoAgente> gemelos = {archivo("g1", "CATÁLOGO  2024"), archivo("g2", "catalogo 2024")};
  // Both rows reduce to "catalogo 2024", so list order decides and g2 can't be reached by name.
  EXPECT_EQ(ids(archivos_agente::resolver({"«Catálogo 2024»"}, gemelos)), (std::vector<std::string>{"g1"}));
}

TEST(BloqueDeArchivos, ListsNamedFilesWithTheirKindAndTeachesTheMark) {
  EXPECT_EQ(archivos_agente::bloque_del_pedido({}), "");
  // A file with a blank name can't be asked for, so a list holding nothing else gives no block,
  // the same as an empty list.
  EXPECT_EQ(archivos_agente::bloque_del_pedido({archivo("f0", "   ")}), "");
  // Covers the trimming of names and descriptions, a MIME type in mixed case, a nameless row in
  // the middle that must leave no bullet, and a blank description that must not leave a dangling
  // colon.
  const std::string bloque = archivos_agente::bloque_del_pedido(
      {archivo("f1", " Lista de precios ", "application/PDF", " Precios de diciembre "), archivo("f0", " \t"),
       archivo("f2", "logo", "image/png"), archivo("f3", "foto", "image/jpeg", "   ")});
  // The wording is compared whole because it is what the model reads. The mark it teaches has to
  // stay one that separar recognises, and its maximum of 3 has to agree with the limit resolver
  // applies.
  EXPECT_EQ(bloque,
            "## Archivos que podés mandarle al cliente\n"
            "La empresa cargó estos archivos para que se los mandes al cliente cuando sus instrucciones o la "
            "conversación lo pidan:\n"
            "- «Lista de precios» (PDF): Precios de diciembre\n"
            "- «logo» (imagen)\n"
            "- «foto» (imagen)\n"
            "Para mandar uno, agregá al final de tu respuesta una línea aparte con el nombre exacto: [ENVIAR_ARCHIVO: "
            "nombre]. Una línea por archivo, como mucho 3. El sistema lo manda después de tu texto; el cliente no ve "
            "esa línea.\n"
            "No pongas enlaces ni rutas de estos archivos. Si te piden un archivo que no está en esta lista, contestá "
            "normal con texto, sin inventarlo y sin decir que falta.");

  persona::Persona persona;
  // With no files the complement must stay empty, without even a separator.
  archivos_agente::sumar_al_turno(persona, {});
  EXPECT_EQ(persona.complemento, "");
  archivos_agente::sumar_al_turno(persona, {archivo("f2", "logo", "image/png")});
  EXPECT_TRUE(persona.complemento.starts_with("## Archivos que podés mandarle al cliente\n")) << persona.complemento;
  // Replaces the block added above, so the next call starts from existing instructions; the block
  // then goes after them, one blank line apart.
  persona.complemento = "Pedile el número de pedido.";
  archivos_agente::sumar_al_turno(persona, {archivo("f2", "logo", "image/png")});
  EXPECT_TRUE(persona.complemento.starts_with("Pedile el número de pedido.\n\n## Archivos")) << persona.complemento;
}

TEST(NotaDePrueba, OneLinePerChosenFileAfterTheText) {
  const std::vector<ArchivoAgente> dos = {archivo("f1", " Lista "), archivo("f2", "logo", "image/png")};
  EXPECT_EQ(archivos_agente::nota_de_prueba("Hola", {}), "Hola");
  EXPECT_EQ(archivos_agente::nota_de_prueba("Acá va.", dos),
            "Acá va.\n\n[Archivo que el agente enviaría: «Lista»]\n[Archivo que el agente enviaría: «logo»]");
  // A text of nothing but whitespace is dropped together with the separator, so the note starts at
  // its first line.
  EXPECT_EQ(archivos_agente::nota_de_prueba("  \n", dos),
            "[Archivo que el agente enviaría: «Lista»]\n[Archivo que el agente enviaría: «logo»]");
}

TEST(ArchivoDelAgente, TypeExtensionAndTheNameTheCustomerSees) {
  struct Caso {
    std::string nombre;
    std::string mime;
    std::string cliente;
  };
  // Path and reserved characters and control whitespace turn into spaces, runs collapse, and dots
  // and spaces are trimmed from the ends; if nothing remains the name is "archivo". The extension
  // follows the MIME type and is not repeated when the name already ends in it, whatever its case,
  // but .jpeg does not count as .jpg. The cut to 100 characters comes before the extension and
  // after the trimming: 99 n's plus " x" is 101 long, so the cut leaves the space before ".pdf".
  const std::vector<Caso> casos = {
      {"Lista de precios", "application/pdf", "Lista de precios.pdf"},
      {"foto.JPG", "image/jpeg", "foto.JPG"},
      {"foto.jpeg", "image/jpeg", "foto.jpeg.jpg"},
      {" . .. . ", "application/pdf", "archivo.pdf"},
      {"", "image/png", "archivo.png"},
      {"a:b/c", "image/png", "a b c.png"},
      {"..\\..\\etc/passwd", "application/pdf", "etc passwd.pdf"},
      {"x*y?\"z\"<w>|v", "IMAGE/PNG", "x y z w v.png"},
      {"línea\r\nnueva\tcon   tab", "image/gif", "línea nueva con tab.jpg"},
      {"informe.PDF", "Application/Pdf", "informe.PDF"},
      {std::string(120, 'n'), "application/pdf", std::string(100, 'n') + ".pdf"},
      {std::string(99, 'n') + " x", "application/pdf", std::string(99, 'n') + " .pdf"},
  };
  for (const auto& c : casos) {
    const ArchivoAgente a = archivo("f", c.nombre, c.mime);
    EXPECT_EQ(a.nombre_para_el_cliente(), c.cliente) << c.nombre;
  }
  EXPECT_TRUE(archivo("f", "x", "APPLICATION/pdf").es_documento());
  EXPECT_FALSE(archivo("f", "x", "image/png").es_documento());
  // Images other than PNG take the jpg extension, as the GIF case above also shows.
  EXPECT_EQ(archivo("f", "x", "image/webp").extension(), "jpg");
}

TEST(FilaDeArchivo, RowsOfTheWrongShapeAreSkipped) {
  const json buena = {{"id", "f1"},
                      {"nombre", "Lista"},
                      {"descripcion", "d"},
                      {"local_path", "/p"},
                      {"mime_type", "image/png"},
                      {"size", 12},
                      {"sha256", std::string(64, 'a')}};
  // Asserted rather than expected, because the next line dereferences the result and an empty one
  // must stop the test first.
  ASSERT_TRUE(archivos_agente::de_fila(buena));
  EXPECT_EQ(archivos_agente::de_fila(buena)->size, 12);
  auto sin_descripcion = buena;
  // The description is the one column here that may be null; it reads as empty text, whereas a
  // null name or hash rejects the row.
  sin_descripcion["descripcion"] = nullptr;
  ASSERT_TRUE(archivos_agente::de_fila(sin_descripcion));
  EXPECT_EQ(archivos_agente::de_fila(sin_descripcion)->descripcion, "");
  // Each pair spoils one column of a good row. The size must be an integer: a fraction, digits in
  // a string and 2^64 - 1, which is beyond a signed 64-bit integer, are all refused.
  for (const auto& [col, valor] : std::vector<std::pair<std::string, json>>{{"id", 1},
                                                                            {"nombre", nullptr},
                                                                            {"local_path", json::array()},
                                                                            {"mime_type", 3},
                                                                            {"sha256", nullptr},
                                                                            {"size", 1.5},
                                                                            {"size", "12"},
                                                                            {"size", 18446744073709551615ull}}) {
    // A fresh copy each round keeps the rejection down to the one spoiled column.
    auto mala = buena;
    mala[col] = valor;
    EXPECT_FALSE(archivos_agente::de_fila(mala)) << col << " " << valor;
  }
}

class ListarArchivos : public prueba_cola::MundoCola {
 protected:
  // Inserts straight into the table for agent "A", bypassing any checks made on upload. The seven
  // placeholders are filled in column order; description, type and size are literals in the
  // statement.
  void subir(const std::string& id, const std::string& nombre) {
    mundo::escribir(db(),
                    "INSERT INTO dulvo_agente_archivos (id, agente_id, nombre, descripcion, local_path, mime_type, "
                    "size, sha256, created_at, updated_at) VALUES (?, ?, ?, '', ?, 'image/png', 5, ?, ?, ?)",
                    json::array({id, "A", nombre, "/enviables/" + id, std::string(64, 'b'), mundo::HORA, mundo::HORA}));
  }
};

TEST_F(ListarArchivos, OnlyTheFirstFortyByNameWithoutCaseAreListedAndMatchable) {
  // Rows go in backwards, from "foto 40" down to "foto 00", with the capital alternating.
  // Insertion order would therefore fail, and so would a byte-wise sort, which puts every "Foto"
  // before any "foto".
  for (int i = 0; i < 41; ++i) {
    char nombre[16];
    std::snprintf(nombre, sizeof nombre, "%s%02d", i % 2 ? "Foto " : "foto ", 40 - i);
    subir("f" + std::to_string(i), nombre);
  }
  const auto lista = archivos_agente::listar(db(), "A");
  // Guards front() and back(), which are undefined on an empty list.
  ASSERT_EQ(lista.size(), 40u);
  EXPECT_EQ(lista.front().nombre, "foto 00");
  EXPECT_EQ(lista.back().nombre, "Foto 39");
  // "foto 40" sorts 41st and falls outside the listing, so a mark naming it finds nothing although
  // its row exists.
  EXPECT_TRUE(archivos_agente::resolver({"foto 40"}, lista).empty());
  EXPECT_EQ(archivos_agente::resolver({"FOTO 39"}, lista).size(), 1u);
}

TEST_F(ListarArchivos, AFailedListingGivesNoFilesAndSoNoBlock) {
  // With a row stored first, the empty list below can't be put down to an agent without files; it
  // comes from the query failing once the table is gone, which listar turns into an empty result
  // instead of an exception.
  subir("f1", "logo");
  mundo::escribir(db(), "DROP TABLE dulvo_agente_archivos");
  const auto lista = archivos_agente::listar(db(), "A");
  EXPECT_TRUE(lista.empty());
  EXPECT_EQ(archivos_agente::bloque_del_pedido(lista), "");
}

}  // namespace
