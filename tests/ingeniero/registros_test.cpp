// The engineer and test-bench records: each edge of the reader gives a whole record or one exact failure text, and
// the outcome records are written with every key in declared order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_puente.h"
#include "src/ingeniero/registros.h"

namespace {

using nlohmann::json;

// "" when the value reads as an R, else the failure text.
template <class R>
std::string fallo(const json& valor) {
  // The empty text can stand for success because a failed read carries a non-empty text, which the
  // fuzz test checks.
  const auto r = registros::leer<R>(valor);
  return r ? "" : r.error();
}

template <class R>
std::string fallo_lista(const json& valor) {
  // Same convention as for one record; an element's failure comes back as the failure of the whole
  // list.
  const auto r = registros::leer_lista<R>(valor);
  return r ? "" : r.error();
}

// One row of the table below. The record type is hidden behind a plain function pointer, so rows
// about different records can share one vector and one loop.
struct CasoRegistro {
  const char* que;
  // An instance of `fallo` or `fallo_lista`; the template argument picks the record that the row
  // reads.
  std::string (*leer)(const json&);
  const char* valor;
  const char* esperado;  // "" for a record read whole
};

const char* const SOLICITUD = R"({"agenteId":"a1","mensaje":"hola","historial":[],"solicitudId":"s-1")";
const char* const PROPUESTA = R"({"campo":"c","titulo":"t","documento":"d","antes":"a","despues":"b","porque":"p")";

// The number after "invalid length" is the position, from zero, of the first missing element that
// has no default. `["origen","m","e","a"]` fills positions 0 to 3; position 4, `antes_deriva`, has
// a default and is passed over, and position 5, `despues`, has none, hence 5. In the same way
// `["s"]` as an outcome passes over `agente` and stops at `estado`, hence 2. The channel may be
// absent from an object but not from an array: in `["a","m",[],"s"]` the "s" lands on the channel
// and position 4 is missing. For an array too long the number is its full length.
const std::vector<CasoRegistro> CASOS_REGISTRO = {
    {"a request refuses a key it does not know", fallo<prueba::SolicitudPrueba>,
     R"({"agenteId":"a","mensaje":"m","historial":[],"solicitudId":"s","x":1})",
     "unknown field `x`, expected one of `agenteId`, `mensaje`, `historial`, `canal`, `solicitudId`"},
    {"other records pass over an unknown key", fallo<ingeniero::Propuesta>,
     R"({"campo":"c","titulo":"t","documento":"d","antes":"a","despues":"b","porque":"p","x":{"y":[1]}})", ""},
    {"an outcome passes over an unknown key", fallo<ingeniero_local::Desenlace>,
     R"({"solicitud":"s","estado":"listo","x":null})", ""},
    {"a request without a channel reads", fallo<prueba::SolicitudPrueba>,
     R"({"agenteId":"a","mensaje":"m","historial":[],"solicitudId":"s"})", ""},
    {"a request array needs the channel's element", fallo<prueba::SolicitudPrueba>, R"(["a","m",[],"s"])",
     "invalid length 4, expected struct SolicitudPrueba with 5 elements"},
    {"a request array with a null channel reads", fallo<prueba::SolicitudPrueba>, R"(["a","m",[],null,"s"])", ""},
    {"a turn inside the request is checked", fallo<prueba::SolicitudPrueba>,
     R"({"agenteId":"a","mensaje":"m","historial":[{"del_negocio":"si","texto":"t"}],"solicitudId":"s"})",
     "invalid type: string \"si\", expected a boolean"},
    {"the position reported skips fields with a default", fallo<ingeniero_prueba::CasoProbado>,
     R"(["origen","m","e","a"])", "invalid length 5, expected struct CasoProbado with 7 elements"},
    {"an outcome array of one element", fallo<ingeniero_local::Desenlace>, R"(["s"])",
     "invalid length 2, expected struct Desenlace with 6 elements"},
    {"an array longer than the record", fallo<prueba::TurnoPrueba>, R"([true,"t",1])",
     "invalid length 3, expected fewer elements in array"},
    {"a text where a record belongs", fallo<prueba::TurnoPrueba>, R"("hola")",
     "invalid type: string \"hola\", expected struct TurnoPrueba"},
    {"null where a record belongs", fallo<ingeniero_turno::TurnoIngeniero>, "null",
     "invalid type: null, expected struct TurnoIngeniero"},
    {"a number where a record belongs", fallo<ingeniero_turno::TurnoProbado>, "7",
     "invalid type: integer 7, expected struct TurnoProbado"},
    {"an attachment without its media type", fallo<ingeniero_turno::AdjuntoIngeniero>,
     R"({"nombre":"a.pdf","bytes":[1,2]})", "missing field `mime`"},
    {"an attachment with an empty media type", fallo<ingeniero_turno::AdjuntoIngeniero>,
     R"({"nombre":"a.pdf","mime":"","bytes":[0,255]})", ""},
    {"a byte above 255", fallo<ingeniero_turno::AdjuntoIngeniero>, R"({"nombre":"a","mime":"m","bytes":[1,256]})",
     "invalid value: integer 256, expected u8"},
    {"a negative byte", fallo<ingeniero_turno::AdjuntoIngeniero>, R"({"nombre":"a","mime":"m","bytes":[-1]})",
     "invalid value: integer -1, expected u8"},
    {"a byte written with a fraction", fallo<ingeniero_turno::AdjuntoIngeniero>,
     R"({"nombre":"a","mime":"m","bytes":[1.0]})", "invalid type: floating point 1.0, expected u8"},
    {"bytes given as a text", fallo<ingeniero_turno::AdjuntoIngeniero>, R"({"nombre":"a","mime":"m","bytes":"AQI="})",
     "invalid type: string \"AQI=\", expected a sequence"},
    {"negative seconds", fallo<ingeniero_local::Desenlace>, R"({"solicitud":"s","estado":"e","segundos":-5})",
     "invalid value: integer -5, expected u64"},
    {"seconds written with a fraction", fallo<ingeniero_local::Desenlace>,
     R"({"solicitud":"s","estado":"e","segundos":5.0})", "invalid type: floating point 5.0, expected u64"},
    {"the largest seconds", fallo<ingeniero_local::Desenlace>,
     R"({"solicitud":"s","estado":"e","segundos":18446744073709551615})", ""},
    {"a number where a flag belongs", fallo<prueba::TurnoPrueba>, R"({"del_negocio":1,"texto":"t"})",
     "invalid type: integer 1, expected a boolean"},
    {"null where a text belongs", fallo<ingeniero_turno::TurnoProbado>, R"({"del_negocio":false,"texto":null})",
     "invalid type: null, expected a string"},
    {"the first missing field in declared order", fallo<ingeniero::Propuesta>, R"({"porque":"p"})",
     "missing field `campo`"},
    {"a chat turn without its text", fallo<ingeniero_turno::TurnoIngeniero>, R"({"del_ingeniero":true})",
     "missing field `texto`"},
    {"an earlier proposal may be an empty object", fallo<ingeniero_turno::PropuestaPrevia>, "{}", ""},
    {"an earlier proposal may be an empty array", fallo<ingeniero_turno::PropuestaPrevia>, "[]", ""},
    {"a change to try without its new text", fallo<ingeniero_prueba::CambioAProbar>, R"({"campo":"tono"})",
     "missing field `despues`"},
    {"a list of options that is an object", fallo<ingeniero::Pregunta>, R"({"pregunta":"q","opciones":{}})",
     "invalid type: object, expected a sequence"},
    {"an option without its title", fallo<ingeniero::Pregunta>, R"({"pregunta":"q","opciones":[{"detalle":"d"}]})",
     "missing field `titulo`"},
    {"a failure deep inside an outcome is the outcome's", fallo<ingeniero_local::Desenlace>,
     R"({"solicitud":"s","estado":"listo","respuesta":{"texto":"t","propuestas":[],"leidos":[],"incompleto":false,
         "prueba":{"casos":[["origen","m","e","a"]]}}})",
     "invalid length 5, expected struct CasoProbado with 7 elements"},
    {"a reply missing its read documents", fallo<ingeniero_turno::RespuestaIngeniero>,
     R"({"texto":"t","propuestas":[],"incompleto":false})", "missing field `leidos`"},
    {"a test result of one element has no verdict", fallo<ingeniero_prueba::ResultadoPrueba>, "[[]]", ""},
    {"a verdict that is not a flag", fallo<ingeniero_prueba::ResultadoPrueba>, R"({"casos":[],"cumple":"si"})",
     "invalid type: string \"si\", expected a boolean"},
    {"a list that is not an array", fallo_lista<ingeniero_turno::TurnoProbado>, R"({"del_negocio":true})",
     "invalid type: object, expected a sequence"},
    {"a list fails with its first failing element", fallo_lista<ingeniero_prueba::CambioAProbar>,
     R"([{"campo":"c","despues":"d"},{"campo":"c"},{"despues":"d"}])", "missing field `despues`"},
};

