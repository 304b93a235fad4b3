// The indexer's loop as the program runs it: the master key of the real keychain (TL_USA_LLAVERO), sealed
// files in the container "documentos", the readers, and the start-up repair of bare paths on this computer's disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/documentos/documentos_reparar.h"
#include "src/documentos/indexador.h"
#include "src/documentos/indexador_estado.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/llavero.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using json = nlohmann::json;

constexpr std::string_view PRECIOS = "Precio del café de especialidad: 4.500 colones el paquete de medio kilo.";

class IndexadorHilo : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The key gate is set once per process, as at start-up; the key lives in this suite's own home.
    static prueba::HogarTemporal hogar_llavero;
    auto origen = llavero::preparar();
    ASSERT_TRUE(origen) << origen.error();
  }
  void documento(const std::string& id, const std::string& ruta, const std::string& estado,
                 std::string_view creado = mundo::HORA) {
    mundo::escribir(db(),
                    "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, "
                    "embedding_status, created_at, updated_at) VALUES (?, 'ag-1', ?, ?, 'text/plain', 10, ?, ?, ?)",
                    json::array({id, id + ".txt", ruta, estado, std::string(creado), std::string(creado)}));
  }
  // Runs the indexer's loop until `listo` holds after a store change, or the tests' time limit passes.
  void correr_hasta(const std::function<bool()>& listo) {
    std::atomic<bool> seguir{true};
    std::thread hilo([&] { indexador::bucle_mientras(db(), [&] { return seguir.load(); }); });
    // Waits on the store's change revision: every step of the indexer writes.
    const auto fin = std::chrono::steady_clock::now() + prueba::PLAZO;
    for (;;) {
      const std::uint64_t visto = db().revision_cambios();
      if (listo() || std::chrono::steady_clock::now() > fin) break;
      db().esperar_cambios(visto, prueba::PLAZO);
    }
    seguir = false;
    db().anotar_cambio();  // ends the loop's wait
    hilo.join();
  }
  std::string estado(const std::string& id) {
    return mundo::leer(db(), "SELECT embedding_status AS e FROM dulvo_documentos WHERE id = ?", json::array({id}))
        .at(0)
        .at("e");
  }
  tl_db::DbOwner& db() { return s.db(); }
  prueba::HogarTemporal hogar;
  prueba::StoreTemporal s;
};

TEST_F(IndexadorHilo, RepairsBarePathsAtStartThenIndexesEverySealedDocument) {
  mundo::agente(db(), "ag-1");
  const auto clave = archivos::clave();
  ASSERT_TRUE(clave) << clave.error();
  const auto ruta = archivos::guardar_con("documentos", "precios.txt", PRECIOS, *clave);
  ASSERT_TRUE(ruta) << ruta.error();
  ASSERT_TRUE(archivos::guardar_con(
      "documentos", "suelto.txt", "Horario de atención: de lunes a viernes, de nueve de la mañana a seis de la tarde.",
      *clave));
  documento("precios", *ruta, "pending");
  documento("suelto", "suelto.txt", "failed");     // a bare name whose file is there: re-queued at start
  documento("perdido", "perdido.txt", "pending");  // a bare name whose file is gone: lost, once

  correr_hasta([&] { return estado("precios") != "pending" && estado("suelto") != "pending"; });

  EXPECT_EQ(estado("precios"), "indexed")
      << mundo::leer(db(), "SELECT embedding_error AS m FROM dulvo_documentos WHERE id = 'precios'").at(0).dump();
  EXPECT_EQ(estado("suelto"), "indexed");
  const auto suelto = mundo::leer(db(), "SELECT local_path AS r FROM dulvo_documentos WHERE id = 'suelto'");
  EXPECT_EQ(suelto.at(0).at("r"), (hogar.datos() / "documentos" / "suelto.txt").string());
  const auto perdido = mundo::leer(db(),
                                   "SELECT embedding_status AS e, embedding_error AS m FROM dulvo_documentos "
                                   "WHERE id = 'perdido'");
  EXPECT_EQ(perdido.at(0).at("e"), "failed");
  EXPECT_EQ(perdido.at(0).at("m"), std::string(documentos_reparar::PERDIDO));
  const auto trozos = mundo::leer(db(),
                                  "SELECT chunk_index AS i, chunk_text AS t FROM dulvo_documento_chunks WHERE "
                                  "documento_id = 'precios'");
  ASSERT_EQ(trozos.size(), 1u);
  EXPECT_EQ(trozos.at(0).at("t"), std::string(PRECIOS));
  EXPECT_EQ(indexador::dulvo_indexador_estado()["vivo"], true);
}

TEST_F(IndexadorHilo, ADocumentThatKeepsFailingDoesNotHoldTheOnesUploadedAfterIt) {
  ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
  mundo::agente(db(), "ag-1");
  const auto clave = archivos::clave();
  ASSERT_TRUE(clave) << clave.error();
  const auto roto = archivos::guardar_con("documentos", "roto.txt", "", *clave);  // empty: every try fails
  const auto uno = archivos::guardar_con("documentos", "uno.txt", PRECIOS, *clave);
  const auto dos = archivos::guardar_con(
      "documentos", "dos.txt", "Horario de atención: de lunes a viernes, de nueve de la mañana a seis de la tarde.",
      *clave);
  ASSERT_TRUE(roto && uno && dos);
  documento("roto", *roto, "pending", "2026-12-16T07:00:00.000Z");
  documento("uno", *uno, "pending", "2026-12-16T07:00:01.000Z");
  documento("dos", *dos, "pending", "2026-12-16T07:00:02.000Z");

  correr_hasta([&] { return estado("roto") == "failed" && estado("uno") == "indexed" && estado("dos") == "indexed"; });

  EXPECT_EQ(estado("uno"), "indexed");
  EXPECT_EQ(estado("dos"), "indexed");
  const auto f = mundo::leer(db(),
                             "SELECT embedding_status AS e, embedding_error AS m, embedding_attempt_count AS n FROM "
                             "dulvo_documentos WHERE id = 'roto'");
  EXPECT_EQ(f.at(0).at("e"), "failed");
  EXPECT_EQ(f.at(0).at("m"), "El archivo está vacío (0 bytes).");
  EXPECT_EQ(f.at(0).at("n"), 5);
  EXPECT_TRUE(indexador::dulvo_indexador_estado()["trabajo"].is_null());
  // The two later uploads were read right after the first failed try, not after the fifth: the log names no
  // document, but the failed tries store no chunk and the good ones one each.
  std::vector<std::string> trozos;
  std::istringstream log(prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log"));
  for (std::string l; std::getline(log, l);) {
    if (l.find("evento=\"documento_indexado\"") != std::string::npos) trozos.push_back(l.substr(l.rfind(' ') + 1));
  }
  EXPECT_EQ(trozos, (std::vector<std::string>{"trozos=0", "trozos=1", "trozos=1", "trozos=0", "trozos=0", "trozos=0",
                                              "trozos=0"}));
}

}  // namespace
