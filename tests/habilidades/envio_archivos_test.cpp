// Sending an agent's files: verified copies into "medios" (against a scripted disk and against the real sealed
// containers), the file messages and outbox rows written with the reply, and which copies are deleted afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "base/hex.h"
#include "src/cola/asentar.h"
#include "src/cola/textos.h"
#include "src/habilidades/archivos_agente.h"
#include "src/salida/outbox.h"
#include "tests/cola/mundo_cola.h"

namespace {

using archivos_agente::ArchivoAgente;
using archivos_agente::Copia;
using nlohmann::json;

// Passed as the time of settlement and expected back as created_at on the reply and on both file
// messages.
const std::string AHORA_ENVIO = "2026-12-16T08:00:00.000Z";

archivos::Bytes bytes_archivo(std::string_view s) { return archivos::Bytes(s.begin(), s.end()); }

// A disk of scripted files: reads answer the file of the path or its failure, copies are kept by path, deletions are
// recorded.
struct DiscoFalso final : archivos_agente::Disco {
  // A path can hold bytes or an error, which lets a test replace a good file with altered bytes or
  // a failed read after its record was made.
  std::map<std::string, std::expected<archivos::Bytes, std::string>> enviables;
  std::map<std::string, archivos::Bytes> medios;
  // Deletions are kept in call order, including paths that were not stored, so the tests can check
  // both which copies went and in what order.
  std::vector<std::string> borrados;
  // While this is set, each attempt to store a copy fails with its text and nothing is kept.
  std::optional<std::string> falla_al_guardar;

  std::expected<archivos::Bytes, std::string> leer(const std::string& ruta) override {
    const auto it = enviables.find(ruta);
    if (it == enviables.end()) return std::unexpected("No such file or directory");
    return it->second;
  }
  std::expected<std::string, std::string> guardar_medio(const std::string& nombre,
                                                        const archivos::Bytes& datos) override {
    if (falla_al_guardar) return std::unexpected(*falla_al_guardar);
    const std::string ruta = "/datos/medios/" + nombre;
    medios[ruta] = datos;
    return ruta;
  }
  void borrar_medio(const std::string& ruta) override {
    borrados.push_back(ruta);
    medios.erase(ruta);
  }
};

// Puts a file on the disk and returns a record whose size and SHA-256 agree with its bytes. Tests
// that need a mismatch change the disk afterwards and leave the record alone.
ArchivoAgente subido(DiscoFalso& disco, std::string id, std::string nombre, std::string mime, std::string_view datos) {
  // The path is built before id is moved into the record below.
  const std::string ruta = "/datos/enviables/" + id;
  disco.enviables[ruta] = bytes_archivo(datos);
  return ArchivoAgente{
      std::move(id),     std::move(nombre), "", ruta, std::move(mime), static_cast<std::int64_t>(datos.size()),
      hex::sha256(datos)};
}

// The store holds conversation c1 with one event, e1, waiting for an answer, and copies live on
// the scripted disk.
class EnvioDeArchivos : public prueba_cola::MundoCola {
 protected:
  void SetUp() override {
    MundoCola::SetUp();
    conversacion("c1");
    evento({.id = "e1"});
  }
  // The snapshot says what the answer was based on: the chat, the events it had seen and the
  // control version. A settlement is refused when the events no longer agree, so filas_ must list
  // all that a test has added.
  cola::Foto foto() { return cola::Foto{prueba_cola::jid_de("c1"), filas_, 0}; }
  std::int64_t cuenta(const std::string& sql) { return columna(sql, json::array()).get<std::int64_t>(); }

  // Two copies ready to go: a PDF and a PNG.
  std::vector<Copia> dos_copias(const std::string& sufijo = "") {
    // The suffix changes ids and contents, so a second pair differs from the first. The upper-case
    // "PDF" in the type checks that the type is evened out.
    auto pdf = subido(disco_, "f1" + sufijo, "Lista de precios", "application/PDF", "%PDF-1.7 precios" + sufijo);
    auto png = subido(disco_, "f2" + sufijo, "logo", "image/png", "\x89PNG logo" + sufijo);
    return archivos_agente::preparar(disco_, {pdf, png});
  }
  // The disk goes along because the settlement itself deletes the copies that end up belonging to
  // no queued message.
  std::expected<std::string, std::string> asentar(const std::string& turno, const std::vector<Copia>& copias) {
    return cola::asentar_con_archivos(db(), "A", "c1", "Acá va.", turno, AHORA_ENVIO, foto(), std::nullopt, copias, {},
                                      disco_);
  }

