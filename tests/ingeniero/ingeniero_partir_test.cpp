// Splitting the engineer's answer: which tails count, what each item rule keeps, and the text the owner is shown.
#include "src/ingeniero/ingeniero_partir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace partir_prueba {

using nlohmann::json;

// Thirty-two hex digits, the code that a mark must carry to count. It is passed to partir as the
// code of the turn, so the [CAMBIO:ffff] case below stays plain text. K must be defined above C
// and P, which are built from it at start-up in order of definition.
const std::string K = "0123456789abcdef0123456789abcdef";
const std::string C = "[CAMBIO:" + K + "]";
const std::string P = "[PREGUNTAS:" + K + "]";

// The greeting and the document list are parameters because the cases turn on them: one needs a
// greeting equal to the proposed value, and others need names to look up. The remaining fields are
// fixed, and their values come back as "antes" in the expected proposals, such as "Primero
// saludar" for journey.
ingeniero::Config config_con(std::string saludo, std::vector<std::string> documentos) {
  ingeniero::Config c;
  c.nombre = "Panadería";
  c.campos = {{"journey", "Primero saludar"},
              {"indicaciones", ""},
              {"saludo", std::move(saludo)},
              {"condiciones", "Reclamos"},
              {"mensaje_traspaso", ""}};
  c.documentos = std::move(documentos);
  return c;
}

// The order matters: "Lista de precios 2024.pdf" also contains "precios" and comes first, so "
// PRECIOS " resolving to "Precios" proves that an equal name wins over an earlier one that merely
// contains the text.
const std::vector<std::string> DOCUMENTOS = {"Lista de precios 2024.pdf", "Precios", "Políticas de envío.txt"};

// The result as one JSON value; empty lists and an absent verdict are left out, so each case names only what it got.
json partido_como_json(const ingeniero::Partido& p) {
  json r = {{"texto", p.texto}};
  // Generic over the item type, so one lambda serves the three lists. An empty list adds no key,
  // which means an expected JSON without "propuestas" also checks that none were kept.
  auto lista = [&](const char* clave, const auto& items) {
    if (items.empty()) return;
    json a = json::array();
    // Each item is written as text and parsed back into the plain json type, so the comparison
    // goes by keys and values and not by the order in which the keys were written.
    for (const auto& i : items) a.push_back(json::parse(registros::escribir(i).dump()));
    r[clave] = a;
  };
  lista("propuestas", p.propuestas);
  lista("preguntas", p.preguntas);
  lista("contradicciones", p.contradicciones);
  // Tests whether there is a verdict, not its value: a false verdict must still be written, as the
  // case where the later verdict wins expects "cumple":false.
  if (p.cumple) r["cumple"] = *p.cumple;
  return r;
}

// The text is pasted in without escaping, so callers may pass only values free of quotes,
// backslashes and control characters. The case with quotes inside strings writes its object by
// hand for that reason.
std::string cambio(const std::string& campo, const std::string& despues) {
  return R"({"campo":")" + campo + R"(","despues":")" + despues + R"("})";
}

struct Caso {
  const char* nombre;
  std::string respuesta;
  std::string esperado;  // JSON
  // The greeting already configured when the answer arrives. Only the case that proposes the value
  // already set overrides it, with "Hola", so that the change has no effect.
  std::string saludo = "Buenas";
};

