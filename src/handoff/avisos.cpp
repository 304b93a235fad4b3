/*
 * Turns an agent's notice settings into WhatsApp messages and e-mails by two separate routes. The
 * WhatsApp route runs on the caller's transaction: it finds or makes the notice conversation,
 * checks the outbox for the same key, then writes the message and its outbox entry together. The
 * e-mail route is split in time: plan_de_correo reads the settings in the transaction, and
 * despachar_correo later prepares the envelope, picks the recipients and hands the sending to a
 * pool thread. A counter under one mutex tracks the e-mail jobs, and both esperar_correos and the
 * exit handler wait on it.
 */
#include "src/handoff/avisos.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/correo/desenlace.h"
#include "src/correo/entrega.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/pool.h"
#include "src/salida/outbox.h"

namespace handoff {

namespace {

using nlohmann::json;

// Invalid JSON or another shape than an array reads as no list.
json lista_de(const std::optional<std::string>& texto) {
  if (!texto) return json::array();
  // With exceptions turned off, bad JSON yields a discarded value, which is not an array and so
  // falls into the empty list below.
  json valor = json::parse(*texto, nullptr, false);
  return valor.is_array() ? valor : json::array();
}

std::expected<std::string, std::string> id_con(std::string_view prefijo, std::string_view error) {
  // The generator's failure is replaced by the caller's message, which says what could not be
  // created.
  auto id = dedup::identificador_con(prefijo);
  if (!id) return std::unexpected(std::string(error));
  return std::move(*id);
}

std::expected<std::string, std::string> leer_id(tl_db::Conexion& tx, std::string_view sql, const json& params,
                                                std::string_view prefijo, std::string_view vacio) {
  // A failed query is reported with `prefijo` and the store's error; a missing row or a blank id
  // is reported with `vacio`. Callers therefore never receive an empty id as a success.
  auto r = tl_db::select_on(tx, sql, params);
  if (!r) return std::unexpected(std::string(prefijo) + r.error());
  const std::string id = r->empty() ? std::string() : filas::texto_de(r->front(), "id");
  if (id.empty()) return std::unexpected(std::string(vacio));
  return id;
}

// The notice conversation of a business number and the agent: the contact and the conversation, made once.
std::expected<std::string, std::string> hilo_de_aviso(tl_db::Conexion& tx, std::string_view agente_id,
                                                      std::string_view numero, std::string_view titulo,
                                                      std::string_view ahora) {
  const std::string jid = std::string(numero) + std::string(SUFIJO_WHATSAPP);
  auto ct = id_con("ct_", "sin azar del sistema: el contacto del aviso no se crea");
  if (!ct) return std::unexpected(ct.error());
  // Inserting first and reading afterwards covers both cases with one path. When the contact
  // exists, the insert does nothing, the new "ct_" id is dropped and the row keeps its name and
  // other fields.
  auto contacto = tl_db::exec_on(tx,
                                 "INSERT INTO dulvo_contactos (id, canal, jid, name, phone, whatsapp, is_primary,\n"
                                 "position, created_at, updated_at) VALUES (?, 'whatsapp', ?, ?, ?, ?, 0, 0, ?, ?)\n"
                                 "ON CONFLICT (canal, jid) DO NOTHING",
                                 json::array({*ct, jid, titulo, numero, numero, ahora, ahora}));
  if (!contacto) return std::unexpected("contacto del aviso: " + contacto.error());
  auto contacto_id =
      leer_id(tx, "SELECT id FROM dulvo_contactos WHERE canal = 'whatsapp' AND jid = ?", json::array({jid}),
              "contacto del aviso (lectura): ", "el contacto del aviso no quedó creado");
  if (!contacto_id) return contacto_id;

  // The conversation must use the contact id that was read, not the one just generated, which may
  // never have been stored. Contacts are unique per number but conversations per contact and
  // agent, so two agents notifying one number share the contact and have a conversation each. A
  // conversation the number already had with this agent is reused with its status unchanged.
  auto cv = id_con("cv_", "sin azar del sistema: el hilo del aviso no se crea");
  if (!cv) return std::unexpected(cv.error());
  auto hilo = tl_db::exec_on(tx,
                             "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, automatic,\n"
                             "seen, last_interaction_at, created_at, updated_at)\n"
                             "VALUES (?, ?, ?, 'whatsapp', 'aviso', 0, 1, ?, ?, ?)\n"
                             "ON CONFLICT (contacto_id, agente_id) DO NOTHING",
                             json::array({*cv, *contacto_id, agente_id, ahora, ahora, ahora}));
  if (!hilo) return std::unexpected("hilo del aviso: " + hilo.error());
  return leer_id(tx, "SELECT id FROM dulvo_conversaciones WHERE contacto_id = ? AND agente_id = ?",
                 json::array({*contacto_id, agente_id}),
                 "hilo del aviso (lectura): ", "el hilo del aviso no quedó creado");
}

// The e-mail jobs in flight, so that a caller can wait for them to end. Never destroyed, as the pool below: a job may
// still end while the process quits.
struct EnVuelo {
  std::mutex mutex;
  std::condition_variable fin;
  // Jobs queued or running, guarded by `mutex`; `fin` is signalled when it returns to zero.
  std::size_t trabajos = 0;
};
EnVuelo& en_vuelo() {
  static auto* const e = new EnVuelo();
  return *e;
}

// Our own small pool: the SMTP exchange of a notice holds a thread for up to 45 s per recipient, and two hand-overs'
// e-mails may leave at once; more would only queue on the same server. It is never destroyed: its destructor waits
// for every queued job, and quitting must not wait for e-mails; what is not sent by then is not sent.
pool::Pool& pool_de_correo() {
  static auto* const p = new pool::Pool("tl-pase-correo", 2, std::chrono::seconds(30));
  return *p;
}

// How long quitting waits for the notices it cuts short to end, before the process's exit frees what they use.
constexpr std::chrono::seconds ESPERA_AL_SALIR{3};

// Made at the first notice, after the libraries its delivery uses, so that it goes before them when the process
// exits: the deliveries in flight are cut and the queued ones fail at once, instead of holding the quit for up to
// 45 s per recipient; what is not sent by then is not sent.
struct AlSalir {
  ~AlSalir() {
    // The cut comes before the wait, so that running deliveries can end within it, and before the
    // lock, which each job needs to count itself out. The wait ends early once no job is left.
    correo::cortar_entregas();
    std::unique_lock lk(en_vuelo().mutex);
    (void)en_vuelo().fin.wait_for(lk, ESPERA_AL_SALIR, [] { return en_vuelo().trabajos == 0; });
  }
};

// Only picks the log level in despachar_correo: these three codes are logged as information,
// others as a warning. The e-mail stays unsent either way.
bool sin_salir_es_info(correo::Codigo codigo) {
  return codigo == correo::Codigo::sinContrasena || codigo == correo::Codigo::otraCuenta ||
         codigo == correo::Codigo::sinConfigurar;
}

}  // namespace

std::vector<std::string> numeros_de(const std::optional<std::string>& texto) {
  std::vector<std::string> numeros;
  for (const json& e : lista_de(texto)) {
    // Entries that are not strings are skipped, so a number written without quotes in the JSON
    // list is ignored.
    if (!e.is_string()) continue;
    std::string digitos;
    for (char c : e.get_ref<const std::string&>()) {
      if (c >= '0' && c <= '9') digitos.push_back(c);
    }
    // Duplicates are looked for after the stripping, so "+12 34" and "12-34" give a single 1234.
    // An entry without digits is dropped, and the order of first appearance is kept.
    if (!digitos.empty() && std::ranges::find(numeros, digitos) == numeros.end()) numeros.push_back(digitos);
  }
  return numeros;
}

std::vector<std::string> correos_de(const std::optional<std::string>& texto) {
  std::vector<std::string> correos;
  for (const json& e : lista_de(texto)) {
    if (!e.is_string()) continue;
    // Trimming and lower-casing come before the check and the search, so one address typed in two
    // cases is kept once.
    std::string direccion = utf8::minusculas(utf8::recortar(e.get_ref<const std::string&>()));
    if (correo::parece_correo(direccion) && std::ranges::find(correos, direccion) == correos.end()) {
      correos.push_back(std::move(direccion));
    }
  }
  return correos;
}

std::expected<bool, std::string> encolar_aviso_numero(tl_db::Conexion& tx, std::string_view agente_id,
                                                      std::string_view numero, std::string_view texto,
                                                      std::string_view clave, std::string_view titulo,
                                                      std::string_view ahora) {
  auto hilo = hilo_de_aviso(tx, agente_id, numero, titulo, ahora);
  if (!hilo) return std::unexpected(hilo.error());

  // The key includes the conversation, so one `clave` shared by several numbers gives a separate
  // key for each. The lookup finds an earlier notice only if the outbox stores its key in this
  // same form.
  const std::string llave = salida::clave_intento(salida::PROVEEDOR, *hilo, clave);
  auto previo = tl_db::select_on(tx, "SELECT 1 AS hay FROM dulvo_outbox WHERE agente_id = ? AND idempotency_key = ?",
                                 json::array({agente_id, llave}));
  if (!previo) return std::unexpected("aviso previo: " + previo.error());
  // Nothing has been added to the conversation yet, so a repeated call leaves no second message
  // behind.
  if (!previo->empty()) return false;

  auto mensaje_id = id_con("msg_", "sin azar del sistema: el aviso no se encola");
  if (!mensaje_id) return std::unexpected(mensaje_id.error());
  // The position is read on the same transaction as the insert that uses it, so several notices
  // queued in one transaction see each other's messages.
  auto orden = salida::orden_siguiente_en(tx, *hilo);
  if (!orden) return std::unexpected("orden del aviso: " + orden.error());
  auto mensaje =
      tl_db::exec_on(tx,
                     "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, automatic,\n"
                     "message_type, content, orden, created_at, updated_at)\n"
                     "VALUES (?, ?, ?, 'outbound', 'pending', 0, 'text', ?, ?, ?, ?)",
                     json::array({*mensaje_id, *hilo, agente_id, texto, *orden, ahora, ahora}));
  if (!mensaje) return std::unexpected("mensaje del aviso: " + mensaje.error());

  // The message row is written first because the outbox entry refers to it by id. A failure here
  // leaves that row in the transaction, so the caller has to roll back.
  auto encolado = salida::encolar_en(tx, agente_id, *hilo, *mensaje_id, clave, ahora);
  if (!encolado) return std::unexpected(encolado.error());

  auto bump = tl_db::exec_on(tx,
                             "UPDATE dulvo_conversaciones SET last_interaction_at = ?, updated_at = ?\n"
                             "WHERE id = ? AND agente_id = ?",
                             json::array({ahora, ahora, *hilo, agente_id}));
  if (!bump) return std::unexpected("bump del hilo de avisos: " + bump.error());
  return true;
}

std::expected<std::optional<PlanDeCorreo>, std::string> plan_de_correo(tl_db::Conexion& tx,
                                                                       std::string_view agente_id) {
  auto config = tl_db::select_on(
      tx, "SELECT send_to_human_email, send_to_human_email_message FROM dulvo_agente_config WHERE agente_id = ?",
      json::array({agente_id}));
  if (!config) return std::unexpected("config del aviso por correo: " + config.error());
  if (config->empty()) return std::nullopt;
  const json& fila = config->front();
  PlanDeCorreo plan;
  plan.mensaje = utf8::recortar(filas::texto_de(fila, "send_to_human_email_message"));
  // A blank text switches the e-mail notice off. A text without any valid address still gives a
  // plan, with `destinos` empty, and repartir then turns to the fallback address.
  if (plan.mensaje.empty()) return std::nullopt;
  const auto it = fila.find("send_to_human_email");
  const std::optional<std::string> lista =
      it != fila.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  plan.destinos = correos_de(lista);
  // Counts each non-blank string, including invalid and repeated ones. One address written twice,
  // one invalid entry and one blank give 3 configured and 1 recipient.
  for (const json& e : lista_de(lista)) {
    if (e.is_string() && !utf8::recortar(e.get_ref<const std::string&>()).empty()) ++plan.configurados;
  }
  return plan;
}

Reparto repartir(const PlanDeCorreo& plan, std::string_view respaldo) {
  Reparto r;
  if (!plan.destinos.empty()) {
    // Only the first 10 addresses in configured order are used; the fallback is never added to a
    // list that has a valid one.
    const std::size_t n = std::min(plan.destinos.size(), TECHO_CORREOS);
    r.destinos.assign(plan.destinos.begin(), plan.destinos.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    r.destinos = {std::string(respaldo)};
    r.al_respaldo = true;
  }
  // The sizes are unsigned, so each subtraction is guarded against wrapping. With 14 configured
  // and 12 valid, 10 are used, 2 count as discarded and 2 as cut off. Repeated addresses also
  // count as discarded.
  r.descartados = plan.configurados > plan.destinos.size() ? plan.configurados - plan.destinos.size() : 0;
  r.recortados = plan.destinos.size() > TECHO_CORREOS ? plan.destinos.size() - TECHO_CORREOS : 0;
  return r;
}

void avisar_por_correo(std::vector<std::string> destinos, correo::Sobre sobre, std::string mensaje) {
  for (const std::string& destino : destinos) {
    auto enviado = correo::enviar_aviso(sobre, destino, ASUNTO_CORREO, mensaje);
    if (enviado) {
      bitacora::evento(bitacora::Nivel::Info, "handoff_correo_entregado");
    } else {
      // The log line carries the error code only, not the recipient's address.
      bitacora::evento(bitacora::Nivel::Aviso, "handoff_correo_fallo",
                       {{"codigo", bitacora::Texto{std::string(correo::nombre(enviado.error().codigo))}}});
    }
  }
}

void despachar_correo(tl_db::DbOwner& db, Abierto& abierto, std::optional<PlanDeCorreo> plan) {
  if (!plan) return;
  // Prepared here because it needs the database; the job owns all it uses and touches neither `db`
  // nor `abierto`, which may be gone by the time it runs.
  auto sobre = correo::preparar_aviso(db);
  if (!sobre) {
    const correo::Codigo codigo = sobre.error().codigo;
    bitacora::evento(sin_salir_es_info(codigo) ? bitacora::Nivel::Info : bitacora::Nivel::Aviso,
                     "handoff_correo_sin_salir", {{"codigo", bitacora::Texto{std::string(correo::nombre(codigo))}}});
    abierto.destinos_correo = 0;
    return;
  }
  Reparto reparto = repartir(*plan, sobre->config.avisoA);
  if (reparto.descartados > 0) {
    bitacora::evento(bitacora::Nivel::Aviso, "handoff_correo_destinos_invalidos",
                     {{"configurados", bitacora::Entero{static_cast<std::int64_t>(plan->configurados)}},
                      {"descartados", bitacora::Entero{static_cast<std::int64_t>(reparto.descartados)}},
                      {"al_respaldo", bitacora::Logico{reparto.al_respaldo}}});
  }
  if (reparto.recortados > 0) {
    bitacora::evento(bitacora::Nivel::Aviso, "handoff_correo_destinos_recortados",
                     {{"recortados", bitacora::Entero{static_cast<std::int64_t>(reparto.recortados)}},
                      {"techo", bitacora::Entero{static_cast<std::int64_t>(TECHO_CORREOS)}}});
  }
  // Taken before the list is moved into the job. It is the number of recipients handed over, not
  // of e-mails delivered.
  abierto.destinos_correo = reparto.destinos.size();
  // Constructed the first time control gets here, so a process that never sends a notice does not
  // wait at exit.
  static AlSalir al_salir;
  {
    // Counted before the job is queued: a fast job could otherwise lower the count from zero,
    // wrapping it, and a waiter could see zero while a job is pending.
    std::lock_guard lk(en_vuelo().mutex);
    ++en_vuelo().trabajos;
  }
  // The lambda is mutable so that its captures can be moved on, and noexcept, so an exception
  // leaving it would end the process.
  pool_de_correo().lanzar([destinos = std::move(reparto.destinos), envoltorio = std::move(*sobre),
                           mensaje = std::move(plan->mensaje)]() mutable noexcept {
    // Catching everything also ensures that the count below is lowered after a failed job;
    // otherwise esperar_correos would block for good.
    try {
      avisar_por_correo(std::move(destinos), std::move(envoltorio), std::move(mensaje));
    } catch (...) {
      bitacora::evento(bitacora::Nivel::Aviso, "handoff_correo_fallo", {{"codigo", bitacora::Texto{"excepcion"}}});
    }
    // The lock is taken only after the sending, so the two pool threads do not hold each other up.
    std::lock_guard lk(en_vuelo().mutex);
    if (--en_vuelo().trabajos == 0) en_vuelo().fin.notify_all();
  });
}

void esperar_correos() {
  std::unique_lock lk(en_vuelo().mutex);
  // There is no time limit, unlike the wait at exit, and jobs added meanwhile prolong it.
  en_vuelo().fin.wait(lk, [] { return en_vuelo().trabajos == 0; });
}

}  // namespace handoff
