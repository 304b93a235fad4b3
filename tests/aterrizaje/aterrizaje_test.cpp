// Landing inbox rows on the real schema: contacts, conversations, messages and reactions, the media wait, late media
// copies, unreadable rows, the notices after each commit and the telephone repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/canal/actualizacion.h"
#include "src/canal/aterrizaje.h"
#include "src/canal/dedup.h"
#include "src/canal/medio.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using nlohmann::json;

// The fixture passes this time to each pass in place of a clock, so a written processed_at or
// updated_at can be compared exactly. RECIBIDO lies one second earlier, which lets a test tell
// reception time from landing time.
constexpr std::string_view AHORA_ATERRIZAJE = "2026-12-16T10:00:00.000Z";
constexpr std::string_view RECIBIDO = "2026-12-16T09:59:59.000Z";
const std::string CLIENTE_ATERRIZAJE = "50688887777@s.whatsapp.net";
const std::string GRUPO = "120363041234567890@g.us";
// Sixty-four characters, the length of a SHA-256 in hex. entrada gives this one hash to any row
// that has a file, so a hash cannot tell two files apart here.
const std::string SHA(64, 'b');

// The expected wording is written out here and compared byte for byte, with a caption added after
// one space. A change of wording in the landing code has to be made here too.
constexpr std::string_view FOTO = "[Llegó una foto que no se pudo mostrar. Pedile al cliente que la mande de nuevo.]";
constexpr std::string_view AUDIO = "[Llegó un audio que no se pudo escuchar. Pedile al cliente que lo mande de nuevo.]";

// The key is also where entrada takes the remote_jid and from_me columns from, so the payload and
// the columns of a row agree.
json clave(const std::string& jid, const std::string& id, bool propio = false) {
  return {{"remoteJid", jid}, {"fromMe", propio}, {"id", id}};
}

// The fixed timestamp 1718000000 is 2024-06-10T06:13:20Z. The archive test sets its times one
// second to either side of that moment, so changing the number here breaks it.
json texto(const std::string& id, const std::string& contenido, const std::string& jid = CLIENTE_ATERRIZAJE,
           bool propio = false) {
  return {{"key", clave(jid, id, propio)},
          {"message", {{"conversation", contenido}}},
          {"messageTimestamp", 1718000000},
          {"pushName", "Ana"}};
}

// An empty caption is left out rather than stored as empty text. The record has no
// messageTimestamp, so entrada writes NULL as its provider time.
json imagen(const std::string& id, const std::string& leyenda, std::int64_t tamano,
            const std::string& mime = "image/jpeg") {
  json m = {{"mimetype", mime}, {"fileLength", tamano}};
  if (!leyenda.empty()) m["caption"] = leyenda;
  return {{"key", clave(CLIENTE_ATERRIZAJE, id)}, {"message", {{"imageMessage", m}}}, {"pushName", "Ana"}};
}

json video(const std::string& id, std::int64_t tamano) {
  return {{"key", clave(CLIENTE_ATERRIZAJE, id)},
          {"message", {{"videoMessage", {{"mimetype", "video/mp4"}, {"fileLength", tamano}}}}}};
}

// Passing nullptr for the length leaves "seconds" out completely, which is the case of an audio
// that does not say how long it lasts.
json audio(const std::string& id, const json& segundos) {
  json a = {{"mimetype", "audio/mp4"}, {"ptt", false}, {"fileLength", 300000}};
  if (!segundos.is_null()) a["seconds"] = segundos;
  return {{"key", clave(CLIENTE_ATERRIZAJE, id)}, {"message", {{"audioMessage", a}}}};
}

// The target's key says fromMe true even when a test aims at a received message. Such a reaction
// still finds W1, so that flag does not decide the match, while the chat does: the same target id
// under the group's jid is skipped.
json reaccion(const std::string& id, const std::string& objetivo, const std::string& emoji,
              const std::string& jid = CLIENTE_ATERRIZAJE) {
  return {{"key", clave(jid, id)},
          {"message", {{"reactionMessage", {{"key", clave(jid, objetivo, true)}, {"text", emoji}}}}}};
}

// These defaults go with a small photo of 48213 bytes. The hash is not part of the struct, because
// entrada adds SHA itself.
struct Medio {
  std::string ruta = "/datos/medios/entrada-1.jpg";
  std::string mime = "image/jpeg";
  std::int64_t tamano = 48213;
};

// Records each notice and whether its message was already committed when the notice came.
struct Avisos : aviso::Avisador {
  // SetUp must fill this in before the first pass, since anotar dereferences it for each notice.
  tl_db::DbOwner* db = nullptr;
  std::vector<std::pair<std::string, aviso::Novedad>> dados;
  std::vector<bool> visibles;
  void actualizado(const aviso::Novedad& n) override { anotar("actualizado", n); }
  void nuevo(const aviso::Novedad& n) override { anotar("nuevo", n); }
  void anotar(const char* clase, const aviso::Novedad& n) {
    dados.emplace_back(clase, n);
    // The read happens inside the notice call, so it shows the state at that moment and not at the
    // end of the pass. One entry is added per notice; tests that clear dados leave this list as it
    // was, so the two match by position just until then.
    visibles.push_back(
        !mundo::leer(*db, "SELECT 1 FROM dulvo_mensajes WHERE id = ?", json::array({n.mensaje_id})).empty());
  }
};

// GoogleTest builds a new fixture for each test, so each one starts with its own store, log folder
// and notice list. A test puts rows in with entrada, runs pasar, then reads the result back
// through fila and mensaje_de.
class Aterrizaje : public testing::Test {
 protected:
  // The log has to be prepared in the temporary home first, because lineas later reads its file
  // from there. The agent's row is created before a test adds inbox rows that carry its id.
  void SetUp() override {
    ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
    mundo::agente(db, agente);
    avisos.db = &db;
  }

