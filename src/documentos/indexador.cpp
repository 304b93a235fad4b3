/*
 * Turns pending document rows into text chunks and vectors, one document per pass, on a detached
 * background thread. A pass first fails rows with no tries left, then claims one document, reads
 * and chunks it, and records either the chunks or the reason there are none; last, it embeds
 * stored chunks that still lack a vector. The time string given to the pass ties these steps
 * together: the claim writes it into updated_at, and the later updates match on it, so a row
 * changed meanwhile is not overwritten. Keychain, readers, OCR and embeddings come in through
 * Piezas, while the loop picks its wait from what the pass reports.
 */
#include "src/documentos/indexador.h"

#include <pthread.h>

#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/filas.h"
#include "base/rutas.h"
#include "base/utf8.h"
#include "src/documentos/chunking.h"
#include "src/documentos/documentos_reparar.h"
#include "src/documentos/embeddings.h"
#include "src/documentos/embeddings_sidecar.h"
#include "src/documentos/indexador_estado.h"
#include "src/documentos/ocr.h"
#include "src/documentos/rag.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/db.h"
#include "src/nucleo/llavero.h"
#include "src/nucleo/salida.h"

namespace indexador {

namespace {

using json = nlohmann::json;

bitacora::Entero entero(std::uint64_t n) { return bitacora::Entero{static_cast<std::int64_t>(n)}; }

// The document a pass claimed.
struct Documento {
  std::string id, nombre, ruta, tipo;
};

// Stores the chunks and seals the document 'indexed', in one transaction, only while the row is still the one this
// pass claimed (still pending, not being deleted, untouched since the claim): a row that the interface retried,
// re-queued or began deleting during a long read must not get the stale text. False when it was left alone.
std::expected<bool, std::string> guardar_trozos(tl_db::DbOwner& db, const Documento& d,
                                                const std::vector<std::string>& trozos, std::string_view ahora) {
  return db.with_conn(
      tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& c) -> std::expected<bool, std::string> {
        const std::string t(ahora);
        // The seal goes before the chunks are touched: when it matches no row, the function leaves
        // with the old chunks intact. The claim wrote `t` into updated_at, so `updated_at = t`
        // holds just until someone else stamps the row; a retry stamped five seconds later makes
        // this update affect 0 rows.
        auto sello =
            tl_db::exec_on(c,
                           "UPDATE dulvo_documentos SET embedding_status = 'indexed', embedding_chunks = ?, "
                           "embedding_completed_at = ?, embedding_error = NULL, updated_at = ? WHERE id = ? AND "
                           "embedding_status = 'pending' AND pending_delete = 0 AND updated_at = ?",
                           json::array({trozos.size(), t, t, d.id, t}));
        if (!sello) return std::unexpected("sellar indexado: " + sello.error());
        if (sello->rowsAffected != 1) return false;
        // A document can be indexed again with fewer chunks than before. Without this delete,
        // going from 10 chunks to 4 would leave the old indexes 4 to 9 beside the new text.
        auto limpio =
            tl_db::exec_on(c, "DELETE FROM dulvo_documento_chunks WHERE documento_id = ?", json::array({d.id}));
        if (!limpio) return std::unexpected("limpiar trozos: " + limpio.error());
        for (std::size_t i = 0; i < trozos.size(); ++i) {
          auto puesto = tl_db::exec_on(c,
                                       "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, "
                                       "created_at) VALUES (?, ?, ?, ?)",
                                       json::array({d.id, i, trozos[i], t}));
          if (!puesto) return std::unexpected("trozo " + std::to_string(i) + ": " + puesto.error());
        }
        return true;
      });
}

// Stores the vectors by position: vectores[i] belongs to ids[i], so both lists must keep the order
// in which the chunks were selected. The first row that fails ends the batch with the chunk's id
// in the message.
std::expected<void, std::string> guardar_vectores(tl_db::DbOwner& db, const std::vector<std::int64_t>& ids,
                                                  const std::vector<std::vector<float>>& vectores,
                                                  std::string_view ahora) {
  return db.with_conn(
      tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& c) -> std::expected<void, std::string> {
        // Bounded by the shorter list: if fewer vectors than chunks arrive, the chunks left over
        // keep no vector and the next pass selects them again.
        for (std::size_t i = 0; i < std::min(ids.size(), vectores.size()); ++i) {
          auto puesto =
              tl_db::exec_on(c,
                             "INSERT OR REPLACE INTO dulvo_documento_vectores (chunk_id, modelo, dim, vector, "
                             "created_at) VALUES (?, ?, ?, ?, ?)",
                             json::array({ids[i], rag::MODELO, rag::DIMENSION,
                                          json::binary(rag::como_blob(vectores[i])), std::string(ahora)}));
          if (!puesto) return std::unexpected("vector del trozo " + std::to_string(ids[i]) + ": " + puesto.error());
        }
        return {};
      });
}

