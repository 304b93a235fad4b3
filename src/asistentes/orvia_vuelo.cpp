/*
 * Lets one question run at a time in the process and makes the running chat question cancellable.
 * The flag is swapped from 0 to 1 or refused at once; then a shared cancel flag is filed under the
 * request id. dulvo_orvia_preguntar holds both for as long as the question runs, while
 * dulvo_orvia_cancelar, called from another thread, finds the same cancel flag by id and sets it.
 */
#include "src/asistentes/orvia_vuelo.h"

#include <map>
#include <mutex>

namespace orvia {

std::atomic<int> ORVIA_EN_VUELO{0};

namespace {

// The running chat questions by request id. A failure while it is held (an allocation in the insert) leaves it
// unusable rather than half-changed.
struct EnCurso {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> preguntas;
  bool inservible = false;
};

EnCurso& ORVIA_EN_CURSO() {
  static EnCurso registro;
  return registro;
}

bool id_valido(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (const unsigned char c : id) {
    const bool ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ascii) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> permiso_de_vuelo() {
  int libre = 0;
  // The strong form matters: a weak exchange may fail spuriously and would refuse a question while
  // the flag is free.
  if (!ORVIA_EN_VUELO.compare_exchange_strong(libre, 1)) return std::unexpected(std::string("TL_ORVIA_OCUPADA"));
  return {};
}

std::expected<Vuelo, std::string> Vuelo::tomar() {
  if (auto p = permiso_de_vuelo(); !p) return std::unexpected(p.error());
  Vuelo v;
  v.tomado_ = true;
  // The return moves v, which clears its tomado_, so the local's destructor does not give the flag
  // back early.
  return v;
}

Vuelo::~Vuelo() {
  if (tomado_) ORVIA_EN_VUELO.fetch_sub(1);
}

Registro::~Registro() {
  // Must come before the lock: registrar destroys a moved-from Registro while it still holds this
  // non-recursive mutex, and locking again there would hang.
  if (!vivo_) return;
  auto& r = ORVIA_EN_CURSO();
  const std::lock_guard bloqueo(r.mutex);
  r.preguntas.erase(id_);
}

std::expected<Registro, std::string> registrar(const std::string& solicitud_id) {
  if (!id_valido(solicitud_id)) return std::unexpected(std::string("TL_ORVIA_SOLICITUD_INVALIDA"));
  auto bandera = std::make_shared<std::atomic<bool>>(false);
  auto& r = ORVIA_EN_CURSO();
  const std::lock_guard bloqueo(r.mutex);
  if (r.inservible) return std::unexpected(std::string("TL_ORVIA_REGISTRO_NO_DISPONIBLE"));
  try {
    r.preguntas.insert_or_assign(solicitud_id, bandera);
  } catch (...) {
    r.inservible = true;
    return std::unexpected(std::string("TL_ORVIA_REGISTRO_NO_DISPONIBLE"));
  }
  return Registro(solicitud_id, std::move(bandera));
}

bool dulvo_orvia_cancelar(const std::string& solicitud_id) {
  auto& r = ORVIA_EN_CURSO();
  const std::lock_guard bloqueo(r.mutex);
  if (r.inservible) return false;
  const auto it = r.preguntas.find(solicitud_id);
  if (it == r.preguntas.end()) return false;
  // True means the flag was set, not that the question has already stopped.
  it->second->store(true);
  return true;
}

std::expected<nlohmann::ordered_json, std::string> dulvo_orvia_preguntar(
    db::EstadoDb& estado, const std::string& agente_id, const std::string& pregunta,
    const std::vector<TurnoOrvia>& historial, const std::string& hoy, const std::string& zona,
    const std::optional<std::string>& accion_pedida, const std::string& solicitud_id) {
  auto db = db::owner(estado);
  if (!db) return std::unexpected(db.error());
  // Declared in this order so that the registration ends before the flag is given back, on every path.
  auto vuelo = Vuelo::tomar();
  if (!vuelo) return std::unexpected(vuelo.error());
  auto registro = registrar(solicitud_id);
  if (!registro) return std::unexpected(registro.error());
  // No registry lock is held during the question, so a cancel can get in.
  auto r = preguntar(**db, agente_id, pregunta, historial, hoy, zona, accion_pedida, registro->cancelacion());
  if (!r) return std::unexpected(r.error());
  return a_json(*r);
}

}  // namespace orvia
