/*
 * Converts between JSON and the record structs through one table of fields per record. Each table
 * entry pairs a key with two functions, one that reads a JSON value into a member and one that
 * writes the member back. leer_registro and escribir_registro walk the table, while leer_valor and
 * escribir_valor choose the conversion by C++ type and call back into them for nested records.
 * Faults travel as ErrorJson exceptions through all nesting levels and become plain failure texts
 * in the two public read functions.
 */
#include "src/ingeniero/registros.h"

#include <string_view>
#include <type_traits>

#include "src/nucleo/despacho.h"

namespace registros {
namespace {

using despacho::ErrorJson;
using nlohmann::json;
using nlohmann::ordered_json;

// What a field holds when its key is missing. `opcional` gives none in the object form but, having no default, still
// needs its element in the array form; `por_omision` takes the type's empty value in both forms.
enum class Ausente { requerido, por_omision, opcional };

// One entry of a record's table. The functions are plain pointers that hide the member's type, so
// a single vector can hold string, list and nested record fields side by side.
template <class R>
struct Campo {
  std::string_view clave;
  Ausente ausente;
  void (*leer)(const json&, R&);
  ordered_json (*escribir)(const R&);
};

template <class R>
struct Descripcion;  // per record: `nombre` (as failure texts give it), `campos` in declared order, `estricto`

// True only for types with a Descripcion specialisation: the primary template is declared but not
// defined, so asking it for `nombre` fails for anything else.
template <class R>
concept Registro = requires {
  Descripcion<R>::nombre;
};

template <class T>
struct es_lista : std::false_type {};
template <class T>
struct es_lista<std::vector<T>> : std::true_type {};
template <class T>
struct es_opcional : std::false_type {};
template <class T>
struct es_opcional<std::optional<T>> : std::true_type {};

// Declared ahead because the value functions and the record functions call each other for nested
// records.
template <Registro R>
R leer_registro(const json& valor);
template <Registro R>
ordered_json escribir_registro(const R& registro);

// For a number of the right kind but out of range; a value of another kind goes to tipo_invalido
// instead.
[[noreturn]] void valor_invalido(const json& valor, std::string_view esperado) {
  throw ErrorJson("invalid value: integer " + valor.dump() + ", expected " + std::string(esperado));
}

// Picks the reader from the member's type at compile time and recurs for optionals, lists and
// records. A type that fits no branch and has no Descripcion does not compile.
template <class T>
T leer_valor(const json& j) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) despacho::tipo_invalido(j, "a string");
    return j.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) despacho::tipo_invalido(j, "a boolean");
    return j.get<bool>();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    // The parser stores non-negative integers as unsigned, so a signed one here is negative. Thus
    // -1 fails as an invalid value, while 1.5 and "1" fail as an invalid type.
    if (j.is_number_integer() && !j.is_number_unsigned()) valor_invalido(j, "u64");
    if (!j.is_number_unsigned()) despacho::tipo_invalido(j, "u64");
    return j.get<std::uint64_t>();
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    // The sign is tested before the conversion to uint64_t, so a negative number never wraps into
    // range. 255 passes, 256 and -1 are invalid values.
    if (j.is_number_integer() && (!j.is_number_unsigned() || j.get<std::uint64_t>() > 255)) valor_invalido(j, "u8");
    if (!j.is_number_unsigned()) despacho::tipo_invalido(j, "u8");
    return static_cast<std::uint8_t>(j.get<std::uint64_t>());
  } else if constexpr (es_opcional<T>::value) {
    // An explicit null reads as none wherever an optional is read, whatever its Ausente setting;
    // that setting matters only when the key or element is missing.
    if (j.is_null()) return std::nullopt;
    return leer_valor<typename T::value_type>(j);
  } else if constexpr (es_lista<T>::value) {
    if (!j.is_array()) despacho::tipo_invalido(j, "a sequence");
    T lista;
    lista.reserve(j.size());
    // A bad element throws and abandons the whole list, so no partial list reaches the caller.
    for (const auto& e : j) lista.push_back(leer_valor<typename T::value_type>(e));
    return lista;
  } else {
    return leer_registro<T>(j);
  }
}

