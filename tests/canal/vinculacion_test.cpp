// Linking and unlinking the WhatsApp account: the linking state's reading, the QR matrix (decoded back with zbarimg),
// the pairing-code number, the own deletion of the session, and the interface's channel commands through the real
// dispatcher against the real child.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/registro.h"
#include "src/canal/bombeo.h"
#include "src/canal/borrado_sesion.h"
#include "src/canal/canal.h"
#include "src/canal/comandos_canal.h"
#include "src/canal/protocolo.h"
#include "src/canal/qr.h"
#include "src/canal/vinculacion.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/comandos.h"
#include "tests/apoyo/apoyo.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using TipoQr = canal::EstadoQr::Tipo;

// Follows the linking of an account from the child's raw reply up to the JSON that the interface
// receives. The first tests work without a child: they read hand-made replies, build QR matrices
// and decode them with an outside reader, clean phone numbers and delete a session folder. The
// fixture at the end then sends the same commands as the interface through a dispatcher to a
// running child. That child is steered through files: settings in ensayo.json and events dropped
// into the entrada folder. The pump is shared by the whole suite, so SetUp stops the child and
// clears its files before each test.
const std::string NONCE_VINCULO = "g1-p1-t1";
constexpr std::uint32_t PID_VINCULO = 77;

// Stamps the reply with the expected nonce and pid, so that the identity check passes and the
// remaining fields alone decide the result.
canal::EstadoQr leido(json respuesta) {
  respuesta["nonce"] = NONCE_VINCULO;
  respuesta["pid"] = PID_VINCULO;
  return canal::interpretar_qr(canal::Respondio{respuesta, 0, ""}, NONCE_VINCULO, PID_VINCULO);
}

json estado_como_json(const canal::EstadoQr& e) { return json::parse(bombeo::qr_como_json(e).dump()); }

