// The schema's migrations and their runner: the list, the bookkeeping, the refusals, the way back, and the steps that
// correct existing data on the way up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/tl_db.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::vector<std::string> NOMBRES_MIGRACIONES = {"001_bitacora",
                                                      "002_agentes",
                                                      "003_persona",
                                                      "004_documentos",
                                                      "005_documento_chunks",
                                                      "006_contactos",
                                                      "007_conversaciones",
                                                      "008_mensajes",
                                                      "009_tags",
                                                      "010_handoff",
                                                      "011_inbox",
                                                      "012_outbox",
                                                      "013_indices_base",
                                                      "014_indices_colas",
                                                      "015_soft_delete",
                                                      "016_agente_canvas",
                                                      "017_agente_config",
                                                      "018_documentos_archivos",
                                                      "019_agente_guards",
                                                      "020_indices_bandeja",
                                                      "021_orden_causal",
                                                      "022_automatico",
                                                      "023_adjuntos",
                                                      "024_claim_cobertura",
                                                      "025_edicion",
                                                      "026_canal",
                                                      "027_epoca",
                                                      "028_huerfano",
                                                      "029_medio",
                                                      "030_motor",
                                                      "031_resumen",
                                                      "032_vectores",
                                                      "033_cuenta",
                                                      "034_sesion",
                                                      "035_traspaso_humano",
                                                      "036_cola_indexado",
                                                      "037_numero_propio",
                                                      "038_correo",
                                                      "039_paridad_agente",
                                                      "040_traspaso_resuelto",
                                                      "041_resumen_rol",
                                                      "042_antigravity",
                                                      "043_presentacion_inbox",
                                                      "044_estado_ia",
                                                      "045_orvia",
                                                      "046_ficha_crm",
                                                      "047_reacciones",
                                                      "048_eleccion_ia",
                                                      "049_traspaso_atribucion",
                                                      "050_atajos",
                                                      "051_stickers",
                                                      "052_notas_de_voz",
                                                      "053_fotos_y_atajos",
                                                      "054_archivo_conversaciones",
                                                      "055_control_humano",
                                                      "056_archivos_para_enviar",
                                                      "057_habilidades",
                                                      "058_envios_pendientes",
                                                      "059_indice_estado_mensajes",
                                                      "060_crm_oportunidades",
                                                      "061_tienda",
                                                      "062_borradores",
                                                      "063_seguimiento_crm",
                                                      "064_seguimiento_crm_revision",
                                                      "065_seguimiento_crm_revision2",
                                                      "066_seguimiento_local_plazo",
                                                      "067_negativas_por_persona",
                                                      "068_tiktok",
                                                      "069_linkedin_local",
                                                      "070_numero_del_hilo",
                                                      "071_orden_bandeja",
                                                      "072_indice_rafaga",
                                                      "073_cobertura_devuelta",
                                                      "074_indice_de_palabras"};

const std::set<std::string> TABLAS = {"dulvo_agente_archivos",
                                      "dulvo_agente_canvas",
                                      "dulvo_agente_config",
                                      "dulvo_agente_guards",
                                      "dulvo_agente_habilidades",
                                      "dulvo_agente_tiktok",
                                      "dulvo_agentes",
                                      "dulvo_atajos",
                                      "dulvo_borradores",
                                      "dulvo_canal",
                                      "dulvo_canal_epoca",
                                      "dulvo_contactos",
                                      "dulvo_contexto_resumen",
                                      "dulvo_control_eventos",
                                      "dulvo_conversacion_estrellas",
                                      "dulvo_conversacion_no_leidos",
                                      "dulvo_conversacion_tags",
                                      "dulvo_conversaciones",
                                      "dulvo_conversaciones_archivadas",
                                      "dulvo_correo",
                                      "dulvo_crm_hechos",
                                      "dulvo_crm_hilos",
                                      "dulvo_crm_negativas",
                                      "dulvo_crm_oportunidades",
                                      "dulvo_crm_permisos_nube",
                                      "dulvo_crm_permisos_tiktok",
                                      "dulvo_crm_salidas",
                                      "dulvo_crm_seguimientos",
                                      "dulvo_crm_vigilancia",
                                      "dulvo_cuenta",
                                      "dulvo_documento_chunks",
                                      "dulvo_documento_vectores",
                                      "dulvo_documentos",
                                      "dulvo_enlace_crm",
                                      "dulvo_envios_pendientes",
                                      "dulvo_habilidad_avisos",
                                      "dulvo_habilidad_citas",
                                      "dulvo_habilidad_datos",
                                      "dulvo_habilidad_eventos",
                                      "dulvo_habilidad_pedidos",
                                      "dulvo_handoff",
                                      "dulvo_inbox",
                                      "dulvo_inbox_huerfano",
                                      "dulvo_linkedin_local",
                                      "dulvo_mensajes",
                                      "dulvo_motor_cli",
                                      "dulvo_orvia_corrida",
                                      "dulvo_orvia_skill",
                                      "dulvo_orvia_turno",
                                      "dulvo_outbox",
                                      "dulvo_persona",
                                      "dulvo_reacciones",
                                      "dulvo_schema_migrations",
                                      "dulvo_seguimientos",
                                      "dulvo_sesion",
                                      "dulvo_stickers",
                                      "dulvo_tags",
                                      "dulvo_tienda_compras",
                                      "dulvo_tienda_conversaciones",
                                      "dulvo_tienda_mensajes"};

