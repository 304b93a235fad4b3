// Loading an agent's persona from a real encrypted store at the interface's schema: the agent with its settings, its
// active and unexpired blocks in order, the first-contact flag and the canvas task lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/nucleo/salida.h"
#include "src/respuesta/persona.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using nlohmann::json;
using persona::Bloque;

// The helpers below write their rows under this one id, so whatever they add belongs to the agent
// that is loaded.
constexpr std::string_view AGENTE_ID = "ag-1";

// The texts are padded with blanks on purpose: the expected values have none, which shows that
// loading trims them.
void agente(tl_db::DbOwner& db, std::string_view nombre = "  Orvia ", int activo = 1) {
  mundo::escribir(db,
                  "INSERT INTO dulvo_agentes (id, name, description, greeting, context, cli, is_active, created_at, "
                  "updated_at) VALUES (?, ?, ' Café Luna ', ' Hola desde el agente ', ' Atendé con calma. ', "
                  "'claude', ?, ?, ?)",
                  json::array({AGENTE_ID, nombre, activo, mundo::HORA, mundo::HORA}));
}

// The greeting is a parameter because a blank one must give way to the agent's own, while the
// journey is padded to show its trimming.
void configuracion(tl_db::DbOwner& db, std::string_view saludo) {
  mundo::escribir(db,
                  "INSERT INTO dulvo_agente_config (agente_id, customer_journey, pronoun_type, greeting, updated_at) "
                  "VALUES (?, ' Primero saludá. ', 'vos', ?, ?)",
                  json::array({AGENTE_ID, saludo, mundo::HORA}));
}

// The defaults describe a live block: active, without expiry, priority 0. A test names just the
// fields that matter to it. Designated initialisers must follow the order of declaration, so
// moving a field here breaks the calls that name several.
struct FilaBloque {
  std::string id;
  std::string content;
  // A null is stored as no expiry, and the blocks that leave it so are loaded as live ones.
  json expires_at = nullptr;
  int priority = 0;
  std::string created_at = std::string(mundo::HORA);
  int is_active = 1;
  std::string kind = "instruction";
  json category = nullptr;
  json title = nullptr;
};

// The values are bound by position, so this array must keep the order of the column list; a swap
// would put a text in the wrong column.
void bloque(tl_db::DbOwner& db, const FilaBloque& b) {
  mundo::escribir(db,
                  "INSERT INTO dulvo_persona (id, agente_id, kind, category, title, content, is_active, priority, "
                  "expires_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  json::array({b.id, AGENTE_ID, b.kind, b.category, b.title, b.content, b.is_active, b.priority,
                               b.expires_at, b.created_at, mundo::HORA}));
}

// The nodes go in as raw text, not as a JSON value, so that a test can also store a canvas that
// does not parse.
void lienzo(tl_db::DbOwner& db, const std::string& nodes) {
  mundo::escribir(db, "INSERT INTO dulvo_agente_canvas (agente_id, nodes, updated_at) VALUES (?, ?, ?)",
                  json::array({AGENTE_ID, nodes, mundo::HORA}));
}

// The current time shifted by some seconds, a negative number giving a past moment. It throws on
// failure, which ends the test at once instead of going on with an empty time.
std::string reloj(tl_db::DbOwner& db, std::int64_t segundos) {
  auto t = salida::reloj_mas(db, "now", segundos);
  if (!t) throw std::runtime_error(t.error());
  return *t;
}

// A failed load is reported here and an empty persona comes back, so the caller's comparisons fail
// plainly instead of reading a value that does not exist.
persona::Persona cargar(tl_db::DbOwner& db, std::string_view conversacion, std::string_view ahora) {
  auto p = persona::cargar(db, AGENTE_ID, conversacion, ahora);
  EXPECT_TRUE(p.has_value()) << p.error();
  return p.value_or(persona::Persona{});
}

