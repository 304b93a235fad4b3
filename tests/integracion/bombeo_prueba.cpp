// A test-only program: the application without its window. It opens the real encrypted store (key from the
// session's keychain), brings it to the newest schema with the tests' migration runner, and starts the background work
// (message pump, skill notices) through the application's own setup hook; every event the program would send to the
// interface is printed instead, one JSON line {"evento": name, "carga": payload} per event on standard output.
//
//   bombeo_prueba [--sembrar [--responder]] [--modelo PINES.json] [--idioma PINES.json] [--nube FILE]
//                 [--agenda-ahora INSTANTE] [--canal GUION]
//
// --sembrar makes a store with one agent "a1" that owns the channel, and a linked account for the simulated channel
// child, unless the store already has an agent. --responder also gives a1 its instructions and a proven "claude"
// engine, so that the reply workers answer every conversation (the caller links the fake engine as ~/.local/bin/claude
// and leaves it its scenario). The data directory is the application's usual one, so the caller points HOME and
// XDG_DATA_HOME at a folder of its own. It lives beside the executable so that the channel script and Node are found
// where the application finds them. --modelo puts the sizes and digests of PINES.json ({"base"?, "archivos":
// [{"remoto"?, "tamano", "huella"} × 3]}, in the build's order) in place of the embeddings model's source and pins, so
// that a test's own model, in the data directory or on its own host, is trusted. --idioma does the same for the scan
// reader's language data ({"base", "spa": {"comprimido", "inflado", "huella_comprimido", "huella_inflado"}}; English
// keeps the build's pins), so that a test's host serves it. --nube aims the maker's cloud at a fake one as
// puente_prueba's option does (FILE holds {"hospedado", "api", "bandeja", "ca"}; curl trusts that CA alone), so that
// the store turn, the order and its checks reach that fake. --agenda-ahora fixes the bookings' "now" at an RFC 3339
// instant, so that the free times a turn offers are those of a known day; everything else keeps the system clock.
// --canal starts the channel child GUION instead of the simulated one (the shipped WhatsApp side over a fake of its
// library, tests/fakes/canal/con_socket_falso.mjs). SIGTERM takes the application's own way down (channel child, model
// download, embeddings sidecar) and ends the program; SIGKILL (the crash tests) leaves the child to notice its parent
// is gone.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/arranque.h"
#include "base/rutas.h"
#include "src/canal/bombeo.h"
#include "src/cola/comandos_cola.h"
#include "src/cola/complementos.h"
#include "src/marco/escritorio.h"
#include "src/marco/informe.h"
#include "src/motor/motor.h"
#include "src/nucleo/db.h"
#include "src/nucleo/despacho.h"
#include "src/reservas/turno.h"
#include "store/funciones.h"
#include "tests/apoyo/esquema.h"
#include "tests/apoyo/nube_falsa.h"
#include "tests/apoyo/pines.h"

namespace {

using nlohmann::json;

// The window's place: events go to standard output, everything else is a no-op.
class SalidaEstandar final : public escritorio::Anfitrion {
 public:
  void mostrar() override {}
  void esconder() override {}
  void emitir(std::string_view evento, const json& carga) override {
    std::lock_guard cerrojo(mutex_);
    std::cout << json{{"evento", evento}, {"carga", carga}}.dump() << std::endl;
  }
  void salir(int) override {}
  bool actualizar_bandeja(const escritorio::MenuBandeja&) override { return true; }
  std::optional<escritorio::Imagen> icono() const override { return std::nullopt; }

