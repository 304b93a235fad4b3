/*
 * Hands out one identifier, made once even under concurrent first calls.
 */
#include "src/canal/sello.h"

#include "src/canal/dedup.h"

namespace bombeo {

const std::string& sello() {
  static const std::string valor = dedup::identificador();
  return valor;
}

}  // namespace bombeo
