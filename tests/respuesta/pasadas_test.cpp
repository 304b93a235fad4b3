// The reading step of a reply: the two reading passes of the new mode with a scripted engine, the term search and
// the read limits; and the previous mode's document reading requests within their budget.
#include "src/respuesta/pasadas.h"
#include "tests/respuesta/motor_guionado.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/respuesta/biblioteca_falsa.h"

namespace {

using agente_nuevo::Hallazgo;
using agente_nuevo::Material;
using nlohmann::json;

using prueba::MotorGuionado;

// Collects the id of each fence tag, opening or closing, in order of appearance and with repeats,
// so that callers can check both how many tags there are and that they agree.
std::vector<std::string> ids_de_cerco(const std::string& prompt) {
  std::vector<std::string> ids;
  static const std::regex re("<(?:/)?(?:mensaje|hallazgos)_([0-9a-f]+)>");
  for (std::sregex_iterator it(prompt.begin(), prompt.end(), re), fin; it != fin; ++it) ids.push_back((*it)[1]);
  return ids;
}

// The word envío appears in the first three entries and viernes only in Horarios, which the tests
// below rely on. The journey is marked as already in the instructions, and the indications are not
// readable.
Material material_de_cafe() {
  Material m;
  m.cj_en_instrucciones = true;
  m.entradas = {{"Customer Journey", "Saludá. El envío se coordina por mensaje.", true},
                {"Indicaciones del negocio", "El envío es gratis.", false},
                {"Precios", "Espresso 1.500. Envío: 2.000 en la ciudad.", true},
                {"Horarios", "Lunes a viernes de 9 a 18.", true}};
  return m;
}

TEST(Pasadas, TwoCallsShareOneFenceIdAndReadWhatBothPassesAsked) {
  MotorGuionado g;
  // The first answer has words before its JSON and is still understood. Horarios is asked for in
  // both passes with different case but is read once, and the first pass's request comes first in
  // the result.
  g.respuestas = {R"(Listo: {"buscar": ["envío", "cp"], "leer": ["horarios"]})",
                  R"({"leer": ["Precios", "HORARIOS"]})"};
  // The engine keeps a pointer to g, so g has to outlive this call.
  const lectura::Aporte a = agente_nuevo::aporte_nuevo(material_de_cafe(), "¿Cuánto sale el envío?", g.motor());
  ASSERT_EQ(g.prompts.size(), 2u);
  const auto ids1 = ids_de_cerco(g.prompts[0]), ids2 = ids_de_cerco(g.prompts[1]);
  ASSERT_EQ(ids1.size(), 4u);  // the warning names both tags too
  ASSERT_EQ(ids2.size(), 4u);
  for (const auto& id : ids1) EXPECT_EQ(id, ids1[0]);
  // The pattern accepts an id of any length, so its 32 digits are checked apart.
  EXPECT_EQ(ids1[0].size(), 32u);
  for (const auto& id : ids2) EXPECT_EQ(id, ids1[0]);
  // The second prompt must show what the first pass's search found, with the document and the
  // term, since that is what the model chooses from.
  EXPECT_NE(g.prompts[1].find("[Precios] (buscando «envío»): …Espresso 1.500. Envío: 2.000 en la ciudad.…"),
            std::string::npos);
  EXPECT_EQ(a.leidos, (std::vector<std::string>{"Horarios", "Precios"}));
  // The journey's finding goes (it is whole in the instructions), the read documents' findings too.
  EXPECT_EQ(a.trozos, (std::vector<presupuesto::Trozo>{{"Horarios", 0, "Lunes a viernes de 9 a 18."},
                                                       {"Precios", 0, "Espresso 1.500. Envío: 2.000 en la ciudad."}}));
}

TEST(Pasadas, SpareTheEngineWhenThereIsNothingToReadOrNothingWasFound) {
  {
    MotorGuionado g;
    Material m;
    // The entry has text, but none that can be requested, so not even the first call is worth
    // making.
    m.entradas = {{"Indicaciones del negocio", "El envío es gratis.", false}};
    EXPECT_EQ(agente_nuevo::aporte_nuevo(m, "hola", g.motor()), lectura::Aporte{});
    EXPECT_TRUE(g.prompts.empty());
  }
  // Empty lists, an answer without JSON and an empty answer end alike: nothing to show a second
  // pass, so one call and an empty contribution.
  for (const char* primera : {R"({"buscar": [], "leer": []})", "sin JSON", ""}) {
    MotorGuionado g;
    g.respuestas = {std::string(primera)};
    EXPECT_EQ(agente_nuevo::aporte_nuevo(material_de_cafe(), "hola", g.motor()), lectura::Aporte{}) << primera;
    EXPECT_EQ(g.prompts.size(), 1u);
  }
}

// When the second call gives no answer, the document of the first finding is read in its place.
// Here viernes was found in Horarios, and since that is then read whole, its finding is dropped
// and one piece remains.
TEST(Pasadas, AFailedSecondPassReadsTheFirstFindingsDocument) {
  MotorGuionado g;
  g.respuestas = {R"({"buscar": ["viernes"], "leer": []})", std::nullopt};
  const lectura::Aporte a = agente_nuevo::aporte_nuevo(material_de_cafe(), "¿Abren el viernes?", g.motor());
  EXPECT_EQ(g.prompts.size(), 2u);
  EXPECT_EQ(a.leidos, (std::vector<std::string>{"Horarios"}));
  EXPECT_EQ(a.trozos.size(), 1u);
}

// Each entry gives at most three findings and the search stops at twelve. The five entries with
// five matches each could give fifteen at three apiece, so A to D fill the list and E gets none.
TEST(Buscar, KeepsItsLimitsPerTermPerEntryAndInAll) {
  Material m;
  // The 400 points keep the matches further apart than the 160 characters of context, so no
  // fragment reaches the next one.
  const std::string lejos(400, '.');
  std::string cinco;
  for (int i = 0; i < 5; ++i) cinco += "IVA incluido" + lejos;
  m.entradas = {{"A", cinco, true}, {"B", cinco, true}, {"C", cinco, true},
                {"D", cinco, true}, {"E", cinco, true}, {"N", "iva", false}};
  const std::vector<Hallazgo> h = agente_nuevo::buscar(m, {" cp ", "IVA"});
  ASSERT_EQ(h.size(), 12u);
  // The match opens the text, so there is context only after it: 160 characters, of which "
  // incluido" takes 9 and the points 151.
  EXPECT_EQ(h[0], (Hallazgo{"A", "IVA", "IVA incluido" + std::string(160 - 9, '.')}));
  EXPECT_EQ(h[2].documento, "A");
  EXPECT_EQ(h[3].documento, "B");
  EXPECT_EQ(h[11].documento, "D");
}

// The term is found despite case and accent, and the fragment keeps the original spelling. Before
// the match go 158 x, the ñ and a space, which make 160; after it, " gratis " takes 8 and leaves
// 152 for the y.
TEST(Buscar, FindsFoldedTermsAndKeepsTheContextInCharacters) {
  Material m;
  const std::string antes = std::string(200, 'x') + "ñ";
  m.entradas = {{"Envíos", antes + " ENVÍO gratis " + std::string(170, 'y'), true}};
  const std::vector<Hallazgo> h = agente_nuevo::buscar(m, {"envio"});
  ASSERT_EQ(h.size(), 1u);
  // 160 characters each side: the ñ counts as one.
  EXPECT_EQ(h[0].fragmento, std::string(158, 'x') + "ñ ENVÍO gratis " + std::string(152, 'y'));
}

TEST(AporteDe, ReadsWithinTheTotalAndPerEntryLimitsAndKeepsFindingsOfCutEntries) {
  Material m;
  m.entradas = {{"Uno", std::string(300'000, 'a'), true},
                {"Dos", std::string(300'000, 'b'), true},
                {"Tres", "corto", true},
                {"Indicaciones del negocio", "x", false}};
  const std::vector<Hallazgo> h = {{"Uno", "aaa", "aaaa"}, {"Tres", "cor", "corto"}};
  // Places are counted before names are checked: the entry that cannot be read and the repeated
  // Uno use up two of the four, which leaves none for Tres.
  const lectura::Aporte a = agente_nuevo::aporte_de(m, {"uno", "Indicaciones del negocio", "dos", "Uno", "Tres"}, h);
  EXPECT_EQ(a.parciales, (std::vector<std::string>{"Uno", "Dos"}));
  EXPECT_TRUE(a.leidos.empty());  // "Tres" was the fifth name
  EXPECT_TRUE(a.recortado);
  std::size_t uno = 0, dos = 0;
  for (const auto& t : a.trozos) {
    // Indices from 1000 on belong to search findings, which are not part of the text read and
    // would spoil the sums.
    if (t.indice >= 1000) continue;
    (t.documento == "Uno" ? uno : dos) += utf8::caracteres(t.texto);
  }
  const std::size_t nota = utf8::caracteres(lectura::NOTA_CORTE);
  EXPECT_EQ(nota, 162u);
  EXPECT_EQ(uno, 250'000 + nota);
  // The note on the first cut is charged to the total of 400,000: Uno takes 250,162, so Dos gets
  // 149,838 characters. Its own note goes on top, which makes 150,000.
  EXPECT_EQ(dos, 400'000 - (250'000 + nota) + nota);
  EXPECT_EQ(a.trozos.front().texto.size(), 8'000u);
  // Pieces hold 8,000 characters, so 31 full ones cover 248,000 and the one with index 31 carries
  // the last 2,000 and the note.
  EXPECT_TRUE(a.trozos[31].texto.ends_with(lectura::NOTA_CORTE));
  EXPECT_EQ(a.trozos[31].indice, 31);
  const auto& ultimo = a.trozos.back();
  // A finding is kept unless its entry was read whole. Tres was never read and Uno only in part,
  // so both stay, after the pieces read and numbered from 1000.
  EXPECT_EQ(ultimo, (presupuesto::Trozo{"Tres", 1001, "[fragmento encontrado al buscar «cor»] …corto…"}));
  EXPECT_EQ(a.trozos[a.trozos.size() - 2].indice, 1000);
}

// Only what is kept uses up the maximum: the folded repeat, the number and the empty string are
// passed over, so z still fits as the fourth. A value that is not an array gives an empty list.
TEST(ListaDe, TakesDistinctTrimmedStringsUpToTheMaximum) {
  const json plan = json::parse(R"({"leer": [" Envío ", "envio", 7, "", "x", "y", "z"], "buscar": "no"})");
  EXPECT_EQ(agente_nuevo::lista_de(plan, "leer", 4), (std::vector<std::string>{"Envío", "x", "y", "z"}));
  EXPECT_TRUE(agente_nuevo::lista_de(plan, "buscar", 5).empty());
  // A string of 250 characters is cut to 200, so 50 of the b remain.
  const json largo = json{{"leer", {std::string(150, 'a') + std::string(100, 'b')}}};
  EXPECT_EQ(agente_nuevo::lista_de(largo, "leer", 4)[0], std::string(150, 'a') + std::string(50, 'b'));
}

TEST(ModoDeLaConstruccion, ReadsTheSettings) {
  // The first two checks read the settings of this build and fail if it is configured otherwise;
  // the rest pass the text in, trimmed and without regard to case.
  EXPECT_TRUE(agente_nuevo::modo());
  EXPECT_FALSE(agente_nuevo::lectura_apagada());
  EXPECT_FALSE(agente_nuevo::modo_de(" Anterior "));
  EXPECT_TRUE(agente_nuevo::modo_de("nuevo"));
  EXPECT_TRUE(agente_nuevo::apagada_de(" OFF"));
}

// Gives each test its own temporary home with the log inside it, so event counts start from zero
// and never mix between tests.
class Lectura : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bitacora::preparar_en(hogar.datos())); }
  // Returns each matching log line from its event name on. The closing quote is left out of the
  // search, so a prefix also matches longer names. The file is read anew on each call, so counts
  // add up within a test.
  std::vector<std::string> eventos(std::string_view prefijo) {
    std::vector<std::string> v;
    std::istringstream in(prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log"));
    for (std::string l; std::getline(in, l);) {
      const std::size_t e = l.find("evento=\"" + std::string(prefijo));
      if (e != std::string::npos) v.push_back(l.substr(e));
    }
    return v;
  }
  prueba::HogarTemporal hogar;
};

// Repeats, the number and the empty string do not use up the three places, so Envíos still enters
// and Garantía is the first left out.
TEST_F(Lectura, ThePlanGivesAtMostThreeDistinctNames) {
  EXPECT_EQ(
      lectura::nombres_del_plan(R"(Plan: {"leer": ["Precios", "precios", " Horarios ", 7, "", "Envíos", "Garantía"]})"),
      (std::vector<std::string>{"Precios", "Horarios", "Envíos"}));
  EXPECT_TRUE(lectura::nombres_del_plan(R"({"leer": "Precios"})").empty());
  EXPECT_TRUE(lectura::nombres_del_plan("nada").empty());
}

// All the documents of one request share 28,000 characters, served in the order asked and split
// into pieces of 8,000. The cut note is added on top of that budget.
TEST_F(Lectura, ReadsRequestedDocumentsWithinTheBudget) {
  prueba::BibliotecaFalsa b;
  b.documentos = {{"Grande", std::string(30'000, 'g')},
                  {"A", std::string(20'000, 'a')},
                  {"B", std::string(20'000, 'b')},
                  {"C", std::string(28'000, 'c')},
                  {"Roto", "x"}};
  b.ilegibles = {"Roto"};
  {
    const lectura::Aporte a = lectura::leer_pedidos(b, "ag", {"Grande"});
    ASSERT_EQ(a.trozos.size(), 4u);
    for (std::int64_t i = 0; i < 3; ++i)
      EXPECT_EQ(a.trozos[i], (presupuesto::Trozo{"Grande", i, std::string(8'000, 'g')}));
    EXPECT_EQ(a.trozos[3],
              (presupuesto::Trozo{"Grande", 3, std::string(4'000, 'g') + std::string(lectura::NOTA_CORTE)}));
    EXPECT_EQ(a.parciales, (std::vector<std::string>{"Grande"}));
    EXPECT_TRUE(a.recortado);
  }
  {
    // The unreadable document costs nothing but a log event. A takes 20,000 characters, so B gets
    // the remaining 8,000 and counts as partial.
    const lectura::Aporte a = lectura::leer_pedidos(b, "ag", {"Roto", "A", "B"});
    EXPECT_EQ(a.leidos, (std::vector<std::string>{"A"}));
    EXPECT_EQ(a.parciales, (std::vector<std::string>{"B"}));
    EXPECT_EQ(a.trozos.back(),
              (presupuesto::Trozo{"B", 0, std::string(8'000, 'b') + std::string(lectura::NOTA_CORTE)}));
    EXPECT_EQ(eventos("biblioteca_documento_no_leido").size(), 1u);
  }
  {
    // C fits exactly and counts as whole, with no note. Nothing is left for A, which is not even
    // listed as partial; only recortado tells that something is missing.
    const lectura::Aporte a = lectura::leer_pedidos(b, "ag", {"C", "A"});
    EXPECT_EQ(a.leidos, (std::vector<std::string>{"C"}));
    EXPECT_TRUE(a.parciales.empty());
    EXPECT_TRUE(a.recortado);
    EXPECT_EQ(a.trozos.size(), 4u);
  }
}

TEST_F(Lectura, MergingDropsRetrievedChunksOfDocumentsReadWhole) {
  lectura::Aporte a;
  a.trozos = {{"A", 0, "a"}};
  a.leidos = {"A"};
  a.parciales = {"B"};
  // The pieces read come first. A was read whole, so its retrieved chunk would only repeat it and
  // is dropped; B was read in part, so its chunk may hold text that the cut lost.
  EXPECT_EQ(lectura::combinar(a, {{"A", 3, "a3"}, {"B", 2, "b2"}, {"C", 0, "c"}}),
            (std::vector<presupuesto::Trozo>{{"A", 0, "a"}, {"B", 2, "b2"}, {"C", 0, "c"}}));
}

TEST_F(Lectura, ThePreviousModePlansOverTheDocumentListWithOneCall) {
  prueba::BibliotecaFalsa b;
  b.documentos = {{"Precios", "Espresso 1.500"}, {"Horarios", "9 a 18"}};
  MotorGuionado g;
  g.respuestas = {R"({"leer": ["Precios"]})"};
  const lectura::Aporte a = agente_nuevo::aporte(false, b, "ag", "¿Precio?", Material{}, g.motor());
  ASSERT_EQ(g.prompts.size(), 1u);
  EXPECT_NE(g.prompts[0].find("describen su contenido:\n- Precios\n- Horarios\n\nLo que sigue es el mensaje"),
            std::string::npos);
  EXPECT_EQ(ids_de_cerco(g.prompts[0]).size(), 4u);
  EXPECT_EQ(a.leidos, (std::vector<std::string>{"Precios"}));
  b.falla_lista = "roto";
  EXPECT_EQ(agente_nuevo::aporte(false, b, "ag", "x", Material{}, g.motor()), lectura::Aporte{});
  EXPECT_EQ(eventos("biblioteca_no_se_pudo_listar").size(), 1u);
  // Still the single call from before: the failed listing ended the step before the engine was
  // asked.
  EXPECT_EQ(g.prompts.size(), 1u);
}

TEST_F(Lectura, TheMaterialLogsALibraryItCannotListAndADocumentItCannotRead) {
  prueba::BibliotecaFalsa b;
  b.documentos = {{"Roto", "x"}, {"Bien", "y"}};
  b.ilegibles = {"Roto"};
  persona::Persona p;
  // The empty persona adds no entries, so the one counted is the document that could be read.
  EXPECT_EQ(agente_nuevo::material(true, b, "ag", p).entradas.size(), 1u);
  b.falla_lista = "sin disco";
  EXPECT_TRUE(agente_nuevo::material(true, b, "ag", p).entradas.empty());
  const auto ilegible = eventos("agente_nuevo_documento_ilegible");
  // Still one after two calls, because the second failed at the listing and never tried the
  // documents.
  ASSERT_EQ(ilegible.size(), 1u);
  EXPECT_NE(ilegible[0].find("motivo="), std::string::npos);
  EXPECT_EQ(eventos("agente_nuevo_sin_lista").size(), 1u);
}

// An entry that exists but cannot be read on request is treated like an unknown name, so the two
// names leave two events.
TEST_F(Lectura, ANameOutsideTheCatalogueIsLoggedWithoutTheName) {
  agente_nuevo::aporte_de(material_de_cafe(), {"Indicaciones del negocio", "secreto-del-cliente"}, {});
  const auto v = eventos("agente_nuevo_pedido_fuera_del_catalogo");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].find("secreto"), std::string::npos);
}

}  // namespace

namespace {

std::string golden(const char* nombre) {
  return prueba::leer_archivo(std::filesystem::path(prueba::raiz_fuentes()) / "tests/respuesta/golden" / nombre);
}

TEST(PromptsDeLectura, AreWordedAsTheModelIsToldToAnswer) {
  // The fence id is passed in, so a fixed one makes the prompts identical on each run.
  const std::string id(32, 'f');
  const Material m = material_de_cafe();
  const std::vector<Hallazgo> h = {{"Precios", "envío", "Envío: 2.000"}, {"Horarios", "viernes", "Lunes a viernes"}};
  // The stored files end with one more line break than the prompts. A change in a prompt's wording
  // needs the same change in its file.
  EXPECT_EQ(agente_nuevo::prompt_vuelta_1(m, "¿Envían?", id) + "\n", golden("lectura_vuelta_1.txt"));
  EXPECT_EQ(agente_nuevo::prompt_vuelta_2(m, "¿Envían?", h, id) + "\n", golden("lectura_vuelta_2.txt"));
  EXPECT_EQ(lectura::prompt_plan({"Precios", "Horarios"}, "¿Envían?", id) + "\n", golden("lectura_plan.txt"));
}

// The same request gives nothing while the journey is marked as in the instructions, and reads it
// whole once the mark is off, so a journey too long for the instructions can still be reached.
TEST(AporteDe, TheJourneyIsReadOnlyWhenItIsNotAlreadyInTheInstructions) {
  Material m = material_de_cafe();
  EXPECT_EQ(agente_nuevo::aporte_de(m, {"customer journey"}, {}), lectura::Aporte{});
  m.cj_en_instrucciones = false;
  EXPECT_EQ(agente_nuevo::aporte_de(m, {"customer journey"}, {}).leidos,
            (std::vector<std::string>{"Customer Journey"}));
}

}  // namespace