// The current job for the guard's life.
struct EnTrabajo {
  EnTrabajo(std::string_view documento, std::string_view fase) { tomar_trabajo(documento, fase); }
  ~EnTrabajo() { soltar_trabajo(); }
  EnTrabajo(const EnTrabajo&) = delete;
  EnTrabajo& operator=(const EnTrabajo&) = delete;
};

// The claimed document's text, or why there is none: a failure to get its bytes (keychain, sealed file) is worth
// another try.
std::expected<std::string, SinTexto> leer_texto(const Documento& d, const Piezas& piezas) {
  auto bytes = piezas.leer(d.ruta);
  // `definitivo` stays false here, so a locked keychain or an unreadable file costs one try of the
  // cycle and the document goes back to the queue.
  if (!bytes) return std::unexpected(SinTexto{bytes.error()});
  return piezas.extraer(*bytes, d.tipo, d.nombre);
}

// Computes one batch of missing vectors and returns how many it got. Since the join looks for
// vectors of the current MODELO, a change of that constant makes the chunks of indexed documents
// eligible again. With 70 chunks missing, successive passes take 32, 32 and 6, and the one after
// finds none.
std::expected<std::uint64_t, std::string> vectorizar(tl_db::DbOwner& db, std::string_view ahora, const Piezas& piezas) {
  auto filas = db.select(
      "SELECT c.id AS id, c.chunk_text AS texto FROM dulvo_documento_chunks c JOIN dulvo_documentos d ON d.id = "
      "c.documento_id LEFT JOIN dulvo_documento_vectores v ON v.chunk_id = c.id AND v.modelo = ? WHERE "
      "d.embedding_status = 'indexed' AND d.pending_delete = 0 AND v.chunk_id IS NULL ORDER BY c.id ASC LIMIT ?",
      json::array({rag::MODELO, LOTE_VECTORES}));
  if (!filas) return std::unexpected("trozos sin vector: " + filas.error());
  // Comes before the model is looked at: with no chunk waiting, the model is not asked for.
  if (filas->empty()) return 0;
  // A model that is not ready is no failure. It is asked for and the pass reports 0 vectors; the
  // chunks stay without a vector, which is what makes a later pass pick them up.
  if (!piezas.usable()) {
    piezas.pedir_modelo();
    return 0;
  }
  std::vector<std::int64_t> ids;
  std::vector<std::string> textos;
  for (const tl_db::Fila& f : *filas) {
    ids.push_back(filas::entero_de(f, "id"));
    textos.push_back(filas::texto_de(f, "texto"));
  }
  // Declared outside the lambda below, so the beats go on while the vectors are being stored and
  // end when the function returns.
  const auto latido = Latido::nuevo();
  // The lambda limits the job to the computation: `trabajo` is released as soon as the vectors are
  // back, before the store is written.
  auto vectores = [&] {
    const EnTrabajo trabajo("", "vectorizando");
    return piezas.vectorizar(textos);
  }();
  // Nothing has been stored at this point, so the same chunks are selected again on the next pass.
  if (!vectores) return std::unexpected(vectores.error());
  if (auto r = guardar_vectores(db, ids, *vectores, ahora); !r) return std::unexpected(r.error());
  return vectores->size();
}

