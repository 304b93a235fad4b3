/*
 * Fetches one of two command-line engines, checks it against an expected digest and puts it in
 * place, while callers can poll how far it got. comenzar writes a fresh record into INSTALACION
 * and hands the work to a detached thread; that thread updates the same record as it moves from
 * download to preparation to its result, and the progress command derives its byte count from the
 * file on disk. Each step returns its failure as text, which climbs unchanged to the thread's
 * entry function, where it is logged and stored. The order inside each engine's routine matters:
 * the digest comparison comes before extraction, the executable mode or any run.
 */
#include "src/motor/instalador.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "base/escritura.h"
#include "base/hex.h"
#include "base/rutas.h"
#include "base/texto.h"
#include "base/utf8.h"
#include "platform/lanzar.h"
#include "src/documentos/embeddings.h"
#include "src/motor/cli.h"
#include "src/motor/motor.h"
#include "src/motor/motor_clasificar.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/reposo.h"

namespace instalador {
namespace {

namespace fs = std::filesystem;

// Shared by comenzar, which answers it before touching the record, and by instalar, which can also
// be called directly with an unknown name.
constexpr std::string_view NO_DISPONIBLE = "Ese proveedor no está disponible";
// std::mutex is never left poisoned by a failed holder, so no path produces this text here; it stays with the
// others for the interface's sake.
[[maybe_unused]] constexpr std::string_view ENVENENADO = "candado de la instalación envenenado";

// Absolute paths, so the PATH of the environment has no say in which curl and tar are run.
constexpr std::string_view CURL = "/usr/bin/curl";
constexpr std::string_view TAR = "/usr/bin/tar";
// Size ceilings handed to embeddings::argumentos_curl: 500 × 1024 × 1024 = 524,288,000 bytes for
// an engine, 1,048,576 for a version text or manifest.
constexpr std::uint64_t MAXIMO_PROGRAMA = 500ull * 1024 * 1024;
constexpr std::uint64_t MAXIMO_TEXTO = 1024 * 1024;
// Run ceilings in milliseconds: 30 seconds for the `--version` check, ten minutes for the program
// that installs itself.
constexpr std::uint64_t TECHO_VERSION_MS = 30'000;
constexpr std::uint64_t TECHO_INSTALADOR_MS = 600'000;

// The vendors' own hosts.
constexpr std::string_view BASE_CODEX = "https://github.com/openai/codex/releases/download/rust-v0.164.0";
constexpr std::string_view BASE_CLAUDE =
    "https://storage.googleapis.com/claude-code-dist-86c565f3-f756-42ad-8dfa-d59b1c096819/claude-code-releases";

// The published SHA-256 of each release archive of that `codex` release. Only this build's asset is ever looked
// up; an empty digest is not pinned, and the installation then refuses the archive rather than trust it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> HUELLAS_CODEX = {{
    {"codex-x86_64-apple-darwin.tar.gz", ""},
    {"codex-aarch64-apple-darwin.tar.gz", ""},
    {"codex-x86_64-pc-windows-msvc.exe.zip", ""},
    {"codex-aarch64-pc-windows-msvc.exe.zip", ""},
    {"codex-x86_64-unknown-linux-musl.tar.gz", ""},
    {"codex-aarch64-unknown-linux-musl.tar.gz", ""},
}};

// The text is copied at once because strerror may return a buffer that a later call overwrites.
std::string error_sistema(int numero) { return std::strerror(numero); }

// Best-effort removal: an absent file or a refused deletion is ignored, so cleanup never replaces
// the failure a caller is about to report.
void borrar(const fs::path& ruta) {
  std::error_code ec;
  fs::remove(ruta, ec);
}

// One plain child (curl, tar) run to its end with this process's environment: its exit code (none when a signal
// ended it) and its whole output, or the system's text when it cannot start.
struct Corrida {
  std::optional<int> codigo;
  std::string salida;
  // What failure messages quote; salida is kept apart because callers parse it, as with the HEAD
  // answer.
  std::string errores;
};

