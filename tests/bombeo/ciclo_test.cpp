// The application's pump cycle on a real store and the real channel script, with the journal drain, the landing
// pass and the inbox sweep scripted where the test needs their answers; the backlog rescue; the drain step; and the
// live poll's own decisions over a scripted journal.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "src/canal/sello.h"
#include "tests/bombeo/mundo_bombeo.h"

namespace {

using namespace prueba_bombeo;
using bombeo::Vuelta;

class Ciclo : public MundoBombeo {
 protected:
  void SetUp() override {
    MundoBombeo::SetUp();
    sin_path_ = std::make_unique<prueba::Entorno>("PATH", hogar_.hogar().string());
  }
  // The subsystems answer as the test says; each call is recorded.
  void guionar(bombeo::Bombeo& b) {
    b.oficios.drenar = [this](tl_db::DbOwner&, persistencia::Diario&, std::string_view agente, std::string_view,
                              aviso::Avisador&, medio::Bandeja&) -> std::expected<persistencia::Drenado, std::string> {
      llamadas_.push_back("drenar " + std::string(agente));
      return drenado_;
    };
    b.oficios.aterrizar = [this](tl_db::DbOwner&, std::string_view agente, std::string_view,
                                 aviso::Avisador&) -> std::expected<aterrizaje::Resumen, std::string> {
      llamadas_.push_back("aterrizar " + std::string(agente));
      return resumen_;
    };
    b.oficios.barrer = [this](tl_db::DbOwner&, std::string_view agente, std::string_view, bool con_edad, std::uint64_t,
                              bool podar, std::uint64_t) -> std::expected<barrido::Informe, std::string> {
      llamadas_.push_back("barrer " + std::string(agente) + (con_edad ? " con_edad" : "") + (podar ? " podar" : ""));
      if (agente == barrido_fallido_) return std::unexpected(std::string("barrido roto"));
      return barrido::Informe{};
    };
  }

