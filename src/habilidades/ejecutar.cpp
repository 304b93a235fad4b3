/*
 * Carries out the skill requests of a turn and reports one outcome for each, in the same order.
 * ejecutar_en passes every request to uno, which checks the catalogue and the agent's switch,
 * stores collected fields through guardar and then runs the skill's own step in accion. These
 * functions work on the caller's transaction and do not open or end one themselves. A returned
 * error becomes that request's outcome and the loop moves on. en_prueba is the trial counterpart:
 * it describes the requests without going through uno.
 */
#include "src/habilidades/ejecutar.h"

#include <algorithm>
#include <expected>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/habilidades/ecommerce.h"
#include "src/habilidades/enlace_crm.h"
#include "src/habilidades/habilidades.h"
#include "src/nucleo/bitacora.h"

namespace habilidades {

namespace {

using nlohmann::json;

// The action's own input, never stored as collected data.
bool es_de_la_accion(std::string_view clave, std::string_view campo) {
  if (clave == "crm") return campo == "motivo" || campo == "resumen" || campo == "productos";
  if (clave == "seguimiento") return campo == "permiso";
  // Payment names count as the action's input so that guardar, which runs before registrar_en,
  // does not store them as collected data.
  if (clave == "ecommerce") return campo == "pedido" || ecommerce::es_de_pago(campo);
  return false;
}

bool correo_aceptable(std::string_view v) {
  for (const char32_t cp : utf8::decodificar(v)) {
    if (utf8::es_blanco(cp)) return false;
  }
  const std::size_t arroba = v.find('@');
  if (arroba == std::string_view::npos || arroba == 0) return false;
  const std::string_view dominio = v.substr(arroba + 1);
  return !dominio.contains('@') && dominio.contains('.');
}

// Digits are counted wherever they stand, so "12-34-567" passes with seven and "123456" fails with
// six. The value is later stored as written, separators included.
bool numero_aceptable(std::string_view v) {
  return std::count_if(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) >= 7;
}

// Ties a request field to a contact column and the test its value must pass. `columna` is joined
// into SQL text in guardar, so it must stay a fixed literal from the table below and never come
// from a request.
struct CampoDelContacto {
  std::string_view campo;
  std::string_view columna;
  bool (*acepta)(std::string_view);
};

constexpr CampoDelContacto CONTACTO[] = {
    {"nombre", "name", [](std::string_view v) { return !utf8::recortar(v).empty(); }},
    {"correo", "email", correo_aceptable},
    {"telefono", "phone", numero_aceptable},
    {"whatsapp", "whatsapp", numero_aceptable},
};

// The pointer refers into `datos` and is valid only while that list is left unchanged. With
// repeated names the first one wins; null means the name is absent.
const std::string* campo(const std::vector<std::pair<std::string, std::string>>& datos, std::string_view nombre) {
  for (const auto& [n, v] : datos) {
    if (n == nombre) return &v;
  }
  return nullptr;
}

using Paso = std::expected<bool, std::string>;

// Stores the kept fields and fills the contact's record; the error of the first failing step.
std::expected<void, std::string> guardar(tl_db::Conexion& tx, std::string_view agente_id,
                                         std::string_view conversacion_id, std::string_view clave,
                                         std::string_view turno_id,
                                         const std::vector<std::pair<std::string, std::string>>& guardados,
                                         std::string_view ahora) {
  // The query matches on conversation and agent together, so a conversation of another agent stops
  // the save before anything is written. It also yields the contact whose record is filled below.
  const auto duenos =
      tl_db::select_on(tx, "SELECT contacto_id FROM dulvo_conversaciones WHERE id = ? AND agente_id = ?",
                       json::array({conversacion_id, agente_id}));
  if (!duenos) return std::unexpected("conversación: " + duenos.error());
  if (duenos->empty() || !duenos->front().contains("contacto_id") || !duenos->front()["contacto_id"].is_string()) {
    return std::unexpected("la conversación " + std::string(conversacion_id) + " no es del agente " +
                           std::string(agente_id));
  }
  const json contacto_id = duenos->front()["contacto_id"];

  const auto previas =
      tl_db::select_on(tx, "SELECT datos FROM dulvo_habilidad_datos WHERE conversacion_id = ? AND clave = ?",
                       json::array({conversacion_id, clave}));
  if (!previas) return std::unexpected("datos previos: " + previas.error());
  // Stored data that cannot be parsed, or is not an object, counts as empty, so it does not block
  // the save and is replaced by the new fields.
  json previo = json::object();
  if (!previas->empty()) {
    const json& d = previas->front()["datos"];
    if (d.is_string()) {
      json leido = json::parse(d.get_ref<const std::string&>(), nullptr, false);
      if (leido.is_object()) previo = std::move(leido);
    }
  }

  // New fields are laid over the old ones, so fields missing from this request survive. `previo`
  // itself must stay unchanged, because the contact update below needs the former values.
  json nuevo = previo;
  for (const auto& [n, v] : guardados) nuevo[n] = v;
  // `created_at` is not in the conflict branch, so it keeps the time of the first save.
  const auto guardado = tl_db::exec_on(
      tx,
      "INSERT INTO dulvo_habilidad_datos (conversacion_id, clave, datos, turno_id, created_at, updated_at) VALUES (?, "
      "?, ?, ?, ?, ?) ON CONFLICT (conversacion_id, clave) DO UPDATE SET datos = excluded.datos, turno_id = "
      "excluded.turno_id, updated_at = excluded.updated_at",
      json::array({conversacion_id, clave, nuevo.dump(), turno_id, ahora, ahora}));
  if (!guardado) return std::unexpected("seguimiento: " + guardado.error());

  for (const auto& c : CONTACTO) {
    const std::string* valor = campo(guardados, c.campo);
    if (valor == nullptr || !c.acepta(*valor)) continue;
    const auto it = previo.find(std::string(c.campo));
    const json anterior = it != previo.end() ? *it : json(nullptr);
    const std::string col(c.columna);
    // A column is written only if it is blank or still equals what this skill stored before, which
    // protects a value changed elsewhere. With "A" stored earlier, a new "B" replaces "A" in the
    // record but leaves "C" alone. With nothing stored earlier the last parameter is null, and
    // since `= NULL` is never true in SQL, only blank columns are filled. Updating no row is not
    // an error.
    const auto escrito =
        tl_db::exec_on(tx,
                       "UPDATE dulvo_contactos SET " + col + " = ?, updated_at = ? WHERE id = ? AND (" + col +
                           " IS NULL OR trim(" + col + ") = '' OR " + col + " = ?)",
                       json::array({*valor, ahora, contacto_id, anterior}));
    if (!escrito) return std::unexpected("ficha del contacto: " + escrito.error());
  }
  return {};
}

// True means the skill's step did something, false that there was nothing to do. Skills without a
// branch here end in false.
Paso accion(tl_db::Conexion& tx, std::string_view agente_id, std::string_view conversacion_id,
            std::string_view turno_id, const Pedido& p, std::string_view ahora) {
  if (p.clave == "crm") return registrar_interes_en(tx, agente_id, conversacion_id, turno_id, p.datos, ahora);
  if (p.clave == "ecommerce") {
    const auto r = ecommerce::registrar_en(tx, agente_id, conversacion_id, turno_id, p.datos, ahora);
    if (!r) return std::unexpected(r.error());
    // Leaving here ties the CRM step to a recorded order: a request with no order or no usable
    // link does not reach it.
    if (!r->second) return false;
    if (const std::string* pedido = campo(p.datos, "pedido")) {
      // A CRM failure is noted but not returned, because the order is already recorded and its
      // outcome must remain done.
      if (auto crm = registrar_desde_pedido_en(tx, agente_id, conversacion_id, turno_id, *pedido, ahora); !crm) {
        rechazar("crm", "desde el pedido: " + crm.error());
      }
    }
    return true;
  }
  if (p.clave == "seguimiento") {
    const std::string* permiso = campo(p.datos, "permiso");
    if (permiso == nullptr) return false;
    // Only the exact text "si" grants permission; any other value is passed on as false, while an
    // absent field records nothing.
    return anotar_permiso_en(tx, agente_id, conversacion_id, *permiso == "si", "whatsapp", ahora);
  }
  return false;
}

Desenlace uno(tl_db::Conexion& tx, std::string_view agente_id, std::string_view conversacion_id,
              std::string_view turno_id, const Pedido& p, std::string_view ahora) {
  if (!definicion(p.clave)) {
    rechazar(p.clave, "desconocida");
    return Desenlace::FueraDeCatalogo;
  }
  const auto activa = activa_en(tx, agente_id, p.clave);
  // A switch that cannot be read refuses the request, just like one that is off.
  if (!activa) {
    rechazar(p.clave, "no se pudo comprobar: " + activa.error());
    return Desenlace::Rechazado;
  }
  if (!*activa) {
    rechazar(p.clave, "apagada");
    return Desenlace::Rechazado;
  }
  // Tested after the switch, so an empty request to a switched-off skill is still reported as
  // refused.
  if (p.datos.empty()) return Desenlace::NadaQueHacer;

  std::vector<std::pair<std::string, std::string>> guardados;
  for (const auto& c : p.datos) {
    if (!es_de_la_accion(p.clave, c.first)) guardados.push_back(c);
  }
  const auto fallar = [&](const std::string& motivo) {
    bitacora::evento(bitacora::Nivel::Aviso, "habilidad_datos_no_guardados",
                     {{"habilidad", bitacora::Texto{p.clave}}, {"motivo", bitacora::Texto{motivo}}});
    return Desenlace::Fallido;
  };
  // Collected fields are saved before the action runs. A request holding only action input, such
  // as "crm" with just "motivo", skips this step.
  if (!guardados.empty()) {
    if (auto g = guardar(tx, agente_id, conversacion_id, p.clave, turno_id, guardados, ahora); !g) {
      return fallar(g.error());
    }
  }
  const auto hecho = accion(tx, agente_id, conversacion_id, turno_id, p, ahora);
  if (!hecho) return fallar(hecho.error());
  // The outcome speaks of the action alone: fields may have been saved above even when it says
  // there was nothing to do.
  return *hecho ? Desenlace::Hecho : Desenlace::NadaQueHacer;
}

template <class T>
json o_nulo(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

std::vector<Resultado> ejecutar_en(tl_db::Conexion& tx, std::string_view agente_id, std::string_view conversacion_id,
                                   std::string_view turno_id, const std::vector<Pedido>& pedidos,
                                   std::string_view ahora) {
  std::vector<Resultado> resultados;
  for (const auto& p : pedidos) {
    resultados.push_back({p.clave, uno(tx, agente_id, conversacion_id, turno_id, p, ahora)});
  }
  return resultados;
}

// Absent values are written as null, so the set of keys is fixed, and ordered_json keeps them in
// this sequence. `datos` becomes an array of name and value pairs, which preserves order and
// repeated names.
nlohmann::ordered_json EnPrueba::a_json() const {
  nlohmann::ordered_json pares = nlohmann::ordered_json::array();
  for (const auto& [n, v] : datos) pares.push_back({n, v});
  nlohmann::ordered_json j;
  j["clave"] = clave;
  j["nombre"] = nombre;
  j["permitida"] = permitida;
  j["datos"] = std::move(pares);
  j["reservaria"] = o_nulo(reservaria);
  j["duracion"] = o_nulo(duracion);
  j["pedido"] = o_nulo(pedido);
  j["enlace"] = o_nulo(enlace);
  j["oportunidad"] = o_nulo(oportunidad);
  j["interes"] = interes ? *interes : nlohmann::ordered_json(nullptr);
  return j;
}

std::vector<EnPrueba> en_prueba(tl_db::DbOwner& db, std::string_view agente_id, const std::vector<Pedido>& pedidos) {
  std::vector<EnPrueba> lista;
  for (const auto& p : pedidos) {
    const auto d = definicion(p.clave);
    // Unknown skills are left out, so this list can be shorter than `pedidos`, unlike the one from
    // ejecutar_en.
    if (!d) continue;
    EnPrueba e;
    e.clave = p.clave;
    e.nombre = d->nombre;
    const auto leidas = db.select("SELECT enabled FROM dulvo_agente_habilidades WHERE agente_id = ? AND clave = ?",
                                  json::array({agente_id, p.clave}));
    // A failed read, a missing row or a null switch all count as not permitted; the entry is still
    // listed.
    e.permitida = leidas && !leidas->empty() && filas::entero_si(leidas->front().value("enabled", json())) == 1;
    if (!e.permitida) rechazar(p.clave, "apagada (prueba)");
    for (const auto& c : p.datos) {
      // "permiso" stays visible for "seguimiento" because a_json has no key of its own for it.
      if (p.clave == "seguimiento" || !es_de_la_accion(p.clave, c.first)) e.datos.push_back(c);
    }
    if (p.clave == "crm") {
      if (auto i = interes_en_prueba(db, p.datos)) {
        e.oportunidad = std::move(i->oportunidad);
        // The opportunity is shown even when the skill is off; the interest needs it on.
        if (e.permitida) e.interes = std::move(i->interes);
      }
    }
    // A list of one keeps the search within this request; for skills other than "ecommerce" it
    // finds nothing.
    e.pedido = ecommerce::pedido_confirmado({p});
    if (e.permitida && e.pedido) e.enlace = ecommerce::enlace_vigente(db, agente_id);
    lista.push_back(std::move(e));
  }
  return lista;
}

}  // namespace habilidades