  // A pending inbox row, inserted after every earlier one.
  void entrada(const std::string& id, const json& record, std::optional<Medio> medio = std::nullopt, int intentos = 0) {
    // The record must hold "key" with a "remoteJid": reading a missing member of a const json is
    // undefined. The event id comes from the row id and not from the message id, so two rows can
    // carry the same message W1 and still differ as events.
    const json& key = record["key"];
    mundo::escribir(
        db,
        "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, from_me, payload, estado, "
        "attempts, provider_timestamp, received_at, created_at, updated_at, media_path, media_mime, "
        "media_size, media_sha256) VALUES (?, ?, ?, ?, ?, ?, 'pending', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        json::array(
            {id, agente, "ev-" + id, key["remoteJid"], key.value("fromMe", false) ? 1 : 0, record.dump(), intentos,
             record.contains("messageTimestamp") ? json(std::to_string(record["messageTimestamp"].get<std::int64_t>()))
                                                 : json(nullptr),
             RECIBIDO, RECIBIDO, RECIBIDO, medio ? json(medio->ruta) : json(nullptr),
             medio ? json(medio->mime) : json(nullptr), medio ? json(medio->tamano) : json(nullptr),
             medio ? json(SHA) : json(nullptr)}));
  }

  // A pass that returns an error fails the test but hands back an empty summary, so the caller
  // goes on to its own checks. EXPECT is needed here because ASSERT can be used just in functions
  // that return void.
  aterrizaje::Resumen pasar() {
    auto r = aterrizaje::pasada(db, agente, AHORA_ATERRIZAJE, avisos);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(aterrizaje::Resumen{});
  }

  // A missing row gives a json null instead of an out-of-range access, so a test can check for
  // absence.
  json fila(const std::string& id) {
    auto f = mundo::leer(db, "SELECT * FROM dulvo_inbox WHERE id = ?", json::array({id}));
    return f.empty() ? json(nullptr) : f[0];
  }

  // The message is found through the inbox row's mensaje_id. A row that is waiting, failed or
  // discarded therefore gives null, and a duplicate gives the message that the first row created.
  json mensaje_de(const std::string& inbox_id) {
    auto f =
        mundo::leer(db, "SELECT m.* FROM dulvo_mensajes m JOIN dulvo_inbox i ON i.mensaje_id = m.id WHERE i.id = ?",
                    json::array({inbox_id}));
    return f.empty() ? json(nullptr) : f[0];
  }

  // Counts in the whole log of this test, so a number checked after a second pass includes the
  // first. The closing quote is part of the search text and keeps an event name from matching a
  // longer one that begins the same way.
  std::size_t lineas(std::string_view evento) {
    const std::string log = prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log");
    const std::string buscado = "evento=\"" + std::string(evento) + "\"";
    std::size_t n = 0;
    for (auto p = log.find(buscado); p != std::string::npos; p = log.find(buscado, p + 1)) ++n;
    return n;
  }

  // Members are built in this order and destroyed in reverse. db refers into store, so store has
  // to stay above it.
  prueba::HogarTemporal hogar;
  prueba::StoreTemporal store;
  tl_db::DbOwner& db = store.db();
  std::string agente = "ag-" + dedup::identificador().substr(0, 8);  // a fresh agent: its repair runs once
  Avisos avisos;
};

TEST(FilaCruda, ReadsTheColumnsAsTheLandingNeedsThem) {
  // A complete, valid row. The cases below change one column of a copy, so the other expected
  // values stay at those of this row: from_me true, 3 attempts, 1024 bytes.
  const json base = {{"id", "in_1"},       {"from_me", 1},         {"remote_jid", CLIENTE_ATERRIZAJE},
                     {"payload", "{}"},    {"received_at", "t"},   {"attempts", 3},
                     {"media_size", 1024}, {"media_path", "/m/a"}, {"provider_timestamp", "1718000000"}};
  auto f = aterrizaje::leer_fila(base);
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(f->from_me);
  EXPECT_EQ(f->attempts, 3);
  EXPECT_EQ(f->media_size, 1024);
  EXPECT_EQ(f->media_path, "/m/a");
  EXPECT_EQ(f->provider_timestamp, "1718000000");
  EXPECT_EQ(f->media_mime, std::nullopt);

  struct Caso {
    const char* columna;
    json valor;  // null: the column is missing
    bool from_me;
    std::int64_t attempts;
    std::optional<std::int64_t> media_size;
  };
  // Numbers are read strictly by type. from_me counts as true for the integer 1, but not for the
  // text "1", the fraction 1.0 or a missing column. Attempts that are missing, text or fractional
  // become 1, while a real 0 stays 0. A size that is not an integer becomes no size at all, and
  // none of these cases refuses the row.
  const Caso casos[] = {
      {"from_me", "1", false, 3, 1024},
      {"from_me", 1.0, false, 3, 1024},
      {"from_me", nullptr, false, 3, 1024},
      {"attempts", nullptr, true, 1, 1024},
      {"attempts", 0, true, 0, 1024},
      {"attempts", "4", true, 1, 1024},
      {"attempts", 2.5, true, 1, 1024},
      {"media_size", 10.5, true, 3, std::nullopt},
      {"media_size", "10", true, 3, std::nullopt},
  };
  for (const auto& c : casos) {
    json fila = base;
    if (c.valor.is_null()) {
      fila.erase(c.columna);
    } else {
      fila[c.columna] = c.valor;
    }
    auto leida = aterrizaje::leer_fila(fila);
    ASSERT_TRUE(leida) << c.columna;
    EXPECT_EQ(leida->from_me, c.from_me) << c.columna << " " << c.valor;
    EXPECT_EQ(leida->attempts, c.attempts) << c.columna << " " << c.valor;
    EXPECT_EQ(leida->media_size, c.media_size) << c.columna << " " << c.valor;
  }

  // These four columns must hold text, and the number 7 in one of them refuses the row. The error
  // names the row by its id, except when the id itself is what cannot be read.
  const std::pair<const char*, std::string> faltas[] = {{"id", "fila cruda sin id"},
                                                        {"payload", "fila in_1 sin payload"},
                                                        {"remote_jid", "fila in_1 sin jid"},
                                                        {"received_at", "fila in_1 sin fecha de recepción"}};
  for (const auto& [columna, error] : faltas) {
    json fila = base;
    fila[columna] = 7;
    EXPECT_EQ(aterrizaje::leer_fila(fila).error(), error);
  }
  json vacio = base;
  vacio["remote_jid"] = "";
  // An empty jid is still text, so the reader accepts it; what to do with such a row is left to
  // later steps.
  EXPECT_TRUE(aterrizaje::leer_fila(vacio));

  // The batch stops at the first unreadable row.
  json mala = base;
  mala["id"] = "in_2";
  mala["payload"] = "{no";
  // One bad row costs the whole batch here: the good row ahead of it is not returned either. The
  // error gives the id of the bad row, and the check stops at the bracket because the JSON
  // library's own wording follows it. The pass itself is more lenient, as the test with an
  // unreadable payload shows.
  auto lote = aterrizaje::leer_filas({base, mala, base});
  ASSERT_FALSE(lote);
  EXPECT_TRUE(lote.error().starts_with("fila in_2: payload no es JSON (")) << lote.error();
  EXPECT_EQ(aterrizaje::leer_filas({base, base})->size(), 2u);
}

