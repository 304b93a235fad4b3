// The context read and the prompt budget of one reply turn on a large conversation: 5,000 messages and 400,000
// characters of document chunks in a real encrypted store at the interface's schema. The read runs in one
// transaction, so its time is the time the store's write lease is held (reported as "lease_ms"); the same three
// SELECTs through the Debian sqlite3 CLI on a plain copy of the store give the baseline. Also the prompt assembly
// at the loose and the tight rung, and the episode scan of a long run of spaced digits.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "bench/sqlite3_cli.h"
#include "src/respuesta/armado.h"
#include "src/respuesta/contexto.h"
#include "src/respuesta/episodio.h"
#include "tests/apoyo/esquema.h"
#include "tests/respuesta/charla.h"

namespace {

using nlohmann::json;

constexpr int MENSAJES = 5'000;
constexpr int DOCUMENTOS = 10;
constexpr int TROZOS_POR_DOCUMENTO = 40;
constexpr std::size_t LARGO_TROZO = 1'000;  // 400,000 characters in all
constexpr std::string_view AHORA = "2026-12-16T10:00:00.000Z";

void escribir_en(tl_db::Conexion& c, std::string_view sql, const json& params) {
  auto r = tl_db::exec_on(c, sql, params);
  if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error());
}

struct Datos {
  Datos() {
    tl_db::DbOwner& db = store.db();
    charla::preparar(db);
    auto hecho = db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& c) {
      for (int i = 1; i <= MENSAJES; ++i) {
        escribir_en(
            c,
            "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, "
            "content, orden, created_at, updated_at) VALUES (?, ?, ?, ?, 'sent', 'text', ?, ?, ?, ?)",
            json::array({charla::id_de(i), charla::CONVERSACION, charla::AGENTE, i % 2 == 0 ? "outbound" : "inbound",
                         "Mensaje " + std::to_string(i) + ": ¿tienen envío a Heredia? mi correo es c" +
                             std::to_string(i) + "@mail.com",
                         i, charla::hora_de(i), charla::hora_de(i)}));
      }
      for (int d = 0; d < DOCUMENTOS; ++d) {
        const std::string id = "doc-" + std::to_string(d);
        escribir_en(
            c,
            "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, "
            "embedding_status, embedding_chunks, created_at, updated_at) VALUES (?, ?, ?, '/docs/d', "
            "'text/plain', 10, 'indexed', ?, ?, ?)",
            json::array({id, charla::AGENTE, "Documento " + std::to_string(d), TROZOS_POR_DOCUMENTO, AHORA, AHORA}));
        for (int t = 0; t < TROZOS_POR_DOCUMENTO; ++t) {
          escribir_en(c,
                      "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) "
                      "VALUES (?, ?, ?, ?)",
                      json::array({id, t, std::string(LARGO_TROZO, 'a' + static_cast<char>(t % 26)), AHORA}));
        }
      }
      return std::expected<void, std::string>();
    });
    if (!hecho) throw std::runtime_error(hecho.error());
    // A plain copy for the CLI, exported from the encrypted file.
    plano = store.carpeta() / "plano.db";
    sqlite3* raw = nullptr;
    sqlite3_open(store.ruta().c_str(), &raw);
    const std::string sql = "PRAGMA key = \"" + std::string(prueba::CLAVE_DE_PRUEBA) + "\"; ATTACH DATABASE '" +
                            plano.string() + "' AS plano KEY ''; SELECT sqlcipher_export('plano'); DETACH plano;";
    char* error = nullptr;
    if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      throw std::runtime_error(std::string("exportar: ") + (error ? error : "?"));
    }
    sqlite3_close(raw);
  }
  prueba::StoreTemporal store;
  std::filesystem::path plano;
};

Datos& datos() {
  static Datos d;
  return d;
}

std::expected<presupuesto::DelContexto, std::string> leer(tl_db::DbOwner& db) {
  return presupuesto::leer_con_consulta(db, charla::AGENTE, charla::CONVERSACION, "Orvia",
                                        presupuesto::TOPES_MODO_NUEVO, AHORA, "", std::nullopt);
}

