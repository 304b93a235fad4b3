// The bytes of the two kinds of e-mail the program sends: a plain-text notice and a report with a text and an HTML
// version. Fixed composition: no attachments, no folded header lines, every body in Base64, every header text that
// is not an address as one UTF-8 encoded word. Lines end with CRLF.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/correo/config.h"
#include "store/tl_db.h"

namespace correo {

// The boundary of every report, the same each time.
inline constexpr std::string_view FRONTERA = "=_tirsa-dulvo-reporte";

// From the normalised settings: From (`nombre` as an encoded word before the address), To `avisoA`, the encoded
// Subject, Date only when `fecha` is not empty. Pure.
std::string armar_mensaje(const Config& config, std::string_view asunto, std::string_view cuerpo,
                          std::string_view fecha);
std::string armar_mensaje_alterno(const Config& config, std::string_view asunto, std::string_view texto,
                                  std::string_view html, std::string_view fecha);
// Base64 in lines of 76 characters, each ending with CRLF; the empty text for an empty body. Pure.
std::string cuerpo_base64(std::string_view bytes);

// The Date header text from the store's clock ("Sun, 05 Mar 2026 14:07:09 +0000"); the empty text when the store's
// answer has an unexpected shape; "correo: <store error>" when the store fails. Any thread.
std::expected<std::string, std::string> fecha_rfc(tl_db::DbOwner& db);

}  // namespace correo
