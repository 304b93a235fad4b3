/*
 * Keeps the link's single row and builds from it the view shown to the owner. Changes to the row
 * follow one pattern: read it whole, alter a field, write it whole, all within one transaction.
 * The file also defines the two process-wide locks that the pairing operations share, and holds
 * the replaceable clock and follow-up hooks under a third. The view combines three sources: the
 * store, the mailbox and the pairing held in memory, which is read only after the store
 * transaction has ended.
 */
#include "src/crm/crm_local.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/filas.h"
#include "base/rutas.h"
#include "src/canal/dedup.h"

namespace crm_local {

namespace {

using nlohmann::json;

constexpr std::string_view LEER =
    "SELECT estado, huella, seq_salida, seq_entrada, nonce, idioma_ui, emparejado_at FROM dulvo_enlace_crm "
    "WHERE id = 'local'";
// The fixed id makes the second and later writes land on the same row. The eight placeholders are
// filled by position, so their order must stay equal to that of the parameters in
// `guardar_estado_en`.
constexpr std::string_view GUARDAR =
    "INSERT INTO dulvo_enlace_crm (id, estado, huella, seq_salida, seq_entrada, nonce, idioma_ui, emparejado_at, "
    "updated_at) VALUES ('local', ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET estado = excluded.estado, "
    "huella = excluded.huella, seq_salida = excluded.seq_salida, seq_entrada = excluded.seq_entrada, "
    "nonce = excluded.nonce, idioma_ui = excluded.idioma_ui, emparejado_at = excluded.emparejado_at, "
    "updated_at = excluded.updated_at";

using ::filas::entero_de;
using ::filas::texto_de;

}  // namespace

std::expected<EstadoEnlace, std::string> estado_en(tl_db::Conexion& conn) {
  auto leidas = tl_db::select_on(conn, LEER, json::array());
  if (!leidas) return std::unexpected(leidas.error());
  EstadoEnlace e;
  if (leidas->empty()) return e;
  const json& f = leidas->front();
  e.estado = texto_de(f, "estado");
  e.huella = texto_de(f, "huella");
  e.idioma_ui = texto_de(f, "idioma_ui");
  if (e.idioma_ui.empty()) e.idioma_ui = "es";
  if (std::string t = texto_de(f, "emparejado_at"); !t.empty()) e.emparejado_at = std::move(t);
  e.seq_salida = entero_de(f, "seq_salida");
  e.seq_entrada = entero_de(f, "seq_entrada");
  e.nonce = entero_de(f, "nonce");
  return e;
}

std::expected<void, std::string> guardar_estado_en(tl_db::Conexion& conn, const EstadoEnlace& e,
                                                   std::string_view ahora) {
  // An absent pairing time is sent as null, so it overwrites a time the row held before instead of
  // leaving it there.
  const json emparejado_at = e.emparejado_at ? json(*e.emparejado_at) : json(nullptr);
  const json params = {e.estado, e.huella, e.seq_salida, e.seq_entrada, e.nonce, e.idioma_ui, emparejado_at, ahora};
  auto r = tl_db::exec_on(conn, GUARDAR, params);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::string idioma_limpio(std::string_view pedido) {
  std::string limpio;
  for (const char c : pedido) {
    // The limit counts characters kept, not characters read: "es_MX.UTF-8" drops "_" and "." and
    // stops at "esMXUTF-", before the final 8.
    if (limpio.size() == 8) break;
    const bool letra = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letra || (c >= '0' && c <= '9') || c == '-') limpio.push_back(c);
  }
  return limpio;
}

std::expected<void, std::string> poner_idioma(tl_db::DbOwner& db, std::string_view pedido, std::string_view ahora) {
  const std::string idioma = idioma_limpio(pedido);
  if (idioma.empty()) return std::unexpected(std::string("idioma inválido"));
  return dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<void, std::string> {
    // The write replaces every column, so the current row is read first in the same transaction;
    // writing a fresh `EstadoEnlace` here would erase the pairing and its counters.
    auto estado = estado_en(conn);
    if (!estado) return std::unexpected(estado.error());
    estado->idioma_ui = idioma;
    return guardar_estado_en(conn, *estado, ahora);
  });
}

