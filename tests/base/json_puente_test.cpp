// The command bridge's JSON: payloads too deep or with a key given twice are refused before anything recursive
// touches them, and what goes back to the page is valid UTF-8 whatever bytes the program put in it.
#include "base/json_puente.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Ruta = std::vector<std::optional<std::string>>;

std::string repetir_json(std::string_view pieza, std::size_t n) {
  std::string s;
  s.reserve(pieza.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += pieza;
  return s;
}
// n lists, each inside the one before: listas(2) is "[[]]", two levels deep.
std::string listas(std::size_t n) { return repetir_json("[", n) + repetir_json("]", n); }
// The innermost value is the scalar 1, which adds no level, so objetos(2), {"a":{"a":1}}, is two
// levels deep like listas(2).
std::string objetos(std::size_t n) { return repetir_json(R"({"a":)", n) + "1" + repetir_json("}", n); }

// The payload's outermost container counts as level one, so an argument inside the payload object
// may hold N - 1 nested lists and not N. The refusal names the top-level key that leads to the
// fault, or `args` when the payload is itself a list and there is no key to name.
TEST(JsonPuenteLeer, AcceptsExactlyTheDeepestNestingAllowedAndRefusesOneLevelMore) {
  constexpr std::size_t N = json_puente::PROFUNDIDAD_MAXIMA;
  const std::string hondo = "recursion limit exceeded";
  struct Caso {
    const char* que;
    std::string texto;
    std::optional<std::string> refusal;  // the refusal as an argument error of "c"; nothing when accepted
  };
  const std::vector<Caso> casos = {
      {"lists at the limit", listas(N), std::nullopt},
      {"lists one past it", listas(N + 1), "invalid args `args` for command `c`: " + hondo},
      {"objects at the limit", objetos(N), std::nullopt},
      {"objects one past it", objetos(N + 1), "invalid args `a` for command `c`: " + hondo},
      {"an argument at the limit", R"({"params":)" + listas(N - 1) + "}", std::nullopt},
      {"an argument one past it", R"({"sql":"x","params":)" + listas(N) + "}",
       "invalid args `params` for command `c`: " + hondo},
      {"scalars add no level", R"({"p":)" + repetir_json("[1,", N - 1) + "1" + repetir_json("]", N - 1) + "}",
       std::nullopt},
      {"a hundred thousand levels", listas(100'000), "invalid args `args` for command `c`: " + hondo},
      {"a hundred thousand levels, never closed", R"({"params":)" + repetir_json("[", 100'000),
       "invalid args `params` for command `c`: " + hondo},
      {"a hundred thousand objects", objetos(100'000), "invalid args `a` for command `c`: " + hondo},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const auto l = json_puente::leer(c.texto);
    // Too much depth is a refusal inside a result, not a failed read. This holds for the
    // never-closed text too, because the fault is met before the text ends.
    ASSERT_TRUE(l.has_value());
    if (!c.refusal) {
      EXPECT_FALSE(l->rechazo.has_value()) << l->rechazo->detalle;
      // Accepted text must give the same value as the library's own parser. Parsing again here is
      // bounded, since these texts go no deeper than N.
      EXPECT_EQ(l->valor, json::parse(c.texto));
    } else {
      ASSERT_TRUE(l->rechazo.has_value());
      EXPECT_EQ(l->rechazo->como_argumento("c"), *c.refusal);
    }
  }
  // The path leads down to the container that went one level too deep.
  const auto l = json_puente::leer(R"({"x":[{"y":)" + listas(N) + "}]}");
  ASSERT_TRUE(l && l->rechazo);
  // The path has one step for each container entered on the way. The refused list is at level N +
  // 1, inside N others, so there are N steps: "x", a list, "y", and then one for each further
  // list.
  ASSERT_EQ(l->rechazo->ruta.size(), N);
  EXPECT_EQ(l->rechazo->ruta[0], "x");
  // A step through a list has no key and is recorded as an empty optional, which differs from the
  // empty string, a legal key.
  EXPECT_EQ(l->rechazo->ruta[1], std::nullopt);
  EXPECT_EQ(l->rechazo->ruta[2], "y");
}

TEST(JsonPuenteLeer, RefusesAKeyGivenTwiceInAnyObjectAtAnyDepth) {
  struct Caso {
    const char* que;
    std::string texto;
    std::optional<Ruta> ruta;  // of the refusal; nothing when accepted
    // Defaulted so that the accepted cases can leave it out.
    std::string detalle = {};
  };
  const std::vector<Caso> casos = {
      {"an argument twice", R"({"sql":"SELECT 1","params":[],"sql":"SELECT 2"})", Ruta{"sql"}, "duplicate field `sql`"},
      {"twice with the same value", R"({"a":1,"a":1})", Ruta{"a"}, "duplicate field `a`"},
      {"the empty key twice", R"({"":1,"":2})", Ruta{""}, "duplicate field ``"},
      {"spelt once escaped", R"({"a":1,"\u0061":2})", Ruta{"a"}, "duplicate field `a`"},
      {"inside a record", R"({"contacto":{"nombre":"A","tel":"1","nombre":"B"}})", Ruta{"contacto", "nombre"},
       "duplicate field `nombre`"},
      {"inside a list of records", R"({"consultas":[{"sql":"a"},{"sql":"b","sql":"c"}]})",
       Ruta{"consultas", std::nullopt, "sql"}, "duplicate field `sql`"},
      {"in a payload that is a list", R"([{"k":1,"k":2}])", Ruta{std::nullopt, "k"}, "duplicate field `k`"},
      {"deep down", R"({"p":[[[{"x":{"q":1,"q":[]}}]]]})",
       Ruta{"p", std::nullopt, std::nullopt, std::nullopt, "x", "q"}, "duplicate field `q`"},
      {"the same key in sibling objects", R"({"l":[{"k":1},{"k":2}],"m":{"k":3}})", std::nullopt},
      {"keys that differ only in case", R"({"sql":1,"SQL":2,"sql ":3})", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const auto l = json_puente::leer(c.texto);
    ASSERT_TRUE(l.has_value());
    if (!c.ruta) {
      EXPECT_FALSE(l->rechazo.has_value()) << l->rechazo->detalle;
      EXPECT_EQ(l->valor, json::parse(c.texto));
      continue;
    }
    ASSERT_TRUE(l->rechazo.has_value());
    EXPECT_EQ(l->rechazo->ruta, *c.ruta);
    EXPECT_EQ(l->rechazo->detalle, c.detalle);
  }
  const auto l = json_puente::leer(R"({"sql":"SELECT 1","sql":"SELECT 2"})");
  EXPECT_EQ(l->rechazo->como_argumento("dulvo_db_select"),
            "invalid args `sql` for command `dulvo_db_select`: duplicate field `sql`");
}

TEST(JsonPuenteLeer, TellsTextThatIsNotJsonFromARefusalAndKeepsWhatCameBeforeTheFault) {
  // Bytes that are not UTF-8 make the text invalid JSON, in a key as much as in a value. For all
  // of these the result is empty, with no refusal to report.
  for (const std::string texto : {"", "{", "{} x", "{\"a\" 1}", "\"\xff\"", "{\"\xc3\":1}", "[1,]", "NaN"}) {
    EXPECT_EQ(json_puente::leer(texto), std::nullopt) << testing::PrintToString(texto);
  }
  // A fault found before the text turns out not to be JSON is what gets reported.
  EXPECT_EQ(json_puente::leer(R"({"a":1,"a":2,)")->rechazo->detalle, "duplicate field `a`");

  // The test bridge's envelope: the payload one level down, its own members named from there.
  const auto l = json_puente::leer(
      R"({"cmd":"dulvo_db_select","args":{"sql":"a","params":)" + listas(json_puente::PROFUNDIDAD_MAXIMA) + "}}",
      json_puente::PROFUNDIDAD_MAXIMA + 1);
  // The envelope object takes one level, hence the limit raised by one. Here the envelope, the
  // payload and the lists reach two past the usual maximum, one more than the raised limit allows.
  ASSERT_TRUE(l && l->rechazo);
  EXPECT_EQ(l->valor["cmd"], "dulvo_db_select");
  // The 1 skips the path's first step, "args", so the argument named is the next one, "params".
  EXPECT_EQ(l->rechazo->como_argumento("dulvo_db_select", 1),
            "invalid args `params` for command `dulvo_db_select`: recursion limit exceeded");
  // With a limit of 2 the envelope and the outer list fit and the inner list does not. After
  // skipping "args" the next step is a list position, so the name falls back to `args`.
  EXPECT_EQ(json_puente::leer(R"({"cmd":"c","args":[[]]})", 2)->rechazo->como_argumento("c", 1),
            "invalid args `args` for command `c`: recursion limit exceeded");
}

TEST(JsonPuenteEscribir, ReplacesEveryInvalidSequenceAsTheOneDecoderDoes) {
  // Valid text comes first, including U+FFFD itself, which must pass through unchanged. Then come
  // cut-off sequences, overlong forms, a surrogate, a value past U+10FFFF and stray continuation
  // bytes. The last string states its length because it contains a NUL.
  const std::vector<std::string> textos = {
      "",
      "aé😀",
      "\xef\xbf\xbd",
      "next: JSON path error near '\xff'",
      "\xe2\x82",
      "\xe2\x82x",
      "\xf0\x9f\x98",
      "\xc0\xaf",
      "\xe0\x80\x80",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\x80\xbf",
      std::string("a\0\xfe", 3),
  };
  for (const std::string& t : textos) {
    SCOPED_TRACE(testing::PrintToString(t));
    // The library's dump throws on invalid UTF-8 by default, so the expected text is built from
    // the repaired string.
    const std::string bueno = utf8::reparar(t);
    EXPECT_EQ(json_puente::escribir(json(t)), json(bueno).dump());
    // Keys are repaired as well as values, also inside nested lists, and the members of an ordered
    // object keep their order.
    EXPECT_EQ(json_puente::escribir(ordered_json{{t, {t, 1}}, {"b", nullptr}}),
              ordered_json({{bueno, {bueno, 1}}, {"b", nullptr}}).dump());
    EXPECT_TRUE(utf8::valido(json_puente::escribir(json{{"e", t}})));
  }
}

}  // namespace
