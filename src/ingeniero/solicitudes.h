// Requests running under an id the interface chose, each with its cancellation flag, so that the interface can stop
// one. A newer request under an id still running takes the id over and the older one is flagged. Any thread: each
// registry is guarded by its own lock, held for one map operation.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace solicitudes {

using Bandera = std::shared_ptr<std::atomic<bool>>;

// 1 to 128 ASCII letters, digits or "-".
bool id_valido(std::string_view id);

class EnCurso;

// One registration. Dropping it removes the id, but only while the entry still holds this registration's own flag,
// so that an older request ending late never removes a newer one of the same id.
class Alta {
 public:
  Alta(Alta&& otra) noexcept = default;
  Alta& operator=(Alta&&) = delete;
  Alta(const Alta&) = delete;
  Alta& operator=(const Alta&) = delete;
  ~Alta();

  const std::string& id() const { return id_; }
  // Set when the request is to stop.
  const Bandera& bandera() const { return bandera_; }

 private:
  friend class EnCurso;
  Alta(EnCurso& registro, std::string id, Bandera bandera)
      : registro_(&registro), id_(std::move(id)), bandera_(std::move(bandera)) {}

  EnCurso* registro_;
  std::string id_;
  Bandera bandera_;
};

class EnCurso {
 public:
  // Nothing for an id that is not valid.
  std::optional<Alta> registrar(std::string_view id);
  bool en_vuelo(std::string_view id);
  // Flags the request registered under the id; whether there was one.
  bool cancelar(std::string_view id);

 private:
  friend class Alta;
  void soltar(const std::string& id, const Bandera& bandera);

  std::mutex mutex_;
  std::map<std::string, Bandera, std::less<>> banderas_;
};

}  // namespace solicitudes
