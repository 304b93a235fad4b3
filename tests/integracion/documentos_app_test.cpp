// Documents in the running program: the windowless test program trusts a tiny embeddings model made here and the
// scan reader's Spanish data served by a host of its own on 127.0.0.1 (their pins given on the command line, as only
// a test-only program can; Debian's own package data goes first, so the host is never asked), its indexer thread seals
// and vectorises the documents (plain text, DOCX and a scanned PDF read through OCR, through the program's readers)
// with the bundle's embed.mjs, and a customer's message brings the closest passage into the reply turn's prompt, read
// from the fake engine's record. Quitting takes every child down with the program: the parked sidecar, the channel
// child and a model download in flight. TL_USA_LLAVERO, TL_CARRIL_CANAL_2: the pump starts the channel child against
// its handshake deadline, one test of this lane at a time.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/canal/bombeo.h"
#include "src/documentos/embeddings.h"
#include "src/documentos/embeddings_sidecar.h"
#include "src/nucleo/archivos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/descargas.h"
#include "tests/documentos/docx_armado.h"
#include "tests/documentos/escaneo_armado.h"
#include "tests/integracion/programa.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace integracion;

constexpr std::string_view HORA_DOCUMENTOS = "2026-12-16T07:00:00.000Z";
constexpr std::string_view TEXTO = "text/plain";
constexpr std::string_view PDF = "application/pdf";
constexpr std::string_view DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Paragraphs of the tiny model's own words, about 1,000 characters each: one chunk each, all alike.
std::string catalogo_de(int parrafos) {
  std::string t;
  for (int p = 0; p < parrafos; ++p) {
    if (p) t += "\n\n";
    std::string linea;
    while (linea.size() < 1'000) linea += linea.empty() ? "precio tienda" : " precio tienda gracias envio";
    t += linea;
  }
  return t;
}

// The live children of `padre` that must not outlive it, with their command lines: the channel child, the
// embeddings sidecar and the model's download. Engine runs (a sign-in check, say) are left to end by themselves.
std::vector<std::pair<pid_t, std::string>> hijos_de(pid_t padre) {
  std::vector<std::pair<pid_t, std::string>> r;
  // The program starts the channel child that the tests' support gave it, as this process was given it.
  const std::string canal = bombeo::sidecar_absoluto().value_or("/sin-canal").string() + " ";
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string nombre = e.path().filename().string();
    if (nombre.empty() || !std::ranges::all_of(nombre, [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat(e.path() / "stat");
    std::string linea;
    if (!std::getline(stat, linea)) continue;
    // pid (comm) state ppid …; comm may hold spaces, so read after its closing parenthesis.
    const auto cierre = linea.rfind(')');
    if (cierre == std::string::npos) continue;
    std::istringstream resto(linea.substr(cierre + 1));
    char estado = 0;
    pid_t ppid = 0;
    resto >> estado >> ppid;
    if (ppid != padre || estado == 'Z') continue;
    std::string cmd = prueba::leer_archivo(e.path() / "cmdline");
    std::ranges::replace(cmd, '\0', ' ');
    if (cmd.contains(canal) || cmd.contains("/sidecar/embed.mjs ") || cmd.starts_with("/usr/bin/curl ")) {
      r.emplace_back(std::stoi(nombre), cmd);
    }
  }
  return r;
}

bool vive(pid_t pid) {
  std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string linea;
  if (!std::getline(stat, linea)) return false;
  const auto cierre = linea.rfind(')');
  return cierre != std::string::npos && cierre + 2 < linea.size() && linea[cierre + 2] != 'Z';
}

// The business's documents section of each prompt that has one, in the order the fake engine was given them.
std::vector<std::string> secciones_de(const std::vector<std::string>& prompts) {
  std::vector<std::string> r;
  for (const auto& p : prompts) {
    const auto inicio = p.find("## Documentos del negocio\n###");
    if (inicio == std::string::npos) continue;
    std::string seccion = p.substr(inicio);
    if (const auto fin = seccion.find("\n## ", 1); fin != std::string::npos) seccion.resize(fin);
    r.push_back(std::move(seccion));
  }
  return r;
}

class DocumentosEnLaApp : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(hogar_.hogar() / ".local/bin");
    fs::create_symlink(fs::path(prueba::raiz_fuentes()) / "tests/fakes/motor.js", hogar_.hogar() / ".local/bin/claude");
    prueba::dejar(hogar_.hogar() / ".codex/cache/escenario.json",
                  json{{"modo", "fijo"}, {"respuesta", "Abrimos a las 9."}, {"prompts", prompts_.string()}}.dump());
  }

  // Makes the tiny model in the program's model folder and writes its pins for --modelo.
  void modelo_diminuto() {
    const fs::path carpeta = embeddings::carpeta_modelo();
    const auto hecho = prueba::correr({"/usr/bin/python3",
                                       (fs::path(prueba::raiz_fuentes()) / "tests/fakes/modelo_diminuto.py").string(),
                                       carpeta.string()});
    ASSERT_EQ(hecho.codigo, 0) << hecho.errores;
    json archivos = json::array();
    for (const auto& a : embeddings::modelo_fijado().archivos) {
      const auto h = embeddings::huella_de_archivo(carpeta / a.local);
      ASSERT_TRUE(h) << a.local << ": " << h.error();
      archivos.push_back({{"tamano", h->bytes}, {"huella", h->hex}});
    }
    prueba::dejar(pines_, json{{"archivos", archivos}}.dump());
  }

  // Publishes Debian's Spanish language data, gzipped, on the test's host and writes its pins for --idioma.
  void idioma_en(const prueba::ServidorDescargas& servidor) {
    const std::string debian = "/usr/share/tesseract-ocr/5/tessdata/spa.traineddata";
    const std::string inflado = prueba::leer_archivo(debian);
    const auto gz = prueba::correr({"/bin/gzip", "-n", "-c", debian});
    ASSERT_EQ(gz.codigo, 0) << gz.errores;
    servidor.publicar("tessdata/4.0.0/spa.traineddata.gz", gz.salida);
    prueba::dejar(idioma_, json{{"base", servidor.url("/tessdata")},
                                {"spa",
                                 {{"comprimido", gz.salida.size()},
                                  {"inflado", inflado.size()},
                                  {"huella_comprimido", prueba::sha256(gz.salida)},
                                  {"huella_inflado", prueba::sha256(inflado)}}}}
                               .dump());
  }

  void documento(Almacen& almacen, const std::string& nombre, std::string_view mime, const std::string& texto) {
    const auto clave = archivos::clave();
    ASSERT_TRUE(clave) << clave.error();
    const auto ruta = archivos::guardar_con("documentos", nombre, texto, *clave);
    ASSERT_TRUE(ruta) << ruta.error();
    ASSERT_TRUE(almacen.db().execute(
        "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, created_at, updated_at) "
        "VALUES (?, 'a1', ?, ?, ?, ?, ?, ?)",
        json::array({"doc-" + nombre, nombre, *ruta, mime, texto.size(), HORA_DOCUMENTOS, HORA_DOCUMENTOS})));
  }

  // A first run makes the store with agent a1, its instructions and a proven engine; then the documents are sealed
  // and stored, to be found by the next run's first pass.
  struct Documento {
    std::string nombre;
    std::string_view mime;
    std::string bytes;
  };
  void sembrar(const std::vector<Documento>& documentos) {
    {
      Programa siembra({"--sembrar", "--responder"});
      ASSERT_FALSE(siembra.esperar(es_listo).empty());
      ASSERT_EQ(siembra.terminar(SIGTERM), 0);
    }
    Almacen almacen;
    for (const auto& d : documentos) ASSERT_NO_FATAL_FAILURE(documento(almacen, d.nombre, d.mime, d.bytes));
  }

  // The prompts the fake engine was given, in order.
  std::vector<std::string> prompts() const {
    std::vector<std::string> r;
    if (!fs::exists(prompts_)) return r;
    std::istringstream lineas(prueba::leer_archivo(prompts_));
    for (std::string linea; std::getline(lineas, linea);) {
      const json p = json::parse(linea, nullptr, false);
      if (p.is_string()) r.push_back(p.get<std::string>());
    }
    return r;
  }

  // The customer's message, sent through the channel; the documents section of the reply turn's prompt it gave.
  std::string seccion_para(Almacen& almacen, const std::string& id, const std::string& numero,
                           const std::string& texto) {
    const std::size_t antes = secciones_de(prompts()).size();
    inyectar(id, texto_de_cliente(id, numero, texto));
    ++enviados_;
    EXPECT_TRUE(prueba::esperar_hasta(
        [&] { return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox") >= enviados_; }, 120s));
    const auto secciones = secciones_de(prompts());
    EXPECT_GT(secciones.size(), antes) << json(prompts()).dump(2);
    return secciones.size() > antes ? secciones[antes] : std::string();
  }

  prueba::HogarTemporal hogar_;
  int enviados_ = 0;
  const fs::path prompts_ = hogar_.hogar() / "prompts.jsonl";
  const fs::path pines_ = hogar_.hogar() / "pines.json";
  const fs::path idioma_ = hogar_.hogar() / "idioma.json";
};

std::size_t partes_de(const std::string& seccion) {
  std::size_t partes = 0;
  for (std::size_t i = seccion.find("\n### "); i != std::string::npos; i = seccion.find("\n### ", i + 1)) ++partes;
  return partes;
}

TEST_F(DocumentosEnLaApp, TheIndexedPassageNamingTheCustomersWordLeadsThePromptAndQuittingLeavesNoChildBehind) {
  prueba::DirTemporal comun;
  prueba::ServidorDescargas servidor(comun.ruta());
  prueba::Entorno ca("CURL_CA_BUNDLE", servidor.cert());
  ASSERT_NO_FATAL_FAILURE(idioma_en(servidor));
  ASSERT_NO_FATAL_FAILURE(modelo_diminuto());
  // A letter that was printed and scanned: its only word the model knows is in no other document.
  prueba::DirTemporal taller;
  const auto escaneo = prueba_documentos::escanear(taller.ruta(),
                                                   "hola hola hola hola hola hola\n"
                                                   "hola hola hola hola hola hola\n"
                                                   "hola hola hola hola hola hola\n");
  ASSERT_FALSE(escaneo.jpeg.empty());
  ASSERT_NO_FATAL_FAILURE(sembrar(
      {{"catalogo.txt", TEXTO, catalogo_de(10)},
       {"horarios.docx", DOCX,
        prueba_documentos::docx_almacenado(
            "<w:p><w:r><w:t>horario horario horario horario horario horario horario horario</w:t></w:r></w:p>")},
       {"carta.pdf", PDF, escaneo.jpeg}}));
  Programa programa({"--modelo", pines_.string(), "--idioma", idioma_.string()});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  Almacen almacen;
  // All three sealed, and every chunk with a vector of 1,024 numbers, by the program's own indexer thread; the scan's
  // text read by OCR with this computer's own Spanish package data, which goes before the pinned download: the
  // test's host is never asked.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_documentos WHERE embedding_status = 'indexed'") == 3 &&
               almacen.contar("SELECT COUNT(*) AS n FROM dulvo_documento_vectores") == 12;
      },
      120s))
      << json(almacen.leer("SELECT name, embedding_status, embedding_error FROM dulvo_documentos")).dump();
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_documento_vectores WHERE length(vector) = 4096"), 12);
  EXPECT_EQ(servidor.pedidos(), std::vector<std::string>{});

  // Each customer's word leads with the one chunk that holds it, among the retriever's eight: not the documents
  // read whole.
  struct Caso {
    const char* id;
    const char* numero;
    const char* texto;
    const char* primera;
  };
  const Caso casos[] = {
      {"3EB0Q1", "50688887771", "¿Cuál es el horario?", "### horarios.docx (parte 1)\nhorario"},
      {"3EB0Q2", "50688887772", "hola", "### carta.pdf (parte 1)\nhola"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    const std::string seccion = seccion_para(almacen, c.id, c.numero, c.texto);
    EXPECT_TRUE(seccion.starts_with(std::string("## Documentos del negocio\n") + c.primera)) << seccion;
    EXPECT_EQ(partes_de(seccion), 8u) << seccion;
  }

  // The parked embeddings sidecar and the channel child are the program's children until it quits.
  const auto hijos = hijos_de(programa.pid());
  EXPECT_TRUE(std::ranges::any_of(hijos, [](const auto& h) { return h.second.contains("embed.mjs"); }))
      << json(hijos).dump();
  ASSERT_EQ(programa.terminar(SIGTERM), 0);
  for (const auto& [pid, cmd] : hijos) EXPECT_FALSE(vive(pid)) << pid << " " << cmd;
}

// An owner's machine as the set-up leaves it: the program has no model pins and no host to download from. A scanned
// letter is read with Debian's own Spanish data and a 200-page printed catalogue by the PDF reader; with no vectors,
// each customer's question brings the chunk that names what it asks about to the head of the prompt's documents.
TEST_F(DocumentosEnLaApp, WithoutTheModelOrTheNetworkAScanAndALongCatalogueBothGroundTheAnswers) {
  prueba::DirTemporal taller;
  const auto escaneo = prueba_documentos::escanear(taller.ruta(),
                                                   "Panadería Lirio\n"
                                                   "El horno de leña se enciende los sábados\n"
                                                   "a las siete de la mañana.\n");
  ASSERT_FALSE(escaneo.jpeg.empty());
  std::string lineas;
  for (int i = 1; i <= 10'800; ++i) {
    char linea[96];
    if (i == 8'000) {
      std::snprintf(linea, sizeof linea, "Artículo %04d: taladro percutor TP-150 de 800 W, 45 900 colones\n", i);
    } else {
      std::snprintf(linea, sizeof linea, "Artículo %04d: tornillo de acero, caja de %d, %d colones\n", i, 10 + i % 90,
                    2'000 + 7 * i);
    }
    lineas += linea;
  }
  prueba::DirTemporal imprenta;
  const std::string catalogo = prueba_documentos::impreso(imprenta.ruta(), lineas);
  const auto info = prueba::correr({"/usr/bin/pdfinfo", (imprenta.ruta() / "p.pdf").string()});
  const auto paginas = info.salida.find("Pages:");
  ASSERT_NE(paginas, std::string::npos) << info.salida;
  ASSERT_GE(std::stoi(info.salida.substr(paginas + 6)), 200) << info.salida;
  ASSERT_NO_FATAL_FAILURE(sembrar({{"carta.pdf", PDF, escaneo.jpeg}, {"catalogo.pdf", PDF, catalogo}}));

  Programa programa({});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  Almacen almacen;
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_documentos WHERE embedding_status = 'indexed'") == 2;
      },
      180s))
      << json(almacen.leer("SELECT name, embedding_status, embedding_error FROM dulvo_documentos")).dump();
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_documento_vectores"), 0);
  EXPECT_FALSE(fs::exists(tl::data_dir() / "modelos" / "tessdata")) << "nothing was downloaded";

  struct Caso {
    const char* id;
    const char* numero;
    const char* texto;
    const char* primera;
    const char* cita;
  };
  const Caso casos[] = {
      {"3EB0R1", "50688887781", "¿A qué hora encienden el horno de leña el sábado?", "### carta.pdf", "leña"},
      {"3EB0R2", "50688887782", "¿Cuánto cuesta el taladro percutor TP-150?", "### catalogo.pdf",
       "TP-150 de 800 W, 45 900 colones"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    const std::string seccion = seccion_para(almacen, c.id, c.numero, c.texto);
    ASSERT_TRUE(seccion.starts_with(std::string("## Documentos del negocio\n") + c.primera)) << seccion;
    const std::string primera = seccion.substr(0, seccion.find("\n### ", seccion.find("\n### ") + 1));
    EXPECT_TRUE(primera.contains(c.cita)) << primera;
  }
  ASSERT_EQ(programa.terminar(SIGTERM), 0);
}

// The model's download, asked for by the indexer for chunks without vectors, is still running when the program
// quits: the curl child goes down with the program, and so does every other child.
TEST_F(DocumentosEnLaApp, QuittingDuringTheModelsDownloadLeavesNoCurlBehind) {
  prueba::DirTemporal comun;
  prueba::ServidorDescargas servidor(comun.ruta());
  prueba::Entorno ca("CURL_CA_BUNDLE", servidor.cert());
  // 8 MiB served 16 KiB every 20 ms: still in flight when the program is told to quit.
  std::string onnx(8 << 20, '\0');
  for (std::size_t i = 0; i < onnx.size(); ++i) onnx[i] = static_cast<char>(i * 31 % 251);
  const std::string tok = R"({"model":{"type":"WordPiece"}})", conf = R"({"cls_token":"[CLS]"})";
  json archivos = json::array();
  for (const auto& [remoto, datos] : {std::pair<std::string, const std::string&>{"onnx/m.onnx", onnx},
                                      {"tokenizer.json", tok},
                                      {"tokenizer_config.json", conf}}) {
    servidor.publicar("repo/resolve/main/" + remoto, datos);
    archivos.push_back({{"remoto", remoto}, {"tamano", datos.size()}, {"huella", prueba::sha256(datos)}});
  }
  prueba::dejar(pines_, json{{"base", servidor.url("/lento/repo/resolve/main/")}, {"archivos", archivos}}.dump());
  ASSERT_NO_FATAL_FAILURE(sembrar({{"catalogo.txt", TEXTO, catalogo_de(1)}}));

  Programa programa({"--modelo", pines_.string()});
  ASSERT_FALSE(programa.esperar(es_listo).empty());
  const auto con_curl = prueba::esperar_hasta(
      [&]() -> std::optional<std::vector<std::pair<pid_t, std::string>>> {
        auto hijos = hijos_de(programa.pid());
        if (std::ranges::any_of(hijos, [](const auto& h) { return h.second.starts_with("/usr/bin/curl "); })) {
          return hijos;
        }
        return std::nullopt;
      },
      120s);
  ASSERT_TRUE(con_curl) << json(servidor.pedidos()).dump();
  ASSERT_EQ(programa.terminar(SIGTERM), 0);
  for (const auto& [pid, cmd] : *con_curl) EXPECT_FALSE(vive(pid)) << pid << " " << cmd;
}

}  // namespace