TEST(PersonaCarga, ReadsTheAgentItsSettingsItsLiveBlocksAndItsCanvas) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  agente(db);
  configuracion(db, "  \t ");
  // The time is read once and handed to the load as well, so the block that expires "now" sits
  // exactly on the limit.
  const std::string ahora = reloj(db, 0);
  // An expiry equal to the load's time already counts as expired; only a later one, like the 60
  // seconds of b-luego, keeps a block alive.
  bloque(db, {.id = "b-vence-ahora", .content = "vence justo ahora", .expires_at = ahora});
  bloque(db, {.id = "b-vencido", .content = "vencido", .expires_at = reloj(db, -60)});
  bloque(db, {.id = "b-inactivo", .content = "apagado", .is_active = 0});
  // An active block whose content is only white space is left out too.
  bloque(db, {.id = "b-vacio", .content = " \n "});
  bloque(db, {.id = "b-luego", .content = "vence luego", .expires_at = reloj(db, 60), .priority = 3});
  // Three blocks tie at priority 5. The creation time decides first, then the id: by id alone
  // "p-a" would come before "p-antes". They are written with b first, so the order of writing
  // cannot explain the result.
  bloque(db, {.id = "p-b", .content = "empate b", .priority = 5});
  bloque(db, {.id = "p-a", .content = "empate a", .priority = 5});
  bloque(db,
         {.id = "p-antes", .content = "empate creado antes", .priority = 5, .created_at = "2026-01-01T00:00:00.000Z"});
  // Written last yet expected first, because lower priorities come first: 1, then 3, then the
  // three at 5. Its kind, content and title are trimmed, and a category of blanks becomes no
  // category.
  bloque(db, {.id = "b-primero",
              .content = "  primero  ",
              .priority = 1,
              .kind = " item_to_remember ",
              .category = "   ",
              .title = " Parqueo "});
  // A task's heading is its name, else its label, else "Bloque": the third node has a blank name
  // and a number for a label. A blank task_context drops the node, the type is compared with its
  // case, so "Task" is no task, and entries without form data or that are no objects are skipped
  // without failing the load.
  lienzo(db, R"([
    {"data": {"formData": {"type": "task", "label": " Reservas ", "task_context": "  Pedí fecha y hora.  "}}},
    {"data": {"formData": {"type": "task", "name": "Pagos", "label": "Otro", "task_context": "Cobrá por SINPE."}}},
    {"data": {"formData": {"type": "task", "name": " ", "label": 7, "task_context": "Confirmá."}}},
    {"data": {"formData": {"type": "task", "name": "Vacía", "task_context": "   "}}},
    {"data": {"formData": {"type": "trigger", "name": "Inicio", "task_context": "No es tarea."}}},
    {"data": {"formData": {"type": "Task", "name": "Mayúscula", "task_context": "No es tarea."}}},
    {"data": {}}, "texto", 3
  ])");
  // The conversation exists but has no message yet, so it still counts as a first contact.
  mundo::conversacion(db, "c-1", std::string(AGENTE_ID));

  const persona::Persona p = cargar(db, "c-1", ahora);
  EXPECT_EQ(p.name, "Orvia");
  EXPECT_EQ(p.description, "Café Luna");
  EXPECT_EQ(p.greeting, "Hola desde el agente");  // the configured one is blank, with a tab that TRIM keeps
  EXPECT_EQ(p.context, "Atendé con calma.");
  EXPECT_EQ(p.customer_journey, "Primero saludá.");
  EXPECT_EQ(p.pronoun_type, "vos");
  // Nine blocks were written and five remain: the one expiring now, the expired, the inactive and
  // the blank one are gone.
  EXPECT_EQ(p.bloques, (std::vector<Bloque>{
                           {"item_to_remember", "primero", std::nullopt, "Parqueo"},
                           {"instruction", "vence luego", std::nullopt, std::nullopt},
                           {"instruction", "empate creado antes", std::nullopt, std::nullopt},
                           {"instruction", "empate a", std::nullopt, std::nullopt},
                           {"instruction", "empate b", std::nullopt, std::nullopt},
                       }));
  EXPECT_EQ(p.lienzo, (std::vector<std::string>{"**Reservas:** Pedí fecha y hora.", "**Pagos:** Cobrá por SINPE.",
                                                "**Bloque:** Confirmá."}));
  EXPECT_TRUE(p.primer_contacto);
  // Loading leaves these four fields empty; whoever builds the turn has to fill them afterwards.
  EXPECT_TRUE(p.complemento.empty() && p.episodio.empty() && p.reglas.empty() && p.habilidades.empty());

  // One outbound message ends the first contact; a caller without a conversation always has one.
  mundo::mensaje(db, {.id = "m-1", .conversacion_id = "c-1", .agente_id = std::string(AGENTE_ID)});
  EXPECT_FALSE(cargar(db, "c-1", ahora).primer_contacto);
  // The message stored for c-1 does not count when no conversation is given.
  EXPECT_TRUE(cargar(db, "", ahora).primer_contacto);

  // A configured greeting that is not blank wins.
  mundo::escribir(db, "UPDATE dulvo_agente_config SET greeting = ' ¡Pura vida! '");
  EXPECT_EQ(cargar(db, "", ahora).greeting, "¡Pura vida!");
}

TEST(PersonaCarga, AnAgentWithoutSettingsOrCanvasLoadsWithEmptyOnes) {
  prueba::StoreTemporal s;
  agente(s.db());
  // No settings row and no canvas row is a normal state, not an error: the greeting falls back to
  // the agent's own and the rest stays empty.
  const persona::Persona p = cargar(s.db(), "", reloj(s.db(), 0));
  EXPECT_EQ(p.greeting, "Hola desde el agente");
  EXPECT_EQ(p.customer_journey, "");
  EXPECT_EQ(p.pronoun_type, "");
  EXPECT_TRUE(p.lienzo.empty());
  EXPECT_TRUE(p.bloques.empty());
}

