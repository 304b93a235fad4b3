// The WhatsApp channel child: the Node.js script that speaks WhatsApp, started, authenticated and supervised here.
//
// The child lives in the channel folder (canal/ in the data directory). It is started as a companion script (a
// cleared environment, its control token and the session key on standard input) and names its loopback control port
// in a handshake file; the program keeps its pid in a pid file, so that a child left by an earlier run is recognised
// and ended. Requests travel on the control protocol. `Canal` is the one handle per process; the pump, the live
// thread, the interface's commands and the exit path share it from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "src/canal/medio.h"
#include "src/canal/operaciones.h"
#include "src/canal/protocolo.h"
#include "src/canal/vinculacion.h"

namespace canal {

// ---------------------------------------------------------------------------------------------------------------
// Start failures

struct Motivo {
  enum class Tipo {
    SinNode,
    SinSidecar,
    Directorio,
    NoSpawnea,
    SinHandshake,
    MurioAlArrancar,
    PuertoOcupado,
    SinAzar,
    SinClaveSesion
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

// ERROR "canal_arranque_fallido" for a start in which a child process existed.
void anotar_arranque_fallido(std::uint64_t gen, std::uint32_t pid, const Motivo& motivo, std::string_view queja);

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
