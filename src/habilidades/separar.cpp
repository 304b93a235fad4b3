#include "src/habilidades/separar.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/patron.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/habilidades/enlace_crm.h"
#include "src/respuesta/presupuesto.h"

namespace habilidades {

namespace {

using nlohmann::json;

const patron::Patron& marca() {
  static const patron::Patron p("marca de habilidad", R"((?i)\[\s*HABILIDAD\b)");
  return p;
}

bool de_clave(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool blanco_o_tab(char c) { return c == ' ' || c == '\t'; }

// A byte that valid JSON may hold outside its strings: white space, structure, numbers and the three literals.
bool json_fuera_de_cadena(unsigned char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '{':
    case '}':
    case '[':
    case ']':
    case ',':
    case ':':
    case '-':
    case '+':
    case '.':
    case 'E':
    case 'e':
    case 't':
    case 'r':
    case 'u':
    case 'f':
    case 'a':
    case 'l':
    case 's':
    case 'n':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

// The value of a member as a field, or nothing for the types a field does not take.
std::optional<std::string> valor_de(const json& v) {
  if (v.is_string()) return presupuesto::dato_del_cliente(utf8::recortar(v.get_ref<const std::string&>()));
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return v.dump();
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> campos_de(const json& objeto) {
  std::vector<std::pair<std::string, std::string>> campos;
  // nlohmann's object keeps its keys in ascending byte order.
  for (const auto& [clave, v] : objeto.items()) {
    std::string nombre = nombre_de_campo(clave);
    auto valor = valor_de(v);
    if (nombre.empty() || !valor || valor->empty()) continue;
    std::string cortado = utf8::cortar(*valor, MAX_VALOR);
    const auto it = std::find_if(campos.begin(), campos.end(), [&](const auto& c) { return c.first == nombre; });
    if (it != campos.end()) {
      it->second = std::move(cortado);
    } else if (campos.size() < MAX_CAMPOS) {
      campos.emplace_back(std::move(nombre), std::move(cortado));
    }
  }
  return campos;
}

bool menciona_habilidad(std::string_view texto) {
  // The common case first: the word in ASCII letters. Upper-casing the whole text is needed only for the rare
  // letters that upper-case to ASCII ones (ı to I).
  static constexpr std::string_view PALABRA = "habilidad";
  const auto igual = [](char a, char b) { return unicode::minuscula_ascii(a) == b; };
  if (std::search(texto.begin(), texto.end(), PALABRA.begin(), PALABRA.end(), igual) != texto.end()) return true;
  const std::string mayus = utf8::codificar(unicode::mayusculas(utf8::decodificar(texto)));
  return mayus.find("HABILIDAD") != std::string::npos;
}

// Right-trims every line, collapses runs of blank lines to one and trims both ends.
std::string limpiar(std::string_view texto) {
  std::string unido;
  bool primero = true;
  for (const std::string_view renglon : presupuesto::renglones(texto)) {
    if (!primero) unido += '\n';
    primero = false;
    unido += utf8::sin_blancos_al_final(renglon);
  }
  std::string colapsado;
  colapsado.reserve(unido.size());
  std::size_t seguidos = 0;
  for (const char c : unido) {
    seguidos = c == '\n' ? seguidos + 1 : 0;
    if (seguidos <= 2) colapsado += c;
  }
  return utf8::recortar(colapsado);
}

// Reads the marks of one text that already holds the word.
class Lector {
 public:
  explicit Lector(std::string_view t) : t_(t) {}

  std::string leer(std::vector<Pedido>& pedidos) {
    const auto sujeto = patron::Sujeto::de(t_);
    std::size_t p = 0;
    std::string salida;
    while (sujeto && p < t_.size()) {
      const auto m = marca().buscar(*sujeto, p);
      // A search that runs out of its limits ends the scan: the rest of the reply is kept as it is.
      if (!m || !*m) break;
      salida.append(t_.substr(p, (*m)->inicio() - p));
      p = marca_en((*m)->fin(), pedidos);
    }
    if (p < t_.size()) salida.append(t_.substr(p));
    return salida;
  }

 private:
  // The first line feed at or after `desde`, or the end. Remembered, so that many marks on one long line find its
  // end once.
  std::size_t fin_de_linea(std::size_t desde) {
    if (desde >= desde_ && desde <= fin_) return fin_;
    desde_ = desde;
    fin_ = std::min(t_.find('\n', desde), t_.size());
    return fin_;
  }

  // Just after the first "]" in [desde, hasta), or `hasta`.
  std::size_t tras_corchete(std::size_t desde, std::size_t hasta) const {
    if (desde >= hasta) return hasta;
    const std::size_t c = t_.substr(0, hasta).find(']', desde);
    return c == std::string_view::npos ? hasta : c + 1;
  }

  // Reads the mark whose pattern ended at `i`; answers where the text resumes.
  std::size_t marca_en(std::size_t i, std::vector<Pedido>& pedidos) {
    const std::size_t linea = fin_de_linea(i);
    while (i < t_.size() && (blanco_o_tab(t_[i]) || t_[i] == ':')) ++i;
    const std::size_t inicio_clave = i;
    while (i < t_.size() && de_clave(t_[i])) ++i;
    const std::size_t largo = i - inicio_clave;
    if (largo == 0 || largo > MAX_CLAVE) return tras_corchete(i, linea);
    std::string clave = unicode::minusculas_ascii(t_.substr(inicio_clave, largo));
    std::replace(clave.begin(), clave.end(), '-', '_');

    while (i < t_.size() && blanco_o_tab(t_[i])) ++i;
    std::vector<std::pair<std::string, std::string>> campos;
    if (i < t_.size() && t_[i] == '{') {
      const auto cierre = cierre_del_objeto(t_, i);
      if (!cierre) return tras_corchete(i, linea);
      const json objeto = json::parse(t_.substr(i, *cierre + 1 - i), nullptr, false);
      if (!objeto.is_object()) return tras_corchete(i, linea);
      campos = campos_de(objeto);
      i = *cierre + 1;
    }
    while (i < t_.size() && blanco_o_tab(t_[i])) ++i;
    if (i < t_.size() && t_[i] == ']') {
      if (pedidos.size() < MAX_PEDIDOS) pedidos.push_back(Pedido{std::move(clave), std::move(campos)});
      return i + 1;
    }
    // An object that ran onto later lines is followed up to the end of the line it ends on.
    return tras_corchete(i, i > linea ? fin_de_linea(i) : linea);
  }

  std::string_view t_;
  std::size_t desde_ = 1;
  std::size_t fin_ = 0;
};

}  // namespace

// Marks whose object never closes and marks whose object is not JSON are dropped alike, so the scan stops at the
// first sign that the object cannot be JSON: a run of hostile marks then costs little more than one reading of the
// reply, and MAX_OBJETO bounds the rest.
std::optional<std::size_t> cierre_del_objeto(std::string_view t, std::size_t inicio) {
  const std::size_t tope = std::min(t.size(), inicio + MAX_OBJETO);
  std::size_t hondo = 0;
  bool en_cadena = false;
  for (std::size_t i = inicio; i < tope; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (en_cadena) {
      if (c < 0x20) return std::nullopt;
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        en_cadena = false;
      }
      continue;
    }
    if (c == '"') {
      en_cadena = true;
    } else if (c == '{') {
      ++hondo;
    } else if (c == '}') {
      if (--hondo == 0) return i;
    } else if (!json_fuera_de_cadena(c)) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::pair<std::string, std::vector<Pedido>> separar(std::string_view respuesta) {
  auto [a, interes] = separar_interes(std::string(respuesta));
  auto [b, permiso] = separar_permiso(std::move(a));

  std::pair<std::string, std::vector<Pedido>> r;
  auto& [texto, pedidos] = r;
  if (!menciona_habilidad(b)) {
    texto = std::move(b);
  } else {
    const std::string valido = utf8::valido(b) ? std::move(b) : utf8::reparar(b);
    texto = limpiar(Lector(valido).leer(pedidos));
  }
  if (interes && pedidos.size() < MAX_PEDIDOS) pedidos.push_back(Pedido{"crm", std::move(*interes)});
  if (permiso && pedidos.size() < MAX_PEDIDOS) {
    pedidos.push_back(Pedido{"seguimiento", {{"permiso", *permiso ? "si" : "no"}}});
  }
  return r;
}

std::string nombre_de_campo(std::string_view nombre) {
  std::string plano;
  for (const char32_t cp : utf8::decodificar(utf8::recortar(nombre))) {
    char c = '_';
    if ((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9')) {
      c = static_cast<char>(cp);
    } else if (cp >= U'A' && cp <= U'Z') {
      c = static_cast<char>(cp - U'A' + U'a');
    } else {
      const char32_t b = cp >= 0xE0 ? cp - 0x20 : cp;  // the capital of the Latin-1 letters below
      if ((b >= 0xC0 && b <= 0xC2) || b == 0xC4) c = 'a';
      else if (b >= 0xC8 && b <= 0xCB) c = 'e';
      else if (b >= 0xCC && b <= 0xCF) c = 'i';
      else if (b == 0xD1) c = 'n';
      else if ((b >= 0xD2 && b <= 0xD4) || b == 0xD6) c = 'o';
      else if (b >= 0xD9 && b <= 0xDC) c = 'u';
      if (cp < 0xC0 || cp > 0xFF) c = '_';
    }
    plano += c;
  }
  std::string unido;
  std::size_t inicio = 0;
  while (inicio <= plano.size()) {
    std::size_t fin = plano.find('_', inicio);
    if (fin == std::string::npos) fin = plano.size();
    if (fin > inicio) {
      if (!unido.empty()) unido += '_';
      unido.append(plano, inicio, fin - inicio);
    }
    inicio = fin + 1;
  }
  if (unido.size() > MAX_CLAVE) unido.resize(MAX_CLAVE);

  if (unido == "name" || unido == "nombre_completo") return "nombre";
  if (unido == "mail" || unido == "email" || unido == "e_mail" || unido == "correo_electronico") return "correo";
  if (unido == "phone" || unido == "celular" || unido == "telefono_celular" || unido == "numero_de_telefono") {
    return "telefono";
  }
  return unido;
}

}  // namespace habilidades