TEST(Registros, EachEdgeGivesTheRecordOrItsExactText) {
  for (const auto& c : CASOS_REGISTRO) {
    // The texts are compared whole, so a changed word or quote in a reader's message fails its
    // row. A mismatch does not stop the loop, and `que` tells which row it was.
    EXPECT_EQ(c.leer(json::parse(c.valor)), c.esperado) << c.que;
  }
}

// The object leaves out `espera` and both flags, while the array can leave out just its tail: to
// reach `despues` at position 5 it must spell out the empty `espera` and the false flag before it.
// Both must end up as the same record.
TEST(Registros, ObjectAndArrayFormsReadTheSameCaseWithItsDefaults) {
  const auto objeto = registros::leer<ingeniero_prueba::CasoProbado>(
      json::parse(R"({"tipo":"origen","mensaje":"m","antes":"a","despues":"d"})"));
  const auto lista = registros::leer<ingeniero_prueba::CasoProbado>(json::parse(R"(["origen","m","","a",false,"d"])"));
  ASSERT_TRUE(objeto.has_value()) << objeto.error();
  ASSERT_TRUE(lista.has_value()) << lista.error();
  // The braces copy both records into a temporary list, so one set of checks serves the two forms.
  for (const auto& caso : {*objeto, *lista}) {
    EXPECT_EQ(caso.tipo, "origen");
    EXPECT_EQ(caso.mensaje, "m");
    EXPECT_EQ(caso.espera, "");
    EXPECT_EQ(caso.antes, "a");
    EXPECT_FALSE(caso.antes_deriva);
    EXPECT_EQ(caso.despues, "d");
    // Left out of both texts: a missing key in the object, a missing seventh element in the array.
    EXPECT_FALSE(caso.despues_deriva);
  }
}