// When no tail yields anything, the whole answer is shown, marks included. A questions mark
// changes this: the answer then counts as asking, its proposals are dropped, and the text is cut
// at the first mark that begins a line even if no valid question remains. A questions mark in
// mid-line also drops the proposals but stays in the text.
TEST(IngenieroPartir, ReadsOnlyWellFormedTailsAtTheEndAndShowsTheRightText) {
  // The object may start on the line after the mark, since white space between the two is
  // accepted. Any other text there, as in the " x " case, stops it from being a tail.
  const std::string hola = C + "\n{\"cambios\":[" + cambio("saludo", "Hola") + "]}";
  // "titulo" and "antes" are not in the engineer's JSON: the first is the display name of the
  // field and the second its configured value. "documento" and "porque" come out as empty strings
  // when nothing fills them.
  const std::string propuesta_hola =
      R"({"campo":"saludo","titulo":"Saludo","documento":"","antes":"Buenas","despues":"Hola","porque":""})";
  // Options may come as bare strings. They are read into objects with an empty "detalle", so the
  // next constant holds the same question in its read form.
  const std::string pregunta = R"({"pregunta":"¿Qué horario?","opciones":["Mañana","Tarde"]})";
  const std::string pregunta_leida =
      R"({"pregunta":"¿Qué horario?","opciones":[{"titulo":"Mañana","detalle":""},{"titulo":"Tarde","detalle":""}]})";
  // The limit of three changes counts those examined in one tail, not those kept: "Saludo" with a
  // capital yields nothing yet uses a place, so journey is never reached and two proposals remain.
  // Across tails a second limit holds: two from the first and one from the second make three, and
  // indicaciones is left out. In the documents case both tails have three changes and all six are
  // examined, which shows that the first limit starts again with each tail.
  const std::vector<Caso> casos = {
      {"no marks: trimmed answer only", "  \n Todo bien.\n\n ", R"({"texto":"Todo bien."})"},
      {"prose then a change tail", "Te propongo esto.\n" + hola,
       R"({"texto":"Te propongo esto.","propuestas":[)" + propuesta_hola + "]}"},
      {"the same value already set: nothing, the whole answer shown", "Te propongo esto.\n" + hola,
       json({{"texto", "Te propongo esto.\n" + hola}}).dump(), "Hola"},
      {"mark not at a line start is not a tail", "Mirá " + hola, json({{"texto", "Mirá " + hola}}).dump()},
      {"mark with another code is text", "Ok\n[CAMBIO:ffff]{\"cambios\":[" + cambio("saludo", "Hola") + "]}",
       json({{"texto", "Ok\n[CAMBIO:ffff]{\"cambios\":[" + cambio("saludo", "Hola") + "]}"}}).dump()},
      {"text after the last tail voids every tail", "A\n" + hola + "\n" + hola + "\nchau",
       json({{"texto", "A\n" + hola + "\n" + hola + "\nchau"}}).dump()},
      {"carriage return starts a line; white space before the object",
       "A\r" + C + " \t\n {\"cambios\":[" + cambio("journey", "Otro") + "]}\n",
       R"({"texto":"A","propuestas":[{"campo":"journey","titulo":"Customer Journey","documento":"","antes":"Primero saludar","despues":"Otro","porque":""}]})"},
      {"braces and escaped quotes inside strings",
       "A\n" + C + R"({"cambios":[{"campo":"saludo","despues":" Hola } \"{\" ","porque":" ya "}]})",
       R"({"texto":"A","propuestas":[{"campo":"saludo","titulo":"Saludo","documento":"","antes":"Buenas","despues":"Hola } \"{\"","porque":"ya"}]})"},
      {"broken JSON in the only tail", "A\n" + C + "{\"cambios\":[}",
       json({{"texto", "A\n" + C + "{\"cambios\":[}"}}).dump()},
      {"text between mark and object", "A\n" + C + " x {\"cumple\":true}",
       json({{"texto", "A\n" + C + " x {\"cumple\":true}"}}).dump()},
      {"questions tail then change tail: questions kept, proposals dropped",
       "¿Cuándo?\n" + P + "{\"preguntas\":[" + pregunta + "]}\n" + hola,
       R"({"texto":"¿Cuándo?","preguntas":[)" + pregunta_leida + "]}"},
      {"a change tail that also asks drops its proposals",
       "A\n" + C + "{\"cambios\":[" + cambio("saludo", "Hola") + "],\"preguntas\":[" + pregunta + "]}",
       R"({"texto":"A","preguntas":[)" + pregunta_leida + "]}"},
      {"questions mark with broken JSON in the prose, then a valid change tail",
       "Antes\n" + P + "{\"preguntas\":[\nDespués\n" + hola, R"({"texto":"Antes"})"},
      {"questions mark mid-line still makes the answer ask",
       "Veo " + P + " acá\n" + C + "{\"cambios\":[" + cambio("saludo", "Hola") + "],\"cumple\":true}",
       json({{"texto", "Veo " + P + " acá"}, {"cumple", true}}).dump()},
      {"only the first three changes are examined",
       "A\n" + C + "{\"cambios\":[" + cambio("saludo", "X") + "," + cambio("Saludo", "Y") + "," +
           cambio("condiciones", "Z") + "," + cambio("journey", "W") + "," + cambio("indicaciones", "V") + "]}",
       R"({"texto":"A","propuestas":[
            {"campo":"saludo","titulo":"Saludo","documento":"","antes":"Buenas","despues":"X","porque":""},
            {"campo":"condiciones","titulo":"Cuándo pasar a una persona","documento":"","antes":"Reclamos","despues":"Z","porque":""}]})"},
      {"three proposals at most across tails",
       "A\n" + C + "{\"cambios\":[" + cambio("saludo", "X") + "," + cambio("journey", "W") + "]}\n" + C +
           "{\"cambios\":[" + cambio("condiciones", "Z") + "," + cambio("indicaciones", "V") + "]}",
       R"({"texto":"A","propuestas":[
            {"campo":"saludo","titulo":"Saludo","documento":"","antes":"Buenas","despues":"X","porque":""},
            {"campo":"journey","titulo":"Customer Journey","documento":"","antes":"Primero saludar","despues":"W","porque":""},
            {"campo":"condiciones","titulo":"Cuándo pasar a una persona","documento":"","antes":"Reclamos","despues":"Z","porque":""}]})"},
      {"document names: equal ignoring case first, else containing, else dropped; blank text and blank name dropped",
       "A\n" + C +
           R"({"cambios":[{"campo":"documento","documento":" PRECIOS ","despues":"p1"},
                          {"campo":"documento","documento":"ENVÍO","despues":"p2"},
                          {"campo":"documento","documento":"","despues":"p3"}]}
)" + C + R"({"cambios":[{"campo":"documento","documento":"horarios","despues":"p4"},
                          {"campo":"documento","documento":"Precios","despues":"  "},
                          {"campo":"documento","documento":"2024","despues":" p5 "}]})",
       R"({"texto":"A","propuestas":[
            {"campo":"documento","titulo":"Precios","documento":"Precios","antes":"","despues":"p1","porque":""},
            {"campo":"documento","titulo":"Políticas de envío.txt","documento":"Políticas de envío.txt","antes":"","despues":"p2","porque":""},
            {"campo":"documento","titulo":"Lista de precios 2024.pdf","documento":"Lista de precios 2024.pdf","antes":"","despues":"p5","porque":""}]})"},
      {"question options: repeats by case, missing titles, long titles, at most four", "A\n" + P + R"({"preguntas":[
            {"pregunta":"  Uno\n dos ","opciones":["Sí","SÍ",{"detalle":"x"},{"titulo":"Otra","detalle":"  d  e "},7]},
            {"pregunta":"Sola","opciones":["x","X"]},
            {"pregunta":"   ","opciones":["a","b"]},
            {"pregunta":"Larga","opciones":[")" + std::string(150, 'o') + R"(","b","c","d","e"]}]})",
       R"({"texto":"A","preguntas":[
            {"pregunta":"Uno dos","opciones":[{"titulo":"Sí","detalle":""},{"titulo":"Otra","detalle":"d e"}]},
            {"pregunta":"Larga","opciones":[{"titulo":")" +
           std::string(99, 'o') + R"(…","detalle":""},
              {"titulo":"b","detalle":""},{"titulo":"c","detalle":""},{"titulo":"d","detalle":""}]}]})"},
      {"contradiction sources resolve to titles and listed names; one bad source drops it",
       "A\n" + C + R"({"contradicciones":[
            {"detalle":" d1 ","fuentes":["customer journey",3,"JOURNEY","envío"]},
            {"detalle":"d2","fuentes":["customer_journey"]},
            {"detalle":"d3","fuentes":["Saludo",""]},
            {"detalle":"d4","fuentes":[1]},
            {"detalle":"  ","fuentes":["saludo"]},
            {"detalle":"d6","fuentes":["CUÁNDO PASAR A UNA PERSONA"]},
            {"detalle":"d7","fuentes":["Cuándo pasar a una persona"]}]})",
       R"({"texto":"A","contradicciones":[
            {"fuentes":["Customer Journey","Políticas de envío.txt"],"detalle":"d1"},
            {"fuentes":["Cuándo pasar a una persona"],"detalle":"d7"}]})"},
      {"the later verdict wins", "Listo.\n" + C + "{\"cumple\":true}\n" + P + "{\"cumple\":false,\"otra\":1}",
       R"({"texto":"Listo.","cumple":false})"},
      {"a verdict of another type is no verdict", "Listo.\n" + C + "{\"cumple\":\"true\"}",
       json({{"texto", "Listo.\n" + C + "{\"cumple\":\"true\"}"}}).dump()},
      {"an asking answer without valid items shows the text before the mark",
       "  Necesito saber algo.\n" + P + "{\"preguntas\":[{\"pregunta\":\"q\",\"opciones\":[\"x\"]}]}",
       R"({"texto":"Necesito saber algo."})"},
  };
  // In the options case, "SÍ" repeats "Sí", the object without a title and the number 7 are
  // skipped, and two options remain. "Sola" is left with one option after "X" repeats "x", and a
  // question needs at least two, so it goes. The title of 150 letters becomes 99 plus the
  // ellipsis, 100 characters in all.
  for (const Caso& c : casos) {
    // Without the name in the trace, a failure inside the loop would not tell which case it
    // belongs to.
    SCOPED_TRACE(c.nombre);
    // In the contradictions case, the sources of d1 reduce to two: the number is skipped,
    // "customer journey" and "JOURNEY" are the same field, and "envío" finds its document. A text
    // source that finds nothing drops the whole item, as in d2 and d3, and so does having no text
    // source left, as in d4. Field titles don't match in capitals with an accent (d6), while
    // document names do ("ENVÍO").
    const auto p = ingeniero::partir(c.respuesta, K, config_con(c.saludo, DOCUMENTOS));
    EXPECT_EQ(partido_como_json(p), json::parse(c.esperado));
  }
}

