// The follow-up requests the companion CRM plans (`dulvo_crm_seguimientos`, one row per plan, step and type) and the
// small things every part of the follow-ups shares: statements whose failure names the statement, lenient column
// readers, text cleaning, row ids, the deadline and CRM-open checks, the read-only lookups over messages and numbers,
// and the two statements that take queued follow-ups out of the outbox.
//
// Every store operation runs in the caller's open transaction and takes the caller's time text ("%Y-%m-%dT%H:%M:%fZ",
// UTC), so that a state change and the event that reports it commit together or not at all.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace crm_seguimiento {

// One change statement: the rows it changed, or the statement's text, ": " and the store's text.
std::expected<std::int64_t, std::string> exec(tl_db::Conexion& conn, std::string_view sql,
                                              const nlohmann::json& params);
// One query: its rows, or the same form of failure.
std::expected<tl_db::Filas, std::string> filas(tl_db::Conexion& conn, std::string_view sql,
                                               const nlohmann::json& params);
// The column as a signed 64-bit integer; 0 when missing, NULL, not an integer or out of range.
std::int64_t n(const nlohmann::json& fila, std::string_view columna);
// The column as a signed 64-bit integer when it holds one within range; nothing when missing, NULL or anything else.
std::optional<std::int64_t> entero_si(const nlohmann::json& fila, std::string_view columna);
// The column as text; empty when missing or not text.
std::string t(const nlohmann::json& fila, std::string_view columna);

// The ASCII digits of the text, in order: how numbers are compared.
std::string digitos(std::string_view texto);

// Keeps line feeds and every character from U+0020 up except U+007F to U+009F (so tabs and carriage returns go),
// stops after `maximo` kept characters, then trims white space at both ends: leading blanks count toward `maximo`.
std::string limpio(std::string_view texto, std::size_t maximo);

// The prefix, "_" and the first 24 characters of a fresh random identifier. Failure when the system's random source
// fails.
std::expected<std::string, std::string> id_nuevo(std::string_view prefijo);

// The omission reasons a repeated request may re-arm.
bool rearmable(std::string_view motivo);

// Whether the deadline has passed (a deadline equal to now has): yes, no, or unknown when either text is not a date
// the store reads (logged as "seguimiento_plazo_ilegible" with the deadline).
std::expected<std::optional<bool>, std::string> vencido_en(tl_db::Conexion& conn, std::string_view vence_at,
                                                           std::string_view ahora);
// Whether the CRM application is open: its presence mark in the mailbox at `raiz_buzon` is at most 60 seconds old or
// at most 60 seconds ahead. No mark is closed.
std::expected<bool, std::string> crm_abierta_en(tl_db::Conexion& conn, const std::filesystem::path& raiz_buzon,
                                                std::string_view ahora);
// The final reason of an annotated row: nothing for an empty one, "cancelado_por_crm" and "pidio_no_escribir" as
// they are, "cancelado" for any other.
std::optional<std::string> motivo_anotado(const nlohmann::json& fila);

// The customer's first message after `orden`.
struct Entrante {
  std::int64_t orden = 0;
  std::string created_at;
  std::string content;
  bool operator==(const Entrante&) const = default;
};
std::expected<std::optional<Entrante>, std::string> entrante_despues_de(tl_db::Conexion& conn,
                                                                        std::string_view conversacion_id,
                                                                        std::int64_t orden);
// The text of the customer's latest message; empty when there is none.
std::expected<std::string, std::string> ultimo_del_cliente(tl_db::Conexion& conn, std::string_view conversacion_id);
// The time of the customer's latest message; empty when there is none.
std::expected<std::string, std::string> ultimo_mensaje_de_la_persona_en(tl_db::Conexion& conn,
                                                                        std::string_view conversacion_id);
// The conversation's highest message order in either direction; 0 without messages.
std::expected<std::int64_t, std::string> ultimo_orden_en(tl_db::Conexion& conn, std::string_view conversacion_id);
// The digits of the channel's own number; empty without one.
std::expected<std::string, std::string> numero_propio_en(tl_db::Conexion& conn);
// The digits of the own number that received the conversation's latest inbound message; empty when unknown, also on
// a store without that table.
std::expected<std::string, std::string> numero_del_hilo_en(tl_db::Conexion& conn, std::string_view conversacion_id);
// The conversation's contact follow-up permission: yes for 1, no for any other integer, nothing otherwise.
std::expected<std::optional<bool>, std::string> permiso_en(tl_db::Conexion& conn, std::string_view conversacion_id);

// Whether the agent's skill `clave` is on: its `enabled` is the integer 1. Error: "habilidad <clave>: <cause>". The
// skills library sits above the follow-ups, so its own check cannot be called from here; this is the same one read.
std::expected<bool, std::string> habilidad_en(tl_db::Conexion& conn, std::string_view agente_id,
                                              std::string_view clave);

// The text a follow-up's failed outbox row carries.
std::string error_no_autorizado(std::string_view motivo);
// Fails the message's outbox row while it is still pending; whether exactly one row was failed. An empty id writes
// nothing.
std::expected<bool, std::string> cancelar_en_cola_en(tl_db::Conexion& conn, std::string_view mensaje_id,
                                                     std::string_view motivo, std::string_view ahora);
// Fails every pending local follow-up of the contact's conversations (any agent); the number failed.
std::expected<std::int64_t, std::string> cancelar_seguimiento_local_en(tl_db::Conexion& conn,
                                                                       std::string_view contacto_id,
                                                                       std::string_view ahora);

}  // namespace crm_seguimiento
