// The reasoning record of a reply: its sources, what entered the prompt, the journey measured in characters, the
// hand-over, and its JSON form member by member, as the interface reads it from the message's metadata.
#include "src/respuesta/cerebro.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/respuesta/golden.h"

namespace {

using agente_nuevo::Cerebro;
using agente_nuevo::Cita;

// The comparison with dump() is exact and dump() ends without a newline, so the line breaks
// closing the golden file are stripped first.
std::string golden_sin_salto(const char* nombre) {
  std::string t = prueba_respuesta::golden(nombre);
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

// Appends numbered steps until 10,000 bytes are reached, then cuts to exactly that length. The
// text is plain ASCII, so bytes equal characters and the cut cannot split one; the numbering lets
// a quotation such as "Paso 3. Paso 4." be found literally.
std::string journey() {
  std::string j;
  for (int i = 0; j.size() < 10'000; ++i) j += "Paso " + std::to_string(i) + ". ";
  return j.substr(0, 10'000);
}

TEST(Cerebro, TheRecordOfAReplyMatchesItsGoldenForm) {
  const std::string cj = journey();
  // Cut to 400 ASCII characters and later quoted whole, so that its quotation exceeds the 300 a
  // source keeps.
  std::string manual = "Manual de uso: ";
  for (int i = 0; manual.size() < 400; ++i) manual += "paso " + std::to_string(i) + " del manual; ";
  manual = manual.substr(0, 400);
  std::string catalogo;
  for (int i = 1; i <= 9; ++i)
    catalogo += "Producto número " + std::to_string(i) + " cuesta " + std::to_string(i) + "00 pesos. ";
  agente_nuevo::Material m;
  m.cj_en_instrucciones = true;
  m.entradas = {{"Customer Journey", cj, true},
                {"Indicaciones del negocio", "Atendemos sólo con turno previo.", false},
                {"Datos del agente", "El local queda en la esquina.", false},
                {"Habilidad Reservas", "Las reservas se confirman por mensaje.", false},
                {"Manual", manual, true},
                {"Catálogo", catalogo, true}};
  // Seven quotations here and eight from the loop below make fifteen. Without the repeated one and
  // the one found nowhere, thirteen remain, one more than the twelve sources expected, so the cap
  // is exercised too.
  std::vector<Cita> citas = {{"f", "Customer Journey", "Paso 3. Paso 4."},
                             {"f", "Indicaciones del negocio", "sólo con turno previo"},
                             {"f", "Datos del agente", "queda en la esquina"},
                             {"f", "Catálogo", "Las reservas se confirman"},  // re-homed to the skill
                             {"f", "Indicaciones del negocio", "sólo con turno previo"},
                             {"f", "Manual", manual},
                             {"f", "Catálogo", "no está en ningún lado"}};
  for (int i = 1; i <= 8; ++i) citas.push_back({"f", "Catálogo", "Producto número " + std::to_string(i) + " cuesta"});
  // The lists overlap and mismatch on purpose: Manual is both read and partial, while Fuera and
  // Viejo have chunks but no entry in the material.
  lectura::Aporte aporte;
  aporte.leidos = {"Manual", "Catálogo", "Fuera"};
  aporte.parciales = {"Viejo", "Manual"};
  const std::vector<presupuesto::Trozo> trozos = {{"Manual", 0, "m0"},   {"Manual", 1, "m1"},
                                                  {"Catálogo", 0, "c0"}, {"Viejo", 0, "v0"},
                                                  {"Fuera", 0, "f0"},    {"Catálogo", 1000, "hallazgo"}};
  // Holds the first 6,000 of the journey's 10,000 characters. The journey has no line break, so
  // the match with its beginning ends exactly where the newline starts.
  const std::string prompt = "Instrucciones\n" + cj.substr(0, 6'000) + "\n[…]";
  const Cerebro c = agente_nuevo::cerebro(citas, m, aporte, trozos, prompt, {4, 2},
                                          {{"dato_sin_cita_de_la_fuente", "x", "y"}}, "sin_coincidencia", cj);
  EXPECT_EQ(c.fuentes.size(), 12u);
  // Index 4 is the Manual only if the repeated quotation was dropped before it; its 400 characters
  // come back as 300.
  EXPECT_EQ(c.fuentes[4].cita.size(), 300u);
  // Comparing the dumped text also fixes the order of the members, not just their values.
  EXPECT_EQ(c.a_metadata().dump(), golden_sin_salto("cerebro.json"));
  // The second hand-over replaces the first completely, and its 600-character message is cut to
  // 500.
  const Cerebro con = Cerebro::con_traspaso(Cerebro::con_traspaso(c, "respuesta", "primero", "cond"), "condiciones",
                                            std::string(600, 'm'), "Si pide factura");
  EXPECT_EQ(con.traspaso, (agente_nuevo::TraspasoCerebro{"condiciones", std::string(500, 'm'), "Si pide factura"}));
}

TEST(Cerebro, ARecordWithoutAReplyAndTheJourneyThatEnteredWhole) {
  EXPECT_EQ(Cerebro::sin_redaccion("aplicada").a_metadata().dump(),
            R"({"cerebro":{"fuentes":[],"leidos":[],"parciales":[],"recortado":false,"condiciones":"aplicada",)"
            R"("cj_entraron":null,"cj_total":0,"traspaso":null}})");
  // The measure is the longest beginning of the journey found in the prompt, in characters: "xx
  // ñan" holds three of the five in "ñandú", although those three take four bytes.
  struct Caso {
    std::string prompt, journey;
    std::size_t entraron;
  } casos[] = {{"abc", "", 0},
               {"xx ñandú yy", "ñandú", 5},
               {"xx ñan", "ñandú", 3},
               {"nada", "ñandú", 0},
               {"ñandú", "ñandú y más", 5}};
  for (const Caso& c : casos) EXPECT_EQ(agente_nuevo::cj_en_el_prompt(c.prompt, c.journey), c.entraron) << c.prompt;
  // A journey that entered whole leaves cj_entraron empty instead of repeating the total. The
  // record without a reply has it empty as well, but there cj_total is 0, here 5.
  const Cerebro entero = agente_nuevo::cerebro({}, {}, {}, {}, "todo: ñandú", {}, {}, "", "ñandú");
  EXPECT_EQ(entero.cj_entraron, std::nullopt);
  EXPECT_EQ(entero.cj_total, 5u);
  EXPECT_FALSE(entero.recortado);
}

// A skill needs more than the same first letters: "Habilidad Reservas" counts as indications,
// while "Habilidades" falls through to an ordinary document.
TEST(Cerebro, TheKindOfASourceComesFromItsName) {
  EXPECT_EQ(agente_nuevo::tipo_de("Indicaciones del negocio"), "indicaciones");
  EXPECT_EQ(agente_nuevo::tipo_de("Habilidad Reservas"), "indicaciones");
  EXPECT_EQ(agente_nuevo::tipo_de("Customer Journey"), "journey");
  EXPECT_EQ(agente_nuevo::tipo_de("Datos del agente"), "datos");
  EXPECT_EQ(agente_nuevo::tipo_de("Habilidades"), "documento");
}

}  // namespace
