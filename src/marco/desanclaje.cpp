#include "src/marco/desanclaje.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <memory>
#include <thread>

#include "base/escritura.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "src/nucleo/comandos.h"
#include "src/nucleo/reposo.h"

namespace desanclaje {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t MONTAJE_MAXIMO = 1024;
constexpr std::string_view NO_SE_QUITO = "el sistema no dejó quitar la marca de descarga";

// Rust-like extension: none for a dot-file, trailing slashes ignored.
bool extension_app(fs::path p) {
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p.extension() == ".app";
}

void escribir_marcador(const fs::path& marcador, const std::string& estado, const std::optional<std::string>& motivo) {
  nlohmann::json valor = {{"desanclaje", estado}, {"pid", static_cast<std::int64_t>(::getpid())}};
  if (motivo) valor["motivo"] = *motivo;
  std::error_code ec;
  fs::create_directories(marcador.parent_path(), ec);
  if (ec) return;
  (void)escritura::escribir_atomico(marcador, valor.dump());
}

}  // namespace

bool traslocada(std::string_view ruta) { return ruta.find(MARCA) != std::string_view::npos; }

Decision decidir(std::string_view ejecutable, const std::optional<std::string>& origen, bool reintento,
                 const Marcar& marcar) {
  if (!traslocada(ejecutable)) return Seguir{};
  if (reintento) return Degradado{"reintento_reciente"};
  if (!origen) return Degradado{"origen_desconocido"};
  if (auto hecho = marcar(*origen); !hecho) return Degradado{hecho.error()};
  return Relanzar{*origen};
}

std::optional<std::string> bundle_de_origen(const std::optional<std::string>& montaje) {
  if (!montaje) return std::nullopt;
  std::string_view texto(*montaje);
  texto = texto.substr(0, std::min(texto.find('\0'), MONTAJE_MAXIMO));
  if (!utf8::valido(texto) || !extension_app(fs::path(texto))) return std::nullopt;
  return std::string(texto);
}

std::optional<std::string> valor_sin_traslocacion(std::string_view valor) {
  const auto punto_y_coma = valor.find(';');
  if (punto_y_coma == std::string_view::npos || punto_y_coma == 0 || punto_y_coma > 4) return std::nullopt;
  unsigned banderas = 0;
  for (const char c : valor.substr(0, punto_y_coma)) {
    const int d = hex::digito(c);
    if (d < 0) return std::nullopt;
    banderas = banderas * 16 + static_cast<unsigned>(d);
  }
  if (banderas & BIT_NO_TRASLOCAR) return std::string(valor);
  banderas |= BIT_NO_TRASLOCAR;
  // Four lowercase digits: the flags' two bytes, high first.
  std::string nuevo;
  hex::agregar(nuevo, static_cast<std::uint8_t>(banderas >> 8));
  hex::agregar(nuevo, static_cast<std::uint8_t>(banderas & 0xFF));
  nuevo += valor.substr(punto_y_coma);
  return nuevo;
}

std::expected<Marcado, std::string> evitar_traslocacion(const std::string& bundle,
                                                        plataforma::AtributosExtendidos& atributos) {
  using plataforma::FalloAtributo;
  if (bundle.find('\0') != std::string::npos) return std::unexpected(std::string("ruta"));
  const std::string nombre(ATRIBUTO_CUARENTENA);
  auto marcar = [&]() -> std::optional<Marcado> {
    const auto tamano = atributos.tamano(bundle, nombre);
    if (!tamano) return tamano.error() == FalloAtributo::NoExiste ? std::optional(Marcado::SinMarca) : std::nullopt;
    const auto valor = atributos.leer(bundle, nombre, std::max<std::size_t>(*tamano, 1));
    if (!valor) return valor.error() == FalloAtributo::NoExiste ? std::optional(Marcado::SinMarca) : std::nullopt;
    if (valor->empty()) return std::nullopt;
    const auto nuevo = valor_sin_traslocacion(*valor);
    if (!nuevo || !atributos.reemplazar(bundle, nombre, *nuevo)) return std::nullopt;
    return Marcado::Marcada;
  };
  if (auto hecho = marcar()) return *hecho;
  // Marking was impossible: a bundle without the mark is not translocated either.
  if (auto quitado = atributos.quitar(bundle, nombre); quitado || quitado.error() == FalloAtributo::NoExiste) {
    return Marcado::Quitada;
  }
  return std::unexpected(std::string(NO_SE_QUITO));
}

