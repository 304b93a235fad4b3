/*
 * Turns the text of an update manifest into a Manifiesto for one platform, or a message saying why
 * not. leer checks size, JSON shape, version, platform entry, address and signature in that order
 * and stops at the first failure. It does not verify signatures: the caller does that before and
 * after.
 */
#include "src/actualizador/manifiesto.h"

#include <charconv>

#include "base/json_puente.h"

namespace manifiesto {
namespace {

constexpr std::size_t LARGO_MAXIMO = 256 * 1024;

// Accepts 1 to 9 digits, so the largest value, 999999999, fits even a 32-bit unsigned long. "0"
// passes; "01", "+1" and "1a" do not.
std::optional<unsigned long> numero(std::string_view t) {
  if (t.empty() || t.size() > 9 || (t.size() > 1 && t.front() == '0')) return std::nullopt;
  unsigned long v = 0;
  const auto [fin, error] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (error != std::errc{} || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

// A missing field and one of another type both become empty; leer then decides which fields may be
// empty.
std::string texto_o_vacio(const nlohmann::json& o, const char* clave) {
  const auto it = o.find(clave);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<Version> leer_version(std::string_view texto) {
  const auto p1 = texto.find('.');
  if (p1 == std::string_view::npos) return std::nullopt;
  const auto p2 = texto.find('.', p1 + 1);
  if (p2 == std::string_view::npos) return std::nullopt;
  const auto a = numero(texto.substr(0, p1));
  const auto b = numero(texto.substr(p1 + 1, p2 - p1 - 1));
  const auto c = numero(texto.substr(p2 + 1));
  if (!a || !b || !c) return std::nullopt;
  return Version{*a, *b, *c};
}

std::expected<Manifiesto, std::string> leer(std::string_view texto, std::string_view plataforma) {
  if (texto.size() > LARGO_MAXIMO) return std::unexpected("el manifiesto es demasiado largo");
  const auto leido = json_puente::leer(texto);
  if (!leido || leido->rechazo || !leido->valor.is_object()) return std::unexpected("el manifiesto no es JSON");
  const auto& raiz = leido->valor;
  Manifiesto m;
  m.version = texto_o_vacio(raiz, "version");
  if (!leer_version(m.version)) return std::unexpected("el manifiesto no trae una versión válida");
  m.notas = texto_o_vacio(raiz, "notes");
  m.fecha = texto_o_vacio(raiz, "pub_date");
  const auto plataformas = raiz.find("platforms");
  if (plataformas == raiz.end() || !plataformas->is_object()) {
    return std::unexpected("el manifiesto no trae plataformas");
  }
  const auto entrada = plataformas->find(std::string(plataforma));
  if (entrada == plataformas->end() || !entrada->is_object()) {
    return std::unexpected("el manifiesto no trae esta plataforma");
  }
  m.url = texto_o_vacio(*entrada, "url");
  m.firma = texto_o_vacio(*entrada, "signature");
  if (!m.url.starts_with("https://") || m.url.size() <= 8) return std::unexpected("el paquete no está en HTTPS");
  // Refuses blanks, control characters and DEL. Without the cast, bytes from 0x80 up would be
  // negative where char is signed and be refused too.
  for (const char c : m.url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::unexpected("la dirección del paquete no vale");
  }
  if (m.firma.empty()) return std::unexpected("el paquete no trae firma");
  return m;
}

}  // namespace manifiesto
