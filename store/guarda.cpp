#include "store/guarda.h"

#include <array>
#include <optional>
#include <vector>

#include "base/texto.h"

namespace tl_db {
namespace {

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

// What may follow a complete statement: white space and comments, then at most one ";" and white space only.
bool solo_un_cierre(std::string_view resto) {
  for (;;) {
    resto = texto::sin_blancos_al_inicio(resto);
    if (const std::size_t c = fin_de_comentario(resto, 0); c != 0) {
      resto.remove_prefix(c);
      continue;
    }
    if (resto.empty()) return true;
    return resto.front() == ';' && texto::sin_blancos_al_inicio(resto.substr(1)).empty();
  }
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
  // For a trigger definition, the words that decide where its BEGIN … END body closes, read as the engine's tokenizer
  // reads them: CASE is always the keyword, so it opens a pair; END closes the innermost open CASE, else the body.
  bool tras_begin = false;
  std::size_t casos_abiertos = 0;
  std::optional<std::size_t> fin_del_cuerpo;
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (const std::size_t variable = fin_de_variable(sql, i); variable != i) {
      i = variable;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // "[" quotes a name for the engine as well: a ";" inside it ends nothing.
      const std::size_t cierre = sql.find(c == '[' ? ']' : c, i + 1);
      i = cierre == std::string_view::npos ? sql.size() : cierre + 1;
    } else if (const std::size_t comentario = fin_de_comentario(sql, i); comentario != i) {
      i = comentario;
    } else if (c == ';') {
      puntos_y_coma.push_back(i++);
    } else if (disparador && !fin_del_cuerpo && es_de_nombre(c)) {
      // A whole name at once, with the engine's name characters, so that "écase" or "a$end" hold no keyword.
      std::size_t j = i + 1;
      while (j < sql.size() && es_de_nombre(sql[j])) ++j;
      const std::string_view palabra = sql.substr(i, j - i);
      if (igual_sin_caso(palabra, "begin")) {
        tras_begin = true;
      } else if (igual_sin_caso(palabra, "case")) {
        ++casos_abiertos;
      } else if (igual_sin_caso(palabra, "end")) {
        if (casos_abiertos > 0) {
          --casos_abiertos;
        } else if (tras_begin) {
          fin_del_cuerpo = j;
        }
      }
      i = j;
    } else {
      ++i;
    }
  }
  // An END taken as the body's end may come early (an unquoted column named end), never late: what follows it is
  // then more text and the definition is refused, so a statement after the trigger can never pass as part of it.
  if (fin_del_cuerpo) return solo_un_cierre(sql.substr(*fin_del_cuerpo));
  for (std::size_t p : puntos_y_coma) {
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

std::size_t fin_de_comentario(std::string_view sql, std::size_t i) {
  if (sql.substr(i, 2) == "--") {
    const std::size_t fin = sql.find('\n', i + 2);
    return fin == std::string_view::npos ? sql.size() : fin + 1;
  }
  if (sql.substr(i, 2) == "/*") {
    const std::size_t fin = sql.find("*/", i + 2);
    return fin == std::string_view::npos ? sql.size() : fin + 2;
  }
  return i;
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
