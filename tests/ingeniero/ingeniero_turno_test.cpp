// The engine-free pieces of an engineer turn: the registry of requests and its cancel flags, the one-at-a-time gate,
// the attachment checks and budgets, the final answer as a result, the public codes and the recorded outcomes.
#include "src/ingeniero/ingeniero_turno.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace turno_prueba {

using ingeniero_turno::AdjuntoIngeniero;
using ingeniero_turno::AdjuntoTexto;

std::vector<std::uint8_t> bytes_turno(std::string_view s) { return {s.begin(), s.end()}; }

// The eight signature bytes followed by plain text: enough to be taken for a PNG by its first
// bytes. The explicit length makes the string exactly those eight bytes long.
const std::string PNG_TURNO = std::string("\x89PNG\r\n\x1a\n", 8) + "resto";

std::string pdf() {
  return prueba::leer_archivo(std::filesystem::path(prueba::raiz_fuentes()) / "tests/fixtures/documentos/plano.pdf");
}

AdjuntoIngeniero adjunto(std::string nombre, std::string mime, std::string_view contenido) {
  return {std::move(nombre), std::move(mime), bytes_turno(contenido)};
}

TEST(IngenieroAdjuntos, EachAttachmentIsCheckedInOrderAndTheFirstFaultEndsTheTurn) {
  // Under the limit for one file, which is 10,485,760 bytes. Two of them make 16,000,000 and still
  // fit; the third brings the sum to 24,000,000 and passes the total.
  const std::string ocho_mb(8'000'000, 'a');
  const std::string txt = "hola";
  // A row gives the attachments of one turn and the code expected for them. Many rows share
  // TL_ING_ADJUNTO_TIPO because a bad name, an unknown extension, a wrong declared type and bytes
  // that do not match are all reported with that same code.
  struct Caso {
    const char* nombre;
    std::vector<AdjuntoIngeniero> adjuntos;
    std::string esperado;  // empty: accepted
  };
  // Sizes and lengths sit next to their limits. 10,485,761 bytes is one over 10 MiB. The large
  // image has 3,500,013 bytes, fine for a document but too much for an image. Names of 157 + 4 =
  // 161 characters are refused and 156 + 4 = 160 accepted. The first row shows that spaces and
  // case in the name, and a parameter after the type, do not matter.
  const std::vector<Caso> casos = {
      {"upper-case extension, type with a parameter", {adjunto(" X.PDF ", "Application/PDF; q=1", pdf())}, ""},
      {"PNG bytes under .jpg", {adjunto("foto.jpg", "image/jpeg", PNG_TURNO)}, ""},
      {"csv declared as an Excel sheet", {adjunto("a.csv", "application/vnd.ms-excel", "a;b\n1;2")}, ""},
      {"empty and octet-stream types always pass",
       {adjunto("a.txt", "", txt), adjunto("b.pdf", "application/octet-stream", pdf())},
       ""},
      {"a fourth attachment",
       {adjunto("a.txt", "", txt), adjunto("b.txt", "", txt), adjunto("c.txt", "", txt), adjunto("d.txt", "", txt)},
       "TL_ING_ADJUNTO_CANTIDAD"},
      {"no bytes", {adjunto("a.txt", "", txt), adjunto("b.txt", "", "")}, "TL_ING_ADJUNTO_VACIO"},
      {"over 10 MiB", {adjunto("a.txt", "", std::string(10'485'761, 'a'))}, "TL_ING_ADJUNTO_GRANDE"},
      {"three of 8 MB: the third passes the total",
       {adjunto("a.txt", "", ocho_mb), adjunto("b.txt", "", ocho_mb), adjunto("c.txt", "", ocho_mb)},
       "TL_ING_ADJUNTO_TOTAL"},
      {"xlsx whatever its content", {adjunto("a.xlsx", "", txt)}, "TL_ING_ADJUNTO_TIPO"},
      {"no extension", {adjunto("leeme", "text/plain", txt)}, "TL_ING_ADJUNTO_TIPO"},
      {"txt declared as csv", {adjunto("a.txt", "text/csv", txt)}, "TL_ING_ADJUNTO_TIPO"},
      {"a PDF named .txt", {adjunto("a.txt", "text/plain", pdf())}, "TL_ING_ADJUNTO_TIPO"},
      {"an image extension on other bytes", {adjunto("a.png", "image/png", txt)}, "TL_ING_ADJUNTO_TIPO"},
      {"an image declared as text", {adjunto("a.png", "text/plain", PNG_TURNO)}, "TL_ING_ADJUNTO_TIPO"},
      {"an image over 3.5 MB",
       {adjunto("a.png", "", PNG_TURNO + std::string(3'500'000, 'x'))},
       "TL_ING_ADJUNTO_IMAGEN_GRANDE"},
      {"a slash in the name", {adjunto("../a.txt", "", txt)}, "TL_ING_ADJUNTO_TIPO"},
      {"a backslash in the name", {adjunto("a\\b.txt", "", txt)}, "TL_ING_ADJUNTO_TIPO"},
      {"a control character in the name", {adjunto("a\x01.txt", "", txt)}, "TL_ING_ADJUNTO_TIPO"},
      {"a C1 control in the name", {adjunto("a\u0085.txt", "", txt)}, "TL_ING_ADJUNTO_TIPO"},
      {"a name of 161 characters", {adjunto(std::string(157, 'n') + ".txt", "", txt)}, "TL_ING_ADJUNTO_TIPO"},
      {"a name of 160 characters", {adjunto(std::string(156, 'n') + ".txt", "", txt)}, ""},
  };
  for (const Caso& c : casos) {
    const auto r = ingeniero_turno::revisar_adjuntos(c.adjuntos);
    // An accepted list counts as an empty code, so one comparison serves both outcomes. EXPECT
    // lets the remaining rows run after a mismatch.
    EXPECT_EQ(r ? std::string() : r.error(), c.esperado) << c.nombre;
  }
}

