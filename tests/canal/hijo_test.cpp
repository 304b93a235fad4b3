// The channel child's life with the simulated child (the shipped control port and journal, WhatsApp made of files), run
// by the bundle's Node.js as the program runs it: start-up contract, handshake, pid file, the start failures, the stop
// with its escalation and the leftover sweep.
// TL_A_SOLAS: each case starts a child within its handshake deadline, so no other child may start beside it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "src/canal/acompanante.h"
#include "src/canal/bombeo.h"
#include "src/canal/canal.h"
#include "src/canal/operaciones.h"
#include "src/canal/protocolo.h"
#include "src/canal/vinculacion.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/reposo.h"
#include "tests/apoyo/apoyo.h"
#include "tests/canal/servidor.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string CLAVE = std::string(64, 'c');

bool existe(std::uint32_t pid) { return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

// A bare connection to the control port, for peers that do not follow the protocol.
class Conexion {
 public:
  explicit Conexion(std::uint16_t puerto) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_port = htons(puerto);
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    conectada_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0;
  }
  ~Conexion() { ::close(fd_); }
  Conexion(const Conexion&) = delete;
  Conexion& operator=(const Conexion&) = delete;

  bool conectada() const { return conectada_; }
  // The child's greeting line.
  std::string saludo() {
    std::string l;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') l += c;
    return l;
  }
  bool enviar(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Whether the child ends the connection within `plazo`, reading and dropping whatever it still sends.
  bool cerrada_por_el_hijo(std::chrono::milliseconds plazo = prueba::PLAZO) {
    const auto fin = std::chrono::steady_clock::now() + plazo;
    for (;;) {
      const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
      if (queda.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(queda.count())) <= 0) continue;
      char buf[256];
      if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
    }
  }

 private:
  int fd_;
  bool conectada_ = false;
};

class HijoReal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bitacora::preparar_en(hogar_.datos()));
    carpeta_ = hogar_.datos() / "canal";
    fs::create_directories(carpeta_);
    const auto script = bombeo::sidecar_absoluto();
    ASSERT_TRUE(script) << "no channel child for the test program";
    script_ = *script;
  }

  std::unique_ptr<canal::Canal> canal(std::optional<std::string> clave = CLAVE) {
    return std::make_unique<canal::Canal>(carpeta_, script_, std::move(clave));
  }
  void ensayo(const json& ajustes) { std::ofstream(carpeta_ / "ensayo.json") << ajustes.dump(); }
  static std::expected<canal::DatosHijo, canal::Motivo> arrancar(canal::Canal& c) {
    std::lock_guard l(c.ciclo());
    return c.arrancar_sin_ciclo();
  }
  static bool parar(canal::Canal& c) {
    std::lock_guard l(c.ciclo());
    return c.parar_con_sin_ciclo();
  }
  std::string bitacora() const { return prueba::leer_archivo(hogar_.datos() / "e7c_bitacora.log"); }
  // The event log's line for `evento`, the last one written.
  std::string linea(std::string_view evento) const {
    const std::string todo = bitacora();
    const auto pos = todo.rfind("evento=\"" + std::string(evento) + "\"");
    if (pos == std::string::npos) return {};
    const auto inicio = todo.rfind('\n', pos);
    return todo.substr(inicio == std::string::npos ? 0 : inicio + 1,
                       todo.find('\n', pos) - (inicio == std::string::npos ? 0 : inicio + 1));
  }
  canal::Identidad identidad(const canal::DatosHijo& d, std::string token) const {
    return {d.puerto, d.nonce, d.pid, std::move(token)};
  }
  // Drops events where the child takes them from, and waits until it has journaled them all.
  void inyectar(const std::vector<json>& eventos) {
    for (const json& e : eventos) {
      prueba::dejar(carpeta_ / "entrada" / (std::to_string(100000 + ++inyectados_) + ".json"), e.dump());
    }
    ASSERT_TRUE(prueba::esperar_hasta([&] {
      for (const auto& f : fs::directory_iterator(carpeta_ / "entrada")) {
        if (f.path().extension() == ".json") return false;
      }
      return true;
    })) << "the child did not take its inbox";
  }
  static json texto(int n) { return {{"record", {{"n", n}}}}; }
  // The journal's waiting events, each as [seq, record].
  static json pendientes(canal::Canal& c) {
    const auto r = canal::cuerpo_del_canal(*c.diario(), "eventos");
    if (!r) return r.error();
    json v = json::array();
    for (const json& e : (*r)["eventos"]) v.push_back({e["seq"], e["record"]});
    return v;
  }

  prueba::HogarTemporal hogar_;
  fs::path carpeta_;
  fs::path script_;
  int inyectados_ = 0;
};

