// The business material of a turn: its entries in order with their readable flags, name resolution, replacement
// and the catalogue; and the store's document library that feeds it.
#include "src/respuesta/material.h"
#include "src/respuesta/pase_final.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"
#include "tests/respuesta/biblioteca_falsa.h"

namespace {

using agente_nuevo::Entrada;
using agente_nuevo::Material;

persona::Persona persona_completa() {
  persona::Persona p;
  p.name = "Orvia";
  p.customer_journey = "Saludá y preguntá qué necesita.";
  p.context = "Vendemos café de especialidad.";
  p.bloques = {{"item_to_remember", "Abrimos a las 9", std::nullopt, std::nullopt},
               {"x", "  ", std::nullopt, std::nullopt},
               {"x", "Envío gratis desde 3 kilos", std::nullopt, std::nullopt}};
  habilidades::EnTurno h1;
  h1.nombre = "Reservas";
  h1.instrucciones = "  Pedí fecha y hora. ";
  h1.contexto_base = " Hay 4 mesas ";
  h1.activa = true;
  habilidades::EnTurno h2 = h1;
  h2.nombre = "Apagada";
  h2.activa = false;
  habilidades::EnTurno h3;
  h3.nombre = "Vacía";
  h3.activa = true;
  p.habilidades = {h1, h2, h3};
  return p;
}

TEST(Material, GathersTheEntriesInOrderWithTheirReadableFlags) {
  prueba::BibliotecaFalsa b;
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
  b.falla_lista = "no pude listar los documentos: roto";
  const Material m = agente_nuevo::material(true, b, "ag-1", persona_completa());
  EXPECT_EQ(m.entradas.size(), 4u);
}

TEST(Material, AJourneyLongerThanTheInstructionsHoldIsListedWithItsSize) {
  prueba::BibliotecaFalsa b;
  for (const auto& [largo, catalogo] : std::vector<std::pair<std::size_t, std::string>>{
           {250'000, "- Customer Journey (ya está entero en tus instrucciones: se puede buscar, no hace falta leerlo)"},
           {250'001, "- Customer Journey (250001 caracteres)"}}) {
    persona::Persona p;
    p.customer_journey = std::string(largo - 1, 'a') + "ñ";  // characters, not bytes
    const Material m = agente_nuevo::material(true, b, "ag-1", p);
    EXPECT_EQ(m.cj_en_instrucciones, largo == 250'000);
    EXPECT_EQ(agente_nuevo::lista_del_catalogo(m), catalogo);
  }
}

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
      ASSERT_NE(e, nullptr) << c.pedido;
      EXPECT_EQ(e->nombre, c.esperado);
    }
  }
}

TEST(Material, ReplacesTheTextOfTheExactNameOrAppendsAReadableEntry) {
  Material m;
  m.entradas = {{"Indicaciones del negocio", "viejo", false}};
  m.sustituir("Indicaciones del negocio", "nuevo");
  m.sustituir("indicaciones del negocio", "otro");
  const std::vector<Entrada> esperadas = {{"Indicaciones del negocio", "nuevo", false},
                                          {"indicaciones del negocio", "otro", true}};
  EXPECT_EQ(m.entradas, esperadas);
}

TEST(BibliotecaDelAlmacen, ListsIndexedDocumentsAndReadsThemWholeAndByPage) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  mundo::agente(db, "ag-1");
  auto documento = [&](const std::string& id, const std::string& nombre, const std::string& estado,
                       std::vector<std::string> trozos) {
    mundo::escribir(
        db,
        "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, embedding_status, "
        "embedding_chunks, created_at, updated_at) VALUES (?, 'ag-1', ?, '/x', 'text/plain', 1, ?, ?, ?, ?)",
        nlohmann::json::array({id, nombre, estado,
                               estado == "indexed" ? nlohmann::json(trozos.size()) : nlohmann::json(nullptr),
                               "2026-12-16T07:00:0" + id.substr(1) + ".000Z", mundo::HORA}));
    for (std::size_t i = 0; i < trozos.size(); ++i) {
      mundo::escribir(db,
                      "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) VALUES "
                      "(?, ?, ?, ?)",
                      nlohmann::json::array({id, i, trozos[i], mundo::HORA}));
    }
  };
  documento("d1", "Precios", "indexed", {"ñ" + std::string(7'999, 'a'), "bbb"});
  documento("d2", "Pendiente", "pending", {});
  documento("d3", "Horarios", "indexed", {"Lunes"});
  biblioteca::DelAlmacen b(db);
  const auto lista = b.listar("ag-1");
  ASSERT_TRUE(lista.has_value()) << lista.error();
  EXPECT_EQ(*lista, (std::vector<std::pair<std::string, std::string>>{{"Precios", "d1"}, {"Horarios", "d3"}}));
  EXPECT_EQ(b.texto_entero("ag-1", "horarios").value_or(""), "Lunes");
  const auto p0 = b.leer("ag-1", "Precios", 0);
  ASSERT_TRUE(p0.has_value());
  EXPECT_EQ(p0->texto, "ñ" + std::string(7'999, 'a'));
  EXPECT_TRUE(p0->hay_mas);
  const auto p1 = b.leer("ag-1", "Precios", p0->siguiente);
  ASSERT_TRUE(p1.has_value());
  EXPECT_EQ(p1->texto, "bbb");
  EXPECT_FALSE(p1->hay_mas);
  EXPECT_EQ(b.leer("ag-1", "Pendiente", 0).error(), "no pude ubicar 'Pendiente'");
}

}  // namespace