// Both lists travel in one questions tail, which shows that either mark may carry either list and
// that each list has its own limit.
TEST(IngenieroPartir, KeepsAtMostThreeQuestionsAndFiveContradictions) {
  std::string preguntas, contradicciones;
  for (int i = 0; i < 5; ++i) {
    // The comma goes before every item except the first, so the joined text stays valid JSON; a
    // broken list would void the tail and hide what is being tested.
    preguntas += std::string(i ? "," : "") + R"({"pregunta":"q)" + std::to_string(i) + R"(","opciones":["a","b"]})";
  }
  for (int i = 0; i < 7; ++i) {
    contradicciones +=
        std::string(i ? "," : "") + R"({"detalle":"d)" + std::to_string(i) + R"(","fuentes":["saludo"]})";
  }
  const auto p =
      ingeniero::partir("A\n" + P + "{\"preguntas\":[" + preguntas + "],\"contradicciones\":[" + contradicciones + "]}",
                        K, config_con("Buenas", {}));
  // The size must be asserted before indexing, because reading past the end of the vector is
  // undefined. "q2" in third place shows that the first items are kept, in order.
  ASSERT_EQ(p.preguntas.size(), 3u);
  EXPECT_EQ(p.preguntas[2].pregunta, "q2");
  ASSERT_EQ(p.contradicciones.size(), 5u);
  EXPECT_EQ(p.contradicciones[4].detalle, "d4");
}

