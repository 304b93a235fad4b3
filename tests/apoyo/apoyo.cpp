/*
 * Gives tests a disposable world: temporary folders and environment changes that are undone on
 * destruction, child programs run to their end with their output captured, dispatcher commands
 * answered through futures, and small file helpers. HogarTemporal joins the first two by pointing
 * HOME and XDG_DATA_HOME into a temporary folder. A child's environment starts from this process's
 * own, so what Entorno sets reaches the programs run by correr as well. The environment belongs to
 * the whole process and is changed here without a lock, so no other thread may be using it at that
 * moment.
 */
#include "tests/apoyo/apoyo.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "base/rutas.h"
#include "platform/procesos.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/llavero.h"
#include "tests/apoyo/construccion.h"

extern char** environ;

namespace prueba {

DirTemporal::DirTemporal() {
  // mkdtemp writes the final name over the six X's, so it needs a writable string; the folder it
  // creates is open to its owner only.
  std::string plantilla = (std::filesystem::temp_directory_path() / "tl-prueba-XXXXXX").string();
  if (mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp falló");
  ruta_ = plantilla;
}

DirTemporal::~DirTemporal() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so the removal can reach everything.
  for (auto it = std::filesystem::recursive_directory_iterator(
           ruta_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Done while the iterator stands on the folder and before the increment enters it, so a folder
    // closed by a test can be listed by the time its turn comes.
    if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
  }
  chmod(ruta_.c_str(), 0700);
  // The error_code form keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(ruta_, ec);
}

// No value means the variable is removed for the object's lifetime. The earlier value is copied
// because setenv may invalidate the pointer from getenv, and an unset variable is remembered apart
// from an empty one. Nested objects for one name must end in reverse order to restore it properly.
Entorno::Entorno(std::string nombre, std::optional<std::string> valor) : nombre_(std::move(nombre)) {
  if (const char* v = std::getenv(nombre_.c_str())) antes_ = v;
  if (valor) {
    setenv(nombre_.c_str(), valor->c_str(), 1);
  } else {
    unsetenv(nombre_.c_str());
  }
}

Entorno::~Entorno() {
  if (antes_) {
    setenv(nombre_.c_str(), antes_->c_str(), 1);
  } else {
    unsetenv(nombre_.c_str());
  }
}

// Both values are built from dir_, which therefore has to be constructed before them.
HogarTemporal::HogarTemporal()
    : home_("HOME", dir_.ruta().string()), xdg_("XDG_DATA_HOME", (dir_.ruta() / ".local/share").string()) {}

std::filesystem::path HogarTemporal::datos() const { return tl::data_dir(); }

// An empty answer means the program may go on; a number is the exit code it should end with.
std::optional<int> arrancar_programa(std::string_view nombre) {
  // Even a parent that dies without a word ends its program.
  const pid_t padre = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The death signal covers only a parent that dies after prctl. If it died before, this process
  // already has another parent, so the two ids differ and the program ends at once.
  if (getppid() != padre) return 0;
  if (auto k = llavero::preparar(); !k) {
    std::cerr << nombre << ": llavero: " << k.error() << "\n";
    return 78;
  }
  if (auto b = bitacora::preparar(); !b) {
    std::cerr << nombre << ": bitácora: " << b.error() << "\n";
    return 80;
  }
  return std::nullopt;
}

bool vivo(std::uint32_t pid) { return plataforma::tabla_del_sistema().inicio_si_vivo(pid).has_value(); }

// An empty value removes the variable, so a child cannot be given an empty one this way. Entries
// split at the first '=': "A=b=c" is A with "b=c".
std::vector<std::string> entorno_con(const std::map<std::string, std::string>& cambios) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string par = *e;
    auto igual = par.find('=');
    if (igual != std::string::npos) env[par.substr(0, igual)] = par.substr(igual + 1);
  }
  for (const auto& [k, v] : cambios) {
    if (v.empty()) {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  std::vector<std::string> texto;
  for (const auto& [k, v] : env) texto.push_back(k + "=" + v);
  return texto;
}

// The string vectors must stay alive and unchanged until the spawn, as argp and envp only point
// into them; both lists end in a null pointer.
Resultado correr(const std::vector<std::string>& argv, const std::map<std::string, std::string>& entorno,
                 const std::string& entrada) {
  std::vector<std::string> env_texto = entorno_con(entorno);
  std::vector<char*> envp;
  for (auto& s : env_texto) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  int in[2], out[2], err[2];
  // With O_CLOEXEC the child keeps only the copies placed on 0, 1 and 2. A leftover write end of
  // its own input would keep it from ever seeing the end of that input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe falló");
  }
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, in[0], 0);
  posix_spawn_file_actions_adddup2(&acciones, out[1], 1);
  posix_spawn_file_actions_adddup2(&acciones, err[1], 2);
  pid_t pid = 0;
  int r = posix_spawnp(&pid, argp[0], &acciones, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&acciones);
  // The parent drops the child's ends; while it held the write ends, the reads below would never
  // reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (r != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("no se pudo lanzar " + argv.at(0));
  }
  if (!entrada.empty()) {
    size_t hecho = 0;
    while (hecho < entrada.size()) {
      ssize_t n = write(in[1], entrada.data() + hecho, entrada.size() - hecho);
      if (n <= 0) break;
      hecho += static_cast<size_t>(n);
    }
  }
  // Tells the child that its input is over, also when there was none.
  close(in[1]);

  Resultado res;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int abiertos = 2;
  char buf[4096];
  while (abiertos > 0) {
    // Both outputs are drained together, so a child that fills one pipe is not stuck while the
    // other is being read. poll skips negative descriptors, which is how a finished pipe leaves
    // the set.
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --abiertos;
      } else {
        (i == 0 ? res.salida : res.errores).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int estado = 0;
  waitpid(pid, &estado, 0);
  // Death by a signal is reported as shells do: SIGTERM, 15, gives 143.
  res.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
  return res;
}

