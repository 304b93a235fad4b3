#include "platform/abridor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace plataforma {
namespace {

class XdgOpen : public Abridor {
 public:
  bool abrir(const std::string& direccion) override {
    posix_spawn_file_actions_t acciones;
    posix_spawnattr_t atributos;
    posix_spawn_file_actions_init(&acciones);
    posix_spawnattr_init(&atributos);
    for (int fd = 0; fd <= 2; ++fd) {
      posix_spawn_file_actions_addopen(&acciones, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&acciones, 3);
    // A session of its own, so that the browser it may start does not share the application's terminal or group.
    sigset_t vacio;
    sigemptyset(&vacio);
    posix_spawnattr_setsigmask(&atributos, &vacio);
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    // The address is one argument and never passes through a shell.
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(direccion.c_str()), nullptr};
    pid_t pid = 0;
    const int r = ::posix_spawnp(&pid, "xdg-open", &acciones, &atributos, argv, environ);
    posix_spawn_file_actions_destroy(&acciones);
    posix_spawnattr_destroy(&atributos);
    if (r != 0) return false;
    try {
      std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (const std::system_error&) {
      // Without a reaper the opener stays a zombie until the process ends; it was started all the same.
    }
    return true;
  }
};

}  // namespace

Abridor& abridor_del_sistema() {
  static XdgOpen abridor;
  return abridor;
}

}  // namespace plataforma
