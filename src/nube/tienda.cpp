/*
 * Carries the store flow's requests to the cloud and prepares the data around them. A checkout
 * step goes through checkout to the service's llamar, which calls cuenta before and after the
 * request to tie it to one account, and returns a JSON object or an error string. The helpers
 * beside that path hand out one mutex per database and conversation, derive and check references,
 * strip private keys and render prices from answers, and read recent messages to tell whether the
 * customer's batch was interrupted. The map of locks lives as long as the process, behind its own
 * mutex.
 */
#include "src/nube/tienda.h"

#include <map>
#include <utility>

#include "base/base64.h"
#include "base/hex.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/nube/origenes.h"
#include "src/nube/tienda_confirmacion.h"
#include "src/nube/tirsa_sesion.h"
#include "src/nube/transporte.h"

namespace tienda {

namespace {

using json = nlohmann::json;

// The value at the pointer, or null when the body has none there (whatever its shape).
json en(const json& cuerpo, const char* puntero) {
  const json::json_pointer p(puntero);
  return cuerpo.contains(p) ? cuerpo.at(p) : json();
}

}  // namespace

std::optional<json> carga_del_token(std::string_view token) {
  const auto punto = token.find('.');
  if (punto == std::string_view::npos) return std::nullopt;
  auto carga = token.substr(punto + 1);
  // Without a second dot, find gives npos and the whole rest is taken as the payload.
  carga = carga.substr(0, carga.find('.'));
  // One character left over after groups of four carries 6 bits, less than a byte, so no valid
  // base64 has that length.
  if (carga.size() % 4 == 1) return std::nullopt;
  std::string estandar;
  for (char c : carga) {
    if (c == '-') {
      estandar += '+';
    } else if (c == '_') {
      estandar += '/';
    } else if (c == '+' || c == '/' || c == '=') {
      return std::nullopt;  // only the URL-safe alphabet, and no padding
    } else {
      estandar += c;
    }
  }
  // Restores the padding that the token's form leaves out: 10 characters get two '=', 11 get one,
  // and 8 get none thanks to the outer % 4.
  estandar.append((4 - estandar.size() % 4) % 4, '=');
  const auto bytes = base64::decodificar(estandar);
  if (!bytes) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value, tested next.
  auto r = json::parse(*bytes, nullptr, false);
  if (r.is_discarded()) return std::nullopt;
  return r;
}

TirsaNube TirsaNube::nueva(tl_db::DbOwner& db) { return TirsaNube(nube::origenes().api, db); }

// Returns the remote id of the verified local account, but only when the stored session's token
// names the same id in "sub". It uses the database alone and sends no request, so llamar can
// afford to call it twice. Missing rows give the short codes sin_cuenta_tirsa and
// sin_sesion_tirsa; the other failures give a sentence.
std::expected<std::string, std::string> TirsaNube::cuenta() {
  const auto cuentas =
      db_.select("SELECT remoto_id FROM dulvo_cuenta WHERE id='local' AND verificado_en IS NOT NULL", json::array());
  if (!cuentas) return std::unexpected("No se pudo comprobar la cuenta de Tirsa");
  if (cuentas->empty()) return std::unexpected("sin_cuenta_tirsa");
  const json& remoto = cuentas->front().value("remoto_id", json());
  if (!remoto.is_string() || remoto.get_ref<const std::string&>().empty()) {
    return std::unexpected("sin_cuenta_tirsa");
  }
  const auto sesiones = db_.select("SELECT access_token FROM dulvo_sesion WHERE id='local'", json::array());
  if (!sesiones) return std::unexpected("No se pudo comprobar la sesión de Tirsa");
  if (sesiones->empty()) return std::unexpected("sin_sesion_tirsa");
  const json& token = sesiones->front().value("access_token", json());
  if (!token.is_string()) return std::unexpected("La sesión de Tirsa no tiene identidad");
  const auto carga = carga_del_token(token.get_ref<const std::string&>());
  if (!carga) return std::unexpected("No se pudo comprobar la identidad local de la sesión");
  // contains has to come before the [] access: on a const json, operator[] with a missing key is
  // undefined behaviour. As remoto is known to be a string, a "sub" of another type never equals
  // it.
  if (!carga->is_object() || !carga->contains("sub") || (*carga)["sub"] != remoto) {
    return std::unexpected("La sesión y la cuenta de Tirsa no corresponden a la misma persona");
  }
  return remoto.get<std::string>();
}

std::expected<json, std::string> TirsaNube::llamar(std::string_view metodo, std::string_view ruta,
                                                   const std::optional<json>& cuerpo) {
  // The route must stay under the store's prefix: ".." could climb out of it, and a line break
  // could split the request.
  if (!ruta.starts_with("/dulvo/v1/store") || ruta.find("..") != std::string_view::npos ||
      ruta.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected("Consulta de tienda inválida");
  }
  const auto antes = cuenta();
  if (!antes) return std::unexpected(antes.error());
  const auto token = tirsa_sesion.token(db_);
  if (!token) return std::unexpected(token.error());
  auto r = nube::http(base_, ruta, metodo, {{"Authorization", "Bearer " + *token}}, cuerpo);
  if (!r) return std::unexpected(r.error());
  if (r->estado == 401) {
    const auto nuevo = tirsa_sesion.token_tras_401(db_, *token);
    if (!nuevo) return std::unexpected(nuevo.error());
    // Only a GET is sent again: a repeated POST could place a checkout step twice.
    if (metodo == "GET") {
      r = nube::http(base_, ruta, metodo, {{"Authorization", "Bearer " + *nuevo}}, std::nullopt);
      if (!r) return std::unexpected(r.error());
    }
  }
  // The account may change while the request blocks, so it is read again and an answer obtained
  // for another account is dropped. For a POST this error does not mean that nothing happened in
  // the cloud.
  const auto despues = cuenta();
  if (!despues) return std::unexpected(despues.error());
  if (*despues != *antes) return std::unexpected("La cuenta de Tirsa cambió durante la consulta");
  if (r->estado >= 200 && r->estado <= 299) {
    if (!r->cuerpo.is_object()) return std::unexpected("Tirsa no confirmó los datos de la tienda");
    return std::move(r->cuerpo);
  }
  const int e = r->estado;
  // A refused checkout step is returned as a value, not as an error, so callers must look at "ok".
  // A 409 without a code in its detail gives code "purchase_needs_review", ok false and options
  // null. The same 409 on another store route ends in the general error below.
  if (ruta.find("/checkout/") != std::string_view::npos && (e == 403 || e == 404 || e == 409 || e == 422)) {
    json codigo = en(r->cuerpo, "/detail/code");
    if (!codigo.is_string() || codigo.get_ref<const std::string&>().empty()) codigo = "purchase_needs_review";
    return json{{"code", std::move(codigo)}, {"ok", false}, {"options", en(r->cuerpo, "/detail/options")}};
  }
  if (e == 401) return std::unexpected("La sesión de Tirsa venció");
  return std::unexpected("No se pudo comprobar la tienda o la compra en Tirsa");
}

}  // namespace tienda

