// The sealed CRM mailbox on real folders: sealing and opening, the pairing code and key, the careful read and the
// atomic write, and every mailbox operation. The companion's stand-in (tests/fakes/crm.mjs, Node's crypto only) is
// the other implementation the format is checked against.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "src/crm/enlace.h"
#include "src/crm/enlace_constantes.h"
#include "src/crm/enlace_sobre.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Two different keys in the form sealing accepts: 64 lower-case hexadecimal digits, which are 32
// bytes. OTRA serves where a file must fail to open.
const std::string LLAVE_ENLACE = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string OTRA = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// Runs one subcommand of the stand-in and gives its JSON answer.
json crm(const std::vector<std::string>& argumentos) {
  std::vector<std::string> argv = {"node", prueba::raiz_fuentes() + "/tests/fakes/crm.mjs"};
  argv.insert(argv.end(), argumentos.begin(), argumentos.end());
  const auto r = prueba::correr(argv);
  EXPECT_EQ(r.codigo, 0) << r.errores;
  return r.codigo == 0 ? json::parse(r.salida) : json(nullptr);
}

// The time stamp is fixed, so the same arguments give the same JSON and, with the same nonce, the
// same sealed bytes.
enlace::Mensaje mensaje(std::uint64_t seq, std::string tipo, json cuerpo = json::object()) {
  return {seq, std::move(tipo), std::move(cuerpo), "1767225600"};
}

// Seals as either side: es_crm true stands for the CRM as sender, false for this program. The
// nonce is fixed by default because these tests want repeatable bytes; a failure is reported here
// and yields an empty string.
std::string sellar(std::string_view llave, bool es_crm, const enlace::Mensaje& m, std::uint64_t nonce = 7) {
  auto s = enlace::cerrar(llave, es_crm, m, nonce);
  EXPECT_TRUE(s) << s.error();
  return s.value_or("");
}

// Turns the result into one text to compare. A file that opens when it should not gives "abrió",
// which matches none of the expected refusals, so the expectation fails with a readable message.
std::string fallo_al_abrir(std::string_view llave, bool es_crm, std::uint64_t seq, std::string_view tipo,
                           std::string_view bytes) {
  auto m = enlace::abrir(llave, es_crm, seq, tipo, bytes);
  return m ? "abrió" : m.error();
}

std::string fallo_de_lectura(const fs::path& ruta) {
  auto r = enlace::leer_archivo(ruta);
  return r ? "leyó" : r.error();
}

std::array<std::uint8_t, 32> bytes_iguales(std::uint8_t b) {
  std::array<std::uint8_t, 32> a{};
  a.fill(b);
  return a;
}

// 32 bytes are 256 bits, and at 5 bits a character they need 52 characters: 13 groups of 4 joined
// by 12 hyphens, 64 in all. The last character carries one real bit and four zero bits of padding,
// so with all bits set it is 10000, which is Q, and the final group reads 777Q.
TEST(EnlaceSobre, CodeTextIsGroupedBase32OfTheThirtyTwoBytes) {
  std::string ceros, unos;
  for (int i = 0; i < 13; ++i) {
    ceros += (i ? "-" : "") + std::string("AAAA");
    unos += (i ? "-" : "") + std::string(i < 12 ? "7777" : "777Q");
  }
  EXPECT_EQ(enlace::Codigo::texto(bytes_iguales(0)), ceros);
  EXPECT_EQ(enlace::Codigo::texto(bytes_iguales(255)), unos);
  EXPECT_EQ(unos.size(), 64u);
}

TEST(EnlaceSobre, KeyAndFingerprintAgreeWithTheStandIn) {
  // A random code, so that the agreement is not one lucky vector.
  std::array<std::uint8_t, 32> bytes{};
  ASSERT_TRUE(hex::decodificar_en(hex::aleatorio(32), bytes));
  const auto llave = enlace::Codigo::llave_hex(bytes);
  ASSERT_EQ(llave.texto().size(), 64u);
  const auto suya = crm({"derive", enlace::Codigo::texto(bytes)});
  EXPECT_EQ(suya["llave"], llave.texto());
  EXPECT_EQ(suya["huella"], enlace::huella(llave.texto()));
  // The fingerprint is the first 16 hexadecimal digits of a SHA-256 taken over the key's
  // 64-character text, not over its 32 raw bytes. Another implementation has to hash the same form
  // to agree.
  EXPECT_EQ(enlace::huella(llave.texto()), hex::sha256(llave.texto()).substr(0, 16));
  EXPECT_NE(enlace::Codigo::llave_hex(bytes_iguales(0)).texto(), enlace::Codigo::llave_hex(bytes_iguales(1)).texto());
}

