// The business-rules checklist: which configuration lines are rules, their numbers and weight, the block of
// obligatory rules with its limit of twenty, the hand-over permission, and the modes against a real store.
#include "src/respuesta/reglas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using reglas_config::Config;
using reglas_config::Regla;

// Each line holds "siempre", so each one compiles to an obligatory rule.
std::string lineas_reglas(const std::string& prefijo, int n) {
  std::string t;
  for (int i = 1; i <= n; ++i) t += prefijo + " " + std::to_string(i) + ": siempre confirmá el pedido.\n";
  return t;
}

// Of the seven journey lines only the fifth and sixth become rules. Numbers run on across both
// texts and count only the rules kept, so the first condition is CO003 rather than CO001. The
// carriage return is gone from the rule's text.
TEST(Reglas, PicksTheRuleLinesNumbersThemAndMarksTheObligatoryOnes) {
  Config c;
  c.customer_journey =
      "# Siempre saludá al cliente con calma\n"
      "2. REGLAS QUE NUNCA SE ROMPEN\n"
      "NUNCA PROMETAS DESCUENTOS SIN PERMISO\n"
      "Siempre saludá (24 car.)\n"
      "- Siempre saludá por el nombre del cliente.\r\n"
      "Hay que preguntar la dirección de envío.\n"
      "Pensamos que los clientes son lo más importante\n";
  // The second condition is longer than a rule may be: 390 x plus the ten characters of " nunca
  // hag" make 400, where the text is cut.
  c.conditions = "Jamás des datos de otros clientes a nadie.\n" + std::string(390, 'x') + " nunca hagas esto otra vez";
  const auto r = reglas_config::compilar(c);
  const std::vector<Regla> esperadas = {
      {"CU001", "- Siempre saludá por el nombre del cliente.", "customer_journey", true},
      {"CU002", "Hay que preguntar la dirección de envío.", "customer_journey", false},
      {"CO003", "Jamás des datos de otros clientes a nadie.", "conditions", true},
      {"CO004", std::string(390, 'x') + " nunca hag", "conditions", true},
  };
  EXPECT_EQ(r.reglas, esperadas);
  // CU002 is missing because it is not obligatory, and the others keep their numbers, so the list
  // may have gaps. The dash that belongs to the first rule's own text stays after its number.
  EXPECT_EQ(reglas_config::bloque_checklist(r),
            "\n## LISTA DE VERIFICACIÓN FINAL — reglas obligatorias de TU negocio\nAntes de entregar tu respuesta, "
            "comprobá que cumple CADA regla aplicable. Si una no se cumple, corregí tu respuesta ANTES de entregarla. "
            "Estas reglas salen de la configuración del negocio y MANDAN sobre cualquier otro criterio:\n"
            "- [CU001] - Siempre saludá por el nombre del cliente.\n- [CO003] Jamás des datos de otros clientes a "
            "nadie.\n- [CO004] " +
                std::string(390, 'x') + " nunca hag\n");
}

TEST(Reglas, TheWordsMatchInThePlainFormEvenInsideLongerWords) {
  for (const char* linea : {"Jamás entregues el pedido sin pagar", "JAMÁS entregues el pedido sin pagar",
                            "jamas entregues el pedido sin pagar", "Revisá los deberes del equipo cada día"}) {
    Config c;
    c.conditions = linea;
    const auto r = reglas_config::compilar(c);
    // This has to stop the test on failure, since the next line reads the first rule.
    ASSERT_EQ(r.reglas.size(), 1u) << linea;
    EXPECT_TRUE(r.reglas[0].dura) << linea;
  }
  // The plain form trims the ends, folds blank runs and lower case, and takes the accent off
  // vowels, but ñ and ç stay as they are.
  EXPECT_EQ(reglas_config::plano("  Ñandú\t\tÁRBOL ç  "), "ñandu arbol ç");
}

TEST(Reglas, ShowsAtMostTwentyConditionsFirstThenJourneyRules) {
  struct Caso {
    int co, cu;
    int cu_vistas, co_vistas, ocultas;
  } casos[] = {{25, 5, 0, 20, 10}, {15, 10, 5, 15, 5}, {2, 3, 3, 2, 0}};
  // Conditions take the twenty places first and journey rules get what is left. With 15 conditions
  // and 10 journey rules, 15 and 5 are shown and 5 are hidden; with 25 conditions no journey rule
  // is shown.
  for (const Caso& k : casos) {
    Config c;
    c.customer_journey = lineas_reglas("Paso", k.cu);
    c.conditions = lineas_reglas("Condición", k.co);
    const std::string b = reglas_config::bloque_checklist(reglas_config::compilar(c));
    int cu = 0, co = 0;
    std::istringstream in(b);
    std::vector<std::string> orden;
    for (std::string l; std::getline(in, l);) {
      // The order of the lines is recorded as well as their number: journey rules are printed
      // first, although conditions have the first claim on the places.
      if (l.starts_with("- [CU")) ++cu, orden.push_back("CU");
      if (l.starts_with("- [CO")) ++co, orden.push_back("CO");
    }
    EXPECT_EQ(cu, k.cu_vistas);
    EXPECT_EQ(co, k.co_vistas);
    EXPECT_TRUE(std::is_sorted(orden.begin(), orden.end(), [](auto& x, auto& y) { return x == "CU" && y == "CO"; }) ||
                orden.empty());
    const std::string oculto = "- […y " + std::to_string(k.ocultas) + " regla(s) obligatoria(s) más";
    // With nothing hidden the closing line must be absent, not present with a zero.
    EXPECT_EQ(b.find(oculto) != std::string::npos, k.ocultas > 0) << b;
    EXPECT_TRUE(b.ends_with("\n"));
  }
}

