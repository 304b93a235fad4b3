#include "src/canal/medio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>
#include <system_error>

#include "base/escritura.h"
#include "base/hex.h"
#include "base/rutas.h"
#include "base/utf8.h"
#include "generado/canal_constantes.h"
#include "src/canal/dedup.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/reposo.h"

namespace medio {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- Hand-over of parked files into the sealed container ----

std::uint64_t techo_de(std::string_view mime) {
  std::string tipo = utf8::recortar(mime);
  std::transform(tipo.begin(), tipo.end(), tipo.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tipo.starts_with("video/") || tipo.starts_with("audio/") ? 16'777'216 : 5'242'880;
}

namespace {

// A member of the record's `medio` that is a text not blank once trimmed.
std::optional<std::string> texto_de(const json& medio, std::string_view nombre) {
  if (!medio.is_object()) return std::nullopt;
  const auto it = medio.find(nombre);
  if (it == medio.end() || !it->is_string()) return std::nullopt;
  std::string texto = utf8::recortar(it->get_ref<const std::string&>());
  if (texto.empty()) return std::nullopt;
  return texto;
}

std::string sin(std::string_view miembro) { return "el medio vino sin `" + std::string(miembro) + "`"; }

bool huella_valida(std::string_view texto) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return texto.size() == 64 && std::all_of(texto.begin(), texto.end(), hex);
}

// The extension of a stored file, by the type's essence as written (case matters here, unlike for the ceiling).
std::string_view extension_de(std::string_view mime) {
  const std::string esencia = utf8::recortar(mime.substr(0, mime.find(';')));
  if (esencia == "image/jpeg") return ".jpg";
  if (esencia == "image/png") return ".png";
  if (esencia == "image/gif") return ".gif";
  if (esencia == "image/webp") return ".webp";
  return ".bin";
}

// A bare name that cannot leave the parking folder.
bool nombre_plano(std::string_view archivo) {
  return !archivo.empty() && archivo != "." && archivo != ".." &&
         archivo.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string error_sistema(int numero) { return std::error_code(numero, std::generic_category()).message(); }

// Reads at most `limite` bytes of the file; more than that is reported as the size reached, so a file that grew
// after its size was checked is never loaded whole.
std::expected<std::string, std::string> leer_hasta(const fs::path& ruta, std::uint64_t limite, bool& excede) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_sistema(errno));
  std::string datos;
  char trozo[65536];
  excede = false;
  for (;;) {
    const ssize_t n = ::read(fd, trozo, sizeof trozo);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return std::unexpected(error_sistema(e));
    }
    if (n == 0) break;
    datos.append(trozo, static_cast<std::size_t>(n));
    if (datos.size() > limite) {
      excede = true;
      break;
    }
  }
  ::close(fd);
  return datos;
}

const char* const ACTUALIZAR_FILA =
    "UPDATE dulvo_inbox\n"
    "SET media_path = ?, media_mime = ?, media_size = ?, media_sha256 = ?, updated_at = ?\n"
    "WHERE agente_id = ? AND provider_event_id = ? AND media_path IS NULL";

const char* const FILA_CON_EPOCAS =
    "SELECT agente_id, media_path\n"
    "FROM dulvo_inbox\n"
    "WHERE provider_event_id = ?\n"
    "AND (agente_id = ? OR agente_id IN (SELECT agente_id FROM dulvo_canal_epoca))\n"
    "ORDER BY (agente_id = ?) DESC, (media_path IS NULL) DESC, received_at ASC\n"
    "LIMIT 1";

const char* const FILA_SIN_EPOCAS =
    "SELECT agente_id, media_path FROM dulvo_inbox\n"
    "WHERE provider_event_id = ? AND agente_id = ? LIMIT 1";

// What an existing row says of a hand-over: already stored, or no row to attach to.
Entrega ya_guardado_o_sin_fila(const std::optional<FilaDelEvento>& fila) {
  if (fila && fila->media_path) return YaGuardado{*fila->media_path};
  return SinFila{};
}

}  // namespace

