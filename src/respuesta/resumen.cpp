/*
 * Moves messages that drop out of the recent window into a stored, line-based summary. plegar_en
 * reads the row through resumen_en, uses its last folded id to find where the previous fold
 * stopped, and hands only the messages after that point to resumir. resumir splits the old text
 * back into lines, appends the new ones and drops the oldest, and the result replaces the row.
 * Reading and writing share the caller's connection and are only consistent inside its
 * transaction.
 */
#include "src/respuesta/resumen.h"

#include <nlohmann/json.hpp>

#include "base/filas.h"
#include "base/utf8.h"

namespace presupuesto {
namespace {

using nlohmann::json;

constexpr std::string_view SQL_LEER =
    "SELECT resumen, turnos, hasta_mensaje_id, hasta_created_at\n"
    "      FROM dulvo_contexto_resumen\n"
    "     WHERE conversacion_id = ? AND agente_id = ?";

// The conflict clause needs a unique key on exactly (conversacion_id, agente_id). turnos is
// overwritten, not added to, so the caller has to pass the full total.
constexpr std::string_view SQL_GUARDAR =
    "INSERT INTO dulvo_contexto_resumen\n"
    "                 (conversacion_id, agente_id, resumen, turnos, hasta_mensaje_id, hasta_created_at,\n"
    "                  updated_at)\n"
    "             VALUES (?, ?, ?, ?, ?, ?, ?)\n"
    "             ON CONFLICT (conversacion_id, agente_id) DO UPDATE SET\n"
    "                 resumen = excluded.resumen,\n"
    "                 turnos = excluded.turnos,\n"
    "                 hasta_mensaje_id = excluded.hasta_mensaje_id,\n"
    "                 hasta_created_at = excluded.hasta_created_at,\n"
    "                 updated_at = excluded.updated_at";

// The lines of a stored text: split at line feeds, a carriage return before one dropped, no empty last line.
void renglones_de(std::string_view texto, std::vector<std::string>& destino) {
  // Empty lines in the middle are kept: "a\n\nb" gives three lines, while "a\n" gives one.
  while (!texto.empty()) {
    const std::size_t fin = texto.find('\n');
    std::string_view renglon = texto.substr(0, fin);
    if (fin != std::string_view::npos && !renglon.empty() && renglon.back() == '\r') renglon.remove_suffix(1);
    destino.emplace_back(renglon);
    if (fin == std::string_view::npos) break;
    texto.remove_prefix(fin + 1);
  }
}

}  // namespace

std::expected<std::optional<Resumen>, std::string> resumen_en(tl_db::Conexion& conn, std::string_view agente,
                                                              std::string_view conversacion) {
  // The conversation is bound first, as in the SQL, although the function takes the agent first.
  auto filas = tl_db::select_on(conn, SQL_LEER, json::array({conversacion, agente}));
  if (!filas) return std::unexpected("resumen acumulativo: " + filas.error());
  // Having no row yet is a success with an empty optional, distinct from a store error.
  if (filas->empty()) return std::optional<Resumen>();
  const tl_db::Fila& f = filas->front();
  return Resumen{filas::texto_de(f, "resumen"), filas::entero_de(f, "turnos"), filas::texto_de(f, "hasta_mensaje_id"),
                 filas::texto_de(f, "hasta_created_at")};
}

std::string renglon_de_resumen(const Mensaje& mensaje, std::string_view nombre_agente) {
  std::string renglon = mensaje.saliente ? "- [negocio] " + en_un_renglon(nombre_agente) : "- [persona] Cliente";
  renglon += ": ";
  // One message must stay one line, because the next fold splits the stored text at line feeds and
  // drops whole lines. The limit applies to the message text only; the prefix comes on top.
  renglon += recortar(en_un_renglon(utf8::recortar(mensaje.content)), LARGO_RENGLON_RESUMEN).texto;
  return renglon;
}

std::string resumir(const std::optional<Resumen>& previo, std::span<const Mensaje> mensajes,
                    std::string_view nombre_agente, std::size_t limite) {
  std::vector<std::string> renglones;
  if (previo && !previo->resumen.empty()) renglones_de(previo->resumen, renglones);
  for (const Mensaje& m : mensajes) {
    if (!utf8::recortar(m.content).empty()) renglones.push_back(renglon_de_resumen(m, nombre_agente));
  }
  if (renglones.empty()) return {};
  std::size_t suma = 0;
  std::size_t desde = renglones.size();
  // Counts from the newest line backwards. With lines of 10, 20 and 30 characters and a limit of
  // 55, the sums are 31, 52 and 63, so the last two stay and the joined text has 51 characters.
  while (desde > 0) {
    suma += utf8::caracteres(renglones[desde - 1]) + 1;
    if (suma > limite) break;
    --desde;
  }
  // Not even the newest line fitted. A line exactly as long as the limit also lands here, since
  // its line break is counted.
  if (desde == renglones.size()) return recortar(renglones.back(), limite).texto;
  std::string texto;
  for (std::size_t i = desde; i < renglones.size(); ++i) {
    if (i > desde) texto += '\n';
    texto += renglones[i];
  }
  return texto;
}

std::expected<std::optional<Resumen>, std::string> plegar_en(tl_db::Conexion& conn, std::string_view agente,
                                                             std::string_view conversacion,
                                                             const std::vector<Mensaje>& historial,
                                                             std::string_view nombre_agente, const Topes& topes,
                                                             std::string_view ahora) {
  auto guardado = resumen_en(conn, agente, conversacion);
  if (!guardado) return guardado;
  const std::size_t n = historial.size();
  // Nothing has left the window; this also keeps the unsigned subtraction below from wrapping.
  if (n <= topes.turnos) return guardado;
  // With 12 messages and a window of 8, the first 4 are out. If the last folded one is at index 1,
  // plegados is 2 and indexes 2 and 3 are folded now.
  const std::size_t fuera = n - topes.turnos;
  std::size_t plegados = 0;
  if (*guardado) {
    for (std::size_t i = 0; i < n; ++i) {
      if (historial[i].id == (*guardado)->hasta_mensaje_id) {
        plegados = i + 1;
        break;
      }
    }
  }
  // plegados can exceed fuera after the window is widened: with 12 messages, 4 folded and a window
  // of 10, fuera is 2. Returning here avoids a negative span length and a needless write.
  if (plegados >= fuera) return guardado;
  const std::span<const Mensaje> nuevos(historial.data() + plegados, fuera - plegados);
  std::string texto = resumir(*guardado, nuevos, nombre_agente, topes.resumen);
  // Nothing with text left the window: the next fold takes these messages again together with later ones.
  if (texto.empty()) return guardado;
  // The mark is the last message outside the window even if it is blank, so the next fold starts
  // right after it.
  const Mensaje& ultimo = historial[fuera - 1];
  // turnos counts messages, not lines: blank messages and those whose lines were dropped stay in
  // the total.
  Resumen nuevo{std::move(texto), (*guardado ? (*guardado)->turnos : 0) + static_cast<std::int64_t>(fuera - plegados),
                ultimo.id, ultimo.created_at};
  auto escrito = tl_db::exec_on(conn, SQL_GUARDAR,
                                json::array({conversacion, agente, nuevo.resumen, nuevo.turnos, nuevo.hasta_mensaje_id,
                                             nuevo.hasta_created_at, ahora}));
  if (!escrito) return std::unexpected("plegar resumen: " + escrito.error());
  return std::optional<Resumen>(std::move(nuevo));
}

}  // namespace presupuesto
