#include "platform/procesos.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace plataforma {
namespace {

bool numero(std::string_view texto, std::uint64_t& valor) {
  if (texto.empty()) return false;
  auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  return ec == std::errc() && fin == texto.data() + texto.size();
}

// /proc, opened once and held: every read below is relative to it, so no path is looked up from the root again.
int proc() {
  static const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// The rest of an open /proc file, closed afterwards. Unreadable remainders end the read quietly.
std::string leer_fd(int fd) {
  std::string datos;
  char bloque[4096];
  for (;;) {
    const ssize_t n = ::read(fd, bloque, sizeof bloque);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    datos.append(bloque, static_cast<size_t>(n));
  }
  ::close(fd);
  return datos;
}

// Opens a file under /proc ("<pid>/stat"); -1 when it cannot be opened.
int abrir(const std::string& relativa) {
  return proc() < 0 ? ::open(("/proc/" + relativa).c_str(), O_RDONLY | O_CLOEXEC)
                    : ::openat(proc(), relativa.c_str(), O_RDONLY | O_CLOEXEC);
}

// Reads a whole /proc file; nothing when it cannot be opened.
std::optional<std::string> leer(const std::string& relativa) {
  const int fd = abrir(relativa);
  if (fd < 0) return std::nullopt;
  return leer_fd(fd);
}

// A /proc file of a process of this user only: as root every process's files open, yet another user's stay out of
// reach all the same. Its owner is the process's.
std::optional<std::string> leer_propio(const std::string& relativa) {
  const int fd = abrir(relativa);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  return leer_fd(fd);
}

// The ids named in a directory of numbers (/proc itself, or a process's task folder).
std::vector<std::uint32_t> numeros_de(int dirfd_abierto) {
  std::vector<std::uint32_t> v;
  DIR* dir = ::fdopendir(dirfd_abierto);
  if (dir == nullptr) {
    ::close(dirfd_abierto);
    return v;
  }
  while (const dirent* e = ::readdir(dir)) {
    std::uint64_t n = 0;
    if (numero(e->d_name, n) && n <= UINT32_MAX) v.push_back(static_cast<std::uint32_t>(n));
  }
  ::closedir(dir);
  return v;
}

// Parses /proc/<pid>/stat. The command name sits in parentheses and may itself hold ") ", so the fields are
// counted from the last ')'.
std::optional<Proceso> estado(std::uint32_t pid) {
  auto texto = leer(std::to_string(pid) + "/stat");
  if (!texto) return std::nullopt;
  const auto cierre = texto->rfind(')');
  if (cierre == std::string::npos) return std::nullopt;
  std::string_view resto(*texto);
  resto.remove_prefix(cierre + 1);
  std::vector<std::string_view> campos;
  while (!resto.empty() && campos.size() < 20) {
    while (!resto.empty() && resto.front() == ' ') resto.remove_prefix(1);
    const auto fin = resto.find(' ');
    campos.push_back(resto.substr(0, fin));
    resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin);
  }
  // campos[0] is the state (field 3), campos[1] the parent (field 4), campos[19] the start time (field 22).
  std::uint64_t padre = 0, inicio = 0;
  if (campos.size() < 20 || campos[0].empty() || !numero(campos[1], padre) || !numero(campos[19], inicio)) {
    return std::nullopt;
  }
  const char s = campos[0].front();
  return Proceso{pid, static_cast<std::uint32_t>(padre), inicio, s != 'Z' && s != 'X' && s != 'x'};
}

class TablaProc final : public TablaProcesos {
 public:
  std::vector<Proceso> listar() override {
    std::vector<Proceso> todos;
    for (const auto pid : ids()) {
      if (auto p = estado(pid)) todos.push_back(*p);
    }
    return todos;
  }

  std::vector<std::uint32_t> ids() override {
    // A listing of its own (not a duplicate, which would share its place with every other thread's listing).
    const int fd = proc() < 0 ? ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : ::openat(proc(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    return numeros_de(fd);
  }

  // Each thread lists the children it forked, so every thread of the process is asked. Without those lists (a
  // kernel built without them) the whole table is read instead.
  std::vector<Proceso> hijos(std::uint32_t pid) override {
    static const bool con_listas = proc() >= 0 && ::faccessat(proc(), "thread-self/children", F_OK, 0) == 0;
    if (!con_listas) return TablaProcesos::hijos(pid);
    const std::string tareas = std::to_string(pid) + "/task";
    const int fd = ::openat(proc(), tareas.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<Proceso> v;
    for (const auto tid : numeros_de(fd)) {
      auto lista = leer(tareas + "/" + std::to_string(tid) + "/children");
      if (!lista) continue;
      std::string_view resto(*lista);
      while (!resto.empty()) {
        const auto fin = resto.find(' ');
        std::uint64_t hijo = 0;
        if (numero(resto.substr(0, fin), hijo) && hijo <= UINT32_MAX) {
          if (auto p = estado(static_cast<std::uint32_t>(hijo)); p && p->padre == pid) v.push_back(*p);
        }
        resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
      }
    }
    return v;
  }

  std::optional<std::uint64_t> inicio_si_vivo(std::uint32_t pid) override {
    auto p = estado(pid);
    if (!p || !p->vivo) return std::nullopt;
    return p->inicio;
  }

  std::optional<std::string> area(std::uint32_t pid) override {
    const std::string base = std::to_string(pid);
    auto argumentos = leer_propio(base + "/cmdline");
    auto entorno = leer_propio(base + "/environ");
    if (!argumentos && !entorno) return std::nullopt;
    std::string datos = argumentos.value_or("");
    datos += '\0';
    datos += entorno.value_or("");
    if (datos.size() == 1) return std::nullopt;
    return datos;
  }

  std::optional<std::string> entorno(std::uint32_t pid) override {
    auto datos = leer_propio(std::to_string(pid) + "/environ");
    if (!datos || datos->empty()) return std::nullopt;
    return datos;
  }

  void matar_grupo(std::uint32_t pgid) override {
    if (pgid > 1) ::killpg(static_cast<pid_t>(pgid), SIGKILL);
  }

  void matar(std::uint32_t pid) override {
    if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
};

}  // namespace

std::vector<Proceso> TablaProcesos::hijos(std::uint32_t pid) {
  std::vector<Proceso> v;
  for (const auto& p : listar()) {
    if (p.padre == pid) v.push_back(p);
  }
  return v;
}

std::vector<std::uint32_t> TablaProcesos::ids() {
  std::vector<std::uint32_t> v;
  for (const auto& p : listar()) v.push_back(p.pid);
  return v;
}

TablaProcesos& tabla_del_sistema() {
  static TablaProc tabla;
  return tabla;
}

}  // namespace plataforma
