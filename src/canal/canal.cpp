#include "src/canal/canal.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/escritura.h"
#include "generado/canal_constantes.h"
#include "src/nucleo/bitacora.h"
#include "base/rutas.h"
#include "src/nucleo/llavero.h"
#include "src/canal/registro_wa.h"
#include "src/nucleo/reposo.h"
#include "base/utf8.h"

extern char** environ;

namespace canal {

using bitacora::Campo;
using bitacora::Entero;
using bitacora::Logico;
using bitacora::Nivel;
using Json = nlohmann::json;
using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view HANDSHAKE = "canal.hs.json";
constexpr std::string_view PIDFILE = "canal.pid";
constexpr auto PASO = 20ms;
constexpr auto PLAZO_HANDSHAKE = 4s;
constexpr auto PLAZO_TERM = 1500ms;

std::string hex(const unsigned char* datos, size_t n) {
  static constexpr char D[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += D[datos[i] >> 4];
    s += D[datos[i] & 0x0F];
  }
  return s;
}

std::optional<std::string> azar_hex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return std::nullopt;
  std::string s = hex(b.data(), b.size());
  OPENSSL_cleanse(b.data(), b.size());
  return s;
}

bool existe(std::uint32_t pid) { return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

std::optional<std::string> leer_texto(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return s.str();
}

void borrar(const fs::path& ruta) {
  std::error_code ec;
  fs::remove(ruta, ec);
}

bool hex_minuscula(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An unsigned whole number that fits `tope`, from a JSON integer (never a fraction, never a text).
std::optional<std::uint64_t> entero_hasta(const Json& v, std::uint64_t tope) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= tope) return n;
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= tope) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

const Json* miembro(const Json& objeto, std::string_view clave) {
  if (!objeto.is_object()) return nullptr;
  const auto it = objeto.find(clave);
  return it == objeto.end() ? nullptr : &*it;
}

std::optional<std::string> texto_de_miembro(const Json& objeto, std::string_view clave) {
  const Json* v = miembro(objeto, clave);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string trimmed(std::string_view s) { return std::string(utf8::recortar(s)); }

std::string entre_comillas_invertidas(std::string_view op) { return "`" + std::string(op) + "`"; }

}  // namespace

// =================================================================================================================
// Start failures and complaints

std::string_view etiqueta(const Motivo& motivo) {
  switch (motivo.tipo) {
    case Motivo::Tipo::SinNode: return "sin_node";
    case Motivo::Tipo::SinSidecar: return "sin_sidecar";
    case Motivo::Tipo::Directorio: return "directorio";
    case Motivo::Tipo::NoSpawnea: return "no_spawnea";
    case Motivo::Tipo::SinHandshake: return "sin_handshake";
    case Motivo::Tipo::MurioAlArrancar: return "murio_al_arrancar";
    case Motivo::Tipo::PuertoOcupado: return "puerto_ocupado";
    case Motivo::Tipo::SinAzar: return "sin_azar";
    case Motivo::Tipo::SinClaveSesion: return "sin_clave_sesion";
  }
  return "";
}

std::string depurar(const Motivo& motivo) {
  auto citado = [](std::string_view t) {
    std::string s = "\"";
    for (unsigned char c : t) {
      if (c == '"' || c == '\\') {
        s += '\\';
        s += static_cast<char>(c);
      } else if (c == '\n') {
        s += "\\n";
      } else if (c == '\r') {
        s += "\\r";
      } else if (c == '\t') {
        s += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        static constexpr char D[] = "0123456789abcdef";
        s += "\\u{";
        if (c >= 0x10) s += D[c >> 4];
        s += D[c & 0x0F];
        s += '}';
      } else {
        s += static_cast<char>(c);
      }
    }
    return s + "\"";
  };
  switch (motivo.tipo) {
    case Motivo::Tipo::SinNode: return "SinNode";
    case Motivo::Tipo::SinSidecar: return "SinSidecar";
    case Motivo::Tipo::Directorio: return "Directorio(" + citado(motivo.texto) + ")";
    case Motivo::Tipo::NoSpawnea: return "NoSpawnea(" + citado(motivo.texto) + ")";
    case Motivo::Tipo::SinHandshake:
      return std::string("SinHandshake { publicado: ") + (motivo.publicado ? "true" : "false") + " }";
    case Motivo::Tipo::MurioAlArrancar:
      return "MurioAlArrancar { codigo: " +
             (motivo.codigo ? "Some(" + std::to_string(*motivo.codigo) + ")" : std::string("None")) + " }";
    case Motivo::Tipo::PuertoOcupado: return "PuertoOcupado { puerto: " + std::to_string(motivo.puerto) + " }";
    case Motivo::Tipo::SinAzar: return "SinAzar";
    case Motivo::Tipo::SinClaveSesion: return "SinClaveSesion";
  }
  return "";
}

std::shared_ptr<Queja> Queja::nueva() { return std::shared_ptr<Queja>(new Queja()); }

void Queja::drenar(const std::shared_ptr<Queja>& queja, int fd) {
  std::thread([queja, fd] {
    char buf[512];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard bloqueo(queja->mutex_);
      const size_t cabe = queja->texto_.size() < 2048 ? 2048 - queja->texto_.size() : 0;
      queja->texto_.append(buf, std::min(cabe, static_cast<size_t>(n)));
    }
    queja->cerrada_.exchange(true);
    ::close(fd);
  }).detach();
}

std::string Queja::leer_tras_cierre() const {
  const auto fin = Reloj::now() + 300ms;
  while (!cerrada_.load() && Reloj::now() < fin) std::this_thread::sleep_for(5ms);
  std::string bytes;
  {
    std::lock_guard bloqueo(mutex_);
    bytes = texto_;
  }
  return trimmed(utf8::reparar(bytes));
}

