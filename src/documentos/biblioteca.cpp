#include "src/documentos/biblioteca.h"

#include <algorithm>

#include "base/utf8.h"
#include "src/documentos/chunking.h"

namespace biblioteca {

namespace {

constexpr std::string_view LISTADO =
    "SELECT id, name AS nombre FROM dulvo_documentos WHERE agente_id = ? AND embedding_status = 'indexed' AND "
    "pending_delete = 0 ORDER BY name, updated_at DESC";
constexpr std::string_view TROZOS =
    "SELECT c.chunk_text AS texto FROM dulvo_documento_chunks c JOIN dulvo_documentos d ON d.id = c.documento_id "
    "WHERE c.documento_id = ? AND d.agente_id = ? AND d.embedding_status = 'indexed' AND d.pending_delete = 0 ORDER "
    "BY c.chunk_index";
constexpr std::string_view SIN_DOCUMENTOS = "ninguno, este agente todavía no tiene documentos";
// A chunk longer than this was not followed by an overlap the rebuild can trust.
constexpr std::size_t TROZO_CON_COLA = 1'200;
constexpr std::size_t COLA = 200;

std::string unidos(const std::vector<std::string>& nombres) {
  std::string s;
  for (const std::string& n : nombres) {
    if (!s.empty()) s += ", ";
    s += n;
  }
  return s;
}

std::string disponibles(const std::vector<std::string>& nombres) {
  return nombres.empty() ? std::string(SIN_DOCUMENTOS) : unidos(nombres);
}

std::string normal(std::string_view nombre) { return utf8::minusculas(utf8::recortar(nombre)); }

std::expected<std::string, std::string> texto_de(Fuente& fuente, std::string_view agente_id, const Ficha& ficha) {
  auto filas = fuente.filas(TROZOS, nlohmann::json::array({ficha.id, std::string(agente_id)}));
  if (!filas) return std::unexpected("no pude leer '" + ficha.nombre + "': " + filas.error());
  std::vector<std::string> trozos;
  for (const tl_db::Fila& f : *filas) {
    const auto it = f.find("texto");
    if (it != f.end() && it->is_string()) trozos.push_back(it->get<std::string>());
  }
  return reconstruir(trozos);
}

const Ficha* ficha_llamada(const std::vector<Ficha>& fichas, std::string_view nombre) {
  const auto it = std::ranges::find_if(fichas, [&](const Ficha& f) { return f.nombre == nombre; });
  return it == fichas.end() ? nullptr : &*it;
}

}  // namespace

std::expected<tl_db::Filas, std::string> DelAlmacen::filas(std::string_view sql, const nlohmann::json& params) {
  return db_.select(sql, params);
}

std::expected<std::vector<Ficha>, std::string> listar(Fuente& fuente, std::string_view agente_id) {
  auto filas = fuente.filas(LISTADO, nlohmann::json::array({std::string(agente_id)}));
  if (!filas) return std::unexpected("no pude listar los documentos: " + filas.error());
  std::vector<Ficha> fichas;
  for (const tl_db::Fila& f : *filas) {
    const auto id = f.find("id");
    const auto nombre = f.find("nombre");
    if (id == f.end() || nombre == f.end() || !id->is_string() || !nombre->is_string()) continue;
    if (ficha_llamada(fichas, nombre->get<std::string>())) continue;
    fichas.push_back({id->get<std::string>(), nombre->get<std::string>()});
  }
  return fichas;
}

std::expected<std::string, std::string> resolver(const std::vector<std::string>& nombres, std::string_view pedido) {
  const std::string buscado = normal(pedido);
  if (buscado.empty()) return std::unexpected("hay que decir qué documento leer. Disponibles: " + disponibles(nombres));
  // An exact match anywhere in the list wins over partial ones before it.
  std::vector<std::string> candidatos;
  for (const std::string& n : nombres) {
    const std::string propio = normal(n);
    if (propio == buscado) return n;
    if (propio.find(buscado) != std::string::npos) candidatos.push_back(n);
  }
  if (candidatos.empty()) {
    return std::unexpected("no existe un documento llamado '" + std::string(pedido) +
                           "'. Disponibles: " + disponibles(nombres));
  }
  if (candidatos.size() == 1) return candidatos.front();
  return std::unexpected("'" + std::string(pedido) + "' coincide con más de un documento (" + unidos(candidatos) +
                         "). Pedí el nombre completo.");
}

std::expected<Lectura, std::string> leer(Fuente& fuente, std::string_view agente_id, std::string_view pedido,
                                         std::int64_t desde) {
  const std::string cortado = utf8::cortar(pedido, NOMBRE_MAX);
  auto fichas = listar(fuente, agente_id);
  if (!fichas) return std::unexpected(fichas.error());
  std::vector<std::string> nombres;
  for (const Ficha& f : *fichas) nombres.push_back(f.nombre);
  auto nombre = resolver(nombres, cortado);
  if (!nombre) return std::unexpected(nombre.error());
  const Ficha* ficha = ficha_llamada(*fichas, *nombre);
  if (!ficha) return std::unexpected("no pude ubicar '" + *nombre + "'");
  auto texto = texto_de(fuente, agente_id, *ficha);
  if (!texto) return std::unexpected(texto.error());

  const std::u32string cps = utf8::decodificar(*texto);
  Lectura l;
  l.nombre = *nombre;
  l.total = cps.size();
  l.desde = desde < 0 ? 0 : std::min(static_cast<std::size_t>(desde), l.total);
  l.hasta = std::min(l.total, l.desde + VENTANA);
  l.texto = utf8::codificar(std::u32string_view(cps).substr(l.desde, l.hasta - l.desde));
  l.parcial = l.desde + VENTANA < l.total;
  if (l.parcial) l.siguiente = l.desde + VENTANA;
  return l;
}

std::expected<std::string, std::string> texto_entero(Fuente& fuente, std::string_view agente_id,
                                                     std::string_view nombre) {
  auto fichas = listar(fuente, agente_id);
  if (!fichas) return std::unexpected(fichas.error());
  const Ficha* ficha = ficha_llamada(*fichas, nombre);
  if (!ficha) return std::unexpected("no pude ubicar '" + std::string(nombre) + "'");
  return texto_de(fuente, agente_id, *ficha);
}

std::string reconstruir(const std::vector<std::string>& trozos) {
  if (trozos.empty()) return {};
  std::string texto = trozos.front();
  for (std::size_t i = 1; i < trozos.size(); ++i) {
    const std::string& previo = trozos[i - 1];
    const std::string& trozo = trozos[i];
    std::size_t saltar = 0;  // bytes of the repeated tail at the chunk's start
    if (utf8::caracteres(previo) <= TROZO_CON_COLA) {
      const std::string cola = chunking::cola_de(previo, COLA);
      if (!cola.empty() && trozo.size() >= cola.size() && trozo.starts_with(cola)) saltar = cola.size();
    }
    const std::string_view resto = std::string_view(trozo).substr(saltar);
    if (resto.empty()) continue;
    if (resto.front() != '\n') texto += '\n';
    texto += resto;
  }
  return texto;
}

}  // namespace biblioteca
