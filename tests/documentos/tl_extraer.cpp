// tl_extraer FILE [TYPE]: reads a document as the indexer would and prints its normalised text on standard output
// and how it was read on standard error, or the owner-facing failure message on standard error with status 1.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "src/documentos/extraer.h"
#include "tests/documentos/plazo_de_prueba.h"

namespace {

std::string via_de(const extraccion::Via& via) {
  switch (via.tipo) {
    case extraccion::Via::Tipo::Texto:
      return "texto (" + via.codificacion + ")";
    case extraccion::Via::Tipo::Docx:
      return "docx";
    case extraccion::Via::Tipo::Pdf:
      return "pdf";
    case extraccion::Via::Tipo::Escaneado:
      return "escaneado";
    case extraccion::Via::Tipo::Xlsx:
      return "xlsx";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "uso: tl_extraer ARCHIVO [TIPO]\n";
    return 2;
  }
  std::ifstream archivo(argv[1], std::ios::binary);
  if (!archivo) {
    std::cerr << "no se pudo leer " << argv[1] << "\n";
    return 2;
  }
  const std::string bytes((std::istreambuf_iterator<char>(archivo)), std::istreambuf_iterator<char>());
  const extraccion::Resultado r =
      extraccion::extraer(bytes, argc == 3 ? argv[2] : "", argv[1], prueba_documentos::PLAZO_DE_LECTURA);
  if (!r) {
    std::cerr << r.error().motivo() << "\n";
    return 1;
  }
  std::cout << r->texto << "\n";
  std::cerr << "via: " << via_de(r->via) << "\n";
  return 0;
}