void anotar_arranque_fallido(std::uint64_t gen, std::uint32_t pid, const Motivo& motivo, std::string_view queja) {
  const auto p = registro_wa::queja_publicable(queja);
  const std::string causa(etiqueta(motivo));
  const std::string categoria(p.categoria);
  const Campo base[] = {
      {"gen", Entero{static_cast<std::int64_t>(gen)}},
      {"pid", Entero{pid}},
      {"causa", bitacora::Texto{causa}},
      {"categoria", bitacora::Texto{categoria}},
      {"omitidas", Entero{static_cast<std::int64_t>(p.lineas)}},
      {"motivo", bitacora::Pii{depurar(motivo)}},
      {"dijo", bitacora::Pii{std::string(queja)}},
  };
  auto con = [&](std::initializer_list<Campo> extra) {
    // The event takes an initializer list, so the optional last field picks one of three calls.
    if (extra.size() == 0) {
      bitacora::evento(Nivel::Error, "canal_arranque_fallido",
                       {base[0], base[1], base[2], base[3], base[4], base[5], base[6]});
    } else {
      bitacora::evento(Nivel::Error, "canal_arranque_fallido",
                       {base[0], base[1], base[2], base[3], base[4], base[5], base[6], *extra.begin()});
    }
  };
  switch (motivo.tipo) {
    case Motivo::Tipo::SinHandshake: con({{"publicado", Logico{motivo.publicado}}}); break;
    case Motivo::Tipo::MurioAlArrancar:
      if (motivo.codigo) {
        con({{"codigo", Entero{*motivo.codigo}}});
      } else {
        con({});
      }
      break;
    case Motivo::Tipo::PuertoOcupado: con({{"puerto", Entero{motivo.puerto}}}); break;
    default: con({}); break;
  }
}

// =================================================================================================================
// Control protocol

namespace {

constexpr std::size_t PRESUPUESTO = 4'259'840;
constexpr std::size_t LECTURA = 16'384;
constexpr auto PLAZO_CONEXION = 800ms;
constexpr auto PLAZO_LECTURA = 800ms;

std::chrono::milliseconds plazo_total_de(std::string_view op) {
  if (op == "esperar_eventos") return 22'000ms;
  if (op == "eventos") return 12'000ms;
  return 2'400ms;
}

int ms_hasta(Reloj::time_point fin) {
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Reloj::now()).count();
  return d <= 0 ? 0 : static_cast<int>(d);
}

// One request's connection: reads lines within the per-read and total limits and the byte budget.
class Conversacion {
 public:
  Conversacion(int fd, Reloj::time_point inicio, std::chrono::milliseconds plazo_total)
      : flujo_(fd), inicio_(inicio), fin_(inicio + plazo_total) {
    pendiente_.reserve(256);
  }
  ~Conversacion() { ::close(flujo_); }
  Conversacion(const Conversacion&) = delete;
  Conversacion& operator=(const Conversacion&) = delete;

  void plazo_lectura(std::chrono::milliseconds p) { plazo_lectura_ = p; }
  Reloj::time_point inicio() const { return inicio_; }

  // The next line, or nothing (end of stream, budget spent, a timeout or a read error).
  std::optional<std::string> linea() {
    while (true) {
      const size_t lf = pendiente_.find('\n');
      if (lf != std::string::npos) {
        std::string l = utf8::reparar(std::string_view(pendiente_).substr(0, lf));
        pendiente_.erase(0, lf + 1);
        return l;
      }
      if (restante_ == 0) return std::nullopt;
      const int queda = ms_hasta(fin_);
      if (queda == 0) return std::nullopt;  // "plazo total del canal"
      const int espera = std::min(queda, static_cast<int>(plazo_lectura_.count()));
      pollfd p{flujo_, POLLIN, 0};
      int r;
      do {
        r = ::poll(&p, 1, espera);
      } while (r < 0 && errno == EINTR);
      if (r <= 0) return std::nullopt;
      char buf[LECTURA];
      ssize_t n;
      do {
        n = ::recv(flujo_, buf, std::min(restante_, LECTURA), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return std::nullopt;
      restante_ -= static_cast<size_t>(n);
      pendiente_.append(buf, static_cast<size_t>(n));
    }
  }

  bool escribir(std::string_view linea) {
    const int queda = ms_hasta(fin_);
    if (queda == 0) return false;
    const auto fin = Reloj::now() + std::chrono::milliseconds(std::min(queda, 800));
    while (!linea.empty()) {
      pollfd p{flujo_, POLLOUT, 0};
      const int r = ::poll(&p, 1, ms_hasta(fin));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      const ssize_t n = ::send(flujo_, linea.data(), linea.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      linea.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int flujo_;
  Reloj::time_point inicio_;
  Reloj::time_point fin_;
  std::chrono::milliseconds plazo_lectura_ = PLAZO_LECTURA;
  size_t restante_ = PRESUPUESTO;
  std::string pendiente_;
};

// A non-blocking connection to 127.0.0.1:puerto within 800 ms, or -1.
int conectar(std::uint16_t puerto) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_port = htons(puerto);
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0) return fd;
  if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    const auto fin = Reloj::now() + PLAZO_CONEXION;
    int r;
    do {
      r = ::poll(&p, 1, ms_hasta(fin));
    } while (r < 0 && errno == EINTR);
    int error = 0;
    socklen_t largo = sizeof error;
    if (r > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &largo) == 0 && error == 0) return fd;
  }
  ::close(fd);
  return -1;
}

bool reto_valido(const Json& saludo) {
  const Json* reto = miembro(saludo, "reto");
  if (reto == nullptr || !reto->is_string()) return false;
  const auto& s = reto->get_ref<const std::string&>();
  return s.size() == 32 && hex_minuscula(s);
}

}  // namespace

std::string prueba(std::string_view token, std::string_view etiqueta_, std::string_view reto_hijo,
                   std::string_view reto_programa, std::string_view op) {
  std::string mensaje;
  for (std::string_view campo : {etiqueta_, reto_hijo, reto_programa, op}) {
    mensaje += std::to_string(campo.size());
    mensaje += '\x1F';
    mensaje += campo;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  if (HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
           reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size(), mac, &largo) == nullptr) {
    return {};
  }
  return hex(mac, largo);
}

