// The linked store in the maker's cloud, as the store flow sees it: who the signed-in account is, and authenticated
// calls to the store part of the cloud API. Every call goes out with the current token of the account the owner
// verified, and its answer counts only if the account is still the same one afterwards.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

}  // namespace tienda