TEST(Registros, RequestChannelIsNoneWhenAbsentOrNullAndEmptyStaysEmpty) {
  struct FilaRegistro {
    const char* valor;
    // Optional so that a row can tell no channel from an empty one; a plain string would make the
    // two look alike.
    std::optional<std::string> canal;
  };
  // The first three rows differ in the channel alone: absent, null and an empty text. The fourth
  // gives it by position, as the fourth element of an array.
  const std::vector<FilaRegistro> filas = {
      {R"({"agenteId":"a","mensaje":"m","historial":[],"solicitudId":"s"})", std::nullopt},
      {R"({"agenteId":"a","mensaje":"m","historial":[],"canal":null,"solicitudId":"s"})", std::nullopt},
      {R"({"agenteId":"a","mensaje":"m","historial":[],"canal":"","solicitudId":"s"})", ""},
      {R"(["a","m",[],"whatsapp","s"])", "whatsapp"},
  };
  for (const auto& f : filas) {
    const auto s = registros::leer<prueba::SolicitudPrueba>(json::parse(f.valor));
    ASSERT_TRUE(s.has_value()) << f.valor << ": " << s.error();
    // Compares the optionals themselves, so an absent channel read as "" fails here, and so does
    // an empty one read as none.
    EXPECT_EQ(s->canal, f.canal) << f.valor;
    EXPECT_EQ(s->agente_id, "a");
    EXPECT_EQ(s->solicitud_id, "s");
  }
  // The keys come in another order than the declared one, and the history mixes an object turn
  // with an array turn: neither may matter to the reader.
  const auto con_turnos = registros::leer<prueba::SolicitudPrueba>(json::parse(
      R"({"solicitudId":"s","historial":[{"del_negocio":true,"texto":"hola"},[false,"precio?"]],"mensaje":"m",
          "agenteId":"a"})"));
  ASSERT_TRUE(con_turnos.has_value()) << con_turnos.error();
  // Must hold before the turns are indexed below.
  ASSERT_EQ(con_turnos->historial.size(), 2u);
  EXPECT_TRUE(con_turnos->historial[0].del_negocio);
  EXPECT_EQ(con_turnos->historial[1].texto, "precio?");
}

