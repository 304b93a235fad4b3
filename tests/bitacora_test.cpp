/*
 * Checks the event log from the text of one line to the files on disk. The first tests compare
 * formatted lines, with their masking and escaping, against markers computed in the same process,
 * since a marker is stable within a run. The fixture then writes into a temporary folder, either
 * through escribir_en, which names the folder and reports errors, or through preparar_en followed
 * by evento, which uses a destination shared by the whole process and returns nothing. Because
 * that destination outlives a test, the case of an unprepared log runs in a fresh process. The
 * last tests cover eight threads logging during rotation and the record left by a fatal error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/rutas.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"

namespace {

namespace fs = std::filesystem;
using bitacora::Entero;
using bitacora::Logico;
using bitacora::Nivel;
using bitacora::Pii;
using bitacora::tapado;
using bitacora::Texto;

// The largest size a log file may reach by appending, 256 KiB. The filler sizes below are chosen
// against it, so a change here means recomputing them.
constexpr size_t TOPE = 262144;
// The pattern stops just after the opening quote of the event name: each use adds the name, its
// closing quote and the fields.
const std::string CABECERA = R"(^ts=\d+ nivel=(?:INFO|AVISO|ERROR) pid=\d+ evento=")";

// A missing file gives an empty list, and a last line without its newline still counts as a line,
// so tests that care about the final newline compare the raw content instead.
std::vector<std::string> lineas(const fs::path& archivo) {
  std::vector<std::string> v;
  std::ifstream f(archivo);
  for (std::string l; std::getline(f, l);) v.push_back(l);
  return v;
}

// Whole lines of filler, so the file holds exactly `bytes` bytes.
void rellenar(const fs::path& archivo, size_t bytes, mode_t modo = 0600) {
  std::string s;
  while (s.size() < bytes) {
    const size_t resto = bytes - s.size();
    // Each line takes at most 1000 bytes with its newline, so 262100 bytes become 262 full lines
    // and one of 100. With bytes at 0 the loop does not run and an empty file is made.
    const size_t largo = std::min<size_t>(resto, 1000);
    s.append(largo - 1, 'x');
    s += '\n';
  }
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // the mode is set. Setting it separately keeps the umask from altering it.
  std::ofstream(archivo, std::ios::binary) << s;
  ::chmod(archivo.c_str(), modo);
}

std::string pii(const std::string& v) { return tapado("pii", v); }
std::string entre_comillas(const std::string& v) { return "\"" + v + "\""; }

// ---------------------------------------------------------------------------------------------------------------
// The line

TEST(BitacoraLinea, CabeceraConNivelPidYNombreRedactadoYEscapado) {
  const std::string pid = std::to_string(getpid());
  const std::string nombre = "fallo \"x\"\n de 5491100000000";
  // In this raw string \" and \n are the two-character escapes expected in the output, while the
  // long number must already have become its marker.
  const std::string resto_nombre = R"("fallo \"x\"\n de )" + tapado("num", "5491100000000") + "\"";
  for (const auto& [nivel, texto] :
       std::map<Nivel, std::string>{{Nivel::Info, "INFO"}, {Nivel::Aviso, "AVISO"}, {Nivel::Error, "ERROR"}}) {
    // The clock the line reads: time() reads a coarser one, which can still say the second before.
    const auto segundos = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    const long antes = segundos();
    const std::string l = bitacora::linea(nivel, nombre, {});
    const long despues = segundos();
    std::smatch m;
    // The dot does not match a newline, so matching the whole text also proves that the newline in
    // the name did not split the record.
    ASSERT_TRUE(std::regex_match(l, m, std::regex(R"(ts=(\d+)( nivel=.*))"))) << l;
    EXPECT_GE(std::stol(m[1]), antes);
    EXPECT_LE(std::stol(m[1]), despues);
    EXPECT_EQ(m[2].str(), " nivel=" + texto + " pid=" + pid + " evento=" + resto_nombre);
  }
}

// The process id is read once per process; a child forked after its parent wrote lines still writes its own.
TEST(BitacoraLinea, UnHijoBifurcadoEscribeSuPropioPid) {
  const auto pid_de = [](const std::string& l) {
    std::smatch m;
    return std::regex_search(l, m, std::regex(R"( pid=(\d+) )")) ? std::stol(m[1]) : -1L;
  };
  // The parent writes a line first so that its process id has already been read when the fork
  // copies its memory. Without this the child would have no inherited value to get wrong.
  ASSERT_EQ(pid_de(bitacora::linea(Nivel::Info, "padre", {})), getpid());
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    ::close(tubo[0]);
    const std::string l = bitacora::linea(Nivel::Info, "hijo", {});
    // _exit leaves without running the exit handlers or the rest of the test program copied by the
    // fork. The status tells the parent whether the whole line went into the pipe.
    _exit(::write(tubo[1], l.data(), l.size()) == static_cast<ssize_t>(l.size()) ? 0 : 1);
  }
  ::close(tubo[1]);
  std::string recibido;
  char buf[512];
  // Reading ends when every write end is closed, which is why the parent closes its own copy
  // first: with it open, read would wait forever after the child exits.
  for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) recibido.append(buf, static_cast<size_t>(n));
  ::close(tubo[0]);
  int estado = 0;
  ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
  ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
  EXPECT_EQ(pid_de(recibido), hijo) << recibido;
  EXPECT_EQ(pid_de(bitacora::linea(Nivel::Info, "padre", {})), getpid());
}

TEST(BitacoraLinea, CamposEnOrdenConClavesRedactadas) {
  // "b" comes before "a" to show that fields keep the caller's order and are not sorted. Keys are
  // redacted as well, and just the number inside the third one is replaced.
  const std::string l = bitacora::linea(Nivel::Info, "arranque",
                                        {{"b", Entero{2}}, {"a", Logico{false}}, {"id_5491100000000", Entero{1}}});
  EXPECT_TRUE(l.ends_with(R"( evento="arranque" b=2 a=false id_)" + tapado("num", "5491100000000") + "=1")) << l;
}

TEST(BitacoraLinea, LongNamesOfTheProgramAreNotTakenForTokens) {
  // This name and the one checked last have the same 32 characters but for the capital "A", and
  // that single difference is enough to lose the exemption.
  const std::string l = bitacora::linea(Nivel::Aviso, "aterrizaje_backlog_rescate_falla",
                                        {{"medios_conservados_por_agente_y_dia", Entero{1}}});
  EXPECT_TRUE(l.ends_with(R"( evento="aterrizaje_backlog_rescate_falla" medios_conservados_por_agente_y_dia=1)")) << l;
  // The same length of token characters from anywhere else is still masked.
  EXPECT_THAT(bitacora::linea(Nivel::Aviso, "Aterrizaje_backlog_rescate_falla", {}), ::testing::HasSubstr("secreto"));
}

TEST(BitacoraLinea, ValoresPorTipoYPorClave) {
  struct Caso {
    std::string clave;
    bitacora::Valor valor;
    std::string escrito;
  };
  const std::string todas_las_guardas =
      "retener_lo_interno,revision_no_medida,dato_sin_cita_de_la_fuente,sin_nada_util_despues_de_recortar,"
      "precio_o_enlace_fuera_de_la_fuente";
  // Text is judged by its key. "guard" accepts one known name, "guards" a comma-separated list of
  // them, and "secciones" a list of section names; a space, an empty item or an unknown name masks
  // the whole value. An empty text passes for "secciones" but is masked for "guards". Keys are
  // compared with their case, so "Motivo" does not get the treatment of "motivo".
  std::vector<Caso> casos = {
      {"n", Entero{-5}, "-5"},
      {"n", Entero{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"ok", Logico{true}, "true"},
      {"ok", Logico{false}, "false"},
      // Key rules are for text only.
      {"motivo", Entero{7}, "7"},
      {"guard", Logico{true}, "true"},
      // Whole values are masked as they are, not redacted first.
      {"quien", Pii{"ana@example.com"}, pii("ana@example.com")},
      {"texto",
       Texto{"a\tb\"c\\d\x01"
             "e"},
       R"("a\tb\"c\\d.e")"},
      {"para", Texto{"ana@example.com y /home/ana/x"},
       entre_comillas(tapado("correo", "ana@example.com") + " y " + tapado("ruta", "/home/ana/x"))},
      {"vacio", Texto{""}, R"("")"},
      {"Motivo", Texto{"ok"}, R"("ok")"},
      {"guard", Texto{"revision_no_medida"}, R"("revision_no_medida")"},
      {"guard", Texto{"precio_o_enlace_fuera_de_la_fuente"}, R"("precio_o_enlace_fuera_de_la_fuente")"},
      {"guard", Texto{"otra"}, pii("otra")},
      {"guard", Texto{"Revision_no_medida"}, pii("Revision_no_medida")},
      {"guard", Texto{"retener_lo_interno,revision_no_medida"}, pii("retener_lo_interno,revision_no_medida")},
      {"guards", Texto{"retener_lo_interno,revision_no_medida"}, R"("retener_lo_interno,revision_no_medida")"},
      {"guards", Texto{todas_las_guardas}, entre_comillas(todas_las_guardas)},
      {"guards", Texto{"sin_nada_util_despues_de_recortar"}, R"("sin_nada_util_despues_de_recortar")"},
      {"guards", Texto{"retener_lo_interno,"}, pii("retener_lo_interno,")},
      {"guards", Texto{",retener_lo_interno"}, pii(",retener_lo_interno")},
      {"guards", Texto{"retener_lo_interno, revision_no_medida"}, pii("retener_lo_interno, revision_no_medida")},
      {"guards", Texto{""}, pii("")},
      {"secciones", Texto{"persona,historial"}, R"("persona,historial")"},
      {"secciones", Texto{"resumen,mensajes,documentos"}, R"("resumen,mensajes,documentos")"},
      {"secciones", Texto{""}, R"("")"},
      {"secciones", Texto{"persona, historial"}, pii("persona, historial")},
      {"secciones", Texto{"persona,,historial"}, pii("persona,,historial")},
      {"secciones", Texto{"persona,"}, pii("persona,")},
      {"secciones", Texto{"5491100000000"}, pii("5491100000000")},
  };
  // Under these keys even a harmless text is masked, because the key alone decides and the content
  // is not looked at.
  for (const char* clave : {"dijo", "motivo", "mensaje", "archivo", "consulta", "busque_en", "documento"}) {
    casos.push_back({clave, Texto{"sin datos"}, pii("sin datos")});
  }
  for (const auto& c : casos) {
    const std::string l = bitacora::linea(Nivel::Info, "e", {{c.clave, c.valor}});
    // The searched piece, evento="e" with its trailing space, is 11 characters long, so the
    // comparison starts at the field's key and covers everything to the end of the line.
    EXPECT_EQ(l.substr(l.find(R"(evento="e" )") + 11), c.clave + "=" + c.escrito);
  }
  EXPECT_EQ(bitacora::linea(Nivel::Info, "e", {{"motivo", Texto{"x"}}}),
            bitacora::linea(Nivel::Info, "e", {{"motivo", Pii{"x"}}}))
      << "the same value gives the same marker within a run";
}

TEST(BitacoraEscapar, CaracteresDeControlComillasYBarras) {
  // Tab, newline, carriage return, quote and backslash get a two-character escape, and other bytes
  // below 0x20 become a dot. 0x7F and multi-byte characters pass unchanged. The case with a zero
  // byte gives its length, since a plain literal would end at that byte.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"", R"("")"},           {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
      {"\"", R"("\"")"},       {"\\", R"("\\")"},
      {"\x01\x1f", R"("..")"}, {std::string("a\0b", 3), R"("a.b")"},
      {"\x7f", "\"\x7f\""},    {"ñ € 😀 \u2028", "\"ñ € 😀 \u2028\""},
  };
  for (const auto& [entrada, salida] : casos) EXPECT_EQ(bitacora::escapar(entrada), salida);
}

// ---------------------------------------------------------------------------------------------------------------
// Writing and rotation

class BitacoraEscritura : public testing::Test {
 protected:
  // The subfolder is not created by the fixture, so a test can see the log make it. Tests that
  // need it beforehand call crear_dir.
  fs::path dir() const { return tmp_.ruta() / "datos"; }
  fs::path actual() const { return dir() / "e7c_bitacora.log"; }
  // A higher number is an older generation: rotation turns the current file into 1 and pushes the
  // others up to 3.
  fs::path gen(int n) const { return dir() / ("e7c_bitacora." + std::to_string(n) + ".log"); }
  void crear_dir() const { fs::create_directories(dir()); }

  // Returns every name in the folder, so comparing the whole set also catches a generation or
  // leftover file that should not exist. The folder must exist, or the iterator throws.
  std::set<std::string> archivos() const {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir())) s.insert(e.path().filename().string());
    return s;
  }

 private:
  prueba::HogarTemporal hogar_;
  prueba::DirTemporal tmp_;
};

TEST_F(BitacoraEscritura, CreaLaCarpetaPrivadaYAgregaUnaLineaPorLlamada) {
  // Neither "datos" nor "sub" exists yet, so the first call has to create both levels. The second
  // finds them and must append.
  ASSERT_TRUE(bitacora::escribir_en(dir() / "sub", "uno"));
  ASSERT_TRUE(bitacora::escribir_en(dir() / "sub", "dos"));
  EXPECT_EQ(prueba::leer_archivo(dir() / "sub/e7c_bitacora.log"), "uno\ndos\n");
  EXPECT_EQ(prueba::modo(dir() / "sub"), 0700u);
  EXPECT_EQ(prueba::modo(dir() / "sub/e7c_bitacora.log"), 0600u);
}

TEST_F(BitacoraEscritura, RotaSoloCuandoLaLineaPasariaDelTope) {
  struct Caso {
    size_t linea;
    bool rota;
  };
  // The newline counts: 262100 + 43 + 1 is exactly 262144 and still fits, while 44 characters give
  // 262145 and force a rotation before the line is written.
  for (const Caso c : {Caso{43, false}, Caso{44, true}}) {
    crear_dir();
    rellenar(actual(), 262100);
    ASSERT_TRUE(bitacora::escribir_en(dir(), std::string(c.linea, 'y')));
    if (c.rota) {
      EXPECT_EQ(fs::file_size(gen(1)), 262100u);
      EXPECT_EQ(prueba::leer_archivo(actual()), std::string(c.linea, 'y') + "\n");
      EXPECT_EQ(archivos(), (std::set<std::string>{"e7c_bitacora.log", "e7c_bitacora.1.log"}));
    } else {
      EXPECT_EQ(fs::file_size(actual()), TOPE);
      EXPECT_EQ(archivos(), std::set<std::string>{"e7c_bitacora.log"});
    }
    fs::remove_all(dir());
  }
}

TEST_F(BitacoraEscritura, UnaLineaMayorQueElTopeEntraEnteraEnUnArchivoVacio) {
  const std::string enorme(300000, 'z');
  ASSERT_TRUE(bitacora::escribir_en(dir(), enorme));  // no file yet
  crear_dir();
  // Moving the first result aside frees the name, so the same line can be tried against an
  // existing empty file. Rotating in either case would leave an empty generation 1 and gain no
  // room, which the final set of names rules out.
  fs::rename(actual(), dir() / "aparte");
  rellenar(actual(), 0);  // an empty file
  ASSERT_TRUE(bitacora::escribir_en(dir(), enorme));
  EXPECT_EQ(prueba::leer_archivo(actual()), enorme + "\n");
  EXPECT_EQ(prueba::leer_archivo(dir() / "aparte"), enorme + "\n");
  EXPECT_EQ(archivos(), (std::set<std::string>{"e7c_bitacora.log", "aparte"}));
}

TEST_F(BitacoraEscritura, MuchasRotacionesDejanCuatroGeneracionesEnOrden) {
  // Two lines of 100,001 bytes fit under the limit and a third does not: each file holds two lines.
  auto linea = [](int n) { return std::to_string(n) + ":" + std::string(99999 - std::to_string(n).size(), 'r'); };
  for (int n = 0; n < 40; ++n) ASSERT_TRUE(bitacora::escribir_en(dir(), linea(n)));
  EXPECT_EQ(archivos(), (std::set<std::string>{"e7c_bitacora.log", "e7c_bitacora.1.log", "e7c_bitacora.2.log",
                                               "e7c_bitacora.3.log"}));
  const std::vector<std::pair<fs::path, std::vector<int>>> esperado = {
      {gen(3), {32, 33}}, {gen(2), {34, 35}}, {gen(1), {36, 37}}, {actual(), {38, 39}}};
  for (const auto& [archivo, numeros] : esperado) {
    std::vector<std::string> lineas_esperadas;
    for (int n : numeros) lineas_esperadas.push_back(linea(n));
    EXPECT_EQ(lineas(archivo), lineas_esperadas) << archivo;
    EXPECT_EQ(prueba::modo(archivo), 0600u) << archivo;
  }
}

TEST_F(BitacoraEscritura, UnArchivoExistenteConservaSuModoYLaGeneracionQuedaPrivada) {
  crear_dir();
  rellenar(actual(), 262100, 0644);
  // Five characters and a newline bring the file to 262106 bytes, below the limit, so it is
  // appended to and its 0644 mode stays. The next line adds 101 bytes, passes the limit and
  // rotates.
  ASSERT_TRUE(bitacora::escribir_en(dir(), "corta"));
  EXPECT_EQ(prueba::modo(actual()), 0644u);
  ASSERT_TRUE(bitacora::escribir_en(dir(), std::string(100, 'y')));
  // The mode is tightened on rotation: the file that was 0644 becomes a 0600 generation, and the
  // new current file does not inherit the old mode.
  EXPECT_EQ(prueba::modo(gen(1)), 0600u);
  EXPECT_EQ(prueba::modo(actual()), 0600u);
}

TEST_F(BitacoraEscritura, FallosDevuelvenSuTexto) {
  struct Caso {
    std::string nombre;
    std::function<void()> preparar;
    std::function<std::string()> prefijo;
  };
  // Each case breaks a later step than the one before: creating the folder, opening the file,
  // writing the line. The prefix of the error says which step failed.
  const std::vector<Caso> casos = {
      {"the folder is a file", [&] { rellenar(dir(), 10); }, [] { return std::string("no se pudo crear "); }},
      {"the log is a folder", [&] { fs::create_directories(actual()); },
       [&] { return "no se pudo abrir " + actual().string() + ": "; }},
      {"the disk is full",
       [&] {
         crear_dir();
         // /dev/full can be opened but refuses every write with "no space left on device", so the
         // failure arrives at the write and not at the open.
         fs::create_symlink("/dev/full", actual());
       },
       [] { return std::string("no se pudo escribir la bitácora: "); }},
  };
  for (const auto& c : casos) {
    c.preparar();
    const auto r = bitacora::escribir_en(dir(), "linea");
    ASSERT_FALSE(r) << c.nombre;
    EXPECT_TRUE(r.error().starts_with(c.prefijo())) << c.nombre << ": " << r.error();
    EXPECT_GT(r.error().size(), c.prefijo().size()) << "the system's text follows";
    // The same path is a plain file in the first case and a folder in the others, and remove_all
    // handles both. It deletes the symbolic link itself, not the device it points to.
    fs::remove_all(dir());
  }
}

// What others do to the files between two lines (another process rotating, a person deleting or replacing): the next
// line always lands in the file the folder names now, never in the one the previous line went to.
TEST_F(BitacoraEscritura, LaLineaSiguienteVaAlArchivoQueLaCarpetaNombraAhora) {
  struct Caso {
    const char* que;
    std::function<void()> entre_lineas;
    std::map<std::string, std::string> esperado;  // file name to content
  };
  const std::vector<Caso> casos = {
      {"rotated by another process",
       [&] { fs::rename(actual(), gen(1)); },
       {{"e7c_bitacora.log", "dos\n"}, {"e7c_bitacora.1.log", "uno\n"}}},
      {"deleted", [&] { fs::remove(actual()); }, {{"e7c_bitacora.log", "dos\n"}}},
      {"replaced",
       [&] {
         fs::remove(actual());
         rellenar(actual(), 0);
       },
       {{"e7c_bitacora.log", "dos\n"}}},
      {"the folder deleted", [&] { fs::remove_all(dir()); }, {{"e7c_bitacora.log", "dos\n"}}},
  };
  for (const auto& c : casos) {
    ASSERT_TRUE(bitacora::escribir_en(dir(), "uno")) << c.que;
    // A file descriptor kept open from the first line would still point at the renamed or deleted
    // file, and "dos" would land there. The path has to be looked up again for each line.
    c.entre_lineas();
    ASSERT_TRUE(bitacora::escribir_en(dir(), "dos")) << c.que;
    std::map<std::string, std::string> visto;
    for (const auto& n : archivos()) visto[n] = prueba::leer_archivo(dir() / n);
    EXPECT_EQ(visto, c.esperado) << c.que;
    // In the last case the folder itself was made again by the second call, and it must be as
    // private as the first one.
    EXPECT_EQ(prueba::modo(dir()), 0700u) << c.que;
    fs::remove_all(dir());
  }
}

// A pipe in the log's place cannot be measured by seeking: the line goes into it whole, nothing is rotated.
TEST_F(BitacoraEscritura, UnaTuberiaEnLugarDelArchivoRecibeLaLineaSinRotar) {
  crear_dir();
  ASSERT_EQ(::mkfifo(actual().c_str(), 0600), 0);
  // The reader is opened before the log writes because a pipe opened for writing needs a reader at
  // the other end. O_NONBLOCK keeps this open from waiting for a writer that does not exist yet.
  const int lector = ::open(actual().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(lector, 0);
  ASSERT_TRUE(bitacora::escribir_en(dir(), "por el tubo"));
  char buf[64];
  const ssize_t n = ::read(lector, buf, sizeof buf);
  ::close(lector);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "por el tubo\n");
  EXPECT_EQ(archivos(), std::set<std::string>{"e7c_bitacora.log"});
}

TEST_F(BitacoraEscritura, SiNoSePuedeRotarLaLineaSePierdeYElSiguienteEventoReintenta) {
  crear_dir();
  rellenar(actual(), 262100);
  // Non-empty folders in place of the generations: the older renames fail quietly and the current file cannot
  // become generation 1.
  for (int g = 1; g <= 3; ++g) fs::create_directories(gen(g) / "ocupado");
  // The line brings the size to 262201, so a rotation is due, but a file cannot be renamed over a
  // folder. The call reports the error and leaves the full file as it was, rather than growing it
  // past the limit.
  const auto r = bitacora::escribir_en(dir(), std::string(100, 'y'));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("no se pudo rotar la bitácora: ")) << r.error();
  EXPECT_EQ(fs::file_size(actual()), 262100u);

  ASSERT_TRUE(bitacora::preparar_en(dir()));
  // evento returns nothing, so the unchanged size is the evidence that this line was dropped.
  bitacora::evento(Nivel::Info, "perdido");
  EXPECT_EQ(fs::file_size(actual()), 262100u);

  // Clearing generation 1 is enough: the folders at 2 and 3 still block the older renames, but
  // those failures do not stop the current file from moving to 1.
  fs::remove_all(gen(1));
  bitacora::evento(Nivel::Info, "rotado");
  EXPECT_EQ(fs::file_size(gen(1)), 262100u);
  // The single line is the new event. The lost one was not queued for a later attempt.
  ASSERT_EQ(lineas(actual()).size(), 1u);
  EXPECT_THAT(lineas(actual())[0], testing::EndsWith(R"(evento="rotado")"));
}

// ---------------------------------------------------------------------------------------------------------------
// Destination

TEST_F(BitacoraEscritura, PrepararEnHacePrivadosLaCarpetaYLosArchivosExistentes) {
  crear_dir();
  ::chmod(dir().c_str(), 0755);
  // Generation 2 is left out on purpose: tightening the modes must skip a missing file and not
  // create it, as checked below.
  for (const fs::path& p : {actual(), gen(1), gen(3)}) rellenar(p, 10, 0644);
  ASSERT_TRUE(bitacora::preparar_en(dir()));
  EXPECT_EQ(prueba::modo(dir()), 0700u);
  for (const fs::path& p : {actual(), gen(1), gen(3)}) EXPECT_EQ(prueba::modo(p), 0600u) << p;
  EXPECT_FALSE(fs::exists(gen(2)));

  bitacora::evento(Nivel::Aviso, "aqui", {{"n", Entero{1}}});
  const auto v = lineas(actual());
  // The ten bytes of filler are one line, so the event is the second: preparing the log keeps what
  // the file already held.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(std::regex_match(v[1], std::regex(CABECERA + R"(aqui" n=1$)"))) << v[1];
}

TEST_F(BitacoraEscritura, UnPrepararEnFallidoDejaElDestinoAnterior) {
  ASSERT_TRUE(bitacora::preparar_en(dir()));
  const fs::path archivo_suelto = dir() / "no_es_carpeta";
  rellenar(archivo_suelto, 10);
  // The path is a regular file, so it cannot serve as the folder. The failure must come before the
  // shared destination is replaced, or the next event would go nowhere.
  EXPECT_FALSE(bitacora::preparar_en(archivo_suelto));
  bitacora::evento(Nivel::Info, "sigue_aqui");
  ASSERT_EQ(lineas(actual()).size(), 1u);
  EXPECT_THAT(lineas(actual())[0], testing::EndsWith(R"(evento="sigue_aqui")"));
}

// Run only as a child of the test below, in a process that never prepared the log.
TEST(BitacoraHijo, EventoSinPreparar) {
  // In a normal run of the suite the variable is unset and this test skips itself, since earlier
  // tests may already have set the destination in this process.
  if (std::getenv("TL_BITACORA_HIJO") == nullptr) GTEST_SKIP() << "solo como proceso hijo";
  bitacora::evento(Nivel::Info, "antes_de_preparar", {{"n", Entero{1}}});
}

TEST(BitacoraDestino, UnEventoAntesDePrepararVaALaCarpetaDeDatos) {
  prueba::HogarTemporal hogar;
  const auto r =
      prueba::correr({"/proc/self/exe", "--gtest_filter=BitacoraHijo.EventoSinPreparar"}, {{"TL_BITACORA_HIJO", "1"}});
  ASSERT_EQ(r.codigo, 0) << r.errores;
  const auto v = lineas(tl::data_dir() / "e7c_bitacora.log");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(std::regex_match(v[0], std::regex(CABECERA + R"(antes_de_preparar" n=1$)"))) << v[0];
  // A different process id shows that the line came from the child and not from this process.
  EXPECT_THAT(v[0], testing::Not(testing::HasSubstr(" pid=" + std::to_string(getpid()) + " ")));
  EXPECT_EQ(prueba::modo(tl::data_dir()), 0700u);
}

// ---------------------------------------------------------------------------------------------------------------
// Concurrency

TEST_F(BitacoraEscritura, OchoHilosNoPierdenNiCortanLineasMientrasRota) {
  constexpr int HILOS = 8, EVENTOS = 2000;
  // Sized for three rotations: everything written is still in the four files.
  const size_t mayor = bitacora::linea(Nivel::Info, "h", {{"t", Entero{7}}, {"i", Entero{EVENTOS}}}).size() + 1;
  // A file is rotated when the next line does not fit, so it may end almost one line short of the
  // limit. Subtracting that from each of the four files gives the room that is certain, and the
  // 16000 lines must fit in it, or the oldest would be dropped.
  ASSERT_LT(HILOS * EVENTOS * mayor, 4 * (TOPE - mayor));
  // Even at the shortest length the lines must overflow three files, so that three rotations
  // really happen. Together the two bounds allow a longest line of 53 to 65 bytes.
  ASSERT_GT(HILOS * EVENTOS * (mayor - 3), 3 * TOPE);

  ASSERT_TRUE(bitacora::preparar_en(dir()));
  std::vector<std::thread> hilos;
  for (int t = 0; t < HILOS; ++t) {
    hilos.emplace_back([t] {
      for (int i = 0; i < EVENTOS; ++i) bitacora::evento(Nivel::Info, "h", {{"t", Entero{t}}, {"i", Entero{i}}});
    });
  }
  for (auto& h : hilos) h.join();

  const std::regex forma(CABECERA + R"(h" t=(\d) i=(\d+)$)");
  // Holds the next index expected from each thread. Threads may interleave freely, but a lost,
  // repeated or reordered event breaks the sequence of its own thread.
  std::vector<int> siguiente(HILOS, 0);
  for (const fs::path& archivo : {gen(3), gen(2), gen(1), actual()}) {
    ASSERT_TRUE(fs::exists(archivo)) << archivo;
    EXPECT_LE(fs::file_size(archivo), TOPE);
    for (const auto& l : lineas(archivo)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, forma)) << l;
      // Oldest generation first: each thread's events appear once each, in the order it logged them.
      const int t = std::stoi(m[1]), i = std::stoi(m[2]);
      ASSERT_EQ(i, siguiente[t]) << "thread " << t;
      ++siguiente[t];
    }
  }
  // The checks in the loop cannot notice events missing at the end of a thread's sequence; the
  // final counts do.
  EXPECT_EQ(siguiente, std::vector<int>(HILOS, EVENTOS));
}

// ---------------------------------------------------------------------------------------------------------------
// The fatal-error hook

TEST(BitacoraPanicoDeathTest, UnErrorFatalDeCualquierHiloQuedaEnLaBitacora) {
  struct Caso {
    std::string nombre;
    std::function<void()> fallar;
    std::string sitio;
    std::string mensaje;
  };
  const auto aqui = std::source_location::current();
  // Built from the same source location that the Panico case passes along, so the expected site
  // follows this code when it moves.
  const std::string sitio_panico = std::string(aqui.file_name()) + ":" + std::to_string(aqui.line());
  // An exception that leaves a thread's function ends in std::terminate, so join does not return
  // and the hook runs on the failing thread. Just Panico carries a source location; the others are
  // logged as "desconocido:0", and those without a message get a fixed text, which is masked like
  // any other.
  const std::vector<Caso> casos = {
      {"Panico", [aqui] { std::thread([aqui] { throw bitacora::Panico("índice 7 fuera de rango", aqui); }).join(); },
       sitio_panico, "índice 7 fuera de rango"},
      {"std::exception", [] { std::thread([] { throw std::runtime_error("se rompió"); }).join(); }, "desconocido:0",
       "se rompió"},
      {"not an exception class", [] { std::thread([] { throw 42; }).join(); }, "desconocido:0", "(pánico sin mensaje)"},
      {"terminate without exception", [] { std::terminate(); }, "desconocido:0", "(pánico sin mensaje)"},
  };
  for (const auto& c : casos) {
    // A new home for each case keeps the logs apart, which is what allows exactly one line to be
    // expected below.
    prueba::HogarTemporal hogar;
    // Made before the fork, so the child's markers use this process's salt.
    const std::string esperado = R"( evento="panico" sitio=)" + bitacora::escapar(bitacora::redactar(c.sitio)) +
                                 " mensaje=" + tapado("pii", c.mensaje);
    // The statement runs in a child process. Death by SIGABRT shows that the hook still aborts
    // after logging, and exit code 3 would reveal a failed preparation instead. "terminate called"
    // is how libstdc++'s default handler begins its message, so its absence shows that the hook
    // replaced it.
    EXPECT_EXIT(
        {
          if (!bitacora::preparar()) std::_Exit(3);
          c.fallar();
        },
        testing::KilledBySignal(SIGABRT), testing::Not(testing::HasSubstr("terminate called")))
        << c.nombre;
    // The child is dead by now, so the line must have reached the file before the abort. This
    // process reads it from the same temporary home.
    const auto v = lineas(tl::data_dir() / "e7c_bitacora.log");
    ASSERT_EQ(v.size(), 1u) << c.nombre;
    EXPECT_TRUE(std::regex_search(v[0], std::regex(R"(^ts=\d+ nivel=ERROR pid=\d+ )"))) << v[0];
    EXPECT_TRUE(v[0].ends_with(esperado)) << c.nombre << "\n" << v[0] << "\n" << esperado;
  }
}

}  // namespace
