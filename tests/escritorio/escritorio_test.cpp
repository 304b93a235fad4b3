// The quit protocol, the tray texts and icon, the instance lock and the
// hand-over of a second launch.
#include "src/marco/escritorio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>

#include "platform/instancia.h"
#include "tests/apoyo/apoyo.h"

namespace {

using namespace std::chrono_literals;
using escritorio::Reloj;

class AnfitrionFalso : public escritorio::Anfitrion {
 public:
  void mostrar() override { anotar("mostrar"); }
  void esconder() override { anotar("esconder"); }
  void emitir(std::string_view evento, const nlohmann::json& carga) override {
    anotar("emitir " + std::string(evento) + " " + carga.dump());
  }
  void salir(int codigo) override { anotar("salir " + std::to_string(codigo)); }
  bool actualizar_bandeja(const escritorio::MenuBandeja& menu) override {
    std::lock_guard b(m_);
    menus.push_back(menu);
    return bandeja_ok;
  }
  std::optional<escritorio::Imagen> icono() const override { return icono_; }

  // Hands over the noted calls and leaves the list empty, so each check sees just what happened
  // since the previous one.
  std::vector<std::string> tomar() {
    std::lock_guard b(m_);
    return std::exchange(llamadas_, {});
  }
  std::vector<escritorio::MenuBandeja> menus;
  bool bandeja_ok = true;
  // Two RGBA pixels, an opaque red one and a transparent one with colour left in it, so a test can
  // tell whether colour and alpha are both treated.
  std::optional<escritorio::Imagen> icono_ = escritorio::Imagen{1, 2, {255, 0, 0, 255, 10, 20, 30, 0}};

