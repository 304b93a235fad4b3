// Fuzzing of the file-request mark's separation: answers mutated from marked examples for a fixed time
// (TL_FUZZ_SEGUNDOS, default 3) from a fixed seed (TL_FUZZ_SEMILLA). The separation must not crash and must keep its
// promises on whatever the model writes.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "src/habilidades/archivos_agente.h"
#include "tests/apoyo/fuzz.h"

namespace {

// Fragments the mutator splices in, picked to sit on edges of the parser: the mark's name in three
// casings, line ends of several kinds, quotes and Unicode spaces. The dotless ı upper-cases to a
// plain I, so a name spelled with it still counts as the mark in the test below. "\xff" and
// "\xe2\x82" are not valid UTF-8 on their own, and the runs of 199 and 201 letters fall on either
// side of the 200-character limit for a name.
const std::vector<std::string> PIEZAS_ARCHIVOS = {"[",
                                                  "]",
                                                  ":",
                                                  " ",
                                                  "\t",
                                                  "\n",
                                                  "\r\n",
                                                  "\n\n\n",
                                                  "ENVIAR_ARCHIVO",
                                                  "enviar_archivo",
                                                  "EnViAr_ArChIvO",
                                                  "ı",
                                                  "«",
                                                  "»",
                                                  "\"",
                                                  "'",
                                                  "“",
                                                  "”",
                                                  "`",
                                                  "\u00a0",
                                                  "\u2028",
                                                  "\u0085",
                                                  "Á",
                                                  "ñ",
                                                  "Σ",
                                                  "İ",
                                                  "😀",
                                                  "\xff",
                                                  "\xe2\x82",
                                                  "\u0301",
                                                  "x",
                                                  "Lista",
                                                  "  ",
                                                  "[ ",
                                                  " ]",
                                                  "[ENVIAR_ARCHIVO:",
                                                  std::string(199, 'n'),
                                                  std::string(201, 'n')};

// Starting texts: marks in mixed case, spacing and quotes, one name written twice with and without
// its accent, a mark nested in another, a name of exactly 200 characters, and a text with no mark
// at all.
const std::vector<std::string> SEMILLAS_ARCHIVOS = {
    "Acá va.\n[ENVIAR_ARCHIVO: Lista de precios]\n[enviar_archivo: «logo» ]",
    "Hola  \n\n\n\n[ ENVIAR_ARCHIVO : “Menú” ] y [ENVIAR_ARCHIVO: menu]\r\n\r\nChau   ",
    "[ENVIAR_ARCHIVO:[ENVIAR_ARCHIVO: a]]",
    "[ENVIAR_ARCHIVO: " + std::string(200, 'x') + "]",
    "sin marca, solo texto\n\n\n",
};

// There is no expected output for a random text, so each round checks properties that must hold
// for whatever text comes up.
TEST(ArchivosFuzz, SeparationKeepsItsPromisesOnAnyAnswer) {
  prueba::CorridaFuzz corrida(3, 20261217);
  const prueba::Mutador mutar(PIEZAS_ARCHIVOS, SEMILLAS_ARCHIVOS, 4096);
  long vueltas = 0;
  std::string texto;
  while (corrida.sigue()) {
    // Mutations pile up, since each round feeds its own output to the next; every 40 rounds the
    // text starts again from a seed so that it does not drift into pure noise.
    if (vueltas % 40 == 0) texto = SEMILLAS_ARCHIVOS[corrida.azar() % SEMILLAS_ARCHIVOS.size()];
    texto = mutar(corrida.azar, texto);
    const auto [limpio, nombres] = archivos_agente::separar(texto);
    // The word alone decides which promises apply, whether or not brackets make it a full mark.
    // Upper-casing goes through code points, so "EnViAr_ArChIvO" counts as well.
    const bool nombra = utf8::codificar(unicode::mayusculas(utf8::decodificar(texto))).contains("ENVIAR_ARCHIVO");
    if (!nombra) {
      // Without the word the answer must come back byte for byte, with its blank lines, trailing
      // spaces and even invalid UTF-8 left as they were.
      EXPECT_EQ(limpio, texto);
      EXPECT_TRUE(nombres.empty());
    } else {
      // Once the word appears the text is cleaned as a whole: valid UTF-8, no more than one blank
      // line in a row, and nothing left to trim at either end.
      EXPECT_TRUE(utf8::valido(limpio));
      EXPECT_FALSE(limpio.contains("\n\n\n"));
      EXPECT_EQ(utf8::recortar(limpio), limpio);
    }
    std::set<std::string> claves;
    for (const auto& n : nombres) {
      EXPECT_FALSE(n.empty());
      // The limit counts characters and not bytes: 200 times "ñ" takes 400 bytes and still fits.
      EXPECT_LE(utf8::caracteres(n), 200u);
      EXPECT_FALSE(n.contains('\n') || n.contains(']')) << n;
      EXPECT_EQ(utf8::recortar(n), n);
      // insert reports false for a key already in the set, so two names that share a key, and not
      // just two equal names, fail here.
      EXPECT_TRUE(claves.insert(archivos_agente::clave(n)).second) << n;
    }
    // EXPECT does not leave the loop. Without this check one bad input would be followed by
    // failures for the rest of the run, and the text that caused the first would be lost among
    // them.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << corrida.semilla << ", input " << testing::PrintToString(texto);
      return;
    }
    ++vueltas;
  }
  std::cout << "fuzz separar: seed " << corrida.semilla << ", " << vueltas << " texts\n";
}

}  // namespace
