// The WhatsApp channel child: the Node.js script that speaks WhatsApp, started, authenticated and supervised here.
//
// The child lives in the channel folder (canal/ in the data directory). It is started with a cleared environment,
// receives its control token and the session key on standard input, and names its loopback control port in a
// handshake file. Every request is one short conversation on a fresh connection in which both sides prove that they
// know the token (HMAC-SHA256 over both challenges and the operation). `Canal` is the one handle per process; the
// pump, the live thread, the interface's commands and the exit path share it from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/canal/medio.h"
#include "src/canal/qr.h"

namespace canal {

// ---------------------------------------------------------------------------------------------------------------
// Start failures and the child's complaints

struct Motivo {
  enum class Tipo {
    SinNode, SinSidecar, Directorio, NoSpawnea, SinHandshake, MurioAlArrancar, PuertoOcupado, SinAzar, SinClaveSesion
  };
  Tipo tipo = Tipo::SinNode;
  std::string texto;                   // Directorio, NoSpawnea
  bool publicado = false;              // SinHandshake
  std::optional<std::int32_t> codigo;  // MurioAlArrancar; absent when a signal ended the child
  std::uint16_t puerto = 0;            // PuertoOcupado
  bool operator==(const Motivo&) const = default;

  static Motivo de(Tipo tipo, std::string texto = {}) {
    Motivo m;
    m.tipo = tipo;
    m.texto = std::move(texto);
    return m;
  }
  static Motivo sin_handshake(bool publicado) {
    Motivo m = de(Tipo::SinHandshake);
    m.publicado = publicado;
    return m;
  }
  static Motivo murio_al_arrancar(std::optional<std::int32_t> codigo) {
    Motivo m = de(Tipo::MurioAlArrancar);
    m.codigo = codigo;
    return m;
  }
  static Motivo puerto_ocupado(std::uint16_t puerto) {
    Motivo m = de(Tipo::PuertoOcupado);
    m.puerto = puerto;
    return m;
  }
};

// "sin_node", "sin_sidecar", … as written in the event field "causa".
std::string_view etiqueta(const Motivo& motivo);
// `SinNode`, `NoSpawnea("…")`, `SinHandshake { publicado: true }`, `MurioAlArrancar { codigo: Some(1) }`, …
std::string depurar(const Motivo& motivo);

// Keeps the first 2,048 bytes that a child writes to its standard error; one collector thread per child keeps the
// pipe drained for the child's whole life.
class Queja {
 public:
  static std::shared_ptr<Queja> nueva();
  // Starts the collector thread, which owns `fd` and closes it when the stream ends.
  static void drenar(const std::shared_ptr<Queja>& queja, int fd);
  // Waits at most 300 ms for the stream to end, then gives what was kept, as UTF-8 (invalid sequences replaced),
  // trimmed.
  std::string leer_tras_cierre() const;