std::string sin_respuesta(std::chrono::milliseconds espera) {
  return "el sistema no respondió en " + std::to_string(espera.count()) +
         " ms al pedido de evitar la traslocación              (permiso de «Gestión de apps»)";
}

std::expected<void, std::string> evitar_traslocacion_con_reloj(const std::string& bundle, Marcar marcar,
                                                               std::chrono::milliseconds espera) {
  auto promesa = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto respuesta = promesa->get_future();
  try {
    std::thread([promesa, bundle, marcar = std::move(marcar)] {
      try {
        promesa->set_value(marcar(bundle));
      } catch (...) {
        // Ending without an answer counts as no answer.
      }
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(sin_respuesta(espera));
  }
  if (respuesta.wait_for(espera) != std::future_status::ready) return std::unexpected(sin_respuesta(espera));
  try {
    return respuesta.get();
  } catch (const std::future_error&) {
    return std::unexpected(sin_respuesta(espera));
  }
}

Decision desanclar_si_hace_falta(plataforma::Traslocacion& sistema, bool reintento) {
  const auto ejecutable = sistema.ruta_ejecutable();
  if (!ejecutable || !traslocada(*ejecutable)) return Seguir{};
  auto& atributos = sistema.atributos();
  return decidir(*ejecutable, bundle_de_origen(sistema.origen_del_montaje(*ejecutable)), reintento,
                 [&atributos](const std::string& bundle) {
                   return evitar_traslocacion_con_reloj(
                       bundle, [&atributos](const std::string& b) -> std::expected<void, std::string> {
                         auto hecho = evitar_traslocacion(b, atributos);
                         if (!hecho) return std::unexpected(hecho.error());
                         return {};
                       });
                 });
}

bool reintento_de(const fs::path& marcador, fs::file_time_type ahora) {
  std::error_code ec;
  const auto escrito = fs::last_write_time(marcador, ec);
  if (ec || escrito > ahora) return false;
  return ahora - escrito < RECIENTE;
}

bool al_arrancar(const fs::path& marcador, plataforma::Traslocacion& sistema, fs::file_time_type ahora) {
  const bool reintento = reintento_de(marcador, ahora);
  if (const auto ejecutable = sistema.ruta_ejecutable(); ejecutable && traslocada(*ejecutable)) {
    escribir_marcador(marcador, "intentando", std::nullopt);
  }
  const Decision decision = desanclar_si_hace_falta(sistema, reintento);
  if (const auto* degradado = std::get_if<Degradado>(&decision)) {
    escribir_marcador(marcador, "degradado", degradado->motivo);
  } else if (const auto* relanzar = std::get_if<Relanzar>(&decision)) {
    escribir_marcador(marcador, "relanzado", std::nullopt);
    if (sistema.relanzar(relanzar->origen)) return true;
    escribir_marcador(marcador, "relanzamiento_fallido", std::nullopt);
  }
  return false;
}

void to_json(nlohmann::ordered_json& j, const Aptitud& a) {
  j = nlohmann::ordered_json{{"integradaPosible", a.integrada_posible}, {"motivo", a.motivo}};
}

Aptitud aptitud_de(const fs::path& ruta) {
  const Aptitud no_escribible{false, "bundle_no_escribible"};
  if (traslocada(utf8::reparar(ruta.native()))) return {false, "traslocada"};
  std::optional<fs::path> bundle;
  for (fs::path p = ruta.parent_path(); !p.empty(); p = p.parent_path()) {
    if (extension_app(p)) {
      bundle = p;
      break;
    }
    if (p == p.parent_path()) break;
  }
  if (!bundle) bundle = ruta;
  if (bundle->empty() || !bundle->has_parent_path() || bundle->parent_path() == *bundle) return no_escribible;
  struct stat datos {};
  if (::stat(bundle->parent_path().c_str(), &datos) != 0) return no_escribible;
  if ((datos.st_mode & 0222) == 0) return no_escribible;
  return {true, "ok"};
}

Aptitud dulvo_actualizacion_aptitud() {
  return aptitud_de(plataforma::traslocacion_del_sistema().ruta_ejecutable().value_or(""));
}

void registrar(despacho::Despachador& despachador) {
  comandos::enlazar(despachador, "dulvo_actualizacion_aptitud", despacho::manejador(dulvo_actualizacion_aptitud));
}

}  // namespace desanclaje

namespace tl {

bool desanclar_al_arrancar(const std::filesystem::path& marcador) {
  return desanclaje::al_arrancar(marcador, plataforma::traslocacion_del_sistema());
}

}  // namespace tl
