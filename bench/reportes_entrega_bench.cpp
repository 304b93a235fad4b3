// Delivering one report (HTML with its Markdown alternative) to 10 addresses over STARTTLS with AUTH PLAIN to a real
// local server (aiosmtpd), with the reports' own delivery and then with swaks sending the same HTML message 10 times
// to the same server. The second benchmark prints how many times longer swaks takes (a Perl process per message, so a
// ratio above 1 is expected; below 1 means the delivery is slower than a script).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "src/asistentes/entrega.h"
#include "src/asistentes/presentacion.h"
#include "src/correo/cuenta.h"
#include "src/correo/mensaje.h"
#include "tests/apoyo/esquema.h"
#include "tests/correo/pares.h"

namespace {

constexpr int DESTINOS = 10;
constexpr const char* CLAVE = "clave-de-banco";
constexpr std::string_view MAESTRA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Members are built in declaration order, and the order matters: the server takes the certificates
// and the output directory, and the account settings take the port of the running server.
// Destruction runs in reverse, so the server object goes before the directory and certificates it
// was given.
struct Banco {
  prueba_correo::Certificados certs;
  prueba::DirTemporal salida;
  prueba_correo::Par par{prueba_correo::argumentos_aiosmtpd("starttls", certs, salida.ruta(), "dueno", CLAVE)};
  correo::Config config = prueba_correo::config_para(par.puerto(), correo::Seguridad::starttls).normalizada();
  prueba::StoreTemporal store;
  reportes::Skill skill;
  reportes::Reporte reporte{
      "## Resumen\n\nVendimos **mucho**.\n\n| Día | Pedidos |\n|---|---|\n| lunes | 3 |\n"
      "| martes | 9 |\n| miércoles | 4 |",
      0};
  // OpenSSL reads SSL_CERT_FILE for its default trust store, so it is set here, before any
  // delivery opens a TLS connection to the local server.
  Banco() {
    ::setenv("SSL_CERT_FILE", certs.cert().c_str(), 1);
    if (!correo::guardar(store.db(), config, CLAVE, MAESTRA)) std::abort();
    skill.id = "r";
    skill.nombre = "Ventas";
    skill.zona_iana = "America/Costa_Rica";
    std::string lista = "[";
    // Builds a JSON array as text: the first entry opens without a comma and each later one brings
    // its own, giving d0 to d9.
    for (int i = 0; i < DESTINOS; ++i) lista += (i ? ",\"d" : "\"d") + std::to_string(i) + "@negocio.test\"";
    skill.destino_email = lista + "]";
    // An empty JSON array, so the skill names no WhatsApp destination beside the ten mail ones.
    skill.destino_whatsapp = "[]";
  }
};

Banco& banco() {
  // Built on the first call and then shared, so both benchmarks talk to the same server process.
  static Banco b;
  return b;
}

// Carries the delivery's time over to BM_Swaks; it stays 0 if that benchmark has not run.
double segundos_propios = 0;

void BM_EntregaDeReporte(benchmark::State& state) {
  Banco& b = banco();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto e = reportes::entregar_con(
        [&b] {
          // Hands back the same master key the account was saved with.
          return correo::preparar_aviso_con(b.store.db(),
                                            [] { return std::expected<std::string, std::string>(MAESTRA); });
        },
        b.store.db(), "a1", b.skill, b.reporte, {2024, 5, 1}, {2024, 5, 7}, "reporte:r:banco",
        "2024-05-08T00:00:00.000Z");
    if (e.entregado_a.size() != DESTINOS) state.SkipWithError("not every address was reached");
    // Overwritten each round, so the last iteration's time is what remains, not a mean.
    segundos_propios = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // The count is per iteration: 3 iterations in 1.5 s would show 30 / 1.5 = 20 messages per
  // second.
  state.counters["mensajes/s"] = benchmark::Counter(DESTINOS, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Swaks(benchmark::State& state) {
  Banco& b = banco();
  const std::string detalle = reportes::detalle_de(b.skill, {2024, 5, 1}, {2024, 5, 7});
  const std::string html =
      reportes::plantilla_correo("", b.skill.nombre, detalle, "2024-05-07", reportes::md_a_html(b.reporte.texto));
  const auto archivo = b.salida.ruta() / "reporte.eml";
  // The message is composed once, ahead of the loop, so the swaks time covers only the sending.
  prueba::escribir(
      archivo, correo::armar_mensaje_alterno(b.config, b.skill.nombre + " — " + detalle, b.reporte.texto, html, ""));
  double segundos = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < DESTINOS; ++i) {
      const std::string orden = "swaks --silent 2 --server 127.0.0.1 --port " + std::to_string(b.par.puerto()) +
                                " --from " + b.config.remitente + " --to d" + std::to_string(i) +
                                "@negocio.test --tls --auth PLAIN --auth-user dueno --auth-password " + CLAVE +
                                " --data " + archivo.string() + " >/dev/null 2>&1";
      // Each call waits for its process to end, so the sends go one after another; with the output
      // discarded, the exit status alone tells a failure.
      if (std::system(orden.c_str()) != 0) state.SkipWithError("swaks failed");
    }
    segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["mensajes/s"] = benchmark::Counter(DESTINOS, benchmark::Counter::kIsIterationInvariantRate);
  // Skips the ratio when a filter ran swaks alone, which would divide by zero.
  if (segundos_propios > 0) {
    state.counters["swaks/propio"] = segundos / segundos_propios;
    std::printf("one report to 10 addresses: own delivery %.3f s, swaks %.3f s, swaks takes %.2f times as long\n",
                segundos_propios, segundos, segundos / segundos_propios);
  }
}

// Registration order is run order, so the delivery must come first for the ratio to exist. Wall
// time is used because much of the work happens in other processes.
BENCHMARK(BM_EntregaDeReporte)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swaks)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
