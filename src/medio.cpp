#include "src/medio.h"

#include <openssl/evp.h>

#include <system_error>

#include "src/archivos.h"
#include "src/lib.h"
#include "src/reposo.h"

namespace medio {

namespace fs = std::filesystem;

std::string huella_hex(std::string_view bytes) {
  unsigned char resumen[32];
  unsigned int largo = 0;
  EVP_Digest(bytes.data(), bytes.size(), resumen, &largo, EVP_sha256(), nullptr);
  static constexpr char DIGITOS[] = "0123456789abcdef";
  std::string texto;
  texto.reserve(2 * largo);
  for (unsigned int i = 0; i < largo; ++i) {
    texto += DIGITOS[resumen[i] >> 4];
    texto += DIGITOS[resumen[i] & 0x0F];
  }
  return texto;
}

std::string huella(std::string_view bytes) { return huella_hex(bytes).substr(0, 32); }

Prestamo::~Prestamo() {
  if (ruta_.empty()) return;
  std::error_code ec;
  fs::remove(ruta_, ec);
}

fs::path dir_prestamos() { return tl::data_dir() / "prestamo"; }

std::expected<Prestamo, std::string> prestar_hasta(std::string_view ruta, std::string_view clave,
                                                   std::uint64_t techo) {
  auto plano = archivos::leer_con("medios", ruta, clave);
  if (!plano) return std::unexpected(plano.error());
  if (plano->empty()) return std::unexpected("el medio " + std::string(ruta) + " está vacío");
  if (plano->size() > techo) return std::unexpected("el medio " + std::string(ruta) + " pesa más que el techo");
  const auto dir = dir_prestamos();
  if (auto hecho = reposo::asegurar_dir(dir); !hecho) return std::unexpected(hecho.error());
  const std::string_view bytes(reinterpret_cast<const char*>(plano->data()), plano->size());
  const auto copia = dir / (huella(bytes) + ".bin");
  if (auto hecho = reposo::escribir_atomico(copia, bytes); !hecho) return std::unexpected(hecho.error());
  if (auto hecho = reposo::asegurar_archivo(copia); !hecho) return std::unexpected(hecho.error());
  return Prestamo(copia);
}

std::expected<std::uint64_t, std::string> barrer_prestamos() {
  const auto dir = dir_prestamos();
  std::error_code ec;
  // No metadata is the usual case of a first run: nothing was ever lent.
  if (const auto estado = fs::status(dir, ec); ec || !fs::exists(estado)) return 0;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected("prestamo: " + ec.message());
  std::uint64_t barridos = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("prestamo: " + ec.message());
    const bool regular = it->is_regular_file(ec);
    if (ec) return std::unexpected("prestamo: " + ec.message());
    std::error_code al_borrar;
    if (regular && fs::remove(it->path(), al_borrar)) ++barridos;
  }
  return barridos;
}

}  // namespace medio

// ---- hand-over into the sealed container (being built) ----
namespace medio {

std::uint64_t techo_de(std::string_view) { return 5242880; }

std::expected<Estacionado, std::string> Estacionado::del_record(const nlohmann::json&) {
  return std::unexpected(std::string("el traspaso de medios todavía no existe"));
}

BandejaDelCanal::BandejaDelCanal(std::filesystem::path carpeta, std::string clave_sesion, std::string clave_reposo)
    : carpeta_(std::move(carpeta)), clave_sesion_(std::move(clave_sesion)), clave_reposo_(std::move(clave_reposo)) {}
BandejaDelCanal::~BandejaDelCanal() = default;

Entrega BandejaDelCanal::guardar(tl_db::DbOwner&, std::string_view, const Estacionado&, std::string_view) {
  return Fallo{"el traspaso de medios todavía no existe"};
}

Entrega SinBandeja::guardar(tl_db::DbOwner&, std::string_view, const Estacionado&, std::string_view) {
  return Fallo{"este drenaje no tiene bandeja de medios"};
}

std::expected<std::optional<FilaDelEvento>, std::string> fila_del_evento(tl_db::DbOwner&, std::string_view,
                                                                         std::string_view) {
  return std::unexpected(std::string("el traspaso de medios todavía no existe"));
}

}  // namespace medio
