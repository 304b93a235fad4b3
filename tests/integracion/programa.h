// What the tests of the running program share: the windowless test program (bombeo_prueba) with its standard output
// read line by line, the simulated channel child's inbox, and the store the program wrote, opened the way the program
// opens it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/rutas.h"
#include "src/nucleo/db.h"
#include "src/nucleo/llavero.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

extern char** environ;

namespace integracion {

using namespace std::chrono_literals;
using nlohmann::json;

// The windowless program, with its standard output read line by line.
class Programa {
 public:
  explicit Programa(std::vector<std::string> argumentos) {
    int tubo[2];
    if (pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDOUT_FILENO);
    std::vector<std::string> todo{prueba::bombeo_prueba()};
    todo.insert(todo.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    for (auto& a : todo) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int r = posix_spawn(&pid_, argv[0], &acciones, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acciones);
    close(tubo[1]);
    if (r != 0) {
      close(tubo[0]);
      throw std::runtime_error("posix_spawn");
    }
    lector_ = std::thread([this, fd = tubo[0]] {
      std::string resto;
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        resto.append(buf, static_cast<std::size_t>(n));
        for (std::size_t fin; (fin = resto.find('\n')) != std::string::npos; resto.erase(0, fin + 1)) {
          const json linea = json::parse(resto.substr(0, fin), nullptr, false);
          std::lock_guard cerrojo(mutex_);
          if (!linea.is_discarded()) lineas_.push_back(linea);
          cambio_.notify_all();
        }
      }
      close(fd);
    });
  }
  ~Programa() {
    if (pid_ > 0) terminar(SIGKILL);
  }
  pid_t pid() const { return pid_; }

  // Sends the signal and waits for the end: the exit status, or 128 + the signal.
  int terminar(int senal) {
    kill(pid_, senal);
    int estado = 0;
    waitpid(pid_, &estado, 0);
    pid_ = -1;
    lector_.join();
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
  }

  // The lines that satisfy `condicion`, once at least `cuantas` of them are there (or the time is up).
  std::vector<json> esperar(const std::function<bool(const json&)>& condicion, std::size_t cuantas = 1,
                            std::chrono::seconds limite = 90s) {
    std::unique_lock cerrojo(mutex_);
    std::vector<json> halladas;
    cambio_.wait_for(cerrojo, limite, [&] {
      halladas.clear();
      for (const auto& l : lineas_) {
        if (condicion(l)) halladas.push_back(l);
      }
      return halladas.size() >= cuantas;
    });
    return halladas;
  }

 private:
  pid_t pid_ = -1;
  std::thread lector_;
  std::mutex mutex_;
  std::condition_variable cambio_;
  std::vector<json> lineas_;
};

// The names of the program's threads, as `ps -L` shows them.
inline std::multiset<std::string> hilos_de(pid_t pid) {
  std::multiset<std::string> nombres;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string nombre = prueba::leer_archivo(t.path() / "comm");
    while (!nombre.empty() && nombre.back() == '\n') nombre.pop_back();
    nombres.insert(nombre);
  }
  return nombres;
}

inline bool es_aviso(const json& l) { return l.value("evento", "") == "dulvo://transporte"; }
inline bool es_listo(const json& l) { return l.value("evento", "") == "listo"; }

inline json texto_de_cliente(const std::string& id, const std::string& numero, const std::string& texto) {
  return {{"record",
           {{"key", {{"remoteJid", numero + "@s.whatsapp.net"}, {"fromMe", false}, {"id", id}}},
            {"message", {{"conversation", texto}}},
            {"messageTimestamp", 1765868400},
            {"pushName", "Cliente " + numero}}}};
}

// Drops an event where the simulated child takes it from.
inline void inyectar(const std::string& nombre, const json& evento) {
  prueba::dejar(tl::data_dir() / "canal" / "entrada" / (nombre + ".json"), evento.dump());
}

inline constexpr std::string_view HORA = "2026-12-16T07:00:00.000Z";

// What the simulated child is told to do with its sends; "testigo" is the file where it writes each one it accepts.
inline void ensayo(const json& ajustes) { prueba::dejar(tl::data_dir() / "canal" / "ensayo.json", ajustes.dump()); }

// The lines of a JSON-lines file: the child's witness file, the fake engine's prompts.
inline std::vector<json> testigo(const std::filesystem::path& ruta) {
  std::vector<json> v;
  std::istringstream in(prueba::leer_archivo(ruta));
  for (std::string l; std::getline(in, l);) v.push_back(json::parse(l));
  return v;
}

// The store the program wrote, opened the way the program opens it.
class Almacen {
 public:
  Almacen() {
    if (auto k = llavero::preparar(); !k) throw std::runtime_error("llavero: " + k.error());
    auto o = db::owner(estado_);
    if (!o) throw std::runtime_error("base: " + o.error());
    db_ = *o;
  }
  tl_db::Filas leer(std::string_view sql) {
    auto r = db_->select(sql, json::array());
    if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error());
    return *r;
  }
  std::int64_t contar(std::string_view sql) { return leer(sql)[0]["n"].get<std::int64_t>(); }
  tl_db::DbOwner& db() { return *db_; }

 private:
  db::EstadoDb estado_;
  std::shared_ptr<tl_db::DbOwner> db_;
};

}  // namespace integracion
