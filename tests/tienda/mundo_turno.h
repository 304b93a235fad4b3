// The store file of the store flow's tests, with a linked store whose account answer can be set, and the agent's
// price source.
#pragma once

#include <expected>
#include <string>

#include "tests/nube/mundo_tienda.h"

namespace mundo_turno {

using json = nlohmann::json;

// The scripted store, with the account's answer chosen by the test.
class TiendaConCuenta final : public tienda::Servicio {
 public:
  explicit TiendaConCuenta(mundo_tienda::TiendaGuionada& rutas) : rutas_(rutas) {}
  std::expected<std::string, std::string> cuenta() override {
    ++cuentas;
    return respuesta_cuenta;
  }
  std::expected<json, std::string> llamar(std::string_view metodo, std::string_view ruta,
                                          const std::optional<json>& cuerpo) override {
    return rutas_.llamar(metodo, ruta, cuerpo);
  }
  std::expected<std::string, std::string> respuesta_cuenta = std::string(mundo_tienda::CUENTA);
  int cuentas = 0;

 private:
  mundo_tienda::TiendaGuionada& rutas_;
};

class MundoTurno : public mundo_tienda::Mundo {
 protected:
  void fuente_de_precios(const std::string& fuente) {
    sql("INSERT OR REPLACE INTO dulvo_agente_config (agente_id, updated_at, price_source) VALUES ('a1','h',?)",
        json::array({fuente}));
  }
  void compras(int encendidas) {
    sql("UPDATE dulvo_agente_habilidades SET enabled=? WHERE agente_id='a1' AND clave='ecommerce'",
        json::array({encendidas}));
  }
  // The routes the store was asked, in order ("GET /dulvo/v1/store" ...).
  std::vector<std::string> rutas() const {
    std::vector<std::string> r;
    for (const auto& l : tienda_.llamadas()) {
      r.push_back(l["metodo"].get<std::string>() + " " + l["ruta"].get<std::string>());
    }
    return r;
  }

  TiendaConCuenta servicio_{tienda_};
};

}  // namespace mundo_turno
