// The interface's commands of the CRM link: each takes the application handle, finds the store through the shell's
// managed state and answers with its result or a failure text. Synchronous commands, run by the dispatcher.
#pragma once

#include <expected>
#include <string>

#include "src/nucleo/despacho.h"

namespace crm_local_app {

// `dulvo_idioma_ui`: stores the interface language for the link's texts (crm_local::poner_idioma with the store's
// current time). Failures: "base no lista" without the store's managed state; the store's opening, clock or write
// text; "idioma inválido".
std::expected<void, std::string> dulvo_idioma_ui(despacho::App& app, const std::string& idioma);

}  // namespace crm_local_app
