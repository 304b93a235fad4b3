// The command table: the 81 commands the interface may call, each with its mode and, for asynchronous work, the
// reply it gets when its implementation ends without a result.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "src/nucleo/despacho.h"

namespace comandos {

struct Comando {
  std::string_view nombre;
  despacho::Modo modo;
  std::optional<despacho::Reserva> reserva;
  despacho::Carril carril = despacho::Carril::Comun;
};

extern const std::array<Comando, 81> TABLA;

// The row of that exact name, or null.
const Comando* buscar(std::string_view nombre);

// Registers `manejador` under a name of the table, with the table's mode, fallback and lane. A name outside the table
// is a programming error (bitacora::Panico).
void enlazar(despacho::Despachador& despachador, std::string_view nombre, despacho::Manejador manejador);

}  // namespace comandos
