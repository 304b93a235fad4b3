// The scan reader's native side: how a finished run is judged, the job it is given, its limits, and runs of small
// stand-in sidecars (Node scripts written here) that misbehave the ways a real one could.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "src/documentos/ocr.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/documentos/proceso.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using TipoOcr = ocr::FalloOcr::Tipo;

// A success answer whose single page holds `texto`.
std::string ocr_exito(const std::string& texto, const std::string& extra = "") {
  // `json(texto).dump()` adds the quotes and escapes, so a text with quotes or line breaks still
  // gives valid JSON on one line. `extra` lands after the closed page list, so it has to bring its
  // own leading comma.
  return R"({"ok":true,"idioma":"spa","paginas":[{"pagina":1,"texto":)" + json(texto).dump() +
         R"(,"confianza":91.25}])" + extra + "}";
}

// Two lines start with a brace here, the progress one and the answer, and the later one wins even
// when indented and followed by blank lines. Page text loses its carriage return, its bell
// character and its trailing spaces but keeps the double space inside. A confidence that is not a
// number and a negative count both become 0. The joined text has five words: Uno, dos, tres,
// cuatro and the run of letters.
TEST(OcrClasificar, ElResultadoEsLaUltimaLineaQueEmpiezaConLlave) {
  // Sixty letters lift the text over the fifty useful characters below which an answer is refused
  // as too little text.
  const std::string texto(60, 'a');
  const auto r = ocr::clasificar(
      0,
      "reconociendo página 3 (1 de 2)\r\n{\"progreso\":1}\n"
      R"(  {"ok":true,"idioma":"eng","paginas":[{"pagina":3,"texto":"Uno  dos\r\n\u0007tres   ","confianza":80},)"
      R"({"pagina":4,"texto":"cuatro )" +
          texto + R"(","confianza":"alta"}],"ms":1234,"puertas_cerradas":-2})" + "\r\n\n",
      "aviso de tesseract\n");
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(r->idioma, "eng");
  ASSERT_EQ(r->paginas.size(), 2u);
  EXPECT_EQ(r->paginas[0].pagina, 3u);
  EXPECT_EQ(r->paginas[0].texto, "Uno  dos\ntres");
  EXPECT_EQ(r->paginas[0].confianza, 80.0);
  EXPECT_EQ(r->paginas[1].confianza, 0.0);
  EXPECT_EQ(r->texto, "Uno  dos\ntres\ncuatro " + texto);
  EXPECT_EQ(r->palabras, 5u);
  EXPECT_EQ(r->ms, 1234u);
  EXPECT_EQ(r->puertas_cerradas, 0u);
}

