// How the review reads a text: amounts, plain form, words, number words, links, sites, e-mail addresses, link keys,
// phone numbers and sentences; and the fast searches agree with the plain leftmost-first search of their patterns.
#include "src/respuesta/revision_final.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/patron.h"
#include "base/utf8.h"

namespace {

using revision_final::Importe;
using revision_final::Oracion;

// A failed search is reported here with its error and then read as an empty list, so the table
// goes on to its next case. The error is only read when the check fails, because the message of an
// EXPECT is not evaluated otherwise.
std::vector<Importe> importes(const std::string& t) {
  auto r = revision_final::importes(t);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(std::vector<Importe>{});
}

// What follows the last separator decides its meaning: "$1,50" has two digits after it and is 1.5,
// while "$1,500" has three and is 1500. In "$1.234,56" the dot groups thousands and the comma
// starts the decimals. A number needs a currency mark before or after it, and amounts come in the
// order of the text. Four hundred nines exceed what a double can hold, and they give no amount
// rather than an infinite one.
TEST(Importes, ReadAmountsWithTheirCurrencyAsTheBusinessWritesThem) {
  struct Caso {
    std::string texto;
    std::vector<Importe> esperado;
  } casos[] = {
      {"₡15 000", {{"CRC", 15000}}},
      {"₡15.000", {{"CRC", 15000}}},
      {"15.000 colones", {{"CRC", 15000}}},
      {"15 mil CRC", {{"CRC", 15000}}},
      {"₡15k", {{"CRC", 15000}}},
      {"$1,50", {{"USD", 1.5}}},
      {"$1,500", {{"USD", 1500}}},  // three digits after the last separator: thousands
      {"$1.234,56", {{"USD", 1234.56}}},
      {"US$ 20", {{"USD", 20}}},
      {"20 dólares", {{"USD", 20}}},
      {"20 de dolares", {{"USD", 20}}},
      {"20 DÓLARES", {{"USD", 20}}},
      {"€ 9,99", {{"EUR", 9.99}}},
      {"25 colones", {{"CRC", 25}}},
      {"¢25", {{"CRC", 25}}},
      {"25 col.", {}},  // "col." needs a word boundary after its dot
      {"25 col. y más", {}},
      {"15000", {}},  // no currency mark: no amount
      {"¥500", {{"JPY", 500}}},
      {"12,50 €", {{"EUR", 12.5}}},  // the euro sign after the number, as written in Europe
      {"1.200€ o 3 €uros", {{"EUR", 1200}, {"EUR", 3}}},
      {"500 CNY", {{"CNY", 500}}},
      {"£3 y 4 eur", {{"GBP", 3}, {"EUR", 4}}},
      {"**₡15 000**", {{"CRC", 15000}}},
      {"MXN 1 500 000", {{"MXN", 1500000}}},
      {"₡\u00a015\u202f000", {{"CRC", 15000}}},
      {"CRC15", {}},  // a code glued to its number has no word boundary after it
      {"usd 7 ó 3 usd", {{"USD", 7}, {"USD", 3}}},
      {"₡" + std::string(400, '9'), {}},  // too long for a number
      // A sign or code after the number, as price lists write it.
      {"8 200 ₡", {{"CRC", 8200}}},
      {"8.200 CRC", {{"CRC", 8200}}},
      {"45 €", {{"EUR", 45}}},
      {"8\u00a0200\u00a0₡", {{"CRC", 8200}}},
      {"8200₡ o 25 ¢", {{"CRC", 8200}, {"CRC", 25}}},
      {"500 g 8 200 ₡ y 1 kg 15 000 ₡", {{"CRC", 8200}, {"CRC", 15000}}},
      {"8 mil ₡", {{"CRC", 8000}}},
      // A sign glued to the digit after it leads that number: the number before it has no currency.
      {"500 ₡8 200", {{"CRC", 8200}}},
      {"500 ¢8 200", {{"CRC", 8200}}},
      {"45 €9", {{"EUR", 9}}},
      {"500 ₡\u0663", {}},  // glued to a digit of another script, which no amount reads
  };
  for (const Caso& c : casos) EXPECT_EQ(importes(c.texto), c.esperado) << c.texto;
}

// The marks go before the blanks are folded: "a * b" first leaves two spaces side by side, which
// then become one. Blanks at the ends shrink to one space but are not trimmed. A line feed stays
// and also keeps the blanks on its two sides apart, whereas U+0085 is folded like a space.
TEST(Plano, DropsEmphasisMarksAndFoldsWhiteSpaceRunsButNotLineBreaks) {
  struct Caso {
    std::string texto, plano;
  } casos[] = {
      {"**₡15 000**", "₡15 000"}, {"a\nb", "a\nb"}, {"  a \t\u00a0 b  ", " a b "}, {"a \n b", "a \n b"},
      {"_x_ ~y~ `z`", "x y z"},   {"a * b", "a b"}, {"a\u0085\u3000b", "a b"},
  };
  for (const Caso& c : casos) EXPECT_EQ(revision_final::plano(c.texto), c.plano) << c.texto;
}

// A word keeps its accents and letter case, and "½" counts as part of it. Number words are read
// from two to ten only. Letter case does not matter to them but accents do, so "dós" has no value,
// and neither has "dos." with its full stop: the text must be split into words first.
TEST(Palabras, SplitsAtWhatIsNeitherLetterNorDigitAndReadsNumberWords) {
  EXPECT_EQ(revision_final::palabras("dos."), (std::vector<std::string_view>{"dos"}));
  EXPECT_EQ(revision_final::palabras("¡Año 2024, ñandú½!"), (std::vector<std::string_view>{"Año", "2024", "ñandú½"}));
  EXPECT_EQ(revision_final::palabras(" -- "), std::vector<std::string_view>{});
  struct Caso {
    std::string palabra;
    std::optional<int> valor;
  } casos[] = {{"dos", 2},   {"DOS", 2},  {"Tres", 3},  {"cuatro", 4}, {"cinco", 5}, {"seis", 6},
               {"siete", 7}, {"ocho", 8}, {"nueve", 9}, {"diez", 10},  {"dos.", {}}, {"uno", {}},
               {"un", {}},   {"una", {}}, {"once", {}}, {"dós", {}},   {"", {}}};
  for (const Caso& c : casos) EXPECT_EQ(revision_final::en_letras(c.palabra), c.valor) << c.palabra;
}

std::vector<std::string> enlaces(const std::string& t) {
  auto r = revision_final::enlaces(t);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(std::vector<std::string>{});
}

// The results are grouped by kind, not by position: in the second case the address comes first
// although the site stands before it. The domain inside an address is not reported again as a
// site. A file name such as "menu.pdf" is no site by itself, but it may end the path of one.
// Punctuation after a link is left out of it.
TEST(Enlaces, FindsLinksThenAddressesThenBareSites) {
  struct Caso {
    std::string texto;
    std::vector<std::string> esperado;
  } casos[] = {
      {"Escribí a ventas@tienda.cr o mirá tienda.cr/catalogo hoy", {"ventas@tienda.cr", "tienda.cr/catalogo"}},
      {"tienda.cr/catalogo y ventas@tienda.cr", {"ventas@tienda.cr", "tienda.cr/catalogo"}},
      {"El menú: menu.pdf", {}},
      {"El menú: ejemplo.com/menu.pdf", {"ejemplo.com/menu.pdf"}},
      {"versión v2.0", {}},
      {"visitá ejemplo.com, gracias", {"ejemplo.com"}},
      {"(www.ejemplo.com)", {"www.ejemplo.com"}},
      {"Ver https://ejemplo.com/a?b=1) y HTTP://X.ORG «y» www.otro.net",
       {"https://ejemplo.com/a?b=1", "HTTP://X.ORG", "www.otro.net"}},
      {"https://a.com\n\n  b.org   c.net", {"https://a.com", "b.org", "c.net"}},
      {"sub_dominio.com /ruta.com @mano.com -guion.com", {}},
      {"dominio.com-x dominio.comx1", {}},
      {"café.cr y xn--caf-dma.cr", {"café.cr", "xn--caf-dma.cr"}},
      {"archivo.JPG foto.Png", {}},
      {"<b>ejemplo.com</b>", {"ejemplo.com"}},
      // A full stop without its space joins two sentences; a site may still stand before the join.
      {"Perfecto.Te esperamos", {}},
      {"Listo.Nos vemos.Gracias", {}},
      {"Entrá a tienda.cr.Te esperamos", {"tienda.cr"}},
      // A last label that is a top-level domain makes a site in any letter case.
      {"Visitá Tienda.Com hoy", {"Tienda.Com"}},
      {"Mirá MiTienda.Com/ofertas ya", {"MiTienda.Com/ofertas"}},
      {"Entrá a Tienda.Cr.Te esperamos", {"Tienda.Cr"}},
      {"TIENDA.COM y Tienda.com y www.Tienda.Com", {"TIENDA.COM", "Tienda.com", "www.Tienda.Com"}},
  };
  for (const Caso& c : casos) EXPECT_EQ(enlaces(c.texto), c.esperado) << c.texto;
}

TEST(ClaveEnlace, ReducesALinkToWhatMakesItTheSameLink) {
  struct Caso {
    std::string enlace, clave;
  } casos[] = {
      {"HTTPS://WWW.Ejemplo.com/carta/?utm_source=wa&mesa=4#arriba", "ejemplo.com/carta?mesa=4"},
      {"ejemplo.com/carta?mesa=4", "ejemplo.com/carta?mesa=4"},
      {"ejemplo.com/carta?mesa=4).", "ejemplo.com/carta?mesa=4"},
      {"https://https://www.www.a.com//", "a.com"},
      {"a.com/?&&utm_x=1&&b=2&utm_y", "a.com?b=2"},
      {"«a.com»", "«a.com"},
      {"a.com?!", "a.com"},
      {"http://", ""},
      {"", ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(revision_final::clave_enlace(c.enlace), c.clave) << c.enlace;
}

// As with the amounts, an error fails the test and counts as an empty list.
std::vector<std::string> telefonos(const std::string& t, bool estricto) {
  auto r = revision_final::telefonos_con(t, estricto);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(std::vector<std::string>{});
}

// Numbers come back as digits only. Strict mode drops seven digits and keeps eight, and it reads a
// first group of one to three digits followed by groups of three as thousands: "22.222.333" is
// left out, while "2222.222.333" starts with four digits and stays. A currency word or sign right
// beside the number also rules it out. Both modes refuse digits glued to letters, sixteen digits
// in a row and the number inside a link.
TEST(TelefonosCon, StrictModeLeavesOutPricesAmountsAndDates) {
  using V = std::vector<std::string>;
  struct Caso {
    std::string texto;
    V estricto, relajado;
  } casos[] = {
      {"+506 2222 3333", {"50622223333"}, {"50622223333"}},
      {"₡2 500 000", {}, {"2500000"}},
      {"2.500.000", {}, {"2500000"}},
      {"8888-8888", {"88888888"}, {"88888888"}},
      {"2222 3333", {"22223333"}, {"22223333"}},
      {"2024-05-12", {}, {"20240512"}},
      {"el 12-05-2024", {}, {"12052024"}},
      {"1234567", {}, {"1234567"}},
      {"12345678", {"12345678"}, {"12345678"}},
      {"ref12345678", {}, {}},
      {"12345678ab", {}, {}},
      {"(506) 2222-3333", {"50622223333"}, {"50622223333"}},
      {"2222.3333.44", {}, {"2222333344"}},  // a decimal-looking tail
      {"22 222 333", {}, {"22222333"}},      // thousands grouping with spaces
      {"2222 222 333", {"2222222333"}, {"2222222333"}},
      {"22.222.333", {}, {"22222333"}},
      {"2222.222.333", {"2222222333"}, {"2222222333"}},
      {"12345678 colones", {}, {"12345678"}},
      {"Son exactamente veinte mil colones 12345678", {}, {"12345678"}},  // only the text beside it counts
      {"12345678 dólares de ahora en adelante", {}, {"12345678"}},
      {"colones 12345678", {}, {"12345678"}},
      {"pesos12345678", {}, {}},
      {"sincolones 12345678", {"12345678"}, {"12345678"}},  // a word glued to letters is no currency
      {"12345678 colonesx", {"12345678"}, {"12345678"}},
      {"$ 12345678", {}, {"12345678"}},
      {"12345678$", {}, {"12345678"}},
      {"USD\u00a012345678", {}, {"12345678"}},
      {"https://wa.me/50688887777 o 8888 7777", {"88887777"}, {"88887777"}},
      {"1234567890123456", {}, {}},  // sixteen digits
      {"2222-3333 y 8888-9999", {"22223333", "88889999"}, {"22223333", "88889999"}},
      {"12345678 ₡", {}, {"12345678"}},
      {"¢ 12345678", {}, {"12345678"}},
      {"12345678¢", {}, {"12345678"}},
      // A sign glued to the next number is that number's: the phone number before it is still one.
      {"8888 7777 ₡5 000", {"88887777"}, {"88887777"}},
      {"88887777 $5", {"88887777"}, {"88887777"}},
  };
  // Each text goes through both modes, so a change meant for one of them shows up if it also moves
  // the other.
  for (const Caso& c : casos) {
    EXPECT_EQ(telefonos(c.texto, true), c.estricto) << c.texto;
    EXPECT_EQ(telefonos(c.texto, false), c.relajado) << c.texto;
  }
}

// An end mark splits only if blanks follow it and then a capital letter or an opening mark. So
// "2.5" and "pág. 3" stay whole, and a quote or bracket splits only with a capital behind it. A
// line feed splits wherever it stands: the blank in "Ok. \nBien" remains with the sentence, and a
// final line feed leaves an empty sentence after it.
TEST(Oraciones, SplitsAtSentenceEndsAndLineBreaksLosingNothing) {
  using V = std::vector<Oracion>;
  struct Caso {
    std::string texto;
    V esperado;
  } casos[] = {
      {"Hola. ¿Cómo estás?", {{"Hola.", " "}, {"¿Cómo estás?", ""}}},
      {"El precio es 2.5 millones", {{"El precio es 2.5 millones", ""}}},
      {"Ver pág. 3 del menú", {{"Ver pág. 3 del menú", ""}}},
      {"Listo.\n", {{"Listo.", "\n"}, {"", ""}}},
      {"Dijo. \"hola\"", {{"Dijo. \"hola\"", ""}}},
      {"Dijo. \"Hola\"", {{"Dijo.", " "}, {"\"Hola\"", ""}}},
      {"Listo! ¡Gracias!", {{"Listo!", " "}, {"¡Gracias!", ""}}},
      {"Listo… «Dale»", {{"Listo…", " "}, {"«Dale»", ""}}},
      {"Ok.  (Ver abajo)", {{"Ok.", "  "}, {"(Ver abajo)", ""}}},
      {"Ok. (ver abajo)", {{"Ok. (ver abajo)", ""}}},
      {"Ok? ¿", {{"Ok?", " "}, {"¿", ""}}},
      {"Ok. \t Éxito", {{"Ok.", " \t "}, {"Éxito", ""}}},
      {"Ok.\u00a0Ñu", {{"Ok.", "\u00a0"}, {"Ñu", ""}}},
      {"Ok. ", {{"Ok. ", ""}}},
      {"Ok. \nBien", {{"Ok. ", "\n"}, {"Bien", ""}}},
      {" Ok", {{" Ok", ""}}},
      {"", {{"", ""}}},
      {"a\n\nb", {{"a", "\n"}, {"", "\n"}, {"b", ""}}},
  };
  for (const Caso& c : casos) EXPECT_EQ(revision_final::oraciones(c.texto), c.esperado) << c.texto;
}

// Random text from pieces that the patterns care about, invalid bytes and other scripts included.
std::string azar_de(std::mt19937_64& azar, const std::vector<std::string>& piezas, std::size_t largo) {
  std::string s;
  for (std::size_t i = 0; i < largo; ++i) s += piezas[azar() % piezas.size()];
  return s;
}

TEST(Oraciones, ThePiecesOfAnyTextJoinBackIntoIt) {
  // "ǅ" is a titlecase letter, neither upper nor lower case, and the two byte strings are invalid
  // UTF-8, which has to come through unchanged.
  const std::vector<std::string> piezas = {"a", "B", "É", ".",  "!", "?",    "…",        " ", "\t", "\n", "\u00a0",
                                           "¡", "«", "¿", "\"", "(", "\xff", "\xe2\x80", "😀", "ǅ",  "3",  "\u0085"};
  std::mt19937_64 azar(5126);
  for (int vez = 0; vez < 30000; ++vez) {
    const std::string t = azar_de(azar, piezas, azar() % 30);
    const std::vector<Oracion> os = revision_final::oraciones(t);
    // Reading the last element of an empty vector is undefined, so the test must stop here if
    // there is none.
    ASSERT_FALSE(os.empty());
    EXPECT_TRUE(os.back().separador.empty());
    std::string junto;
    // Each separator belongs after its own sentence. The joined text must equal the input byte for
    // byte, so callers can change one sentence and put the rest back as it was.
    for (const Oracion& o : os) junto += o.texto + o.separador;
    EXPECT_EQ(junto, t);
  }
}

// The slow reference for the fast search: it runs the full pattern and copies its groups into the
// same type. The values are given by position, so their order here must follow the members of that
// type.
std::vector<revision_final::importe_re::Coincidencia> por_el_patron(const std::string& t) {
  const patron::Patron& r = revision_final::importe_re::R();
  std::vector<revision_final::importe_re::Coincidencia> lista;
  const auto ms = r.todas(t).value();
  for (const patron::Coincidencia& m : ms) {
    // Group 0 is the whole match and is there in every match, so it is dereferenced. The named
    // groups are passed on as they are, because one that took no part has no value, and that
    // absence is compared too.
    lista.push_back({*m.grupos[0], m.grupos[r.grupo("m1")], m.grupos[r.grupo("n1")], m.grupos[r.grupo("k1")],
                     m.grupos[r.grupo("n2")], m.grupos[r.grupo("k2")], m.grupos[r.grupo("m2")]});
  }
  return lista;
}

TEST(Importes, TheFastSearchFindsExactlyThePatternsMatches) {
  // Digits and separators alone, and whole thousands groups, so that chains of groups of every shape come up.
  const std::vector<std::string> piezas = {"1",       "2",      "0",      "5",    ",",    ".",    " ",       "\t",
                                           "\u00a0",  "\u202f", "\u2009", "k",    "mil",  "de",   "colones", "col.",
                                           "dólares", "CRC",    "usd",    "US$",  "$",    "₡",    "¢",       "€",
                                           "¥",       "a",      "x",      "\n",   "٣",    "_",    "\u0301",  "cAd",
                                           "MIL",     ",000",   ".000",   " 000", "0001", "12,5", "1 234"};
  std::mt19937_64 azar(5123);
  // Texts have 0 to 23 pieces, short enough for thirty thousand rounds and for a failing text to
  // be read by eye.
  for (int vez = 0; vez < 30000; ++vez) {
    const std::string t = azar_de(azar, piezas, azar() % 24);
    const auto rapido = revision_final::importe_re::todas(t);
    ASSERT_TRUE(rapido.has_value()) << rapido.error();
    // The whole lists are compared, so a missed match, an extra one or a group with other bounds
    // fails alike. ASSERT stops at the first text that differs instead of printing thousands.
    ASSERT_EQ(*rapido, por_el_patron(t)) << t;
  }
}

TEST(Enlaces, TheFastSearchesFindExactlyThePatternsMatches) {
  const std::vector<std::string> piezas = {"a",  "Z",   "7",  "-", ".", ".", "é", "www.", "xn--",   "/",
                                           "?",  "#",   "@",  "_", "+", " ", ",", "ñ",    "\u0301", "٣",
                                           "co", "com", "\n", "(", "«", "K", "ſ", "1",    "\u00a0"};
  // Only the span of the whole match is kept, since the fast searches for sites and addresses
  // return spans without groups.
  auto tramos = [](const patron::Patron& p, const std::string& t) {
    std::vector<patron::Tramo> v;
    const auto ms = p.todas(t).value();
    for (const auto& m : ms) v.push_back(*m.grupos[0]);
    return v;
  };
  std::mt19937_64 azar(5124);
  for (int vez = 0; vez < 30000; ++vez) {
    const std::string t = azar_de(azar, piezas, azar() % 24);
    // Both searches run on the same text, each against its own pattern. The result is checked for
    // an error before it is dereferenced.
    const auto sitios = revision_final::sitio_re::todas(t);
    ASSERT_TRUE(sitios.has_value()) << sitios.error();
    ASSERT_EQ(*sitios, tramos(revision_final::sitio_re::R(), t)) << t;
    const auto correos = revision_final::correo_re::todas(t);
    ASSERT_TRUE(correos.has_value()) << correos.error();
    // The spans must agree in place and order as well as in number, so a change to the pattern has
    // to be made in its fast search too.
    ASSERT_EQ(*correos, tramos(revision_final::correo_re::CORREO(), t)) << t;
  }
}

}  // namespace