bool iguales(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Retorno viaje(std::uint16_t puerto, std::string_view token, std::string_view op, const Parametros& params) {
  if (puerto == 0) return Silencio{};
  const auto inicio = Reloj::now();
  const int fd = conectar(puerto);
  if (fd < 0) return Silencio{};
  Conversacion c(fd, inicio, plazo_total_de(op));

  auto saludo = c.linea();
  if (!saludo) return Silencio{};
  const Json reto_json = Json::parse(*saludo, nullptr, false);
  if (reto_json.is_discarded() || !reto_valido(reto_json)) return NoEsElCanal{*saludo};
  const std::string reto_hijo = reto_json["reto"].get<std::string>();

  const auto reto_programa = azar_hex(16);
  if (!reto_programa) return Silencio{};
  Json pedido = Json::object();  // keys kept in ascending order
  for (const auto& [nombre, valor] : params) pedido[nombre] = valor;
  pedido["op"] = op;
  pedido["reto"] = *reto_programa;
  pedido["prueba"] = prueba(token, constantes::ETIQUETA_CLIENTE, reto_hijo, *reto_programa, op);
  if (!c.escribir(pedido.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n")) return Silencio{};

  if (op == "esperar_eventos") c.plazo_lectura(21'000ms);
  auto linea = c.linea();
  if (!linea) return Silencio{};
  if (utf8::recortar(*linea).empty()) return Silencio{*linea};
  Json respuesta = Json::parse(*linea, nullptr, false);
  if (respuesta.is_discarded()) return NoEsElCanal{*linea};
  const auto traida = texto_de_miembro(respuesta, "prueba").value_or("");
  const auto esperada = prueba(token, constantes::ETIQUETA_SERVIDOR, reto_hijo, *reto_programa, op);
  if (!iguales(traida, esperada)) return NoEsElCanal{*linea};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - c.inicio()).count();
  return Respondio{std::move(respuesta), static_cast<std::uint64_t>(ms), std::move(*linea)};
}

bool es_del_hijo(const Json& respuesta, std::string_view nonce, std::uint32_t pid) {
  const auto n = texto_de_miembro(respuesta, "nonce");
  const Json* p = miembro(respuesta, "pid");
  if (!n || *n != nonce || p == nullptr) return false;
  const auto valor = entero_hasta(*p, 0xFFFFFFFFull);
  return valor && *valor == pid;
}

std::string motivo_de(const Json& respuesta) { return texto_de_miembro(respuesta, "motivo").value_or("sin motivo"); }

std::expected<Json, std::string> cuerpo_del_canal(const Identidad& hijo, std::string_view op,
                                                  const Parametros& params) {
  Retorno r = viaje(hijo.puerto, hijo.token, op, params);
  const std::string nombre = entre_comillas_invertidas(op);
  if (std::holds_alternative<Silencio>(r)) return std::unexpected(nombre + ": el canal no responde");
  if (std::holds_alternative<NoEsElCanal>(r)) return std::unexpected(nombre + ": el puerto habló y no es el canal");
  Json& respuesta = std::get<Respondio>(r).respuesta;
  if (!es_del_hijo(respuesta, hijo.nonce, hijo.pid)) {
    return std::unexpected(nombre + ": contestó otro, no nuestro canal");
  }
  const Json* ok = miembro(respuesta, "ok");
  if (ok != nullptr && ok->is_boolean() && !ok->get<bool>()) {
    return std::unexpected("el canal rechazó " + nombre + ": " + motivo_de(respuesta));
  }
  return std::move(respuesta);
}

// =================================================================================================================
// Operations

ResultadoDeEnvio leer_envio(const std::expected<Json, std::string>& respuesta) {
  using T = ResultadoDeEnvio::Tipo;
  if (!respuesta) return {T::Fallo, respuesta.error()};
  const auto resultado = texto_de_miembro(*respuesta, "resultado");
  if (resultado == "aceptado") return {T::Aceptado, ""};
  const std::string motivo = motivo_de(*respuesta);
  if (resultado == "en_vuelo") return {T::EnVuelo, motivo};
  if (resultado == "rechazado") return {T::Rechazado, motivo};
  return {T::Fallo, motivo};
}

std::expected<std::string, std::string> id_de_envio(const Identidad& hijo) {
  auto r = cuerpo_del_canal(hijo, "id_envio");
  if (!r) return std::unexpected(r.error());
  const std::string id = trimmed(texto_de_miembro(*r, "id").value_or(""));
  if (id.empty()) return std::unexpected("el canal no devolvió `id`");
  return id;
}

ResultadoDeEnvio enviar_con_medio(const Identidad& hijo, std::string_view jid, std::string_view texto,
                                  std::string_view id, const std::optional<MedioPrestado>& medio, int clase,
                                  std::int64_t segundos) {
  static constexpr std::string_view CLASES[] = {"imagen", "sticker", "audio", "documento"};
  Parametros p{{"jid", jid}, {"texto", texto}, {"id", id}};
  if (medio) {
    const std::string_view nombre_clase = clase >= 0 && clase < 4 ? CLASES[clase] : "documento";
    p.emplace_back("medio_ruta", utf8::reparar(medio->ruta.string()));
    p.emplace_back("medio_mime", medio->mime);
    p.emplace_back("medio_clase", nombre_clase);
    if (nombre_clase == "audio") p.emplace_back("medio_segundos", segundos);
  }
  return leer_envio(cuerpo_del_canal(hijo, "enviar", p));
}

ResultadoDeEnvio enviar_reaccion(const Identidad& hijo, std::string_view jid, std::string_view emoji,
                                 std::string_view objetivo, bool propia, std::string_view id) {
  return leer_envio(cuerpo_del_canal(hijo, "enviar",
                                     {{"jid", jid},
                                      {"id", id},
                                      {"reaccion_emoji", emoji},
                                      {"reaccion_objetivo", objetivo},
                                      {"reaccion_propia", propia}}));
}

ResultadoDeEnvio enviar_ubicacion(const Identidad& hijo, std::string_view jid, std::string_view id,
                                  const Ubicacion& u) {
  Parametros p{{"jid", jid},
               {"id", id},
               {"ubicacion_lat", static_cast<double>(u.lat) / 1e6},
               {"ubicacion_lng", static_cast<double>(u.lng) / 1e6}};
  if (u.nombre) p.emplace_back("ubicacion_nombre", *u.nombre);
  if (u.direccion) p.emplace_back("ubicacion_direccion", *u.direccion);
  return leer_envio(cuerpo_del_canal(hijo, "enviar", p));
}

std::expected<bool, std::string> esperar_eventos(const Identidad& hijo) {
  auto r = cuerpo_del_canal(hijo, "esperar_eventos");
  if (!r) return std::unexpected(r.error());
  const Json* hay = miembro(*r, "hay_eventos");
  if (hay == nullptr || !hay->is_boolean()) return std::unexpected("el canal no devolvió `hay_eventos`");
  return hay->get<bool>();
}

Salud consultar_salud(const Identidad& hijo) {
  const Retorno r = viaje(hijo.puerto, hijo.token, "salud");
  if (const auto* si = std::get_if<Respondio>(&r)) {
    return es_del_hijo(si->respuesta, hijo.nonce, hijo.pid) ? Salud::Sana : Salud::Ajena;
  }
  if (std::holds_alternative<NoEsElCanal>(r)) return Salud::Ajena;
  return existe(hijo.pid) ? Salud::SinRespuesta : Salud::Caida;
}

std::optional<Sesion> consultar_sesion(const Identidad& hijo) {
  const Retorno r = viaje(hijo.puerto, hijo.token, "salud");
  const auto* si = std::get_if<Respondio>(&r);
  if (si == nullptr || !es_del_hijo(si->respuesta, hijo.nonce, hijo.pid)) return std::nullopt;
  Sesion s;
  const std::string numero = trimmed(texto_de_miembro(si->respuesta, "numero").value_or(""));
  if (!numero.empty() && numero.find_first_not_of("0123456789") == std::string::npos) s.numero = numero;
  const std::string clase = trimmed(texto_de_miembro(si->respuesta, "clase").value_or(""));
  if (!clase.empty() && clase.size() <= 32 && clase.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) {
    s.clase = clase;
  }
  return s;
}

std::optional<std::string> foto_valida(const Json& valor) {
  if (!valor.is_string()) return std::nullopt;
  std::string foto = trimmed(valor.get_ref<const std::string&>());
  if (foto.size() < 8 || foto.size() > 2048 || foto.compare(0, 8, "https://") != 0) return std::nullopt;
  return foto;
}

bool jid_valido(std::string_view jid) {
  if (jid.size() < 3 || jid.size() > 200 || jid.find('@') == std::string_view::npos) return false;
  for (char32_t cp : utf8::decodificar(jid)) {
    if (utf8::es_blanco(cp)) return false;
  }
  return true;
}

std::optional<std::string> consultar_foto_perfil(const Identidad& hijo, std::string_view jid) {
  auto r = cuerpo_del_canal(hijo, "foto_perfil", {{"jid", jid}});
  if (!r) return std::nullopt;
  const Json* foto = miembro(*r, "foto");
  return foto == nullptr ? std::nullopt : foto_valida(*foto);
}

std::optional<PerfilPropio> consultar_perfil_propio(const Identidad& hijo) {
  auto r = cuerpo_del_canal(hijo, "perfil_propio");
  if (!r) return std::nullopt;
  const Json* perfil = miembro(*r, "perfil");
  if (perfil == nullptr) return std::nullopt;
  PerfilPropio p;
  p.numero = trimmed(texto_de_miembro(*perfil, "numero").value_or(""));
  if (p.numero.size() < 6 || p.numero.size() > 20 || p.numero.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::string nombre = trimmed(texto_de_miembro(*perfil, "nombre").value_or(""));
  const auto cps = utf8::decodificar(nombre);
  bool limpio = !nombre.empty() && cps.size() <= 100;
  for (char32_t cp : cps) limpio = limpio && cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F);
  if (limpio) p.nombre = nombre;
  if (const Json* foto = miembro(*perfil, "foto")) p.foto = foto_valida(*foto);
  return p;
}

// =================================================================================================================
// Linking

bool es_codigo_de_vinculacion(std::string_view texto) {
  if (texto.size() != 8) return false;
  for (char c : texto) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

std::optional<std::string> numero_para_codigo(std::string_view numero) {
  std::string limpio;
  for (char32_t cp : utf8::decodificar(numero)) {
    if (cp == U' ' || cp == U'(' || cp == U')' || cp == U'+' || cp == U'-' || cp == U'.' || cp == 0xA0) continue;
    utf8::agregar(limpio, cp);
  }
  if (limpio.size() < 10 || limpio.size() > 15 || limpio.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return limpio;
}

EstadoQr interpretar_qr(const Retorno& retorno, std::string_view nonce, std::uint32_t pid) {
  using T = EstadoQr::Tipo;
  EstadoQr e;
  const auto* si = std::get_if<Respondio>(&retorno);
  if (si == nullptr || !es_del_hijo(si->respuesta, nonce, pid)) return e;
  const Json& r = si->respuesta;
  const Json* n = miembro(r, "qr_n");
  e.n = n == nullptr ? 0 : entero_hasta(*n, UINT64_MAX).value_or(0);
  const auto estado = texto_de_miembro(r, "estado");
  if (!estado) return e;
  if (*estado == "vigente") {
    const Json* vence = miembro(r, "vence_en_ms");
    const auto ms = vence == nullptr ? std::nullopt : entero_hasta(*vence, 60'000);
    if (!ms || *ms == 0) {
      e.tipo = T::Expirado;
      return e;
    }
    auto m = qr::matriz(texto_de_miembro(r, "qr").value_or(""));
    if (!m) return e;
    e.tipo = T::Vigente;
    e.matriz = std::move(m);
    e.vence_en_ms = static_cast<std::uint32_t>(*ms);
  } else if (*estado == "expirado") {
    e.tipo = T::Expirado;
  } else if (*estado == "vinculado") {
    e.tipo = T::Vinculado;
  } else if (*estado == "ninguno") {
    e.tipo = T::Ninguno;
    const Json* motivo = miembro(r, "motivo");
    if (motivo != nullptr && motivo->is_number_integer()) {
      if (!motivo->is_number_unsigned() || motivo->get<std::uint64_t>() <= INT64_MAX) {
        e.motivo = motivo->get<std::int64_t>();
      }
    }
  } else if (*estado == "no_conecta") {
    e.tipo = T::NoConecta;
  } else if (*estado == "codigo_pedido") {
    e.tipo = T::CodigoPedido;
  } else if (*estado == "codigo") {
    const auto codigo = texto_de_miembro(r, "codigo");
    if (codigo && es_codigo_de_vinculacion(*codigo)) {
      e.tipo = T::Codigo;
      e.codigo = *codigo;
    }
  } else if (*estado == "codigo_fallo") {
    e.tipo = T::CodigoFallo;
    const auto motivo = texto_de_miembro(r, "motivo_codigo").value_or("");
    const bool forma = !motivo.empty() && motivo.size() <= 32 &&
                       motivo.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
    e.codigo = forma ? motivo : "codigo_fallo";
  }
  return e;
}

EstadoQr consultar_qr(const Identidad& hijo) {
  return interpretar_qr(viaje(hijo.puerto, hijo.token, "qr"), hijo.nonce, hijo.pid);
}

EstadoQr pedir_vinculacion(const Identidad& hijo) {
  return interpretar_qr(viaje(hijo.puerto, hijo.token, "vincular"), hijo.nonce, hijo.pid);
}

// =================================================================================================================
// Unlinking

std::string_view texto_de(Logout logout) {
  switch (logout) {
    case Logout::Hecho: return "hecho";
    case Logout::SinConfirmar: return "sin_confirmar";
    case Logout::SinSocket: return "sin_socket";
    case Logout::SinLogout: return "sin_logout";
    case Logout::Fallo: return "fallo";
    case Logout::SinCanal: return "sin_canal";
    case Logout::Desconocido: return "desconocido";
  }
  return "desconocido";
}

namespace {

// Overwrites a file's bytes in place with random ones and flushes them; every failure leaves it as it was.
void sobrescribir(const fs::path& ruta, std::uintmax_t largo) {
  std::vector<unsigned char> azar(static_cast<size_t>(largo));
  if (RAND_bytes(azar.data(), static_cast<int>(azar.size())) != 1) return;
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  size_t hecho = 0;
  while (hecho < azar.size()) {
    const ssize_t n = ::write(fd, azar.data() + hecho, azar.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hecho += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
}

std::uint64_t archivos_en(const fs::path& dir) {
  std::error_code ec;
  std::uint64_t n = 0;
  for (fs::directory_iterator it(dir, ec), fin; !ec && it != fin; it.increment(ec)) {
    std::error_code e2;
    if (it->symlink_status(e2).type() == fs::file_type::regular) ++n;
  }
  return ec ? 0 : n;
}

}  // namespace

std::expected<Borrado, std::string> borrado_propio(const fs::path& carpeta) {
  const fs::path sesion = carpeta / "sesion";
  Borrado b;
  std::error_code ec;
  fs::directory_iterator it(sesion, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return b;
    return std::unexpected("no se pudo abrir el directorio de la sesión: " + ec.message());
  }
  std::vector<fs::path> entradas;
  for (fs::directory_iterator fin; !ec && it != fin; it.increment(ec)) entradas.push_back(it->path());
  for (const fs::path& e : entradas) {
    std::error_code e2;
    const auto estado = fs::symlink_status(e, e2);
    if (e2) {
      ++b.errores;
      continue;
    }
    if (estado.type() != fs::file_type::regular) continue;
    const auto largo = fs::file_size(e, e2);
    if (!e2 && largo >= 1 && largo <= 1'048'576) sobrescribir(e, largo);
    if (fs::remove(e, e2) && !e2) {
      ++b.borrados;
    } else {
      ++b.errores;
    }
  }
  b.restantes = archivos_en(sesion);
  return b;
}

// =================================================================================================================
// The handle

struct Canal::Proceso {
  pid_t pid = 0;
  std::optional<int> estado;  // the wait status, once reaped

  // Whether it has ended (reaping it), or nothing when the question itself fails.
  std::optional<bool> termino() {
    if (estado) return true;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      estado = st;
      return true;
    }
    if (r == 0) return false;
    return std::nullopt;
  }
  void matar() {
    if (!estado) ::kill(pid, SIGKILL);
  }
  void esperar() {
    if (estado) return;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid) estado = st;
  }
};

struct Canal::Hijo {
  DatosHijo datos;
  std::string token;
  Proceso proceso;
  ~Hijo() { reposo::limpiar(token); }
};

std::optional<fs::path> dir_del_ejecutable() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<fs::path> primero_existente(const fs::path& dir, std::initializer_list<const char*> relativas) {
  for (const char* relativa : relativas) {
    const fs::path candidata = dir / relativa;
    std::error_code ec;
    if (fs::is_regular_file(candidata, ec)) return candidata;
  }
  return std::nullopt;
}

std::optional<fs::path> node_junto_a(const fs::path& dir_ejecutable) {
  return primero_existente(dir_ejecutable, {"../Resources/node", "../../binaries/node-universal", "../../binaries/node"});
}

std::optional<fs::path> node_absoluto() {
  const auto dir = dir_del_ejecutable();
  return dir ? node_junto_a(*dir) : std::nullopt;
}

std::vector<std::pair<std::string, std::string>> entorno_del_acompanante() {
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* nombre : {"HOME", "TMPDIR", "LANG"}) {
    if (const char* v = std::getenv(nombre)) env.emplace_back(nombre, v);
  }
  return env;
}

std::optional<Handshake> lee_handshake(const fs::path& carpeta) {
  const auto texto = leer_texto(carpeta / HANDSHAKE);
  if (!texto) return std::nullopt;
  const Json j = Json::parse(*texto, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  const auto nonce = texto_de_miembro(j, "nonce");
  const Json* puerto = miembro(j, "puerto");
  if (!nonce || puerto == nullptr) return std::nullopt;
  const auto p = entero_hasta(*puerto, 65'535);
  if (!p) return std::nullopt;
  return Handshake{*nonce, static_cast<std::uint16_t>(*p)};
}

std::unique_ptr<Canal> Canal::en(fs::path carpeta, fs::path script) {
  std::optional<std::string> clave;
  if (auto maestra = llavero::clave_maestra()) {
    if (auto derivada = reposo::derivar_hex(maestra->texto, constantes::ETIQUETA_SESION)) clave = std::move(*derivada);
    reposo::limpiar(maestra->texto);
  }
  auto canal = std::make_unique<Canal>(std::move(carpeta), std::move(script), std::move(clave));
  return canal;
}

Canal::Canal(fs::path carpeta, fs::path script, std::optional<std::string> clave_sesion)
    : carpeta_(std::move(carpeta)), script_(std::move(script)), clave_sesion_(std::move(clave_sesion)) {}

Canal::~Canal() {
  std::lock_guard bloqueo(ciclo_);
  parar_con_sin_ciclo();
  if (clave_sesion_) reposo::limpiar(*clave_sesion_);
}

std::optional<DatosHijo> Canal::vivo() {
  std::lock_guard bloqueo(hijo_mutex_);
  if (!hijo_) return std::nullopt;
  const auto termino = hijo_->proceso.termino();
  if (!termino || *termino) {
    hijo_.reset();
    return std::nullopt;
  }
  return hijo_->datos;
}

bool Canal::sesion_guardada() const {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(carpeta_ / "sesion" / "creds.json", ec));
}

namespace {

struct Lanzado {
  pid_t pid;
  int entrada;  // our end of the child's standard input
  int errores;  // the read end of its standard error
};

void cerrar(int fd) {
  if (fd >= 0) ::close(fd);
}

std::expected<Lanzado, std::string> lanzar(const fs::path& programa, const std::vector<std::string>& argv,
                                           const std::vector<std::string>& env) {
  // Standard input is a socket pair, so that writing the secrets to a child that already died gives an error
  // (MSG_NOSIGNAL) instead of a SIGPIPE for this whole process.
  int entrada[2], errores[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, entrada) != 0) return std::unexpected(std::strerror(errno));
  if (::pipe2(errores, O_CLOEXEC) != 0) {
    const int e = errno;
    cerrar(entrada[0]);
    cerrar(entrada[1]);
    return std::unexpected(std::strerror(e));
  }
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, entrada[1], 0);
  posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, errores[1], 2);
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t vacio, por_omision;
  sigemptyset(&vacio);
  sigemptyset(&por_omision);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&por_omision, s);
  posix_spawnattr_setsigmask(&atributos, &vacio);
  posix_spawnattr_setsigdefault(&atributos, &por_omision);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args, envp;
  std::string prog = programa.string();
  args.push_back(prog.data());
  std::vector<std::string> copia_args = argv, copia_env = env;
  for (auto& a : copia_args) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : copia_env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int r = ::posix_spawn(&pid, prog.c_str(), &acciones, &atributos, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  cerrar(entrada[1]);
  cerrar(errores[1]);
  for (auto& e : copia_env) reposo::limpiar(e);
  if (r != 0) {
    cerrar(entrada[0]);
    cerrar(errores[0]);
    return std::unexpected(std::strerror(r));
  }
  return Lanzado{pid, entrada[0], errores[0]};
}

// The standard output of a short program, as UTF-8 and trimmed; empty when it cannot be run.
std::string salida_de(const std::vector<std::string>& argv) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], 1);
  posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copia = argv;
  std::vector<char*> args;
  for (auto& a : copia) args.push_back(a.data());
  args.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t pid = 0;
  const int r = ::posix_spawn(&pid, copia[0].c_str(), &acciones, nullptr, args.data(), envp);
  posix_spawn_file_actions_destroy(&acciones);
  ::close(tubo[1]);
  std::string salida;
  if (r == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(tubo[0], buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      salida.append(buf, static_cast<size_t>(n));
    }
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(tubo[0]);
  return trimmed(utf8::reparar(salida));
}

// TERM, then every 20 ms up to 1.5 s whether `ha_terminado` holds.
bool terminar_con_paciencia(pid_t pid, const std::function<bool()>& ha_terminado) {
  ::kill(pid, SIGTERM);
  const auto fin = Reloj::now() + PLAZO_TERM;
  while (true) {
    if (ha_terminado()) return true;
    if (Reloj::now() >= fin) return false;
    std::this_thread::sleep_for(PASO);
  }
}

}  // namespace

std::expected<std::uint16_t, Motivo> Canal::esperar_handshake(const std::string& nonce, Proceso& proceso) {
  const auto fin = Reloj::now() + PLAZO_HANDSHAKE;
  bool publicado = false;
  while (true) {
    if (Reloj::now() >= fin) return std::unexpected(Motivo::sin_handshake(publicado));
    if (auto hs = lee_handshake(carpeta_)) {
      if (hs->nonce == nonce) return hs->puerto;
      publicado = true;
    }
    if (auto termino = proceso.termino(); termino && *termino) {
      const int st = *proceso.estado;
      if (WIFSIGNALED(st)) return std::unexpected(Motivo::murio_al_arrancar(std::nullopt));
      const int codigo = WEXITSTATUS(st);
      if (codigo == 69) return std::unexpected(Motivo::puerto_ocupado(0));
      return std::unexpected(Motivo::murio_al_arrancar(codigo));
    }
    std::this_thread::sleep_for(PASO);
  }
}

void Canal::escribir_pidfile(const DatosHijo& datos) {
  const fs::path ruta = carpeta_ / PIDFILE;
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // An older file keeps its mode through O_TRUNC; the pid file is owner-only whatever was there.
  ::fchmod(fd, 0600);
  const std::string linea =
      std::to_string(datos.pid) + " " + std::to_string(datos.gen) + " " + datos.nonce + "\n";
  (void)!::write(fd, linea.data(), linea.size());
  ::close(fd);
}

std::expected<DatosHijo, Motivo> Canal::arrancar_sin_ciclo() {
  using T = Motivo::Tipo;
  if (auto vivo_ = vivo()) return *vivo_;
  barrer_sobreviviente();
  const auto node = node_absoluto();
  if (!node) return std::unexpected(Motivo::de(T::SinNode));
  std::error_code ec;
  if (script_.empty() || !fs::is_regular_file(script_, ec)) return std::unexpected(Motivo::de(T::SinSidecar));
  if (!clave_sesion_) return std::unexpected(Motivo::de(T::SinClaveSesion));
  if (auto r = escritura::asegurar_dir(carpeta_); !r) return std::unexpected(Motivo::de(T::Directorio, r.error()));
  borrar(carpeta_ / HANDSHAKE);

  const std::uint64_t gen = generacion_.fetch_add(1) + 1;
  const auto desde_epoca = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t tiempo = 0;
  if (desde_epoca.count() > 0) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(desde_epoca);
    tiempo = static_cast<std::uint64_t>(s.count()) +
             static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(desde_epoca - s).count());
  }
  const std::string nonce =
      "g" + std::to_string(gen) + "-p" + std::to_string(::getpid()) + "-t" + std::to_string(tiempo);
  auto token = azar_hex(32);
  if (!token) return std::unexpected(Motivo::de(T::SinAzar));

  std::vector<std::string> env;
  for (const auto& [k, v] : entorno_del_acompanante()) env.push_back(k + "=" + v);
  env.push_back("TL_CANAL_PRESTAMO=" + (tl::data_dir() / "prestamo").string());
  env.push_back("TL_CANAL_GEN=" + std::to_string(gen));
  env.push_back("TL_CANAL_LATIDO_MS=1000");
  env.push_back("TL_CANAL_NONCE=" + nonce);
  env.push_back("TL_CANAL_PADRE=" + std::to_string(::getpid()));
  env.push_back("TL_CANAL_PUERTO=0");
  auto lanzado = lanzar(*node, {script_.string(), carpeta_.string()}, env);
  if (!lanzado) {
    reposo::limpiar(*token);
    return std::unexpected(Motivo::de(T::NoSpawnea, lanzado.error()));
  }
  auto hijo = std::make_unique<Hijo>();
  hijo->proceso.pid = lanzado->pid;
  hijo->token = std::move(*token);
  auto queja = Queja::nueva();
  Queja::drenar(queja, lanzado->errores);

  std::string secretos = "{\"token\":\"" + hijo->token + "\",\"clave_sesion\":\"" + *clave_sesion_ + "\"}\n";
  for (std::string_view resto = secretos; !resto.empty();) {
    const ssize_t n = ::send(lanzado->entrada, resto.data(), resto.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    resto.remove_prefix(static_cast<size_t>(n));
  }
  reposo::limpiar(secretos);
  ::close(lanzado->entrada);

  const auto pid = static_cast<std::uint32_t>(lanzado->pid);
  auto puerto = esperar_handshake(nonce, hijo->proceso);
  if (!puerto) {
    hijo->proceso.matar();
    hijo->proceso.esperar();
    anotar_arranque_fallido(gen, pid, puerto.error(), queja->leer_tras_cierre());
    return std::unexpected(puerto.error());
  }
  hijo->datos = DatosHijo{nonce, gen, pid, *puerto};
  escribir_pidfile(hijo->datos);
  DatosHijo datos = hijo->datos;
  {
    std::lock_guard bloqueo(hijo_mutex_);
    hijo_ = std::move(hijo);
  }
  bitacora::evento(Nivel::Info, "canal_arranque",
                   {{"gen", Entero{static_cast<std::int64_t>(gen)}},
                    {"pid", Entero{pid}},
                    {"node_absoluto", Logico{true}},
                    {"puerto", Entero{*puerto}}});
  return datos;
}

