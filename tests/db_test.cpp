// The application's lazy opening of the store (TL_USA_LLAVERO: some cases take the key from the session's keychain).
#include "src/nucleo/db.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <future>
#include <vector>

#include "src/nucleo/llavero.h"
#include "tests/apoyo/apoyo.h"

namespace {

using nlohmann::json;

TEST(Db, WithoutTheKeychainStepNothingIsOpenedOrCreated) {
  prueba::HogarTemporal hogar;
  db::EstadoDb estado;
  // The second turn checks that the first refusal left nothing in estado that would let a later
  // call through.
  for (int i = 0; i < 2; ++i) {
    auto o = db::owner(estado);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error(), "7a: se intentó abrir la base sin pasar por el llavero; no se abre");
  }
  // The refusal has to come before the data directory is made, not only before the store is
  // opened.
  EXPECT_FALSE(std::filesystem::exists(hogar.datos()));
}

TEST(Db, OpeningMakesThePlacePrivateAndConvertsAPlainStore) {
  prueba::DirTemporal dir;
  const auto datos = dir.ruta() / "datos";
  std::filesystem::create_directory(datos);
  // Starting from 0777 means the 0700 expected below can only come from abrir_en tightening an
  // existing folder.
  std::filesystem::permissions(datos, std::filesystem::perms::all);
  sqlite3* plano = nullptr;
  ASSERT_EQ(sqlite3_open((datos / "dulvo.db").c_str(), &plano), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(plano, "CREATE TABLE t (x); INSERT INTO t VALUES ('claro');", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(plano);

  const std::string clave(64, '7');
  auto o = db::abrir_en(datos, clave);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(prueba::modo(datos), 0700u);
  // Side files that the engine makes later take the store file's mode.
  ASSERT_TRUE((*o)->execute("INSERT INTO t VALUES ('nuevo')", json::array()));
  // The owner in `o` must still be alive here, because SQLite normally deletes the -wal and -shm
  // files when the last connection closes.
  for (const char* archivo : {"dulvo.db", "dulvo.db-wal", "dulvo.db-shm"}) {
    ASSERT_TRUE(std::filesystem::exists(datos / archivo)) << archivo;
    EXPECT_EQ(prueba::modo(datos / archivo), 0600u) << archivo;
  }
  // A plain SQLite file begins with these 16 bytes. The explicit length keeps the final NUL, which
  // a C string would drop.
  EXPECT_NE(prueba::leer_archivo(datos / "dulvo.db").substr(0, 16), std::string("SQLite format 3\0", 16));
  auto filas = (*o)->select("SELECT x FROM t", json::array());
  ASSERT_TRUE(filas) << filas.error();
  // "claro" was written before the conversion and "nuevo" after it, so both rows together show
  // that the old content was kept and the store still takes writes.
  EXPECT_EQ(json(*filas).dump(), R"([{"x":"claro"},{"x":"nuevo"}])");
}

TEST(Db, AWrongKeyIsReportedWithThePath) {
  prueba::DirTemporal dir;
  ASSERT_TRUE(db::abrir_en(dir.ruta(), std::string(64, '1')));
  auto o = db::abrir_en(dir.ruta(), std::string(64, '2'));
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), (dir.ruta() / "dulvo.db").string() +
                           " no abre con esta clave (¿base en claro sin migrar, o clave equivocada?)");
}

TEST(Db, ConcurrentFirstUsersShareOneOpeningAndAFailureIsRetried) {
  prueba::HogarTemporal hogar;
  ASSERT_TRUE(llavero::preparar());
  db::EstadoDb estado;

  // A file where the data directory should be: the opening fails and keeps nothing.
  prueba::escribir(hogar.datos(), "estorbo");
  // The same estado serves the threads below, so a remembered failure would make them fail too.
  auto fallida = db::owner(estado);
  ASSERT_FALSE(fallida);
  std::filesystem::remove(hogar.datos());

  std::vector<std::future<std::shared_ptr<tl_db::DbOwner>>> usuarios;
  for (int i = 0; i < 4; ++i) {
    // The async policy forces real threads; a deferred call would only run inside get(), one after
    // another.
    usuarios.push_back(std::async(std::launch::async, [&] {
      auto o = db::owner(estado);
      return o ? *o : nullptr;
    }));
  }
  std::shared_ptr<tl_db::DbOwner> primero = usuarios[0].get();
  ASSERT_NE(primero, nullptr);
  // Equal pointers show one shared owner. The first result is kept in primero because a future can
  // be read only once.
  for (std::size_t i = 1; i < usuarios.size(); ++i) EXPECT_EQ(usuarios[i].get(), primero);
  EXPECT_EQ(prueba::modo(hogar.datos()), 0700u);
  EXPECT_EQ(prueba::modo(hogar.datos() / "dulvo.db"), 0600u);
  EXPECT_TRUE(primero->execute("CREATE TABLE t (x)", json::array()));
}

}  // namespace
