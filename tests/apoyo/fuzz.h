// Support for the fuzz tests: a run of fixed length from a fixed seed, and a mutator of texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace prueba {

// A fuzz run: TL_FUZZ_SEGUNDOS seconds (else `segundos`) of inputs drawn from seed TL_FUZZ_SEMILLA (else
// `semilla`), so that a failure can be run again with the seed its output names.
class CorridaFuzz {
 public:
  CorridaFuzz(long segundos, std::uint64_t semilla);
  bool sigue() const { return std::chrono::steady_clock::now() < fin_; }

  const std::uint64_t semilla;
  std::mt19937_64 azar;

 private:
  std::chrono::steady_clock::time_point fin_;
};

// Mutates texts: each call makes 1 to 5 edits, drawn at random from inserting one of `piezas`, erasing a run of
// bytes, overwriting a byte with any byte, copying a slice elsewhere, raising ASCII letters to upper case and
// appending one of `semillas` (whole or its start), then cuts the text to `largo_maximo` bytes.
class Mutador {
 public:
  Mutador(std::vector<std::string> piezas, std::vector<std::string> semillas, std::size_t largo_maximo);
  std::string operator()(std::mt19937_64& azar, std::string texto) const;

 private:
  std::vector<std::string> piezas_;
  std::vector<std::string> semillas_;
  std::size_t largo_maximo_;
};

}  // namespace prueba
