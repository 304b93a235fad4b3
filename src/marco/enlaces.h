// External links: the only road by which an address leaves the application for the user's browser. Only secure web
// addresses without embedded credentials pass, and what is opened is the parsed, normalised form, never the
// interface's text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/nucleo/despacho.h"

namespace enlaces {

inline constexpr std::size_t LARGO_MAXIMO = 2048;  // bytes of UTF-8

// The normalised address to open, or nothing when the text is refused.
std::optional<std::string> enlace_externo_valido(std::string_view texto);

// Opens the link with the `plataforma::Abridor` registered as managed state, else the system's opener. Failures:
// "enlace_no_permitido" (refused, nothing started) and "enlace_no_se_abrio" (the opener could not be started).
std::expected<void, std::string> dulvo_abrir_enlace(despacho::App& app, const std::string& url);

void registrar(despacho::Despachador& despachador);

}  // namespace enlaces
