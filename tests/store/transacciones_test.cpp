// Units of work, the transaction lease and the change revision, on a real encrypted store file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "store/tl_db.h"
#include "tests/apoyo/apoyo.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tl_db::Conexion;

// Both SetUp and filas_comprometidas open the store with this key: the second connection has to
// read the file that the first one wrote.
const std::string CLAVE_TX(64, 'c');

class Transacciones : public ::testing::Test {
 protected:
  // Opens the owner on the fake clock, so a test ends a transaction's term by advancing reloj_ and
  // not by sleeping. The statements below already move the change revision, which is why the tests
  // compare against a value taken at their start and not against zero.
  void SetUp() override {
    auto o = tl_db::DbOwner::open(
        {.ruta = ruta(), .clave = CLAVE_TX, .espera_ms = 5000, .reloj = [this] { return reloj_.ahora(); }});
    ASSERT_TRUE(o) << o.error();
    db_ = std::move(*o);
    ASSERT_TRUE(db_->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", json::array()));
    ASSERT_TRUE(db_->execute("CREATE TABLE contador (id INTEGER PRIMARY KEY, n INTEGER NOT NULL)", json::array()));
    // The counter has exactly one row, id 1, starting at 0; the concurrency test reads and
    // rewrites that row.
    ASSERT_TRUE(db_->execute("INSERT INTO contador VALUES (1, 0)", json::array()));
  }

  std::filesystem::path ruta() const { return dir_.ruta() / "dulvo.db"; }

  // Rows of t as another connection sees them: only what was committed.
  std::int64_t filas_comprometidas() {
    auto otra = tl_db::DbOwner::open({.ruta = ruta(), .clave = CLAVE_TX, .espera_ms = 5000, .reloj = {}});
    EXPECT_TRUE(otra) << otra.error();
    auto f = (*otra)->select("SELECT count(*) AS n FROM t", json::array());
    EXPECT_TRUE(f) << f.error();
    return (*f)[0]["n"].get<std::int64_t>();
  }

  // Whether `n` callers come to wait for the owner. EXPECT, not ASSERT, at the call sites: a test that left now would
  // wait forever for the thread it started, which waits for the lease the test holds.
  bool esperan(std::size_t n) {
    // Polls until the count equals n exactly. A test calls this before it ends a transaction, so
    // that the other thread is known to be queued and not merely started.
    return prueba::esperar_hasta([&] { return db_->esperando() == n; });
  }

  // Counts through the shared owner, so the read takes its turn for the lease like other work. Use
  // filas_comprometidas when the point is what reached the file.
  std::int64_t filas() {
    auto f = db_->select("SELECT count(*) AS n FROM t", json::array());
    EXPECT_TRUE(f) << f.error();
    return (*f)[0]["n"].get<std::int64_t>();
  }

  // Runs one statement in the name of window `id`. Calls with the same id continue the transaction
  // that an earlier BEGIN or SAVEPOINT opened; without a live one even a plain INSERT is refused.
  auto ventana(const std::string& id, std::string_view sql) {
    return db_->sentencia(tl_db::Ventana{id}, sql, [&](Conexion& c) { return tl_db::exec_on(c, sql, json::array()); });
  }
  // Runs one statement with no window id. It stands alone: there is nobody to hold a transaction
  // for, so statements that open or end one are refused.
  auto pantalla(std::string_view sql) {
    return db_->sentencia(tl_db::Pantalla{}, sql, [&](Conexion& c) { return tl_db::exec_on(c, sql, json::array()); });
  }
  // One whole unit of work in the name of the calling thread. The client id is taken at the call,
  // so under std::async it is the id of the new thread, which must then wait for a lease held by
  // the test's thread.
  auto insertar(std::string v) {
    return db_->with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](Conexion& c) {
      return tl_db::exec_on(c, "INSERT INTO t (v) VALUES (?1)", json::array({v}));
    });
  }

  // Members are destroyed in reverse order: db_ closes first, while the clock its lambda reads and
  // the directory holding its file still exist. Keep db_ last.
  prueba::DirTemporal dir_;
  prueba::RelojFalso reloj_;
  std::unique_ptr<tl_db::DbOwner> db_;
};