// Renders the matrix as a PNG (8 pixels a module) and reads it back with zbarimg.
std::string descifrar(const json& vigente, const fs::path& dir) {
  // The matrix is a flat list in row order, so module (r, c) sits at r * lado + c. Each row
  // becomes one line of digits, with 1 for a dark module.
  std::string filas;
  const int lado = vigente["lado"];
  for (int r = 0; r < lado; ++r) {
    for (int c = 0; c < lado; ++c) filas += vigente["modulos"][r * lado + c].get<bool>() ? '1' : '0';
    filas += '\n';
  }
  const fs::path png = dir / "qr.png";
  // Writes an 8-bit greyscale PNG by hand, so Python needs nothing beyond its standard library.
  // Every pixel row starts with filter byte 0, and each module is repeated 8 times both ways: a
  // matrix of side 37 gives 296 by 296 pixels.
  const std::string pintor = R"(
import struct, sys, zlib
filas = [l for l in sys.stdin.read().split() if l]
E = 8
crudo = b''.join(b'\x00' + bytes(0 if ch == '1' else 255 for ch in fila for _ in range(E)) for fila in filas for _ in range(E))
def trozo(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
ancho = len(filas[0]) * E
png = b'\x89PNG\r\n\x1a\n' + trozo(b'IHDR', struct.pack('>IIBBBBB', ancho, len(filas) * E, 8, 0, 0, 0, 0)) + trozo(b'IDAT', zlib.compress(crudo)) + trozo(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)";
  const auto pinta = prueba::correr({"python3", "-c", pintor, png.string()}, {}, filas);
  EXPECT_EQ(pinta.codigo, 0) << pinta.errores;
  const auto lee = prueba::correr({"zbarimg", "-q", "--raw", png.string()});
  EXPECT_EQ(lee.codigo, 0) << lee.errores;
  // zbarimg ends its output with a line feed that is not part of the code, so trailing line ends
  // are dropped before the comparison.
  std::string texto = lee.salida;
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
  return texto;
}

TEST(LecturaDelVinculo, TablaDeEstados) {
  const std::string qr_ok = "2@abc,def,ghi,jkl";
  struct Caso {
    json respuesta;
    std::string esperado;  // the interface's JSON as the bridge writes it, without the matrix
  };
  // An expiry of 0, 60001 or a string makes a code expired, while a bad code text with a good
  // expiry reads as desconocido. The counter falls back to 0 when it is absent or negative. A
  // motivo must be an integer that fits a signed 64-bit value, so 1.5, "401" and
  // 18446744073709551615 all become null. A pairing code needs eight capitals or digits, and a
  // failure reason that is malformed or missing is replaced by the general codigo_fallo.
  const std::vector<Caso> casos = {
      {{{"estado", "vigente"}, {"vence_en_ms", 0}, {"qr", qr_ok}, {"qr_n", 3}}, R"({"estado":"expirado","n":3})"},
      {{{"estado", "vigente"}, {"vence_en_ms", 60001}, {"qr", qr_ok}}, R"({"estado":"expirado","n":0})"},
      {{{"estado", "vigente"}, {"vence_en_ms", "500"}, {"qr", qr_ok}, {"qr_n", 2}}, R"({"estado":"expirado","n":2})"},
      {{{"estado", "vigente"}, {"vence_en_ms", 500}, {"qr", "2@a,b,c"}}, R"({"estado":"desconocido"})"},
      {{{"estado", "vigente"}, {"vence_en_ms", 500}, {"qr", "2@a,,c,d"}}, R"({"estado":"desconocido"})"},
      {{{"estado", "vigente"}, {"vence_en_ms", 500}, {"qr", std::string(2951, 'a') + ",b,c,d"}},
       R"({"estado":"desconocido"})"},
      {{{"estado", "vigente"}, {"vence_en_ms", 500}}, R"({"estado":"desconocido"})"},
      {{{"estado", "expirado"}, {"qr_n", -4}}, R"({"estado":"expirado","n":0})"},
      {{{"estado", "vinculado"}}, R"({"estado":"vinculado"})"},
      {{{"estado", "ninguno"}, {"motivo", 401}}, R"({"estado":"ninguno","motivo":401})"},
      {{{"estado", "ninguno"}, {"motivo", -1}}, R"({"estado":"ninguno","motivo":-1})"},
      {{{"estado", "ninguno"}, {"motivo", 1.5}}, R"({"estado":"ninguno","motivo":null})"},
      {{{"estado", "ninguno"}, {"motivo", "401"}}, R"({"estado":"ninguno","motivo":null})"},
      {{{"estado", "ninguno"}, {"motivo", 18446744073709551615ull}}, R"({"estado":"ninguno","motivo":null})"},
      {{{"estado", "ninguno"}}, R"({"estado":"ninguno","motivo":null})"},
      {{{"estado", "no_conecta"}}, R"({"estado":"no_conecta"})"},
      {{{"estado", "codigo_pedido"}}, R"({"estado":"codigo_pedido"})"},
      {{{"estado", "codigo"}, {"codigo", "AB12CD34"}}, R"({"codigo":"AB12CD34","estado":"codigo"})"},
      {{{"estado", "codigo"}, {"codigo", "ab12cd34"}}, R"({"estado":"desconocido"})"},
      {{{"estado", "codigo"}, {"codigo", "AB12CD3"}}, R"({"estado":"desconocido"})"},
      {{{"estado", "codigo"}, {"codigo", "AB12-D34"}}, R"({"estado":"desconocido"})"},
      {{{"estado", "codigo_fallo"}, {"motivo_codigo", "limite_diario"}},
       R"({"estado":"codigo_fallo","motivo":"limite_diario"})"},
      {{{"estado", "codigo_fallo"}, {"motivo_codigo", "Limite"}},
       R"({"estado":"codigo_fallo","motivo":"codigo_fallo"})"},
      {{{"estado", "codigo_fallo"}, {"motivo_codigo", std::string(33, 'a')}},
       R"({"estado":"codigo_fallo","motivo":"codigo_fallo"})"},
      {{{"estado", "codigo_fallo"}}, R"({"estado":"codigo_fallo","motivo":"codigo_fallo"})"},
      {{{"estado", "VINCULADO"}}, R"({"estado":"desconocido"})"},
      {{{"estado", 1}}, R"({"estado":"desconocido"})"},
      {json::object(), R"({"estado":"desconocido"})"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(bombeo::qr_como_json(leido(c.respuesta)).dump(), c.esperado) << c.respuesta.dump();
  }
  // A reply of another process, whatever it says.
  json ajena = {{"estado", "vinculado"}, {"nonce", NONCE_VINCULO}, {"pid", PID_VINCULO + 1}};
  EXPECT_EQ(canal::interpretar_qr(canal::Respondio{ajena, 0, ""}, NONCE_VINCULO, PID_VINCULO).tipo,
            TipoQr::Desconocido);
  // The pid is put right again before the nonce is spoilt, so each of the two checks is seen to
  // reject a reply by itself.
  ajena["pid"] = PID_VINCULO;
  ajena["nonce"] = "otro";
  EXPECT_EQ(canal::interpretar_qr(canal::Respondio{ajena, 0, ""}, NONCE_VINCULO, PID_VINCULO).tipo,
            TipoQr::Desconocido);
  EXPECT_EQ(canal::interpretar_qr(canal::Silencio{}, NONCE_VINCULO, PID_VINCULO).tipo, TipoQr::Desconocido);
}

TEST(LecturaDelVinculo, VigenteConSuMatriz) {
  // 60000 is the longest expiry accepted; the table above shows 60001 being read as expired.
  const auto e = leido({{"estado", "vigente"}, {"vence_en_ms", 60000}, {"qr", "2@abc,def,ghi,jkl"}, {"qr_n", 5}});
  ASSERT_EQ(e.tipo, TipoQr::Vigente);
  const json j = estado_como_json(e);
  EXPECT_EQ(j["venceEnMs"], 60000);
  EXPECT_EQ(j["n"], 5);
  EXPECT_EQ(j["lado"].get<int>() * j["lado"].get<int>(), static_cast<int>(j["modulos"].size()));
  // Keys in ascending order around the matrix.
  const std::string texto = bombeo::qr_como_json(e).dump();
  const std::string cabeza = R"({"estado":"vigente","lado":)" + j["lado"].dump() + R"(,"modulos":[)";
  const std::string cola = R"(],"n":5,"venceEnMs":60000})";
  EXPECT_TRUE(texto.starts_with(cabeza)) << texto.substr(0, 60);
  EXPECT_TRUE(texto.ends_with(cola)) << texto.substr(texto.size() - 60);
}

TEST(MatrizQr, VersionTresConZonaDeSilencioYLecturaConZbar) {
  // As one byte segment this costs 4 + 8 + 42 × 8 = 348 bits, over the 272 of version 2 and within
  // the 440 of version 3. The side is 17 + 4 × 3 = 29 modules plus 4 of margin on either side,
  // which makes 37, and 37 × 37 = 1369.
  const std::string texto = "2@abcdefghij,klmnopqrst,uvwxyzabcd,efghijk";  // 42 bytes: version 3 at level L
  const auto m = qr::matriz(texto);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->lado, 37u);
  ASSERT_EQ(m->modulos.size(), 1369u);
  // i counts the four margin layers inwards from the edge and j runs along the full side, so the
  // corners are covered twice.
  for (std::uint32_t i = 0; i < 4; ++i) {
    for (std::uint32_t j = 0; j < m->lado; ++j) {
      EXPECT_FALSE(m->modulos[i * m->lado + j]);                  // top rows
      EXPECT_FALSE(m->modulos[j * m->lado + i]);                  // left columns
      EXPECT_FALSE(m->modulos[(m->lado - 1 - i) * m->lado + j]);  // bottom rows
      EXPECT_FALSE(m->modulos[j * m->lado + (m->lado - 1 - i)]);  // right columns
    }
  }
  EXPECT_TRUE(m->modulos[4 * m->lado + 4]);  // the finder pattern's corner
  // The state is filled in by hand, with no child reply behind it, because descifrar reads the
  // JSON form and not the matrix itself.
  canal::EstadoQr e;
  e.tipo = TipoQr::Vigente;
  e.matriz = m;
  e.vence_en_ms = 1;
  prueba::DirTemporal dir;
  EXPECT_EQ(descifrar(estado_como_json(e), dir.ruta()), texto);
}

// Expected versions worked out by hand from the standard's tables for level L. Data bits are 8 × the data
// codewords: v1 152, v2 272, v3 440, v4 640, v9 1856, v10 2192, v26 10960, v27 11744. A segment costs 4 bits of
// mode, its character count (numeric, alphanumeric, byte: 10, 9, 8 bits up to v9; 12, 11, 16 up to v26; 14, 13, 16
// above), then 10 bits for 3 digits (4 or 7 for a rest of 1 or 2), 11 for 2 alphanumerics (6 for one), 8 a byte.
TEST(MatrizQr, LaVersionMenorQueAdmiteElTextoYZbarLoLee) {
  struct Caso {
    std::string que;
    std::string texto;
    std::uint32_t version;
  };
  // Gives exactly n bytes with the three commas that the text must have. Lower-case letters and
  // commas exist in byte mode alone, so there is nothing to gain from splitting into segments. n
  // must be at least 6, or the unsigned subtraction wraps round.
  const auto bytes = [](std::size_t n) { return "a,b,c," + std::string(n - 6, 'x'); };
  // Most rows sit just below or just above a capacity limit, so an encoder that wastes a few bits
  // lands on a larger version and fails. The mixed rows can reach their version only if the text
  // is cut into segments at the best places.
  const std::vector<Caso> casos = {
      // 4 + 8 + 17 × 8 = 148 ≤ 152.
      {"17 bytes", "ab,cd,ef,ghijklmn", 1},
      // 156 > 152; ≤ 272.
      {"18 bytes", "ab,cd,ef,ghijklmno", 2},
      // Bytes 6: 4 + 8 + 48 = 60; alphanumeric 30: 4 + 9 + 165 = 178; 238 ≤ 272 (all bytes: 300).
      {"upper-case run", "a,b,c," + std::string(30, 'Q'), 2},
      // Bytes 11: 4 + 8 + 88 = 100; numeric 60: 4 + 10 + 200 = 214; 314 ≤ 440 (all bytes: 580).
      {"digit run", "2@ab,cd,ef," + std::string(60, '7'), 3},
      // Bytes through the third comma, 49: 4 + 8 + 392 = 404; alphanumeric 40: 4 + 9 + 220 = 233; 637 ≤ 640. v3
      // cannot hold it: the 38 characters only bytes take (34 letters, "@", 3 commas) cost 304 bits, the 3 digits at
      // least 10 and the 48 capitals at least 264. The library's own split gives version 5.
      {"89 mixed characters",
       "2@adgjnqtwzcfimpsvybehkoru,behkoruxad,CHPUZEKRWB,630EKRFMSXCHPUZEKRWBGNGNTYDJQVAFMSXCHPUZ", 4},
      // Bytes through the second comma, 170: 4 + 16 + 1360 = 1380; alphanumeric 18: 4 + 11 + 99 = 114; the third
      // comma as a byte: 4 + 16 + 8 = 28; alphanumeric 119: 4 + 11 + 59 × 11 + 6 = 670. 2192, the whole of v10
      // (the 18 capitals and the comma as bytes would cost 10 bits more). Up to v9 the 170 characters only bytes take
      // ("@", 166 letters, 3 commas) cost 1360 bits and the 136 capitals at least 748. The library's own split gives
      // version 11.
      {"308 mixed characters filling version 10",
       "2@" + std::string(109, 'a') + "," + std::string(57, 'b') + "," + std::string(18, 'Q') + ",3" +
           std::string(118, 'Q'),
       10},
      // 4 + 8 + 1840 = 1852 ≤ 1856.
      {"230 bytes", bytes(230), 9},
      // 4 + 8 + 1848 = 1860 > 1856; with a 16-bit count 1868 ≤ 2192.
      {"231 bytes", bytes(231), 10},
      // 4 + 16 + 10936 = 10956 ≤ 10960.
      {"1,367 bytes", bytes(1367), 26},
      // 10964 > 10960; ≤ 11744.
      {"1,368 bytes", bytes(1368), 27},
  };
  prueba::DirTemporal dir;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    const auto m = qr::matriz(c.texto);
    ASSERT_TRUE(m);
    // The side gives the version away: version 10 must measure 17 + 40 + 8 = 65 modules.
    EXPECT_EQ(m->lado, 17 + 4 * c.version + 8);
    canal::EstadoQr e;
    e.tipo = TipoQr::Vigente;
    e.matriz = m;
    e.vence_en_ms = 1;
    // A matrix of the right size could still hold wrongly joined segments, so the text is read
    // back as well.
    EXPECT_EQ(descifrar(estado_como_json(e), dir.ruta()), c.texto);
  }
}

