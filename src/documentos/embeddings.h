// The local embeddings model and its verified download. The model's three files are fetched from a public model hub
// over HTTPS with the system curl (one download thread at a time), each checked against a size and a SHA-256 digest
// pinned in this build before it is put in place in the model folder, where the sidecar loads it. The state of the
// download is kept for the interface, which may restart it. A build that pins no model (the release build gives no
// digests) says so once, "sin_modelo", and never tries: documents are then searched by their words alone.
//
// The sidecar half of this module is embeddings_sidecar.h.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace embeddings {

// The arguments (without the program) of a download with "/usr/bin/curl": HTTPS only, also across redirects,
// TLS 1.2 or later, at most `segundos` (one hour unless told) and `maximo` bytes, into `salida` ("-" for standard
// output). The address comes last. Pure.
std::vector<std::string> argumentos_curl(std::string_view url, const std::filesystem::path& salida,
                                         std::uint64_t maximo, long segundos = 3600);

// One model file: its name in the model folder, its path in the hub's repository, and its pins.
struct ArchivoModelo {
  std::string local;
  std::string remoto;
  std::uint64_t tamano = 0;
  std::string huella;  // SHA-256, 64 lowercase hexadecimal characters
};

// Where the model comes from: the address every file's repository path is appended to, and the files in the order
// they are verified and fetched. The program always uses the pins of its build; another source can only be given by
// code linked into the program, which is how the tests reach a host and a model of their own.
struct Modelo {
  std::string base;  // "https://<hub>/<repository>/resolve/main/"
  std::array<ArchivoModelo, 3> archivos;
  std::uint64_t total() const;
};
// The build's pins, or those a test-only program put in their place.
const Modelo& modelo_fijado();
// Whether every file has a pinned size (not 0) and digest (64 lowercase hexadecimal characters). A model without
// them can never be downloaded nor verified: its state is "sin_modelo", nothing is fetched, and nothing is hashed.
bool fijado(const Modelo& modelo);
// The detail of "sin_modelo", and the "motivo" of the event "embeddings_sin_modelo".
inline constexpr std::string_view SIN_MODELO = "esta versión no trae el modelo de búsqueda";
// Puts `modelo` in place of the build's pins for the rest of the process. Only test-only programs call it, before
// any thread that reads the model starts; the release program never does and reads nothing that could.
void sustituir_modelo_fijado(Modelo modelo);

// The download's state as the interface sees it.
struct EstadoDescarga {
  std::string tipo;     // "sin_modelo", "sin_iniciar", "descargando", "listo" or "fallo"
  std::string detalle;  // the failure's text with "fallo", SIN_MODELO with "sin_modelo", else empty
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> quietud_ms;  // only with "descargando"
};

// Bytes read and the digest as lowercase hexadecimal, or the system's error text. Reads in 1 MiB pieces. SHA-256
// unless told; MD5 only for what another program recorded that way (the package manager's lists).
struct Huella {
  std::uint64_t bytes = 0;
  std::string hex;
};
enum class Algoritmo { Sha256, Md5 };
std::expected<Huella, std::string> huella_de_archivo(const std::filesystem::path& ruta,
                                                     Algoritmo algoritmo = Algoritmo::Sha256);
// The same from an open descriptor's current offset to its end; the descriptor stays open.
std::expected<Huella, std::string> huella_de_descriptor(int fd, Algoritmo algoritmo = Algoritmo::Sha256);

// Whether file `i` of the model is present in `carpeta` with its pinned size and digest. A file of the pinned size
// and other content is deleted and logged (AVISO "embeddings_archivo_impostor"); a file of another size is left
// alone. A verified file is not read again in this run for the same folder. A file without pins is never verified
// and never touched.
bool certificado(const std::filesystem::path& carpeta, std::size_t i, const Modelo& modelo = modelo_fijado());
void marcar_certificado(const std::filesystem::path& carpeta, std::size_t i);
bool certificado_en(const std::filesystem::path& carpeta, std::size_t i);

// Fetches every file that is not verified, in order, through a partial file that becomes the final file only after
// both pinned checks; writes e4h_modelo.json along. Blocks; run on the download thread.
std::expected<void, std::string> asegurar_modelo(const std::filesystem::path& carpeta,
                                                 const Modelo& modelo = modelo_fijado());

// The bytes present (each file at most its pinned size) and the total of the pinned sizes.
std::pair<std::uint64_t, std::uint64_t> progreso_descarga(const std::filesystem::path& carpeta,
                                                          const Modelo& modelo = modelo_fijado());
// Milliseconds since the first unverified file's partial file last changed, or nothing.
std::optional<std::uint64_t> quietud_parcial(const std::filesystem::path& carpeta,
                                             const Modelo& modelo = modelo_fijado());
EstadoDescarga estado_descarga(const std::filesystem::path& carpeta, const Modelo& modelo = modelo_fijado());

// Kills and reaps a running curl child; true when there was one. The waiting download thread then ends without
// recording a failure.
bool detener_descarga();

// Starts the download thread "tl-modelo-embeddings" on the model folder; true when it started. Not forced (the
// indexer): refused while a download runs or for 300 s after the last attempt ended. Forced (the interface's
// retry): stops a running transfer first, waiting at most 2 s for its thread to end, and clears the last failure.
// Either is refused, with nothing started, stopped or recorded, when the pinned model is not fijado(): the first
// refusal of the run logs INFO "embeddings_sin_modelo" with "motivo" = SIN_MODELO.
bool asegurar_en_fondo_con(bool forzado);
// The same with the job to run on the thread.
bool asegurar_en_fondo_haciendo(bool forzado, std::function<std::expected<void, std::string>()> trabajo);

// Whether vectors can be asked for: the three files verified in the model folder, "embed.mjs" found and the runtime
// found, in this order.
bool usable();
bool usable_con(const std::filesystem::path& carpeta, const Modelo& modelo);

// Writes e4h_modelo.json in the data directory: {"detalle","estado","pid"}. Failures are ignored.
void marcar(std::string_view estado, std::string_view detalle);

// The interface's retry: forces a new download and answers whether it started (never, without a pinned model).
bool dulvo_modelo_reintentar();

// Process-wide state of the download.
struct HijoDescarga {
  std::mutex mutex;
  std::optional<pid_t> pid;  // the running curl, its standard error already taken aside
  // How many times the download was told to stop. A download that started before the last stop and is between two
  // files, or has just started a curl it has not registered yet, finds it changed and stops too: otherwise a stop
  // that met no curl, such as the program's quit, would leave the next one running after the program had gone.
  std::uint64_t paradas = 0;
};
inline HijoDescarga DESCARGA_HIJO;
inline std::atomic<bool> DESCARGA_EN_VUELO{false};
struct UltimoFallo {
  std::mutex mutex;
  std::optional<std::string> texto;
};
inline UltimoFallo ULTIMO_FALLO;
inline std::atomic<std::uint64_t> PROXIMO_AUTOMATICO_MS{0};
// True once "embeddings_sin_modelo" was logged in this run.
inline std::atomic<bool> SIN_MODELO_AVISADO{false};
// Milliseconds of the monotonic clock since its first use in this process.
std::uint64_t reloj_ms();

}  // namespace embeddings