TEST(EnlaceSobre, SealedFileLayoutAndBoundData) {
  const auto m = mensaje(12, "desemparejado");
  const auto sobre = sellar(LLAVE_ENLACE, false, m, 0x0102030405060708);
  // The 36 extra bytes are the 8 of the magic, the 12 of the nonce and the 16 of the
  // authentication tag; the encrypted part is as long as the JSON.
  ASSERT_EQ(sobre.size(), enlace::json_de(m).size() + 36);
  EXPECT_EQ(sobre.substr(0, 8), enlace::MAGIA);
  // The nonce is 12 bytes, and its last eight are the given number with the highest byte first:
  // 0x0102030405060708 shows up as 01 to 08.
  EXPECT_EQ(hex::codificar(sobre.substr(8, 12)), "010000000102030405060708");
  // What is authenticated besides the content: magic, sender, number and type, joined by bars.
  // Neither side can change this text alone without ceasing to open the other's files.
  EXPECT_EQ(enlace::autenticado(true, 0, "hola"), std::string(enlace::MAGIA) + "|tirsa-crm|0|hola");
  // The record's four fields keep a fixed order, while the body's keys come out sorted, as
  // nlohmann::json stores them: b then a goes in, a then b comes out.
  EXPECT_EQ(enlace::json_de(mensaje(3, "x", json{{"b", 1}, {"a", 2}})),
            R"({"seq":3,"tipo":"x","cuerpo":{"a":2,"b":1},"enviado_at":"1767225600"})");

  auto abierto = enlace::abrir(LLAVE_ENLACE, false, 12, "desemparejado", sobre);
  ASSERT_TRUE(abierto) << abierto.error();
  EXPECT_EQ(*abierto, m);

  // The sender's side, the number and the type are bound: any of them changed, or any byte, and it does not open.
  constexpr std::string_view NO_ABRE = "el sobre no abre con esta llave o fue alterado";
  EXPECT_EQ(fallo_al_abrir(LLAVE_ENLACE, true, 12, "desemparejado", sobre), NO_ABRE);
  EXPECT_EQ(fallo_al_abrir(LLAVE_ENLACE, false, 13, "desemparejado", sobre), NO_ABRE);
  EXPECT_EQ(fallo_al_abrir(LLAVE_ENLACE, false, 12, "desemparejada", sobre), NO_ABRE);
  EXPECT_EQ(fallo_al_abrir(OTRA, false, 12, "desemparejado", sobre), NO_ABRE);
  // The first and last bytes of the nonce, the first encrypted byte and the last byte of the tag.
  // The magic is left out because damage there gets a different refusal, tested further down.
  for (const std::size_t i : {std::size_t{8}, std::size_t{19}, std::size_t{20}, sobre.size() - 1}) {
    auto alterado = sobre;
    // XOR with a non-zero mask flips one bit, so the byte is sure to differ whatever it held.
    alterado[i] = static_cast<char>(alterado[i] ^ 0x40);
    EXPECT_EQ(fallo_al_abrir(LLAVE_ENLACE, false, 12, "desemparejado", alterado), NO_ABRE) << i;
  }
}

