// The runtime report (what process is running, measured once per launch) and the interface's readiness and
// failure reports. Part of the application's root module.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tl {

// The outcome of starting one outside program. JSON keys: program, launched, exit_code, stdout, stderr.
struct ChildProbe {
  std::string program;
  bool launched = false;
  std::optional<std::int32_t> exit_code;
  std::string salida;   // "stdout" (the C library reserves that name as a macro)
  std::string errores;  // "stderr"

  // The probe of a program that was not started.
  static ChildProbe no_encontrado(std::string_view programa);
  bool operator==(const ChildProbe&) const = default;
};

// The note carried by every slot that describes an outside program: this build measures only its own process.
inline constexpr std::string_view NO_MEDIDO = "no medido: diagnóstico explícito";

// The running process, measured once at start-up and read-only afterwards (managed state of the shell).
// The fields are in the order of the JSON keys.
struct RuntimeInfo {
  std::string exe;
  std::string path_env;
  // True when the parent is pid 1. On Linux a desktop launcher is usually the session manager or `systemd --user`,
  // not pid 1, so this is rarely true there; the rule is kept so that the report means the same on every platform.
  bool launched_from_gui = false;
  std::uint32_t ppid = 0;
  std::string arch;
  std::uint32_t pid = 0;
  std::string codesign_flags;
  std::optional<ChildProbe> node_jit;
  ChildProbe node_by_name;
  std::optional<std::uint32_t> node_daemon_pid;
  std::string heartbeat_path;
  std::string report_path;
  std::string run_nonce;
  ChildProbe python_probe;
  std::optional<ChildProbe> embeddings_probe;
  std::string embeddings_stage;
  ChildProbe cli_native;
  ChildProbe cli_shebang_gui_path;
  ChildProbe cli_shebang_con_node;

  // Reads the executable's path, the data directory, the parent id, PATH and the process id; cannot fail.
  static RuntimeInfo medir();
  // Writes e1f_report.json (pretty-printed) at report_path; every failure is ignored.
  void escribir_reporte() const;
};

void to_json(nlohmann::ordered_json& j, const ChildProbe& p);
void to_json(nlohmann::ordered_json& j, const RuntimeInfo& r);

// The build's processor architecture as the platform names it, e.g. "x86_64" or "aarch64".
std::string_view arquitectura();

// Command `runtime_info`: a copy of the managed record.
RuntimeInfo runtime_info(const RuntimeInfo& estado);

// Command `ui_ready`: writes e1a_ui_ready.json in the data directory and answers its path; folder and write
// failures come back as their text.
std::expected<std::string, std::string> ui_ready(const RuntimeInfo& estado, const nlohmann::json& theme_probe,
                                                 const std::string& version_shown);

// Command `dulvo_ui_registrar_fallo`: logs AVISO under the failure's class (or "ui_fallo_desconocido") with the
// detail cut to 2,000 characters as `motivo`. Never fails.
void dulvo_ui_registrar_fallo(const std::string& clase, const std::string& detalle);

// The event name for a failure class reported by the interface: the class itself when it is a known one (exact,
// case-sensitive match), otherwise "ui_fallo_desconocido".
std::string_view evento_de_fallo(std::string_view clase);
// The first 2,000 Unicode characters of the text, never splitting one.
std::string motivo_de_fallo(std::string_view detalle);

}  // namespace tl