  DiscoFalso disco_;
  std::vector<std::string> filas_ = {"e1"};
};

TEST_F(EnvioDeArchivos, EachVerifiedFileIsCopiedUnderAFreshMessageIdAndATamperedOneIsLoggedAndLeftOut) {
  auto pdf = subido(disco_, "f1", "Lista de precios", "Application/PDF", "%PDF-1.7 lista");
  auto alterado = subido(disco_, "f2", "Menú", "application/pdf", "%PDF menu");
  // The altered text is as long as the original, 9 bytes, so the size still agrees and only the
  // hash can reveal the change.
  disco_.enviables[alterado.local_path] = bytes_archivo("%PDF menU");
  auto fuera = subido(disco_, "f3", "fuera", "image/png", "png");
  disco_.enviables[fuera.local_path] = std::unexpected("ruta fuera del contenedor enviables: /etc/passwd");
  auto jpg = subido(disco_, "f4", "foto.jpeg", "image/jpeg", "jpg");

  // The limit counts files handled, not files copied: the second and third fail, yet the fourth,
  // which is intact, does not take their place.
  const auto copias = archivos_agente::preparar(disco_, {pdf, alterado, fuera, jpg});
  ASSERT_EQ(copias.size(), 1u) << "only the first three files are handled";
  const Copia& c = copias[0];
  // The length is the 4 characters of "msg_" plus 24 hex digits.
  ASSERT_EQ(c.mensaje_id.size(), 28u);
  EXPECT_TRUE(c.mensaje_id.starts_with("msg_"));
  EXPECT_EQ(c.mensaje_id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << c.mensaje_id;
  EXPECT_EQ(c.ruta, "/datos/medios/" + c.mensaje_id + ".pdf");
  EXPECT_EQ(disco_.medios.at(c.ruta), bytes_archivo("%PDF-1.7 lista"));
  // The type is lower-cased, and the name gains the ".pdf" it lacked. The size is that of
  // "%PDF-1.7 lista", 14 bytes.
  EXPECT_EQ(c, (Copia{c.mensaje_id, c.ruta, "application/pdf", pdf.sha256, "Lista de precios.pdf", 14, true}));

  // One entry for the wrong hash and one for the failed read; the file past the limit leaves none.
  EXPECT_EQ(veces("archivo_del_agente_no_sale"), 2u);
  const std::string log = bitacora();
  // The log masks both fields by their key, the same way every time.
  const auto campos = [](std::string_view archivo, std::string_view motivo) {
    return "archivo=" + bitacora::tapado("pii", archivo) + " motivo=" + bitacora::tapado("pii", motivo);
  };
  EXPECT_TRUE(log.contains(campos("f2", archivos_agente::HUELLA_DISTINTA))) << log;
  EXPECT_TRUE(log.contains(campos("f3", "ruta fuera del contenedor enviables: /etc/passwd"))) << log;

  // A failed write is treated like a failed check: the file is left out and logged, and preparar()
  // still returns normally.
  disco_.falla_al_guardar = "no se pudo mover";
  EXPECT_TRUE(archivos_agente::preparar(disco_, {pdf}).empty());
  EXPECT_EQ(veces("archivo_del_agente_no_sale"), 3u);
  EXPECT_TRUE(archivos_agente::preparar(disco_, {jpg}).empty());
  // The disk works again. The same file sent twice must give two copies, because copies are
  // deleted by path and a shared one would vanish for both messages.
  disco_.falla_al_guardar.reset();
  const auto dos = archivos_agente::preparar(disco_, {pdf, pdf});
  ASSERT_EQ(dos.size(), 2u);
  EXPECT_NE(dos[0].mensaje_id, dos[1].mensaje_id) << "every copy owns its own file";
}

TEST_F(EnvioDeArchivos, FilesFollowTheReplyInOrderWithTheirMetadataKeysAndTheRepliesControlVersion) {
  // The conversation and the snapshot below both carry version 4, and the three outbox rows must
  // repeat it as control_seq.
  mundo::escribir(db(), "UPDATE dulvo_conversaciones SET automatic_seq = 4 WHERE id = 'c1'");
  const auto copias = dos_copias();
  ASSERT_EQ(copias.size(), 2u);
  const auto respuesta =
      cola::asentar_con_archivos(db(), "A", "c1", "Acá va.", "t_1", AHORA_ENVIO,
                                 cola::Foto{prueba_cola::jid_de("c1"), {"e1"}, 4}, std::nullopt, copias, {}, disco_);
  ASSERT_TRUE(respuesta) << respuesta.error();
  EXPECT_TRUE(disco_.borrados.empty());

  // The join keeps only messages that have an outbox row, so three results show that the reply and
  // both files were queued.
  const auto filas = mundo::leer(db(),
                                 "SELECT m.id, m.message_type, m.content, m.media_path, m.media_mime, m.media_size, "
                                 "m.media_sha256, m.metadata, m.orden, m.status, m.automatic, m.created_at, "
                                 "o.idempotency_key, o.control_seq, o.estado FROM dulvo_mensajes m "
                                 "JOIN dulvo_outbox o ON o.mensaje_id = m.id ORDER BY m.orden");
  ASSERT_EQ(filas.size(), 3u);
  // The settlement answers with the id of the reply's message, not with those of the files.
  EXPECT_EQ(filas[0]["id"], *respuesta);
  EXPECT_EQ(filas[0]["orden"], 1);
  const json& pdf = filas[1];
  EXPECT_EQ(pdf["id"], copias[0].mensaje_id);
  EXPECT_EQ(pdf["message_type"], "document");
  EXPECT_EQ(pdf["content"], "Lista de precios.pdf");
  EXPECT_EQ(pdf["media_path"], copias[0].ruta);
  EXPECT_EQ(pdf["media_mime"], "application/pdf");
  EXPECT_EQ(pdf["media_size"], copias[0].tamano);
  EXPECT_EQ(pdf["media_sha256"], copias[0].sha256);
  // The metadata are compared as text, so key order counts. A document carries its file name and
  // type; the image further down carries only the mark and has empty content.
  EXPECT_EQ(
      pdf["metadata"],
      R"({"archivo_del_agente":true,"media":{"file_name":"Lista de precios.pdf","mime_type":"application/pdf"}})");
  EXPECT_EQ(pdf["orden"], 2);
  // The key is built from the turn plus "#archivo" and the file's position, counted from 1. It
  // does not depend on the random message id, so a repeated turn gives the same keys.
  EXPECT_EQ(pdf["idempotency_key"], salida::clave_intento("baileys", "c1", "t_1#archivo1"));
  const json& png = filas[2];
  EXPECT_EQ(png["message_type"], "image");
  EXPECT_EQ(png["content"], "");
  EXPECT_EQ(png["metadata"], R"({"archivo_del_agente":true})");
  EXPECT_EQ(png["orden"], 3);
  EXPECT_EQ(png["idempotency_key"], salida::clave_intento("baileys", "c1", "t_1#archivo2"));
  for (const json& f : filas) {
    EXPECT_EQ(f["control_seq"], 4) << f;
    EXPECT_EQ(f["estado"], "pending");
    EXPECT_EQ(f["status"], "pending");
    EXPECT_EQ(f["automatic"], 1);
    EXPECT_EQ(f["created_at"], AHORA_ENVIO);
  }
}

TEST_F(EnvioDeArchivos, SettlingTheSameTurnAgainQueuesNothingAndDeletesItsNewCopies) {
  // The first settlement queues three rows, the reply and two files, and its copies must outlive
  // everything below.
  const auto primeras = dos_copias();
  ASSERT_TRUE(asentar("t_1", primeras));
  const auto segundas = dos_copias("b");
  // The turn is already settled, so the call succeeds without queuing. The new copies belong to no
  // message and are deleted, in the order they were made.
  const auto otra = asentar("t_1", segundas);
  ASSERT_TRUE(otra) << otra.error();
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox"), 3);
  EXPECT_EQ(disco_.borrados, (std::vector<std::string>{segundas[0].ruta, segundas[1].ruta}));
  EXPECT_EQ(disco_.medios.size(), 2u);
  EXPECT_TRUE(disco_.medios.contains(primeras[0].ruta) && disco_.medios.contains(primeras[1].ruta));

  // Straight into the transaction: a second settlement of the same copies writes nothing and answers none.
  const auto dentro = db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
    // The keys of the turn must be recognised before the messages are inserted, since these ids
    // are already taken and a taken id is an error, as the rollback test shows.
    return archivos_agente::asentar_en(tx, "A", "c1", "t_1", *otra, AHORA_ENVIO, primeras);
  });
  ASSERT_TRUE(dentro) << dentro.error();
  EXPECT_TRUE(dentro->empty());
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_mensajes"), 3);
}

