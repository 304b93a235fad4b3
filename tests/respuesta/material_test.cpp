// The business material of a turn: its entries in order with their readable flags, name resolution, replacement
// and the catalogue.
#include "src/respuesta/material.h"
#include "src/respuesta/pase_final.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/respuesta/biblioteca_falsa.h"

namespace {

using agente_nuevo::Entrada;
using agente_nuevo::Material;

// A persona with something from each source of configuration, plus items that must be left out: a
// blank block, an ability that is switched off and one without text.
persona::Persona persona_completa() {
  persona::Persona p;
  p.name = "Orvia";
  p.customer_journey = "Saludá y preguntá qué necesita.";
  p.context = "Vendemos café de especialidad.";
  // The texts of the blocks are joined by a line break under one entry whatever their first field
  // says, and the blank one leaves no empty line.
  p.bloques = {{"item_to_remember", "Abrimos a las 9", std::nullopt, std::nullopt},
               {"x", "  ", std::nullopt, std::nullopt},
               {"x", "Envío gratis desde 3 kilos", std::nullopt, std::nullopt}};
  habilidades::EnTurno h1;
  h1.nombre = "Reservas";
  h1.instrucciones = "  Pedí fecha y hora. ";
  h1.contexto_base = " Hay 4 mesas ";
  h1.activa = true;
  // Copied from the first ability with its texts, so its absence from the result can only come
  // from being switched off.
  habilidades::EnTurno h2 = h1;
  h2.nombre = "Apagada";
  h2.activa = false;
  habilidades::EnTurno h3;
  h3.nombre = "Vacía";
  h3.activa = true;
  p.habilidades = {h1, h2, h3};
  return p;
}

// Configuration comes first, then the library in its own order. The journey and the documents can
// be asked for by name; the other configuration entries are material but not readable on request.
TEST(Material, GathersTheEntriesInOrderWithTheirReadableFlags) {
  prueba::BibliotecaFalsa b;
  // Three of these five must vanish: the blank one, the one that cannot be read, and the second
  // "Customer Journey", because the persona's own takes that name.
  b.documentos = {{"Precios 2025", "Espresso 1.500"},
                  {"Vacío", "  \n "},
                  {"Customer Journey", "otra copia"},
                  {"Roto", "x"},
                  {"Horarios", "Lunes a viernes"}};
  b.ilegibles = {"Roto"};
  const Material m = agente_nuevo::material(true, b, "ag-1", persona_completa());
  const std::vector<Entrada> esperadas = {
      {"Customer Journey", "Saludá y preguntá qué necesita.", true},
      {"Indicaciones del negocio", "Vendemos café de especialidad.", false},
      {"Datos del agente", "Abrimos a las 9\nEnvío gratis desde 3 kilos", false},
      {"Habilidad Reservas", "Pedí fecha y hora.\nHay 4 mesas", false},
      {"Precios 2025", "Espresso 1.500", true},
      {"Horarios", "Lunes a viernes", true},
  };
  EXPECT_EQ(m.entradas, esperadas);
  EXPECT_TRUE(m.cj_en_instrucciones);
}

TEST(Material, IsEmptyInThePreviousModeAndKeepsTheConfigurationWhenTheLibraryCannotBeListed) {
  prueba::BibliotecaFalsa b;
  b.documentos = {{"Precios", "1.500"}};
  const Material viejo = agente_nuevo::material(false, b, "ag-1", persona_completa());
  EXPECT_TRUE(viejo.entradas.empty());
  EXPECT_FALSE(viejo.cj_en_instrucciones);
  EXPECT_EQ(agente_nuevo::lista_del_catalogo(viejo), "");
  b.falla_lista = "roto";
  const Material m = agente_nuevo::material(true, b, "ag-1", persona_completa());
  // The four that remain are the journey, the business's indications, the agent's data and the
  // Reservas ability: a failed listing costs only the documents.
  EXPECT_EQ(m.entradas.size(), 4u);
}

TEST(Material, AJourneyLongerThanTheInstructionsHoldIsListedWithItsSize) {
  prueba::BibliotecaFalsa b;
  for (const auto& [largo, catalogo] : std::vector<std::pair<std::size_t, std::string>>{
           {250'000, "- Customer Journey (ya está entero en tus instrucciones: se puede buscar, no hace falta leerlo)"},
           {250'001, "- Customer Journey (250001 caracteres)"}}) {
    persona::Persona p;
    // The ñ takes two bytes, so the text of 250,000 characters is 250,001 bytes long and a limit
    // counted in bytes would already reject it.
    p.customer_journey = std::string(largo - 1, 'a') + "ñ";  // characters, not bytes
    const Material m = agente_nuevo::material(true, b, "ag-1", p);
    EXPECT_EQ(m.cj_en_instrucciones, largo == 250'000);
    EXPECT_EQ(agente_nuevo::lista_del_catalogo(m), catalogo);
  }
}

// Names are compared without case, accents or outer spaces. A full match wins even when other
// entries contain the name, as PRECIOS does between two years. Without one, a single containing
// entry is enough, but two are ambiguous and give null, as does a blank request.
TEST(Material, ResolvesANameByItsFoldOrByTheOnlyEntryThatContainsIt) {
  auto con = [](std::vector<std::string> nombres) {
    Material m;
    for (auto& n : nombres) m.entradas.push_back({n, "texto", true});
    return m;
  };
  struct Caso {
    std::vector<std::string> nombres;
    std::string pedido;
    const char* esperado;
  } casos[] = {
      {{"Horarios", "Precios 2025"}, "  precios ", "Precios 2025"},
      {{"Precios 2024", "Precios 2025"}, "precios", nullptr},
      {{"Precios 2024", "PRECIOS", "Precios 2025"}, "precios", "PRECIOS"},
      {{"lista de precios"}, "Lista de Précios", "lista de precios"},
      {{"Envíos"}, "   ", nullptr},
      {{"Envíos"}, "garantía", nullptr},
  };
  for (const Caso& c : casos) {
    const Material m = con(c.nombres);
    const Entrada* e = m.resolver(c.pedido);
    if (!c.esperado) {
      EXPECT_EQ(e, nullptr) << c.pedido;
    } else {
      // This must be fatal, because the next line dereferences the pointer.
      ASSERT_NE(e, nullptr) << c.pedido;
      EXPECT_EQ(e->nombre, c.esperado);
    }
  }
}

// Unlike name resolution, replacement compares the name exactly, so the lower-case variant becomes
// a second entry. A replaced entry takes only the new text and keeps its own flag: it stays false
// although true was passed.
TEST(Material, ReplacesTheTextOfTheExactNameOrAppendsTheEntryAsItComes) {
  Material m;
  m.entradas = {{"Indicaciones del negocio", "viejo", false}};
  m.sustituir({"Indicaciones del negocio", "nuevo", true});
  m.sustituir({"indicaciones del negocio", "otro", true});
  m.sustituir({"Tienda de este turno", "precios", false});
  const std::vector<Entrada> esperadas = {{"Indicaciones del negocio", "nuevo", false},
                                          {"indicaciones del negocio", "otro", true},
                                          {"Tienda de este turno", "precios", false}};
  EXPECT_EQ(m.entradas, esperadas);
  // The appended lower-case entry is the only readable one, so this holds thanks to its flag
  // alone.
  EXPECT_TRUE(m.hay_leibles());
}

}  // namespace
