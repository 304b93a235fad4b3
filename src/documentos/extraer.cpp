#include "src/documentos/extraer.h"

#include <utility>

#include "src/documentos/docx.h"
#include "src/documentos/pdf_objetos.h"

namespace extraccion {

namespace {

// The PDF branch reads no text yet: the signature and the object scan are checked so that what is plainly not a
// PDF, or has no object at all, is reported as such; anything else is refused as unreadable for now.
Resultado leer_pdf(std::string_view bytes) {
  if (bytes.size() < 5 || !bytes.starts_with("%PDF-"))
    return std::unexpected(Fallo::no_es(Formato::Pdf, "no empieza con `%PDF-`"));
  if (pdf::objetos(bytes).empty()) return std::unexpected(Fallo::danado("no se encontró ningún objeto `N G obj`"));
  return std::unexpected(Fallo::danado("el lector de texto de PDF todavía no está disponible"));
}

}  // namespace

Resultado extraer(std::string_view bytes, std::string_view tipo_declarado, std::string_view nombre) {
  if (bytes.empty()) return std::unexpected(Fallo::vacio());
  if (bytes.size() > MAXIMO_BYTES) return std::unexpected(Fallo::grande(bytes.size(), MAXIMO_BYTES));
  const std::optional<Formato> formato = detectar(bytes, tipo_declarado, nombre);
  if (!formato) return std::unexpected(Fallo::desconocido(std::string(nombre), std::string(tipo_declarado)));
  switch (*formato) {
    case Formato::Pdf:
      return leer_pdf(bytes);
    case Formato::Docx:
      return docx::docx(bytes);
    case Formato::Txt:
      break;
  }
  TextoPlano plano = texto_plano(bytes);
  return con_texto(Via{Via::Tipo::Texto, std::move(plano.codificacion)}, Formato::Txt, std::move(plano.texto));
}

}  // namespace extraccion
