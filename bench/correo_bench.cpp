// Delivering 50 notices over STARTTLS with AUTH PLAIN to a real local server (aiosmtpd), each on a connection of its
// own, with the program's own client and then with swaks sending the same messages to the same server. The second
// benchmark prints how many times longer swaks takes (swaks is a Perl process per message, so a ratio well above 1
// is expected; below 1 means the client is slower than a script).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "src/correo/entrega.h"
#include "src/correo/mensaje.h"
#include "tests/correo/pares.h"

namespace {

constexpr int MENSAJES = 50;
constexpr const char* CLAVE = "clave-de-banco";

struct Banco {
  prueba_correo::Certificados certs;
  prueba::DirTemporal salida;
  prueba_correo::Par par{prueba_correo::argumentos_aiosmtpd("starttls", certs, salida.ruta(), "dueno", CLAVE)};
  correo::Config config = prueba_correo::config_para(par.puerto(), correo::Seguridad::starttls).normalizada();
  std::string cuerpo = "Una conversación pasó a una persona.\r\nCliente: 5068000000\r\n";
  Banco() { ::setenv("SSL_CERT_FILE", certs.cert().c_str(), 1); }
};

Banco& banco() {
  static Banco b;
  return b;
}

double segundos_propios = 0;

void BM_ClientePropio(benchmark::State& state) {
  Banco& b = banco();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < MENSAJES; ++i) {
      const auto d = correo::entregar(b.config, CLAVE, "Aviso " + std::to_string(i), b.cuerpo, "");
      if (d.codigo != correo::Codigo::ok) state.SkipWithError(std::string(correo::nombre(d.codigo)).c_str());
    }
    segundos_propios = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["mensajes/s"] = benchmark::Counter(MENSAJES, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Swaks(benchmark::State& state) {
  Banco& b = banco();
  // The same bytes the client sends, as swaks' message data.
  const auto archivo = b.salida.ruta() / "mensaje.eml";
  prueba::escribir(archivo, correo::armar_mensaje(b.config, "Aviso", b.cuerpo, ""));
  const std::string orden = "swaks --silent 2 --server 127.0.0.1 --port " + std::to_string(b.par.puerto()) +
                            " --from " + b.config.remitente + " --to " + b.config.avisoA +
                            " --tls --auth PLAIN --auth-user dueno --auth-password " + CLAVE + " --data " +
                            archivo.string() + " >/dev/null 2>&1";
  double segundos = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < MENSAJES; ++i) {
      if (std::system(orden.c_str()) != 0) state.SkipWithError("swaks failed");
    }
    segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["mensajes/s"] = benchmark::Counter(MENSAJES, benchmark::Counter::kIsIterationInvariantRate);
  if (segundos_propios > 0) {
    state.counters["swaks/propio"] = segundos / segundos_propios;
    std::printf("50 messages: own client %.3f s, swaks %.3f s, swaks takes %.2f times as long\n", segundos_propios,
                segundos, segundos / segundos_propios);
  }
}

BENCHMARK(BM_ClientePropio)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swaks)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