std::mutex RONDA;
RanuraPendiente PENDIENTE;

namespace {

// Guards both the clock and the follow-up hooks below.
std::mutex ajustes_mutex;

// A function-local static is built on first use, so a clock can be installed even while other
// globals are still being initialised.
Reloj& reloj_del_proceso() {
  static Reloj reloj;
  return reloj;
}

Seguimientos& seguimientos_del_proceso() {
  static Seguimientos s;
  return s;
}

// Negative values become 0; a plain cast would turn -1 into 18446744073709551615.
std::uint64_t sin_signo(const json& fila, std::string_view clave) {
  const auto v = entero_de(fila, clave);
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

}  // namespace

std::chrono::steady_clock::time_point ahora_monotono() {
  Reloj reloj;
  {
    // The clock is copied under the lock and called after it is released, so a slow clock, or one
    // that installs another, does not block on this mutex.
    std::lock_guard bloqueo(ajustes_mutex);
    reloj = reloj_del_proceso();
  }
  return reloj ? reloj() : std::chrono::steady_clock::now();
}

void instalar_reloj(Reloj reloj) {
  std::lock_guard bloqueo(ajustes_mutex);
  reloj_del_proceso() = std::move(reloj);
}

Seguimientos seguimientos() {
  std::lock_guard bloqueo(ajustes_mutex);
  return seguimientos_del_proceso();
}

void instalar_seguimientos(Seguimientos nuevos) {
  std::lock_guard bloqueo(ajustes_mutex);
  seguimientos_del_proceso() = std::move(nuevos);
}

std::expected<Conteo, std::string> conteo(tl_db::Conexion& conn) {
  // Each comparison yields 1 or 0, so the sum is the number of rows in that state. Over an empty
  // table SUM is NULL, which COALESCE turns into 0.
  auto f = tl_db::select_on(conn,
                            "SELECT COALESCE(SUM(estado = 'en_espera'), 0) AS en_espera, "
                            "COALESCE(SUM(estado = 'enviada'), 0) AS enviadas, "
                            "COALESCE(SUM(estado = 'entregada'), 0) AS entregadas FROM dulvo_crm_oportunidades",
                            json::array());
  if (!f) return std::unexpected(f.error());
  if (f->empty()) return Conteo{};
  const json& fila = f->front();
  return Conteo{sin_signo(fila, "en_espera"), sin_signo(fila, "enviadas"), sin_signo(fila, "entregadas")};
}

std::expected<std::int64_t, std::string> reservar_nonce(tl_db::DbOwner& db, std::string_view ahora) {
  return dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<std::int64_t, std::string> {
    auto e = estado_en(conn);
    if (!e) return std::unexpected(e.error());
    // The raised counter is stored in the same transaction that reads it: a row at 7 is written as
    // 8 and 8 is returned. If the caller then fails to use the number, it is simply skipped.
    e->nonce += 1;
    if (auto g = guardar_estado_en(conn, *e, ahora); !g) return std::unexpected(g.error());
    return e->nonce;
  });
}

// The old `seq` is cleared because it belongs to a numbering that is ending; `aprobar` and
// `cerrar_fila` call this in the transaction that sets `seq_salida` back to 0.
std::expected<void, std::string> volver_a_esperar(tl_db::Conexion& conn) {
  for (const std::string_view sql :
       {"UPDATE dulvo_crm_oportunidades SET estado = 'en_espera', seq = NULL, enviada_at = NULL WHERE estado = "
        "'enviada'",
        "UPDATE dulvo_crm_hechos SET estado = 'en_espera', seq = NULL, enviada_at = NULL WHERE estado = 'enviada'"}) {
    if (auto r = tl_db::exec_on(conn, sql, json::array()); !r) return std::unexpected(r.error());
  }
  // The hooks are a copy, so `ajustes_mutex` is not held while the follow-ups work on the
  // connection. With no hook installed the result is success.
  const auto s = seguimientos();
  if (s.volver_a_esperar) return s.volver_a_esperar(conn);
  return {};
}