TEST(ReglasDeAterrizaje, PlaceholdersSizeRefusalAndTheArchiveTable) {
  using aterrizaje::tipo_y_texto_al_aterrizar;
  using P = std::pair<std::string, std::optional<std::string>>;
  // The flags false and true together turn a media kind into text with a placeholder. The caption
  // is trimmed and joined with one space, so "  ¿Este?  " ends up as " ¿Este?" after the notice,
  // and a caption of blanks counts as none.
  EXPECT_EQ(tipo_y_texto_al_aterrizar("image", "  ¿Este?  ", false, true), P("text", std::string(FOTO) + " ¿Este?"));
  EXPECT_EQ(tipo_y_texto_al_aterrizar("voice", std::nullopt, false, true), P("text", std::string(AUDIO)));
  EXPECT_EQ(tipo_y_texto_al_aterrizar("sticker", " ", false, true),
            P("text", "[Llegó un sticker que no se pudo mostrar.]"));
  // Any other pair of flags tried here leaves kind and text alone, and a text message is unchanged
  // even with the pair that replaces media.
  EXPECT_EQ(tipo_y_texto_al_aterrizar("image", "x", true, true), P("image", "x"));
  EXPECT_EQ(tipo_y_texto_al_aterrizar("image", "x", false, false), P("image", "x"));
  EXPECT_EQ(tipo_y_texto_al_aterrizar("text", "x", false, true), P("text", "x"));

  using aterrizaje::rechazado_por_tamano;
  // The limit depends on the MIME type: 6,000,000 bytes is too much for a JPEG or for an unnamed
  // type, and a video of 16 MiB plus one byte is refused as well. A size written as text, or no
  // metadata at all, does not count as a refusal.
  EXPECT_TRUE(rechazado_por_tamano(json{{"file_size", 6'000'000}, {"mime_type", "image/jpeg"}}));
  EXPECT_TRUE(rechazado_por_tamano(json{{"file_size", 16'777'217}, {"mime_type", "video/mp4"}}));
  EXPECT_TRUE(rechazado_por_tamano(json{{"file_size", 6'000'000}}));
  EXPECT_FALSE(rechazado_por_tamano(json{{"file_size", "6000000"}, {"mime_type", "image/jpeg"}}));
  EXPECT_FALSE(rechazado_por_tamano(std::nullopt));

  // The match ignores letter case but insists on the table's name. A missing dulvo_mensajes must
  // stay an error, otherwise a broken store would pass for one that merely lacks the archive.
  EXPECT_TRUE(aterrizaje::falta_tabla_archivo("prepare: No such table: DULVO_CONVERSACIONES_ARCHIVADAS"));
  EXPECT_FALSE(aterrizaje::falta_tabla_archivo("prepare: no such table: dulvo_mensajes"));
}

TEST_F(Aterrizaje, ANewContactsConversationFillsUpAndTheOwnersReplyMarksItSeen) {
  EXPECT_EQ(pasar(), aterrizaje::Resumen{});  // nothing waiting: nothing written
  entrada("in_1", texto("W1", "Hola, ¿tienen envíos?"));
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.nuevos = 1}));

  const json m = mensaje_de("in_1");
  ASSERT_FALSE(m.is_null());
  // The order starts at 1 within a conversation, and the later messages of this test get 2 and 3.
  EXPECT_EQ(m["orden"], 1);
  EXPECT_EQ(m["direction"], "inbound");
  EXPECT_EQ(m["status"], "received");
  EXPECT_EQ(m["message_type"], "text");
  EXPECT_EQ(m["content"], "Hola, ¿tienen envíos?");
  EXPECT_EQ(m["sender_id"], CLIENTE_ATERRIZAJE);
  EXPECT_EQ(m["sender_name"], "Ana");
  EXPECT_EQ(m["provider_message_id"], "W1");
  EXPECT_EQ(m["provider_timestamp"], "1718000000");
  // The message is dated by its reception, even though a provider time is present and kept in its
  // own column. The time of the pass goes into updated_at.
  EXPECT_EQ(m["created_at"], RECIBIDO);
  EXPECT_EQ(m["updated_at"], AHORA_ATERRIZAJE);
  EXPECT_TRUE(m["metadata"].is_null());
  EXPECT_TRUE(m["media_path"].is_null());
  EXPECT_EQ(m["id"].get<std::string>().size(), 28u);
  const std::string conv = m["conversacion_id"];

  const json i = fila("in_1");
  EXPECT_EQ(i["estado"], "done");
  EXPECT_EQ(i["processed_at"], AHORA_ATERRIZAJE);
  // A landing that succeeds counts as an attempt too, so a row that went through at once ends with
  // 1 and not 0.
  EXPECT_EQ(i["attempts"], 1);

  auto contacto = mundo::leer(db, "SELECT * FROM dulvo_contactos WHERE jid = ?", json::array({CLIENTE_ATERRIZAJE}));
  ASSERT_EQ(contacto.size(), 1u);
  EXPECT_EQ(contacto[0]["name"], "Ana");
  // Both numbers come from the part of the jid before the "@".
  EXPECT_EQ(contacto[0]["phone"], "50688887777");
  EXPECT_EQ(contacto[0]["whatsapp"], "50688887777");
  EXPECT_EQ(contacto[0]["id"].get<std::string>().substr(0, 3), "ct_");
  auto c = mundo::leer(db, "SELECT * FROM dulvo_conversaciones WHERE id = ?", json::array({conv}));
  EXPECT_EQ(c[0]["automatic"], 1);
  EXPECT_EQ(c[0]["seen"], 0);
  EXPECT_EQ(c[0]["agente_id"], agente);
  // Returns null when the conversation has no counter row, which is a different state from a count
  // of zero.
  const auto no_leidos = [&] {
    auto f = mundo::leer(db, "SELECT cantidad FROM dulvo_conversacion_no_leidos WHERE conversacion_id = ?",
                         json::array({conv}));
    return f.empty() ? json(nullptr) : f[0]["cantidad"];
  };
  EXPECT_EQ(no_leidos(), 1);
  ASSERT_EQ(avisos.dados.size(), 1u);
  EXPECT_EQ(avisos.dados[0].first, "nuevo");
  EXPECT_EQ(avisos.dados[0].second, (aviso::Novedad{conv, m["id"]}));

  entrada("in_2", texto("W2", "¿Y a Heredia?"));
  pasar();
  EXPECT_EQ(mensaje_de("in_2")["orden"], 2);
  EXPECT_EQ(no_leidos(), 2);

  // A message sent from the owner's own side lands in the same conversation as outbound. It takes
  // away the unread counter row, so null is expected below rather than 0, and it sets seen to 1
  // without adding a second contact.
  entrada("in_3", texto("W3", "Claro que sí", CLIENTE_ATERRIZAJE, true));
  pasar();
  const json propio = mensaje_de("in_3");
  EXPECT_EQ(propio["orden"], 3);
  EXPECT_EQ(propio["direction"], "outbound");
  EXPECT_EQ(propio["status"], "sent");
  EXPECT_EQ(propio["conversacion_id"], conv);
  EXPECT_EQ(no_leidos(), nullptr);
  EXPECT_EQ(mundo::leer(db, "SELECT seen FROM dulvo_conversaciones WHERE id = ?", json::array({conv}))[0]["seen"], 1);
  EXPECT_EQ(mundo::leer(db, "SELECT COUNT(*) AS n FROM dulvo_contactos")[0]["n"], 1);
  // Covers the notices of all three landings: a listener that looks up the message on being told
  // must already find it.
  EXPECT_TRUE(std::all_of(avisos.visibles.begin(), avisos.visibles.end(), [](bool b) { return b; }));
}

