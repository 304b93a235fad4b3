// Fuzzing of what the mailbox takes from the other application: file names, file bytes on disk, sealed files and
// the message JSON inside them, mutated for a fixed time (TL_FUZZ_SEGUNDOS, default 2) from a fixed seed
// (TL_FUZZ_SEMILLA). Nothing may crash, a parsed name must be the one its parts write, the careful read must give
// exactly a small file's bytes, and an altered sealed file must never open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/crm/enlace.h"
#include "src/crm/enlace_sobre.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/fuzz.h"

namespace {

const std::string LLAVE_FUZZ = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

TEST(EnlaceFuzz, NamesParseOnlyIntoTheNameTheyCameFrom) {
  prueba::CorridaFuzz corrida(2, 20261217);
  const prueba::Mutador mutar({"0", "9", "-", "_", "a", "z", "A", ".enlace", ".rechazado", "ack-", "hola-", "+", "\xff",
                               "ñ", "18446744073709551615", "18446744073709551616", std::string(33, 'a')},
                              {"00000000000000000012-desemparejado.enlace", "ack-7.enlace", "hola-x.enlace"}, 128);
  std::string nombre;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 40 == 0) nombre = "00000000000000000012-desemparejado.enlace";
    nombre = mutar(corrida.azar, nombre);
    if (const auto leido = enlace::leer_nombre(nombre)) {
      ASSERT_EQ(enlace::nombre_numerado(leido->first, leido->second), nombre) << "semilla " << corrida.semilla;
    }
  }
}

TEST(EnlaceFuzz, CarefulReadGivesExactlyTheBytesOfASmallFile) {
  prueba::CorridaFuzz corrida(2, 20261218);
  prueba::DirTemporal dir;
  const auto ruta = dir.ruta() / "00000000000000000001-x.enlace";
  const prueba::Mutador mutar({std::string(1, '\0'), "\xff", "TIRSAEN1", std::string(4096, 'a')}, {"TIRSAEN1"},
                              1 << 16);
  std::string bytes;
  while (corrida.sigue()) {
    bytes = mutar(corrida.azar, bytes);
    prueba::escribir(ruta, bytes);
    auto leido = enlace::leer_archivo(ruta);
    ASSERT_TRUE(leido) << leido.error();
    ASSERT_EQ(*leido, bytes) << "semilla " << corrida.semilla;
  }
}

TEST(EnlaceFuzz, AlteredSealedFilesNeverOpenAndMessageJsonNeverCrashes) {
  prueba::CorridaFuzz corrida(2, 20261219);
  const enlace::Mensaje m{3, "oportunidad", {{"nombre", "Ana"}, {"productos", {"torta"}}}, "1767225600"};
  const auto sobre = enlace::cerrar(LLAVE_FUZZ, true, m, 9).value();
  const auto semilla_json = enlace::json_de(m);
  const prueba::Mutador mutar_sobre({std::string(1, '\0'), "\xff", "TIRSAEN1"}, {"TIRSAEN1"},
                                    enlace::MAXIMO_ARCHIVO + 8);
  const prueba::Mutador mutar_json({"{", "}", "[", "]", "\"", ",", ":", "\"seq\"", "\"tipo\"", "\"cuerpo\"",
                                    "\"enviado_at\"", "-1", "1e3", "18446744073709551616", "null", "\\u0000"},
                                   {semilla_json, R"([3,"oportunidad",{},"t"])"}, 4096);
  std::string texto = semilla_json;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    const auto alterado = mutar_sobre(corrida.azar, sobre);
    const auto abierto = enlace::abrir(LLAVE_FUZZ, true, 3, "oportunidad", alterado);
    ASSERT_EQ(static_cast<bool>(abierto), alterado == sobre) << "semilla " << corrida.semilla;
    if (vueltas % 30 == 0) texto = semilla_json;
    texto = mutar_json(corrida.azar, texto);
    if (const auto leido = enlace::mensaje_de(texto)) {
      ASSERT_TRUE(enlace::mensaje_de(enlace::json_de(*leido)).value() == *leido) << texto;
    }
  }
}

}  // namespace
