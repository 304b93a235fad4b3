// Unicode character data from ICU's root locale: properties, full lower-case mapping with and without context,
// canonical decomposition; the user's locale changes none of them.
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include "base/utf8.h"

namespace {

// The properties overlap, so callers must not treat them as exclusive: "Ⅻ" is alphabetic, numeric
// and upper case at once, while the title-case "ǅ" is alphabetic but not upper case.
TEST(Unicode, PropertiesFollowTheUnicodeDatabase) {
  struct Caso {
    char32_t cp;
    bool blanco, alfabetico, numerico, mayuscula, marca;
  } casos[] = {
      {U' ', true, false, false, false, false},   {0x85, true, false, false, false, false},
      {0xA0, true, false, false, false, false},   {0x200B, false, false, false, false, false},
      {0x3000, true, false, false, false, false}, {U'a', false, true, false, false, false},
      {U'Z', false, true, false, true, false},    {U'ñ', false, true, false, false, false},
      {U'Ñ', false, true, false, true, false},    {U'ª', false, true, false, false, false},
      {U'7', false, false, true, false, false},   {U'²', false, false, true, false, false},
      {U'Ⅻ', false, true, true, true, false},     {U'٣', false, false, true, false, false},
      {0x301, false, false, false, false, true},  {U'ǅ', false, true, false, false, false},
      {U'€', false, false, false, false, false},  {U'ℍ', false, true, false, true, false},
  };
  for (const Caso& c : casos) {
    // The cast to unsigned is needed for printing: C++20 deletes the stream operator for char32_t
    // on narrow streams. A failure then names the code point in hexadecimal.
    EXPECT_EQ(unicode::es_blanco(c.cp), c.blanco) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(unicode::es_alfabetico(c.cp), c.alfabetico) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(unicode::es_numerico(c.cp), c.numerico) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(unicode::es_mayuscula(c.cp), c.mayuscula) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(unicode::es_marca(c.cp), c.marca) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(Unicode, LowerCaseIsTheFullMappingAndNoLocaleChangesIt) {
  // A Turkish default locale would lower "I" to a dotless ı; the root locale never does.
  UErrorCode error = U_ZERO_ERROR;
  // This default belongs to the whole process, not to the test, so it is set back at the end. ICU
  // functions also do nothing when handed an error code that already holds a failure, hence the
  // check right after.
  uloc_setDefault("tr_TR", &error);
  ASSERT_TRUE(U_SUCCESS(error));
  struct Caso {
    std::string texto, minusculas;
  } casos[] = {
      {"IİÑÁ", "ii\u0307ñá"},
      {"ΟΔΟΣ ΣΟΣ", "οδος σος"},  // final sigma at each word's end, read in context
      {"Σ", "σ"},
      {"ǅ", "ǆ"},
      {"ẞ", "ß"},
      {"ABC", "abc"},
      {"a\xff", "a\uFFFD"},
  };
  for (const Caso& c : casos) EXPECT_EQ(utf8::minusculas(c.texto), c.minusculas) << c.texto;
  const unicode::Minuscula i = unicode::minuscula(U'İ');
  // The result is a buffer with a count, and just its first n entries are meaningful. Here n is 2:
  // "i" and the combining dot U+0307.
  EXPECT_EQ(std::u32string(i.cps.begin(), i.cps.begin() + i.n), U"i\u0307");
  // When the full mapping has several code points this keeps the first, so the combining dot of
  // "İ" is dropped. A character without a lower-case form, such as U+1F600 below, comes back
  // unchanged.
  EXPECT_EQ(unicode::primera_minuscula(U'İ'), U'i');
  EXPECT_EQ(unicode::primera_minuscula(U'Σ'), U'σ');  // one character alone has no context
  EXPECT_EQ(unicode::primera_minuscula(U'I'), U'i');
  EXPECT_EQ(unicode::primera_minuscula(0x1F600), 0x1F600u);
  // Just the letters A to Z are lowered: "B" and "C" change, while "Á" and "İ" keep their bytes.
  EXPECT_EQ(unicode::minusculas_ascii("ÁBC-İ"), "Ábc-İ");
  uloc_setDefault("en_US", &error);
}

// Lower case here is the Unicode property, which is wider than the lower-case letter category: the
// ordinal "ª" and the modifier "ʰ" have it too.
TEST(Unicode, LowercasePropertyAndFullUpperCaseMapping) {
  struct Propiedad {
    char32_t cp;
    bool minuscula;
  } propiedades[] = {
      {U'a', true}, {U'z', true},  {U'A', false}, {U'ñ', true},  {U'ß', true},   {U'ª', true},
      {U'ʰ', true}, {U'ǅ', false}, {U'7', false}, {U'_', false}, {0x301, false}, {U'ﬁ', true},
  };
  for (const Propiedad& p : propiedades) {
    EXPECT_EQ(unicode::es_minuscula(p.cp), p.minuscula) << std::hex << static_cast<unsigned>(p.cp);
  }
  // A Turkish default locale would raise "i" to a dotted İ; the root locale never does.
  UErrorCode error = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &error);
  ASSERT_TRUE(U_SUCCESS(error));
  struct Caso {
    // Upper-casing can lengthen the text, so no caller may assume equal sizes: "straße" has six
    // code points and "STRASSE" seven.
    std::u32string texto, mayusculas;
  } casos[] = {
      {U"ß", U"SS"},  {U"ŉ", U"ʼN"}, {U"ﬁ", U"FI"},           {U"ǰ", U"J\u030C"}, {U"i", U"I"},
      {U"ñá", U"ÑÁ"}, {U"ǆ", U"Ǆ"},  {U"straße", U"STRASSE"}, {U"7€", U"7€"},     {U"", U""},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(utf8::codificar(unicode::mayusculas(c.texto)), utf8::codificar(c.mayusculas)) << utf8::codificar(c.texto);
  }
  uloc_setDefault("en_US", &error);
}

TEST(Unicode, CanonicalDecompositionSplitsLettersFromTheirMarks) {
  EXPECT_EQ(unicode::descomposicion_canonica(U"ñá"), U"n\u0303a\u0301");
  // Hangul is split by arithmetic: U+D55C lies 10588 after U+AC00, and 10588 = 18*588 + 0*28 + 4,
  // which selects lead 18 (U+1112), vowel 0 (U+1161) and tail 4 (U+11AB).
  EXPECT_EQ(unicode::descomposicion_canonica(U"한"), U"\u1112\u1161\u11ab");
  EXPECT_EQ(unicode::descomposicion_canonica(U"ﬃ"), U"ﬃ");  // a compatibility form is not canonical
  EXPECT_EQ(unicode::descomposicion_canonica(U""), U"");
}

}  // namespace
