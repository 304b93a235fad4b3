/*
 * Checks the command table on its own and against a dispatcher filled from it. The first tests
 * read only the table: names, modes and fallback texts. The third registers the commands, compares
 * what the dispatcher holds with the table rows, and sends a message for each row left
 * unregistered. The last binds names by hand to see which calls throw.
 */
#include "src/nucleo/comandos.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/registro.h"
#include "src/nucleo/bitacora.h"

namespace {

using despacho::Modo;

TEST(Comandos, TheTableHoldsEightyOneDistinctNamesInTheirModes) {
  std::set<std::string_view> nombres;
  int sincronos = 0;
  for (const auto& c : comandos::TABLA) {
    SCOPED_TRACE(c.nombre);
    EXPECT_TRUE(nombres.insert(c.nombre).second) << "twice";
    EXPECT_TRUE(c.nombre.starts_with("dulvo_") || c.nombre == "runtime_info" || c.nombre == "ui_ready");
    // Addresses are compared, so the lookup has to return this very row and not an equal one
    // elsewhere.
    EXPECT_EQ(comandos::buscar(c.nombre), &c);
    if (c.modo == Modo::Sincrono) ++sincronos;
  }
  EXPECT_EQ(nombres.size(), 81u);
  EXPECT_EQ(sincronos, 39);
  // The blank at the end makes it another name: the lookup must not trim.
  EXPECT_EQ(comandos::buscar("dulvo_db_select "), nullptr);
}

TEST(Comandos, EveryAsynchronousCommandWithBlockingWorkHasAUsableFallback) {
  for (const auto& c : comandos::TABLA) {
    SCOPED_TRACE(c.nombre);
    const bool sin_trabajo_bloqueante = c.modo == Modo::Sincrono || c.nombre == "dulvo_motor_iniciar_sesion";
    ASSERT_EQ(c.reserva.has_value(), !sin_trabajo_bloqueante);
    if (!c.reserva) continue;
    if (c.reserva->es_fallo) {
      EXPECT_FALSE(c.reserva->texto.empty());
    } else {
      // Checked before parsing, because parse throws on invalid text and would end the test there.
      ASSERT_TRUE(nlohmann::ordered_json::accept(c.reserva->texto));
      // The reply keeps the order written here, which must be the ascending one of every other answer.
      EXPECT_EQ(nlohmann::ordered_json::parse(c.reserva->texto).dump(), nlohmann::json::parse(c.reserva->texto).dump());
    }
  }
}

TEST(Comandos, RegisteredCommandsFollowTheTableAndTheOthersAreNotFound) {
  despacho::App app;
  despacho::Despachador d(app, "tirsa://localhost");
  comandos::registrar(d);
  std::set<std::string> registrados;
  for (const auto& r : d.registrados()) {
    SCOPED_TRACE(r.nombre);
    const auto* fila = comandos::buscar(r.nombre);
    ASSERT_NE(fila, nullptr) << "registered outside the table";
    EXPECT_EQ(r.modo, fila->modo);
    EXPECT_EQ(r.reserva, fila->reserva);
    EXPECT_EQ(r.carril, fila->carril);
    registrados.insert(r.nombre);
  }
  // Unregistered commands must not pretend: the interface hears they do not exist.
  for (const auto& c : comandos::TABLA) {
    const std::string nombre(c.nombre);
    if (registrados.contains(nombre)) continue;
    std::promise<despacho::Respuesta> respuesta;
    // The promise is held by reference, so the wait below must finish before this loop turn ends.
    d.entregar({nombre, nlohmann::json::object(), {"main", "tirsa://localhost", true}, [&](despacho::Respuesta r) {
                  respuesta.set_value(std::move(r));
                }});
    const auto r = respuesta.get_future().get();  // answered before entregar returns
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Command " + nombre + " not found");
  }
}

TEST(Comandos, BindingOutsideTheTableOrTwiceIsAProgrammingError) {
  despacho::App app;
  despacho::Despachador d(app, "tirsa://localhost");
  // One handler serves all three calls, so only the name can make a call throw.
  auto nada = despacho::manejador([] {});
  EXPECT_THROW(comandos::enlazar(d, "dulvo_inventado", nada), bitacora::Panico);
  comandos::enlazar(d, "ui_ready", nada);
  EXPECT_THROW(comandos::enlazar(d, "ui_ready", nada), bitacora::Panico);
}

}  // namespace
