// The engineer's prompts: the three task prompts against golden files at a fixed turn id, and the written blocks
// they carry (budgets, numbering, cuts, fences left out when blank, the fallback choice of documents).
#include "src/ingeniero/ingeniero_prompts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace prompts_prueba {

using ingeniero_turno::PropuestaPrevia;
using ingeniero_turno::TurnoIngeniero;
using ingeniero_turno::TurnoProbado;

// Fixed because the golden files contain it, in the fences as well as in the marks. Changing it
// means renewing all three files.
const std::string ID = "0123456789abcdef0123456789abcdef";

// The spaces around the name and the blank "indicaciones" are deliberate input: a field holding
// only spaces must be written as empty, which the test for blank material checks with its
// "(vacío…" text.
ingeniero::Config panaderia(std::vector<std::string> documentos) {
  ingeniero::Config c;
  c.nombre = " Panadería Sol ";
  c.campos = {{"journey", "Saludar, preguntar qué busca y ofrecer el pan del día."},
              {"indicaciones", "   "},
              {"saludo", "¡Hola! Soy Sol."},
              {"condiciones", "Reclamos por pedidos."},
              {"mensaje_traspaso", ""}};
  c.documentos = std::move(documentos);
  return c;
}

const std::vector<std::string> DOCS = {"Lista de precios.pdf", "Envíos y devoluciones.docx", "Historia.txt"};

// Compares with tests/ingeniero/golden/<nombre>; a difference leaves the text got in the test's temporary folder,
// to be read and, once right, copied over the golden file.
void como_golden(const std::string& obtenido, const std::string& nombre) {
  const auto ruta = std::filesystem::path(prueba::raiz_fuentes()) / "tests/ingeniero/golden" / nombre;
  // A missing golden file reads as an empty string. The text got always has at least its line
  // break, so the comparison fails and a new prompt leaves its copy ready to be read.
  const std::string esperado = std::filesystem::exists(ruta) ? prueba::leer_archivo(ruta) : std::string();
  // The golden files end in one line break that the prompts lack. It is added here and again in
  // the copy, so the copy can replace the golden file as it is.
  if (obtenido + "\n" == esperado) return;
  const auto copia = std::filesystem::path(testing::TempDir()) / nombre;
  // The stream is a temporary, closed at the end of this statement, so the copy is complete on
  // disk before the failure names it.
  std::ofstream(copia) << obtenido << "\n";
  // Not fatal, so one run compares all three prompts and leaves a copy of each that differs.
  ADD_FAILURE() << nombre << " differs from its golden file; the text got is in " << copia;
}

struct MaterialPrompts {
  std::string conversacion;
  std::string charla;
  std::string documentos;
};

// Builds the blocks through the real writers, so a change in how a conversation, the chat or the
// documents are written also shows up in the golden files.
MaterialPrompts material() {
  // The flag tells who speaks: false is the customer, written as "Cliente: ", and true is the
  // agent. The spaces around the second text are there to pass through the writer.
  const std::vector<TurnoProbado> conversacion = {{false, "¿Cuánto sale el envío a Quilmes?"},
                                                  {true, "  Depende del barrio.  "}};
  // Here false is the owner and true the engineer. The third member lists the proposals made in
  // that turn, each with its title, the new text and its state.
  const std::vector<TurnoIngeniero> charla = {
      {false, "Quiero que salude más corto.", {}},
      {true, "Te propongo un saludo más corto.", {{"Saludo", "¡Hola!", "aplicada"}}},
      {false, "Ahora revisá los envíos.", {}}};
  lectura::Aporte lectura;
  lectura.trozos = {{"Envíos y devoluciones.docx", 0, "Envíos a todo el conurbano."}};
  const std::vector<ingeniero_turno::AdjuntoTexto> adjuntos = {{"tarifas.txt", "Quilmes: $500", true, false},
                                                               {"foto.png", "", false, true}};
  // The members are filled by position and all three are strings, so blocks in the wrong order
  // would still compile and end up under the wrong headings.
  return {ingeniero_turno::conversacion_escrita(conversacion, "Panadería Sol"),
          ingeniero_turno::historial_con_temas(charla), ingeniero_turno::documentos_y_adjuntos(lectura, adjuntos)};
}

TEST(IngenieroPrompts, TheThreeTaskPromptsMatchTheirGoldenFiles) {
  const auto config = panaderia(DOCS);
  const MaterialPrompts m = material();
  // The block for a single network is passed to two of the prompts and left empty in the third, so
  // the golden files cover both forms.
  const std::string redes =
      "### Instrucciones propias de una red (sólo de lectura)\nEn esa red…\n\n#### facebook · dm\nCorto.";
  como_golden(ingeniero_turno::prompt_revisar(config, redes, m.conversacion, m.charla, m.documentos, true, ID, true),
              "ingeniero_revisar.txt");
  como_golden(
      ingeniero_turno::prompt_mirar_de(config, redes, m.conversacion, "¿Por qué cobra mal el envío?", ID, false),
      "ingeniero_mirar.txt");
  como_golden(ingeniero_turno::prompt_diagnosticar_de(config, "", m.conversacion, m.charla,
                                                      "¿Por qué cobra mal el envío?", m.documentos, false, ID, false),
              "ingeniero_diagnosticar.txt");
}