TEST_F(EnvioDeArchivos, AfterACommitOnlyTheCopiesThatWereNotQueuedAreDeleted) {
  // The first file of turn t_9 went out before (its outbox row survived); the reply and the second file did not.
  mundo::mensaje(db(), {.id = "msg_antes", .conversacion_id = "c1", .agente_id = "A"});
  // The outbox row carries the key that the first file of t_9 would get, so that file is seen as
  // queued already while the reply and the second file are new.
  mundo::escribir(
      db(),
      "INSERT INTO dulvo_outbox (id, conversacion_id, agente_id, mensaje_id, idempotency_key, estado, "
      "attempts, created_at, updated_at) VALUES ('ob_antes', 'c1', 'A', 'msg_antes', ?, 'pending', 0, ?, ?)",
      json::array({salida::clave_intento("baileys", "c1", "t_9#archivo1"), AHORA_ENVIO, AHORA_ENVIO}));
  const auto copias = dos_copias();
  const auto r = asentar("t_9", copias);
  ASSERT_TRUE(r) << r.error();
  // The second copy is the file of a queued message: deleting it would lose the file that is about to go.
  EXPECT_EQ(disco_.borrados, (std::vector<std::string>{copias[0].ruta}));
  // Only the second file got a message. The planted one, "msg_antes", has no media path and is not
  // counted.
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_mensajes WHERE media_path IS NOT NULL"), 1);
  EXPECT_EQ(columna("SELECT media_path FROM dulvo_mensajes WHERE id = ?", json::array({copias[1].mensaje_id})),
            copias[1].ruta);
  EXPECT_TRUE(disco_.medios.contains(copias[1].ruta));
}

