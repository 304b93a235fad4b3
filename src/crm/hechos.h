// Facts about an opportunity that the companion CRM should know ("cita": an appointment was booked; "pase": the
// conversation went to a person), kept in `dulvo_crm_hechos` until the link delivers them. Every registration runs in
// the caller's open transaction and takes the caller's time text last; its flag says whether the fact is in the
// table after the call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace crm_local {

inline constexpr std::size_t MAX_DETALLE = 300;

// One fact row as read back; texts are empty when the column is not text.
struct HechoGuardado {
  std::string id;
  std::string oportunidad_id;
  std::string hecho;
  std::string detalle;
  std::string estado;
  std::optional<std::int64_t> seq;
  std::optional<std::string> enviada_at;
  bool operator==(const HechoGuardado&) const = default;
};

// The reading statement; the link appends its own condition.
inline constexpr std::string_view SELECCION_HECHOS =
    "SELECT id, oportunidad_id, hecho, detalle, estado, seq, enviada_at FROM dulvo_crm_hechos";

// "hecho_" and the first 24 hexadecimal digits of SHA-256("hecho|" + opportunity + "|" + fact + "|" + detail + "|" +
// time): the same fact at another time is another fact.
std::string id_de_hecho(std::string_view oportunidad_id, std::string_view hecho, std::string_view detalle,
                        std::string_view ahora);

// Records the fact on the opportunity; false (nothing written) when the opportunity has no row. Failures: "hecho
// desconocido: " + the name for anything but "cita" and "pase" (the store is not touched); the store's text.
std::expected<bool, std::string> registrar_hecho_por_id(tl_db::Conexion& conn, std::string_view oportunidad_id,
                                                        std::string_view hecho, std::string_view detalle,
                                                        std::string_view ahora);
// The same on the opportunity of a key (`id_de`).
std::expected<bool, std::string> registrar_hecho_en(tl_db::Conexion& conn, std::string_view clave,
                                                    std::string_view hecho, std::string_view detalle,
                                                    std::string_view ahora);
// The same on a cloud conversation's opportunity. TikTok gives false. Failures: "canal de nube desconocido: " + the
// channel as given (also for "whatsapp"); "conversación de nube sin identificador".
std::expected<bool, std::string> registrar_hecho_nube_en(tl_db::Conexion& conn, std::string_view canal,
                                                         std::string_view conversacion_id, std::string_view hecho,
                                                         std::string_view detalle, std::string_view ahora);

// The hand-over's report: the fact on the opportunity of the conversation, if it has one. Matches the hand-over's
// reporter, which the program installs at start.
std::expected<void, std::string> hecho_del_pase(tl_db::Conexion& conn, std::string_view conversacion_id,
                                                std::string_view hecho, std::string_view detalle,
                                                std::string_view ahora);

HechoGuardado hecho_de(const nlohmann::json& fila);

}  // namespace crm_local
