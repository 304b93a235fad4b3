#include "src/motor/contencion.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace cli::contencion {

std::atomic<std::uint64_t> SERIE{0};

namespace {

using Reloj = std::chrono::steady_clock;

constexpr auto PLAZO = std::chrono::milliseconds(400);
constexpr auto ENTRE_PASADAS = std::chrono::milliseconds(50);

bool considerado(std::uint32_t pid) { return pid > 1; }

// Walks down from every member, asking the table for each one's children: the cost follows the size of the tree,
// not the number of processes on the machine.
void censar_en(Censo& censo, plataforma::TablaProcesos& tabla) {
  std::vector<std::uint32_t> pila;
  for (const auto& [pid, inicio] : censo) pila.push_back(pid);
  while (!pila.empty()) {
    const std::uint32_t pid = pila.back();
    pila.pop_back();
    for (const auto& hijo : tabla.hijos(pid)) {
      if (!considerado(hijo.pid) || !hijo.vivo) continue;
      if (censo.emplace(hijo.pid, hijo.inicio).second) pila.push_back(hijo.pid);
    }
  }
}

std::vector<std::uint32_t> mismos(const Censo& censo, plataforma::TablaProcesos& tabla) {
  std::vector<std::uint32_t> vivos;
  for (const auto& [pid, inicio] : censo) {
    if (tabla.inicio_si_vivo(pid) == inicio) vivos.push_back(pid);
  }
  return vivos;
}

}  // namespace

void censar_arbol(Censo& censo, plataforma::TablaProcesos& tabla) { censar_en(censo, tabla); }

void buscar_etiqueta(Censo& censo, std::string_view etiqueta, const std::vector<std::uint32_t>& ids,
                     plataforma::TablaProcesos& tabla) {
  if (etiqueta.empty()) return;
  // This process never carries the tags of its own runs, and must never be a target.
  const auto propio = static_cast<std::uint32_t>(::getpid());
  for (const auto pid : ids) {
    if (!considerado(pid) || pid == propio || censo.contains(pid)) continue;
    // The runner puts the tag in the environment, and a process carries it only by inheriting it there: the
    // environment is all that is read, once, and only a process that holds the tag is looked at further.
    auto entorno = tabla.entorno(pid);
    if (!entorno || entorno->find(etiqueta) == std::string::npos) continue;
    if (auto inicio = tabla.inicio_si_vivo(pid)) censo.emplace(pid, *inicio);
  }
}

std::vector<std::uint32_t> contener(std::uint32_t hijo, std::string_view etiqueta, bool hijo_propio,
                                    plataforma::TablaProcesos& tabla) {
  Censo censo;
  const bool propio = hijo_propio && considerado(hijo);
  if (propio) {
    if (auto inicio = tabla.inicio_si_vivo(hijo)) censo.emplace(hijo, *inicio);
  }
  censar_arbol(censo, tabla);
  if (propio) tabla.matar_grupo(hijo);
  const auto limite = Reloj::now() + PLAZO;

  std::vector<std::uint32_t> sobrevivientes;
  for (;;) {
    censar_en(censo, tabla);
    buscar_etiqueta(censo, etiqueta, tabla.ids(), tabla);
    sobrevivientes = mismos(censo, tabla);
    if (sobrevivientes.empty()) return {};
    for (const auto pid : sobrevivientes) {
      // The group kill reaches the survivor's own group when it leads one; its pid cannot name another group.
      tabla.matar_grupo(pid);
      tabla.matar(pid);
    }
    if (Reloj::now() >= limite) break;
    std::this_thread::sleep_for(ENTRE_PASADAS);
  }
  std::vector<std::uint32_t> fugados;
  for (const auto pid : sobrevivientes) {
    if (tabla.inicio_si_vivo(pid) == censo.at(pid)) fugados.push_back(pid);
  }
  return fugados;
}

}  // namespace cli::contencion
