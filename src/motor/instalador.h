// The engine installer: downloads an engine's official release over HTTPS with the system curl, verifies its
// SHA-256 digest before anything of it runs, puts the program in place, checks that it runs and that discovery now
// finds it. `codex` comes from one pinned release archive checked against a digest compiled in here; `claude` from
// the latest release's program, checked against the digest of that release's manifest, which then installs itself.
//
// One installation at a time per process, on one unnamed background thread; the interface starts it and polls its
// progress. The commands and that thread meet only in INSTALACION, each holding its lock briefly (never during a
// download or a run). Nothing about an installation is stored on disk.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace instalador {

enum class Fase : std::uint8_t { descargando = 0, preparando = 1, fallo = 2, listo = 3 };
std::string_view texto(Fase fase);

struct Instalacion {
  std::string cli;             // "claude" or "codex"
  std::filesystem::path ruta;  // the file being downloaded; empty until the engine's own download starts
  std::uint64_t total = 0;     // its expected size, 0 when the server did not say
  Fase fase = Fase::descargando;
  std::string fallo;  // why a failed installation failed
};

// Absent until the first installation starts; then kept for the life of the process.
struct EstadoInstalacion {
  std::mutex mutex;
  std::optional<Instalacion> registro;
};
inline EstadoInstalacion INSTALACION;

// The interface's progress view; a_json keeps the keys in this order.
struct VistaInstalacion {
  std::string cli;
  std::string fase;
  std::uint64_t hechos = 0;
  std::uint64_t total = 0;
};
nlohmann::ordered_json a_json(const VistaInstalacion& vista);
inline void to_json(nlohmann::ordered_json& j, const VistaInstalacion& vista) { j = a_json(vista); }

// What this build downloads: the `codex` asset and the program inside it, and the `claude` platform key.
#if defined(__APPLE__)
inline constexpr std::string_view ASSET_CODEX = "codex-x86_64-apple-darwin.tar.gz";
inline constexpr std::string_view MIEMBRO_CODEX = "codex-x86_64-apple-darwin";
inline constexpr std::string_view PLATAFORMA_CLAUDE = "darwin-x64";
#else
inline constexpr std::string_view ASSET_CODEX = "codex-x86_64-unknown-linux-musl.tar.gz";
inline constexpr std::string_view MIEMBRO_CODEX = "codex-x86_64-unknown-linux-musl";
inline constexpr std::string_view PLATAFORMA_CLAUDE = "linux-x64";
#endif

// Where the engines come from. The installation always uses fuentes_oficiales(): nothing read at run time (no
// setting, variable or interface argument) can point a download elsewhere. Other sources can only be given by code
// linked into the program, which is how the tests reach a server of their own.
struct Fuentes {
  std::string codex;   // base of the pinned `codex` release
  std::string claude;  // base of the `claude` releases
  // Asset name → its SHA-256 as 64 lowercase hexadecimal characters; an empty digest counts as not pinned.
  std::vector<std::pair<std::string, std::string>> huellas;
};
Fuentes fuentes_oficiales();

// The interface's commands.
std::expected<bool, std::string> dulvo_motor_instalar(const std::string& cli);
std::expected<std::optional<VistaInstalacion>, std::string> dulvo_motor_instalar_progreso();

// The body of dulvo_motor_instalar with its sources: true when it started the installation or the same engine is
// already being installed, false when the other one is.
std::expected<bool, std::string> comenzar(const std::string& cli, Fuentes fuentes);

// The whole installation of one engine, on the calling thread; the failure text on failure.
std::expected<void, std::string> instalar(const std::string& cli, const Fuentes& fuentes);

// Steps of the installation, each with its failure text.
std::expected<void, std::string> descargar_con_avance(const std::string& url, const std::filesystem::path& ruta);
std::expected<std::string, std::string> texto_remoto(const std::string& url, const std::filesystem::path& carpeta);
std::expected<std::string, std::string> huella_de_archivo(const std::filesystem::path& ruta);
std::expected<void, std::string> hacer_ejecutable(const std::filesystem::path& ruta);
std::expected<void, std::string> mover(const std::filesystem::path& desde, const std::filesystem::path& hasta);

// The expected size in a HEAD answer (redirects included): the last Content-Length that parses, else 0.
std::uint64_t largo_anunciado(std::string_view cabeceras);
// Whether a `claude` version text is usable in its release paths: digits.digits.digits, then nothing or "-…".
bool version_valida(std::string_view version);
// White-space separated words joined by single spaces, cut to 160 characters.
std::string resumen(std::string_view texto);

}  // namespace instalador