 private:
  std::mutex mutex_;
};

std::expected<void, std::string> sembrar(tl_db::DbOwner& db, bool responder) {
  auto hay = db.select("SELECT COUNT(*) AS n FROM dulvo_agentes", json::array());
  if (!hay) return std::unexpected(hay.error());
  if ((*hay)[0]["n"].get<std::int64_t>() == 0) {
    constexpr std::string_view HORA = "2026-12-16T07:00:00.000Z";
    for (auto [sql, params] : {
             std::pair{"INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) "
                       "VALUES ('a1', 'Agente', 'claude', 1, ?, ?)",
                       json::array({HORA, HORA})},
             std::pair{"INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', 'a1', ?, ?)",
                       json::array({HORA, HORA})},
         }) {
      if (auto r = db.execute(sql, params); !r) return std::unexpected(r.error());
    }
  }
  if (responder) {
    if (auto r = db.execute("UPDATE dulvo_agentes SET context = ? WHERE id = 'a1'",
                            json::array({"Panadería Lirio. Abrimos a las 9 de la mañana."}));
        !r) {
      return std::unexpected(r.error());
    }
    motor::Fila sano = motor::fila_sin_medicion("claude", "2026-12-16T07:00:00.000Z");
    sano.estado = motor::Estado::disponible;
    if (auto r = motor::guardar(db, sano); !r) return std::unexpected(r.error());
  }
  // The simulated child counts an account as linked when its credentials file exists.
  const auto sesion = tl::data_dir() / "canal" / "sesion";
  std::filesystem::create_directories(sesion);
  if (!std::filesystem::exists(sesion / "creds.json")) {
    std::ofstream(sesion / "creds.json") << R"({"numero":"50670000000","nombre":"Tienda","clave":"prueba"})";
  }
  return {};
}

int correr(int argc, char** argv) {
  bool sembrar_ = false;
  bool responder = false;
  std::optional<std::filesystem::path> pines;
  std::optional<std::filesystem::path> idioma;
  std::optional<std::filesystem::path> nube;
  std::optional<std::chrono::sys_seconds> agenda_ahora;
  std::optional<std::filesystem::path> canal;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--sembrar") {
      sembrar_ = true;
    } else if (std::string_view(argv[i]) == "--responder") {
      responder = true;
    } else if (std::string_view(argv[i]) == "--modelo" && i + 1 < argc) {
      pines = argv[++i];
    } else if (std::string_view(argv[i]) == "--idioma" && i + 1 < argc) {
      idioma = argv[++i];
    } else if (std::string_view(argv[i]) == "--nube" && i + 1 < argc) {
      nube = argv[++i];
    } else if (std::string_view(argv[i]) == "--agenda-ahora" && i + 1 < argc &&
               (agenda_ahora = tl_db::instante_rfc3339(argv[i + 1]))) {
      ++i;
    } else if (std::string_view(argv[i]) == "--canal" && i + 1 < argc) {
      canal = argv[++i];
    } else {
      std::cerr << "uso: bombeo_prueba [--sembrar [--responder]] [--modelo PINES.json] [--idioma PINES.json] "
                   "[--nube FILE] [--agenda-ahora INSTANTE] [--canal GUION]\n";
      return 2;
    }
  }
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGTERM);
  sigaddset(&senales, SIGINT);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);  // before any thread, so only sigwait below takes them
  // Ends with the test that started it.
  if (auto fin = prueba::arrancar_programa("bombeo_prueba")) return *fin;
  // Before any thread reads the model or a scan.
  if (pines) {
    if (auto fijado = prueba::fijar_modelo_desde(*pines); !fijado) {
      std::cerr << "bombeo_prueba: --modelo: " << fijado.error() << "\n";
      return 2;
    }
  }
  if (idioma) {
    if (auto fijado = prueba::fijar_idioma_desde(*idioma); !fijado) {
      std::cerr << "bombeo_prueba: --idioma: " << fijado.error() << "\n";
      return 2;
    }
  }
  if (nube) {
    // Before any thread reaches the cloud.
    if (auto apuntada = prueba::apuntar_nube_desde(*nube); !apuntada) {
      std::cerr << "bombeo_prueba: --nube: " << apuntada.error() << "\n";
      return 2;
    }
  }
  if (agenda_ahora) {
    // Before the start installs the bookings with the system clock, and before any reply worker exists.
    cola::instalar_reservas(agenda::fabrica([t = *agenda_ahora] { return std::chrono::system_clock::time_point(t); }));
  }
  if (canal) bombeo::costura::usar_guion(*canal);  // before the pump starts
  despacho::App app;
  app.administrar(std::make_shared<tl::RuntimeInfo>(tl::RuntimeInfo::medir()));
  auto salida = std::make_shared<SalidaEstandar>();
  app.administrar<escritorio::Anfitrion>(salida);
  app.administrar<aviso::Emisor>(salida);
  auto estado = std::make_shared<db::EstadoDb>();
  app.administrar(estado);
  auto owner = db::owner(*estado);
  if (!owner) {
    std::cerr << "bombeo_prueba: base: " << owner.error() << "\n";
    return 1;
  }
  if (auto hecho = prueba::migrar(**owner); !hecho) {
    std::cerr << "bombeo_prueba: esquema: " << hecho.error().mensaje << "\n";
    return 1;
  }
  if (sembrar_) {
    if (auto s = sembrar(**owner, responder); !s) {
      std::cerr << "bombeo_prueba: siembra: " << s.error() << "\n";
      return 1;
    }
  }
  tl::preparar(app);
  std::cout << json{{"evento", "listo"}}.dump() << std::endl;

  int senal = 0;
  sigwait(&senales, &senal);
  tl::bajar_hijos();
  std::cout.flush();
  // The pump's threads never end; the process leaves without joining them, as the application does.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return correr(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "bombeo_prueba: " << e.what() << "\n";
    return 1;
  }
}