TEST(Registros, AttachmentBytesKeepTheirOrderAndChatTurnsDefaultToNoProposals) {
  const auto adjunto =
      registros::leer<ingeniero_turno::AdjuntoIngeniero>(json::parse(R"(["a.png","image/png",[137,80,0,255]])"));
  ASSERT_TRUE(adjunto.has_value()) << adjunto.error();
  // 0 and 255 are the two ends of a byte. The zero in the middle also shows that the bytes are not
  // handled as a text that ends at the first null.
  EXPECT_EQ(adjunto->bytes, (std::vector<std::uint8_t>{137, 80, 0, 255}));

  // The first turn has no `propuestas` key at all; the second has two proposals, one with some of
  // its fields and one given as an empty array.
  const auto turnos = registros::leer_lista<ingeniero_turno::TurnoIngeniero>(json::parse(
      R"([{"del_ingeniero":false,"texto":"hola"},
          {"del_ingeniero":true,"texto":"mira","propuestas":[{"titulo":"Tono","estado":"aplicando"},[]]}])"));
  ASSERT_TRUE(turnos.has_value()) << turnos.error();
  ASSERT_EQ(turnos->size(), 2u);
  // A missing list reads as an empty one, not as a failure.
  EXPECT_TRUE((*turnos)[0].propuestas.empty());
  ASSERT_EQ((*turnos)[1].propuestas.size(), 2u);
  EXPECT_EQ((*turnos)[1].propuestas[0].estado, "aplicando");
  // This proposal gives `titulo` and `estado` but no `despues`, which reads as an empty text.
  EXPECT_EQ((*turnos)[1].propuestas[0].despues, "");
  // The `[]` still counts as a proposal, with its fields at their defaults; it is not dropped from
  // the list.
  EXPECT_EQ((*turnos)[1].propuestas[1].titulo, "");
}

// nlohmann keeps only one of two equal keys, so the repeat must be refused while the text is parsed.
TEST(Registros, RepeatedKeyIsRefusedWhileParsingAtAnyDepth) {
  struct FilaRegistro {
    const char* texto;
    const char* detalle;
  };
  // The first row repeats a key at the top of the text, the second inside a turn of the history,
  // two levels down.
  for (const auto& f : std::vector<FilaRegistro>{
           {R"({"del_negocio":true,"texto":"a","texto":"b"})", "duplicate field `texto`"},
           {R"({"agenteId":"a","mensaje":"m","solicitudId":"s",
                "historial":[{"del_negocio":true,"del_negocio":false,"texto":"t"}]})",
            "duplicate field `del_negocio`"},
       }) {
    // Goes through the bridge's reader instead of `json::parse`, which would keep one of the two
    // values and say nothing.
    const auto lectura = json_puente::leer(f.texto);
    // A repeated key is not a parse failure: the read succeeds and carries the refusal beside the
    // value. A caller that tests just the result would miss it, so `rechazo` has to be looked at
    // as well.
    ASSERT_TRUE(lectura.has_value()) << f.texto;
    ASSERT_TRUE(lectura->rechazo.has_value()) << f.texto;
    EXPECT_EQ(lectura->rechazo->detalle, f.detalle);
  }
}

// Fields left at their defaults are still written: the empty lists as `[]`, the flag as false and
// the missing test as null, so a consumer finds the same keys in every reply.
TEST(Registros, WrittenReplyCarriesItsEightKeysInOrderWithNullTest) {
  ingeniero_turno::RespuestaIngeniero respuesta;
  respuesta.texto = "Listo";
  respuesta.leidos = {"precios.pdf"};
  // Compared as text because comparing parsed values would ignore key order. A plain nlohmann
  // object sorts its keys, which would put `contradicciones` first and fail here.
  EXPECT_EQ(registros::escribir(respuesta).dump(),
            R"({"texto":"Listo","propuestas":[],"leidos":["precios.pdf"],"incompleto":false,)"
            R"("contradicciones":[],"preguntas":[],"sin_leer":[],"prueba":null})");
}

