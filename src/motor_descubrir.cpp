#include "src/motor_descubrir.h"

#include <algorithm>
#include <filesystem>

#include "src/cli.h"
#include "src/utf8.h"

namespace motor {
namespace {

constexpr std::string_view CHATGPT = "/Applications/ChatGPT.app/Contents/Resources/codex";

void agregar(std::vector<std::string>& lista, std::string ruta) {
  if (std::find(lista.begin(), lista.end(), ruta) == lista.end()) lista.push_back(std::move(ruta));
}

}  // namespace

std::vector<std::string> candidatas(std::string_view cli, std::string_view home, std::string_view path) {
  std::vector<std::string> carpetas;
  for (std::size_t ini = 0; ini <= path.size();) {
    const std::size_t fin = std::min(path.find(':', ini), path.size());
    if (fin > ini) carpetas.emplace_back(path.substr(ini, fin - ini));
    ini = fin + 1;
  }
  for (std::string_view fija : CARPETAS_DE_INSTALACION) {
    carpetas.push_back(fija.starts_with("~/") ? std::string(home) + "/" + std::string(fija.substr(2))
                                              : std::string(fija));
  }

  std::vector<std::string> lista;
  for (std::string_view carpeta : carpetas) {
    while (!carpeta.empty() && (carpeta.back() == '/' || carpeta.back() == '\\')) carpeta.remove_suffix(1);
    const std::filesystem::path ruta =
        carpeta.empty() ? std::filesystem::path(cli) : std::filesystem::path(carpeta) / std::filesystem::path(cli);
    agregar(lista, utf8::reparar(ruta.string()));
  }
  if (cli == "codex") {
    agregar(lista, std::string(CHATGPT));
    agregar(lista, std::string(home) + std::string(CHATGPT));
  }
  return lista;
}

std::optional<std::string> ubicar(std::string_view cli, std::string_view home, std::string_view path) {
  for (auto& candidata : candidatas(cli, home, path)) {
    if (cli::dulvo_cli_existe(candidata)) return std::move(candidata);
  }
  return std::nullopt;
}

}  // namespace motor