// Binds each piece to the real keychain, file container, OCR and embeddings. Errors keep the text
// meant for the owner, because marcar_fallo writes it into the document's row.
Piezas armar_piezas() {
  Piezas p;
  p.leer = [](std::string_view ruta) -> std::expected<std::string, std::string> {
    // The key is asked for on each read rather than kept, so a keychain that fails now can answer
    // on the document's next try.
    auto clave = llavero::clave_maestra();
    if (!clave) return std::unexpected("llavero: " + clave.error());
    auto bytes = archivos::leer_con("documentos", ruta, clave->texto);
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
  };
  p.extraer = [](std::string_view bytes, std::string_view tipo,
                 std::string_view nombre) -> std::expected<std::string, SinTexto> {
    auto r = ocr::extraer_con_ocr(tl::data_dir() / "modelos" / "tessdata", ocr::Idioma::Spa, bytes, tipo, nombre);
    if (!r) return std::unexpected(sin_texto_de(r.error()));
    return std::move(r->first.texto);
  };
  p.usable = [] { return embeddings::usable(); };
  p.pedir_modelo = [] { embeddings::asegurar_en_fondo_con(false); };
  p.vectorizar = [](const std::vector<std::string>& textos) { return embeddings::vectores_por_turnos(textos, false); };
  return p;
}

void nombrar_hilo(const char* nombre) { pthread_setname_np(pthread_self(), nombre); }

}  // namespace

// Looks at which side of the variant failed. An OCR failure gives a null `lectura` and is
// therefore not final, even when the OCR ran out of time: it uses up the tries of the cycle like
// any other.
SinTexto sin_texto_de(const ocr::FalloTexto& fallo) {
  const auto* lectura = std::get_if<extraccion::Fallo>(&fallo.fallo);
  const bool definitivo =
      lectura && (lectura->tipo == extraccion::Fallo::Tipo::Lento || lectura->tipo == extraccion::Fallo::Tipo::Bomba);
  return SinTexto{fallo.motivo(), definitivo};
}

const Piezas& piezas_del_programa() {
  // Built on the first call; the language makes that initialisation happen once even when several
  // threads arrive together.
  static const Piezas piezas = armar_piezas();
  return piezas;
}

std::expected<bool, std::string> marcar_fallo(tl_db::DbOwner& db, std::string_view id, std::string_view motivo,
                                              std::string_view ahora, bool definitivo) {
  // The claim has already counted this try. The fourth failure finds 4 >= 5 false and leaves the
  // row 'pending'; the fifth finds 5 >= 5 true and sets 'failed'. `definitivo` goes in as 1 and
  // skips the count. The conditions on status, pending_delete and updated_at are those of
  // guardar_trozos, so success and failure lose to an outside change in the same way.
  auto r = db.execute(
      "UPDATE dulvo_documentos SET embedding_status = CASE WHEN ? OR embedding_intentos_ciclo >= ? THEN 'failed' "
      "ELSE 'pending' END, embedding_error = ?, updated_at = ? WHERE id = ? AND embedding_status = 'pending' AND "
      "pending_delete = 0 AND updated_at = ?",
      json::array({definitivo ? 1 : 0, INTENTOS_POR_CICLO, utf8::cortar(motivo, ERROR_MAX), std::string(ahora),
                   std::string(id), std::string(ahora)}));
  if (!r) return std::unexpected("marcar fallo: " + r.error());
  return r->rowsAffected == 1;
}

std::expected<Resumen, std::string> pasada(tl_db::DbOwner& db, std::string_view ahora) {
  return pasada_con(db, ahora, piezas_del_programa());
}

