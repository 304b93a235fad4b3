#include "src/utf8.h"

#include "store/funciones.h"
#include "store/texto.h"

// One decoder for the whole program: the store library's, which the application library may use.
namespace utf8 {

// Replacement only ever changes invalid input: a valid text comes back byte for byte.
bool valido(std::string_view texto) { return tl_db::texto::reparar(texto) == texto; }

std::string reparar(std::string_view texto) { return tl_db::texto::reparar(texto); }

std::vector<char32_t> decodificar(std::string_view texto) {
  const std::u32string cps = tl_db::texto::decodificar(texto);
  return {cps.begin(), cps.end()};
}

void agregar(std::string& destino, char32_t cp) { tl_db::texto::agregar(destino, cp); }

std::string recortar(std::string_view texto) {
  const std::u32string cps = tl_db::texto::decodificar(texto);
  std::size_t ini = 0, fin = cps.size();
  while (ini < fin && tl_db::texto::es_blanco(cps[ini])) ++ini;
  while (fin > ini && tl_db::texto::es_blanco(cps[fin - 1])) --fin;
  return tl_db::texto::codificar(std::u32string_view(cps).substr(ini, fin - ini));
}

std::string cortar(std::string_view texto, std::size_t caracteres) {
  const std::u32string cps = tl_db::texto::decodificar(texto);
  return tl_db::texto::codificar(std::u32string_view(cps).substr(0, caracteres));
}

std::string minusculas(std::string_view texto) { return tl_db::minusculas(texto); }

bool es_blanco(char32_t cp) { return tl_db::texto::es_blanco(cp); }

}  // namespace utf8