// Eight threads add 1 to the same row a thousand times each. If two of them could both read 41,
// both would write 42 and one step would be lost, so only a final 8000 shows that the units ran
// one after another.
TEST_F(Transacciones, ConcurrentUnitsOfWorkLoseNoUpdateAndEachMovesTheRevision) {
  constexpr int HILOS = 8, VECES = 1000;
  const auto antes = db_->revision_cambios();
  std::vector<std::thread> hilos;
  for (int h = 0; h < HILOS; ++h) {
    hilos.emplace_back([&] {
      for (int i = 0; i < VECES; ++i) {
        auto r =
            db_->with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [](Conexion& c) -> std::expected<void, std::string> {
              // The read and the write must stay in one with_conn. Split into two units, another
              // thread could write between them and its step would be overwritten.
              auto f = tl_db::select_on(c, "SELECT n FROM contador WHERE id = 1", json::array());
              if (!f) return std::unexpected(f.error());
              auto e = tl_db::exec_on(c, "UPDATE contador SET n = ?1 WHERE id = 1",
                                      json::array({(*f)[0]["n"].get<int>() + 1}));
              if (!e) return std::unexpected(e.error());
              return {};
            });
        // Inside the lambda ASSERT leaves only this thread's loop; the other threads go on, and
        // the final total then falls short as well.
        ASSERT_TRUE(r) << r.error();
      }
    });
  }
  for (auto& h : hilos) h.join();
  auto f = db_->select("SELECT n FROM contador", json::array());
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ((*f)[0]["n"], HILOS * VECES);
  // A lower bound: each of the 8000 committed updates must move the revision by at least one.
  EXPECT_GE(db_->revision_cambios() - antes, static_cast<std::uint64_t>(HILOS * VECES));
}

TEST_F(Transacciones, AFailingWorkLeavesNoRowsButStillMovesTheRevision) {
  const auto antes = db_->revision_cambios();
  auto r = db_->with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [](Conexion& c) -> std::expected<int, std::string> {
    // The insert itself must succeed; the error returned after it is what makes with_conn undo a
    // row already written.
    if (auto e = tl_db::exec_on(c, "INSERT INTO t (v) VALUES ('x')", json::array()); !e)
      return std::unexpected(e.error());
    return std::unexpected(std::string("paso: algo salió mal"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "paso: algo salió mal");
  EXPECT_EQ(filas(), 0);
  // The rolled back INSERT still counts as one change, so a moved revision does not prove that
  // there are new rows to read.
  EXPECT_EQ(db_->revision_cambios(), antes + 1);

  // A work that changes nothing moves nothing.
  ASSERT_TRUE(db_->with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [](Conexion& c) {
    // The table is empty, so this UPDATE succeeds with zero rows touched. Success alone does not
    // move the revision; a changed row does.
    return tl_db::exec_on(c, "UPDATE t SET v = 'y' WHERE id = 42", json::array());
  }));
  EXPECT_EQ(db_->revision_cambios(), antes + 1);
}

TEST_F(Transacciones, AnExceptionInTheWorkRollsBackAndLeavesTheOwnerUsable) {
  const auto antes = db_->revision_cambios();
  EXPECT_THROW((void)db_->with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()},
                                    [](Conexion& c) -> std::expected<void, std::string> {
                                      (void)tl_db::exec_on(c, "INSERT INTO t (v) VALUES ('x')", json::array());
                                      // Thrown after the INSERT, so there is something to undo.
                                      // with_conn must roll back and still let the exception
                                      // through to its caller.
                                      throw std::runtime_error("fallo a mitad");
                                    }),
               std::runtime_error);
  EXPECT_EQ(filas(), 0);
  EXPECT_EQ(db_->revision_cambios(), antes + 1);
  auto r = insertar("despues");
  ASSERT_TRUE(r) << r.error();
  // Counted from a second connection: the later insert was really committed, and the row of the
  // work that threw did not come along with it, which would give 2.
  EXPECT_EQ(filas_comprometidas(), 1);
}