TEST(IngenieroPrompts, BlankMaterialLeavesOutItsWholeFenceAndAnEmptyListSaysSo) {
  // The chat is given as white space and the rest as empty strings, since both must count as
  // blank. A heading left over an empty fence would tell the engine that there is material when
  // there is none.
  const std::string p = ingeniero_turno::prompt_diagnosticar_de(panaderia({}), "", "", " \n ", "", "", false, ID, true);
  for (const char* titulo : {"CONVERSACIÓN REAL", "LO QUE YA HABLARON", "LO QUE ACABA DE DECIR",
                             "CONTENIDO DE LOS DOCUMENTOS", "AVISO DEL SISTEMA"}) {
    EXPECT_EQ(p.find(titulo), std::string::npos) << titulo;
  }
  // The list of documents is the exception: its fence stays and says in words that nothing has
  // been uploaded, so the engine is told so instead of having to infer it from a missing block.
  EXPECT_NE(p.find("══ DOCUMENTOS DISPONIBLES DEL AGENTE ══\n<dato_" + ID +
                   ">\n(el negocio todavía no subió ningún documento)\n</dato_" + ID + ">"),
            std::string::npos);
  // The marks must show this turn's own code, because that is what the engine copies into its
  // answer and what partir later looks for.
  EXPECT_NE(p.find("[CAMBIO:" + ID + "] {"), std::string::npos);
  EXPECT_NE(p.find("[PREGUNTAS:" + ID + "] {"), std::string::npos);
  EXPECT_NE(p.find("### Indicaciones del negocio (clave: indicaciones)\n(vacío — el dueño todavía no escribió nada "
                   "acá)\n\n"),
            std::string::npos);
  EXPECT_EQ(ingeniero_turno::cercado("T", " \n\t", ID), "");
}

TEST(IngenieroPrompts, TheChatKeepsTheNewestSixteenWhileTopicsNumberEveryRequest) {
  std::vector<TurnoIngeniero> charla;
  // Odd entries are the owner's and even ones the replies, so entry 25 is request (25 + 1) / 2 =
  // 13 and entry 26 is reply 13. The 150-letter title forces a cut in both parts of the block: 120
  // letters stay and the ellipsis is added after them.
  for (int i = 1; i <= 40; ++i) {
    if (i % 2 == 1) {
      charla.push_back({false, "pedido " + std::to_string((i + 1) / 2), {}});
    } else {
      charla.push_back({true, "respuesta " + std::to_string(i / 2), {{std::string(150, 't'), "nuevo", "fallo"}}});
    }
  }
  const std::string h = ingeniero_turno::historial_con_temas(charla);
  // This heading separates the two parts. It has to be found before the cut below, since substr
  // with npos would throw.
  const auto ultimo = h.find("\n\nLO ÚLTIMO QUE HABLARON:\n");
  ASSERT_NE(ultimo, std::string::npos);
  const std::string temas = h.substr(0, ultimo), ultimas = h.substr(ultimo);
  // The topics go back to request 1, far older than the newest sixteen entries, so the engineer
  // still knows what was asked early on. Only the full wording is limited to the recent part.
  EXPECT_TRUE(
      temas.starts_with("TEMAS DE ESTA CONVERSACIÓN (de lo más viejo a lo más nuevo):\n- Pedido 1 del dueño: "
                        "pedido 1\n- Propuesta «" +
                        std::string(120, 't') + "…» → «nuevo»: NO SE PUDO APLICAR (sigue pendiente)\n"))
      << temas;
  EXPECT_NE(temas.find("- Pedido 20 del dueño: pedido 20"), std::string::npos);
  // Entries 25 to 40: the oldest kept is the owner's 13th request.
  EXPECT_TRUE(
      ultimas.starts_with("\n\nLO ÚLTIMO QUE HABLARON:\nEl dueño: pedido 13\nVos: respuesta 13\n  [Propusiste "
                          "cambiar «" +
                          std::string(120, 't') +
                          "…» → «nuevo». Estado: NO SE PUDO APLICAR (sigue "
                          "pendiente)]\n"))
      << ultimas;
  // Request 12 is entry 23, just outside the sixteen kept. The line break in the search ties the
  // match to the end of that line.
  EXPECT_EQ(ultimas.find("pedido 12\n"), std::string::npos);
  EXPECT_TRUE(ultimas.ends_with("Vos: respuesta 20\n  [Propusiste cambiar «" + std::string(120, 't') +
                                "…» → «nuevo». Estado: NO SE PUDO APLICAR (sigue pendiente)]"));
}

