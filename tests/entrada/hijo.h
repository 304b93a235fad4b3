// The real channel child for the inbound tests: started in a folder of the test's home, fed through its inbox
// folder as WhatsApp would feed it, and read through its journal over the control protocol. `Camino` adds the rest
// of the inbound road on the real store: the program's drain with the child's media tray, and the landing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/canal/aterrizaje.h"
#include "src/canal/bombeo.h"
#include "src/canal/canal.h"
#include "src/canal/persistencia.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace hijo {

using nlohmann::json;

class Hijo {
 public:
  explicit Hijo(std::filesystem::path carpeta) : carpeta_(std::move(carpeta)) {}

  testing::AssertionResult arrancar() {
    const auto script = bombeo::sidecar_absoluto();
    if (!script) return testing::AssertionFailure() << "no channel child for the test program";
    std::filesystem::create_directories(carpeta_);
    canal_ = std::make_unique<canal::Canal>(carpeta_, *script, std::string(64, 'c'));
    std::lock_guard l(canal_->ciclo());
    if (!canal_->arrancar_sin_ciclo()) return testing::AssertionFailure() << "the child did not start";
    return testing::AssertionSuccess();
  }

  // Drops the entries into the child's inbox, in order, and waits until the child has journaled them all (it
  // removes each file once journaled).
  testing::AssertionResult inyectar(const std::vector<json>& entradas) {
    if (!mundo::inyectar(carpeta_, entradas)) return testing::AssertionFailure() << "the child did not take its inbox";
    return testing::AssertionSuccess();
  }
  // The same with the files' text as given, for what a JSON value of ours cannot hold.
  testing::AssertionResult inyectar_textos(const std::vector<std::string>& textos) {
    if (!mundo::inyectar_textos(carpeta_, textos)) {
      return testing::AssertionFailure() << "the child did not take its inbox";
    }
    return testing::AssertionSuccess();
  }

  persistencia::DiarioDelCanal diario() { return persistencia::DiarioDelCanal(*canal_->diario()); }
  canal::Canal& canal() { return *canal_; }
  const std::filesystem::path& carpeta() const { return carpeta_; }

  // The "confirmar" requests the child received, by their "hasta".
  std::vector<std::uint64_t> confirmaciones() const {
    std::vector<std::uint64_t> v;
    std::istringstream in(prueba::leer_archivo(carpeta_ / "canal-registro.jsonl"));
    for (std::string l; std::getline(in, l);) {
      const json e = json::parse(l);
      if (e.value("op", "") == "confirmar") v.push_back(e["hasta"].get<std::uint64_t>());
    }
    return v;
  }

 private:
  std::filesystem::path carpeta_;
  std::unique_ptr<canal::Canal> canal_;
};

// Takes every notice and keeps none.
struct SinAvisos : aviso::Avisador {
  void actualizado(const aviso::Novedad&) override {}
  void nuevo(const aviso::Novedad&) override {}
};

// Agent "A" owns the channel of a live child; what the child journals reaches the store through the program's own
// drain and landing.
class Camino : public testing::Test {
 protected:
  static constexpr std::string_view AHORA = "2026-12-16T08:00:00.000Z";

  void SetUp() override {
    ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
    ASSERT_TRUE(hijo.arrancar());
    bandeja = hijo.canal().bandeja_con(std::string(64, '9'));
    ASSERT_TRUE(bandeja);
    mundo::agente(db, "A");
    mundo::canal(db, "A");
  }

  std::expected<persistencia::Drenado, std::string> drenar() {
    auto diario = hijo.diario();
    return persistencia::drenar_todo(db, diario, "A", AHORA, avisos, *bandeja);
  }

  // Lands until no row waits: a media message comes back up to four times while it waits for its file.
  void aterrizar() {
    for (int pasada = 0; pasada < 100; ++pasada) {
      auto r = aterrizaje::pasada(db, "A", AHORA, avisos);
      ASSERT_TRUE(r) << r.error();
      if (mundo::leer(db, "SELECT 1 FROM dulvo_inbox WHERE estado = 'pending'").empty()) return;
    }
    FAIL() << "inbox rows still pending after 100 landing passes";
  }

  // Drains once and lands everything.
  void recorrer() {
    auto d = drenar();
    ASSERT_TRUE(d) << d.error();
    aterrizar();
  }

  // The agent's messages with their kind, text and the contact's jid and name, by provider id.
  json mensajes() {
    json v = json::object();
    for (const json& f : mundo::leer(db,
                                     "SELECT m.provider_message_id AS id, m.message_type, m.content, m.direction, "
                                     "m.sender_name, c.jid, c.name, c.phone FROM dulvo_mensajes m "
                                     "JOIN dulvo_conversaciones v ON v.id = m.conversacion_id "
                                     "JOIN dulvo_contactos c ON c.id = v.contacto_id WHERE m.agente_id = 'A'")) {
      v[f["id"].get<std::string>()] = f;
    }
    return v;
  }

  json contacto(const std::string& jid) {
    const auto f = mundo::leer(db, "SELECT name, phone FROM dulvo_contactos WHERE jid = ?", json::array({jid}));
    return f.empty() ? json(nullptr) : f[0];
  }

  prueba::HogarTemporal hogar;
  prueba::StoreTemporal store;
  tl_db::DbOwner& db = store.db();
  Hijo hijo{hogar.datos() / "canal"};
  std::unique_ptr<medio::BandejaDelCanal> bandeja;
  SinAvisos avisos;
};

}  // namespace hijo
