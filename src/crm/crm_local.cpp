#include "src/crm/crm_local.h"

#include "base/filas.h"
#include "src/canal/dedup.h"

namespace crm_local {

namespace {

using nlohmann::json;

constexpr std::string_view LEER =
    "SELECT estado, huella, seq_salida, seq_entrada, nonce, idioma_ui, emparejado_at FROM dulvo_enlace_crm "
    "WHERE id = 'local'";
constexpr std::string_view GUARDAR =
    "INSERT INTO dulvo_enlace_crm (id, estado, huella, seq_salida, seq_entrada, nonce, idioma_ui, emparejado_at, "
    "updated_at) VALUES ('local', ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET estado = excluded.estado, "
    "huella = excluded.huella, seq_salida = excluded.seq_salida, seq_entrada = excluded.seq_entrada, "
    "nonce = excluded.nonce, idioma_ui = excluded.idioma_ui, emparejado_at = excluded.emparejado_at, "
    "updated_at = excluded.updated_at";

using filas::entero_de;
using filas::texto_de;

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
  const json emparejado_at = e.emparejado_at ? json(*e.emparejado_at) : json(nullptr);
  const json params = {e.estado, e.huella, e.seq_salida, e.seq_entrada, e.nonce, e.idioma_ui, emparejado_at, ahora};
  auto r = tl_db::exec_on(conn, GUARDAR, params);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::string idioma_limpio(std::string_view pedido) {
  std::string limpio;
  for (const char c : pedido) {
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
    auto estado = estado_en(conn);
    if (!estado) return std::unexpected(estado.error());
    estado->idioma_ui = idioma;
    return guardar_estado_en(conn, *estado, ahora);
  });
}

}  // namespace crm_local
