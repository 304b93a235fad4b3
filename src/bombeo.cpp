#include "src/bombeo.h"

#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/bitacora.h"
#include "src/epoca.h"
#include "src/inbound.h"

namespace bombeo {

using nlohmann::json;

namespace {

std::expected<bool, std::string> disponible(tl_db::DbOwner& db, const std::string& agente_id) {
  auto filas = db.select("SELECT id FROM dulvo_agentes WHERE id = ? AND is_active = 1 AND deleted_at IS NULL",
                         json::array({agente_id}));
  if (!filas) return std::unexpected("agente: " + filas.error());
  return filas->size() == 1;
}

// The takeover of an owner that is no longer available. The boundary 0 closes the owner's epoch at the confirmed
// watermark (or at a later end of an earlier epoch): every event the drains confirmed stays with the previous owner,
// and whatever the journal still holds goes to the new one.
std::expected<std::optional<std::string>, std::string> relevar_ausente(tl_db::DbOwner& db) {
  auto hora = db.select("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now') AS t", json::array());
  if (!hora) return std::unexpected("relevo: " + hora.error());
  if (hora->empty() || !(*hora)[0]["t"].is_string()) return std::unexpected("relevo: la base no dio la hora");
  auto relevo = epoca::aplicar_relevo(db, 0, (*hora)[0]["t"].get<std::string>());
  if (!relevo) return std::unexpected(std::move(relevo.error()));
  if (!*relevo) return std::nullopt;
  bitacora::evento(bitacora::Nivel::Aviso, "canal_relevo_sin_dueno",
                   {{"anterior", bitacora::Texto{(*relevo)->first}}, {"nuevo", bitacora::Texto{(*relevo)->second}}});
  return (*relevo)->second;
}

}  // namespace

std::expected<std::string, std::string> dueno_del_canal(tl_db::DbOwner& db) {
  auto filas = db.select("SELECT agente_id FROM dulvo_canal", json::array());
  if (!filas) {
    if (filas.error().find("no such table") != std::string::npos) return std::unexpected("sin esquema todavía");
    return std::unexpected("vínculo: " + filas.error());
  }
  std::vector<std::string> agentes;
  for (const json& f : *filas) {
    if (const auto it = f.find("agente_id"); it != f.end() && it->is_string()) agentes.push_back(it->get<std::string>());
  }
  if (agentes.empty()) return std::unexpected("sin canal vinculado");
  if (agentes.size() > 1) {
    return std::unexpected("vínculo de canal ambiguo: " + std::to_string(agentes.size()) + " filas");
  }
  const std::string& dueno = agentes.front();
  auto vivo = disponible(db, dueno);
  if (!vivo) return std::unexpected(std::move(vivo.error()));
  if (*vivo) return dueno;

  auto nuevo = relevar_ausente(db);
  if (!nuevo) return std::unexpected(std::move(nuevo.error()));
  if (*nuevo) return std::move(**nuevo);
  return std::unexpected("el agente vinculado no está disponible: " + dueno);
}

std::expected<std::optional<std::string>, std::string> numero_propio_guardado(tl_db::DbOwner& db) {
  auto filas = db.select("SELECT numero_propio FROM dulvo_canal", json::array());
  if (!filas) {
    const std::string& e = filas.error();
    if (e.find("no such table") != std::string::npos || e.find("no such column") != std::string::npos) {
      return std::nullopt;
    }
    return std::unexpected("número propio: " + e);
  }
  if (filas->empty()) return std::nullopt;
  const auto it = filas->front().find("numero_propio");
  if (it == filas->front().end() || !it->is_string()) return std::nullopt;
  std::string numero = inbound::recortar(it->get_ref<const std::string&>());
  if (numero.empty()) return std::nullopt;
  return numero;
}

bool recordar_numero_propio(tl_db::DbOwner& db, const std::string& numero) {
  auto guardado = numero_propio_guardado(db);
  if (!guardado || *guardado == numero) return false;
  auto r = db.execute("UPDATE dulvo_canal SET numero_propio = ?", json::array({numero}));
  if (!r || r->rowsAffected < 1) return false;
  bitacora::evento(bitacora::Nivel::Info, "numero_propio_aprendido",
                   {{"largo", bitacora::Entero{static_cast<std::int64_t>(numero.size())}}});
  return true;
}

void Contado::actualizado(const aviso::Novedad& novedad) {
  avisos_.fetch_add(1);
  ventana_.actualizado(novedad);
}

void Contado::nuevo(const aviso::Novedad& novedad) {
  avisos_.fetch_add(1);
  ventana_.nuevo(novedad);
}

using bitacora::Entero;
using bitacora::Nivel;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

std::mutex armado_mutex;
std::atomic<Bombeo*> estado_global{nullptr};

const char* const SIN_TRANSPORTE = "no hay transporte en este proceso";

Json nulo_o(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json nulo_o(const std::optional<bool>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Bombeo* BOMBEO() { return estado_global.load(); }

Bombeo& armar(std::unique_ptr<canal::Canal> canal) {
  std::lock_guard bloqueo(armado_mutex);
  if (Bombeo* b = estado_global.load()) return *b;
  // Never dropped: the exit path and the interface may use it until the process ends.
  auto* nuevo = new Bombeo(std::move(canal));
  estado_global.store(nuevo);
  return *nuevo;
}

std::optional<fs::path> sidecar_junto_a(const fs::path& dir_ejecutable) {
  return canal::primero_existente(dir_ejecutable, {"../Resources/sidecar/canal.mjs", "../../sidecar/canal.mjs"});
}

std::optional<fs::path> sidecar_absoluto() {
  const auto dir = canal::dir_del_ejecutable();
  return dir ? sidecar_junto_a(*dir) : std::nullopt;
}

void parar() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return;
  std::lock_guard bloqueo(b->canal().ciclo());
  b->canal().parar_con_sin_ciclo();
}

std::expected<void, std::string> Bombeo::arrancar_canal() {
  if (canal_->vivo()) return {};
  std::lock_guard bloqueo(canal_->ciclo());
  auto r = canal_->arrancar_sin_ciclo();
  if (!r) return std::unexpected("canal: " + canal::depurar(r.error()));
  sesion_pedida.store(false);
  return {};
}

bool Bombeo::recuperar_canal_bloqueado(bool tenia, std::uint32_t pid, EstadoRecuperacion& rec) {
  const auto r = canal_->reiniciar_si_es(tenia ? std::optional(pid) : std::nullopt, true);
  if (r.tipo != canal::Reinicio::Tipo::Listo) return false;
  if (!r.reiniciado) return true;
  rec.pid = r.datos->pid;
  rec.cuando = std::chrono::steady_clock::now();
  sesion_pedida.store(true);
  if (canal_->sesion_guardada()) (void)canal_->contra_el_hijo(canal::pedir_vinculacion);
  const auto total = recuperaciones.fetch_add(1) + 1;
  bitacora::evento(Nivel::Aviso, "canal_recuperado",
                   {{"pid_anterior", Entero{tenia ? pid : 0}},
                    {"pid_nuevo", Entero{r.datos->pid}},
                    {"recuperaciones", Entero{static_cast<std::int64_t>(total)}}});
  return true;
}

bool Bombeo::recuperar_canal() {
  const auto vivo = canal_->vivo();
  const bool tenia = vivo.has_value();
  const std::uint32_t pid = vivo ? vivo->pid : 0;
  std::lock_guard bloqueo(recuperacion_mutex);
  const bool el_ultimo = recuperacion.pid ? (tenia && *recuperacion.pid == pid) : !tenia;
  if (el_ultimo && recuperacion.cuando &&
      std::chrono::steady_clock::now() - *recuperacion.cuando < std::chrono::seconds(1)) {
    return true;
  }
  return recuperar_canal_bloqueado(tenia, pid, recuperacion);
}

std::optional<bool> Bombeo::recibiendo() const {
  std::lock_guard bloqueo(estado_mutex_);
  if (estado_.empty()) return std::nullopt;
  return estado_.starts_with("bombeando|");
}

std::optional<bool> Bombeo::credencial_muerta() const {
  std::lock_guard bloqueo(clase_mutex_);
  if (!clase_sesion_) return std::nullopt;
  return *clase_sesion_ == "reemplazado" || *clase_sesion_ == "auth";
}

void Bombeo::anotar_estado(std::string texto) {
  std::lock_guard bloqueo(estado_mutex_);
  estado_ = std::move(texto);
}

void Bombeo::anotar_clase_sesion(std::optional<std::string> clase) {
  std::lock_guard bloqueo(clase_mutex_);
  clase_sesion_ = std::move(clase);
}

Json qr_como_json(const canal::EstadoQr& e) {
  using T = canal::EstadoQr::Tipo;
  switch (e.tipo) {
    case T::Vigente: {
      Json modulos = Json::array();
      for (bool m : e.matriz->modulos) modulos.push_back(m);
      return {{"estado", "vigente"}, {"lado", e.matriz->lado}, {"modulos", std::move(modulos)},
              {"venceEnMs", e.vence_en_ms}, {"n", e.n}};
    }
    case T::Expirado: return {{"estado", "expirado"}, {"n", e.n}};
    case T::Vinculado: return {{"estado", "vinculado"}};
    case T::Ninguno: return {{"estado", "ninguno"}, {"motivo", e.motivo ? Json(*e.motivo) : Json(nullptr)}};
    case T::NoConecta: return {{"estado", "no_conecta"}};
    case T::Desconocido: return {{"estado", "desconocido"}};
    case T::SinCanal: return {{"estado", "sin_canal"}};
    case T::CodigoPedido: return {{"estado", "codigo_pedido"}};
    case T::Codigo: return {{"estado", "codigo"}, {"codigo", e.codigo}};
    case T::CodigoFallo: return {{"estado", "codigo_fallo"}, {"motivo", e.codigo}};
  }
  return {{"estado", "desconocido"}};
}

namespace {

Json ninguno() { return {{"estado", "ninguno"}, {"motivo", nullptr}}; }
Json sin_transporte() { return {{"ok", false}, {"motivo", SIN_TRANSPORTE}}; }

}  // namespace

Json dulvo_canal_qr() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return ninguno();
  return qr_como_json(b->canal().contra_el_hijo(canal::consultar_qr));
}

Json dulvo_canal_vincular() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return ninguno();
  (void)b->arrancar_canal();
  return qr_como_json(b->canal().contra_el_hijo(canal::pedir_vinculacion));
}

