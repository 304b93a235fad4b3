// Hand-made PDF files for the reader's tests: numbered object bodies written one after another with no
// cross-reference table (the reader never trusts one), and deflated streams.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>
#include <vector>

namespace prueba_pdf {

inline std::string desinflado(std::string_view datos) {
  uLongf n = compressBound(datos.size());
  std::string r(n, '\0');
  compress2(reinterpret_cast<Bytef*>(r.data()), &n, reinterpret_cast<const Bytef*>(datos.data()), datos.size(), 9);
  r.resize(n);
  return r;
}

// A stream object's body: the dictionary entries (without the brackets) and the stored bytes.
inline std::string flujo(std::string_view entradas, std::string_view datos) {
  return "<< " + std::string(entradas) + " /Length " + std::to_string(datos.size()) + " >>\nstream\n" +
         std::string(datos) + "\nendstream";
}

// Objects 1, 2, 3 … in order.
inline std::string armar(const std::vector<std::string>& cuerpos) {
  std::string r = "%PDF-1.4\n";
  for (std::size_t i = 0; i < cuerpos.size(); ++i) r += std::to_string(i + 1) + " 0 obj\n" + cuerpos[i] + "\nendobj\n";
  return r + "%%EOF\n";
}

// One page (object 3) whose content is object 4 and whose font F1 is object 5, under catalogue 1 and pages 2.
inline std::string una_pagina(std::string_view contenido, std::string_view fuente,
                              const std::vector<std::string>& mas = {}) {
  std::vector<std::string> c = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      flujo("/Filter /FlateDecode", desinflado(contenido)), std::string(fuente)};
  c.insert(c.end(), mas.begin(), mas.end());
  return armar(c);
}

}  // namespace prueba_pdf
