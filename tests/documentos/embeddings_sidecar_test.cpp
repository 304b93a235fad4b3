// The embeddings sidecar against a real node process running a fake embed.mjs (tests/fakes/embed.mjs) that speaks
// the protocol exactly and misbehaves as its model folder's "modo" file says: the turn gate, the handshake, the
// request checks, what becomes of the process after each fault, and that no fault leaves a zombie.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/documentos/embeddings_sidecar.h"
#include "src/documentos/guiones.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/documentos/proceso.h"

namespace {

namespace fs = std::filesystem;
using embeddings::Plazos;
using embeddings::TurnosMotor;
using embeddings::Vivo;
using namespace std::chrono_literals;

using prueba_documentos::estado_de;

std::vector<int> numeros(const fs::path& archivo) {
  std::vector<int> r;
  std::ifstream f(archivo);
  for (int n; f >> n;) r.push_back(n);
  return r;
}

std::vector<nlohmann::json> pedidos(const fs::path& dir) {
  std::vector<nlohmann::json> r;
  std::ifstream f(dir / "pedidos.log");
  for (std::string l; std::getline(f, l);) r.push_back(nlohmann::json::parse(l));
  return r;
}

std::vector<std::string> textos_sidecar(std::size_t n) {
  std::vector<std::string> r;
  for (std::size_t i = 0; i < n; ++i) r.push_back(std::string(i + 1, 'a'));
  return r;
}

class Sidecar : public ::testing::Test {
 protected:
  Sidecar() {
    const auto node = guiones::node_absoluto();
    EXPECT_TRUE(node);
    programa_ = {node.value_or("/usr/bin/node"), fs::path(prueba::raiz_fuentes()) / "tests/fakes/embed.mjs"};
  }
  // Sidecars for the model folder `dir`, counting the starts asked for.
  embeddings::Arrancador arrancador(const fs::path& dir, Plazos plazos = {}) {
    return [this, dir, plazos] {
      ++arranques_;
      return embeddings::arrancar_con(programa_, dir, plazos);
    };
  }
  void modo(const fs::path& dir, const std::string& m) { prueba::escribir(dir / "modo", m); }

  embeddings::Programa programa_;
  std::atomic<int> arranques_{0};
  prueba::DirTemporal dir_;
};

TEST_F(Sidecar, SinTextosNoArrancaNadaYMasDe32NoTomaTurno) {
  TurnosMotor<Vivo> motor;
  auto ninguno = embeddings::vectores_por_turnos_con(motor, arrancador(dir_.ruta()), {}, true);
  ASSERT_TRUE(ninguno);
  EXPECT_TRUE(ninguno->empty());

  // Another holder keeps the turn: a call that had to wait for it would never end.
  auto ocupado = motor.tomar(true);
  for (bool prioridad : {true, false}) {
    auto demasiados =
        embeddings::vectores_por_turnos_con(motor, arrancador(dir_.ruta()), textos_sidecar(33), prioridad);
    EXPECT_EQ(demasiados.error(), "hasta 32 textos por pedido");
  }
  EXPECT_EQ(arranques_, 0);
  EXPECT_FALSE(fs::exists(dir_.ruta() / "arranques.log"));
}

TEST_F(Sidecar, UnProcesoSirveTodosLosTurnosEnTandasDeCuatro) {
  TurnosMotor<Vivo> motor;
  const auto arrancar = arrancador(dir_.ruta());
  auto prioritario = embeddings::vectores_por_turnos_con(motor, arrancar, {"hola", "precio"}, true);
  ASSERT_TRUE(prioritario) << prioritario.error();
  ASSERT_EQ(prioritario->size(), 2u);
  EXPECT_EQ((*prioritario)[0].size(), 1024u);
  EXPECT_EQ((*prioritario)[0][0], 4.0f);
  EXPECT_EQ((*prioritario)[1][0], 6.0f);
  EXPECT_EQ((*prioritario)[1][1], 1.0f);
  EXPECT_EQ((*prioritario)[1][1023], 0.5f);

  auto fondo = embeddings::vectores_por_turnos_con(motor, arrancar, textos_sidecar(10), false);
  ASSERT_TRUE(fondo) << fondo.error();
  ASSERT_EQ(fondo->size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ((*fondo)[i][0], static_cast<float>(i + 1)) << i;  // each text's own vector, in order
    EXPECT_EQ((*fondo)[i][1], static_cast<float>(i % 4)) << i;  // its place in its request
  }
  const auto vistos = pedidos(dir_.ruta());
  ASSERT_EQ(vistos.size(), 4u);
  std::vector<int> tamanos;
  std::set<std::string> ids;
  for (const auto& p : vistos) {
    tamanos.push_back(p["n"]);
    ids.insert(p["id"].get<std::string>());
    EXPECT_EQ(p["id"].get<std::string>().size(), 32u);
  }
  EXPECT_EQ(tamanos, (std::vector<int>{2, 4, 4, 2}));
  EXPECT_EQ(ids.size(), 4u);

  for (int i = 0; i < 100; ++i) ASSERT_TRUE(embeddings::vectores_por_turnos_con(motor, arrancar, {"x"}, true));
  EXPECT_EQ(numeros(dir_.ruta() / "arranques.log").size(), 1u);
  EXPECT_EQ(arranques_, 1);
}

TEST_F(Sidecar, UnSidecarMuertoEntreLlamadasSeReemplazaSinZombi) {
  TurnosMotor<Vivo> motor;
  const auto arrancar = arrancador(dir_.ruta());
  ASSERT_TRUE(embeddings::vectores_por_turnos_con(motor, arrancar, {"hola"}, true));
  const int primero = numeros(dir_.ruta() / "arranques.log").at(0);
  ASSERT_EQ(::kill(primero, SIGKILL), 0);
  // Parked and not reaped yet: it stays a zombie, all of its threads gone, until the gate's next turn finds it dead.
  ASSERT_TRUE(prueba::esperar_hasta([&] {
    std::error_code ec;
    return estado_de(primero) == 'Z' &&
           std::distance(fs::directory_iterator("/proc/" + std::to_string(primero) + "/task", ec),
                         fs::directory_iterator()) <= 1;
  }));

  auto otra = embeddings::vectores_por_turnos_con(motor, arrancar, {"hola"}, true);
  ASSERT_TRUE(otra) << otra.error() << " starts: " << prueba::leer_archivo(dir_.ruta() / "arranques.log");
  const auto pids = numeros(dir_.ruta() / "arranques.log");
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[1], primero);
  EXPECT_EQ(estado_de(primero), 0);
}