TEST_F(Transacciones, AFailedCommitDropsTheWorksValue) {
  // A deferred foreign key is checked at COMMIT, not at the INSERT. That lets the work succeed and
  // return 5 while the commit after it fails.
  ASSERT_TRUE(db_->execute("CREATE TABLE padre (id INTEGER PRIMARY KEY)", json::array()));
  ASSERT_TRUE(
      db_->execute("CREATE TABLE hijo (p INTEGER REFERENCES padre(id) DEFERRABLE INITIALLY DEFERRED)", json::array()));
  auto r = db_->with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [](Conexion& c) -> std::expected<int, std::string> {
    if (auto e = tl_db::exec_on(c, "INSERT INTO hijo VALUES (7)", json::array()); !e) return std::unexpected(e.error());
    return 5;
  });
  // The caller must get the commit's error and not the 5, since the value describes rows that no
  // longer exist.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "COMMIT: FOREIGN KEY constraint failed");
  auto f = db_->select("SELECT count(*) AS n FROM hijo", json::array());
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ((*f)[0]["n"], 0);
}

TEST_F(Transacciones, AThreadsOwnTransactionHoldsTheLeaseUntilItEnds) {
  // A BEGIN through execute ties the lease to this thread beyond the call, until its own COMMIT or
  // ROLLBACK.
  ASSERT_TRUE(db_->execute("BEGIN IMMEDIATE", json::array()));
  ASSERT_TRUE(db_->execute("INSERT INTO t (v) VALUES ('fuera')", json::array()));
  // The thread's next unit of work runs inside its transaction: a nested BEGIN would fail.
  auto dentro = insertar("dentro");
  ASSERT_TRUE(dentro) << dentro.error();
  // A failing work leaves that transaction open for its holder.
  auto fallida =
      db_->with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()},
                     [](Conexion&) -> std::expected<void, std::string> { return std::unexpected(std::string("no")); });
  // The error undoes nothing here, because the transaction was not opened by with_conn. Its end is
  // left to the thread that began it.
  EXPECT_FALSE(fallida);

  // Returns -1 if the select fails, so that a failure cannot pass for the expected count of 0.
  auto otro = std::async(std::launch::async, [&] {
    auto f = db_->select("SELECT count(*) AS n FROM t", json::array());
    return f ? (*f)[0]["n"].get<std::int64_t>() : -1;
  });
  EXPECT_TRUE(esperan(1));  // the other thread waits for the lease: it must not read inside ours
  // Discards both 'fuera' and 'dentro' and gives up the lease, which lets the waiting thread read.
  // It must see 0; a read inside this transaction would have counted 2.
  ASSERT_TRUE(db_->execute("ROLLBACK", json::array()));
  EXPECT_EQ(otro.get(), 0);
}

