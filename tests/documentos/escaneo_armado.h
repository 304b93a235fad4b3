// Pages of text printed with Debian's groff and Ghostscript, and a page of them scanned at 150 dpi in grey with
// img2pdf: the scanned PDF (one JPEG filling the page) and the page's pixels as raw RGB.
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

// `lineas` are groff lines, printed as they are in 14 points onto as many pages as they take, as a PDF of text
// (groff and Ghostscript's ps2pdf); the work files stay in `dir`, the PDF as p.pdf.
inline std::string impreso(const std::filesystem::path& dir, const std::string& lineas) {
  prueba::escribir(dir / "p.ms", ".nf\n.ps 14\n" + lineas);
  const auto r = prueba::correr(
      {"/bin/sh", "-c", "set -e; cd '" + dir.string() + "'; groff -Kutf8 -ms -Tps p.ms > p.ps; ps2pdf p.ps p.pdf"});
  EXPECT_EQ(r.codigo, 0) << r.errores;
  return prueba::leer_archivo(dir / "p.pdf");
}

// The same page scanned at 150 dpi: the scanned PDF (one JPEG filling the page) and its pixels as raw RGB.
inline Escaneo escanear(const std::filesystem::path& dir, const std::string& lineas) {
  impreso(dir, lineas);
  const auto r = prueba::correr({"/bin/sh", "-c",
                                 "set -e; cd '" + dir.string() +
                                     "'; gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r150 -sOutputFile=p.jpg "
                                     "p.pdf; gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r150 -sOutputFile=p.ppm "
                                     "p.pdf; img2pdf p.jpg -o escaneo.pdf"});
  EXPECT_EQ(r.codigo, 0) << r.errores;
  return {prueba::leer_archivo(dir / "escaneo.pdf"), prueba::leer_archivo(dir / "p.ppm")};
}

}  // namespace prueba_documentos