// Runs reconciliation, one document and one vector batch, in that order. A store error ends the
// pass at once: what earlier steps wrote stays, but their counts are lost with the Resumen.
std::expected<Resumen, std::string> pasada_con(tl_db::DbOwner& db, std::string_view ahora, const Piezas& piezas) {
  const std::string t(ahora);
  Resumen r;
  // A process that dies during a fifth try leaves the row 'pending' with its counter at 5. The
  // select below asks for fewer than 5 and would pass over it for ever, so such rows are failed
  // here. The reason of an earlier try is kept; AGOTADO stands in when it is null or blank.
  auto agotados = db.execute(
      "UPDATE dulvo_documentos SET embedding_status = 'failed', embedding_error = "
      "COALESCE(NULLIF(TRIM(embedding_error), ''), ?), updated_at = ? WHERE embedding_status = 'pending' AND "
      "pending_delete = 0 AND embedding_intentos_ciclo >= ?",
      json::array({AGOTADO, t, INTENTOS_POR_CICLO}));
  if (!agotados) return std::unexpected("reconciliar pendientes agotados: " + agotados.error());
  if (agotados->rowsAffected > 0) {
    r.reconciliados = static_cast<std::uint64_t>(agotados->rowsAffected);
    bitacora::evento(bitacora::Nivel::Aviso, "documentos_agotados_reconciliados", {{"filas", entero(r.reconciliados)}});
  }

  // Fewest tries of the cycle first, then the oldest: a document that just failed goes behind the ones uploaded
  // after it instead of being read again before them.
  auto pendientes = db.select(
      "SELECT id, name, local_path, mime_type FROM dulvo_documentos WHERE embedding_status = 'pending' AND "
      "pending_delete = 0 AND embedding_intentos_ciclo < ? ORDER BY embedding_intentos_ciclo ASC, created_at ASC "
      "LIMIT 1",
      json::array({INTENTOS_POR_CICLO}));
  if (!pendientes) return std::unexpected("documentos pendientes: " + pendientes.error());
  if (!pendientes->empty()) {
    const tl_db::Fila& f = pendientes->front();
    const Documento d{filas::texto_de(f, "id"), filas::texto_de(f, "name"), filas::texto_de(f, "local_path"),
                      filas::texto_de(f, "mime_type")};
    // The try is counted before the file is opened, so a document that brings the process down
    // still spends one and cannot do so without end. Writing `t` into updated_at is what the later
    // updates recognise the claim by.
    auto claim = db.execute(
        "UPDATE dulvo_documentos SET embedding_attempt_count = embedding_attempt_count + 1, embedding_intentos_ciclo "
        "= embedding_intentos_ciclo + 1, embedding_attempted_at = ?, updated_at = ? WHERE id = ? AND "
        "embedding_status = 'pending'",
        json::array({t, t, d.id}));
    if (!claim) return std::unexpected("claim del documento: " + claim.error());
    // Zero rows means the document stopped being 'pending' between the select and the claim; the
    // pass leaves it and goes on to the vectors.
    if (claim->rowsAffected == 1) {
      auto latido = Latido::nuevo();
      // Starts as a failure because the type has no empty state, and lives outside the block
      // because the result is used after the job is released.
      std::expected<std::string, SinTexto> texto = std::unexpected(SinTexto{});
      std::vector<std::string> trozos;
      {
        // The document is the current job from its claim until its chunks are made, however the reading ends.
        const EnTrabajo trabajo(d.nombre, "leyendo");
        texto = leer_texto(d, piezas);
        if (texto) trozos = chunking::partir(*texto);
      }
      bool terminado = false;
      // Three outcomes: no text, text that yields no chunk, and chunks to store. Each sets
      // `terminado` from whether the row was still the claimed one; a store error returns instead
      // and leaves the row 'pending' with its try spent.
      if (!texto) {
        auto m = marcar_fallo(db, d.id, texto.error().motivo, t, texto.error().definitivo);
        if (!m) return std::unexpected(m.error());
        terminado = *m;
      } else if (trozos.empty()) {
        // Uses the default `definitivo = false`: a document without useful text is read again
        // until its tries run out.
        auto m = marcar_fallo(db, d.id, SIN_TEXTO, t);
        if (!m) return std::unexpected(m.error());
        terminado = *m;
      } else {
        auto g = guardar_trozos(db, d, trozos, t);
        if (!g) return std::unexpected(g.error());
        terminado = *g;
        if (terminado) r.trozos = trozos.size();
      }
      // Stops the beats now instead of at the end of the block; the release waits for the thread
      // and beats a last time.
      latido.reset();
      // Covers recorded failures too. There r.trozos is still 0, which tells them apart in the
      // log, as a stored document has at least one chunk.
      if (terminado) {
        r.documentos = 1;
        bitacora::evento(bitacora::Nivel::Info, "documento_indexado",
                         {{"documento", bitacora::Texto{d.id}}, {"trozos", entero(r.trozos)}});
      }
    }
  }

  // Runs even when no document was claimed, and after the storing, so chunks written a moment ago
  // can get their vectors in the same pass if the batch reaches them.
  auto vectores = vectorizar(db, t, piezas);
  if (!vectores) return std::unexpected(vectores.error());
  r.vectores = *vectores;
  return r;
}

void bucle(std::shared_ptr<tl_db::DbOwner> db) {
  bucle_mientras(*db, [] { return true; });
}