TEST_F(EnvioDeArchivos, ASettlementThatRollsBackLeavesNoCopyAndNoRow) {
  // Refused by a barrier: the customer wrote again while the answer was made.
  evento({.id = "e2"});
  const auto copias = dos_copias();
  // The snapshot still lists only e1, so the second event makes the settlement refuse. Both copies
  // already exist by then and must be removed.
  const auto r = asentar("t_1", copias);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), cola::textos::RAFAGA_CRECIO);
  EXPECT_TRUE(disco_.medios.empty());
  EXPECT_EQ(disco_.borrados.size(), 2u);
  // The snapshot now agrees with the store, so the next attempt passes that barrier and reaches
  // the insert that is meant to fail.
  filas_ = {"e1", "e2"};

  // A file message that cannot be written: its id is taken. The reply is not settled either.
  auto chocan = dos_copias("c");
  // The id of the second file is taken, not the first, so the reply and the first file have rows
  // to roll back when the insert fails.
  mundo::mensaje(db(), {.id = chocan[1].mensaje_id, .conversacion_id = "c1", .agente_id = "A", .orden = 1});
  const auto fallido = asentar("t_2", chocan);
  ASSERT_FALSE(fallido);
  EXPECT_TRUE(fallido.error().starts_with("mensaje del archivo: ")) << fallido.error();
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox"), 0);
  // The one message left is the planted one; nothing of the reply or the first file stayed.
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_mensajes"), 1);
  EXPECT_TRUE(disco_.medios.empty());
}

// The settlement must write the version only where the column exists; naming it in the insert
// regardless would fail here and take the reply down too.
TEST_F(EnvioDeArchivos, OnAStoreWithoutTheControlColumnTheFileStillGoes) {
  mundo::escribir(db(), "ALTER TABLE dulvo_outbox DROP COLUMN control_seq");
  const auto r = asentar("t_1", dos_copias());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox"), 3);
  EXPECT_TRUE(disco_.borrados.empty());
}

