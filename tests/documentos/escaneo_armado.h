// A page of text printed and scanned at 150 dpi in grey with Debian's groff, Ghostscript and img2pdf: the scanned
// PDF (one JPEG filling the page) and the page's pixels as raw RGB.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/apoyo/apoyo.h"

namespace prueba_documentos {

struct Escaneo {
  std::string jpeg;
  std::string ppm;
};

// `lineas` are groff lines, printed as they are in 14 points; the work files stay in `dir`.
inline Escaneo escanear(const std::filesystem::path& dir, const std::string& lineas) {
  prueba::escribir(dir / "p.ms", ".nf\n.ps 14\n" + lineas);
  const std::string d = dir.string();
  const auto r =
      prueba::correr({"/bin/sh", "-c",
                      "set -e; cd '" + d +
                          "'; groff -Kutf8 -ms -Tps p.ms > p.ps; ps2pdf p.ps p.pdf; "
                          "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r150 -sOutputFile=p.jpg p.pdf; "
                          "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r150 -sOutputFile=p.ppm p.pdf; "
                          "img2pdf p.jpg -o escaneo.pdf"});
  EXPECT_EQ(r.codigo, 0) << r.errores;
  return {prueba::leer_archivo(dir / "escaneo.pdf"), prueba::leer_archivo(dir / "p.ppm")};
}

}  // namespace prueba_documentos