TEST(Registros, WrittenTurnStateKeepsItsKeysInOrder) {
  // The members are, in order, the state, the optional reply and the code.
  ingeniero_turno::EstadoTurno trabajando{"trabajando", std::nullopt, ""};
  // While there is no reply its key stays, holding null.
  EXPECT_EQ(registros::escribir(trabajando).dump(), R"({"estado":"trabajando","respuesta":null,"codigo":""})");
  // An engaged reply with nothing in it yet; the next line sets its text through the optional.
  ingeniero_turno::EstadoTurno listo{"listo", ingeniero_turno::RespuestaIngeniero{}, ""};
  listo.respuesta->texto = "Hecho";
  // With a reply present the null gives way to the reply's full object, written as it is on its
  // own, and the code still comes last.
  EXPECT_EQ(registros::escribir(listo).dump(),
            R"({"estado":"listo","respuesta":{"texto":"Hecho","propuestas":[],"leidos":[],"incompleto":false,)"
            R"("contradicciones":[],"preguntas":[],"sin_leer":[],"prueba":null},"codigo":""})");
}

// Fills the lists, the nested records and the test result, so that a field lost or moved at any of
// these depths changes the text. The code and the proposal's document stay empty, to show that
// empty texts keep their keys.
TEST(Registros, WrittenOutcomeKeepsEveryKeyInOrderAndReadsBackTheSame) {
  ingeniero_turno::RespuestaIngeniero respuesta;
  respuesta.texto = "Cambio el tono";
  // Given by position: `campo`, `titulo`, `documento`, `antes`, `despues`, `porque`. All six are
  // strings, so swapping two would compile and show up just in the expected text.
  respuesta.propuestas = {{"tono", "Tono", "", "serio", "cercano", "lo pediste"}};
  respuesta.leidos = {"guia.md (adjunto)"};
  respuesta.incompleto = true;
  // The outer braces are the list, the next pair the one contradiction, and the innermost its two
  // sources.
  respuesta.contradicciones = {{{"guia.md", "faq.md"}, "horarios distintos"}};
  // One question with two options; the first has an empty detail, which is written as "" and not
  // left out.
  respuesta.preguntas = {{"¿Cuál?", {{"Lunes", ""}, {"Martes", "tarde"}}}};
  respuesta.sin_leer = {"viejo.md"};
  // One tried case and no verdict: the empty optional must come out as `"cumple":null`, which is
  // different from false.
  respuesta.prueba =
      ingeniero_prueba::ResultadoPrueba{{{"origen", "hola", "saluda", "Hola.", false, "¡Hola!", true}}, std::nullopt};
  ingeniero_local::Desenlace desenlace;
  desenlace.solicitud = "s-9";
  desenlace.agente = "ag";
  desenlace.estado = "listo";
  desenlace.respuesta = respuesta;
  desenlace.segundos = 1700000000;
  const std::string texto = registros::escribir(desenlace).dump();
  // The piece with `guia.md (adjunto)` needs its own raw-string delimiter, because the text holds
  // a parenthesis followed by a quote, which would end a plain raw literal early.
  EXPECT_EQ(texto,
            R"({"solicitud":"s-9","agente":"ag","estado":"listo","respuesta":{"texto":"Cambio el tono",)"
            R"("propuestas":[{"campo":"tono","titulo":"Tono","documento":"","antes":"serio","despues":"cercano",)"
            R"x("porque":"lo pediste"}],"leidos":["guia.md (adjunto)"],"incompleto":true,)x"
            R"("contradicciones":[{"fuentes":["guia.md","faq.md"],"detalle":"horarios distintos"}],)"
            R"("preguntas":[{"pregunta":"¿Cuál?","opciones":[{"titulo":"Lunes","detalle":""},)"
            R"({"titulo":"Martes","detalle":"tarde"}]}],"sin_leer":["viejo.md"],"prueba":{"casos":[{"tipo":"origen",)"
            R"("mensaje":"hola","espera":"saluda","antes":"Hola.","antes_deriva":false,"despues":"¡Hola!",)"
            R"("despues_deriva":true}],"cumple":null}},"codigo":"","segundos":1700000000})");
  // Parsing into a plain nlohmann value sorts the keys, so this read also shows that fields are
  // found by name and not by their place in the object.
  const auto leido = registros::leer<ingeniero_local::Desenlace>(json::parse(texto));
  ASSERT_TRUE(leido.has_value()) << leido.error();
  // Writing again covers all the nested fields in one comparison and shows that the declared order
  // comes from the writer, since the parsed value no longer had it.
  EXPECT_EQ(registros::escribir(*leido).dump(), texto);
}

}  // namespace