// The texts are compared exactly, so rewording one breaks this test. The cases cover a key of 62
// or 66 digits, a key of the right length with characters outside 0-9 and a-f, and a type that is
// empty, too long or has a capital, hyphen or digit.
TEST(EnlaceSobre, RefusalsCarryTheirTexts) {
  struct Caso {
    std::string llave;
    std::string tipo;
    std::string fallo;
  } casos[] = {
      {LLAVE_ENLACE.substr(2), "hola", "la llave del enlace no mide 32 bytes"},
      {LLAVE_ENLACE + "00", "hola", "la llave del enlace no mide 32 bytes"},
      {"00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", "hola",
       "la llave del enlace no es hexadecimal en minúscula"},
      {std::string(63, '0') + "g", "hola", "la llave del enlace no es hexadecimal en minúscula"},
      {LLAVE_ENLACE, "", "tipo de mensaje inválido"},
      {LLAVE_ENLACE, "Hola", "tipo de mensaje inválido"},
      {LLAVE_ENLACE, "hola-2", "tipo de mensaje inválido"},
      {LLAVE_ENLACE, std::string(33, 'a'), "tipo de mensaje inválido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.llave + " " + c.tipo);
    auto r = enlace::cerrar(c.llave, false, mensaje(1, c.tipo), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.fallo);
  }
  // The upper edge of a valid type: 32 characters are accepted where 33 were refused above, and
  // underscores alone will do.
  EXPECT_TRUE(enlace::cerrar(LLAVE_ENLACE, false, mensaje(1, std::string(32, '_')), 1));
  // A lone 0xFF byte is not valid UTF-8, so nlohmann::json throws when writing it out. Sealing has
  // to turn that into an ordinary error; only the prefix is compared, leaving the detail free.
  auto invalido = enlace::cerrar(LLAVE_ENLACE, false, mensaje(1, "x", json("\xff")), 1);
  ASSERT_FALSE(invalido);
  EXPECT_TRUE(invalido.error().starts_with("no se pudo armar el mensaje: ")) << invalido.error();

  // Opening compares the type only with the expected one: a type that could not be sealed still must match.
  const auto sobre = sellar(LLAVE_ENLACE, true, mensaje(1, "hola"));
  EXPECT_EQ(fallo_al_abrir(LLAVE_ENLACE.substr(1), true, 1, "hola", sobre), "la llave del enlace no mide 32 bytes");
  // 35 bytes is one short of the 36 that magic, nonce and tag take up, so it is refused by its
  // shape before any key is tried.
  EXPECT_EQ(fallo_al_abrir(LLAVE_ENLACE, true, 1, "hola", sobre.substr(0, 35)), "el archivo no es un sobre del enlace");
  EXPECT_EQ(fallo_al_abrir(LLAVE_ENLACE, true, 1, "hola", "XXXXXXXX" + sobre.substr(8)),
            "el archivo no es un sobre del enlace");
  // Exactly 36 bytes with the right magic: this passes the shape check with nothing encrypted
  // inside and is refused by authentication instead.
  EXPECT_EQ(fallo_al_abrir(LLAVE_ENLACE, true, 1, "hola", sobre.substr(0, 8) + std::string(28, '\0')),
            "el sobre no abre con esta llave o fue alterado");
}

TEST(EnlaceSobre, TheLargestMessageFitsTheCeilingAndOneByteMoreDoesNot) {
  // Measures the record with an empty text as body, so that the padding can bring the JSON to
  // exactly MAXIMO_JSON. The letter a needs no escaping, so each one adds one byte.
  const auto vacio = enlace::json_de(mensaje(1, "x", ""));
  const auto justo = mensaje(1, "x", std::string(enlace::MAXIMO_JSON - vacio.size(), 'a'));
  ASSERT_EQ(enlace::json_de(justo).size(), enlace::MAXIMO_JSON);
  const auto sobre = sellar(LLAVE_ENLACE, false, justo);
  // The two ceilings are tied together: MAXIMO_ARCHIVO must be MAXIMO_JSON plus the 36 bytes of
  // sealing, or the largest message that can be sealed would not match the largest file that can
  // be opened.
  EXPECT_EQ(sobre.size(), enlace::MAXIMO_ARCHIVO);
  EXPECT_TRUE(enlace::abrir(LLAVE_ENLACE, false, 1, "x", sobre));
  auto mas = justo;
  mas.cuerpo = mas.cuerpo.get<std::string>() + "a";
  auto r = enlace::cerrar(LLAVE_ENLACE, false, mas, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "mensaje demasiado grande");
  // One byte over the ceiling is refused for its size, not as altered, so the length is checked
  // before authentication.
  EXPECT_EQ(fallo_al_abrir(LLAVE_ENLACE, false, 1, "x", sobre + "a"), "mensaje demasiado grande");
}

// A record may be an object with its keys in any order and extra ones ignored, or an array of the
// four values in order. A missing or repeated field, a number that is negative, fractional or
// quoted, a time that is not text, and anything after the record are refused, all with the same
// error.
TEST(EnlaceSobre, MessageJsonShapes) {
  struct Caso {
    std::string json;
    bool abre;
  } casos[] = {
      {R"({"seq":1,"tipo":"x","cuerpo":{},"enviado_at":"t"})", true},
      {R"({"enviado_at":"t","extra":[1],"cuerpo":null,"tipo":"x","seq":1})", true},
      {R"([1,"x",{"a":1},"t"])", true},
      {R"({"seq":1,"tipo":"x","cuerpo":{}})", false},
      {R"({"seq":1,"tipo":"x","cuerpo":{},"enviado_at":"t","seq":1})", false},
      {R"({"seq":-1,"tipo":"x","cuerpo":{},"enviado_at":"t"})", false},
      {R"({"seq":1.5,"tipo":"x","cuerpo":{},"enviado_at":"t"})", false},
      {R"({"seq":"1","tipo":"x","cuerpo":{},"enviado_at":"t"})", false},
      {R"({"seq":1,"tipo":"x","cuerpo":{},"enviado_at":5})", false},
      {R"([1,"x",{}])", false},
      {R"("x")", false},
      {R"({"seq":1,"tipo":"x","cuerpo":{},"enviado_at":"t"} x)", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.json);
    auto m = enlace::mensaje_de(c.json);
    EXPECT_EQ(static_cast<bool>(m), c.abre);
    if (!m) {
      EXPECT_EQ(m.error(), "el mensaje no tiene la forma esperada");
    }
  }
  // A nested repeated key is the body's business, not the record's.
  EXPECT_TRUE(enlace::mensaje_de(R"({"seq":1,"tipo":"x","cuerpo":{"a":1,"a":2},"enviado_at":"t"})"));
}

TEST(EnlaceSobre, EitherImplementationOpensWhatTheOtherSeals) {
  // The accented letter and the null are there to make both implementations agree on UTF-8 and on
  // the exact JSON text, not just on plain ASCII.
  const auto cuerpo = json{{"nombre", "Ana"}, {"productos", {"torta", "café"}}, {"a", nullptr}};
  const auto m = mensaje(6, "oportunidad", cuerpo);

  // A fixed nonce gives the same bytes on both sides.
  const auto nuestro = sellar(LLAVE_ENLACE, true, m, 41);
  const auto suyo = crm({"seal", LLAVE_ENLACE, "crm", "6", "oportunidad", "41", cuerpo.dump(), "1767225600"});
  // Compares the whole file, so magic, nonce, JSON text, bound data and tag must all be equal.
  // Opening each other's files alone would not show a difference in how the JSON is written.
  EXPECT_EQ(suyo["sobre"], hex::codificar(nuestro));

  // Ours, opened by the stand-in as this program's side.
  const auto abierto =
      crm({"open", LLAVE_ENLACE, "dulvo", "6", "oportunidad", hex::codificar(sellar(LLAVE_ENLACE, false, m))});
  EXPECT_EQ(abierto["mensaje"]["cuerpo"], cuerpo) << abierto.dump();
  // Each case changes one argument of the call that has just succeeded: the sender's side, the
  // number or the key.
  struct Caso {
    std::string lado, seq, llave, fallo;
  } casos[] = {
      {"crm", "6", LLAVE_ENLACE, "el sobre no abre con esta llave o fue alterado"},
      {"dulvo", "7", LLAVE_ENLACE, "el sobre no abre con esta llave o fue alterado"},
      {"dulvo", "6", OTRA, "el sobre no abre con esta llave o fue alterado"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(
        crm({"open", c.llave, c.lado, c.seq, "oportunidad", hex::codificar(sellar(LLAVE_ENLACE, false, m))})["fallo"],
        c.fallo);
}

// A mailbox in a temporary folder, as this program opens it, with the stand-in's state beside it.
struct Buzon : ::testing::Test {
  prueba::DirTemporal dir;
  // Opened as this program's side (false): entrada is where the CRM's files arrive and salida is
  // where this side writes. It is built from dir, so dir must stay declared first.
  enlace::Buzon buzon{dir.ruta() / "com.belmo.tirsa-enlace", false};
  fs::path estado = dir.ruta() / "crm-estado.json";

  fs::path en_entrada(std::string_view nombre) const { return buzon.entrada() / nombre; }
  // Writes any bytes under any name, so a test can give a file a name that disagrees with its
  // content.
  void poner(std::string_view nombre, std::string_view bytes) const { prueba::escribir(en_entrada(nombre), bytes); }
  // A numbered message from the CRM's side.
  void del_crm(std::string_view nombre, const enlace::Mensaje& m, std::string_view llave = LLAVE_ENLACE) const {
    // The name is not derived from the message. Passing a message numbered 6 under the name of 7
    // is how a moved file is imitated.
    poner(nombre, sellar(llave, true, m));
  }
  // The stand-in paired on LLAVE, as if the pairing had been approved.
  void emparejar_al_crm() const { prueba::escribir(estado, json{{"llave", LLAVE_ENLACE}, {"seq", 0}}.dump()); }
};

TEST_F(Buzon, TheDefaultRootSitsBesideTheDataFolder) {
  // HOME points into the temporary folder for the whole test, so the expected paths do not depend
  // on the machine.
  prueba::Entorno home("HOME", dir.ruta().string());
  {
    // Unset inside its own block, so this override has ended before XDG_DATA_HOME is set below.
    // Without the variable the root falls back to .local/share under HOME.
    prueba::Entorno xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(enlace::raiz_por_omision(), dir.ruta() / ".local/share/com.belmo.tirsa-enlace");
  }
  prueba::Entorno xdg("XDG_DATA_HOME", (dir.ruta() / "datos").string());
  EXPECT_EQ(enlace::raiz_por_omision(), dir.ruta() / "datos/com.belmo.tirsa-enlace");
}

TEST_F(Buzon, PreparationMakesOwnerOnlyFoldersAndRefusesALinkedRoot) {
  ASSERT_TRUE(buzon.preparar());
  for (const auto& c : {buzon.raiz, buzon.entrada(), buzon.salida()}) EXPECT_EQ(prueba::modo(c), 0700u) << c;
  // Opens an existing folder to everyone to show that preparing again restores the owner-only
  // mode, not just sets it on creation.
  fs::permissions(buzon.salida(), fs::perms::all);
  ASSERT_TRUE(buzon.preparar());
  EXPECT_EQ(prueba::modo(buzon.salida()), 0700u);

  // A root that is a link, to a real folder or to nothing, fails every preparation and so every write.
  const fs::path real = dir.ruta() / "real";
  fs::create_directory(real);
  for (const auto& destino : {real, dir.ruta() / "nada"}) {
    SCOPED_TRACE(destino);
    const enlace::Buzon enlazado{dir.ruta() / ("enlazado-" + destino.filename().string()), false};
    fs::create_directory_symlink(destino, enlazado.raiz);
    // Each operation that writes must meet the same refusal, which it can only give if it checks
    // the root before touching anything.
    for (const auto& r : {enlazado.preparar(), enlazado.marcar_presencia(), enlazado.marcar_codigo_equivocado(),
                          enlazado.acusar(LLAVE_ENLACE, 1, 1)}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "la carpeta del enlace es un enlace simbólico");
    }
    auto d = enlazado.depositar(LLAVE_ENLACE, mensaje(1, "x"), 1);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "la carpeta del enlace es un enlace simbólico");
    // The link led to this folder, so a missing para-crm shows that nothing was created through
    // it.
    EXPECT_FALSE(fs::exists(real / "para-crm"));
  }
}

// Twenty digits hold the largest 64-bit number, 18446744073709551615, and padding to that width
// makes the order of names the order of numbers. One more than that has the right length but
// overflows, and a plus sign with 19 digits also fills 20 characters; both are refused. The type
// may have 1 to 32 characters.
TEST_F(Buzon, NumberedNames) {
  const std::string veinte = "00000000000000000012";
  struct Caso {
    std::string nombre;
    std::optional<std::pair<std::uint64_t, std::string>> leido;
  } casos[] = {
      {veinte + "-desemparejado.enlace", std::pair{12ull, std::string("desemparejado")}},
      {"18446744073709551615-a_b.enlace", std::pair{18446744073709551615ull, std::string("a_b")}},
      {"00000000000000000001-Hola.enlace", std::nullopt},
      {"0000000000000000001-hola.enlace", std::nullopt},
      {"000000000000000000001-hola.enlace", std::nullopt},
      {veinte + "-" + std::string(33, 'a') + ".enlace", std::nullopt},
      {veinte + "-" + std::string(32, 'a') + ".enlace", std::pair{12ull, std::string(32, 'a')}},
      {"18446744073709551616-x.enlace", std::nullopt},
      {veinte + "-.enlace", std::nullopt},
      {veinte + "-hola.enlace.rechazado", std::nullopt},
      {veinte + "-hola-x.enlace", std::nullopt},
      {"+0000000000000000012-hola.enlace", std::nullopt},
      {veinte + "-hola", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(enlace::leer_nombre(c.nombre), c.leido);
  }
  EXPECT_EQ(enlace::nombre_numerado(12, "desemparejado"), veinte + "-desemparejado.enlace");
}

TEST_F(Buzon, CarefulReadRefusesWhatIsNotOneWholeRegularFile) {
  ASSERT_TRUE(buzon.preparar());
  // The ceiling is inclusive: a file of exactly MAXIMO_ARCHIVO bytes is read whole and one more
  // byte is refused.
  poner("justo", std::string(enlace::MAXIMO_ARCHIVO, 'a'));
  poner("grande", std::string(enlace::MAXIMO_ARCHIVO + 1, 'a'));
  EXPECT_EQ(enlace::leer_archivo(en_entrada("justo")).value_or("").size(), enlace::MAXIMO_ARCHIVO);
  EXPECT_EQ(fallo_de_lectura(en_entrada("grande")), "mensaje demasiado grande");

  // The link points to a file that reads well on its own, so the refusal can only come from its
  // being a link.
  fs::create_symlink(en_entrada("justo"), en_entrada("enlace"));
  fs::create_directory(en_entrada("carpeta"));
  // A pipe would block an ordinary open until a writer comes: it must be refused at once.
  ASSERT_EQ(::mkfifo(en_entrada("tubo").c_str(), 0600), 0);
  for (const auto* n : {"enlace", "carpeta", "tubo"})
    EXPECT_EQ(fallo_de_lectura(en_entrada(n)), "no es un archivo") << n;
  // For a missing file the error is the system's own text for ENOENT, not one of the mailbox's
  // messages.
  EXPECT_EQ(fallo_de_lectura(en_entrada("falta")), std::system_category().message(ENOENT));
}

TEST_F(Buzon, AtomicWriteLeavesOneOwnerOnlyFileAndNoTemporary) {
  ASSERT_TRUE(buzon.preparar());
  const auto destino = buzon.salida() / "x";
  // The old file can be read by others. The 0600 expected afterwards shows that the new content
  // does not inherit the mode of what it replaces.
  prueba::escribir(destino, "viejo", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_TRUE(enlace::escribir_atomico(destino, "nuevo"));
  EXPECT_EQ(prueba::leer_archivo(destino), "nuevo");
  EXPECT_EQ(prueba::modo(destino), 0600u);
  EXPECT_EQ(enlace::nombres_en(buzon.salida()), std::vector<std::string>{"x"});
  EXPECT_EQ(enlace::escribir_atomico("x", "a").error(), "ruta sin carpeta");
  // With no folder the temporary file cannot be created, so the failure belongs to the writing
  // step and carries that step's text.
  auto sin_carpeta = enlace::escribir_atomico(dir.ruta() / "no-hay" / "x", "a");
  ASSERT_FALSE(sin_carpeta);
  EXPECT_TRUE(sin_carpeta.error().starts_with("no se pudo escribir en el buzón: ")) << sin_carpeta.error();
  // A folder with something in it cannot be replaced by a file. The temporary is written and the
  // final move fails, which has its own message; the listing at the end shows that the temporary
  // was removed after that failure too.
  fs::create_directory(buzon.salida() / "ocupado");
  prueba::escribir(buzon.salida() / "ocupado" / "f", "");
  auto ocupado = enlace::escribir_atomico(buzon.salida() / "ocupado", "a");
  ASSERT_FALSE(ocupado);
  EXPECT_TRUE(ocupado.error().starts_with("no se pudo dejar el mensaje en el buzón: ")) << ocupado.error();
  EXPECT_EQ(enlace::nombres_en(buzon.salida()), (std::vector<std::string>{"ocupado", "x"}));
}

TEST_F(Buzon, PendingMessagesSkipWhatWasTakenAndReportWhatDoesNotOpen) {
  ASSERT_TRUE(buzon.preparar());
  del_crm(enlace::nombre_numerado(3, "hola"), mensaje(3, "hola"));
  poner(enlace::nombre_numerado(5, "hola"), "no se lee");  // not read: already taken
  del_crm(enlace::nombre_numerado(6, "oportunidad"), mensaje(6, "oportunidad", json{{"a", 1}}));
  // Sequence 6 moved to the name of 7: the name's number is authenticated.
  del_crm(enlace::nombre_numerado(7, "oportunidad"), mensaje(6, "oportunidad"));
  poner(enlace::nombre_numerado(8, "x"), sellar(LLAVE_ENLACE, false, mensaje(8, "x")));  // sealed as this side's
  // Neither this name nor the acknowledgement is a numbered message, so pendientes leaves them
  // out: seven files are written and five entries are expected.
  poner("00000000000000000009-Hola.enlace", "otro");
  poner("ack-00000000000000000004.enlace", "otro");

  // The 5 is the highest number already taken. Numbers 3 and 5 come back as YaVisto, the limit
  // included, and only 6, 7 and 8 are opened, in the order of their names.
  const auto lista = buzon.pendientes(LLAVE_ENLACE, 5);
  ASSERT_EQ(lista.size(), 5u);
  EXPECT_EQ(std::get<enlace::Recibido::YaVisto>(lista[0]).seq, 3u);
  EXPECT_EQ(std::get<enlace::Recibido::YaVisto>(lista[1]).seq, 5u);
  EXPECT_EQ(std::get<enlace::Recibido::Abierto>(lista[2]).mensaje.cuerpo, (json{{"a", 1}}));
  EXPECT_EQ(std::get<enlace::Recibido::Ilegible>(lista[3]).motivo, "el sobre no abre con esta llave o fue alterado");
  EXPECT_EQ(std::get<enlace::Recibido::Ilegible>(lista[4]).motivo, "el sobre no abre con esta llave o fue alterado");
  EXPECT_EQ(std::get<enlace::Recibido::Ilegible>(lista[4]).ruta, en_entrada(enlace::nombre_numerado(8, "x")));
  for (const auto& r : buzon.pendientes(OTRA, 0)) EXPECT_TRUE(std::holds_alternative<enlace::Recibido::Ilegible>(r));
}

TEST_F(Buzon, DepositReplacesTheNumberedFileAndRefusesZero) {
  // Numbered messages start at 1. The refusal comes before the folders are made, so the root must
  // still be missing afterwards.
  auto cero = buzon.depositar(LLAVE_ENLACE, mensaje(0, "x"), 1);
  ASSERT_FALSE(cero);
  EXPECT_EQ(cero.error(), "un mensaje numerado empieza en 1");
  EXPECT_FALSE(fs::exists(buzon.raiz));

  ASSERT_TRUE(buzon.depositar(LLAVE_ENLACE, mensaje(2, "hecho", json{{"v", 1}}), 1));
  // Same number and type give the same name, so the second deposit takes the first one's place:
  // one file remains and it holds v equal to 2. No call to preparar was needed before either.
  auto ruta = buzon.depositar(LLAVE_ENLACE, mensaje(2, "hecho", json{{"v", 2}}), 2);
  ASSERT_TRUE(ruta) << ruta.error();
  EXPECT_EQ(*ruta, buzon.salida() / "00000000000000000002-hecho.enlace");
  EXPECT_EQ(enlace::nombres_en(buzon.salida()), std::vector<std::string>{"00000000000000000002-hecho.enlace"});
  EXPECT_EQ(prueba::modo(*ruta), 0600u);
  EXPECT_EQ(enlace::abrir(LLAVE_ENLACE, false, 2, "hecho", prueba::leer_archivo(*ruta))->cuerpo, (json{{"v", 2}}));
  EXPECT_TRUE(buzon.sigue_sin_recoger(2, "hecho"));
  EXPECT_FALSE(buzon.sigue_sin_recoger(2, "hechos"));
  fs::remove(*ruta);
  // A link under the expected name does not count as a message still waiting, even though
  // something exists there.
  fs::create_symlink(buzon.raiz, *ruta);
  EXPECT_FALSE(buzon.sigue_sin_recoger(2, "hecho"));
}

TEST_F(Buzon, AcknowledgementsAreTakenOnceAndBadOnesSetAside) {
  ASSERT_TRUE(buzon.preparar());
  // The number in an acknowledgement's name need not be padded: 7, twenty digits for 8 and even +9
  // are all taken.
  poner("ack-7.enlace", sellar(LLAVE_ENLACE, true, mensaje(7, "ack")));
  poner("ack-00000000000000000008.enlace", sellar(LLAVE_ENLACE, true, mensaje(8, "ack")));
  poner("ack-+9.enlace", sellar(LLAVE_ENLACE, true, mensaje(9, "ack")));
  // The number in the name is the one used to open, so a file sealed for 11 does not open as 10
  // and is set aside with .rechazado added to its name.
  poner("ack-10.enlace", sellar(LLAVE_ENLACE, true, mensaje(11, "ack")));  // another number inside
  poner("ack-x.enlace", "no es un acuse");
  poner("ack-18446744073709551616.enlace", "fuera de rango");
  // "+" sorts before the digits.
  EXPECT_EQ(buzon.acuses(LLAVE_ENLACE), (std::vector<std::uint64_t>{9, 8, 7}));
  // What was taken is gone. The two names without a number that fits in 64 bits stay as they were,
  // neither taken nor set aside, so apartados counts one.
  EXPECT_EQ(enlace::nombres_en(buzon.entrada()),
            (std::vector<std::string>{"ack-10.enlace.rechazado", "ack-18446744073709551616.enlace", "ack-x.enlace"}));
  EXPECT_EQ(buzon.apartados(), 1u);

  // Ours, written as "ack-" and 20 digits, opens for the CRM as an acknowledgement of that number.
  ASSERT_TRUE(buzon.acusar(LLAVE_ENLACE, 12, 3));
  const auto nuestro = prueba::leer_archivo(buzon.salida() / "ack-00000000000000000012.enlace");
  auto m = enlace::abrir(LLAVE_ENLACE, false, 12, "ack", nuestro);
  ASSERT_TRUE(m) << m.error();
  // An acknowledgement has an empty body: all it says is in its number, and its time has to parse
  // as a marker does.
  EXPECT_EQ(m->cuerpo, json::object());
  EXPECT_EQ(enlace::leer_marca(m->enviado_at).has_value(), true);
}

TEST_F(Buzon, GreetingsOpenWithThePendingKeyAndCleanUpTakesEveryPairingFile) {
  ASSERT_TRUE(buzon.preparar());
  poner("hola-b.enlace", sellar(LLAVE_ENLACE, true, mensaje(0, "hola", json{{"app", "tirsa-crm"}})));
  // Sealed with another key, so it must be listed as unreadable instead of being dropped, which
  // lets the caller tell a wrong code from no greeting.
  poner("hola-a.enlace", sellar(OTRA, true, mensaje(0, "hola")));
  // An answer also starts with "hola-" and this one was sealed with the pending key, yet it must
  // not be taken for a greeting: two entries are expected, not three.
  poner("hola-respuesta-0123456789abcdef.enlace", sellar(LLAVE_ENLACE, true, mensaje(0, "hola")));
  poner("hola-c.txt", "");
  poner("codigo-equivocado", "1");
  poner("emparejamiento-cancelado", "1");
  poner("00000000000000000001-hola.enlace", "");

  const auto saludos = buzon.saludos(LLAVE_ENLACE);
  ASSERT_EQ(saludos.size(), 2u);
  EXPECT_EQ(std::get<enlace::Saludo::Ilegible>(saludos[0]).ruta, en_entrada("hola-a.enlace"));
  EXPECT_EQ(std::get<enlace::Saludo::Abierto>(saludos[1]).cuerpo, (json{{"app", "tirsa-crm"}}));
  buzon.limpiar_saludos();
  // The cleanup goes by name and takes even hola-c.txt, which saludos had skipped. The numbered
  // file survives although its type is hola, because it belongs to the message sequence.
  EXPECT_EQ(enlace::nombres_en(buzon.entrada()), std::vector<std::string>{"00000000000000000001-hola.enlace"});

  // Accepting seals the answer as type aprobado under number 0, the number that pairing files use
  // and numbered deposits refuse.
  ASSERT_TRUE(buzon.responder_saludo(LLAVE_ENLACE, true, json{{"app", "tirsa-dulvo"}}, 4));
  const auto nombres = enlace::nombres_en(buzon.salida());
  ASSERT_EQ(nombres.size(), 1u);
  // The length is 15 for the prefix, 16 for a part that differs between answers and 7 for
  // ".enlace".
  EXPECT_TRUE(nombres[0].starts_with("hola-respuesta-") && nombres[0].size() == 15 + 16 + 7) << nombres[0];
  auto respuesta = enlace::abrir(LLAVE_ENLACE, false, 0, "aprobado", prueba::leer_archivo(buzon.salida() / nombres[0]));
  ASSERT_TRUE(respuesta) << respuesta.error();
  EXPECT_EQ(respuesta->cuerpo, (json{{"app", "tirsa-dulvo"}}));
}

TEST_F(Buzon, MarkersAndPresence) {
  // Nothing has been prepared yet. Reading a mailbox whose folders do not exist gives no presence,
  // a count of zero and an empty list, not an error.
  EXPECT_EQ(buzon.presencia_de(true), std::nullopt);
  EXPECT_EQ(buzon.apartados(), 0u);
  EXPECT_TRUE(buzon.pendientes(LLAVE_ENLACE, 0).empty());
  ASSERT_TRUE(buzon.marcar_presencia());
  ASSERT_TRUE(buzon.marcar_codigo_equivocado());
  ASSERT_TRUE(buzon.marcar_emparejamiento_cancelado());
  EXPECT_EQ(prueba::modo(buzon.raiz / "presente-tirsa-dulvo"), 0600u);
  // A marker holds seconds since the epoch. The low bound only shows that a real clock was read,
  // and a missing marker becomes 0 and fails.
  EXPECT_GT(buzon.presencia_de(false).value_or(0), 1'700'000'000u);
  for (const auto* m : {"codigo-equivocado", "emparejamiento-cancelado"})
    EXPECT_TRUE(enlace::leer_marca(prueba::leer_archivo(buzon.salida() / m))) << m;

  struct Caso {
    std::string contenido;
    std::optional<std::uint64_t> leido;
  } casos[] = {
      {"1767225600\n", 1767225600},
      {"+5", 5},
      {" 42 ", 42},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {"1 2", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  // Space around the number and a leading plus are accepted; a minus, an empty file, two numbers
  // or a value past 64 bits all read as no presence.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.contenido);
    prueba::escribir(buzon.raiz / "presente-tirsa-crm", c.contenido);
    EXPECT_EQ(buzon.presencia_de(true), c.leido);
  }
  // The stand-in's own marker.
  crm({"presence", buzon.raiz.string(), "1767225601"});
  EXPECT_EQ(buzon.presencia_de(true), 1767225601u);
}

TEST_F(Buzon, StandInFaultsAreUnreadableAndSetAsideOrSkipped) {
  ASSERT_TRUE(buzon.preparar());
  emparejar_al_crm();
  const auto enviar = [&](const std::string& falla) {
    return crm({"send", buzon.raiz.string(), estado.string(), "hecho", R"({"v":1})", falla});
  };
  ASSERT_EQ(enviar("")["seq"], 1);
  struct Caso {
    std::string falla;
    std::string motivo;
  } casos[] = {
      {"flip", "el sobre no abre con esta llave o fue alterado"},
      {"wrong-key", "el sobre no abre con esta llave o fue alterado"},
      {"renamed", "el sobre no abre con esta llave o fue alterado"},
      {"inner-mismatch", "el mensaje no coincide con su archivo"},
      {"oversize", "mensaje demasiado grande"},
      {"symlink", "no es un archivo"},
  };
  // Plays the part of the link's memory: the highest number opened so far, handed to the next
  // reading. An unreadable message does not move it.
  std::uint64_t desde = 0;
  std::size_t apartados = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.falla);
    enviar(c.falla);
    const auto lista = buzon.pendientes(LLAVE_ENLACE, desde);
    ASSERT_FALSE(lista.empty());
    // What the link does with an unreadable message: set it aside, never read it again.
    for (const auto& r : lista) {
      if (const auto* a = std::get_if<enlace::Recibido::Abierto>(&r)) {
        desde = std::max(desde, a->mensaje.seq);
        // The sound message sent first is still in the folder during the first round, so it is
        // opened and deleted there beside the first faulty one.
        buzon.borrar(a->ruta);
      } else if (const auto* i = std::get_if<enlace::Recibido::Ilegible>(&r)) {
        EXPECT_EQ(i->motivo, c.motivo);
        buzon.apartar(i->ruta);
        ++apartados;
      }
    }
    // Setting aside renames the file: the count goes up by one for each fault, and the name no
    // longer parses, so the next reading is empty.
    EXPECT_EQ(buzon.apartados(), apartados);
    EXPECT_TRUE(buzon.pendientes(LLAVE_ENLACE, desde).empty());
  }
  // Only message 1 ever opened. Had any fault been read as sound, this number would be higher.
  EXPECT_EQ(desde, 1u);

  // A replay under a number already taken is not read; a gap still opens.
  ASSERT_EQ(enviar("")["seq"], 9);
  enviar("replay");
  auto lista = buzon.pendientes(LLAVE_ENLACE, 9);
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<enlace::Recibido::YaVisto>(lista[0]));
  buzon.borrar(std::get<enlace::Recibido::YaVisto>(lista[0]).ruta);
  // Number 11 arrives when 9 was the last taken. It must open all the same, since waiting for the
  // missing number would stop the link.
  EXPECT_EQ(enviar("gap")["seq"], 11);
  lista = buzon.pendientes(LLAVE_ENLACE, 9);
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(std::get<enlace::Recibido::Abierto>(lista[0]).mensaje.seq, 11u);
}

TEST_F(Buzon, TheStandInCollectsAndAcknowledgesWhatThisSideDeposits) {
  emparejar_al_crm();
  ASSERT_TRUE(buzon.depositar(LLAVE_ENLACE, mensaje(1, "oportunidad", json{{"id", "o1"}}), 1));
  ASSERT_TRUE(buzon.depositar(LLAVE_ENLACE, mensaje(2, "hecho", json{{"id", "h1"}}), 2));
  ASSERT_TRUE(buzon.acusar(LLAVE_ENLACE, 5, 3));
  const auto r = crm({"collect", buzon.raiz.string(), estado.string()});
  // The two numbered messages come in order and apart from the acknowledgement, which is reported
  // by its number alone, 5.
  ASSERT_EQ(r["mensajes"].size(), 2u) << r.dump();
  EXPECT_EQ(r["mensajes"][1]["cuerpo"]["id"], "h1");
  EXPECT_EQ(r["acuses"], json::array({5}));
  EXPECT_TRUE(r["fallos"].empty()) << r.dump();
  EXPECT_FALSE(buzon.sigue_sin_recoger(1, "oportunidad"));
  EXPECT_EQ(buzon.acuses(LLAVE_ENLACE), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(enlace::nombres_en(buzon.entrada()).empty());
}

}  // namespace