TEST_F(Aterrizaje, StoredNamesAndNumbersAreKeptAndOnlyTheEmptyOnesFilled) {
  // The two contacts cover both forms of emptiness: ct_a has an empty string for whatsapp, and
  // ct_b has an empty name and NULL for its numbers.
  mundo::escribir(db,
                  "INSERT INTO dulvo_contactos (id, jid, name, phone, whatsapp, created_at, updated_at) "
                  "VALUES ('ct_a', ?, 'Ana María', '2222-3333', '', ?, ?)",
                  json::array({CLIENTE_ATERRIZAJE, mundo::HORA, mundo::HORA}));
  mundo::escribir(db,
                  "INSERT INTO dulvo_contactos (id, jid, name, created_at, updated_at) "
                  "VALUES ('ct_b', '50611112222@s.whatsapp.net', '', ?, ?)",
                  json::array({mundo::HORA, mundo::HORA}));
  entrada("in_1", texto("W1", "hola"));
  entrada("in_2", texto("W2", "hola", "50611112222@s.whatsapp.net"));
  EXPECT_EQ(pasar().nuevos, 2u);
  auto k = mundo::leer(db, "SELECT id, name, phone, whatsapp FROM dulvo_contactos ORDER BY id");
  ASSERT_EQ(k.size(), 2u);
  // The stored "2222-3333" stays although the jid would give another number; the empty whatsapp
  // beside it is filled. Each field is decided by itself, not the contact as a whole.
  EXPECT_EQ(k[0], (json{{"id", "ct_a"}, {"name", "Ana María"}, {"phone", "2222-3333"}, {"whatsapp", "50688887777"}}));
  EXPECT_EQ(k[1], (json{{"id", "ct_b"}, {"name", "Ana"}, {"phone", "50611112222"}, {"whatsapp", "50611112222"}}));
}

TEST_F(Aterrizaje, AGroupMessageOpensAConversationWithoutAutomaticAnswers) {
  json r = texto("G1", "hola grupo", GRUPO);
  // The participant is the person who wrote in the group. The landed message still has the group's
  // jid as sender_id, and the person shows up through sender_name.
  r["key"]["participant"] = "50677776666@s.whatsapp.net";
  r["pushName"] = "Luis";
  entrada("in_1", r);
  EXPECT_EQ(pasar().nuevos, 1u);
  const json m = mensaje_de("in_1");
  EXPECT_EQ(m["sender_id"], GRUPO);
  EXPECT_EQ(m["sender_name"], "Luis");
  auto k = mundo::leer(db, "SELECT phone, whatsapp FROM dulvo_contactos WHERE jid = ?", json::array({GRUPO}));
  ASSERT_EQ(k.size(), 1u);
  // The digits of a group's jid are no telephone number, so both columns stay NULL instead of
  // being filled as they are for a person.
  EXPECT_TRUE(k[0]["phone"].is_null());
  EXPECT_TRUE(k[0]["whatsapp"].is_null());
  EXPECT_EQ(mundo::leer(db, "SELECT automatic FROM dulvo_conversaciones WHERE id = ?",
                        json::array({m["conversacion_id"]}))[0]["automatic"],
            0);
}

TEST_F(Aterrizaje, AMediaMessageWaitsForItsFileFourTimesThenLandsWithItsPlaceholder) {
  entrada("in_1", imagen("I1", "¿Tienen este modelo?", 48213));
  // Each pass takes the row, counts an attempt and hands it back as pending. The time passed in is
  // the same on every turn, so the wait is measured in attempts and not in elapsed time.
  for (int intento = 1; intento <= 4; ++intento) {
    EXPECT_EQ(pasar(), (aterrizaje::Resumen{.fallidos = 1})) << intento;
    const json i = fila("in_1");
    EXPECT_EQ(i["estado"], "pending");
    EXPECT_EQ(i["attempts"], intento);
    EXPECT_EQ(i["last_error"],
              "el archivo del mensaje in_1 todavía no está: intento " + std::to_string(intento) + " de 5");
  }
  EXPECT_EQ(mundo::leer(db, "SELECT COUNT(*) AS n FROM dulvo_mensajes")[0]["n"], 0);
  EXPECT_TRUE(avisos.dados.empty());
  EXPECT_EQ(lineas("aterrizaje_falla"), 4u);

  // The fifth attempt stops waiting. The message lands as text, with the caption kept behind the
  // placeholder, and counts as new instead of failed.
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.nuevos = 1}));
  const json m = mensaje_de("in_1");
  EXPECT_EQ(m["message_type"], "text");
  EXPECT_EQ(m["content"], std::string(FOTO) + " ¿Tienen este modelo?");
  EXPECT_TRUE(m["media_path"].is_null());
  // Metadata is stored as JSON text, so it has to be parsed before its members can be read.
  const json meta = json::parse(m["metadata"].get<std::string>());
  EXPECT_EQ(meta["media"]["mime_type"], "image/jpeg");
  EXPECT_EQ(meta["awaited_media_type"], "image");  // its file may still come
  EXPECT_EQ(fila("in_1")["attempts"], 5);
}

TEST_F(Aterrizaje, MediaLandsWithItsFileOrAtOnceWhenItIsTooLargeToCome) {
  entrada("in_1", imagen("I1", "", 48213), Medio{});
  // At 6,000,000 bytes the photo is above its limit, so waiting would be pointless: it lands with
  // the placeholder on its first attempt, next to the row whose file is already there.
  entrada("in_2", imagen("I2", "", 6'000'000));
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.nuevos = 2}));
  const json con_archivo = mensaje_de("in_1");
  EXPECT_EQ(con_archivo["message_type"], "image");
  EXPECT_EQ(con_archivo["media_path"], "/datos/medios/entrada-1.jpg");
  EXPECT_EQ(con_archivo["media_mime"], "image/jpeg");
  EXPECT_EQ(con_archivo["media_size"], 48213);
  EXPECT_EQ(con_archivo["media_sha256"], SHA);
  // Without a caption the content is NULL, not an empty string.
  EXPECT_TRUE(con_archivo["content"].is_null());
  const json grande = mensaje_de("in_2");
  EXPECT_EQ(grande["message_type"], "text");
  EXPECT_EQ(grande["content"], FOTO);
}

