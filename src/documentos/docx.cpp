#include "src/documentos/docx.h"

#include <cstdint>
#include <string>

#include "base/hex.h"
#include "base/utf8.h"
#include "src/documentos/pdf_objetos.h"

namespace docx {

namespace {

using extraccion::Fallo;

constexpr std::string_view DOCUMENTO = "word/document.xml";
constexpr std::size_t EOCD = 22;
constexpr std::size_t COMENTARIO_MAXIMO = 65535;
constexpr std::uint32_t MARCA_ZIP64 = 0xFFFFFFFF;

std::uint32_t le(std::string_view b, std::size_t pos, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[pos + i]);
  return v;
}

std::unexpected<Fallo> danado(std::string detalle) { return std::unexpected(Fallo::danado(std::move(detalle))); }

// The bytes of the document part, or why they cannot be taken.
std::expected<std::string, Fallo> documento(std::string_view b) {
  constexpr std::string_view sin_eocd = "el ZIP no tiene directorio central (EOCD)";
  if (b.size() < EOCD) return danado(std::string(sin_eocd));
  const std::size_t hasta = b.size() > EOCD + COMENTARIO_MAXIMO ? b.size() - EOCD - COMENTARIO_MAXIMO : 0;
  std::size_t eocd = b.size() - EOCD;
  while (b.substr(eocd, 4) != std::string_view("PK\x05\x06", 4)) {
    if (eocd == hasta) return danado(std::string(sin_eocd));
    --eocd;
  }
  const std::uint32_t entradas = le(b, eocd + 10, 2);
  const std::uint32_t directorio = le(b, eocd + 16, 4);
  constexpr std::string_view zip64 = "el ZIP es ZIP64 y no está soportado";
  if (entradas == 0xFFFF || directorio == MARCA_ZIP64) return danado(std::string(zip64));
  const std::string no_esta = "el ZIP no contiene `" + std::string(DOCUMENTO) + "`";
  if (entradas == 0) return danado(no_esta);

  std::size_t pos = directorio;
  bool hallada = false;
  for (std::uint32_t i = 0; i < entradas; ++i) {
    if (pos > b.size() || b.size() - pos < 46 || b.substr(pos, 4) != std::string_view("PK\x01\x02", 4))
      return danado("el directorio central está truncado o corrupto");
    const std::size_t largo_nombre = le(b, pos + 28, 2);
    if (b.size() - pos - 46 < largo_nombre) return danado("nombre de entrada truncado");
    if (b.substr(pos + 46, largo_nombre) == DOCUMENTO) {
      hallada = true;
      break;
    }
    pos += 46 + largo_nombre + le(b, pos + 30, 2) + le(b, pos + 32, 2);
  }
  if (!hallada) return danado(no_esta);

  const std::uint32_t metodo = le(b, pos + 10, 2);
  const std::uint32_t comprimido = le(b, pos + 20, 4);
  const std::uint32_t descomprimido = le(b, pos + 24, 4);
  const std::uint32_t local = le(b, pos + 42, 4);
  if (descomprimido > MAXIMO_DOCUMENTO)
    return danado("`" + std::string(DOCUMENTO) + "` declara " + std::to_string(descomprimido) +
                  " bytes descomprimidos y el máximo es " + std::to_string(MAXIMO_DOCUMENTO));
  if (std::uint64_t{local} + 30 > b.size()) return danado("cabecera local fuera de rango");
  if (b.substr(local, 4) != std::string_view("PK\x03\x04", 4))
    return danado("la cabecera local no está donde el directorio central dice");
  const std::uint64_t datos = std::uint64_t{local} + 30 + le(b, local + 26, 2) + le(b, local + 28, 2);
  if (datos + comprimido > b.size()) return danado("los bytes de la entrada están fuera del archivo");
  const std::string_view crudos = b.substr(datos, comprimido);
  if (metodo == 0) return std::string(crudos);
  if (metodo == 8) {
    auto inflado = pdf::inflar_crudo(crudos, descomprimido);
    if (!inflado) return danado(std::move(inflado.error()));
    return std::move(*inflado);
  }
  return danado("`" + std::string(DOCUMENTO) + "` usa el método de compresión " + std::to_string(metodo) +
                ", no soportado");
}

// The character of an entity name ("amp", "#233", "#xE9"); none when it is not one, or not a valid character.
std::optional<char32_t> entidad(std::string_view n) {
  if (n == "lt") return U'<';
  if (n == "gt") return U'>';
  if (n == "amp") return U'&';
  if (n == "quot") return U'"';
  if (n == "apos") return U'\'';
  if (!n.starts_with('#')) return std::nullopt;
  n.remove_prefix(1);
  int base = 10;
  if (n.starts_with('x') || n.starts_with('X')) {
    base = 16;
    n.remove_prefix(1);
    if (n.size() > 8) return std::nullopt;
  }
  if (n.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : n) {
    const int d = hex::digito(c);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * base + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFF) return std::nullopt;
  }
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

void con_entidades(std::string& destino, std::string_view texto) {
  std::size_t i = 0;
  while (i < texto.size()) {
    const std::size_t amp = texto.find('&', i);
    destino.append(texto.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) return;
    const std::size_t pc = texto.find(';', amp + 1);
    if (pc != std::string_view::npos && pc - amp <= 12)
      if (const std::optional<char32_t> c = entidad(texto.substr(amp + 1, pc - amp - 1))) {
        utf8::agregar(destino, *c);
        i = pc + 1;
        continue;
      }
    destino += '&';
    i = amp + 1;
  }
}

}  // namespace

