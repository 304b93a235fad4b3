// The linked store in the maker's cloud, as the store flow sees it: who the signed-in account is, and authenticated
// calls to the store part of the cloud API. Every call goes out with the current token of the account the owner
// verified, and its answer counts only if the account is still the same one afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_puente.h"
#include "store/tl_db.h"

namespace tienda {

class Servicio {
 public:
  virtual ~Servicio() = default;
  // The verified account's remote id. "sin_cuenta_tirsa" means there is no verified account (no store, not an error).
  virtual std::expected<std::string, std::string> cuenta() = 0;
  // `metodo` "GET" or "POST"; `ruta` under "/dulvo/v1/store". The answer's JSON object, or for a refused checkout
  // step {code, ok: false, options}.
  virtual std::expected<nlohmann::json, std::string> llamar(std::string_view metodo, std::string_view ruta,
                                                            const std::optional<nlohmann::json>& cuerpo) = 0;
};

// Stateless: built for each use over the shared store handle, which must outlive it. Any thread.
class TirsaNube final : public Servicio {
 public:
  TirsaNube(std::string base, tl_db::DbOwner& db) : base_(std::move(base)), db_(db) {}
  // The client aimed at the maker's cloud API.
  static TirsaNube nueva(tl_db::DbOwner& db);

  std::expected<std::string, std::string> cuenta() override;
  std::expected<nlohmann::json, std::string> llamar(std::string_view metodo, std::string_view ruta,
                                                    const std::optional<nlohmann::json>& cuerpo) override;

 private:
  std::string base_;
  tl_db::DbOwner& db_;
};

// The JSON payload of a token's second dot-separated part, read as URL-safe Base64 without padding; nothing for a
// token without a ".", a padded or otherwise bad encoding, or a payload that is not JSON.
std::optional<nlohmann::json> carga_del_token(std::string_view token);

// The store context of one reply turn. Owned by the caller of the reply path and handed by reference to every store
// step of the turn; not shared between threads.
struct Turno {
  std::string proveedor;         // "local" selects the program's own cart provider
  std::string moneda;            // the store's currency
  std::string contexto;          // the turn's store text for the prompt
  std::string fuente;            // the turn's store data, a source of the review
  std::string texto_compra;      // status text of the latest purchase
  std::string referencia;        // summary reference of the latest purchase
  std::string conversation_ref;  // the store's reference of the conversation (36 characters)
  std::string conversacion_id;   // cloud-inbox conversations begin with "nube:"
  std::string agente_id;
  std::string turno_id;
  std::string cuenta_ref;          // the verified cloud account's remote id, else empty
  nlohmann::json compra;           // verified state of the latest purchase; null when there is none
  bool conectada = false;          // a store is connected and verified for this turn
  bool precios_de_tienda = false;  // the agent's price source is the store
  bool sin_comprobar = false;      // the store check failed this turn
  bool compras_activas = false;    // the agent's ecommerce skill is on
  bool hechos_nuevos = false;      // the confirmation step changed the latest purchase's announceable facts
};

// Whether the value is exactly this text.
bool es_texto(const nlohmann::json& valor, std::string_view texto);
// The object's member, or null when the value is not an object or lacks it.
nlohmann::json miembro(const nlohmann::json& objeto, const char* clave);

// Containers deeper than this are never walked: JSON from the network or a model could otherwise run a recursive
// walk (or nlohmann's own copy and dump) out of stack. The cloud transport refuses deeper answers outright.
inline constexpr std::size_t PROFUNDIDAD_MAXIMA = json_puente::PROFUNDIDAD_MAXIMA;
// Whether no array or object of the value lies more than PROFUNDIDAD_MAXIMA levels down. Never recurses.
bool profundidad_aceptable(const nlohmann::json& valor);

// The purchase lock of one conversation of one store file. The caller locks the mutex for the whole of its store
// step; the lock is not re-entrant. An entry lives while a handle to its mutex does and is dropped by a later call.
// The only failure, "No se pudo preparar la compra", is the lock table failing to take a new entry (out of memory);
// a std::mutex cannot be left poisoned by a thread that failed while holding it. Any thread.
std::expected<std::shared_ptr<std::mutex>, std::string> candado_conversacion(const tl_db::DbOwner& db,
                                                                             std::string_view conversacion_id);
// How many conversations the lock table holds now (live or not yet pruned); for tests.
std::size_t entradas_de_candados();

// Nothing while the calling path still controls the conversation; else "La conversación cambió de control; se
// conservó la compra sin repetirla".
std::expected<void, std::string> vigente(const std::function<bool()>& vigente);

// One checkout step: POST "/dulvo/v1/store/checkout/<paso>" with the body; the client's outcome unchanged.
std::expected<nlohmann::json, std::string> checkout(Servicio& servicio, std::string_view paso,
                                                    const nlohmann::json& cuerpo);

struct Configuracion {
  bool precios_de_tienda = false;  // price_source is "store"
  bool compras_activas = false;    // the ecommerce skill is enabled
};
// The agent's store settings. Failures: "No se pudo leer la fuente de precios", "No se pudo comprobar la habilidad de
// compras".
std::expected<Configuracion, std::string> configuracion(tl_db::DbOwner& db, std::string_view agente_id);

// A stable 36-character reference of the bytes, shaped as a version-4 UUID (variant digit "a") from their SHA-256.
std::string referencia(std::string_view bytes);
// Whether the text has a reference's shape: 36 characters, "-" at 8, 13, 18 and 23, hex digits of either case else.
bool forma_de_referencia(std::string_view texto);
// The summary reference a purchase really has: `resultado`'s summary_ref when it is UUID-shaped, else the row's.
std::string referencia_real(const nlohmann::json& resultado, std::string_view summary_ref);

// The value without the program's bookkeeping members (names beginning with "_") and the tool's `indicaciones`, at
// every depth. A container nested deeper than PROFUNDIDAD_MAXIMA is cut off as null.
nlohmann::json datos_citables(const nlohmann::json& valor);
// One "name: currency price" line per readable price in the value, depth first, joined with line feeds.
std::string precios_legibles(const nlohmann::json& valor, const std::optional<std::string>& moneda);

// The rows after `orden` of the turn's conversation, oldest first, at most 32 (JSON objects with id, content,
// direction, automatic, message_type, orden). Failure: "No se pudo comprobar la tanda humana de la compra".
std::expected<std::vector<nlohmann::json>, std::string> mensajes_desde(tl_db::DbOwner& db, const Turno& turno,
                                                                       std::int64_t orden);

// Whether a row of the batch is anything but a customer's text or an automatic text asking to confirm `resumen`; an
// empty batch is not interrupted.
bool tanda_interrumpida(const std::vector<nlohmann::json>& filas, std::string_view resumen);

// The texts of the messages that did not go out from the business, in order ("" for a content that is not text).
std::vector<std::string> textos_del_cliente(const std::vector<nlohmann::json>& mensajes);

}  // namespace tienda
