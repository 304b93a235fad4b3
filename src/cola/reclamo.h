// Conversation claims in the store: only one writer composes a reply for a conversation at a time, and a claim left
// by an earlier process is cleared by the first sweep after start. Also the conversation's control state, which tells
// a turn whether the AI is still in charge under the control version it started with. The store arbitrates: the
// claim update succeeds for one caller only. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "store/tl_db.h"

namespace orden {

struct Reclamo {
  std::string conversacion_id;
  std::string dueno;
  std::string desde;
};

// Takes the claim for `dueno` at `desde`. Nothing when someone holds the conversation (this owner included).
// Failures: "claim: …", "claim (existencia): …", "claim sobre una conversación inexistente: <id>".
std::expected<std::optional<Reclamo>, std::string> reclamar(tl_db::DbOwner& db, const std::string& conversacion_id,
                                                            const std::string& dueno, const std::string& desde);
// Clears the claim only when `dueno` holds it: false when it did not. Failure: "liberar: …".
std::expected<bool, std::string> liberar(tl_db::DbOwner& db, const std::string& conversacion_id,
                                         const std::string& dueno);
// Clears every claim not held by `dueno` (claims without an owner too) and answers how many. Failure: "rescatar: …".
std::expected<std::uint64_t, std::string> rescatar(tl_db::DbOwner& db, const std::string& dueno);

// Gives a taken claim back when destroyed while armed; the release's failure is dropped. The holder disarms it
// before releasing explicitly. `db` must outlive it.
class Soltador {
 public:
  Soltador(tl_db::DbOwner& db, Reclamo reclamo) : db_(db), reclamo_(std::move(reclamo)) {}
  ~Soltador();
  Soltador(const Soltador&) = delete;
  Soltador& operator=(const Soltador&) = delete;
  void desarmar() { armado_ = false; }

 private:
  tl_db::DbOwner& db_;
  Reclamo reclamo_;
  bool armado_ = true;
};

struct Vigencia {
  bool automatic = false;          // only the integer 1 counts
  std::int64_t automatic_seq = 0;  // 0 when null or not an integer
  bool operator==(const Vigencia&) const = default;
};

// Failures: "vigencia de una conversación inexistente: <id>", "vigencia: …".
std::expected<Vigencia, std::string> vigencia(tl_db::DbOwner& db, const std::string& conversacion_id);
// Whether the conversation is automatic under the expected control version.
std::expected<bool, std::string> vigente(tl_db::DbOwner& db, const std::string& conversacion_id, std::int64_t version);

}  // namespace orden
