/*
 * Picks the text that tells a customer a person will take over, using one row of the agent's
 * configuration. mensaje_de_derivacion_para reads the row, works out the weekday and time, asks
 * franja_activa whether a service slot covers them, and takes the first text that is not blank,
 * from the most specific to the most general. When the hours are not readable JSON or no clock can
 * be read, the agent counts as inside its hours. Malformed JSON therefore leads to a fallback,
 * while a failed read of the row is returned as an error.
 */
#include "src/handoff/mensaje.h"

#include <date/tz.h>

#include <map>

#include "base/filas.h"
#include "base/utf8.h"

namespace handoff {

namespace {

using nlohmann::json;

constexpr std::string_view SIN_COLUMNA = "no such column";

// A per-channel map whose values are all strings; any other shape counts as no per-channel texts at all.
std::map<std::string, std::string> mapa_de(const std::string& texto) {
  // With exceptions off, a text that does not parse, an empty one included, gives a discarded
  // value, which is not an object.
  const json valor = json::parse(texto, nullptr, false);
  if (!valor.is_object()) return {};
  std::map<std::string, std::string> mapa;
  for (const auto& [canal, t] : valor.items()) {
    if (!t.is_string()) return {};
    mapa.emplace(canal, t.get<std::string>());
  }
  return mapa;
}

// The text of `canal` when present and not blank.
std::optional<std::string> del_canal(const std::map<std::string, std::string>& mapa, std::string_view canal) {
  const auto it = mapa.find(std::string(canal));
  if (it == mapa.end() || utf8::recortar(it->second).empty()) return std::nullopt;
  return it->second;
}

// The computer's own weekday and time, as the store reads them; nothing when it cannot.
std::optional<std::pair<std::int64_t, std::string>> momento_local(tl_db::DbOwner& db) {
  auto r = db.select(
      "SELECT CAST(strftime('%w', 'now', 'localtime') AS INTEGER) AS dia, strftime('%H:%M', 'now', 'localtime') AS "
      "hora",
      json::array());
  if (!r || r->empty()) return std::nullopt;
  const json& fila = r->front();
  const auto dia = fila.find("dia");
  const auto hora = fila.find("hora");
  if (dia == fila.end() || hora == fila.end() || !hora->is_string()) return std::nullopt;
  const auto d = filas::entero_si(*dia);
  if (!d) return std::nullopt;
  return std::pair{*d, hora->get<std::string>()};
}

}  // namespace

// The times are compared as plain strings, which matches clock order only while both are
// zero-padded. For a Monday slot from 09:00 to 18:00, "17:59" is inside because "18:00" sorts
// after it, and "18:00" is not. A missing slot list gives false, which the caller takes as out of
// hours.
bool franja_activa(const json& horario, std::int64_t dia, std::string_view hora) {
  const auto slots = horario.find("slots");
  if (slots == horario.end() || !slots->is_array()) return false;
  for (const json& slot : *slots) {
    if (!slot.is_object()) continue;
    const auto d = slot.find("day");
    // A day that is not an integer gives an empty optional, which differs from every dia, so the
    // slot is skipped.
    if (d == slot.end() || filas::entero_si(*d) != dia) continue;
    const auto inicio = slot.find("start");
    if (inicio == slot.end() || !inicio->is_string() || inicio->get_ref<const std::string&>() > hora) continue;
    const auto fin = slot.find("end");
    if (fin != slot.end() && fin->is_string() && fin->get_ref<const std::string&>() > hora) return true;
  }
  return false;
}

std::optional<std::pair<std::int64_t, std::string>> momento_en(std::string_view zona,
                                                               std::chrono::system_clock::time_point instante) {
  const std::string nombre = utf8::recortar(zona);
  if (nombre.empty()) return std::nullopt;
  try {
    const date::time_zone* tz = date::locate_zone(nombre);
    const auto local = tz->to_local(std::chrono::time_point_cast<std::chrono::seconds>(instante));
    // The day is cut from the local time, not from UTC: Wednesday 23:30 UTC in a Madrid winter is
    // Thursday 00:30, so the result is {4, "00:30"}.
    const auto dias = date::floor<date::days>(local);
    const date::weekday dia{dias};
    return std::pair{static_cast<std::int64_t>(dia.c_encoding()), date::format("%H:%M", local)};
  } catch (const std::exception&) {
    // An unknown zone, or a tzdata the library cannot read: the caller falls back to the computer's clock.
    return std::nullopt;
  }
}

std::expected<std::string, std::string> mensaje_de_derivacion_para(tl_db::DbOwner& db, std::string_view agente_id,
                                                                   std::string_view canal, const Reloj& reloj) {
  auto leida = db.select(
      "SELECT send_to_human_message, send_to_human_message_by_channel, send_to_human_hours,\n"
      "send_to_human_message_out_of_hours, send_to_human_message_out_of_hours_by_channel, timezone\n"
      "FROM dulvo_agente_config WHERE agente_id = ?",
      json::array({agente_id}));
  // A store without the newer columns still has the general text, so only that one is asked for
  // again; other errors are kept.
  if (!leida && leida.error().find(SIN_COLUMNA) != std::string::npos) {
    leida = db.select("SELECT send_to_human_message FROM dulvo_agente_config WHERE agente_id = ?",
                      json::array({agente_id}));
  }
  if (!leida) return std::unexpected("config de derivación: " + leida.error());
  if (leida->empty()) return std::string();
  const json& fila = leida->front();

  const std::string general = filas::texto_de(fila, "send_to_human_message");
  const auto por_canal = mapa_de(filas::texto_de(fila, "send_to_human_message_by_channel"));

  bool fuera = false;
  const json horario = json::parse(filas::texto_de(fila, "send_to_human_hours"), nullptr, false);
  // Only a JSON true turns the hours on; a 1 or "true" leaves fuera false.
  if (horario.is_object() && horario.value("enabled", json()) == json(true)) {
    const auto instante = reloj ? reloj() : std::chrono::system_clock::now();
    auto momento = momento_en(filas::texto_de(fila, "timezone"), instante);
    if (!momento) momento = momento_local(db);
    if (momento) fuera = !franja_activa(horario, momento->first, momento->second);
  }

  std::string elegido = general;
  if (!fuera) {
    if (auto t = del_canal(por_canal, canal)) elegido = *t;
  } else {
    // Out of hours the order is the channel's own out-of-hours text, the general out-of-hours
    // text, the channel's normal text, and last the general one already in elegido.
    const auto fuera_canal = mapa_de(filas::texto_de(fila, "send_to_human_message_out_of_hours_by_channel"));
    const std::string fuera_general = filas::texto_de(fila, "send_to_human_message_out_of_hours");
    if (auto t = del_canal(fuera_canal, canal)) {
      elegido = *t;
    } else if (!utf8::recortar(fuera_general).empty()) {
      elegido = fuera_general;
    } else if (auto c = del_canal(por_canal, canal)) {
      elegido = *c;
    }
  }
  return utf8::recortar(elegido);
}

}  // namespace handoff
