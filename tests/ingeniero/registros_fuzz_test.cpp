// Fuzzing of the record reader: JSON texts mutated from sample records for a fixed time (TL_FUZZ_SEGUNDOS, default 2)
// from a fixed seed (TL_FUZZ_SEMILLA). Every read either fails with a text or gives a record, never throws; an
// outcome record that reads is written and read back to the same text.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/json_puente.h"
#include "src/ingeniero/registros.h"
#include "tests/apoyo/fuzz.h"

namespace {

// Fragments handed to the mutator beside the samples. Several sit just past a limit of the reader:
// 256 is one above the largest byte, 18446744073709551616 is 2^64, one above the largest u64, and
// 5.0 and 1e3 parse as floating point although their values are whole.
const std::vector<std::string> PIEZAS_REGISTROS = {"{",
                                                   "}",
                                                   "[",
                                                   "]",
                                                   ",",
                                                   ":",
                                                   "\"",
                                                   "null",
                                                   "true",
                                                   "false",
                                                   "-1",
                                                   "256",
                                                   "5.0",
                                                   "1e3",
                                                   "18446744073709551616",
                                                   "\"x\":1,",
                                                   "\"texto\":",
                                                   "\"casos\":",
                                                   "\"respuesta\":",
                                                   "\"segundos\":",
                                                   "\"bytes\":[255,0]",
                                                   "\"canal\":null",
                                                   "[]",
                                                   "{}",
                                                   "\\u00e9",
                                                   "\"agenteId\":\"a\","};

// Both forms of a record appear, objects with named keys and arrays with fields by position, also
// mixed: the first request's history holds one turn as an object and the next as `[false,"u"]`.
// The last sample is an outcome in six elements with null for its reply.
const std::vector<std::string> SEMILLAS_REGISTROS = {
    R"({"agenteId":"a","mensaje":"m","historial":[{"del_negocio":true,"texto":"t"},[false,"u"]],"canal":null,
        "solicitudId":"s"})",
    R"(["a","m",[],"web","s"])",
    R"({"nombre":"a.png","mime":"image/png","bytes":[137,80,78,71]})",
    R"({"del_ingeniero":true,"texto":"t","propuestas":[{"titulo":"T","despues":"d","estado":"fallo"},[]]})",
    R"({"campo":"tono","documento":"","despues":"d","titulo":"T"})",
    R"({"solicitud":"s","agente":"a","estado":"listo","respuesta":{"texto":"t","propuestas":[["c","t","d","a","b","p"]],
        "leidos":["x"],"incompleto":false,"contradicciones":[{"fuentes":["a"],"detalle":"d"}],
        "preguntas":[{"pregunta":"q","opciones":[["o"]]}],"sin_leer":[],
        "prueba":{"casos":[["origen","m","e","a",false,"d",true]],"cumple":true}},"codigo":"","segundos":12})",
    R"(["s","a","fallo",null,"TL_X",0])",
};

// The text of every outcome read back after writing, or of every failure.
template <class R>
void probar_registro(const nlohmann::json& valor) {
  const auto r = registros::leer<R>(valor);
  if (!r) {
    EXPECT_FALSE(r.error().empty());
    return;
  }
  // The condition depends on R, so a record type without a writer makes it false instead of
  // breaking the build; for such a type the check ends with the read.
  if constexpr (requires { registros::escribir(*r); }) {
    const std::string escrito = registros::escribir(*r).dump();
    // The comparison is between two writings, not with the input, because writing normalises: an
    // outcome read from an array comes out as an object with its defaults filled in.
    const auto otra = registros::leer<R>(nlohmann::json::parse(escrito));
    // A failed assertion leaves this function alone; the remaining record types are still tried on
    // the same value.
    ASSERT_TRUE(otra.has_value()) << escrito << ": " << otra.error();
    EXPECT_EQ(registros::escribir(*otra).dump(), escrito);
  }
}

// Tries one value as every type of the pack, whatever sample it grew from, first as a record and
// then as a list. The list results are dropped: there the check is just that nothing is thrown.
template <class... R>
void probar_todos(const nlohmann::json& valor) {
  (probar_registro<R>(valor), ...);
  (static_cast<void>(registros::leer_lista<R>(valor)), ...);
}

TEST(RegistrosFuzz, ReadingNeverThrowsAndOutcomesRoundTrip) {
  prueba::CorridaFuzz corrida(2, 65001);
  const prueba::Mutador mutar(PIEZAS_REGISTROS, SEMILLAS_REGISTROS, 4096);
  long vueltas = 0;
  std::string texto;
  while (corrida.sigue()) {
    // Mutations pile up on the same text for 50 rounds, then a sample is drawn again. Round 0
    // draws too, so the text is set before its first mutation.
    if (vueltas % 50 == 0) texto = SEMILLAS_REGISTROS[corrida.azar() % SEMILLAS_REGISTROS.size()];
    texto = mutar(corrida.azar, texto);
    const auto lectura = json_puente::leer(texto);
    // Texts that do not parse, or that the parser refuses for a reason such as a repeated key,
    // never reach the record readers but still count as rounds.
    if (lectura && !lectura->rechazo) {
      try {
        probar_todos<prueba::SolicitudPrueba, prueba::TurnoPrueba, ingeniero_turno::TurnoProbado,
                     ingeniero_turno::TurnoIngeniero, ingeniero_turno::PropuestaPrevia,
                     ingeniero_turno::AdjuntoIngeniero, ingeniero_prueba::CambioAProbar>(lectura->valor);
        probar_todos<ingeniero_local::Desenlace, ingeniero_turno::RespuestaIngeniero, ingeniero::Propuesta,
                     ingeniero::Contradiccion, ingeniero::Pregunta, ingeniero::Opcion,
                     ingeniero_prueba::ResultadoPrueba, ingeniero_prueba::CasoProbado>(lectura->valor);
      } catch (const std::exception& e) {
        // Recorded as a failure rather than rethrown, so that the block below can add the seed and
        // the text.
        ADD_FAILURE() << "threw " << e.what();
      }
    }
    // Also sees failures raised inside the templates above. Stopping here, before the next
    // mutation replaces the text, keeps the reported input the one that failed.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << corrida.semilla << ", input " << testing::PrintToString(texto);
      return;
    }
    ++vueltas;
  }
  std::cout << "fuzz registros: seed " << corrida.semilla << ", " << vueltas << " texts\n";
}

}  // namespace
