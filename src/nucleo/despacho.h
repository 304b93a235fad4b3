// The command dispatcher: every command of the web interface enters here and reaches the implementation registered
// under its exact name, with its arguments taken from the payload by declared type.
//
// Threads: `entregar` is called on the shell's main loop and never runs an implementation there. Synchronous
// commands take turns, in delivery order, on one of two lanes: "tl-despacho" for those that may wait (on the store's
// lease, a child process, the network), "tl-inmediato" for those that never wait and must be answered while another
// command waits (quitting, the tray, cancelling work in flight). Asynchronous ones each run on a thread of an
// elastic pool ("tl-obrero") that grows instead of queueing behind blocked work. Each delivered message gets exactly
// one reply, from whichever thread finishes it; the shell marshals it back to its main loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/nucleo/pool.h"

namespace despacho {

// A command's payload: a JSON value (normally an object of named arguments) or raw bytes.
using Carga = std::variant<nlohmann::json, std::vector<std::uint8_t>>;
// A success: JSON, with object keys in the order the result declares them, or raw bytes.
using Exito = std::variant<nlohmann::ordered_json, std::vector<std::uint8_t>>;
// A success, or a failure whose text the shell sends as a JSON string.
using Respuesta = std::expected<Exito, std::string>;
// Called exactly once per message, from any thread; must not throw.
using Responder = std::function<void(Respuesta)>;

// Where a call comes from, as the shell observed it (never as the page claims it).
struct Origen {
  std::string ventana;          // label of the calling window
  std::string origen;           // the calling page's origin, e.g. "tirsa://localhost"
  bool marco_superior = false;  // the call comes from the page's top frame, not from an embedded frame
};

struct Mensaje {
  std::string nombre;
  Carga carga;
  Origen origen;
  Responder responder;
};

// The only window whose page may call commands.
inline constexpr std::string_view VENTANA_PRINCIPAL = "main";
// The reply to a call that does not come from the main window's top frame at the application's own origin.
inline constexpr std::string_view ORIGEN_NO_PERMITIDO =
    "origen no permitido: solo la ventana principal de la aplicación puede llamar a sus comandos";

// The application handle given to implementations. Managed state is registered by type at start-up, before the
// first command is delivered, and lives as long as the handle; it is found from any thread.
class App {
 public:
  virtual ~App() = default;

  template <typename T>
  void administrar(std::shared_ptr<T> estado) {
    std::unique_lock bloqueo(mutex_);
    estados_[std::type_index(typeid(T))] = std::move(estado);
  }
  // The registered state of type T, or null.
  template <typename T>
  T* estado() const {
    std::shared_lock bloqueo(mutex_);
    const auto it = estados_.find(std::type_index(typeid(T)));
    return it == estados_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> estados_;
};

enum class Modo { Sincrono, Asincrono };
// The lane a synchronous command takes its turn on: `Inmediato` for a command that never waits, so that it is never
// queued behind one waiting on the common lane. Asynchronous commands need no lane.
enum class Carril { Comun, Inmediato };

// The reply of a command whose implementation ended without a result (it threw).
struct Reserva {
  bool es_fallo;           // a failure text; otherwise a success value
  std::string_view texto;  // the failure text, "{}" standing for the description of what happened; or JSON text
  bool operator==(const Reserva&) const = default;
};

// One command call as its implementation's argument sources see it.
class Llamada {
 public:
  Llamada(const std::string& nombre, const Carga& carga, App& app) : nombre_(nombre), carga_(carga), app_(app) {}
  const std::string& nombre() const { return nombre_; }
  const Carga& carga() const { return carga_; }
  App& app() const { return app_; }

  // The payload's member under `clave`: null when the key is missing (or the payload is not an object), a failure
  // when the payload is raw bytes.
  std::expected<const nlohmann::json*, std::string> miembro(std::string_view clave) const;
  // "invalid args `{clave}` for command `{nombre}`: {detalle}"
  std::string argumento_invalido(std::string_view clave, std::string_view detalle) const;

