/*
 * Opens the encrypted database on first use and runs the interface's SQL on it. Each of the three
 * commands asks owner for the shared connection, which opens the file through abrir_en if no
 * earlier call has, and then hands its statements to tl_db. Failures come back as error strings.
 */
#include "src/nucleo/db.h"

#include <exception>

#include "base/escritura.h"
#include "base/rutas.h"
#include "src/nucleo/despacho.h"
#include "src/nucleo/llavero.h"
#include "src/nucleo/reposo.h"

namespace db {

// The order matters: the directory must exist before the file, cifrar_en_sitio works on the file
// before it is opened with the same key, and the three files are secured after the opening, which
// can create them. A failure in that last step drops the new DbOwner, so the caller gets no
// connection.
std::expected<std::unique_ptr<tl_db::DbOwner>, std::string> abrir_en(const std::filesystem::path& dir,
                                                                     std::string_view clave) {
  if (auto d = escritura::asegurar_dir(dir); !d) return std::unexpected(d.error());
  const std::filesystem::path ruta = dir / "dulvo.db";
  if (auto c = tl_db::cifrar_en_sitio(ruta, clave); !c) return std::unexpected(c.error());
  auto abierto = tl_db::DbOwner::open({.ruta = ruta, .clave = std::string(clave), .espera_ms = 5000, .reloj = {}});
  if (!abierto) return std::unexpected(abierto.error());
  for (const char* sufijo : {"", "-wal", "-shm"}) {
    if (auto a = escritura::asegurar_archivo(ruta.string() + sufijo); !a) return std::unexpected(a.error());
  }
  return abierto;
}

// The lock is held for the whole opening, so two threads that arrive together open the file once:
// the second waits, then gets the stored owner.
std::expected<std::shared_ptr<tl_db::DbOwner>, std::string> owner(EstadoDb& estado) {
  std::lock_guard g(estado.mu_);
  if (estado.owner_) return estado.owner_;
  try {
    auto clave = llavero::clave_tras_compuerta();
    if (!clave) return std::unexpected(clave.error());
    auto abierto = abrir_en(tl::data_dir(), *clave);
    // Comes before the result check so that an opening that returned an error goes through it too.
    reposo::limpiar(*clave);
    if (!abierto) return std::unexpected(abierto.error());
    estado.owner_ = std::move(*abierto);
    return estado.owner_;
  } catch (const std::exception& e) {
    // An opening that ends by an exception is a failure like any other: nothing is kept and the next call tries again.
    return std::unexpected(std::string(e.what()));
  }
}

void from_json(const nlohmann::json& j, ConsultaLectura& consulta) {
  // Emptied first, so that no parameters from an earlier use of the object remain when the fields
  // are read.
  consulta.params.clear();
  despacho::registro(j, "struct ConsultaLectura", despacho::campo("sql", consulta.sql),
                     despacho::campo_con_defecto("params", consulta.params));
}

std::expected<tl_db::Filas, std::string> dulvo_db_select(EstadoDb& estado, std::string sql,
                                                         std::vector<nlohmann::json> params,
                                                         std::optional<std::string> transaccion) {
  auto db = owner(estado);
  if (!db) return std::unexpected(db.error());
  return tl_db::select_renderer(**db, transaccion, sql, nlohmann::json(std::move(params)));
}

std::expected<Escritura, std::string> dulvo_db_execute(EstadoDb& estado, std::string sql,
                                                       std::vector<nlohmann::json> params,
                                                       std::optional<std::string> transaccion) {
  auto db = owner(estado);
  if (!db) return std::unexpected(db.error());
  auto r = tl_db::execute_renderer(**db, transaccion, sql, nlohmann::json(std::move(params)));
  if (!r) return std::unexpected(std::move(r).error());
  // The engine's change count is never negative.
  return Escritura{static_cast<std::uint64_t>(r->rowsAffected), r->lastInsertId};
}

std::expected<std::vector<tl_db::Filas>, std::string> dulvo_db_leer(EstadoDb& estado,
                                                                    std::vector<ConsultaLectura> consultas) {
  // Built in the order of consultas, whose texts and parameters are moved out. A query without
  // parameters carries the empty array [].
  std::vector<tl_db::Lectura> lecturas;
  lecturas.reserve(consultas.size());
  for (ConsultaLectura& c : consultas) lecturas.push_back({std::move(c.sql), nlohmann::json(std::move(c.params))});
  auto db = owner(estado);
  if (!db) return std::unexpected(db.error());
  return tl_db::leer_lote_renderer(**db, lecturas);
}

}  // namespace db