TEST(OcrClasificar, CadaRespuestaMalaTieneSuFallo) {
  struct Caso {
    const char* nombre;
    // Empty when a signal ended the process and it left no exit code; the messages then show
    // `None` instead of `Some(1)`.
    std::optional<int> codigo;
    std::string salida, errores;
    TipoOcr tipo;
    std::string mensaje;  // its start
  };
  const std::string cincuenta(50, 'x');
  // 53 characters long, of which 24 + 25 = 49 are not blank: the minimum counts only useful
  // characters, so this text falls one short although its length passes fifty.
  const std::string cuarenta_y_nueve = std::string(24, 'x') + " \n\t " + std::string(25, 'y');
  // The cases also fix which signal wins. A broken last line that starts with a brace is not
  // skipped in favour of the good one before it, and the network marker in standard error
  // overrides a valid answer, with the first non-blank line there as the detail. `ok` has to be
  // the boolean true, so the string "true" counts as a failure. In the 49-character case the page
  // without text still enters the mean confidence: (80.4 + 90.8) / 2 = 85.6, shown as 86.
  const Caso casos[] = {
      {"una línea rota después del resultado", 0, ocr_exito(cincuenta) + "\n{\"ok\":tru\n", "", TipoOcr::Inesperado,
       "El lector de escaneos contestó algo inesperado: la línea no es JSON: "},
      {"RED_PROHIBIDA en stderr gana a un éxito", 0, ocr_exito(cincuenta),
       "\n  primera queja  \nRED_PROHIBIDA: net.connect\n", TipoOcr::RedProhibida,
       "El lector de escaneos intentó conectarse a internet y se lo impidió. No se leyó el documento. Detalle: "
       "primera queja"},
      {"nada escrito y código 1", 1, "", "", TipoOcr::Inesperado,
       "El lector de escaneos contestó algo inesperado: sin línea JSON (código Some(1)); stderr: (sin detalle)"},
      {"muerto por una señal", std::nullopt, "progreso\n", "se cayó\n", TipoOcr::Inesperado,
       "El lector de escaneos contestó algo inesperado: sin línea JSON (código None); stderr: se cayó"},
      {"un idioma desconocido", 0,
       R"({"ok":true,"idioma":"fra","paginas":[{"pagina":1,"texto":")" + cincuenta + "\"}]}", "", TipoOcr::Inesperado,
       "El lector de escaneos contestó algo inesperado: el sidecar no declaró un idioma conocido"},
      {"sin páginas", 0, R"({"ok":true,"idioma":"spa","paginas":[]})", "", TipoOcr::Inesperado,
       "El lector de escaneos contestó algo inesperado: cero páginas reconocidas"},
      {"paginas no es una lista", 0, R"({"ok":true,"idioma":"spa","paginas":{}})", "", TipoOcr::Inesperado,
       "El lector de escaneos contestó algo inesperado: falta `paginas`"},
      {"una página sin número", 0,
       R"({"ok":true,"idioma":"spa","paginas":[{"pagina":1,"texto":")" + cincuenta + R"("},{"pagina":-1}]})", "",
       TipoOcr::Inesperado, "El lector de escaneos contestó algo inesperado: una página sin número"},
      {"un número de página con decimales", 0, R"({"ok":true,"idioma":"spa","paginas":[{"pagina":1.5}]})", "",
       TipoOcr::Inesperado, "El lector de escaneos contestó algo inesperado: una página sin número"},
      {"49 caracteres útiles", 0,
       R"({"ok":true,"idioma":"spa","paginas":[{"pagina":1,"texto":)" + json(cuarenta_y_nueve).dump() +
           R"(,"confianza":80.4},{"pagina":2,"confianza":90.8}]})",
       "", TipoOcr::PocoTexto,
       "El escaneo no dejó texto legible: se reconocieron 49 caracteres y el mínimo para indexar es 50 (confianza 86 "
       "%). Probá con un escaneo más nítido o derecho."},
      {"un fallo sin campos", 3, R"({"ok":false})", "", TipoOcr::Fallo,
       "El lector de escaneos falló (DESCONOCIDO): sin motivo"},
      {"ok no es el booleano", 0, R"({"ok":"true","codigo":"X","motivo":"y"})", "", TipoOcr::Fallo,
       "El lector de escaneos falló (X): y"},
      {"RED_PROHIBIDA como código", 0, R"({"ok":false,"codigo":"RED_PROHIBIDA","motivo":"fetch"})", "",
       TipoOcr::RedProhibida,
       "El lector de escaneos intentó conectarse a internet y se lo impidió. No se leyó el documento. Detalle: fetch"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = ocr::clasificar(c.codigo, c.salida, c.errores);
    // Stops the test here because asking a successful result for its error is undefined behaviour.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, c.tipo);
    // Only the start is compared, since some messages go on with details such as the offending
    // line's parse error, which these cases do not pin down.
    EXPECT_EQ(r.error().motivo().substr(0, c.mensaje.size()), c.mensaje) << r.error().motivo();
  }
  // Fifty useful characters are enough.
  EXPECT_TRUE(ocr::clasificar(0, ocr_exito(cincuenta), ""));
}

