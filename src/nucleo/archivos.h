// The sealed file containers: seven flat folders in the data directory whose files are stored in at-rest envelopes
// bound to "<container>/<file name>", so that a file copied to another container or renamed no longer opens. This
// module is the only way in or out of them: the interface's file commands and the other modules' direct calls.
//
// Every operation blocks and may run on any thread. No lock is taken: every write goes to a uniquely named
// temporary file that is renamed over the target, so a reader sees the old or the new envelope, never a mix.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/nucleo/despacho.h"

namespace archivos {

using Bytes = std::vector<std::uint8_t>;

// The containers, in the order the start-up conversion visits them.
inline constexpr std::array<std::string_view, 7> CONTENEDORES = {"documentos", "medios",    "stickers", "fotos",
                                                                 "atajos",     "ingeniero", "enviables"};

// The header of a binary save body.
struct CabeceraArchivo {
  std::string contenedor;
  std::string nombre;
};

// What the start-up conversion did: regular files examined, and how many of them it sealed now.
struct Conversion {
  std::uint64_t revisados = 0;
  std::uint64_t convertidos = 0;
};

// The folder of a container (the data directory joined with its name), or "contenedor desconocido: <name>".
std::expected<std::filesystem::path, std::string> dir_contenedor(std::string_view contenedor);

// Whether a name can be used as a file name inside a container: not empty, no trailing space or full stop, no control
// character and none of / \ : < > " | ? *, one ordinary path component, and no reserved device name as its stem.
bool nombre_seguro(std::string_view nombre);

// The path of a file directly inside `carpeta` that `ruta` designates (a safe bare name, or a full path whose folder
// is `carpeta`), or nothing. The comparison is lexical: links are not resolved here (reads refuse them instead).
std::optional<std::filesystem::path> resolver(std::string_view ruta, const std::filesystem::path& carpeta);

// Whether a file name has the form of an atomic write's temporary file (".<name>.7b-<pid>-<serial>"). Such a file is
// never a stored file: a leftover of an interrupted write, or a write in progress.
bool es_temporal_de_escritura(std::string_view nombre);

// The at-rest master key, through the start-up keychain gate (its two "7a: ..." texts before or after a failed step).
std::expected<std::string, std::string> clave();

// Seals the bytes under "<contenedor>/<nombre>" and writes them (0600, folder 0700) atomically over any file of that
// name. Returns the stored file's full path.
std::expected<std::string, std::string> guardar_con(std::string_view contenedor, std::string_view nombre,
                                                    std::string_view datos, std::string_view clave);
// Opens a stored file; `ruta` is a safe bare name or the full path that guardar_con returned. A symbolic link is
// refused by the system ("Too many levels of symbolic links").
std::expected<Bytes, std::string> leer_con(std::string_view contenedor, std::string_view ruta, std::string_view clave);
// Removes a stored file; a missing file counts as removed.
std::expected<void, std::string> borrar(std::string_view contenedor, std::string_view ruta);
// The full paths of the container's regular files (links followed), sorted by bytes; a folder that does not exist
// gives an empty list. With `antes_de`, only the files last written before that instant. Write temporaries are left
// out. Nothing is opened.
std::expected<std::vector<std::string>, std::string> listar(
    std::string_view contenedor, std::optional<std::chrono::sys_seconds> antes_de = std::nullopt);

// The start-up conversion: seals every plain file left in the containers, sets sealed ones to 0600, removes the
// temporaries of interrupted writes, and stops at the first failure (a file that carries the envelope signature but
// does not open under its own identity is one). First instance only, before any writer runs.
std::expected<Conversion, std::string> cifrar_contenedores();
std::expected<Conversion, std::string> cifrar_contenedores_con(std::string_view clave);

// Splits a binary save body: u32 little-endian header length N (at most 65,536), N bytes of JSON header, the file.
std::expected<std::pair<CabeceraArchivo, Bytes>, std::string> separar_archivo(std::span<const std::uint8_t> cuerpo);
// A request body as file bytes: raw bytes unchanged, or a JSON array of integers 0 to 255.
std::expected<Bytes, std::string> bytes_del_pedido(const despacho::Carga& cuerpo);

// ---- The interface's file commands ----

// The `antesDe` argument of dulvo_fs_listar: an RFC 3339 time ("Z" or a numeric offset), to the whole second.
struct Instante {
  std::chrono::sys_seconds t;
};
void from_json(const nlohmann::json& j, Instante& instante);

std::expected<Bytes, std::string> dulvo_fs_leer(const std::string& contenedor, const std::string& ruta);
std::expected<std::string, std::string> dulvo_fs_guardar(const std::string& contenedor, const std::string& nombre,
                                                         const nlohmann::json& bytes);
std::expected<std::string, std::string> dulvo_fs_guardar_binario(const despacho::Carga& cuerpo);
std::expected<std::vector<std::string>, std::string> dulvo_fs_listar(const std::string& contenedor,
                                                                     const std::optional<Instante>& antes_de);
std::expected<void, std::string> dulvo_fs_borrar(const std::string& contenedor, const std::string& ruta);

}  // namespace archivos