bool Canal::parar_con_sin_ciclo() {
  std::unique_lock bloqueo(hijo_mutex_);
  std::unique_ptr<Hijo> hijo = std::move(hijo_);
  if (!hijo) {
    bloqueo.unlock();
    return barrer_sobreviviente();
  }
  bool forzado = false;
  const auto ya = hijo->proceso.termino();
  if (!(ya && *ya)) {
    const bool salio = terminar_con_paciencia(hijo->proceso.pid, [&] {
      const auto t = hijo->proceso.termino();
      return t && *t;
    });
    if (!salio) {
      hijo->proceso.matar();
      hijo->proceso.esperar();
      forzado = true;
    }
  }
  const DatosHijo datos = hijo->datos;
  if (existe(datos.pid)) {
    hijo_ = std::move(hijo);
    bloqueo.unlock();
    {
      std::lock_guard s(sospechoso_mutex_);
      sospechoso_ = Sospechoso{datos.nonce, datos.gen, datos.pid};
    }
    bitacora::evento(Nivel::Error, "canal_parada_sin_confirmar",
                     {{"gen", Entero{static_cast<std::int64_t>(datos.gen)}}, {"pid", Entero{datos.pid}}});
    return true;
  }
  bloqueo.unlock();
  retirar_identidad(datos);
  bitacora::evento(Nivel::Info, "canal_parada",
                   {{"gen", Entero{static_cast<std::int64_t>(datos.gen)}},
                    {"pid", Entero{datos.pid}},
                    {"forzado", Logico{forzado}}});
  return true;
}

