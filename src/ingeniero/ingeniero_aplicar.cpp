/*
 * Replaces one text of an agent, either a configuration field or a whole document, and exports
 * documents as text files. Both writers follow the same path inside one transaction: read the
 * current value through DeLaConexion, compare it with what the caller expected, write, and hand
 * back the old value. A field goes to the configuration table, the agent table or, for the
 * greeting, both; a document goes to a new file that its row is then pointed at. The commands at
 * the end open the store, take one timestamp where a write needs it, and delegate.
 */
#include "src/ingeniero/ingeniero_aplicar.h"

#include <system_error>

#include "base/escritura.h"
#include "base/rutas.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/ingeniero/ingeniero_config.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/salida.h"

namespace ingeniero_aplicar {

namespace {

using nlohmann::json;

// The library's reads on the connection of an open transaction, so that the guard's reading and the write it guards
// see the same store.
class DeLaConexion final : public biblioteca::Fuente {
 public:
  explicit DeLaConexion(tl_db::Conexion& conn) : conn_(conn) {}
  std::expected<tl_db::Filas, std::string> filas(std::string_view sql, const json& params) override {
    return tl_db::select_on(conn_, sql, params);
  }

 private:
  // Borrowed: the connection must outlive this object, which is why it is created inside the
  // transaction's lambda.
  tl_db::Conexion& conn_;
};

std::unexpected<std::string> falla(std::string_view codigo) { return std::unexpected(std::string(codigo)); }
std::unexpected<std::string> no_se_guardo(std::string_view error) {
  return std::unexpected("TL_ING_NO_SE_GUARDO: " + std::string(error));
}

// The transaction's own opening and closing failures are store failures like any statement's.
template <class T>
std::expected<T, std::string> con_codigo(std::expected<T, std::string> r) {
  // These errors come from the transaction wrapper and carry no code yet, so "COMMIT: x" becomes
  // "TL_ING_NO_SE_GUARDO: COMMIT: x". Errors returned by the lambda pass through unchanged, which
  // avoids a second prefix.
  if (!r && (r.error().starts_with("BEGIN IMMEDIATE") || r.error().starts_with("COMMIT")))
    return no_se_guardo(r.error());
  return r;
}

// Without an expected value there is no guard and the write goes ahead. Both sides are trimmed, so
// an expected "Hola" matches a stored "Hola\n".
bool distinto_de(const std::optional<std::string>& esperado, std::string_view actual) {
  return esperado && utf8::recortar(*esperado) != utf8::recortar(actual);
}

// Inserts the agent's configuration row with this column, or updates the column of the row already there.
std::expected<void, std::string> upsert_config(tl_db::Conexion& c, std::string_view columna, std::string_view agente_id,
                                               std::string_view valor, std::string_view ahora) {
  // The column comes from the fixed catalogue, never from the request.
  const std::string col(columna);
  // A column name cannot be a bound parameter, so it is joined into the SQL, while the values stay
  // bound. ON CONFLICT needs a unique index on agente_id; the update then touches this column and
  // updated_at and leaves the row's other settings as they were.
  const std::string sql = "INSERT INTO dulvo_agente_config (agente_id, " + col +
                          ", updated_at) VALUES (?, ?, ?) ON CONFLICT (agente_id) DO UPDATE SET " + col +
                          " = excluded." + col + ", updated_at = excluded.updated_at";
  auto r = tl_db::exec_on(c, sql, json::array({agente_id, valor, ahora}));
  if (!r) return no_se_guardo(r.error());
  return {};
}

std::expected<void, std::string> actualizar_agente(tl_db::Conexion& c, std::string_view columna,
                                                   std::string_view agente_id, std::string_view valor,
                                                   std::string_view ahora) {
  const std::string sql = "UPDATE dulvo_agentes SET " + std::string(columna) + " = ?, updated_at = ? WHERE id = ?";
  auto r = tl_db::exec_on(c, sql, json::array({valor, ahora, agente_id}));
  if (!r) return no_se_guardo(r.error());
  // SQLite counts matched rows even when the value stays the same, so zero means that no agent has
  // this id.
  if (r->rowsAffected == 0) return falla("TL_ING_SIN_AGENTE");
  return {};
}

// The greeting lives in the configuration row, in the per-network instructions and in the agent
// row, and all three are written on the same connection. The upsert comes first, so the row that
// the next steps read and update exists. `viejo` must be the value from before the write, because
// cm_con_saludo uses it to recognise the places that still carry the old greeting.
std::expected<void, std::string> escribir_saludo(tl_db::Conexion& c, std::string_view agente_id, std::string_view viejo,
                                                 std::string_view despues, std::string_view ahora) {
  if (auto r = upsert_config(c, "greeting", agente_id, despues, ahora); !r) return r;
  auto filas = tl_db::select_on(c, "SELECT cm_instructions FROM dulvo_agente_config WHERE agente_id = ?",
                                json::array({agente_id}));
  if (filas) {
    std::string actual;
    if (!filas->empty()) {
      const auto it = filas->front().find("cm_instructions");
      if (it != filas->front().end() && it->is_string()) actual = it->get<std::string>();
    }
    // An empty or unreadable text, or one where no place changes, gives nothing, and the stored
    // instructions stay untouched.
    if (auto nuevo = cm_con_saludo(actual, viejo, despues)) {
      auto r = tl_db::exec_on(c, "UPDATE dulvo_agente_config SET cm_instructions = ? WHERE agente_id = ?",
                              json::array({*nuevo, agente_id}));
      if (!r) return no_se_guardo(r.error());
    }
  } else if (filas.error().find("no such column") == std::string::npos) {
    // A store without the cm_instructions column has no places to update, so that one error is
    // passed over; any other stops the change.
    return no_se_guardo(filas.error());
  }
  return actualizar_agente(c, "greeting", agente_id, despues, ahora);
}

// The 17 digits of a store time ("2026-12-16T07:00:00.000Z" → "20261216070000000").
std::string digitos(std::string_view ahora) {
  std::string d;
  for (char ch : ahora) {
    if (ch >= '0' && ch <= '9') d += ch;
  }
  return d;
}

}  // namespace

nlohmann::ordered_json a_json(const Aplicado& a) {
  nlohmann::ordered_json j;
  j["campo"] = a.campo;
  j["documento"] = a.documento;
  j["antes"] = a.antes;
  j["reindexando"] = a.reindexando;
  return j;
}

std::expected<Aplicado, std::string> aplicar_campo(tl_db::DbOwner& db, std::string_view agente_id,
                                                   std::string_view campo, std::string_view despues,
                                                   const std::optional<std::string>& esperado, std::string_view ahora) {
  const ingeniero::Campo* entrada = ingeniero::campo_de(campo);
  if (!entrada) return falla("TL_ING_CAMPO_DESCONOCIDO");
  // Counts Unicode characters, not bytes, and runs before the transaction so that an oversized
  // text never opens one.
  if (utf8::caracteres(despues) > TEXTO_MAX) return falla("TL_ING_TEXTO_ENORME");
  return con_codigo(dedup::en_transaccion(db, [&](tl_db::Conexion& c) -> std::expected<Aplicado, std::string> {
    DeLaConexion fuente(c);
    // Read on the transaction's own connection: with another one, a change could slip in between
    // this reading and the write below.
    auto config = ingeniero::leer_config(fuente, agente_id);
    if (!config) return std::unexpected(config.error());
    // A copy, needed twice later: as the old greeting for escribir_saludo, and moved into the
    // result as `antes` once the write is done.
    std::string actual = ingeniero::valor_de(*config, entrada->clave);
    if (distinto_de(esperado, actual)) return falla("TL_ING_CAMBIO_AJENO");
    std::expected<void, std::string> escrito;
    if (entrada->clave == "saludo") {
      escrito = escribir_saludo(c, agente_id, actual, despues, ahora);
    } else if (entrada->en_config) {
      escrito = upsert_config(c, entrada->columna, agente_id, despues, ahora);
    } else {
      escrito = actualizar_agente(c, entrada->columna, agente_id, despues, ahora);
    }
    if (!escrito) return std::unexpected(escrito.error());
    return Aplicado{std::string(entrada->clave), "", std::move(actual), false};
  }));
}

// Each window tells where the next one starts, and the loop joins them from offset 0. It ends at a
// window that is not partial, or at a partial one whose next offset is missing or does not
// advance, which would otherwise repeat the same text. Only the first case sets completo; after
// VENTANAS_MAX windows it stays false and the text holds what was read so far.
std::expected<Completo, std::string> texto_completo(biblioteca::Fuente& fuente, std::string_view agente_id,
                                                    std::string_view nombre) {
  Completo r;
  std::size_t desde = 0;
  for (std::size_t i = 0; i < VENTANAS_MAX; ++i) {
    auto ventana = biblioteca::leer(fuente, agente_id, nombre, static_cast<std::int64_t>(desde));
    if (!ventana) return std::unexpected(ventana.error());
    r.texto += ventana->texto;
    if (!ventana->parcial || !ventana->siguiente || *ventana->siguiente <= desde) {
      r.completo = !ventana->parcial;
      return r;
    }
    desde = *ventana->siguiente;
  }
  return r;
}

std::expected<Aplicado, std::string> aplicar_documento(tl_db::DbOwner& db, std::string_view agente_id,
                                                       std::string_view nombre, std::string_view despues,
                                                       const std::optional<std::string>& esperado,
                                                       std::string_view ahora, const Clave& clave) {
  if (utf8::caracteres(despues) > TEXTO_MAX) return falla("TL_ING_TEXTO_ENORME");
  if (utf8::recortar(despues).empty()) return falla("TL_ING_DOCUMENTO_VACIO");
  return con_codigo(dedup::en_transaccion(db, [&](tl_db::Conexion& c) -> std::expected<Aplicado, std::string> {
    DeLaConexion fuente(c);
    // This first read only resolves the requested name to the stored one. The full read, the row
    // lookup and the result use the resolved name, so they all speak of the same document.
    auto primera = biblioteca::leer(fuente, agente_id, nombre, 0);
    if (!primera) return std::unexpected(primera.error());
    const std::string resuelto = primera->nombre;
    auto actual = texto_completo(fuente, agente_id, resuelto);
    if (!actual) return std::unexpected(actual.error());
    // A document read only in part can neither be compared with the expected text nor returned
    // whole as `antes`, so it is refused before anything is written.
    if (!actual->completo) return falla("TL_ING_DOCUMENTO_ENORME");
    if (distinto_de(esperado, actual->texto)) return falla("TL_ING_CAMBIO_AJENO");

    auto filas = tl_db::select_on(c, "SELECT id FROM dulvo_documentos WHERE agente_id = ? AND name = ?",
                                  json::array({agente_id, resuelto}));
    if (!filas) return no_se_guardo(filas.error());
    const json id = filas->empty() ? json() : filas->front().value("id", json());
    if (!id.is_string()) return falla("TL_ING_SIN_DOCUMENTO");
    const std::string fila_id = id.get<std::string>();

    auto archivo = nombre_de_version(fila_id, ahora);
    if (!archivo) return std::unexpected("TL_ING_NO_SE_ESCRIBIO: " + archivo.error());
    // The key is asked for only after the guard and the row lookup have passed, so a rejected
    // change never needs it.
    auto k = clave();
    if (!k) return std::unexpected(k.error());
    auto ruta = archivos::guardar_con("documentos", *archivo, despues, *k);
    if (!ruta) return std::unexpected("TL_ING_NO_SE_ESCRIBIO: " + ruta.error());

    // The row is pointed at the new file only once that file is written. The old chunks describe
    // the old text, so the indexing state goes back to pending with its error, chunks and both
    // counters cleared. The size is in bytes: "año" counts as 4, not 3.
    auto r = tl_db::exec_on(
        c,
        "UPDATE dulvo_documentos SET local_path = ?, mime_type = 'text/plain', size = ?, embedding_status = 'pending', "
        "embedding_error = NULL, embedding_chunks = NULL, embedding_attempt_count = 0, embedding_intentos_ciclo = 0, "
        "updated_at = ? WHERE id = ? AND agente_id = ?",
        json::array({*ruta, despues.size(), ahora, fila_id, agente_id}));
    if (!r) return no_se_guardo(r.error());
    if (r->rowsAffected == 0) return falla("TL_ING_SIN_DOCUMENTO");
    return Aplicado{"documento", resuelto, std::move(actual->texto), true};
  }));
}

// Walks network, then place, and skips any level that is not an object. With "Hola" as the old
// greeting and "Buenas" as the new one, a place holding " Hola " and no flag gets "Buenas"; one
// holding "Hola" with greeting_enabled false keeps it; one with the flag true and no greeting
// receives "Buenas".
std::optional<std::string> cm_con_saludo(std::string_view actual, std::string_view viejo, std::string_view nuevo) {
  json cm = json::parse(actual, nullptr, false);
  if (!cm.is_object()) return std::nullopt;
  const std::string viejo_r = utf8::recortar(viejo), nuevo_r = utf8::recortar(nuevo);
  bool cambio = false;
  for (auto& [red, lugares] : cm.items()) {
    if (!lugares.is_object()) continue;
    for (auto& [lugar, datos] : lugares.items()) {
      if (!datos.is_object()) continue;
      const auto g = datos.find("greeting");
      const std::string propio = g != datos.end() && g->is_string() ? utf8::recortar(g->get<std::string>()) : "";
      const auto sigue = datos.find("greeting_enabled");
      // An explicit boolean flag decides by itself. Without one, a place follows only when its own
      // greeting equals the old one; the test for empty keeps places without a greeting from
      // matching an empty old greeting.
      const bool lo_sigue =
          sigue != datos.end() && sigue->is_boolean() ? sigue->get<bool>() : !propio.empty() && propio == viejo_r;
      // Compared trimmed but stored as given, so a difference in outer blanks alone does not count
      // as a change.
      if (lo_sigue && propio != nuevo_r) {
        datos["greeting"] = std::string(nuevo);
        cambio = true;
      }
    }
  }
  if (!cambio) return std::nullopt;
  return cm.dump();
}

// For id "d1" at "2026-12-16T07:00:00.000Z" the name starts with "d1-rev20261216070000000-". The
// random part keeps two versions written in the same millisecond apart.
std::expected<std::string, std::string> nombre_de_version(std::string_view id, std::string_view ahora) {
  const std::string azar = dedup::identificador();
  if (azar.size() < 12) return std::unexpected(std::string("no hay un identificador al azar"));
  return std::string(id) + "-rev" + digitos(ahora) + "-" + azar.substr(0, 12) + ".txt";
}

std::string raiz_de_archivo(std::string_view titulo, std::string_view defecto) {
  std::u32string cps = utf8::decodificar(titulo);
  // Cutting decoded characters instead of bytes cannot split a multi-byte letter.
  if (cps.size() > 80) cps.resize(80);
  for (char32_t& cp : cps) {
    if (!(unicode::es_alfabetico(cp) || unicode::es_numerico(cp) || cp == U' ' || cp == U'-' || cp == U'_')) cp = U'_';
  }
  std::string raiz = utf8::recortar(utf8::codificar(cps));
  return raiz.empty() ? std::string(defecto) : raiz;
}

std::expected<std::filesystem::path, std::string> guardar_en_descargas(std::string_view archivo,
                                                                       std::string_view texto) {
  const std::filesystem::path carpeta = tl::home_dir() / "Downloads";
  std::error_code ec;
  std::filesystem::create_directories(carpeta, ec);
  if (ec) return std::unexpected("TL_ING_NO_SE_DESCARGO: " + ec.message());
  const std::filesystem::path destino = carpeta / std::string(archivo);
  // The rename replaces whatever has the name, a planted link included, without ever opening it.
  if (auto hecho = escritura::escribir_atomico(destino, texto); !hecho) {
    return std::unexpected("TL_ING_NO_SE_DESCARGO: " + hecho.error());
  }
  return destino;
}

std::expected<std::string, std::string> descargar(biblioteca::Fuente& fuente, std::string_view agente_id,
                                                  std::string_view nombre) {
  auto texto = texto_completo(fuente, agente_id, nombre);
  if (!texto) return std::unexpected(texto.error());
  // Only the last extension is dropped: "lista v1.2.pdf" gives "lista v1.2", which raiz_de_archivo
  // turns into "lista v1_2", saved as "lista v1_2.txt". A name such as ".pdf" leaves an empty stem
  // and becomes "documento.txt".
  const std::size_t punto = nombre.rfind('.');
  const std::string_view tallo = punto == std::string_view::npos ? nombre : nombre.substr(0, punto);
  auto ruta = guardar_en_descargas(raiz_de_archivo(tallo, "documento") + ".txt", texto->texto);
  if (!ruta) return std::unexpected(ruta.error());
  return ruta->string();
}

std::expected<nlohmann::ordered_json, std::string> dulvo_ingeniero_aplicar(db::EstadoDb& estado, std::string agente_id,
                                                                           std::string campo, std::string documento,
                                                                           std::string despues,
                                                                           std::optional<std::string> esperado) {
  auto owner = db::owner(estado);
  if (!owner) return std::unexpected(owner.error());
  // One timestamp serves the whole change: it fills updated_at in the tables and, for a document,
  // the digits of the file name.
  auto ahora = salida::reloj_mas(**owner, "now", 0);
  if (!ahora) return std::unexpected(ahora.error());
  auto r = campo == "documento"
               ? aplicar_documento(**owner, agente_id, documento, despues, esperado, *ahora, archivos::clave)
               : aplicar_campo(**owner, agente_id, campo, despues, esperado, *ahora);
  if (!r) return std::unexpected(r.error());
  return a_json(*r);
}

std::expected<std::string, std::string> dulvo_ingeniero_documento_texto(db::EstadoDb& estado, std::string agente_id,
                                                                        std::string nombre) {
  auto owner = db::owner(estado);
  if (!owner) return std::unexpected(owner.error());
  biblioteca::DelAlmacen fuente(**owner);
  auto r = texto_completo(fuente, agente_id, nombre);
  if (!r) return std::unexpected(r.error());
  return std::move(r->texto);
}

std::expected<std::string, std::string> dulvo_ingeniero_descargar(db::EstadoDb& estado, std::string agente_id,
                                                                  std::string nombre) {
  auto owner = db::owner(estado);
  if (!owner) return std::unexpected(owner.error());
  biblioteca::DelAlmacen fuente(**owner);
  return descargar(fuente, agente_id, nombre);
}

}  // namespace ingeniero_aplicar
