// The pump's test world: a migrated store behind an application handle, the event log in a temporary home, a pump
// state around a channel handle, and a journal whose answers the test scripts.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "src/canal/bombeo.h"
#include "src/canal/persistencia.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/db.h"
#include "src/nucleo/despacho.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace prueba_bombeo {

namespace fs = std::filesystem;
using nlohmann::json;

inline const std::string CLAVE = std::string(64, 'c');

inline std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A notifier that only counts.
struct Contador : aviso::Avisador {
  void actualizado(const aviso::Novedad&) override { ++n; }
  void nuevo(const aviso::Novedad&) override { ++n; }
  int n = 0;
};

// A journal that answers what the test queued, and records how often it was read.
struct DiarioGuionado : persistencia::Diario {
  std::expected<std::vector<persistencia::Registro>, std::string> pendientes() override {
    ++lecturas;
    if (fallo) return std::unexpected(*fallo);
    return eventos;
  }
  std::expected<void, std::string> confirmar(std::uint64_t) override { return {}; }
  std::vector<persistencia::Registro> eventos;
  std::optional<std::string> fallo;
  int lecturas = 0;
};

inline persistencia::Registro evento(std::uint64_t seq) { return {"notify", json::object(), seq}; }

class MundoBombeo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bitacora::preparar_en(hogar_.datos()));
    carpeta_ = hogar_.datos() / "canal";
    fs::create_directories(carpeta_);
    app_.administrar(
        std::make_shared<db::EstadoDb>(std::shared_ptr<tl_db::DbOwner>(&store_.db(), [](tl_db::DbOwner*) {})));
  }

  tl_db::DbOwner& db() { return store_.db(); }

  // A pump state around a channel handle on the test's channel folder; `script` may be missing.
  std::unique_ptr<bombeo::Bombeo> bombeo(const fs::path& script) {
    auto b = std::make_unique<bombeo::Bombeo>(std::make_unique<canal::Canal>(carpeta_, script, CLAVE));
    b->oficios.bandeja = [this](canal::Canal&) {
      return std::make_unique<medio::BandejaDelCanal>(carpeta_, CLAVE, std::string(64, 'd'));
    };
    return b;
  }
  static fs::path script() { return bombeo::sidecar_absoluto().value_or(fs::path("/no-hay-canal.mjs")); }

  // The owner "A", linked to the channel.
  void vinculado() {
    mundo::agente(db(), "A");
    mundo::canal(db(), "A");
  }
  void fila_de_entrada(const std::string& id, const std::string& agente, const std::string& estado = "pending") {
    mundo::escribir(db(),
                    "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, payload, estado, attempts, "
                    "received_at, created_at, updated_at) VALUES (?, ?, ?, '1@s.whatsapp.net', '{}', ?, ?, ?, ?, ?)",
                    json::array({id, agente, "ev-" + id, estado, estado == "processing" ? 1 : 0, mundo::HORA,
                                 mundo::HORA, mundo::HORA}));
  }

  std::string bitacora() const { return leer(hogar_.datos() / "e7c_bitacora.log"); }
  bool registro(std::string_view evento) const {
    return bitacora().find("evento=\"" + std::string(evento) + "\"") != std::string::npos;
  }

  prueba::HogarTemporal hogar_;
  prueba::StoreTemporal store_;
  despacho::App app_;
  fs::path carpeta_;
  Contador avisador_;
};

}  // namespace prueba_bombeo
