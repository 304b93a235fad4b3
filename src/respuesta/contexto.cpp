/*
 * Gathers what a reply needs to know about its conversation. leer_con_consulta reads the history,
 * hands it to the summary fold and then chooses document chunks, by vector if it can and by words
 * otherwise. The steps run in that order on one connection, and the first failure ends the read.
 * texto_para_la_ia stands apart and needs no store.
 */
#include "src/respuesta/contexto.h"

#include "base/filas.h"
#include "base/utf8.h"
#include "src/canal/inbound.h"
#include "src/documentos/busqueda.h"

namespace presupuesto {
namespace {

using nlohmann::json;

// The placeholders take the conversation first and the agent second, the reverse of historial_en's
// parameters. The fold relies on the rows coming in `orden` order.
constexpr std::string_view SQL_HISTORIAL =
    "SELECT id, orden, direction, content, created_at\n"
    "      FROM dulvo_mensajes\n"
    "     WHERE conversacion_id = ? AND agente_id = ?\n"
    "     ORDER BY orden";

constexpr std::string_view NOTA_VIDEO =
    "[El usuario envió un video. Procesamiento de video aún no soportado — pídale al usuario que describa lo que "
    "muestra]";
constexpr std::string_view SIN_TEXTO = "(el cliente mandó un archivo sin texto)";

}  // namespace

// An empty optional means "no choice" and sends the caller on to the words. An empty vector would
// count as a choice and leave the turn without documents.
Seleccion sin_vectores(tl_db::Conexion&, std::string_view, std::span<const float>) {
  return std::optional<std::vector<Trozo>>();
}

std::string cadena(const tl_db::Fila& fila, std::string_view columna) { return filas::texto_de(fila, columna); }

Mensaje fila_a_mensaje(const tl_db::Fila& fila) {
  // Only the exact text "outbound" sets the last field; a missing, non-text or different value
  // leaves it false.
  const auto dir = fila.find("direction");
  return Mensaje{cadena(fila, "id"), cadena(fila, "content"), cadena(fila, "created_at"),
                 filas::entero_de(fila, "orden"), dir != fila.end() && dir->is_string() && *dir == "outbound"};
}

std::expected<std::vector<Mensaje>, std::string> historial_en(tl_db::Conexion& conn, std::string_view agente,
                                                              std::string_view conversacion) {
  auto filas = tl_db::select_on(conn, SQL_HISTORIAL, json::array({conversacion, agente}));
  if (!filas) return std::unexpected("historial: " + filas.error());
  std::vector<Mensaje> mensajes;
  mensajes.reserve(filas->size());
  for (const tl_db::Fila& f : *filas) mensajes.push_back(fila_a_mensaje(f));
  return mensajes;
}

std::expected<DelContexto, std::string> leer_con_consulta(tl_db::DbOwner& db, std::string_view agente,
                                                          std::string_view conversacion, std::string_view nombre_agente,
                                                          const Topes& topes, std::string_view ahora,
                                                          std::string_view palabras,
                                                          const std::optional<std::vector<float>>& vector,
                                                          const Recuperador& recuperador) {
  // Each step uses this `conn`, so that they share one transaction; a step that opened its own
  // connection would fall outside it.
  return db.with_conn(
      tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& conn) -> std::expected<DelContexto, std::string> {
        DelContexto contexto;
        auto historial = historial_en(conn, agente, conversacion);
        if (!historial) return std::unexpected(std::move(historial.error()));
        contexto.historial = std::move(*historial);
        // Must follow the history read, since it folds from the messages just loaded.
        auto resumen = plegar_en(conn, agente, conversacion, contexto.historial, nombre_agente, topes, ahora);
        if (!resumen) return std::unexpected(std::move(resumen.error()));
        contexto.resumen = std::move(*resumen);
        if (vector) {
          auto elegidos = recuperador(conn, agente, *vector);
          if (!elegidos) return std::unexpected(std::move(elegidos.error()));
          // Three outcomes: a failure has already returned, a choice ends the read here, and an
          // empty optional falls through to the word search.
          if (*elegidos) {
            contexto.documentos = std::move(**elegidos);
            contexto.rankeado = true;
            return contexto;
          }
        }
        auto elegidos = busqueda::elegir_en(conn, agente, palabras);
        if (!elegidos) return std::unexpected(std::move(elegidos.error()));
        contexto.documentos = std::move(elegidos->trozos);
        // The word search can return chunks with none of them ranked; the flag is then false
        // although `documentos` is not empty.
        contexto.rankeado = elegidos->rankeados > 0;
        return contexto;
      });
}

std::string texto_para_la_ia(const nlohmann::json& payload, const std::optional<std::string>& texto) {
  const std::string limpio = texto ? utf8::recortar(*texto) : std::string();
  // A payload without "message" is classified as a JSON null instead of being refused.
  const json* message = inbound::miembro(payload, "message");
  const std::string tipo = inbound::contenido(message ? *message : json(nullptr), std::nullopt).tipo;
  // Decided before the empty-text case, so a video without a caption gives the note alone and one
  // with the caption "mirá" gives the note, a space and "mirá".
  if (tipo == "video") return limpio.empty() ? std::string(NOTA_VIDEO) : std::string(NOTA_VIDEO) + " " + limpio;
  return limpio.empty() ? std::string(SIN_TEXTO) : limpio;
}

}  // namespace presupuesto