namespace tienda {

namespace {

using json = nlohmann::json;

// Keys that datos_citables leaves out and that the price search does not enter.
bool privada(const std::string& clave) { return (!clave.empty() && clave[0] == '_') || clave == "indicaciones"; }

}  // namespace

bool es_texto(const json& v, std::string_view t) { return v.is_string() && v.get_ref<const std::string&>() == t; }

// json::value throws on anything but an object, hence the test; a missing key gives null too.
json miembro(const json& objeto, const char* clave) {
  return objeto.is_object() ? objeto.value(clave, json()) : json();
}

// Walks the tree with its own stack instead of recursion, so a deeply nested value cannot exhaust
// the call stack. The root is level 0, and only arrays and objects count: with a limit of 2, [[1]]
// passes because the 1 at level 2 is a scalar, while [[[]]] fails at its third array.
bool profundidad_aceptable(const json& valor) {
  std::vector<std::pair<const json*, std::size_t>> pendientes{{&valor, 0}};
  while (!pendientes.empty()) {
    const auto [v, nivel] = pendientes.back();
    pendientes.pop_back();
    if (!v->is_structured()) continue;
    if (nivel >= PROFUNDIDAD_MAXIMA) return false;
    for (const json& hijo : *v) pendientes.emplace_back(&hijo, nivel + 1);
  }
  return true;
}

namespace {

// Keyed by database path and conversation id, so equal ids in two databases do not block each
// other. The weak pointers let a mutex die with its last user.
struct Candados {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::weak_ptr<std::mutex>> mapa;
};
Candados& candados() {
  static Candados c;
  return c;
}

}  // namespace

// Returns the mutex unlocked; the caller locks it and keeps the shared_ptr for as long as it is
// locked. Lookup and creation happen under the map's own mutex, so two threads asking for the same
// conversation at once get the same one.
std::expected<std::shared_ptr<std::mutex>, std::string> candado_conversacion(const tl_db::DbOwner& db,
                                                                             std::string_view conversacion_id) {
  Candados& c = candados();
  const std::lock_guard guarda(c.mutex);
  try {
    // Expired entries are cleared on each call, which keeps the map from growing with every
    // conversation ever seen.
    std::erase_if(c.mapa, [](const auto& entrada) { return entrada.second.expired(); });
    auto& debil = c.mapa[{db.ruta().string(), std::string(conversacion_id)}];
    if (auto vivo = debil.lock()) return vivo;
    auto nuevo = std::make_shared<std::mutex>();
    debil = nuevo;
    return nuevo;
  } catch (const std::exception&) {
    return std::unexpected("No se pudo preparar la compra");
  }
}

// Counts expired entries as well, until the next candado_conversacion removes them.
std::size_t entradas_de_candados() {
  Candados& c = candados();
  const std::lock_guard guarda(c.mutex);
  return c.mapa.size();
}

// Inside the body the name means the parameter, which hides the function, so this calls the
// callback and does not recurse.
std::expected<void, std::string> vigente(const std::function<bool()>& vigente) {
  if (vigente()) return {};
  return std::unexpected("La conversación cambió de control; se conservó la compra sin repetirla");
}

std::expected<json, std::string> checkout(Servicio& servicio, std::string_view paso, const json& cuerpo) {
  return servicio.llamar("POST", "/dulvo/v1/store/checkout/" + std::string(paso), cuerpo);
}

// Both settings demand an exact value: the text "store" for prices and the integer 1 for
// purchases. Without a configuration row the store's prices are off; without a skill row
// compras_activas keeps its initial value.
std::expected<Configuracion, std::string> configuracion(tl_db::DbOwner& db, std::string_view agente_id) {
  Configuracion c;
  const auto fuente = db.select("SELECT price_source FROM dulvo_agente_config WHERE agente_id=?",
                                json::array({std::string(agente_id)}));
  if (!fuente) return std::unexpected("No se pudo leer la fuente de precios");
  c.precios_de_tienda = !fuente->empty() && es_texto(fuente->front().value("price_source", json()), "store");
  const auto habilidad =
      db.select("SELECT enabled FROM dulvo_agente_habilidades WHERE agente_id=? AND clave='ecommerce'",
                json::array({std::string(agente_id)}));
  if (!habilidad) return std::unexpected("No se pudo comprobar la habilidad de compras");
  if (!habilidad->empty()) {
    const json& e = habilidad->front().value("enabled", json());
    c.compras_activas = e.is_number_integer() && e.get<std::int64_t>() == 1;
  }
  return c;
}

// Shapes a SHA-256 into a version 4 UUID, so the same bytes give the same reference each time. Hex
// digits 12 and 16 are skipped and replaced by the fixed '4' and 'a': a hash starting
// 0123456789abcdef0123456789abcdef becomes 01234567-89ab-4def-a123-456789abcdef.
std::string referencia(std::string_view bytes) {
  const std::string h = hex::sha256(bytes);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-a" + h.substr(17, 3) + "-" +
         h.substr(20, 12);
}

// Tests only the shape, 32 hex digits and 4 hyphens, so a UUID of any version passes.
bool forma_de_referencia(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool ok = (i == 8 || i == 13 || i == 18 || i == 23) ? t[i] == '-' : hex::digito(t[i]) >= 0;
    if (!ok) return false;
  }
  return true;
}