void Canal::retirar_identidad(const DatosHijo& datos) {
  borrar(carpeta_ / PIDFILE);
  if (auto hs = lee_handshake(carpeta_); hs && hs->nonce == datos.nonce) borrar(carpeta_ / HANDSHAKE);
  std::lock_guard s(sospechoso_mutex_);
  if (sospechoso_ && sospechoso_->pid == datos.pid) sospechoso_.reset();
}

bool Canal::barrer_sobreviviente() {
  const auto texto = leer_texto(carpeta_ / PIDFILE);
  if (!texto) return false;
  std::istringstream palabras(*texto);
  std::string p, gen, nonce;
  if (!(palabras >> p >> gen >> nonce)) return false;
  std::string_view digitos = p;
  if (!digitos.empty() && digitos[0] == '+') digitos.remove_prefix(1);
  if (digitos.empty() || digitos.size() > 10 || digitos.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const std::uint64_t valor = std::stoull(std::string(digitos));
  if (valor > 0xFFFFFFFFull) return false;
  const auto pid = static_cast<std::uint32_t>(valor);

  const auto hs = lee_handshake(carpeta_);
  const bool nuestro = hs && hs->nonce == nonce && existe(pid) &&
                       salida_de({"/bin/ps", "-o", "command=", "-p", std::to_string(pid)})
                               .find(utf8::reparar(script_.string())) != std::string::npos;
  if (!nuestro) {
    borrar(carpeta_ / PIDFILE);
    return false;
  }
  const auto fuera = [pid] { return !existe(pid); };
  bool forzado = false;
  if (!terminar_con_paciencia(static_cast<pid_t>(pid), fuera)) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    const auto fin = Reloj::now() + PLAZO_TERM;
    while (!fuera() && Reloj::now() < fin) std::this_thread::sleep_for(PASO);
    forzado = true;
  }
  borrar(carpeta_ / PIDFILE);
  borrar(carpeta_ / HANDSHAKE);
  bitacora::evento(Nivel::Aviso, "canal_barrido", {{"pid", Entero{pid}}, {"forzado", Logico{forzado}}});
  return true;
}

