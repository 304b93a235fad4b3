// A test-only bridge to the core: the application's real command dispatcher, with the real commands over the real
// encrypted store (key from the session's keychain), served over HTTP on the loopback interface so that the
// interface's data layer can run against it. Built for the tests only; never installed and never embedded.
//
//   puente_prueba [--esquema-cpp] [--reposo-ms N] [--interfaz DIR] [--canal] [--nube FILE] [--modelo PINES.json]
//                 [--idioma PINES.json] [--abiertos FILE]
//
// The data directory is the application's usual one, so the caller points XDG_DATA_HOME (or HOME) at a folder of
// its own. Once listening, the program prints one JSON line {"puerto": P, "token": T} on standard output. Every
// request must carry "Authorization: Bearer T"; anything else is refused before it reaches a command.
//   POST /invoke  {"cmd": name, "args": payload}  ->  200 {"ok": result} | {"error": failure text}
// The payload is read as the window reads its own: one nested too deep or with a key given twice is answered with
// the argument error the window gives, and replies carry valid UTF-8 only.
// With --interfaz, a GET of any other path serves the built interface from DIR as the window's asset scheme does
// (an unknown path gets index.html), with the window's content-security policy; these files are public, so a GET
// needs no token. A browser under test reaches the core through a stand-in of the window's bridge that posts to
// /invoke.
// The program ends by itself when its parent goes away, on SIGTERM or SIGINT, or after N ms without a request
// (default 60,000). With --esquema-cpp the store is first brought to the newest schema by the tests' own C++
// migration runner, so that its result can be compared with the interface's runner. With --canal the program's
// background start runs as the application's does (the conversation engine and the pump, which starts the channel
// child from ../Resources beside this program), so that the interface can link WhatsApp against the simulated
// child; the child is stopped before the program ends.
// With --nube, FILE holds {"hospedado", "api", "bandeja", "ca"}: the core's cloud is aimed at those origins (a fake
// cloud) and curl trusts that CA alone. The core's own session refresh then also answers, as the store client would
// ask for it, on
//   POST /nube/token  {"modulo": "tienda" | "agenda" | "tienda_nube"}  ->  200 {"ok": token} | {"error": text}
// --modelo and --idioma trust a test's own embeddings model and scan-reader language data as bombeo_prueba's do
// (tests/apoyo/pines.h), so that the background start's indexer reads scans and vectorises with them.
// No address ever reaches a browser from here: the URL opener only records what it was handed, one address a line,
// in the --abiertos FILE (written before the command answers), and nowhere without it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/arranque.h"
#include "app/registro.h"
#include "base/json_puente.h"
#include "platform/abridor.h"
#include "shell/config.h"
#include "src/marco/informe.h"
#include "src/nube/tirsa_sesion.h"
#include "src/nucleo/comandos.h"
#include "src/nucleo/db.h"
#include "src/nucleo/despacho.h"
#include "tests/apoyo/esquema.h"
#include "tests/apoyo/nube_falsa.h"
#include "tests/apoyo/pines.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view ORIGEN = "tirsa://localhost";
constexpr std::size_t TOPE_CABECERA = 64 * 1024;
constexpr std::size_t TOPE_CUERPO = 256 * 1024 * 1024;
constexpr auto ESPERA_DE_LECTURA = 30s;

std::atomic<bool> parar{false};

class AbridorQueAnota : public plataforma::Abridor {
 public:
  explicit AbridorQueAnota(std::optional<std::filesystem::path> archivo) : archivo_(std::move(archivo)) {}
  bool abrir(const std::string& direccion) override {
    if (!archivo_) return true;
    const std::lock_guard<std::mutex> cerrojo(mutex_);
    std::ofstream f(*archivo_, std::ios::app | std::ios::binary);
    f << direccion << '\n';
    f.flush();
    return static_cast<bool>(f);
  }

 private:
  std::optional<std::filesystem::path> archivo_;
  std::mutex mutex_;
};

void al_recibir_senal(int) { parar = true; }

std::string token_nuevo() {
  unsigned char bytes[32];
  std::size_t hay = 0;
  while (hay < sizeof bytes) {
    const ssize_t n = getrandom(bytes + hay, sizeof bytes - hay, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    hay += static_cast<std::size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    t += HEX[b >> 4];
    t += HEX[b & 15];
  }
  return t;
}

// Compares in time that depends on the length only, so that the token cannot be guessed byte by byte.
bool mismo_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diferencia = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diferencia |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diferencia == 0;
}

