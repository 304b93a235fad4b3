// The fake maker's cloud (tests/fakes/nube/servidor.js) for C++ tests: one node process with its own CA, ended with
// this object, or with this process since it watches its standard input. Its control port answers in JSON.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/nube/origenes.h"
#include "tests/apoyo/apoyo.h"

namespace prueba {

// The failure text of a result, or a text no failure has, so that a result that should have failed fails the
// comparison instead of being read as a failure.
template <class T>
std::string falla(const std::expected<T, std::string>& r) {
  return r ? "(sin falla)" : r.error();
}

class NubeFalsa {
 public:
  NubeFalsa();  // throws std::runtime_error when the fake does not start
  ~NubeFalsa();
  NubeFalsa(const NubeFalsa&) = delete;
  NubeFalsa& operator=(const NubeFalsa&) = delete;

  nube::Origenes origenes() const;
  const std::string& ca() const { return ca_; }        // the CA that signed the fake's certificate
  const std::string& ajena() const { return ajena_; }  // a CA that signed nothing here
  // Aims the program's cloud at this fake and has curl trust its CA only; undone by nube::costura::restablecer.
  void apuntar() const;
  // The same aim written for a test-only program's --nube: {"hospedado", "api", "bandeja", "ca"}.
  nlohmann::json ajustes() const;

  // One call to the control port.
  nlohmann::json control(const std::string& metodo, const std::string& ruta,
                         const nlohmann::json& cuerpo = nlohmann::json::object()) const;
  nlohmann::json registro() const { return control("GET", "/registro"); }
  void reiniciar() const { control("POST", "/reiniciar"); }
  // A switch for one route of one listener ("hospedado", "api", "bandeja").
  void ruta(const std::string& servidor, const std::string& metodo, const std::string& ruta,
            nlohmann::json conmutador) const;
  // A session minted for that user: {access_token, refresh_token, expires_at, ...}.
  nlohmann::json sesion(const std::string& sub) const { return control("POST", "/sesion", {{"sub", sub}}); }
  // The statement and arguments that store a session of that user the fake knows, valid for an hour (or until
  // `expira_en`), as the signed-in owner's.
  struct Fila {
    std::string sql;
    nlohmann::json argumentos;
  };
  Fila fila_de_sesion(const std::string& sub = "u-1") const;
  // The owner's account row whose cloud user is "u-1", as a signed-in owner has it.
  static Fila fila_de_cuenta();
  // The requests logged so far whose method and path (query included) are these.
  int contar(const std::string& metodo, const std::string& ruta) const;

 private:
  DirTemporal dir_;
  pid_t pid_ = -1;
  int entrada_ = -1;
  int hospedado_ = 0, api_ = 0, bandeja_ = 0, control_ = 0;
  std::string ca_, ajena_;
};

// What a test-only program's --nube FILE says: the core's cloud is aimed at the origins of FILE's
// {"hospedado", "api", "bandeja", "ca"} and curl trusts that CA alone. Before any thread reaches the cloud.
std::expected<void, std::string> apuntar_nube_desde(const std::filesystem::path& archivo);

// A fixture whose suite shares one fake cloud: reset and aimed at before each test, and let go after it.
class ConNubeFalsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nube_ = new NubeFalsa; }
  static void TearDownTestSuite() {
    delete nube_;
    nube_ = nullptr;
  }
  ConNubeFalsa() {
    nube_->reiniciar();
    nube_->apuntar();
  }
  ~ConNubeFalsa() override { nube::costura::restablecer(); }

  static inline NubeFalsa* nube_ = nullptr;
};

}  // namespace prueba
