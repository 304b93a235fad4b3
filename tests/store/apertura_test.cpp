// Opening and keying a real SQLCipher store file, and the SQL functions the owner registers.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "store/tl_db.h"
#include "tests/apoyo/apoyo.h"

namespace {

using nlohmann::json;

// Opens real store files in temporary directories and checks what tl_db::DbOwner::open accepts,
// refuses and sets up, then evaluates the store's SQL functions through an open connection. The
// Apertura tests each work on their own directory, because the state of the file is what they
// test, and they end a scope to drop one owner before the file is inspected or reopened. The
// Funciones tests share one store for the whole suite, since they only evaluate expressions and
// leave no rows behind. Both groups read values through uno, which reports a failed query itself.
const std::string CLAVE_APERTURA(64, 'a');

// The owner comes back in a unique_ptr, so the scope that holds the result decides how long the
// connection lives.
std::expected<std::unique_ptr<tl_db::DbOwner>, std::string> abrir(const std::filesystem::path& ruta,
                                                                  const std::string& clave) {
  return tl_db::DbOwner::open({.ruta = ruta, .clave = clave, .espera_ms = 5000, .reloj = {}});
}

// Gives the first row, or a null value when the query fails or has no rows; indexing that null
// with a column name gives null again. The EXPECT_TRUE is therefore what separates a failed query
// from a genuine SQL NULL in tests that expect null. The error is read only when the check fails,
// as a successful result holds none.
json uno(tl_db::DbOwner& db, std::string_view sql, const json& params = json::array()) {
  auto f = db.select(sql, params);
  EXPECT_TRUE(f) << sql << ": " << f.error();
  return f && !f->empty() ? (*f)[0] : json();
}

// One exact message covers both a wrong key and an unencrypted file: the tests below expect the
// same text for either.
std::string no_abre(const std::filesystem::path& ruta) {
  return ruta.string() + " no abre con esta clave (¿base en claro sin migrar, o clave equivocada?)";
}

TEST(Apertura, ANewStoreIsEncryptedAndOpensOnlyWithItsKey) {
  prueba::DirTemporal dir;
  const auto ruta = dir.ruta() / "dulvo.db";
  {
    auto db = abrir(ruta, CLAVE_APERTURA);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE((*db)->execute("CREATE TABLE t (x TEXT)", json::array()));
    ASSERT_TRUE((*db)->execute("INSERT INTO t VALUES ('secreto')", json::array()));
    // WAL mode and auto_vacuum are kept in the file, while foreign_keys, temp_store and
    // synchronous belong to the connection and have to be set on each open. In SQLite's numbering,
    // temp_store 2 is memory, auto_vacuum 2 is incremental and synchronous 2 is full.
    EXPECT_EQ(uno(**db, "PRAGMA journal_mode")["journal_mode"], "wal");
    EXPECT_EQ(uno(**db, "PRAGMA foreign_keys")["foreign_keys"], 1);
    EXPECT_EQ(uno(**db, "PRAGMA temp_store")["temp_store"], 2);
    EXPECT_EQ(uno(**db, "PRAGMA auto_vacuum")["auto_vacuum"], 2);
    EXPECT_EQ(uno(**db, "PRAGMA synchronous")["synchronous"], 2);
  }
  // The raw bytes are read after the owner's scope has ended. In WAL mode a fresh row may sit only
  // in the log until a checkpoint, so searching the main file earlier could miss it for the wrong
  // reason.
  const std::string bytes = prueba::leer_archivo(ruta);
  ASSERT_GE(bytes.size(), 16u);
  // The length 16 is given explicitly because the SQLite header includes a closing zero byte,
  // which a plain C string conversion would drop.
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(bytes.find("secreto"), std::string::npos);

  auto otra = abrir(ruta, std::string(64, 'b'));
  ASSERT_FALSE(otra);
  EXPECT_EQ(otra.error(), no_abre(ruta));
  // Opening again with the right key shows that the refused attempt did not alter the file.
  auto misma = abrir(ruta, CLAVE_APERTURA);
  ASSERT_TRUE(misma) << misma.error();
  EXPECT_EQ(uno(**misma, "SELECT x FROM t")["x"], "secreto");
}

TEST(Apertura, AnExistingStoreOpensWhileAnotherConnectionHoldsTheWriteLock) {
  prueba::DirTemporal dir;
  const auto ruta = dir.ruta() / "dulvo.db";
  // The owner is a temporary that is destroyed at the end of this statement, so the store exists
  // on disk with no connection left before the writer takes its lock.
  ASSERT_TRUE(abrir(ruta, CLAVE_APERTURA));
  sqlite3* escritor = nullptr;
  ASSERT_EQ(sqlite3_open(ruta.c_str(), &escritor), SQLITE_OK);
  // The key has to be set before the first access to the file, otherwise the encrypted pages
  // cannot be read.
  ASSERT_EQ(sqlite3_key(escritor, CLAVE_APERTURA.data(), static_cast<int>(CLAVE_APERTURA.size())), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock straight away, and the transaction stays open while the
  // second connection opens.
  ASSERT_EQ(sqlite3_exec(escritor, "BEGIN IMMEDIATE; CREATE TABLE t (x);", nullptr, nullptr, nullptr), SQLITE_OK);

  // No waiting at all: an open that needed the writer's lock would fail at once.
  auto lector = tl_db::DbOwner::open({.ruta = ruta, .clave = CLAVE_APERTURA, .espera_ms = 0, .reloj = {}});
  ASSERT_TRUE(lector) << lector.error();
  EXPECT_EQ(uno(**lector, "PRAGMA auto_vacuum")["auto_vacuum"], 2);
  EXPECT_EQ(uno(**lector, "SELECT count(*) AS n FROM sqlite_schema")["n"], 0) << "the writer's table is not committed";
  sqlite3_exec(escritor, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(escritor);
}

TEST(Apertura, APlainSqliteFileDoesNotOpenWithAKey) {
  prueba::DirTemporal dir;
  const auto ruta = dir.ruta() / "dulvo.db";
  sqlite3* plano = nullptr;
  ASSERT_EQ(sqlite3_open(ruta.c_str(), &plano), SQLITE_OK);
  // The table and row matter: sqlite3_open alone leaves an empty file, which SQLite treats as a
  // new database and not as a plain one.
  ASSERT_EQ(sqlite3_exec(plano, "CREATE TABLE t (x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(plano);
  auto db = abrir(ruta, CLAVE_APERTURA);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), no_abre(ruta));
}

TEST(Apertura, AKeyWithApostrophesOpensTheStoreItCreated) {
  prueba::DirTemporal dir;
  const auto ruta = dir.ruta() / "dulvo.db";
  const std::string clave = "it's a ''key'";
  {
    auto db = abrir(ruta, clave);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE((*db)->execute("CREATE TABLE t (x)", json::array()));
  }
  auto db = abrir(ruta, clave);
  ASSERT_TRUE(db) << db.error();
  // Finding the one table shows that the second open reached the same store and did not start an
  // empty one.
  EXPECT_EQ(uno(**db, "SELECT count(*) AS n FROM sqlite_schema")["n"], 1);
  // This key differs only in one doubled apostrophe. It must count as another key, so quoting may
  // not merge the two spellings.
  EXPECT_FALSE(abrir(ruta, "it''s a ''key'"));
}

TEST(Apertura, OpeningAPathThatCannotBeCreatedNamesTheStep) {
  prueba::DirTemporal dir;
  // SQLite can create a missing file but not the missing directories above it.
  auto db = abrir(dir.ruta() / "no" / "existe" / "dulvo.db", CLAVE_APERTURA);
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().starts_with("open: ")) << db.error();
}

class Funciones : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new prueba::DirTemporal;
    auto db = abrir(dir_->ruta() / "dulvo.db", CLAVE_APERTURA);
    ASSERT_TRUE(db) << db.error();
    // Ownership passes to the static raw pointer, so TearDownTestSuite has to delete it.
    db_ = db->release();
  }
  static void TearDownTestSuite() {
    // The connection goes first, while the directory holding its file still exists.
    delete db_;
    delete dir_;
  }
  static json valor(std::string_view sql, const json& params) { return uno(*db_, sql, params)["r"]; }