// Repairs paths once, then alternates passes and waits. `seguir` is asked after the wait, so at
// least one pass runs whatever it answers.
void bucle_mientras(tl_db::DbOwner& db, const std::function<bool()>& seguir) {
  // Beats before the repair, so the status already shows the indexer alive while the paths are
  // being fixed.
  latir();
  // Without the store's clock the repair is skipped and logged, and so is a repair that fails;
  // neither keeps the loop from starting.
  if (auto ahora = salida::reloj_mas(db, "now", 0); !ahora) {
    bitacora::evento(bitacora::Nivel::Aviso, "documentos_ruta_sin_reparar",
                     {{"motivo", bitacora::Texto{ahora.error()}}});
  } else {
    documentos_reparar::DiscoReal disco;
    if (auto r = documentos_reparar::reparar(db, disco, *ahora); !r) {
      bitacora::evento(bitacora::Nivel::Aviso, "documentos_ruta_sin_reparar", {{"motivo", bitacora::Texto{r.error()}}});
    }
  }
  do {
    // Read before the pass, not after it: a document uploaded while the pass runs then counts as a
    // change since `visto`, instead of going unnoticed for a whole wait.
    const std::uint64_t visto = db.revision_cambios();
    std::expected<Resumen, std::string> r = std::unexpected(std::string());
    try {
      auto ahora = salida::reloj_mas(db, "now", 0);
      r = ahora ? pasada(db, *ahora) : std::unexpected(ahora.error());
    } catch (...) {
      // A pass that throws is a failed pass; the thread lives on.
      r = std::unexpected(bitacora::panico(std::current_exception()));
    }
    // Failure is the default wait, 15 s. A pass that did something is followed after 250 ms, which
    // drains a queue quickly, and an idle one after 30 s. A single reconciled row is enough to
    // count as work.
    std::chrono::milliseconds espera = TRAS_FALLO;
    if (!r) {
      bitacora::evento(bitacora::Nivel::Aviso, "indexador_falla", {{"motivo", bitacora::Texto{r.error()}}});
    } else {
      espera = r->documentos + r->trozos + r->vectores + r->reconciliados > 0 ? TRAS_TRABAJO : TRAS_NADA;
    }
    // Marks the end of the pass. There are no beats from here during the wait, so an idle indexer
    // can show a beat up to about 30 s old.
    latir();
    db.esperar_cambios(visto, espera);
  } while (seguir());
}

void arrancar(std::shared_ptr<tl_db::DbOwner> db) {
  static std::mutex mutex;
  static bool encendido = false;
  const std::lock_guard lock(mutex);
  // The flag is set further down, after the thread exists; a creation that throws leaves it false,
  // which is what lets a later call try again.
  if (encendido) return;
  try {
    // The thread keeps its own shared_ptr, so the store's owner lives as long as the loop does. It
    // is detached: nothing joins it.
    std::thread([db = std::move(db)] {
      nombrar_hilo("tl-indexador");
      bucle(db);
    }).detach();
    encendido = true;
  } catch (const std::system_error& e) {
    bitacora::evento(bitacora::Nivel::Aviso, "indexador_no_arranca", {{"motivo", bitacora::Texto{e.what()}}});
  }
}

void arrancar_desde_setup(despacho::App& app) {
  // Holds `app` by reference in a detached thread, so `app` must outlive the wait for the store.
  std::thread([&app] {
    const auto carpeta = embeddings::carpeta_modelo();
    // The answer is not needed here: certifying early spares the first query the digest of the model's files.
    for (std::size_t i = 0; i < 3; ++i) {
      // Stops at the first file that is not certified, leaving the later ones unchecked.
      if (!embeddings::certificado(carpeta, i)) break;
    }
    for (;;) {
      // Stands as the reason when the application has no store state yet; if the state exists but
      // gives no owner, its own error replaces it.
      std::string motivo = "sin estado de base";
      if (db::EstadoDb* estado = app.estado<db::EstadoDb>()) {
        auto owner = db::owner(*estado);
        if (owner) {
          arrancar(*owner);
          return;
        }
        motivo = owner.error();
      }
      bitacora::evento(bitacora::Nivel::Aviso, "indexador_sin_base", {{"motivo", bitacora::Texto{motivo}}});
      std::this_thread::sleep_for(ESPERA_DE_BASE);
    }
  }).detach();
}

}  // namespace indexador