// A value only means the child started and ended. A nonzero exit is still a value here, so each
// caller has to look at codigo itself.
std::expected<Corrida, std::string> correr(std::string_view programa, const std::vector<std::string>& args) {
  Corrida corrida;
  const auto fin = plataforma::correr(std::string(programa), args, [&](std::string_view bloque) {
    corrida.salida.append(bloque);
    return true;
  });
  if (!fin) return std::unexpected(error_sistema(fin.error()));
  corrida.codigo = fin->codigo;
  corrida.errores = fin->errores;
  return corrida;
}

std::expected<void, std::string> correr_curl(const std::vector<std::string>& args) {
  auto curl = correr(CURL, args);
  if (!curl) return std::unexpected("curl no arrancó: " + curl.error());
  // An empty optional does not equal 0, so a curl ended by a signal falls through to the failure
  // below.
  if (curl->codigo == 0) return {};
  // Exit code 22 reads "descarga fallida (curl Some(22)): …", while an end by signal reads "curl
  // None".
  const std::string codigo = curl->codigo ? "Some(" + std::to_string(*curl->codigo) + ")" : "None";
  return std::unexpected("descarga fallida (curl " + codigo + "): " + resumen(utf8::reparar(curl->errores)));
}

// Reads a whole file into memory as UTF-8 text; the owner of the FILE closes it on every return
// path. Invalid UTF-8 is a failure here, not something to repair, since the result is parsed as a
// version or a manifest.
std::expected<std::string, std::string> leer(const fs::path& ruta) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(ruta.c_str(), "rb"), std::fclose);
  if (!f) return std::unexpected(error_sistema(errno));
  std::string texto;
  char bloque[8192];
  std::size_t n;
  while ((n = std::fread(bloque, 1, sizeof bloque, f.get())) > 0) texto.append(bloque, n);
  // fread returns 0 both at the end and on an error. Without this test a file cut short by a read
  // error would pass as complete.
  if (std::ferror(f.get())) return std::unexpected(error_sistema(errno));
  if (!utf8::valido(texto)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return texto;
}

// Marks the download as over, so progress polls stop measuring the file. It does nothing when
// there is no record, which happens when instalar is called without comenzar.
void poner_fase() {
  std::lock_guard bloqueo(INSTALACION.mutex);
  if (INSTALACION.registro) INSTALACION.registro->fase = Fase::preparando;
}

// Joins both streams because a program may explain itself on either one; resumen then folds the
// text into a single short line.
std::string estado_de_salida(const cli::SalidaCli& salida) { return resumen(salida.stdout_ + "\n" + salida.stderr_); }

std::expected<cli::SalidaCli, std::string> ejecutar_instalacion(const fs::path& ruta,
                                                                const std::vector<std::string>& args,
                                                                std::uint64_t techo_ms) {
  return cli::ejecutar_con_techo(utf8::reparar(ruta.string()), args, techo_ms);
}

// An asset that is not listed and one listed with an empty digest both give no value, so the
// caller has a single case to refuse. The first entry with the name decides.
std::optional<std::string> huella_fijada(const Fuentes& fuentes, std::string_view asset) {
  for (const auto& [nombre, huella] : fuentes.huellas) {
    if (nombre == asset) return huella.empty() ? std::nullopt : std::optional(huella);
  }
  return std::nullopt;
}