TEST(MatrizQr, TextosFuera) {
  // The text needs at least four parts between commas, and the first and last may not be empty.
  EXPECT_FALSE(qr::matriz(""));
  EXPECT_FALSE(qr::matriz("a,b,c"));
  EXPECT_FALSE(qr::matriz(",a,b,c"));
  EXPECT_FALSE(qr::matriz("a,b,c,"));
  EXPECT_FALSE(qr::matriz(std::string(2951, 'a') + ",b,c,d"));       // 2,957 bytes
  // Version 40 at level L holds 2956 data codewords, or 23648 bits. 2953 bytes cost 4 + 16 + 23624
  // = 23644, and one more byte would need 23652.
  const auto mayor = qr::matriz(std::string(2947, 'a') + ",b,c,d");  // 2,953 bytes: version 40
  ASSERT_TRUE(mayor);
  EXPECT_EQ(mayor->lado, 177u + 8u);
}

TEST(NumeroParaCodigo, SoloSeparadoresConocidos) {
  struct Caso {
    std::string numero;
    std::optional<std::string> limpio;
  };
  // Plus signs, blanks, no-break spaces, brackets, dots and plain hyphens are dropped; another
  // character, such as a letter, a U+2011 hyphen or a non-ASCII digit, refuses the whole number
  // instead of being skipped. The count of digits left matters too: 10, 11, 13 and 15 pass here,
  // while 8 and 18 are refused.
  const std::vector<Caso> casos = {
      {"+506 8888-7777 12", "5068888777712"},     {"(506) 8888.7777", "50688887777"},
      {"506\u00A08888\u00A07777", "50688887777"}, {"8888-7777", std::nullopt},
      {"506888877771234567", std::nullopt},       {"50688887777a", std::nullopt},
      {"506\u20118888\u20117777", std::nullopt},  {"5068888777", "5068888777"},
      {"506888877771234", "506888877771234"},     {"٥٠٦٨٨٨٨٧٧٧٧", std::nullopt},
  };
  for (const Caso& c : casos) EXPECT_EQ(canal::numero_para_codigo(c.numero), c.limpio) << c.numero;
}

