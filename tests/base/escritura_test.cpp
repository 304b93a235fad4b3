// Writing whole: every byte arrives through short writes, and a pipe whose reader has gone is a failure, not a
// signal that ends the process.
#include "base/escritura.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

// sigpending reports signals waiting for this thread or for the whole process, so a SIGPIPE left
// behind on either shows up here.
bool sigpipe_pendiente() {
  sigset_t pendientes;
  sigpending(&pendientes);
  return sigismember(&pendientes, SIGPIPE) == 1;
}

bool sigpipe_bloqueado() {
  sigset_t mascara;
  // With a null new set the mask is only read, and the first argument has no effect.
  pthread_sigmask(SIG_SETMASK, nullptr, &mascara);
  return sigismember(&mascara, SIGPIPE) == 1;
}

// A write to a pipe whose reader has already gone. SIGPIPE keeps its default action in this program: a signal
// would end it.
std::expected<void, int> escribir_sin_lector(std::string_view bytes) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return std::unexpected(errno);
  ::close(tubo[0]);
  // The result is kept so that the write end can be closed before returning, on success and
  // failure alike.
  auto r = escritura::escribir_todo(tubo[1], bytes);
  ::close(tubo[1]);
  return r;
}

TEST(EscribirTodo, AClosedPipeFailsWithEpipeAndLeavesNoSignal) {
  const auto r = escribir_sin_lector("sin lector");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EPIPE);
  EXPECT_FALSE(sigpipe_pendiente());
  EXPECT_FALSE(sigpipe_bloqueado()) << "the thread's mask is given back as it was";
}

// The thread blocks SIGPIPE and sends itself one, so the signal is already pending when the write
// raises its own. Standard signals do not queue, so a write that simply cleared SIGPIPE afterwards
// would swallow the caller's as well.
TEST(EscribirTodo, ASigpipeTheCallerAlreadyHadStaysPending) {
  sigset_t pipe, antes;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &antes);
  pthread_kill(pthread_self(), SIGPIPE);
  const bool pendiente_antes = sigpipe_pendiente();
  const auto r = escribir_sin_lector("x");
  const bool pendiente_despues = sigpipe_pendiente(), bloqueado_despues = sigpipe_bloqueado();
  // The thread is put back before any check can end the test.
  const timespec cero{0, 0};
  // The zero timeout makes this a poll that ends once nothing is pending. Restoring the mask with
  // a SIGPIPE still waiting would deliver it and end the process.
  while (sigtimedwait(&pipe, nullptr, &cero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &antes, nullptr);

  ASSERT_TRUE(pendiente_antes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EPIPE);
  EXPECT_TRUE(pendiente_despues) << "only the signal the write raised is taken";
  EXPECT_TRUE(bloqueado_despues);
}

TEST(EscribirTodo, DeliversMoreThanAPipeHoldsAtOnce) {
  int tubo[2];
  ASSERT_EQ(::pipe2(tubo, O_CLOEXEC), 0);
  std::string datos(1 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 4096-byte read block, so a
  // lost, repeated or swapped block changes the text and not just its length.
  for (std::size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<char>(i * 31 % 251);
  std::string leido;
  // The reader has to run alongside the write: a pipe holds far less than this 1 MiB by default,
  // and the writer would block for good once it was full.
  std::thread lector([&] {
    char bloque[4096];
    for (ssize_t n; (n = ::read(tubo[0], bloque, sizeof bloque)) != 0;) {
      if (n > 0) leido.append(bloque, static_cast<std::size_t>(n));
      else if (errno != EINTR) break;
    }
  });
  const auto r = escritura::escribir_todo(tubo[1], datos);
  ::close(tubo[1]);  // the reader ends at this end of file
  // Joined before any check, since `leido` belongs to the reader until then and destroying a
  // joinable thread ends the program.
  lector.join();
  ::close(tubo[0]);
  EXPECT_TRUE(r);
  EXPECT_EQ(leido, datos);
}

TEST(EscribirTodo, ABadDescriptorGivesItsErrno) {
  const auto r = escritura::escribir_todo(-1, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EBADF);
  EXPECT_TRUE(escritura::escribir_todo(-1, "")) << "nothing to write touches no descriptor";
}

TEST(EscribirEntero, ReplacesTheContentInPlaceAndLeavesTheFileOwnerOnly) {
  char plantilla[] = "/tmp/escritura-XXXXXX";
  ASSERT_NE(::mkdtemp(plantilla), nullptr);
  const std::filesystem::path dir = plantilla;
  const auto archivo = dir / "informe.json";
  auto leer = [&] {
    std::ifstream f(archivo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  auto modo = [&] {
    // Zeroed first, so if stat fails the mode reads as 0 and the comparison fails.
    struct stat st {};
    ::stat(archivo.c_str(), &st);
    return st.st_mode & 07777;
  };

  // The temporary stream is closed at the end of this statement. The old text is longer than
  // "nuevo", so a write that did not cut the file would leave its tail behind.
  std::ofstream(archivo) << "un contenido anterior más largo";
  std::filesystem::permissions(archivo, std::filesystem::perms(0644));
  ASSERT_TRUE(escritura::escribir_entero(archivo, "nuevo"));
  EXPECT_EQ(leer(), "nuevo");
  EXPECT_EQ(modo(), 0600u) << "a file that was readable by others is tightened";

  // Missing parent folders are not created; the errno of the failed open comes back.
  const auto sin_carpeta = escritura::escribir_entero(dir / "no" / "hay", "x");
  ASSERT_FALSE(sin_carpeta);
  EXPECT_EQ(sin_carpeta.error(), ENOENT);
  std::filesystem::remove_all(dir);
}

}  // namespace
