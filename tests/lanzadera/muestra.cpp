// A small program served as the test programs are, for the server's and the launcher's own tests. Its first
// argument says what a run does:
//   salir N     exits with N
//   senal N     ends by signal N
//   contar      prints TL_MUESTRA, its folder, its open descriptors beyond 0 to 2, its arguments and its parent's id
//   esperar     prints its id, then waits to be killed
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tests/lanzadera/servidor.h"

namespace {

int descriptores_de_mas() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.' && std::atoi(e->d_name) > 2) ++n;
  }
  ::closedir(d);
  return n - 1;  // the listing's own
}

int correr(int argc, char** argv) {
  const std::string_view que = argc > 1 ? argv[1] : "";
  if (que == "salir" && argc > 2) return std::atoi(argv[2]);
  if (que == "senal" && argc > 2) {
    std::raise(std::atoi(argv[2]));
    return 70;
  }
  if (que == "contar") {
    const char* valor = std::getenv("TL_MUESTRA");
    char carpeta[4096];
    std::printf("TL_MUESTRA=%s\n", valor != nullptr ? valor : "(none)");
    std::printf("folder=%s\n", ::getcwd(carpeta, sizeof carpeta) != nullptr ? carpeta : "?");
    std::printf("descriptors=%d\n", descriptores_de_mas());
    for (int i = 2; i < argc; ++i) std::printf("argument=%s\n", argv[i]);
    std::printf("parent=%d\n", static_cast<int>(::getppid()));
    return 0;
  }
  if (que == "esperar") {
    std::printf("%d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    for (;;) ::pause();
  }
  std::fprintf(stderr, "muestra: unknown run\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) { return lanzadera::principal(argc, argv, correr); }
