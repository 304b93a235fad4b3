// The hand-over of parked media into the sealed container `medios`, on the real schema and the real envelope: the
// parked-media record, the ceilings, every refusal (which leaves the parked file for a later try) and the row write.
#include <gtest/gtest.h>

#include <fstream>

#include "generado/canal_constantes.h"
#include "src/canal/dedup.h"
#include "src/canal/epoca.h"
#include "src/canal/medio.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/reposo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parked files are sealed with the session key and stored ones with the rest key. The values
// differ so that using one in place of the other shows up as a file that does not open.
const std::string CLAVE_SESION(64, '5');
const std::string CLAVE_REPOSO(64, '9');
const std::string AHORA_TRASPASO = "2026-12-16T08:00:00.000Z";
// The length 11 is given because the header holds zero bytes, at which a plain literal would be
// cut. With the 8 bytes of text the content is 19 bytes, the figure that the refusal messages
// below quote.
const std::string JPEG = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "una foto";

// Wraps a media object as the journal record carries it. A null `key` leaves the member out
// altogether, which is how the case without any key is built.
json record_de(const json& medio, const json& key = {{"id", "3EB0M1"}}) {
  json r = {{"medio", medio}};
  if (!key.is_null()) r["key"] = key;
  return r;
}

// The well-formed base from which each bad case departs in one member, so that the error can only
// come from that member.
json medio_valido() {
  return {{"archivo", "m1.bin"}, {"bytes", 3}, {"sha256", std::string(64, 'a')}, {"mime", "image/png"}};
}

json con_bytes(std::int64_t bytes) {
  json m = medio_valido();
  m["bytes"] = bytes;
  return m;
}

TEST(Estacionado, TheRecordIsCheckedMemberByMemberInOrder) {
  // A null value erases the member instead of storing a JSON null, so the `nullptr` cases below
  // stand for a missing member.
  const auto con = [](const char* miembro, json valor) {
    json m = medio_valido();
    if (valor.is_null()) {
      m.erase(miembro);
    } else {
      m[miembro] = std::move(valor);
    }
    return record_de(m);
  };
  const std::string sin_key = "el registro de medio no trae `key.id`";
  const std::string hex = "el sha256 del medio no son 64 hexadecimales en minúscula";
  // The order shows where several things are wrong at once. The empty array has neither `medio`
  // nor `key` and reports `medio`; a `medio` that is a string has no members and reports `bytes`.
  // The largest `bytes` is 2^64 - 1, which does not fit the signed 64-bit field and must be
  // refused rather than wrap to -1.
  const std::vector<std::pair<json, std::string>> casos = {
      {json{{"key", {{"id", "X"}}}}, "el registro de medio vino sin `medio`"},
      {json::array(), "el registro de medio vino sin `medio`"},
      {record_de(medio_valido(), nullptr), sin_key},
      {record_de(medio_valido(), {{"id", ""}}), sin_key},
      {record_de(medio_valido(), {{"id", "  "}}), sin_key},
      {record_de(medio_valido(), {{"id", 7}}), sin_key},
      {record_de(medio_valido(), {{"id", "h_propio"}}), sin_key},
      {record_de("no es objeto"), "el medio vino sin `bytes`"},
      {con("bytes", nullptr), "el medio vino sin `bytes`"},
      {con("bytes", -5), "el medio vino sin `bytes`"},
      {con("bytes", 2.5), "el medio vino sin `bytes`"},
      {con("bytes", "3"), "el medio vino sin `bytes`"},
      {con("bytes", 18446744073709551615ULL), "el medio vino sin `bytes`"},
      {con("sha256", nullptr), "el medio vino sin `sha256`"},
      {con("sha256", " \t"), "el medio vino sin `sha256`"},
      {con("sha256", 12), "el medio vino sin `sha256`"},
      {con("sha256", std::string(64, 'A')), hex},
      {con("sha256", std::string(63, 'a')), hex},
      {con("sha256", std::string(63, 'a') + "g"), hex},
      {con("archivo", nullptr), "el medio vino sin `archivo`"},
      {con("archivo", " "), "el medio vino sin `archivo`"},
      {con("mime", nullptr), "el medio vino sin `mime`"},
      {con("mime", false), "el medio vino sin `mime`"},
  };
  for (const auto& [record, error] : casos) {
    auto e = medio::Estacionado::del_record(record);
    ASSERT_FALSE(e) << record;
    EXPECT_EQ(e.error(), error) << record;
  }

  // Blanks around each text member, the id included, are trimmed before the checks, so a padded
  // hash of 64 digits passes. The unknown member `otro` is ignored.
  json m = {{"archivo", " m1.bin "},
            {"bytes", 9},
            {"sha256", " " + std::string(64, 'b') + "\n"},
            {"mime", " image/jpeg "},
            {"otro", 1}};
  auto e = medio::Estacionado::del_record(record_de(m, {{"id", " 3EB0M1 "}}));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->clave, "3EB0M1");
  EXPECT_EQ(e->archivo, "m1.bin");
  EXPECT_EQ(e->sha256, std::string(64, 'b'));
  EXPECT_EQ(e->mime, "image/jpeg");
  EXPECT_EQ(e->bytes, 9);

  // An empty file is a well-formed record; the tray refuses it.
  EXPECT_EQ(medio::Estacionado::del_record(record_de(con_bytes(0))).value().bytes, 0);
}