TEST(PersonaCarga, ACanvasThatIsNotAListOfNodesStillLoads) {
  // Broken JSON, an object instead of a list, and a JSON string that merely looks like a list.
  // Each costs the canvas only; the name still loads.
  for (const std::string nodes : {"{not json", "{\"nodes\": []}", "\"[]\""}) {
    prueba::StoreTemporal s;
    tl_db::DbOwner& db = s.db();
    agente(db);
    // The schema refuses such a text today; a store written before that check, or by hand, may still hold one.
    mundo::escribir(db, "PRAGMA ignore_check_constraints = 1");
    lienzo(db, nodes);
    const persona::Persona p = cargar(db, "", reloj(db, 0));
    EXPECT_EQ(p.name, "Orvia") << nodes;
    EXPECT_TRUE(p.lienzo.empty()) << nodes;
  }
}

TEST(PersonaCarga, AMissingInactiveDeletedOrNamelessAgentFails) {
  struct Caso {
    // "SELECT 1" changes nothing, because in that case the fault lies in the name, which is only
    // white space.
    std::string sql;  // run after the agent is written
    std::string nombre;
    std::string error;
  } casos[] = {
      {"UPDATE dulvo_agentes SET is_active = 0", "Orvia", "no hay agente disponible con id ag-1"},
      {"UPDATE dulvo_agentes SET deleted_at = '2026-01-01T00:00:00.000Z'", "Orvia",
       "no hay agente disponible con id ag-1"},
      {"DELETE FROM dulvo_agentes", "Orvia", "no hay agente disponible con id ag-1"},
      {"SELECT 1", " \t ", "el agente ag-1 no tiene nombre"},
  };
  for (const Caso& c : casos) {
    prueba::StoreTemporal s;
    agente(s.db(), c.nombre);
    // The same call runs the updates, the delete and the harmless select. A missing, an inactive
    // and a deleted agent end in the same message, so a caller cannot tell them apart by it.
    mundo::leer(s.db(), c.sql);
    const auto p = persona::cargar(s.db(), AGENTE_ID, "", "2026-01-01T00:00:00.000Z");
    ASSERT_FALSE(p.has_value()) << c.sql;
    EXPECT_EQ(p.error(), c.error);
  }
}

TEST(PersonaCarga, AStoreFailureIsLabelledWithTheStepThatMetIt) {
  struct Caso {
    std::string tabla, etiqueta;
  } casos[] = {
      {"dulvo_agente_config", "persona del agente: "},
      {"dulvo_persona", "bloques de persona: "},
      {"dulvo_mensajes", "saludo inicial: "},
      {"dulvo_agente_canvas", "lienzo del agente: "},
  };
  for (const Caso& c : casos) {
    prueba::StoreTemporal s;
    agente(s.db());
    // Renaming the table away makes that one step fail with SQLite's own error, while the steps
    // before it still work. The agent row stays in place, since without it the load would stop
    // earlier.
    mundo::escribir(s.db(), "ALTER TABLE " + c.tabla + " RENAME TO fuera_de_lugar");
    // The conversation is empty here, yet the missing messages table still fails the load: the
    // count is queried in that case as well.
    const auto p = persona::cargar(s.db(), AGENTE_ID, "", "2026-01-01T00:00:00.000Z");
    ASSERT_FALSE(p.has_value()) << c.tabla;
    // The label must open the message, so that the step is known first; SQLite's text follows it.
    EXPECT_TRUE(p.error().starts_with(c.etiqueta)) << p.error();
    EXPECT_NE(p.error().find("no such table: " + c.tabla), std::string::npos) << p.error();
  }
}

TEST(PersonaCarga, TheOutboundCountDecidesTheFirstContactOnlyWhenPositive) {
  const tl_db::Filas agentes = {{{"name", "Orvia"}}};
  // No row, a row without n, zero, the text "3" and null all leave it a first contact; only a
  // positive number ends it. With two rows the first one decides: 12 and then 0 gives false.
  struct Caso {
    tl_db::Filas cuentas;
    bool primer;
  } casos[] = {
      {{}, true},
      {{json::object()}, true},
      {{{{"n", 0}}}, true},
      {{{{"n", "3"}}}, true},
      {{{{"n", nullptr}}}, true},
      {{{{"n", 1}}}, false},
      {{{{"n", 12}}, {{"n", 0}}}, false},
  };
  for (const Caso& c : casos) {
    // The persona is built from plain rows, without a store, so shapes that a real count query
    // would not return can be tried too.
    const auto p = persona::armar_persona("ag", agentes, {}, c.cuentas, {});
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->primer_contacto, c.primer) << json(c.cuentas).dump();
  }
  // A name that is not a text is no name.
  const auto sin = persona::armar_persona("ag", {{{"name", 5}}}, {}, {}, {});
  ASSERT_FALSE(sin.has_value());
  EXPECT_EQ(sin.error(), "el agente ag no tiene nombre");
  // The text is trimmed; a value that is no text, or that is blank, counts as absent rather than
  // as an empty string.
  EXPECT_EQ(persona::opcional({{"t", " x "}}, "t"), "x");
  EXPECT_EQ(persona::opcional({{"t", 1}}, "t"), std::nullopt);
  EXPECT_EQ(persona::opcional({{"t", " "}}, "t"), std::nullopt);
}

}  // namespace
