/*
 * Carries the SMTP dialogue line by line over a channel that may turn encrypted midway. hablar
 * writes a line and reads one whole reply; saludar uses it to learn the capabilities that ofrece
 * searches. Received bytes wait in entrada_ until a full line is there, and each line is masked
 * before it is parsed or reported. After an upgrade to TLS, ascendida must run before the next
 * greeting.
 */
#include "src/correo/sesion.h"

#include "base/utf8.h"
#include "src/nucleo/reposo.h"

namespace correo {

Sesion::Sesion(Cano cano, Plazo plazo, std::vector<std::string> secretos, bool sin_cifrar)
    : secretos_(std::move(secretos)), cano_(std::move(cano)), plazo_(plazo), sin_cifrar_(sin_cifrar) {}

Sesion::~Sesion() {
  for (std::string& s : secretos_) reposo::limpiar(s);
  reposo::limpiar(entrada_);
}

std::expected<void, Desenlace> Sesion::escribir(std::string_view linea) {
  if (Reloj::now() >= plazo_) return std::unexpected(Desenlace::de(Codigo::timeout));
  // The deadline is passed again before each write, because less time is left at every step.
  if (cano_.socket() >= 0) {
    if (auto p = fijar_plazos(cano_.socket(), plazo_); !p) return std::unexpected(p.error());
  }
  std::string bytes;
  // Room for the line end too, so that adding it cannot reallocate and leave an unwiped copy
  // behind.
  bytes.reserve(linea.size() + 2);
  bytes.append(linea);
  bytes += "\r\n";
  auto r = cano_.escribir(bytes);
  reposo::limpiar(bytes);  // an AUTH line carries the credentials
  if (!r) return std::unexpected(clasificar_io(r.error()));
  if (auto v = cano_.vaciar(); !v) return std::unexpected(clasificar_io(v.error()));
  return {};
}

std::expected<Respuesta, Desenlace> Sesion::leer_respuesta() {
  std::vector<std::string> textos;
  for (;;) {
    std::size_t fin;
    // Looks at bytes already received before reading more, since one read may bring several lines;
    // what follows the line stays for the next round or call.
    while ((fin = entrada_.find('\n')) == std::string::npos) {
      if (entrada_.size() > TOPE_SIN_FIN_DE_LINEA) return std::unexpected(Desenlace::de(Codigo::protocolo));
      if (Reloj::now() >= plazo_) return std::unexpected(Desenlace::de(Codigo::timeout));
      if (cano_.socket() >= 0) {
        if (auto p = fijar_plazos(cano_.socket(), plazo_); !p) return std::unexpected(p.error());
      }
      char trozo[TROZO_DE_LECTURA];
      auto n = cano_.leer(trozo, sizeof trozo);
      if (!n) return std::unexpected(clasificar_io(n.error()));
      // Zero bytes means that the server closed the connection before finishing its reply.
      if (*n == 0) return std::unexpected(Desenlace::de(Codigo::red, {}, true));
      entrada_.append(trozo, *n);
    }
    std::string cruda = entrada_.substr(0, fin);
    entrada_.erase(0, fin + 1);
    // Drops the CR of a CRLF; a line ended by LF alone is accepted as well.
    if (!cruda.empty() && cruda.back() == '\r') cruda.pop_back();
    const std::string linea = sin_secretos(utf8::reparar(cruda), secretos_);
    reposo::limpiar(cruda);
    const auto digito = [&](std::size_t i) { return linea[i] >= '0' && linea[i] <= '9'; };
    if (linea.size() < 3 || !digito(0) || !digito(1) || !digito(2)) {
      return std::unexpected(Desenlace::de(Codigo::protocolo, linea));
    }
    // "250-SIZE" announces more lines and "250 SIZE" is the last; a bare "250" also ends the
    // reply, with empty text.
    const bool sigue = linea.size() > 3 && linea[3] == '-';
    const std::size_t ini = linea.find_first_not_of("- ", 3);
    textos.push_back(ini == std::string::npos ? std::string() : linea.substr(ini));
    if (sigue) {
      // Bounds a reply that never ends: the line that reaches the limit must be the last one.
      if (textos.size() >= TOPE_LINEAS) return std::unexpected(Desenlace::de(Codigo::protocolo));
      continue;
    }
    Respuesta r;
    // The code comes from the last line: "250-a" followed by "550 b" gives 550 with the text "a"
    // and "b" on two lines.
    r.codigo = static_cast<std::uint16_t>((linea[0] - '0') * 100 + (linea[1] - '0') * 10 + (linea[2] - '0'));
    std::string junto;
    for (std::size_t i = 0; i < textos.size(); ++i) {
      if (i > 0) junto += '\n';
      junto += textos[i];
    }
    // Masked again once joined, because a secret split across two lines shows only now.
    r.texto = sin_secretos(junto, secretos_);
    return r;
  }
}

std::expected<Respuesta, Desenlace> Sesion::hablar(std::string_view linea) {
  if (auto e = escribir(linea); !e) return std::unexpected(e.error());
  return leer_respuesta();
}

namespace {
bool positiva(const Respuesta& r) { return r.codigo >= 200 && r.codigo <= 399; }
}  // namespace

std::expected<void, Desenlace> Sesion::saludar(std::string_view nombre) {
  auto ehlo = hablar("EHLO " + std::string(nombre));
  if (!ehlo) return std::unexpected(ehlo.error());
  if (positiva(*ehlo)) {
    capacidades_.clear();
    std::size_t ini = 0;
    for (;;) {
      const std::size_t fin = ehlo->texto.find('\n', ini);
      // Stored trimmed and in lower case, so ofrece must be asked in lower case.
      capacidades_.push_back(utf8::minusculas(utf8::recortar(std::string_view(ehlo->texto).substr(ini, fin - ini))));
      if (fin == std::string::npos) break;
      ini = fin + 1;
    }
    return {};
  }
  // Reached only when EHLO was answered with a refusal, not when the exchange failed. HELO reports
  // no capabilities, so ofrece then answers false for STARTTLS and AUTH.
  auto helo = hablar("HELO " + std::string(nombre));
  if (!helo) return std::unexpected(helo.error());
  if (!positiva(*helo)) return std::unexpected(Desenlace::de(Codigo::protocolo, helo->texto));
  capacidades_.clear();
  return {};
}

bool Sesion::ofrece(std::string_view palabra) const {
  for (const std::string& c : capacidades_) {
    if (c == palabra) return true;
    // The word must end where the match does: "auth" matches "auth plain" and "auth=login" but not
    // "authx".
    if (c.size() > palabra.size() && c.starts_with(palabra) && (c[palabra.size()] == ' ' || c[palabra.size()] == '=')) {
      return true;
    }
  }
  return false;
}

void Sesion::ascendida() {
  sin_cifrar_ = false;
  // Bytes sent before the upgrade were never protected: a reply injected there must never be read as if it came
  // over TLS, and capabilities must be learnt again.
  reposo::limpiar(entrada_);
  entrada_.clear();
  capacidades_.clear();
}

// Doubles a dot that starts a line, which the receiving server undoes; a lone "." would otherwise
// end the message early. ".a", "b", ".." become "..a", "b", "...". Only CRLF counts as a line end,
// and none is added after the last piece.
std::string escapar_puntos(std::string_view texto) {
  std::string r;
  r.reserve(texto.size() + 16);
  std::size_t ini = 0;
  for (;;) {
    const std::size_t fin = texto.find("\r\n", ini);
    const std::string_view pieza = texto.substr(ini, fin == std::string_view::npos ? fin : fin - ini);
    if (pieza.starts_with('.')) r += '.';
    r.append(pieza);
    if (fin == std::string_view::npos) break;
    r += "\r\n";
    ini = fin + 2;
  }
  return r;
}

}  // namespace correo