TEST(OcrClasificar, LaPrimeraLineaSaltaLasVaciasYSeCortaEnTrescientosCaracteres) {
  // 301 characters in 303 bytes, as ñ and é take two bytes each in UTF-8. The cut counts
  // characters, so it keeps the 299 letters and a whole ñ; a cut at 300 bytes would leave half of
  // it. The case with U+00A0 shows that a no-break space counts as blank too.
  const std::string larga = std::string(299, 'a') + "ñé";
  const std::pair<std::string, std::string> casos[] = {
      {"", "(sin detalle)"},
      {" \r\n\t\n \u00a0\n", "(sin detalle)"},
      {"\r\n  hola mundo \r\notra", "hola mundo"},
      {larga + "\n", std::string(299, 'a') + "ñ"},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(ocr::primera_linea(texto), esperado) << texto;
}

TEST(OcrTrabajo, ElTrabajoLlevaCadaImagenEnOrdenYLaCarpetaReparada) {
  // The explicit length 3 keeps the zero byte of the second image; built from a plain literal, the
  // string would end before it.
  const std::vector<extraccion::Imagen> imagenes = {{"\xff\xd8\xff", "jpeg", 2}, {std::string("BM\x00", 3), "bmp", 7}};
  // The literal is split because `e` is a hexadecimal digit and would otherwise be read as part of
  // the `\xff` escape. That lone byte is not valid UTF-8, so the job carries the replacement
  // character (EF BF BD) in its place.
  const auto t = ocr::trabajo_json(fs::path("/datos/mod\xff"
                                            "elos"),
                                   ocr::Idioma::Eng, imagenes);
  ASSERT_TRUE(t);
  // The job has to fit on one line, with no line break even at its end.
  EXPECT_EQ(t->find('\n'), std::string::npos);
  EXPECT_EQ(*t, R"({"idioma":"eng","imagenes":[{"b64":")" + base64::codificar("\xff\xd8\xff") +
                    R"(","pagina":2},{"b64":")" + base64::codificar(std::string("BM\x00", 3)) +
                    R"(","pagina":7}],"modelos":"/datos/mod)" + "\xef\xbf\xbd" + "elos\"}");
}

TEST(OcrTrabajo, LosLimitesDeImagenesYDeTiempo) {
  EXPECT_EQ(ocr::trabajo_json("/m", ocr::Idioma::Spa, {}).error().motivo(), "No había páginas para leer con el OCR.");
  // Two images of 16777216 bytes add up to exactly 33554432, which is still accepted. The sum is
  // taken over the raw image bytes, not over their longer base64 form.
  std::vector<extraccion::Imagen> justas = {{std::string(16777216, 'a'), "jpeg", 1},
                                            {std::string(16777216, 'b'), "jpeg", 2}};
  EXPECT_TRUE(ocr::trabajo_json("/m", ocr::Idioma::Spa, justas));
  // One more byte makes 33554433, the smallest sum that is refused.
  justas[1].bytes += 'c';
  const auto r = ocr::trabajo_json("/m", ocr::Idioma::Spa, justas);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().motivo(),
            "Las páginas escaneadas suman 33554433 bytes y el máximo para el OCR es 33554432. Subí el documento "
            "partido.");

  // Each page adds 30000 ms up to a ceiling of 300000: nine pages get 270000, ten reach the
  // ceiling, and forty stay there instead of getting 1200000.
  const std::pair<std::size_t, std::uint64_t> limites[] = {
      {1, 30000}, {2, 60000}, {9, 270000}, {10, 300000}, {40, 300000}};
  for (const auto& [paginas, ms] : limites) EXPECT_EQ(ocr::limite_ms(paginas), ms) << paginas;
}

// Stand-in sidecars: each is a Node script in a folder of its own.
class OcrSidecar : public ::testing::Test {
 protected:
  // The path is the same on every call, so within one test a new script replaces the one before
  // it. The `.mjs` ending makes Node treat it as a module, which the scripts need for `import` and
  // for `await` outside a function.
  fs::path guion(const std::string& cuerpo) {
    const fs::path ruta = dir_.ruta() / "sidecar" / "ocr.mjs";
    prueba::escribir(ruta, cuerpo);
    return ruta;
  }
  std::expected<ocr::Reconocimiento, ocr::FalloOcr> correr(const fs::path& script,
                                                           const std::vector<extraccion::Imagen>& imagenes) {
    return ocr::reconocer_con(script, "/usr/bin/node", dir_.ruta() / "tessdata", ocr::Idioma::Spa, imagenes);
  }
  // Files that a script leaves as evidence sit beside the `sidecar` folder, and their absolute
  // path is written into the script, so they do not depend on its working directory.
  fs::path rastro(const std::string& nombre) const { return dir_.ruta() / nombre; }

