#include "src/documentos/extraer.h"

#include <utility>

#include "src/documentos/docx.h"
#include "src/documentos/pdf.h"
#include "src/documentos/xlsx.h"

namespace extraccion {

namespace {

Resultado leer(std::string_view bytes, std::string_view tipo_declarado, std::string_view nombre) {
  if (bytes.empty()) return std::unexpected(Fallo::vacio());
  if (bytes.size() > MAXIMO_BYTES) return std::unexpected(Fallo::grande(bytes.size(), MAXIMO_BYTES));
  const std::optional<Formato> formato = detectar(bytes, tipo_declarado, nombre);
  if (!formato) return std::unexpected(Fallo::desconocido(std::string(nombre), std::string(tipo_declarado)));
  switch (*formato) {
    case Formato::Pdf:
      return pdf::pdf(bytes);
    case Formato::Docx:
      return docx::docx(bytes);
    case Formato::Xlsx:
      return xlsx::xlsx(bytes);
    case Formato::Txt:
      break;
  }
  TextoPlano plano = texto_plano(bytes);
  return con_texto(Via{Via::Tipo::Texto, std::move(plano.codificacion)}, Formato::Txt, std::move(plano.texto));
}

}  // namespace

Resultado extraer(std::string_view bytes, std::string_view tipo_declarado, std::string_view nombre,
                  std::chrono::steady_clock::duration plazo) {
  const ConPlazo con(plazo);
  try {
    return leer(bytes, tipo_declarado, nombre);
  } catch (const PlazoVencido&) {
    return std::unexpected(
        Fallo::lento(static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(plazo).count())));
  }
}

}  // namespace extraccion