// The documents' word index: its virtual table and the tables the engine keeps the index in.
const std::set<std::string> INDICE_DE_PALABRAS = {"dulvo_documento_palabras", "dulvo_documento_palabras_config",
                                                  "dulvo_documento_palabras_data", "dulvo_documento_palabras_docsize",
                                                  "dulvo_documento_palabras_idx"};

const std::string UN_AGENTE_MIGRADO = "Tirsa Dulvo permite un agente. Para usar varios agentes, visite ";

// An empty store of its own (version 0), for tests that drive the runner themselves. Durability is of no interest
// here, so commits skip the disk flush.
class StoreVacio {
 public:
  StoreVacio() {
    auto db = tl_db::DbOwner::open({.ruta = dir_.ruta() / "dulvo.db",
                                    .clave = std::string(prueba::CLAVE_DE_PRUEBA),
                                    .espera_ms = 5000,
                                    .reloj = {}});
    if (!db) throw std::runtime_error(db.error());
    db_ = std::move(*db);
    if (auto r = db_->execute("PRAGMA synchronous = OFF", json::array()); !r) throw std::runtime_error(r.error());
  }
  tl_db::DbOwner& db() { return *db_; }

 private:
  prueba::DirTemporal dir_;
  std::unique_ptr<tl_db::DbOwner> db_;
};

json filas_sql(tl_db::DbOwner& db, std::string_view sql, const json& params = json::array()) {
  auto f = db.select(sql, params);
  EXPECT_TRUE(f) << sql << ": " << (f ? "" : f.error());
  return f ? json(*f) : json::array();
}

json valor_sql(tl_db::DbOwner& db, std::string_view sql, const json& params = json::array()) {
  const json f = filas_sql(db, sql, params);
  if (f.size() != 1 || f[0].size() != 1) {
    ADD_FAILURE() << sql << " gave " << f.dump();
    return nullptr;
  }
  return f[0].begin().value();
}

void ejecutar_sql(tl_db::DbOwner& db, std::string_view sql, const json& params = json::array()) {
  auto r = db.execute(sql, params);
  ASSERT_TRUE(r) << sql << ": " << r.error();
}

std::string fallo_de(tl_db::DbOwner& db, std::string_view sql, const json& params = json::array()) {
  auto r = db.execute(sql, params);
  return r ? std::string("(no falló)") : r.error();
}

void migrar_a(tl_db::DbOwner& db, std::int64_t version) {
  auto r = prueba::migrar(db, version);
  ASSERT_TRUE(r) << r.error().mensaje;
}

