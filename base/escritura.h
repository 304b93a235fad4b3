// Writing files the way the data folder needs them: whole, owner-only, and atomically. Every function may run on
// any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace escritura {

// Writes every byte to the descriptor, retrying after interruptions and short writes. A pipe whose reader has gone
// gives a failure (EPIPE) and never a signal: SIGPIPE is blocked for this thread while it writes. Returns the
// errno of the failure.
std::expected<void, int> escribir_todo(int fd, std::string_view bytes);
// The same for a descriptor of a regular file, which cannot raise SIGPIPE: no signal mask is touched.
std::expected<void, int> escribir_todo_en_archivo(int fd, std::string_view bytes);

// Replaces the file's content in place (no temporary file): created 0600, and set to 0600 when it already existed.
// Returns the errno of the failure.
std::expected<void, int> escribir_entero(const std::filesystem::path& archivo, std::string_view bytes);

// Creates the directory and its missing parents and sets it to 0700.
std::expected<void, std::string> asegurar_dir(const std::filesystem::path& dir);
// Sets an existing file to 0600; a missing file is fine and nothing is created.
std::expected<void, std::string> asegurar_archivo(const std::filesystem::path& archivo);
// Replaces the target with the bytes through a 0600 temporary file in its directory, flushed and renamed over it.
std::expected<void, std::string> escribir_atomico(const std::filesystem::path& destino, std::string_view bytes);

}  // namespace escritura
