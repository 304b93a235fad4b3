// The front of document reading: size limits, the formats, the decoding of plain-text files, the normalisation every
// reader applies, and the result and failure records with the owner-facing Spanish messages. Pure computation on bytes
// held in memory; every function may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace extraccion {

// The largest file accepted, and the least number of useful characters that counts as a document.
inline constexpr std::uint64_t MAXIMO_BYTES = 26214400;
inline constexpr std::uint64_t MINIMO_UTILES = 50;

enum class Formato { Pdf, Docx, Txt, Xlsx };
// "pdf", "docx", "txt" or "xlsx".
std::string_view nombre_de(Formato formato);

// How the text was obtained; `codificacion` only for `Texto` ("utf-8-bom", "utf-16le", "utf-16be", "utf-8",
// "utf-8+windows-1252" when a UTF-8 text holds a few stray Windows-1252 bytes, "windows-1252").
struct Via {
  enum class Tipo { Texto, Docx, Pdf, Escaneado, Xlsx };
  Tipo tipo = Tipo::Texto;
  std::string codificacion;
  bool operator==(const Via&) const = default;
};

// One page image handed to OCR: the whole image file ("jpeg" or "bmp") and its 1-based page.
struct Imagen {
  std::string bytes;
  std::string extension;
  std::uint64_t pagina = 0;
};

struct Extraccion {
  Via via;
  std::string texto;  // always normalised; empty when scanned
  std::vector<Imagen> imagenes;
  std::uint64_t paginas = 1;
  std::uint64_t partes_sin_leer = 0;
  Formato formato = Formato::Txt;

  // The characters of `texto` that are not Unicode white space.
  std::uint64_t utiles() const;
};

// Why a document cannot be read. Only the fields of its kind are meaningful.
struct Fallo {
  enum class Tipo { Vacio, Grande, Desconocido, NoEs, Protegido, Danado, PocoTexto, Bomba, Lento };
  Tipo tipo = Tipo::Vacio;
  std::uint64_t pesa = 0, maximo = 0;                             // Grande
  std::string archivo, tipo_declarado;                            // Desconocido
  Formato formato = Formato::Txt;                                 // NoEs
  std::string detalle;                                            // NoEs, Danado
  std::uint64_t leidos = 0, necesarios = 0, partes_sin_leer = 0;  // PocoTexto
  std::uint64_t limite = 0;                                       // Bomba
  std::uint64_t segundos = 0;                                     // Lento

  static Fallo vacio();
  static Fallo grande(std::uint64_t pesa, std::uint64_t maximo);
  static Fallo desconocido(std::string archivo, std::string tipo_declarado);
  static Fallo no_es(Formato formato, std::string detalle);
  static Fallo protegido();
  static Fallo danado(std::string detalle);
  static Fallo poco_texto(std::uint64_t leidos, std::uint64_t necesarios, std::uint64_t partes_sin_leer);
  static Fallo bomba(std::uint64_t limite);
  static Fallo lento(std::uint64_t segundos);

  // The sentence shown to the owner.
  std::string motivo() const;
};

using Resultado = std::expected<Extraccion, Fallo>;

struct TextoPlano {
  std::string texto;  // decoded and normalised
  std::string codificacion;
};
// Decodes a plain-text file by its byte-order mark, else as UTF-16 when its first kilobyte plainly is, else as
// UTF-8 when valid, else as UTF-8 with its invalid bytes read as Windows-1252 when most of it is UTF-8, else as
// Windows-1252.
TextoPlano texto_plano(std::string_view bytes);

// The character of one Windows-1252 byte; U+FFFD for the five bytes it leaves undefined.
char32_t windows_1252(unsigned char byte);

// UTF-16 code units from consecutive byte pairs; an odd last byte is ignored, unpaired surrogates read as U+FFFD.
std::string utf16(std::string_view bytes, bool big_endian);

// Line ends to LF, form feeds and vertical tabs to LF, other control characters (C1 included) dropped, the Latin
// ligatures (U+FB00 to U+FB06) spelt out, trailing white space of every line removed and the whole trimmed.
std::string normalizar(std::string_view texto);

// The result record of a reader for its text, already normalised: `PocoTexto` when it has fewer than 50 useful
// characters.
Resultado con_texto(Via via, Formato formato, std::string normalizado);

}  // namespace extraccion
