// A reply's engine for tests: a usable engine row and a program the engine library finds, while every run is
// answered from the test's own script instead of a child process.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/cola/motor_agente.h"
#include "src/cola/oraculo.h"
#include "src/motor/motor.h"
#include "tests/apoyo/apoyo.h"
#include "tests/entrada/mundo.h"

namespace prueba_cola {

// One scripted run.
struct Corrida {
  std::optional<std::int32_t> status = 0;
  std::string texto = {};
  std::string err = {};
  bool abortado = false;
};

// A runner that answers each prompt with the run `guion` gives for it.
inline cola::Generar guionado(std::function<Corrida(const std::string& prompt)> guion) {
  return [guion = std::move(guion)](
             const std::string&, const std::string&, const std::string& prompt, const std::vector<aislado::Imagen>&,
             std::uint64_t, const std::string&,
             std::shared_ptr<const std::atomic<bool>>) -> std::expected<aislado::Generacion, std::string> {
    const Corrida c = guion(prompt);
    aislado::Generacion g;
    g.salida.status = c.status;
    g.salida.abortado = c.abortado;
    g.salida.stdout_ = c.texto;
    g.salida.stderr_ = c.err;
    g.texto = c.texto;
    return g;
  };
}

// A usable engine row for "claude", with `detalle` when given.
inline void motor_sano(tl_db::DbOwner& db, std::string_view detalle = {}) {
  motor::Fila sano = motor::fila_sin_medicion("claude", mundo::HORA);
  sano.estado = motor::Estado::disponible;
  if (!detalle.empty()) sano.detalle = std::string(detalle);
  ASSERT_TRUE(motor::guardar(db, sano));
}

// A usable engine row for "claude" (with `detalle`, when given) and an executable of that name in `bin`, on the
// PATH of `motor`.
inline void motor_a_mano(tl_db::DbOwner& db, const std::filesystem::path& bin, cola::Motor& motor,
                         std::string_view detalle = {}) {
  motor_sano(db, detalle);
  std::filesystem::create_directories(bin);
  prueba::escribir(bin / "claude", "#!/bin/sh\n");
  ::chmod((bin / "claude").c_str(), 0755);
  motor.path = bin.string();
}

}  // namespace prueba_cola
