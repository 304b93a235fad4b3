#include "src/marco/enlaces.h"

#include "base/utf8.h"
#include "platform/abridor.h"
#include "src/marco/url.h"
#include "src/nucleo/comandos.h"

namespace enlaces {
namespace {

// Unicode White_Space, and the C0 and C1 controls.
bool blanco_o_control(char32_t c) {
  if (c <= 0x20 || (c >= 0x7f && c <= 0xa0)) return true;
  switch (c) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

}  // namespace

std::optional<std::string> enlace_externo_valido(std::string_view texto) {
  if (texto.empty() || texto.size() > LARGO_MAXIMO || !utf8::valido(texto)) return std::nullopt;
  for (const char32_t c : utf8::decodificar(texto)) {
    if (blanco_o_control(c)) return std::nullopt;
  }
  const auto u = url::analizar_https(texto);
  if (!u || u->host.empty() || !u->usuario.empty() || !u->clave.empty()) return std::nullopt;
  return u->href;
}

std::expected<void, std::string> dulvo_abrir_enlace(despacho::App& app, const std::string& url) {
  const auto direccion = enlace_externo_valido(url);
  if (!direccion) return std::unexpected(std::string("enlace_no_permitido"));
  auto* registrado = app.estado<plataforma::Abridor>();
  auto& abridor = registrado != nullptr ? *registrado : plataforma::abridor_del_sistema();
  if (!abridor.abrir(*direccion)) return std::unexpected(std::string("enlace_no_se_abrio"));
  return {};
}

void registrar(despacho::Despachador& despachador) {
  comandos::enlazar(despachador, "dulvo_abrir_enlace",
                    despacho::manejador([](despacho::App& a, const std::string& u) { return dulvo_abrir_enlace(a, u); },
                                        despacho::app(), despacho::arg<std::string>("url")));
}

}  // namespace enlaces