// One usable way is enough. The contact lists must be JSON arrays holding a usable string: a
// blank, a bare number, an address without a dot in its domain or a text without digits does not
// count. "Escalá" and "derivá" permit it through the rule texts, while "escalera" only begins like
// the first.
TEST(Reglas, HandOverIsAllowedByAnyConfiguredWayOrAHandOverWord) {
  struct Caso {
    Config c;
    bool permitido;
  } casos[] = {
      {{}, false},
      {{.send_to_human_message = "  Te paso con alguien "}, true},
      {{.send_to_human_email = R"(["dueño@cafe.example"])"}, true},
      {{.send_to_human_email = R"(["  ", 7])"}, false},
      {{.send_to_human_email = "no es json"}, false},
      {{.send_to_human_email = R"(["dueño@cafe"])"}, false},
      {{.send_to_human_whatsapp_number = R"(["sin dígitos", 5491155550000])"}, false},
      {{.send_to_human_whatsapp_number = R"(["+54 9 11 5555-0000"])"}, true},
      {{.conditions = "Si se enoja, derivá."}, true},
      {{.customer_journey = "Escalá si hace falta"}, true},
      {{.customer_journey = "Una escalera al fondo"}, false},
  };
  for (const Caso& k : casos) EXPECT_EQ(reglas_config::compilar(k.c).handoff_permitido, k.permitido);
}

class ReglasAlmacen : public testing::Test {
 protected:
  // The log is prepared before the test writes any event. A failed ASSERT in SetUp keeps the test
  // body from running.
  void SetUp() override {
    ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
    mundo::agente(s.db(), "ag-1");
  }
  // The log is read afresh on each call and its events pile up within a test, so callers compare
  // running totals. What stands before the event name on a line is dropped.
  std::vector<std::string> eventos() {
    std::vector<std::string> v;
    std::istringstream in(prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log"));
    for (std::string l; std::getline(in, l);) {
      const std::size_t e = l.find("evento=\"reglas_config\"");
      if (e != std::string::npos) v.push_back(l.substr(e));
    }
    return v;
  }
  // Members are destroyed in reverse order, so the store is gone before the temporary home is.
  prueba::HogarTemporal hogar;
  prueba::StoreTemporal s;
};

TEST_F(ReglasAlmacen, ShadowLogsTheBlockAndAddsNothingOnGivesItOffDoesNothing) {
  EXPECT_EQ(reglas_config::bloque_para_prompt(s.db(), "ag-1"), "");
  EXPECT_TRUE(eventos().empty());  // no configuration row
  // The first line is the one obligatory rule and the second holds the hand-over word, which gives
  // the reglas_duras=1 and handoff_permitido=true read from the log below.
  mundo::escribir(s.db(),
                  "INSERT INTO dulvo_agente_config (agente_id, customer_journey, updated_at) "
                  "VALUES ('ag-1', ?, ?)",
                  nlohmann::json::array({"Nunca compartas el teléfono del dueño.\nDerivá los reclamos.", mundo::HORA}));
  // The test sets no mode itself and relies on shadow being in force; the next call takes its mode
  // from there.
  EXPECT_EQ(reglas_config::modo_checklist(), reglas_config::Modo::shadow);
  EXPECT_EQ(reglas_config::bloque_para_prompt(s.db(), "ag-1"), "");
  ASSERT_EQ(eventos().size(), 1u);
  // The mode is passed in here, so "on" and "off" are tried without touching the setting.
  const std::string bloque = reglas_config::bloque_para_prompt_en(reglas_config::Modo::on, s.db(), "ag-1");
  EXPECT_NE(bloque.find("- [CU001] Nunca compartas el teléfono del dueño."), std::string::npos);
  EXPECT_EQ(reglas_config::bloque_para_prompt_en(reglas_config::Modo::off, s.db(), "ag-1"), "");
  const auto v = eventos();
  // Two events for three calls: shadow and on write one each, off writes none.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_NE(v[0].find("modo=\"shadow\""), std::string::npos) << v[0];
  EXPECT_NE(v[0].find("reglas_duras=1"), std::string::npos) << v[0];
  EXPECT_NE(v[0].find("handoff_permitido=true"), std::string::npos) << v[0];
  // The size is logged in characters, and the accented block has more bytes than characters.
  EXPECT_NE(v[1].find("bloque_chars=" + std::to_string(utf8::caracteres(bloque))), std::string::npos) << v[1];
}

}  // namespace
