// The store's clock in tests: every connection opened by a program that links this reads 'now' (strftime, datetime,
// and so salida::reloj_mas) from here. Until a test fixes it, it is the system's clock.
#pragma once

#include <string_view>

namespace prueba {

// Fixes the store's clock at `instante` ("YYYY-MM-DDTHH:MM:SS[.mmm]Z"); false when the text is no such time.
bool fijar_reloj_almacen(std::string_view instante);
// Gives the store the system's clock again.
void soltar_reloj_almacen();

// Fixes the store's clock for the life of the object.
class RelojAlmacen {
 public:
  explicit RelojAlmacen(std::string_view instante);
  ~RelojAlmacen() { soltar_reloj_almacen(); }
  RelojAlmacen(const RelojAlmacen&) = delete;
  RelojAlmacen& operator=(const RelojAlmacen&) = delete;
};

}  // namespace prueba