  std::unique_ptr<prueba::Entorno> sin_path_;  // no engine program to find: the probe stays quick
  std::vector<std::string> llamadas_;
  std::expected<persistencia::Drenado, std::string> drenado_ = persistencia::Drenado{};
  std::expected<aterrizaje::Resumen, std::string> resumen_ = aterrizaje::Resumen{};
  std::string barrido_fallido_;
};

TEST_F(Ciclo, SinCanalVinculadoTerminaAntesDeArrancarNada) {
  mundo::agente(db(), "A");
  auto b = bombeo(script());
  guionar(*b);
  bombeo::TrabajoDeLaApp t(*b, app_, avisador_);
  const Vuelta v = t.vuelta();
  EXPECT_EQ(v.tipo, Vuelta::Tipo::SinDiario);
  EXPECT_EQ(v.texto, "sin canal vinculado");
  EXPECT_EQ(b->canal().generacion(), 0u);
  EXPECT_FALSE(b->barrido_inicial_hecho.load());
  EXPECT_TRUE(llamadas_.empty());
}

TEST_F(Ciclo, SinEstadoDeBase) {
  despacho::App sin_base;
  auto b = bombeo(script());
  bombeo::TrabajoDeLaApp t(*b, sin_base, avisador_);
  const Vuelta v = t.vuelta();
  EXPECT_EQ(v.tipo, Vuelta::Tipo::SinDiario);
  EXPECT_EQ(v.texto, "sin estado de base");
}

TEST_F(Ciclo, UnHijoQueNoArrancaTerminaTrasElBarridoYElSondeo) {
  vinculado();
  auto b = bombeo(carpeta_ / "no-existe.mjs");
  guionar(*b);
  bombeo::TrabajoDeLaApp t(*b, app_, avisador_);
  const Vuelta v = t.vuelta();
  EXPECT_EQ(v.tipo, Vuelta::Tipo::SinDiario);
  EXPECT_TRUE(v.texto.starts_with("canal: ")) << v.texto;
  EXPECT_EQ(llamadas_, std::vector<std::string>{"barrer A"});  // the start-up sweep: no age limit, no pruning
  EXPECT_TRUE(b->barrido_inicial_hecho.load());
  EXPECT_EQ(b->cuenta_sondeo.load(), 0u);  // the probe ran
  EXPECT_TRUE(b->backlog_rescatado.load());
  const auto marca = json::parse(leer(hogar_.datos() / "e3l_barrido.json"));
  EXPECT_EQ(marca.dump(), json({{"abandonados", 0},
                                {"fallidos", 0},
                                {"medios_conservados", 0},
                                {"pid", getpid()},
                                {"podados", 0},
                                {"rescatados", 0}})
                              .dump());
  EXPECT_TRUE(registro("barrido_arranque"));

  // The second cycle runs the first regular sweep, with the store maintenance; the probe waits its turn.
  llamadas_.clear();
  (void)t.vuelta();
  EXPECT_EQ(llamadas_, std::vector<std::string>{"barrer A con_edad podar"});
  EXPECT_EQ(b->cuenta_sondeo.load(), 1u);
  EXPECT_EQ(b->cuenta_barrido.load(), 0u);
  EXPECT_EQ(b->barridos_desde_mantenimiento.load(), 0u);
}

TEST_F(Ciclo, ElBarridoDeArranqueAnotaSusCuentasYLosReclamosLiberados) {
  vinculado();
  struct Caso {
    const char* nombre;
    std::function<std::expected<std::uint64_t, std::string>(tl_db::DbOwner&, const std::string&)> rescatar;
    const char* linea;
  };
  std::string sello_visto;
  const std::vector<Caso> casos = {
      {"cuatro liberados",
       [&](tl_db::DbOwner&, const std::string& sello) -> std::expected<std::uint64_t, std::string> {
         sello_visto = sello;
         return 4;
       },
       "evento=\"barrido_arranque\" rescatados=3 abandonados=2 claims=4"},
      {"un rescate fallido cuenta cero",
       [](tl_db::DbOwner&, const std::string&) -> std::expected<std::uint64_t, std::string> {
         return std::unexpected(std::string("rescatar: no"));
       },
       "evento=\"barrido_arranque\" rescatados=3 abandonados=2 claims=0"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove(hogar_.datos() / "e7c_bitacora.log");
    auto b = bombeo("/nada.mjs");
    b->oficios.barrer = [](tl_db::DbOwner&, std::string_view, std::string_view, bool, std::uint64_t, bool,
                           std::uint64_t) -> std::expected<barrido::Informe, std::string> {
      return barrido::Informe{3, 2, 0, 1, 0};
    };
    b->oficios.conversacion.rescatar = c.rescatar;
    ASSERT_TRUE(b->barrer(db(), "A", std::string(mundo::HORA)));
    const std::string log = bitacora();
    const auto inicio = log.find("evento=\"barrido_arranque\"");
    ASSERT_NE(inicio, std::string::npos) << log;
    EXPECT_EQ(log.substr(inicio, log.find('\n', inicio) - inicio), c.linea);
  }
  EXPECT_EQ(sello_visto, bombeo::sello());
  EXPECT_EQ(sello_visto.size(), 32u);
}

TEST_F(Ciclo, UnaVueltaCompletaConElHijoReal) {
  vinculado();
  auto b = bombeo(script());
  guionar(*b);
  bombeo::TrabajoDeLaApp t(*b, app_, avisador_);
  const Vuelta v = t.vuelta();
  EXPECT_EQ(v.tipo, Vuelta::Tipo::Completa) << v.texto;
  const auto pid = b->canal().vivo();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(b->sesion_pedida.load());
  EXPECT_EQ(b->vueltas.load(), 1u);
  EXPECT_EQ(llamadas_, (std::vector<std::string>{"barrer A", "drenar A", "aterrizar A"}));

  // A full landing batch queues the owner again; the next cycle keeps the same child.
  resumen_ = aterrizaje::Resumen{50, 0, 0, 0, 0};
  EXPECT_EQ(t.vuelta().tipo, Vuelta::Tipo::Completa);
  EXPECT_EQ(b->en_cola_de_aterrizaje(), 1u);
  EXPECT_EQ(b->canal().vivo()->pid, pid->pid);

  // A failed landing pass does not fail the cycle; the owner waits 15 s before landing again.
  resumen_ = std::unexpected(std::string("pasada rota"));
  llamadas_.clear();
  EXPECT_EQ(t.vuelta().tipo, Vuelta::Tipo::Completa);
  EXPECT_TRUE(registro("aterrizaje_pasada_falla"));
  EXPECT_FALSE(b->puede_aterrizar("A"));
  llamadas_.clear();
  EXPECT_EQ(t.vuelta().tipo, Vuelta::Tipo::Completa);
  EXPECT_EQ(llamadas_, std::vector<std::string>{"drenar A"});

  // A failed drain: the journal was not read through, the live thread stops, the backlog is looked at again.
  drenado_ = std::unexpected(std::string("diario roto"));
  ASSERT_TRUE(b->backlog_rescatado.load());
  const Vuelta fallo = t.vuelta();
  EXPECT_EQ(fallo.tipo, Vuelta::Tipo::SinDiario);
  EXPECT_EQ(fallo.texto, "diario roto");
  EXPECT_FALSE(b->backlog_rescatado.load());
}

TEST_F(Ciclo, ElAtrasoDeDosAgentesConUnBarridoFallido) {
  vinculado();
  mundo::agente(db(), "B", true);
  mundo::agente(db(), "C", true);
  fila_de_entrada("1", "B");
  fila_de_entrada("2", "C", "processing");
  fila_de_entrada("3", "A");
  auto b = bombeo("/nada.mjs");
  guionar(*b);
  barrido_fallido_ = "C";
  b->rescatar_backlog(db(), "A", std::string(mundo::HORA));
  EXPECT_FALSE(b->backlog_rescatado.load());
  EXPECT_NE(bitacora().find("nivel=AVISO"), std::string::npos);  // the event log masks this long event name
  EXPECT_EQ(b->en_cola_de_aterrizaje(), 2u);
  const auto primero = b->siguiente_aterrizaje();
  ASSERT_TRUE(primero);
  const auto segundo = b->siguiente_aterrizaje(*primero);
  ASSERT_TRUE(segundo);
  EXPECT_EQ((std::set<std::string>{*primero, *segundo}), (std::set<std::string>{"B", "C"}));

  barrido_fallido_.clear();
  b->rescatar_backlog(db(), "A", std::string(mundo::HORA));
  EXPECT_TRUE(b->backlog_rescatado.load());
  EXPECT_EQ(b->en_cola_de_aterrizaje(), 2u);
  llamadas_.clear();
  b->rescatar_backlog(db(), "A", std::string(mundo::HORA));  // done once: nothing more
  EXPECT_TRUE(llamadas_.empty());
}

TEST_F(Ciclo, ElDrenajeReparteLoDeOtrosDuenos) {
  vinculado();
  mundo::agente(db(), "B", true);
  mundo::agente(db(), "C", true);
  fila_de_entrada("1", "B");
  fila_de_entrada("2", "C", "processing");  // only pending rows come from this drain
  auto b = bombeo("/nada.mjs");
  guionar(*b);
  persistencia::Drenado d;
  d.de_otro_dueno = 1;
  d.del_numero_propio = 2;
  drenado_ = d;
  DiarioGuionado diario;
  medio::SinBandeja sin;
  ASSERT_TRUE(b->una_vuelta_con(db(), diario, "A", avisador_, sin));
  EXPECT_EQ(b->vueltas.load(), 1u);
  EXPECT_EQ(b->mensajes_propios.load(), 2u);
  EXPECT_EQ(b->en_cola_de_aterrizaje(), 1u);
  EXPECT_EQ(b->siguiente_aterrizaje(), "B");
}

TEST_F(Ciclo, UnDrenajeFallidoBorraElRescateDelAtraso) {
  vinculado();
  auto b = bombeo("/nada.mjs");  // the real drain, over a journal that cannot be read
  b->backlog_rescatado = true;
  DiarioGuionado diario;
  diario.fallo = "eventos: el canal no responde";
  diario.eventos = {evento(1)};
  medio::SinBandeja sin;
  EXPECT_FALSE(b->una_vuelta_con(db(), diario, "A", avisador_, sin));
  EXPECT_FALSE(b->backlog_rescatado.load());
  EXPECT_EQ(b->vueltas.load(), 1u);
}

// A journal whose confirmation holds the drain until the test lets it go: by then the batch is filed under the
// epochs the drain read, and nothing of it is confirmed.
struct DiarioQueRetiene : persistencia::Diario {
  std::expected<std::vector<persistencia::Registro>, std::string> pendientes() override { return eventos; }
  std::expected<void, std::string> confirmar(std::uint64_t) override {
    llego.set_value();
    if (soltar.wait_for(prueba::PLAZO) != std::future_status::ready) return std::unexpected(std::string("retenido"));
    return {};
  }
  std::vector<persistencia::Registro> eventos;
  std::promise<void> llego;  // one drain only
  std::shared_future<void> soltar;
};

json mensaje_de(const std::string& id) {
  return {{"key", {{"remoteJid", "50688887777@s.whatsapp.net"}, {"fromMe", false}, {"id", id}}},
          {"message", {{"conversation", "hola " + id}}},
          {"messageTimestamp", 1718000000}};
}

TEST_F(Ciclo, ElRelevoDeUnDuenoEnLaPapeleraEsperaAlDrenajeEnVivo) {
  vinculado();
  auto b = bombeo("/nada.mjs");  // no child: the cycle ends once it tries to start one
  b->oficios.aterrizar = [](tl_db::DbOwner&, std::string_view, std::string_view,
                            aviso::Avisador&) -> std::expected<aterrizaje::Resumen, std::string> {
    return aterrizaje::Resumen{};
  };
  b->oficios.barrer = [](tl_db::DbOwner&, std::string_view, std::string_view, bool, std::uint64_t, bool,
                         std::uint64_t) -> std::expected<barrido::Informe, std::string> { return barrido::Informe{}; };
  bombeo::TrabajoDeLaApp t(*b, app_, avisador_);
  DiarioQueRetiene diario;
  diario.eventos = {{"notify", mensaje_de("E1"), 1}, {"notify", mensaje_de("E2"), 2}};
  auto llego = diario.llego.get_future();
  std::promise<void> soltar;
  diario.soltar = soltar.get_future().share();

  // The live thread drains the batch under A, its owner, and is held before confirming it.
  auto vivo = std::async(std::launch::async, [&] {
    return t.en_vivo_con(diario, []() -> std::expected<bool, std::string> { return true; });
  });
  ASSERT_EQ(llego.wait_for(prueba::PLAZO), std::future_status::ready);
  // Meanwhile A goes to the bin and B is asked for; the pump's next cycle looks the owner up.
  mundo::a_la_papelera(db(), "A");
  mundo::agente(db(), "B");
  mundo::pedir_relevo(db(), "B");
  auto ciclo = std::async(std::launch::async, [&] { return t.vuelta(); });
  // The cycle waits for the landing lock: at its owner lookup, or, with the takeover already done, at the backlog
  // rescue that follows.
  EXPECT_TRUE(prueba::esperar_hasta([&] { return b->aterrizaje.esperando() == 1; }));
  soltar.set_value();
  const auto en_vivo = vivo.get();
  EXPECT_TRUE(en_vivo) << en_vivo.error();
  const Vuelta v = ciclo.get();
  EXPECT_EQ(v.tipo, Vuelta::Tipo::SinDiario);
  EXPECT_TRUE(v.texto.starts_with("canal: ")) << v.texto;

  // B took over, and A's epoch ends after the events filed under A.
  EXPECT_EQ(mundo::leer(db(), "SELECT agente_id FROM dulvo_canal").front()["agente_id"], "B");
  EXPECT_EQ(
      mundo::leer(db(), "SELECT agente_id, provider_event_id FROM dulvo_inbox ORDER BY provider_event_id"),
      json::parse(R"([{"agente_id": "A", "provider_event_id": "E1"}, {"agente_id": "A", "provider_event_id": "E2"}])"));
  EXPECT_EQ(mundo::leer(db(), "SELECT agente_id, seq_hasta, estado FROM dulvo_canal_epoca ORDER BY epoca"),
            json::parse(R"([{"agente_id": "A", "estado": "cerrada", "seq_hasta": 2},
                            {"agente_id": "B", "estado": "abierta", "seq_hasta": null}])"));
}

// The live poll's decisions.
class EnVivo : public Ciclo {
 protected:
  void SetUp() override {
    Ciclo::SetUp();
    vinculado();
    b_ = bombeo("/nada.mjs");
    guionar(*b_);
    t_ = std::make_unique<bombeo::TrabajoDeLaApp>(*b_, app_, avisador_);
  }
  std::expected<void, std::string> sondear() {
    return t_->en_vivo_con(diario_, [this]() -> std::expected<bool, std::string> {
      ++esperas_;
      return hay_;
    });
  }

  std::unique_ptr<bombeo::Bombeo> b_;
  std::unique_ptr<bombeo::TrabajoDeLaApp> t_;
  DiarioGuionado diario_;
  std::expected<bool, std::string> hay_ = true;
  int esperas_ = 0;
};

TEST_F(EnVivo, SinEventosTerminaTrasLaEsperaLarga) {
  hay_ = false;
  EXPECT_TRUE(sondear());
  EXPECT_EQ(esperas_, 1);
  EXPECT_EQ(diario_.lecturas, 0);
  hay_ = true;  // the child said yes, but nothing is there by the time it is read
  EXPECT_TRUE(sondear());
  EXPECT_EQ(diario_.lecturas, 1);
  EXPECT_TRUE(llamadas_.empty());
}

TEST_F(EnVivo, LosFallosDeLaEsperaYDelDiarioSeDevuelven) {
  hay_ = std::unexpected(std::string("esperar_eventos: el canal no responde"));
  EXPECT_EQ(sondear(), std::unexpected(std::string("esperar_eventos: el canal no responde")));
  hay_ = true;
  diario_.fallo = "eventos: x";
  EXPECT_EQ(sondear(), std::unexpected(std::string("eventos: x")));
}

TEST_F(EnVivo, ConAgentesEnColaNoHayEsperaLarga) {
  b_->recuperar_aterrizaje("B");
  EXPECT_TRUE(sondear());
  EXPECT_EQ(esperas_, 0);
  EXPECT_EQ(llamadas_, std::vector<std::string>{"aterrizar B"});
}

TEST_F(EnVivo, SinBandejaNoDrena) {
  b_->oficios.bandeja = [](canal::Canal&) { return std::unique_ptr<medio::BandejaDelCanal>(); };
  diario_.eventos = {evento(7)};
  EXPECT_EQ(sondear(), std::unexpected(std::string("sin bandeja para la entrada en vivo")));
  EXPECT_TRUE(llamadas_.empty());
}

TEST_F(EnVivo, UnDiarioSinAvanceLoDejaALaVueltaNormal) {
  diario_.eventos = {evento(7), evento(8)};
  EXPECT_EQ(sondear(), std::unexpected(std::string("diario sin avance: lo reintenta la vuelta normal")));
  EXPECT_EQ(llamadas_, std::vector<std::string>{"drenar A"});
  persistencia::Drenado d;
  d.hasta = 6;
  drenado_ = d;
  EXPECT_EQ(sondear(), std::unexpected(std::string("diario sin avance: lo reintenta la vuelta normal")));
}

TEST_F(EnVivo, DrenaYAterrizaAlDuenoYAOtroAgente) {
  b_->recuperar_aterrizaje("A");
  b_->recuperar_aterrizaje("B");
  b_->recuperar_aterrizaje("C");
  diario_.eventos = {evento(7)};
  persistencia::Drenado d;
  d.hasta = 7;
  drenado_ = d;
  EXPECT_TRUE(sondear());
  EXPECT_EQ(llamadas_, (std::vector<std::string>{"drenar A", "aterrizar A", "aterrizar B"}));
  EXPECT_EQ(esperas_, 0);  // agents were queued

  // A failed pass is not a failure of the poll: the agent waits 15 s.
  llamadas_.clear();
  resumen_ = std::unexpected(std::string("pasada rota"));
  diario_.eventos.clear();
  EXPECT_TRUE(sondear());
  EXPECT_EQ(llamadas_, std::vector<std::string>{"aterrizar C"});
  EXPECT_FALSE(b_->puede_aterrizar("C"));
  EXPECT_TRUE(registro("aterrizaje_pasada_falla"));
}

TEST_F(EnVivo, UnDuenoEnEsperaNoAterrizaPeroSeDrena) {
  b_->postergar_aterrizaje("A");
  diario_.eventos = {evento(3)};
  persistencia::Drenado d;
  d.hasta = 3;
  drenado_ = d;
  EXPECT_TRUE(sondear());
  EXPECT_EQ(llamadas_, std::vector<std::string>{"drenar A"});
}

}  // namespace
