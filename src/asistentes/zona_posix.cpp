#include "src/asistentes/zona_posix.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace reportes::zona_posix {
namespace {

using std::chrono::seconds;

// One end of daylight saving time: "Jn" (1 to 365, no 29 February), "n" (0 to 365) or "Mm.w.d", and the local time
// of the change.
struct Cambio {
  enum Tipo { Juliano1, Juliano0, Mes } tipo = Mes;
  int n = 0, mes = 0, semana = 0, dia_semana = 0;
  seconds hora{7200};
};

struct ReglaPosix {
  seconds estandar{0};  // east of UTC
  seconds verano{0};
  Cambio inicio, fin;
};

class Lector {
 public:
  explicit Lector(std::string_view t) : t_(t) {}
  bool fin() const { return i_ >= t_.size(); }
  char ver() const { return fin() ? '\0' : t_[i_]; }
  bool tomar(char c) {
    if (ver() != c) return false;
    ++i_;
    return true;
  }
  bool nombre() {
    if (tomar('<')) {
      const std::size_t cierre = t_.find('>', i_);
      if (cierre == std::string_view::npos) return false;
      i_ = cierre + 1;
      return true;
    }
    const std::size_t inicio = i_;
    while (!fin() && ((ver() >= 'a' && ver() <= 'z') || (ver() >= 'A' && ver() <= 'Z'))) ++i_;
    return i_ - inicio >= 3;
  }
  std::optional<int> numero() {
    const std::size_t inicio = i_;
    int v = 0;
    while (!fin() && ver() >= '0' && ver() <= '9' && i_ - inicio < 4) v = v * 10 + (t_[i_++] - '0');
    if (i_ == inicio) return std::nullopt;
    return v;
  }
  // [+-]hh[:mm[:ss]]
  std::optional<seconds> hora() {
    int signo = 1;
    if (tomar('-')) {
      signo = -1;
    } else {
      tomar('+');
    }
    const auto h = numero();
    if (!h) return std::nullopt;
    int total = *h * 3600;
    for (const int factor : {60, 1}) {
      if (!tomar(':')) break;
      const auto v = numero();
      if (!v) return std::nullopt;
      total += *v * factor;
    }
    return seconds{signo * total};
  }
  std::optional<Cambio> cambio() {
    Cambio c;
    if (tomar('J')) {
      c.tipo = Cambio::Juliano1;
      const auto n = numero();
      if (!n || *n < 1 || *n > 365) return std::nullopt;
      c.n = *n;
    } else if (tomar('M')) {
      const auto m = numero();
      if (!m || !tomar('.')) return std::nullopt;
      const auto w = numero();
      if (!w || !tomar('.')) return std::nullopt;
      const auto d = numero();
      if (!d || *m < 1 || *m > 12 || *w < 1 || *w > 5 || *d > 6) return std::nullopt;
      c.mes = *m;
      c.semana = *w;
      c.dia_semana = *d;
    } else {
      c.tipo = Cambio::Juliano0;
      const auto n = numero();
      if (!n || *n > 365) return std::nullopt;
      c.n = *n;
    }
    if (tomar('/')) {
      const auto h = hora();
      if (!h) return std::nullopt;
      c.hora = *h;
    }
    return c;
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
};

// The rule of the TZ string, or nothing when it has no daylight saving time (the library's answer then stands).
std::optional<ReglaPosix> leer_regla(std::string_view tz) {
  Lector l(tz);
  if (!l.nombre()) return std::nullopt;
  const auto estandar = l.hora();
  if (!estandar || l.fin() || !l.nombre()) return std::nullopt;
  ReglaPosix r;
  r.estandar = -*estandar;  // POSIX counts west of UTC
  r.verano = r.estandar + seconds{3600};
  if (l.ver() != ',') {
    const auto verano = l.hora();
    if (!verano) return std::nullopt;
    r.verano = -*verano;
  }
  if (!l.tomar(',')) return std::nullopt;
  const auto inicio = l.cambio();
  if (!inicio || !l.tomar(',')) return std::nullopt;
  const auto fin = l.cambio();
  if (!fin || !l.fin()) return std::nullopt;
  r.inicio = *inicio;
  r.fin = *fin;
  return r;
}

const std::optional<ReglaPosix>& regla_de(const date::time_zone& zona) {
  static std::mutex cerrojo;
  static std::map<std::string, std::optional<ReglaPosix>, std::less<>> leidas;
  const std::lock_guard<std::mutex> guarda(cerrojo);
  const auto it = leidas.find(zona.name());
  if (it != leidas.end()) return it->second;
  // The names come from the library's own list of the folder, never from outside text.
  std::ifstream archivo("/usr/share/zoneinfo/" + zona.name(), std::ios::binary);
  const std::string datos{std::istreambuf_iterator<char>(archivo), std::istreambuf_iterator<char>()};
  std::optional<ReglaPosix> regla;
  if (datos.size() > 2 && datos.back() == '\n') {
    const std::size_t antes = datos.rfind('\n', datos.size() - 2);
    if (antes != std::string::npos)
      regla = leer_regla(std::string_view(datos).substr(antes + 1, datos.size() - antes - 2));
  }
  return leidas.emplace(zona.name(), regla).first->second;
}

date::sys_days dia_del_cambio(int anio, const Cambio& c) {
  const date::year y{anio};
  switch (c.tipo) {
    case Cambio::Juliano1: {
      date::sys_days d = date::sys_days{y / 1 / 1} + date::days{c.n - 1};
      if (y.is_leap() && c.n >= 60) d += date::days{1};
      return d;
    }
    case Cambio::Juliano0:
      return date::sys_days{y / 1 / 1} + date::days{c.n};
    case Cambio::Mes:
      break;
  }
  const date::weekday wd{static_cast<unsigned>(c.dia_semana)};
  const date::month m{static_cast<unsigned>(c.mes)};
  if (c.semana == 5) return date::sys_days{y / m / date::weekday_last{wd}};
  return date::sys_days{y / m / wd[static_cast<unsigned>(c.semana)]};
}

// The changes of the years around `anio`, in time order, each with the offset it brings.
std::array<std::pair<date::sys_seconds, seconds>, 6> cambios(const ReglaPosix& r, int anio) {
  std::array<std::pair<date::sys_seconds, seconds>, 6> lista;
  for (int k = 0; k < 3; ++k) {
    const int a = anio - 1 + k;
    lista[2 * k] = {dia_del_cambio(a, r.inicio) + r.inicio.hora - r.estandar, r.verano};
    lista[2 * k + 1] = {dia_del_cambio(a, r.fin) + r.fin.hora - r.verano, r.estandar};
  }
  std::sort(lista.begin(), lista.end());
  return lista;
}

}  // namespace

date::sys_info info_en(const date::time_zone& zona, date::sys_seconds instante) {
  date::sys_info info = zona.get_info(instante);
  // Only the open-ended last period of the file is left to the rule.
  if (info.end < date::sys_days{date::year{9999} / 1 / 1}) return info;
  const auto& regla = regla_de(zona);
  if (!regla) return info;
  const int anio = static_cast<int>(date::year_month_day{date::floor<date::days>(instante)}.year());
  const auto lista = cambios(*regla, anio);
  for (std::size_t k = lista.size(); k-- > 0;) {
    if (lista[k].first > instante) continue;
    date::sys_info propia = info;
    propia.begin = std::max(info.begin, lista[k].first);
    propia.end = k + 1 < lista.size() ? lista[k + 1].first : lista[k].first + date::days{366};
    propia.offset = lista[k].second;
    propia.save = std::chrono::minutes{lista[k].second == regla->verano ? 60 : 0};
    return propia;
  }
  return info;
}

seconds desfase_dtstart(const date::time_zone& zona, date::local_seconds local) {
  const date::local_info info = zona.get_info(local);
  const auto abierto = [](const date::sys_info& i) { return i.end >= date::sys_days{date::year{9999} / 1 / 1}; };
  const bool en_cola = abierto(info.first) || (info.result != date::local_info::unique && abierto(info.second));
  if (!en_cola || !regla_de(zona)) return info.first.offset;
  const ReglaPosix& r = *regla_de(zona);
  const seconds alto = std::max(r.estandar, r.verano), bajo = std::min(r.estandar, r.verano);
  const auto valido = [&](seconds o) {
    return info_en(zona, date::sys_seconds{local.time_since_epoch() - o}).offset == o;
  };
  // The larger offset gives the earlier instant: the first of a repeated time. In a gap, the offset in force before
  // it is the one found just before the gap, read from the larger offset's instant.
  if (valido(alto)) return alto;
  if (valido(bajo)) return bajo;
  return info_en(zona, date::sys_seconds{local.time_since_epoch() - alto}).offset;
}

}  // namespace reportes::zona_posix
