/*
 * Chooses the reader for a document from its bytes, declared type and name, and runs it under a
 * time limit. extraer sets the limit and calls leer, which refuses empty and oversized input
 * before detectar inspects the content. PDF, DOCX and XLSX go to their own readers, while plain
 * text passes through texto_plano and con_texto. A PlazoVencido thrown on the way becomes a Lento
 * failure, so the caller receives it as an ordinary Resultado.
 */
#include "src/documentos/extraer.h"

#include <utility>

#include "base/unicode.h"
#include "base/utf8.h"
#include "src/documentos/docx.h"
#include "src/documentos/pdf.h"
#include "src/documentos/xlsx.h"
#include "src/documentos/zip.h"

namespace extraccion {

namespace {

// Compared for equality with a lowercased type, so both constants must stay in lowercase.
constexpr std::string_view TIPO_DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr std::string_view TIPO_XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The text after the last '.' of the name's last '/'-separated part, when it is 1 to 8 bytes long.
std::string extension_de(std::string_view nombre) {
  // The folders are cut off first so that a dot in one is not taken for an extension:
  // "v1.2/informe" has none, "a/informe.PDF" gives "pdf".
  const std::size_t barra = nombre.rfind('/');
  const std::string_view parte = barra == std::string_view::npos ? nombre : nombre.substr(barra + 1);
  const std::size_t punto = parte.rfind('.');
  if (punto == std::string_view::npos) return {};
  const std::string_view ext = parte.substr(punto + 1);
  if (ext.empty() || ext.size() > 8) return {};
  return unicode::minusculas_ascii(ext);
}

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

std::optional<Formato> detectar(std::string_view bytes, std::string_view tipo_declarado, std::string_view nombre) {
  if (bytes.starts_with("%PDF-")) return Formato::Pdf;
  const bool zip = bytes.starts_with(std::string_view("PK\x03\x04", 4));
  const std::string tipo = unicode::minusculas_ascii(utf8::recortar(tipo_declarado));
  const std::string ext = extension_de(nombre);
  const bool es_docx = tipo == TIPO_DOCX || ext == "docx";
  const bool es_xlsx = tipo == TIPO_XLSX || ext == "xlsx";
  if (zip) {
    // A workbook is known by its content, whatever it was called.
    if (const auto e = zip::directorio(bytes, {}); e && zip::buscar(*e, "xl/workbook.xml")) return Formato::Xlsx;
    // Without a workbook part, or with a directory that cannot be read, the declared type or
    // extension decides. A ZIP claiming neither format is refused, even when it is named
    // "notas.txt".
    if (es_docx) return Formato::Docx;
    if (es_xlsx) return Formato::Xlsx;
    return std::nullopt;
  }
  // These files lack the signature of the format they claim, but still go to its reader and are
  // not taken for plain text.
  if (tipo == "application/pdf" || ext == "pdf") return Formato::Pdf;
  if (es_docx) return Formato::Docx;
  if (es_xlsx) return Formato::Xlsx;
  if (tipo.starts_with("text/")) return Formato::Txt;
  if (ext == "txt" || ext == "md" || ext == "csv") return Formato::Txt;
  return std::nullopt;
}

Resultado extraer(std::string_view bytes, std::string_view tipo_declarado, std::string_view nombre,
                  std::chrono::nanoseconds plazo) {
  // Must be a named object declared before the reading: an unnamed temporary would be destroyed at
  // the end of this statement.
  const ConPlazo con(plazo);
  try {
    return leer(bytes, tipo_declarado, nombre);
  } catch (const PlazoVencido&) {
    // Rounded up, so a limit of 300 ms is reported as 1 second and not 0. Other exceptions pass
    // through to the caller.
    return std::unexpected(
        Fallo::lento(static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(plazo).count())));
  }
}

}  // namespace extraccion
