/*
 * Cleans, checks and converts the account settings. Input from the interface is read strictly,
 * while seguridad_de maps unknown stored words to a default. The check works on a normalised copy
 * and leaves the caller's record untouched, so code that stores or compares settings has to call
 * normalizada itself.
 */
#include "src/correo/config.h"

#include "base/utf8.h"
#include "src/nucleo/despacho.h"

namespace correo {

std::string_view nombre(Seguridad seguridad) {
  switch (seguridad) {
    case Seguridad::tls:
      return "tls";
    case Seguridad::ninguna:
      return "ninguna";
    case Seguridad::starttls:
      break;
  }
  return "starttls";
}

Seguridad seguridad_de(std::string_view palabra) {
  if (palabra == "tls") return Seguridad::tls;
  if (palabra == "ninguna") return Seguridad::ninguna;
  return Seguridad::starttls;
}

// " SMTP.Ejemplo.ES " becomes "smtp.ejemplo.es". The user keeps its case, so "Ana" and "ana"
// remain different accounts, also for the password's seal.
Config Config::normalizada() const {
  Config c = *this;
  c.servidor = utf8::minusculas(utf8::recortar(servidor));
  c.usuario = utf8::recortar(usuario);
  c.remitente = utf8::minusculas(utf8::recortar(remitente));
  c.nombre = utf8::recortar(nombre);
  c.avisoA = utf8::minusculas(utf8::recortar(avisoA));
  return c;
}

std::optional<Desenlace> Config::revisar() const {
  const Config c = normalizada();
  if (c.servidor.empty()) return Desenlace::falta("servidor");
  if (c.servidor.find_first_of("@ /") != std::string::npos) return Desenlace::de(Codigo::servidorRaro);
  // Zero stands for no port; leer also gives 0 for a stored port out of range.
  if (c.puerto == 0) return Desenlace::falta("puerto");
  if (c.usuario.empty()) return Desenlace::falta("usuario");
  if (!parece_correo(c.remitente)) return Desenlace::falta("remitente");
  if (!parece_correo(c.avisoA)) return Desenlace::falta("avisoA");
  return std::nullopt;
}

void from_json(const nlohmann::json& j, Seguridad& s) {
  if (!j.is_string()) despacho::tipo_invalido(j, "a string");
  const auto& palabra = j.get_ref<const std::string&>();
  // Checked before the conversion, because seguridad_de would quietly turn an unknown word such as
  // "ssl" into starttls.
  if (palabra != "tls" && palabra != "starttls" && palabra != "ninguna") {
    throw despacho::ErrorJson("unknown variant `" + palabra + "`, expected one of `tls`, `starttls`, `ninguna`");
  }
  s = seguridad_de(palabra);
}

void from_json(const nlohmann::json& j, Config& c) {
  despacho::registro(j, "struct Config", despacho::campo("servidor", c.servidor), despacho::campo("puerto", c.puerto),
                     despacho::campo("seguridad", c.seguridad), despacho::campo("usuario", c.usuario),
                     despacho::campo("remitente", c.remitente), despacho::campo_con_defecto("nombre", c.nombre),
                     despacho::campo("avisoA", c.avisoA));
}

// The keys and the security words are those from_json accepts, so what is written here can be read
// back.
void to_json(nlohmann::ordered_json& j, const Config& c) {
  j = nlohmann::ordered_json{{"servidor", c.servidor}, {"puerto", c.puerto},       {"seguridad", nombre(c.seguridad)},
                             {"usuario", c.usuario},   {"remitente", c.remitente}, {"nombre", c.nombre},
                             {"avisoA", c.avisoA}};
}

}  // namespace correo