// Runs the archive route: pinned digest, download, comparison, extraction of one member, move to
// the destination, trial run. A failure at any step returns at once with its text, and the archive
// never outlives this call once its digest has been compared.
std::expected<void, std::string> instalar_codex(const fs::path& carpeta, const Fuentes& fuentes) {
  // Without a pinned digest the archive could never be trusted: nothing of it is fetched.
  const auto fijada = huella_fijada(fuentes, ASSET_CODEX);
  if (!fijada) return std::unexpected(std::string("el paquete no tiene huella fijada"));
  const std::string url = fuentes.codex + "/" + std::string(ASSET_CODEX);
  // The name is fixed for the asset, for example
  // ".codex-x86_64-unknown-linux-musl.tar.gz.parcial", so a later attempt replaces an earlier
  // leftover instead of adding another file.
  const fs::path archivo = carpeta / ("." + std::string(ASSET_CODEX) + ".parcial");
  if (auto bajado = descargar_con_avance(url, archivo); !bajado) return bajado;

  const auto huella = huella_de_archivo(archivo);
  // The test for an absent digest comes first, so *huella is read only when it exists. Both cases
  // drop the archive, and the message tells an unreadable file from a mismatch.
  if (!huella || *huella != *fijada) {
    borrar(archivo);
    return std::unexpected(huella ? std::string("la descarga de ChatGPT no coincide con la huella fijada")
                                  : huella.error());
  }
  poner_fase();

  const fs::path miembro = carpeta / MIEMBRO_CODEX;
  // A program extracted by an earlier attempt must go first; otherwise it could satisfy the
  // regular-file check below even if this archive did not contain the member.
  borrar(miembro);
  // Naming the member makes tar extract that entry alone, and the "--" keeps the name from being
  // read as an option.
  const auto tar = correr(TAR, {"-xzf", archivo.string(), "-C", carpeta.string(), "--", std::string(MIEMBRO_CODEX)});
  // Dropped before the outcome is examined, so none of the returns below has to remember it.
  borrar(archivo);
  if (!tar) return std::unexpected("no se pudo extraer el paquete: " + tar.error());
  if (tar->codigo != 0) {
    return std::unexpected("la extracción del paquete falló: " + resumen(utf8::reparar(tar->errores)));
  }
  std::error_code ec;
  // symlink_status does not follow links, so a member that is a symbolic link is refused, as is
  // one that was not extracted at all.
  if (!fs::is_regular_file(fs::symlink_status(miembro, ec))) {
    return std::unexpected(std::string("el paquete no traía el programa esperado"));
  }

  const fs::path destino_dir = tl::home_dir() / ".codex" / "bin";
  fs::create_directories(destino_dir, ec);
  if (ec) return std::unexpected("no se pudo crear el destino: " + ec.message());
  const fs::path destino = destino_dir / "codex";
  // The mode is set before the move because a rename carries it along; the program is then already
  // executable when it appears under its final name.
  if (auto r = hacer_ejecutable(miembro); !r) return r;
  if (auto r = mover(miembro, destino); !r) return r;

  const auto prueba = ejecutar_instalacion(destino, {"--version"}, TECHO_VERSION_MS);
  if (!prueba) return std::unexpected(prueba.error());
  // Success needs both an end within the ceiling and exit status 0. Anything else removes the
  // program below, so one that hangs or fails is not left in place.
  if (!prueba->agotado && prueba->status == 0) return {};
  borrar(destino);
  const std::string codigo = prueba->status ? "exit=" + std::to_string(*prueba->status) : "sin exit";
  return std::unexpected("el programa instalado no contestó (" + codigo + "): " + estado_de_salida(*prueba));
}

// Walks platforms, then this build's platform key, then checksum, and gives no value at the first
// level that is absent or of the wrong type. The type checks keep a malformed manifest from
// throwing here.
std::optional<std::string> huella_publicada(const nlohmann::json& manifiesto) {
  if (!manifiesto.is_object()) return std::nullopt;
  const auto plataformas = manifiesto.find("platforms");
  if (plataformas == manifiesto.end() || !plataformas->is_object()) return std::nullopt;
  const auto plataforma = plataformas->find(PLATAFORMA_CLAUDE);
  if (plataforma == plataformas->end() || !plataforma->is_object()) return std::nullopt;
  const auto suma = plataforma->find("checksum");
  if (suma == plataforma->end() || !suma->is_string()) return std::nullopt;
  // Read as bytes and written again: the digest in lowercase, whatever case the manifest used.
  const auto bytes = hex::decodificar(suma->get_ref<const std::string&>());
  // A SHA-256 is 32 bytes, that is 64 hexadecimal characters; a shorter or longer value counts as
  // no digest.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return hex::codificar(*bytes);
}