TEST_F(HijoReal, ArrancaDesdeElPaqueteConSuContratoYSeDetiene) {
  auto c = canal();
  const auto d = arrancar(*c);
  ASSERT_TRUE(d) << canal::depurar(d.error());
  EXPECT_EQ(d->gen, 1u);
  EXPECT_TRUE(d->nonce.starts_with("g1-p" + std::to_string(getpid()) + "-t")) << d->nonce;
  EXPECT_NE(d->puerto, 0);

  // Handshake written by the child, pid file by the program, owner-only.
  const auto hs = canal::lee_handshake(carpeta_);
  ASSERT_TRUE(hs);
  EXPECT_EQ(hs->nonce, d->nonce);
  EXPECT_EQ(hs->puerto, d->puerto);
  EXPECT_EQ(prueba::leer_archivo(carpeta_ / "canal.pid"), std::to_string(d->pid) + " 1 " + d->nonce + "\n");
  EXPECT_EQ(prueba::modo(carpeta_ / "canal.pid"), 0600u);
  EXPECT_EQ(prueba::modo(carpeta_), 0700u);

  // The runtime and the script from the bundle, and nothing of this process's environment but three variables.
  const std::string cmdline = prueba::leer_archivo("/proc/" + std::to_string(d->pid) + "/cmdline");
  EXPECT_NE(cmdline.find(script_.string()), std::string::npos);
  EXPECT_NE(cmdline.find(carpeta_.string()), std::string::npos);
  std::string env = prueba::leer_archivo("/proc/" + std::to_string(d->pid) + "/environ");
  std::vector<std::string> nombres;
  for (size_t i = 0; i < env.size();) {
    const size_t fin = env.find('\0', i);
    const std::string par = env.substr(i, fin - i);
    nombres.push_back(par.substr(0, par.find('=')));
    i = fin == std::string::npos ? env.size() : fin + 1;
  }
  for (const auto& n : nombres) {
    EXPECT_TRUE(n == "HOME" || n == "TMPDIR" || n == "LANG" || n.starts_with("TL_CANAL_")) << n;
  }
  EXPECT_NE(env.find("TL_CANAL_NONCE=" + d->nonce), std::string::npos);
  EXPECT_NE(env.find("TL_CANAL_PUERTO=0"), std::string::npos);
  EXPECT_NE(env.find("TL_CANAL_PRESTAMO=" + (hogar_.datos() / "prestamo").string()), std::string::npos);
  EXPECT_EQ(env.find("clave_sesion"), std::string::npos);

  EXPECT_EQ(c->salud(), canal::Salud::Sana);
  EXPECT_NE(linea("canal_arranque").find("puerto=" + std::to_string(d->puerto)), std::string::npos);

  // A second start finds the same child.
  const auto otra = arrancar(*c);
  ASSERT_TRUE(otra);
  EXPECT_EQ(*otra, *d);
  EXPECT_EQ(c->generacion(), 1u);

  EXPECT_TRUE(parar(*c));
  EXPECT_FALSE(existe(d->pid));
  EXPECT_FALSE(fs::exists(carpeta_ / "canal.pid"));
  EXPECT_FALSE(fs::exists(carpeta_ / "canal.hs.json"));
  EXPECT_NE(linea("canal_parada").find("forzado=false"), std::string::npos);
  EXPECT_EQ(c->salud(), canal::Salud::Caida);
}

TEST_F(HijoReal, FallosDeArranqueConSuEvento) {
  // A port already taken on the loopback interface.
  prueba::ServidorCanal ocupante(
      [](const std::string&, const std::string&) { return std::vector<prueba::ServidorCanal::Trozo>{}; });
  struct Caso {
    const char* nombre;
    json ajustes;
    canal::Motivo esperado;
    const char* en_la_linea;
  };
  const std::vector<Caso> casos = {
      {"puerto ocupado",
       {{"puerto", ocupante.puerto()}},
       canal::Motivo::puerto_ocupado(0),
       "causa=\"puerto_ocupado\" categoria=\"puerto_ocupado\" omitidas=1"},
      {"muere con una queja",
       {{"morir", {{"codigo", 3}, {"queja", "canal: falta TL_CANAL_X"}}}},
       canal::Motivo::murio_al_arrancar(3),
       "categoria=\"variable_ausente\" omitidas=1"},
      {"muere por una señal",
       {{"morir_con_senal", true}},
       canal::Motivo::murio_al_arrancar(std::nullopt),
       "causa=\"murio_al_arrancar\" categoria=\"otra\" omitidas=0"},
      {"handshake de otro arranque",
       {{"nonce_handshake", "g7-p1-t1"}},
       canal::Motivo::sin_handshake(true),
       "publicado=true"},
      {"sin handshake", {{"sin_handshake", true}}, canal::Motivo::sin_handshake(false), "publicado=false"},
  };
  for (const Caso& caso : casos) {
    ensayo(caso.ajustes);
    auto c = canal();
    const auto r = arrancar(*c);
    ASSERT_FALSE(r) << caso.nombre;
    EXPECT_EQ(r.error(), caso.esperado) << caso.nombre << ": " << canal::depurar(r.error());
    const std::string l = linea("canal_arranque_fallido");
    EXPECT_NE(l.find(caso.en_la_linea), std::string::npos) << caso.nombre << ": " << l;
    EXPECT_NE(l.find("nivel=ERROR"), std::string::npos);
    EXPECT_EQ(l.find("TL_CANAL_X"), std::string::npos) << "the complaint is masked";
    // The killed child is gone and left no pid file.
    EXPECT_FALSE(fs::exists(carpeta_ / "canal.pid")) << caso.nombre;
  }
  EXPECT_NE(linea("canal_arranque_fallido").find("gen=1"), std::string::npos);
}