// Prefers the reference in the answer if it has the right shape; otherwise keeps the one the
// caller already had.
std::string referencia_real(const json& resultado, std::string_view summary_ref) {
  if (resultado.is_object()) {
    const json& r = resultado.value("summary_ref", json());
    if (r.is_string() && forma_de_referencia(r.get_ref<const std::string&>())) return r.get<std::string>();
  }
  return std::string(summary_ref);
}

namespace {

// Copies the value without its private keys at each level. An array or object at the depth limit
// becomes null, which bounds the recursion and keeps the other elements of an array in their
// positions.
json citables(const json& valor, std::size_t nivel) {
  if (!valor.is_structured()) return valor;
  if (nivel >= PROFUNDIDAD_MAXIMA) return nullptr;
  if (valor.is_array()) {
    json r = json::array();
    for (const json& e : valor) r.push_back(citables(e, nivel + 1));
    return r;
  }
  json r = json::object();
  for (const auto& [clave, v] : valor.items()) {
    if (!privada(clave)) r[clave] = citables(v, nivel + 1);
  }
  return r;
}

// Accepts letters and the five signs, in at most 12 bytes, not characters: "US$" passes, while a
// digit or a space fails. An empty text passes, as the loop never runs. siguiente moves i forward
// itself, so the loop has no increment.
bool moneda_legible(std::string_view moneda) {
  if (moneda.size() > 12) return false;
  for (std::size_t i = 0; i < moneda.size();) {
    const char32_t cp = utf8::siguiente(moneda, i);
    if (cp == U'$' || cp == U'₡' || cp == U'€' || cp == U'£' || cp == U'¥') continue;
    if (cp == 0xFFFD || !unicode::es_alfabetico(cp)) return false;
  }
  return true;
}

// Numbers are judged by their JSON text, so 12.5 gives "12.5", while -5 fails on its sign and
// 1e+30 on its letter. A text is kept exactly as written, separators included.
std::optional<std::string> precio_legible(const json& v) {
  std::string t;
  if (v.is_number()) {
    t = v.dump();
  } else if (v.is_string()) {
    t = v.get<std::string>();
  } else {
    return std::nullopt;
  }
  if (t.empty() || t.size() > 30) return std::nullopt;
  for (const char c : t) {
    if (!((c >= '0' && c <= '9') || c == ' ' || c == ',' || c == '.')) return std::nullopt;
  }
  return t;
}

// Each object passes its currency down to whatever it contains:
// {"currency":"USD","items":[{"name":"Taza","price":12.5}]} gives "Taza: USD 12.5". An object's
// own lines come before those of its children.
void lineas_de_precios(const json& valor, const std::optional<std::string>& heredada, std::size_t nivel,
                       std::vector<std::string>& lineas) {
  if (!valor.is_structured() || nivel >= PROFUNDIDAD_MAXIMA) return;
  if (valor.is_array()) {
    for (const json& e : valor) lineas_de_precios(e, heredada, nivel + 1, lineas);
    return;
  }
  std::optional<std::string> moneda = heredada;
  // An object's own currency replaces the inherited one even when it is not legible. The prices
  // under it are then left out instead of being shown in the outer currency.
  if (const auto c = valor.find("currency"); c != valor.end() && c->is_string()) moneda = c->get<std::string>();
  if (moneda && moneda_legible(*moneda)) {
    const json& nombre = valor.value("name", json());
    const std::string n = nombre.is_string() ? nombre.get<std::string>() : "";
    for (const char* clave : {"price", "web_price"}) {
      const auto p = valor.find(clave);
      if (p == valor.end()) continue;
      if (const auto t = precio_legible(*p)) lineas.push_back(n + ": " + *moneda + " " + *t);
    }
  }
  for (const auto& [clave, v] : valor.items()) {
    if (!privada(clave)) lineas_de_precios(v, moneda, nivel + 1, lineas);
  }
}

}  // namespace