Json dulvo_canal_pedir_codigo(const std::string& numero) {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return sin_transporte();
  const auto limpio = canal::numero_para_codigo(numero);
  if (!limpio) return {{"ok", false}, {"motivo", "numero_invalido"}};
  (void)b->arrancar_canal();
  const auto r = b->canal().pedir_codigo(*limpio);
  if (r) return {{"ok", true}};
  const std::string codigo = r.error().find("numero_invalido") != std::string::npos ? "numero_invalido"
                             : r.error().find("ya_vinculado") != std::string::npos  ? "ya_vinculado"
                                                                                     : "sin_canal";
  bitacora::evento(Nivel::Aviso, "canal_pedir_codigo_fallo", {{"motivo", bitacora::Texto{codigo}}});
  return {{"ok", false}, {"motivo", codigo}};
}

Json dulvo_canal_cancelar_vinculacion() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return sin_transporte();
  const auto r = b->canal().cancelar_vinculacion();
  if (r) return {{"ok", true}, {"sesionEnDisco", b->canal().sesion_guardada()}};
  bitacora::evento(Nivel::Aviso, "canal_cancelar_vinculacion_fallo", {{"motivo", bitacora::Texto{r.error()}}});
  return {{"ok", false}, {"motivo", r.error()}, {"sesionEnDisco", b->canal().sesion_guardada()}};
}

