// Structure-aware fuzzing of the readers of outside records: the recorded fixtures are mutated for a fixed time
// (TL_FUZZ_SEGUNDOS, default 3) from a fixed seed (TL_FUZZ_SEMILLA), and every input must leave the normaliser, the
// update reader and the de-duplication key standing, with their invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "base/utf8.h"
#include "src/canal/actualizacion.h"
#include "src/canal/dedup.h"
#include "src/canal/inbound.h"
#include "src/canal/registro_wa.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/fuzz.h"

namespace {

using nlohmann::json;

// Field names for valor_azar and mutar_entrada. Names that records really use put values of the
// wrong type where a reader looks; random names would mostly be ignored. A field missing here is
// reached only through the fixtures.
const std::vector<std::string> CLAVES_ENTRADA = {
    "key",
    "remoteJid",
    "remoteJidAlt",
    "participant",
    "participantPn",
    "participantAlt",
    "senderPn",
    "fromMe",
    "id",
    "message",
    "messageTimestamp",
    "low",
    "high",
    "conversation",
    "extendedTextMessage",
    "text",
    "matchedText",
    "canonicalUrl",
    "title",
    "description",
    "jpegThumbnail",
    "imageMessage",
    "audioMessage",
    "ptt",
    "seconds",
    "stickerMessage",
    "videoMessage",
    "documentMessage",
    "fileName",
    "caption",
    "fileLength",
    "mimetype",
    "reactionMessage",
    "contactMessage",
    "contactsArrayMessage",
    "contacts",
    "displayName",
    "name",
    "vcard",
    "locationMessage",
    "liveLocationMessage",
    "pollCreationMessage",
    "buttonsResponseMessage",
    "listResponseMessage",
    "templateButtonReplyMessage",
    "selectedDisplayText",
    "ephemeralMessage",
    "viewOnceMessage",
    "documentWithCaptionMessage",
    "viewOnceMessageV2",
    "editedMessage",
    "protocolMessage",
    "status",
    "update",
    "code",
    "keyId",
    "messageId",
};

const std::vector<std::string> PIEZAS_ENTRADA = {
    "@s.whatsapp.net",
    "@S.WHATSAPP.NET",
    "@g.us",
    "@lid",
    "@broadcast",
    "@newsletter",
    "@",
    ":",
    "waid=",
    "TEL;",
    "TEL:",
    "\n",
    "\r\n",
    "\t",
    " ",
    "\u00A0",
    "\u2003",
    "|",
    "·",
    "[",
    "]",
    "+",
    "-",
    "(",
    ")",
    "0",
    "5",
    "50688887777",
    "ñ",
    "é",
    "👍",
    "\u212A",
    "İ",
    "played",
    "5",
    "server_ack",
    "https://a.cr",
    "=",
    "/",
};

std::string texto_azar(std::mt19937_64& azar) {
  std::string s;
  const int n = static_cast<int>(azar() % 12);
  for (int i = 0; i < n; ++i) s += PIEZAS_ENTRADA[azar() % PIEZAS_ENTRADA.size()];
  // About one text in 400 gets 70,000 more characters. With ñ these are 140,000 bytes, so a limit
  // counted in bytes and one counted in characters part ways.
  if (azar() % 400 == 0) {
    const char* unidad = azar() % 2 == 0 ? "a" : "ñ";
    for (int i = 0; i < 70'000; ++i) s += unidad;
  }
  return s;
}

json escalar_azar(std::mt19937_64& azar) {
  switch (azar() % 9) {
    case 0:
      return nullptr;
    case 1:
      return azar() % 2 == 0;
    case 2:
      return static_cast<std::int64_t>(azar());
    case 3:
      return azar();  // unsigned, often beyond the signed range
    case 4:
      // A signed 64-bit value scaled by 2^-40 to 2^39: fractions at one end, and at the other
      // magnitudes up to 2^102, far outside any 64-bit integer.
      return std::ldexp(static_cast<double>(static_cast<std::int64_t>(azar())), static_cast<int>(azar() % 80) - 40);
    case 5:
      return std::numeric_limits<double>::quiet_NaN();
    case 6:
      return azar() % 2 == 0 ? 1e300 : -1e300;
    default:
      return texto_azar(azar);
  }
}

json valor_azar(std::mt19937_64& azar, int profundidad) {
  // Depth 0 forces a scalar, which ends the recursion. Above that a value is a scalar 1 time in 3,
  // an array 1 in 6 (2/3 * 1/4) and an object 1 in 2, with at most three children.
  if (profundidad <= 0 || azar() % 3 == 0) return escalar_azar(azar);
  if (azar() % 4 == 0) {
    json a = json::array();
    for (int i = static_cast<int>(azar() % 4); i > 0; --i) a.push_back(valor_azar(azar, profundidad - 1));
    return a;
  }
  json o = json::object();
  for (int i = static_cast<int>(azar() % 4); i > 0; --i) {
    o[CLAVES_ENTRADA[azar() % CLAVES_ENTRADA.size()]] = valor_azar(azar, profundidad - 1);
  }
  return o;
}

// Replaces, adds or wraps one random node of the tree.
void mutar_entrada(std::mt19937_64& azar, json& v, int profundidad = 0) {
  // A non-empty container is entered two times in three, so such a root is itself changed in about
  // a third of the calls. The depth limit bounds the walk even as wrapped records return through
  // the corpus.
  if (profundidad < 8 && v.is_object() && !v.empty() && azar() % 3 != 0) {
    auto it = v.begin();
    std::advance(it, static_cast<long>(azar() % v.size()));
    mutar_entrada(azar, *it, profundidad + 1);
    return;
  }
  if (profundidad < 8 && v.is_array() && !v.empty() && azar() % 3 != 0) {
    mutar_entrada(azar, v[azar() % v.size()], profundidad + 1);
    return;
  }
  switch (azar() % 4) {
    case 0:
      v = valor_azar(azar, 4);
      break;
    case 1:
      // On anything but an object this changes nothing, so a round may leave the record as it was;
      // an existing key is overwritten.
      if (v.is_object()) v[CLAVES_ENTRADA[azar() % CLAVES_ENTRADA.size()]] = valor_azar(azar, 3);
      break;
    case 2:
      v = json{{"ephemeralMessage", {{"message", v}}}};
      break;
    default:
      v = escalar_azar(azar);
  }
}

std::size_t caracteres(const std::string& s) {
  std::size_t n = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx), so a character counts once whatever its size: "ña"
  // is three bytes and gives 2.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Every text must stay well-formed: a stored payload or an event field is written as JSON.
bool texto_valido(const json& v) {
  try {
    (void)v.dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

TEST(NormalizacionFuzz, MutatedRecordsLeaveTheReadersStandingWithTheirInvariants) {
  prueba::CorridaFuzz corrida(3, 20261216);
  auto& azar = corrida.azar;
  std::ifstream f(std::filesystem::path(prueba::raiz_fuentes()) / "tests/fixtures/whatsapp/registros.json");
  std::vector<json> corpus;
  for (const json& c : json::parse(f)) corpus.push_back(c["record"]);

  // The kinds accepted from normalizar. A new kind must be added here too, or its records count as
  // failures.
  const std::vector<std::string> TIPOS = {"text",     "image",         "audio",    "voice",   "sticker",
                                          "video",    "document",      "reaction", "contact", "contact_list",
                                          "location", "live_location", "poll",     "unknown"};
  long corridas = 0, fallos = 0;
  while (corrida.sigue() && fallos < 10) {
    json record = corpus[azar() % corpus.size()];
    for (int k = static_cast<int>(1 + azar() % 4); k > 0; --k) mutar_entrada(azar, record);
    ++corridas;

    const inbound::MensajeInbound m = inbound::normalizar(record);
    // Compared as text because NaN never equals itself, while dump() writes it as null. A group is
    // present exactly when es_grupo is set, and then equals remote_jid; the length limit counts
    // characters, not bytes.
    const bool bien = m.crudo.dump() == record.dump() && std::find(TIPOS.begin(), TIPOS.end(), m.tipo) != TIPOS.end() &&
                      m.es_grupo == m.grupo.has_value() && (!m.grupo || m.grupo == m.remote_jid) &&
                      (!m.texto || caracteres(*m.texto) <= inbound::LARGO_MAXIMO) &&
                      (!m.texto || texto_valido(*m.texto)) && (!m.datos || texto_valido(*m.datos)) &&
                      (!m.telefono || texto_valido(*m.telefono)) && !registro_wa::tipo_de_mensaje(record).empty();
    (void)actualizacion::leer(record);
    const std::string clave = dedup::clave_dedup(record, "ag_1");
    // The key must survive a trip through JSON text, where NaN comes back as null and a positive
    // signed integer as unsigned; otherwise one record read twice could get two keys.
    const bool clave_estable =
        !clave.empty() &&
        clave == dedup::clave_dedup(json::parse(record.dump(-1, ' ', false, json::error_handler_t::replace)), "ag_1");
    if (!bien || !clave_estable) {
      ++fallos;
      ADD_FAILURE() << "invariant broken for "
                    << record.dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 600);
    }
    // Feeding mutants back lets changes pile up over generations, and the cap bounds the memory.
    // The move has to come last, since the failure report above still reads record.
    if (corpus.size() < 2000 && azar() % 4 == 0) corpus.push_back(std::move(record));
  }
  std::cout << "fuzz: seed " << corrida.semilla << ", " << corridas << " records\n";
  EXPECT_GT(corridas, 100);
}

// The child's replies as text, with escapes broken the ways JSON.stringify and damage break them: the lenient read
// never touches a text a strict parser takes, keeps the length, and whatever it makes readable holds valid text.
TEST(NormalizacionFuzz, RepliesWithHalfSurrogatePairsReadAsTheyWereWrittenOrWithReplacements) {
  prueba::CorridaFuzz corrida(2, 20261217);
  auto& azar = corrida.azar;
  std::ifstream f(std::filesystem::path(prueba::raiz_fuentes()) / "tests/fixtures/whatsapp/registros.json");
  std::vector<std::string> textos;
  for (const json& c : json::parse(f)) textos.push_back(json{{"eventos", json::array({c["record"]})}}.dump());
  const prueba::Mutador mutador({"\\ud800", "\\udc00", "\\ud83d\\ude00", "\\uDBFF", "\\\\", "\\\"", "\\u", "\\", "\""},
                                textos, 4096);
  long corridas = 0, fallos = 0, reparadas = 0;
  while (corrida.sigue() && fallos < 10) {
    const std::string t = mutador(azar, textos[azar() % textos.size()]);
    ++corridas;
    const std::string r = utf8::reparar_escapes_json(t);
    const json estricto = json::parse(t, nullptr, false);
    const json laxo = json::parse(r, nullptr, false);
    const bool bien = r.size() == t.size() && utf8::reparar_escapes_json(r) == r &&
                      (estricto.is_discarded() || r == t) && (laxo.is_discarded() || texto_valido(laxo));
    reparadas += estricto.is_discarded() && !laxo.is_discarded();
    if (!bien) {
      ++fallos;
      ADD_FAILURE() << "lenient read broke " << testing::PrintToString(t.substr(0, 600));
    }
  }
  std::cout << "fuzz: seed " << corrida.semilla << ", " << corridas << " replies, " << reparadas << " read leniently\n";
  // A repair that returned its input unchanged would pass the checks in the loop, so at least one
  // text must be refused by the strict parse and read after the repair.
  EXPECT_GT(reparadas, 0);
}

}  // namespace