// Every schema object but the engine's own, with its stored definition.
json esquema(tl_db::DbOwner& db) {
  return filas_sql(
      db, "SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
}

const std::vector<prueba::Migracion>& lista_migraciones() {
  const auto& l = prueba::migraciones();
  if (!l) throw std::runtime_error(l.error());
  return *l;
}

// ---------------------------------------------------------------------------------------------------------------
// The file format, shared with the interface's runner.

TEST(MigracionesFormato, SectionsSplitAtBlankLinesKeepingTriggerBodiesWhole) {
  const auto m = prueba::migracion_de_texto("007_algo.sql",
                                            "-- a header line\n"
                                            "CREATE TABLE en_la_cabecera (x)\n"
                                            "\n"
                                            "-- up\n"
                                            "\n"
                                            "CREATE TABLE t (\n"
                                            "  x INTEGER\n"
                                            ");\n"
                                            "  \t\n"
                                            "-- only a comment\n"
                                            "--   and another\n"
                                            "\n"
                                            "CREATE TRIGGER g AFTER INSERT ON t\n"
                                            "BEGIN\n"
                                            "  UPDATE t SET x = 1;\n"
                                            "  UPDATE t SET x = 2;\n"
                                            "END;\n"
                                            "-- down\n"
                                            "DROP TRIGGER g\n"
                                            "\n"
                                            "\n"
                                            "DROP TABLE t;;\n");
  EXPECT_EQ(m.id, 7);
  EXPECT_EQ(m.name, "007_algo");
  ASSERT_TRUE(m.up);
  ASSERT_TRUE(m.down);
  EXPECT_EQ(*m.up,
            (std::vector<std::string>{
                "CREATE TABLE t (\n  x INTEGER\n)",
                "CREATE TRIGGER g AFTER INSERT ON t\nBEGIN\n  UPDATE t SET x = 1;\n  UPDATE t SET x = 2;\nEND"}));
  EXPECT_EQ(*m.down, (std::vector<std::string>{"DROP TRIGGER g", "DROP TABLE t;"}));

  const auto sin_down = prueba::migracion_de_texto("008_x.sql", "-- up\nSELECT 1\n");
  EXPECT_TRUE(sin_down.up);
  EXPECT_FALSE(sin_down.down);
  const auto vacia = prueba::migracion_de_texto("040_y.sql", "-- up\n\n-- down\n");
  ASSERT_TRUE(vacia.up && vacia.down);
  EXPECT_TRUE(vacia.up->empty() && vacia.down->empty());
}

TEST(MigracionesFormato, TheTreeHoldsTheSeventyOneMigrationsInOrder) {
  std::vector<std::string> nombres;
  for (const auto& m : lista_migraciones()) nombres.push_back(m.name);
  EXPECT_EQ(nombres, NOMBRES_MIGRACIONES);
  // 042 is a procedure of the runner: its only statements move data off the third engine on the way back.
  const auto& m42 = lista_migraciones()[41];
  EXPECT_TRUE(m42.up->empty());
  EXPECT_EQ(*m42.down, (std::vector<std::string>{"UPDATE dulvo_agentes SET cli = 'claude' WHERE cli = 'antigravity'",
                                                 "DELETE FROM dulvo_motor_cli WHERE cli = 'antigravity'"}));
  for (std::size_t i : {39u, 40u}) EXPECT_TRUE(lista_migraciones()[i].down->empty()) << lista_migraciones()[i].name;
}

// ---------------------------------------------------------------------------------------------------------------
// Migrating a store.

TEST(MigracionesRunner, AnEmptyStoreGoesToTheNewestVersionAndASecondRunDoesNothing) {
  StoreVacio s;
  auto r = prueba::migrar(s.db());
  ASSERT_TRUE(r) << r.error().mensaje;
  EXPECT_EQ(r->from, 0);
  EXPECT_EQ(r->to, 74);
  EXPECT_EQ(r->direction, "up");
  EXPECT_EQ(r->applied, NOMBRES_MIGRACIONES);

  EXPECT_EQ(valor_sql(s.db(), "PRAGMA user_version"), 74);
  const json historia = filas_sql(s.db(), "SELECT id, name, applied_at FROM dulvo_schema_migrations ORDER BY id");
  ASSERT_EQ(historia.size(), 74u);
  for (std::size_t i = 0; i < historia.size(); ++i) {
    EXPECT_EQ(historia[i]["id"], i + 1);
    EXPECT_EQ(historia[i]["name"], NOMBRES_MIGRACIONES[i]);
    EXPECT_EQ(
        valor_sql(s.db(),
                  "SELECT ? GLOB "
                  "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'",
                  json::array({historia[i]["applied_at"]})),
        1)
        << historia[i];
  }

  auto otra = prueba::migrar(s.db());
  ASSERT_TRUE(otra) << otra.error().mensaje;
  EXPECT_EQ(otra->from, 74);
  EXPECT_EQ(otra->to, 74);
  EXPECT_EQ(otra->direction, "none");
  EXPECT_TRUE(otra->applied.empty());
}

TEST(MigracionesRunner, TheNewestSchemaHoldsTheSixtyTablesAndIsSound) {
  prueba::StoreTemporal s;
  std::set<std::string> tablas;
  for (const json& f : filas_sql(s.db(), "SELECT name FROM sqlite_schema WHERE type = 'table'"))
    tablas.insert(f["name"].get<std::string>());
  std::set<std::string> esperadas = TABLAS;
  esperadas.insert(INDICE_DE_PALABRAS.begin(), INDICE_DE_PALABRAS.end());
  esperadas.insert("sqlite_sequence");
  EXPECT_EQ(tablas, esperadas);
  EXPECT_EQ(TABLAS.size(), 60u);
  EXPECT_EQ(valor_sql(s.db(), "PRAGMA user_version"), 74);
  EXPECT_EQ(valor_sql(s.db(), "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(filas_sql(s.db(), "PRAGMA integrity_check"), json::parse(R"([{"integrity_check":"ok"}])"));
  EXPECT_EQ(filas_sql(s.db(), "PRAGMA foreign_key_check"), json::array());
  // Every foreign key names a parent key that exists (a missing unique index only shows when a row is written).
  for (const std::string& t : TABLAS) {
    for (const json& fk :
         filas_sql(s.db(), "SELECT DISTINCT \"table\" AS padre FROM pragma_foreign_key_list(?)", json::array({t})))
      EXPECT_TRUE(TABLAS.contains(fk["padre"].get<std::string>())) << t << " -> " << fk;
  }
}

TEST(MigracionesRunner, EveryVersionGoesUpAndBackDownToNothing) {
  StoreVacio s;
  std::vector<json> subiendo(75, json::array());
  for (std::int64_t k = 1; k <= 74; ++k) {
    auto arriba = prueba::migrar(s.db(), k);
    ASSERT_TRUE(arriba) << arriba.error().mensaje;
    EXPECT_EQ(arriba->to, k);
    EXPECT_EQ(valor_sql(s.db(), "PRAGMA user_version"), k);
    subiendo[static_cast<std::size_t>(k)] = esquema(s.db());

    auto abajo = prueba::migrar(s.db(), 0);
    ASSERT_TRUE(abajo) << abajo.error().mensaje;
    EXPECT_EQ(abajo->from, k);
    EXPECT_EQ(abajo->to, 0);
    EXPECT_EQ(abajo->direction, "down");
    EXPECT_EQ(abajo->applied, std::vector<std::string>(NOMBRES_MIGRACIONES.rend() - k, NOMBRES_MIGRACIONES.rend()));
    EXPECT_EQ(valor_sql(s.db(), "PRAGMA user_version"), 0);
    EXPECT_EQ(esquema(s.db()), json::array()) << "0 -> " << k << " -> 0";
  }

  // Going down one step at a time from the newest version passes through exactly the schemas met on the way up.
  migrar_a(s.db(), 74);
  for (std::int64_t k = 73; k >= 0; --k) {
    migrar_a(s.db(), k);
    EXPECT_EQ(esquema(s.db()), subiendo[static_cast<std::size_t>(k)]) << "down to " << k;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Refusals.

TEST(MigracionesRechazos, ABrokenListIsRefusedBeforeTheStoreIsTouched) {
  struct Caso {
    const char* que;
    std::function<void(std::vector<prueba::Migracion>&)> romper;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {"an id that is not a number", [](auto& l) { l[2].id = "tres"; }, "migración en posición 2: id no entero (tres)"},
      {"a gap", [](auto& l) { l.erase(l.begin() + 4); },
       "migraciones no contiguas/desordenadas: en posición 4 se esperaba id 5 y vino 6"},
      {"two swapped", [](auto& l) { std::swap(l[9], l[10]); },
       "migraciones no contiguas/desordenadas: en posición 9 se esperaba id 10 y vino 11"},
      {"a name out of form", [](auto& l) { l[5].name = "006_Contactos"; },
       "nombre de migración inválido: \"006_Contactos\" (formato NNN_nombre)"},
      {"a name of another id", [](auto& l) { l[5].name = "007_contactos"; },
       "el nombre 007_contactos no corresponde a la migración 6 (se esperaba 006_…)"},
      {"a missing down", [](auto& l) { l[11].down.reset(); }, "la migración 012_outbox no define up/down explícitos"},
  };
  for (const Caso& c : casos) {
    StoreVacio s;
    auto l = lista_migraciones();
    c.romper(l);
    auto r = prueba::migrar(s.db(), l);
    ASSERT_FALSE(r) << c.que;
    EXPECT_EQ(r.error().mensaje, c.texto) << c.que;
    EXPECT_EQ(valor_sql(s.db(), "PRAGMA user_version"), 0) << c.que;
    EXPECT_EQ(esquema(s.db()), json::array()) << c.que;
  }
}

TEST(MigracionesRechazos, ATargetOutsideTheListIsRefused) {
  StoreVacio s;
  auto bajo = prueba::migrar(s.db(), -1);
  ASSERT_FALSE(bajo);
  EXPECT_EQ(bajo.error().mensaje, "versión de esquema inválida: -1");
  auto alto = prueba::migrar(s.db(), 75);
  ASSERT_FALSE(alto);
  EXPECT_EQ(alto.error().mensaje, "objetivo 75 fuera de rango: esta app solo conoce hasta 74");
  EXPECT_EQ(esquema(s.db()), json::array());
}

// A store whose version or history disagrees with this build is refused as found, and left as found.
TEST(MigracionesRechazos, AStoreThatDisagreesWithTheListIsLeftUntouched) {
  struct Caso {
    const char* que;
    bool migrada;  // start from the newest version (else from an empty store)
    std::vector<std::string> preparar;
    std::string texto;
    std::optional<std::string> migracion;
  };
  const std::vector<Caso> casos = {
      {"written by a newer build",
       true,
       {"PRAGMA user_version = 75"},
       "la base está en la versión 75 y esta app solo conoce hasta 74: actualizá la aplicación",
       std::nullopt},
      {"a history row missing",
       true,
       {"DELETE FROM dulvo_schema_migrations WHERE id = 74"},
       "base inconsistente: user_version=74 pero la bitácora tiene 73 filas",
       std::nullopt},
      {"a version ahead of its history",
       true,
       {"DELETE FROM dulvo_schema_migrations WHERE id > 4", "PRAGMA user_version = 5"},
       "base inconsistente: user_version=5 pero la bitácora tiene 4 filas",
       std::nullopt},
      {"a gap in the history",
       true,
       {"DELETE FROM dulvo_schema_migrations WHERE id = 5",
        "INSERT INTO dulvo_schema_migrations (id, name, applied_at) VALUES (99, '099_x', '2024-01-01T00:00:00.000Z')"},
       "base inconsistente: user_version=74 exige la bitácora 1..74, pero en la posición 5 está anotada la migración 6 "
       "(\"006_contactos\"): historia no contigua",
       std::nullopt},
      {"a history row renamed by hand",
       true,
       {"UPDATE dulvo_schema_migrations SET name = '030_motores' WHERE id = 30"},
       "la migración 30 cambió de identidad: la base tiene \"030_motores\" y el código trae \"030_motor\"",
       "030_motor"},
      {"a version without its history table",
       false,
       {"PRAGMA user_version = 3"},
       "user_version=3 pero la bitácora dulvo_schema_migrations no es legible: base inconsistente",
       std::nullopt},
  };
  for (const Caso& c : casos) {
    std::unique_ptr<prueba::StoreTemporal> migrada;
    std::unique_ptr<StoreVacio> vacia;
    tl_db::DbOwner* db = nullptr;
    if (c.migrada) {
      migrada = std::make_unique<prueba::StoreTemporal>();
      db = &migrada->db();
    } else {
      vacia = std::make_unique<StoreVacio>();
      db = &vacia->db();
    }
    for (const std::string& sql : c.preparar) ejecutar_sql(*db, sql);
    const json antes = esquema(*db);
    const json version = valor_sql(*db, "PRAGMA user_version");
    const json historia = c.migrada ? filas_sql(*db, "SELECT * FROM dulvo_schema_migrations ORDER BY id") : json();

    auto r = prueba::migrar(*db);
    ASSERT_FALSE(r) << c.que;
    EXPECT_EQ(r.error().mensaje, c.texto) << c.que;
    EXPECT_EQ(r.error().migracion, c.migracion) << c.que;
    EXPECT_EQ(esquema(*db), antes) << c.que;
    EXPECT_EQ(valor_sql(*db, "PRAGMA user_version"), version) << c.que;
    if (c.migrada) {
      EXPECT_EQ(filas_sql(*db, "SELECT * FROM dulvo_schema_migrations ORDER BY id"), historia) << c.que;
    }
  }
}

// A migration that fails part-way leaves nothing of itself: not its objects, not its history row, not its version.
TEST(MigracionesRechazos, AMigrationThatFailsHalfWayLeavesNothingBehind) {
  auto l = std::vector<prueba::Migracion>(lista_migraciones().begin(), lista_migraciones().begin() + 3);
  l.push_back({.id = 4,
               .name = "004_rota",
               .up = std::vector<std::string>{"CREATE TABLE dulvo_rota (x)", "INSERT INTO dulvo_rota VALUES (1)",
                                              "INSERT INTO no_existe VALUES (1)"},
               .down = std::vector<std::string>{"DROP TABLE dulvo_rota"}});
  StoreVacio s;
  auto r = prueba::migrar(s.db(), l);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().mensaje, StartsWith("falló la migración 004_rota (up): "));
  EXPECT_THAT(r.error().mensaje, HasSubstr("no such table: no_existe"));
  EXPECT_THAT(r.error().mensaje, EndsWith(". La transacción revirtió entera; el esquema quedó en 3."));
  EXPECT_EQ(r.error().migracion, "004_rota");
  EXPECT_EQ(valor_sql(s.db(), "PRAGMA user_version"), 3);
  EXPECT_EQ(valor_sql(s.db(), "SELECT group_concat(name) FROM dulvo_schema_migrations"),
            "001_bitacora,002_agentes,003_persona");
  EXPECT_EQ(valor_sql(s.db(), "SELECT count(*) FROM sqlite_schema WHERE name = 'dulvo_rota'"), 0);

  // The same on the way back: the failing step keeps the migration whole and applied.
  l[3].up->pop_back();
  l[3].down = std::vector<std::string>{"DROP TABLE dulvo_rota", "DELETE FROM no_existe"};
  ASSERT_TRUE(prueba::migrar(s.db(), l, 4));
  auto abajo = prueba::migrar(s.db(), l, 2);
  ASSERT_FALSE(abajo);
  EXPECT_THAT(abajo.error().mensaje, StartsWith("falló la migración 004_rota (down): "));
  EXPECT_THAT(abajo.error().mensaje, EndsWith(". La transacción revirtió entera; el esquema sigue en 4."));
  EXPECT_EQ(valor_sql(s.db(), "PRAGMA user_version"), 4);
  EXPECT_EQ(valor_sql(s.db(), "SELECT count(*) FROM dulvo_schema_migrations"), 4);
  EXPECT_EQ(valor_sql(s.db(), "SELECT count(*) FROM dulvo_rota"), 1);
}

// ---------------------------------------------------------------------------------------------------------------
// 042: the engine CHECKs edited in place.

std::string definicion(tl_db::DbOwner& db, const char* tabla) {
  return valor_sql(db, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?", json::array({tabla}))
      .get<std::string>();
}

TEST(MigracionesAntigravity, TheThirdEngineComesWithFortyTwoAndLeavesWithItsWayBack) {
  StoreVacio s;
  migrar_a(s.db(), 41);
  EXPECT_THAT(
      fallo_de(s.db(), "INSERT INTO dulvo_motor_cli (cli, estado, medido_at) VALUES ('antigravity', 'ausente', 'x')"),
      HasSubstr("CHECK constraint failed"));

  migrar_a(s.db(), 71);
  EXPECT_THAT(definicion(s.db(), "dulvo_agentes"), HasSubstr("CHECK (cli IN ('claude', 'codex', 'antigravity'))"));
  EXPECT_THAT(definicion(s.db(), "dulvo_motor_cli"), HasSubstr("CHECK (cli IN ('claude','codex','antigravity'))"));
  const char* agente =
      "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at, deleted_at) VALUES (?, 'A', ?, 't', 't', ?)";
  EXPECT_THAT(fallo_de(s.db(), agente, json::array({"ag_g", "gemini", nullptr})), HasSubstr("CHECK constraint failed"));
  ejecutar_sql(s.db(), agente, json::array({"ag_1", "antigravity", nullptr}));
  ejecutar_sql(s.db(), agente, json::array({"ag_2", "antigravity", "t"}));
  ejecutar_sql(s.db(), agente, json::array({"ag_3", "codex", "t"}));
  ejecutar_sql(s.db(), "INSERT INTO dulvo_motor_cli (cli, estado, medido_at) VALUES ('antigravity', 'ausente', 'x')");
  ejecutar_sql(s.db(), "INSERT INTO dulvo_motor_cli (cli, estado, medido_at) VALUES ('codex', 'disponible', 'x')");

  migrar_a(s.db(), 41);
  EXPECT_EQ(filas_sql(s.db(), "SELECT id, cli FROM dulvo_agentes ORDER BY id"),
            json::parse(R"([{"cli":"claude","id":"ag_1"},{"cli":"claude","id":"ag_2"},{"cli":"codex","id":"ag_3"}])"));
  EXPECT_EQ(filas_sql(s.db(), "SELECT cli FROM dulvo_motor_cli"), json::parse(R"([{"cli":"codex"}])"));
  EXPECT_THAT(definicion(s.db(), "dulvo_agentes"), HasSubstr("CHECK (cli IN ('claude', 'codex'))"));
  EXPECT_THAT(definicion(s.db(), "dulvo_motor_cli"), HasSubstr("CHECK (cli IN ('claude','codex'))"));
  EXPECT_THAT(fallo_de(s.db(), agente, json::array({"ag_4", "antigravity", "t"})),
              HasSubstr("CHECK constraint failed"));
  EXPECT_EQ(filas_sql(s.db(), "PRAGMA integrity_check"), json::parse(R"([{"integrity_check":"ok"}])"));
}

TEST(MigracionesAntigravity, ATableWithoutTheExpectedCheckStopsFortyTwo) {
  auto l = lista_migraciones();
  std::string& crear = l[1].up->at(0);
  const auto donde = crear.find("('claude', 'codex')");
  ASSERT_NE(donde, std::string::npos);
  crear.replace(donde, 19, "('claude','codex')");
  StoreVacio s;
  auto r = prueba::migrar(s.db(), l, 42);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().mensaje,
            "falló la migración 042_antigravity (up): 042_antigravity: dulvo_agentes no tiene el CHECK esperado. "
            "La transacción revirtió entera; el esquema quedó en 41.");
  EXPECT_EQ(valor_sql(s.db(), "PRAGMA user_version"), 41);
  EXPECT_EQ(valor_sql(s.db(), "PRAGMA writable_schema"), 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Steps that correct the data found on the way up: the store is taken to the version before, given a few rows, and
// taken through the step.

void sembrar_agente(tl_db::DbOwner& db, const std::string& id, const char* creado = "2024-01-01T00:00:00.000Z") {
  ejecutar_sql(db,
               "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES (?, 'Agente', 'claude', ?, ?)",
               json::array({id, creado, creado}));
}

void sembrar_conversacion(tl_db::DbOwner& db, const std::string& id, const std::string& agente_id = "ag",
                          const char* actualizada = "2024-01-01T00:00:00.000Z") {
  ejecutar_sql(db, "INSERT OR IGNORE INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES (?, ?, 't', 't')",
               json::array({"ct_" + id, id + "@s.whatsapp.net"}));
  ejecutar_sql(
      db,
      "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) VALUES (?, ?, ?, 't', ?)",
      json::array({id, "ct_" + id, agente_id, actualizada}));
}

TEST(MigracionesDatos, CausalOrderNumbersEachConversationByCreationThenId) {
  StoreVacio s;
  migrar_a(s.db(), 20);
  sembrar_agente(s.db(), "ag");
  sembrar_conversacion(s.db(), "cv_a");
  sembrar_conversacion(s.db(), "cv_b");
  const char* mensaje =
      "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, created_at, updated_at) "
      "VALUES (?, ?, 'ag', 'inbound', ?, 't')";
  // Inserted out of order, with a tie on the creation time that only the id breaks.
  ejecutar_sql(s.db(), mensaje, json::array({"m_3", "cv_a", "2024-01-03T00:00:00.000Z"}));
  ejecutar_sql(s.db(), mensaje, json::array({"m_2b", "cv_a", "2024-01-02T00:00:00.000Z"}));
  ejecutar_sql(s.db(), mensaje, json::array({"m_2a", "cv_a", "2024-01-02T00:00:00.000Z"}));
  ejecutar_sql(s.db(), mensaje, json::array({"m_1", "cv_a", "2024-01-01T00:00:00.000Z"}));
  ejecutar_sql(s.db(), mensaje, json::array({"m_b", "cv_b", "2024-01-05T00:00:00.000Z"}));
  migrar_a(s.db(), 21);
  EXPECT_EQ(filas_sql(s.db(), "SELECT id, orden FROM dulvo_mensajes ORDER BY conversacion_id, orden"),
            json::parse(R"([{"id":"m_1","orden":1},{"id":"m_2a","orden":2},{"id":"m_2b","orden":3},
                            {"id":"m_3","orden":4},{"id":"m_b","orden":1}])"));
  // From here on the writer must give the position, and it never moves.
  EXPECT_THAT(fallo_de(s.db(), mensaje, json::array({"m_4", "cv_a", "2024-01-04T00:00:00.000Z"})),
              HasSubstr("dulvo_mensajes.orden es obligatorio: lo asigna el escritor (3g/6e) con siguienteOrden"));
  EXPECT_THAT(fallo_de(s.db(), "UPDATE dulvo_mensajes SET orden = 9 WHERE id = 'm_1'"),
              HasSubstr("dulvo_mensajes.orden es la clave causal: se escribe una vez y no se mueve"));
}

TEST(MigracionesDatos, TheExistingChannelGetsItsFirstEpoch) {
  StoreVacio s;
  migrar_a(s.db(), 26);
  sembrar_agente(s.db(), "ag");
  ejecutar_sql(s.db(),
               "INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', 'ag', 'c', 'u')");
  migrar_a(s.db(), 27);
  EXPECT_EQ(
      filas_sql(s.db(), "SELECT * FROM dulvo_canal_epoca"),
      json::parse(
          R"([{"abierta_en":"u","agente_id":"ag","cerrada_en":null,"epoca":1,"estado":"abierta","seq_hasta":null}])"));
}

TEST(MigracionesDatos, TheIndexingCycleStartsAtTheAttemptsSoFar) {
  StoreVacio s;
  migrar_a(s.db(), 35);
  sembrar_agente(s.db(), "ag");
  ejecutar_sql(
      s.db(),
      "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, embedding_attempt_count, "
      "created_at, updated_at) VALUES ('d1', 'ag', 'n', 'p', 'text/plain', 1, 3, 't', 't')");
  migrar_a(s.db(), 36);
  EXPECT_EQ(valor_sql(s.db(), "SELECT embedding_intentos_ciclo FROM dulvo_documentos"), 3);
}

TEST(MigracionesDatos, OneLiveAgentIsKept) {
  struct Caso {
    const char* que;
    std::optional<std::string> canal;  // the channel's agent, when there is a channel row
    std::string queda;
  };
  const std::vector<Caso> casos = {
      {"the channel's agent", "ag_c", "ag_c"},
      {"without a channel, the oldest (ties by id)", std::nullopt, "ag_a"},
      {"a channel on a deleted agent keeps the oldest live one", "ag_borrado", "ag_a"},
  };
  for (const Caso& c : casos) {
    StoreVacio s;
    migrar_a(s.db(), 38);
    const char* alta =
        "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at, deleted_at) VALUES (?, 'A', 'claude', ?, ?, "
        "?)";
    ejecutar_sql(s.db(), alta, json::array({"ag_b", "2024-01-01T00:00:00.000Z", "2024-02-02T00:00:00.000Z", nullptr}));
    ejecutar_sql(s.db(), alta, json::array({"ag_a", "2024-01-01T00:00:00.000Z", "2024-02-01T00:00:00.000Z", nullptr}));
    ejecutar_sql(s.db(), alta, json::array({"ag_c", "2024-03-01T00:00:00.000Z", "2024-03-02T00:00:00.000Z", nullptr}));
    ejecutar_sql(s.db(), alta,
                 json::array({"ag_borrado", "2023-01-01T00:00:00.000Z", "2023-01-02T00:00:00.000Z",
                              "2023-06-01T00:00:00.000Z"}));
    if (c.canal)
      ejecutar_sql(s.db(),
                   "INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', ?, 't', 't')",
                   json::array({*c.canal}));
    migrar_a(s.db(), 39);

    EXPECT_EQ(valor_sql(s.db(), "SELECT group_concat(id) FROM dulvo_agentes WHERE deleted_at IS NULL"), c.queda)
        << c.que;
    for (const json& f :
         filas_sql(s.db(),
                   "SELECT id, deleted_at, updated_at FROM dulvo_agentes WHERE deleted_at IS NOT NULL AND "
                   "id <> 'ag_borrado'"))
      EXPECT_EQ(f["deleted_at"], f["updated_at"]) << c.que << " " << f;
    EXPECT_EQ(valor_sql(s.db(), "SELECT deleted_at FROM dulvo_agentes WHERE id = 'ag_b'"),
              c.queda == "ag_b" ? json(nullptr) : json("2024-02-02T00:00:00.000Z"))
        << c.que;
    EXPECT_EQ(valor_sql(s.db(), "SELECT deleted_at FROM dulvo_agentes WHERE id = 'ag_borrado'"),
              "2023-06-01T00:00:00.000Z")
        << c.que;

    // From here on the limit holds: no second live agent, by insert or by restoring one.
    EXPECT_THAT(fallo_de(s.db(), alta, json::array({"ag_n", "t", "t", nullptr})), HasSubstr(UN_AGENTE_MIGRADO))
        << c.que;
    ejecutar_sql(s.db(), alta, json::array({"ag_n", "t", "t", "t"}));
    EXPECT_THAT(fallo_de(s.db(), "UPDATE dulvo_agentes SET deleted_at = NULL WHERE id = 'ag_n'"),
                HasSubstr(UN_AGENTE_MIGRADO))
        << c.que;
    ejecutar_sql(s.db(), "UPDATE dulvo_agentes SET deleted_at = 't' WHERE id = ?", json::array({c.queda}));
    ejecutar_sql(s.db(), "UPDATE dulvo_agentes SET deleted_at = NULL WHERE id = 'ag_n'");
  }
}

TEST(MigracionesDatos, OpenHandOversOfAutomaticConversationsAreClosed) {
  StoreVacio s;
  migrar_a(s.db(), 39);
  sembrar_agente(s.db(), "ag");
  sembrar_conversacion(s.db(), "cv_tarde", "ag", "2024-05-03T00:00:00.000Z");  // given back after the hand-over
  sembrar_conversacion(s.db(), "cv_antes", "ag", "2024-04-01T00:00:00.000Z");  // last touched before it
  sembrar_conversacion(s.db(), "cv_manual", "ag", "2024-05-03T00:00:00.000Z");
  ejecutar_sql(s.db(), "UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'cv_manual'");
  sembrar_conversacion(s.db(), "cv_cerrada", "ag", "2024-05-03T00:00:00.000Z");
  const char* pase =
      "INSERT INTO dulvo_handoff (id, conversacion_id, agente_id, origen, resolved_at, created_at, updated_at) "
      "VALUES (?, ?, 'ag', 'motor', ?, '2024-05-01T00:00:00.000Z', 't')";
  ejecutar_sql(s.db(), pase, json::array({"ho_tarde", "cv_tarde", nullptr}));
  ejecutar_sql(s.db(), pase, json::array({"ho_antes", "cv_antes", nullptr}));
  ejecutar_sql(s.db(), pase, json::array({"ho_manual", "cv_manual", nullptr}));
  ejecutar_sql(s.db(), pase, json::array({"ho_cerrada", "cv_cerrada", "2024-05-02T00:00:00.000Z"}));
  migrar_a(s.db(), 40);
  EXPECT_EQ(filas_sql(s.db(), "SELECT id, resolved_at FROM dulvo_handoff ORDER BY id"), json::parse(R"([
      {"id":"ho_antes","resolved_at":"2024-05-01T00:00:00.000Z"},
      {"id":"ho_cerrada","resolved_at":"2024-05-02T00:00:00.000Z"},
      {"id":"ho_manual","resolved_at":null},
      {"id":"ho_tarde","resolved_at":"2024-05-03T00:00:00.000Z"}])"));
}

TEST(MigracionesDatos, SummaryRoleMarksChangeAtTheStartOfEveryLine) {
  struct Caso {
    std::string antes;
    std::string despues;
  } casos[] = {
      {"- [negocio] hola\n- [persona] quiero\n- [negocio] listo",
       "- (negocio) hola\n- (persona) quiero\n- (negocio) listo"},
      {"texto\n- [persona] x - [negocio] y", "texto\n- (persona) x - [negocio] y"},
      {"-  [negocio] dos blancos\n [persona] sin guion\n- [negocio]sin blanco",
       "-  [negocio] dos blancos\n [persona] sin guion\n- [negocio]sin blanco"},
      {"- [persona] \n- [persona] ", "- (persona) \n- (persona) "},
  };
  StoreVacio s;
  migrar_a(s.db(), 40);
  sembrar_agente(s.db(), "ag");
  int n = 0;
  for (const Caso& c : casos) {
    const std::string cv = "cv_" + std::to_string(n++);
    sembrar_conversacion(s.db(), cv);
    ejecutar_sql(
        s.db(),
        "INSERT INTO dulvo_contexto_resumen (conversacion_id, agente_id, resumen, hasta_mensaje_id, hasta_created_at, "
        "updated_at) VALUES (?, 'ag', ?, 'm', 't', 't')",
        json::array({cv, c.antes}));
  }
  migrar_a(s.db(), 41);
  n = 0;
  for (const Caso& c : casos)
    EXPECT_EQ(valor_sql(s.db(), "SELECT resumen FROM dulvo_contexto_resumen WHERE conversacion_id = ?",
                        json::array({"cv_" + std::to_string(n++)})),
              c.despues);
}

TEST(MigracionesDatos, EachUnseenConversationStartsWithOneUnreadMessage) {
  StoreVacio s;
  migrar_a(s.db(), 42);
  sembrar_agente(s.db(), "ag");
  sembrar_conversacion(s.db(), "cv_nueva", "ag", "2024-05-03T00:00:00.000Z");
  sembrar_conversacion(s.db(), "cv_vista", "ag", "2024-05-04T00:00:00.000Z");
  ejecutar_sql(s.db(), "UPDATE dulvo_conversaciones SET seen = 1 WHERE id = 'cv_vista'");
  migrar_a(s.db(), 43);
  EXPECT_EQ(filas_sql(s.db(), "SELECT * FROM dulvo_conversacion_no_leidos"),
            json::parse(R"([{"cantidad":1,"conversacion_id":"cv_nueva","updated_at":"2024-05-03T00:00:00.000Z"}])"));
}

TEST(MigracionesDatos, TheCrmWatchStartsAfterTheMessagesAlreadyThere) {
  for (bool con_mensajes : {false, true}) {
    StoreVacio s;
    migrar_a(s.db(), 63);
    std::int64_t ultimo = 0;
    if (con_mensajes) {
      sembrar_agente(s.db(), "ag");
      sembrar_conversacion(s.db(), "cv");
      for (int i = 1; i <= 3; ++i)
        ejecutar_sql(
            s.db(),
            "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, orden, created_at, updated_at) "
            "VALUES (?, 'cv', 'ag', 'inbound', ?, 't', 't')",
            json::array({"m" + std::to_string(i), i}));
      ejecutar_sql(s.db(), "DELETE FROM dulvo_mensajes WHERE id = 'm2'");
      ultimo = valor_sql(s.db(), "SELECT max(rowid) FROM dulvo_mensajes").get<std::int64_t>();
    }
    migrar_a(s.db(), 64);
    const json fila = filas_sql(s.db(), "SELECT id, ultimo_rowid, updated_at FROM dulvo_crm_vigilancia");
    ASSERT_EQ(fila.size(), 1u);
    EXPECT_EQ(fila[0]["id"], "local");
    EXPECT_EQ(fila[0]["ultimo_rowid"], ultimo);
    EXPECT_THAT(fila[0]["updated_at"].get<std::string>(), EndsWith("Z"));
  }
}

TEST(MigracionesDatos, ConversationThreadsStartFromTheirLatestInboundMessage) {
  StoreVacio s;
  migrar_a(s.db(), 69);
  sembrar_agente(s.db(), "ag");
  ejecutar_sql(
      s.db(),
      "INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at, numero_propio) VALUES ('local', 'ag', 't', "
      "'t', '50688887777')");
  sembrar_conversacion(s.db(), "cv_a");
  sembrar_conversacion(s.db(), "cv_solo_salida");
  const char* mensaje =
      "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, orden, created_at, updated_at) "
      "VALUES (?, ?, 'ag', ?, ?, ?, 't')";
  ejecutar_sql(s.db(), mensaje, json::array({"m1", "cv_a", "inbound", 1, "t1"}));
  ejecutar_sql(s.db(), mensaje, json::array({"m2", "cv_a", "inbound", 2, "t2"}));
  ejecutar_sql(s.db(), mensaje, json::array({"m3", "cv_a", "outbound", 3, "t3"}));
  ejecutar_sql(s.db(), mensaje, json::array({"m4", "cv_solo_salida", "outbound", 1, "t4"}));
  migrar_a(s.db(), 70);
  EXPECT_EQ(filas_sql(s.db(), "SELECT * FROM dulvo_crm_hilos"),
            json::parse(R"([{"conversacion_id":"cv_a","numero":"50688887777","orden":2,"updated_at":"t2"}])"));
  // Afterwards the trigger keeps it: a later inbound message moves it, a late one with a lower position does not.
  ejecutar_sql(s.db(), mensaje, json::array({"m7", "cv_a", "inbound", 7, "t7"}));
  ejecutar_sql(s.db(), mensaje, json::array({"m5", "cv_a", "inbound", 5, "t5"}));
  EXPECT_EQ(valor_sql(s.db(), "SELECT orden FROM dulvo_crm_hilos WHERE conversacion_id = 'cv_a'"), 7);
}

}  // namespace
