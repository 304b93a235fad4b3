#include "src/nube/tienda.h"

#include "base/base64.h"
#include "src/nube/origenes.h"
#include "src/nube/tirsa_sesion.h"
#include "src/nube/transporte.h"

namespace tienda {

namespace {

using json = nlohmann::json;

// The value at the pointer, or null when the body has none there (whatever its shape).
json en(const json& cuerpo, const char* puntero) {
  const json::json_pointer p(puntero);
  return cuerpo.contains(p) ? cuerpo.at(p) : json();
}

}  // namespace

std::optional<json> carga_del_token(std::string_view token) {
  const auto punto = token.find('.');
  if (punto == std::string_view::npos) return std::nullopt;
  auto carga = token.substr(punto + 1);
  carga = carga.substr(0, carga.find('.'));
  if (carga.size() % 4 == 1) return std::nullopt;
  std::string estandar;
  for (char c : carga) {
    if (c == '-') {
      estandar += '+';
    } else if (c == '_') {
      estandar += '/';
    } else if (c == '+' || c == '/' || c == '=') {
      return std::nullopt;  // only the URL-safe alphabet, and no padding
    } else {
      estandar += c;
    }
  }
  estandar.append((4 - estandar.size() % 4) % 4, '=');
  const auto bytes = base64::decodificar(estandar);
  if (!bytes) return std::nullopt;
  auto r = json::parse(*bytes, nullptr, false);
  if (r.is_discarded()) return std::nullopt;
  return r;
}

TirsaNube TirsaNube::nueva(tl_db::DbOwner& db) { return TirsaNube(nube::origenes().api, db); }

std::expected<std::string, std::string> TirsaNube::cuenta() {
  const auto cuentas =
      db_.select("SELECT remoto_id FROM dulvo_cuenta WHERE id='local' AND verificado_en IS NOT NULL", json::array());
  if (!cuentas) return std::unexpected("No se pudo comprobar la cuenta de Tirsa");
  if (cuentas->empty()) return std::unexpected("sin_cuenta_tirsa");
  const json& remoto = cuentas->front().value("remoto_id", json());
  if (!remoto.is_string() || remoto.get_ref<const std::string&>().empty()) {
    return std::unexpected("sin_cuenta_tirsa");
  }
  const auto sesiones = db_.select("SELECT access_token FROM dulvo_sesion WHERE id='local'", json::array());
  if (!sesiones) return std::unexpected("No se pudo comprobar la sesión de Tirsa");
  if (sesiones->empty()) return std::unexpected("sin_sesion_tirsa");
  const json& token = sesiones->front().value("access_token", json());
  if (!token.is_string()) return std::unexpected("La sesión de Tirsa no tiene identidad");
  const auto carga = carga_del_token(token.get_ref<const std::string&>());
  if (!carga) return std::unexpected("No se pudo comprobar la identidad local de la sesión");
  if (!carga->is_object() || !carga->contains("sub") || (*carga)["sub"] != remoto) {
    return std::unexpected("La sesión y la cuenta de Tirsa no corresponden a la misma persona");
  }
  return remoto.get<std::string>();
}

std::expected<json, std::string> TirsaNube::llamar(std::string_view metodo, std::string_view ruta,
                                                   const std::optional<json>& cuerpo) {
  if (!ruta.starts_with("/dulvo/v1/store") || ruta.find("..") != std::string_view::npos ||
      ruta.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected("Consulta de tienda inválida");
  }
  const auto antes = cuenta();
  if (!antes) return std::unexpected(antes.error());
  const auto token = tirsa_sesion.token(db_);
  if (!token) return std::unexpected(token.error());
  auto r = nube::http(base_, ruta, metodo, {{"Authorization", "Bearer " + *token}}, cuerpo);
  if (!r) return std::unexpected(r.error());
  if (r->estado == 401) {
    const auto nuevo = tirsa_sesion.token_tras_401(db_, *token);
    if (!nuevo) return std::unexpected(nuevo.error());
    // Only a GET is sent again: a repeated POST could place a checkout step twice.
    if (metodo == "GET") {
      r = nube::http(base_, ruta, metodo, {{"Authorization", "Bearer " + *nuevo}}, std::nullopt);
      if (!r) return std::unexpected(r.error());
    }
  }
  const auto despues = cuenta();
  if (!despues) return std::unexpected(despues.error());
  if (*despues != *antes) return std::unexpected("La cuenta de Tirsa cambió durante la consulta");
  if (r->estado >= 200 && r->estado <= 299) {
    if (!r->cuerpo.is_object()) return std::unexpected("Tirsa no confirmó los datos de la tienda");
    return std::move(r->cuerpo);
  }
  const int e = r->estado;
  if (ruta.find("/checkout/") != std::string_view::npos && (e == 403 || e == 404 || e == 409 || e == 422)) {
    json codigo = en(r->cuerpo, "/detail/code");
    if (!codigo.is_string() || codigo.get_ref<const std::string&>().empty()) codigo = "purchase_needs_review";
    return json{{"code", std::move(codigo)}, {"ok", false}, {"options", en(r->cuerpo, "/detail/options")}};
  }
  if (e == 401) return std::unexpected("La sesión de Tirsa venció");
  return std::unexpected("No se pudo comprobar la tienda o la compra en Tirsa");
}

}  // namespace tienda