  // The test framework builds a new fixture for each test, so scripts and traces are not shared
  // between tests.
  prueba::DirTemporal dir_;
  std::vector<extraccion::Imagen> una_{{"\xff\xd8 una imagen", "jpeg", 1}};
};

TEST_F(OcrSidecar, ElSidecarLeeElTrabajoEnSuCarpetaYConSoloTresVariables) {
  // The loop over standard input ends only when the writer closes it, so a trace file at all
  // proves that the job was sent whole and its end signalled. The exit code 9 is deliberate: a
  // good answer stands even when the process ends with an error code.
  const auto script = guion(R"(
import fs from 'node:fs';
const partes = [];
for await (const p of process.stdin) partes.push(p);
fs.writeFileSync(')" + rastro("visto.json").string() +
                            R"(', JSON.stringify({
  trabajo: Buffer.concat(partes).toString(), cwd: process.cwd(), entorno: Object.keys(process.env).sort(),
  argv: process.argv.slice(1)}));
process.stdout.write('progreso\n' + JSON.stringify({ok: true, idioma: 'spa', paginas: [{pagina: 1,
  texto: 'zanahoria rallada con atención, cincuenta letras y algunas más'}], ms: 7}) + '\n\n');
process.exitCode = 9;
)");
  // Set in the test's own process, from which the sidecar would inherit it if the environment were
  // passed on whole.
  prueba::Entorno ajena("TL_OCR_NO_DEBE_PASAR", "1");
  prueba::Entorno lang("LANG", "es_AR.UTF-8");
  const auto r = correr(script, una_);
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(r->texto, "zanahoria rallada con atención, cincuenta letras y algunas más");
  EXPECT_EQ(r->ms, 7u);
  const json visto = json::parse(prueba::leer_archivo(rastro("visto.json")));
  // Compares the received bytes with the job text itself, so an added line break or a lost tail
  // would show.
  EXPECT_EQ(visto["trabajo"], *ocr::trabajo_json(dir_.ruta() / "tessdata", ocr::Idioma::Spa, una_));
  EXPECT_EQ(visto["cwd"], (dir_.ruta() / "sidecar").string());
  EXPECT_EQ(visto["argv"], json::array({script.string()}));
  // Names outside these three fail the test; the absence of one of them does not.
  for (const auto& v : visto["entorno"]) EXPECT_TRUE(v == "HOME" || v == "TMPDIR" || v == "LANG") << v;
}