TEST(IngenieroAdjuntos, DocumentsShareTheCharacterBudgetAndImagesTravelAsNames) {
  const std::vector<AdjuntoIngeniero> adjuntos = {adjunto("largo.txt", "", "x"), adjunto(" foto.png ", "", PNG_TURNO),
                                                  adjunto("corto.txt", "", "y")};
  // Ignores the bytes and picks a text by name, so lengths are exact. The long one is 9,000 small
  // letters and then 1,000 capitals: a cut that kept the end would show capitals.
  const ingeniero_turno::Extraer extraer = [](std::string_view, std::string_view,
                                              std::string_view nombre) -> std::expected<std::string, std::string> {
    return nombre == "largo.txt" ? std::string(9'000, 'l') + std::string(1'000, 'L') : std::string(3'000, 'c');
  };
  const auto textos = ingeniero_turno::textos_de_adjuntos(adjuntos, extraer);
  ASSERT_TRUE(textos) << textos.error();
  ASSERT_EQ(textos->size(), 3u);
  // Of 10,000 characters the first 6,000 remain and the text is marked as cut. The short
  // document's 3,000 fit whole and carry no mark.
  EXPECT_EQ((*textos)[0].texto, std::string(6'000, 'l'));
  EXPECT_TRUE((*textos)[0].cortado);
  // An image keeps its place in the list, with its name trimmed and no text. Its bytes go
  // separately, through imagenes_de, so both functions have to be given the same attachments.
  EXPECT_EQ((*textos)[1].nombre, "foto.png");
  EXPECT_TRUE((*textos)[1].imagen);
  EXPECT_EQ((*textos)[1].texto, "");
  EXPECT_EQ((*textos)[2].texto, std::string(3'000, 'c'));
  EXPECT_FALSE((*textos)[2].cortado);

  const auto imagenes = ingeniero_turno::imagenes_de(adjuntos);
  ASSERT_EQ(imagenes.size(), 1u);
  EXPECT_EQ(imagenes[0].etiqueta, "foto.png");
  // The attachment declared no type, so the media type has to be worked out from the file itself.
  EXPECT_EQ(imagenes[0].tipo_medio, "image/png");
  EXPECT_EQ(imagenes[0].datos, PNG_TURNO);

  // Two ways in which extraction gives nothing usable: a text of blanks only, and an error. Both
  // must end in the same code, and the extractor's own message, "roto", is not passed on.
  for (const ingeniero_turno::Extraer& malo : std::vector<ingeniero_turno::Extraer>{
           [](auto, auto, auto) -> std::expected<std::string, std::string> { return " \n "; },
           [](auto, auto, auto) -> std::expected<std::string, std::string> {
             return std::unexpected(std::string("roto"));
           }}) {
    const auto r = ingeniero_turno::textos_de_adjuntos(adjuntos, malo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "TL_ING_ADJUNTO_LECTURA");
  }
}

TEST(IngenieroAdjuntos, RealExtractionReadsAPdfAndATextAndRefusesATooShortOne) {
  const std::string escrito = prueba::leer_archivo(std::filesystem::path(prueba::raiz_fuentes()) /
                                                   "tests/fixtures/documentos/pdf/libreoffice.pdf");
  const std::string nota = "Los envíos a Quilmes cuestan 500 pesos y salen los martes y los jueves.";
  const auto textos = ingeniero_turno::textos_de_adjuntos(
      {adjunto("informe.pdf", "application/pdf", escrito), adjunto("nota.txt", "text/plain", nota)},
      ingeniero_turno::extraer_con_ocr());
  ASSERT_TRUE(textos) << textos.error();
  // For the PDF it is enough that some readable text comes out; the note, being plain text, has to
  // come back word for word apart from blanks at its ends.
  EXPECT_FALSE(utf8::recortar((*textos)[0].texto).empty());
  EXPECT_EQ(utf8::recortar((*textos)[1].texto), nota);

  // The library's floor of readable characters holds for attachments too.
  const auto corta = ingeniero_turno::textos_de_adjuntos({adjunto("nota.txt", "", "Envíos gratis")},
                                                         ingeniero_turno::extraer_con_ocr());
  // "Envíos gratis" has only 13 characters. Refusing it ends the turn, so the engine is not asked
  // about a file that could not really be read.
  ASSERT_FALSE(corta);
  EXPECT_EQ(corta.error(), "TL_ING_ADJUNTO_LECTURA");
}

TEST(IngenieroRegistro, ARepeatedIdCancelsTheOlderAndSurvivesItsRelease) {
  // The returned guard owns the entry in the registry: the id counts as in flight until the guard
  // is destroyed.
  auto viejo = ingeniero_turno::registrar("turno-repetido");
  ASSERT_TRUE(viejo);
  EXPECT_TRUE(ingeniero_turno::en_vuelo("turno-repetido"));
  {
    auto nuevo = ingeniero_turno::registrar("turno-repetido");
    ASSERT_TRUE(nuevo);
    // The second registration takes over the id and raises the flag of the first, whose turn is
    // thereby told to stop. The new one starts with a flag of its own, still lowered.
    EXPECT_TRUE(viejo->bandera()->load());
    EXPECT_FALSE(nuevo->bandera()->load());
    { auto soltado = std::move(*viejo); }
    // The older guard has just been destroyed, after its id passed to the newer one. Releasing
    // must therefore remove an entry only if it is still its own; going by the id alone would drop
    // the running request.
    EXPECT_TRUE(ingeniero_turno::en_vuelo("turno-repetido"));
    EXPECT_TRUE(ingeniero_turno::cancelar("turno-repetido"));
    EXPECT_TRUE(nuevo->bandera()->load());
    EXPECT_TRUE(ingeniero_turno::en_vuelo("turno-repetido"));  // cancelling leaves the entry to its guard
  }
  EXPECT_FALSE(ingeniero_turno::en_vuelo("turno-repetido"));
  // With no entry left there is nothing to cancel, and the answer is false.
  EXPECT_FALSE(ingeniero_turno::cancelar("turno-repetido"));

  // An id needs 1 to 128 characters. Underscore, space, dot and letters outside ASCII are refused,
  // while the hyphen is fine, as the ids above show.
  for (const std::string& id : {std::string(), std::string(129, 'a'), std::string("a_b"), std::string("a b"),
                                std::string("añ"), std::string("a.b")}) {
    const auto r = ingeniero_turno::registrar(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), "TL_ING_SOLICITUD_INVALIDA");
  }
  // The longest id allowed. Its guard is a temporary, so the entry is gone again at the end of the
  // statement.
  EXPECT_TRUE(ingeniero_turno::registrar(std::string(128, 'Z')));
}

TEST(IngenieroRegistro, OneEngineerOperationAtATime) {
  {
    // The gate is open or taken for the whole process and knows nothing of request ids. A second
    // taker is refused at once and does not wait.
    auto primera = ingeniero_turno::EnVuelo::tomar();
    ASSERT_TRUE(primera);
    const auto segunda = ingeniero_turno::EnVuelo::tomar();
    ASSERT_FALSE(segunda);
    EXPECT_EQ(segunda.error(), "TL_ING_OCUPADA");
    // Moving the guard hands the gate over without opening it. The emptied original must release
    // nothing, or the next line would get in while movida still holds the gate.
    auto movida = std::move(*primera);
    EXPECT_FALSE(ingeniero_turno::EnVuelo::tomar());
  }
  // Leaving the block destroyed both the moved-from guard and its successor, and the gate is open
  // again.
  EXPECT_TRUE(ingeniero_turno::EnVuelo::tomar());
}

TEST(IngenieroCodigos, OnlyALeadingEngineerCodeIsPublic) {
  // Leading blanks are skipped and the code ends where its characters do, so "  TL_ING_VACIA: nada
  // que mostrar" gives "TL_ING_VACIA". The prefix counts with its last underscore and in capitals:
  // "TL_ING" and "tl_ing_vacia" do not have it. Whatever lacks the prefix becomes
  // TL_ING_NO_TERMINO, which keeps internal messages away from the screen.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"TL_ING_OCUPADA", "TL_ING_OCUPADA"},
      {"  TL_ING_VACIA: nada que mostrar", "TL_ING_VACIA"},
      {"TL_ING_", "TL_ING_"},
      {"TL_ING", "TL_ING_NO_TERMINO"},
      {"TL_PRUEBA_CANCELADA", "TL_ING_NO_TERMINO"},
      {"no encontré el agente", "TL_ING_NO_TERMINO"},
      {"tl_ing_vacia", "TL_ING_NO_TERMINO"},
  };
  for (const auto& [fallo, codigo] : casos) EXPECT_EQ(ingeniero_turno::codigo_publico(fallo), codigo) << fallo;
  // The last dot decides: " Informe.Final.PDF " gives "pdf", trimmed and in lower case. A name
  // without a dot has no extension, which is not the same as an empty one.
  EXPECT_EQ(ingeniero_turno::extension_de(" Informe.Final.PDF "), "pdf");
  EXPECT_EQ(ingeniero_turno::extension_de("sin"), std::nullopt);
}

// The turn's id, 32 hexadecimal digits. The same value goes into the marker of the answer and into
// the call that reads it, as the two must agree for the tail to be recognised.
const std::string ID_TURNO = "0123456789abcdef0123456789abcdef";

ingeniero::Config config() {
  ingeniero::Config c;
  c.campos = {
      {"journey", ""}, {"indicaciones", ""}, {"saludo", "Buenas"}, {"condiciones", ""}, {"mensaje_traspaso", ""}};
  c.documentos = {"Precios.pdf", "Envíos.docx"};
  return c;
}

TEST(IngenieroRespuesta, DocumentProposalsNeedTheWholeDocumentRead) {
  lectura::Aporte lectura;
  // In capitals on purpose: the saved document is "Precios.pdf" and the proposal says
  // "precios.pdf", and the three spellings must be taken as one document.
  lectura.leidos = {"PRECIOS.PDF"};
  const std::vector<AdjuntoTexto> adjuntos = {{"nota.txt", "t", true, false}};
  const std::string respuesta = "Revisé todo.\n[CAMBIO:" + ID_TURNO + R"(]{"cambios":[
      {"campo":"documento","documento":"Envíos.docx","despues":"otro"},
      {"campo":"documento","documento":"envíos","despues":"x"},
      {"campo":"documento","documento":"precios.pdf","despues":"nuevo"}]})";
  const auto r = ingeniero_turno::respuesta_de(respuesta, ID_TURNO, config(), lectura, false, adjuntos, lectura.leidos);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->texto, "Revisé todo.");
  // Three proposals come in and one stays. The two for the shipping document, written with and
  // without its extension, are dropped because it was not read, and leave a single entry in
  // sin_leer.
  ASSERT_EQ(r->propuestas.size(), 1u);
  // The proposal carries the name as the configuration has it, not as the engine wrote it.
  EXPECT_EQ(r->propuestas[0].documento, "Precios.pdf");
  EXPECT_EQ(r->sin_leer, std::vector<std::string>{"Envíos.docx"});
  EXPECT_EQ(r->leidos, (std::vector<std::string>{"PRECIOS.PDF", "nota.txt (adjunto)"}));
  EXPECT_TRUE(r->incompleto);
  EXPECT_FALSE(r->prueba);

  // An attachment is no saved document: its proposal goes without a trace, a field's stays.
  const auto otra = ingeniero_turno::respuesta_de(
      "Mirá.\n[CAMBIO:" + ID_TURNO +
          R"j(]{"cambios":[{"campo":"documento","documento":"nota.txt (adjunto)","despues":"y"},
                           {"campo":"saludo","despues":"Hola"}]})j",
      ID_TURNO, config(), {}, true, adjuntos, {"nota.txt (adjunto)"});
  // The raw string above needs the delimiter j because its text contains a closing bracket
  // followed by a quote, in "nota.txt (adjunto)", which would end a plain raw string.
  ASSERT_TRUE(otra) << otra.error();
  ASSERT_EQ(otra->propuestas.size(), 1u);
  EXPECT_EQ(otra->propuestas[0].campo, "saludo");
  // The attachment was listed as read, and its proposal is still dropped: being read is not
  // enough, the name must be that of a saved document. It is not reported as unread either, since
  // there is no document to go and read.
  EXPECT_TRUE(otra->sin_leer.empty());
  EXPECT_TRUE(otra->incompleto);

  // A blank answer and one that is only a tail both count as empty: without prose there is nothing
  // to show, even if the tail itself is well formed.
  for (const std::string& vacia : {std::string(" \n "), "[CAMBIO:" + ID_TURNO + R"(]{"cumple":true})"}) {
    const auto v = ingeniero_turno::respuesta_de(vacia, ID_TURNO, config(), {}, false, {}, {});
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "TL_ING_VACIA");
  }
}