TEST_F(Transacciones, ASilentWindowTransactionIsRolledBackAfterItsTermAndCannotCommit) {
  // Times in this test, from BEGIN: inserts at 0 and 10 s, still held at 20 s, over at 25 s. The
  // term counts from the latest statement, so it outlasts 10 s of silence but not 15 s.
  ASSERT_TRUE(ventana("w1", "BEGIN IMMEDIATE"));
  ASSERT_TRUE(ventana("w1", "INSERT INTO t (v) VALUES ('ventana')"));
  // Each statement renews the term: 20 s after BEGIN but 10 s after its latest statement it still holds.
  reloj_.avanzar(10s);
  ASSERT_TRUE(ventana("w1", "INSERT INTO t (v) VALUES ('ventana 2')"));
  reloj_.avanzar(10s);
  EXPECT_EQ(db_->mantenimiento(), false);  // a held lease is never disturbed

  // A thread waiting for the lease, and a caller that arrives once the term is over.
  auto esperando = std::async(std::launch::async, [&] { return insertar("del hilo"); });
  EXPECT_TRUE(esperan(1));
  // Now 15 s have passed since the window's last statement. Nothing sent by the window ends its
  // transaction; the callers that want the lease get it because the term is over.
  reloj_.avanzar(5s);
  auto r = insertar("programa");
  ASSERT_TRUE(r) << r.error();
  auto e = esperando.get();
  ASSERT_TRUE(e) << e.error();

  // The late COMMIT must be refused outright. Were it accepted, the window would believe that its
  // two rows were kept.
  auto commit = ventana("w1", "COMMIT");
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error(), "la transacción de la ventana venció o ya terminó");
  // The two rows are 'del hilo' and 'programa'; with the window's own rows there would be four.
  EXPECT_EQ(filas_comprometidas(), 2);

  // The same id may begin anew.
  ASSERT_TRUE(ventana("w1", "BEGIN IMMEDIATE"));
  ASSERT_TRUE(ventana("w1", "INSERT INTO t (v) VALUES ('otra vez')"));
  ASSERT_TRUE(ventana("w1", "COMMIT"));
  EXPECT_EQ(filas_comprometidas(), 3);
}

TEST_F(Transacciones, ScreenStatementsMayNotControlTransactions) {
  // The mix of upper and lower case, leading blanks and a leading newline shows that the check
  // does not depend on how the keyword is written.
  for (std::string_view sql : {"BEGIN IMMEDIATE", "  begin", "COMMIT", "rollback", "END", "end transaction",
                               "SAVEPOINT x", "\n savepoint y", "RELEASE x", "ROLLBACK TO x"}) {
    auto r = pantalla(sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error(), "la transacción requiere su identificador de ventana") << sql;
  }
  // Window w2 never began anything and gets the same error as an expired one. The statement is not
  // run on its own instead, which would commit a row the window thinks it can still roll back.
  auto sin_lease = ventana("w2", "INSERT INTO t (v) VALUES ('x')");
  ASSERT_FALSE(sin_lease);
  EXPECT_EQ(sin_lease.error(), "la transacción de la ventana venció o ya terminó");
  EXPECT_TRUE(pantalla("INSERT INTO t (v) VALUES ('pantalla')"));
  EXPECT_EQ(filas_comprometidas(), 1);
}

// A savepoint opened from the screen used to start a transaction the lease never saw; units of work then joined it
// and their writes vanished at the screen's next ROLLBACK.
TEST_F(Transacciones, ASavepointFromTheScreenCannotSwallowTheProgramsWrites) {
  // A comment before the keyword must not hide it from the check.
  for (std::string_view sql : {"SAVEPOINT x", "/* oculto */ SAVEPOINT x", "-- nota\nBEGIN"}) {
    auto r = pantalla(sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error(), "la transacción requiere su identificador de ventana") << sql;
  }
  ASSERT_TRUE(insertar("del programa"));
  // The screen holds no transaction, so its ROLLBACK is refused and the program's row, already
  // committed, stays.
  EXPECT_FALSE(pantalla("ROLLBACK"));
  EXPECT_EQ(filas_comprometidas(), 1);

  // Under a window id the savepoint holds the lease like a BEGIN: the program waits instead of joining it.
  ASSERT_TRUE(ventana("w3", "SAVEPOINT x"));
  ASSERT_TRUE(ventana("w3", "INSERT INTO t (v) VALUES ('de la ventana')"));
  auto programa = std::async(std::launch::async, [&] { return insertar("mientras tanto"); });
  EXPECT_TRUE(esperan(1));  // the program waits for the lease the window holds
  // A plain ROLLBACK ends the whole transaction that the savepoint opened and so frees the lease;
  // ROLLBACK TO would only go back to the savepoint and leave it open.
  ASSERT_TRUE(ventana("w3", "ROLLBACK"));
  auto p = programa.get();
  ASSERT_TRUE(p) << p.error();
  // The rows are 'del programa' and 'mientras tanto'. The window's row went with its rollback, and
  // the program's second row did not, because it waited.
  EXPECT_EQ(filas_comprometidas(), 2);
}

