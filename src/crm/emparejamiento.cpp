/*
 * Carries a pairing with the CRM from the first code to approval, refusal, expiry or cancellation,
 * and later undoes it. Starting puts a new key in the in-memory slot and marks the row as waiting;
 * repeated steps look for a greeting that opens with that key; the owner's approval then moves the
 * key to the key store and the row to "emparejado". An earlier pairing's key and fingerprint stay
 * untouched until approval, which is what lets an abandoned attempt fall back to it. The owner's
 * operations hold RONDA throughout, and the slot's lock is released before any store transaction.
 */
#include "src/crm/emparejamiento.h"

#include <sys/stat.h>

#include <openssl/crypto.h>

#include <array>
#include <mutex>
#include <utility>

#include "base/hex.h"
#include "src/canal/dedup.h"
#include "src/nucleo/bitacora.h"

namespace crm_local {

namespace {

using nlohmann::json;

// A symbolic link, a folder or a path that cannot be examined does not count as a file.
bool es_archivo(const std::filesystem::path& ruta) {
  struct stat st {};
  return ::lstat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void aviso(std::string_view evento, std::string motivo) {
  bitacora::evento(bitacora::Nivel::Aviso, evento, {{"motivo", bitacora::Texto{std::move(motivo)}}});
}

std::optional<Pendiente> sacar_pendiente() {
  std::lock_guard bloqueo(PENDIENTE.candado);
  // `exchange` leaves the slot truly empty; merely moving from the optional would leave it engaged
  // with a moved-from pairing.
  return std::exchange(PENDIENTE.pendiente, std::nullopt);
}

void devolver_pendiente(Pendiente p) {
  std::lock_guard bloqueo(PENDIENTE.candado);
  PENDIENTE.pendiente = std::move(p);
}

// The state a pairing that did not end in approval falls back to: paired only while an earlier pairing's key and
// fingerprint are still there. Reads the key inside the caller's transaction.
std::expected<void, std::string> volver_atras_en(tl_db::Conexion& conn, Guardallaves& llavero, EstadoEnlace& e,
                                                 std::string_view ahora) {
  auto llave = llavero.leer();
  if (!llave) return std::unexpected(llave.error());
  e.estado = llave->has_value() && !e.huella.empty() ? "emparejado" : "sin_emparejar";
  return guardar_estado_en(conn, e, ahora);
}

// The row as the link leaves it once closed: no pairing, but the nonce counter and the language kept.
std::expected<void, std::string> cerrar_fila(tl_db::DbOwner& db, std::string_view ahora) {
  return dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<void, std::string> {
    auto e = estado_en(conn);
    if (!e) return std::unexpected(e.error());
    e->estado = "sin_emparejar";
    e->huella.clear();
    e->seq_salida = 0;
    e->seq_entrada = 0;
    e->emparejado_at.reset();
    if (auto g = guardar_estado_en(conn, *e, ahora); !g) return g;
    // The numbering has just gone back to 0, so messages sent under the old one return to waiting
    // in the same transaction; neither change is stored without the other.
    return volver_a_esperar(conn);
  });
}

}  // namespace

std::expected<Vista, std::string> empezar_emparejamiento(tl_db::DbOwner& db, const enlace::Buzon& buzon,
                                                         std::string_view ahora) {
  std::lock_guard ronda(RONDA);
  auto azar = enlace::azar_hex(32);
  if (!azar) return std::unexpected(azar.error());
  std::array<std::uint8_t, 32> bytes{};
  hex::decodificar_en(*azar, bytes);
  // The hexadecimal text is wiped as soon as it is decoded. The raw bytes are still needed below,
  // so a guard object wipes them on whichever return is taken.
  OPENSSL_cleanse(azar->data(), azar->size());
  struct Borrar {
    std::array<std::uint8_t, 32>& b;
    ~Borrar() { OPENSSL_cleanse(b.data(), b.size()); }
  } borrar{bytes};

  if (auto p = buzon.preparar(); !p) return std::unexpected(p.error());
  // Old greetings are cleared before the new key is put in place: one left behind would not open
  // with it, and `paso_de_emparejamiento` would count it as a wrong code.
  buzon.limpiar_saludos();
  // Key and code come from the same bytes, so they always belong together. An attempt already in
  // the slot is replaced, and its waiting time starts again.
  devolver_pendiente(Pendiente{enlace::Codigo::llave_hex(bytes), enlace::Secreto(enlace::Codigo::texto(bytes)),
                               std::nullopt, ahora_monotono()});
  auto guardado = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<void, std::string> {
    auto e = estado_en(conn);
    if (!e) return std::unexpected(e.error());
    // Only the state changes. The fingerprint of an earlier pairing stays in the row because
    // `volver_atras_en` needs it to return to "emparejado".
    e->estado = "esperando_codigo";
    return guardar_estado_en(conn, *e, ahora);
  });
  if (!guardado) return std::unexpected(guardado.error());
  return vista(db, buzon);
}