TEST_F(Sidecar, CadaFallaDaSuTextoYDejaElProcesoComoDebe) {
  struct Caso {
    const char* modo;
    std::size_t textos;
    std::string fallo;  // a prefix of the failure text; empty: success
    bool sigue;         // the process is kept parked after the failure
  };
  const Caso casos[] = {
      {"dim768", 1, "el motor declaró otra dimensión", false},
      {"no_listo", 1, "el motor no cargó: sin motivo", false},
      {"no_listo_motivo", 1, "el motor no cargó: no encontré modelo.onnx", false},
      {"mudo_arranque", 1, "el sidecar de embeddings no contestó a tiempo", false},
      {"basura_arranque", 1, "el arranque contestó algo que no es JSON: ", false},
      {"muere_arranque", 1, "el sidecar de embeddings murió", false},
      {"otro_id", 1, "el sidecar contestó otro pedido: se descarta el proceso", false},
      {"callado", 1, "el sidecar de embeddings no contestó a tiempo", false},
      {"muere", 1, "el sidecar de embeddings murió", false},
      {"fallo", 1, "el sidecar no vectorizó: sin memoria", true},
      {"menos_uno", 4, "4 textos y 3 vectores", true},
      {"corto", 2, "un vector mide 1023, no 1024", true},
      {"ilegible", 1, "respuesta ilegible: ", true},
      {"nulos", 1, "", true},
  };
  // Only the wait that must run out is short, and still long enough for a node program to start on a loaded
  // machine and say who it is; every other wait ends on the sidecar's own line.
  const Plazos largos{prueba::PLAZO, prueba::PLAZO};
  const auto plazos_de = [&](std::string_view modo) {
    if (modo == "mudo_arranque") return Plazos{10s, prueba::PLAZO};
    if (modo == "callado") return Plazos{prueba::PLAZO, 10s};
    return largos;
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.modo);
    prueba::DirTemporal dir;
    modo(dir.ruta(), c.modo);
    TurnosMotor<Vivo> motor;
    const Plazos plazos = plazos_de(c.modo);
    const auto arrancar = arrancador(dir.ruta(), plazos);
    auto r = embeddings::vectores_por_turnos_con(motor, arrancar, textos_sidecar(c.textos), true, plazos);
    if (c.fallo.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)[0][0], 0.0f);  // a null member
      EXPECT_EQ((*r)[0][1], 0.0f);  // a text member
      EXPECT_EQ((*r)[0][2], 0.5f);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().substr(0, c.fallo.size()), c.fallo) << r.error();
    }
    const auto pids = numeros(dir.ruta() / "arranques.log");
    ASSERT_EQ(pids.size(), 1u);
    if (c.sigue) {
      EXPECT_NE(estado_de(pids[0]), 0);
      EXPECT_NE(estado_de(pids[0]), 'Z');
    } else {
      EXPECT_EQ(estado_de(pids[0]), 0) << "the process is left running or unreaped";
    }
    // The next call is served, by the same process when it was kept and by a new one otherwise.
    fs::remove(dir.ruta() / "modo");
    auto despues = embeddings::vectores_por_turnos_con(motor, arrancador(dir.ruta(), largos), {"hola"}, true, largos);
    if (c.sigue && std::string(c.modo) != "nulos") {
      // The kept process still misbehaves as it was told at its start.
      EXPECT_FALSE(despues);
    } else {
      EXPECT_TRUE(despues) << despues.error();
    }
    EXPECT_EQ(numeros(dir.ruta() / "arranques.log").size(), c.sigue ? 1u : 2u);
    embeddings::matar_al_salir(motor);
    for (int pid : numeros(dir.ruta() / "arranques.log")) EXPECT_EQ(estado_de(pid), 0) << pid;
  }
}

