#include "src/nube/agenda.h"

#include <date/date.h>
#include <date/tz.h>

#include <cstdio>
#include <limits>

#include "src/nube/origenes.h"
#include "src/nube/tirsa_sesion.h"
#include "store/funciones.h"

namespace agenda {

namespace {

using json = nlohmann::json;
using Segundos = std::chrono::sys_seconds;

constexpr std::uint64_t MAXIMO_32 = std::numeric_limits<std::uint32_t>::max();

bool son_digitos(std::string_view t, std::size_t desde, std::size_t n) {
  for (std::size_t i = desde; i < desde + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}
int numero_en(std::string_view t, std::size_t desde, std::size_t n) {
  int v = 0;
  for (std::size_t i = desde; i < desde + n; ++i) v = v * 10 + (t[i] - '0');
  return v;
}

std::optional<date::year_month_day> fecha_de(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-' || !son_digitos(t, 0, 4) || !son_digitos(t, 5, 2) ||
      !son_digitos(t, 8, 2)) {
    return std::nullopt;
  }
  const date::year_month_day f{date::year{numero_en(t, 0, 4)}, date::month{static_cast<unsigned>(numero_en(t, 5, 2))},
                               date::day{static_cast<unsigned>(numero_en(t, 8, 2))}};
  if (!f.ok()) return std::nullopt;
  return f;
}

std::string texto_o_vacio(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::string con_desplazamiento(Segundos instante, const date::time_zone& zona) {
  const auto info = zona.get_info(instante);
  const auto local = date::local_seconds{instante.time_since_epoch()} + info.offset;
  auto minutos = std::chrono::duration_cast<std::chrono::minutes>(info.offset).count();
  const char signo = minutos < 0 ? '-' : '+';
  if (minutos < 0) minutos = -minutos;
  char desplazamiento[8];
  std::snprintf(desplazamiento, sizeof desplazamiento, "%c%02d:%02d", signo, static_cast<int>(minutos / 60),
                static_cast<int>(minutos % 60));
  return date::format("%Y-%m-%dT%H:%M:%S", local) + desplazamiento;
}

// Only the unreserved bytes of a URL stay as they are.
std::string por_ciento(std::string_view texto) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string r;
  for (const unsigned char c : texto) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += HEX[c >> 4];
      r += HEX[c & 15];
    }
  }
  return r;
}

bool entero_en(const json& v, std::uint64_t desde, std::uint64_t hasta) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    return n >= desde && n <= hasta;
  }
  const auto n = v.get<std::int64_t>();
  return n >= 0 && static_cast<std::uint64_t>(n) >= desde && static_cast<std::uint64_t>(n) <= hasta;
}

}  // namespace

std::string Falla::depuracion() const {
  if (tipo == Tipo::Ocupado) return "Ocupado";
  std::string r = "NoDisponible(\"";
  for (const char c : texto) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\")";
}

std::optional<std::vector<TipoCita>> leer_tipos(const json& lista) {
  if (!lista.is_array()) return std::nullopt;
  std::vector<TipoCita> tipos;
  for (const auto& e : lista) {
    if (!e.is_object()) return std::nullopt;
    const auto id = e.find("id");
    const auto nombre = e.find("name");
    const auto duracion = e.find("duration_minutes");
    if (id == e.end() || !id->is_string() || nombre == e.end() || !nombre->is_string() || duracion == e.end() ||
        !entero_en(*duracion, 0, MAXIMO_32)) {
      return std::nullopt;
    }
    tipos.push_back({id->get<std::string>(), nombre->get<std::string>(), duracion->get<std::uint32_t>()});
  }
  return tipos;
}

