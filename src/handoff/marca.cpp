#include "src/handoff/marca.h"

#include "base/patron.h"
#include "base/texto.h"
#include "base/utf8.h"

namespace handoff {

namespace {

const patron::Patron& marca() {
  static const patron::Patron p(
      "de la marca",
      R"((?im)\[[ \t]*(?:PASAR_A_HUMANO|PASE_A_PERSONA)\b[^\n\]]*\]?|^[ \t]*(?:PASAR_A_HUMANO|PASE_A_PERSONA)[ \t]*\r?$)");
  return p;
}

const patron::Patron& espacios() {
  static const patron::Patron p("de espacios", "[ \t]{2,}");
  return p;
}

}  // namespace

std::optional<std::string> pide_humano(std::string_view respuesta) {
  const std::string_view resto = tl_db::texto::sin_blancos_al_inicio(respuesta);
  if (!resto.starts_with(MARCA_INICIAL)) return std::nullopt;
  return utf8::recortar(resto.substr(MARCA_INICIAL.size()));
}

std::optional<std::string> marca_a_mitad(std::string_view respuesta) {
  // A search that fails (a text that is not UTF-8, a limit reached) counts as no mark: the reader never fails.
  const auto hay = marca().encuentra(respuesta);
  if (!hay || !*hay) return std::nullopt;
  auto sin_marca = marca().reemplazar(respuesta, "");
  if (!sin_marca) return std::nullopt;
  auto plegado = espacios().reemplazar(*sin_marca, " ");
  if (!plegado) return std::nullopt;
  return utf8::recortar(*plegado);
}

}  // namespace handoff
