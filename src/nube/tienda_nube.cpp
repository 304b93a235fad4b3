/*
 * Reads cloud conversations over HTTP and turns them into a form the store flow can rely on.
 * solicitud_de and contexto check an incoming request and derive its references; leer and
 * configuracion_propia send authorised GETs, repeating once with a new token after a 401.
 * registro_de, asignada_a and vigente decide whether the agent may still answer, and mensajes_de
 * normalises a page of messages for mensaje_para_acuse and texto_humano_de_tanda. Ids go into
 * paths unescaped, so they must pass id_de_nube first.
 */
#include "src/nube/tienda_nube.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "src/nube/origenes.h"
#include "src/nube/tienda.h"
#include "src/nube/tirsa_sesion.h"
#include "src/nube/transporte.h"

#include "nube_fuente_bandeja.h"

namespace tienda_nube {

namespace {

using json = nlohmann::json;
using namespace std::chrono;

// The value at the pointer, or null when the path is absent (or runs through something that is not a container).
json en(const json& valor, const char* puntero) {
  // at throws when part of the path is missing, so contains tests the whole path first.
  const json::json_pointer p(puntero);
  return valor.contains(p) ? valor.at(p) : json();
}

// The list or record under "/response/<clave>", else the member <clave>.
json respuesta_o_miembro(const json& respuesta, const char* puntero, const char* clave) {
  // The nested place wins; the top-level member is used only when the nested one is missing or
  // null.
  json v = en(respuesta, puntero);
  if (v.is_null() && respuesta.is_object() && respuesta.contains(clave)) v = respuesta.at(clave);
  return v;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)", keeping up to nanoseconds of the fraction.
std::optional<sys_time<nanoseconds>> instante(std::string_view t) {
  const auto leido = tirsa_sesion::leer_rfc3339(t);
  if (!leido) return std::nullopt;
  return time_point_cast<nanoseconds>(*leido);
}

// A positive finite epoch: milliseconds above one million million, truncated to whole seconds.
std::optional<sys_time<nanoseconds>> de_epoca(const json& v) {
  // For example 1700000000000 is above the limit and becomes 1700000000 seconds, while 1700000000
  // is taken as seconds already. Zero and negative values give nothing, so a default of 0 does not
  // become a date in 1970.
  constexpr std::int64_t MAXIMO = std::numeric_limits<std::int64_t>::max();
  std::int64_t segundos = 0;
  if (v.is_number_unsigned() || v.is_number_integer()) {
    // Integers are divided as integers: a double would round the milliseconds of large values.
    if (v.is_number_integer() && v.get<std::int64_t>() <= 0) return std::nullopt;
    std::uint64_t u =
        v.is_number_unsigned() ? v.get<std::uint64_t>() : static_cast<std::uint64_t>(v.get<std::int64_t>());
    if (u > 1'000'000'000'000ULL) u /= 1000;
    segundos = u > static_cast<std::uint64_t>(MAXIMO) ? MAXIMO : static_cast<std::int64_t>(u);
  } else if (v.is_number_float()) {
    double x = v.get<double>();
    if (!std::isfinite(x) || x <= 0) return std::nullopt;
    if (x > 1e12) x /= 1000;
    x = std::trunc(x);
    // Converting a double outside the range of int64 is undefined, so huge values are replaced by
    // the maximum before the cast and left to the range check below.
    segundos = x >= 9.2e18 ? MAXIMO : static_cast<std::int64_t>(x);
  } else {
    return std::nullopt;
  }
  if (segundos < 0 || segundos > tirsa_sesion::ULTIMO_SEGUNDO) return std::nullopt;
  return sys_time<nanoseconds>(seconds(segundos));
}

std::string texto_utc(sys_time<nanoseconds> t) {
  return tirsa_sesion::rfc3339(time_point_cast<system_clock::duration>(t));
}

// Empty text counts as blank, because find_first_not_of then finds nothing. Only ASCII white space
// is considered.
bool en_blanco(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// An error member as the inbox writes it: a non-blank text, true, a number, a list or an object.
bool cuenta_como_error(const json& v) {
  if (v.is_string()) return !en_blanco(v.get_ref<const std::string&>());
  if (v.is_boolean()) return v.get<bool>();
  return v.is_number() || v.is_array() || v.is_object();
}

// Decides whether estado_de must look further: null, false or a blank error does not hide the one
// under /metadata. The number 0 and an empty list do count as errors.
bool sin_error(const json& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) ||
         (v.is_string() && en_blanco(v.get_ref<const std::string&>()));
}

// An error outranks any delivery status, so a message marked "read" that also carries an error is
// "failed". The first status that is a text is final even if unrecognised: delivery_status
// "queued" with status "sent" gives "unknown", not "sent".
std::string estado_de(const json& e, std::string_view rol) {
  if (rol == "user") return "sent";
  json error = e.contains("error") ? e.at("error") : json();
  if (sin_error(error)) error = en(e, "/metadata/error");
  if (cuenta_como_error(error)) return "failed";
  // The first of these that is a text; a missing or non-text member counts as absent.
  json texto = e.value("delivery_status", json());
  if (!texto.is_string()) texto = e.value("status", json());
  if (!texto.is_string()) texto = en(e, "/metadata/delivery_status");
  if (!texto.is_string()) return "unknown";
  const auto& t = texto.get_ref<const std::string&>();
  if (t == "sent" || t == "read" || t == "delivered" || t == "failed") return t;
  if (t == "error") return "failed";
  return "unknown";
}

// Stands in for an entry that could not be read, so the list shows that something is there. Being
// outbound with status "unknown", it is skipped by texto_humano_de_tanda and cannot count as
// delivered in mensaje_para_acuse. The id comes from the entry's own JSON text, with invalid UTF-8
// replaced because dump would otherwise throw.
json marcador(const json& e) {
  return json{{"id", "no-comprobado-" + tienda::referencia(e.dump(-1, ' ', false, json::error_handler_t::replace))},
              {"direction", "outbound"},
              {"automatic", false},
              {"status", "unknown"},
              {"content", ""},
              {"message_type", "unverified"},
              {"created_at", tirsa_sesion::rfc3339(system_clock::now())}};
}

// The embedded bytes are viewed, not copied, and need no terminating zero because the size is
// passed along.
std::string_view fuente_bandeja() {
  return {reinterpret_cast<const char*>(shell::generado::FUENTE_BANDEJA_NUBE.data()),
          shell::generado::FUENTE_BANDEJA_NUBE.size()};
}

}  // namespace

// Between 1 and 200 ASCII letters, digits, "_" or "-". These ids are joined into URL paths and
// headers as they are, so "/", ".", "%" and line breaks must not get through.
bool id_de_nube(std::string_view t) {
  if (t.empty() || t.size() > 200) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Accepts the five texts as a list in order or as an object by name. Exactly five members, with
// all five names found, also means there is no unknown one. Only types are checked here; contexto
// checks the ids.
std::expected<Solicitud, std::string> solicitud_de(const json& v) {
  // This order is also the order of the list form and of the values given to Solicitud below, so
  // the three must change together.
  static constexpr const char* MIEMBROS[] = {"agenteId", "institucionId", "conversacionId", "mensajeId", "canal"};
  std::string campos[5];
  if (v.is_array()) {
    if (v.size() != 5) return codigo();
    for (std::size_t i = 0; i < 5; ++i) {
      if (!v[i].is_string()) return codigo();
      campos[i] = v[i].get<std::string>();
    }
  } else if (v.is_object()) {
    if (v.size() != 5) return codigo();
    for (std::size_t i = 0; i < 5; ++i) {
      const auto it = v.find(MIEMBROS[i]);
      if (it == v.end() || !it->is_string()) return codigo();
      campos[i] = it->get<std::string>();
    }
  } else {
    return codigo();
  }
  return Solicitud{campos[0], campos[1], campos[2], campos[3], campos[4]};
}

std::string Conversacion::alias() const {
  // ":" cannot occur in an id that passed id_de_nube, so two different pairs cannot join into the
  // same text.
  return "nube:" + tienda::referencia("k7:" + institucion + ":" + conversacion);
}

// canal is not checked. configuracion is left unset, and vigente answers false until the caller
// fills it in.
std::expected<Conversacion, std::string> contexto(const Solicitud& s) {
  for (const std::string* id : {&s.agenteId, &s.institucionId, &s.conversacionId, &s.mensajeId}) {
    if (!id_de_nube(*id)) return codigo();
  }
  Conversacion c;
  c.institucion = s.institucionId;
  c.conversacion = s.conversacionId;
  c.turno = tienda::referencia("k7-turno:" + s.conversacionId + ":" + s.mensajeId);
  return c;
}

std::expected<std::string, std::string> SesionNube::configuracion() { return configuracion_propia(db_); }

std::expected<json, std::string> SesionNube::leer(std::string_view institucion, std::string_view ruta) {
  // The qualified name is needed: a plain leer would find this member function first and not the
  // free function.
  return tienda_nube::leer(db_, institucion, ruta);
}

// Asks the service for the configuration id that belongs to the signed-in session. The result goes
// through id_de_nube like any other id, so an odd answer fails here and not in a later comparison.
std::expected<std::string, std::string> configuracion_propia(tl_db::DbOwner& db) {
  const auto token = sesion.token(db);
  if (!token) return std::unexpected(token.error());
  const std::string base = nube::origenes().api;
  auto r = nube::http(base, "/dulvo/v1/widget", "GET", {{"Authorization", "Bearer " + *token}});
  if (!r) return std::unexpected(r.error());
  // The rejected token is passed along with the refresh request. There is one retry only; a second
  // 401 fails the status check below.
  if (r->estado == 401) {
    const auto nuevo = sesion.refrescar_con(db, system_clock::now(), *token);
    if (!nuevo) return std::unexpected(nuevo.error());
    r = nube::http(base, "/dulvo/v1/widget", "GET", {{"Authorization", "Bearer " + *nuevo}});
    if (!r) return std::unexpected(r.error());
  }
  if (r->estado != 200 || !r->cuerpo.is_object()) return codigo();
  const json id = r->cuerpo.value("configuration_id", json());
  if (!id.is_string() || !id_de_nube(id.get_ref<const std::string&>())) return codigo();
  return id.get<std::string>();
}

// Takes the text between the marker and the next single quote, with no handling of escapes. If the
// embedded source declares the constant in another way, even with double quotes, nothing is found
// and leer fails before any request.
std::optional<std::string> clave_cliente(std::string_view fuente) {
  constexpr std::string_view AGUJA = "export const VORPEL_API_KEY = '";
  const auto i = fuente.find(AGUJA);
  if (i == std::string_view::npos) return std::nullopt;
  const auto desde = i + AGUJA.size();
  const auto fin = fuente.find('\'', desde);
  if (fin == std::string_view::npos) return std::nullopt;
  return std::string(fuente.substr(desde, fin - desde));
}

std::expected<json, std::string> leer(tl_db::DbOwner& db, std::string_view institucion, std::string_view ruta) {
  // Checked before a token is fetched. The prefix and the ban on ".." keep the request under
  // /agents/, since the path is sent with the user's token.
  if (!id_de_nube(institucion) || !ruta.starts_with("/agents/") || ruta.find("..") != std::string_view::npos) {
    return codigo();
  }
  const auto clave = clave_cliente(fuente_bandeja());
  if (!clave) return codigo();
  const auto token = sesion.token(db);
  if (!token) return std::unexpected(token.error());
  // Built per call because the retry needs a different token. The institution goes out under two
  // spellings of the header name.
  const auto cabeceras = [&](const std::string& t) {
    return nube::Cabeceras{{"Authorization", "Bearer " + t},
                           {"vorpel-api-key", *clave},
                           {"dolvar_institution_id", std::string(institucion)},
                           {"dolvar-institution-id", std::string(institucion)}};
  };
  const std::string base = nube::origenes().bandeja;
  auto r = nube::http(base, ruta, "GET", cabeceras(*token));
  if (!r) return std::unexpected(r.error());
  // As in configuracion_propia, a 401 is answered with one new token and one more try.
  if (r->estado == 401) {
    const auto nuevo = sesion.token_tras_401(db, *token);
    if (!nuevo) return std::unexpected(nuevo.error());
    r = nube::http(base, ruta, "GET", cabeceras(*nuevo));
    if (!r) return std::unexpected(r.error());
  }
  if (r->estado != 200) return codigo();
  return std::move(r->cuerpo);
}

std::string ruta_conversacion(std::string_view conversacion) {
  return "/agents/agent-conversation/" + std::string(conversacion);
}

// Asks for the first page of 100, the same limit mensajes_de accepts; raise both together.
std::string ruta_mensajes(std::string_view conversacion) {
  return "/agents/messages/" + std::string(conversacion) + "?limit=100&page=0";
}

json registro_de(const json& respuesta) {
  return respuesta_o_miembro(respuesta, "/response/conversation", "conversation");
}

bool asignada_a(const json& registro, std::string_view configuracion) {
  if (!registro.is_object()) return false;
  // agent_id decides whenever it is present, even as null, so a record with a null agent_id is
  // unassigned whatever agent_configuration_id says.
  const json asignado =
      registro.contains("agent_id") ? registro.at("agent_id") : registro.value("agent_configuration_id", json());
  return asignado.is_string() && asignado.get_ref<const std::string&>() == configuracion;
}

// Any doubt means no: a failed query, a failed request, an unexpected shape or an exception all
// answer false, so the agent stays silent rather than writing where it may not. The result holds
// only for the moment of the call, so ask again before acting on it later.
bool vigente(tl_db::DbOwner& db, std::string_view agente_id, const Conversacion& c) {
  try {
    if (!id_de_nube(c.conversacion)) return false;
    // The local check comes first, so a disabled or deleted agent costs no network request.
    const auto filas =
        db.select("SELECT id FROM dulvo_agentes WHERE id=? AND ai_enabled=1 AND is_active=1 AND deleted_at IS NULL",
                  json::array({std::string(agente_id)}));
    if (!filas || filas->empty()) return false;
    const auto cuerpo = leer(db, c.institucion, ruta_conversacion(c.conversacion));
    if (!cuerpo) return false;
    const json registro = registro_de(*cuerpo);
    // An empty configuration is refused explicitly; otherwise it would match a record whose agent
    // id is an empty text.
    if (!registro.is_object() || c.configuracion.empty() || !asignada_a(registro, c.configuracion)) return false;
    const json automatico = registro.value("automatic", json());
    // Accepts true or the integer 1; the text "1" and other numbers count as not automatic.
    return (automatico.is_boolean() && automatico.get<bool>()) ||
           (automatico.is_number_integer() && automatico.get<std::int64_t>() == 1) ||
           (automatico.is_number_unsigned() && automatico.get<std::uint64_t>() == 1);
  } catch (...) {
    return false;
  }
}

// Each entry becomes a record with the same seven members, so later code can read them without
// checking types. Log entries are dropped, while unreadable ones become a marcador instead of
// vanishing.
std::expected<std::vector<json>, std::string> mensajes_de(const json& respuesta) {
  const json lista = respuesta_o_miembro(respuesta, "/response/messages", "messages");
  if (!lista.is_array() || lista.size() > 100) return codigo();
  std::vector<json> r;
  r.reserve(lista.size());
  for (const json& e : lista) {
    // Must come before the other checks, or a log entry without a role would turn into a marker.
    if (e.is_object() && tienda::es_texto(e.value("type", json()), "log")) continue;
    if (!e.is_object()) {
      r.push_back(marcador(e));
      continue;
    }
    const json id = e.contains("_id") ? e.at("_id") : e.value("id", json());
    const bool id_valido = id.is_string() && id_de_nube(id.get_ref<const std::string&>());
    const json rol = e.value("role", json());
    const bool rol_valido =
        rol.is_string() && (rol == "user" || rol == "assistant" || rol == "agent" || rol == "human");
    std::optional<sys_time<nanoseconds>> hora;
    if (const json f = e.value("date_time", json()); f.is_string()) hora = instante(f.get_ref<const std::string&>());
    // unix_epoch is used only when date_time is missing or unreadable.
    if (!hora) hora = de_epoca(e.value("unix_epoch", json()));
    if (!id_valido || !rol_valido || !hora) {
      r.push_back(marcador(e));
      continue;
    }
    const auto& r_rol = rol.get_ref<const std::string&>();
    const json contenido = e.value("content", json());
    const json tipo = e.value("type", json());
    const json automatico = e.value("automatic", json());
    r.push_back(json{{"id", id},
                     {"direction", r_rol == "user" ? "inbound" : "outbound"},
                     {"automatic", automatico.is_boolean() && automatico.get<bool>()},
                     {"status", estado_de(e, r_rol)},
                     {"content", contenido.is_string() ? contenido : json("")},
                     {"message_type", tipo.is_string() ? tipo : json("unknown")},
                     {"created_at", texto_utc(*hora)}});
  }
  // Times are compared as text, which relies on rfc3339 writing them all in one form. The stable
  // sort keeps the received order for equal times. Markers carry the time of reading, so they
  // normally come last.
  std::stable_sort(r.begin(), r.end(), [](const json& a, const json& b) {
    return a.at("created_at").get_ref<const std::string&>() < b.at("created_at").get_ref<const std::string&>();
  });
  return r;
}

// The first outbound message with this id decides. If its status is "failed" or "unknown" the
// search ends in an error, without looking for a later duplicate.
std::expected<json, std::string> mensaje_para_acuse(const std::vector<json>& mensajes, std::string_view id) {
  for (const json& m : mensajes) {
    if (!tienda::es_texto(m.value("id", json()), id) || !tienda::es_texto(m.value("direction", json()), "outbound")) {
      continue;
    }
    const json estado = m.value("status", json());
    if (tienda::es_texto(estado, "sent") || tienda::es_texto(estado, "delivered") || tienda::es_texto(estado, "read")) {
      return m;
    }
    return codigo();
  }
  return codigo();
}

std::vector<std::string> texto_humano_de_tanda(const std::vector<json>& mensajes, std::size_t inicio) {
  std::vector<std::string> r;
  // The start is clamped, so an index past the end gives an empty list. Each inbound message from
  // there on adds one text, even an empty one, so the result's size is their number.
  for (std::size_t i = std::min(inicio, mensajes.size()); i < mensajes.size(); ++i) {
    const json& m = mensajes[i];
    if (!tienda::es_texto(m.value("direction", json()), "inbound")) continue;
    const json c = m.value("content", json());
    r.push_back(c.is_string() ? c.get<std::string>() : std::string());
  }
  return r;
}

}  // namespace tienda_nube
