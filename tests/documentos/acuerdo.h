// Word-level agreement of two readers' texts, for the tests and the benchmark that compare the PDF reader with
// pdftotext: both texts are lower-cased, split at white space, and stripped of punctuation at both ends of each word.
#pragma once

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include "base/utf8.h"

namespace prueba_pdf {

inline std::map<std::string, int> palabras(const std::string& texto) {
  std::map<std::string, int> r;
  std::istringstream in(utf8::minusculas(texto));
  std::string w;
  const std::u32string puntuacion = U".,;:!?()[]«»“”\"'—–-";
  while (in >> w) {
    std::u32string cps = utf8::decodificar(w);
    while (!cps.empty() && puntuacion.find(cps.back()) != std::u32string::npos) cps.pop_back();
    std::size_t i = 0;
    while (i < cps.size() && puntuacion.find(cps[i]) != std::u32string::npos) ++i;
    if (i < cps.size()) ++r[utf8::codificar(cps.substr(i))];
  }
  return r;
}

// The words both texts hold (each counted as often as the text with fewer of it) over the word count of the longer
// text; 1 for two texts without words.
inline double acuerdo(const std::string& a, const std::string& b) {
  const std::map<std::string, int> pa = palabras(a), pb = palabras(b);
  int comunes = 0, na = 0, nb = 0;
  for (const auto& [w, n] : pa) {
    na += n;
    if (const auto it = pb.find(w); it != pb.end()) comunes += std::min(n, it->second);
  }
  for (const auto& [w, n] : pb) nb += n;
  return std::max(na, nb) == 0 ? 1 : static_cast<double>(comunes) / std::max(na, nb);
}

}  // namespace prueba_pdf