TEST_F(HijoReal, FallosAntesDeLanzar) {
  auto sin_clave = canal(std::nullopt);
  EXPECT_EQ(arrancar(*sin_clave).error().tipo, canal::Motivo::Tipo::SinClaveSesion);
  canal::Canal sin_script(carpeta_, carpeta_ / "no-existe.mjs", CLAVE);
  EXPECT_EQ(arrancar(sin_script).error().tipo, canal::Motivo::Tipo::SinSidecar);
  canal::Canal carpeta_de_script(carpeta_, carpeta_, CLAVE);
  EXPECT_EQ(arrancar(carpeta_de_script).error().tipo, canal::Motivo::Tipo::SinSidecar);
  EXPECT_EQ(linea("canal_arranque_fallido"), "");
  EXPECT_FALSE(canal::node_junto_a(carpeta_));
  EXPECT_TRUE(canal::node_absoluto());
}

TEST_F(HijoReal, RespuestasAjenasYPruebasConOtroToken) {
  auto c = canal();
  const auto d = arrancar(*c);
  ASSERT_TRUE(d);
  // A request proved with another token is never answered: the child closes without a reply line.
  const auto r = canal::viaje(d->puerto, std::string(64, '0'), "salud");
  ASSERT_TRUE(std::holds_alternative<canal::Silencio>(r));
  EXPECT_EQ(std::get<canal::Silencio>(r).linea, "");
  EXPECT_NE(prueba::leer_archivo(carpeta_ / "canal-registro.jsonl").find("\"rechazado\":\"prueba\""),
            std::string::npos);
  EXPECT_EQ(canal::consultar_salud(identidad(*d, std::string(64, '0'))), canal::Salud::SinRespuesta);

  // The child proving with the client's label, or naming another nonce or pid.
  ensayo({{"etiqueta_ajena", true}});
  EXPECT_EQ(c->salud(), canal::Salud::Ajena);
  EXPECT_EQ(c->pedir_codigo("50688887777").error(), "`pedir_codigo`: el puerto habló y no es el canal");
  ensayo({{"nonce_ajeno", true}});
  EXPECT_EQ(c->salud(), canal::Salud::Ajena);
  EXPECT_EQ(c->pedir_codigo("50688887777").error(), "`pedir_codigo`: contestó otro, no nuestro canal");
  ensayo({{"pid_ajeno", true}});
  EXPECT_EQ(c->contra_el_hijo(canal::consultar_qr).tipo, canal::EstadoQr::Tipo::Desconocido);
  ensayo({{"silencio", true}});
  EXPECT_EQ(c->salud(), canal::Salud::SinRespuesta);
  // Slower than the client's whole limit for one request, not just its read's: a test thread descheduled between its
  // request and its read would otherwise find a reply that came after the read's own 800 ms.
  ensayo({{"lento_ms", 4000}});
  const auto lenta = c->cancelar_vinculacion();
  ASSERT_FALSE(lenta) << lenta->dump();
  EXPECT_EQ(lenta.error(), "`cancelar_vinculacion`: el canal no responde");
  ensayo(json::object());
  EXPECT_EQ(c->salud(), canal::Salud::Sana);
}

TEST_F(HijoReal, ElRegistroGuardaOperacionesTamanosYDesenlacesNuncaLoQueLlevanLosPedidos) {
  auto c = canal();
  const auto d = arrancar(*c);
  ASSERT_TRUE(d);
  const canal::Identidad id = *c->diario();
  EXPECT_EQ(
      canal::enviar_con_medio(id, "50677001122@s.whatsapp.net", "la clave es 9131", "3EB0AA", std::nullopt, 0, 0).tipo,
      canal::ResultadoDeEnvio::Tipo::Aceptado);
  EXPECT_TRUE(c->pedir_codigo("50677003344"));
  ASSERT_TRUE(canal::cuerpo_del_canal(id, "confirmar", {{"hasta", 1}}));
  EXPECT_FALSE(canal::cuerpo_del_canal(id, "confirmar", {{"hasta", "50677005566"}}));

  const std::string registro = prueba::leer_archivo(carpeta_ / "canal-registro.jsonl");
  for (const char* dato : {"50677001122", "9131", "3EB0AA", "50677003344", "50677005566"}) {
    EXPECT_EQ(registro.find(dato), std::string::npos) << dato << " in " << registro;
  }
  std::vector<json> lineas;
  std::istringstream in(registro);
  for (std::string l; std::getline(in, l);) lineas.push_back(json::parse(l));
  ASSERT_EQ(lineas.size(), 4u) << registro;
  EXPECT_EQ(lineas[0]["op"], "enviar");
  EXPECT_EQ(lineas[0]["resultado"], "aceptado");
  EXPECT_GT(lineas[0]["bytes"].get<int>(), 50);
  EXPECT_EQ(lineas[1]["op"], "pedir_codigo");
  EXPECT_EQ(lineas[1]["resultado"], "ok");
  EXPECT_EQ(lineas[2], json({{"op", "confirmar"},
                             {"bytes", json{{"hasta", 1}}.dump().size()},
                             {"respuesta", lineas[2]["respuesta"]},
                             {"resultado", "ok"},
                             {"hasta", 1}}));
  EXPECT_EQ(lineas[3]["resultado"], "rechazado");
  EXPECT_EQ(lineas[3]["motivo"], "hasta_invalido");
}

