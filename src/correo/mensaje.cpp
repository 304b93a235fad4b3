/*
 * Builds complete messages as text, headers first and then Base64 bodies, and turns the store's
 * clock into a Date value. Both composers start from cabecera_comun, which leaves the header block
 * open so that each can add its own fields and the blank line that ends it. An empty date text
 * simply omits the header.
 */
#include "src/correo/mensaje.h"

#include <array>
#include <charconv>
#include <vector>

#include <algorithm>
#include "base/base64.h"

namespace correo {

namespace {

constexpr std::string_view CRLF = "\r\n";

// Base64 keeps line breaks in the text out of the header line, so a subject cannot start a new
// header: "Hola" becomes "=?UTF-8?B?SG9sYQ==?=".
std::string palabra_codificada(std::string_view texto) { return "=?UTF-8?B?" + base64::codificar(texto) + "?="; }

std::string cabecera_comun(const Config& c, std::string_view asunto, std::string_view fecha) {
  std::string m = "From: ";
  m += c.nombre.empty() ? c.remitente : palabra_codificada(c.nombre) + " <" + c.remitente + ">";
  m += CRLF;
  m += "To: " + c.avisoA;
  m += CRLF;
  m += "Subject: " + palabra_codificada(asunto);
  m += CRLF;
  if (!fecha.empty()) {
    m += "Date: ";
    m += fecha;
    m += CRLF;
  }
  m += "MIME-Version: 1.0";
  m += CRLF;
  return m;
}

// Ends without a blank line, so the caller can add another header or must close the block itself.
constexpr std::string_view PARTE_TEXTO =
    "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n";

unsigned numero(std::string_view pieza) {
  // The whole piece must be a number: "05" gives 5, while "5x", an empty piece or an overflow
  // gives 0.
  unsigned n = 0;
  const auto [fin, err] = std::from_chars(pieza.data(), pieza.data() + pieza.size(), n);
  return err == std::errc() && fin == pieza.data() + pieza.size() ? n : 0;
}

}  // namespace

std::string cuerpo_base64(std::string_view bytes) {
  const std::string b = base64::codificar(bytes);
  std::string r;
  // Two bytes for each full line and two for a shorter last one: 100 bytes encode to 136
  // characters, in lines of 76 and 60, 140 bytes with their ends.
  r.reserve(b.size() + b.size() / 76 * 2 + 2);
  for (std::size_t i = 0; i < b.size(); i += 76) {
    r.append(b, i, 76);
    r += CRLF;
  }
  return r;
}

std::string armar_mensaje(const Config& config, std::string_view asunto, std::string_view cuerpo,
                          std::string_view fecha) {
  std::string m = cabecera_comun(config, asunto, fecha);
  m += PARTE_TEXTO;
  m += "X-Tirsa-Dulvo: aviso\r\n\r\n";
  m += cuerpo_base64(cuerpo);
  return m;
}

std::string armar_mensaje_alterno(const Config& config, std::string_view asunto, std::string_view texto,
                                  std::string_view html, std::string_view fecha) {
  // A fixed boundary cannot clash with the bodies, because Base64 lines hold no hyphen.
  const std::string b(FRONTERA);
  std::string m = cabecera_comun(config, asunto, fecha);
  m += "Content-Type: multipart/alternative; boundary=\"" + b + "\"\r\n";
  m += "X-Tirsa-Dulvo: reporte\r\n\r\n";
  m += "--" + b + "\r\n";
  m += PARTE_TEXTO;
  m += CRLF;
  // The plain text precedes the HTML because multipart/alternative lists its versions from
  // simplest to preferred.
  m += cuerpo_base64(texto);
  m += "--" + b + "\r\n";
  m += "Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  m += cuerpo_base64(html);
  m += "--" + b + "--\r\n";
  return m;
}

std::expected<std::string, std::string> fecha_rfc(tl_db::DbOwner& db) {
  static constexpr std::array<std::string_view, 7> DIAS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> MESES = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto filas = db.select("SELECT strftime('%w %d %m %Y %H:%M:%S', 'now') AS partes", nlohmann::json::array());
  if (!filas) return std::unexpected("correo: " + filas.error());
  if (filas->empty()) return std::string();
  const auto it = (*filas)[0].find("partes");
  if (it == (*filas)[0].end() || !it->is_string()) return std::string();
  const std::string& partes = it->get_ref<const std::string&>();
  // The pieces are views into the row held by `filas`, so they are valid only while it lives. A
  // doubled space yields an empty piece and so a wrong count.
  std::vector<std::string_view> piezas;
  std::size_t ini = 0;
  for (;;) {
    const std::size_t fin = partes.find(' ', ini);
    piezas.emplace_back(std::string_view(partes).substr(ini, fin == std::string::npos ? fin : fin - ini));
    if (fin == std::string::npos) break;
    ini = fin + 1;
  }
  if (piezas.size() != 5) return std::string();
  // The limits keep both table indices in range: an unreadable month, 0, becomes 1, so `mes - 1`
  // cannot wrap around.
  const unsigned dia = std::min(numero(piezas[0]), 6u);
  const unsigned mes = std::clamp(numero(piezas[2]), 1u, 12u);
  return std::string(DIAS[dia]) + ", " + std::string(piezas[1]) + " " + std::string(MESES[mes - 1]) + " " +
         std::string(piezas[3]) + " " + std::string(piezas[4]) + " +0000";
}

}  // namespace correo