namespace {

std::future<despacho::Respuesta> entregar(despacho::Despachador& despachador, const std::string& nombre,
                                          despacho::Carga carga) {
  // Shared with the callback so that the promise outlives this call. It takes a single reply; if
  // the callback is destroyed unused, the future reports a broken promise instead of waiting
  // forever.
  auto promesa = std::make_shared<std::promise<despacho::Respuesta>>();
  auto futuro = promesa->get_future();
  despachador.entregar(
      {nombre, std::move(carga), {"main", "tirsa://localhost", true}, [promesa](despacho::Respuesta r) {
         promesa->set_value(std::move(r));
       }});
  return futuro;
}

}  // namespace

std::future<despacho::Respuesta> enviar(despacho::Despachador& despachador, const std::string& nombre,
                                        nlohmann::json args) {
  return entregar(despachador, nombre, std::move(args));
}

std::future<despacho::Respuesta> enviar_bytes(despacho::Despachador& despachador, const std::string& nombre,
                                              std::vector<std::uint8_t> cuerpo) {
  return entregar(despachador, nombre, std::move(cuerpo));
}

// A file that cannot be opened reads as empty text, not as an error.
std::string leer_archivo(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void escribir(const std::filesystem::path& ruta, std::string_view contenido,
              std::optional<std::filesystem::perms> permisos) {
  if (ruta.has_parent_path()) std::filesystem::create_directories(ruta.parent_path());
  std::ofstream(ruta, std::ios::binary | std::ios::trunc) << contenido;
  // Set after writing, so that a read-only mode does not block the content.
  if (permisos) std::filesystem::permissions(ruta, *permisos);
}

// Writes beside the target and renames over it, so a reader sees the old content or the new, never
// half. The same folder keeps the rename within one file system.
void dejar(const std::filesystem::path& ruta, std::string_view contenido) {
  const auto oculto = ruta.parent_path() / ("." + ruta.filename().string() + ".tmp");
  escribir(oculto, contenido);
  std::filesystem::rename(oculto, ruta);
}

// Creating the link throws if it already exists, so call this once per home.
void motor_falso(const std::filesystem::path& hogar) {
  std::filesystem::create_directories(hogar / ".local/bin");
  std::filesystem::create_symlink(std::filesystem::path(raiz_fuentes()) / "tests/fakes/motor.js",
                                  hogar / ".local/bin/claude");
}

void escenario_motor(const std::filesystem::path& hogar, std::string_view escenario) {
  dejar(hogar / ".codex/cache/escenario.json", escenario);
}

// Permission bits without the file type: 0100644 gives 0644. A missing file gives 0, the same as a
// file with no permissions.
unsigned modo(const std::filesystem::path& ruta) {
  struct stat st {};
  if (stat(ruta.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Unset or empty gives the default; text that does not start with a number gives 0, and "12x"
// gives 12.
long numero_de_entorno(const char* nombre, long defecto) {
  const char* v = std::getenv(nombre);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : defecto;
}

}  // namespace prueba