  static prueba::DirTemporal* dir_;
  static tl_db::DbOwner* db_;
};
prueba::DirTemporal* Funciones::dir_ = nullptr;
tl_db::DbOwner* Funciones::db_ = nullptr;

TEST_F(Funciones, LowerCaseAndAccentFreeForms) {
  struct Caso {
    json entrada;
    json casefold;
    json sin_tildes;
  } casos[] = {
      {"Árbol Ñandú", "árbol ñandú", "arbol nandu"},
      {"ÁRBOL", "árbol", "arbol"},
      {"Ça", "ça", "ca"},
      {"ØÆß", "øæß", "øæß"},
      {"ΟΔΟΣ ΣΑ", "οδος σα", "οδος σα"},  // final sigma only at the end of a word
      {"İ", "i\u0307", "i"},
      {"Cafe\u0301", "cafe\u0301", "cafe"},
      {"", "", ""},
      {12, nullptr, nullptr},
      {1.5, nullptr, nullptr},
      {nullptr, nullptr, nullptr},
      {json::array({65, 66}), nullptr, nullptr},  // a BLOB
  };
  // tl_casefold lowers case but neither strips nor composes accents, and it keeps "ß" instead of
  // expanding it to "ss". tl_sin_tildes lowers too and then drops combining marks: "İ" becomes "i"
  // plus U+0307, and then "i". Letters such as "ø" have no separate mark to drop and stay.
  // Anything that is not text, numbers included, gives NULL.
  for (const Caso& c : casos) {
    EXPECT_EQ(valor("SELECT tl_casefold(?1) AS r", json::array({c.entrada})), c.casefold) << c.entrada;
    EXPECT_EQ(valor("SELECT tl_sin_tildes(?1) AS r", json::array({c.entrada})), c.sin_tildes) << c.entrada;
  }
  // Invalid UTF-8 is read with U+FFFD in its place.
  EXPECT_EQ(valor("SELECT tl_sin_tildes(CAST(X'41FF' AS TEXT)) AS r", json::array()), "a\uFFFD");
  // The C++ function gives the same form as the SQL one, so text prepared in code can be compared
  // with text folded in a query.
  EXPECT_EQ(tl_db::sin_tildes("Ñandú"), "nandu");
}

