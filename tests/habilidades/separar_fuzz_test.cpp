// Fuzzing of the skill-mark splitter: replies mutated from marks and near-marks for a fixed time (TL_FUZZ_SEGUNDOS,
// default 2) from a fixed seed (TL_FUZZ_SEMILLA). The splitter may not crash or break the shape of its requests, and
// its quick object scan must agree with the plain brace count wherever the plain count finds a JSON object.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "src/habilidades/separar.h"
#include "tests/apoyo/fuzz.h"

namespace {

// Mostly single tokens that can upset the scan: quotes, braces and backslashes that shift what
// counts as a string, near misses of the word such as HABILIDADES, the lone byte \xff that makes
// the text invalid UTF-8, a dotless i, and a 41-character key, which is too long to be accepted.
const std::vector<std::string> PIEZAS_DE_MARCAS = {"[",
                                                   "]",
                                                   "{",
                                                   "}",
                                                   "\"",
                                                   "\\",
                                                   ":",
                                                   ",",
                                                   " ",
                                                   "\t",
                                                   "\n",
                                                   "\r",
                                                   "HABILIDAD",
                                                   "habilidad",
                                                   "HABILIDADES",
                                                   "_",
                                                   "-",
                                                   "1",
                                                   "e",
                                                   "true",
                                                   "null",
                                                   "[HABILIDAD: ",
                                                   "agenda",
                                                   "CRM-Ventas",
                                                   "ñ",
                                                   "😀",
                                                   "\xff",
                                                   "\x01",
                                                   "\u0085",
                                                   "ı",
                                                   "{}",
                                                   "\"a\"",
                                                   "\"x\": \"y\"",
                                                   std::string(41, 'k')};

// Starting from nearly valid replies lets small mutations reach the code behind the key and the
// object. The seeds cover two marks on one line, brackets inside strings, a nested object over
// several lines, an unclosed mark followed by a good one, and prose that only mentions the word.
const std::vector<std::string> SEMILLAS_DE_MARCAS = {
    "Gracias, Ana.\n[HABILIDAD: agenda {\"nombre\": \"Ana\", \"telefono\": \"8888 1234\"}]",
    "Hola [habilidad:CRM-Ventas{}] chau [HABILIDAD: ecommerce {\"pedido\": \"2 tortas\", \"pagado\": true}] fin",
    "A [HABILIDAD: agenda {\n  \"n\": \"}]{\\\"\",\n  \"m\": [1, {\"z\": null}]\n} y\nB ]",
    "[HABILIDAD: agenda {\"n\": \"x\" [HABILIDAD: agenda {\"n\": \"x\"}] [HABILIDAD crm]",
    "Mi habilidad es esta.   \n\n\n\n  Otra línea \t\n",
};

// The plain count the quick scan stands for: from the "{" to the brace that closes it, strings skipped, no cap.
std::optional<std::size_t> cierre_llano(std::string_view t, std::size_t inicio) {
  // t[inicio] must be a "{": starting on a "}" would take the unsigned depth below zero. In
  // {"a":"}"} the brace at index 6 lies inside a string, so the result is 8.
  std::size_t hondo = 0;
  bool en_cadena = false;
  for (std::size_t i = inicio; i < t.size(); ++i) {
    const char c = t[i];
    if (en_cadena) {
      // Skips the escaped byte, so that \" does not end the string. After a backslash at the very
      // end the loop simply stops.
      if (c == '\\') ++i;
      else if (c == '"') en_cadena = false;
    } else if (c == '"') {
      en_cadena = true;
    } else if (c == '{') {
      ++hondo;
    } else if (c == '}' && --hondo == 0) {
      return i;
    }
  }
  // The text ran out with an object or a string still open.
  return std::nullopt;
}

// Describes a key after normalising, where CRM-Ventas has become crm_ventas. The test goes byte by
// byte, so a byte of an accented letter falls outside the ranges and fails.
bool clave_valida(const std::string& clave) {
  return !clave.empty() && clave.size() <= habilidades::MAX_CLAVE &&
         std::all_of(clave.begin(), clave.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

TEST(SepararFuzz, RequestsKeepTheirShapeAndTheQuickScanAgreesWithThePlainCount) {
  prueba::CorridaFuzz corrida(2, 20261217);
  const prueba::Mutador mutar(PIEZAS_DE_MARCAS, SEMILLAS_DE_MARCAS, 4096);
  long vueltas = 0;
  std::string texto;
  while (corrida.sigue()) {
    // Mutations pile up on the same text for 50 rounds before a fresh seed is taken, which allows
    // deep damage without drifting into pure noise. Round 0 also picks a seed, so texto is never
    // mutated from empty.
    if (vueltas % 50 == 0) texto = SEMILLAS_DE_MARCAS[corrida.azar() % SEMILLAS_DE_MARCAS.size()];
    texto = mutar(corrida.azar, texto);
    const auto [limpio, pedidos] = habilidades::separar(texto);
    // An implication: valid UTF-8 must stay valid, so no cut may split a character. When the input
    // was already invalid, nothing is asked of the output.
    EXPECT_TRUE(utf8::valido(limpio) || !utf8::valido(texto));
    EXPECT_LE(pedidos.size(), habilidades::MAX_PEDIDOS);
    for (const auto& p : pedidos) {
      EXPECT_TRUE(clave_valida(p.clave)) << p.clave;
      EXPECT_LE(p.datos.size(), habilidades::MAX_CAMPOS);
      std::set<std::string> nombres;
      for (const auto& [nombre, valor] : p.datos) {
        // Names are compared after aliasing, so two spellings of one field, such as email and
        // Correo Electrónico, must have been merged into one.
        EXPECT_TRUE(nombres.insert(nombre).second) << nombre;
        EXPECT_FALSE(nombre.empty());
        EXPECT_FALSE(valor.empty());
        // The limit counts characters, not bytes: a value made of ñ may take twice as many bytes
        // as its length.
        EXPECT_LE(utf8::caracteres(valor), habilidades::MAX_VALOR);
      }
    }
    // Tries each "{" of the text, also those outside marks or inside strings, since both scans
    // must agree from whatever brace they start.
    for (std::size_t i = texto.find('{'); i != std::string::npos; i = texto.find('{', i + 1)) {
      const auto rapido = habilidades::cierre_del_objeto(texto, i);
      const auto llano = cierre_llano(texto, i);
      // The two scans need not agree on everything. A position found by the quick scan must equal
      // the plain one, but the quick scan may give up early if the stretch from brace to brace is
      // not JSON. The parse is told not to throw, so bad text comes back as discarded.
      if (rapido) {
        EXPECT_EQ(rapido, llano);
      } else if (llano) {
        EXPECT_TRUE(nlohmann::json::parse(texto.substr(i, *llano + 1 - i), nullptr, false).is_discarded())
            << "the quick scan gave up on a JSON object at " << i;
      }
    }
    // EXPECT does not stop the test, so the loop ends here at the first bad input instead of
    // repeating failures until time runs out. The seed and the escaped text are what is needed to
    // repeat the case.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << corrida.semilla << ", input " << testing::PrintToString(texto);
      return;
    }
    ++vueltas;
  }
  // The run is bounded by time, so the number of texts differs between machines even with the same
  // seed.
  std::cout << "fuzz separar: seed " << corrida.semilla << ", " << vueltas << " texts\n";
}

// A reply made of nothing but marks whose object never closes is split in one pass: every mark goes, nothing is
// asked for.
TEST(SepararFuzz, AReplyFullOfUnclosedMarksLosesThemAll) {
  // Slightly over 1 MiB: about 35,000 marks of 30 bytes, all on one line. Searching to the end of
  // the reply again for each mark would take time that grows with the square of the length.
  std::string hostil;
  while (hostil.size() < (1u << 20)) hostil += "[HABILIDAD: agenda {\"n\": \"x\", ";
  const auto [limpio, pedidos] = habilidades::separar("Hola.\n" + hostil);
  // An object that never closes takes the rest of its line with it, and here that line holds all
  // the marks. The line feed after the greeting goes too.
  EXPECT_EQ(limpio, "Hola.");
  EXPECT_TRUE(pedidos.empty());
}

}  // namespace