TEST_F(Aterrizaje, AVideoWithinItsLargerCeilingWaitsForItsFile) {
  if (medio::techo_de("video/mp4") <= 6'000'000) GTEST_SKIP() << "this build has no separate ceiling for video yet";
  EXPECT_FALSE(aterrizaje::rechazado_por_tamano(json{{"file_size", 6'000'000}, {"mime_type", "video/mp4"}}));
  // The same 6,000,000 bytes that make a photo land at once leave a video waiting, because the
  // limit is looked up by MIME type.
  entrada("in_1", video("V1", 6'000'000));
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.fallidos = 1}));
  EXPECT_EQ(fila("in_1")["estado"], "pending");
  entrada("in_2", video("V2", 6'000'000));
  // The first row would otherwise be tried again in the next pass and add a failure to the summary
  // expected below.
  mundo::escribir(db, "DELETE FROM dulvo_inbox WHERE id = 'in_1'");
  mundo::escribir(db,
                  "UPDATE dulvo_inbox SET media_path = '/m/v.mp4', media_mime = 'video/mp4', media_size = 6000000, "
                  "media_sha256 = ? WHERE id = 'in_2'",
                  json::array({SHA}));
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.nuevos = 1}));
  EXPECT_EQ(mensaje_de("in_2")["message_type"], "video");
}

TEST_F(Aterrizaje, AnAudioFileLandsWithItsLengthOrAsADocumentNeverLost) {
  Medio m4a{"/datos/medios/entrada-2.m4a", "audio/mp4", 300000};
  entrada("in_1", audio("A1", 42), m4a);
  // The store takes an audio message just with a usable length. With none, or with 600 seconds,
  // the file is kept and the kind changes to document, so the customer's recording can still be
  // opened.
  entrada("in_2", audio("A2", nullptr), m4a);         // no length given
  entrada("in_3", audio("A3", 600), m4a);             // longer than the store takes
  // With 4 attempts already stored, this pass makes the fifth, so the row gives up on its file now
  // instead of being handed back.
  entrada("in_4", audio("A4", 42), std::nullopt, 4);  // its last attempt, still without the file
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.nuevos = 4}));
  const json con_largo = mensaje_de("in_1");
  EXPECT_EQ(con_largo["message_type"], "audio");
  EXPECT_EQ(con_largo["media_segundos"], 42);
  EXPECT_EQ(con_largo["media_path"], m4a.ruta);
  for (const char* id : {"in_2", "in_3"}) {
    const json m = mensaje_de(id);
    EXPECT_EQ(m["message_type"], "document") << id;
    EXPECT_EQ(m["media_path"], m4a.ruta) << id;
    EXPECT_TRUE(m["media_segundos"].is_null()) << id;
  }
  const json sin_archivo = mensaje_de("in_4");
  EXPECT_EQ(sin_archivo["message_type"], "text");
  EXPECT_EQ(sin_archivo["content"], AUDIO);
}

TEST_F(Aterrizaje, ReactionsAreUpsertedOnTheMessageTheyTarget) {
  entrada("in_1", texto("W1", "hola"));
  pasar();
  const json objetivo = mensaje_de("in_1");
  // Five reactions and two effects: R1 is applied and R2 then replaces it. R3 aims at an unknown
  // message, R4 carries a text that is too long and R5 comes from another chat, so these three
  // count as skipped.
  entrada("in_2", reaccion("R1", "W1", "👍"));
  entrada("in_3", reaccion("R2", "W1", "❤️"));
  entrada("in_4", reaccion("R3", "NADIE", "👍"));
  // Sixty-five accented letters, which take 130 bytes in UTF-8.
  std::string largo;
  for (int i = 0; i < 65; ++i) largo += "é";
  entrada("in_5", reaccion("R4", "W1", largo));
  entrada("in_6", reaccion("R5", "W1", "😮", GRUPO));
  avisos.dados.clear();
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.omitidos = 3, .actualizados = 2}));

  auto rx = mundo::leer(db, "SELECT * FROM dulvo_reacciones");
  // The contact has one reaction per message, so the second emoji overwrites the first along with
  // its provider id instead of adding a row.
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(rx[0]["emoji"], "❤️");
  EXPECT_EQ(rx[0]["autor"], "contacto");
  EXPECT_EQ(rx[0]["estado"], "puesta");
  EXPECT_EQ(rx[0]["provider_message_id"], "R2");
  EXPECT_EQ(rx[0]["mensaje_id"], objetivo["id"]);
  // Applied or not, a reaction does not become a message, so its inbox row closes as discarded
  // with no message id. To learn whether it took effect, look at dulvo_reacciones and not at the
  // row.
  for (const char* id : {"in_2", "in_3", "in_4", "in_5", "in_6"}) {
    EXPECT_EQ(fila(id)["estado"], "discarded") << id;
    EXPECT_TRUE(fila(id)["mensaje_id"].is_null()) << id;
  }
  // Both applied reactions are announced, though they end in the same stored row, and the notice
  // names the message reacted to.
  ASSERT_EQ(avisos.dados.size(), 2u);
  EXPECT_EQ(avisos.dados[1].first, "actualizado");
  EXPECT_EQ(avisos.dados[1].second, (aviso::Novedad{objetivo["conversacion_id"], objetivo["id"]}));
}

TEST_F(Aterrizaje, TheSameProviderIdTwiceInOneBatchLandsOnce) {
  entrada("in_1", texto("W1", "hola"));
  entrada("in_2", texto("W1", "hola"));
  // The second row counts as skipped yet closes as done and points at the first row's message.
  // This sets a repeated message apart from rows that are discarded.
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.nuevos = 1, .omitidos = 1}));
  EXPECT_EQ(fila("in_2")["estado"], "done");
  EXPECT_EQ(fila("in_2")["mensaje_id"], fila("in_1")["mensaje_id"]);
  EXPECT_EQ(avisos.dados.size(), 1u);
}

TEST_F(Aterrizaje, ARowAnotherHolderClaimedMeanwhileIsLeftAndCountedNowhere) {
  entrada("in_1", texto("W1", "uno"));
  entrada("in_2", texto("W2", "dos"));
  // Claiming the first row makes someone else take the second before this pass reaches it.
  mundo::escribir(db,
                  "CREATE TRIGGER otro_toma AFTER UPDATE OF estado ON dulvo_inbox "
                  "WHEN NEW.id = 'in_1' AND NEW.estado = 'processing' BEGIN "
                  "UPDATE dulvo_inbox SET estado = 'processing', attempts = attempts + 1 WHERE id = 'in_2'; END");
  // The trigger fires while the pass is claiming in_1. When the pass gets to in_2 the row is no
  // longer pending, so it must be passed over and appear in no counter, not even as skipped.
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.nuevos = 1}));
  EXPECT_EQ(fila("in_2")["estado"], "processing");
  // The single attempt is the one the trigger added; a second one would mean that this pass had
  // touched a row held by somebody else.
  EXPECT_EQ(fila("in_2")["attempts"], 1);
}