TEST_F(Funciones, LocalDateOfAnInstantInAZone) {
  struct Caso {
    json instante;
    json zona;
    json fecha;
  } casos[] = {
      {"2024-03-01T03:30:00.000Z", "America/Costa_Rica", "2024-02-29"},
      {"2024-03-01T03:30:00.000Z", "UTC", "2024-03-01"},
      {"2024-03-01T03:30:00.000Z", "Asia/Tokyo", "2024-03-01"},
      {"2024-02-29T23:30:00-06:00", "UTC", "2024-03-01"},
      {"2024-02-29T23:30:00+05:30", "America/Costa_Rica", "2024-02-29"},
      {"2024-03-10T06:59:59Z", "America/New_York", "2024-03-10"},  // the hour before the DST switch
      {"2024-03-01T03:30:00.000Z", "Europe/Nowhere", nullptr},
      {"2024-03-01T03:30:00.000Z", "../../../etc/passwd", nullptr},
      {"2024-03-01T03:30:00.000", "UTC", nullptr},
      {"2024-02-30T03:30:00Z", "UTC", nullptr},
      {"mañana", "UTC", nullptr},
      {"2024-03-01T03:30:00Z", 5, nullptr},
      {1709263800, "UTC", nullptr},
  };
  // The instant is shifted into the zone before its date is taken: 03:30Z on 1 March is 21:30 on
  // 29 February in Costa Rica, and 23:30 at +05:30 is 18:00Z the same day. An unknown zone, a
  // missing offset, an impossible day or a non-text argument gives NULL and does not fail the
  // query. The integer 1709263800 is the first case's instant in Unix seconds, yet it is refused
  // because only text is read.
  for (const Caso& c : casos) {
    EXPECT_EQ(valor("SELECT tl_local_date(?1, ?2) AS r", json::array({c.instante, c.zona})), c.fecha)
        << c.instante << " " << c.zona;
  }
}

}  // namespace