TEST(BorradoPropio, SobrescribeLoPequenoYBorraSoloArchivosRegulares) {
  prueba::DirTemporal dir;
  const fs::path sesion = dir.ruta() / "sesion";
  // A missing session folder is a success with nothing deleted, not an error.
  EXPECT_EQ(canal::borrado_propio(dir.ruta())->borrados, 0u);  // no folder at all
  fs::create_directories(sesion / "sub");
  for (const char* n : {"a.json", "b.json", "c.json"}) std::ofstream(sesion / n) << "secreto-" << n;
  // At 2 MiB this file is above the size that gets overwritten, so it is deleted with its bytes
  // left as they were.
  std::ofstream(sesion / "grande.bin") << std::string(2 * 1024 * 1024, 'g');
  std::ofstream(sesion / "vacio");
  std::ofstream(sesion / "sub" / "dentro.json") << "x";
  std::ofstream(dir.ruta() / "fuera.txt") << "ajeno";
  fs::create_symlink(dir.ruta() / "fuera.txt", sesion / "enlace");
  // Second names for two files, outside the folder, to see what happened to their bytes.
  ASSERT_EQ(::link((sesion / "a.json").c_str(), (dir.ruta() / "testigo-a").c_str()), 0);
  // Deleting a file removes one name, and the data lives on while another hard link exists. That
  // lets the test look at the bytes after the session's own names are gone.
  ASSERT_EQ(::link((sesion / "grande.bin").c_str(), (dir.ruta() / "testigo-grande").c_str()), 0);

  const auto b = canal::borrado_propio(dir.ruta());
  ASSERT_TRUE(b);
  // The three JSON files, the large one and the empty one make five. The subfolder and the
  // symbolic link are still there, yet restantes is 0, because they are not regular files of this
  // folder.
  EXPECT_EQ(b->borrados, 5u);
  EXPECT_EQ(b->errores, 0u);
  EXPECT_EQ(b->restantes, 0u);
  EXPECT_NE(prueba::leer_archivo(dir.ruta() / "testigo-a"), "secreto-a.json");
  // The same 14 bytes in length but with other content: the file was overwritten in place and not
  // cut short first.
  EXPECT_EQ(prueba::leer_archivo(dir.ruta() / "testigo-a").size(), std::string("secreto-a.json").size());
  EXPECT_EQ(prueba::leer_archivo(dir.ruta() / "testigo-grande"), std::string(2 * 1024 * 1024, 'g'));
  EXPECT_TRUE(fs::exists(sesion / "sub" / "dentro.json"));
  EXPECT_TRUE(fs::is_symlink(sesion / "enlace"));
  EXPECT_EQ(prueba::leer_archivo(dir.ruta() / "fuera.txt"), "ajeno");

  ::chmod(sesion.c_str(), 0);
  // Mode 0 does not stop root from listing a folder, so the failure can be provoked only when
  // access confirms that reading is denied. The mode is restored afterwards so that the folder can
  // be listed and emptied again.
  if (::access(sesion.c_str(), R_OK) != 0) {  // not when the tests run as root
    const auto e = canal::borrado_propio(dir.ruta());
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().starts_with("no se pudo abrir el directorio de la sesión: ")) << e.error();
  }
  ::chmod(sesion.c_str(), 0700);
}