Reinicio Canal::reiniciar_si_es(std::optional<std::uint32_t> esperado, bool solo_con_hijo) {
  std::lock_guard bloqueo(ciclo_);
  const auto actual = vivo();
  if (!actual && solo_con_hijo) return {};
  if (actual && (!esperado || actual->pid != *esperado)) {
    return {Reinicio::Tipo::Listo, std::nullopt, actual, false};
  }
  parar_con_sin_ciclo();
  auto nuevo = arrancar_sin_ciclo();
  if (!nuevo) return {Reinicio::Tipo::Fallo, nuevo.error(), std::nullopt, false};
  const bool reiniciado = !esperado || nuevo->pid != *esperado;
  if (reiniciado) {
    bitacora::evento(Nivel::Info, "canal_reinicio",
                     {{"gen", Entero{static_cast<std::int64_t>(nuevo->gen)}},
                      {"pid_nuevo", Entero{nuevo->pid}},
                      {"pid_anterior", Entero{esperado.value_or(0)}}});
  }
  return {Reinicio::Tipo::Listo, std::nullopt, *nuevo, reiniciado};
}

std::optional<Identidad> Canal::identidad() {
  if (!vivo()) return std::nullopt;
  std::lock_guard bloqueo(hijo_mutex_);
  if (!hijo_) return std::nullopt;
  return Identidad{hijo_->datos.puerto, hijo_->datos.nonce, hijo_->datos.pid, hijo_->token};
}