TEST_F(HijoReal, ElRegistroLlenoPasaAAnteriorYEmpiezaOtro) {
  ensayo({{"registro_tope_bytes", 1024}});
  auto c = canal();
  ASSERT_TRUE(arrancar(*c));
  for (int i = 0; i < 60; ++i) ASSERT_EQ(c->salud(), canal::Salud::Sana);
  const fs::path registro = carpeta_ / "canal-registro.jsonl";
  const fs::path anterior = carpeta_ / "canal-registro.jsonl.1";
  ASSERT_TRUE(fs::exists(anterior));
  EXPECT_LE(fs::file_size(registro), 1024u);
  EXPECT_GT(fs::file_size(anterior), 900u);
  EXPECT_LE(fs::file_size(anterior), 1024u);
  EXPECT_EQ(prueba::modo(registro), 0600u);
  for (const auto& f : fs::directory_iterator(carpeta_)) {
    EXPECT_FALSE(f.path().filename().string().starts_with("canal-registro.jsonl.2")) << f.path();
  }
  // Whole lines on both sides of the cut.
  for (const fs::path& p : {registro, anterior}) {
    std::istringstream in(prueba::leer_archivo(p));
    for (std::string l; std::getline(in, l);) EXPECT_EQ(json::parse(l)["op"], "salud");
  }
}