std::expected<Hallazgos, std::string> paso_de_emparejamiento(tl_db::DbOwner& db, const enlace::Buzon& buzon,
                                                             Guardallaves& llavero, std::string_view ahora) {
  Hallazgos h;
  // Takes the slot's lock but not RONDA, and keeps it while reading the mailbox because `p` below
  // refers into the slot.
  std::unique_lock bloqueo(PENDIENTE.candado);
  // The elapsed time is cut down to whole seconds before comparing, so with a limit of N seconds
  // the pairing still stands at N.9 and expires at N+1.
  const bool vencido =
      PENDIENTE.pendiente &&
      std::chrono::duration_cast<std::chrono::seconds>(ahora_monotono() - PENDIENTE.pendiente->creado).count() >
          ESPERA_DEL_EMPAREJAMIENTO;
  if (!PENDIENTE.pendiente || vencido) {
    // `cancelar_dentro` locks the same mutex to empty the slot and then opens a transaction, so
    // the lock has to be released first or this thread would block on itself.
    bloqueo.unlock();
    h.estado_cambio = true;
    if (auto c = cancelar_dentro(db, buzon, llavero, ahora); !c) return std::unexpected(c.error());
    return h;
  }
  Pendiente& p = *PENDIENTE.pendiente;
  // When the greeting's file is gone the saved copy is dropped, which frees the place for another
  // greeting in the loop below.
  if (p.saludo && !es_archivo(p.saludo->ruta)) {
    p.saludo.reset();
    h.estado_cambio = true;
  }
  std::vector<std::filesystem::path> fallidos;
  bool abrio = false;
  for (auto& s : buzon.saludos(p.llave.texto())) {
    if (auto* a = std::get_if<enlace::Saludo::Abierto>(&s)) {
      // The first greeting that opens is kept and later ones do not replace it. `abrio` is set
      // even when one was already saved, since it records that the code is right.
      if (!abrio && !p.saludo) {
        p.saludo = SaludoGuardado{a->ruta, std::move(a->cuerpo)};
        h.saludo_llego = true;
      }
      abrio = true;
    } else {
      fallidos.push_back(std::get<enlace::Saludo::Ilegible>(s).ruta);
    }
  }
  // A wrong code is reported only if nothing opened: with one readable and one unreadable greeting
  // there is no notice. The mark is written before the files are deleted, so if it fails they are
  // still there for the next step to find.
  if (!abrio && !fallidos.empty()) {
    if (auto m = buzon.marcar_codigo_equivocado(); !m) return std::unexpected(m.error());
    for (const auto& f : fallidos) buzon.borrar(f);
    aviso("enlace_crm_codigo_equivocado", "hola que no abre");
  }
  return h;
}