EstadoQr Canal::contra_el_hijo(const std::function<EstadoQr(const Identidad&)>& operacion) {
  const auto id = identidad();
  if (!id) {
    EstadoQr sin;
    sin.tipo = EstadoQr::Tipo::SinCanal;
    return sin;
  }
  return operacion(*id);
}

Salud Canal::salud() {
  const auto id = identidad();
  return id ? consultar_salud(*id) : Salud::Caida;
}

std::optional<Sesion> Canal::sesion() {
  const auto id = identidad();
  return id ? consultar_sesion(*id) : std::nullopt;
}

std::optional<Identidad> Canal::diario() { return identidad(); }

std::unique_ptr<medio::BandejaDelCanal> Canal::bandeja_con(std::string clave_reposo) const {
  if (!clave_sesion_) return nullptr;
  return std::make_unique<medio::BandejaDelCanal>(carpeta_, *clave_sesion_, std::move(clave_reposo));
}

std::optional<std::string> Canal::foto_perfil(std::string_view jid) {
  if (!jid_valido(jid)) return std::nullopt;
  const auto id = identidad();
  return id ? consultar_foto_perfil(*id, jid) : std::nullopt;
}

std::optional<PerfilPropio> Canal::perfil_propio() {
  const auto id = identidad();
  return id ? consultar_perfil_propio(*id) : std::nullopt;
}