json datos_citables(const json& valor) { return citables(valor, 0); }

std::string precios_legibles(const json& valor, const std::optional<std::string>& moneda) {
  std::vector<std::string> lineas;
  lineas_de_precios(valor, moneda, 0, lineas);
  std::string r;
  for (const auto& l : lineas) {
    if (!r.empty()) r += '\n';
    r += l;
  }
  return r;
}

// Cloud conversations are read from the store's own table and filtered by account as well; the
// rest come from the local message table. At most the 32 oldest messages after orden are returned,
// in ascending order.
std::expected<std::vector<json>, std::string> mensajes_desde(tl_db::DbOwner& db, const Turno& turno,
                                                             std::int64_t orden) {
  const bool nube = turno.conversacion_id.starts_with("nube:");
  const auto filas =
      nube ? db.select(
                 "SELECT id,content,direction,automatic,message_type,orden FROM dulvo_tienda_mensajes WHERE "
                 "conversacion_id=? AND cuenta_ref=? AND orden>? ORDER BY orden LIMIT 32",
                 json::array({turno.conversacion_id, turno.cuenta_ref, orden}))
           : db.select(
                 "SELECT id,content,direction,automatic,message_type,orden FROM dulvo_mensajes WHERE "
                 "conversacion_id=? AND orden>? ORDER BY orden LIMIT 32",
                 json::array({turno.conversacion_id, orden}));
  if (!filas) return std::unexpected("No se pudo comprobar la tanda humana de la compra");
  return *filas;
}

