// The embeddings model's verified download against a host of its own on 127.0.0.1 (tests/fakes/descargas.js over
// HTTPS, trusted through CURL_CA_BUNDLE), with pins made here for files made here; a build that pins no model, which
// never tries; and the indexer's status, which shows the download.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/registro.h"
#include "src/documentos/embeddings.h"
#include "src/documentos/embeddings_sidecar.h"
#include "src/documentos/indexador_estado.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/despacho.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/descargas.h"
#include "tests/documentos/proceso.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

using prueba_documentos::estado_de;

// Deterministic filler that repeats every 251 bytes: byte i is the seed plus i * 31 mod 251,
// narrowed to a char. With seed 'a' (97), byte 0 is 97 and byte 9 is 125, since 279 mod 251 is 28.
// Another seed gives other bytes, and so another digest.
std::string bytes_modelo(std::size_t n, char semilla) {
  std::string r(n, '\0');
  for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<char>(semilla + i * 31 % 251);
  return r;
}

// Runs the download code against one HTTPS server that lives as long as the suite, while each test
// gets its own home folder. The download state is global to the process, so the constructor resets
// it and the destructor stops any running download before the members, the home among them, are
// destroyed.
class ModeloEmbeddings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the server is built on its path; the teardown deletes them in
    // the opposite order.
    comun_ = new prueba::DirTemporal;
    servidor_ = new prueba::ServidorDescargas(comun_->ruta());
  }
  static void TearDownTestSuite() {
    delete servidor_;
    delete comun_;
  }

  ModeloEmbeddings() {
    // The members are already built here, so the log goes into this test's own home.
    EXPECT_TRUE(bitacora::preparar_en(hogar_.datos()));
    // An attempt that ends holds back the next automatic start for a while. Zero lifts the hold an
    // earlier test may have left, without which the unforced starts below could be refused.
    embeddings::PROXIMO_AUTOMATICO_MS = 0;
    // The last failure outlives a test too, and is read and written under its mutex.
    std::lock_guard bloqueo(embeddings::ULTIMO_FALLO.mutex);
    embeddings::ULTIMO_FALLO.texto.reset();
  }
  ~ModeloEmbeddings() override {
    // Asking for the stop is not enough: the background thread may still be using the home folder,
    // so the wait lasts until the in-flight flag drops.
    embeddings::detener_descarga();
    prueba::esperar_hasta([] { return !embeddings::DESCARGA_EN_VUELO.load(); });
  }

  // Publishes three files under a repository of this test (each test its own, so that no verification of another
  // test's folder counts) and gives the pinned model that points at them; `prefijo` ("/lento") changes how they are
  // served.
  embeddings::Modelo publicar(const std::string& onnx, const std::string& prefijo = "") {
    // The counter is static, so the names run repo1, repo2 and so on across the suite, and a test
    // that publishes twice gets two repositories.
    const std::string repo = "repo" + std::to_string(++repos_);
    const std::string tok = R"({"model":{"type":"WordPiece"}})", conf = R"({"cls_token":"[CLS]"})";
    servidor_->publicar(repo + "/resolve/main/onnx/m.onnx", onnx);
    servidor_->publicar(repo + "/resolve/main/tokenizer.json", tok);
    servidor_->publicar(repo + "/resolve/main/tokenizer_config.json", conf);
    // Each entry holds the local name, the path on the server, the size and the SHA-256. The path
    // is appended to the base URL, so modelo.onnx comes from
    // <prefix>/repo1/resolve/main/onnx/m.onnx. The prefix appears in the URL alone; the files are
    // published without it.
    return {servidor_->url(prefijo + "/" + repo + "/resolve/main/"),
            {{{"modelo.onnx", "onnx/m.onnx", onnx.size(), prueba::sha256(onnx)},
              {"tokenizer.json", "tokenizer.json", tok.size(), prueba::sha256(tok)},
              {"tokenizer_config.json", "tokenizer_config.json", conf.size(), prueba::sha256(conf)}}}};
  }
  std::vector<std::string> pedidos_desde(std::size_t desde) const {
    const auto todos = servidor_->pedidos();
    // The start is clamped to the list's length, so a position past the end gives an empty list
    // instead of an invalid iterator.
    return {todos.begin() + static_cast<long>(std::min(desde, todos.size())), todos.end()};
  }
  // Parsing throws on text that is not JSON, so call this once an attempt has written its record.
  json registro() const { return json::parse(prueba::leer_archivo(hogar_.datos() / "e4h_modelo.json")); }
  std::string bitacora() const { return prueba::leer_archivo(hogar_.datos() / "e7c_bitacora.log"); }
  fs::path carpeta() const { return hogar_.datos() / "modelos" / "bge-m3"; }

  static inline prueba::DirTemporal* comun_ = nullptr;
  static inline prueba::ServidorDescargas* servidor_ = nullptr;
  static inline int repos_ = 0;
  prueba::HogarTemporal hogar_;
  // Built anew for each test, and it reads the server's certificate, so SetUpTestSuite must have
  // run; GoogleTest runs it before the first fixture is constructed. curl takes the certificate
  // from this variable.
  prueba::Entorno ca_{"CURL_CA_BUNDLE", servidor_->cert()};
};

