// The pure parts of follow-up permissions and identities: the permission block taken out of a reply, a customer's
// yes, a request not to be written to, numbers and ids of a person, their matching, and the test bench's completion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/habilidades/pedido.h"
#include "src/seguimiento/identidad.h"
#include "src/seguimiento/permisos.h"

namespace {

using crm_seguimiento::Identidad;

const std::string BLOQUE_SI = R"([SEGUIMIENTO_PERMISO]{"permiso":"si"}[/SEGUIMIENTO_PERMISO])";

// An empty permiso means that no block decided anything, which differs from false, an explicit no.
struct CasoPermiso {
  std::string nombre;
  std::string entrada;
  std::string texto;
  std::optional<bool> permiso;
};

// Covers both results of the splitter together, since a block can be removed from the text and
// still decide nothing.
TEST(SepararPermiso, TakesTheBlocksOutAndKeepsTheFirstDecision) {
  // One character over the 400 limit by itself, so the block that holds it is too long whatever
  // else it contains.
  const std::string largo = std::string(401, 'x');
  // Removing a block leaves the blanks around it: "A [block] B" becomes "A  B" with two spaces,
  // while blanks at the end of the text or of a line go. In the long case the body says "si" but
  // is not read, so the permission stays empty. The first case has the same line breaks as the
  // last one, yet keeps them, because tidying starts only when the tag word is present.
  const std::vector<CasoPermiso> casos = {
      {"no tag word: byte for byte", "  Hola \r\n\n\n\nchau  ", "  Hola \r\n\n\n\nchau  ", std::nullopt},
      {"a yes after a blank line", "Te escribo mañana.\n\n" + BLOQUE_SI, "Te escribo mañana.", true},
      {"upper-case SÍ", R"(Listo [SEGUIMIENTO_PERMISO]{"permiso":"SÍ"}[/SEGUIMIENTO_PERMISO])", "Listo", true},
      {"Yes between blanks", R"(Ok [SEGUIMIENTO_PERMISO]{"permiso":" Yes "}[/SEGUIMIENTO_PERMISO])", "Ok", true},
      {"maybe decides nothing", R"(Ok [SEGUIMIENTO_PERMISO]{"permiso":"maybe"}[/SEGUIMIENTO_PERMISO])", "Ok",
       std::nullopt},
      {"a non-string permiso", R"(Ok [SEGUIMIENTO_PERMISO]{"permiso":1}[/SEGUIMIENTO_PERMISO])", "Ok", std::nullopt},
      {"a broken object, then a no",
       R"(A [SEGUIMIENTO_PERMISO]{"permiso":}[/SEGUIMIENTO_PERMISO] B [SEGUIMIENTO_PERMISO]{"permiso":"no"}[/SEGUIMIENTO_PERMISO])",
       "A  B", false},
      {"the first deciding block wins",
       "x " + BLOQUE_SI + R"([SEGUIMIENTO_PERMISO]{"permiso":"no"}[/SEGUIMIENTO_PERMISO])", "x", true},
      {"lower-case tags with blanks", R"(Hola [ seguimiento_permiso ]{"permiso":"no"}[ / Seguimiento_Permiso ])",
       "Hola", false},
      {"over 400 characters: the tags and the first brace run go",
       "A [SEGUIMIENTO_PERMISO]{\"permiso\":\"si\",\"x\":\"" + largo + "\"} resto [/SEGUIMIENTO_PERMISO] fin",
       "A  resto  fin", std::nullopt},
      {"an unclosed brace goes to the end of its line", "A [SEGUIMIENTO_PERMISO] {\"permiso\nB", "A\nB", std::nullopt},
      {"the bare word stays but the lines are tidied", "Uso SEGUIMIENTO_PERMISO  \r\n\n\n\nfin  ",
       "Uso SEGUIMIENTO_PERMISO\n\nfin", std::nullopt},
  };
  for (const auto& c : casos) {
    const auto [texto, permiso] = crm_seguimiento::separar_permiso(c.entrada);
    EXPECT_EQ(texto, c.texto) << c.nombre;
    EXPECT_EQ(permiso, c.permiso) << c.nombre;
  }
}

// A false yes would open the door to unwanted messages, so doubt counts as no: "sí, pero espera"
// and "si no es molestia" both open with a yes word and are still refused.
TEST(EsUnSi, AnOpeningYesCountsUnlessARefusalAppearsAnywhere) {
  // Words are compared whole, so "okey dokey" passes and "oki" does not. Chinese has no blanks
  // between words: "确认" is a yes, while "不确认" contains it and is a no. Leading blanks are skipped,
  // and a text of blanks alone is not a yes.
  const std::vector<std::pair<std::string, bool>> casos = {
      {"", false},
      {"   ", false},
      {"Sí, claro", true},
      {"ok", true},
      {"  Claro que sí", true},
      {"sí, pero espera", false},
      {"si no es molestia", false},
      {"no", false},
      {"sí, no me escribas más", false},
      {"确认", true},
      {"不确认", false},
      {"好的，谢谢", true},
      {"¿cuánto cuesta?", false},
      {"okey dokey", true},
      {"oki", false},
      {"Está bien, stop", false},
  };
  for (const auto& [texto, si] : casos) EXPECT_EQ(crm_seguimiento::es_un_si(texto), si) << texto;
}

TEST(EsPedidoDeNoEscribir, RecognisesRequestsInFiveLanguagesAndOnlyShortOnes) {
  // "Stop" counts alone or at the end, but "stop by tomorrow" does not. The two long cases bracket
  // the length limit: 390 letters plus the 15 characters of " no me escribas" make 405 and are
  // ignored, while 380 plus 15 make 395 and are recognised. The stray byte in the last case must
  // not hide the request before it.
  const std::vector<std::pair<std::string, bool>> casos = {
      {"No me escribas más", true},
      {"no   me\nescriban", true},
      {"dejen de escribirme", true},
      {"Stop", true},
      {"ok stop  ", true},
      {"stop by tomorrow", false},
      {"please stop texting me", true},
      {"UNSUBSCRIBE", true},
      {"non scrivermi", true},
      {"ne m'écrivez plus", true},
      {"不要联系我", true},
      {"gracias, hasta mañana", false},
      {"", false},
      {std::string(390, 'a') + " no me escribas", false},
      {std::string(380, 'a') + " no me escribas", true},
      {"no me escribas \xff", true},
  };
  for (const auto& [texto, pedido] : casos) {
    // The label is cut to 60 bytes so that a failing long case does not flood the output.
    EXPECT_EQ(crm_seguimiento::es_pedido_de_no_escribir(texto), pedido) << texto.substr(0, 60);
  }
}

TEST(IdentidadSumarNumero, KeepsNumbersOfEightDigitsOrMoreAndIdsOfOtherDomains) {
  struct Caso {
    std::string texto;
    std::vector<std::string> numeros;
    std::vector<std::string> jids;
  };
  // Digits are kept and the rest dropped, so the first case gives one number of 15 digits; its two
  // adjacent literals are a single string. For WhatsApp number domains the part after ":" is
  // dropped, and a short number such as 555 gives neither number nor id. Other domains give a
  // lower-case id, provided that both sides of the @ have text.
  const std::vector<Caso> casos = {
      {"+54 9 11 5555-0000 12",
       {"5491155550000"
        "12"},
       {}},
      {"+549 11 5555-0000", {"5491155550000"}, {}},
      {"5555000", {}, {}},
      {"5491155550000:7@s.whatsapp.net", {"5491155550000"}, {}},
      {"5491155550000@c.us", {"5491155550000"}, {}},
      {"123456789@LID", {}, {"123456789@lid"}},
      {"@lid", {}, {}},
      {"abc@", {}, {}},
      {" Ana@Example.com ", {}, {"ana@example.com"}},
      {"555@s.whatsapp.net", {}, {}},
  };
  for (const auto& c : casos) {
    // A new identity for each case, because sumar_numero adds to the lists and earlier results
    // would otherwise stay in them.
    Identidad i;
    i.sumar_numero(c.texto);
    EXPECT_EQ(i.numeros, c.numeros) << c.texto;
    EXPECT_EQ(i.jids, c.jids) << c.texto;
    // Even a text that looks like an e-mail goes to jids when it arrives through sumar_numero;
    // only the call used decides the list.
    EXPECT_TRUE(i.correos.empty()) << c.texto;
  }
  Identidad correo;
  // A blank e-mail adds nothing, so the list holds one entry after two calls.
  correo.sumar_correo("  ");
  correo.sumar_correo(" Ana@Example.COM ");
  EXPECT_EQ(correo.correos, std::vector<std::string>{"ana@example.com"});
}

TEST(IdentidadCoincide, NumbersMatchBySuffixAndTheRestByEquality) {
  // The order is numbers, e-mails, ids, the order in which the fields of Identidad are initialised
  // here; changing it there would silently change what these cases test.
  const auto con = [](std::vector<std::string> n, std::vector<std::string> c = {}, std::vector<std::string> j = {}) {
    return Identidad{std::move(n), std::move(c), std::move(j)};
  };
  struct Caso {
    std::string nombre;
    Identidad a;
    Identidad b;
    bool coincide;
  };
  // The shorter number must have at least eight digits and end the longer one: "91155550000" ends
  // "5491155550000". Seven digits fail even when equal. One shared e-mail is enough, whatever else
  // the lists hold, and the same text in two different lists does not match.
  const std::vector<Caso> casos = {
      {"thirteen digits and the eleven that end them", con({"5491155550000"}), con({"91155550000"}), true},
      {"eight digits behind a leading zero", con({"12345678"}), con({"012345678"}), true},
      {"seven digits never match", con({"5550000"}), con({"5550000"}), false},
      {"different numbers", con({"12345678"}), con({"12345679"}), false},
      {"equal e-mails", con({}, {"a@b.c"}), con({}, {"a@b.c", "z@y.x"}), true},
      {"different e-mails", con({}, {"a@b.c"}), con({}, {"a@b.co"}), false},
      {"equal ids", con({}, {}, {"1@lid"}), con({}, {}, {"1@lid"}), true},
      {"an e-mail never matches an id", con({}, {"1@lid"}), con({}, {}, {"1@lid"}), false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Identidad::coincide(c.a, c.b), c.coincide) << c.nombre;
    // The suffix rule depends on which number is shorter, so each case is also run the other way
    // round.
    EXPECT_EQ(Identidad::coincide(c.b, c.a), c.coincide) << c.nombre << " (swapped)";
  }
}

TEST(IdentidadDeContacto, NormalisesTheFourColumnsAndGivesTheKeysInOrder) {
  const auto i = Identidad::de_contacto({{"phone", "+54 9 11 5555-0000"},
                                         {"whatsapp", nullptr},
                                         {"jid", "5491155550000@s.whatsapp.net"},
                                         {"email", " B@x.org "}});
  // phone and jid reduce to the same number and give one key, not two. The null whatsapp adds
  // nothing, and no "jid:" key appears because that jid was read as a number.
  EXPECT_EQ(i.claves(), (std::vector<std::string>{"tel:5491155550000", "correo:b@x.org"}));
  // Filling the lists directly skips the sumar methods, so they hold a duplicate and are unsorted.
  // normal() has to sort each list and drop repeats before claves() puts numbers first, then
  // e-mails, then ids.
  Identidad j{{"22222222", "11111111", "22222222"}, {"b", "a"}, {"z@lid"}};
  EXPECT_EQ(j.normal().claves(),
            (std::vector<std::string>{"tel:11111111", "tel:22222222", "correo:a", "correo:b", "jid:z@lid"}));
}

TEST(CompletarNegativa, AStopRequestReplacesTheFollowUpRequestsWithOneNo) {
  using habilidades::Pedido;
  // The two follow-up requests, one with a yes and one empty, show that a stop request replaces
  // them all, while the CRM request must survive with its data.
  std::vector<Pedido> pedidos = {
      {"crm", {{"motivo", "precio"}}}, {"seguimiento", {{"permiso", "si"}}}, {"seguimiento", {}}};
  const auto sin_cambio = pedidos;
  crm_seguimiento::completar_negativa("gracias", pedidos);
  // An ordinary message must leave even the yes and the empty request as they were, hence the copy
  // taken before the call.
  EXPECT_EQ(pedidos, sin_cambio);
  crm_seguimiento::completar_negativa("no me escriban", pedidos);
  EXPECT_EQ(pedidos, (std::vector<Pedido>{{"crm", {{"motivo", "precio"}}}, {"seguimiento", {{"permiso", "no"}}}}));
}

}  // namespace