// ---------------------------------------------------------------------------------------------------------------
// The interface's commands, with one pump state for the whole program as in the application.

class ComandosDelCanal : public ::testing::Test {
 protected:
  // The temporary home comes first because the log and the channel folder both live under it. The
  // pump then takes ownership of the Canal and keeps it across all tests of the suite.
  static void SetUpTestSuite() {
    hogar_ = new prueba::HogarTemporal();
    ASSERT_TRUE(bitacora::preparar_en(hogar_->datos()));
    carpeta_ = hogar_->datos() / "canal";
    fs::create_directories(carpeta_);
    bombeo::armar(std::make_unique<canal::Canal>(carpeta_, *bombeo::sidecar_absoluto(), std::string(64, 'd')));
  }
  // The child is stopped before its folder disappears along with the home.
  static void TearDownTestSuite() {
    bombeo::parar();
    delete hogar_;
  }
  // The dispatcher is new for each test and needs its commands registered again, whereas the pump
  // carries over. The child must stop before the files are removed, or it could write them anew
  // and leak state into the next test.
  void SetUp() override {
    comandos::registrar(d_);
    bombeo::parar();
    fs::remove_all(carpeta_ / "sesion");
    fs::remove(carpeta_ / "ensayo.json");
    fs::remove(carpeta_ / "canal-registro.jsonl");
  }