TEST(IngenieroPrompts, WrittenBlocksStayWithinTheirByteBudgetsDroppingTheOldest) {
  // Lines of 999 bytes ("Cliente: " is 9), 1,000 with their line breaks: twelve fill 12,000 exactly, a
  // thirteenth would go over.
  std::vector<TurnoProbado> conversacion;
  // Each turn is filled with its own letter, from "a" to "m", so the first letter of the result
  // tells which turns were dropped: it starts at "b", so only the oldest went.
  for (int i = 0; i < 13; ++i) conversacion.push_back({false, std::string(990, static_cast<char>('a' + i))});
  const std::string c = ingeniero_turno::conversacion_escrita(conversacion, "El agente");
  EXPECT_TRUE(c.starts_with("Cliente: " + std::string(990, 'b'))) << c.substr(0, 20);
  EXPECT_TRUE(c.ends_with(std::string(990, 'm')));
  // Twelve lines and the eleven breaks between them give 11,999 bytes; the last line has no break
  // after it.
  EXPECT_EQ(c.size(), 12 * 999 + 11u);

  // Topic lines of 314 bytes, 315 with their line breaks: 25 fit 8,000 (7,875), the 26th does not and ends the walk.
  std::vector<TurnoIngeniero> charla;
  for (int i = 0; i < 40; ++i) charla.push_back({false, std::string(290, 'x'), {}});
  // Keeping 25 of 40 requests starts the block at number 16. The numbers are those of the whole
  // chat and don't restart after the cut, or they would disagree with what was said before.
  const std::string t = ingeniero_turno::temas_escritos(charla);
  EXPECT_LE(t.size(), 8000u);
  EXPECT_TRUE(t.starts_with("- Pedido 16 del dueño: ")) << t.substr(0, 30);
  EXPECT_TRUE(t.ends_with("- Pedido 40 del dueño: " + std::string(290, 'x')));
}

// Names are picked by subject and not by a shared word: "tarifa" finds the catalogue and the price
// list. With both price and shipping words, the first case stops at three in list order and leaves
// out "Lista de precios.pdf". Where no name fits, a question about a price takes the first three
// documents, but a request about the greeting takes none.
TEST(IngenieroPrompts, FallbackDocumentsFollowTheWordsOfTheQuestionAndTheConversation) {
  struct Caso {
    const char* pregunta;
    const char* conversacion;
    std::vector<std::string> documentos;
    std::vector<std::string> esperados;
  };
  const std::vector<std::string> varios = {"Historia.txt", "Catálogo 2025.pdf",    "Políticas de ENVÍO.docx",
                                           "Garantía.txt", "Lista de precios.pdf", "Menú.pdf"};
  const std::vector<Caso> casos = {
      {"¿CUÁNTO sale el envío?", "", varios, {"Catálogo 2025.pdf", "Políticas de ENVÍO.docx", "Garantía.txt"}},
      {"¿Qué tarifa tienen?", "", varios, {"Catálogo 2025.pdf", "Lista de precios.pdf"}},
      {"Revisá", "Cliente: quiero una devolución", varios, {"Políticas de ENVÍO.docx", "Garantía.txt"}},
      {"¿Cuánto sale?", "", {"A.txt", "B.txt", "C.txt", "D.txt"}, {"A.txt", "B.txt", "C.txt"}},
      {"Saludá más corto", "Cliente: hola", varios, {}},
  };
  for (const Caso& c : casos) {
    auto config = panaderia(c.documentos);
    // The comparison includes the order, which must be that of the agent's list, whichever word
    // led to each document.
    EXPECT_EQ(ingeniero_turno::documentos_para_reclamo_de_datos(config, c.pregunta, c.conversacion), c.esperados)
        << c.pregunta;
  }
}

TEST(IngenieroPrompts, DocumentsAndAttachmentsAreWrittenInOrderWithTheCutNotice) {
  lectura::Aporte lectura;
  // Chunk indexes count from zero and the headings from one, so 0 and 2 become parts 1 and 3. The
  // gap stays visible and shows that a part in between was not included.
  lectura.trozos = {{"a.pdf", 0, "uno"}, {"a.pdf", 2, "tres"}};
  EXPECT_EQ(ingeniero_turno::documentos_y_adjuntos(lectura, {}),
            "### a.pdf (parte 1)\nuno\n\n### a.pdf (parte 3)\ntres");
  EXPECT_EQ(ingeniero_turno::documentos_y_adjuntos({}, {{"n.txt", "hola", false, false}}),
            "### n.txt (adjunto)\n(archivo temporal de esta conversación)\nhola");
  // The first flag marks an attachment that didn't fit whole. The notice must come after the text,
  // so that the engine doesn't take a missing figure as proof that it doesn't exist.
  EXPECT_TRUE(ingeniero_turno::documentos_y_adjuntos({}, {{"n.txt", "hola", true, false}})
                  .ends_with("hola\n\n[…este documento sigue y no entró entero en este mensaje. Si el dato que buscás "
                             "no aparece arriba, NO afirmes que no existe: puede estar en la parte que falta.]"));
}

}  // namespace prompts_prueba