TEST_F(Aterrizaje, AFailedRowIsRolledBackHandedBackAndAnnouncedToNobody) {
  // The second row fails after its message, contact and conversation were written.
  mundo::escribir(db,
                  "CREATE TRIGGER falla BEFORE INSERT ON dulvo_conversacion_no_leidos "
                  "WHEN (SELECT content FROM dulvo_mensajes WHERE conversacion_id = NEW.conversacion_id "
                  "ORDER BY orden DESC LIMIT 1) = 'dos' BEGIN SELECT RAISE(ABORT, 'no'); END");
  entrada("in_1", texto("W1", "uno"));
  entrada("in_2", texto("W2", "dos", "50611112222@s.whatsapp.net"));
  entrada("in_3", texto("W3", "tres"));
  // Each row lands in its own transaction, so the failure in the middle undoes neither the row
  // before it nor the one after.
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.nuevos = 2, .fallidos = 1}));
  const json dos = fila("in_2");
  EXPECT_EQ(dos["estado"], "pending");
  // The attempt is still counted although the landing was rolled back. If it were lost with the
  // rollback, a row that keeps failing could not reach its fifth attempt.
  EXPECT_EQ(dos["attempts"], 1);
  EXPECT_TRUE(dos["last_error"].get<std::string>().starts_with("contar no leídos: ")) << dos;
  EXPECT_EQ(
      mundo::leer(db, "SELECT COUNT(*) AS n FROM dulvo_contactos WHERE jid = '50611112222@s.whatsapp.net'")[0]["n"], 0);
  EXPECT_EQ(mundo::leer(db, "SELECT COUNT(*) AS n FROM dulvo_mensajes WHERE content = 'dos'")[0]["n"], 0);
  EXPECT_EQ(fila("in_3")["estado"], "done");
  // Two notices for two landed rows: the failed one had written its message before the error, and
  // announcing it would point at something that no longer exists.
  EXPECT_EQ(avisos.dados.size(), 2u);
  EXPECT_EQ(lineas("aterrizaje_falla"), 1u);

  // Its fifth failed attempt leaves it failed.
  mundo::escribir(db, "UPDATE dulvo_inbox SET attempts = 4 WHERE id = 'in_2'");
  // The stored 4 makes this the fifth attempt. The trigger still blocks the row, so it ends as
  // failed and is not handed back again.
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.fallidos = 1}));
  EXPECT_EQ(fila("in_2")["estado"], "failed");
  EXPECT_EQ(avisos.dados.size(), 2u);
}

TEST_F(Aterrizaje, APassTakesTheFiftyOldestRows) {
  for (int i = 0; i < 60; ++i) {
    // Ids that sort against insertion order, so that only the insertion order can pick the batch.
    entrada("in_" + std::to_string(999 - i), texto("W" + std::to_string(i), "n" + std::to_string(i)));
  }
  // The 60 rows are named in_999 down to in_940, and the pass takes the first 50 inserted, in_999
  // to in_950. The oldest one left is therefore in_949, while sorting by id would have started
  // from in_940.
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.nuevos = 50}));
  auto quedan = mundo::leer(db, "SELECT id FROM dulvo_inbox WHERE estado = 'pending' ORDER BY rowid");
  ASSERT_EQ(quedan.size(), 10u);
  EXPECT_EQ(quedan[0]["id"], "in_949");
  // The rows share one conversation, so order 1 shows which row landed first: the oldest of the
  // batch.
  auto primero = mundo::leer(db, "SELECT content FROM dulvo_mensajes WHERE orden = 1");
  EXPECT_EQ(primero[0]["content"], "n0");
}

TEST_F(Aterrizaje, AnUnreadablePayloadFailsItsOwnRowOnly) {
  entrada("in_1", texto("W1", "uno"));
  mundo::escribir(db,
                  "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, payload, received_at, "
                  "created_at, updated_at) VALUES ('in_2', ?, 'ev-in_2', ?, '{no', ?, ?, ?)",
                  json::array({agente, CLIENTE_ATERRIZAJE, RECIBIDO, RECIBIDO, RECIBIDO}));
  entrada("in_3", texto("W3", "tres"));
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.nuevos = 2, .fallidos = 1}));
  const json mala = fila("in_2");
  // A payload that is not JSON will not improve by waiting, so the row fails on its first try
  // instead of going back to pending. The next pass then finds nothing to do.
  EXPECT_EQ(mala["estado"], "failed");
  EXPECT_TRUE(mala["last_error"].get<std::string>().starts_with("fila in_2: payload no es JSON (")) << mala;
  EXPECT_EQ(pasar(), aterrizaje::Resumen{});
}

TEST_F(Aterrizaje, ALateFileReachesOnlyAMessageOfAMediaKind) {
  mundo::conversacion(db, "cv_x", agente);
  mundo::escribir(
      db,
      "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, message_type, content, orden, "
      "created_at, updated_at) VALUES "
      "('msg_video', 'cv_x', ?, 'inbound', 'video', NULL, 1, ?, ?), "
      "('msg_marcador', 'cv_x', ?, 'inbound', 'text', ?, 2, ?, ?)",
      json::array({agente, mundo::HORA, mundo::HORA, agente, FOTO, mundo::HORA, mundo::HORA}));
  // Both rows are already done and linked to a message, and carry a file: the state left when a
  // download finishes after the landing. The payload is empty, so the late copy has to work from
  // the columns alone.
  for (const auto& [id, mensaje] : {std::pair{"in_v", "msg_video"}, std::pair{"in_f", "msg_marcador"}}) {
    mundo::escribir(db,
                    "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, payload, estado, attempts, "
                    "mensaje_id, received_at, processed_at, created_at, updated_at, media_path, media_mime, "
                    "media_size, media_sha256) VALUES (?, ?, ?, ?, '{}', 'done', 1, ?, ?, ?, ?, ?, '/m/x', "
                    "'video/mp4', 10, ?)",
                    json::array({id, agente, std::string("ev-") + id, CLIENTE_ATERRIZAJE, mensaje, RECIBIDO, RECIBIDO,
                                 RECIBIDO, RECIBIDO, SHA}));
  }
  // The video message takes the file. The other one is a text that merely reads like a
  // placeholder, with no metadata naming an awaited kind, so its wording alone does not earn it
  // the file.
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.medios = 1}));
  auto m = mundo::leer(db, "SELECT id, media_path, media_size, updated_at FROM dulvo_mensajes ORDER BY orden");
  EXPECT_EQ(m[0]["media_path"], "/m/x");
  EXPECT_EQ(m[0]["media_size"], 10);
  EXPECT_EQ(m[0]["updated_at"], AHORA_ATERRIZAJE);
  EXPECT_TRUE(m[1]["media_path"].is_null());
  ASSERT_EQ(avisos.dados.size(), 1u);
  EXPECT_EQ(avisos.dados[0], (std::pair<std::string, aviso::Novedad>{"actualizado", {"cv_x", "msg_video"}}));
  EXPECT_EQ(pasar(), aterrizaje::Resumen{});  // and later passes go on cleanly
}

