// Sealing and depositing 1,000 CRM mailbox messages, against the bare cost of putting the same bytes in place: a
// loop of open, write, fsync, close and rename of already sealed files. The ratio of the two is the price of the
// sealing and the mailbox's checks.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/crm/enlace.h"
#include "src/crm/enlace_sobre.h"
#include "tests/apoyo/apoyo.h"

namespace {

constexpr int MENSAJES = 1000;
const std::string LLAVE_BANCO(64, 'a');

enlace::Mensaje mensaje_del_banco(int i) {
  return {static_cast<std::uint64_t>(i + 1),
          "oportunidad",
          {{"id", "op-" + std::to_string(i)},
           {"motivo", "compra"},
           {"resumen", std::string(400, 'r')},
           {"productos", {"torta de chocolate", "alfajores"}}},
          "1767225600"};
}

void BM_sellar_y_depositar_mil(benchmark::State& estado) {
  for (auto _ : estado) {
    prueba::DirTemporal dir;
    const enlace::Buzon buzon{dir.ruta() / "buzon", false};
    for (int i = 0; i < MENSAJES; ++i) {
      auto r = buzon.depositar(LLAVE_BANCO, mensaje_del_banco(i), static_cast<std::uint64_t>(i + 1));
      if (!r) estado.SkipWithError(r.error().c_str());
    }
  }
  estado.SetItemsProcessed(estado.iterations() * MENSAJES);
}
BENCHMARK(BM_sellar_y_depositar_mil)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: the same sealed bytes, made beforehand, written with the plain system calls.
void BM_write_fsync_rename_crudo_mil(benchmark::State& estado) {
  std::vector<std::pair<std::string, std::string>> archivos;
  for (int i = 0; i < MENSAJES; ++i) {
    const auto m = mensaje_del_banco(i);
    archivos.emplace_back(enlace::nombre_numerado(m.seq, m.tipo),
                          enlace::cerrar(LLAVE_BANCO, false, m, static_cast<std::uint64_t>(i + 1)).value());
  }
  for (auto _ : estado) {
    prueba::DirTemporal dir;
    for (const auto& [nombre, bytes] : archivos) {
      const auto temporal = dir.ruta() / (".tmp-" + nombre);
      const int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
        estado.SkipWithError("write");
      ::close(fd);
      ::rename(temporal.c_str(), (dir.ruta() / nombre).c_str());
    }
  }
  estado.SetItemsProcessed(estado.iterations() * MENSAJES);
}
BENCHMARK(BM_write_fsync_rename_crudo_mil)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
