/*
 * Finds the entries of a ZIP from the end of the archive backwards: the end record gives the place
 * and count of the central directory, whose records become the entries and their index by name. A
 * package adds the check of the opening signature and the lookup of its main part. Reading an
 * entry is a later step that needs the same archive bytes, since an entry holds only offsets,
 * sizes and a view of its name. Those bytes must therefore outlive the directory.
 */
#include "src/documentos/zip.h"

#include <utility>

#include "src/documentos/pdf_objetos.h"
#include "src/documentos/plazo.h"

namespace zip {

namespace {

using extraccion::Fallo;

constexpr std::size_t EOCD = 22;
constexpr std::size_t COMENTARIO_MAXIMO = 65535;
constexpr std::size_t FIJOS_CENTRAL = 46;
constexpr std::uint32_t MARCA_ZIP64 = 0xFFFFFFFF;

// Little-endian, read from the last byte down: 34 12 in hexadecimal gives 0x1234. It checks no
// bounds, so the caller must have made sure that `bytes` bytes exist at `pos`; four is the most
// that fit the result.
std::uint32_t le(std::string_view b, std::size_t pos, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[pos + i]);
  return v;
}

std::unexpected<Fallo> danado(std::string detalle) { return std::unexpected(Fallo::danado(std::move(detalle))); }

}  // namespace

std::expected<Directorio, Fallo> directorio(std::string_view b, std::string_view ausente) {
  constexpr std::string_view sin_eocd = "el ZIP no tiene directorio central (EOCD)";
  if (b.size() < EOCD) return danado(std::string(sin_eocd));
  // The end record may be followed by a comment of up to 65535 bytes, so the search goes back no
  // further: in an archive of 100000 bytes it stops at 34443.
  const std::size_t hasta = b.size() > EOCD + COMENTARIO_MAXIMO ? b.size() - EOCD - COMENTARIO_MAXIMO : 0;
  std::size_t eocd = b.size() - EOCD;
  while (b.substr(eocd, 4) != std::string_view("PK\x05\x06", 4)) {
    if (eocd == hasta) return danado(std::string(sin_eocd));
    --eocd;
  }
  const std::uint32_t cuenta = le(b, eocd + 10, 2);
  const std::uint32_t inicio = le(b, eocd + 16, 4);
  if (cuenta == 0xFFFF || inicio == MARCA_ZIP64) return danado("el ZIP es ZIP64 y no está soportado");
  if (cuenta == 0) return danado(std::string(ausente));

  Directorio r;
  std::size_t pos = inicio;
  for (std::uint32_t i = 0; i < cuenta; ++i) {
    extraccion::comprobar_plazo();
    // `pos > b.size()` comes first because the unsigned subtraction after it would wrap. It also
    // catches a start, or a previous record's lengths, that leads outside the archive.
    if (pos > b.size() || b.size() - pos < FIJOS_CENTRAL || b.substr(pos, 4) != std::string_view("PK\x01\x02", 4))
      return danado("el directorio central está truncado o corrupto");
    const std::size_t largo_nombre = le(b, pos + 28, 2);
    if (b.size() - pos - FIJOS_CENTRAL < largo_nombre) return danado("nombre de entrada truncado");
    const std::string_view nombre = b.substr(pos + FIJOS_CENTRAL, largo_nombre);
    // The index is taken before the push, so it is the position the entry is about to fill; a
    // repeated name keeps its first one.
    r.por_nombre.try_emplace(nombre, r.entradas.size());
    r.entradas.push_back(
        Entrada{nombre, le(b, pos + 10, 2), le(b, pos + 20, 4), le(b, pos + 24, 4), le(b, pos + 42, 4)});
    pos += FIJOS_CENTRAL + largo_nombre + le(b, pos + 30, 2) + le(b, pos + 32, 2);
  }
  return r;
}

const Entrada* buscar(const Directorio& d, std::string_view nombre) {
  const auto e = d.por_nombre.find(nombre);
  return e == d.por_nombre.end() ? nullptr : &d.entradas[e->second];
}

std::expected<Paquete, Fallo> paquete(std::string_view b, extraccion::Formato formato, std::string_view principal) {
  if (b.size() < 4 || !b.starts_with(std::string_view("PK\x03\x04", 4)))
    return std::unexpected(Fallo::no_es(formato, "no empieza con la firma de un ZIP"));
  const std::string ausente = "el ZIP no contiene `" + std::string(principal) + "`";
  Paquete r;
  auto d = directorio(b, ausente);
  if (!d) return std::unexpected(std::move(d.error()));
  r.directorio = std::move(*d);
  // Points into the vector's storage, which a move of the package hands over whole. A copy's
  // pointer would still lead to the source's entries.
  r.principal = buscar(r.directorio, principal);
  if (r.principal == nullptr) return danado(ausente);
  return r;
}

std::expected<std::string, Fallo> leer(std::string_view b, const Entrada& e) {
  const std::string nombre(e.nombre);
  if (e.descomprimido > MAXIMO_ENTRADA)
    return danado("`" + nombre + "` declara " + std::to_string(e.descomprimido) +
                  " bytes descomprimidos y el máximo es " + std::to_string(MAXIMO_ENTRADA));
  // Widened to 64 bits, as an offset near the 32-bit limit plus 30 would wrap and pass the test.
  if (std::uint64_t{e.local} + 30 > b.size()) return danado("cabecera local fuera de rango");
  if (b.substr(e.local, 4) != std::string_view("PK\x03\x04", 4))
    return danado("la cabecera local no está donde el directorio central dice");
  // The local header's own name and extra lengths place the data, since its extra field may differ
  // from the central one. With the header at 0, a name of 19 bytes and no extra, the data begins
  // at 49.
  const std::uint64_t datos = std::uint64_t{e.local} + 30 + le(b, e.local + 26, 2) + le(b, e.local + 28, 2);
  if (datos + e.comprimido > b.size()) return danado("los bytes de la entrada están fuera del archivo");
  const std::string_view crudos = b.substr(datos, e.comprimido);
  if (e.metodo == 0) return std::string(crudos);
  if (e.metodo == 8) {
    auto inflado = pdf::inflar_crudo(crudos, e.descomprimido);
    if (!inflado) return danado(std::move(inflado.error()));
    return std::move(*inflado);
  }
  return danado("`" + nombre + "` usa el método de compresión " + std::to_string(e.metodo) + ", no soportado");
}

}  // namespace zip