TEST(Techo, VideoAndAudioGetSixteenMebibytesWhateverTheirCaseOrBlanks) {
  // The type counts as audio or video only when it starts with the word and its slash, once
  // trimmed: `video/` gets 16,777,216 bytes, while `audio` and `xaudio/ogg` fall to the general
  // 5,242,880, as does an empty type.
  const std::vector<std::pair<std::string, std::uint64_t>> casos = {
      {"audio/ogg", 16'777'216}, {" VIDEO/MP4", 16'777'216}, {"\tAudio/mpeg ", 16'777'216},
      {"video/", 16'777'216},    {"image/jpeg", 5'242'880},  {"application/pdf", 5'242'880},
      {"", 5'242'880},           {"audio", 5'242'880},       {"xaudio/ogg", 5'242'880},
  };
  for (const auto& [mime, techo] : casos) EXPECT_EQ(medio::techo_de(mime), techo) << mime;
}

// Holds a temporary home with a store and two folders called `medios`: the tray `canal/medios`,
// where files are parked, and the container `medios` directly under the data folder, where they
// end up. Tests park a file, hand over its record through `guardar` and then look at both folders
// and at the inbox row.
class Traspaso : public testing::Test {
 protected:
  // Each test starts with agent A holding the channel; the agent is created before the channel
  // that is given to it.
  void SetUp() override {
    mundo::agente(db, "A");
    mundo::canal(db, "A");
  }
  fs::path estacionado(const std::string& archivo) const { return carpeta_ / "medios" / archivo; }
  // Parks `contenido` as the child does: sealed with the session key under the media label of `sellado_como`.
  void estacionar(const std::string& archivo, const std::string& contenido, std::string sellado_como = {}) {
    // By default the label matches the file's own name. Passing another name builds an envelope
    // that was sealed for a different file, which must not open under the name it now has.
    if (sellado_como.empty()) sellado_como = archivo;
    auto sobre =
        reposo::cerrar_derivada(CLAVE_SESION, std::string(canal::constantes::PREFIJO_MEDIO) + sellado_como, contenido);
    // This ASSERT leaves only the helper, not the test that called it, so later checks still run
    // and fail on the absent file.
    ASSERT_TRUE(sobre) << sobre.error();
    fs::create_directories(carpeta_ / "medios");
    std::ofstream(estacionado(archivo), std::ios::binary) << reposo::como_texto(*sobre);
  }
  // The inbox row of the event, as the drain's enqueue writes it.
  void fila(const std::string& clave, const std::string& agente = "A") {
    // The `id` here becomes the `provider_event_id` of the row and must equal the `clave` of the
    // parked record, since that is how the two find each other. The row starts without a media
    // path.
    const json record = {{"key", {{"remoteJid", "50688887777@s.whatsapp.net"}, {"id", clave}}},
                         {"message", {{"imageMessage", {{"mimetype", "image/jpeg"}}}}}};
    auto v = dedup::encolar(db, agente, record, AHORA_TRASPASO, {});
    ASSERT_TRUE(v) << v.error();
  }
  // Returns the media columns of the event's row. `front()` needs a row to be there, so call it
  // only for an event that went through `fila`.
  json media_de(const std::string& clave) {
    return mundo::leer(db,
                       "SELECT agente_id, media_path, media_mime, media_size, media_sha256, updated_at "
                       "FROM dulvo_inbox WHERE provider_event_id = ?",
                       json::array({clave}))
        .front();
  }
  // Builds a record that agrees with its content in hash and size, so that a test can break one
  // field at a time. The braces fill the struct by position: event id, file name, hash, type,
  // size.
  medio::Estacionado de(const std::string& archivo, const std::string& contenido, std::string mime = "image/jpeg",
                        std::string clave = "3EB0M1") {
    return {std::move(clave), archivo, medio::huella_hex(contenido), std::move(mime),
            static_cast<std::int64_t>(contenido.size())};
  }
  // A new tray object is made for each call, so nothing is remembered in memory between two
  // deliveries: an answer of `YaGuardado` has to come from the store or the disk.
  medio::Entrega guardar(const medio::Estacionado& e, const std::string& agente = "A",
                         const std::string& ahora = AHORA_TRASPASO) {
    medio::BandejaDelCanal bandeja(carpeta_, CLAVE_SESION, CLAVE_REPOSO);
    return bandeja.guardar(db, agente, e, ahora);
  }
  // The stored name comes from the hash of the event id, not of the content. A repeated delivery
  // of one event therefore lands on the same path, and two events with equal bytes stay apart.
  fs::path guardado(const std::string& clave, const std::string& extension) const {
    return hogar_.datos() / "medios" / ("entrada-" + medio::huella(clave) + extension);
  }