  json llamar(const std::string& nombre, json args = json::object()) {
    auto r = prueba::llamar(d_, nombre, std::move(args));
    // A refusal by the bridge is turned into an object with its own key, so a test can tell it
    // from a reply that a command's body gave.
    if (!r) return json{{"fallo_del_puente", r.error()}};
    return json::parse(std::get<0>(*r).dump());
  }
  // The reply as the bridge writes it.
  std::string crudo(const std::string& nombre, json args = json::object()) {
    auto r = prueba::llamar(d_, nombre, std::move(args));
    return r ? std::get<0>(*r).dump() : "fallo del puente: " + r.error();
  }
  // The temporary stream closes at the end of the statement, so the settings are on disk before
  // the next command runs. Each call replaces the whole file: a setting that is not repeated is
  // gone.
  static void ensayo(const json& ajustes) { std::ofstream(carpeta_ / "ensayo.json") << ajustes.dump(); }
  static void entrada(const std::string& nombre, const json& contenido) {
    prueba::dejar(carpeta_ / "entrada" / (nombre + ".json"), contenido.dump());
  }
  // Polls the linking state until it reads `estado`.
  json esperar_estado(const std::string& estado) {
    json j;
    // The last reading is kept in j and returned even when the wait runs out, so the caller's own
    // comparison reports the state that was actually seen.
    prueba::esperar_hasta([&] { return (j = llamar("dulvo_canal_qr"))["estado"] == estado; });
    return j;
  }
  // This log lies outside the folder that SetUp clears, so it can still hold lines from earlier
  // tests of the suite.
  static std::string bitacora() { return prueba::leer_archivo(hogar_->datos() / "e7c_bitacora.log"); }

  static prueba::HogarTemporal* hogar_;
  static fs::path carpeta_;
  // Must stay declared before d_, whose initialiser takes a reference to it; members are built in
  // the order of their declaration.
  despacho::App app_;
  despacho::Despachador d_{app_, "tirsa://localhost"};
};

