/*
 * Keeps one encrypted SQLite connection and lends it to many threads, one call at a time.
 * DbOwner::open hands back an owner only once the key opens the store and the settings it reads
 * back have taken hold. Statements and units of work then go through pasar, which takes mu_, waits
 * in esperar_turno for the lease, runs the caller's body and settles the lease. The lease,
 * titular_ with an optional deadline vence_, keeps other callers out between the statements of an
 * open transaction. When the connection's change count moves, revision_ rises and wakes the
 * threads in esperar_cambios.
 */
#include "store/tl_db.h"

#include <string.h>

#include <cctype>

namespace tl_db {
namespace {

constexpr std::string_view VENENO = "poisoned lock: another task failed inside";
constexpr std::string_view SIN_VENTANA = "la transacción requiere su identificador de ventana";
constexpr std::string_view VENTANA_TERMINADA = "la transacción de la ventana venció o ya terminó";

std::atomic<std::uint64_t> HILOS{0};
thread_local std::optional<std::uint64_t> MI_ID;
thread_local std::uint64_t MIS_CAMBIOS = 0;

// Marks the owner's lock poisoned when an exception leaves the owner's own bookkeeping while the lock is held; the
// paths that run caller code clean up and disarm it before they let an exception through.
class Envenenador {
 public:
  explicit Envenenador(bool& marca) : marca_(marca) {}
  ~Envenenador() {
    // Compared with the count at construction, so work done while another exception is already
    // unwinding is not mistaken for a failure: entered at 1 and left at 1 poisons nothing, left at
    // 2 does.
    if (armado_ && std::uncaught_exceptions() > al_entrar_) marca_ = true;
  }
  Envenenador(const Envenenador&) = delete;
  Envenenador& operator=(const Envenenador&) = delete;
  void desarmar() { armado_ = false; }

 private:
  bool& marca_;
  int al_entrar_ = std::uncaught_exceptions();
  bool armado_ = true;
};

// The first column of a pragma's single row, as text; nothing when the query fails or gives no row.
std::optional<std::string> consultar(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK || stmt == nullptr) return std::nullopt;
  std::optional<std::string> valor;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // A NULL column becomes empty text, so nullopt is left to mean that the query failed or gave
    // no row.
    valor = t != nullptr ? t : "";
  }
  sqlite3_finalize(stmt);
  return valor;
}

std::expected<void, std::string> ajustar(sqlite3* db, const char* sql, std::string_view etiqueta) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fallo(etiqueta, db);
  return {};
}

// Sets a pragma and reads it back as an integer.
std::expected<std::string, std::string> ajustar_y_leer(sqlite3* db, const char* ajuste, const char* lectura,
                                                       std::string_view etiqueta) {
  if (auto a = ajustar(db, ajuste, etiqueta); !a) return std::unexpected(a.error());
  auto v = consultar(db, lectura);
  // The added "?" tells a failed read-back from a failed set, which carries the bare label.
  if (!v) return fallo(std::string(etiqueta) + "?", db);
  return *v;
}

}  // namespace

// Gives the calling thread its id on first use and keeps it for the thread's life. Numbering
// starts at 2^32 (4294967296), so a smaller id passed to select_as or execute_as never meets one
// from here.
std::uint64_t cliente_de_hilo() {
  if (!MI_ID) MI_ID = (std::uint64_t{1} << 32) + HILOS.fetch_add(1);
  return *MI_ID;
}

std::uint64_t cambios_de_este_hilo() { return MIS_CAMBIOS; }

DbOwner::DbOwner(std::filesystem::path ruta, std::unique_ptr<Conexion> conn, Reloj reloj,
                 std::chrono::milliseconds plazo_pantalla, std::size_t tope_respuesta)
    : ruta_(std::move(ruta)),
      reloj_(std::move(reloj)),
      plazo_pantalla_(plazo_pantalla),
      tope_respuesta_(tope_respuesta),
      conn_(std::move(conn)) {}

