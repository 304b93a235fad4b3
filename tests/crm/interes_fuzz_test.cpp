// Fuzzing of the interest mark splitter over model output, for a fixed time (TL_FUZZ_SEGUNDOS, default 2) from a
// fixed seed (TL_FUZZ_SEMILLA): nothing may crash, the text that is left is valid UTF-8 and never longer than the
// reply, and an interest that comes out keeps the record's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/utf8.h"
#include "src/crm/interes.h"
#include "tests/apoyo/fuzz.h"

namespace {

TEST(CrmInteresFuzz, TheSplitterNeverCrashesAndKeepsTheRecordsLimits) {
  prueba::CorridaFuzz corrida(2, 20261220);
  const prueba::Mutador mutar(
      {"[CRM_INTERES]",
       "[/CRM_INTERES]",
       "[ crm_interes ]",
       "[/ CRM_INTERES ]",
       "{",
       "}",
       "\"",
       "\\",
       ",",
       ";",
       ":",
       "\n",
       "\r\n",
       "  ",
       "<",
       ">",
       "\xff",
       "\xc3",
       "ñ",
       "\u2003",
       "\"motivo\"",
       "\"precio\"",
       "\"Cotización\"",
       "\"resumen\"",
       "\"productos\"",
       "[\"a\",\"b\"]",
       std::string(700, 'x')},
      {"Hola\n[CRM_INTERES]{\"motivo\":\"precio\",\"resumen\":\"r\",\"productos\":\"a;b\"}[/CRM_INTERES]",
       "[CRM_INTERES] suelto [/CRM_INTERES]", "texto sin marcas"},
      4096);
  std::string respuesta;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 50 == 0) respuesta.clear();
    respuesta = mutar(corrida.azar, respuesta);
    const auto [texto, interes] = crm_local::separar_interes(respuesta);
    ASSERT_TRUE(utf8::valido(texto) || texto == respuesta) << "semilla " << corrida.semilla;
    ASSERT_LE(texto.size(), utf8::reparar(respuesta).size()) << "semilla " << corrida.semilla;
    if (!interes) continue;
    ASSERT_TRUE(crm_local::motivo_normal(interes->motivo) == interes->motivo) << "semilla " << corrida.semilla;
    ASSERT_LE(utf8::caracteres(interes->resumen), crm_local::MAX_RESUMEN);
    ASSERT_EQ(interes->resumen.find_first_of("<>\n\r\t"), std::string::npos);
    ASSERT_LE(interes->productos.size(), crm_local::MAX_PRODUCTOS);
    for (const auto& p : interes->productos) {
      ASSERT_FALSE(p.empty());
      ASSERT_LE(utf8::caracteres(p), crm_local::MAX_PRODUCTO);
      ASSERT_EQ(std::count(interes->productos.begin(), interes->productos.end(), p), 1);
    }
  }
}

}  // namespace