prueba::HogarTemporal* ComandosDelCanal::hogar_ = nullptr;
fs::path ComandosDelCanal::carpeta_;

TEST_F(ComandosDelCanal, ElQrDelHijoSeLeeConZbar) {
  // With the pump armed but no child running the state is sin_canal, and asking for it does not
  // start one. The vincular command below does.
  EXPECT_EQ(llamar("dulvo_canal_qr"), json({{"estado", "sin_canal"}}));
  ensayo({{"qr", "2@x,y,z,w"}});
  const json vinculando = llamar("dulvo_canal_vincular");
  ASSERT_EQ(vinculando["estado"], "vigente") << vinculando.dump();
  const json j = llamar("dulvo_canal_qr");
  ASSERT_EQ(j["estado"], "vigente");
  EXPECT_EQ(j["n"], 1);
  EXPECT_GT(j["venceEnMs"].get<int>(), 0);
  prueba::DirTemporal dir;
  EXPECT_EQ(descifrar(j, dir.ruta()), "2@x,y,z,w");

  // The phone scans it: the child links and stores its session.
  entrada("vinculo", {{"accion", "vinculado"}, {"numero", "50688887777"}});
  EXPECT_EQ(esperar_estado("vinculado"), json({{"estado", "vinculado"}}));
  EXPECT_EQ(
      crudo("dulvo_transporte_estado"),
      R"({"credencialMuerta":null,"mensajesPropios":0,"recibiendo":null,"sesionGuardada":true,"vinculado":true})");
  EXPECT_EQ(crudo("dulvo_canal_perfil_propio"), R"({"foto":null,"nombre":null,"numero":"50688887777"})");

  // With the child stopped, a stored session is neither confirmed nor denied.
  bombeo::parar();
  EXPECT_EQ(llamar("dulvo_transporte_estado")["vinculado"], nullptr);
  fs::remove_all(carpeta_ / "sesion");
  // Without a stored session the answer is a plain false, since there is nothing left that a child
  // could confirm.
  EXPECT_EQ(llamar("dulvo_transporte_estado")["vinculado"], false);
}

TEST_F(ComandosDelCanal, CodigoDeVinculacionPorNumero) {
  EXPECT_EQ(crudo("dulvo_canal_pedir_codigo", {{"numero", "8888-7777"}}), R"({"motivo":"numero_invalido","ok":false})");
  EXPECT_FALSE(bombeo::BOMBEO()->canal().vivo()) << "no child for a number refused here";

  // The child refuses any number but the one the separators leave.
  ensayo({{"codigo", "AB12CD34"}, {"numero_esperado", "5068888777712"}});
  // Once the plus, the blanks and the hyphen are gone, 13 digits remain, and they must match
  // numero_esperado exactly.
  EXPECT_EQ(llamar("dulvo_canal_pedir_codigo", {{"numero", "+506 8888-7777 12"}}), json({{"ok", true}}));
  ensayo({{"codigo", "AB12CD34"}});
  esperar_estado("codigo");
  EXPECT_EQ(crudo("dulvo_canal_qr"), R"({"codigo":"AB12CD34","estado":"codigo"})");

  EXPECT_EQ(crudo("dulvo_canal_cancelar_vinculacion"), R"({"ok":true,"sesionEnDisco":false})");
  EXPECT_EQ(llamar("dulvo_canal_qr")["estado"], "ninguno");

  // Already linked: the child's refusal is reduced to its code and logged.
  entrada("vinculo", {{"accion", "vinculado"}, {"numero", "50688887777"}});
  esperar_estado("vinculado");
  EXPECT_EQ(crudo("dulvo_canal_pedir_codigo", {{"numero", "50688887777"}}), R"({"motivo":"ya_vinculado","ok":false})");
  // The pid in the line is that of the test process, because the program writes this log and not
  // the child.
  EXPECT_NE(bitacora().find("nivel=AVISO pid=" + std::to_string(getpid()) + " evento=\"canal_pedir_codigo_fallo\""),
            std::string::npos);

  // Arguments of the wrong type never reach a body.
  EXPECT_TRUE(llamar("dulvo_canal_pedir_codigo").contains("fallo_del_puente"));
  EXPECT_TRUE(llamar("dulvo_canal_foto_perfil", {{"jid", 5}}).contains("fallo_del_puente"));
  EXPECT_EQ(llamar("dulvo_canal_foto_perfil", {{"jid", "abc"}}), nullptr);
  // The malformed jid was answered with null before any request went out: the child's own record,
  // cleared in SetUp, does not mention the command.
  EXPECT_EQ(prueba::leer_archivo(carpeta_ / "canal-registro.jsonl").find("foto_perfil"), std::string::npos);
  ensayo({{"foto", "https://pps.example/f.jpg"}});
  EXPECT_EQ(llamar("dulvo_canal_foto_perfil", {{"jid", "50688887777@s.whatsapp.net"}}), "https://pps.example/f.jpg");
}

