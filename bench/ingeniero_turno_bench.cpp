// An engineer turn's way from the command's payload to the start of the engine run, with one attachment of 10 MB
// sent as the interface sends it, a JSON array of integers: reading the payload, the attachment record, its checks,
// its text and its images. The peer parses the same JSON text bare with nlohmann; the ratio of the two times is the
// cost the turn adds to reading its payload.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/json_puente.h"
#include "src/ingeniero/ingeniero_turno.h"
#include "src/ingeniero/registros.h"

namespace {

constexpr std::size_t BYTES = 10'000'000;

// A plain text of BYTES bytes: short lines of words, so that the reader has lines and words to normalise.
const std::string& carga() {
  static const std::string texto = [] {
    std::string bytes;
    const std::string linea = "Envío a Quilmes: 500 pesos, martes y jueves.\n";
    while (bytes.size() + linea.size() <= BYTES) bytes += linea;
    bytes.append(BYTES - bytes.size(), 'x');
    nlohmann::json a = nlohmann::json::array();
    for (unsigned char c : bytes) a.push_back(static_cast<unsigned>(c));
    return nlohmann::json{
        {"agenteId", "ag"},
        {"reclamo", "¿Cuánto sale el envío?"},
        {"conversacion", nlohmann::json::array()},
        {"historial", nlohmann::json::array()},
        {"solicitudId", "banco"},
        {"adjuntos",
         nlohmann::json::array({{{"nombre", "tarifas.txt"}, {"mime", "text/plain"}, {"bytes", std::move(a)}}})}}
        .dump();
  }();
  return texto;
}

void BM_preguntar_hasta_el_motor(benchmark::State& estado) {
  const std::string& texto = carga();
  const auto extraer = ingeniero_turno::extraer_con_ocr();
  for (auto _ : estado) {
    auto lectura = json_puente::leer(texto);
    if (!lectura || lectura->rechazo) {
      estado.SkipWithError("la carga no se leyó");
      return;
    }
    auto adjuntos = registros::leer_lista<ingeniero_turno::AdjuntoIngeniero>(lectura->valor["adjuntos"]);
    if (!adjuntos || !ingeniero_turno::revisar_adjuntos(*adjuntos)) {
      estado.SkipWithError("el adjunto no pasó");
      return;
    }
    auto textos = ingeniero_turno::textos_de_adjuntos(*adjuntos, extraer);
    if (!textos) {
      estado.SkipWithError(textos.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(ingeniero_turno::imagenes_de(*adjuntos));
    benchmark::DoNotOptimize(textos);
  }
  estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations() * texto.size()));
}
BENCHMARK(BM_preguntar_hasta_el_motor)->Unit(benchmark::kMillisecond);

void BM_parse_crudo_de_nlohmann(benchmark::State& estado) {
  const std::string& texto = carga();
  for (auto _ : estado) benchmark::DoNotOptimize(nlohmann::json::parse(texto));
  estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations() * texto.size()));
}
BENCHMARK(BM_parse_crudo_de_nlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