 private:
  const std::string& nombre_;
  const Carga& carga_;
  App& app_;
};

// Turns a call into its reply; may throw (the dispatcher turns that into the command's fallback).
using Manejador = std::function<Respuesta(const Llamada&)>;

class Despachador {
 public:
  // `app` must outlive the dispatcher. `origen_propio` is the application's own page origin, the only one accepted.
  Despachador(App& app, std::string origen_propio);
  // Waits until every delivered command has replied.
  ~Despachador();
  Despachador(const Despachador&) = delete;
  Despachador& operator=(const Despachador&) = delete;

  // Registers a command under its exact name; only before the first delivery. A name registered twice is a
  // programming error (bitacora::Panico).
  void registrar(std::string nombre, Modo modo, std::optional<Reserva> reserva, Manejador manejador,
                 Carril carril = Carril::Comun);

  struct Registro {
    std::string nombre;
    Modo modo;
    std::optional<Reserva> reserva;
    Carril carril;
  };
  std::vector<Registro> registrados() const;

  // Takes one message from the shell and returns at once; the reply follows on another thread, except for a call
  // refused by its origin or its name, which is answered before returning. From any thread.
  void entregar(Mensaje mensaje);

 private:
  struct Comando {
    Modo modo;
    std::optional<Reserva> reserva;
    Manejador manejador;
    Carril carril;
  };
  void correr(const Comando& comando, Mensaje& mensaje);

  App& app_;
  std::string origen_propio_;
  std::map<std::string, Comando, std::less<>> comandos_;
  // Last, so that they drain before the commands they run go away.
  pool::Pool sincronos_;
  pool::Pool inmediatos_;
  pool::Pool obreros_;
};

// ---- Typed reading of JSON values ----
// Each declared type accepts only its own JSON type: no number for a text, no boolean or negative number for an
// unsigned integer. A mismatch throws ErrorJson, whose text is the description after the "invalid args" prefix.

struct ErrorJson : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void tipo_invalido(const nlohmann::json& valor, std::string_view esperado);

template <typename T>
struct es_optional : std::false_type {};
template <typename T>
struct es_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct es_vector : std::false_type {};
template <typename T>
struct es_vector<std::vector<T>> : std::true_type {};

// text, boolean, integers, numbers, any JSON, std::optional (null = absent), lists, and records (anything else,
// through its from_json, normally written with `registro` below).
template <typename T>
T leer(const nlohmann::json& j) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return j;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) tipo_invalido(j, "a string");
    return j.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) tipo_invalido(j, "a boolean");
    return j.get<bool>();
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    const bool cabe = j.is_number_unsigned() ? j.get<std::uint64_t>() <= std::numeric_limits<T>::max()
                      : j.is_number_integer()
                          ? j.get<std::int64_t>() >= 0 &&
                                static_cast<std::uint64_t>(j.get<std::int64_t>()) <= std::numeric_limits<T>::max()
                          : false;
    if (!cabe) {
      tipo_invalido(j, std::numeric_limits<T>::max() == std::numeric_limits<std::uint64_t>::max()
                           ? std::string("an unsigned integer")
                           : "an unsigned integer up to " + std::to_string(std::numeric_limits<T>::max()));
    }
    return static_cast<T>(j.is_number_unsigned() ? j.get<std::uint64_t>()
                                                 : static_cast<std::uint64_t>(j.get<std::int64_t>()));
  } else if constexpr (std::is_integral_v<T>) {
    const bool cabe = j.is_number_unsigned()
                          ? j.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                      : j.is_number_integer() ? j.get<std::int64_t>() >= std::numeric_limits<T>::min() &&
                                                    j.get<std::int64_t>() <= std::numeric_limits<T>::max()
                                              : false;
    if (!cabe) tipo_invalido(j, "an integer");
    return static_cast<T>(j.get<std::int64_t>());
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) tipo_invalido(j, "a number");
    return j.get<T>();
  } else if constexpr (es_optional<T>::value) {
    if (j.is_null()) return std::nullopt;
    return leer<typename T::value_type>(j);
  } else if constexpr (es_vector<T>::value) {
    if (!j.is_array()) tipo_invalido(j, "a list");
    T lista;
    lista.reserve(j.size());
    for (const auto& e : j) lista.push_back(leer<typename T::value_type>(e));
    return lista;
  } else {
    T registro;
    j.get_to(registro);
    return registro;
  }
}

