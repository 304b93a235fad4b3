// The local embeddings model and its verified downloads. So far: the argument list of a pinned HTTPS-only download
// through the system curl, which the engine installer uses too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace embeddings {

// The arguments (without the program) of a download with "/usr/bin/curl": HTTPS only, also across redirects,
// TLS 1.2 or later, at most `segundos` (one hour unless told) and `maximo` bytes, into `salida` ("-" for standard
// output). The address comes last. Pure.
std::vector<std::string> argumentos_curl(std::string_view url, const std::filesystem::path& salida,
                                         std::uint64_t maximo, long segundos = 3600);

}  // namespace embeddings