const date::time_zone* zona_iana(std::string_view nombre) {
  if (nombre.empty()) return nullptr;
  try {
    return date::locate_zone(nombre);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool es_fecha(std::string_view texto) { return fecha_de(texto).has_value(); }

bool es_hora(std::string_view t) {
  return t.size() == 5 && t[2] == ':' && son_digitos(t, 0, 2) && son_digitos(t, 3, 2) && numero_en(t, 0, 2) < 24 &&
         numero_en(t, 3, 2) < 60;
}

std::optional<Segundos> instante_local(std::string_view inicio, const date::time_zone& zona) {
  if (inicio.size() != 19 || inicio[10] != 'T' || inicio[16] != ':' || !son_digitos(inicio, 17, 2) ||
      numero_en(inicio, 17, 2) > 59) {
    return std::nullopt;
  }
  const auto dia = fecha_de(inicio.substr(0, 10));
  if (!dia || !es_hora(inicio.substr(11, 5))) return std::nullopt;
  const date::local_seconds local = date::local_days{*dia} + std::chrono::hours{numero_en(inicio, 11, 2)} +
                                    std::chrono::minutes{numero_en(inicio, 14, 2)} +
                                    std::chrono::seconds{numero_en(inicio, 17, 2)};
  const auto info = zona.get_info(local);
  if (info.result != date::local_info::unique) return std::nullopt;
  return Segundos{local.time_since_epoch() - info.first.offset};
}

TirsaNube::TirsaNube(std::string base, tl_db::DbOwner& db, Reloj reloj)
    : base_(std::move(base)),
      db_(db),
      reloj_(reloj ? std::move(reloj) : [] { return std::chrono::system_clock::now(); }) {}

TirsaNube calendario(tl_db::DbOwner& db, TirsaNube::Reloj reloj) {
  return TirsaNube(nube::origenes().api, db, std::move(reloj));
}

std::expected<nube::Respuesta, std::string> TirsaNube::pedir(std::string_view metodo, std::string_view ruta,
                                                             const std::optional<json>& cuerpo) {
  const auto token = tirsa_sesion.token(db_);
  if (!token) return std::unexpected(token.error());
  auto r = nube::http(base_, ruta, metodo, {{"Authorization", "Bearer " + *token}}, cuerpo);
  if (!r) return std::unexpected(r.error());
  if (r->estado != 401) return r;
  const auto nuevo = tirsa_sesion.refrescar_con(db_, std::chrono::system_clock::now(), *token);
  if (!nuevo) return std::unexpected(nuevo.error());
  // A booking sent again could be made twice; only a read is repeated.
  if (metodo != "GET") return r;
  return nube::http(base_, ruta, metodo, {{"Authorization", "Bearer " + *nuevo}}, std::nullopt);
}

std::expected<json, Falla> TirsaNube::datos(std::string_view ruta) {
  const auto r = pedir("GET", ruta);
  if (!r) return std::unexpected(Falla::no_disponible(r.error()));
  if (r->estado == 409) return std::unexpected(Falla::ocupado());
  if (r->estado >= 200 && r->estado <= 299) {
    if (!r->cuerpo.is_object() || !r->cuerpo.contains("data")) {
      return std::unexpected(Falla::no_disponible("Tirsa no confirmó los datos de Agenda"));
    }
    return r->cuerpo["data"];
  }
  if (r->estado == 401) return std::unexpected(Falla::no_disponible("La sesión de Tirsa venció"));
  return std::unexpected(Falla::no_disponible("Tirsa no contestó la consulta de Agenda"));
}

std::expected<std::optional<std::string>, Falla> TirsaNube::estado_de_referencia(std::string_view calendario,
                                                                                 const Reserva& reserva,
                                                                                 Segundos inicio) {
  const auto d = datos("/dulvo/v1/agenda/bookings?references=" + reserva.referencia);
  if (!d) return std::unexpected(d.error());
  if (!d->is_object() || d->value("connected", json()) != true) {
    return std::unexpected(Falla::no_disponible("El calendario de Tirsa ya no está disponible"));
  }
  const json* elemento = nullptr;
  if (const auto b = d->find("bookings"); b != d->end() && b->is_array()) {
    for (const auto& e : *b) {
      if (e.is_object() && e.contains("reference") && e["reference"] == reserva.referencia) {
        elemento = &e;
        break;
      }
    }
  }
  if (elemento == nullptr) return std::unexpected(Falla::no_disponible("Tirsa no confirmó la referencia de Agenda"));
  if (elemento->value("found", json()) != true) return std::optional<std::string>{};
  auto estado = estado_de_cita(*elemento, calendario, reserva, inicio);
  if (!estado) return std::unexpected(Falla::no_disponible(estado.error()));
  return std::optional<std::string>{std::move(*estado)};
}

std::expected<std::string, std::string> TirsaNube::estado_de_cita(const json& e, std::string_view calendario,
                                                                  const Reserva& reserva, Segundos inicio) {
  const auto instante = [&](const char* clave) -> std::optional<Segundos> {
    const auto it = e.find(clave);
    if (it == e.end() || !it->is_string()) return std::nullopt;
    return tl_db::instante_rfc3339(it->get_ref<const std::string&>());
  };
  const auto fin = instante("end_time");
  const bool es_la_misma = e.is_object() && e.value("reference", json()) == reserva.referencia &&
                           e.value("found", json()) == true && instante("start_time") == inicio && fin &&
                           *fin == inicio + std::chrono::minutes{reserva.duracion} && e.contains("calendar") &&
                           e["calendar"].is_object() &&
                           e["calendar"].value("booking_link", json()) == std::string(calendario);
  if (!es_la_misma) return std::unexpected("La referencia no corresponde a la cita solicitada");
  const auto estado = e.find("state");
  if (estado == e.end() || !estado->is_string()) return std::unexpected("Tirsa no confirmó el estado de la cita");
  return estado->get<std::string>();
}

std::expected<Ficha, Falla> TirsaNube::ficha(const Elegido& elegido) {
  const auto falla = [](const char* texto) { return std::unexpected(Falla::no_disponible(texto)); };
  const auto d = datos("/dulvo/v1/agenda");
  if (!d) return std::unexpected(d.error());
  if (!d->is_object() || d->value("connected", json()) != true) {
    return falla("Conectá tu cuenta de Tirsa y activá su enlace de reserva");
  }
  const auto c = d->find("calendar");
  if (c == d->end() || !c->is_object()) return falla("Tirsa no confirmó su calendario");
  const std::string enlace = texto_o_vacio(c->value("booking_link", json()));
  if (enlace != elegido.calendario || enlace.size() <= 7 || !enlace.starts_with("https://")) {
    return falla("El calendario elegido ya no es el de la cuenta conectada");
  }
  Ficha f;
  f.zona = texto_o_vacio(c->value("timezone", json()));
  if (zona_iana(f.zona) == nullptr) return falla("Zona del calendario inválida");
  const auto duraciones = c->find("durations");
  if (duraciones == c->end() || !duraciones->is_array()) return falla("Tirsa no informó las duraciones");
  for (const auto& v : *duraciones) {
    if (!entero_en(v, 1, MAXIMO_32)) return falla("Duraciones inválidas");
    f.duraciones.push_back(v.get<std::uint32_t>());
  }
  const auto tipos = c->find("types");
  if (tipos == c->end() || !tipos->is_array()) return falla("Tirsa no informó los tipos de cita");
  auto leidos = leer_tipos(*tipos);
  if (!leidos) return falla("Tipos de cita inválidos");
  f.tipos = std::move(*leidos);
  const auto aprobacion = c->find("requires_approval");
  if (aprobacion == c->end() || !aprobacion->is_boolean()) {
    return falla("Tirsa no informó si la cita requiere aprobación");
  }
  f.requiere_aprobacion = aprobacion->get<bool>();
  f.nombre = texto_o_vacio(c->value("name", json()));
  return f;
}

std::expected<Horarios, Falla> TirsaNube::horarios_del_mes(const Elegido&, std::uint32_t duracion, std::string_view mes,
                                                           std::string_view nombre_zona) {
  const date::time_zone* zona = zona_iana(nombre_zona);
  if (zona == nullptr) return std::unexpected(Falla::no_disponible("Zona inválida"));
  const auto ahora = std::chrono::time_point_cast<std::chrono::seconds>(reloj_());
  const date::local_days hoy = date::floor<date::days>(zona->to_local(ahora));
  const std::string zona_url = por_ciento(nombre_zona);
  Horarios mapa;
  for (int i = 0; i <= 14; ++i) {
    const std::string dia = date::format("%Y-%m-%d", hoy + date::days{i});
    if (!dia.starts_with(mes)) continue;
    const auto d = datos("/dulvo/v1/agenda/slots?date=" + dia + "&duration=" + std::to_string(duracion) +
                         "&viewer_timezone=" + zona_url);
    if (!d) return std::unexpected(d.error());
    if (!d->is_object() || d->value("connected", json()) != true) {
      return std::unexpected(Falla::no_disponible("El calendario de Tirsa ya no está disponible"));
    }
    const auto slots = d->find("slots");
    if (slots == d->end() || !slots->is_array())
      return std::unexpected(Falla::no_disponible("Tirsa no informó horarios"));
    std::vector<std::string> del_dia;
    for (const auto& s : *slots) {
      const auto instante = s.is_string() ? tl_db::instante_rfc3339(s.get_ref<const std::string&>()) : std::nullopt;
      if (!instante) return std::unexpected(Falla::no_disponible("Horario inválido"));
      const std::string local = date::format("%Y-%m-%dT%H:%M:%S", zona->to_local(*instante));
      if (local.starts_with(dia)) del_dia.push_back(local);
    }
    if (del_dia.empty()) continue;
    mapa.emplace(dia, std::move(del_dia));
    if (mapa.size() >= 7) break;
  }
  return mapa;
}

std::expected<std::string, Falla> TirsaNube::reservar(const Elegido& elegido, const Reserva& reserva) {
  const auto f = ficha(elegido);
  if (!f) return std::unexpected(f.error());
  const date::time_zone* zona = zona_iana(f->zona);
  if (zona == nullptr) return std::unexpected(Falla::no_disponible("Zona inválida"));
  if (reserva.inicio.size() != 19 || !es_fecha(reserva.inicio.substr(0, 10))) {
    return std::unexpected(Falla::no_disponible("Horario inválido"));
  }
  const auto inicio = instante_local(reserva.inicio, *zona);
  if (!inicio) {
    // UTC has no clock changes: a start it reads is well formed, and only this zone's change refused it.
    const auto en_utc = instante_local(reserva.inicio, *zona_iana("UTC"));
    return std::unexpected(Falla::no_disponible(en_utc ? "Horario ambiguo del calendario" : "Horario inválido"));
  }
  // A booking that already exists under the reference (an earlier attempt whose answer was lost) is the answer.
  const auto antes = estado_de_referencia(elegido.calendario, reserva, *inicio);
  if (!antes) return std::unexpected(antes.error());
  if (*antes) return **antes;

  const json cuerpo = {
      {"appointment_type_id", reserva.tipo_id ? json(*reserva.tipo_id) : json(nullptr)},
      {"client_email", reserva.correo},
      {"client_name", reserva.nombre},
      {"client_phone", reserva.telefono},
      {"confirmed", true},
      {"duration_minutes", reserva.duracion},
      {"reference", reserva.referencia},
      {"start_time", con_desplazamiento(*inicio, *zona)},
  };
  const auto r = pedir("POST", "/dulvo/v1/agenda/book", cuerpo);
  const auto por_referencia = [&](const char* sin_cita) -> std::expected<std::string, Falla> {
    const auto despues = estado_de_referencia(elegido.calendario, reserva, *inicio);
    if (!despues) return std::unexpected(despues.error());
    if (*despues) return **despues;
    if (sin_cita == nullptr) return std::unexpected(Falla::ocupado());
    return std::unexpected(Falla::no_disponible(sin_cita));
  };
  if (!r || r->estado < 200 || r->estado > 299) {
    return por_referencia(r && r->estado == 409 ? nullptr : "No se pudo confirmar la reserva; revisá su referencia");
  }
  const json d = r->cuerpo.is_object() ? r->cuerpo.value("data", json()) : json();
  if (d.is_object() && d.value("reference", json()) == reserva.referencia && d.value("found", json()) == true) {
    if (auto estado = estado_de_cita(d, elegido.calendario, reserva, *inicio)) return *estado;
  }
  return por_referencia("Tirsa no confirmó la referencia de la cita");
}

}  // namespace agenda
