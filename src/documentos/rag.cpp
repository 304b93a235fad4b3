/*
 * Builds a query vector from recent words and ranks one agent's stored chunk vectors against it.
 * The text is joined, cut to its last characters and vectorised; the caller then passes the floats
 * to the selection together with its own connection. On the query side a failure becomes an empty
 * optional, while the selection returns database failures as an error text. Scoring decodes the
 * same byte order that como_blob writes, so the two must change together.
 */
#include "src/documentos/rag.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "src/documentos/embeddings.h"
#include "src/documentos/embeddings_sidecar.h"
#include "src/nucleo/bitacora.h"

namespace rag {

namespace {

// seleccionar_en reads these columns by position, so their order matters. Without ORDER BY, ties
// follow whatever order SQLite returns the rows in.
constexpr const char* VECTORES =
    "SELECT v.vector AS vector, c.chunk_index AS indice, c.chunk_text AS texto, d.name AS documento FROM "
    "dulvo_documento_vectores v JOIN dulvo_documento_chunks c ON c.id = v.chunk_id JOIN dulvo_documentos d ON d.id = "
    "c.documento_id WHERE d.agente_id = ? AND v.modelo = ? AND d.embedding_status = 'indexed' AND d.pending_delete = "
    "0";

// The type is checked first because sqlite3_column_text would convert a number or blob instead of
// refusing it; the length is asked after the text so that it measures the UTF-8 form.
std::string texto_de_columna(sqlite3_stmt* stmt, int i, std::string_view si_no) {
  if (sqlite3_column_type(stmt, i) != SQLITE_TEXT) return std::string(si_no);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  return utf8::reparar(std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
}

// `bytes` must hold four bytes for each component of `consulta`; the caller checks this.
float producto(std::span<const float> consulta, const unsigned char* bytes) {
  float suma = 0.0f;
  for (std::size_t i = 0; i < consulta.size(); ++i) {
    std::uint32_t bits = 0;
    // Starts from the last byte, the most significant: 00 00 80 3F becomes 0x3F800000, which is
    // 1.0.
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | bytes[4 * i + static_cast<std::size_t>(b)];
    suma += consulta[i] * std::bit_cast<float>(bits);
  }
  return suma;
}

// Steps the statement to its end, resetting it whatever happens, so that the cached statement is never left busy.
struct Reinicio {
  sqlite3_stmt* stmt;
  ~Reinicio() {
    sqlite3_reset(stmt);
    // sqlite3_reset keeps the bound values, so they are cleared separately.
    sqlite3_clear_bindings(stmt);
  }
};

}  // namespace

std::string recientes(std::string_view palabras) {
  // Decoded first so that the cut counts code points and cannot split a UTF-8 sequence: of 2,005,
  // the first 5 go.
  const std::u32string cps = utf8::decodificar(palabras);
  if (cps.size() <= CONSULTA_MAX) return std::string(palabras);
  return utf8::codificar(std::u32string_view(cps).substr(cps.size() - CONSULTA_MAX));
}

std::string consulta_de(const std::vector<std::optional<std::string>>& textos) {
  std::string q;
  // Testing q.empty() instead would lose the line feed after a leading empty text: {"", "b"} must
  // give "\nb".
  bool primero = true;
  for (const auto& t : textos) {
    if (!t) continue;
    if (!primero) q += '\n';
    q += *t;
    primero = false;
  }
  return recientes(q);
}

std::optional<std::vector<float>> vector_de_texto_con(std::string_view palabras, bool usable,
                                                      const Vectorizar& vectorizar) {
  const std::string consulta = recientes(palabras);
  // Checked after the cut, since the last 2,000 characters can be blank when earlier ones are not.
  if (utf8::recortar(consulta).empty() || !usable) return std::nullopt;
  auto vectores = vectorizar({consulta});
  if (!vectores) {
    bitacora::evento(bitacora::Nivel::Aviso, "rag_consulta_falla", {{"motivo", bitacora::Texto{vectores.error()}}});
    return std::nullopt;
  }
  if (vectores->empty()) return std::nullopt;
  return std::move(vectores->back());
}

std::optional<std::vector<float>> vector_de_texto(std::string_view palabras) {
  // Readiness is asked only for words worth a query: it looks at the model's files.
  if (utf8::recortar(palabras).empty()) return std::nullopt;
  return vector_de_texto_con(palabras, embeddings::usable(), [](const std::vector<std::string>& textos) {
    return embeddings::vectores_por_turnos(textos, true);
  });
}

std::optional<std::vector<float>> vector_de_consulta(const std::vector<std::optional<std::string>>& textos) {
  return vector_de_texto(consulta_de(textos));
}

Seleccion seleccionar_en(tl_db::Conexion& conn, std::string_view agente_id, std::span<const float> consulta) {
  auto preparada = conn.preparar(VECTORES);
  if (!preparada) return std::unexpected("vectores del agente: " + preparada.error());
  sqlite3_stmt* stmt = *preparada;
  const Reinicio reinicio{stmt};
  // The agent's id is copied by SQLite; MODELO views a literal that outlives the statement, so it
  // is not.
  if (sqlite3_bind_text(stmt, 1, agente_id.data(), static_cast<int>(agente_id.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_text(stmt, 2, MODELO.data(), static_cast<int>(MODELO.size()), SQLITE_STATIC) != SQLITE_OK) {
    return std::unexpected("vectores del agente: " + conn.error());
  }
  struct Puesto {
    float puntaje;
    Trozo trozo;
  };
  std::vector<Puesto> lista;
  lista.reserve(ELEGIDOS + 1);
  const std::size_t bytes = consulta.size() * 4;
  for (;;) {
    const int paso = sqlite3_step(stmt);
    if (paso == SQLITE_DONE) break;
    if (paso != SQLITE_ROW) return std::unexpected("vectores del agente: " + conn.error());
    if (consulta.empty() || sqlite3_column_type(stmt, 0) != SQLITE_BLOB) continue;
    // A vector of another length is skipped, which keeps producto from reading past the blob:
    // 1,024 components need exactly 4,096 bytes.
    if (static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)) != bytes) continue;
    const float puntaje = producto(consulta, static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0)));
    // A NaN compares false with everything and would break the descending order.
    if (!std::isfinite(puntaje)) continue;
    if (lista.size() == ELEGIDOS && lista.back().puntaje >= puntaje) continue;
    Trozo t;
    t.documento = texto_de_columna(stmt, 3, "documento");
    t.texto = texto_de_columna(stmt, 2, "");
    t.indice = sqlite3_column_type(stmt, 1) == SQLITE_INTEGER ? sqlite3_column_int64(stmt, 1) : 0;
    // Passing equal scores keeps the earlier row ahead: 0.7 entering 0.9, 0.7, 0.5 lands third.
    auto lugar = lista.begin();
    while (lugar != lista.end() && lugar->puntaje >= puntaje) ++lugar;
    lista.insert(lugar, Puesto{puntaje, std::move(t)});
    if (lista.size() > ELEGIDOS) lista.pop_back();
  }
  if (lista.empty()) return std::optional<std::vector<Trozo>>();
  std::vector<Trozo> elegidos;
  elegidos.reserve(lista.size());
  for (Puesto& p : lista) elegidos.push_back(std::move(p.trozo));
  return std::optional<std::vector<Trozo>>(std::move(elegidos));
}

std::vector<std::uint8_t> como_blob(std::span<const float> vector) {
  std::vector<std::uint8_t> b;
  b.reserve(vector.size() * 4);
  for (const float f : vector) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return b;
}

}  // namespace rag