// One field of a record. `campo`: required, unless its type is std::optional (absent or null = nullopt);
// `campo_con_defecto`: when absent, the destination keeps the value it had.
template <typename T>
struct Campo {
  std::string_view clave;
  T* destino;
  bool con_defecto;
  bool omisible() const { return con_defecto || es_optional<T>::value; }
};
template <typename T>
Campo<T> campo(std::string_view clave, T& destino) {
  return {clave, &destino, false};
}
template <typename T>
Campo<T> campo_con_defecto(std::string_view clave, T& destino) {
  return {clave, &destino, true};
}

std::string longitud_invalida(std::size_t n, std::string_view tipo, std::size_t campos);
[[noreturn]] void falta_campo(std::string_view clave);

// Reads a record named `tipo` (for the texts, e.g. "struct ConsultaLectura") from a JSON object by key, unknown keys
// ignored, or from a JSON array of its fields in field order, where trailing omissible fields may be left out.
template <typename... T>
void registro(const nlohmann::json& j, std::string_view tipo, Campo<T>... campos) {
  if (j.is_object()) {
    auto leer_uno = [&j](auto& c) {
      using V = std::remove_pointer_t<decltype(c.destino)>;
      const auto it = j.find(c.clave);
      if (it != j.end()) {
        *c.destino = leer<V>(*it);
      } else if constexpr (es_optional<V>::value) {
        *c.destino = std::nullopt;
      } else if (!c.con_defecto) {
        falta_campo(c.clave);
      }
    };
    (leer_uno(campos), ...);
  } else if (j.is_array()) {
    const std::size_t n = j.size();
    std::size_t i = 0;
    bool cabe = n <= sizeof...(T);
    ((cabe = cabe && (i < n || campos.omisible()), ++i), ...);
    if (!cabe) throw ErrorJson(longitud_invalida(n, tipo, sizeof...(T)));
    i = 0;
    auto leer_uno = [&](auto& c) {
      if (i < n) *c.destino = leer<std::remove_pointer_t<decltype(c.destino)>>(j[i]);
      ++i;
    };
    (leer_uno(campos), ...);
  } else {
    tipo_invalido(j, tipo);
  }
}

// ---- Argument sources, in the order an implementation takes its parameters ----

template <typename T>
struct Arg {  // required named argument
  using Tipo = T;
  std::string_view clave;
};
template <typename T>
struct Opcional {  // named argument that may be missing or null
  using Tipo = std::optional<T>;
  std::string_view clave;
};
template <typename T>
struct Estado {  // managed state, by type; `clave` only names it in the failure text
  using Tipo = std::reference_wrapper<T>;
  std::string_view clave;
};
struct DeApp {  // the application handle
  using Tipo = std::reference_wrapper<App>;
};
struct CargaEntera {  // the whole payload, JSON or raw bytes
  using Tipo = std::reference_wrapper<const Carga>;
};

template <typename T>
Arg<T> arg(std::string_view clave) {
  return {clave};
}
template <typename T>
Opcional<T> opcional(std::string_view clave) {
  return {clave};
}
template <typename T>
Estado<T> estado(std::string_view clave = "estado") {
  return {clave};
}
inline DeApp app() { return {}; }
inline CargaEntera carga() { return {}; }

std::string falta_requerido(const Llamada& llamada, std::string_view clave);
std::string estado_no_administrado(const Llamada& llamada, std::string_view clave);

