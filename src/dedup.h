// Inbox de-duplication and the program's units of work on the store.
#pragma once

#include <type_traits>

#include "store/tl_db.h"

namespace dedup {

// Runs the work in one store transaction as the calling thread (DbOwner::with_conn under the thread's own holder),
// inside the thread's open transaction when it holds one. The work answers std::expected<T, std::string>.
template <class F>
std::invoke_result_t<F&, tl_db::Conexion&> en_transaccion(tl_db::DbOwner& owner, F&& trabajo) {
  return owner.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, std::forward<F>(trabajo));
}

}  // namespace dedup
