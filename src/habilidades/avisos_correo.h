// Skill notices by e-mail: one delivery run sends the due notices through the program's mail account, at most once
// each. A notice is reserved (state "incierto", one more attempt counted) in a transaction that commits before the
// SMTP exchange starts, and its outcome is written afterwards only over that very reservation; a notice left
// "incierto" is never sent again. Blocks for the SMTP exchanges: run it on the notice worker.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/correo/aviso_correo.h"
#include "store/tl_db.h"

namespace avisos_habilidades {

inline constexpr std::string_view ASUNTO_CORREO = "Tirsa Dulvo: aviso de Habilidades";
inline constexpr std::int64_t AVISOS_POR_RONDA = 10;

// The mailer of notices: the notice state that one send leaves, "enviado", "fallo" or "incierto".
class Correo {
 public:
  virtual ~Correo() = default;
  virtual std::string enviar(std::string_view destino, std::string_view cuerpo) = 0;
};

// The program's mailer, with the envelope prepared from the stored account for one cycle.
class CorreoDelProducto final : public Correo {
 public:
  explicit CorreoDelProducto(correo::Sobre sobre) : sobre_(std::move(sobre)) {}
  // "incierto" when the server may already hold the message, "fallo" for any other failure.
  std::string enviar(std::string_view destino, std::string_view cuerpo) override;

 private:
  correo::Sobre sobre_;
};

// One delivery run at the store time `ahora`: a planning pass, then the due e-mail notices (oldest events first, at
// most 10). Without a mailer each due notice becomes "fallo" without counting an attempt. Stops at the first failing
// step, keeping what earlier transactions wrote.
std::expected<void, std::string> ronda_con(tl_db::DbOwner& db, Correo* correo, std::string_view ahora);

// The row passed to the three below is a due row as read: `evento_id`, `destino`, `intentos`, `updated_at`. Each
// answers whether exactly one row changed; a row changed by anyone since it was read is left as it is.

// Reserves the notice for sending, or retires it (answering false) when its destination is no longer current.
std::expected<bool, std::string> reservar_correo_en(tl_db::Conexion& tx, const nlohmann::json& fila,
                                                    std::string_view ahora);
// Writes a send's outcome over the reservation made at `ahora` with the row's attempts plus one.
std::expected<bool, std::string> finalizar_correo_en(tl_db::Conexion& tx, const nlohmann::json& fila,
                                                     std::string_view estado, std::string_view ahora);
// Moves a notice still "pendiente" or "fallo" to `estado`.
std::expected<bool, std::string> cambiar_correo_pendiente_en(tl_db::Conexion& tx, const nlohmann::json& fila,
                                                             std::string_view estado, std::string_view ahora);

}  // namespace avisos_habilidades
