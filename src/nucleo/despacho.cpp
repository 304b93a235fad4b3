/*
 * Checks where each message comes from, finds its command and hands it to one of three thread
 * pools. The message moves into a closure that runs correr, which calls the registered manejador
 * and passes the result to the message's responder; a thrown exception becomes the command's
 * fallback reply instead. The command table must be complete before the first delivery, because it
 * is read without a lock. The free functions build the error texts used by the header's templates.
 */
#include "src/nucleo/despacho.h"

#include <exception>
#include <thread>

#include "base/json_puente.h"
#include "src/nucleo/bitacora.h"

namespace despacho {

namespace {

using namespace std::chrono_literals;

// Asynchronous work holds threads for as long as a store lease or an engine run lasts; the ceiling only guards
// against a runaway, and idle threads go after a while.
constexpr std::size_t TOPE_OBREROS = 512;
constexpr auto REPOSO = 10s;

// dump() writes the value as JSON, so texts stay quoted. A -3 read as an unsigned 8-bit integer
// ends as "invalid type: integer -3, expected an unsigned integer up to 255".
std::string nombre_de_tipo(const nlohmann::json& valor) {
  if (valor.is_number_unsigned() || valor.is_number_integer()) return "integer " + valor.dump();
  if (valor.is_number_float()) return "floating point " + valor.dump();
  if (valor.is_boolean()) return "boolean " + valor.dump();
  if (valor.is_string()) return "string " + valor.dump();
  return valor.type_name();  // null, array, object, binary
}

// Without a fallback the description itself is the failure. A success fallback drops the
// description and parses its text, which must be valid JSON because parse throws otherwise. In a
// failure text only the first "{}" is replaced.
Respuesta de_reserva(const std::optional<Reserva>& reserva, const std::string& descripcion) {
  if (!reserva) return std::unexpected(descripcion);
  if (!reserva->es_fallo) return Exito(std::in_place_index<0>, nlohmann::ordered_json::parse(reserva->texto));
  std::string texto(reserva->texto);
  if (const auto marca = texto.find("{}"); marca != std::string::npos) texto.replace(marca, 2, descripcion);
  return std::unexpected(std::move(texto));
}

}  // namespace

void tipo_invalido(const nlohmann::json& valor, std::string_view esperado) {
  throw ErrorJson("invalid type: " + nombre_de_tipo(valor) + ", expected " + std::string(esperado));
}

// Three elements for a two-field record give "invalid length 3, expected struct ConsultaLectura
// with 2 elements".
std::string longitud_invalida(std::size_t n, std::string_view tipo, std::size_t campos) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(tipo) + " with " + std::to_string(campos) +
         " elements";
}

void falta_campo(std::string_view clave) { throw ErrorJson("missing field `" + std::string(clave) + "`"); }

std::expected<const nlohmann::json*, std::string> Llamada::miembro(std::string_view clave) const {
  const auto* json = std::get_if<nlohmann::json>(&carga_);
  if (json == nullptr) {
    return std::unexpected(argumento_invalido(clave, "command " + nombre_ + " expected a value for key " +
                                                         std::string(clave) + " but received a bytes payload"));
  }
  // A JSON payload that is not an object counts as having no keys, so a required argument is
  // reported missing and an optional one comes out empty.
  if (!json->is_object()) return nullptr;
  const auto it = json->find(clave);
  return it == json->end() ? nullptr : &*it;
}

std::string Llamada::argumento_invalido(std::string_view clave, std::string_view detalle) const {
  return json_puente::argumento_invalido(clave, nombre_, detalle);
}

std::string falta_requerido(const Llamada& llamada, std::string_view clave) {
  return llamada.argumento_invalido(clave,
                                    "command " + llamada.nombre() + " missing required key " + std::string(clave));
}

std::string estado_no_administrado(const Llamada& llamada, std::string_view clave) {
  return "state not managed for field `" + std::string(clave) + "` on command `" + llamada.nombre() +
         "`; it must be registered with the application handle before the window loads";
}

Despachador::Despachador(App& app, std::string origen_propio)
    : app_(app),
      origen_propio_(std::move(origen_propio)),
      sincronos_("tl-despacho", 1, REPOSO),
      inmediatos_("tl-inmediato", 1, REPOSO),
      obreros_("tl-obrero", TOPE_OBREROS, REPOSO) {}

Despachador::~Despachador() = default;

void Despachador::registrar(std::string nombre, Modo modo, std::optional<Reserva> reserva, Manejador manejador,
                            Carril carril) {
  // nombre is copied into the map, not moved, so it is still readable for the panic text below; on
  // a duplicate the first registration stays in place.
  const auto [it, nuevo] = comandos_.try_emplace(nombre, Comando{modo, reserva, std::move(manejador), carril});
  if (!nuevo) throw bitacora::Panico("comando registrado dos veces: " + nombre);
}

std::vector<Despachador::Registro> Despachador::registrados() const {
  std::vector<Registro> lista;
  for (const auto& [nombre, comando] : comandos_) {
    lista.push_back({nombre, comando.modo, comando.reserva, comando.carril});
  }
  return lista;
}

void Despachador::entregar(Mensaje mensaje) {
  // Commands run SQL, programs and file access: a page at another origin, or a frame embedded in ours, must not
  // reach any of them, nor learn which names exist.
  const Origen& origen = mensaje.origen;
  if (origen.ventana != VENTANA_PRINCIPAL || !origen.marco_superior || origen.origen != origen_propio_) {
    mensaje.responder(std::unexpected(std::string(ORIGEN_NO_PERMITIDO)));
    return;
  }
  const auto it = comandos_.find(mensaje.nombre);
  if (it == comandos_.end()) {
    mensaje.responder(std::unexpected("Command " + mensaje.nombre + " not found"));
    return;
  }
  const Comando& comando = it->second;
  // Mode is tested before lane, so an asynchronous command goes to obreros_ whatever its carril
  // says.
  pool::Pool& hilos = comando.modo == Modo::Asincrono       ? obreros_
                      : comando.carril == Carril::Inmediato ? inmediatos_
                                                            : sincronos_;
  // comando can be captured by reference because map nodes do not move and the table no longer
  // changes; the message is moved in because entregar does not wait for the work.
  hilos.lanzar([this, &comando, mensaje = std::move(mensaje)]() mutable { correr(comando, mensaje); });
}

void Despachador::correr(const Comando& comando, Mensaje& mensaje) {
  // Llamada only holds references to the name and payload, so the message must stay intact until
  // the manejador returns.
  const Llamada llamada(mensaje.nombre, mensaje.carga, app_);
  Respuesta respuesta = std::unexpected(std::string());
  try {
    respuesta = comando.manejador(llamada);
  } catch (...) {
    respuesta = de_reserva(comando.reserva, bitacora::panico(std::current_exception()));
  }
  // Replying outside the try keeps an exception from the responder from leading to a second reply.
  mensaje.responder(std::move(respuesta));
}

}  // namespace despacho
