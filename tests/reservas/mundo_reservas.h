// The bookings' test world: the skills' world (a real store with agent "A" and conversation "c1") with the fake
// cloud aimed at and a signed-in session stored. One fake cloud per suite.
#pragma once

#include <chrono>
#include <string>

#include "src/nube/tirsa_sesion.h"
#include "tests/apoyo/nube_falsa.h"
#include "tests/habilidades/mundo_habilidades.h"

namespace prueba_reservas {

class MundoReservas : public prueba_habilidades::MundoHabilidades {
 protected:
  static void SetUpTestSuite() { nube_ = new prueba::NubeFalsa; }
  static void TearDownTestSuite() {
    delete nube_;
    nube_ = nullptr;
  }
  void SetUp() override {
    MundoHabilidades::SetUp();
    nube_->reiniciar();
    nube_->apuntar();
    conversacion("c1");
    const auto sesion = nube_->fila_de_sesion();
    mundo::escribir(db(), sesion.sql, sesion.argumentos);
  }
  void TearDown() override { nube::costura::restablecer(); }
  // The fake's requests whose path (query left out) is this one.
  std::size_t pedidos_a(const std::string& camino) const {
    std::size_t n = 0;
    for (const auto& p : nube_->registro()) {
      const std::string ruta = p["ruta"].get<std::string>();
      n += ruta == camino || ruta.starts_with(camino + "?");
    }
    return n;
  }

  static inline prueba::NubeFalsa* nube_ = nullptr;
};

}  // namespace prueba_reservas
