// The start-up repair of bare document paths: re-pointing at the container's file, restoring the accepted text from
// the engineer's history, marking a lost document once, and leaving alone what it must not touch.
#include "src/documentos/documentos_reparar.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using json = nlohmann::json;
using documentos_reparar::Version;

// Keeps the disk in two separate maps: what a test puts in `existentes` is found, and what the
// repair writes lands in `guardados`. A saved file doesn't become an existing one, so each test
// can tell a re-pointed document from a restored one.
class DiscoFalsoReparar final : public documentos_reparar::Disco {
 public:
  std::map<std::string, std::string> existentes;  // bare name -> full path
  std::map<std::string, std::string> guardados;   // bare name -> text
  // While set, every save fails with this text and records nothing.
  std::optional<std::string> falla_guardar;
  std::optional<std::string> ruta_si_existe(std::string_view nombre) override {
    const auto it = existentes.find(std::string(nombre));
    if (it == existentes.end()) return std::nullopt;
    return it->second;
  }
  std::expected<std::string, std::string> guardar(std::string_view nombre, std::string_view texto) override {
    if (falla_guardar) return std::unexpected(*falla_guardar);
    guardados[std::string(nombre)] = std::string(texto);
    return "/datos/documentos/" + std::string(nombre);
  }
};

TEST(DocumentosRepararHistorial, TakesOnlyTheLatestAcceptedVersionOfTheDocumentWhenItsSizeMatches) {
  // Versions run from oldest to newest. For the document "Menú" the first entry is the one that
  // counts: the second was discarded, the third is of another kind and the fourth belongs to
  // another name.
  const std::vector<Version> v = {{"documento", "Menú", "123456", "aplicada"},
                                  {"documento", "Menú", "12345", "descartada"},
                                  {"instrucciones", "Menú", "1234567", "aplicada"},
                                  {"documento", "Otro", "1234567", "aplicada"}};
  struct Caso {
    std::vector<Version> versiones;
    std::int64_t size;
    std::optional<std::string> esperado;
  };
  // A prepared version counts like an applied one. Being newer, its seven letters win, and size 6
  // then finds nothing although the older "123456" would fit: there is no falling back to an
  // earlier version.
  std::vector<Version> con_preparada = v;
  con_preparada.push_back({"documento", "Menú", "abcdefg", "preparada"});
  const std::vector<Caso> casos = {
      {v, 6, "123456"},
      {v, 5, std::nullopt},  // only the latest matching version counts
      {con_preparada, 7, "abcdefg"},
      {con_preparada, 6, std::nullopt},
      {v, -1, std::nullopt},
      {{}, 0, std::nullopt},
  };
  for (const Caso& c : casos) EXPECT_EQ(documentos_reparar::texto_aceptado(c.versiones, "Menú", c.size), c.esperado);
}

class DocumentosReparar : public testing::Test {
 protected:
  // The log is set up inside the temporary home, where avisos() reads it back. The agent row comes
  // before any document because documento() ties each one to ag-1.
  void SetUp() override {
    ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
    mundo::agente(db(), "ag-1");
  }
  tl_db::DbOwner& db() { return s.db(); }
  // The default size of 6 is the length of "nuevo!", the text the histories below offer for
  // "Menú", so a document made with the defaults can be restored. Attempts start at 3, which makes
  // a reset to 0 visible.
  void documento(const std::string& id, const std::string& ruta, const std::string& estado, const json& error = nullptr,
                 std::int64_t size = 6, const std::string& nombre = "Menú") {
    mundo::escribir(db(),
                    "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, "
                    "embedding_status, embedding_error, embedding_chunks, embedding_intentos_ciclo, created_at, "
                    "updated_at) VALUES (?, 'ag-1', ?, ?, 'text/plain', ?, ?, ?, ?, 3, ?, ?)",
                    json::array({id, nombre, ruta, size, estado, error, estado == "indexed" ? json(1) : json(nullptr),
                                 mundo::HORA, mundo::HORA}));
  }
  json fila(const std::string& id) {
    return mundo::leer(db(),
                       "SELECT local_path AS ruta, embedding_status AS estado, embedding_error AS error, "
                       "embedding_intentos_ciclo AS intentos FROM dulvo_documentos WHERE id = ?",
                       json::array({id}))
        .at(0);
  }
  // Counts log lines holding the repair's event name, so it measures how many times a run
  // reported, not how many documents it touched.
  std::size_t avisos() {
    std::istringstream in(prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log"));
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) n += l.find("documentos_ruta_reparada") != std::string::npos;
    return n;
  }
  // Without an argument the repair runs with no history, so a missing file can't be restored.
  std::expected<documentos_reparar::Cuentas, std::string> reparar(
      const documentos_reparar::Historial& h = documentos_reparar::sin_historial) {
    return documentos_reparar::reparar(db(), disco, "2026-12-17T10:00:00.000Z", h);
  }
  prueba::HogarTemporal hogar;
  prueba::StoreTemporal s;
  DiscoFalsoReparar disco;
};