  // Declaration order matters: `db` is bound to `store_` and `carpeta_` is computed from `hogar_`,
  // so those two must stay above them.
  prueba::HogarTemporal hogar_;
  prueba::StoreTemporal store_;
  tl_db::DbOwner& db = store_.db();
  fs::path carpeta_ = hogar_.datos() / "canal";
};

// Turns the outcome into one string, so a single comparison checks both which kind it is and the
// path or reason it carries. `SinFila` has nothing to show and is what remains when no other kind
// matches.
std::string texto_de_entrega(const medio::Entrega& entrega) {
  if (const auto* f = std::get_if<medio::Fallo>(&entrega)) return "Fallo: " + f->texto;
  if (const auto* g = std::get_if<medio::Guardado>(&entrega)) return "Guardado: " + g->ruta;
  if (const auto* y = std::get_if<medio::YaGuardado>(&entrega)) return "YaGuardado: " + y->ruta;
  if (const auto* r = std::get_if<medio::Rechazado>(&entrega)) return "Rechazado: " + r->texto;
  return "SinFila";
}

TEST_F(Traspaso, AParkedJpegEndsSealedInTheContainerAndOnItsRowOnce) {
  fila("3EB0M1");
  estacionar("m1.bin", JPEG);
  const std::string ruta = guardado("3EB0M1", ".jpg").string();
  EXPECT_EQ(texto_de_entrega(guardar(de("m1.bin", JPEG))), "Guardado: " + ruta);
  EXPECT_FALSE(fs::exists(estacionado("m1.bin")));
  // Opening with the rest key proves that the content was sealed again for the container, not
  // moved over in its parked envelope.
  auto plano = archivos::leer_con("medios", ruta, CLAVE_REPOSO);
  ASSERT_TRUE(plano) << plano.error();
  EXPECT_EQ(reposo::como_texto(*plano), JPEG);
  // The size and hash on the row are those of the plain content, 19 bytes here, not of the larger
  // sealed file.
  EXPECT_EQ(media_de("3EB0M1"), json({{"agente_id", "A"},
                                      {"media_path", ruta},
                                      {"media_mime", "image/jpeg"},
                                      {"media_size", JPEG.size()},
                                      {"media_sha256", medio::huella_hex(JPEG)},
                                      {"updated_at", AHORA_TRASPASO}}));

  // The same event parked again: the same file, and the row keeps what it had.
  estacionar("m1.bin", JPEG);
  // Delivered an hour later, so a row that was written again would show 09:00. It must still say
  // 08:00, and the second parked copy must go as well.
  EXPECT_EQ(texto_de_entrega(guardar(de("m1.bin", JPEG), "A", "2026-12-16T09:00:00.000Z")), "YaGuardado: " + ruta);
  EXPECT_EQ(media_de("3EB0M1")["updated_at"], AHORA_TRASPASO);
  EXPECT_FALSE(fs::exists(estacionado("m1.bin")));
}

