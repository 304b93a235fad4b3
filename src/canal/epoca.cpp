/*
 * Keeps the ownership history of the channel by sending SQL to the store owner, one statement at a
 * time. A drain loads the epochs once into a snapshot and attributes each sequence against it
 * without reading the store again, so the snapshot must be loaded anew after an epoch closes.
 * Sealing waiting epochs and changing the owner share one closing statement, which differs only in
 * the state it selects. A change of owner closes the old epoch before it touches the channel row.
 */
#include "src/canal/epoca.h"

#include <algorithm>

#include "src/canal/dedup.h"

namespace epoca {

using nlohmann::json;

namespace {

// Closes the epochs in `estado` at the largest of the boundary, the watermark and every earlier epoch's end, so that
// epoch ends never go backwards.
std::string cerrar_en_estado(std::string_view estado) {
  // The first placeholder takes the boundary and the second the closing time. SQLite's MAX over
  // several arguments gives NULL when one of them is NULL, so the IFNULLs keep an empty table from
  // wiping out the boundary. With boundary 0, watermark 40 and a latest earlier end of 55, the
  // epoch ends at 55. `estado` is joined into the text, so it must be a literal of this code.
  return "UPDATE dulvo_canal_epoca\n"
         "SET seq_hasta = MAX(\n"
         "?,\n"
         "(SELECT IFNULL(MAX(seq_confirmado), 0) FROM dulvo_canal),\n"
         "(SELECT IFNULL(MAX(seq_hasta), 0) FROM dulvo_canal_epoca)\n"
         "),\n"
         "estado = 'cerrada',\n"
         "cerrada_en = ?\n"
         "WHERE estado = '" +
         std::string(estado) + "'";
}

// The right-hand sides read the row as it was before the update, so `agente_id` gets the pending
// agent although the same statement clears that column. The condition makes a request that was
// withdrawn, or that names the current owner, change no row.
constexpr std::string_view CAMBIAR_DUENO =
    "UPDATE dulvo_canal\n"
    "SET agente_id = agente_pendiente,\n"
    "agente_pendiente = NULL,\n"
    "relevo_pedido_en = NULL,\n"
    "updated_at = ?\n"
    "WHERE agente_pendiente IS NOT NULL AND agente_pendiente <> agente_id";

// The conflict clause needs a unique constraint on (agente_id, clave). A replayed event leaves the
// first row as it was and counts as zero affected rows.
constexpr std::string_view INSERTAR_HUERFANO =
    "INSERT INTO dulvo_inbox_huerfano\n"
    "(agente_id, seq, clave, tipo, payload, motivo, recibido_en)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT (agente_id, clave) DO NOTHING";

std::string texto_o_vacio(const json& fila, const char* columna) {
  const auto it = fila.find(columna);
  return it != fila.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<Sellos, std::string> leer_sellos(tl_db::DbOwner& db, std::string_view dueno) {
  Sellos sellos;
  auto filas =
      db.select("SELECT agente_id, seq_hasta, estado FROM dulvo_canal_epoca ORDER BY epoca ASC", json::array());
  if (!filas) {
    // Without epochs `atribuir` files everything under the current owner, so a missing table is no
    // failure.
    if (filas.error().find("no such table") != std::string::npos) return sellos;
    return std::unexpected("épocas: " + filas.error());
  }
  std::vector<std::string> abiertas;
  for (const json& f : *filas) {
    const auto agente = f.find("agente_id");
    if (agente == f.end() || !agente->is_string()) return std::unexpected("una época sin agente");
    Epoca e{agente->get<std::string>(), std::nullopt};
    // A null or negative end leaves `seq_hasta` empty, which `atribuir` reads as an epoch without
    // a limit.
    if (const auto s = f.find("seq_hasta"); s != f.end() && s->is_number_integer() && s->get<std::int64_t>() >= 0) {
      e.seq_hasta = s->get<std::uint64_t>();
    }
    if (texto_o_vacio(f, "estado") == "abierta") abiertas.push_back(e.agente_id);
    sellos.epocas.push_back(std::move(e));
  }
  if (abiertas.size() > 1) {
    return std::unexpected("el diario del canal tiene más de una época abierta: " + std::to_string(abiertas.size()) +
                           " filas");
  }
  // No open epoch at all passes this check; sequences after the last closed end then fall to
  // `dueno`.
  if (abiertas.size() == 1 && abiertas.front() != dueno) {
    return std::unexpected("el dueño corriente no es el de la época abierta: " + std::string(dueno) + " vs. " +
                           abiertas.front());
  }
  if (sellos.epocas.empty()) return sellos;

  std::vector<std::string> agentes;
  for (const Epoca& e : sellos.epocas) agentes.push_back(e.agente_id);
  // The sort serves two steps: `unique` removes only neighbouring repeats, and `ausentes`, filled
  // in this same order, must be sorted for the binary search in `atribuir`.
  std::sort(agentes.begin(), agentes.end());
  agentes.erase(std::unique(agentes.begin(), agentes.end()), agentes.end());
  std::string sql = "SELECT id FROM dulvo_agentes WHERE id IN (";
  // One placeholder per agent: three agents give "?, ?, ?", bound in order from the JSON array.
  for (std::size_t i = 0; i < agentes.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  // The query looks at the id alone, so an inactive agent or one in the bin still exists here and
  // keeps its events.
  auto existentes = db.select(sql, json(agentes));
  if (!existentes) return std::unexpected("agentes de época: " + existentes.error());
  for (const std::string& a : agentes) {
    const bool existe =
        std::any_of(existentes->begin(), existentes->end(), [&](const json& f) { return texto_o_vacio(f, "id") == a; });
    if (!existe) sellos.ausentes.push_back(a);
  }
  return sellos;
}

Atribucion atribuir(const Sellos& sellos, std::uint64_t seq, std::string_view dueno) {
  for (const Epoca& e : sellos.epocas) {
    // The end is inclusive. With ends 10 and 25 and then an open epoch, sequence 10 goes to the
    // first, 11 to the second and 26 to the third.
    if (e.seq_hasta && *e.seq_hasta < seq) continue;
    const bool ausente = std::binary_search(sellos.ausentes.begin(), sellos.ausentes.end(), e.agente_id);
    return Atribucion{e.agente_id, ausente};
  }
  return Atribucion{std::string(dueno), false};
}

std::expected<bool, std::string> encuarentenar(tl_db::DbOwner& db, std::string_view agente_id, std::uint64_t seq,
                                               std::string_view tipo, const json& evento,
                                               std::string_view recibido_en) {
  const std::string clave = dedup::clave_dedup(evento, agente_id);
  // The `replace` handler writes invalid UTF-8 as replacement characters, where the default one
  // would throw.
  auto r = db.execute(INSERTAR_HUERFANO, json::array({agente_id, seq, clave, tipo,
                                                      evento.dump(-1, ' ', false, json::error_handler_t::replace),
                                                      "el agente de la época ya no existe", recibido_en}));
  if (!r)
    return std::unexpected("cuarentena de " + std::string(agente_id) + " en " + std::to_string(seq) + ": " + r.error());
  return r->rowsAffected == 1;
}

std::expected<std::optional<std::pair<std::string, std::string>>, std::string> relevo_pedido(tl_db::DbOwner& db) {
  auto filas = db.select(
      "SELECT agente_id, agente_pendiente FROM dulvo_canal\n"
      "WHERE agente_pendiente IS NOT NULL AND agente_pendiente <> agente_id",
      json::array());
  if (!filas) {
    // The short text matches both SQLite messages, the one for a missing table and the one for a
    // missing column.
    if (filas.error().find("no such") != std::string::npos) return std::nullopt;
    return std::unexpected("relevo: " + filas.error());
  }
  if (filas->empty()) return std::nullopt;
  return std::pair{texto_o_vacio(filas->front(), "agente_id"), texto_o_vacio(filas->front(), "agente_pendiente")};
}

std::expected<std::optional<std::pair<std::string, std::string>>, std::string> aplicar_relevo(tl_db::DbOwner& db,
                                                                                              std::uint64_t seq,
                                                                                              std::string_view ahora) {
  auto pedido = relevo_pedido(db);
  if (!pedido) return std::unexpected(std::move(pedido.error()));
  if (!*pedido) return std::nullopt;
  // Both names are taken before the update, since afterwards the row no longer holds the previous
  // owner.
  const auto& [anterior, pendiente] = **pedido;

  auto disponible = db.select("SELECT id FROM dulvo_agentes WHERE id = ? AND is_active = 1 AND deleted_at IS NULL",
                              json::array({pendiente}));
  if (!disponible) return std::unexpected("relevo: " + disponible.error());
  // This return comes before the first write, which is what leaves the epoch open and the request
  // pending.
  if (disponible->size() != 1) return std::nullopt;

  // Closing must come before the change of owner: that change makes the schema open the new epoch,
  // which this statement would otherwise close as well.
  if (auto c = db.execute(cerrar_en_estado("abierta"), json::array({seq, ahora})); !c) {
    return std::unexpected("cerrar la época del relevo: " + c.error());
  }
  auto cambio = db.execute(CAMBIAR_DUENO, json::array({ahora}));
  if (!cambio) return std::unexpected("aplicar el relevo: " + cambio.error());
  if (cambio->rowsAffected != 1) return std::nullopt;
  return std::pair{anterior, pendiente};
}

std::expected<std::uint64_t, std::string> sellar_frontera(tl_db::DbOwner& db, std::uint64_t seq,
                                                          std::string_view ahora) {
  auto r = db.execute(cerrar_en_estado("por_cerrar"), json::array({seq, ahora}));
  if (!r) return std::unexpected("sellar época: " + r.error());
  return static_cast<std::uint64_t>(r->rowsAffected);
}

std::expected<void, std::string> marcar_confirmado(tl_db::DbOwner& db, std::uint64_t seq) {
  if (seq == 0) return {};
  // The condition keeps the mark from going back: with 50 stored, a call with 40 updates no row
  // and still succeeds.
  auto r = db.execute("UPDATE dulvo_canal SET seq_confirmado = ? WHERE seq_confirmado < ?", json::array({seq, seq}));
  if (!r) return std::unexpected("marca de agua: " + r.error());
  return {};
}

}  // namespace epoca
