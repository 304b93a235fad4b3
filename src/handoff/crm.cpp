/*
 * Keeps one process-wide callback behind a mutex, through which abrir_dentro reports a hand-over;
 * with none installed the report succeeds and does nothing.
 */
#include "src/handoff/crm.h"

#include <mutex>

namespace handoff {

namespace {

std::mutex& cerrojo() {
  static std::mutex m;
  return m;
}
RegistrarHecho& instalado() {
  static RegistrarHecho r;
  return r;
}

}  // namespace

void instalar_hecho_crm(RegistrarHecho registrar) {
  std::lock_guard lk(cerrojo());
  instalado() = std::move(registrar);
}

std::expected<void, std::string> registrar_hecho(tl_db::Conexion& tx, std::string_view conversacion_id,
                                                 std::string_view hecho, std::string_view motivo,
                                                 std::string_view ahora) {
  RegistrarHecho r;
  {
    std::lock_guard lk(cerrojo());
    // Copied under the lock and called outside it, so a slow callback does not block other
    // callers.
    r = instalado();
  }
  if (!r) return {};
  return r(tx, conversacion_id, hecho, motivo, ahora);
}

}  // namespace handoff