// Leftovers of earlier attempts: a download cut short, or one whose digest could not be read.
void barrer_parciales(const fs::path& carpeta) {
  std::error_code ec;
  // The error_code forms keep an unreadable folder from throwing: the error ends the loop and the
  // sweep is simply incomplete.
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nombre = utf8::reparar(it->path().filename().string());
    // Matches names such as ".claude-1.2.3.parcial" and leaves ".texto.parcial" and the codex
    // archive alone.
    if (nombre.starts_with(".claude-") && nombre.find(".parcial") != std::string::npos) borrar(it->path());
  }
}

// Runs in three fetches: the latest version, that version's manifest with its digest, and then the
// program. The program is run with `install` and puts itself in place, so there is no move to a
// destination here as there is for codex.
std::expected<void, std::string> instalar_claude(const fs::path& carpeta, const Fuentes& fuentes) {
  const std::string& base = fuentes.claude;
  const auto dicha = texto_remoto(base + "/latest", carpeta);
  if (!dicha) return std::unexpected(dicha.error());
  // Trimming matters for the check below: with a trailing newline, "1.2.3\n" would be refused
  // because its third number is followed by something other than a dash.
  const std::string version = utf8::recortar(*dicha);
  // This must come before the version is used, since it becomes part of two URLs and of a local
  // file name.
  if (!version_valida(version)) {
    return std::unexpected(
        "el servicio de descargas no contestó una versión (dijo: " + resumen(utf8::cortar(version, 60)) + ")");
  }

  const auto texto_manifiesto = texto_remoto(base + "/" + version + "/manifest.json", carpeta);
  if (!texto_manifiesto) return std::unexpected(texto_manifiesto.error());
  nlohmann::json manifiesto;
  // The parser reports by exception while the rest of the installation reports by value, so the
  // two meet here.
  try {
    manifiesto = nlohmann::json::parse(*texto_manifiesto);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected("el manifiesto de " + version + " no se pudo leer: " + e.what());
  }
  // Settled before the large download, so a release without a digest for this platform costs only
  // two small texts.
  const auto publicada = huella_publicada(manifiesto);
  if (!publicada) {
    return std::unexpected("el manifiesto de " + version + " no trae huella para " + std::string(PLATAFORMA_CLAUDE));
  }

  barrer_parciales(carpeta);
  // The version is part of the name, so a leftover of 1.2.3 would not be overwritten by a download
  // of 1.2.4; that is why the sweep runs first.
  const fs::path archivo = carpeta / (".claude-" + version + ".parcial");
  const std::string url = base + "/" + version + "/" + std::string(PLATAFORMA_CLAUDE) + "/claude";
  if (auto bajado = descargar_con_avance(url, archivo); !bajado) return bajado;
  const auto huella = huella_de_archivo(archivo);
  if (!huella) return std::unexpected(huella.error());
  if (*huella != *publicada) {
    borrar(archivo);
    return std::unexpected("la descarga de Claude " + version + " no coincide con la huella publicada (" +
                           huella->substr(0, 16) + "… ≠ " + publicada->substr(0, 16) + "…)");
  }
  // The executable mode is granted only after the digest matched.
  if (auto r = hacer_ejecutable(archivo); !r) return r;
  // Set before the run, which may take up to ten minutes, so polls show preparation and not a
  // stalled download.
  poner_fase();

  const auto corrida = ejecutar_instalacion(archivo, {"install"}, TECHO_INSTALADOR_MS);
  // The downloaded file served only as the installer, so it goes whatever the outcome was.
  borrar(archivo);
  if (!corrida) return std::unexpected(corrida.error());
  // Tested before the status, so a run cut off by the ceiling is reported as late and not as a
  // failed exit.
  if (corrida->agotado) return std::unexpected(std::string("la preparación de Claude no terminó a tiempo"));
  if (corrida->status == 0) return {};
  const std::string codigo = corrida->status ? std::to_string(*corrida->status) : "señal";
  return std::unexpected("la preparación de Claude falló (exit=" + codigo + "): " + estado_de_salida(*corrida));
}

