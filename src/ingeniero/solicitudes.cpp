/*
 * Tracks running requests by id, each with a shared flag that asks it to stop. Registering hands
 * out an Alta holding the same flag as the table, and its destructor calls soltar, so the registry
 * must outlive its registrations.
 */
#include "src/ingeniero/solicitudes.h"

#include <algorithm>

namespace solicitudes {

bool id_valido(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

Alta::~Alta() {
  if (bandera_) registro_->soltar(id_, bandera_);  // a moved-from registration has no flag
}

std::optional<Alta> EnCurso::registrar(std::string_view id) {
  if (!id_valido(id)) return std::nullopt;
  auto bandera = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard cerrojo(mutex_);
    auto [it, nueva] = banderas_.try_emplace(std::string(id), bandera);
    if (!nueva) {
      // The older request's flag is set before the entry is overwritten, since afterwards the
      // table no longer reaches it.
      it->second->store(true);
      it->second = bandera;
    }
  }
  return Alta(*this, std::string(id), std::move(bandera));
}

bool EnCurso::en_vuelo(std::string_view id) {
  std::lock_guard cerrojo(mutex_);
  return banderas_.contains(id);
}

bool EnCurso::cancelar(std::string_view id) {
  std::lock_guard cerrojo(mutex_);
  const auto it = banderas_.find(id);
  if (it == banderas_.end()) return false;
  it->second->store(true);
  return true;
}

void EnCurso::soltar(const std::string& id, const Bandera& bandera) {
  std::lock_guard cerrojo(mutex_);
  // If request B took the id over from A, the entry holds B's flag, so A ending later leaves it in
  // place.
  if (const auto it = banderas_.find(id); it != banderas_.end() && it->second == bandera) banderas_.erase(it);
}

}  // namespace solicitudes
