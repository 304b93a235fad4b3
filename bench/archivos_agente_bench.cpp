// Preparing an agent's files for sending: three sealed PDFs of 16 MiB (the largest the upload accepts) opened from
// "enviables", checked against their digest and sealed again into "medios", against `sha256sum` plus `cp` of the same
// three plain files, process start included, as a ratio. A temporary data directory and a fixed key; the copies are
// deleted after each round on both sides.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/hex.h"
#include "src/habilidades/archivos_agente.h"
#include "tests/apoyo/apoyo.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t TAMANO = 16u << 20;
const std::string CLAVE(64, '7');

double s_nuestro = 0;
double s_herramientas = 0;

// The three files, sealed in "enviables" and plain beside the data directory.
struct Mundo {
  prueba::HogarTemporal hogar;
  std::vector<archivos_agente::ArchivoAgente> archivos;
  std::vector<std::string> planos;

  Mundo() {
    std::mt19937_64 azar(16);
    for (int i = 1; i <= 3; ++i) {
      std::string bytes = "%PDF-1.7\n";
      bytes.resize(TAMANO);
      for (std::size_t k = 9; k + 8 <= bytes.size(); k += 8) {
        const std::uint64_t v = azar();
        std::memcpy(bytes.data() + k, &v, 8);
      }
      const std::string id = "f" + std::to_string(i);
      const auto ruta = archivos::guardar_con("enviables", id + ".pdf", bytes, CLAVE);
      if (!ruta) throw std::runtime_error(ruta.error());
      archivos.push_back(
          {id, "Lista " + id, "", *ruta, "application/pdf", static_cast<std::int64_t>(TAMANO), hex::sha256(bytes)});
      const std::string plano = (hogar.hogar() / (id + ".pdf")).string();
      std::ofstream(plano, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      planos.push_back(plano);
    }
  }
};

Mundo& mundo() {
  static Mundo m;
  return m;
}

void BM_PrepararTresPdf(benchmark::State& state) {
  Mundo& m = mundo();
  archivos_agente::DiscoReal disco([] { return std::expected<std::string, std::string>(CLAVE); });
  std::int64_t rondas = 0;
  double segundos = 0;
  for (auto _ : state) {
    const auto inicio = std::chrono::steady_clock::now();
    const auto copias = archivos_agente::preparar(disco, m.archivos);
    segundos += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    if (copias.size() != 3) state.SkipWithError("a file did not go");
    state.PauseTiming();
    archivos_agente::descartar_sobrantes(disco, copias, {});
    state.ResumeTiming();
    ++rondas;
  }
  state.SetBytesProcessed(rondas * 3 * static_cast<std::int64_t>(TAMANO));
  s_nuestro = segundos / static_cast<double>(rondas);
}
BENCHMARK(BM_PrepararTresPdf)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_Sha256sumYCp(benchmark::State& state) {
  Mundo& m = mundo();
  const fs::path destino = m.hogar.hogar() / "copias";
  fs::create_directories(destino);
  std::int64_t rondas = 0;
  double segundos = 0;
  for (auto _ : state) {
    const auto inicio = std::chrono::steady_clock::now();
    for (const std::string& p : m.planos) {
      if (prueba::correr({"/usr/bin/sha256sum", p}).codigo != 0 ||
          prueba::correr({"/bin/cp", p, (destino / fs::path(p).filename()).string()}).codigo != 0) {
        state.SkipWithError("sha256sum or cp failed");
      }
    }
    segundos += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    state.PauseTiming();
    for (const auto& e : fs::directory_iterator(destino)) fs::remove(e.path());
    state.ResumeTiming();
    ++rondas;
  }
  state.SetBytesProcessed(rondas * 3 * static_cast<std::int64_t>(TAMANO));
  s_herramientas = segundos / static_cast<double>(rondas);
}
BENCHMARK(BM_Sha256sumYCp)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// Printed once both sides ran.
struct Cociente {
  ~Cociente() {
    if (s_nuestro > 0 && s_herramientas > 0)
      std::printf(
          "preparar %.1f ms, sha256sum+cp %.1f ms por tres PDF de 16 MiB, cociente preparar/herramientas %.2f\n",
          s_nuestro * 1e3, s_herramientas * 1e3, s_nuestro / s_herramientas);
  }
} cociente;

}  // namespace
