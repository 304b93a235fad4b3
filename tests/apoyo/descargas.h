// A release host on 127.0.0.1 for the tests of verified downloads: tests/fakes/descargas.js over HTTPS with a
// certificate made at test time, which curl trusts through CURL_CA_BUNDLE (see cert()).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace prueba {

// One node process, killed and reaped on destruction.
class ServidorDescargas {
 public:
  explicit ServidorDescargas(const std::filesystem::path& dir);
  ~ServidorDescargas();
  ServidorDescargas(const ServidorDescargas&) = delete;
  ServidorDescargas& operator=(const ServidorDescargas&) = delete;

  std::string url(const std::string& ruta) const { return "https://127.0.0.1:" + puerto_ + ruta; }
  const std::string& cert() const { return cert_; }
  // Publishes a file at that path of the host.
  void publicar(const std::string& ruta, const std::string& datos) const;
  // The requests the host has received so far, "METHOD /path" each, in order. Each is noted before it is answered.
  std::vector<std::string> pedidos() const;

 private:
  std::filesystem::path www_;
  std::filesystem::path pedidos_;
  std::string cert_;
  std::string puerto_;
  pid_t pid_ = -1;
};

// The SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string sha256(const std::string& datos);

}  // namespace prueba