TEST_F(ModeloEmbeddings, UnaCarpetaVaciaSeLlenaEnOrdenYQuedaLista) {
  const auto modelo = publicar(bytes_modelo(50'000, 'a'));
  // The server is shared and its list of requests keeps growing, so the test counts from here.
  const auto antes = servidor_->pedidos().size();
  ASSERT_TRUE(embeddings::asegurar_modelo(carpeta(), modelo));
  const auto vistos = pedidos_desde(antes);
  // Exactly one request per file, in the order of the model's list.
  ASSERT_EQ(vistos.size(), 3u);
  EXPECT_NE(vistos[0].find("/onnx/m.onnx"), std::string::npos);
  EXPECT_NE(vistos[1].find("/tokenizer.json"), std::string::npos);
  EXPECT_NE(vistos[2].find("/tokenizer_config.json"), std::string::npos);
  // This JSON type writes its keys in alphabetical order, which makes the comparison of the whole
  // text stable. The pid is that of the test's own process.
  EXPECT_EQ(registro().dump(), R"({"detalle":"","estado":"listo","pid":)" + std::to_string(::getpid()) + "}");
  for (const auto& a : modelo.archivos) {
    EXPECT_EQ(fs::file_size(carpeta() / a.local), a.tamano);
    EXPECT_FALSE(fs::exists(carpeta() / ("." + a.local + ".parcial")));
  }
  const auto estado = embeddings::estado_descarga(carpeta(), modelo);
  EXPECT_EQ(estado.tipo, "listo");
  // The total is the sum of the pinned sizes: 50,000 + 30 + 21 = 50,051 bytes.
  EXPECT_EQ(estado.bytes, modelo.total());
  EXPECT_EQ(estado.total, modelo.total());

  // Verified once in this run: a second pass neither reads the host nor hashes again.
  ASSERT_TRUE(embeddings::asegurar_modelo(carpeta(), modelo));
  EXPECT_EQ(servidor_->pedidos().size(), antes + 3);
}

TEST_F(ModeloEmbeddings, UnaDescargaFallidaDiceSuCausaYNoDejaParcial) {
  struct Caso {
    const char* nombre;
    // Alters the pins after publishing, so the server keeps serving good files and the mismatch
    // lies in what the model expects.
    std::function<void(embeddings::Modelo&)> estropear;
    std::string fallo;  // its prefix
  };
  const std::string onnx = bytes_modelo(20'000, 'b');
  // One case per way to fail. A wrong path gives a 404, curl's exit code 22. A wrong digest with
  // the right size lets the download finish, and the message then carries the size and the first
  // 16 hex digits of what did arrive. A pin one byte short, 20 for a file of 21, trips curl's size
  // limit, exit code 63.
  const Caso casos[] = {
      {"no existe en el servidor", [](embeddings::Modelo& m) { m.archivos[0].remoto = "onnx/no-esta.onnx"; },
       "descarga de modelo.onnx falló (curl Some(22)): curl: (22) The requested URL returned error: 404"},
      {"otro contenido", [&](embeddings::Modelo& m) { m.archivos[1].huella = prueba::sha256("otra cosa"); },
       "tokenizer.json no es el archivo fijado: 30 bytes / " +
           prueba::sha256(R"({"model":{"type":"WordPiece"}})").substr(0, 16) + "…"},
      {"más grande que lo fijado", [](embeddings::Modelo& m) { m.archivos[2].tamano -= 1; },
       "descarga de tokenizer_config.json falló (curl Some(63)): "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto modelo = publicar(onnx);
    c.estropear(modelo);
    const auto r = embeddings::asegurar_modelo(carpeta(), modelo);
    ASSERT_FALSE(r);
    // Just the beginning is compared, because what follows can be curl's own wording.
    EXPECT_EQ(r.error().substr(0, c.fallo.size()), c.fallo) << r.error();
    EXPECT_EQ(registro()["estado"], "fallo");
    EXPECT_EQ(registro()["detalle"], r.error());
    for (const auto& a : modelo.archivos) EXPECT_FALSE(fs::exists(carpeta() / ("." + a.local + ".parcial")));
    // The second and third cases fail after modelo.onnx has been fetched; removing the folder
    // makes the next case start empty.
    fs::remove_all(carpeta());
  }
}

TEST_F(ModeloEmbeddings, UnImpostorSeBorraYSeTraeOtraVez) {
  const std::string onnx = bytes_modelo(30'000, 'c');
  const auto modelo = publicar(onnx);
  std::string impostor = onnx;
  // One flipped bit leaves the size right, so the digest alone can tell this file from the pinned
  // one.
  impostor[100] ^= 1;
  prueba::escribir(carpeta() / "modelo.onnx", impostor);
  // The 0 is the file's position in the model's list, here modelo.onnx. Checking has a side
  // effect: a file of the right size with the wrong digest is deleted and logged.
  EXPECT_FALSE(embeddings::certificado(carpeta(), 0, modelo));
  EXPECT_FALSE(fs::exists(carpeta() / "modelo.onnx"));
  // The log holds the file name masked, so the expected text is built with the same masking
  // function.
  EXPECT_NE(
      bitacora().find(R"(evento="embeddings_archivo_impostor" archivo=)" + bitacora::tapado("pii", "modelo.onnx")),
      std::string::npos)
      << bitacora();

  // A file of another size is no impostor: it stays until a verified download replaces it.
  prueba::escribir(carpeta() / "modelo.onnx", "corto");
  EXPECT_FALSE(embeddings::certificado(carpeta(), 0, modelo));
  EXPECT_TRUE(fs::exists(carpeta() / "modelo.onnx"));
  // The 5-byte file left in place does not count as present: the download replaces it with the
  // full 30,000 bytes.
  ASSERT_TRUE(embeddings::asegurar_modelo(carpeta(), modelo));
  EXPECT_EQ(prueba::leer_archivo(carpeta() / "modelo.onnx"), onnx);
  EXPECT_TRUE(embeddings::certificado(carpeta(), 0, modelo));
}

TEST_F(ModeloEmbeddings, ElEstadoCuentaLosBytesYLaQuietud) {
  const auto modelo = publicar(bytes_modelo(1000, 'd'));
  auto estado = embeddings::estado_descarga(carpeta(), modelo);
  EXPECT_EQ(estado.tipo, "sin_iniciar");
  EXPECT_EQ(estado.bytes, 0u);
  EXPECT_EQ(estado.total, modelo.total());

  // A partial file with no download running: its 100 bytes are counted, yet the state stays
  // "sin_iniciar" and no idle time is given.
  prueba::escribir(carpeta() / ".modelo.onnx.parcial", std::string(100, 'x'));
  estado = embeddings::estado_descarga(carpeta(), modelo);
  EXPECT_EQ(estado.tipo, "sin_iniciar");
  EXPECT_EQ(estado.bytes, 100u);
  EXPECT_FALSE(estado.quietud_ms);

  // Sets the partial's modification time 95 seconds back, since the idle time is measured from it.
  // The upper bound below leaves a minute for a slow machine.
  const auto hace = ::time(nullptr) - 95;
  utimbuf tiempos{hace, hace};
  ASSERT_EQ(::utime((carpeta() / ".modelo.onnx.parcial").c_str(), &tiempos), 0);
  const auto quietud = embeddings::quietud_parcial(carpeta(), modelo);
  ASSERT_TRUE(quietud);
  EXPECT_GE(*quietud, 95'000u);
  EXPECT_LT(*quietud, 95'000u + 60'000u);

  // Never more than a file's pinned size.
  prueba::escribir(carpeta() / ".modelo.onnx.parcial", std::string(5000, 'x'));
  // The partial holds 5,000 bytes but its file is pinned at 1,000, so 1,000 are counted and
  // progress cannot pass the total.
  EXPECT_EQ(embeddings::progreso_descarga(carpeta(), modelo).first, 1000u);
}

TEST_F(ModeloEmbeddings, ElReintentoMataAlCurlEnCursoYEmpiezaOtraVez) {
  // 2 MiB served 16 KiB every 20 ms: long enough to be caught in flight.
  const auto modelo = publicar(bytes_modelo(2 << 20, 'e'), "/lento");
  // By value: the background thread may still run it while the test ends.
  const auto trabajo = [modelo, dir = carpeta()] { return embeddings::asegurar_modelo(dir, modelo); };
  // False marks an automatic start, which goes ahead because the constructor lifted the hold.
  ASSERT_TRUE(embeddings::asegurar_en_fondo_haciendo(false, trabajo));
  // A second start, automatic, is refused while the first runs.
  EXPECT_FALSE(embeddings::asegurar_en_fondo_haciendo(false, trabajo));
  // The pid is published under a mutex once curl has been launched by the background thread, so it
  // has to be waited for. It is kept to check later that this very process is gone.
  const auto curl = prueba::esperar_hasta([]() -> std::optional<pid_t> {
    std::lock_guard bloqueo(embeddings::DESCARGA_HIJO.mutex);
    return embeddings::DESCARGA_HIJO.pid;
  });
  ASSERT_TRUE(curl);
  // curl exists before its first byte reaches the disk; the byte count checked below needs some
  // progress.
  ASSERT_TRUE(prueba::esperar_hasta([&] { return embeddings::progreso_descarga(carpeta(), modelo).first > 0; }));
  EXPECT_EQ(registro()["estado"], "descargando");
  // While downloading, the record's detail names the file being fetched.
  EXPECT_EQ(registro()["detalle"], "modelo.onnx");
  const auto estado = indexador::estado_con(carpeta(), modelo);
  EXPECT_EQ(estado["modelo"]["estado"], "descargando");
  EXPECT_EQ(estado["modelo"]["usable"], false);
  EXPECT_GT(estado["modelo"]["bytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(estado["modelo"]["total"], modelo.total());
  EXPECT_TRUE(estado["modelo"]["quietoMs"].is_number_unsigned());

  // The forced retry kills curl, waits for the old thread, and starts afresh.
  EXPECT_TRUE(embeddings::asegurar_en_fondo_haciendo(true, trabajo));
  // Checked with no wait: by the time the forced start returns, the old curl must already be gone.
  EXPECT_EQ(estado_de(*curl), 0) << "the stopped curl is still there";
  ASSERT_TRUE(prueba::esperar_hasta([&] { return embeddings::estado_descarga(carpeta(), modelo).tipo == "listo"; }));
  // The state can read "listo" a moment before the thread ends, so the flag is awaited as well
  // before the log is read.
  ASSERT_TRUE(prueba::esperar_hasta([] { return !embeddings::DESCARGA_EN_VUELO.load(); }));
  EXPECT_EQ(registro()["estado"], "listo");
  EXPECT_EQ(bitacora().find("embeddings_descarga_falla"), std::string::npos) << "a stop is no failure";

  // The attempt ended: no automatic start for a while; a forced one goes.
  EXPECT_FALSE(embeddings::asegurar_en_fondo_haciendo(false, trabajo));
  // This last run may still be going when the test ends; the fixture's destructor stops it and
  // waits.
  EXPECT_TRUE(embeddings::asegurar_en_fondo_haciendo(true, trabajo));
}

TEST_F(ModeloEmbeddings, UnFalloEnFondoSeVeEnElEstadoHastaElReintento) {
  auto modelo = publicar(bytes_modelo(1000, 'f'));
  modelo.archivos[0].remoto = "onnx/no-esta.onnx";
  // The job owns copies of the model and the path, so it does not depend on this function's
  // locals.
  ASSERT_TRUE(embeddings::asegurar_en_fondo_haciendo(
      false, [modelo, dir = carpeta()] { return embeddings::asegurar_modelo(dir, modelo); }));
  ASSERT_TRUE(prueba::esperar_hasta([] { return !embeddings::DESCARGA_EN_VUELO.load(); }));
  const auto estado = indexador::estado_con(carpeta(), modelo);
  EXPECT_EQ(estado["modelo"]["estado"], "fallo");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(estado["modelo"]["detalle"].get<std::string>().rfind("descarga de modelo.onnx falló (curl Some(22)): ", 0),
            0u)
      << estado.dump();
  // Idle time belongs to a running download; after a failure it is null.
  EXPECT_TRUE(estado["modelo"]["quietoMs"].is_null());
  // Unlike the deliberate stop in the retry test, a real failure is logged.
  EXPECT_NE(bitacora().find(R"(evento="embeddings_descarga_falla")"), std::string::npos);
}

TEST(EstadoIndexador, AntesDelIndexadorNadaLateYLasFasesSeVen) {
  prueba::HogarTemporal hogar;
  // The maximum value stands for "no beat yet", which the state shows as not alive with a null
  // age. Releasing the job right after does not count as a beat, or the first check would find it
  // alive.
  indexador::PULSO_MS = std::numeric_limits<std::uint64_t>::max();
  indexador::soltar_trabajo();
  {
    std::lock_guard bloqueo(embeddings::ULTIMO_FALLO.mutex);
    embeddings::ULTIMO_FALLO.texto.reset();
  }
  // The sizes 1, 2 and 3 give the total of 6 expected below. The test just asks for the state and
  // starts no download.
  const embeddings::Modelo modelo{
      "https://127.0.0.1:9/",
      {{{"a", "a", 1, prueba::sha256("a")}, {"b", "b", 2, prueba::sha256("b")}, {"c", "c", 3, prueba::sha256("c")}}}};
  const fs::path carpeta = hogar.datos() / "modelos" / "bge-m3";
  auto estado = indexador::estado_con(carpeta, modelo);
  // This object keeps its fields in the order they were added, unlike the record on disk, so the
  // comparison fixes the order too.
  EXPECT_EQ(estado.dump(),
            R"({"trabajo":null,"vivo":false,"haceMs":null,"modelo":{"estado":"sin_iniciar","detalle":"",)"
            R"("usable":false,"bytes":0,"total":6,"quietoMs":null}})");
  // A model without its digests is no download that has not started: it is none.
  auto sin_huellas = modelo;
  // One missing digest out of three is enough for the model to count as not pinned.
  sin_huellas.archivos[1].huella.clear();
  EXPECT_EQ(indexador::estado_con(carpeta, sin_huellas)["modelo"].dump(),
            R"({"estado":"sin_modelo","detalle":"esta versión no trae el modelo de búsqueda","usable":false,)"
            R"("bytes":0,"total":6,"quietoMs":null})");

  // A phase without a job only beats.
  indexador::cambiar_fase("reconociendo");
  estado = indexador::estado_con(carpeta, modelo);
  EXPECT_TRUE(estado["trabajo"].is_null());
  EXPECT_EQ(estado["vivo"], true);
  EXPECT_TRUE(estado["haceMs"].is_number_unsigned());

  indexador::tomar_trabajo("catalogo.pdf", "leyendo");
  // Changes the phase and keeps the document of the job in course.
  indexador::cambiar_fase("reconociendo");
  estado = indexador::estado_con(carpeta, modelo);
  EXPECT_EQ(estado["trabajo"]["documento"], "catalogo.pdf");
  EXPECT_EQ(estado["trabajo"]["fase"], "reconociendo");
  EXPECT_TRUE(estado["trabajo"]["desdeMs"].is_number_unsigned());
  // Taking a job replaces the previous one without a release in between. An empty name stays an
  // empty string; null is kept for having no job.
  indexador::tomar_trabajo("", "vectorizando");
  estado = indexador::estado_con(carpeta, modelo);
  EXPECT_EQ(estado["trabajo"]["documento"], "");
  EXPECT_EQ(estado["trabajo"]["fase"], "vectorizando");
  indexador::soltar_trabajo();
  EXPECT_TRUE(indexador::estado_con(carpeta, modelo)["trabajo"].is_null());
}

TEST(EstadoIndexador, ElLatidoLateMientrasViveYAlSoltarse) {
  indexador::PULSO_MS = std::numeric_limits<std::uint64_t>::max();
  {
    // The beat lasts as long as this object, so the inner block decides when it is released.
    auto latido = indexador::Latido::nuevo();
    // The first beat is awaited, not assumed to have happened when the object is returned.
    ASSERT_TRUE(
        prueba::esperar_hasta([] { return indexador::PULSO_MS.load() != std::numeric_limits<std::uint64_t>::max(); }));
    const auto primero = indexador::PULSO_MS.load();
    // It beats again on its own, a second later.
    ASSERT_TRUE(prueba::esperar_hasta([&] { return indexador::PULSO_MS.load() > primero; }));
  }
  // Written after the release, so a late beat would overwrite the zero and show in the check.
  indexador::PULSO_MS = 0;
  std::this_thread::yield();
  // Released: nothing beats any more.
  EXPECT_EQ(indexador::PULSO_MS.load(), 0u);
}

// The events of the run's log named `nombre`, whole lines.
std::vector<std::string> lineas_de_evento(const fs::path& datos, std::string_view nombre) {
  std::vector<std::string> r;
  std::istringstream in(prueba::leer_archivo(datos / "e7c_bitacora.log"));
  for (std::string l; std::getline(in, l);) {
    // The closing quote is part of the search, so an event whose name merely begins with `nombre`
    // does not match.
    if (l.find("evento=\"" + std::string(nombre) + "\"") != std::string::npos) r.push_back(l);
  }
  return r;
}

// The release build pins no model: its state says so, every start is refused without a thread, a record or a
// failure, and the log says it once in the run.
TEST(ModeloSinFijar, NingunArranqueEmpiezaYLaBitacoraLoDiceUnaVez) {
  if (embeddings::fijado(embeddings::modelo_fijado())) GTEST_SKIP() << "this build pins the real model";
  prueba::HogarTemporal hogar;
  ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
  // This flag makes the notice appear once per process; it is cleared so that an earlier test
  // cannot have used it up.
  embeddings::SIN_MODELO_AVISADO = false;
  embeddings::PROXIMO_AUTOMATICO_MS = 0;
  {
    std::lock_guard bloqueo(embeddings::ULTIMO_FALLO.mutex);
    embeddings::ULTIMO_FALLO.texto.reset();
  }
  // A file where the model would go is not the program's business: never hashed, never called an impostor.
  const fs::path carpeta = embeddings::carpeta_modelo();
  prueba::escribir(carpeta / "modelo.onnx", "");

  // Forced and automatic starts alternate, twice each, to show that forcing does not get past the
  // refusal and that repeating it changes nothing.
  for (const bool forzado : {false, true, false, true}) {
    EXPECT_FALSE(embeddings::asegurar_en_fondo_con(forzado));
    EXPECT_FALSE(embeddings::DESCARGA_EN_VUELO.load());
  }
  EXPECT_FALSE(embeddings::dulvo_modelo_reintentar());
  // A refusal is not an attempt, so it sets no hold on later automatic starts.
  EXPECT_EQ(embeddings::PROXIMO_AUTOMATICO_MS.load(), 0u);
  {
    std::lock_guard bloqueo(embeddings::ULTIMO_FALLO.mutex);
    EXPECT_FALSE(embeddings::ULTIMO_FALLO.texto);
  }
  EXPECT_FALSE(embeddings::usable());
  const auto estado = embeddings::estado_descarga(carpeta);
  EXPECT_EQ(estado.tipo, "sin_modelo");
  EXPECT_EQ(estado.detalle, "esta versión no trae el modelo de búsqueda");
  EXPECT_EQ(estado.detalle, embeddings::SIN_MODELO);
  EXPECT_FALSE(estado.quietud_ms);
  EXPECT_TRUE(fs::exists(carpeta / "modelo.onnx"));
  EXPECT_FALSE(fs::exists(hogar.datos() / "e4h_modelo.json"));

  const auto avisos = lineas_de_evento(hogar.datos(), "embeddings_sin_modelo");
  // Four starts and one retry were refused above, yet there is a single notice.
  ASSERT_EQ(avisos.size(), 1u) << prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log");
  EXPECT_NE(avisos[0].find("nivel=INFO "), std::string::npos) << avisos[0];
  EXPECT_NE(avisos[0].find("motivo=" + bitacora::tapado("pii", std::string(embeddings::SIN_MODELO))), std::string::npos)
      << avisos[0];
  EXPECT_TRUE(lineas_de_evento(hogar.datos(), "embeddings_descarga_falla").empty());
  EXPECT_TRUE(lineas_de_evento(hogar.datos(), "embeddings_archivo_impostor").empty());
}

TEST(EstadoIndexador, LasOrdenesDelInterfazLlegan) {
  // With the published pins a retry would go to the real hub: the tests talk to this machine only.
  if (embeddings::fijado(embeddings::modelo_fijado())) GTEST_SKIP() << "this build pins the real model";
  prueba::HogarTemporal hogar;
  ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
  indexador::PULSO_MS = std::numeric_limits<std::uint64_t>::max();
  indexador::soltar_trabajo();
  embeddings::PROXIMO_AUTOMATICO_MS = 0;
  // Cleared so that the count of one notice at the end belongs to this test.
  embeddings::SIN_MODELO_AVISADO = false;
  despacho::App app;
  despacho::Despachador d(app, "tirsa://localhost");
  comandos::registrar(d);
  // Asks through the dispatcher by command name, as the interface does, so the registration is
  // tested along with the state.
  const auto estado = [&] {
    const auto r = prueba::llamar(d, "dulvo_indexador_estado", json::object());
    EXPECT_TRUE(r) << r.error();
    return std::get<0>(*r);
  };
  auto antes = estado();
  EXPECT_TRUE(antes["trabajo"].is_null());
  EXPECT_EQ(antes["vivo"], false);
  EXPECT_TRUE(antes["haceMs"].is_null());
  // This build pins no model: one clear state, never a download that has not started yet.
  EXPECT_EQ(antes["modelo"].dump(),
            R"({"estado":"sin_modelo","detalle":"esta versión no trae el modelo de búsqueda","usable":false,)"
            R"("bytes":0,"total":)" +
                std::to_string(embeddings::modelo_fijado().total()) + R"(,"quietoMs":null})");

  // The retry starts nothing and says so; the state stays, and nothing is written.
  const auto r = prueba::llamar(d, "dulvo_modelo_reintentar", json::object());
  ASSERT_TRUE(r) << r.error();
  // A refused retry is a successful call that answers false, not an error.
  EXPECT_EQ(std::get<0>(*r), false);
  EXPECT_FALSE(embeddings::DESCARGA_EN_VUELO.load());
  const auto despues = estado();
  EXPECT_EQ(despues["modelo"]["estado"], "sin_modelo");
  EXPECT_EQ(despues["modelo"]["detalle"], "esta versión no trae el modelo de búsqueda");
  // Neither asking for the state nor retrying creates the model's folder.
  EXPECT_FALSE(fs::exists(hogar.datos() / "modelos"));
  EXPECT_EQ(lineas_de_evento(hogar.datos(), "embeddings_sin_modelo").size(), 1u);
  EXPECT_TRUE(lineas_de_evento(hogar.datos(), "embeddings_descarga_falla").empty());
}

}  // namespace
