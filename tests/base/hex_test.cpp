// Hexadecimal text of bytes, "%XX" escapes and the SHA-256 fingerprint.
#include "base/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using BytesHex = std::vector<std::uint8_t>;

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
  EXPECT_EQ(hex::codificar(BytesHex{}), "");
  EXPECT_EQ(hex::codificar(BytesHex{0x00, 0x0f, 0xf0, 0xff}), "000ff0ff");
  EXPECT_EQ(hex::codificar(std::string_view("Az")), "417a");
  std::string mayusculas;
  hex::agregar(mayusculas, 0xab, true);
  EXPECT_EQ(mayusculas, "AB");

  struct Caso {
    std::string texto;
    std::optional<BytesHex> bytes;
  } casos[] = {
      {"", BytesHex{}},                                // nothing
      {"00ff", BytesHex{0x00, 0xff}},                  // the extremes
      {"DEADbeef", BytesHex{0xde, 0xad, 0xbe, 0xef}},  // either case, mixed
      {"abc", std::nullopt},                           // odd length
      {"0g", std::nullopt},                            // a letter past f
      {" 0", std::nullopt},                            // no white space is skipped
  };
  for (const auto& c : casos) EXPECT_EQ(hex::decodificar(c.texto), c.bytes) << c.texto;

  BytesHex destino(2);
  EXPECT_FALSE(hex::decodificar_en("00", destino)) << "the text must fill the destination exactly";
  EXPECT_TRUE(hex::decodificar_en("1a2B", destino));
  EXPECT_EQ(destino, (BytesHex{0x1a, 0x2b}));
}

TEST(Hex, DecodesOnlyCompletePercentEscapes) {
  struct Caso {
    std::string texto, esperado;
  } casos[] = {
      {"", ""},            // nothing
      {"a%41b", "aAb"},    // one escape among plain bytes
      {"%e2%82%AC", "€"},  // either case, a character in three escapes
      {"%FF", "\xff"},     // bytes, not necessarily UTF-8
      {"100%", "100%"},    // a "%" at the end stays
      {"%4", "%4"},        // so does one digit short
      {"%zz", "%zz"},      // and one without digits
      {"%%41", "%A"},      // the first "%" stays, the second escapes
  };
  for (const auto& c : casos) EXPECT_EQ(hex::decodificar_porcentajes(c.texto), c.esperado) << c.texto;
}

TEST(Hex, Sha256IsTheDigestInLowercase) {
  EXPECT_EQ(hex::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex::sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex::codificar(hex::resumen_sha256("abc")), hex::sha256("abc"));
}

// Digesting pieces one after another gives the digest of their joined bytes, the same on every call of a thread (the
// context is reused) and on another thread.
TEST(Hex, Sha256OfPiecesIsTheDigestOfTheirJoinedBytes) {
  using V = std::vector<std::string_view>;
  const std::string con_cero("a\0b", 3);
  const std::vector<V> casos = {{}, {"", ""}, {"a", "bc"}, {"ab", "", "c"}, {con_cero, "c"}};
  const auto comprobar = [&] {
    for (const V& piezas : casos) {
      std::string junto;
      for (const auto p : piezas) junto += p;
      EXPECT_EQ(hex::codificar(hex::resumen_sha256_de(piezas)), hex::sha256(junto)) << junto;
    }
  };
  comprobar();
  comprobar();
  std::thread(comprobar).join();
  EXPECT_EQ(hex::codificar(hex::resumen_sha256_de(V{"a", "bc"})),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
