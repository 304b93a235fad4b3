/*
 * Writes whole buffers to descriptors and files and keeps what it creates owner-only. One loop
 * around write does the work; a variant that holds SIGPIPE back wraps it, and both the in-place
 * and the atomic file writers go through that variant. The descriptor and in-place writers report
 * an errno, the other functions a message that names the path. The serial for temporary names is
 * the state that threads share.
 */
#include "base/escritura.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "base/utf8.h"

namespace escritura {
namespace {

// Gives each atomic write of this process its own temporary name, so that two threads replacing
// the same target do not open the same file.
std::atomic<std::uint64_t> SERIE_TMP{0};

std::string error_sistema(int e) { return std::strerror(e); }

// Blocks SIGPIPE on this thread for its lifetime and drops a SIGPIPE raised meanwhile, so that a write to a pipe
// whose reader has gone fails with EPIPE instead of ending the process.
class SinSigpipe {
 public:
  SinSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pendientes;
    sigpending(&pendientes);
    // A SIGPIPE that was already waiting does not come from this write, so the destructor must
    // leave it pending.
    ya_pendiente_ = sigismember(&pendientes, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &antes_);
  }
  ~SinSigpipe() {
    if (!ya_pendiente_) {
      const timespec cero{0, 0};
      // The zero timeout takes a pending SIGPIPE without waiting and ends the loop when none is
      // left. This has to come before the old mask is restored, which would otherwise deliver the
      // signal.
      while (sigtimedwait(&pipe_, nullptr, &cero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &antes_, nullptr);
  }
  SinSigpipe(const SinSigpipe&) = delete;
  SinSigpipe& operator=(const SinSigpipe&) = delete;

 private:
  sigset_t pipe_{}, antes_{};
  bool ya_pendiente_ = false;
};

}  // namespace

std::expected<void, int> escribir_todo(int fd, std::string_view bytes) {
  SinSigpipe sin_sigpipe;
  return escribir_todo_en_archivo(fd, bytes);
}

std::expected<void, int> escribir_todo_en_archivo(int fd, std::string_view bytes) {
  std::size_t hecho = 0;
  while (hecho < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
    // An interrupted call wrote nothing, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    // No progress on a non-empty request could repeat forever, so it counts as an I/O error.
    if (n == 0) return std::unexpected(EIO);
    hecho += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, int> escribir_entero(const std::filesystem::path& archivo, std::string_view bytes) {
  const int fd = ::open(archivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  // The mode passed to open only affects a file it creates; an existing one is tightened here,
  // before any byte goes in.
  int fallo = ::fchmod(fd, 0600) != 0 ? errno : 0;
  if (fallo == 0) {
    if (auto escrito = escribir_todo(fd, bytes); !escrito) fallo = escrito.error();
  }
  // Runs after a failure too, so the descriptor is not leaked; the first error is the one
  // reported.
  if (::close(fd) != 0 && fallo == 0) fallo = errno;
  if (fallo != 0) return std::unexpected(fallo);
  return {};
}

std::expected<void, std::string> asegurar_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    std::string causa = ec ? ec.message() : error_sistema(EEXIST);
    return std::unexpected("no se pudo crear " + dir.string() + ": " + causa);
  }
  // Applies to the last directory only, and also when it already existed.
  if (chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected("no se pudieron ajustar los permisos de " + dir.string() + ": " + error_sistema(errno));
  }
  return {};
}

std::expected<void, std::string> asegurar_archivo(const std::filesystem::path& archivo) {
  struct stat st {};
  if (stat(archivo.c_str(), &st) != 0) return {};
  if (chmod(archivo.c_str(), 0600) != 0) {
    return std::unexpected("no se pudieron ajustar los permisos de " + archivo.string() + ": " + error_sistema(errno));
  }
  return {};
}

std::expected<void, std::string> escribir_atomico(const std::filesystem::path& destino, std::string_view bytes) {
  if (!destino.has_filename()) return std::unexpected(destino.string() + " no tiene directorio padre");
  // A bare file name has an empty parent. The temporary file must sit beside the target because
  // rename cannot cross file systems.
  auto padre = destino.has_parent_path() ? destino.parent_path() : std::filesystem::path(".");
  std::string nombre = destino.filename().string();
  if (!utf8::valido(nombre)) nombre = "tmp";
  // For `a.json`, pid 812 and serial 3 the name is `.a.json.7b-812-3`.
  auto tmp = padre / ("." + nombre + ".7b-" + std::to_string(getpid()) + "-" + std::to_string(SERIE_TMP.fetch_add(1)));
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Our own pid and a serial this process never used: the file can only be the leftover of an earlier process
    // that had the same pid and was interrupted. It belongs to no live writer, so it must not block this one.
    unlink(tmp.c_str());
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) return std::unexpected("no se pudo abrir " + tmp.string() + ": " + error_sistema(errno));
  auto escrito = escribir_todo(fd, bytes);
  // The bytes are flushed before the rename; otherwise a crash could leave the target's name on
  // incomplete content.
  if (!escrito || fsync(fd) != 0) {
    // Saved first, since close and unlink may overwrite errno.
    int e = escrito ? errno : escrito.error();
    close(fd);
    unlink(tmp.c_str());
    return std::unexpected("no se pudo escribir " + tmp.string() + ": " + error_sistema(e));
  }
  close(fd);
  // The rename swaps the file in one step: a reader opening the target gets the old content or the
  // new, not a mixture.
  if (rename(tmp.c_str(), destino.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return std::unexpected("no se pudo mover " + tmp.string() + " a " + destino.string() + ": " + error_sistema(e));
  }
  return {};
}

}  // namespace escritura
