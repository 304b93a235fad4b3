// The e-mail tests' peers: a self-signed certificate made at test time, the real aiosmtpd server and the scripted
// raw peer, each started on 127.0.0.1 with a port it announces on its standard output, and stopped by its pid.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <filesystem>
#include <string>
#include <vector>

#include "src/correo/config.h"
#include "src/correo/entrega.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

extern char** environ;

namespace prueba_correo {

// Two certificates in a temporary folder: "srv" for localhost and 127.0.0.1, "otro" for otro.test only.
class Certificados {
 public:
  Certificados();
  std::filesystem::path cert() const { return dir_.ruta() / "srv.pem"; }
  std::filesystem::path llave() const { return dir_.ruta() / "srv.key"; }
  std::filesystem::path cert_otro() const { return dir_.ruta() / "otro.pem"; }
  std::filesystem::path llave_otro() const { return dir_.ruta() / "otro.key"; }

 private:
  prueba::DirTemporal dir_;
};

// A peer process: started with its arguments, ready once it printed "LISTO <port>", sent SIGTERM and reaped when
// dropped.
class Par {
 public:
  explicit Par(std::vector<std::string> argv);
  ~Par();
  Par(const Par&) = delete;
  Par& operator=(const Par&) = delete;
  std::uint16_t puerto() const { return puerto_; }

 private:
  int pid_ = -1;
  std::uint16_t puerto_ = 0;
};

// The aiosmtpd server in a mode ("plain", "starttls", "smtps") saving into `salida`; credentials when not empty.
std::vector<std::string> argumentos_aiosmtpd(const std::string& modo, const Certificados& c,
                                             const std::filesystem::path& salida, const std::string& usuario = {},
                                             const std::string& clave = {}, const std::string& excluir = {});
// The raw peer with a script, logging the command lines it reads into `registro`.
std::vector<std::string> argumentos_crudo(const std::string& guion, const Certificados& c,
                                          const std::filesystem::path& registro);

// Settings for a peer on this machine. The peers listen on 127.0.0.1 only, and the certificate names that address,
// so the tests never depend on which address "localhost" resolves to first.
correo::Config config_para(std::uint16_t puerto, correo::Seguridad seguridad,
                           const std::string& servidor = "127.0.0.1");
// Whether "localhost" resolves to 127.0.0.1 first here, as a test of a DNS name needs.
bool localhost_es_127();

// The saved messages of an aiosmtpd run, in order.
std::vector<std::string> mensajes_guardados(const std::filesystem::path& salida);

// ---- Definitions ----

namespace detalle {

inline std::string script(const std::string& nombre) {
  return (std::filesystem::path(prueba::raiz_fuentes()) / "tests" / "correo" / nombre).string();
}

inline void certificado(const std::filesystem::path& dir, const std::string& nombre, const std::string& san) {
  const auto r =
      prueba::correr({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-days", "2", "-subj", "/CN=" + nombre, "-addext", "subjectAltName=" + san, "-keyout",
                      (dir / (nombre + ".key")).string(), "-out", (dir / (nombre + ".pem")).string()});
  if (r.codigo != 0) throw std::runtime_error("openssl req: " + r.errores);
}

}  // namespace detalle

inline Certificados::Certificados() {
  detalle::certificado(dir_.ruta(), "srv", "DNS:localhost,IP:127.0.0.1");
  detalle::certificado(dir_.ruta(), "otro", "DNS:otro.test");
}

inline Par::Par(std::vector<std::string> argv) {
  int salida[2];
  if (pipe2(salida, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, salida[1], 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int r = posix_spawn(&pid_, args[0], &acciones, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  close(salida[1]);
  if (r != 0) {
    close(salida[0]);
    throw std::runtime_error("posix_spawn " + argv[0]);
  }
  // The announcement is the signal that the peer listens; a peer that dies first ends the pipe.
  std::string linea;
  char c;
  while (read(salida[0], &c, 1) == 1 && c != '\n') linea += c;
  close(salida[0]);
  if (!linea.starts_with("LISTO ")) throw std::runtime_error("the peer did not start: " + linea);
  puerto_ = static_cast<std::uint16_t>(std::stoi(linea.substr(6)));
}

inline Par::~Par() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int estado = 0;
    waitpid(pid_, &estado, 0);
  }
}

inline std::vector<std::string> argumentos_aiosmtpd(const std::string& modo, const Certificados& c,
                                                    const std::filesystem::path& salida, const std::string& usuario,
                                                    const std::string& clave, const std::string& excluir) {
  std::vector<std::string> a = {"/usr/bin/python3", detalle::script("servidor_smtp.py"),
                                "--modo",           modo,
                                "--cert",           c.cert().string(),
                                "--llave",          c.llave().string(),
                                "--salida",         salida.string()};
  if (!usuario.empty()) a.insert(a.end(), {"--usuario", usuario, "--clave", clave});
  if (!excluir.empty()) a.insert(a.end(), {"--excluir", excluir});
  return a;
}

inline std::vector<std::string> argumentos_crudo(const std::string& guion, const Certificados& c,
                                                 const std::filesystem::path& registro) {
  return {"/usr/bin/python3", detalle::script("servidor_crudo.py"),
          "--guion",          guion,
          "--cert",           c.cert().string(),
          "--llave",          c.llave().string(),
          "--registro",       registro.string()};
}

inline correo::Config config_para(std::uint16_t puerto, correo::Seguridad seguridad, const std::string& servidor) {
  return {servidor, puerto, seguridad, "dueno", "Avisos@Negocio.test", "Negocio", "dueno@negocio.test"};
}

inline bool localhost_es_127() {
  const auto dirs = correo::resolver_sistema("localhost", "25");
  return dirs && !dirs->empty() && dirs->front().direccion.ss_family == AF_INET &&
         reinterpret_cast<const sockaddr_in&>(dirs->front().direccion).sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

inline std::vector<std::string> mensajes_guardados(const std::filesystem::path& salida) {
  std::vector<std::string> r;
  for (int i = 1; std::filesystem::exists(salida / (std::to_string(i) + ".eml")); ++i) {
    r.push_back(prueba::leer_archivo(salida / (std::to_string(i) + ".eml")));
  }
  return r;
}

}  // namespace prueba_correo