std::expected<void, std::string> anotar_rechazo(tl_db::DbOwner& db, std::string_view agente_id, std::string_view clave,
                                                std::string_view motivo, std::string_view ahora) {
  auto r = db.execute(
      "UPDATE dulvo_inbox\n"
      "SET last_error = ?, updated_at = ?\n"
      "WHERE agente_id = ? AND provider_event_id = ? AND media_path IS NULL AND estado IN ('pending', 'processing')",
      json::array({utf8::cortar(std::string(RECHAZO) + std::string(motivo), 500), ahora, agente_id, clave}));
  if (!r) return std::unexpected("rechazo del medio: " + r.error());
  return {};
}

bool es_rechazo(const std::optional<std::string>& last_error) { return last_error && last_error->starts_with(RECHAZO); }

std::expected<Estacionado, std::string> Estacionado::del_record(const json& record) {
  const auto medio = record.is_object() ? record.find("medio") : record.end();
  if (!record.is_object() || medio == record.end()) {
    return std::unexpected(std::string("el registro de medio vino sin `medio`"));
  }
  Estacionado e;
  e.clave = dedup::clave_dedup(record, "");
  // A record without a usable key.id is keyed by its content, which names no inbox row.
  if (e.clave.starts_with("h_")) return std::unexpected(std::string("el registro de medio no trae `key.id`"));

  const json* bytes = medio->is_object() && medio->contains("bytes") ? &(*medio)["bytes"] : nullptr;
  if (bytes == nullptr || !bytes->is_number_integer() ||
      (bytes->is_number_unsigned() &&
       bytes->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) ||
      bytes->get<std::int64_t>() < 0) {
    return std::unexpected(sin("bytes"));
  }
  e.bytes = bytes->get<std::int64_t>();

  auto sha256 = texto_de(*medio, "sha256");
  if (!sha256) return std::unexpected(sin("sha256"));
  if (!huella_valida(*sha256)) {
    return std::unexpected(std::string("el sha256 del medio no son 64 hexadecimales en minúscula"));
  }
  e.sha256 = std::move(*sha256);
  auto archivo = texto_de(*medio, "archivo");
  if (!archivo) return std::unexpected(sin("archivo"));
  e.archivo = std::move(*archivo);
  auto mime = texto_de(*medio, "mime");
  if (!mime) return std::unexpected(sin("mime"));
  e.mime = std::move(*mime);
  return e;
}

BandejaDelCanal::BandejaDelCanal(fs::path carpeta, std::string clave_sesion, std::string clave_reposo)
    : carpeta_(std::move(carpeta)), clave_sesion_(std::move(clave_sesion)), clave_reposo_(std::move(clave_reposo)) {}

BandejaDelCanal::~BandejaDelCanal() {
  reposo::limpiar(clave_sesion_);
  reposo::limpiar(clave_reposo_);
}

