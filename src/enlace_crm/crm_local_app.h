// The interface's commands of the CRM link: each takes the application handle, finds the store through the shell's
// managed state and answers with its result or a failure text. Synchronous commands, run by the dispatcher.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/crm/crm_local.h"
#include "src/nucleo/despacho.h"

namespace crm_local_app {

// The account of the link key's item, under the application's keychain service.
inline constexpr std::string_view CUENTA_ENLACE = "enlace-tirsa-crm-v1";

// The link key in the session's Secret Service (default collection, never a prompt). Holds no data: each operation
// opens the keychain anew. Failures: "sin llavero por defecto: " and the reason; "llavero: " and the keychain's text;
// "la llave del enlace no es texto" for stored data that is not UTF-8.
class LlaveroDelSistema final : public crm_local::Guardallaves {
 public:
  std::expected<std::optional<enlace::Secreto>, std::string> leer() override;
  std::expected<void, std::string> guardar(std::string_view llave) override;
  std::expected<void, std::string> borrar() override;
};

// `dulvo_idioma_ui`: stores the interface language for the link's texts (crm_local::poner_idioma with the store's
// current time). Failures: "base no lista" without the store's managed state; the store's opening, clock or write
// text; "idioma inválido".
std::expected<void, std::string> dulvo_idioma_ui(despacho::App& app, const std::string& idioma);

}  // namespace crm_local_app