 private:
  void anotar(std::string s) {
    std::lock_guard b(m_);
    llamadas_.push_back(std::move(s));
  }
  std::mutex m_;
  std::vector<std::string> llamadas_;
};

class Salida : public ::testing::Test {
 protected:
  // The host is registered under the interface type, named explicitly, because the code under test
  // knows only escritorio::Anfitrion. The fixture keeps its own pointers to both objects to
  // inspect them afterwards.
  Salida() {
    app_.administrar(estado_);
    app_.administrar<escritorio::Anfitrion>(anfitrion_);
  }
  despacho::App app_;
  std::shared_ptr<escritorio::EstadoSalida> estado_ = std::make_shared<escritorio::EstadoSalida>();
  std::shared_ptr<AnfitrionFalso> anfitrion_ = std::make_shared<AnfitrionFalso>();
  // Asking takes two calls in this order: the window is shown first, so the page's question
  // appears in a visible window.
  const std::vector<std::string> PREGUNTA = {"mostrar", "emitir dulvo://salir-pedido null"};
  const std::vector<std::string> SALE = {"salir 0"};
};

// The window of ten seconds runs from the latest request, not the first. In the third sequence the
// gaps of 10500 and 10001 ms each ask again, and only the 3000 ms after the last question quits.
// Times are passed in, so nothing sleeps.
TEST_F(Salida, ASecondRequestWithinTenSecondsQuitsAndALaterOneAsksAgain) {
  struct Paso {
    std::chrono::milliseconds despues;  // of the previous request
    bool sale;
  };
  for (const auto& pasos : std::vector<std::vector<Paso>>{
           {{0ms, false}, {9900ms, true}},
           {{0ms, false}, {10000ms, true}},  // 10 s still counts
           {{0ms, false}, {10500ms, false}, {10001ms, false}, {3000ms, true}},
       }) {
    // Each sequence needs its own state, as the one before it ended confirmed. The check of
    // estado->confirmado below relies on this registration taking the place of the earlier one.
    auto estado = std::make_shared<escritorio::EstadoSalida>();
    app_.administrar(estado);
    auto t = Reloj::now();
    for (const Paso& p : pasos) {
      t += p.despues;
      escritorio::pedir_salida(app_, t);
      EXPECT_EQ(anfitrion_->tomar(), p.sale ? SALE : PREGUNTA) << p.despues.count();
      // The flag must stay false while the program merely asks, and turn true with the very
      // request that exits.
      EXPECT_EQ(estado->confirmado.load(), p.sale);
    }
  }
}

TEST_F(Salida, ACancelledRequestIsNotRepeatedByTheNextOne) {
  const auto t = Reloj::now();
  escritorio::pedir_salida(app_, t);
  escritorio::dulvo_salir_cancelar(*estado_);
  escritorio::pedir_salida(app_, t + 2s);
  // Each question makes two calls, so four means two questions. Without the cancel, the request
  // two seconds later would have quit.
  EXPECT_EQ(anfitrion_->tomar().size(), 4u);  // asked twice, never left
  EXPECT_FALSE(estado_->confirmado);
  // A clock that goes backwards counts as no time at all.
  escritorio::pedir_salida(app_, t);
  // The pending request is the one at t + 2s, so this one lies two seconds before it. The gap
  // counts as zero, which is within ten seconds, and the program quits.
  EXPECT_EQ(anfitrion_->tomar(), SALE);
}

// The close button hides the window and only then tells the page, which may bring the window back; it never quits.
TEST_F(Salida, TheCloseButtonHidesTheWindowAndThenTellsThePage) {
  escritorio::cerrar_ventana(app_);
  EXPECT_EQ(anfitrion_->tomar(), (std::vector<std::string>{"esconder", "emitir dulvo://cierre-pedido null"}));
  EXPECT_FALSE(estado_->confirmado);
}

TEST_F(Salida, TheGateLetsThroughOnlyUncodedRestartOrConfirmedExits) {
  EXPECT_TRUE(escritorio::puerta_de_salida(app_, std::nullopt));
  EXPECT_TRUE(escritorio::puerta_de_salida(app_, 2147483647));
  // Letting an exit through makes no call on the host: the gate just answers true.
  EXPECT_TRUE(anfitrion_->tomar().empty());
  // An unconfirmed exit with code 0 is held back, and the gate itself puts the same question as
  // pedir_salida.
  EXPECT_FALSE(escritorio::puerta_de_salida(app_, 0));
  EXPECT_EQ(anfitrion_->tomar(), PREGUNTA);
  escritorio::dulvo_salir_confirmar(app_, *estado_);  // no request pending: still exits
  EXPECT_EQ(anfitrion_->tomar(), SALE);
  // Once confirmed, the code no longer matters: 0, refused above, now passes, and so does 3.
  EXPECT_TRUE(escritorio::puerta_de_salida(app_, 0));
  EXPECT_TRUE(escritorio::puerta_de_salida(app_, 3));
}

// The tray command through the real dispatcher, as the page calls it.
class Bandeja : public Salida {
 protected:
  Bandeja() { escritorio::registrar(d_); }
  // Turns the callback into a plain return value. The callback writes to a promise on this stack
  // frame, so the wait in get() is also what keeps that promise alive until the answer comes; a
  // command that never answered would hang the test here.
  despacho::Respuesta llamar(nlohmann::json carga) {
    std::promise<despacho::Respuesta> p;
    d_.entregar(
        {"dulvo_bandeja_estado", std::move(carga), {"main", "tirsa://localhost", true}, [&p](despacho::Respuesta r) {
           p.set_value(std::move(r));
         }});
    return p.get_future().get();
  }
  despacho::Despachador d_{app_, "tirsa://localhost"};
};

TEST_F(Bandeja, TextsComeAsAnObjectOrAnArrayOfFourAndAreCutToTheirFirst120Characters) {
  // 119 letters, then ñ and é of two bytes each, so the limit falls just after the ñ. The result
  // has 120 characters but 121 bytes; a cut at 120 bytes would split the ñ.
  const std::string largo = std::string(119, 'a') + "ñé" + std::string(50, 'b');
  auto r =
      llamar({{"textos", {{"titulo", "T"}, {"estado", largo}, {"abrir", "Abrir"}, {"salir", "Salir"}, {"otro", 1}}},
              {"contestando", true}});
  ASSERT_TRUE(r) << r.error();
  // Success carries a JSON null. The unknown key "otro" in the texts, with a number as its value,
  // did not cause a refusal.
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*r), nullptr);
  ASSERT_EQ(anfitrion_->menus.size(), 1u);
  EXPECT_EQ(anfitrion_->menus[0].estado, std::string(119, 'a') + "ñ");
  EXPECT_EQ(anfitrion_->menus[0].icono, anfitrion_->icono_);
  // The array form has no keys, so position decides: title, state, open, quit.
  r = llamar({{"textos", {"T2", "E2", "A2", "S2"}}, {"contestando", false}});
  ASSERT_TRUE(r);
  // With contestando false the three colour channels collapse into one grey, 76 for the red pixel
  // and 18 for (10,20,30), and the alpha falls from 255 to 114.
  const auto& m = anfitrion_->menus.back();
  EXPECT_EQ(std::tie(m.titulo, m.estado, m.abrir, m.salir), std::tie("T2", "E2", "A2", "S2"));
  // The dim icon: (255,0,0,255) → (76,76,76,114); a transparent pixel stays
  // transparent.
  EXPECT_EQ(m.icono, (escritorio::Imagen{1, 2, {76, 76, 76, 114, 18, 18, 18, 0}}));
}