// The agent's turn file in memory.
struct ArchivosEnMemoria final : ingeniero_local::Almacen {
  std::map<std::string, std::string> archivos;
  // When set, guardar fails and leaves the files as they were; reading goes on working.
  bool falla = false;
  // A file that was never written is an empty optional, not an error, so an agent without a turn
  // file can be told apart from a file that could not be read.
  std::expected<std::optional<std::string>, std::string> leer(const std::string& nombre) override {
    const auto it = archivos.find(nombre);
    return it == archivos.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> guardar(const std::string& nombre, std::string_view b) override {
    if (falla) return std::unexpected(std::string("disco lleno"));
    archivos[nombre] = std::string(b);
    return {};
  }
};

TEST(IngenieroDesenlaces, StateComesFromMemoryThenFromTheTurnFile) {
  ArchivosEnMemoria almacen;
  ingeniero_turno::RespuestaIngeniero respuesta;
  respuesta.texto = "Listo.";
  // An outcome is kept twice: in a memory shared by the whole process, found by request id, and in
  // the agent's turn file, which goes through the store given here.
  ingeniero_turno::anotar_desenlace(almacen, "agente-a", "estado-primera", respuesta);
  ingeniero_turno::anotar_desenlace(almacen, "agente-a", "estado-fallida",
                                    std::unexpected(std::string("no encontré el agente")));

  // Taken now and passed by hand to the calls below, because estado_con does not look in memory
  // itself: whether the request is in flight and what memory holds are both arguments.
  const auto memoria = ingeniero_turno::desenlace_en_memoria("estado-primera");
  ASSERT_TRUE(memoria);
  auto e = ingeniero_turno::estado_con(almacen, "agente-a", "estado-primera", false, memoria);
  EXPECT_EQ(e.estado, "listo");
  ASSERT_TRUE(e.respuesta);
  EXPECT_EQ(e.respuesta->texto, "Listo.");
  e = ingeniero_turno::estado_con(almacen, "agente-a", "estado-fallida", false,
                                  ingeniero_turno::desenlace_en_memoria("estado-fallida"));
  EXPECT_EQ(e.estado, "fallo");
  // The failure was recorded with a free text, and the state shows only the public code made from
  // it.
  EXPECT_EQ(e.codigo, "TL_ING_NO_TERMINO");
  // A request in flight reads as working even when an outcome is already recorded under its id, so
  // a repeated id does not show the old answer while the new turn runs.
  EXPECT_EQ(ingeniero_turno::estado_con(almacen, "agente-a", "estado-primera", true, memoria).estado, "trabajando");
  // An outcome belongs to its agent. Another agent asking with the right request id gets
  // "desconocido", not the answer.
  EXPECT_EQ(ingeniero_turno::estado_con(almacen, "agente-b", "estado-primera", false, memoria).estado, "desconocido");
  const auto nadie = ingeniero_turno::estado_con(almacen, "agente-a", "estado-nadie", false, std::nullopt);
  EXPECT_EQ(nadie.estado, "desconocido");
  EXPECT_FALSE(nadie.respuesta);
  // The empty code is what separates an unknown request from a failed one.
  EXPECT_EQ(nadie.codigo, "");

  // Twenty later outcomes of another agent push the first out of memory; its own file still has it.
  for (int i = 0; i < 20; ++i) {
    // Together with the two recorded above this makes 22 outcomes, and the oldest has to leave
    // memory. They are written for another agent so that the turn file of agente-a is not touched.
    ingeniero_turno::anotar_desenlace(almacen, "agente-b", "estado-otra-" + std::to_string(i), respuesta);
  }
  EXPECT_FALSE(ingeniero_turno::desenlace_en_memoria("estado-primera"));
  // With nothing in memory the answer can only come from the agent's file, as it would after a
  // restart of the program.
  EXPECT_EQ(ingeniero_turno::estado_con(almacen, "agente-a", "estado-primera", false, std::nullopt).estado, "listo");

  // A turn file that cannot be written leaves the outcome in memory.
  almacen.falla = true;
  ingeniero_turno::anotar_desenlace(almacen, "agente-c", "estado-sin-archivo", respuesta);
  // The failed write is not reported to the caller, and the state can still be read for as long as
  // the outcome stays in memory.
  EXPECT_TRUE(ingeniero_turno::desenlace_en_memoria("estado-sin-archivo"));
}

}  // namespace turno_prueba
