// The process's cancellation flags of conversations: a party asks the current writer of a conversation to stop or
// redo its turn. Each operation holds the one mutex for its whole run and calls nothing else; any thread. Flags live
// in memory only.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace orden {

class Cancelaciones {
 public:
  void senalar(const std::string& conversacion_id);
  // False for a conversation never flagged, or cleared since.
  bool cancelado(const std::string& conversacion_id);
  void limpiar(const std::string& conversacion_id);

 private:
  std::mutex mutex_;
  std::map<std::string, bool> banderas_;
};

// The process's one set, made empty by its first user.
Cancelaciones& cancelaciones_de_proceso();

}  // namespace orden