// The whole read, the lease held from BEGIN IMMEDIATE to COMMIT; with `plegar` the stored summary is removed before
// each read so that every read folds the 4,970 messages outside the window again and writes the row.
void leer_contexto(benchmark::State& state, bool plegar) {
  auto& d = datos();
  tl_db::DbOwner& db = d.store.db();
  double lease_ms = 0;
  for (auto _ : state) {
    if (plegar) {
      state.PauseTiming();
      (void)db.execute("DELETE FROM dulvo_contexto_resumen", json::array());
      state.ResumeTiming();
    }
    const auto antes = std::chrono::steady_clock::now();
    auto r = leer(db);
    lease_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - antes).count();
    if (!r || r->historial.size() != MENSAJES || !r->resumen) state.SkipWithError("lectura");
    benchmark::DoNotOptimize(r);
  }
  state.counters["lease_ms"] = lease_ms;
}
void BM_LeerContexto(benchmark::State& state) { leer_contexto(state, false); }
void BM_LeerContextoPlegando(benchmark::State& state) { leer_contexto(state, true); }
BENCHMARK(BM_LeerContexto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeerContextoPlegando)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same three SELECTs through the CLI as a child process, its whole JSON output read through a pipe.
void BM_Sqlite3CliMismasConsultas(benchmark::State& state) {
  auto& d = datos();
  const std::string ruta = d.plano.string();
  const std::string consultas =
      "SELECT id, orden, direction, content, created_at FROM dulvo_mensajes WHERE conversacion_id = 'c-1' AND "
      "agente_id = 'ag-1' ORDER BY orden;"
      "SELECT resumen, turnos, hasta_mensaje_id, hasta_created_at FROM dulvo_contexto_resumen WHERE "
      "conversacion_id = 'c-1' AND agente_id = 'ag-1';"
      "SELECT c.id AS id, c.chunk_index AS indice, c.chunk_text AS texto, d.name AS documento FROM "
      "dulvo_documento_chunks c JOIN dulvo_documentos d ON d.id = c.documento_id WHERE d.agente_id = 'ag-1' AND "
      "d.embedding_status = 'indexed' AND d.pending_delete = 0 ORDER BY d.created_at, d.id, c.chunk_index LIMIT 8;";
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto n = banco::sqlite3_json(ruta, consultas);
    if (!n) {
      state.SkipWithError("sqlite3 CLI no encontrado");
      break;
    }
    bytes = *n;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Sqlite3CliMismasConsultas)->Unit(benchmark::kMillisecond)->UseRealTime();

// The prompt of that context at one rung.
void armar(benchmark::State& state, presupuesto::Peldano peldano) {
  auto& d = datos();
  auto r = leer(d.store.db());
  if (!r) {
    state.SkipWithError("lectura");
    return;
  }
  persona::Persona p;
  p.name = "Orvia";
  p.context = std::string(20'000, 'c');
  p.primer_contacto = false;
  const std::vector<presupuesto::EnRafaga> mensajes = {{1, json{{"message", {{"conversation", "hola"}}}}, "hola"}};
  const presupuesto::Entrada e{p, r->historial, r->documentos, mensajes, r->resumen};
  std::uint64_t chars = 0;
  for (auto _ : state) {
    const presupuesto::Armado a = presupuesto::armar(e, presupuesto::TOPES_MODO_NUEVO, peldano);
    chars = a.chars;
    benchmark::DoNotOptimize(a.texto.data());
  }
  state.counters["chars"] = static_cast<double>(chars);
}
void BM_ArmarCompleto(benchmark::State& state) { armar(state, presupuesto::Peldano::completo); }
void BM_ArmarApretado(benchmark::State& state) { armar(state, presupuesto::Peldano::apretado); }
BENCHMARK(BM_ArmarCompleto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArmarApretado)->Unit(benchmark::kMillisecond)->UseRealTime();

// A customer message of 20,000 characters of spaced digits: every start inside the run fails but the last ones.
void BM_EpisodioCifrasEspaciadas(benchmark::State& state) {
  std::string texto;
  for (int i = 0; i < 10'000; ++i) texto += "1 ";
  const std::vector<episodio::Turno> turnos = {{false, texto}};
  for (auto _ : state) benchmark::DoNotOptimize(episodio::extraer_de(turnos));
}
BENCHMARK(BM_EpisodioCifrasEspaciadas)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
