// Hand-over of a second launch to the running instance, over a Unix socket in
// the (owner-only) data directory. Only a peer of the same user is heard.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace instancia {

inline constexpr std::string_view SOCKET = "instancia.sock";

// Listens for later launches on its own thread ("tl-instancia") and calls
// `al_llegar` on that thread for each one from the same user. Create it only
// while holding the instance lock: it replaces a stale socket file.
class Servidor {
 public:
  static std::expected<std::unique_ptr<Servidor>, std::string> abrir(const std::filesystem::path& ruta,
                                                                     std::function<void()> al_llegar);
  ~Servidor();  // stops listening and removes the socket file
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

 private:
  Servidor(std::filesystem::path ruta, int fd, int despertar[2], std::function<void()> al_llegar);
  void escuchar();

  std::filesystem::path ruta_;
  int fd_;
  int despertar_[2];
  std::function<void()> al_llegar_;
  std::thread hilo_;
};

// Asks the instance listening at `ruta` to show its window; true when it
// acknowledged within `limite`.
bool entregar(const std::filesystem::path& ruta, std::chrono::milliseconds limite);

}  // namespace instancia