template <typename T>
std::expected<T, std::string> extraer(const Llamada& llamada, const Arg<T>& fuente) {
  const auto miembro = llamada.miembro(fuente.clave);
  if (!miembro) return std::unexpected(miembro.error());
  if (*miembro == nullptr) return std::unexpected(falta_requerido(llamada, fuente.clave));
  try {
    return leer<T>(**miembro);
  } catch (const std::exception& e) {
    return std::unexpected(llamada.argumento_invalido(fuente.clave, e.what()));
  }
}
template <typename T>
std::expected<std::optional<T>, std::string> extraer(const Llamada& llamada, const Opcional<T>& fuente) {
  const auto miembro = llamada.miembro(fuente.clave);
  if (!miembro) return std::unexpected(miembro.error());
  if (*miembro == nullptr || (*miembro)->is_null()) return std::optional<T>();
  try {
    return std::optional<T>(leer<T>(**miembro));
  } catch (const std::exception& e) {
    return std::unexpected(llamada.argumento_invalido(fuente.clave, e.what()));
  }
}
template <typename T>
std::expected<std::reference_wrapper<T>, std::string> extraer(const Llamada& llamada, const Estado<T>& fuente) {
  T* estado = llamada.app().estado<T>();
  if (estado == nullptr) return std::unexpected(estado_no_administrado(llamada, fuente.clave));
  return std::ref(*estado);
}
inline std::expected<std::reference_wrapper<App>, std::string> extraer(const Llamada& llamada, DeApp) {
  return std::ref(llamada.app());
}
inline std::expected<std::reference_wrapper<const Carga>, std::string> extraer(const Llamada& llamada, CargaEntera) {
  return std::cref(llamada.carga());
}

// ---- Results ----
// A result of type std::vector<std::uint8_t> is a raw-bytes reply; nothing (void) is null; std::expected<T,
// std::string> is T or a failure; anything else is JSON through its to_json for nlohmann::ordered_json.

template <typename T>
nlohmann::ordered_json a_json(T&& valor) {
  using V = std::remove_cvref_t<T>;
  if constexpr (es_optional<V>::value) {
    return valor ? a_json(*std::forward<T>(valor)) : nlohmann::ordered_json(nullptr);
  } else {
    return nlohmann::ordered_json(std::forward<T>(valor));
  }
}

template <typename T>
Exito a_exito(T&& valor) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, std::vector<std::uint8_t>>) {
    return Exito(std::in_place_index<1>, std::forward<T>(valor));
  } else {
    return Exito(std::in_place_index<0>, a_json(std::forward<T>(valor)));
  }
}

template <typename T>
struct es_expected : std::false_type {};
template <typename T>
struct es_expected<std::expected<T, std::string>> : std::true_type {};

template <typename R>
Respuesta a_respuesta(R&& resultado) {
  using V = std::remove_cvref_t<R>;
  if constexpr (es_expected<V>::value) {
    if (!resultado) return std::unexpected(std::forward<R>(resultado).error());
    if constexpr (std::is_void_v<typename V::value_type>) {
      return Exito(std::in_place_index<0>, nullptr);
    } else {
      return a_exito(*std::forward<R>(resultado));
    }
  } else {
    return a_exito(std::forward<R>(resultado));
  }
}

// Binds an implementation to its argument sources: they are extracted in order, the first failure is the reply and
// the implementation is not called; otherwise its result becomes the reply.
template <typename F, typename... Fuentes>
Manejador manejador(F implementacion, Fuentes... fuentes) {
  return [implementacion = std::move(implementacion),
          fuentes = std::tuple(fuentes...)](const Llamada& llamada) -> Respuesta {
    std::tuple<std::optional<typename Fuentes::Tipo>...> valores;
    std::string fallo;
    auto tomar = [&](const auto& fuente, auto& destino) {
      auto valor = extraer(llamada, fuente);
      if (!valor) {
        fallo = std::move(valor).error();
        return false;
      }
      destino.emplace(std::move(*valor));
      return true;
    };
    return [&]<std::size_t... I>(std::index_sequence<I...>)->Respuesta {
      if (!(tomar(std::get<I>(fuentes), std::get<I>(valores)) && ...)) return std::unexpected(std::move(fallo));
      using R = std::invoke_result_t<const F&, typename Fuentes::Tipo...>;
      if constexpr (std::is_void_v<R>) {
        std::invoke(implementacion, std::move(*std::get<I>(valores))...);
        return Exito(std::in_place_index<0>, nullptr);
      } else {
        return a_respuesta(std::invoke(implementacion, std::move(*std::get<I>(valores))...));
      }
    }
    (std::index_sequence_for<Fuentes...>{});
  };
}

}  // namespace despacho