// Body of the detached thread. std::thread gives it its own copies of the arguments, so the
// references do not depend on the command that started it. An exception leaving this function
// would end the whole process, so it is turned into a failure text.
void instalar_en_segundo_plano(const std::string& cli, const Fuentes& fuentes) {
  std::expected<void, std::string> hecho;
  try {
    hecho = instalar(cli, fuentes);
  } catch (...) {
    hecho = std::unexpected(bitacora::panico(std::current_exception()));
  }
  if (!hecho) {
    bitacora::evento(bitacora::Nivel::Aviso, "motor_instalacion_fallo",
                     {{"cli", bitacora::Texto{cli}}, {"motivo", bitacora::Texto{hecho.error()}}});
  }
  std::lock_guard bloqueo(INSTALACION.mutex);
  if (!INSTALACION.registro) return;
  // comenzar does not replace a record that is still descargando or preparando, so this is still
  // the record the thread was started for. Phase and reason change under the same lock.
  INSTALACION.registro->fase = hecho ? Fase::listo : Fase::fallo;
  if (!hecho) INSTALACION.registro->fallo = hecho.error();
}

}  // namespace

std::string_view texto(Fase fase) {
  switch (fase) {
    case Fase::descargando:
      return "descargando";
    case Fase::preparando:
      return "preparando";
    case Fase::fallo:
      return "fallo";
    case Fase::listo:
      return "listo";
  }
  // Reached only by a value outside the enumeration; it reads as a failure, so pollers do not wait
  // on it.
  return "fallo";
}

nlohmann::ordered_json a_json(const VistaInstalacion& v) {
  nlohmann::ordered_json j;
  j["cli"] = v.cli;
  j["fase"] = v.fase;
  j["hechos"] = v.hechos;
  j["total"] = v.total;
  return j;
}

// Copies the constants into strings of their own, so the result can be moved into the background
// thread.
Fuentes fuentes_oficiales() {
  Fuentes f{std::string(BASE_CODEX), std::string(BASE_CLAUDE), {}};
  for (const auto& [asset, huella] : HUELLAS_CODEX) f.huellas.emplace_back(asset, huella);
  return f;
}

std::expected<bool, std::string> dulvo_motor_instalar(const std::string& cli) {
  return comenzar(cli, fuentes_oficiales());
}

// Reports progress without any message from curl: while downloading, hechos is the current size of
// the partial file. With 52,428,800 bytes on disk and a total of 209,715,200, a poll shows a
// quarter done. Before the first installation there is no value at all.
std::expected<std::optional<VistaInstalacion>, std::string> dulvo_motor_instalar_progreso() {
  std::lock_guard bloqueo(INSTALACION.mutex);
  if (!INSTALACION.registro) return std::nullopt;
  const Instalacion& r = *INSTALACION.registro;
  VistaInstalacion v{r.cli, std::string(texto(r.fase)), 0, r.total};
  if (r.fase == Fase::descargando) {
    std::error_code ec;
    // The size cannot be read while ruta is still empty or before curl has created the file. On an
    // error file_size returns the largest integer, hence the explicit 0.
    const auto largo = fs::file_size(r.ruta, ec);
    v.hechos = ec ? 0 : largo;
  } else if (r.fase != Fase::fallo) {
    // Preparation and success count as fully downloaded, whereas a failure keeps hechos at 0. With
    // an unknown total both numbers are 0.
    v.hechos = r.total;
  }
  return v;
}

