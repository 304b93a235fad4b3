// The one-time conversion of a plain store into an encrypted one, on real files.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "store/tl_db.h"
#include "tests/apoyo/apoyo.h"

namespace {

using nlohmann::json;

// Builds files with known content, runs tl_db::cifrar_en_sitio on them and checks both its answer
// and what remains on disk. The answer has three forms: an error, success without a value when
// there was nothing to convert, and success with the converted store's user_version and table
// count. For the conversion tests, crear_en_claro must first write the plain store that
// esperar_convertido then converts and reopens with the same key. The other tests pass absent,
// truncated or garbage files and require them to stay as they were.
const std::string CABECERA_SQLITE("SQLite format 3\0", 16);

// A plain store with user_version 71, three tables, and its latest rows still only in the write-ahead log.
void crear_en_claro(const std::filesystem::path& ruta) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(ruta.c_str(), &db), SQLITE_OK);
  // The order decides where each row lives: the checkpoint moves the first row into the main file
  // and empties the log, so the row inserted afterwards exists only in the log.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode = WAL;"
                         "CREATE TABLE a (x TEXT); CREATE TABLE b (y); CREATE TABLE c (z);"
                         "PRAGMA user_version = 71;"
                         "INSERT INTO a VALUES ('en el archivo');"
                         "PRAGMA wal_checkpoint(TRUNCATE);"
                         "INSERT INTO a VALUES ('solo en el wal');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // Without this setting, closing the last connection would checkpoint the log and delete it, and
  // a conversion that ignored the log would still pass.
  ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // Checks the fixture itself: an empty log would make the conversion tests prove less than they
  // claim.
  ASSERT_GT(std::filesystem::file_size(ruta.string() + "-wal"), 0u);
}

// A file shorter than 16 bytes gives a shorter string, which simply compares unequal to the
// header.
std::string cabecera_de(const std::filesystem::path& ruta) { return prueba::leer_archivo(ruta).substr(0, 16); }

// An ASSERT that fails in here leaves only this helper, and the calling test goes on with its next
// line.
void esperar_convertido(const std::filesystem::path& ruta, const std::string& clave) {
  auto r = tl_db::cifrar_en_sitio(ruta, clave);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  // user_version is kept in the database header and not in a table, so copying the tables alone
  // would lose it.
  EXPECT_EQ((*r)->user_version, 71);
  EXPECT_EQ((*r)->tablas, 3);
  EXPECT_NE(cabecera_de(ruta), CABECERA_SQLITE);
  // These checks come before the reopening below, because a connection in WAL mode creates its own
  // -wal and -shm files. A plain log left here would still hold readable rows and would not belong
  // to the new file.
  for (const char* lado : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(std::filesystem::exists(ruta.string() + lado)) << lado;
  EXPECT_FALSE(std::filesystem::exists(ruta.string() + ".cifrando"));
  EXPECT_FALSE(std::filesystem::exists(ruta.string() + ".cifrando-journal"));

  auto db = tl_db::DbOwner::open({.ruta = ruta, .clave = clave, .espera_ms = 5000, .reloj = {}});
  ASSERT_TRUE(db) << db.error();
  auto filas = (*db)->select("SELECT x FROM a ORDER BY rowid", json::array());
  ASSERT_TRUE(filas) << filas.error();
  // Both rows must arrive, including the one that was only in the log.
  EXPECT_EQ(json(*filas).dump(), R"([{"x":"en el archivo"},{"x":"solo en el wal"}])");
  // The earlier check covered the reported number; this one reads the version from the converted
  // file.
  auto version = (*db)->select("PRAGMA user_version", json::array());
  ASSERT_TRUE(version);
  EXPECT_EQ((*version)[0]["user_version"], 71);
}

TEST(Cifrado, APlainStoreWithRowsInItsLogIsConvertedInPlace) {
  prueba::DirTemporal dir;
  const auto ruta = dir.ruta() / "dulvo.db";
  crear_en_claro(ruta);
  esperar_convertido(ruta, std::string(64, 'f'));
  // Once encrypted there is nothing left to do.
  auto otra = tl_db::cifrar_en_sitio(ruta, std::string(64, 'f'));
  ASSERT_TRUE(otra) << otra.error();
  EXPECT_FALSE(otra->has_value());
}

TEST(Cifrado, AKeyWithApostrophesConvertsAndOpens) {
  prueba::DirTemporal dir;
  const auto ruta = dir.ruta() / "dulvo.db";
  crear_en_claro(ruta);
  // The key is used twice, once to encrypt the copy and once by DbOwner to open it, and both must
  // treat the apostrophes alike.
  esperar_convertido(ruta, "o'clock''");
}

// A crash during an earlier attempt leaves its copy behind (here: a whole exported copy and its journal); the next
// attempt must start again from the plain store instead of failing on the leftovers for ever.
TEST(Cifrado, AnInterruptedConversionIsTakenUpAgain) {
  prueba::DirTemporal dir;
  const auto ruta = dir.ruta() / "dulvo.db";
  crear_en_claro(ruta);
  {
    sqlite3* viejo = nullptr;
    ASSERT_EQ(sqlite3_open((ruta.string() + ".cifrando").c_str(), &viejo), SQLITE_OK);
    // The leftover has a different key and only two of the three tables, so reusing it would
    // either fail to open or clash with table a.
    ASSERT_EQ(sqlite3_key(viejo, "otra", 4), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(viejo, "CREATE TABLE a (x); CREATE TABLE b (y);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(viejo);
    // SQLite finds a rollback journal by the database's file name, so a stale one must not remain
    // beside a new copy of the same name.
    std::ofstream(ruta.string() + ".cifrando-journal") << std::string(1024, '\x5a');
  }
  esperar_convertido(ruta, std::string(64, 'f'));
}

TEST(Cifrado, OnlyAPlainSqliteFileIsTouched) {
  prueba::DirTemporal dir;
  const auto ausente = dir.ruta() / "dulvo.db";
  auto r = tl_db::cifrar_en_sitio(ausente, "k");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  // Opening a missing path with SQLite would create it, so the absence has to be noticed before
  // any open.
  EXPECT_FALSE(std::filesystem::exists(ausente));

  // The first content is the header text without its closing zero byte, 15 bytes instead of 16.
  // The second has a page's length but no header, much as an encrypted store would look. Neither
  // counts as plain, so both give success without a value.
  for (const std::string& contenido : {std::string("SQLite format 3"), std::string(4096, '\x01')}) {
    std::ofstream(ausente, std::ios::binary | std::ios::trunc) << contenido;
    auto otro = tl_db::cifrar_en_sitio(ausente, "k");
    ASSERT_TRUE(otro);
    EXPECT_FALSE(otro->has_value());
    EXPECT_EQ(prueba::leer_archivo(ausente), contenido);
  }
}

TEST(Cifrado, AFileThatOnlyLooksPlainFailsAndStaysAsItWas) {
  prueba::DirTemporal dir;
  const auto ruta = dir.ruta() / "dulvo.db";
  // The header is right, so the file is taken for a plain store, and the failure comes only when
  // the remaining 4080 bytes prove unreadable. The original must survive byte for byte and no
  // working copy may stay behind.
  const std::string basura = CABECERA_SQLITE + std::string(4080, '\x07');
  std::ofstream(ruta, std::ios::binary) << basura;
  auto r = tl_db::cifrar_en_sitio(ruta, "k");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("migración: ")) << r.error();
  EXPECT_EQ(prueba::leer_archivo(ruta), basura);
  EXPECT_FALSE(std::filesystem::exists(ruta.string() + ".cifrando"));
}

}  // namespace
