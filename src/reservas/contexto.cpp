#include "src/reservas/contexto.h"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <exception>
#include <future>

#include "base/utf8.h"
#include "src/nucleo/bitacora.h"

namespace agenda {

namespace {

using json = nlohmann::json;
using Dias = std::map<std::string, std::vector<std::string>>;

constexpr std::size_t MAXIMO_DE_DURACIONES = 6;
constexpr std::size_t DIAS_A_MOSTRAR = 7;
constexpr std::size_t HORAS_POR_DIA = 12;

std::string recortado(const json& settings, const char* clave) {
  const auto it = settings.find(clave);
  if (it == settings.end() || !it->is_string()) return {};
  return utf8::recortar(it->get_ref<const std::string&>());
}

struct Limites {
  std::string hoy, ultimo, minuto;
  std::vector<std::string> meses;
};

Dias dias_de(Calendario& calendario, const Elegido& elegido, const Ficha& ficha, std::uint32_t duracion,
             const Limites& l, std::optional<Falla>& falla) {
  Dias dias;
  for (const auto& mes : l.meses) {
    auto horarios = calendario.horarios_del_mes(elegido, duracion, mes, ficha.zona);
    if (!horarios) {
      falla = horarios.error();
      return {};
    }
    for (const auto& [dia, inicios] : *horarios) {
      if (dia < l.hoy || dia > l.ultimo) continue;
      std::vector<std::string> libres;
      for (const auto& inicio : inicios) {
        const auto partes = partir(inicio);
        if (partes && partes->first + "T" + partes->second > l.minuto) libres.push_back(partes->second);
      }
      if (!libres.empty()) {
        auto& lista = dias[dia];
        lista.insert(lista.end(), libres.begin(), libres.end());
      }
    }
    if (dias.size() >= DIAS_A_MOSTRAR) break;
  }
  return dias;
}

}  // namespace

std::optional<Elegido> elegido(const json& settings) {
  if (!settings.is_object()) return std::nullopt;
  const std::string enlace = recortado(settings, "calendar_booking_link");
  const std::string nombre = recortado(settings, "calendar_name");
  if (!enlace.empty() && enlace.starts_with("https://")) return Elegido{enlace, {}, {}, nombre};
  Elegido e{recortado(settings, "calendar_user_id"), recortado(settings, "calendar_institution_slug"),
            recortado(settings, "calendar_user_slug"), nombre};
  if (e.calendario.empty() || e.institucion.empty() || e.usuario.empty()) return std::nullopt;
  return e;
}

std::optional<std::pair<std::string, std::string>> partir(std::string_view texto) {
  const auto t = texto.find('T');
  if (t != 10 || texto.size() < t + 1 + 5) return std::nullopt;
  return std::pair{std::string(texto.substr(0, 10)), std::string(texto.substr(t + 1, 5))};
}

std::string dia_legible(std::string_view dia) {
  static constexpr const char* SEMANA[] = {"dom", "lun", "mar", "mié", "jue", "vie", "sáb"};
  if (!es_fecha(dia)) return std::string(dia);
  const date::year_month_day f{date::year{std::stoi(std::string(dia.substr(0, 4)))},
                               date::month{static_cast<unsigned>(std::stoi(std::string(dia.substr(5, 2))))},
                               date::day{static_cast<unsigned>(std::stoi(std::string(dia.substr(8, 2))))}};
  const date::weekday semana{date::sys_days{f}};
  return std::string(SEMANA[semana.c_encoding()]) + " " + std::string(dia.substr(8, 2)) + "/" +
         std::string(dia.substr(5, 2));
}

std::expected<Vista, Falla> mirar(Calendario& calendario, const Elegido& elegido,
                                  std::chrono::system_clock::time_point ahora) {
  auto ficha = calendario.ficha(elegido);
  if (!ficha) return std::unexpected(ficha.error());
  const date::time_zone* zona = zona_iana(ficha->zona);
  if (zona == nullptr) zona = date::locate_zone("UTC");
  const auto instante = std::chrono::time_point_cast<std::chrono::seconds>(ahora);
  const auto local = zona->to_local(instante);
  const auto local_fin = zona->to_local(instante + std::chrono::seconds{1'209'600});
  Limites l{date::format("%Y-%m-%d", local),
            date::format("%Y-%m-%d", local_fin),
            date::format("%Y-%m-%dT%H:%M", local),
            {date::format("%Y-%m", local)}};
  if (const auto otro = date::format("%Y-%m", local_fin); otro != l.meses.front()) l.meses.push_back(otro);

  std::vector<std::uint32_t> duraciones;
  for (const auto d : ficha->duraciones) {
    if (std::ranges::find(duraciones, d) == duraciones.end()) duraciones.push_back(d);
  }
  if (duraciones.size() > MAXIMO_DE_DURACIONES) duraciones.resize(MAXIMO_DE_DURACIONES);

  // Every lookup starts before any is waited for; the futures' destructors join them all, failed ones included.
  std::vector<std::optional<Falla>> fallas(duraciones.size());
  std::vector<std::future<Dias>> hilos;
  for (std::size_t i = 0; i < duraciones.size(); ++i) {
    try {
      hilos.push_back(std::async(std::launch::async, dias_de, std::ref(calendario), std::cref(elegido),
                                 std::cref(*ficha), duraciones[i], std::cref(l), std::ref(fallas[i])));
    } catch (const std::system_error&) {
      hilos.emplace_back();
    }
  }
  Vista vista{*ficha, {}};
  std::optional<Falla> primera;
  for (std::size_t i = 0; i < hilos.size(); ++i) {
    Dias dias;
    try {
      if (!hilos[i].valid()) throw std::runtime_error("sin hilo");
      dias = hilos[i].get();
    } catch (const std::exception&) {
      fallas[i] = Falla::no_disponible("No se pudieron consultar los horarios");
    }
    if (fallas[i] && !primera) primera = fallas[i];
    vista.horarios.emplace_back(duraciones[i], std::move(dias));
  }
  if (primera) return std::unexpected(*primera);
  return vista;
}

std::string contexto_con(const Vista& vista, const Elegido& elegido) {
  const Ficha& f = vista.ficha;
  const std::string& nombre = utf8::recortar(f.nombre).empty() ? elegido.calendario_nombre : f.nombre;
  std::string t = "Calendario de referencia: " + nombre + ". Zona horaria del calendario: " + f.zona +
                  ". Todas las horas de abajo son de esa zona.\n";
  std::string items;
  for (std::size_t i = 0; i < f.duraciones.size(); ++i) {
    if (i > 0) items += ", ";
    items += std::to_string(f.duraciones[i]) + " minutos";
  }
  if (f.duraciones.size() == 1) {
    t += "Tipo de cita que ofrece: " + items + " (es el único: no hace falta preguntarlo).\n";
  } else {
    t += "Tipos de cita que ofrece: " + items +
         ". Si el cliente no sabe cuál, ayudalo a elegir según las "
         "instrucciones.\n";
  }
  if (!f.tipos.empty()) {
    t += "Tipos del enlace de reserva (conservá el identificador del elegido):\n";
    for (const auto& tipo : f.tipos) {
      t += "- " + tipo.nombre + ": " + std::to_string(tipo.duracion) + " minutos, id " + tipo.id + "\n";
    }
  }
  if (f.requiere_aprobacion) {
    t += "Quien administra el calendario aprueba cada cita: al reservar queda PENDIENTE hasta que la apruebe.\n";
  }
  t += "Horarios libres de verdad, por tipo (no ofrezcas ningún otro):\n";
  bool algun_dia = false;
  for (const auto& [duracion, dias] : vista.horarios) {
    t += "- " + std::to_string(duracion) + " minutos:";
    if (dias.empty()) {
      t += " sin horarios libres en los próximos días.\n";
      continue;
    }
    t += "\n";
    std::size_t n = 0;
    for (const auto& [dia, horas] : dias) {
      if (n++ == DIAS_A_MOSTRAR) break;
      algun_dia = true;
      t += "  " + dia_legible(dia) + " (" + dia + "): ";
      for (std::size_t i = 0; i < horas.size() && i < HORAS_POR_DIA; ++i) {
        if (i > 0) t += ", ";
        t += horas[i];
      }
      t += "\n";
    }
  }
  if (!algun_dia) t += "No hay horarios libres en los próximos días: no ofrezcas ninguno.\n";
  t += "Para reservar: confirmá con el cliente el tipo, el día y la hora, y pedí los datos que digan las "
       "instrucciones (como mínimo, su nombre";
  if (f.requiere_aprobacion) t += " y su correo, donde le avisan si la aprueban";
  t += "). Cuando el cliente confirme, agregá [HABILIDAD: agenda {\"reservar\": \"AAAA-MM-DDTHH:MM\", \"duracion\": "
       "minutos, \"tipo_id\": \"id del tipo si hay varios\", \"nombre\": \"…\"}] con un horario EXACTO de la lista. "
       "No digas que la cita quedó agendada: el sistema agrega al final de tu mensaje lo que de verdad quedó "
       "registrado.";
  return t;
}

void preparar(std::vector<habilidades::EnTurno>& habilidades, Calendario& calendario,
              std::chrono::system_clock::time_point ahora) {
  const auto entrada = std::ranges::find_if(habilidades, [](const auto& h) { return h.clave == "agenda" && h.activa; });
  if (entrada == habilidades.end()) return;
  std::string texto;
  if (const auto e = elegido(entrada->settings); !e) {
    texto = SIN_CALENDARIO;
  } else if (const auto vista = mirar(calendario, *e, ahora); !vista) {
    bitacora::evento(bitacora::Nivel::Aviso, "agenda_horarios_no_disponibles",
                     {{"motivo", bitacora::Texto{vista.error().depuracion()}}});
    texto = SIN_HORARIOS;
  } else if (vista->ficha.duraciones.empty()) {
    texto = SIN_CALENDARIO;
  } else {
    texto = contexto_con(*vista, *e);
  }
  entrada->contexto = texto;
  entrada->contexto_base = std::move(texto);
}

}  // namespace agenda
