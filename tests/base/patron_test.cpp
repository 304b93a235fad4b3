// The regular-expression layer: Unicode classes, named groups, anchored and repeated searches, and the limits: a
// search that runs out of them is an error, never a silent "no match".
#include "base/patron.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using patron::Patron;
using patron::Sujeto;

std::vector<std::string> textos_patron(const Patron& p, const std::string& t) {
  std::vector<std::string> v;
  // The result is kept in a named variable because ranging straight over value() of a temporary
  // would leave the loop reading a destroyed object before C++23.
  const auto ms = p.todas(t).value();
  for (const auto& m : ms) v.emplace_back(*m.texto(t));
  return v;
}

TEST(Patron, FindsEveryMatchLeftmostFirstWithNamedGroups) {
  // "kg" stands before "k" because alternation takes the first branch that fits: with the order
  // reversed, "12kg" would match just "12k". The Arabic-Indic digits also show that \d is not
  // limited to ASCII here.
  const Patron p("prueba", "(?i)(?P<n>\\d+)\\s*(?P<u>kg|k)?");
  const std::string t = "3 K, 12kg y ٣٤ KG";
  EXPECT_EQ(textos_patron(p, t), (std::vector<std::string>{"3 K", "12kg", "٣٤ KG"}));
  const auto ms = p.todas(t).value();
  EXPECT_EQ(ms[1].texto(t, p.grupo("n")), "12");
  EXPECT_EQ(ms[1].texto(t, p.grupo("u")), "kg");
  const std::string s = "7";
  // An optional group that took no part in the match gives no value, which callers can tell apart
  // from an empty text.
  EXPECT_FALSE(p.todas(s).value()[0].texto(s, p.grupo("u")).has_value());
  EXPECT_THROW((void)p.grupo("nada"), std::logic_error);
  EXPECT_EQ(p.reemplazar("a1b22c", "#").value(), "a#b#c");
  EXPECT_TRUE(p.encuentra("x 5").value());
  EXPECT_FALSE(p.encuentra("xyz").value());
  EXPECT_TRUE(p.entero("5 kg").value());
  EXPECT_FALSE(p.entero("5 kg.").value());
}

TEST(Patron, EmptyMatchesMoveOneCharacterOn) {
  const Patron p("vacio", "x*");
  // Offsets are bytes: an empty match at 0, a step over the two bytes of "ñ", "xx" from 2 to 4, an
  // empty match before "a" at 4 and another at the end, 5. Stepping one byte would land inside
  // "ñ".
  EXPECT_EQ(textos_patron(p, "ñxxa"), (std::vector<std::string>{"", "xx", "", ""}));
  EXPECT_EQ(p.reemplazar("ñx", "-").value(), "-ñ--");
}

TEST(Patron, AnAnchoredSearchStartsThereButLooksBehind) {
  const Patron p("limite", "(?<![a-z])\\d+");
  const std::string t = "a12 34";
  const Sujeto s = *Sujeto::de(t);
  EXPECT_FALSE(p.en(s, 1).value().has_value());  // "a" before it
  EXPECT_FALSE(p.en(s, 3).value().has_value());  // a space is no digit: anchored, so no search further on
  EXPECT_EQ(p.en(s, 4).value()->inicio(), 4u);
  EXPECT_EQ(p.buscar(s, 1).value()->inicio(), 2u);  // "2" follows a digit
  // A start past the end of the text is an ordinary "no match", not an error.
  EXPECT_FALSE(p.buscar(s, 99).value().has_value());
}

TEST(Patron, TheWrittenOutClassesAreUnicodes) {
  const Patron blanco("blanco", "[" + std::string(patron::CLASE_BLANCO) + "]");
  const Patron palabra("palabra", "[" + std::string(patron::CLASE_PALABRA) + "]+");
  EXPECT_TRUE(blanco.entero("\u0085").value());  // PCRE2's own \s misses it
  EXPECT_TRUE(blanco.entero("\u3000").value());
  EXPECT_FALSE(blanco.entero("\u200b").value());
  EXPECT_TRUE(palabra.entero("ña\u0301_٣Ⅻ").value());
  EXPECT_FALSE(palabra.entero("²").value());  // No is not a word character
}

TEST(Patron, RunningOutOfTheLimitIsAnErrorAndBadInputIsRefused) {
  const Patron p("catastrofe", "(a+)+$");
  // Forty letters can be split among the repetitions of the group in 2^39 ways, and each fails at
  // "!", so backtracking exhausts the limit long before it can answer.
  const std::string a = std::string(40, 'a') + "!";
  const auto r = p.encuentra(a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "patrón catastrofe: se agotó el límite de búsqueda");
  EXPECT_FALSE(p.todas(a).has_value());
  EXPECT_FALSE(p.reemplazar(a, "").has_value());
  const auto malo = p.encuentra("a\xff");
  ASSERT_FALSE(malo.has_value());
  EXPECT_EQ(malo.error(), "patrón catastrofe: el texto no es UTF-8 válido");
  EXPECT_THROW(Patron("roto", "(a"), std::logic_error);
}

TEST(Patron, OnePatternServesManyThreadsAtOnce) {
  static const Patron p("hilos", "(?P<d>\\d{3})-(?P<e>\\d{4})");
  std::vector<std::thread> hilos;
  // The vector has its full size before any thread starts and each thread writes its own element,
  // so the counters need neither a lock nor atomics. They are read after the joins.
  std::vector<int> aciertos(6, 0);
  for (int h = 0; h < 6; ++h) {
    hilos.emplace_back([h, &aciertos] {
      const std::string t = "tel " + std::to_string(100 + h) + "-" + std::to_string(1000 + h) + " y 999-0000";
      for (int k = 0; k < 2000; ++k) {
        const auto ms = p.todas(t).value();
        if (ms.size() == 2 && ms[0].texto(t, p.grupo("e")) == std::to_string(1000 + h)) ++aciertos[h];
      }
    });
  }
  for (auto& h : hilos) h.join();
  for (int a : aciertos) EXPECT_EQ(a, 2000);
}

TEST(Patron, ALongLinearMatchStaysWithinTheLimits) {
  // One repetition per character over a megabyte: the JIT stack and the match limit must both hold it.
  const Patron p("largo", "(?:[0-9]+[ .])*[0-9]+");
  std::string t;
  while (t.size() < (1u << 20)) t += "12 3.";
  // The closing digit lets the last [0-9]+ reach the end. Without it the match would stop before
  // the final dot and fin() would fall one short of the size.
  t += "4";
  const auto ms = p.todas(t);
  ASSERT_TRUE(ms.has_value()) << ms.error();
  ASSERT_EQ(ms->size(), 1u);
  EXPECT_EQ((*ms)[0].fin(), t.size());
}

}  // namespace