// The check for a running installation and the claim of the record share one lock, so two
// simultaneous calls cannot both start a thread.
std::expected<bool, std::string> comenzar(const std::string& cli, Fuentes fuentes) {
  if (cli != "claude" && cli != "codex") return std::unexpected(std::string(NO_DISPONIBLE));
  std::lock_guard bloqueo(INSTALACION.mutex);
  auto& registro = INSTALACION.registro;
  if (registro && (registro->fase == Fase::descargando || registro->fase == Fase::preparando)) {
    return registro->cli == cli;
  }
  // A finished or failed record is replaced whole, so the old path, total and failure text do not
  // leak into the new attempt.
  registro = Instalacion{cli, {}, 0, Fase::descargando, {}};
  try {
    // The thread takes the state lock only after this command has released it.
    std::thread(instalar_en_segundo_plano, cli, std::move(fuentes)).detach();
  } catch (const std::system_error& e) {
    // Without this phase change the record would stay in descargando, and the test above would
    // turn away every later attempt.
    registro->fase = Fase::fallo;
    registro->fallo = "no se pudo iniciar la instalación: " + e.code().message();
    return std::unexpected(registro->fallo);
  }
  return true;
}

// Prepares the working folder, runs the engine's own routine and then asks discovery for the
// result. It blocks for the whole installation and takes the INSTALACION lock only through the
// steps it calls.
std::expected<void, std::string> instalar(const std::string& cli, const Fuentes& fuentes) {
  const fs::path carpeta = tl::data_dir() / "motores";
  if (auto hecho = escritura::asegurar_dir(carpeta); !hecho) return hecho;
  std::expected<void, std::string> hecho;
  if (cli == "claude") {
    hecho = instalar_claude(carpeta, fuentes);
  } else if (cli == "codex") {
    hecho = instalar_codex(carpeta, fuentes);
  } else {
    return std::unexpected(std::string(NO_DISPONIBLE));
  }
  if (!hecho) return hecho;
  const auto entorno = cli::dulvo_cli_entorno();
  // A clean exit of the installer is not enough: the program must be found through the same search
  // the rest of the application uses.
  if (!motor::ubicar(cli, entorno.home, entorno.path)) {
    return std::unexpected(std::string("terminó sin dejar el programa donde la app lo busca"));
  }
  return {};
}

std::expected<void, std::string> descargar_con_avance(const std::string& url, const fs::path& ruta) {
  // An old partial file would otherwise be measured by polls and shown as progress of this
  // download.
  borrar(ruta);
  std::uint64_t total = 0;
  // Asks only for the size. "=https" restricts both the first request and any redirect to HTTPS. A
  // failed request is not an error, since the download can go on with a total of 0.
  const auto cabeceras = correr(CURL, {"--silent", "--head", "--location", "--proto", "=https", "--proto-redir",
                                       "=https", "--tlsv1.2", "--max-time", "60", url});
  if (cabeceras && cabeceras->codigo == 0) total = largo_anunciado(utf8::reparar(cabeceras->salida));
  {
    // Size and path are published together, before the transfer starts, so a poll never pairs this
    // file with another file's total.
    std::lock_guard bloqueo(INSTALACION.mutex);
    if (INSTALACION.registro) {
      INSTALACION.registro->total = total;
      INSTALACION.registro->ruta = ruta;
    }
  }
  if (auto bajado = correr_curl(embeddings::argumentos_curl(url, ruta, MAXIMO_PROGRAMA)); !bajado) {
    borrar(ruta);
    return bajado;
  }
  return {};
}

// Uses one fixed scratch name, so calls for the same folder must follow one another, as they do in
// instalar_claude. It leaves INSTALACION alone, so these small texts do not show up as download
// progress.
std::expected<std::string, std::string> texto_remoto(const std::string& url, const fs::path& carpeta) {
  const fs::path archivo = carpeta / ".texto.parcial";
  borrar(archivo);
  if (auto bajado = correr_curl(embeddings::argumentos_curl(url, archivo, MAXIMO_TEXTO)); !bajado) {
    return std::unexpected(bajado.error());
  }
  auto texto = leer(archivo);
  // Removed after reading but before the result is looked at, so a text that fails the UTF-8 check
  // leaves no file either.
  borrar(archivo);
  return texto;
}

