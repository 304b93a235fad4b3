// Reading scanned documents: the page images a scan's reader gathered go to the OCR sidecar ("ocr.mjs" under the
// bundled Node.js runtime, which runs Tesseract offline), whose answer is checked and becomes the document's text.
// The sidecar needs the language's Tesseract data, and is handed the folder that holds it, in this order: the file
// a pinned download installed in the language-data folder; this computer's own package data, when the package
// manager vouches for it (tessdata_sistema.h); or, only when this build pins the language, the file fetched once
// over HTTPS with the system curl, checked against a size and a SHA-256 digest pinned in this build, inflated and
// installed atomically. Every operation runs on the caller's thread; the indexer and an engineer's turn may each run
// one at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/documentos/extraccion.h"
#include "src/documentos/tessdata_sistema.h"

namespace ocr {

enum class Idioma { Spa, Eng };
// "spa" or "eng".
std::string_view codigo(Idioma idioma);

// The most bytes of page images one run takes, and the most bytes a language's data may inflate to.
inline constexpr std::uint64_t MAXIMO_PAGINAS_BYTES = 33554432;
inline constexpr std::uint64_t MAXIMO_INFLADO = 33554432;
// The time a run may take: so much per page image, never more than the cap.
inline constexpr std::uint64_t LIMITE_POR_PAGINA_MS = 30000;
inline constexpr std::uint64_t LIMITE_MAXIMO_MS = 300000;
std::uint64_t limite_ms(std::size_t paginas);

struct PaginaOcr {
  std::uint64_t pagina = 0;
  std::string texto;  // normalised
  double confianza = 0;
};

struct Reconocimiento {
  std::vector<PaginaOcr> paginas;
  std::string texto;   // the pages' texts joined by "\n", normalised as a whole
  std::string idioma;  // as the sidecar declared it
  std::uint64_t palabras = 0;
  std::uint64_t ms = 0;
  std::uint64_t puertas_cerradas = 0;
};

// Why a scan could not be read, or its language data not installed. Only the fields of its kind are meaningful.
struct FalloOcr {
  enum class Tipo {
    SinPaginas,
    PaginasDemasiado,
    Descarga,
    Integridad,
    ModeloDemasiado,
    Guardar,
    SinNode,
    Iniciar,
    SinLector,
    Tiempo,
    RedProhibida,
    Inesperado,
    Fallo,
    PocoTexto,
    // No pinned download in this build and no verified system data: what is missing, and the package to install.
    SinDatos,
  };
  Tipo tipo = Tipo::SinPaginas;
  std::uint64_t total = 0, maximo = 0;   // PaginasDemasiado (total, maximo), ModeloDemasiado (maximo)
  std::string idioma;                    // Descarga, SinDatos
  std::string detalle;                   // Descarga, Guardar, Iniciar, RedProhibida, Inesperado
  std::string que, esperado, obtenido;   // Integridad
  std::uint64_t limite_ms = 0;           // Tiempo
  std::string codigo, motivo_sidecar;    // Fallo
  std::uint64_t utiles = 0, minimo = 0;  // PocoTexto
  double confianza = 0;                  // PocoTexto
  tessdata_sistema::Hallazgo::Falta falta = tessdata_sistema::Hallazgo::Falta::Archivo;  // SinDatos

  static FalloOcr de(Tipo tipo, std::string detalle = {});
  static FalloOcr integridad(std::string que, std::string esperado, std::string obtenido);
  static FalloOcr sin_datos(std::string_view idioma, tessdata_sistema::Hallazgo::Falta falta);

