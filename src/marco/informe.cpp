#include "src/marco/informe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/escritura.h"
#include "base/rutas.h"
#include "base/utf8.h"
#include "src/nucleo/bitacora.h"

namespace tl {
namespace {

constexpr std::string_view REPORTE = "e1f_report.json";
constexpr std::string_view LISTO = "e1a_ui_ready.json";
constexpr std::string_view DESCONOCIDO = "ui_fallo_desconocido";
constexpr std::size_t TOPE_MOTIVO = 2000;

constexpr std::array<std::string_view, 19> CLASES = {
    "web_sitio",
    "web_preparar",
    "web_posicion",
    "web_imagenes",
    "web_apariencia",
    "meta_conectar",
    "inbox_ficha",
    "inbox_enviar",
    "inbox_reaccion",
    "inbox_envio_cambiar",
    "inbox_hilo_leer",
    "inbox_etiquetas",
    "inbox_lista_leer",
    "inbox_nube_listar",
    "agente_contexto",
    "activacion_agente_leer",
    "activacion_agente_guardar",
    "activacion_documentos_leer",
    "activacion_documentos_quitar",
};

std::string texto_de_ruta(const std::filesystem::path& ruta) { return utf8::reparar(ruta.native()); }

// Replaced in place (no temporary file), owner-only: every file in the data directory is its owner's alone.
std::expected<void, std::string> escribir_entero(const std::filesystem::path& ruta, std::string_view bytes) {
  auto escrito = escritura::escribir_entero(ruta, bytes);
  if (!escrito) return std::unexpected(std::system_category().message(escrito.error()));
  return {};
}

}  // namespace

ChildProbe ChildProbe::no_encontrado(std::string_view programa) {
  ChildProbe p;
  p.program = "(no se encontró " + std::string(programa) + " en ninguna ruta absoluta candidata)";
  return p;
}

void to_json(nlohmann::ordered_json& j, const ChildProbe& p) {
  j = nlohmann::ordered_json::object();
  j["program"] = p.program;
  j["launched"] = p.launched;
  j["exit_code"] = p.exit_code ? nlohmann::ordered_json(*p.exit_code) : nlohmann::ordered_json(nullptr);
  j["stdout"] = p.salida;
  j["stderr"] = p.errores;
}

void to_json(nlohmann::ordered_json& j, const RuntimeInfo& r) {
  auto opcional = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  j = nlohmann::ordered_json::object();
  j["exe"] = r.exe;
  j["path_env"] = r.path_env;
  j["launched_from_gui"] = r.launched_from_gui;
  j["ppid"] = r.ppid;
  j["arch"] = r.arch;
  j["pid"] = r.pid;
  j["codesign_flags"] = r.codesign_flags;
  j["node_jit"] = opcional(r.node_jit);
  j["node_by_name"] = r.node_by_name;
  j["node_daemon_pid"] = opcional(r.node_daemon_pid);
  j["heartbeat_path"] = r.heartbeat_path;
  j["report_path"] = r.report_path;
  j["run_nonce"] = r.run_nonce;
  j["python_probe"] = r.python_probe;
  j["embeddings_probe"] = opcional(r.embeddings_probe);
  j["embeddings_stage"] = r.embeddings_stage;
  j["cli_native"] = r.cli_native;
  j["cli_shebang_gui_path"] = r.cli_shebang_gui_path;
  j["cli_shebang_con_node"] = r.cli_shebang_con_node;
}

std::string_view arquitectura() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#else
  return "desconocida";
#endif
}

RuntimeInfo RuntimeInfo::medir() {
  RuntimeInfo r;
  const auto exe = tl::ruta_ejecutable();
  r.exe = exe ? texto_de_ruta(*exe) : std::string();
  const auto reporte = data_dir() / REPORTE;
  r.ppid = static_cast<std::uint32_t>(::getppid());
  r.launched_from_gui = r.ppid == 1;
  const char* path = std::getenv("PATH");
  r.path_env = path != nullptr && utf8::valido(path) ? std::string(path) : std::string();
  r.pid = static_cast<std::uint32_t>(::getpid());
  r.arch = std::string(arquitectura());
  r.codesign_flags = std::string(NO_MEDIDO);
  const auto no_medido = ChildProbe::no_encontrado(NO_MEDIDO);
  r.node_by_name = no_medido;
  r.report_path = texto_de_ruta(reporte);
  r.python_probe = no_medido;
  r.cli_native = no_medido;
  r.cli_shebang_gui_path = no_medido;
  r.cli_shebang_con_node = no_medido;
  return r;
}

void RuntimeInfo::escribir_reporte() const {
  const std::filesystem::path ruta(report_path);
  std::error_code ec;
  if (ruta.has_parent_path()) std::filesystem::create_directories(ruta.parent_path(), ec);
  const nlohmann::ordered_json j = *this;
  (void)escribir_entero(ruta, j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

RuntimeInfo runtime_info(const RuntimeInfo& estado) { return estado; }

std::expected<std::string, std::string> ui_ready(const RuntimeInfo& estado, const nlohmann::json& theme_probe,
                                                 const std::string& version_shown) {
  const auto dir = data_dir();
  const auto ruta = dir / LISTO;
  // nlohmann::json keeps its keys sorted, which is the marker's key order.
  const nlohmann::json marca = {{"arch", estado.arch},  {"exe", estado.exe},   {"pid", estado.pid},
                                {"theme", theme_probe}, {"ui_rendered", true}, {"version_shown", version_shown}};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  if (auto hecho = escribir_entero(ruta, marca.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      !hecho) {
    return std::unexpected(hecho.error());
  }
  return texto_de_ruta(ruta);
}

std::string_view evento_de_fallo(std::string_view clase) {
  return std::find(CLASES.begin(), CLASES.end(), clase) != CLASES.end() ? clase : DESCONOCIDO;
}

std::string motivo_de_fallo(std::string_view detalle) { return utf8::cortar(detalle, TOPE_MOTIVO); }

void dulvo_ui_registrar_fallo(const std::string& clase, const std::string& detalle) {
  bitacora::evento(bitacora::Nivel::Aviso, evento_de_fallo(clase),
                   {{"motivo", bitacora::Texto{motivo_de_fallo(detalle)}}});
}

}  // namespace tl