TEST_F(ComandosDelCanal, DesvincularConUnHijoQueResponde) {
  ASSERT_TRUE(bombeo::BOMBEO()->arrancar_canal());
  entrada("vinculo", {{"accion", "vinculado"}, {"numero", "50688887777"}});
  esperar_estado("vinculado");
  // Here the child itself does the logout, hence "hecho", and the single file counted is the
  // session it stored when it linked.
  EXPECT_EQ(crudo("dulvo_canal_desvincular"),
            R"({"borrados":1,"errores":0,"logout":"hecho","ok":true,"reaparecidos":0,"restantes":0,)"
            R"("sesionEnDisco":false})");
  EXPECT_TRUE(bombeo::BOMBEO()->canal().vivo()) << "the child keeps running after it answered";
}

TEST_F(ComandosDelCanal, DesvincularConUnHijoColgadoBorraLaSesionIgual) {
  ASSERT_TRUE(bombeo::BOMBEO()->arrancar_canal());
  // Taken now because the pump no longer reports this child once it has been stopped.
  const auto pid = bombeo::BOMBEO()->canal().vivo()->pid;
  fs::create_directories(carpeta_ / "sesion");
  for (const char* n : {"creds.json", "app-state-sync-key-1.json", "pre-key-2.json"}) {
    std::ofstream(carpeta_ / "sesion" / n) << "{\"k\":\"" << n << "\"}";
  }
  // The child neither answers nor obeys SIGTERM, so unlinking has to end it by force and delete
  // the files without its help. The reply is still ok, with logout sin_canal to show that no
  // logout was confirmed.
  ensayo({{"silencio", true}, {"ignorar_term", true}});
  EXPECT_EQ(crudo("dulvo_canal_desvincular"),
            R"({"borrados":3,"errores":0,"logout":"sin_canal","ok":true,"reaparecidos":0,"restantes":0,)"
            R"("sesionEnDisco":false})");
  // The emptied folder itself remains, and sesionEnDisco is false all the same.
  EXPECT_TRUE(fs::is_empty(carpeta_ / "sesion"));
  // Signal 0 delivers nothing and just asks whether the process exists. A zombie would still count
  // as existing, so this also shows that the child was reaped.
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
  const std::string log = bitacora();
  EXPECT_NE(log.find("evento=\"canal_desvincular_sin_respuesta\""), std::string::npos);
  EXPECT_NE(log.find("evento=\"canal_desvinculado\" logout=\"sin_canal\" borrados=3"), std::string::npos);
}

TEST_F(ComandosDelCanal, RecuperarReiniciaUnaVezPorSegundo) {
  EXPECT_EQ(llamar("dulvo_canal_recuperar"), json({{"ok", false}}));  // nothing runs
  ASSERT_TRUE(bombeo::BOMBEO()->arrancar_canal());
  const auto antes = bombeo::BOMBEO()->canal().vivo()->pid;
  EXPECT_EQ(llamar("dulvo_canal_recuperar"), json({{"ok", true}}));
  const auto despues = bombeo::BOMBEO()->canal().vivo()->pid;
  EXPECT_NE(antes, despues);
  // A second request within the same second is answered with ok but restarts nothing, which the
  // unchanged pid below confirms. The test relies on both calls falling inside that second.
  EXPECT_EQ(llamar("dulvo_canal_recuperar"), json({{"ok", true}}));
  EXPECT_EQ(bombeo::BOMBEO()->canal().vivo()->pid, despues);
  EXPECT_NE(bitacora().find("evento=\"canal_recuperado\" pid_anterior=" + std::to_string(antes)), std::string::npos);
}

}  // namespace