  // The sentence shown to the owner.
  std::string motivo() const;
};

// The failure of reading a document with OCR: its extraction's, or OCR's.
struct FalloTexto {
  std::variant<extraccion::Fallo, FalloOcr> fallo;
  std::string motivo() const;
};

// Where a language's data comes from and what it must be. The program always uses fuente_fijada(); another source
// can only be given by code linked into the program, which is how the tests reach a host of their own.
struct Pines {
  std::uint64_t comprimido = 0;
  std::uint64_t inflado = 0;
  std::string huella_comprimido;  // SHA-256, 64 lowercase hexadecimal characters
  std::string huella_inflado;
};
struct Fuente {
  std::string base;            // "https://<host>"; the path "/4.0.0/<code>.traineddata.gz" is appended
  std::array<Pines, 2> pines;  // by Idioma
  const Pines& de(Idioma idioma) const { return pines[static_cast<std::size_t>(idioma)]; }
};
// The build's pins, or those a test-only program put in their place.
const Fuente& fuente_fijada();
// Puts `fuente` in place of the build's pins for the rest of the process. Only test-only programs call it, before
// any thread that reads a scan starts; the release program never does and reads nothing that could.
void sustituir_fuente_fijada(Fuente fuente);

// This computer's own verified data of a language (by its code), or why there is none. The program's own asks
// tesseract and the package manager (tessdata_sistema::datos_del_sistema); tests hand in theirs.
using DatosDelSistema = std::function<tessdata_sistema::Hallazgo(std::string_view codigo)>;
const DatosDelSistema& datos_del_sistema();

// The folder the sidecar is to read the language's data from: `modelos` when a pinned download is installed and
// verified there; else the system's verified folder; else, when `fuente` pins the language, `modelos` after
// asegurar_modelo fetched it. With neither pins nor system data: SinDatos, saying what is missing.
std::expected<std::filesystem::path, FalloOcr> carpeta_de_datos(const std::filesystem::path& modelos, Idioma idioma,
                                                                const Fuente& fuente = fuente_fijada(),
                                                                const DatosDelSistema& sistema = datos_del_sistema());

// Reads a document; a scan's text is recognised (after finding the language data, carpeta_de_datos), anything else
// comes back as its reader left it. The recognition record is present when OCR ran. No page image is left in the
// result.
std::expected<std::pair<extraccion::Extraccion, std::optional<Reconocimiento>>, FalloTexto> extraer_con_ocr(
    const std::filesystem::path& modelos, Idioma idioma, std::string_view bytes, std::string_view tipo_declarado,
    std::string_view nombre, const Fuente& fuente = fuente_fijada(),
    const DatosDelSistema& sistema = datos_del_sistema());

// One run of the sidecar found beside the executable.
std::expected<Reconocimiento, FalloOcr> reconocer(const std::filesystem::path& modelos, Idioma idioma,
                                                  const std::vector<extraccion::Imagen>& imagenes);
// One run of the given script under the given runtime, killed when its time limit is reached.
std::expected<Reconocimiento, FalloOcr> reconocer_con(const std::filesystem::path& guion,
                                                      const std::filesystem::path& node,
                                                      const std::filesystem::path& modelos, Idioma idioma,
                                                      const std::vector<extraccion::Imagen>& imagenes);

// The job the sidecar reads: {"idioma","imagenes":[{"b64","pagina"}],"modelos"}, compact. The images' total size is
// checked before anything is encoded.
std::expected<std::string, FalloOcr> trabajo_json(const std::filesystem::path& modelos, Idioma idioma,
                                                  const std::vector<extraccion::Imagen>& imagenes);

// Judges a finished run from its exit code (none when a signal ended it) and what it wrote.
std::expected<Reconocimiento, FalloOcr> clasificar(std::optional<int> codigo, std::string_view salida,
                                                   std::string_view errores);

// The first non-empty line of a text, trimmed, at most 300 characters; "(sin detalle)" when there is none.
std::string primera_linea(std::string_view texto);

// The language's data file in the folder, installed and verified, fetched when it is not. Callers that ask for the
// same language wait for each other, so that no two downloads share its hidden files. A language that `fuente` does
// not pin is never fetched: SinDatos.
std::expected<std::filesystem::path, FalloOcr> asegurar_modelo(const std::filesystem::path& modelos, Idioma idioma,
                                                               const Fuente& fuente = fuente_fijada());
// Whether all four values of a language are pinned (sizes not 0, digests of 64 lowercase hexadecimal characters).
bool pin_valido(const Pines& p);
// The data file's path when it can be read and has the pinned inflated size and digest.
std::optional<std::filesystem::path> modelo_verificado(const std::filesystem::path& modelos, Idioma idioma,
                                                       const Fuente& fuente = fuente_fijada());
// The arguments (without the program) of the download: HTTPS only, no redirects, 600 s, at most `maximo` bytes.
std::vector<std::string> argumentos_curl(std::string_view url, const std::filesystem::path& salida,
                                         std::uint64_t maximo);
// SHA-256 as 64 lowercase hexadecimal characters.
std::string huella(std::string_view bytes);
// The first gzip member of the bytes, inflated, at most MAXIMO_INFLADO bytes.
std::expected<std::string, FalloOcr> inflar(std::string_view comprimido);
// Writes the bytes to a hidden temporary file beside the destination, flushes them to the disk and renames it over
// the destination.
std::expected<void, FalloOcr> instalar_atomico(const std::filesystem::path& destino, std::string_view bytes);

}  // namespace ocr
