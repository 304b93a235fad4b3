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

// Reads a whole /proc file; nothing when it cannot be opened. Unreadable remainders end the read quietly.
std::optional<std::string> leer(const std::string& ruta) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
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

bool numero(std::string_view texto, std::uint64_t& valor) {
  if (texto.empty()) return false;
  auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  return ec == std::errc() && fin == texto.data() + texto.size();
}

// Parses /proc/<pid>/stat. The command name sits in parentheses and may itself hold ") ", so the fields are
// counted from the last ')'.
std::optional<Proceso> estado(std::uint32_t pid) {
  auto texto = leer("/proc/" + std::to_string(pid) + "/stat");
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
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return todos;
    while (const dirent* e = ::readdir(dir)) {
      std::uint64_t pid = 0;
      if (!numero(e->d_name, pid) || pid > UINT32_MAX) continue;
      if (auto p = estado(static_cast<std::uint32_t>(pid))) todos.push_back(*p);
    }
    ::closedir(dir);
    return todos;
  }

  std::optional<std::uint64_t> inicio_si_vivo(std::uint32_t pid) override {
    auto p = estado(pid);
    if (!p || !p->vivo) return std::nullopt;
    return p->inicio;
  }

  std::optional<std::string> area(std::uint32_t pid) override {
    const std::string base = "/proc/" + std::to_string(pid);
    struct stat st {};
    // As root every environment is readable; another user's processes stay out of reach all the same.
    if (::stat(base.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
    auto argumentos = leer(base + "/cmdline");
    auto entorno = leer(base + "/environ");
    if (!argumentos && !entorno) return std::nullopt;
    std::string datos = argumentos.value_or("");
    datos += '\0';
    datos += entorno.value_or("");
    if (datos.size() == 1) return std::nullopt;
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

TablaProcesos& tabla_del_sistema() {
  static TablaProc tabla;
  return tabla;
}

}  // namespace plataforma