TEST_F(Bandeja, MalformedTextsAreRefusedBeforeTheTrayAndAFailedTrayAnswersBandeja) {
  for (const auto& carga : std::vector<nlohmann::json>{
           {{"textos", {"a", "b", "c"}}, {"contestando", true}},
           {{"textos", {"a", "b", "c", "d", "e"}}, {"contestando", true}},
           {{"textos", {{"titulo", "T"}, {"estado", "E"}, {"abrir", "A"}}}, {"contestando", true}},
           {{"textos", {{"titulo", 1}, {"estado", "E"}, {"abrir", "A"}, {"salir", "S"}}}, {"contestando", true}},
           {{"textos", {"a", "b", "c", "d"}}, {"contestando", "si"}},
           {{"contestando", true}},
       }) {
    const auto r = llamar(carga);
    ASSERT_FALSE(r) << carga;
    // Only the start of the message is fixed here, since what follows differs with the argument at
    // fault.
    EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
  }
  EXPECT_TRUE(anfitrion_->menus.empty());
  // From here the arguments are valid and the tray itself refuses; the page gets a short code
  // instead of an argument error.
  anfitrion_->bandeja_ok = false;
  const auto r = llamar({{"textos", {"a", "b", "c", "d"}}, {"contestando", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "bandeja");
}

TEST(Candado, OnlyALockHeldElsewhereMeansAnotherInstance) {
  prueba::DirTemporal d;
  const auto dir = d.ruta() / "datos";
  // A data directory that cannot be made: not another instance.
  std::ofstream(d.ruta() / "archivo") << "x";
  // The parent is a regular file, so no folder can be made below it. The answer must be false, or
  // a disk problem would keep the program from starting at all.
  EXPECT_FALSE(escritorio::hay_otra_abierta(d.ruta() / "archivo" / "datos"));
  // Held by another process.
  int tubo[2];
  ASSERT_EQ(pipe(tubo), 0);
  // The first holder must be a separate process. The child takes the lock, reports its answer
  // through the pipe, and pauses to stay alive, because the lock lasts only as long as its holder.
  const pid_t hijo = fork();
  if (hijo == 0) {
    const bool otra = escritorio::hay_otra_abierta(dir);
    char c = otra ? '1' : '0';
    (void)!write(tubo[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  // This read blocks until the child has answered, which guarantees that the lock is taken before
  // the parent tries it.
  ASSERT_EQ(read(tubo[0], &c, 1), 1);
  EXPECT_EQ(c, '0');
  EXPECT_TRUE(escritorio::hay_otra_abierta(dir));
  EXPECT_EQ(prueba::modo(dir), 0700u);
  // SIGKILL leaves the child no chance to clean up, so the lock must go with the process. waitpid
  // makes sure it has ended before the next attempt.
  kill(hijo, SIGKILL);
  waitpid(hijo, nullptr, 0);
  // The holder is gone: this process takes it.
  EXPECT_FALSE(escritorio::hay_otra_abierta(dir));
}

TEST(Instancia, ASecondLaunchIsHandedOverToTheListeningInstance) {
  prueba::DirTemporal d;
  const auto ruta = d.ruta() / "instancia.sock";
  std::atomic<int> llegadas{0};
  auto servidor = instancia::Servidor::abrir(ruta, [&] { ++llegadas; });
  ASSERT_TRUE(servidor) << servidor.error();
  EXPECT_EQ(prueba::modo(ruta), 0600u);
  EXPECT_TRUE(instancia::entregar(ruta, 2s));
  EXPECT_TRUE(instancia::entregar(ruta, 2s));
  // Checked with no wait, so the callback must already have run by the time entregar returns true.
  EXPECT_EQ(llegadas, 2);
  // Destroys the server held inside the expected value, which must also remove its socket file.
  servidor->reset();
  EXPECT_FALSE(std::filesystem::exists(ruta));
  const auto antes = std::chrono::steady_clock::now();
  EXPECT_FALSE(instancia::entregar(ruta, 2s));
  // With nobody listening the hand-over has to give up at once, well before its limit of 2 s, or a
  // normal launch would be delayed.
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 1s);
}

TEST(Instancia, APeerOfAnotherUserIsNotHeard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  prueba::DirTemporal d;
  // The other user must be able to reach the socket through this folder; otherwise the path would
  // stop it and the uid check would go untested.
  chmod(d.ruta().c_str(), 0755);
  const auto ruta = d.ruta() / "instancia.sock";
  std::atomic<int> llegadas{0};
  auto servidor = instancia::Servidor::abrir(ruta, [&] { ++llegadas; });
  ASSERT_TRUE(servidor);
  // Even with the file opened to everyone, the peer's uid decides.
  chmod(ruta.c_str(), 0666);
  const pid_t hijo = fork();
  if (hijo == 0) {
    // The group goes first, since a process that has given up root may no longer change it. Exit
    // code 2 marks a failed switch, apart from 1 for a hand-over that was wrongly accepted.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(instancia::entregar(ruta, 2s) ? 1 : 0);
  }
  int estado = 0;
  waitpid(hijo, &estado, 0);
  EXPECT_EQ(WEXITSTATUS(estado), 0);
  // The child has its own copy of the counter after fork; this one is raised by the server in the
  // parent, so it shows whether the peer was heard.
  EXPECT_EQ(llegadas, 0);
}

}  // namespace