std::string texto_de_xml(std::string_view x) {
  std::string r;
  bool en_texto = false;
  std::size_t i = 0;
  const auto tras_mayor = [&](std::size_t desde) {
    const std::size_t m = x.find('>', desde);
    return m == std::string_view::npos ? x.size() : m + 1;
  };
  while (i < x.size()) {
    if (x[i] != '<') {
      if (!en_texto) {
        ++i;
        continue;
      }
      std::size_t fin = x.find('<', i);
      if (fin == std::string_view::npos) fin = x.size();
      con_entidades(r, utf8::reparar(x.substr(i, fin - i)));
      i = fin;
      continue;
    }
    const bool cierre = i + 1 < x.size() && x[i + 1] == '/';
    const std::size_t ini = i + (cierre ? 2 : 1);
    if (ini >= x.size() || x[ini] == '!' || x[ini] == '?') {
      i = tras_mayor(ini);
      continue;
    }
    std::size_t fin = ini;
    while (fin < x.size() && std::string_view("\t\n\f\r />").find(x[fin]) == std::string_view::npos) ++fin;
    const std::string_view nombre = x.substr(ini, fin - ini);
    if (!utf8::valido(nombre)) {
      i = tras_mayor(fin);
      continue;
    }
    const std::size_t dos_puntos = nombre.rfind(':');
    const std::string_view local = dos_puntos == std::string_view::npos ? nombre : nombre.substr(dos_puntos + 1);
    const std::size_t mayor = x.find('>', fin);
    const bool solo = mayor != std::string_view::npos && mayor > fin && x[mayor - 1] == '/';
    if (local == "t") {
      if (cierre) en_texto = false;
      else if (!solo) en_texto = true;
    } else if (local == "p") {
      if (cierre) r += '\n';
    } else if (local == "br" || local == "cr") {
      if (!cierre) r += '\n';
    } else if (local == "tab") {
      if (!cierre) r += '\t';
    }
    i = mayor == std::string_view::npos ? x.size() : mayor + 1;
  }
  return r;
}

extraccion::Resultado docx(std::string_view bytes) {
  using extraccion::Formato;
  if (bytes.size() < 4 || !bytes.starts_with(std::string_view("PK\x03\x04", 4)))
    return std::unexpected(Fallo::no_es(Formato::Docx, "no empieza con la firma de un ZIP"));
  const std::expected<std::string, Fallo> xml = documento(bytes);
  if (!xml) return std::unexpected(xml.error());
  return extraccion::con_texto(extraccion::Via{extraccion::Via::Tipo::Docx, {}}, Formato::Docx,
                               extraccion::normalizar(texto_de_xml(*xml)));
}

}  // namespace docx
