// Running the skill requests of a reply inside the transaction that settles it: each request's skill must be in the
// catalogue and on; its new data join the conversation's collected data, the customer's name, e-mail and numbers
// reach the contact's record where that is safe, and the skill's action runs (an opportunity, an order waiting for
// payment, the follow-up permission). One request's failure never touches the others, the reply or the transaction.
// Also the test bench's view of the requests, which runs nothing. Runs on the caller's thread; nothing shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/habilidades/pedido.h"
#include "store/tl_db.h"

namespace habilidades {

enum class Desenlace {
  Hecho,            // the skill's action did something
  Rechazado,        // the skill is off, or whether it is on could not be read
  FueraDeCatalogo,  // no such skill
  NadaQueHacer,     // no fields, or an action with nothing to record, or a skill without action
  Fallido,          // a step failed and was logged
};

struct Resultado {
  std::string clave;
  Desenlace desenlace;
  bool operator==(const Resultado&) const = default;
};

// `ahora` is the settlement's stored time text. Logs "habilidad_pedido_rechazado" for refusals and
// "habilidad_datos_no_guardados" for failed steps.
std::vector<Resultado> ejecutar_en(tl_db::Conexion& tx, std::string_view agente_id, std::string_view conversacion_id,
                                   std::string_view turno_id, const std::vector<Pedido>& pedidos,
                                   std::string_view ahora);

// The test bench's view of one request.
struct EnPrueba {
  std::string clave;
  std::string nombre;
  bool permitida = false;
  std::vector<std::pair<std::string, std::string>> datos;  // without the action's own fields
  std::optional<std::string> reservaria;                   // the booking a request would make: set by the bench
  std::optional<std::int64_t> duracion;                    // and its length
  std::optional<std::string> pedido;
  std::optional<std::string> enlace;
  std::optional<std::string> oportunidad;         // a CRM request's opportunity line, when it has a motive
  std::optional<nlohmann::ordered_json> interes;  // and its interest, only when the skill is on

  // Every key present, in declaration order; absent values are null.
  nlohmann::ordered_json a_json() const;
};

// The requests whose key is in the catalogue, as the test bench shows them. A skill that is off is logged as refused
// ("apagada (prueba)").
std::vector<EnPrueba> en_prueba(tl_db::DbOwner& db, std::string_view agente_id, const std::vector<Pedido>& pedidos);

}  // namespace habilidades