template <class T>
ordered_json escribir_valor(const T& v) {
  if constexpr (es_opcional<T>::value) {
    return v ? escribir_valor(*v) : ordered_json(nullptr);
  } else if constexpr (es_lista<T>::value) {
    // Starts as an explicit array because a default ordered_json is null; an empty list must be
    // written as [].
    ordered_json lista = ordered_json::array();
    for (const auto& e : v) lista.push_back(escribir_valor(e));
    return lista;
  } else if constexpr (Registro<T>) {
    return escribir_registro(v);
  } else {
    return ordered_json(v);
  }
}

// Never defined, only used inside decltype to split a member pointer: &TurnoPrueba::texto gives
// TurnoPrueba and std::string.
template <class C, class T>
C clase_de(T C::*);
template <class C, class T>
T tipo_de(T C::*);

// Builds a table entry from a member pointer. The pointer is a template argument, so the lambdas
// capture nothing and can convert to the plain function pointers in Campo.
template <auto M>
Campo<decltype(clase_de(M))> campo(std::string_view clave, Ausente ausente) {
  using R = decltype(clase_de(M));
  using T = decltype(tipo_de(M));
  return {clave, ausente, [](const json& j, R& r) { r.*M = leer_valor<T>(j); },
          [](const R& r) { return escribir_valor(r.*M); }};
}

constexpr auto REQ = Ausente::requerido;
constexpr auto OMI = Ausente::por_omision;
constexpr auto OPC = Ausente::opcional;