 private:
  mutable std::mutex mutex_;
  std::string texto_;
  std::atomic<bool> cerrada_{false};
};

// ERROR "canal_arranque_fallido" for a start in which a child process existed.
void anotar_arranque_fallido(std::uint64_t gen, std::uint32_t pid, const Motivo& motivo, std::string_view queja);

// ---------------------------------------------------------------------------------------------------------------
// Control protocol

struct Respondio {
  nlohmann::json respuesta;
  std::uint64_t ms = 0;
  std::string linea;
};
struct NoEsElCanal {
  std::string linea;
};
struct Silencio {
  std::string linea;
};
using Retorno = std::variant<Respondio, NoEsElCanal, Silencio>;

// The parameters of an operation, by name.
using Parametros = std::vector<std::pair<std::string, nlohmann::json>>;

// What a request needs to reach the live child and to recognise its replies.
struct Identidad {
  std::uint16_t puerto = 0;
  std::string nonce;
  std::uint32_t pid = 0;
  std::string token;
};

// The proof of one direction: lowercase hex HMAC-SHA256 keyed with the token's 64 characters as ASCII over the
// length-prefixed label, child challenge, program challenge and operation.
std::string prueba(std::string_view token, std::string_view etiqueta, std::string_view reto_hijo,
                   std::string_view reto_programa, std::string_view op);
// Compares two texts in time that depends only on their lengths.
bool iguales(std::string_view a, std::string_view b);

// One exchange on a fresh connection to 127.0.0.1:puerto. Never throws; any thread.
Retorno viaje(std::uint16_t puerto, std::string_view token, std::string_view op, const Parametros& params = {});
// The exchange, with the reply required to name this child's nonce and pid and not to refuse: the reply object or
// one of the four texts "`op`: el canal no responde" and so on.
std::expected<nlohmann::json, std::string> cuerpo_del_canal(const Identidad& hijo, std::string_view op,
                                                            const Parametros& params = {});
// The reply's "motivo" when it is a text, else "sin motivo".
std::string motivo_de(const nlohmann::json& respuesta);
// True when the reply names this nonce and this pid (a whole number below 2^32).
bool es_del_hijo(const nlohmann::json& respuesta, std::string_view nonce, std::uint32_t pid);

// ---------------------------------------------------------------------------------------------------------------
// Operations on the live child

struct ResultadoDeEnvio {
  enum class Tipo { Aceptado, EnVuelo, Rechazado, Fallo };
  Tipo tipo;
  std::string texto;  // empty for Aceptado
  bool operator==(const ResultadoDeEnvio&) const = default;
};

// A media file lent to the child for one send.
struct MedioPrestado {
  std::filesystem::path ruta;
  std::string mime;
};

// A location in whole millionths of a degree.
struct Ubicacion {
  std::int64_t lat = 0;
  std::int64_t lng = 0;
  std::optional<std::string> nombre;
  std::optional<std::string> direccion;
};

enum class Salud { Sana, SinRespuesta, Ajena, Caida };

struct Sesion {
  std::optional<std::string> numero;  // ASCII digits only
  std::optional<std::string> clase;   // 1 to 32 letters a-z
  bool operator==(const Sesion&) const = default;
};

struct PerfilPropio {
  std::string numero;  // 6 to 20 ASCII digits
  std::optional<std::string> nombre;
  std::optional<std::string> foto;  // https:// only
  bool operator==(const PerfilPropio&) const = default;
};

std::expected<std::string, std::string> id_de_envio(const Identidad& hijo);
// `clase` (0 imagen, 1 sticker, 2 audio, 3 documento) and `segundos` are read only with a media.
ResultadoDeEnvio enviar_con_medio(const Identidad& hijo, std::string_view jid, std::string_view texto,
                                  std::string_view id, const std::optional<MedioPrestado>& medio, int clase,
                                  std::int64_t segundos);
ResultadoDeEnvio enviar_reaccion(const Identidad& hijo, std::string_view jid, std::string_view emoji,
                                 std::string_view objetivo, bool propia, std::string_view id);
ResultadoDeEnvio enviar_ubicacion(const Identidad& hijo, std::string_view jid, std::string_view id,
                                  const Ubicacion& ubicacion);
std::expected<bool, std::string> esperar_eventos(const Identidad& hijo);
Salud consultar_salud(const Identidad& hijo);
std::optional<Sesion> consultar_sesion(const Identidad& hijo);
std::optional<std::string> consultar_foto_perfil(const Identidad& hijo, std::string_view jid);
std::optional<PerfilPropio> consultar_perfil_propio(const Identidad& hijo);

// The reading of a send reply (strict exchange already made).
ResultadoDeEnvio leer_envio(const std::expected<nlohmann::json, std::string>& respuesta);
// A picture address: trimmed, 8 to 2,048 bytes, beginning with "https://".
std::optional<std::string> foto_valida(const nlohmann::json& valor);
// A jid worth asking about: 3 to 200 bytes, an at sign, no white space.
bool jid_valido(std::string_view jid);

// ---------------------------------------------------------------------------------------------------------------
// Linking

struct EstadoQr {
  enum class Tipo {
    Vigente, Expirado, Vinculado, Ninguno, NoConecta, Desconocido, SinCanal, CodigoPedido, Codigo, CodigoFallo
  };
  Tipo tipo = Tipo::Desconocido;
  std::optional<qr::Matriz> matriz;    // Vigente
  std::uint32_t vence_en_ms = 0;       // Vigente
  std::uint64_t n = 0;                 // Vigente, Expirado
  std::optional<std::int64_t> motivo;  // Ninguno
  std::string codigo;                  // Codigo: the pairing code; CodigoFallo: the reason
};

EstadoQr interpretar_qr(const Retorno& retorno, std::string_view nonce, std::uint32_t pid);
EstadoQr consultar_qr(const Identidad& hijo);
EstadoQr pedir_vinculacion(const Identidad& hijo);
bool es_codigo_de_vinculacion(std::string_view texto);
// The phone number reduced to 10 to 15 ASCII digits, or nothing.
std::optional<std::string> numero_para_codigo(std::string_view numero);

// ---------------------------------------------------------------------------------------------------------------
// Unlinking

enum class Logout { Hecho, SinConfirmar, SinSocket, SinLogout, Fallo, SinCanal, Desconocido };
std::string_view texto_de(Logout logout);

struct Desvinculacion {
  std::uint64_t borrados = 0;
  std::uint64_t errores = 0;
  std::uint64_t restantes = 0;
  std::uint64_t reaparecidos = 0;
  Logout logout = Logout::Desconocido;
  bool sesion_en_disco = false;
};

struct ErrorDesvinculacion {
  enum class Tipo { HijoVivo, Texto };
  Tipo tipo;
  std::uint32_t pid = 0;  // HijoVivo
  std::string texto;      // Texto
};

struct Borrado {
  std::uint64_t borrados = 0;
  std::uint64_t errores = 0;
  std::uint64_t restantes = 0;
};

// Overwrites and removes the regular files of <carpeta>/sesion; folders and links stay, uncounted.
std::expected<Borrado, std::string> borrado_propio(const std::filesystem::path& carpeta);

// ---------------------------------------------------------------------------------------------------------------
// The handle

struct DatosHijo {
  std::string nonce;
  std::uint64_t gen = 0;
  std::uint32_t pid = 0;
  std::uint16_t puerto = 0;
  bool operator==(const DatosHijo&) const = default;
};

struct Reinicio {
  enum class Tipo { Nada, Fallo, Listo };
  Tipo tipo = Tipo::Nada;
  std::optional<Motivo> motivo;    // Fallo
  std::optional<DatosHijo> datos;  // Listo
  bool reiniciado = false;         // Listo
};

// The folder of the running executable, or nothing.
std::optional<std::filesystem::path> dir_del_ejecutable();
// The first of the relative paths under `dir` that is a regular file (links followed); the path is not normalised.
std::optional<std::filesystem::path> primero_existente(const std::filesystem::path& dir,
                                                       std::initializer_list<const char*> relativas);
// The Node.js runtime beside the executable, or nothing.
std::optional<std::filesystem::path> node_absoluto();
// The same search from a given executable folder.
std::optional<std::filesystem::path> node_junto_a(const std::filesystem::path& dir_ejecutable);
// HOME, TMPDIR and LANG of this process, each when set: the whole inherited environment of a sidecar.
std::vector<std::pair<std::string, std::string>> entorno_del_acompanante();

class Canal {
 public:
  // The session key comes from the keychain's master key; without it every start fails with SinClaveSesion.
  static std::unique_ptr<Canal> en(std::filesystem::path carpeta, std::filesystem::path script);
  // With the session key given (64 lowercase hex characters) or none.
  Canal(std::filesystem::path carpeta, std::filesystem::path script, std::optional<std::string> clave_sesion);
  // Stops the child, as parar_con_sin_ciclo does under `ciclo`.
  ~Canal();
  Canal(const Canal&) = delete;
  Canal& operator=(const Canal&) = delete;

