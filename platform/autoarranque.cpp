#include "platform/autoarranque.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/escritura.h"
#include "base/rutas.h"
#include "base/utf8.h"

namespace plataforma {
namespace {

namespace fs = std::filesystem;

std::string error_de(std::string_view paso, int codigo) { return std::string(paso) + ": " + std::strerror(codigo); }

// A desktop entry's key and value are padded with spaces and tabs only, not with any Unicode white space.
std::string recortar(std::string_view s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

// The entry's text. The name is fixed and plain, so it needs no escaping.
std::string entrada(const std::string& exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tirsa Dulvo\n"
         "Comment=Agente de WhatsApp que responde al iniciar la sesión\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace

std::optional<std::string> argumento_exec(std::string_view ruta) {
  if (!utf8::valido(ruta)) return std::nullopt;
  std::string citado = "\"";
  for (const char c : ruta) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    // Inside quotes these four are escaped with a backslash; "%" starts a field code unless doubled.
    if (c == '"' || c == '`' || c == '$' || c == '\\') citado += '\\';
    if (c == '%') citado += '%';
    citado += c;
  }
  citado += '"';
  // The value is a string first: every backslash of the quoted argument is written twice.
  std::string valor;
  for (const char c : citado) {
    if (c == '\\') valor += '\\';
    valor += c;
  }
  return valor;
}

AutoarranqueXdg::AutoarranqueXdg(std::string nombre, std::optional<fs::path> ejecutable)
    : nombre_(std::move(nombre)), ejecutable_(std::move(ejecutable)) {}

std::expected<fs::path, std::string> AutoarranqueXdg::archivo() const {
  fs::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] == '/') {
    base = fs::path(home) / ".config";
  } else {
    return std::unexpected(std::string("sin carpeta de configuración"));
  }
  return base / "autostart" / (nombre_ + ".desktop");
}

std::expected<bool, std::string> AutoarranqueXdg::activo() {
  auto ruta = archivo();
  if (!ruta) return std::unexpected(ruta.error());
  std::error_code ec;
  const auto estado = fs::status(*ruta, ec);
  if (estado.type() == fs::file_type::not_found) return false;
  if (ec) return std::unexpected("leer: " + ec.message());
  if (!fs::is_regular_file(estado)) return std::unexpected(std::string("leer: no es un archivo"));
  std::ifstream f(*ruta);
  if (!f) return std::unexpected(std::string("leer: no se pudo abrir"));
  bool en_grupo = false;
  std::string linea;
  while (std::getline(f, linea)) {
    if (linea.starts_with("[")) {
      en_grupo = linea == "[Desktop Entry]";
      continue;
    }
    const auto igual = linea.find('=');
    if (!en_grupo || linea.starts_with("#") || igual == std::string::npos) continue;
    const auto clave = recortar(std::string_view(linea).substr(0, igual));
    const auto valor = recortar(std::string_view(linea).substr(igual + 1));
    if (clave == "Hidden" && valor == "true") return false;
    if (clave == "X-GNOME-Autostart-enabled" && valor == "false") return false;
  }
  if (f.bad()) return std::unexpected(std::string("leer"));
  return true;
}

std::expected<void, std::string> AutoarranqueXdg::activar() {
  auto ruta = archivo();
  if (!ruta) return std::unexpected(ruta.error());
  const auto ejecutable = ejecutable_ ? std::expected<fs::path, std::error_code>(*ejecutable_) : tl::ruta_ejecutable();
  if (!ejecutable) return std::unexpected("ejecutable: " + ejecutable.error().message());
  const auto exec = argumento_exec(ejecutable->native());
  if (!exec) return std::unexpected(std::string("ejecutable: ruta que una entrada no puede llevar"));

  std::error_code ec;
  fs::create_directories(ruta->parent_path(), ec);
  if (ec) return std::unexpected("carpeta: " + ec.message());
  const fs::path temporal = ruta->native() + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(error_de("crear", errno));
  const std::string texto = entrada(*exec);
  if (auto escrito = escritura::escribir_todo(fd, texto); !escrito) {
    ::close(fd);
    ::unlink(temporal.c_str());
    return std::unexpected(error_de("escribir", escrito.error()));
  }
  const int sincronizado = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 || sincronizado != 0) {
    const int codigo = sincronizado != 0 ? sincronizado : errno;
    ::unlink(temporal.c_str());
    return std::unexpected(error_de("escribir", codigo));
  }
  if (::rename(temporal.c_str(), ruta->c_str()) != 0) {
    const int codigo = errno;
    ::unlink(temporal.c_str());
    return std::unexpected(error_de("renombrar", codigo));
  }
  return {};
}

std::expected<void, std::string> AutoarranqueXdg::desactivar() {
  auto ruta = archivo();
  if (!ruta) return std::unexpected(ruta.error());
  if (::unlink(ruta->c_str()) != 0 && errno != ENOENT) return std::unexpected(error_de("borrar", errno));
  return {};
}

}  // namespace plataforma
