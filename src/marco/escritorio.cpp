#include "src/marco/escritorio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/escritura.h"
#include "base/rutas.h"
#include "base/utf8.h"
#include "src/marco/desanclaje.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/comandos.h"
#include "src/nucleo/reposo.h"

namespace escritorio {

void from_json(const nlohmann::json& j, TextosBandeja& t) {
  despacho::registro(j, "struct TextosBandeja", despacho::campo("titulo", t.titulo),
                     despacho::campo("estado", t.estado), despacho::campo("abrir", t.abrir),
                     despacho::campo("salir", t.salir));
  if (j.is_array() && j.size() != 4)
    throw despacho::ErrorJson(despacho::longitud_invalida(j.size(), "struct TextosBandeja", 4));
}

Imagen atenuar(const Imagen& icono) {
  Imagen tenue{icono.ancho, icono.alto, std::vector<std::uint8_t>(icono.rgba.size())};
  for (std::size_t i = 0; i + 3 < icono.rgba.size(); i += 4) {
    const unsigned r = icono.rgba[i], g = icono.rgba[i + 1], b = icono.rgba[i + 2], a = icono.rgba[i + 3];
    const auto gris = static_cast<std::uint8_t>((30 * r + 59 * g + 11 * b) / 100);
    tenue.rgba[i] = tenue.rgba[i + 1] = tenue.rgba[i + 2] = gris;
    tenue.rgba[i + 3] = static_cast<std::uint8_t>(45 * a / 100);
  }
  return tenue;
}

void mostrar(despacho::App& app) {
  if (auto* a = app.estado<Anfitrion>()) a->mostrar();
}

void esconder(despacho::App& app) {
  if (auto* a = app.estado<Anfitrion>()) a->esconder();
}

void cerrar_ventana(despacho::App& app) {
  auto* a = app.estado<Anfitrion>();
  if (a == nullptr) return;
  a->esconder();
  a->emitir(EVENTO_CIERRE, nullptr);
}

namespace {

void salir_confirmado(despacho::App& app, EstadoSalida& estado) {
  estado.confirmado.exchange(true);
  if (auto* a = app.estado<Anfitrion>()) a->salir(0);
}

}  // namespace

void pedir_salida(despacho::App& app, Reloj::time_point ahora) {
  auto* estado = app.estado<EstadoSalida>();
  if (estado == nullptr) return;
  bool repite = false;
  {
    std::lock_guard bloqueo(estado->mutex);
    if (estado->ultimo_pedido) {
      const auto pasado = ahora > *estado->ultimo_pedido ? ahora - *estado->ultimo_pedido : Reloj::duration::zero();
      repite = pasado <= REPETICION;
    }
    estado->ultimo_pedido = ahora;
  }
  if (repite) {
    salir_confirmado(app, *estado);
    return;
  }
  mostrar(app);
  if (auto* a = app.estado<Anfitrion>()) a->emitir(EVENTO_SALIR, nullptr);
}

bool puerta_de_salida(despacho::App& app, std::optional<int> codigo) {
  if (!codigo || *codigo == CODIGO_REINICIO) return true;
  if (const auto* estado = app.estado<EstadoSalida>(); estado != nullptr && estado->confirmado.load()) return true;
  pedir_salida(app);
  return false;
}

bool hay_otra_abierta(const std::filesystem::path& dir) {
  if (!escritura::asegurar_dir(dir)) return false;
  // Owner-only like every other file of the data directory.
  const int fd = ::open((dir / CANDADO_ARCHIVO).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool otra = errno == EWOULDBLOCK;
    ::close(fd);
    return otra;
  }
  // Held for the life of the process: the lock lasts as long as the descriptor
  // stays open.
  static const int CANDADO = fd;
  (void)CANDADO;
  return false;
}

std::expected<void, std::string> dulvo_bandeja_estado(despacho::App& app, const TextosBandeja& textos,
                                                      bool contestando) {
  auto* anfitrion = app.estado<Anfitrion>();
  if (anfitrion == nullptr) return std::unexpected(std::string("bandeja"));
  auto cortar = [](std::string_view texto) { return utf8::cortar(texto, TEXTO_MAXIMO); };
  MenuBandeja menu{cortar(textos.titulo), cortar(textos.estado), cortar(textos.abrir), cortar(textos.salir), {}};
  if (auto icono = anfitrion->icono()) {
    if (contestando) {
      menu.icono = std::move(icono);
    } else {
      static const Imagen TENUE = atenuar(*icono);
      menu.icono = TENUE;
    }
  }
  if (!anfitrion->actualizar_bandeja(menu)) return std::unexpected(std::string("bandeja"));
  return {};
}

void dulvo_salir_confirmar(despacho::App& app, EstadoSalida& estado) { salir_confirmado(app, estado); }

void dulvo_salir_cancelar(EstadoSalida& estado) {
  std::lock_guard bloqueo(estado.mutex);
  estado.ultimo_pedido.reset();
}

namespace {

std::unexpected<std::string> fallo_inicio_sesion(std::string_view paso) {
  bitacora::evento(bitacora::Nivel::Error, "inicio_sesion", {{"paso", bitacora::Texto{std::string(paso)}}});
  return std::unexpected(std::string(paso));
}

plataforma::Autoarranque& autoarranque_de(despacho::App& app) {
  if (auto* registrado = app.estado<plataforma::Autoarranque>()) return *registrado;
  static plataforma::AutoarranqueXdg sistema{std::string(tl::IDENTIFICADOR)};
  return sistema;
}

}  // namespace

std::expected<bool, std::string> inicio_sesion_leer(plataforma::Autoarranque& autoarranque) {
  auto activo = autoarranque.activo();
  if (!activo) return fallo_inicio_sesion("leer");
  return *activo;
}

std::expected<bool, std::string> inicio_sesion_cambiar(plataforma::Autoarranque& autoarranque,
                                                       const std::optional<std::string>& ejecutable, bool encendido) {
  if (encendido) {
    // An item pointing into a translocated copy would start a copy that goes away.
    if (!ejecutable || desanclaje::traslocada(utf8::reparar(*ejecutable))) return fallo_inicio_sesion("ubicacion");
    if (!autoarranque.activar()) return fallo_inicio_sesion("prender");
  } else if (!autoarranque.desactivar()) {
    return fallo_inicio_sesion("apagar");
  }
  return inicio_sesion_leer(autoarranque);
}

std::expected<bool, std::string> dulvo_inicio_sesion_leer(despacho::App& app) {
  return inicio_sesion_leer(autoarranque_de(app));
}

std::expected<bool, std::string> dulvo_inicio_sesion_cambiar(despacho::App& app, bool encendido) {
  return inicio_sesion_cambiar(autoarranque_de(app), plataforma::traslocacion_del_sistema().ruta_ejecutable(),
                               encendido);
}

void registrar(despacho::Despachador& despachador) {
  using despacho::app;
  using despacho::arg;
  using despacho::estado;
  comandos::enlazar(despachador, "dulvo_bandeja_estado",
                    despacho::manejador(
                        [](despacho::App& a, const TextosBandeja& t, bool c) { return dulvo_bandeja_estado(a, t, c); },
                        app(), arg<TextosBandeja>("textos"), arg<bool>("contestando")));
  comandos::enlazar(despachador, "dulvo_salir_confirmar",
                    despacho::manejador(dulvo_salir_confirmar, app(), estado<EstadoSalida>()));
  comandos::enlazar(despachador, "dulvo_salir_cancelar",
                    despacho::manejador(dulvo_salir_cancelar, estado<EstadoSalida>()));
  comandos::enlazar(despachador, "dulvo_inicio_sesion_leer",
                    despacho::manejador([](despacho::App& a) { return dulvo_inicio_sesion_leer(a); }, app()));
  comandos::enlazar(despachador, "dulvo_inicio_sesion_cambiar",
                    despacho::manejador([](despacho::App& a, bool e) { return dulvo_inicio_sesion_cambiar(a, e); },
                                        app(), arg<bool>("encendido")));
}

}  // namespace escritorio