std::string minusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

std::string_view recortar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool enviar_todo(int fd, std::string_view datos) {
  while (!datos.empty()) {
    const ssize_t n = send(fd, datos.data(), datos.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    datos.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One client's connection. It stays open for the client's next request unless the client or a malformed request
// closes it: browsers and Node keep theirs for the next call, which spares both sides a new connection and this
// program a new thread for each of the many calls a test makes.
struct Conexion {
  int fd;
  bool seguir = true;
};

void responder(const Conexion& c, int estado, std::string_view motivo, std::string_view cuerpo,
               std::string_view tipo = "application/json; charset=utf-8", std::string_view extra = {}) {
  std::string r = "HTTP/1.1 " + std::to_string(estado) + " " + std::string(motivo) +
                  "\r\nContent-Type: " + std::string(tipo) + "\r\nContent-Length: " + std::to_string(cuerpo.size()) +
                  "\r\n" + std::string(extra) + (c.seguir ? "Connection: keep-alive" : "Connection: close") +
                  "\r\n\r\n";
  r += cuerpo;
  (void)enviar_todo(c.fd, r);
}

std::string_view tipo_de(const std::filesystem::path& ruta) {
  const std::string ext = ruta.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  if (ext == ".wasm") return "application/wasm";
  return "application/octet-stream";
}

// A file of the built interface: the path without its query, one of the folder's own files or else index.html.
// Nothing outside the folder is ever read.
void servir_archivo(const Conexion& c, const std::filesystem::path& interfaz, std::string_view ruta) {
  ruta = ruta.substr(0, ruta.find_first_of("?#"));
  while (!ruta.empty() && ruta.front() == '/') ruta.remove_prefix(1);
  std::filesystem::path pedido = ruta.empty() ? "index.html" : std::filesystem::path(ruta).lexically_normal();
  const bool dentro = !pedido.empty() && pedido.is_relative() && *pedido.begin() != "..";
  std::error_code e;
  if (!dentro || !std::filesystem::is_regular_file(interfaz / pedido, e)) pedido = "index.html";
  std::ifstream f(interfaz / pedido, std::ios::binary);
  const std::string cuerpo((std::istreambuf_iterator<char>(f)), {});
  if (!f && !f.eof()) {
    responder(c, 404, "Not Found", "{}");
    return;
  }
  const std::string csp =
      pedido.extension() == ".html" ? "Content-Security-Policy: " + std::string(shell::CSP) + "\r\n" : std::string();
  responder(c, 200, "OK", cuerpo, tipo_de(pedido), csp + "Cache-Control: no-store\r\n");
}

struct Peticion {
  std::string metodo;
  std::string ruta;
  std::optional<std::string> autorizacion;
  std::string cuerpo;
  // The client asked for the connection to end with this answer.
  bool cerrar = false;
};

// A connection the client closed between two requests: nothing to answer.
constexpr int CERRADA = 0;

// The next request from the connection, or the status and reason to refuse it with. `sobrante` holds what was
// read past the previous request and keeps what is read past this one.
std::expected<Peticion, std::pair<int, std::string>> leer_peticion(int fd, std::string& sobrante) {
  std::string datos = std::move(sobrante);
  sobrante.clear();
  std::size_t fin_cabecera = std::string::npos;
  char buf[16 * 1024];
  while ((fin_cabecera = datos.find("\r\n\r\n")) == std::string::npos) {
    if (datos.size() > TOPE_CABECERA) return std::unexpected(std::pair{431, std::string("Header Too Large")});
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && datos.empty()) return std::unexpected(std::pair{CERRADA, std::string()});
    if (n <= 0) return std::unexpected(std::pair{400, std::string("Bad Request")});
    datos.append(buf, static_cast<std::size_t>(n));
  }
  Peticion p;
  std::string_view cabecera(datos.data(), fin_cabecera);
  const auto fin_linea = cabecera.find("\r\n");
  const std::string_view primera = cabecera.substr(0, fin_linea);
  const auto e1 = primera.find(' ');
  const auto e2 = e1 == std::string_view::npos ? e1 : primera.find(' ', e1 + 1);
  if (e2 == std::string_view::npos) return std::unexpected(std::pair{400, std::string("Bad Request")});
  p.metodo = primera.substr(0, e1);
  p.ruta = primera.substr(e1 + 1, e2 - e1 - 1);
  p.cerrar = primera.substr(e2 + 1) != "HTTP/1.1";

  std::size_t largo = 0;
  std::string_view resto = fin_linea == std::string_view::npos ? std::string_view() : cabecera.substr(fin_linea + 2);
  while (!resto.empty()) {
    const auto salto = resto.find("\r\n");
    const std::string_view linea = resto.substr(0, salto);
    resto = salto == std::string_view::npos ? std::string_view() : resto.substr(salto + 2);
    const auto dos_puntos = linea.find(':');
    if (dos_puntos == std::string_view::npos) continue;
    const std::string nombre = minusculas(recortar(linea.substr(0, dos_puntos)));
    const std::string_view valor = recortar(linea.substr(dos_puntos + 1));
    if (nombre == "authorization") {
      p.autorizacion = std::string(valor);
    } else if (nombre == "content-length") {
      try {
        largo = std::stoull(std::string(valor));
      } catch (const std::exception&) {
        return std::unexpected(std::pair{400, std::string("Bad Request")});
      }
    } else if (nombre == "connection") {
      p.cerrar = p.cerrar || minusculas(valor) == "close";
    } else if (nombre == "transfer-encoding") {
      return std::unexpected(std::pair{411, std::string("Length Required")});
    }
  }
  if (largo > TOPE_CUERPO) return std::unexpected(std::pair{413, std::string("Payload Too Large")});
  p.cuerpo = datos.substr(fin_cabecera + 4);
  while (p.cuerpo.size() < largo) {
    const ssize_t n = recv(fd, buf, std::min(sizeof buf, largo - p.cuerpo.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::pair{400, std::string("Bad Request")});
    p.cuerpo.append(buf, static_cast<std::size_t>(n));
  }
  sobrante = p.cuerpo.substr(largo);
  p.cuerpo.resize(largo);
  return p;
}

// Counts the requests being served, so that the program ends only once each has had its answer, and tells how
// long it has been idle: a command waiting for the store's lease is not idleness.
class EnCurso {
 public:
  void entrar() {
    std::lock_guard g(mu_);
    ++n_;
  }
  void salir() {
    std::lock_guard g(mu_);
    ultima_ = std::chrono::steady_clock::now();
    if (--n_ == 0) cero_.notify_all();
  }
  bool ocioso_desde_hace(std::chrono::milliseconds plazo) {
    std::lock_guard g(mu_);
    return n_ == 0 && std::chrono::steady_clock::now() - ultima_ >= plazo;
  }
  bool esperar(std::chrono::milliseconds plazo) {
    std::unique_lock g(mu_);
    return cero_.wait_for(g, plazo, [&] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cero_;
  int n_ = 0;
  std::chrono::steady_clock::time_point ultima_ = std::chrono::steady_clock::now();
};

class Puente {
 public:
  Puente(despacho::Despachador& despachador, std::string token, std::optional<std::filesystem::path> interfaz,
         std::shared_ptr<db::EstadoDb> estado)
      : despachador_(despachador),
        token_(std::move(token)),
        interfaz_(std::move(interfaz)),
        estado_(std::move(estado)) {}

  // The connection's requests in turn, each counted while it is served, until the client closes the connection
  // or the program stops.
  void atender(int fd, EnCurso& en_curso) {
    timeval espera{.tv_sec = std::chrono::seconds(ESPERA_DE_LECTURA).count(), .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    Conexion c{fd};
    std::string sobrante;
    while (c.seguir && llega_otra(fd, sobrante)) {
      en_curso.entrar();
      atender_una(c, sobrante);
      en_curso.salir();
    }
  }

 private:
  // Whether the client sent (or is sending) another request before the program stops.
  static bool llega_otra(int fd, const std::string& sobrante) {
    if (!sobrante.empty()) return true;
    while (!parar) {
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 100) > 0) return true;
    }
    return false;
  }

  void atender_una(Conexion& c, std::string& sobrante) {
    auto peticion = leer_peticion(c.fd, sobrante);
    if (!peticion) {
      c.seguir = false;
      if (peticion.error().first != CERRADA) responder(c, peticion.error().first, peticion.error().second, "{}");
      return;
    }
    c.seguir = !peticion->cerrar;
    if (interfaz_ && peticion->metodo == "GET" && peticion->ruta != "/invoke") {
      servir_archivo(c, *interfaz_, peticion->ruta);
      return;
    }
    // The token first: a caller without it learns nothing, not even which paths exist.
    const std::string_view prefijo = "Bearer ";
    const auto& a = peticion->autorizacion;
    if (!a || !a->starts_with(prefijo) || !mismo_token(std::string_view(*a).substr(prefijo.size()), token_)) {
      responder(c, 403, "Forbidden", R"({"error":"token ausente o equivocado"})");
      return;
    }
    if (peticion->ruta == "/nube/token" && peticion->metodo == "POST") {
      responder(c, 200, "OK", token_de_sesion(peticion->cuerpo).dump());
      return;
    }
    if (peticion->ruta != "/invoke") {
      responder(c, 404, "Not Found", "{}");
      return;
    }
    if (peticion->metodo != "POST") {
      responder(c, 405, "Method Not Allowed", "{}");
      return;
    }
    // The payload sits one level down, inside the envelope; it is read and refused as the window reads its own.
    auto leida = json_puente::leer(peticion->cuerpo, json_puente::PROFUNDIDAD_MAXIMA + 1);
    const json* cmd = nullptr;
    if (leida && leida->valor.is_object()) {
      const auto it = leida->valor.find("cmd");
      if (it != leida->valor.end() && it->is_string()) cmd = &*it;
    }
    // A fault in the envelope itself, or one met before the command's name, leaves no command to answer for.
    if (cmd == nullptr || (leida->rechazo && leida->rechazo->ruta.front() != "args")) {
      responder(c, 400, "Bad Request", R"({"error":"se esperaba {\"cmd\": texto, \"args\": valor}"})");
      return;
    }
    const std::string nombre = cmd->get<std::string>();
    if (leida->rechazo) {
      responder(c, 200, "OK", json_puente::escribir(json{{"error", leida->rechazo->como_argumento(nombre, 1)}}));
      return;
    }
    json args = json::object();
    if (const auto it = leida->valor.find("args"); it != leida->valor.end()) args = std::move(*it);
    auto promesa = std::make_shared<std::promise<despacho::Respuesta>>();
    auto futuro = promesa->get_future();
    despachador_.entregar({nombre,
                           std::move(args),
                           {std::string(despacho::VENTANA_PRINCIPAL), std::string(ORIGEN), true},
                           [promesa](despacho::Respuesta r) { promesa->set_value(std::move(r)); }});
    const despacho::Respuesta r = futuro.get();
    ordered_json salida;
    if (!r) {
      salida["error"] = r.error();
    } else if (const auto* j = std::get_if<ordered_json>(&*r)) {
      salida["ok"] = *j;
    } else {
      salida["ok"] = std::get<std::vector<std::uint8_t>>(*r);
    }
    responder(c, 200, "OK", json_puente::escribir(salida));
  }

  // The core's own access token, through the session of the named cloud client module.
  json token_de_sesion(const std::string& cuerpo) {
    const auto pedido = json::parse(cuerpo, nullptr, false);
    const std::string modulo = pedido.is_object() ? pedido.value("modulo", "") : "";
    tirsa_sesion::Modulo* m = modulo == "tienda"        ? &tienda::tirsa_sesion
                              : modulo == "agenda"      ? &agenda::tirsa_sesion
                              : modulo == "tienda_nube" ? &tienda_nube::sesion
                                                        : nullptr;
    if (m == nullptr) return {{"error", "modulo desconocido"}};
    auto owner = db::owner(*estado_);
    if (!owner) return {{"error", owner.error()}};
    const auto t = m->token(**owner);
    return t ? json{{"ok", *t}} : json{{"error", t.error()}};
  }

  despacho::Despachador& despachador_;
  const std::string token_;
  const std::optional<std::filesystem::path> interfaz_;
  const std::shared_ptr<db::EstadoDb> estado_;
};

std::optional<long> numero(std::string_view texto) {
  try {
    std::size_t usado = 0;
    const long n = std::stol(std::string(texto), &usado);
    if (usado != texto.size() || n <= 0) return std::nullopt;
    return n;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int servir(int argc, char** argv) {
  bool esquema_cpp = false;
  bool canal = false;
  std::chrono::milliseconds reposo = 60s;
  std::optional<std::filesystem::path> interfaz;
  std::optional<std::filesystem::path> abiertos;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--esquema-cpp") {
      esquema_cpp = true;
    } else if (a == "--reposo-ms" && i + 1 < argc && numero(argv[i + 1])) {
      reposo = std::chrono::milliseconds(*numero(argv[++i]));
    } else if (a == "--canal") {
      canal = true;
    } else if (a == "--interfaz" && i + 1 < argc) {
      interfaz = std::filesystem::absolute(argv[++i]);
    } else if (a == "--abiertos" && i + 1 < argc) {
      abiertos = std::filesystem::absolute(argv[++i]);
    } else if (a == "--nube" && i + 1 < argc) {
      if (auto apuntada = prueba::apuntar_nube_desde(argv[++i]); !apuntada) {
        std::cerr << "puente_prueba: --nube: " << apuntada.error() << "\n";
        return 2;
      }
    } else if (a == "--modelo" && i + 1 < argc) {
      if (auto fijado = prueba::fijar_modelo_desde(argv[++i]); !fijado) {
        std::cerr << "puente_prueba: --modelo: " << fijado.error() << "\n";
        return 2;
      }
    } else if (a == "--idioma" && i + 1 < argc) {
      if (auto fijado = prueba::fijar_idioma_desde(argv[++i]); !fijado) {
        std::cerr << "puente_prueba: --idioma: " << fijado.error() << "\n";
        return 2;
      }
    } else {
      std::cerr << "uso: puente_prueba [--esquema-cpp] [--reposo-ms N] [--interfaz DIR] [--canal] [--nube FILE] "
                   "[--modelo PINES.json] [--idioma PINES.json] [--abiertos FILE]\n";
      return 2;
    }
  }

  // Ends with the process that started it.
  const pid_t padre = getppid();
  std::signal(SIGTERM, al_recibir_senal);
  std::signal(SIGINT, al_recibir_senal);
  if (auto fin = prueba::arrancar_programa("puente_prueba")) return *fin;

  despacho::App app;
  app.administrar(std::make_shared<tl::RuntimeInfo>(tl::RuntimeInfo::medir()));
  auto estado = std::make_shared<db::EstadoDb>();
  app.administrar(estado);
  app.administrar<plataforma::Abridor>(std::make_shared<AbridorQueAnota>(abiertos));
  if (esquema_cpp) {
    auto owner = db::owner(*estado);
    if (!owner) {
      std::cerr << "puente_prueba: base: " << owner.error() << "\n";
      return 1;
    }
    if (auto hecho = prueba::migrar(**owner); !hecho) {
      std::cerr << "puente_prueba: esquema: " << hecho.error().mensaje << "\n";
      return 1;
    }
  }

  if (canal) tl::preparar(app);

  const int escucha = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_port = 0;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof dir;
  if (escucha < 0 || bind(escucha, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || listen(escucha, 64) != 0 ||
      getsockname(escucha, reinterpret_cast<sockaddr*>(&dir), &largo) != 0) {
    std::cerr << "puente_prueba: no se pudo escuchar en 127.0.0.1: " << std::strerror(errno) << "\n";
    return 1;
  }

  const std::string token = token_nuevo();
  EnCurso en_curso;
  // Joined, not detached: a thread still ending when the process leaves would take its OpenSSL state with it
  // unfreed, which the leak checker reports.
  std::vector<std::thread> hilos;
  {
    despacho::Despachador despachador(app, std::string(ORIGEN));
    comandos::registrar(despachador);
    Puente puente(despachador, token, interfaz, estado);
    std::cout << json{{"puerto", ntohs(dir.sin_port)}, {"token", token}}.dump() << std::endl;

    while (!parar && getppid() == padre && !en_curso.ocioso_desde_hace(reposo)) {
      pollfd p{.fd = escucha, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int fd = accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      hilos.emplace_back([&puente, &en_curso, fd] {
        puente.atender(fd, en_curso);
        close(fd);
      });
    }
    close(escucha);
    // Ends the connections kept open for a next request.
    parar = true;
    // A command still waiting (for the store's lease, say) gets a moment to answer. One that never does would keep
    // the program alive for nothing: it then leaves at once, as its caller is gone anyway.
    if (!en_curso.esperar(20s)) {
      if (canal) tl::bajar_hijos();
      std::_Exit(0);
    }
    for (auto& h : hilos) h.join();
  }
  if (canal) {
    tl::bajar_hijos();
    // The pump's threads live on with the process; leaving without running static destructors under them is how
    // the application itself ends.
    std::cout.flush();
    std::_Exit(0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return servir(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "puente_prueba: " << e.what() << "\n";
    return 1;
  }
}
