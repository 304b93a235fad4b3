// Normalisation of raw WhatsApp records and extraction of their content.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/canal/inbound.h"
#include "src/canal/registro_wa.h"
#include "tests/apoyo/construccion.h"

namespace {

using nlohmann::json;

// An empty optional becomes JSON null, so a missing field and an empty string stay different in
// the comparison and in a failure message.
template <class T>
json o_nulo(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Flattens a message so that one comparison covers it. crudo and nombre_de_contacto are left out
// and checked on their own by the tests below; a field added to the message goes unchecked here
// until it gets a key.
json como_json(const inbound::MensajeInbound& m) {
  return json{{"id", o_nulo(m.id)},       {"remote_jid", o_nulo(m.remote_jid)},
              {"from_me", m.from_me},     {"es_grupo", m.es_grupo},
              {"grupo", o_nulo(m.grupo)}, {"telefono", o_nulo(m.telefono)},
              {"lid", o_nulo(m.lid)},     {"timestamp", o_nulo(m.timestamp)},
              {"tipo", m.tipo},           {"texto", o_nulo(m.texto)},
              {"datos", o_nulo(m.datos)}};
}

// A file that cannot be opened reads as empty input, on which parse throws, so a missing fixture
// fails the test instead of giving it zero cases.
json registros() {
  std::ifstream f(std::filesystem::path(prueba::raiz_fuentes()) / "tests/fixtures/whatsapp/registros.json");
  return json::parse(f);
}

TEST(Normalizacion, RecordedRecordsNormaliseToTheExpectedMessages) {
  const json casos = registros();
  // With a cut-down fixture the loop below would run few cases or none and still pass.
  ASSERT_GE(casos.size(), 30u);
  const json vacio = como_json(inbound::MensajeInbound{});
  for (const json& c : casos) {
    SCOPED_TRACE(c["caso"].get<std::string>());
    // A case need list only the fields that differ from a default message. Laying them over the
    // defaults means that a field normalizar fills unexpectedly fails too, and so does a
    // misspelled fixture key, which is added as an extra one.
    json esperado = vacio;
    esperado.update(c["esperado"]);
    const inbound::MensajeInbound m = inbound::normalizar(c["record"]);
    EXPECT_EQ(como_json(m), esperado);
    EXPECT_EQ(m.crudo, c["record"]);
    EXPECT_EQ(registro_wa::tipo_de_mensaje(c["record"]), c["etiqueta"].get<std::string>());
  }
}

TEST(Normalizacion, OnlyTheCustomersOwnMessagesInAOneToOneChatNameTheContact) {
  struct Caso {
    std::string jid;
    bool propio;
    json push_name;
    std::optional<std::string> esperado;
  };
  // The name is taken as written, so " Ana " keeps its blanks. An empty string, the number 7 and
  // null give no name; the 7 is not turned into text as como_texto would do. push_name is json so
  // that such wrong types can be put in a record.
  const std::vector<Caso> casos = {
      {"50688887777@s.whatsapp.net", false, "Ana", "Ana"},
      {"1234567890@lid", false, " Ana ", " Ana "},
      {"50688887777@s.whatsapp.net", true, "Tienda Dulvo", std::nullopt},  // the business's own name
      {"120363041234567890@g.us", false, "Luis", std::nullopt},            // a member, not the group
      {"120363041234567890@G.US", true, "Tienda Dulvo", std::nullopt},
      {"50688887777@s.whatsapp.net", false, "", std::nullopt},
      {"50688887777@s.whatsapp.net", false, 7, std::nullopt},
      {"50688887777@s.whatsapp.net", false, nullptr, std::nullopt},
  };
  for (const Caso& c : casos) {
    const json record = {{"key", {{"remoteJid", c.jid}, {"fromMe", c.propio}, {"id", "X"}}},
                         {"message", {{"conversation", "hola"}}},
                         {"pushName", c.push_name}};
    EXPECT_EQ(inbound::normalizar(record).nombre_de_contacto, c.esperado) << record;
  }
}

TEST(Normalizacion, ChatsThatNeverBecomeConversations) {
  const std::vector<std::pair<std::string, bool>> casos = {
      {"  STATUS@Broadcast\t", true},     {"120363041234567890@newsletter", true},
      {"120363041234567890@g.us", false}, {"50688887777@s.whatsapp.net", false},
      {"status@broadcast.x", false},      {"", false},
  };
  for (const auto& [jid, esperado] : casos) EXPECT_EQ(inbound::sin_conversacion(jid), esperado) << jid;
}

TEST(LectoresDeValores, TextAndIntegerReaders) {
  // Numbers and booleans come back as their JSON text. An empty string counts as nothing, yet one
  // with blanks around it is returned untouched.
  const std::vector<std::pair<json, std::optional<std::string>>> textos = {
      {"hola", "hola"},
      {" con blancos ", " con blancos "},
      {"", std::nullopt},
      {7, "7"},
      {-2.5, "-2.5"},
      {true, "true"},
      {nullptr, std::nullopt},
      {json::array({1}), std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& [v, esperado] : textos) EXPECT_EQ(inbound::como_texto(&v), esperado) << v;
  EXPECT_EQ(inbound::como_texto(nullptr), std::nullopt);

  // Text and numbers follow different rules. Text must be a whole integer within range, with at
  // most one sign and blanks only at the ends: "9223372036854775808", one past the int64 maximum,
  // gives nothing. A JSON number is truncated toward zero and clamped instead: -7.9 gives -7, and
  // 18446744073709551615 gives the maximum.
  const std::vector<std::pair<json, std::optional<std::int64_t>>> enteros = {
      {42, 42},
      {" - 3", std::nullopt},
      {" -3 ", -3},
      {"+8", 8},
      {"+-8", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {7.9, 7},
      {-7.9, -7},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
      {18446744073709551615u, std::numeric_limits<std::int64_t>::max()},
      {true, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [v, esperado] : enteros) EXPECT_EQ(inbound::entero_o_nada(&v), esperado) << v;
  // NaN has no nearest integer to clamp to and must read as 0, not as nothing: an empty optional
  // would not compare equal to 0.
  const json nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(inbound::entero_o_nada(&nan), 0);
}

TEST(LectoresDeValores, LongTextsAreCutByCharactersNeverInsideOne) {
  // Two-byte characters: a byte cut at 65,536 would land inside one and leave invalid UTF-8 behind.
  std::string largo;
  // 70,000 characters of two bytes make 140,000 bytes. The count has to stay above LARGO_MAXIMO,
  // or nothing would be cut.
  for (int i = 0; i < 70'000; ++i) largo += "ñ";
  const json record = {{"key", {{"id", "x"}}}, {"message", {{"conversation", largo}}}};
  const auto m = inbound::normalizar(record);
  ASSERT_TRUE(m.texto);
  // The limit counts characters, so twice as many bytes remain; a limit in bytes would leave half
  // this size.
  EXPECT_EQ(m.texto->size(), 2u * inbound::LARGO_MAXIMO);
  // By default dump throws on malformed UTF-8, which makes it a check that the last character is
  // whole.
  EXPECT_NO_THROW((void)json(*m.texto).dump());
  EXPECT_EQ(inbound::acotar("corto"), "corto");
}

TEST(Telefonos, PhoneOfAJid) {
  // The server suffix is matched in either case, and what stands before it is returned as is, the
  // ":3" included. Text without an @ passes unchanged if it holds a digit, and a numeric value is
  // read through its text.
  const std::vector<std::pair<json, std::optional<std::string>>> casos = {
      {"50688887777@s.whatsapp.net", "50688887777"},
      {"50688887777:3@S.WHATSAPP.NET", "50688887777:3"},
      {"@s.whatsapp.net", std::nullopt},
      {"123@lid", std::nullopt},
      {"120363@g.us", std::nullopt},
      {"+506 8888", "+506 8888"},
      {"sin digitos", std::nullopt},
      {50688887777, "50688887777"},
  };
  for (const auto& [v, esperado] : casos) EXPECT_EQ(inbound::telefono_de_jid(&v), esperado) << v;
  EXPECT_EQ(inbound::telefono_de_jid(nullptr), std::nullopt);
}

TEST(Telefonos, CleaningPhonesAndNames) {
  // Digits, "+", brackets and hyphens survive, and runs of spaces shrink to one. Tabs vanish
  // without leaving a space, hence "1234". Only ASCII digits count: the full-width eights are
  // dropped and "7777" remains. Too few digits ("+12" has two) or too many (forty) give nothing
  // rather than a shortened number.
  const std::vector<std::pair<std::string, std::optional<std::string>>> telefonos = {
      {"abc", std::nullopt},
      {"+12", std::nullopt},
      {std::string(40, '5'), std::nullopt},
      {"1\t2\t3\t4", "1234"},
      {"  +506   (8888)-7777 ext. ", "+506 (8888)-7777"},
      {"Tel: 8888 7777", "8888 7777"},
      {"８８８８7777", "7777"},
  };
  for (const auto& [t, esperado] : telefonos) EXPECT_EQ(inbound::limpiar_telefono(t), esperado) << t;

  // Square brackets, bars and middle dots go, and line breaks and Unicode blanks become single
  // spaces. The last case goes in with 83 characters and comes out with 79, so the cut leaves no
  // blank at the end.
  const std::vector<std::pair<std::string, std::optional<std::string>>> nombres = {
      {"[Ana]|\tPérez", "Ana Pérez"},
      {" | · [ ] ", std::nullopt},
      {"Luis\r\nMora\u00A0\u2003Soto", "Luis Mora Soto"},
      {std::string(79, 'a') + " bcd", std::string(79, 'a')},
  };
  for (const auto& [t, esperado] : nombres) EXPECT_EQ(inbound::limpiar_nombre(t), esperado) << t;
}

TEST(Telefonos, VcardPhonesPreferWrittenNumbersAndDropRepeats) {
  // One written number is enough to discard the waid values, even that of the second line, which
  // has no written number of its own.
  EXPECT_EQ(inbound::telefonos_de_vcard("TEL;waid=50688887777:+506 (8888) 7777\nTEL;waid=50611112222"),
            std::vector<std::string>{"+506 (8888) 7777"});
  // With no written number the waid values are used, each with a "+" put in front, and the repeat
  // is dropped although its property name is in lower case.
  EXPECT_EQ(inbound::telefonos_de_vcard("TEL;waid=50688887777\r\ntel;waid=50688887777\nTEL;waid=5061"),
            (std::vector<std::string>{"+50688887777", "+5061"}));
  EXPECT_EQ(inbound::telefonos_de_vcard("FN:Ana\nNOTE:8888 7777\nTELEX:ignorado 9999"),
            std::vector<std::string>{"9999"});
  EXPECT_TRUE(inbound::telefonos_de_vcard("").empty());

  // Six different phones go in and the text names the first five, in card order.
  std::string seis = "BEGIN:VCARD\n";
  for (int i = 1; i <= 6; ++i) seis += "TEL:+506 8888 000" + std::to_string(i) + "\n";
  const json message = {{"contactMessage", {{"displayName", "Seis"}, {"vcard", seis}}}};
  EXPECT_EQ(inbound::texto_de_contactos(message),
            "[El usuario compartió un contacto] Nombre: Seis · Teléfono: +506 8888 0001, +506 8888 0002, "
            "+506 8888 0003, +506 8888 0004, +506 8888 0005");
}

TEST(Telefonos, VcardShapes) {
  // A group prefix such as "item1." may stand before TEL, in either case and with hyphens in it.
  // TEL must be the property itself: it does not count inside a value, as in the NOTE line.
  const std::vector<std::pair<std::string, std::vector<std::string>>> casos = {
      {"TEL;type=CELL;type=VOICE;waid=50688887777:+506 8888 7777", {"+506 8888 7777"}},
      {"item1.TEL;waid=50688887777:+506 8888 7777\nitem1.X-ABLabel:Celular", {"+506 8888 7777"}},
      {"item1.TEL;waid=50688887777", {"+50688887777"}},
      {"ITEM2.tel;type=CELL:8888-7777", {"8888-7777"}},
      {"  a-1.TEL:8888 7777\r", {"8888 7777"}},
      {"item1.TEL:+506 8888 7777\nitem2.TEL:+506 8888 7777", {"+506 8888 7777"}},
      {"item1.X-ABLabel:8888 7777", {}},  // a label, not a number
      {"item1.EMAIL;type=INTERNET:8888@correo.cr", {}},
      {".TEL:8888 7777", {}},        // no group name
      {"it em1.TEL:8888 7777", {}},  // a group name holds no blanks
      {"NOTE:item1.TEL:8888 7777", {}},
  };
  for (const auto& [vcard, esperado] : casos) {
    // The lines around each case must add no phone of their own, the digits of VERSION included,
    // so an empty expected list really means that the case gave none.
    const std::string tarjeta = "BEGIN:VCARD\nVERSION:3.0\nFN:Ana\n" + vcard + "\nEND:VCARD";
    EXPECT_EQ(inbound::telefonos_de_vcard(tarjeta), esperado) << vcard;
  }
}

TEST(Contenido, CardsWithoutNameOrPhoneAndListsOfOne) {
  EXPECT_EQ(inbound::texto_de_contactos({{"contactsArrayMessage", {{"contacts", json::array({{{"name", "Eva"}}})}}}}),
            "[El usuario compartió un contacto] Nombre: Eva · Teléfono: sin teléfono");
  // A contacts value that is not a list still shows that something was shared, so the general
  // sentence comes back rather than nothing.
  EXPECT_EQ(inbound::texto_de_contactos({{"contactsArrayMessage", {{"contacts", "no es lista"}}}}),
            "[El usuario compartió contactos]");
  EXPECT_EQ(inbound::texto_de_contactos({{"contactMessage", {{"vcard", "TEL:8888 7777"}}}}),
            "[El usuario compartió un contacto] Nombre: Sin nombre · Teléfono: 8888 7777");
  EXPECT_EQ(inbound::texto_de_contactos({{"conversation", "x"}}), std::nullopt);
}

TEST(Contenido, LinkPreviewRules) {
  const std::string miniatura_larga(64'001, 'A');
  // A title or description with visible text is needed, so a lone URL makes no preview. Titles are
  // cut (310 characters to 300), but an oversized thumbnail is dropped whole. A blank matchedText
  // still takes precedence over canonicalUrl, which leaves the preview without a url, and a URL
  // with a blank inside is left out.
  const std::vector<std::pair<json, std::optional<json>>> casos = {
      {{{"canonicalUrl", "https://a.cr"}}, std::nullopt},
      {{{"description", "  "}, {"title", "\t"}}, std::nullopt},
      {{{"title", std::string(310, 'x')}}, json{{"title", std::string(300, 'x')}}},
      {{{"title", "T"}, {"canonicalUrl", " https://a.cr "}}, json{{"title", "T"}, {"url", "https://a.cr"}}},
      {{{"title", "T"}, {"matchedText", "   "}, {"canonicalUrl", "https://a.cr"}}, json{{"title", "T"}}},
      {{{"title", "T"}, {"canonicalUrl", "https://a.cr/\u00A0x"}}, json{{"title", "T"}}},
      {{{"description", "D"}, {"jpegThumbnail", miniatura_larga}}, json{{"description", "D"}}},
      {{{"description", "D"}, {"jpegThumbnail", "ab+/="}}, json{{"description", "D"}, {"thumbnail", "ab+/="}}},
  };
  for (const auto& [extendido, esperado] : casos) EXPECT_EQ(inbound::vista_previa(extendido), esperado) << extendido;
}

TEST(Contenido, MediaPayloadTakesOnlyWhatItsSourcesGive) {
  const json media = {
      {"fileLength", {{"high", 2}}}, {"width", "ancho"}, {"ptt", 1}, {"gifPlayback", false}, {"url", nullptr}};
  // Values of the wrong kind leave no key: a size with only its high half, a width in words, a ptt
  // of 1 instead of a boolean, a null url. A false is a real value and stays. raw carries the
  // whole input either way.
  EXPECT_EQ(inbound::media_payload(media, std::nullopt), json({{"gif_playback", false}, {"raw", media}}));
  EXPECT_EQ(inbound::media_payload(json::object(), "m1"), json({{"id", "m1"}, {"raw", json::object()}}));
}

}  // namespace
