// The entry point of every test program: GoogleTest's own, or the program's server when the test command starts it
// as one (see servidor.h).
#include <gtest/gtest.h>

#include "tests/lanzadera/servidor.h"

namespace {

int correr_pruebas(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace

int main(int argc, char** argv) { return lanzadera::principal(argc, argv, correr_pruebas); }
