/*
 * Puts each send or question to the channel child as one named operation and reduces its JSON
 * reply to a small typed result. Functions that go through cuerpo_del_canal get a reply whose
 * origin and `ok` flag are already checked. The two that ask "salud" call viaje directly and
 * compare nonce and pid themselves. The sends share the operation "enviar", differ in the
 * parameters they add, and end in leer_envio. No state is kept between calls.
 */
#include "src/canal/operaciones.h"

#include "base/utf8.h"
#include "src/canal/acompanante.h"

namespace canal {

using Json = nlohmann::json;

// A failed exchange and a reply whose `resultado` is missing or unknown both become Fallo, so a
// reply that could not be understood does not pass for an accepted send. The text is the
// exchange's error in the first case and the child's `motivo` in the second.
ResultadoDeEnvio leer_envio(const std::expected<Json, std::string>& respuesta) {
  using T = ResultadoDeEnvio::Tipo;
  if (!respuesta) return {T::Fallo, respuesta.error()};
  const auto resultado = texto_de_miembro(*respuesta, "resultado");
  if (resultado == "aceptado") return {T::Aceptado, ""};
  const std::string motivo = motivo_de(*respuesta);
  if (resultado == "en_vuelo") return {T::EnVuelo, motivo};
  if (resultado == "rechazado") return {T::Rechazado, motivo};
  return {T::Fallo, motivo};
}

// A missing, non-text or blank `id` is turned into an error, so a success holds a trimmed,
// non-empty id.
std::expected<std::string, std::string> id_de_envio(const Identidad& hijo) {
  auto r = cuerpo_del_canal(hijo, "id_envio");
  if (!r) return std::unexpected(r.error());
  const std::string id = utf8::recortar(texto_de_miembro(*r, "id").value_or(""));
  if (id.empty()) return std::unexpected("el canal no devolvió `id`");
  return id;
}

ResultadoDeEnvio enviar_con_medio(const Identidad& hijo, std::string_view jid, std::string_view texto,
                                  std::string_view id, const std::optional<MedioPrestado>& medio, int clase,
                                  std::int64_t segundos) {
  static constexpr std::string_view CLASES[] = {"imagen", "sticker", "audio", "documento"};
  Parametros p{{"jid", jid}, {"texto", texto}, {"id", id}};
  if (medio) {
    // The range is tested before the array is indexed: 2 gives "audio", while -1 or 7 gives
    // "documento". The name chosen here then decides which of the optional members below go along.
    const std::string_view nombre_clase = clase >= 0 && clase < 4 ? CLASES[clase] : "documento";
    // A POSIX path is raw bytes while JSON text must be UTF-8, so the path is made valid text
    // first.
    p.emplace_back("medio_ruta", utf8::reparar(medio->ruta.string()));
    p.emplace_back("medio_mime", medio->mime);
    p.emplace_back("medio_clase", nombre_clase);
    if (nombre_clase == "audio") p.emplace_back("medio_segundos", segundos);
    if (nombre_clase == "documento" && !medio->nombre.empty()) p.emplace_back("medio_nombre", medio->nombre);
  }
  return leer_envio(cuerpo_del_canal(hijo, "enviar", p));
}

ResultadoDeEnvio enviar_reaccion(const Identidad& hijo, std::string_view jid, std::string_view emoji,
                                 std::string_view objetivo, bool propia, std::string_view id) {
  return leer_envio(cuerpo_del_canal(hijo, "enviar",
                                     {{"jid", jid},
                                      {"id", id},
                                      {"reaccion_emoji", emoji},
                                      {"reaccion_objetivo", objetivo},
                                      {"reaccion_propia", propia}}));
}

ResultadoDeEnvio enviar_ubicacion(const Identidad& hijo, std::string_view jid, std::string_view id,
                                  const Ubicacion& u) {
  // Whole millionths become degrees here: 19432608 is sent as 19.432608. A longitude has at most
  // nine significant digits, well within what a double keeps.
  Parametros p{{"jid", jid},
               {"id", id},
               {"ubicacion_lat", static_cast<double>(u.lat) / 1e6},
               {"ubicacion_lng", static_cast<double>(u.lng) / 1e6}};
  if (u.nombre) p.emplace_back("ubicacion_nombre", *u.nombre);
  if (u.direccion) p.emplace_back("ubicacion_direccion", *u.direccion);
  return leer_envio(cuerpo_del_canal(hijo, "enviar", p));
}

// May block its thread for up to about 22 seconds, the total limit viaje gives this operation. A
// false is an ordinary answer with no events; trouble comes back as the error.
std::expected<bool, std::string> esperar_eventos(const Identidad& hijo) {
  auto r = cuerpo_del_canal(hijo, "esperar_eventos");
  if (!r) return std::unexpected(r.error());
  const Json* hay = miembro(*r, "hay_eventos");
  if (hay == nullptr || !hay->is_boolean()) return std::unexpected("el canal no devolvió `hay_eventos`");
  return hay->get<bool>();
}

// The token proof inside viaje does not say which instance answered, so nonce and pid decide
// between Sana and Ajena. The process is looked up only after silence.
Salud consultar_salud(const Identidad& hijo) {
  const Retorno r = viaje(hijo.puerto, hijo.token, "salud");
  if (const auto* si = std::get_if<Respondio>(&r)) {
    return es_del_hijo(si->respuesta, hijo.nonce, hijo.pid) ? Salud::Sana : Salud::Ajena;
  }
  if (std::holds_alternative<NoEsElCanal>(r)) return Salud::Ajena;
  return proceso_existe(hijo.pid) ? Salud::SinRespuesta : Salud::Caida;
}

// Nothing at all means that this child did not answer, while a Sesion with empty fields means that
// it did but gave no usable number or class. A bad field is dropped alone.
std::optional<Sesion> consultar_sesion(const Identidad& hijo) {
  const Retorno r = viaje(hijo.puerto, hijo.token, "salud");
  const auto* si = std::get_if<Respondio>(&r);
  if (si == nullptr || !es_del_hijo(si->respuesta, hijo.nonce, hijo.pid)) return std::nullopt;
  Sesion s;
  const std::string numero = utf8::recortar(texto_de_miembro(si->respuesta, "numero").value_or(""));
  // The emptiness test is needed because find_first_not_of also returns npos for an empty text,
  // which would then count as all digits.
  if (!numero.empty() && numero.find_first_not_of("0123456789") == std::string::npos) s.numero = numero;
  const std::string clase = utf8::recortar(texto_de_miembro(si->respuesta, "clase").value_or(""));
  if (!clase.empty() && clase.size() <= 32 &&
      clase.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) {
    s.clase = clase;
  }
  return s;
}

std::optional<std::string> foto_valida(const Json& valor) {
  if (!valor.is_string()) return std::nullopt;
  std::string foto = utf8::recortar(valor.get_ref<const std::string&>());
  if (foto.size() < 8 || foto.size() > 2048 || foto.compare(0, 8, "https://") != 0) return std::nullopt;
  return foto;
}

bool jid_valido(std::string_view jid) {
  if (jid.size() < 3 || jid.size() > 200 || jid.find('@') == std::string_view::npos) return false;
  // Blanks are sought among decoded characters, since one outside ASCII takes several bytes.
  for (char32_t cp : utf8::decodificar(jid)) {
    if (utf8::es_blanco(cp)) return false;
  }
  return true;
}

// A failed exchange, a missing `foto` and an unusable address all give nothing, so the caller
// cannot tell them apart.
std::optional<std::string> consultar_foto_perfil(const Identidad& hijo, std::string_view jid) {
  auto r = cuerpo_del_canal(hijo, "foto_perfil", {{"jid", jid}});
  if (!r) return std::nullopt;
  const Json* foto = miembro(*r, "foto");
  return foto == nullptr ? std::nullopt : foto_valida(*foto);
}

std::optional<PerfilPropio> consultar_perfil_propio(const Identidad& hijo) {
  auto r = cuerpo_del_canal(hijo, "perfil_propio");
  if (!r) return std::nullopt;
  const Json* perfil = miembro(*r, "perfil");
  if (perfil == nullptr) return std::nullopt;
  PerfilPropio p;
  p.numero = utf8::recortar(texto_de_miembro(*perfil, "numero").value_or(""));
  // The number is the one required field: without a valid one the whole profile is dropped, while
  // a bad name or picture merely leaves its own field empty.
  if (p.numero.size() < 6 || p.numero.size() > 20 || p.numero.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::string nombre = utf8::recortar(texto_de_miembro(*perfil, "nombre").value_or(""));
  const auto cps = utf8::decodificar(nombre);
  bool limpio = !nombre.empty() && cps.size() <= 100;
  // Refuses control characters, U+007F to U+009F included. The limit of 100 above counts
  // characters, not bytes: a hundred "ñ" take 200 bytes and pass.
  for (char32_t cp : cps) limpio = limpio && cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F);
  if (limpio) p.nombre = nombre;
  if (const Json* foto = miembro(*perfil, "foto")) p.foto = foto_valida(*foto);
  return p;
}

}  // namespace canal