TEST_F(Transacciones, ARevisionWaitReturnsAtOnceTimesOutOrWakesOnAnotherThreadsWrite) {
  const auto r0 = db_->revision_cambios();
  // The revision passed is the one the caller knows. One that differs is answered with the current
  // value, even when it is ahead of the store's, here by 7.
  EXPECT_EQ(db_->esperar_cambios(r0 + 7, 60s), r0);
  // With an equal revision the call waits out its 10 ms and returns the same number, which is how
  // a caller recognises a timeout.
  EXPECT_EQ(db_->esperar_cambios(r0, 10ms), r0);

  std::latch listo(1);
  auto escritor = std::async(std::launch::async, [&] {
    listo.wait();
    // Counted per thread, so it must be read on the writing thread, before and after the insert.
    // It lets a thread tell its own changes from those of others.
    const auto propios = tl_db::cambios_de_este_hilo();
    auto r = insertar("despierta");
    return r && tl_db::cambios_de_este_hilo() == propios + 1;
  });
  // The writer may commit before or after the wait begins. Both orders must give a revision above
  // r0: the wait either finds it already moved or is woken by it.
  listo.count_down();
  EXPECT_GT(db_->esperar_cambios(r0, 60s), r0);
  EXPECT_TRUE(escritor.get());
}

TEST_F(Transacciones, ThreadClientIdsAreStablePerThreadAndDistinct) {
  const auto mio = tl_db::cliente_de_hilo();
  EXPECT_EQ(tl_db::cliente_de_hilo(), mio);
  // Thread ids start at 2^32, leaving the lower numbers unused by threads.
  EXPECT_GE(mio, std::uint64_t{1} << 32);
  const auto otro = std::async(std::launch::async, [] { return tl_db::cliente_de_hilo(); }).get();
  EXPECT_NE(otro, mio);
  EXPECT_GE(otro, std::uint64_t{1} << 32);
}

TEST_F(Transacciones, MaintenanceNeverWaitsAndShrinksAnIdleStore) {
  // `dentro` reports that the work is running and holds the lease; `salir` keeps it there until
  // the test lets it go.
  std::latch dentro(1), salir(1);
  auto trabajo = std::async(std::launch::async, [&] {
    return db_->with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](Conexion&) -> std::expected<void, std::string> {
      dentro.count_down();
      salir.wait();
      return {};
    });
  });
  dentro.wait();
  EXPECT_EQ(db_->mantenimiento(), false);
  // Must come before trabajo.get(): the work ends only after this, and get() would otherwise wait
  // forever.
  salir.count_down();
  ASSERT_TRUE(trabajo.get());

  // 300 rows of 4000 characters come to about 1.2 MB, enough for the shrinking to stand out from
  // the size of an almost empty file.
  const std::string relleno(4000, 'r');
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(db_->execute("INSERT INTO t (v) VALUES (?1)", json::array({relleno})));
  // This first pass brings the rows from the write-ahead log into the main file. Without it the
  // size measured next might not include them.
  ASSERT_EQ(db_->mantenimiento(), true);
  const auto lleno = std::filesystem::file_size(ruta());
  ASSERT_TRUE(db_->execute("DELETE FROM t", json::array()));
  // Taken after the DELETE, which moves the revision itself; maintenance rewrites the file but
  // changes no rows and must not wake those who wait for changes.
  const auto revision = db_->revision_cambios();
  ASSERT_EQ(db_->mantenimiento(), true);
  EXPECT_EQ(std::filesystem::file_size(ruta().string() + "-wal"), 0u);
  EXPECT_LT(std::filesystem::file_size(ruta()), lleno / 2);
  EXPECT_EQ(db_->revision_cambios(), revision);
}

}  // namespace
