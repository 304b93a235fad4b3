// The one UTF-8 decoder and the helpers on it: every invalid sequence reads as one U+FFFD (maximal subpart), and
// the trim and the cut give text back repaired the same way.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr char32_t REEMPLAZO = 0xFFFD;
const std::string FFFD = "\xef\xbf\xbd";
const std::string FF = "\xff";  // a byte that never occurs in UTF-8

TEST(Utf8Decodificar, ReadsEachInvalidSequenceAsOneReplacement) {
  struct Caso {
    std::string texto;
    std::u32string cps;
  } casos[] = {
      {"", U""},
      {"aé😀", U"aé😀"},
      {FFFD, {REEMPLAZO}},  // a real U+FFFD is valid text
      {"a" + FF + "b", {U'a', REEMPLAZO, U'b'}},
      {"\xe2\x82", {REEMPLAZO}},                            // a cut-off three-byte character: one replacement
      {"\xe2\x82x", {REEMPLAZO, U'x'}},                     // the byte that broke it is read again
      {"\xf0\x9f\x98", {REEMPLAZO}},                        // a cut-off four-byte character
      {"\xc0\xaf", {REEMPLAZO, REEMPLAZO}},                 // overlong lead byte
      {"\xe0\x80\x80", {REEMPLAZO, REEMPLAZO, REEMPLAZO}},  // overlong three-byte form
      {"\xed\xa0\x80", {REEMPLAZO, REEMPLAZO, REEMPLAZO}},  // a surrogate
      {"\xf4\x90\x80\x80", {REEMPLAZO, REEMPLAZO, REEMPLAZO, REEMPLAZO}},  // above U+10FFFF
      {"\x80\x80", {REEMPLAZO, REEMPLAZO}},                                // lone continuation bytes
  };
  for (const auto& c : casos) {
    const std::u32string cps = utf8::decodificar(c.texto);
    EXPECT_EQ(cps, c.cps) << testing::PrintToString(c.texto);
    // Repairing, validating and stepping all read the text the same way.
    EXPECT_EQ(utf8::reparar(c.texto), utf8::codificar(cps)) << testing::PrintToString(c.texto);
    EXPECT_EQ(utf8::valido(c.texto), utf8::reparar(c.texto) == c.texto) << testing::PrintToString(c.texto);
    std::u32string paso;
    for (std::size_t i = 0; i < c.texto.size();) paso += utf8::siguiente(c.texto, i);
    EXPECT_EQ(paso, cps) << testing::PrintToString(c.texto);
  }
  EXPECT_TRUE(utf8::valido("aé😀" + FFFD));
  EXPECT_FALSE(utf8::valido("a" + FF));
}

TEST(Utf8Cortar, KeepsTheFirstCodePointsAndRepairsWhatItKeeps) {
  struct Caso {
    std::string texto;
    std::size_t caracteres;
    std::string esperado;
  } casos[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 5, "abc"},
      {"ñandú", 3, "ñan"},
      {"😀x", 1, "😀"},
      {"a" + FF + "b", 2, "a" + FFFD},
      {"a" + FF + "b", 5, "a" + FFFD + "b"},
      {"\xe2\x82x", 1, FFFD},             // a cut-off character counts as one
      {"\xed\xa0\x80z", 2, FFFD + FFFD},  // a surrogate counts as three
      {"abc" + FF, 3, "abc"},             // damage past the cut is not kept
  };
  for (const auto& c : casos) {
    EXPECT_EQ(utf8::cortar(c.texto, c.caracteres), c.esperado)
        << testing::PrintToString(c.texto) << " " << c.caracteres;
    // What a cut of the whole length keeps is exactly as long as the count says.
    EXPECT_EQ(utf8::cortar(c.texto, utf8::caracteres(c.texto)), utf8::reparar(c.texto));
  }
  EXPECT_EQ(utf8::caracteres("ñandú😀"), 6u);
  EXPECT_EQ(utf8::caracteres("\xed\xa0\x80z"), 4u);
  EXPECT_EQ(utf8::caracteres(""), 0u);
}

TEST(Utf8Recortar, RemovesUnicodeWhiteSpaceAndRepairsWhatItKeeps) {
  struct Caso {
    std::string texto, esperado;
  } casos[] = {
      {"", ""},
      {" \t\n ", ""},
      {"  a b \t", "a b"},
      {"\u00a0\u3000x\u2029", "x"},
      {"x\u200b", "x\u200b"},  // zero-width space is not white space
      {" " + FF + " ", FFFD},
      {FF + "a", FFFD + "a"},  // nothing to trim, but still repaired
  };
  for (const auto& c : casos) EXPECT_EQ(utf8::recortar(c.texto), c.esperado) << testing::PrintToString(c.texto);
}

TEST(Utf8SinBlancosAlFinal, RemovesOnlyTrailingUnicodeWhiteSpaceAndLeavesTheRestAsItIs) {
  struct Caso {
    std::string texto, esperado;
  } casos[] = {
      {"", ""},
      {" \t\n ", ""},
      {"  a b \t", "  a b"},
      {"x\u00a0\u3000\u2029", "x"},
      {"x\u200b", "x\u200b"},
      {"a" + FF + " ", "a" + FF},  // an invalid byte is not white space and is kept, not repaired
  };
  for (const auto& c : casos) {
    EXPECT_EQ(utf8::sin_blancos_al_final(c.texto), c.esperado) << testing::PrintToString(c.texto);
  }
}

TEST(Utf8EscapesJson, HalfSurrogatePairsReadAsReplacementsAndNothingElseChanges) {
  struct Caso {
    std::string json;
    std::string esperado;  // the repaired text; the parsed string must then be valid UTF-8
  } casos[] = {
      {R"(["a\ud800b"])", R"(["a\ufffdb"])"},                      // a lone high half
      {R"(["\uDC00"])", R"(["\ufffd"])"},                          // a lone low half, capital digits
      {R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])"},  // the second high half has its pair
      {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},              // a whole pair stays
      {R"(["x\ud800"])", R"(["x\ufffd"])"},                        // cut by the end of the string
      {R"(["\ud800\n"])", R"(["\ufffd\n"])"},
      {R"(["\\ud800"])", R"(["\\ud800"])"},                        // an escaped backslash, then plain letters
      {R"({"\ud800": "\"\udfff"})", R"({"\ufffd": "\"\ufffd"})"},  // names too; an escaped quote stays inside
      {R"(["\u00e9\u12"])", R"(["\u00e9\u12"])"},                  // broken escapes are the parser's to refuse
  };
  for (const auto& c : casos) {
    const std::string r = utf8::reparar_escapes_json(c.json);
    EXPECT_EQ(r, c.esperado) << c.json;
    const auto j = nlohmann::json::parse(r, nullptr, false);
    if (c.esperado.find("\\u12\"") != std::string::npos) {
      EXPECT_TRUE(j.is_discarded()) << c.json;
    } else {
      ASSERT_FALSE(j.is_discarded()) << c.json;
      EXPECT_TRUE(utf8::valido(j.dump())) << c.json;
    }
  }
}

}  // namespace
