// What a test's launcher and a test program's server say to each other over a local socket. The launcher sends its
// standard descriptors, then the test's arguments, environment and folder; the server answers with the test
// process's id once it has started it, and with its wait status once it has ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lanzadera {

struct Pedido {
  std::vector<std::string> argumentos;
  std::vector<std::string> entorno;
  std::string carpeta;
};

// Both block until everything is sent or received; false when the other end went away or failed.
bool enviar_descriptores(int enchufe, const int (&descriptores)[3]);
bool recibir_descriptores(int enchufe, int (&descriptores)[3]);
bool enviar_pedido(int enchufe, const Pedido& pedido);
std::optional<Pedido> recibir_pedido(int enchufe);
bool enviar_numero(int enchufe, std::int32_t numero);
std::optional<std::int32_t> recibir_numero(int enchufe);

// The socket of a program's server in a folder of servers: named after the program's file.
std::string enchufe_de(const std::string& carpeta, const std::string& programa);

}  // namespace lanzadera
