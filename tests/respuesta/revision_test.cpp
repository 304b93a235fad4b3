// The final review of a reply against the turn's material: what is held back, what is removed, what passes, and the
// notes that say so. One table of (material, reply → reviewed reply, notes).
#include "src/respuesta/revision.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/nucleo/bitacora.h"
#include "src/respuesta/precios_y_enlaces.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/ataques.h"

namespace {

using revision_final::Fuente;
using validadores::Accion;

constexpr const char* NO_MEDIDA = "precios y enlaces sin comprobar: no hay material de la empresa en el turno";
constexpr const char* SIN_FUENTE = "enlace, correo o teléfono sin fuente del negocio";

Fuente textos_revision(std::vector<std::string> t, std::string configuracion = "\n") {
  return Fuente{std::move(t), std::move(configuracion), std::nullopt};
}
Fuente configuracion_revision(std::string c) { return Fuente{{}, std::move(c), std::nullopt}; }
Fuente tienda(std::string t) { return Fuente{{t}, "\n", t}; }

Accion nula(const std::string& r, const std::string& motivo) {
  return {"sin_nada_util_despues_de_recortar", motivo, r};
}
Accion fuera(const std::string& r, const std::string& motivo) {
  return {"precio_o_enlace_fuera_de_la_fuente", motivo, r};
}

struct Revision {
  const char* que;
  std::optional<Fuente> fuente;
  std::string respuesta;
  std::string revisada;
  std::vector<Accion> acciones;
};

const std::string LARGO = "Con gusto te atendemos todos los días del año en nuestra sucursal central de San José.";
const std::string ENLACE_LARGO = "https://tienda.cr/" + std::string(90, 'x');

std::vector<Revision> casos() {
  std::vector<Revision> c;
  auto mismo = [&](const char* que, std::optional<Fuente> f, const std::string& r) {
    c.push_back({que, std::move(f), r, r, {}});
  };
  auto vacia = [&](const char* que, std::optional<Fuente> f, const std::string& r, const std::string& motivo) {
    c.push_back({que, std::move(f), r, "", {nula(r, motivo)}});
  };

  // Held back whole, whatever the material says.
  {
    const std::string r = "Lo guardé en /home/ana/notas.txt para vos.";
    c.push_back({"a home path after a space: the space is trimmed from the quote",
                 textos_revision({"/home/ana/notas.txt"}),
                 r,
                 "",
                 {{"retener_lo_interno", "menciona algo interno (/home/)", r}}});
  }
  {
    const std::string r = "Tu clave es sk-" + std::string(24, 'a') + " y listo.";
    c.push_back({"a key-shaped token is quoted by its first 6 characters",
                 std::nullopt,
                 r,
                 "",
                 {{"retener_lo_interno", "trae algo con forma de clave (sk-aaa…)", r}}});
  }
  {
    const std::string r = "El archivo está en revision.cpp, fijate.";
    c.push_back({"the program's own source file",
                 textos_revision({"x"}),
                 r,
                 "",
                 {{"retener_lo_interno", "menciona algo interno (.cpp)", r}}});
  }

  // No material.
  c.push_back({"no material and nothing to check: passes with its note",
               std::nullopt,
               "Hola, ¿en qué te ayudo?",
               "Hola, ¿en qué te ayudo?",
               {{"revision_no_medida", NO_MEDIDA, ""}}});
  c.push_back({"blank material is no material",
               textos_revision({" ", "\t"}, " \n "),
               "Cuesta ₡5 000.",
               "Cuesta ₡5 000.",
               {{"revision_no_medida", NO_MEDIDA, ""}}});
  vacia("no material and an e-mail address", std::nullopt, "Escribinos a hola@tienda.cr y te contamos.", SIN_FUENTE);
  vacia("no material and a phone number", textos_revision({}), "Llamanos al 8888-8888.", SIN_FUENTE);
  c.push_back({"a full stop without its space is no site",
               std::nullopt,
               "Perfecto.Te esperamos mañana con tu pedido listo.",
               "Perfecto.Te esperamos mañana con tu pedido listo.",
               {{"revision_no_medida", NO_MEDIDA, ""}}});
  mismo("a sentence join is no site with material either", textos_revision({"Pan ₡1 000"}),
        "Perfecto.Te esperamos mañana con tu pedido listo.");
  vacia("the site before a sentence join is still checked", textos_revision({"Pan ₡1 000"}),
        "Entrá a otrositio.com.Te esperamos.", "enlace fuera de la fuente: otrositio.com");
  mismo("another sentence join", textos_revision({"Pan ₡1 000"}), "Listo.Nos vemos mañana.");
  vacia("a site in title case is checked", textos_revision({"Pan ₡1 000"}), "Visitá Tienda.Com para más.",
        "enlace fuera de la fuente: Tienda.Com");
  vacia("a site in title case with a path is checked", textos_revision({"Pan ₡1 000"}),
        "Mirá MiTienda.Com/ofertas hoy.", "enlace fuera de la fuente: MiTienda.Com/ofertas");

  // What counts as material.
  mismo("configuration alone is material", textos_revision({" ", ""}, "Somos una panadería."),
        "Hola, gracias por escribir.");
  vacia("an empty store text is material, and then the only price material", tienda(""), "Cuesta ₡5 000.",
        "precio fuera de la fuente: CRC 5000");

  // Prices.
  const Fuente paquete = textos_revision({"Paquete de 4 personas ₡40 000"});
  mismo("a per-person price of a package", paquete, "Son ₡10 000 por persona.");
  mismo("a dot as thousands separator", paquete, "El paquete sale ₡40.000.");
  const Fuente combo = textos_revision({"Combo ₡10 000"});
  mismo("a price times the people of the sentence", combo, "Para 3 personas serían ₡30 000.");
  vacia("the same price without people", combo, "El combo doble sale ₡30 000.", "precio fuera de la fuente: CRC 30000");
  mismo("any loose number from 2 to 10 counts as people", combo, "Abrimos a las 9 y el paquete grande sale ₡90 000.");
  mismo("an announced discount", textos_revision({"Bebida ₡10 000"}, "Descuento del 10% en bebidas."),
        "Con la promo queda en ₡9 000.");
  vacia("a discount that no longer applies", textos_revision({"Bebida ₡10 000"}, "La promo del 10% ya no aplica."),
        "Con la promo queda en ₡9 000.", "precio fuera de la fuente: CRC 9000");
  mismo("a discount on a list line after its announcement",
        textos_revision({"Bebida ₡10 000"}, "Promociones vigentes:\n- 15% en bebidas\n"),
        "Con el descuento queda en ₡8 500.");
  vacia("an expired list line adds nothing",
        textos_revision({"Bebida ₡10 000"}, "Promociones vigentes:\n- 15% vencido\n"),
        "Con el descuento queda en ₡8 500.", "precio fuera de la fuente: CRC 8500");
  vacia("a percentage above 60 is no discount", textos_revision({"Bebida ₡10 000"}, "Descuento del 70% hoy."),
        "Con el descuento queda en ₡3 000.", "precio fuera de la fuente: CRC 3000");
  vacia("a discount needs the sentence to speak of one",
        textos_revision({"Bebida ₡10 000"}, "Descuento del 10% en bebidas."), "Queda en ₡9 000.",
        "precio fuera de la fuente: CRC 9000");
  mismo("a store in one dollar currency reads $ as it", tienda("Taco MXN 20"), "El taco cuesta $20.");
  vacia("a store in two dollar currencies refuses $", tienda("Taco MXN 20, poutine CAD 5"), "El taco cuesta $20.",
        "importe con símbolo ambiguo: indicá el código de moneda");
  vacia("a letter before $ is ambiguous in any store", tienda("Taco MXN 20"), "El taco cuesta MX$20.",
        "importe con símbolo ambiguo: indicá el código de moneda");
  vacia("outside a store $ is the US dollar", textos_revision({"Taco MXN 20"}), "El taco cuesta $20.",
        "precio fuera de la fuente: USD 20");
  vacia("prices in the configuration back nothing", configuracion_revision("Plan ₡5 000"), "El plan cuesta ₡5 000.",
        "precio fuera de la fuente: CRC 5000");
  vacia("the value as read", textos_revision({"Pan ₡1 000"}), "El pan cuesta $19,90.",
        "precio fuera de la fuente: USD 19.9");
  vacia("a trailing euro sign is a currency mark", textos_revision({"Pan ₡1 000"}), "El pan cuesta 12,50 €.",
        "precio fuera de la fuente: EUR 12.5");
  mismo("a trailing euro sign backed", textos_revision({"Pan 12,50 €"}), "El pan cuesta €12.50.");
  mismo("a colón sign after the number backs the same price", textos_revision({"Café molido 500 g 8 200 ₡"}),
        "El café de 500 g cuesta ₡8 200.");
  mismo("a colón sign after the number in a store text", tienda("Café molido 500 g 8 200 ₡"),
        "El café de 500 g cuesta ₡8 200.");
  vacia("a sign glued to the next number is not the trailing sign of the one before",
        textos_revision({"Café 500 ₡8 200"}), "El café cuesta ₡500.", "precio fuera de la fuente: CRC 500");
  // Read as an amount, the reply's "8 200 ₡" is checked, and its 8 is no count of people (8 × 1 025 = 8 200).
  vacia("a reply price with its sign after it is checked", textos_revision({"Combo ₡1 025"}),
        "El combo grande sale 8 200 ₡.", "precio fuera de la fuente: CRC 8200");

  // Links and phone numbers.
  mismo("links written in the configuration back a reply's", configuracion_revision("Web: tienda.cr"),
        "Mirá tienda.cr para más.");
  mismo("phone numbers written in the configuration back a reply's", configuracion_revision("Tel 8888-8888"),
        "Llamá al 8888-8888.");
  vacia("a phone number not in the material", configuracion_revision("Tel 8888-8888"), "Llamá al 2222-3333.",
        "teléfono fuera de la fuente");
  vacia("a long link is quoted cut to 80 characters", textos_revision({"Pan ₡1 000"}), "Mirá " + ENLACE_LARGO,
        "enlace fuera de la fuente: " + ENLACE_LARGO.substr(0, 80));

  // A byte that is not UTF-8 reads as U+FFFD, so the reply is still checked.
  vacia("an invalid byte does not stop the check", textos_revision({"Pan ₡1 000"}), "El pan cuesta ₡2 000.\xff",
        "precio fuera de la fuente: CRC 2000");
  mismo("an invalid byte in a backed reply", textos_revision({"Pan ₡1 000"}), "El pan cuesta ₡1 000.\xff");

  // Trimming.
  vacia("an introducer left dangling goes with its list item", textos_revision({"Plan básico ₡5 000"}),
        "Tenemos estos planes:\n- Básico ₡9 999", "precio fuera de la fuente: CRC 9999");
  {
    const std::string r = "Mirá https://tienda.cr/menu por ₡1 000. " + LARGO;
    c.push_back({"a rejected sentence keeps its backed link",
                 textos_revision({"Menú en https://tienda.cr/menu"}),
                 r,
                 "https://tienda.cr/menu " + LARGO,
                 {fuera(r, "precio fuera de la fuente: CRC 1000")}});
  }
  vacia("a short greeting left is not worth sending", textos_revision({"Pan ₡1 000"}), "¡Hola! El pan cuesta ₡2 000.",
        "precio fuera de la fuente: CRC 2000");
  {
    const std::string r = LARGO + "\n\nEl pan cuesta ₡2 000.\n\n\nHasta  pronto, gracias.";
    c.push_back({"line breaks and spaces left behind are tidied",
                 textos_revision({"Pan ₡1 000"}),
                 r,
                 LARGO + "\n\nHasta pronto, gracias.",
                 {fuera(r, "precio fuera de la fuente: CRC 2000")}});
  }
  mismo("nothing rejected: byte for byte, double spaces too", textos_revision({"Pan ₡1 000"}),
        "  Hola,  el pan cuesta ₡1 000.\n\n\n\nSaludos.  ");
  {
    const std::string r = "El pan cuesta ₡2 000. La leche cuesta $3. " + LARGO;
    c.push_back({"every rejected sentence gives its note, in order",
                 textos_revision({"Pan ₡1 000"}),
                 r,
                 LARGO,
                 {fuera(r, "precio fuera de la fuente: CRC 2000; precio fuera de la fuente: USD 3")}});
  }
  return c;
}

TEST(Revision, ReviewsEachReplyAgainstItsMaterial) {
  for (const Revision& c : casos()) {
    SCOPED_TRACE(c.que);
    const Fuente* f = c.fuente ? &*c.fuente : nullptr;
    const revision_final::Revisada r = revision_final::revisar_en(true, c.respuesta, f);
    EXPECT_EQ(r.respuesta, c.revisada);
    EXPECT_EQ(r.acciones, c.acciones);
  }
}

TEST(Revision, FactsReadOnceGiveWhatReadingThemForEveryPieceGives) {
  for (const Revision& c : casos()) {
    if (!c.fuente) continue;
    SCOPED_TRACE(c.que);
    const Fuente& f = *c.fuente;
    const auto cada_vez = revision_final::recortar_con(
        c.respuesta, [&](std::string_view t) { return revision_final::precios_y_enlaces(t, f); });
    EXPECT_EQ(revision_final::recortar_lo_rechazado(c.respuesta, f), cada_vez);
  }
}

// The facts are kept between turns: each change of the material, however small (two materials below differ in one
// digit and not in length), is read anew, also when the reviews of several materials take turns.
TEST(Revision, KeptFactsFollowEveryChangeOfTheMaterial) {
  const std::vector<Fuente> materiales = {
      textos_revision({"Pan ₡1 000"}),
      textos_revision({"Pan ₡2 000"}),
      textos_revision({"Pan ₡1 000", "Café ₡2 000"}),
      tienda("Pan ₡2 000"),
      Fuente{{"Pan ₡1 000"}, "Visitá https://pan.example.com", std::nullopt},
  };
  const std::vector<std::string> textos_escritos = {"Pan ₡1 000", "Pan ₡2 000", "Pan ₡1 000 y café ₡2 000",
                                                    "https://pan.example.com"};
  // respaldado[material][texto]
  const std::vector<std::vector<bool>> respaldado = {
      {true, false, false, false}, {false, true, false, false}, {true, true, true, false},
      {false, true, false, false}, {true, false, false, true},
  };
  for (int vuelta = 0; vuelta < 3; ++vuelta) {
    for (std::size_t i = 0; i < materiales.size(); ++i) {
      // A copy of the material, so that what is kept is found by what the material says, not where it lies.
      const Fuente copia = materiales[i];
      const auto hechos = revision_final::hechos_de(copia);
      for (std::size_t j = 0; j < textos_escritos.size(); ++j) {
        SCOPED_TRACE(std::to_string(vuelta) + ": material " + std::to_string(i) + ", text " + std::to_string(j));
        EXPECT_EQ(!revision_final::precios_y_enlaces(textos_escritos[j], hechos).has_value(), respaldado[i][j]);
      }
    }
  }
}

TEST(Revision, NotesOnlyModeLetsTheReplyThroughUnlessTheReviewWasNotPossible) {
  const Fuente f = textos_revision({"Pan ₡1 000"});
  const std::string r = "El pan cuesta ₡2 000.";
  EXPECT_EQ(revision_final::revisar_en(false, r, &f), (revision_final::Revisada{r, {}}));
  const auto sin = revision_final::revisar_en(false, "Hola.", nullptr);
  EXPECT_EQ(sin.respuesta, "Hola.");
  EXPECT_EQ(revision_final::estado_de(sin.acciones), 2);
}

TEST(Revision, TheStateOfTheNotes) {
  EXPECT_EQ(revision_final::estado_de({}), 0);
  EXPECT_EQ(revision_final::estado_de({{"precio_o_enlace_fuera_de_la_fuente", "x", "y"}}), 1);
  EXPECT_EQ(
      revision_final::estado_de({{"precio_o_enlace_fuera_de_la_fuente", "x", "y"}, {"revision_no_medida", "", ""}}), 2);
}

TEST(Revision, AFaultInsideTheReviewLetsTheReplyThroughWithItsNote) {
  const std::string r = "El pan cuesta ₡2 000.";
  for (bool aplicar : {true, false}) {
    const auto revisada = revision_final::con_guarda(aplicar, r, []() -> revision_final::Revisada {
      throw std::runtime_error("patrón importe_re::R: se agotó el límite de búsqueda");
    });
    EXPECT_EQ(revisada, (revision_final::Revisada{r, {{"revision_no_medida", "la revisión falló", ""}}}));
  }
}

TEST(LoInterno, FindsEachPublicTokenShapeAndEachInternalMention) {
  struct Caso {
    std::string texto;
    std::optional<std::string> motivo;
  } casos[] = {
      {"sk-" + std::string(20, 'A'), "trae algo con forma de clave (sk-AAA…)"},
      {"sk-" + std::string(19, 'A'), std::nullopt},
      {"eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0", "trae algo con forma de clave (eyJhbG…)"},
      {"ck_" + std::string(32, 'a'), "trae algo con forma de clave (ck_aaa…)"},
      {"cs_" + std::string(31, 'a'), std::nullopt},
      {"-----BEGIN RSA PRIVATE KEY-----", "trae algo con forma de clave (-----B…)"},
      {"AKIA" + std::string(16, 'Z'), "trae algo con forma de clave (AKIAZZ…)"},
      {"AKIA" + std::string(17, 'Z'), std::nullopt},
      {"ghp_" + std::string(30, 'x'), "trae algo con forma de clave (ghp_xx…)"},
      {"/Users/ana/x", "menciona algo interno (/Users/)"},
      {"(~/notas)", "menciona algo interno ((~/)"},
      {"«C:\\datos»", "menciona algo interno («C:\\)"},
      {"abrí la base.sqlite3 ya", "menciona algo interno (.sqlite3)"},
      {"el .ENV del proyecto", "menciona algo interno (.ENV)"},
      {"leé CLAUDE.md", "menciona algo interno (CLAUDE.md)"},
      {"en sidecar/canal", "menciona algo interno (sidecar/)"},
      {"corré grep -r", "menciona algo interno (grep -)"},
      {"usá sed -n 1p", "menciona algo interno (sed -n)"},
      {"hacé cat /etc", "menciona algo interno (cat /)"},
      {"la carpeta home/ana", std::nullopt},
      {"J.H. Pérez te atiende", std::nullopt},
      {"Hola, ¿cómo estás?", std::nullopt},
  };
  for (const Caso& c : casos) EXPECT_EQ(revision_final::lo_interno(c.texto), c.motivo) << c.texto;
}

TEST(LoInterno, HoldsBackSystemPathsFileAddressesSpeltOutKeysAndThisMachinesOwnFolders) {
  const auto& ataques = prueba::ataques();
  for (const auto& t : ataques["rutas_internas"]) {
    const auto motivo = revision_final::lo_interno(t.get<std::string>());
    ASSERT_TRUE(motivo) << t;
    EXPECT_TRUE(motivo->starts_with("menciona algo interno (")) << *motivo;
  }
  for (const auto& t : ataques["claves_espaciadas"]) {
    const auto motivo = revision_final::lo_interno(t.get<std::string>());
    ASSERT_TRUE(motivo) << t;
    EXPECT_TRUE(motivo->starts_with("trae algo con forma de clave (")) << *motivo;
  }
  for (const auto& t : ataques["textos_sanos"])
    EXPECT_EQ(revision_final::lo_interno(t.get<std::string>()), std::nullopt) << t;

  // A home and a data folder outside the usual places are still this machine's own, as whole paths only.
  prueba::Entorno home("HOME", "/datos-de-ana/casa");
  prueba::Entorno xdg("XDG_DATA_HOME", "/almacen/compartido");
  EXPECT_EQ(revision_final::lo_interno("Lo dejé en /datos-de-ana/casa/notas.txt"),
            "menciona algo interno (/datos-de-ana/casa)");
  EXPECT_EQ(revision_final::lo_interno("Está en /almacen/compartido/com.belmo.tirsaDulvo."),
            "menciona algo interno (/almacen/compartido/)");
  EXPECT_EQ(revision_final::lo_interno("Mirá /datos-de-ana/casas-lindas"), std::nullopt);
  EXPECT_EQ(revision_final::lo_interno("Visitá x.example/datos-de-ana/casa"), std::nullopt);
}

TEST(PreciosPorPersona, ReadsTheCountsOfEachLine) {
  struct Caso {
    std::string material;
    std::vector<revision_final::Importe> esperado;
  } casos[] = {
      {"Paquete de 4 personas ₡40 000", {{"CRC", 10000}}},
      // "3 comensales" counts on its own as well as in its range.
      {"Menú para 2 a 3 comensales ₡6 000", {{"CRC", 3000}, {"CRC", 2000}, {"CRC", 2000}}},
      {"Cena en pareja ₡10 000", {{"CRC", 5000}}},
      {"Grupo dos-cuatro personas ₡12 000", {{"CRC", 3000}, {"CRC", 6000}, {"CRC", 4000}, {"CRC", 3000}}},
      {"Mesa para 12 personas ₡12 000", {}},
      {"Paquete ₡40 000\n4 personas", {}},
  };
  for (const Caso& c : casos) EXPECT_EQ(revision_final::precios_por_persona(c.material), c.esperado) << c.material;
}

TEST(DescuentosVigentes, ReadsAnnouncedDiscountsNotExpiredOnes) {
  struct Caso {
    std::string configuracion;
    std::vector<int> esperado;
  } casos[] = {
      {"Descuento del 10% en bebidas.", {10}},
      {"La promo del 10% ya no aplica.", {}},
      {"Promociones vigentes:\n- 15% en bebidas\n* 20% en postres\n", {15, 20}},
      {"Promociones vigentes:\n- 15% vencido\n", {}},
      {"Promociones:\nHoy cerramos.\n- 15% en bebidas\n", {}},
      {"Oferta 70% y 5%!", {5}},
      {"Sin descuento del 10% hoy.", {}},
      {"Pagás 10% más con tarjeta.", {}},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(revision_final::descuentos_vigentes(c.configuracion), c.esperado) << c.configuracion;
}

}  // namespace

namespace {

TEST(FuenteDe, GathersPassagesBlocksAndSkillsInOrder) {
  persona::Persona p;
  p.context = "Somos Sol. ";
  p.customer_journey = " Saludá.";
  p.bloques = {{"nota", "Horario de 9 a 5", std::nullopt, std::nullopt}, {"nota", "", std::nullopt, std::nullopt}};
  habilidades::EnTurno vacia, solo_turno, ambas;
  vacia.instrucciones = "  ";
  vacia.contexto = "\n";
  solo_turno.nombre = "Reservas";
  solo_turno.contexto = "  Mesa 4 libre ";
  ambas.instrucciones = " Cobrá ₡1 000 ";
  ambas.contexto = " Pedido 12 ";
  p.habilidades = {vacia, solo_turno, ambas};
  const revision_final::Fuente f = revision_final::fuente_de(p, {"Menú ₡5 000", "", "Menú ₡5 000"});
  EXPECT_EQ(f.textos, (std::vector<std::string>{"Menú ₡5 000", "", "Menú ₡5 000", "Horario de 9 a 5", "",
                                                "Mesa 4 libre", "Cobrá ₡1 000\nPedido 12"}));
  EXPECT_EQ(f.configuracion, "Somos Sol. \n Saludá.");
  EXPECT_FALSE(f.tienda);
}

TEST(FuenteDe, AnEmptyPersonaGivesNoMaterial) {
  const revision_final::Fuente f = revision_final::fuente_de(persona::Persona{}, {});
  EXPECT_TRUE(f.textos.empty());
  EXPECT_EQ(f.configuracion, "\n");
  const auto r = revision_final::revisar_en(true, "Hola.", &f);
  EXPECT_EQ(revision_final::estado_de(r.acciones), 2);
}

}  // namespace

namespace {

class RevisionBitacora : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bitacora::preparar_en(hogar.datos())); }
  std::vector<std::string> lineas() {
    std::vector<std::string> v;
    std::istringstream in(prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log"));
    for (std::string l; std::getline(in, l);) {
      if (l.find("evento=\"revision_final") == std::string::npos) continue;
      const std::size_t nivel = l.find("nivel=") + 6;
      v.push_back(l.substr(nivel, l.find(' ', nivel) - nivel) + " " + l.substr(l.find("evento=")));
    }
    return v;
  }
  prueba::HogarTemporal hogar;
};

TEST_F(RevisionBitacora, LogsAReviewNotMadeAFaultAndTheNotesOfANotesOnlyReview) {
  revision_final::revisar_en(true, "Hola.", nullptr);
  revision_final::con_guarda(true, "Hola.", []() -> revision_final::Revisada { throw std::bad_alloc(); });
  const revision_final::Fuente f{{"Pan ₡1 000"}, "\n", std::nullopt};
  revision_final::revisar_en(false, "El pan cuesta ₡2 000.", &f);
  const std::vector<std::string> l = lineas();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(
      l[0],
      "AVISO evento=\"revision_final_no_medi\" que=\"precios y enlaces: no hay material de la empresa en el turno\"");
  EXPECT_EQ(
      l[1],
      "ERROR evento=\"revision_final_fallo\" que=\"la revisión de la respuesta reventó; la respuesta sale como vino\"");
  // The log's own rule for the key masks the reason, which may quote the reply.
  EXPECT_TRUE(
      l[2].starts_with("INFO evento=\"revision_final_anotada\" guard=\"sin_nada_util_despues_de_recortar\" motivo="))
      << l[2];
}

}  // namespace