std::expected<Vista, std::string> aprobar(tl_db::DbOwner& db, const enlace::Buzon& buzon, Guardallaves& llavero,
                                          bool aceptar, std::string_view ahora) {
  std::lock_guard ronda(RONDA);
  // The pairing leaves the slot, so the key is used below without holding its lock. The two
  // greeting checks put it back, which lets the owner decide again later.
  auto p = sacar_pendiente();
  if (!p) return std::unexpected("sin_emparejamiento_pendiente");
  if (!p->saludo) {
    devolver_pendiente(std::move(*p));
    return std::unexpected("tirsa_crm_no_saludo");
  }
  if (!es_archivo(p->saludo->ruta)) {
    p->saludo.reset();
    devolver_pendiente(std::move(*p));
    return std::unexpected("tirsa_crm_retiro_el_saludo");
  }
  // The number is stored before anything is written to the mailbox, so an answer that fails
  // afterwards cannot lead to the same number being used again.
  auto nonce = reservar_nonce(db, ahora);
  if (!nonce) return std::unexpected(nonce.error());
  const auto contador = static_cast<std::uint64_t>(*nonce);

  if (!aceptar) {
    // The CRM gets no answer when it cannot be written; the link falls back all the same.
    (void)buzon.responder_saludo(p->llave.texto(), false, json::object(), contador);
    buzon.limpiar_saludos();
    auto r = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<void, std::string> {
      auto e = estado_en(conn);
      if (!e) return std::unexpected(e.error());
      // Refusing a new pairing does not end an older one: if its key and fingerprint remain, the
      // row returns to "emparejado".
      return volver_atras_en(conn, llavero, *e, ahora);
    });
    if (!r) return std::unexpected(r.error());
    return vista(db, buzon);
  }

  // The key of a pairing that still works is put back if this approval does not complete.
  auto anterior = llavero.leer();
  if (!anterior) return std::unexpected(anterior.error());
  // Without an earlier key, restoring means deleting the new one. Failures here are ignored
  // because the caller is already returning the error that caused the restore.
  const auto restaurar = [&] {
    if (anterior->has_value()) (void)llavero.guardar((*anterior)->texto());
    else (void)llavero.borrar();
  };
  // The key is stored before the CRM is told of the approval, so an accepted CRM never holds a key
  // that this side failed to keep.
  if (auto g = llavero.guardar(p->llave.texto()); !g) return std::unexpected(g.error());
  if (auto r = buzon.responder_saludo(p->llave.texto(), true, json{{"app", "tirsa-dulvo"}}, contador); !r) {
    restaurar();
    return std::unexpected(r.error());
  }
  buzon.limpiar_saludos();
  auto r = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<void, std::string> {
    auto e = estado_en(conn);
    if (!e) return std::unexpected(e.error());
    e->estado = "emparejado";
    e->huella = enlace::huella(p->llave.texto());
    e->seq_salida = 0;
    e->seq_entrada = 0;
    // The row normally holds the reserved number already; taking the larger value ensures the
    // counter does not go backwards, whereas the two sequences do restart at 0.
    e->nonce = std::max(e->nonce, *nonce);
    e->emparejado_at = std::string(ahora);
    if (auto g = guardar_estado_en(conn, *e, ahora); !g) return g;
    return volver_a_esperar(conn);
  });
  if (!r) {
    restaurar();
    return std::unexpected(r.error());
  }
  return vista(db, buzon);
}

// Does not lock RONDA, because `cancelar_emparejamiento` and `desemparejar` call it while holding
// that non-recursive mutex.
std::expected<void, std::string> cancelar_dentro(tl_db::DbOwner& db, const enlace::Buzon& buzon, Guardallaves& llavero,
                                                 std::string_view ahora) {
  const auto p = sacar_pendiente();
  buzon.limpiar_saludos();
  // Without a pairing in memory only the presence of greetings that could not be removed counts, so any key serves.
  const bool avisar = p.has_value() || !buzon.saludos(std::string(64, '0')).empty();
  if (avisar) {
    // A notice that cannot be written is only logged; the row must still leave the waiting state
    // below.
    if (auto m = buzon.marcar_emparejamiento_cancelado(); !m) aviso("enlace_crm_cancelacion_no_avisada", m.error());
  }
  return dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<void, std::string> {
    auto e = estado_en(conn);
    if (!e) return std::unexpected(e.error());
    // A row in any other state is left as it is, so cancelling does not undo a pairing that was
    // already approved.
    if (e->estado != "esperando_codigo") return {};
    return volver_atras_en(conn, llavero, *e, ahora);
  });
}

