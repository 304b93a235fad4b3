#include "src/salida/tras_eco.h"

#include <memory>
#include <mutex>
#include <utility>

#include "base/utf8.h"
#include "src/salida/eco.h"

namespace salida {

namespace {

struct Seguidor {
  std::mutex m;
  std::shared_ptr<const TrasEco> actual;
};
Seguidor& seguidor() {
  static Seguidor s;
  return s;
}

}  // namespace

void instalar_tras_eco(TrasEco nuevo) {
  auto valor = nuevo ? std::make_shared<const TrasEco>(std::move(nuevo)) : nullptr;
  Seguidor& s = seguidor();
  const std::lock_guard g(s.m);
  s.actual = std::move(valor);
}

void tras_eco(tl_db::DbOwner& db, std::string_view agente_id, std::string_view provider_id) {
  std::shared_ptr<const TrasEco> actual;
  {
    Seguidor& s = seguidor();
    const std::lock_guard g(s.m);
    actual = s.actual;
  }
  if (!actual) return;
  const std::string id = utf8::recortar(provider_id);
  if (id.empty()) return;
  if (auto n = novedad_de(db, "agente_id = ? AND provider_message_id = ?", nlohmann::json::array({agente_id, id}))) {
    (*actual)(db, *n);
  }
}

}  // namespace salida
