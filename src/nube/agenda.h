// The business's calendar in the maker's cloud, as the bookings skill reaches it: its card, the free times of a
// month day by day in the calendar's zone, and booking one appointment under a reference that makes a repeated
// attempt find the first booking instead of making a second one. Stateless; any thread, every call blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/nube/transporte.h"
#include "store/tl_db.h"

namespace date {
class time_zone;
}

namespace agenda {

// Why a calendar operation failed: the time was taken (409), or anything else with its plain Spanish text.
struct Falla {
  enum class Tipo { Ocupado, NoDisponible };
  Tipo tipo = Tipo::NoDisponible;
  std::string texto;

  static Falla ocupado() { return {Tipo::Ocupado, {}}; }
  static Falla no_disponible(std::string texto) { return {Tipo::NoDisponible, std::move(texto)}; }
  // For logs: Ocupado, or NoDisponible("text") with quotes and backslashes escaped.
  std::string depuracion() const;
  bool operator==(const Falla&) const = default;
};

// The calendar chosen in the skill's settings: its booking link, or the older user id with its two slugs.
struct Elegido {
  std::string calendario;
  std::string institucion;
  std::string usuario;
  std::string calendario_nombre;
};

struct TipoCita {
  std::string id;
  std::string nombre;
  std::uint32_t duracion = 0;
  bool operator==(const TipoCita&) const = default;
};

struct Ficha {
  std::string nombre;
  std::vector<std::uint32_t> duraciones;  // in the cloud's order, repetitions kept
  std::string zona;
  std::vector<TipoCita> tipos;
  bool requiere_aprobacion = false;
};

// One booking as sent: `inicio` is the local start "AAAA-MM-DDTHH:MM:SS" in the calendar's zone; `referencia` is
// the booking key, which is also the local row's id.
struct Reserva {
  std::string inicio;
  std::string nombre;
  std::string correo;
  std::string telefono;
  std::string referencia;
  std::optional<std::string> tipo_id;
  std::uint32_t duracion = 0;
};

// Day "AAAA-MM-DD" -> the free local starts of that day, in the calendar's order.
using Horarios = std::map<std::string, std::vector<std::string>>;

class Calendario {
 public:
  virtual ~Calendario() = default;
  virtual std::expected<Ficha, Falla> ficha(const Elegido& elegido) = 0;
  virtual std::expected<Horarios, Falla> horarios_del_mes(const Elegido& elegido, std::uint32_t duracion,
                                                          std::string_view mes, std::string_view zona) = 0;
  // The state the calendar gives the booking ("confirmed", "pendiente", ...), read by the caller.
  virtual std::expected<std::string, Falla> reservar(const Elegido& elegido, const Reserva& reserva) = 0;
};

// A list of appointment types as the cloud writes it; nothing when any element lacks a member or has a bad one.
std::optional<std::vector<TipoCita>> leer_tipos(const nlohmann::json& lista);

// The zone of that IANA name from the system's tzdata, or nothing for an unknown (or empty) name.
const date::time_zone* zona_iana(std::string_view nombre);
// Strict readers of "%Y-%m-%d" (a real date) and "%H:%M" (00:00 to 23:59): exactly those bytes, leading zeros kept.
bool es_fecha(std::string_view texto);
bool es_hora(std::string_view texto);
// The one instant that a local "%Y-%m-%dT%H:%M:%S" names in the zone; nothing for another shape, an impossible date,
// or a time skipped or repeated by a clock change.
std::optional<std::chrono::sys_seconds> instante_local(std::string_view inicio, const date::time_zone& zona);

class TirsaNube final : public Calendario {
 public:
  using Reloj = std::function<std::chrono::system_clock::time_point()>;
  // `reloj` tells "today" to the month's free times; the system clock unless a test fixes it.
  TirsaNube(std::string base, tl_db::DbOwner& db, Reloj reloj = {});

  std::expected<Ficha, Falla> ficha(const Elegido& elegido) override;
  std::expected<Horarios, Falla> horarios_del_mes(const Elegido& elegido, std::uint32_t duracion, std::string_view mes,
                                                  std::string_view zona) override;
  std::expected<std::string, Falla> reservar(const Elegido& elegido, const Reserva& reserva) override;

  // One authenticated request. A 401 refreshes the session; only a GET is then sent again, so that a booking is
  // never sent twice.
  std::expected<nube::Respuesta, std::string> pedir(std::string_view metodo, std::string_view ruta,
                                                    const std::optional<nlohmann::json>& cuerpo = std::nullopt);
  // The "data" member of a GET's answer.
  std::expected<nlohmann::json, Falla> datos(std::string_view ruta);
  // What the cloud holds under the booking's reference: its state, or nothing when it does not know the booking.
  std::expected<std::optional<std::string>, Falla> estado_de_referencia(std::string_view calendario,
                                                                        const Reserva& reserva,
                                                                        std::chrono::sys_seconds inicio);
  // The state of one booking the cloud listed, once it proves to be exactly the booking asked for.
  static std::expected<std::string, std::string> estado_de_cita(const nlohmann::json& elemento,
                                                                std::string_view calendario, const Reserva& reserva,
                                                                std::chrono::sys_seconds inicio);

 private:
  std::string base_;
  tl_db::DbOwner& db_;
  Reloj reloj_;
};

// The client aimed at the maker's cloud API.
TirsaNube calendario(tl_db::DbOwner& db, TirsaNube::Reloj reloj = {});

}  // namespace agenda
