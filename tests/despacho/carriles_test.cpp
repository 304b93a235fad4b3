// Synchronous commands that may wait take turns apart from those that must be answered at once: a command held on
// the store's lease never holds up quitting, the tray or a cancellation.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/registro.h"
#include "src/marco/escritorio.h"
#include "src/nucleo/db.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using prueba::PLAZO;

// The window, as far as quitting and the tray go.
class VentanaCarriles final : public escritorio::Anfitrion {
 public:
  void mostrar() override {}
  void esconder() override {}
  void emitir(std::string_view, const json&) override {}
  void salir(int codigo) override {
    std::lock_guard b(m_);
    salidas_.push_back(codigo);
  }
  bool actualizar_bandeja(const escritorio::MenuBandeja&) override { return true; }
  std::optional<escritorio::Imagen> icono() const override { return std::nullopt; }
  std::vector<int> salidas() {
    std::lock_guard b(m_);
    return salidas_;
  }

 private:
  std::mutex m_;
  std::vector<int> salidas_;
};

std::string resumen_carriles(std::future<despacho::Respuesta>& f) {
  if (f.wait_for(PLAZO) != std::future_status::ready) return "sin respuesta";
  const auto r = f.get();
  if (!r) return "fallo " + r.error();
  return "ok " + std::get<nlohmann::ordered_json>(*r).dump();
}

TEST(Carriles, QuitTheTrayAndCancellingAreAnsweredWhileASynchronousCommandWaitsOnTheStoresLease) {
  prueba::DirTemporal dir;
  auto abierto = tl_db::DbOwner::open(
      {.ruta = dir.ruta() / "dulvo.db", .clave = std::string(prueba::CLAVE_DE_PRUEBA), .espera_ms = 5000, .reloj = {}});
  ASSERT_TRUE(abierto) << abierto.error();
  std::shared_ptr<tl_db::DbOwner> owner(std::move(*abierto));
  ASSERT_TRUE(prueba::migrar(*owner));
  despacho::App app;
  app.administrar(std::make_shared<db::EstadoDb>(owner));
  auto salida = std::make_shared<escritorio::EstadoSalida>();
  app.administrar(salida);
  auto ventana = std::make_shared<VentanaCarriles>();
  app.administrar<escritorio::Anfitrion>(ventana);

  despacho::Despachador d(app, "tirsa://localhost");
  comandos::registrar(d);
  // This thread takes the lease as a program thread inside its transaction does; the waiting command can only end
  // after the lease goes, which also happens when the test stops half-way (before the dispatcher drains).
  ASSERT_TRUE(owner->execute("BEGIN IMMEDIATE", json::array()));
  struct Soltar {
    tl_db::DbOwner& db;
    ~Soltar() { (void)db.execute("ROLLBACK", json::array()); }
  } soltar{*owner};

  auto idioma = prueba::enviar(d, "dulvo_idioma_ui", {{"idioma", "fr"}});
  ASSERT_TRUE(prueba::esperar_hasta([&] { return owner->esperando() >= 1; })) << "the command never met the lease";

  auto bandeja = prueba::enviar(
      d, "dulvo_bandeja_estado",
      {{"textos", {{"titulo", "T"}, {"estado", "E"}, {"abrir", "A"}, {"salir", "S"}}}, {"contestando", true}});
  auto cancelar = prueba::enviar(d, "dulvo_salir_cancelar", json::object());
  auto sesion = prueba::enviar(d, "dulvo_motor_login_cancelar", json::object());
  auto confirmar = prueba::enviar(d, "dulvo_salir_confirmar", json::object());
  EXPECT_EQ(resumen_carriles(bandeja), "ok null");
  EXPECT_EQ(resumen_carriles(cancelar), "ok null");
  EXPECT_EQ(resumen_carriles(sesion), "ok null");
  EXPECT_EQ(resumen_carriles(confirmar), "ok null");
  EXPECT_TRUE(salida->confirmado.load());
  EXPECT_EQ(ventana->salidas(), std::vector<int>{0});

  // The waiting command was held, not refused, and goes on once the lease is let go.
  EXPECT_EQ(idioma.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(owner->execute("COMMIT", json::array()));
  EXPECT_EQ(resumen_carriles(idioma), "ok null");
  const auto fila = owner->select("SELECT idioma_ui FROM dulvo_enlace_crm", json::array());
  ASSERT_TRUE(fila && fila->size() == 1);
  EXPECT_EQ((*fila)[0]["idioma_ui"], "fr");
}

}  // namespace