TEST_F(HijoReal, UnaLineaSinPruebaMasLargaQueElMayorSaludoSeCortaSinRegistrarla) {
  ensayo({{"sin_prueba_plazo_ms", 600'000}});  // cut for its length, not for its time
  auto c = canal();
  const auto d = arrancar(*c);
  ASSERT_TRUE(d);
  const std::string intruso = "intruso-7731";
  {
    // A whole line, shaped like a greeting but longer than any.
    Conexion larga(d->puerto);
    ASSERT_EQ(larga.saludo().size(), 43u);
    const std::string op(intruso + std::string(200, 'x'));
    ASSERT_TRUE(
        larga.enviar(json{{"op", op}, {"prueba", std::string(64, '0')}, {"reto", std::string(32, '0')}}.dump() + "\n"));
    EXPECT_TRUE(larga.cerrada_por_el_hijo());
  }
  {
    // An endless line: cut once it is longer than any greeting, not after the 1 MiB any line may take.
    Conexion sin_fin(d->puerto);
    sin_fin.saludo();
    ASSERT_TRUE(sin_fin.enviar("{\"op\":\"" + intruso + std::string(400, 'y')));
    EXPECT_TRUE(sin_fin.cerrada_por_el_hijo());
  }
  const std::string registro = prueba::leer_archivo(carpeta_ / "canal-registro.jsonl");
  EXPECT_EQ(registro.find(intruso), std::string::npos) << registro;
  EXPECT_EQ(registro, "{\"rechazado\":\"largo\"}\n{\"rechazado\":\"largo\"}\n");
  // The program's own greetings, the longest operation's included, still pass.
  EXPECT_EQ(c->salud(), canal::Salud::Sana);
  EXPECT_TRUE(c->cancelar_vinculacion());
}

std::size_t descriptores(std::uint32_t pid) {
  const auto d = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(fs::begin(d), fs::end(d)));
}

TEST_F(HijoReal, LasConexionesSinPruebaTienenTopeYPlazoYElProgramaSigueAtendido) {
  constexpr std::size_t TOPE = 8;
  ensayo({{"sin_prueba_conexiones", TOPE}, {"sin_prueba_plazo_ms", 600'000}});
  auto c = canal();
  const auto d = arrancar(*c);
  ASSERT_TRUE(d);
  // Few descriptors to spare, as the child has with many thousands of idle peers.
  const rlimit limite{descriptores(d->pid) + TOPE + 8, descriptores(d->pid) + TOPE + 8};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(d->pid), RLIMIT_NOFILE, &limite, nullptr), 0);
  std::vector<std::unique_ptr<Conexion>> ociosas;
  for (int i = 0; i < 200; ++i) {
    ociosas.push_back(std::make_unique<Conexion>(d->puerto));
    ASSERT_TRUE(ociosas.back()->conectada());
  }
  // Answered, if late on a loaded machine: a child made unreachable by idle peers never answers again.
  EXPECT_TRUE(prueba::esperar_hasta([&] { return c->salud() == canal::Salud::Sana; }));
  EXPECT_TRUE(prueba::esperar_hasta([&] {
    return canal::cuerpo_del_canal(*c->diario(), "confirmar", {{"hasta", 0}});
  }));
  // The oldest gave way to the newest.
  EXPECT_TRUE(ociosas.front()->cerrada_por_el_hijo());
  EXPECT_LE(descriptores(d->pid), limite.rlim_cur);
  ociosas.clear();

  // An idle peer is let go once its time is up; the program, which proves at once, is not.
  ensayo({{"sin_prueba_plazo_ms", 200}});
  Conexion ociosa(d->puerto);
  EXPECT_TRUE(ociosa.cerrada_por_el_hijo());
  ensayo(json::object());
  EXPECT_TRUE(prueba::esperar_hasta([&] { return c->salud() == canal::Salud::Sana; }));
  const std::string registro = prueba::leer_archivo(carpeta_ / "canal-registro.jsonl");
  EXPECT_NE(registro.find(R"({"rechazado":"tope"})"), std::string::npos);
  EXPECT_NE(registro.find(R"({"rechazado":"plazo"})"), std::string::npos);
}

TEST_F(HijoReal, UnHijoQueIgnoraTermMuereALaFuerzaTrasUnSegundoYMedio) {
  ensayo({{"ignorar_term", true}});
  auto c = canal();
  const auto d = arrancar(*c);
  ASSERT_TRUE(d);
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_TRUE(parar(*c));
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, 1500ms);
  EXPECT_FALSE(existe(d->pid));
  const std::string l = linea("canal_parada");
  EXPECT_NE(l.find("pid=" + std::to_string(d->pid)), std::string::npos);
  EXPECT_NE(l.find("forzado=true"), std::string::npos) << l;
}

TEST_F(HijoReal, ReinicioGuardado) {
  auto c = canal();
  EXPECT_EQ(c->reiniciar_si_es(std::nullopt, true).tipo, canal::Reinicio::Tipo::Nada);
  const auto d = arrancar(*c);
  ASSERT_TRUE(d);
  // A caller that saw another child leaves this one alone.
  const auto r1 = c->reiniciar_si_es(d->pid + 1, true);
  EXPECT_EQ(r1.tipo, canal::Reinicio::Tipo::Listo);
  EXPECT_FALSE(r1.reiniciado);
  EXPECT_EQ(r1.datos->pid, d->pid);
  const auto r2 = c->reiniciar_si_es(d->pid, true);
  ASSERT_EQ(r2.tipo, canal::Reinicio::Tipo::Listo);
  EXPECT_TRUE(r2.reiniciado);
  EXPECT_EQ(r2.datos->gen, 2u);
  EXPECT_FALSE(existe(d->pid));
  EXPECT_NE(linea("canal_reinicio").find("pid_anterior=" + std::to_string(d->pid)), std::string::npos);
  EXPECT_EQ(prueba::leer_archivo(carpeta_ / "canal.pid"),
            std::to_string(r2.datos->pid) + " 2 " + r2.datos->nonce + "\n");
}

TEST_F(HijoReal, ElHijoDeUnProgramaMuertoSeBarreAlArrancar) {
  ensayo({{"sobrevivir_padre", true}});
  int tubo[2];
  ASSERT_EQ(pipe(tubo), 0);
  const pid_t programa = fork();
  ASSERT_GE(programa, 0);
  if (programa == 0) {
    // A program that starts its child and is then killed without a chance to stop it.
    ::close(tubo[0]);
    auto c = new canal::Canal(carpeta_, script_, CLAVE);
    std::uint32_t pid = 0;
    {
      std::lock_guard l(c->ciclo());
      if (auto d = c->arrancar_sin_ciclo()) pid = d->pid;
    }
    (void)!::write(tubo[1], &pid, sizeof pid);
    while (true) ::pause();
  }
  ::close(tubo[1]);
  std::uint32_t huerfano = 0;
  ASSERT_EQ(::read(tubo[0], &huerfano, sizeof huerfano), static_cast<ssize_t>(sizeof huerfano));
  ::close(tubo[0]);
  ::kill(programa, SIGKILL);
  ::waitpid(programa, nullptr, 0);
  ASSERT_NE(huerfano, 0u);
  // The child looks for its parent before it takes each inbox file: once it has taken one (an unreadable one, which
  // it sets aside) after the parent's end, it has seen its parent gone and stayed, as these settings ask.
  prueba::dejar(carpeta_ / "entrada" / "ilegible.json", "no es json");
  ASSERT_TRUE(prueba::esperar_hasta([&] { return fs::exists(carpeta_ / "entrada" / "ilegible.json.malo"); }));
  ASSERT_TRUE(existe(huerfano));

  // The settings stay as they are: the leftover re-reads them and would leave by itself without them.
  auto c = canal();
  const auto d = arrancar(*c);
  ASSERT_TRUE(d);
  EXPECT_NE(d->pid, huerfano);
  EXPECT_FALSE(existe(huerfano));
  EXPECT_NE(linea("canal_barrido").find("pid=" + std::to_string(huerfano)), std::string::npos);
}

TEST_F(HijoReal, UnPidDeOtroProgramaNoSeToca) {
  // A live process that is not the channel, named by a pid file whose nonce matches the handshake.
  const pid_t otro = fork();
  ASSERT_GE(otro, 0);
  if (otro == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::ofstream(carpeta_ / "canal.pid") << otro << " 4 g4-p1-t1\n";
  std::ofstream(carpeta_ / "canal.hs.json") << R"({"nonce":"g4-p1-t1","puerto":1})";
  auto c = canal(std::nullopt);
  EXPECT_FALSE(c->barrer_sobreviviente());
  EXPECT_TRUE(existe(static_cast<std::uint32_t>(otro)));
  EXPECT_FALSE(fs::exists(carpeta_ / "canal.pid"));
  EXPECT_TRUE(fs::exists(carpeta_ / "canal.hs.json"));

  // Pid files that do not parse are left in place and nothing is signalled.
  const std::vector<std::string> malos = {std::to_string(otro), "-" + std::to_string(otro) + " 1 g4-p1-t1",
                                          "x 1 g4-p1-t1", "4294967296 1 g4-p1-t1"};
  for (const std::string& malo : malos) {
    std::ofstream(carpeta_ / "canal.pid") << malo << "\n";
    EXPECT_FALSE(c->barrer_sobreviviente()) << malo;
    EXPECT_TRUE(fs::exists(carpeta_ / "canal.pid")) << malo;
  }
  EXPECT_TRUE(existe(static_cast<std::uint32_t>(otro)));
  ::kill(otro, SIGKILL);
  ::waitpid(otro, nullptr, 0);
}

TEST_F(HijoReal, ElDiarioYLosMediosEstacionadosQuedanSelladosConLaClaveDeSesion) {
  auto c = canal();
  const auto d = arrancar(*c);
  ASSERT_TRUE(d);
  prueba::dejar(
      carpeta_ / "entrada" / "1.json",
      json({{"tipo", "medio"}, {"id", "ABC"}, {"archivo", "f.jpg"}, {"mime", "image/jpeg"}, {"base64", "/9j/4AAQ"}})
          .dump());
  const canal::Identidad id = *c->diario();
  ASSERT_EQ(canal::esperar_eventos(id), true);
  const auto eventos = canal::cuerpo_del_canal(id, "eventos");
  ASSERT_TRUE(eventos) << eventos.error();
  const json& e = (*eventos)["eventos"][0];
  EXPECT_EQ(e["tipo"], "medio");
  EXPECT_EQ(e["record"]["medio"]["bytes"], 6);
  EXPECT_EQ(e["record"]["medio"]["sha256"], "fc16d7dcee9cae83ef3923222a81ccd8fe96c9d25fdb7f504d66f1011e0cd870");
  // The parked file opens with the session key under the media label, and only there.
  const std::string sellado = prueba::leer_archivo(carpeta_ / "medios" / "f.jpg");
  const auto abierto = reposo::abrir_derivada(CLAVE, std::string(canal::constantes::PREFIJO_MEDIO) + "f.jpg", sellado);
  ASSERT_TRUE(abierto) << abierto.error();
  EXPECT_EQ(reposo::como_texto(*abierto), std::string("\xFF\xD8\xFF\xE0\x00\x10", 6));
  EXPECT_FALSE(
      reposo::abrir_derivada(std::string(64, 'e'), std::string(canal::constantes::PREFIJO_MEDIO) + "f.jpg", sellado));
  // The journal on disk holds no clear text of the event, and survives the child.
  EXPECT_EQ(prueba::leer_archivo(carpeta_ / "diario-3h.sobre").find("f.jpg"), std::string::npos);
  ASSERT_TRUE(parar(*c));
  const auto otro = arrancar(*c);
  ASSERT_TRUE(otro);
  const auto de_nuevo = canal::cuerpo_del_canal(*c->diario(), "eventos");
  ASSERT_TRUE(de_nuevo);
  EXPECT_EQ((*de_nuevo)["eventos"].size(), 1u);
  ASSERT_TRUE(canal::cuerpo_del_canal(*c->diario(), "confirmar", {{"hasta", e["seq"]}}));
  EXPECT_EQ((*canal::cuerpo_del_canal(*c->diario(), "eventos"))["eventos"].size(), 0u);
}

TEST_F(HijoReal, ElDiarioCreceSoloPorSuFinalSeReescribeAlConfirmarYSusNumerosNuncaRetroceden) {
  auto c = canal();
  ASSERT_TRUE(arrancar(*c));
  const fs::path ruta = carpeta_ / "diario-3h.sobre";
  inyectar({texto(1)});
  const std::string uno = prueba::leer_archivo(ruta);
  inyectar({texto(2), texto(3)});
  const std::string tres = prueba::leer_archivo(ruta);
  // An event costs one record at the end; the records before it stay as they were.
  EXPECT_TRUE(tres.starts_with(uno));
  EXPECT_GT(tres.size(), uno.size());

  ASSERT_TRUE(canal::cuerpo_del_canal(*c->diario(), "confirmar", {{"hasta", 2}}));
  const std::string confirmado = prueba::leer_archivo(ruta);
  EXPECT_FALSE(confirmado.starts_with(uno)) << "the confirmed events are dropped from the file";
  inyectar({texto(4)});
  EXPECT_TRUE(prueba::leer_archivo(ruta).starts_with(confirmado));
  EXPECT_EQ(prueba::modo(ruta), 0600u);

  // A new child reads the rewritten records and those appended after them.
  ASSERT_TRUE(parar(*c));
  ASSERT_TRUE(arrancar(*c));
  EXPECT_EQ(pendientes(*c), json::parse(R"([[3, {"n": 3}], [4, {"n": 4}]])"));
  // With everything confirmed and another restart, numbering goes on from the last number given.
  ASSERT_TRUE(canal::cuerpo_del_canal(*c->diario(), "confirmar", {{"hasta", 4}}));
  ASSERT_TRUE(parar(*c));
  ASSERT_TRUE(arrancar(*c));
  EXPECT_EQ(pendientes(*c), json::array());
  inyectar({texto(5)});
  EXPECT_EQ(pendientes(*c), json::parse(R"([[5, {"n": 5}]])"));
}

// A send the test settings refuse never happened: WhatsApp hands back neither the message nor an acknowledgement,
// and the next send, no longer refused, gets both.
TEST_F(HijoReal, UnEnvioRechazadoNoDejaEcoNiAcuse) {
  auto c = canal();
  ASSERT_TRUE(arrancar(*c));
  const canal::Parametros pedido{{"jid", "50677776666@s.whatsapp.net"}, {"texto", "Hola"}, {"id", "3EB0RECHAZO"}};
  ensayo({{"rechazar", {{"enviar", "prueba"}}}});
  const auto rechazo = canal::cuerpo_del_canal(*c->diario(), "enviar", pedido);
  ASSERT_FALSE(rechazo);
  EXPECT_NE(rechazo.error().find("prueba"), std::string::npos) << rechazo.error();
  EXPECT_EQ(pendientes(*c), json::array());

  ensayo(json::object());
  ASSERT_TRUE(canal::cuerpo_del_canal(*c->diario(), "enviar", pedido));
  const json eventos = pendientes(*c);
  ASSERT_EQ(eventos.size(), 2u) << eventos.dump();
  EXPECT_EQ(eventos[0][1]["key"]["id"], "3EB0RECHAZO");
  EXPECT_EQ(eventos[0][1]["key"]["fromMe"], true);
  EXPECT_EQ(eventos[1][1], json({{"id", "3EB0RECHAZO"}}));
}

TEST_F(HijoReal, UnRegistroCortadoAlFinalNoSeLeeYElDiarioSigue) {
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> cortar;
    json quedan;
  };
  const auto agregar = [](std::string bytes) {
    return [bytes](const fs::path& p) { std::ofstream(p, std::ios::app | std::ios::binary) << bytes; };
  };
  const std::vector<Caso> casos = {
      {"the last record half written", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 5); },
       json::parse(R"([[1, {"n": 1}], [2, {"n": 2}]])")},
      {"part of a length", agregar(std::string("\x00\x01", 2)),
       json::parse(R"([[1, {"n": 1}], [2, {"n": 2}], [3, {"n": 3}]])")},
      {"a length without its envelope", agregar(std::string("\x00\x00\x01\x00", 4) + std::string(20, 'z')),
       json::parse(R"([[1, {"n": 1}], [2, {"n": 2}], [3, {"n": 3}]])")},
  };
  for (const Caso& caso : casos) {
    fs::remove(carpeta_ / "diario-3h.sobre");
    auto c = canal();
    ASSERT_TRUE(arrancar(*c)) << caso.nombre;
    inyectar({texto(1), texto(2), texto(3)});
    ASSERT_TRUE(parar(*c));
    caso.cortar(carpeta_ / "diario-3h.sobre");

    ASSERT_TRUE(arrancar(*c)) << caso.nombre;
    EXPECT_EQ(pendientes(*c), caso.quedan) << caso.nombre;
    // What is appended after the cut is read by the next child too.
    inyectar({texto(9)});
    json todos = caso.quedan;
    todos.push_back({caso.quedan.back()[0].get<int>() + 1, {{"n", 9}}});
    ASSERT_TRUE(parar(*c));
    ASSERT_TRUE(arrancar(*c)) << caso.nombre;
    EXPECT_EQ(pendientes(*c), todos) << caso.nombre;
    ASSERT_TRUE(parar(*c));
  }
}