nlohmann::ordered_json Vista::a_json() const {
  // Keys come out in the order written here, and absent values are written as null, so the set of
  // top-level keys does not change.
  nlohmann::ordered_json j;
  j["estado"] = estado;
  j["crmInstalado"] = crm_instalado;
  j["crmPresenteAt"] = crm_presente_at ? nlohmann::ordered_json(*crm_presente_at) : nlohmann::ordered_json(nullptr);
  j["codigo"] = codigo ? nlohmann::ordered_json(*codigo) : nlohmann::ordered_json(nullptr);
  j["saludoPendiente"] = saludo_pendiente;
  j["conteo"] = {{"en_espera", conteo.en_espera}, {"enviadas", conteo.enviadas}, {"entregadas", conteo.entregadas}};
  j["seguimiento"] = seguimiento;
  j["apartados"] = apartados;
  j["huella"] = huella;
  return j;
}

// Must be called without `PENDIENTE.candado`, which it locks itself and which is not recursive.
// Holding RONDA is fine, and the pairing operations do so.
std::expected<Vista, std::string> vista(tl_db::DbOwner& db, const enlace::Buzon& buzon) {
  Vista v;
  auto leido = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<void, std::string> {
    auto e = estado_en(conn);
    if (!e) return std::unexpected(e.error());
    // A row whose state is empty or not text reads as "" from `estado_en`; the view shows it as
    // unpaired.
    v.estado = e->estado.empty() ? "sin_emparejar" : e->estado;
    v.huella = e->huella;
    auto c = conteo(conn);
    if (!c) return std::unexpected(c.error());
    v.conteo = *c;
    const auto s = seguimientos();
    if (s.conteo) {
      auto sc = s.conteo(conn);
      if (!sc) return std::unexpected(sc.error());
      v.seguimiento = *sc;
    } else {
      v.seguimiento = {{"recibidos", 0}, {"listos", 0}, {"encolados", 0}, {"enviados", 0}, {"omitidos", 0}};
    }
    return {};
  });
  if (!leido) return std::unexpected(leido.error());
  std::lock_guard bloqueo(PENDIENTE.candado);
  v.crm_presente_at = buzon.presencia_de(true);
  v.crm_instalado = v.crm_presente_at.has_value() || app_crm_instalada();
  // The code is shown only when the row and the memory agree. After a restart the row can still
  // say "esperando_codigo" while the slot is empty, and then no code is given.
  if (v.estado == "esperando_codigo" && PENDIENTE.pendiente) {
    v.codigo = PENDIENTE.pendiente->codigo.texto();
    v.saludo_pendiente = PENDIENTE.pendiente->saludo.has_value();
  }
  v.apartados = buzon.apartados();
  return v;
}

bool app_crm_instalada() {
  std::vector<std::filesystem::path> bases{tl::data_dir().parent_path()};
  const char* sistema = std::getenv("XDG_DATA_DIRS");
  std::string_view resto = sistema != nullptr && *sistema != '\0' ? sistema : "/usr/local/share:/usr/share";
  // Walks the colon-separated list and skips empty parts: "/a::/b" adds "/a" and "/b". An unset or
  // empty variable falls back to the two default folders.
  while (!resto.empty()) {
    const auto fin = resto.find(':');
    if (const auto parte = resto.substr(0, fin); !parte.empty()) bases.emplace_back(parte);
    resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
  }
  struct stat st {};
  for (const auto& base : bases)
    if (::lstat((base / "applications" / "tirsa-crm.desktop").c_str(), &st) == 0) return true;
  return false;
}

}  // namespace crm_local