TEST_F(Aterrizaje, APlaceholderTakesTheKindItAwaitedWhenItsFileComesLate) {
  Medio m4a{"/datos/medios/entrada-2.m4a", "audio/mp4", 300000};
  entrada("in_1", audio("A1", 42), std::nullopt, 4);       // its last attempt: lands as placeholder
  entrada("in_2", audio("A2", nullptr), std::nullopt, 4);  // no length: a file to open
  entrada("in_3", imagen("I3", "¿Este?", 6'000'000));      // refused by its size: no file to await
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.nuevos = 3}));
  for (const char* id : {"in_1", "in_2", "in_3"}) EXPECT_EQ(mensaje_de(id)["message_type"], "text") << id;
  // A text message whose metadata the store cannot read as JSON is no placeholder and stops nothing.
  entrada("in_4", texto("W4", "hola"));
  pasar();
  // Damages the metadata after the landing, so that the search for late files has to get past a
  // value it cannot parse.
  mundo::escribir(db, "UPDATE dulvo_mensajes SET metadata = '{no' WHERE provider_message_id = 'W4'");
  mundo::escribir(db,
                  "UPDATE dulvo_inbox SET media_path = ?, media_mime = ?, media_size = ?, media_sha256 = ? "
                  "WHERE id IN ('in_1', 'in_2', 'in_3', 'in_4')",
                  json::array({m4a.ruta, m4a.mime, m4a.tamano, SHA}));
  avisos.dados.clear();
  // All four rows now have a file, but two messages accept it: those whose metadata says that a
  // kind was awaited.
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.medios = 2}));

  const json con_largo = mensaje_de("in_1");
  EXPECT_EQ(con_largo["message_type"], "audio");
  EXPECT_EQ(con_largo["media_segundos"], 42);
  EXPECT_EQ(con_largo["media_path"], m4a.ruta);
  EXPECT_EQ(con_largo["media_size"], m4a.tamano);
  // The placeholder text goes away once the real audio is there; leaving it would tell the owner
  // to ask for a recording that can be played.
  EXPECT_TRUE(con_largo["content"].is_null());
  EXPECT_EQ(con_largo["updated_at"], AHORA_ATERRIZAJE);
  const json meta = json::parse(con_largo["metadata"].get<std::string>());
  EXPECT_EQ(meta["media"]["seconds"], 42);
  // The mark is removed when the file arrives, while the rest of the metadata stays, so the
  // message no longer counts as waiting.
  EXPECT_FALSE(meta.contains("awaited_media_type")) << meta;
  const json sin_largo = mensaje_de("in_2");
  // The rule for audio without a length holds for late files too: the placeholder turns into a
  // document with the file attached.
  EXPECT_EQ(sin_largo["message_type"], "document");
  EXPECT_EQ(sin_largo["media_path"], m4a.ruta);
  for (const char* id : {"in_3", "in_4"}) {
    EXPECT_EQ(mensaje_de(id)["message_type"], "text") << id;
    EXPECT_TRUE(mensaje_de(id)["media_path"].is_null()) << id;
  }
  ASSERT_EQ(avisos.dados.size(), 2u);
  EXPECT_EQ(avisos.dados[0].first, "actualizado");
  // in_3 and in_4 still have a file that their messages did not take, and this must not make later
  // passes count or announce them again.
  EXPECT_EQ(pasar(), aterrizaje::Resumen{});
}

TEST_F(Aterrizaje, AHeldReactionWaitsTwoMinutesForItsMessageAtMost) {
  entrada("in_1", reaccion("R1", "W1", "👍"));
  entrada("in_2", reaccion("R2", "W2", "❤️"));
  // The rows are closed as discarded at once, so from here on the reactions live outside the inbox
  // and the reactions table, held per agent until their message lands or their time runs out.
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.omitidos = 2}));
  EXPECT_EQ(fila("in_1")["estado"], "discarded");
  EXPECT_TRUE(mundo::leer(db, "SELECT 1 FROM dulvo_reacciones").empty());

  // Age is judged by the time handed to the pass, so the two minutes can be tested without waiting
  // for them.
  const auto pasada_a_las = [&](std::string_view hora) {
    auto r = aterrizaje::pasada(db, agente, hora, avisos);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(aterrizaje::Resumen{});
  };
  entrada("in_3", texto("W1", "uno"));
  avisos.dados.clear();
  // This is 119 seconds after the pass that held the reaction, so it is still applied. The summary
  // shows just the new message; the reaction that came along is visible through the table and a
  // second notice, which follows the one for the message.
  EXPECT_EQ(pasada_a_las("2026-12-16T10:01:59.000Z"), (aterrizaje::Resumen{.nuevos = 1}));
  const json uno = mensaje_de("in_3");
  EXPECT_EQ(mundo::leer(db, "SELECT mensaje_id, emoji, updated_at FROM dulvo_reacciones"),
            json::array({{{"mensaje_id", uno["id"]}, {"emoji", "👍"}, {"updated_at", "2026-12-16T10:01:59.000Z"}}}));
  ASSERT_EQ(avisos.dados.size(), 2u);
  EXPECT_EQ(avisos.dados[1],
            (std::pair<std::string, aviso::Novedad>{"actualizado", {uno["conversacion_id"], uno["id"]}}));

  entrada("in_4", texto("W2", "dos"));
  // Now 121 seconds have gone by: the message lands without its reaction, and the count stays at
  // the one stored earlier.
  EXPECT_EQ(pasada_a_las("2026-12-16T10:02:01.000Z"), (aterrizaje::Resumen{.nuevos = 1}));
  EXPECT_EQ(mundo::leer(db, "SELECT COUNT(*) AS n FROM dulvo_reacciones")[0]["n"], 1);
  // Nothing may stay held, neither the reaction that was used nor the one that expired.
  EXPECT_FALSE(actualizacion::hay_retenidas(agente));
}

TEST_F(Aterrizaje, ReceivedMessagesBringBackOnlyConversationsArchivedBeforeThem) {
  entrada("in_1", texto("W1", "uno"));
  pasar();
  const std::string conv = mensaje_de("in_1")["conversacion_id"];
  // The message time is its provider time, 2024-06-10T06:13:20Z.
  const auto archivar = [&](const char* cuando) {
    // Replacing an existing entry lets one test archive the same conversation again with another
    // time.
    mundo::escribir(db,
                    "INSERT OR REPLACE INTO dulvo_conversaciones_archivadas (canal, stable_id, archived_at) "
                    "VALUES ('whatsapp', ?, ?)",
                    json::array({conv, cuando}));
  };
  const auto archivada = [&] {
    return !mundo::leer(db, "SELECT 1 FROM dulvo_conversaciones_archivadas WHERE stable_id = ?", json::array({conv}))
                .empty();
  };
  // Archived one second after the message was sent, so the message is older than the decision to
  // archive and must not undo it, even though it is received much later.
  archivar("2024-06-10T06:13:21.000Z");
  entrada("in_2", texto("W2", "dos"));
  pasar();
  EXPECT_TRUE(archivada());
  // One second before the message time instead, so this message is news for the archived
  // conversation and brings it back.
  archivar("2024-06-10T06:13:19.000Z");
  entrada("in_3", texto("W3", "tres"));
  pasar();
  EXPECT_FALSE(archivada());

  // Without a provider time the reception time counts; a store without the table is no failure.
  archivar("2026-12-16T09:59:58.000Z");
  json sin_hora = texto("W4", "cuatro");
  sin_hora.erase("messageTimestamp");
  entrada("in_4", sin_hora);
  pasar();
  EXPECT_FALSE(archivada());
  archivar("2026-12-16T09:59:58.000Z");
  json lejana = texto("W6", "seis");
  // Such a value must not stop the landing. The outcome is the one seen without a provider time:
  // the conversation comes back.
  lejana["messageTimestamp"] = 99'999'999'999'999;  // past the years a stored time can write
  entrada("in_6", lejana);
  pasar();
  EXPECT_FALSE(archivada());
  mundo::escribir(db, "DROP TABLE dulvo_conversaciones_archivadas");
  entrada("in_5", texto("W5", "cinco"));
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.nuevos = 1}));
}

