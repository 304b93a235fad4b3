// The expansion budget of one PDF document: every byte that decompression, font maps and page images add to what
// the file itself holds is charged here, and so is the text that its strings produce, so that a small file cannot grow
// without measure in memory.
#pragma once

#include <cstdint>

namespace pdf {

inline constexpr std::uint64_t PRESUPUESTO = 134217728;
// The text, in UTF-8 bytes, that the strings of one document may produce: a font map can make one code stand for
// any text, so a few bytes of content could otherwise make gigabytes of it.
inline constexpr std::uint64_t PRESUPUESTO_TEXTO = 33554432;
// The longest text, in UTF-8 bytes, that one code of a font map may stand for; real maps give a ligature a few
// characters.
inline constexpr std::uint64_t MAXIMO_ENTRADA_MAPA = 1024;

class Presupuesto {
 public:
  // Charges `bytes` when they fit in what remains; otherwise charges nothing and the budget stays spent for good.
  bool cargar(std::uint64_t bytes) { return tomar(restante_, bytes, PRESUPUESTO); }
  // Charges text that the strings produced, against its own limit.
  bool cargar_texto(std::uint64_t bytes) { return tomar(texto_, bytes, PRESUPUESTO_TEXTO); }
  // Spends the text budget at once: a font map entry too long to be real.
  void agotar_texto() { tomar(texto_, PRESUPUESTO_TEXTO + 1, PRESUPUESTO_TEXTO); }
  bool agotado() const { return limite_ != 0; }
  std::uint64_t restante() const { return restante_; }
  // The limit that was passed, for the failure; 0 while none was.
  std::uint64_t limite() const { return limite_; }

 private:
  bool tomar(std::uint64_t& queda, std::uint64_t n, std::uint64_t limite) {
    if (limite_ != 0 || n > queda) {
      if (limite_ == 0) limite_ = limite;
      return false;
    }
    queda -= n;
    return true;
  }

  std::uint64_t restante_ = PRESUPUESTO;
  std::uint64_t texto_ = PRESUPUESTO_TEXTO;
  std::uint64_t limite_ = 0;
};

}  // namespace pdf
