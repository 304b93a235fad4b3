#include "src/cola/turno.h"

#include "base/hex.h"

namespace cola {

std::string turno_de(const std::string& conversacion_id, const std::vector<std::string>& ids) {
  std::string base = conversacion_id;
  for (const auto& id : ids) {
    base += '|';
    base += id;
  }
  return "t_" + hex::sha256(base).substr(0, 24);
}

std::string cobertura_del_dueno(const std::string& conversacion_id, const std::vector<std::string>& ids) {
  return "dueno:" + turno_de(conversacion_id, ids);
}

std::vector<std::string> filas_de(const std::vector<orden::Turno>& rafaga) {
  std::vector<std::string> ids;
  ids.reserve(rafaga.size());
  for (const auto& t : rafaga) ids.push_back(t.id);
  return ids;
}

std::string mensaje_de(const std::vector<orden::Turno>& rafaga) {
  std::string m;
  bool primero = true;
  for (const auto& t : rafaga) {
    if (!t.texto) continue;
    if (!primero) m += '\n';
    m += *t.texto;
    primero = false;
  }
  return m;
}

}  // namespace cola