TEST_F(Sidecar, UnaLlamadaPrioritariaPasaAntesQueLasDeFondoQueEsperan) {
  modo(dir_.ruta(), "espera");
  TurnosMotor<Vivo> motor;
  const auto arrancar = arrancador(dir_.ruta());
  auto indexador = std::async(std::launch::async, [&] {
    return embeddings::vectores_por_turnos_con(motor, arrancar, textos_sidecar(8), false);
  });
  // The indexer's first slice is with the sidecar, which holds its answer.
  ASSERT_TRUE(prueba::esperar_hasta([&] { return pedidos(dir_.ruta()).size() == 1; }));
  auto otro_fondo = std::async(std::launch::async, [&] {
    return embeddings::vectores_por_turnos_con(motor, arrancar, textos_sidecar(2), false);
  });
  ASSERT_TRUE(prueba::esperar_hasta([&] { return motor.espera().normales == 1; }));
  auto consulta = std::async(std::launch::async, [&] {
    return embeddings::vectores_por_turnos_con(motor, arrancar, {"consulta", "de", "cliente"}, true);
  });
  ASSERT_TRUE(prueba::esperar_hasta([&] { return motor.espera().prioritarios == 1; }));

  // Each answer is let go once the request before it was seen.
  for (std::size_t visto = 1; visto <= 4; ++visto) {
    ASSERT_TRUE(prueba::esperar_hasta([&] { return pedidos(dir_.ruta()).size() >= visto; })) << visto;
    prueba::escribir(dir_.ruta() / "soltar", "");
    ASSERT_TRUE(prueba::esperar_hasta([&] { return !fs::exists(dir_.ruta() / "soltar"); }));
  }
  ASSERT_TRUE(indexador.get());
  ASSERT_TRUE(otro_fondo.get());
  ASSERT_TRUE(consulta.get());
  const auto vistos = pedidos(dir_.ruta());
  ASSERT_EQ(vistos.size(), 4u);
  EXPECT_EQ(vistos[0]["n"], 4);
  EXPECT_EQ(vistos[1]["n"], 3) << "the priority call went after a waiting background call";
}

TEST_F(Sidecar, AlSalirSeMataElSidecarAparcado) {
  TurnosMotor<Vivo> motor;
  ASSERT_TRUE(embeddings::vectores_por_turnos_con(motor, arrancador(dir_.ruta()), {"hola"}, false));
  const int pid = numeros(dir_.ruta() / "arranques.log").at(0);
  EXPECT_EQ(estado_de(pid) != 0, true);
  embeddings::matar_al_salir(motor);
  EXPECT_EQ(estado_de(pid), 0);
  // Later callers start afresh.
  ASSERT_TRUE(embeddings::vectores_por_turnos_con(motor, arrancador(dir_.ruta()), {"hola"}, false));
  EXPECT_EQ(numeros(dir_.ruta() / "arranques.log").size(), 2u);
}

}  // namespace