std::expected<std::unique_ptr<DbOwner>, std::string> DbOwner::open(Apertura apertura) {
  sqlite3* crudo = nullptr;
  const int rc = sqlite3_open_v2(apertura.ruta.c_str(), &crudo,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before rc is looked at, because SQLite usually hands out a handle even when opening
  // fails, and it must still be closed after its message is read.
  std::unique_ptr<sqlite3, Cierre> db(crudo);
  if (rc != SQLITE_OK) {
    return std::unexpected(std::string("open: ") + (crudo != nullptr ? sqlite3_errmsg(crudo) : sqlite3_errstr(rc)));
  }
  // The key goes to the engine through the API, never into SQL text, so no statement trace can ever show it.
  const int clave = sqlite3_key(db.get(), apertura.clave.data(), static_cast<int>(apertura.clave.size()));
  // Wiped before the result is tested, so no return path leaves the key in this buffer.
  explicit_bzero(apertura.clave.data(), apertura.clave.size());
  if (clave != SQLITE_OK) return fallo("pragma key", db.get());
  const std::string version = consultar(db.get(), "PRAGMA cipher_version").value_or("");
  if (version.find('.') == std::string::npos) {
    return std::unexpected("el binario no es SQLCipher (cipher_version='" + version + "'): la clave no cifraría nada");
  }
  // Setting a key does not test it. This first read of the schema has to decrypt a page, so a
  // wrong key or a plaintext file shows up here.
  if (!consultar(db.get(), "SELECT count(*) FROM sqlite_schema")) {
    return std::unexpected(apertura.ruta.string() +
                           " no abre con esta clave (¿base en claro sin migrar, o clave equivocada?)");
  }
  auto temp = ajustar_y_leer(db.get(), "PRAGMA temp_store = MEMORY;", "PRAGMA temp_store", "temp_store");
  if (!temp) return std::unexpected(temp.error());
  if (*temp != "2") return std::unexpected("temp_store quedó en " + *temp + ", no 2 (MEMORY)");
  if (auto f = registrar_funciones(db.get()); !f) return std::unexpected(f.error());
  // The clamp keeps a large unsigned wait from turning negative, which SQLite takes as no waiting
  // at all: 3000000000 becomes 2147483647.
  if (sqlite3_busy_timeout(db.get(), static_cast<int>(std::min<std::uint32_t>(apertura.espera_ms, INT32_MAX))) !=
      SQLITE_OK) {
    return fallo("busy_timeout", db.get());
  }
  // Setting the mode writes the file's header, so it waits for the store's writer; a store that is already
  // incremental needs nothing, and opening it then never queues behind a long landing.
  if (consultar(db.get(), "PRAGMA auto_vacuum") != "2") {
    if (auto a = ajustar(db.get(), "PRAGMA auto_vacuum = INCREMENTAL;", "auto_vacuum"); !a) {
      return std::unexpected(a.error());
    }
  }
  if (sqlite3_exec(db.get(), "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fallo("journal_mode", db.get());
  }
  // SQLite can keep the old mode without reporting an error, so the mode in force is read back.
  // The length test comes first and guards the three index reads.
  const std::string modo = consultar(db.get(), "PRAGMA journal_mode").value_or("");
  if (modo.size() != 3 || std::tolower(modo[0]) != 'w' || std::tolower(modo[1]) != 'a' ||
      std::tolower(modo[2]) != 'l') {
    return std::unexpected("journal_mode quedó en '" + modo + "', no WAL");
  }
  if (auto a = ajustar(db.get(), "PRAGMA synchronous = FULL;", "synchronous"); !a) return std::unexpected(a.error());
  // 67108864 bytes is 64 MiB, the size a leftover journal or WAL file is cut back to.
  if (auto a = ajustar(db.get(), "PRAGMA journal_size_limit = 67108864;", "journal_size_limit"); !a) {
    return std::unexpected(a.error());
  }
  auto fk = ajustar_y_leer(db.get(), "PRAGMA foreign_keys = ON;", "PRAGMA foreign_keys", "foreign_keys");
  if (!fk) return std::unexpected(fk.error());
  if (*fk != "1") return std::unexpected("foreign_keys quedó en " + *fk + ", no 1");

  Reloj reloj = apertura.reloj ? std::move(apertura.reloj) : Reloj([] { return std::chrono::steady_clock::now(); });
  auto conn = std::make_unique<Conexion>(db.release());
  return std::unique_ptr<DbOwner>(new DbOwner(std::move(apertura.ruta), std::move(conn), std::move(reloj),
                                              apertura.plazo_pantalla, apertura.tope_respuesta));
}

class DbOwner::Retenido {
 public:
  explicit Retenido(std::atomic<std::size_t>& n) : n_(n) {}
  ~Retenido() { soltar(); }
  Retenido(const Retenido&) = delete;
  Retenido& operator=(const Retenido&) = delete;
  // Counts this caller once however often the wait loop comes round; soltar or the destructor
  // takes it back once.
  void contar() {
    if (contado_) return;
    ++n_;
    contado_ = true;
  }
  void soltar() {
    if (!contado_) return;
    --n_;
    contado_ = false;
  }

 private:
  std::atomic<std::size_t>& n_;
  bool contado_ = false;
};

// Returns with the lease free or already held by quien, and with lk locked. Each wake-up starts
// again from the top, since another caller may have taken the lease first or the deadline may have
// moved.
std::expected<void, std::string> DbOwner::esperar_turno(std::unique_lock<std::mutex>& lk, const Titular& quien,
                                                        Retenido& retenido) {
  for (;;) {
    if (vence_ && reloj_() >= *vence_) {
      if (conn_->en_transaccion()) (void)conn_->ejecutar("ROLLBACK");
      // If the rollback did not end the transaction, the lease stays as it is, so nobody is let
      // into the expired holder's half-done work.
      if (conn_->en_transaccion()) return std::unexpected(std::string("no se pudo revertir una transacción vencida"));
      titular_.reset();
      vence_.reset();
      libre_.notify_all();
    }
    if (!titular_ || *titular_ == quien) return {};
    retenido.contar();  // under mu_, so whoever sees the count and then takes mu_ finds this caller waiting
    if (vence_) {
      // Sleeps no longer than the lease has left, so a waiter itself reverts an expired
      // transaction even if its holder never returns. The floor of zero covers a deadline that
      // passed since the test above.
      libre_.wait_for(lk, std::max(*vence_ - reloj_(), Instante::duration::zero()));
    } else {
      libre_.wait(lk);
    }
    // mu_ was released during the wait, so another thread may have poisoned the owner meanwhile.
    if (envenenado_) return std::unexpected("condvar: " + std::string(VENENO));
  }
}

std::expected<void, std::string> DbOwner::reglas_de_pantalla(const Titular& quien, std::string_view sql) const {
  if (std::holds_alternative<Pantalla>(quien) && (abre_tx(sql) || cierra_tx(sql))) {
    return std::unexpected(std::string(SIN_VENTANA));
  }
  // After an expiry titular_ is empty and so differs from quien: a late statement of that window
  // is refused instead of running outside its transaction.
  if (std::holds_alternative<Ventana>(quien) && !abre_tx(sql) && titular_ != quien) {
    return std::unexpected(std::string(VENTANA_TERMINADA));
  }
  return {};
}

std::expected<void, std::string> DbOwner::trabajar(const Titular& quien, Cuerpo cuerpo) {
  if (conn_->en_transaccion()) {
    // Work started inside the caller's own transaction joins it; commit or rollback stays with
    // whoever opened it, even when the body fails.
    if (titular_ == quien) return cuerpo(*conn_);
    // An open transaction that nobody holds the lease for: joining it would hand the work's writes to whoever ends
    // it. It can have no rightful holder left, so it is rolled back and the work gets a transaction of its own.
    (void)conn_->ejecutar("ROLLBACK");
  }
  // IMMEDIATE takes the write lock at the start, so the body cannot fail halfway when turning a
  // read into a write.
  if (auto b = conn_->ejecutar("BEGIN IMMEDIATE"); !b) return std::unexpected("BEGIN IMMEDIATE: " + b.error());
  auto r = cuerpo(*conn_);
  if (!r) {
    (void)conn_->ejecutar("ROLLBACK");
    return r;
  }
  if (auto c = conn_->ejecutar("COMMIT"); !c) {
    (void)conn_->ejecutar("ROLLBACK");
    return std::unexpected("COMMIT: " + c.error());
  }
  return {};
}

std::expected<void, std::string> DbOwner::pasar(const Titular& quien, Via via, std::string_view sql, Cuerpo cuerpo) {
  Retenido retenido(esperando_);
  // Tried without blocking first, so that esperando_ counts only callers that really have to wait.
  std::unique_lock lk(mu_, std::try_to_lock);
  if (!lk.owns_lock()) {
    retenido.contar();
    lk.lock();
  }
  if (envenenado_) return std::unexpected("mutex envenenado: " + std::string(VENENO));
  // Declared after lk and so destroyed before it: the mark is set while mu_ is still held.
  Envenenador veneno(envenenado_);
  if (auto turno = esperar_turno(lk, quien, retenido); !turno) return turno;
  retenido.soltar();
  const bool de_pantalla = !std::holds_alternative<Hilo>(quien);
  if (via == Via::Sentencia && de_pantalla) {
    if (auto regla = reglas_de_pantalla(quien, sql); !regla) return regla;
  }
  const std::int64_t antes = conn_->cambios_totales();
  const bool abierta_antes = conn_->en_transaccion();
  std::expected<void, std::string> r;
  try {
    r = via == Via::Trabajo ? trabajar(quien, cuerpo) : cuerpo(*conn_);
  } catch (...) {
    if (conn_->en_transaccion()) (void)conn_->ejecutar("ROLLBACK");
    // The lease goes only if the transaction is really closed; otherwise it keeps covering what is
    // still open.
    if (!conn_->en_transaccion() && titular_ == quien) titular_.reset(), vence_.reset();
    if (conn_->cambios_totales() != antes) anotar_cambio();
    veneno.desarmar();
    lk.unlock();
    libre_.notify_all();
    throw;
  }
  if (via == Via::Sentencia) {
    // Judged by the connection, not only by the text: a statement that left a transaction open (a leading comment
    // hides a BEGIN from the words) must still be one that the lease sees.
    const bool abrio = !abierta_antes && conn_->en_transaccion();
    if (abrio && std::holds_alternative<Pantalla>(quien)) {
      (void)conn_->ejecutar("ROLLBACK");
      r = std::unexpected(std::string(SIN_VENTANA));
    } else if ((r && abre_tx(sql)) || abrio) {
      titular_ = quien;
    }
    // Each statement of a window renews its deadline. A lease held by a Hilo gets none, so others
    // wait until its transaction ends.
    if (de_pantalla && titular_ == quien) vence_ = reloj_() + PLAZO_VENTANA;
  }
  if (conn_->cambios_totales() != antes) anotar_cambio();
  veneno.desarmar();
  // Asks the connection, not the text, so a COMMIT, a ROLLBACK or a transaction the engine ended
  // itself all free the lease.
  if (!conn_->en_transaccion() && titular_ == quien) {
    titular_.reset();
    vence_.reset();
    // Unlocked before notifying, so woken waiters do not run straight into a held mu_.
    lk.unlock();
    libre_.notify_all();
  }
  return r;
}

std::expected<Filas, std::string> DbOwner::select_as(std::uint64_t cliente, std::string_view sql,
                                                     const nlohmann::json& params) {
  return sentencia(Hilo{cliente}, sql, [&](Conexion& c) { return select_on(c, sql, params); });
}

std::expected<ExecResult, std::string> DbOwner::execute_as(std::uint64_t cliente, std::string_view sql,
                                                           const nlohmann::json& params) {
  return sentencia(Hilo{cliente}, sql, [&](Conexion& c) { return exec_on(c, sql, params); });
}

std::expected<Filas, std::string> DbOwner::select(std::string_view sql, const nlohmann::json& params) {
  return select_as(cliente_de_hilo(), sql, params);
}

std::expected<ExecResult, std::string> DbOwner::execute(std::string_view sql, const nlohmann::json& params) {
  return execute_as(cliente_de_hilo(), sql, params);
}

void DbOwner::anotar_cambio() {
  ++MIS_CAMBIOS;
  // Raising revision_ under cambios_ means a waiter cannot miss the change between its test and
  // its sleep. pasar calls this with mu_ held, so the lock order is mu_, then cambios_.
  std::lock_guard g(cambios_);
  revision_.fetch_add(1);
  hubo_cambio_.notify_all();
}

// Returns at once if revision_ already differs from visto. On timeout the result equals visto;
// passing each result into the next call loses no change made in between.
std::uint64_t DbOwner::esperar_cambios(std::uint64_t visto, std::chrono::milliseconds plazo) {
  std::unique_lock g(cambios_);
  hubo_cambio_.wait_for(g, plazo, [&] { return revision_.load() != visto; });
  return revision_.load();
}

}  // namespace tl_db
