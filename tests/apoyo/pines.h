// The test-only programs' --modelo and --idioma: a test's own embeddings model and scan-reader language data are
// trusted by putting their sizes and digests, read from a JSON file the test wrote, in place of the build's pins.
// Called before any thread that reads them starts.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace prueba {

// {"base"?, "archivos": [{"remoto"?, "tamano", "huella"} × 3]}, in the build's order.
std::expected<void, std::string> fijar_modelo_desde(const std::filesystem::path& archivo);
// {"base", "spa": {"comprimido", "inflado", "huella_comprimido", "huella_inflado"}}; English keeps the build's pins.
std::expected<void, std::string> fijar_idioma_desde(const std::filesystem::path& archivo);

}  // namespace prueba
