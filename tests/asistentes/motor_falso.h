// One agent ("a1") with a proven engine whose program is the fake (tests/fakes/motor.js as the owner's
// ~/.local/bin/claude, in its analyst mode), on a real store: the ground of the report tests that ask the analyst.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/motor/motor.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"

namespace prueba_asistentes {

class AgenteConMotorFalso : public ::testing::Test {
 protected:
  AgenteConMotorFalso() {
    prueba::motor_falso(hogar_.hogar());
    sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) "
        "VALUES ('a1','Panadería Lirio','claude',1,'h','h')");
    motor_en(motor::Estado::disponible);
  }
  void motor_en(motor::Estado estado) {
    motor::Fila fila = motor::fila_sin_medicion("claude", "2024-05-04T12:00:00.000Z");
    fila.estado = estado;
    fila.comprobado_at = "2024-05-04T12:00:00.000Z";  // proven: background work may use it
    EXPECT_TRUE(motor::guardar(store_.db(), fila));
  }
  void sql(const std::string& s, const nlohmann::json& p = nlohmann::json::array()) {
    const auto r = store_.db().execute(s, p);
    ASSERT_TRUE(r) << s << ": " << r.error();
  }
  nlohmann::json filas(const std::string& s, const nlohmann::json& p = nlohmann::json::array()) {
    const auto r = store_.db().select(s, p);
    EXPECT_TRUE(r) << s << ": " << (r ? "" : r.error());
    return r ? nlohmann::json(*r) : nlohmann::json::array();
  }
  void escenario(nlohmann::json e) {
    e["modo"] = "orvia";
    e["prompts"] = prompts_.string();
    prueba::escenario_motor(hogar_.hogar(), e.dump());
  }
  std::vector<std::string> prompts() {
    std::vector<std::string> r;
    std::ifstream f(prompts_);
    for (std::string l; std::getline(f, l);) r.push_back(nlohmann::json::parse(l).get<std::string>());
    return r;
  }
  std::string bitacora() { return prueba::leer_archivo(hogar_.datos() / "e7c_bitacora.log"); }

  prueba::HogarTemporal hogar_;
  prueba::StoreTemporal store_;
  const std::filesystem::path prompts_ = hogar_.hogar() / "prompts.jsonl";
};

}  // namespace prueba_asistentes