// The real containers under a fixed key, in a temporary data directory.
class DiscoDeContenedores : public ::testing::Test {
 protected:
  prueba::HogarTemporal hogar_;
  const std::string clave_ = std::string(64, '7');
  // The disk gets its key from a function instead of a value, so a failure to obtain the key can
  // be tested as well, at the end of the next test.
  archivos_agente::DiscoReal disco_{[this] { return std::expected<std::string, std::string>(clave_); }};
};

TEST_F(DiscoDeContenedores, ReadsSealedFilesOfEnviablesOnlyAndCopiesIntoMedios) {
  const auto ruta = archivos::guardar_con("enviables", "f1.pdf", "%PDF-1.7", clave_);
  ASSERT_TRUE(ruta) << ruta.error();
  auto leido = disco_.leer(*ruta);
  ASSERT_TRUE(leido) << leido.error();
  EXPECT_EQ(*leido, bytes_archivo("%PDF-1.7"));

  // Same name, same bytes and same key as before, so the refusal rests on the container alone.
  const auto en_fotos = archivos::guardar_con("fotos", "f1.pdf", "%PDF-1.7", clave_);
  ASSERT_TRUE(en_fotos);
  EXPECT_EQ(disco_.leer(*en_fotos).error(), "ruta fuera del contenedor enviables: " + *en_fotos);
  EXPECT_FALSE(disco_.leer((hogar_.datos() / "enviables" / "no-esta.pdf").string()));
  // Sealed for another container: copied into enviables under its own name, it does not open there.
  const auto ajeno = hogar_.datos() / "enviables" / "ajeno.pdf";
  // Name and key agree with what the read in enviables expects, which leaves the container as the
  // only difference and shows that the seal is tied to it.
  const auto en_fotos_ajeno = archivos::guardar_con("fotos", "ajeno.pdf", "%PDF-1.7", clave_);
  ASSERT_TRUE(en_fotos_ajeno);
  std::filesystem::copy_file(*en_fotos_ajeno, ajeno);
  EXPECT_EQ(disco_.leer(ajeno.string()).error(),
            "el sobre de reposo no abre: clave equivocada, alterado o de otro archivo");

  {  // one byte flipped in the sealed file: a fixed value written over it left it as it was once in 256 seals
    // The block matters: leaving it flushes and closes the stream, so the read after it sees the
    // changed byte.
    std::fstream f(*ruta, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(-1, std::ios::end);
    const char ultimo = static_cast<char>(f.peek());
    // A file stream needs a seek between reading and writing, and this one also points the write
    // at the last byte again.
    f.seekp(-1, std::ios::end);
    f.put(static_cast<char>(ultimo ^ 0x01));
  }
  EXPECT_EQ(disco_.leer(*ruta).error(), "el sobre de reposo no abre: clave equivocada, alterado o de otro archivo");

  const auto copia = disco_.guardar_medio("msg_000000000000000000000001.pdf", bytes_archivo("%PDF-1.7"));
  ASSERT_TRUE(copia) << copia.error();
  EXPECT_EQ(*copia, (hogar_.datos() / "medios" / "msg_000000000000000000000001.pdf").string());
  // The copy is sealed for medios with the same key, so it is opened with that container's name
  // before its bytes are compared.
  EXPECT_EQ(*archivos::leer_con("medios", *copia, clave_), bytes_archivo("%PDF-1.7"));
  disco_.borrar_medio(*copia);
  EXPECT_FALSE(std::filesystem::exists(*copia));
  disco_.borrar_medio(*copia);  // twice, and outside the container: ignored
  disco_.borrar_medio("/etc/passwd");
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));

  // The error from the key function comes back unchanged from both calls. "x" is no path inside
  // enviables, yet the key's error is the one reported, so the key is asked for first.
  archivos_agente::DiscoReal sin_llavero{[] { return std::expected<std::string, std::string>(std::unexpect, "7a"); }};
  EXPECT_EQ(sin_llavero.leer("x").error(), "7a");
  EXPECT_EQ(sin_llavero.guardar_medio("x", {}).error(), "7a");
}

}  // namespace