Entrega BandejaDelCanal::guardar(tl_db::DbOwner& db, std::string_view agente_id, const Estacionado& e,
                                 std::string_view ahora) {
  const std::string& archivo = e.archivo;
  if (!nombre_plano(archivo)) return Fallo{"nombre de medio inválido: " + archivo};
  const fs::path estacionado = carpeta_ / "medios" / archivo;
  // The record is confirmed past such a file, so nothing would ever take its parked copy away.
  const auto rechazar = [&](std::string texto) {
    std::error_code ignorado;
    fs::remove(estacionado, ignorado);
    return Rechazado{std::move(texto)};
  };
  if (e.bytes == 0) return rechazar("el medio " + archivo + " está vacío");
  const std::uint64_t techo = techo_de(e.mime);
  if (e.bytes > 0 && static_cast<std::uint64_t>(e.bytes) > techo) {
    return rechazar("el medio " + archivo + " declara " + std::to_string(e.bytes) + " bytes, más que el techo");
  }

  struct stat st {};
  if (::stat(estacionado.c_str(), &st) != 0) {
    const int error = errno;
    std::string texto = "el medio " + archivo + " no está estacionado: " + error_sistema(error);
    if (error != ENOENT) return Fallo{std::move(texto)};
    // Gone for good: a pass that handed it over and whose journal confirmation was lost, or someone removed it.
    // Failing would stop every later event of the journal behind it, again at each drain.
    auto fila = fila_del_evento(db, agente_id, e.clave);
    if (!fila) return Fallo{fila.error()};
    if (!*fila || (*fila)->media_path) return ya_guardado_o_sin_fila(*fila);
    return Rechazado{std::move(texto)};
  }
  // Room for the envelope around the content; nothing is read before this holds.
  const std::uint64_t limite = techo + 1024;
  const auto pesa = [&](std::uint64_t bytes) {
    return rechazar("el medio " + archivo + " pesa " + std::to_string(bytes) + " bytes en disco");
  };
  if (static_cast<std::uint64_t>(st.st_size) > limite) return pesa(static_cast<std::uint64_t>(st.st_size));
  bool excede = false;
  auto sobre = leer_hasta(estacionado, limite, excede);
  if (!sobre) return Fallo{"el medio " + archivo + " no se pudo leer: " + sobre.error()};
  if (excede) return pesa(sobre->size());

  auto plano = reposo::abrir_derivada(clave_sesion_, std::string(canal::constantes::PREFIJO_MEDIO) + archivo, *sobre);
  if (!plano) return Fallo{plano.error()};
  const std::string_view contenido = reposo::como_texto(*plano);
  if (contenido.size() != static_cast<std::uint64_t>(e.bytes)) {
    return Fallo{"el medio " + archivo + " dice " + std::to_string(e.bytes) + " bytes y trae " +
                 std::to_string(contenido.size())};
  }
  if (huella_hex(contenido) != e.sha256) return Fallo{"el medio " + archivo + " no cierra su huella"};

  // Named by the event alone, so a second hand-over of the same event writes the same file.
  const std::string nombre = "entrada-" + huella(e.clave) + std::string(extension_de(e.mime));
  auto ruta = archivos::guardar_con("medios", nombre, contenido, clave_reposo_);
  if (!ruta) return Fallo{ruta.error()};

  // The parked copy goes only once the row is settled, so that a failure to write the row is tried again from it.
  const auto asentado = [&](Entrega entrega) {
    std::error_code ignorado;
    fs::remove(estacionado, ignorado);
    return entrega;
  };
  auto fila = fila_del_evento(db, agente_id, e.clave);
  if (!fila) return Fallo{fila.error()};
  if (!*fila || (*fila)->media_path) return asentado(ya_guardado_o_sin_fila(*fila));
  // The row's own agent: the event may have been filed under an earlier owner of the channel.
  auto escrito =
      db.execute(ACTUALIZAR_FILA, json::array({*ruta, e.mime, e.bytes, e.sha256, ahora, (*fila)->agente_id, e.clave}));
  if (!escrito) return Fallo{"medio " + e.clave + ": " + escrito.error()};
  if (escrito->rowsAffected == 1) return asentado(Guardado{*ruta});
  // Someone else wrote the row meanwhile: report what it holds now.
  auto de_nuevo = fila_del_evento(db, agente_id, e.clave);
  if (!de_nuevo) return Fallo{de_nuevo.error()};
  return asentado(ya_guardado_o_sin_fila(*de_nuevo));
}

Entrega SinBandeja::guardar(tl_db::DbOwner&, std::string_view, const Estacionado&, std::string_view) {
  return Fallo{"este drenaje no tiene bandeja de medios"};
}

std::expected<std::optional<FilaDelEvento>, std::string> fila_del_evento(tl_db::DbOwner& db, std::string_view agente_id,
                                                                         std::string_view provider_event_id) {
  auto filas = db.select(FILA_CON_EPOCAS, json::array({provider_event_id, agente_id, agente_id}));
  if (!filas) {
    if (filas.error().find("no such table") == std::string::npos) {
      return std::unexpected("medio " + std::string(provider_event_id) + " (fila): " + filas.error());
    }
    filas = db.select(FILA_SIN_EPOCAS, json::array({provider_event_id, agente_id}));
    if (!filas) return std::unexpected("medio " + std::string(provider_event_id) + " (sin libro): " + filas.error());
  }
  if (filas->empty()) return std::nullopt;
  const json& f = filas->front();
  FilaDelEvento fila;
  const auto agente = f.find("agente_id");
  fila.agente_id = agente != f.end() && agente->is_string() ? agente->get<std::string>() : std::string(agente_id);
  if (const auto ruta = f.find("media_path"); ruta != f.end() && ruta->is_string()) {
    fila.media_path = ruta->get<std::string>();
  }
  return fila;
}

}  // namespace medio