TEST_F(Traspaso, TheStoredNameTakesItsExtensionFromTheTypesEssenceAsWritten) {
  // Parameters after the semicolon and outer blanks are dropped, but case is kept: `IMAGE/JPEG` is
  // not recognised and gets `.bin`, like the unlisted `image/jpg`. The bytes are the same JPEG in
  // each case, so the extension cannot come from the content.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"image/jpeg; x=y", ".jpg"}, {" image/png ", ".png"},     {"image/gif", ".gif"}, {"image/webp;q=1", ".webp"},
      {"IMAGE/JPEG", ".bin"},      {"application/pdf", ".bin"}, {"image/jpg", ".bin"},
  };
  int n = 0;
  for (const auto& [mime, extension] : casos) {
    // A new id for each case gives a new stored name, so no case can pass on a file left by the
    // one before.
    const std::string clave = "SIN" + std::to_string(++n);
    estacionar("p.bin", JPEG);
    // No row waits for these: the content is stored all the same and the parked file goes.
    EXPECT_EQ(texto_de_entrega(guardar(de("p.bin", JPEG, mime, clave))), "SinFila") << mime;
    EXPECT_TRUE(fs::exists(guardado(clave, extension))) << mime;
    EXPECT_FALSE(fs::exists(estacionado("p.bin"))) << mime;
  }
}

