/*
 * Draws repeatable random inputs for timed fuzz tests. The run object holds the seed, the
 * generator and the deadline; the mutator holds only its lists and size limit and borrows the
 * caller's generator. Each draw advances that generator, so a replay must make the same calls in
 * the same order.
 */
#include "tests/apoyo/fuzz.h"

#include <algorithm>
#include <utility>

#include "tests/apoyo/apoyo.h"

namespace prueba {

// Members initialise in declaration order, so the seed is settled before the generator takes it;
// the time limit counts from construction.
CorridaFuzz::CorridaFuzz(long segundos, std::uint64_t semilla_por_defecto)
    : semilla(static_cast<std::uint64_t>(numero_de_entorno("TL_FUZZ_SEMILLA", static_cast<long>(semilla_por_defecto)))),
      azar(semilla),
      fin_(std::chrono::steady_clock::now() + std::chrono::seconds(numero_de_entorno("TL_FUZZ_SEGUNDOS", segundos))) {}

Mutador::Mutador(std::vector<std::string> piezas, std::vector<std::string> semillas, std::size_t largo_maximo)
    : piezas_(std::move(piezas)), semillas_(std::move(semillas)), largo_maximo_(largo_maximo) {}

// Both lists must be non-empty, since their sizes serve as divisors.
std::string Mutador::operator()(std::mt19937_64& azar, std::string s) const {
  // A position or length from 0 to n, both ends included.
  auto hasta = [&](std::size_t n) { return static_cast<std::size_t>(azar() % (n + 1)); };
  const int veces = 1 + static_cast<int>(azar() % 5);
  for (int k = 0; k < veces; ++k) {
    switch (azar() % 7) {
      case 0:
      case 1:
        s.insert(hasta(s.size()), piezas_[azar() % piezas_.size()]);
        break;
      case 2:
        if (!s.empty()) {
          const std::size_t i = hasta(s.size() - 1);
          // Erases 1 to 8 bytes without passing the end: with 10 bytes and i = 8 the minimum is 1,
          // so 1 or 2 go.
          s.erase(i, 1 + hasta(std::min<std::size_t>(7, s.size() - i - 1)));
        }
        break;
      case 3:
        if (!s.empty()) s[hasta(s.size() - 1)] = static_cast<char>(azar() % 256);
        break;
      case 4:
        if (!s.empty()) {
          const std::size_t i = hasta(s.size() - 1);
          s.insert(hasta(s.size()), s.substr(i, 1 + hasta(std::min<std::size_t>(11, s.size() - i - 1))));
        }
        break;
      case 5:
        for (char& c : s) {
          if (azar() % 3 == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        break;
      default: {
        const std::string& semilla = semillas_[azar() % semillas_.size()];
        s += azar() % 2 ? semilla : semilla.substr(0, hasta(std::min<std::size_t>(40, semilla.size())));
      }
    }
  }
  if (s.size() > largo_maximo_) s.resize(largo_maximo_);
  return s;
}

}  // namespace prueba