TEST_F(OcrSidecar, FallosDeLaCorrida) {
  struct Caso {
    const char* nombre;
    std::string cuerpo;
    TipoOcr tipo;
    std::string mensaje;
  };
  // The last two scripts end without reading their job, so writing it may meet a closed pipe. The
  // verdict must still come from the exit code and standard error, not from that failed write.
  const Caso casos[] = {
      {"RED_PROHIBIDA en stderr junto a un éxito",
       "for await (const p of process.stdin);\nprocess.stderr.write('RED_PROHIBIDA: fetch\\n');\n"
       "console.log(JSON.stringify({ok: true, idioma: 'spa', paginas: [{pagina: 1, texto: 'x'.repeat(80)}]}));",
       TipoOcr::RedProhibida,
       "El lector de escaneos intentó conectarse a internet y se lo impidió. No se leyó el documento. Detalle: "
       "RED_PROHIBIDA: fetch"},
      {"nada escrito y código 1", "process.exit(1);", TipoOcr::Inesperado,
       "El lector de escaneos contestó algo inesperado: sin línea JSON (código Some(1)); stderr: (sin detalle)"},
      {"muerto por una señal", "process.stderr.write('me voy\\n'); process.kill(process.pid, 'SIGKILL');",
       TipoOcr::Inesperado,
       "El lector de escaneos contestó algo inesperado: sin línea JSON (código None); stderr: me voy"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = correr(guion(c.cuerpo), una_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, c.tipo);
    // Compared whole, unlike the prefixes used for `clasificar` above, because these messages end
    // in details that the scripts fix.
    EXPECT_EQ(r.error().motivo(), c.mensaje);
  }
  // The script exists and only the Node path does not, so the system's error text belongs to the
  // failed start and not to anything the sidecar said.
  const auto sin_node =
      ocr::reconocer_con(guion("1;"), dir_.ruta() / "no-hay-node", dir_.ruta(), ocr::Idioma::Spa, una_);
  ASSERT_FALSE(sin_node);
  EXPECT_EQ(sin_node.error().motivo(), "No se pudo iniciar el lector de escaneos: No such file or directory");
}

// A chatty sidecar fills its standard error far beyond a pipe's size before it answers: both pipes are read as
// they fill, so it is never left waiting on one while the other is read.
TEST_F(OcrSidecar, MuchoEnStderrAntesDeContestarNoLoTraba) {
  // Each block is 19 × 1000 + 1 bytes, so a hundred of them write about 1.9 MB before the answer
  // appears.
  const auto script = guion(R"(
for await (const p of process.stdin);
const bloque = 'aviso de tesseract '.repeat(1000) + '\n';
for (let i = 0; i < 100; i++) process.stderr.write(bloque);
process.stdout.write(JSON.stringify({ok: true, idioma: 'spa', paginas: [{pagina: 1, texto: 'y'.repeat(70)}]}) + '\n');
)");
  const auto r = correr(script, una_);
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(r->texto, std::string(70, 'y'));
}

TEST_F(OcrSidecar, DemasiadasPaginasNoArrancanNingunSidecar) {
  // The script's one action is to create a file, so that file's absence at the end shows that no
  // process was started for either refused job.
  const auto script = guion("import fs from 'node:fs'; fs.writeFileSync('" + rastro("arranco").string() + "', '');");
  // A single image one byte over the 33554432 limit: the refusal depends on the bytes, not on how
  // many pages there are.
  const auto r = correr(script, {{std::string(33554433, 'a'), "jpeg", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoOcr::PaginasDemasiado);
  EXPECT_EQ(correr(script, {}).error().tipo, TipoOcr::SinPaginas);
  EXPECT_FALSE(fs::exists(rastro("arranco")));
}

// The sidecar answers at once but never reads its job, which is far larger than a pipe holds, and never ends: the
// writing must not hold the caller, and the kill at the limit wins over the answer already written. Takes the
// 30 s limit of one page.
TEST_F(OcrSidecar, UnSidecarQueNoLeeSeMataAlLimiteAunqueHayaContestado) {
  // The process number is saved before the answer is written, so the test can look the process up
  // after the kill. The timer keeps Node's event loop busy; without it the script could end by
  // itself and the limit would not be reached.
  const auto script = guion(R"(
import fs from 'node:fs';
fs.writeFileSync(')" + rastro("pid").string() +
                            R"(', String(process.pid));
process.stdout.write(JSON.stringify({ok: true, idioma: 'spa', paginas: [{pagina: 1, texto: 'x'.repeat(80)}]}) + '\n');
process.stdin.pause();
setInterval(() => {}, 1000);
)");
  // Four mebibytes of image grow to about 5.6 million characters in base64, so the job cannot be
  // written in full while nobody reads it. There is one page, hence the 30000 ms in the message.
  const auto r = correr(script, {{std::string(4 << 20, 'j'), "jpeg", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoOcr::Tiempo);
  EXPECT_EQ(r.error().motivo(),
            "El lector de escaneos tardó más de 30000 milisegundos y se detuvo. Probá con un documento de menos "
            "páginas.");
  const int pid = std::stoi(prueba::leer_archivo(rastro("pid")));
  EXPECT_EQ(prueba_documentos::estado_de(pid), 0) << "the sidecar was left behind";
}

// The real sidecar stays offline: a script loaded before it tries each of Node's ways out once the sidecar has
// closed them (at its first answer), against a port that listens on 127.0.0.1. Each attempt is refused, written
// to standard error, and reaches nobody.
TEST(OcrSidecarReal, CadaSalidaALaRedSeRechazaYSeAvisa) {
  // Non-blocking, so that the `accept` after each attempt returns at once when nobody has
  // connected instead of hanging the test.
  const int escucha = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(escucha, 0);
  // Zeroed, so the port is 0 and the system picks a free one at `bind`; `getsockname` then reads
  // back which one it was.
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(escucha, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
  ASSERT_EQ(::listen(escucha, 8), 0);
  socklen_t largo = sizeof dir;
  ASSERT_EQ(::getsockname(escucha, reinterpret_cast<sockaddr*>(&dir), &largo), 0);
  const std::string puerto = std::to_string(ntohs(dir.sin_port));

  // The label is also the name expected after `RED_PROHIBIDA: ` in standard error, so it must
  // match what the sidecar writes for that call.
  const std::pair<std::string, std::string> intentos[] = {
      {"net.connect", "net.connect(" + puerto + ", '127.0.0.1')"},
      {"net.Socket.connect", "new net.Socket().connect(" + puerto + ", '127.0.0.1')"},
      {"tls.connect", "tls.connect(" + puerto + ", '127.0.0.1')"},
      {"http.get", "http.get('http://127.0.0.1:" + puerto + "/')"},
      {"https.request", "https.request('https://127.0.0.1:" + puerto + "/')"},
      {"fetch", "fetch('http://127.0.0.1:" + puerto + "/')"},
      {"dns.lookup", "dns.lookup('localhost', () => {})"},
      {"dgram.createSocket", "dgram.createSocket('udp4')"},
  };
  prueba::DirTemporal tmp;
  for (const auto& [etiqueta, intento] : intentos) {
    SCOPED_TRACE(etiqueta);
    const fs::path previo = tmp.ruta() / "previo.mjs", marca = tmp.ruta() / "marca";
    // Wraps standard output's `write` before the sidecar loads and makes the attempt inside the
    // first call. `hecho` is set before trying, so a write caused by the attempt itself cannot
    // start another. Only an exception thrown on the spot leaves `rechazado`: a `fetch` that
    // returned a promise and rejected later would pass the `catch` and leave `salio`. The answer
    // is then passed to the original `write`.
    prueba::escribir(previo, R"(
import fs from 'node:fs'; import net from 'node:net'; import tls from 'node:tls'; import http from 'node:http';
import https from 'node:https'; import dns from 'node:dns'; import dgram from 'node:dgram';
const escribir = process.stdout.write.bind(process.stdout);
let hecho = false;
process.stdout.write = (...a) => {
  if (!hecho) {
    hecho = true;
    try { )" + intento + R"(; fs.writeFileSync(')" +
                                 marca.string() + R"(', 'salio'); }
    catch (e) { fs.writeFileSync(')" +
                                 marca.string() + R"(', 'rechazado'); }
  }
  return escribir(...a);
};
)");
    const auto r = prueba::correr(
        {"/usr/bin/node", "--import", previo.string(), prueba::raiz_fuentes() + "/Resources/sidecar/ocr.mjs"}, {},
        R"({"idioma":"spa","imagenes":[],"modelos":"/m"})");
    EXPECT_EQ(prueba::leer_archivo(marca), "rechazado");
    EXPECT_NE(r.errores.find("RED_PROHIBIDA: " + etiqueta), std::string::npos) << r.errores;
    // Judges the real run's output with the same function the reader uses, so the refusal must
    // also turn into the network failure, whatever the sidecar answered.
    const auto juicio = ocr::clasificar(r.codigo, r.salida, r.errores);
    ASSERT_FALSE(juicio);
    EXPECT_EQ(juicio.error().tipo, TipoOcr::RedProhibida);
    // With nothing waiting, this gives -1 at once. A connection that did arrive is closed, so it
    // is not counted against the next attempt.
    const int llegada = ::accept(escucha, nullptr, nullptr);
    EXPECT_LT(llegada, 0) << "a connection reached the port";
    if (llegada >= 0) ::close(llegada);
  }
  ::close(escucha);
}

}  // namespace
