/*
 * Replaces the pins of the embeddings model or the OCR data with values from a JSON file. Both
 * entry points read the object, copy the current pins, overwrite fields on that copy and install
 * it last. A file that cannot be read or lacks a required field therefore gives an error text and
 * leaves the pins as they were.
 */
#include "tests/apoyo/pines.h"

#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "src/documentos/embeddings.h"
#include "src/documentos/ocr.h"

namespace prueba {

using nlohmann::json;

namespace {

std::expected<json, std::string> leer(const std::filesystem::path& archivo) {
  std::ifstream entrada(archivo);
  if (!entrada) return std::unexpected("no se pudo abrir " + archivo.string());
  // Parsing without exceptions turns bad syntax into a discarded value, so the one check below
  // covers that and non-object JSON.
  json dados = json::parse(entrada, nullptr, false);
  if (!dados.is_object()) return std::unexpected(archivo.string() + " no es un objeto JSON");
  return dados;
}

}  // namespace

std::expected<void, std::string> fijar_modelo_desde(const std::filesystem::path& archivo) {
  const auto dados = leer(archivo);
  if (!dados) return std::unexpected(dados.error());
  try {
    embeddings::Modelo modelo = embeddings::modelo_fijado();
    modelo.base = dados->value("base", modelo.base);
    for (std::size_t i = 0; i < modelo.archivos.size(); ++i) {
      // A missing key or a short array makes at() throw, and the catch below turns that into the
      // error text. Entries beyond the model's own count are ignored.
      const json& a = dados->at("archivos").at(i);
      modelo.archivos[i].remoto = a.value("remoto", modelo.archivos[i].remoto);
      modelo.archivos[i].tamano = a.at("tamano").get<std::uint64_t>();
      modelo.archivos[i].huella = a.at("huella").get<std::string>();
    }
    embeddings::sustituir_modelo_fijado(std::move(modelo));
  } catch (const json::exception& e) {
    return std::unexpected(archivo.string() + ": " + e.what());
  }
  return {};
}

std::expected<void, std::string> fijar_idioma_desde(const std::filesystem::path& archivo) {
  const auto dados = leer(archivo);
  if (!dados) return std::unexpected(dados.error());
  try {
    ocr::Fuente fuente = ocr::fuente_fijada();
    fuente.base = dados->at("base").get<std::string>();
    const json& spa = dados->at("spa");
    // Sizes come first, then digests, with compressed before inflated in each pair.
    fuente.pines[static_cast<std::size_t>(ocr::Idioma::Spa)] = {
        spa.at("comprimido").get<std::uint64_t>(), spa.at("inflado").get<std::uint64_t>(),
        spa.at("huella_comprimido").get<std::string>(), spa.at("huella_inflado").get<std::string>()};
    ocr::sustituir_fuente_fijada(std::move(fuente));
  } catch (const json::exception& e) {
    return std::unexpected(archivo.string() + ": " + e.what());
  }
  return {};
}

}  // namespace prueba