std::expected<Json, std::string> Canal::pedir_codigo(std::string_view numero) {
  const auto id = identidad();
  if (!id) return std::unexpected("`pedir_codigo`: no hay canal");
  return cuerpo_del_canal(*id, "pedir_codigo", {{"numero", numero}});
}

std::expected<Json, std::string> Canal::cancelar_vinculacion() {
  const auto id = identidad();
  if (!id) return std::unexpected("`cancelar_vinculacion`: no hay canal");
  return cuerpo_del_canal(*id, "cancelar_vinculacion");
}

std::expected<Desvinculacion, ErrorDesvinculacion> Canal::desvincular() {
  std::lock_guard bloqueo(ciclo_);
  std::optional<Sospechoso> sospechoso;
  {
    std::lock_guard s(sospechoso_mutex_);
    sospechoso = sospechoso_;
  }
  if (sospechoso) {
    if (existe(sospechoso->pid)) parar_con_sin_ciclo();
    if (existe(sospechoso->pid)) {
      bitacora::evento(Nivel::Error, "canal_desvincular_sospechoso_sigue_vivo",
                       {{"gen", Entero{static_cast<std::int64_t>(sospechoso->gen)}}, {"pid", Entero{sospechoso->pid}}});
      return std::unexpected(ErrorDesvinculacion{ErrorDesvinculacion::Tipo::HijoVivo, sospechoso->pid, {}});
    }
    retirar_identidad(DatosHijo{sospechoso->nonce, sospechoso->gen, sospechoso->pid, 0});
  }

  Desvinculacion d;
  bool propio = true;
  if (const auto id = identidad()) {
    auto r = cuerpo_del_canal(*id, "desvincular");
    if (r) {
      static constexpr std::pair<std::string_view, Logout> LOGOUTS[] = {
          {"hecho", Logout::Hecho},       {"sin_confirmar", Logout::SinConfirmar}, {"sin_socket", Logout::SinSocket},
          {"sin_logout", Logout::SinLogout}, {"fallo", Logout::Fallo},           {"sin_canal", Logout::SinCanal}};
      const auto logout = texto_de_miembro(*r, "logout");
      for (const auto& [t, l] : LOGOUTS) {
        if (logout == t) d.logout = l;
      }
      auto cuenta = [&](std::string_view clave) {
        const Json* v = miembro(*r, clave);
        return v == nullptr ? 0 : entero_hasta(*v, UINT64_MAX).value_or(0);
      };
      d.borrados = cuenta("borrados");
      d.errores = cuenta("errores");
      d.restantes = cuenta("restantes");
      d.reaparecidos = cuenta("reaparecidos");
      propio = false;
    } else {
      bitacora::evento(Nivel::Aviso, "canal_desvincular_sin_respuesta", {{"motivo", bitacora::Texto{r.error()}}});
      parar_con_sin_ciclo();
      if (existe(id->pid)) {
        bitacora::evento(Nivel::Error, "canal_desvincular_hijo_sin_detener", {{"pid", Entero{id->pid}}});
        return std::unexpected(ErrorDesvinculacion{ErrorDesvinculacion::Tipo::HijoVivo, id->pid, {}});
      }
    }
  }
  if (propio) {
    auto b = borrado_propio(carpeta_);
    if (!b) return std::unexpected(ErrorDesvinculacion{ErrorDesvinculacion::Tipo::Texto, 0, b.error()});
    d.borrados = b->borrados;
    d.errores = b->errores;
    d.restantes = b->restantes;
    d.reaparecidos = 0;
    d.logout = Logout::SinCanal;
  }
  d.sesion_en_disco = sesion_guardada();
  bitacora::evento(Nivel::Info, "canal_desvinculado",
                   {{"logout", bitacora::Texto{std::string(texto_de(d.logout))}},
                    {"borrados", Entero{static_cast<std::int64_t>(d.borrados)}},
                    {"restantes", Entero{static_cast<std::int64_t>(d.restantes)}},
                    {"errores", Entero{static_cast<std::int64_t>(d.errores)}},
                    {"reaparecidos", Entero{static_cast<std::int64_t>(d.reaparecidos)}},
                    {"sesion_en_disco", Logico{d.sesion_en_disco}}});
  return d;
}

}  // namespace canal
