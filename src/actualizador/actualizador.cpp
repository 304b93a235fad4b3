/*
 * Updates the running program in three steps, called in this order: comprobar fetches the manifest
 * and its signature and reports a strictly newer version; instalar takes that manifest, downloads
 * the package beside the executable, verifies it, tries it and swaps it in; reiniciar replaces the
 * process. Downloads run curl as a child whose output arrives block by block through a callback.
 * Signatures are checked before the manifest is parsed and before the package is run. instalar and
 * reiniciar share the name given by anterior, which is how the old executable is found again if
 * the new one cannot start.
 */
#include "src/actualizador/actualizador.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "platform/lanzar.h"
#include "shell/config.h"
#include "src/actualizador/minisign.h"
#include "src/documentos/embeddings.h"

namespace actualizador {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view CURL = "/usr/bin/curl";
// Applies to the manifest and to its signature file alike; manifiesto::leer has the same limit of
// 262144 bytes.
constexpr std::uint64_t MAXIMO_MANIFIESTO = 256 * 1024;
constexpr std::uint64_t MAXIMO_PAQUETE = 512ull * 1024 * 1024;
constexpr long SEGUNDOS_PAQUETE = 3600;
constexpr int MS_ARRANQUE = 15'000;

// The body to standard output; the response headers to `cabeceras` when given.
std::vector<std::string> argumentos(const std::string& url, long segundos, std::uint64_t maximo,
                                    const std::string& cabeceras) {
  // The header option goes in ahead of the last argument, so whatever argumentos_curl puts last
  // stays last. The list must not be empty.
  auto a = embeddings::argumentos_curl(url, "-", maximo, segundos);
  if (!cabeceras.empty()) a.insert(a.end() - 1, {"--dump-header", cabeceras});
  return a;
}

// A child run to its end through the platform's runner, keeping 4 KiB of its standard error.
std::expected<plataforma::Fin, std::string> correr(const std::string& programa, const std::vector<std::string>& args,
                                                   const std::function<bool(std::string_view)>& bloque,
                                                   int limite_ms = -1) {
  auto fin = plataforma::correr(programa, args, bloque, limite_ms, 4096);
  if (!fin) return std::unexpected(std::string(std::strerror(fin.error())));
  return *std::move(fin);
}

std::expected<std::string, std::string> bajar_texto(const std::string& url, long segundos) {
  std::string cuerpo;
  // The callback returns false once more than 262144 bytes have arrived, so a server cannot make
  // the body grow without end.
  auto fin = correr(std::string(CURL), argumentos(url, segundos, MAXIMO_MANIFIESTO, ""), [&](std::string_view b) {
    cuerpo.append(b);
    return cuerpo.size() <= MAXIMO_MANIFIESTO;
  });
  if (!fin) return std::unexpected("curl no arrancó: " + fin.error());
  // A child that started but failed is told apart from one that never started; its error output is
  // repaired because it may not be valid UTF-8.
  if (fin->codigo != 0) return std::unexpected("no se pudo bajar " + url + ": " + utf8::reparar(fin->errores));
  return cuerpo;
}

// The last Content-Length of the headers curl wrote (the last response after redirects); 0 when absent.
std::uint64_t largo_anunciado(const fs::path& cabeceras) {
  std::ifstream f(cabeceras);
  std::string linea;
  std::uint64_t largo = 0;
  while (std::getline(f, linea)) {
    // Each status line opens a new response, so a redirect's length is forgotten when the final
    // response announces none.
    if (linea.starts_with("HTTP/")) largo = 0;
    // The name with its colon is 15 characters, and header names ignore case. strtoull skips the
    // blank and stops at the "\r": "Content-Length: 1048576\r" gives 1048576, and a value that is
    // no number gives 0.
    if (linea.size() > 15 && strncasecmp(linea.c_str(), "content-length:", 15) == 0) {
      largo = std::strtoull(linea.c_str() + 15, nullptr, 10);
    }
  }
  return largo;
}

// Best effort: a missing file is no error and other failures are ignored.
void borrar(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Whether the staged executable starts and says it is `version`.
bool arranca(const fs::path& programa, const std::string& version) {
  std::string salida;
  auto fin = correr(
      programa.string(), {"--version"},
      [&](std::string_view b) {
        salida.append(b);
        return salida.size() < 4096;
      },
      MS_ARRANQUE);
  while (!salida.empty() && (salida.back() == '\n' || salida.back() == '\r')) salida.pop_back();
  // The match is exact once line ends are trimmed: "0.21.29\n" passes for 0.21.29, while any
  // further text fails. So a published program must print its bare version for --version.
  return fin && fin->codigo == 0 && salida == version;
}

}  // namespace

Ajustes ajustes_del_programa(fs::path ejecutable) {
  // plataforma is not listed and keeps its default from the struct.
  return Ajustes{std::string(shell::ACTUALIZADOR_ENDPOINT), std::string(shell::ACTUALIZADOR_CLAVE),
                 std::move(ejecutable), std::string(shell::VERSION)};
}

std::expected<std::optional<manifiesto::Manifiesto>, std::string> comprobar(const Ajustes& ajustes,
                                                                            std::chrono::milliseconds limite) {
  if (!ajustes.endpoint.starts_with("https://")) return std::unexpected("el manifiesto no está en HTTPS");
  const auto clave = minisign::leer_clave(ajustes.clave);
  if (!clave) return std::unexpected(clave.error());
  // Rounds up to whole seconds, with at least one: 1500 ms gives 2, and 0 gives 1. The limit holds
  // for each of the two downloads, so the call may last about twice as long.
  const long segundos = std::max<long>(1, static_cast<long>((limite.count() + 999) / 1000));
  auto texto = bajar_texto(ajustes.endpoint, segundos);
  if (!texto) return std::unexpected(texto.error());
  auto firma_texto = bajar_texto(ajustes.endpoint + ".minisig", segundos);
  if (!firma_texto) return std::unexpected(firma_texto.error());
  const auto firma = minisign::leer_firma(*firma_texto);
  if (!firma) return std::unexpected("manifiesto: " + firma.error());
  // The signature covers the exact bytes received, so they are verified as they came, before any
  // parsing.
  if (auto v = minisign::verificar(*texto, *firma, *clave); !v) return std::unexpected("manifiesto: " + v.error());
  auto m = manifiesto::leer(*texto, ajustes.plataforma);
  if (!m) return std::unexpected(m.error());
  // The comparison is by number, so 0.21.100 is newer than 0.21.28. manifiesto::leer has already
  // parsed m->version, so the dereference below has a value. An unreadable current version yields
  // "nothing newer", not an error.
  const auto actual = manifiesto::leer_version(ajustes.version_actual);
  // Only strictly newer: an older signed manifest served again must not take the program back.
  if (!actual || *manifiesto::leer_version(m->version) <= *actual) return std::optional<manifiesto::Manifiesto>();
  return std::optional(std::move(*m));
}

fs::path anterior(const fs::path& ejecutable) {
  return ejecutable.parent_path() / (ejecutable.filename().string() + ".anterior");
}

std::expected<void, std::string> instalar(const Ajustes& ajustes, const manifiesto::Manifiesto& actualizacion,
                                          const std::function<void(const Evento&)>& progreso) {
  // Key, signature text and address are checked first, so a bad one costs neither a download nor a
  // file.
  const auto clave = minisign::leer_clave(ajustes.clave);
  if (!clave) return std::unexpected(clave.error());
  const auto firma = minisign::leer_firma(actualizacion.firma);
  if (!firma) return std::unexpected("paquete: " + firma.error());
  if (!actualizacion.url.starts_with("https://")) return std::unexpected("el paquete no está en HTTPS");

  // Staged beside the executable, so that the final rename stays on one file system and is atomic.
  const auto carpeta = ajustes.ejecutable.parent_path();
  const auto nombre = ajustes.ejecutable.filename().string();
  const auto nueva = carpeta / ("." + nombre + ".nueva");
  const auto cabeceras = carpeta / ("." + nombre + ".cabeceras");
  // A file left by an interrupted installation would make O_EXCL fail below.
  borrar(nueva);
  // O_EXCL insists on a new file and does not follow a link placed at that name. The mode is
  // executable for the owner because arranca runs this very file; O_CLOEXEC keeps the descriptor
  // out of curl.
  const int fd = ::open(nueva.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected("no se pudo preparar la actualización: " + std::string(std::strerror(errno)));
  bool empezo = false;
  bool escrito = true;
  std::uint64_t total = 0;
  auto fin = correr(std::string(CURL), argumentos(actualizacion.url, SEGUNDOS_PAQUETE, MAXIMO_PAQUETE, cabeceras),
                    [&](std::string_view b) {
                      // Headers come before the body, so the announced length is looked up only
                      // when the first block arrives.
                      if (!empezo) {
                        empezo = true;
                        if (progreso) progreso({Evento::Tipo::Empezo, largo_anunciado(cabeceras)});
                      }
                      for (std::size_t hecho = 0; hecho < b.size();) {
                        // write may take only part of a block: if 40000 of 65536 bytes go out, the
                        // next round sends the other 25536.
                        const ssize_t n = ::write(fd, b.data() + hecho, b.size() - hecho);
                        if (n < 0 && errno == EINTR) continue;
                        if (n <= 0) {
                          escrito = false;
                          return false;
                        }
                        hecho += static_cast<std::size_t>(n);
                      }
                      total += b.size();
                      // Carries this block's length, not the running total; the receiver adds them
                      // up.
                      if (progreso) progreso({Evento::Tipo::Avance, b.size()});
                      return total <= MAXIMO_PAQUETE;
                    });
  const bool cerrado = ::fsync(fd) == 0 && ::close(fd) == 0;
  // Removed before any result is examined, so the exits below need not think of it.
  borrar(cabeceras);
  // Failure exits from here on go through this, so that no staged file is left behind.
  auto fallar = [&](std::string texto) -> std::expected<void, std::string> {
    borrar(nueva);
    return std::unexpected(std::move(texto));
  };
  if (!fin) return fallar("curl no arrancó: " + fin.error());
  if (fin->codigo != 0) return fallar("no se pudo bajar el paquete: " + utf8::reparar(fin->errores));
  if (!escrito || !cerrado) return fallar("no se pudo guardar el paquete");
  // An empty body never reaches the callback; this keeps Empezo ahead of Termino.
  if (!empezo && progreso) progreso({Evento::Tipo::Empezo, 0});
  // Reads the file back from disk, so the check covers what was stored and not just what curl
  // delivered.
  if (auto v = minisign::verificar_archivo(nueva, *firma, *clave); !v) return fallar("paquete: " + v.error());
  if (progreso) progreso({Evento::Tipo::Termino, 0});
  // Must follow the signature check, since it executes the download.
  if (!arranca(nueva, actualizacion.version)) return fallar("la versión nueva no arranca");

  // The old executable keeps a name of its own until the new one has started.
  const auto viejo = anterior(ajustes.ejecutable);
  borrar(viejo);
  // A hard link gives the old program a second name without moving it, so the original path is
  // never vacant. link fails on an existing name, hence the removal above; the copy serves where
  // linking is not possible.
  if (::link(ajustes.ejecutable.c_str(), viejo.c_str()) != 0) {
    std::error_code ec;
    fs::copy_file(ajustes.ejecutable, viejo, fs::copy_options::overwrite_existing, ec);
    if (ec) return fallar("no se pudo guardar la versión anterior: " + ec.message());
  }
  // Until this line the installed path still holds the old program; a failure only has to drop the
  // extra name and the staged file.
  if (::rename(nueva.c_str(), ajustes.ejecutable.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    borrar(viejo);
    return fallar("no se pudo reemplazar el programa: " + error);
  }
  return {};
}

[[noreturn]] void reiniciar(const fs::path& ejecutable) {
  plataforma::ejecutar_en_su_lugar(ejecutable);
  // The new executable did not start: the old one goes back in its place.
  const auto viejo = anterior(ejecutable);
  // The rename puts the old program over the new one. With no kept copy, or if that one does not
  // start either, control falls through to the message.
  if (fs::exists(viejo) && ::rename(viejo.c_str(), ejecutable.c_str()) == 0)
    plataforma::ejecutar_en_su_lugar(ejecutable);
  std::cerr << "tirsa-dulvo: no se pudo reiniciar\n";
  std::_Exit(0);
}

}  // namespace actualizador