  const std::filesystem::path& carpeta() const { return carpeta_; }
  const std::filesystem::path& script() const { return script_; }
  // Serialises start, stop, restart and unlinking; taken before `hijo`.
  std::mutex& ciclo() { return ciclo_; }

  // The live child's particulars; reaps a child that has ended and empties the slot.
  std::optional<DatosHijo> vivo();
  // The live child, or a new one. Caller holds ciclo().
  std::expected<DatosHijo, Motivo> arrancar_sin_ciclo();
  // Stops the child (TERM, then KILL after 1.5 s); with no child, sweeps a leftover. Caller holds ciclo().
  bool parar_con_sin_ciclo();
  // Ends a child that an earlier run of the program left running, recognised by nonce and command line.
  bool barrer_sobreviviente();
  // Restarts the child only when it is still `esperado` (or any child without it). Takes ciclo() itself.
  Reinicio reiniciar_si_es(std::optional<std::uint32_t> esperado, bool solo_con_hijo);
  // Removes the pid file, the handshake of that child and the suspect record of its pid.
  void retirar_identidad(const DatosHijo& datos);
  // <carpeta>/sesion/creds.json is a regular file.
  bool sesion_guardada() const;

  // Requests against the live child; no lock of the handle is held while one travels.
  EstadoQr contra_el_hijo(const std::function<EstadoQr(const Identidad&)>& operacion);
  Salud salud();
  std::optional<Sesion> sesion();
  std::optional<Identidad> diario();
  // The media tray over this channel's folder and session key, with the at-rest master key; nothing without a
  // session key.
  std::unique_ptr<medio::BandejaDelCanal> bandeja_con(std::string clave_reposo) const;
  std::optional<std::string> foto_perfil(std::string_view jid);
  std::optional<PerfilPropio> perfil_propio();
  std::expected<nlohmann::json, std::string> pedir_codigo(std::string_view numero);
  std::expected<nlohmann::json, std::string> cancelar_vinculacion();
  // Logs the account out through the child, or deletes the session files itself when the child does not answer.
  // Takes ciclo() for its whole run.
  std::expected<Desvinculacion, ErrorDesvinculacion> desvincular();

  // The last generation taken (0 before the first start).
  std::uint64_t generacion() const { return generacion_.load(); }

 private:
  struct Proceso;
  struct Hijo;
  struct Sospechoso {
    std::string nonce;
    std::uint64_t gen = 0;
    std::uint32_t pid = 0;
  };

  std::expected<std::uint16_t, Motivo> esperar_handshake(const std::string& nonce, Proceso& proceso);
  void escribir_pidfile(const DatosHijo& datos);
  std::optional<Identidad> identidad();

  std::filesystem::path carpeta_;
  std::filesystem::path script_;
  std::optional<std::string> clave_sesion_;
  std::mutex ciclo_;
  std::mutex hijo_mutex_;
  std::unique_ptr<Hijo> hijo_;
  std::mutex sospechoso_mutex_;
  std::optional<Sospechoso> sospechoso_;
  std::atomic<std::uint64_t> generacion_{0};
};

// The handshake file's port when it names this nonce ("nonce" text, "puerto" a whole number 0-65,535).
struct Handshake {
  std::string nonce;
  std::uint16_t puerto = 0;
};
std::optional<Handshake> lee_handshake(const std::filesystem::path& carpeta);

}  // namespace canal