TEST_F(Traspaso, RefusalsKeepTheParkedFileAndWriteNothing) {
  fila("3EB0M1");
  estacionar("m1.bin", JPEG);
  // Good bytes under the right key, but labelled for `m1.bin`: renaming a parked file must be
  // enough to stop it from opening.
  estacionar("otro.bin", JPEG, "m1.bin");
  estacionar("alterado.bin", JPEG);
  {
    // Flipped, not overwritten: a fixed value would match the random byte there now and then.
    std::fstream f(estacionado("alterado.bin"), std::ios::in | std::ios::out | std::ios::binary);
    // Reading moves the position on, so it is set back to 30 before writing; a stream that is open
    // both ways also needs a seek between a read and a write.
    f.seekg(30);
    const char c = static_cast<char>(f.get() ^ 0x5A);
    f.seekp(30);
    f.put(c);
  }
  // A plain file of exactly the on-disk limit of a video.
  std::ofstream(estacionado("justo.bin")).close();
  // 1,024 bytes above the content ceiling are allowed on disk, which leaves room for the envelope.
  // At 16,778,240 bytes this file passes the size check and fails only because it holds zeros and
  // no envelope.
  fs::resize_file(estacionado("justo.bin"), 16'777'216 + 1024);

  medio::Estacionado bien = de("m1.bin", JPEG);
  // Copies the good record and applies one change, so the cases stay independent of one another.
  const auto con = [&](auto cambio) {
    medio::Estacionado e = bien;
    cambio(e);
    return e;
  };
  const std::string no_abre = "el sobre de reposo no abre: clave equivocada, alterado o de otro archivo";
  struct Caso {
    medio::Estacionado e;
    std::string esperado;
  };
  // The name is checked before it becomes a path, so the dot names, both kinds of slash and the
  // embedded zero byte (kept by giving the length 7) are refused. The declared sizes of exactly
  // 5,242,880 and 16,777,216 pass the inclusive ceilings and fail later, against the 19 bytes
  // really there.
  const std::vector<Caso> casos = {
      {con([](auto& e) { e.archivo = ".."; }), "nombre de medio inválido: .."},
      {con([](auto& e) { e.archivo = "."; }), "nombre de medio inválido: ."},
      {con([](auto& e) { e.archivo = ""; }), "nombre de medio inválido: "},
      {con([](auto& e) { e.archivo = "../m1.bin"; }), "nombre de medio inválido: ../m1.bin"},
      {con([](auto& e) { e.archivo = "medios\\m1.bin"; }), "nombre de medio inválido: medios\\m1.bin"},
      {con([](auto& e) { e.archivo = std::string("m1\0.bin", 7); }),
       "nombre de medio inválido: " + std::string("m1\0.bin", 7)},
      {con([](auto& e) { e.bytes = 5'242'880; }), "el medio m1.bin dice 5242880 bytes y trae 19"},
      {con([](auto& e) {
         e.mime = " VIDEO/mp4";
         e.bytes = 16'777'216;
       }),
       "el medio m1.bin dice 16777216 bytes y trae 19"},
      {con([](auto& e) {
         // The video type brings the 16 MiB ceiling, without which a file of this size would be
         // over its limit.
         e.archivo = "justo.bin";
         e.mime = "video/mp4";
       }),
       "el archivo no está cifrado en reposo (7b): sin sobre"},
      {con([](auto& e) { e.archivo = "otro.bin"; }), no_abre},
      {con([](auto& e) { e.archivo = "alterado.bin"; }), no_abre},
      {con([](auto& e) { e.bytes = 4; }), "el medio m1.bin dice 4 bytes y trae 19"},
      {con([](auto& e) { e.sha256 = medio::huella_hex("otra cosa"); }), "el medio m1.bin no cierra su huella"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(texto_de_entrega(guardar(c.e)), "Fallo: " + c.esperado) << c.e.archivo;
  }
  // A `Fallo` may be tried again, so the parked copy has to survive it, even for the altered and
  // the mislabelled file.
  for (const char* f : {"m1.bin", "otro.bin", "alterado.bin", "justo.bin"}) {
    EXPECT_TRUE(fs::exists(estacionado(f))) << f;
  }
  // Not even the container folder exists yet: the checks all come before the first write.
  EXPECT_FALSE(fs::exists(hogar_.datos() / "medios"));
  EXPECT_TRUE(media_de("3EB0M1")["media_path"].is_null());

  // The refusals left the parked file as it was: it still goes in.
  EXPECT_EQ(texto_de_entrega(guardar(bien)), "Guardado: " + guardado("3EB0M1", ".jpg").string());
  // The row already has its file by now, and the answer is still a `Fallo`, so this variant does
  // not depend on what the store holds.
  EXPECT_EQ(texto_de_entrega(medio::SinBandeja().guardar(db, "A", bien, AHORA_TRASPASO)),
            "Fallo: este drenaje no tiene bandeja de medios");
}

TEST_F(Traspaso, AnEmptyOrOversizedFileIsRefusedForGoodAndItsParkedCopyDeleted) {
  fila("3EB0M1");
  estacionar("vacio.bin", "");
  estacionar("declarado.bin", JPEG);
  // One byte over the on-disk limit of a video (its content need not be read to refuse it).
  std::ofstream(estacionado("grande.bin")).close();
  // 16,777,216 + 1,025 = 16,778,241, the size that the message quotes.
  fs::resize_file(estacionado("grande.bin"), 16'777'216 + 1025);
  struct Caso {
    medio::Estacionado e;
    std::string esperado;
  };
  // Unlike a `Fallo`, a `Rechazado` is final. The declared size is judged before the file is
  // touched: `no-estacionado.bin` was never parked and still gets the ceiling message.
  // `grande.bin` declares only 19 bytes and is caught by its size on disk; `vacio.bin` agrees with
  // its hash and size and is refused for being empty.
  const std::vector<Caso> casos = {
      {de("vacio.bin", ""), "el medio vacio.bin está vacío"},
      {{"3EB0M1", "declarado.bin", medio::huella_hex(JPEG), "image/jpeg", 5'242'881},
       "el medio declarado.bin declara 5242881 bytes, más que el techo"},
      {{"3EB0M1", "no-estacionado.bin", medio::huella_hex(JPEG), "audio/ogg", 16'777'217},
       "el medio no-estacionado.bin declara 16777217 bytes, más que el techo"},
      {de("grande.bin", JPEG, "video/mp4"), "el medio grande.bin pesa 16778241 bytes en disco"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(texto_de_entrega(guardar(c.e)), "Rechazado: " + c.esperado) << c.e.archivo;
    EXPECT_FALSE(fs::exists(estacionado(c.e.archivo))) << c.e.archivo;
  }
  EXPECT_FALSE(fs::exists(hogar_.datos() / "medios"));
  EXPECT_TRUE(media_de("3EB0M1")["media_path"].is_null());
}

TEST_F(Traspaso, AFailedRowWriteKeepsTheParkedFileAndAParkedFileGoneForGoodBlocksNothing) {
  fila("3EB0M1");
  estacionar("m1.bin", JPEG);
  // Makes only the update of `media_path` fail, with a text that can be recognised in the answer.
  // The row inserted above is not affected.
  mundo::escribir(db,
                  "CREATE TRIGGER sin_medios BEFORE UPDATE OF media_path ON dulvo_inbox "
                  "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  EXPECT_EQ(texto_de_entrega(guardar(de("m1.bin", JPEG))), "Fallo: medio 3EB0M1: execute: disco lleno");
  EXPECT_TRUE(fs::exists(estacionado("m1.bin")));

  // The next drain takes it from the parked copy.
  mundo::escribir(db, "DROP TRIGGER sin_medios");
  const std::string ruta = guardado("3EB0M1", ".jpg").string();
  // The answer is `Guardado` and not `YaGuardado` because the failed attempt left no path on the
  // row. The path is the one expected before, since it depends on the event id.
  EXPECT_EQ(texto_de_entrega(guardar(de("m1.bin", JPEG))), "Guardado: " + ruta);

  // The journal confirmation was lost and the same record comes again, its parked copy gone: what the row holds.
  EXPECT_EQ(texto_de_entrega(guardar(de("m1.bin", JPEG))), "YaGuardado: " + ruta);
  // With neither a row nor a parked copy the answer is `SinFila`, not a refusal: nobody is waiting
  // for the file.
  EXPECT_EQ(texto_de_entrega(guardar(de("m1.bin", JPEG, "image/jpeg", "SIN_FILA"))), "SinFila");
  // A row still waiting for a file that is nowhere: refused alone, the row untouched.
  fila("3EB0M2");
  // Only this combination is refused, a row that has no path yet and a file that is not there. The
  // end of the message is the system's own error text.
  EXPECT_EQ(texto_de_entrega(guardar(de("m2.bin", JPEG, "image/jpeg", "3EB0M2"))),
            "Rechazado: el medio m2.bin no está estacionado: No such file or directory");
  EXPECT_TRUE(media_de("3EB0M2")["media_path"].is_null());
}

TEST_F(Traspaso, ARowFiledUnderAnEarlierOwnerOfTheChannelTakesTheFile) {
  // The message was filed under A; the channel has since passed to B, under whom the media event is drained.
  fila("3EB0M1", "A");
  // A leaves before B arrives, and the handover below then moves the channel to B. The row stays
  // under A throughout, which is the state being tested.
  mundo::escribir(db, "UPDATE dulvo_agentes SET deleted_at = ? WHERE id = 'A'", json::array({mundo::HORA}));
  mundo::agente(db, "B");
  mundo::agente(db, "Q", /*en_papelera=*/true);  // never owned the channel
  // A row of an agent that never held the channel: finding it through B would mean that the search
  // ignores who owned the channel.
  fila("3EB0Q", "Q");
  mundo::escribir(db, "UPDATE dulvo_canal SET agente_pendiente = 'B', relevo_pedido_en = ?",
                  json::array({mundo::HORA}));
  ASSERT_TRUE(epoca::aplicar_relevo(db, 10, AHORA_TRASPASO));

  // Two levels to check: the outer result fails when the query fails, the inner optional is empty
  // when no row matches.
  auto f = medio::fila_del_evento(db, "B", "3EB0M1");
  ASSERT_TRUE(f) << f.error();
  ASSERT_TRUE(*f);
  EXPECT_EQ((*f)->agente_id, "A");
  EXPECT_EQ((*f)->media_path, std::nullopt);
  EXPECT_EQ(medio::fila_del_evento(db, "B", "3EB0Q").value(), std::nullopt);
  EXPECT_EQ(medio::fila_del_evento(db, "B", "NADIE").value(), std::nullopt);

  estacionar("m1.bin", JPEG);
  EXPECT_EQ(texto_de_entrega(guardar(de("m1.bin", JPEG), "B")), "Guardado: " + guardado("3EB0M1", ".jpg").string());
  // The media columns are filled in, but the row is not moved to the agent under whom the event
  // was drained.
  EXPECT_EQ(media_de("3EB0M1")["agente_id"], "A");
  EXPECT_EQ(media_de("3EB0M1")["media_size"], JPEG.size());

  // A store without the epoch table looks under the given agent only.
  mundo::escribir(db, "DROP TABLE dulvo_canal_epoca");
  // The missing table is not an error: the search still works and just no longer reaches the rows
  // of earlier owners.
  EXPECT_EQ(medio::fila_del_evento(db, "B", "3EB0M1").value(), std::nullopt);
  f = medio::fila_del_evento(db, "A", "3EB0M1");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ((*f)->media_path, guardado("3EB0M1", ".jpg").string());
}

}  // namespace
