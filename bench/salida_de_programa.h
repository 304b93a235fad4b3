// A benchmark's peer run as a child process whose whole standard output is read through a pipe, as a caller of
// that program would read it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <optional>

extern char** environ;

namespace banco {

// Runs `argv` (found on PATH, ended by a null) and counts the bytes it writes; nothing when it could not be started
// or did not end with status 0.
inline std::optional<std::size_t> bytes_de_la_salida(const char* const argv[]) {
  int tubo[2];
  if (pipe2(tubo, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDOUT_FILENO);
  pid_t pid = 0;
  const bool lanzado = posix_spawnp(&pid, argv[0], &acciones, nullptr, const_cast<char**>(argv), environ) == 0;
  posix_spawn_file_actions_destroy(&acciones);
  close(tubo[1]);
  std::size_t bytes = 0;
  char buf[65536];
  for (ssize_t n; (n = read(tubo[0], buf, sizeof buf)) > 0;) bytes += static_cast<std::size_t>(n);
  close(tubo[0]);
  if (!lanzado) return std::nullopt;
  int estado = 0;
  waitpid(pid, &estado, 0);
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) return std::nullopt;
  return bytes;
}

}  // namespace banco