// Only two kinds of message leave the batch whole: a customer's text, and an automatic outgoing
// text that asks to confirm this very summary. Anything else interrupts it, including an image, a
// person's reply or a malformed row. An empty list is not an interruption.
bool tanda_interrumpida(const std::vector<json>& filas, std::string_view resumen) {
  for (const json& f : filas) {
    if (!f.is_object()) return true;
    const json& direccion = f.value("direction", json());
    const bool texto = es_texto(f.value("message_type", json()), "text");
    if (es_texto(direccion, "inbound") && texto) continue;
    const json& automatico = f.value("automatic", json());
    // The flag may arrive as a JSON boolean or as the database's integer 1; both count.
    const bool es_automatico = (automatico.is_boolean() && automatico.get<bool>()) ||
                               (automatico.is_number_integer() && automatico.get<std::int64_t>() == 1);
    const json& contenido = f.value("content", json());
    if (es_texto(direccion, "outbound") && es_automatico && texto &&
        confirmacion::pide_confirmar(contenido.is_string() ? contenido.get_ref<const std::string&>() : "", resumen)) {
      continue;
    }
    return true;
  }
  return false;
}

// Only rows marked outbound are dropped. A malformed row or one without text still adds an empty
// string, so the result has one entry for every other message, in the same order.
std::vector<std::string> textos_del_cliente(const std::vector<json>& mensajes) {
  std::vector<std::string> r;
  for (const json& m : mensajes) {
    if (m.is_object() && es_texto(m.value("direction", json()), "outbound")) continue;
    const json& contenido = m.is_object() ? m.value("content", json()) : json();
    r.push_back(contenido.is_string() ? contenido.get<std::string>() : "");
  }
  return r;
}

}  // namespace tienda
