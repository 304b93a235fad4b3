/*
 * Makes one pass over the rows with a bare name and tries three outcomes for each, in order: the
 * file on disk, the text from the history, the mark of loss. reparar asks the Disco first; when
 * that has no file, it calls the history reader and texto_aceptado, and seals the text found
 * through the same Disco. An SQL or sealing error ends the pass without undoing the rows handled
 * before it. A row marked as lost keeps its bare name, so a later run looks for it again.
 */
#include "src/documentos/documentos_reparar.h"

#include <filesystem>
#include <system_error>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/bitacora.h"

namespace documentos_reparar {

namespace {

constexpr std::string_view CONTENEDOR = "documentos";

// A missing or non-integer size becomes -1, which texto_aceptado refuses, so such a row is never
// restored from the history.
std::int64_t tamano_de(const tl_db::Fila& fila) {
  const auto it = fila.find("size");
  if (it == fila.end()) return -1;
  return filas::entero_si(*it).value_or(-1);
}

}  // namespace

std::expected<std::vector<Version>, std::string> sin_historial(std::string_view) { return std::vector<Version>{}; }

std::optional<std::string> DiscoReal::ruta_si_existe(std::string_view nombre) {
  const auto carpeta = archivos::dir_contenedor(CONTENEDOR);
  if (!carpeta) return std::nullopt;
  const auto ruta = archivos::resolver(nombre, *carpeta);
  if (!ruta) return std::nullopt;
  std::error_code ec;
  // symlink_status does not follow links, so a link under this name is not taken for the file; a
  // failed lookup also counts as no regular file.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(*ruta, ec))) return std::nullopt;
  return utf8::reparar(ruta->string());
}

std::expected<std::string, std::string> DiscoReal::guardar(std::string_view nombre, std::string_view texto) {
  auto clave = archivos::clave();
  if (!clave) return std::unexpected(clave.error());
  return archivos::guardar_con(CONTENEDOR, nombre, texto, *clave);
}

std::optional<std::string> texto_aceptado(const std::vector<Version>& versiones, std::string_view nombre,
                                          std::int64_t size) {
  for (auto it = versiones.rbegin(); it != versiones.rend(); ++it) {
    if (it->campo != "documento" || it->documento != nombre) continue;
    // A version in another state is passed over and the search goes on to older ones.
    if (it->estado != "aplicada" && it->estado != "preparada") continue;
    // The newest match decides alone. With accepted texts of 120 and then 150 bytes and a row that
    // records 120, the result is nothing. The sign is tested first, so that -1 is not converted to
    // a huge unsigned number.
    if (size < 0 || it->despues.size() != static_cast<std::uint64_t>(size)) return std::nullopt;
    return it->despues;
  }
  return std::nullopt;
}

std::expected<Cuentas, std::string> reparar(tl_db::DbOwner& db, Disco& disco, std::string_view ahora,
                                            const Historial& historial) {
  auto sueltas = db.select(
      "SELECT id, agente_id, name, local_path, size, embedding_status FROM dulvo_documentos WHERE pending_delete = 0 "
      "AND local_path <> '' AND instr(local_path, '/') = 0 AND instr(local_path, char(92)) = 0",
      nlohmann::json::array());
  if (!sueltas) return std::unexpected("documentos con nombre suelto: " + sueltas.error());
  Cuentas c;
  for (const tl_db::Fila& fila : *sueltas) {
    const std::string id = filas::texto_de(fila, "id");
    const std::string suelto = filas::texto_de(fila, "local_path");
    std::optional<std::string> nueva = disco.ruta_si_existe(suelto);
    bool restaurada = false;
    if (!nueva) {
      std::optional<std::string> texto;
      // A history that cannot be read counts like one without the text, and does not end the pass.
      if (auto versiones = historial(filas::texto_de(fila, "agente_id"))) {
        texto = texto_aceptado(*versiones, filas::texto_de(fila, "name"), tamano_de(fila));
      }
      if (texto) {
        auto guardada = disco.guardar(suelto, *texto);
        if (!guardada) return std::unexpected(guardada.error());
        nueva = std::move(*guardada);
        restaurada = true;
      }
    }
    if (!nueva) {
      // An indexed row keeps its status, and one that already carries this message is not touched;
      // both give 0 affected rows and so add nothing to the count.
      auto marcada = db.execute(
          "UPDATE dulvo_documentos SET embedding_status = 'failed', embedding_error = ?, updated_at = ? WHERE id = ? "
          "AND local_path = ? AND embedding_status <> 'indexed' AND COALESCE(embedding_error, '') <> ?",
          nlohmann::json::array({PERDIDO, std::string(ahora), id, suelto, PERDIDO}));
      if (!marcada) return std::unexpected("marcar documento perdido: " + marcada.error());
      c.perdidas += static_cast<std::uint64_t>(marcada->rowsAffected);
      continue;
    }
    // Each CASE reads the status from before the update. A failed row thus returns to pending with
    // no error and 0 attempts, while an indexed one changes only its path and date.
    auto repuntada = db.execute(
        "UPDATE dulvo_documentos SET local_path = ?, embedding_status = CASE WHEN embedding_status = 'indexed' THEN "
        "'indexed' ELSE 'pending' END, embedding_error = CASE WHEN embedding_status = 'indexed' THEN embedding_error "
        "ELSE NULL END, embedding_intentos_ciclo = CASE WHEN embedding_status = 'indexed' THEN "
        "embedding_intentos_ciclo ELSE 0 END, updated_at = ? WHERE id = ? AND local_path = ?",
        nlohmann::json::array({*nueva, std::string(ahora), id, suelto}));
    if (!repuntada) return std::unexpected("repuntar documento: " + repuntada.error());
    if (repuntada->rowsAffected == 1) ++(restaurada ? c.restauradas : c.repuntadas);
  }
  if (c.repuntadas + c.restauradas + c.perdidas > 0) {
    bitacora::evento(bitacora::Nivel::Aviso, "documentos_ruta_reparada",
                     {{"repuntadas", bitacora::Entero{static_cast<std::int64_t>(c.repuntadas)}},
                      {"restauradas", bitacora::Entero{static_cast<std::int64_t>(c.restauradas)}},
                      {"perdidas", bitacora::Entero{static_cast<std::int64_t>(c.perdidas)}}});
  }
  return c;
}

}  // namespace documentos_reparar