// In UTF-8 "ñ" takes two bytes, so 999 letters and the "ñ" are 1,000 characters but 1,001 bytes. A
// cut at 1,000 bytes would leave half a letter. This cut adds no ellipsis, unlike the one for
// option titles.
TEST(IngenieroPartir, CutsALongContradictionByCharactersNotBytes) {
  const std::string detalle(1200, 'x');
  const auto p = ingeniero::partir("A\n" + C + R"({"contradicciones":[{"detalle":")" + std::string(999, 'e') + "ñ" +
                                       detalle + R"(","fuentes":["saludo"]}]})",
                                   K, config_con("Buenas", {}));
  ASSERT_EQ(p.contradicciones.size(), 1u);
  EXPECT_EQ(p.contradicciones[0].detalle, std::string(999, 'e') + "ñ");
}

// The brackets are balanced, so only the depth of 100,000 levels rules the object out. The answer
// then falls back to being shown whole, and it has no outer white space that trimming could
// remove.
TEST(IngenieroPartir, ANestingTooDeepForTheParserIsNotATail) {
  const std::string hondo = "A\n" + C + "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const auto p = ingeniero::partir(hondo, K, config_con("Buenas", {}));
  EXPECT_EQ(p.texto, hondo);
}

// The maximum counts characters and includes the ellipsis: "abcdef" at 5 keeps four letters plus
// "…", while "abcde" fits exactly and is left alone. "ñññññ" at 3 keeps two letters, so bytes are
// not what is counted.
TEST(IngenieroRenglon, JoinsWordsAndCutsWithAnEllipsis) {
  struct Renglon {
    std::string texto;
    std::size_t maximo;
    // Empty means that no words were left, which callers can tell apart from a text. The no-break
    // space and the em space count as white space here, so a line made only of them gives nothing.
    std::optional<std::string> esperado;
  };
  const std::vector<Renglon> casos = {
      {"  uno \n\t dos\u00a0tres  ", 100, "uno dos tres"},
      {" \n\u2003 ", 10, std::nullopt},
      {"", 10, std::nullopt},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcd…"},
      {"abcd efgh", 6, "abcd…"},  // the cut lands after the space, which goes
      {"ñññññ", 3, "ññ…"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ingeniero::renglon(c.texto, c.maximo), c.esperado) << c.texto;
  }
}

// The mark inside "a …" is passed over because it is in mid-line. The cut falls at the questions
// mark and keeps the line break before it, so nothing is trimmed. No JSON object is needed after
// the mark, only its place at the start of a line.
TEST(IngenieroAntesDelProtocolo, CutsAtTheFirstMarkThatBeginsALine) {
  EXPECT_EQ(ingeniero::antes_del_protocolo("a " + C + "\nb\n" + P + "x\n" + C, C, P), "a " + C + "\nb\n");
  // The start of the text counts as the start of a line, so an answer that opens with a mark has
  // nothing before it.
  EXPECT_EQ(ingeniero::antes_del_protocolo(C + "x", C, P), "");
  EXPECT_EQ(ingeniero::antes_del_protocolo("sin marcas " + P, C, P), "sin marcas " + P);
}

}  // namespace partir_prueba