TEST_F(DocumentosReparar, RepointsBareNamesWhoseFileIsThereAndRequeuesAllButIndexedOnes) {
  documento("fallido", "a.pdf", "failed", "roto");
  documento("indexado", "b.pdf", "indexed", "aviso viejo");
  // This path and the next one contain a separator, a slash or a backslash, so neither is a bare
  // name and the repair leaves both rows as they are.
  documento("con_ruta", "/datos/documentos/c.pdf", "failed", "roto");
  documento("barra", "sub\\d.pdf", "failed", "roto");
  disco.existentes = {{"a.pdf", "/datos/documentos/a.pdf"}, {"b.pdf", "/datos/documentos/b.pdf"}};
  // The three counts are documents re-pointed, restored and marked lost.
  EXPECT_EQ(reparar(), (documentos_reparar::Cuentas{2, 0, 0}));
  EXPECT_EQ(fila("fallido"),
            (json{{"ruta", "/datos/documentos/a.pdf"}, {"estado", "pending"}, {"error", nullptr}, {"intentos", 0}}));
  // An indexed document gets its new path and nothing else. Putting it back to pending would index
  // again what is already done, so its old error and its 3 attempts stay.
  EXPECT_EQ(
      fila("indexado"),
      (json{{"ruta", "/datos/documentos/b.pdf"}, {"estado", "indexed"}, {"error", "aviso viejo"}, {"intentos", 3}}));
  EXPECT_EQ(fila("con_ruta").at("estado"), "failed");
  EXPECT_EQ(fila("barra").at("ruta"), "sub\\d.pdf");
  // Two documents were repaired in one run, and the run left one line.
  EXPECT_EQ(avisos(), 1u);
}

TEST_F(DocumentosReparar, RestoresTheAcceptedTextFromTheHistoryWhenTheFileIsGone) {
  documento("d", "menu.txt", "pending", nullptr, 6);
  // The newest accepted text of "Otro" has six letters and the row says 5. The older "12345" would
  // fit but isn't used, so this document ends up marked as lost.
  documento("largo", "otro.txt", "pending", nullptr, 5, "Otro");
  const documentos_reparar::Historial h =
      [](std::string_view agente) -> std::expected<std::vector<Version>, std::string> {
    EXPECT_EQ(agente, "ag-1");
    return std::vector<Version>{{"documento", "Otro", "12345", "aplicada"},
                                {"documento", "Otro", "123456", "aplicada"},
                                {"documento", "Menú", "nuevo!", "aplicada"}};
  };
  EXPECT_EQ(reparar(h), (documentos_reparar::Cuentas{0, 1, 1}));
  EXPECT_EQ(disco.guardados, (std::map<std::string, std::string>{{"menu.txt", "nuevo!"}}));
  EXPECT_EQ(fila("d").at("ruta"), "/datos/documentos/menu.txt");
  EXPECT_EQ(fila("d").at("estado"), "pending");
  EXPECT_EQ(fila("largo").at("estado"), "failed");
  EXPECT_EQ(fila("largo").at("error"), std::string(documentos_reparar::PERDIDO));
}

TEST_F(DocumentosReparar, MarksALostDocumentOnceAndNeverAnIndexedOne) {
  documento("pendiente", "x.pdf", "pending");
  documento("indexado", "y.pdf", "indexed");
  documento("borrandose", "z.pdf", "pending");
  mundo::escribir(db(), "UPDATE dulvo_documentos SET pending_delete = 1 WHERE id = 'borrandose'");
  // A history that can't be read isn't a failure of the repair: the run goes on as if there were
  // no text to restore, and the pending document is marked lost.
  const documentos_reparar::Historial ilegible =
      [](std::string_view) -> std::expected<std::vector<Version>, std::string> {
    return std::unexpected(std::string("sin historial"));
  };
  EXPECT_EQ(reparar(ilegible), (documentos_reparar::Cuentas{0, 0, 1}));
  EXPECT_EQ(fila("pendiente").at("estado"), "failed");
  EXPECT_EQ(fila("pendiente").at("error"), std::string(documentos_reparar::PERDIDO));
  EXPECT_EQ(fila("indexado").at("estado"), "indexed");
  EXPECT_EQ(fila("borrandose").at("estado"), "pending");
  // On the second run "pendiente" still has a bare name and no file, but it already carries the
  // lost mark, so it is neither counted nor logged again. Without this, each start would report it
  // anew.
  EXPECT_EQ(reparar(), (documentos_reparar::Cuentas{0, 0, 0}));
  EXPECT_EQ(avisos(), 1u);
}

TEST_F(DocumentosReparar, StopsAtTheFirstFailureWithItsOwnText) {
  documento("d", "menu.txt", "pending");
  disco.falla_guardar = "7a: el llavero está cerrado";
  // The offered text has the six letters the row expects, so the repair gets as far as saving.
  // With another length the document would be marked lost and the disk's failure would never come
  // up.
  const documentos_reparar::Historial h = [](std::string_view) -> std::expected<std::vector<Version>, std::string> {
    return std::vector<Version>{{"documento", "Menú", "nuevo!", "preparada"}};
  };
  // The disk's own text comes back with no prefix, and the row keeps its bare name, so a later run
  // can try again.
  EXPECT_EQ(reparar(h), std::unexpected(std::string("7a: el llavero está cerrado")));
  EXPECT_EQ(fila("d").at("ruta"), "menu.txt");
  // With the table gone the query itself fails, and that error does carry a prefix telling which
  // step it came from.
  mundo::escribir(db(), "DROP TABLE dulvo_documentos");
  const auto r = reparar();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("documentos con nombre suelto: ")) << r.error();
}

}  // namespace
