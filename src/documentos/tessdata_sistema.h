// The scan reader's language data that this computer's own packages installed (Debian's tesseract-ocr-<code>, for
// example /usr/share/tesseract-ocr/5/tessdata/spa.traineddata). The folder is found the way Tesseract itself finds
// it: /usr/bin/tesseract is asked, with a cleaned environment so that no TESSDATA_PREFIX of the user's moves it. A
// language's file is trusted only when it is what the package manager installed: a regular file owned by root and
// writable by no one else, whose MD5 is the one in the package's list in the dpkg info folder. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessdata_sistema {

inline constexpr const char* TESSERACT = "/usr/bin/tesseract";
inline constexpr const char* DPKG_INFO = "/var/lib/dpkg/info";
// How long tesseract may take to list its languages.
inline constexpr int LIMITE_LISTA_MS = 10'000;

// The folder named by the listing's first line, `List of available languages in "<folder>/" (N):`, without its
// last separator; nothing when no line says it or the folder is not absolute. Pure.
std::optional<std::filesystem::path> carpeta_de_la_lista(std::string_view salida);

// Asks `programa --list-langs` for its data folder, with only HOME, TMPDIR and LANG of this process in its
// environment; nothing when it cannot be started, fails, takes too long or names no folder.
std::optional<std::filesystem::path> preguntar_carpeta(const std::filesystem::path& programa);
// The same for /usr/bin/tesseract, asked once per process: an answer is kept, a missing one asked again next time
// (the owner may install the package meanwhile).
std::optional<std::filesystem::path> carpeta_de_tesseract();

// Why a language's file is not trusted.
struct Rechazo {
  enum class Tipo {
    SinArchivo,      // the folder has no <code>.traineddata
    NoRegular,       // a link, a folder or another kind of file
    NoEsDeRoot,      // not owned by root
    Escribible,      // writable by its group or by others
    Ilegible,        // it could not be opened or read
    SinLista,        // no tesseract-ocr-<code>.md5sums: the package is not installed
    NoListado,       // the package's list does not name the file
    HuellaDistinta,  // its MD5 is not the one in the list
  };
  Tipo tipo = Tipo::SinArchivo;
  std::string detalle;  // for the tests and for diagnosis, in Spanish
};

// Checks `<carpeta>/<codigo>.traineddata` against `<dpkg_info>/tesseract-ocr-<codigo>.md5sums`, whose lines are
// "<md5>  <path relative to />". The file is opened once (never through a link) and checked and hashed on that same
// descriptor. No state.
std::expected<std::filesystem::path, Rechazo> revisar(const std::filesystem::path& carpeta, std::string_view codigo,
                                                      const std::filesystem::path& dpkg_info);
// The same, remembered: once a file has passed, it is not hashed again in this process while it stays the same
// file (device, inode, size, modification and change times) in the same folder against the same list. A refusal is
// never remembered.
std::expected<std::filesystem::path, Rechazo> verificado_en(const std::filesystem::path& carpeta,
                                                            std::string_view codigo,
                                                            const std::filesystem::path& dpkg_info);

// What the scan reader can use of this computer's own data for a language.
struct Hallazgo {
  enum class Falta { Nada, Lector, Archivo, Comprobacion };
  // The folder holding <code>.traineddata, verified; present exactly when `falta` is Nada.
  std::optional<std::filesystem::path> carpeta;
  // Lector: tesseract did not say where its data is (not installed, or it failed); Archivo: its folder has no file
  // for the language; Comprobacion: there is one, but it is not verified package data.
  Falta falta = Falta::Archivo;
  std::string detalle;
};
// The program's answer: tesseract's folder (carpeta_de_tesseract) checked against the real dpkg info folder.
Hallazgo datos_del_sistema(std::string_view codigo);
// The same for a given folder and dpkg info folder.
Hallazgo hallazgo_en(const std::filesystem::path& carpeta, std::string_view codigo,
                     const std::filesystem::path& dpkg_info);

}  // namespace tessdata_sistema