Json dulvo_canal_desvincular() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return sin_transporte();
  const auto r = b->canal().desvincular();
  if (r) {
    return {{"ok", true},
            {"logout", canal::texto_de(r->logout)},
            {"borrados", r->borrados},
            {"errores", r->errores},
            {"restantes", r->restantes},
            {"reaparecidos", r->reaparecidos},
            {"sesionEnDisco", r->sesion_en_disco}};
  }
  if (r.error().tipo == canal::ErrorDesvinculacion::Tipo::HijoVivo) {
    return {{"ok", false},
            {"motivo", "el canal no respondió y no se pudo detener (pid " + std::to_string(r.error().pid) +
                           "): la sesión NO se borró"},
            {"canalVivo", true}};
  }
  return {{"ok", false}, {"motivo", r.error().texto}, {"canalVivo", false}};
}

Json dulvo_canal_perfil_propio() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return nullptr;
  const auto p = b->canal().perfil_propio();
  if (!p) return nullptr;
  return {{"numero", p->numero}, {"nombre", nulo_o(p->nombre)}, {"foto", nulo_o(p->foto)}};
}

Json dulvo_canal_foto_perfil(const std::string& jid) {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return nullptr;
  return nulo_o(b->canal().foto_perfil(jid));
}

Json dulvo_canal_recuperar() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return {{"ok", false}};
  return {{"ok", b->recuperar_canal()}};
}

Json dulvo_transporte_estado() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) {
    return {{"vinculado", nullptr}, {"sesionGuardada", nullptr}, {"recibiendo", nullptr},
            {"mensajesPropios", nullptr}, {"credencialMuerta", nullptr}};
  }
  const bool guardada = b->canal().sesion_guardada();
  const auto qr = b->canal().contra_el_hijo(canal::consultar_qr);
  using T = canal::EstadoQr::Tipo;
  Json vinculado = false;
  if (qr.tipo == T::Vinculado) {
    vinculado = true;
  } else if (qr.tipo == T::Desconocido) {
    vinculado = nullptr;
  } else if (qr.tipo == T::Ninguno || qr.tipo == T::SinCanal) {
    // Without a running child nothing can say whether a stored session still works: unknown, not "unlinked".
    vinculado = b->canal().vivo() ? Json(false) : guardada ? Json(nullptr) : Json(false);
  }
  return {{"vinculado", std::move(vinculado)},
          {"sesionGuardada", guardada},
          {"recibiendo", nulo_o(b->recibiendo())},
          {"mensajesPropios", b->mensajes_propios.load()},
          {"credencialMuerta", nulo_o(b->credencial_muerta())}};
}

}  // namespace bombeo
