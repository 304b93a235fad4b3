/*
 * Runs a local HTTPS file server as a child process and hashes bytes for comparison with what was
 * served. The constructor makes a one-day certificate and key in the given folder, starts node
 * with the served folder and a request log, then waits for the port on the child's output.
 * publicar and pedidos talk to the child through the disk alone, by adding files to the folder and
 * by reading the log back.
 */
#include "tests/apoyo/descargas.h"

#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "platform/lanzar.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace prueba {

namespace fs = std::filesystem;

ServidorDescargas::ServidorDescargas(const fs::path& dir) : www_(dir / "www"), pedidos_(dir / "pedidos.log") {
  fs::create_directories(www_);
  const auto cert = dir / "cert.pem", clave = dir / "clave.pem";
  const auto r = correr({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", clave.string(), "-out", cert.string(), "-days", "1", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  if (r.codigo != 0) throw std::runtime_error("openssl: " + r.errores);
  cert_ = cert.string();
  const auto hijo = plataforma::lanzar({"/usr/bin/node",
                                        {(fs::path(raiz_fuentes()) / "tests/fakes/descargas.js").string(),
                                         www_.string(), cert_, clave.string(), pedidos_.string()}});
  if (!hijo) throw std::runtime_error("node no arrancó");
  pid_ = hijo->pid;
  ::close(hijo->errores);
  // Blocks until the child writes a full line or closes its output; if it closes without a byte,
  // puerto_ stays empty and the constructor throws.
  char c;
  while (::read(hijo->salida, &c, 1) == 1 && c != '\n') puerto_ += c;
  ::close(hijo->salida);
  if (puerto_.empty()) throw std::runtime_error("el servidor no dijo su puerto");
}

ServidorDescargas::~ServidorDescargas() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void ServidorDescargas::publicar(const std::string& ruta, const std::string& datos) const {
  escribir(www_ / ruta, datos);
}

std::vector<std::string> ServidorDescargas::pedidos() const {
  std::vector<std::string> r;
  // A log that does not exist yet reads as no requests.
  std::ifstream f(pedidos_);
  for (std::string l; std::getline(f, l);) r.push_back(l);
  return r;
}

std::string sha256(const std::string& datos) {
  unsigned char suma[32];
  unsigned int largo = 0;
  EVP_Digest(datos.data(), datos.size(), suma, &largo, EVP_sha256(), nullptr);
  static const char* HEX = "0123456789abcdef";
  std::string r;
  // High half of the byte first: 0xAF gives 10 and 15, so "af".
  for (unsigned char c : suma) r += {HEX[c >> 4], HEX[c & 15]};
  return r;
}

}  // namespace prueba