// The object form matches by key and the array form by position. Both fill the same
// value-initialised record, so an omitted field that may be missing keeps its empty value, such as
// false, 0 or none.
template <Registro R>
R leer_registro(const json& valor) {
  using D = Descripcion<R>;
  const auto& campos = D::campos();
  const std::string tipo = "struct " + std::string(D::nombre);
  R registro{};
  if (valor.is_object()) {
    // Records which keys were present, since a default value in the record cannot tell a missing
    // field from one given as empty.
    std::vector<bool> dado(campos.size(), false);
    for (const auto& [clave, v] : valor.items()) {
      std::size_t i = 0;
      while (i < campos.size() && campos[i].clave != clave) ++i;
      if (i == campos.size()) {
        // A record that is not strict skips unknown keys; a strict one fails and names the keys it
        // accepts.
        if (!D::estricto) continue;
        std::string esperados;
        for (const auto& c : campos) esperados += (esperados.empty() ? "`" : ", `") + std::string(c.clave) + "`";
        throw ErrorJson("unknown field `" + clave + "`, expected one of " + esperados);
      }
      campos[i].leer(v, registro);
      dado[i] = true;
    }
    // Runs after all present keys are read, so a bad value is reported before a missing key: for
    // TurnoPrueba, {"texto": 5} fails on the type of texto, not on the absent del_negocio. Among
    // missing keys, the first in declared order is named.
    for (std::size_t i = 0; i < campos.size(); ++i) {
      if (!dado[i] && campos[i].ausente == REQ) despacho::falta_campo(campos[i].clave);
    }
  } else if (valor.is_array()) {
    const std::size_t n = valor.size();
    for (std::size_t i = 0; i < campos.size(); ++i) {
      if (i < n) {
        campos[i].leer(valor[i], registro);
      } else if (campos[i].ausente != OMI) {
        // Both required and optional fields need their element here. For Opcion, ["a"] is enough
        // because detalle is OMI; for Pregunta, ["a"] fails at index 1 of 2 because opciones is
        // REQ.
        throw ErrorJson(despacho::longitud_invalida(i, tipo, campos.size()));
      }
    }
    // Checked after the fields, so a fault in a known position is reported first. Three valid
    // strings for Opcion, which has two fields, fail with length 3.
    if (n > campos.size()) {
      throw ErrorJson("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    }
  } else {
    despacho::tipo_invalido(valor, tipo);
  }
  return registro;
}

template <Registro R>
ordered_json escribir_registro(const R& registro) {
  ordered_json objeto = ordered_json::object();
  // ordered_json keeps insertion order, so following the table gives the declared key order; a
  // plain json would sort the keys.
  for (const auto& c : Descripcion<R>::campos()) objeto[std::string(c.clave)] = c.escribir(registro);
  return objeto;
}

// The records' fields, in declared order: the array form's positions and the written key order.
#define TL_REGISTRO(Tipo, Nombre, Estricto, ...)                \
  template <>                                                   \
  struct Descripcion<Tipo> {                                    \
    static constexpr std::string_view nombre = Nombre;          \
    static constexpr bool estricto = Estricto;                  \
    static const std::vector<Campo<Tipo>>& campos() {           \
      static const std::vector<Campo<Tipo>> lista{__VA_ARGS__}; \
      return lista;                                             \
    }                                                           \
  };

using namespace ingeniero;
using namespace ingeniero_prueba;
using namespace ingeniero_turno;
using ingeniero_local::Desenlace;
using prueba::SolicitudPrueba;
using prueba::TurnoPrueba;

// Nested records are described before the records that hold them, so their specialisations exist
// when the outer ones need them. A member without an entry is neither read nor written, and
// nothing reports it. Inserting or moving an entry shifts the array form's positions.
TL_REGISTRO(TurnoPrueba, "TurnoPrueba", false, campo<&TurnoPrueba::del_negocio>("del_negocio", REQ),
            campo<&TurnoPrueba::texto>("texto", REQ))
TL_REGISTRO(SolicitudPrueba, "SolicitudPrueba", true, campo<&SolicitudPrueba::agente_id>("agenteId", REQ),
            campo<&SolicitudPrueba::mensaje>("mensaje", REQ), campo<&SolicitudPrueba::historial>("historial", REQ),
            campo<&SolicitudPrueba::canal>("canal", OPC), campo<&SolicitudPrueba::solicitud_id>("solicitudId", REQ))
TL_REGISTRO(TurnoProbado, "TurnoProbado", false, campo<&TurnoProbado::del_negocio>("del_negocio", REQ),
            campo<&TurnoProbado::texto>("texto", REQ))
TL_REGISTRO(PropuestaPrevia, "PropuestaPrevia", false, campo<&PropuestaPrevia::titulo>("titulo", OMI),
            campo<&PropuestaPrevia::despues>("despues", OMI), campo<&PropuestaPrevia::estado>("estado", OMI))
TL_REGISTRO(TurnoIngeniero, "TurnoIngeniero", false, campo<&TurnoIngeniero::del_ingeniero>("del_ingeniero", REQ),
            campo<&TurnoIngeniero::texto>("texto", REQ), campo<&TurnoIngeniero::propuestas>("propuestas", OMI))
TL_REGISTRO(AdjuntoIngeniero, "AdjuntoIngeniero", false, campo<&AdjuntoIngeniero::nombre>("nombre", REQ),
            campo<&AdjuntoIngeniero::mime>("mime", REQ), campo<&AdjuntoIngeniero::bytes>("bytes", REQ))
TL_REGISTRO(CambioAProbar, "CambioAProbar", false, campo<&CambioAProbar::campo>("campo", REQ),
            campo<&CambioAProbar::documento>("documento", OMI), campo<&CambioAProbar::despues>("despues", REQ),
            campo<&CambioAProbar::titulo>("titulo", OMI))
TL_REGISTRO(Opcion, "Opcion", false, campo<&Opcion::titulo>("titulo", REQ), campo<&Opcion::detalle>("detalle", OMI))
TL_REGISTRO(Pregunta, "Pregunta", false, campo<&Pregunta::pregunta>("pregunta", REQ),
            campo<&Pregunta::opciones>("opciones", REQ))
TL_REGISTRO(Contradiccion, "Contradiccion", false, campo<&Contradiccion::fuentes>("fuentes", REQ),
            campo<&Contradiccion::detalle>("detalle", REQ))
TL_REGISTRO(Propuesta, "Propuesta", false, campo<&Propuesta::campo>("campo", REQ),
            campo<&Propuesta::titulo>("titulo", REQ), campo<&Propuesta::documento>("documento", REQ),
            campo<&Propuesta::antes>("antes", REQ), campo<&Propuesta::despues>("despues", REQ),
            campo<&Propuesta::porque>("porque", REQ))
TL_REGISTRO(CasoProbado, "CasoProbado", false, campo<&CasoProbado::tipo>("tipo", REQ),
            campo<&CasoProbado::mensaje>("mensaje", REQ), campo<&CasoProbado::espera>("espera", OMI),
            campo<&CasoProbado::antes>("antes", REQ), campo<&CasoProbado::antes_deriva>("antes_deriva", OMI),
            campo<&CasoProbado::despues>("despues", REQ), campo<&CasoProbado::despues_deriva>("despues_deriva", OMI))
TL_REGISTRO(ResultadoPrueba, "ResultadoPrueba", false, campo<&ResultadoPrueba::casos>("casos", REQ),
            campo<&ResultadoPrueba::cumple>("cumple", OMI))
TL_REGISTRO(RespuestaIngeniero, "RespuestaIngeniero", false, campo<&RespuestaIngeniero::texto>("texto", REQ),
            campo<&RespuestaIngeniero::propuestas>("propuestas", REQ),
            campo<&RespuestaIngeniero::leidos>("leidos", REQ),
            campo<&RespuestaIngeniero::incompleto>("incompleto", REQ),
            campo<&RespuestaIngeniero::contradicciones>("contradicciones", OMI),
            campo<&RespuestaIngeniero::preguntas>("preguntas", OMI),
            campo<&RespuestaIngeniero::sin_leer>("sin_leer", OMI), campo<&RespuestaIngeniero::prueba>("prueba", OPC))
TL_REGISTRO(Desenlace, "Desenlace", false, campo<&Desenlace::solicitud>("solicitud", REQ),
            campo<&Desenlace::agente>("agente", OMI), campo<&Desenlace::estado>("estado", REQ),
            campo<&Desenlace::respuesta>("respuesta", OPC), campo<&Desenlace::codigo>("codigo", OMI),
            campo<&Desenlace::segundos>("segundos", OMI))

TL_REGISTRO(EstadoTurno, "EstadoTurno", false, campo<&EstadoTurno::estado>("estado", REQ),
            campo<&EstadoTurno::respuesta>("respuesta", OPC), campo<&EstadoTurno::codigo>("codigo", REQ))

#undef TL_REGISTRO

}  // namespace

// Only ErrorJson becomes a failure text; other exceptions, such as a failed allocation, pass
// through to the caller.
template <class R>
std::expected<R, std::string> leer(const json& valor) {
  try {
    return leer_registro<R>(valor);
  } catch (const ErrorJson& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Goes through the list branch of leer_valor: an empty array gives an empty vector, and a value
// that is not an array is a type fault.
template <class R>
std::expected<std::vector<R>, std::string> leer_lista(const json& valor) {
  try {
    return leer_valor<std::vector<R>>(valor);
  } catch (const ErrorJson& e) {
    return std::unexpected(std::string(e.what()));
  }
}

template <Escribible R>
ordered_json escribir(const R& registro) {
  return escribir_registro(registro);
}

// The templates are defined in this source file, so callers elsewhere can link only against the
// types instantiated below. A new record needs its line here as well as its table.
#define TL_LECTURA(Tipo)                                             \
  template std::expected<Tipo, std::string> leer<Tipo>(const json&); \
  template std::expected<std::vector<Tipo>, std::string> leer_lista<Tipo>(const json&);
// This list has to match the Escribible concept: a type accepted there but absent here would
// compile in the caller and fail at link time.
#define TL_ESCRITURA(Tipo) template ordered_json escribir<Tipo>(const Tipo&);

TL_LECTURA(TurnoPrueba)
TL_LECTURA(SolicitudPrueba)
TL_LECTURA(TurnoProbado)
TL_LECTURA(PropuestaPrevia)
TL_LECTURA(TurnoIngeniero)
TL_LECTURA(AdjuntoIngeniero)
TL_LECTURA(CambioAProbar)
TL_LECTURA(Opcion)
TL_LECTURA(Pregunta)
TL_LECTURA(Contradiccion)
TL_LECTURA(Propuesta)
TL_LECTURA(CasoProbado)
TL_LECTURA(ResultadoPrueba)
TL_LECTURA(RespuestaIngeniero)
TL_LECTURA(Desenlace)
TL_ESCRITURA(Opcion)
TL_ESCRITURA(Pregunta)
TL_ESCRITURA(Contradiccion)
TL_ESCRITURA(Propuesta)
TL_ESCRITURA(CasoProbado)
TL_ESCRITURA(ResultadoPrueba)
TL_ESCRITURA(RespuestaIngeniero)
TL_ESCRITURA(Desenlace)
TL_ESCRITURA(EstadoTurno)

#undef TL_LECTURA
#undef TL_ESCRITURA

}  // namespace registros
