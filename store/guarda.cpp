#include "store/guarda.h"

#include <array>
#include <vector>

#include "base/texto.h"

namespace tl_db {
namespace {

bool es_de_palabra(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The engine's identifier characters: ASCII letters and digits, "_", "$", and every byte of a multi-byte character.
bool es_de_nombre(char c) { return es_de_palabra(c) || c == '$' || static_cast<unsigned char>(c) >= 0x80; }

bool es_blanco_ascii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool igual_sin_caso(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (minuscula(a[i]) != b[i]) return false;
  }
  return true;
}

bool empieza_con(std::string_view sql, std::string_view prefijo) {
  const std::string_view resto = texto::sin_blancos_al_inicio(sql);
  return resto.size() >= prefijo.size() && igual_sin_caso(resto.substr(0, prefijo.size()), prefijo);
}

// The first words of the text split at white space, enough to recognise a trigger definition.
std::vector<std::string_view> primeras_piezas(std::string_view sql, std::size_t cuantas) {
  std::vector<std::string_view> piezas;
  while (piezas.size() < cuantas) {
    sql = texto::sin_blancos_al_inicio(sql);
    if (sql.empty()) break;
    const std::size_t fin = texto::hasta_blanco(sql);
    piezas.push_back(sql.substr(0, fin));
    sql.remove_prefix(fin);
  }
  return piezas;
}

bool es_disparador(std::string_view sql) {
  const auto p = primeras_piezas(sql, 3);
  if (p.size() < 2 || !igual_sin_caso(p[0], "create")) return false;
  if (igual_sin_caso(p[1], "trigger")) return true;
  return p.size() == 3 && (igual_sin_caso(p[1], "temp") || igual_sin_caso(p[1], "temporary")) &&
         igual_sin_caso(p[2], "trigger");
}

}  // namespace

bool una_sola_sentencia(std::string_view sql) {
  const bool disparador = es_disparador(sql);
  std::vector<std::size_t> puntos_y_coma;
  std::size_t ultimo_end = 0;
  bool hay_end = false;
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (const std::size_t variable = fin_de_variable(sql, i); variable != i) {
      i = variable;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // "[" quotes a name for the engine as well: a ";" inside it ends nothing.
      const std::size_t cierre = sql.find(c == '[' ? ']' : c, i + 1);
      i = cierre == std::string_view::npos ? sql.size() : cierre + 1;
    } else if (sql.substr(i, 2) == "--") {
      const std::size_t fin = sql.find('\n', i + 2);
      i = fin == std::string_view::npos ? sql.size() : fin + 1;
    } else if (sql.substr(i, 2) == "/*") {
      const std::size_t fin = sql.find("*/", i + 2);
      i = fin == std::string_view::npos ? sql.size() : fin + 2;
    } else if (c == ';') {
      puntos_y_coma.push_back(i++);
    } else if (disparador && igual_sin_caso(sql.substr(i, 3), "end") && (i == 0 || !es_de_palabra(sql[i - 1])) &&
               (i + 3 >= sql.size() || !es_de_palabra(sql[i + 3]))) {
      ultimo_end = i, hay_end = true;
      i += 3;
    } else {
      ++i;
    }
  }
  for (std::size_t p : puntos_y_coma) {
    if (disparador && hay_end && p < ultimo_end) continue;
    if (!texto::sin_blancos_al_inicio(sql.substr(p + 1)).empty()) return false;
  }
  return true;
}

std::size_t fin_de_variable(std::string_view sql, std::size_t i) {
  const char c = sql[i];
  if (c != '$' && c != '@' && c != ':' && c != '#') return i;
  if (c == '$' && i > 0 && es_de_nombre(sql[i - 1])) return i;
  std::size_t j = i + 1;
  std::size_t nombre = 0;
  while (j < sql.size()) {
    if (es_de_nombre(sql[j])) {
      ++nombre, ++j;
    } else if (sql[j] == '(' && nombre > 0) {
      ++j;
      while (j < sql.size() && !es_blanco_ascii(sql[j]) && sql[j] != ')' && sql[j] != '\0') ++j;
      if (j < sql.size() && sql[j] == ')') ++j;
      break;
    } else if (sql[j] == ':' && j + 1 < sql.size() && sql[j + 1] == ':') {
      j += 2;
    } else {
      break;
    }
  }
  return j;
}

std::expected<void, std::string> guarda(std::string_view sql) {
  if (una_sola_sentencia(sql)) return {};
  return std::unexpected("una sentencia por llamada: el resto se descartaría en silencio → " + texto::citar(sql));
}

bool abre_tx(std::string_view sql) { return empieza_con(sql, "begin") || empieza_con(sql, "savepoint"); }

bool cierra_tx(std::string_view sql) {
  constexpr std::array<std::string_view, 4> CIERRES{"commit", "rollback", "end", "release"};
  for (std::string_view p : CIERRES) {
    if (empieza_con(sql, p)) return true;
  }
  return false;
}

std::pair<std::string_view, std::string_view> identificador(std::string_view texto) {
  texto = texto::sin_blancos_al_inicio(texto);
  std::size_t fin = 0;
  while (fin < texto.size() && es_de_palabra(texto[fin])) ++fin;
  return {texto.substr(0, fin), texto.substr(fin)};
}

}  // namespace tl_db
