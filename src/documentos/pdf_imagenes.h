// The images that a scanned PDF's pages draw, gathered for OCR: JPEG data handed over exactly as stored, 8-bit gray
// and RGB bitmaps (uncompressed or deflated) turned into bottom-up 24-bit BMP files, every other kind counted as a
// part that cannot be read. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/documentos/extraccion.h"
#include "src/documentos/pdf_objetos.h"
#include "src/documentos/pdf_presupuesto.h"

namespace pdf {

inline constexpr std::uint64_t MAXIMO_PIXELES = 40000000;
// What one image taken costs the budget beyond its bytes: its record. Pages that share one tiny image would
// otherwise hold a record for each page and each time it is named.
inline constexpr std::uint64_t COSTO_IMAGEN = 96;

// A page as the reader found it: its dictionary and the resources that apply to it.
struct Pagina {
  std::string_view dict;
  std::optional<std::string_view> recursos;
};

// The size of the BMP file of a width × height image; none for an empty image, more than 40,000,000 pixels or a
// size that does not fit in 64 bits.
std::optional<std::uint64_t> tamano_bmp(std::uint64_t ancho, std::uint64_t alto);

// A 24-bit BMP of `componentes` (1: gray, 3: RGB) samples per pixel, rows top-down in `muestras`; none when the
// samples are too few or the sizes out of range.
std::optional<std::string> imagenes_de(std::uint64_t ancho, std::uint64_t alto, unsigned componentes,
                                       std::string_view muestras);

// The images of every page in order, as its resources name them (images drawn inside forms are not looked for);
// false when the budget ran out (the document is then a bomb).
bool juntar_imagenes(const std::vector<Pagina>& paginas, const Indice& indice, Presupuesto& presupuesto,
                     std::uint64_t& partes_sin_leer, std::vector<extraccion::Imagen>& imagenes);

}  // namespace pdf