TEST_F(HijoReal, UnLoteDelDiarioCabeEnLoQueElProgramaLeeAunqueSusTextosSeanCasiTodoComillas) {
  // Quotes double when an event is written into the reply's text, and double again when that text is written into
  // the reply line: these 45 events come to about 9 MB on the wire, twice what one reply may carry.
  auto c = canal();
  ASSERT_TRUE(arrancar(*c));
  std::vector<json> eventos;
  for (int i = 0; i < 45; ++i) eventos.push_back({{"record", {{"n", i}, {"t", std::string(50'000, '"')}}}});
  inyectar(eventos);
  std::set<int> vistos;
  for (int lotes = 0; vistos.size() < eventos.size() && lotes < 10; ++lotes) {
    // A batch this large may miss one request's deadline on a loaded machine; one that never fits never arrives.
    const auto r = prueba::esperar_hasta([&] { return canal::cuerpo_del_canal(*c->diario(), "eventos"); });
    ASSERT_TRUE(r) << r.error();
    ASSERT_FALSE((*r)["eventos"].empty());
    for (const json& e : (*r)["eventos"]) {
      EXPECT_EQ(e["record"]["t"].get_ref<const std::string&>().size(), 50'000u);
      vistos.insert(e["record"]["n"].get<int>());
    }
    ASSERT_TRUE(canal::cuerpo_del_canal(*c->diario(), "confirmar", {{"hasta", (*r)["eventos"].back()["seq"]}}));
  }
  EXPECT_EQ(vistos.size(), eventos.size());
}

// A journal record as the child writes one: its length, then the record sealed with the session key.
std::string registro_del_diario(const json& registro) {
  const auto sobre = reposo::cerrar_derivada(CLAVE, canal::constantes::CONTEXTO_DIARIO, registro.dump());
  const auto n = static_cast<std::uint32_t>(sobre->size());
  const char largo[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                         static_cast<char>(n)};
  return std::string(largo, 4) + std::string(reposo::como_texto(*sobre));
}

TEST_F(HijoReal, DiariosDeOtrasManos) {
  const json evento_a = {{"seq", 1}, {"record", "a"}};
  const json evento_b = {{"seq", 2}, {"record", "b"}};
  std::string danado = registro_del_diario(evento_a);
  danado[30] = static_cast<char>(danado[30] ^ 1);
  struct Caso {
    const char* nombre;
    std::string diario;
    json quedan;  // null: the child refuses to start
  };
  const std::vector<Caso> casos = {
      // One envelope for the whole file, as journals were kept before.
      {"the earlier format",
       std::string(reposo::como_texto(*reposo::cerrar_derivada(
           CLAVE, canal::constantes::CONTEXTO_DIARIO,
           json{{"ultimo", 7}, {"eventos", {{{"seq", 6}, {"record", "f"}}, {{"seq", 7}, {"record", "g"}}}}}.dump()))),
       json::parse(R"([[6, "f"], [7, "g"], [8, {"n": 9}]])")},
      // Two children that both appended after number 1 (one an orphan on its way out): nothing is lost.
      {"a number twice",
       registro_del_diario(evento_a) + registro_del_diario(evento_b) +
           registro_del_diario({{"seq", 2}, {"record", "c"}}),
       json::parse(R"([[1, "a"], [2, "b"], [3, "c"], [4, {"n": 9}]])")},
      {"a damaged record before the last", danado + registro_del_diario(evento_b), nullptr},
  };
  for (const Caso& caso : casos) {
    prueba::escribir(carpeta_ / "diario-3h.sobre", caso.diario);
    auto c = canal();
    const auto d = arrancar(*c);
    if (caso.quedan.is_null()) {
      ASSERT_FALSE(d) << caso.nombre;
      EXPECT_NE(linea("canal_arranque_fallido").find("categoria=\"diario_no_abre\""), std::string::npos);
      continue;
    }
    ASSERT_TRUE(d) << caso.nombre;
    inyectar({texto(9)});
    EXPECT_EQ(pendientes(*c), caso.quedan) << caso.nombre;
    // Written back in the journal's own format, which the next child reads the same.
    ASSERT_TRUE(parar(*c));
    EXPECT_FALSE(reposo::lleva_firma(prueba::leer_archivo(carpeta_ / "diario-3h.sobre"))) << caso.nombre;
    ASSERT_TRUE(arrancar(*c));
    EXPECT_EQ(pendientes(*c), caso.quedan) << caso.nombre;
  }
}

TEST_F(HijoReal, HandshakesMalFormadosCuentanComoAusentes) {
  for (const std::string_view malo :
       {R"({"nonce":"n","puerto":-1})", R"({"nonce":"n","puerto":1.5})", R"({"nonce":"n","puerto":65536})",
        R"({"nonce":"n","puerto":"80"})", R"({"puerto":80})", "no es json"}) {
    std::ofstream(carpeta_ / "canal.hs.json") << malo;
    EXPECT_FALSE(canal::lee_handshake(carpeta_)) << malo;
  }
  std::ofstream(carpeta_ / "canal.hs.json") << R"({"nonce":"n","puerto":65535,"x":1})";
  ASSERT_TRUE(canal::lee_handshake(carpeta_));
  EXPECT_EQ(canal::lee_handshake(carpeta_)->puerto, 65535);
}

TEST_F(HijoReal, SesionGuardadaSoloConUnArchivoRegular) {
  auto c = canal(std::nullopt);
  EXPECT_FALSE(c->sesion_guardada());
  fs::create_directories(carpeta_ / "sesion" / "creds.json");
  EXPECT_FALSE(c->sesion_guardada());
  fs::remove(carpeta_ / "sesion" / "creds.json");
  std::ofstream(carpeta_ / "sesion" / "creds.json") << "{}";
  EXPECT_TRUE(c->sesion_guardada());
}

}  // namespace
