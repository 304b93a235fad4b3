// The engine as a witness for the screen guard and the one-statement rule: a scratch in-memory database on which a
// text is only prepared, never stepped, with an authorizer that notes every action the screen must never reach
// (and refuses every pragma, so that nothing a pragma does at preparation leaks into the test process).
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "base/texto.h"
#include "store/pantalla.h"

namespace testigo {

inline std::string ascii_minusculas(const char* s) {
  std::string r = s != nullptr ? s : "";
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

// Every real pragma name is made of ASCII letters, digits and "_"; a name with anything else is unknown to the
// engine and does nothing, whatever it contains.
inline bool nombre_real(std::string_view n) {
  for (char c : n) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

struct Preparacion {
  bool prohibido = false;  // the engine reached a forbidden action while preparing the text
  bool preparada = false;  // the first statement compiled
  std::string resto;       // what the engine left after the first statement, when it compiled
};

class Motor {
 public:
  Motor() {
    sqlite3_open(":memory:", &db_);
    sqlite3_exec(db_, "CREATE TABLE t (a, b); CREATE TABLE u (n);", nullptr, nullptr, nullptr);
    sqlite3_set_authorizer(db_, &Motor::autorizar, this);
  }
  ~Motor() { sqlite3_close(db_); }
  Motor(const Motor&) = delete;
  Motor& operator=(const Motor&) = delete;

  // The text must hold no NUL byte (the engine would stop reading there).
  Preparacion preparar(const std::string& sql) {
    prohibido_ = false;
    sqlite3_stmt* stmt = nullptr;
    const char* resto = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, &resto);
    Preparacion p;
    p.prohibido = prohibido_;
    p.preparada = rc == SQLITE_OK && stmt != nullptr;
    if (p.preparada && resto != nullptr) p.resto = resto;
    sqlite3_finalize(stmt);
    return p;
  }

 private:
  static int autorizar(void* yo, int accion, const char* a1, const char* a2, const char*, const char*) {
    auto* m = static_cast<Motor*>(yo);
    switch (accion) {
      case SQLITE_PRAGMA: {
        const std::string nombre = ascii_minusculas(a1);
        if (nombre_real(nombre) && tl_db::pragma_negado(nombre)) m->prohibido_ = true;
        if (nombre == "foreign_keys" && a2 != nullptr) {
          const std::string v = ascii_minusculas(a2);
          if (v != "1" && v != "on" && v != "yes" && v != "true") m->prohibido_ = true;
        }
        return SQLITE_DENY;
      }
      case SQLITE_ATTACH:
      case SQLITE_DETACH:
        m->prohibido_ = true;
        return SQLITE_DENY;
      case SQLITE_FUNCTION:
        if (ascii_minusculas(a2) == "sqlcipher_export") m->prohibido_ = true;
        return SQLITE_OK;
      case SQLITE_READ: {
        const std::string tabla = ascii_minusculas(a1);
        if (tabla.starts_with("pragma_") && nombre_real(tabla) &&
            tl_db::pragma_negado(std::string_view(tabla).substr(7))) {
          m->prohibido_ = true;
        }
        return SQLITE_OK;
      }
      default:
        return SQLITE_OK;
    }
  }

  sqlite3* db_ = nullptr;
  bool prohibido_ = false;
};

// Whether what follows the engine's first statement is more than white space.
inline bool resto_en_blanco(std::string_view resto) { return tl_db::texto::sin_blancos_al_inicio(resto).empty(); }

}  // namespace testigo