std::expected<Vista, std::string> cancelar_emparejamiento(tl_db::DbOwner& db, const enlace::Buzon& buzon,
                                                          Guardallaves& llavero, std::string_view ahora) {
  std::lock_guard ronda(RONDA);
  if (auto c = cancelar_dentro(db, buzon, llavero, ahora); !c) return std::unexpected(c.error());
  return vista(db, buzon);
}

std::expected<Vista, std::string> desemparejar(tl_db::DbOwner& db, const enlace::Buzon& buzon, Guardallaves& llavero,
                                               std::string_view ahora) {
  std::lock_guard ronda(RONDA);
  auto fila = dedup::en_transaccion(db, [](tl_db::Conexion& conn) { return estado_en(conn); });
  if (!fila) return std::unexpected(fila.error());
  // While a code is awaited, this only cancels the attempt; an earlier pairing that still has its
  // key and fingerprint comes back and needs a second call to be undone.
  if (fila->estado == "esperando_codigo") {
    if (auto c = cancelar_dentro(db, buzon, llavero, ahora); !c) return std::unexpected(c.error());
    return vista(db, buzon);
  }
  auto llave = llavero.leer();
  if (!llave) return std::unexpected(llave.error());
  if (llave->has_value()) {
    std::int64_t seq = 0, nonce = 0;
    auto r = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<void, std::string> {
      auto e = estado_en(conn);
      if (!e) return std::unexpected(e.error());
      // A repeated unpairing reuses its number under a new nonce.
      if (e->estado != "revocando") e->seq_salida += 1;
      // From sequence 4 and nonce 9 the first try stores 5 and 10; if the deposit fails, the next
      // try sends 5 again with nonce 11.
      e->nonce += 1;
      e->estado = "revocando";
      seq = e->seq_salida;
      nonce = e->nonce;
      return guardar_estado_en(conn, *e, ahora);
    });
    if (!r) return std::unexpected(r.error());
    const enlace::Mensaje aviso_crm{static_cast<std::uint64_t>(seq), "desemparejado", json::object(),
                                    std::string(ahora)};
    // If the notice cannot be deposited, the key and the "revocando" state are kept and the view
    // is returned instead of an error. Calling again retries the notice.
    if (auto d = buzon.depositar((*llave)->texto(), aviso_crm, static_cast<std::uint64_t>(nonce)); !d) {
      aviso("enlace_crm_revocacion_pendiente", d.error());
      return vista(db, buzon);
    }
    llave->reset();
  }
  // The key goes before the row is closed. If closing then fails, the next call finds no key,
  // skips the notice and goes straight to closing the row.
  if (auto b = llavero.borrar(); !b) return std::unexpected(b.error());
  buzon.limpiar_saludos();
  if (auto c = cerrar_fila(db, ahora); !c) return std::unexpected(c.error());
  return vista(db, buzon);
}

// Closes the link from this side alone: no notice is deposited for the CRM, and RONDA is not taken
// here. If the key cannot be deleted, the row and the greetings stay as they were.
std::expected<void, std::string> cerrar_enlace(tl_db::DbOwner& db, const enlace::Buzon& buzon, Guardallaves& llavero,
                                               std::string_view ahora) {
  if (auto b = llavero.borrar(); !b) return b;
  buzon.limpiar_saludos();
  return cerrar_fila(db, ahora);
}

}  // namespace crm_local