TEST_F(Aterrizaje, RowsWithoutAConversationOrNoLongerClaimedLeaveNothingBehind) {
  // Status broadcasts belong to no chat, so the row is dropped before a contact is created for it.
  entrada("in_1", texto("W1", "estado", "status@broadcast"));
  EXPECT_EQ(pasar(), (aterrizaje::Resumen{.omitidos = 1}));
  EXPECT_EQ(fila("in_1")["estado"], "discarded");
  EXPECT_EQ(mundo::leer(db, "SELECT COUNT(*) AS n FROM dulvo_contactos")[0]["n"], 0);

  // A row that is not (or no longer) 'processing' cannot be closed, and its landing leaves no trace.
  entrada("in_2", texto("W2", "hola"));
  // The row is read straight from the inbox without being claimed, so it is still pending when the
  // landing tries to close it.
  auto fila_cruda = aterrizaje::leer_fila(mundo::leer(db, "SELECT * FROM dulvo_inbox WHERE id = 'in_2'")[0]);
  ASSERT_TRUE(fila_cruda);
  // aterrizar_en leaves commit and rollback to its caller. Its error makes en_transaccion undo the
  // contact and the message, which the counts below confirm.
  auto r = dedup::en_transaccion(
      db, [&](tl_db::Conexion& c) { return aterrizaje::aterrizar_en(c, agente, *fila_cruda, AHORA_ATERRIZAJE); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "la fila in_2 ya no estaba processing");
  EXPECT_EQ(mundo::leer(db, "SELECT COUNT(*) AS n FROM dulvo_contactos")[0]["n"], 0);
  EXPECT_EQ(mundo::leer(db, "SELECT COUNT(*) AS n FROM dulvo_mensajes")[0]["n"], 0);
}

TEST_F(Aterrizaje, TelephonesAreRepairedOncePerAgentAndProcess) {
  const auto contacto_sin_numero = [&](const std::string& id, const std::string& jid) {
    mundo::escribir(db, "INSERT INTO dulvo_contactos (id, jid, phone, created_at, updated_at) VALUES (?, ?, '', ?, ?)",
                    json::array({id, jid, mundo::HORA, mundo::HORA}));
  };
  contacto_sin_numero("ct_1", "123456789012345@lid");
  contacto_sin_numero("ct_2", GRUPO);
  // The newest received row of the LID chat carries the phone; an older one and an own message do not count.
  json viejo = texto("L0", "viejo", "123456789012345@lid");
  json nuevo = texto("L1", "nuevo", "123456789012345@lid");
  // The jid of this chat is not a telephone number, so the number has to come from senderPn. The
  // device part ":3" must be dropped, leaving 50633334444.
  nuevo["key"]["senderPn"] = "50633334444:3@s.whatsapp.net";
  entrada("in_1", viejo);
  entrada("in_2", nuevo);
  entrada("in_3", texto("G1", "grupo", GRUPO));
  // With the rows closed the pass has nothing to land, so a change in the contacts can come from
  // the repair alone. It still reads these closed rows for their numbers.
  mundo::escribir(db, "UPDATE dulvo_inbox SET estado = 'discarded', processed_at = ?", json::array({AHORA_ATERRIZAJE}));

  // The repair is not part of the summary; its trace is the log line that gives the number of
  // contacts changed.
  EXPECT_EQ(pasar(), aterrizaje::Resumen{});
  auto k = mundo::leer(db, "SELECT id, phone, whatsapp, updated_at FROM dulvo_contactos ORDER BY id");
  EXPECT_EQ(
      k[0],
      (json{{"id", "ct_1"}, {"phone", "50633334444"}, {"whatsapp", "50633334444"}, {"updated_at", AHORA_ATERRIZAJE}}));
  EXPECT_EQ(k[1]["phone"], "");
  EXPECT_EQ(lineas("telefonos_reparados"), 1u);
  const std::string log = prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log");
  EXPECT_NE(log.find("evento=\"telefonos_reparados\" contactos=1"), std::string::npos) << log;

  // Makes the contact repairable again. It stays NULL after the next pass, which shows that the
  // repair does not run a second time for this agent.
  mundo::escribir(db, "UPDATE dulvo_contactos SET phone = NULL WHERE id = 'ct_1'");
  pasar();
  EXPECT_EQ(lineas("telefonos_reparados"), 1u);
  EXPECT_TRUE(mundo::leer(db, "SELECT phone FROM dulvo_contactos WHERE id = 'ct_1'")[0]["phone"].is_null());

  // Another agent whose repair fails: logged once, not tried again in this process.
  const std::string otro = "ag-" + dedup::identificador().substr(0, 8);
  mundo::escribir(db, "UPDATE dulvo_agentes SET deleted_at = ?", json::array({mundo::HORA}));
  mundo::agente(db, otro);
  // The received rows go over to the new agent, so its repair finds the same number for ct_1 and
  // tries an update, which the trigger then refuses.
  mundo::escribir(db, "UPDATE dulvo_inbox SET agente_id = ?", json::array({otro}));
  mundo::escribir(db,
                  "CREATE TRIGGER sin_reparar BEFORE UPDATE ON dulvo_contactos BEGIN SELECT RAISE(ABORT, 'no'); END");
  avisos.dados.clear();
  // The fallback of 9 failures keeps an error apart from an empty summary; with a plain default
  // both would look equal. A failed repair must not fail the pass.
  EXPECT_EQ(aterrizaje::pasada(db, otro, AHORA_ATERRIZAJE, avisos).value_or(aterrizaje::Resumen{.fallidos = 9}),
            aterrizaje::Resumen{});
  EXPECT_EQ(lineas("telefonos_reparacion_falla"), 1u);
  // Without the trigger a second try would succeed and log a repair. Both counts staying at 1
  // shows that no such try was made.
  mundo::escribir(db, "DROP TRIGGER sin_reparar");
  EXPECT_TRUE(aterrizaje::pasada(db, otro, AHORA_ATERRIZAJE, avisos));
  EXPECT_EQ(lineas("telefonos_reparacion_falla"), 1u);
  EXPECT_EQ(lineas("telefonos_reparados"), 1u);
}

}  // namespace
