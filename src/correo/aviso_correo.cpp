#include "src/correo/aviso_correo.h"

#include "base/utf8.h"
#include "src/correo/entrega.h"
#include "src/correo/mensaje.h"
#include "src/nucleo/llavero.h"

namespace correo {

namespace {

Config hacia(const Sobre& sobre, std::string_view destino) {
  Config c = sobre.config;
  c.avisoA = utf8::minusculas(utf8::recortar(destino));
  return c;
}

std::expected<void, Desenlace> resultado(Desenlace d) {
  if (d.codigo == Codigo::ok) return {};
  return std::unexpected(std::move(d));
}

}  // namespace

std::expected<Sobre, Desenlace> preparar_aviso(tl_db::DbOwner& db) {
  return preparar_aviso_con(db, []() -> std::expected<std::string, std::string> {
    auto clave = llavero::clave_maestra();
    if (!clave) return std::unexpected(clave.error());
    return clave->texto;
  });
}

std::expected<Sobre, Desenlace> preparar_aviso_con(tl_db::DbOwner& db, const Maestra& pedir_maestra) {
  auto leida = leer(db);
  if (!leida) return std::unexpected(Desenlace::de(Codigo::sinConfigurar, leida.error()));
  if (!*leida) return std::unexpected(Desenlace::de(Codigo::sinConfigurar));
  const auto maestra = pedir_maestra();
  if (!maestra) return std::unexpected(Desenlace::de(Codigo::sinConfigurar, maestra.error()));
  auto guardada = contrasena_guardada(db, *maestra, (*leida)->config);
  if (!guardada) return std::unexpected(Desenlace::de(Codigo::sinContrasena, guardada.error()));
  if (std::holds_alternative<Ninguna>(*guardada)) return std::unexpected(Desenlace::de(Codigo::sinContrasena));
  if (std::holds_alternative<Ajena>(*guardada)) return std::unexpected(Desenlace::de(Codigo::otraCuenta));
  auto fecha = fecha_rfc(db);
  return Sobre{std::move((*leida)->config), std::move(std::get<Clave>(*guardada)), fecha ? *fecha : std::string()};
}

std::expected<void, Desenlace> enviar_aviso(const Sobre& sobre, std::string_view destino, std::string_view asunto,
                                            std::string_view cuerpo) {
  return resultado(entregar(hacia(sobre, destino), sobre.contrasena.texto(), asunto, cuerpo, sobre.fecha));
}

std::expected<void, Desenlace> enviar_reporte(const Sobre& sobre, std::string_view destino, std::string_view asunto,
                                              std::string_view texto, std::string_view html) {
  return resultado(entregar_html(hacia(sobre, destino), sobre.contrasena.texto(), asunto, texto, html, sobre.fecha));
}

}  // namespace correo