std::expected<std::string, std::string> huella_de_archivo(const fs::path& ruta) {
  auto huella = embeddings::huella_de_archivo(ruta);
  if (!huella) return std::unexpected(huella.error());
  return std::move(huella->hex);
}

// Replaces the whole mode, whatever the download or the archive gave it: the owner may write,
// everyone may read and run.
std::expected<void, std::string> hacer_ejecutable(const fs::path& ruta) {
  std::error_code ec;
  fs::permissions(ruta, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  if (ec) return std::unexpected("no se pudo marcar ejecutable: " + ec.message());
  return {};
}

std::expected<void, std::string> mover(const fs::path& desde, const fs::path& hasta) {
  // Linux refuses to open a running program's file for writing. Removing the name first lets the
  // copy below create a new file while the old one keeps running.
  borrar(hasta);
  std::error_code ec;
  fs::rename(desde, hasta, ec);
  if (!ec) return {};
  // Across volumes a rename cannot work: copy, then drop the original.
  fs::copy_file(desde, hasta, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("no se pudo instalar el programa: " + ec.message());
  if (auto r = hacer_ejecutable(hasta); !r) return r;
  // Comes last, so a failed copy still has its source.
  borrar(desde);
  return {};
}

// Scans every header block of the answer, because curl prints one per redirect. A redirect with
// "Content-Length: 0" followed by a final answer with "Content-Length: 52428800" gives 52428800.
std::uint64_t largo_anunciado(std::string_view cabeceras) {
  std::uint64_t total = 0;
  while (!cabeceras.empty()) {
    // find gives npos on a last line without a newline; the clamp makes that line run to the end
    // of the text.
    const std::size_t fin = std::min(cabeceras.find('\n'), cabeceras.size());
    std::string_view linea = cabeceras.substr(0, fin);
    cabeceras.remove_prefix(std::min(fin + 1, cabeceras.size()));
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    const std::size_t dos_puntos = linea.find(':');
    if (dos_puntos == std::string_view::npos) continue;
    std::string nombre = utf8::recortar(linea.substr(0, dos_puntos));
    // Header names ignore case, so "Content-Length" and "content-length" must compare equal; only
    // ASCII letters are folded.
    for (char& c : nombre) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (nombre != "content-length") continue;
    const std::string valor = utf8::recortar(linea.substr(dos_puntos + 1));
    // "+42" is read as 42, while "-1", "42 bytes" and an empty value are skipped and leave the
    // earlier total standing.
    const std::string numero = valor.starts_with('+') ? valor.substr(1) : valor;
    if (numero.empty() || numero.find_first_not_of("0123456789") != std::string::npos) continue;
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // ERANGE would make a good number look too large.
    errno = 0;
    const unsigned long long n = std::strtoull(numero.c_str(), nullptr, 10);
    if (errno == ERANGE) continue;
    total = n;
  }
  return total;
}

bool version_valida(std::string_view version) {
  if (version.find('/') != std::string_view::npos) return false;
  auto digitos = [](std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return n;
  };
  const std::size_t p1 = version.find('.');
  if (p1 == std::string_view::npos) return false;
  const std::size_t p2 = version.find('.', p1 + 1);
  if (p2 == std::string_view::npos) return false;
  const std::string_view a = version.substr(0, p1), b = version.substr(p1 + 1, p2 - p1 - 1), c = version.substr(p2 + 1);
  // The third part may carry a suffix: for "3-beta" n is 1 and the next character is the dash. For
  // "3.4" the next character is a dot, so the version is refused.
  const std::size_t n = digitos(c);
  return !a.empty() && digitos(a) == a.size() && !b.empty() && digitos(b) == b.size() && n > 0 &&
         (n == c.size() || c[n] == '-');
}

std::string resumen(std::string_view texto) { return motor::resumen(texto); }

}  // namespace instalador
