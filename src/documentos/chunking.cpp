#include "src/documentos/chunking.h"

#include "base/utf8.h"

namespace chunking {

namespace {

constexpr std::size_t OBJETIVO = 1200;
constexpr std::size_t COLA = 200;
constexpr std::size_t CORTE = 1600;
constexpr std::size_t CORTE_MINIMO_BYTES = 800;
constexpr std::size_t PIEZA_CORTA = 80;

using Texto = std::u32string;

Texto sin_inicio(const Texto& t) {
  std::size_t i = 0;
  while (i < t.size() && utf8::es_blanco(t[i])) ++i;
  return t.substr(i);
}
Texto sin_final(const Texto& t) {
  std::size_t n = t.size();
  while (n > 0 && utf8::es_blanco(t[n - 1])) --n;
  return t.substr(0, n);
}
Texto recortado(const Texto& t) { return sin_final(sin_inicio(t)); }

std::size_t bytes_utf8(std::u32string_view t) {
  std::size_t n = 0;
  for (const char32_t c : t) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return n;
}

Texto cola(const Texto& t, std::size_t n) {
  if (t.size() <= n) return t;
  const Texto fin = t.substr(t.size() - n);
  const std::size_t espacio = fin.find(U' ');
  if (espacio == Texto::npos) return fin;
  return sin_inicio(fin.substr(espacio));
}

// A long paragraph's sentences ("." then a space ends one), grouped into pieces of up to 1,200 characters.
std::vector<Texto> por_oraciones(const Texto& parrafo) {
  std::vector<Texto> oraciones;
  Texto actual;
  for (std::size_t i = 0; i < parrafo.size(); ++i) {
    actual += parrafo[i];
    if (parrafo[i] == U' ' && i > 0 && parrafo[i - 1] == U'.') {
      oraciones.push_back(sin_final(actual));
      actual.clear();
    }
  }
  if (!recortado(actual).empty()) oraciones.push_back(recortado(actual));
  std::vector<Texto> piezas;
  Texto grupo;
  for (const Texto& o : oraciones) {
    if (!grupo.empty()) {
      if (grupo.size() + o.size() <= OBJETIVO) {
        grupo += U' ';
      } else {
        if (Texto g = recortado(grupo); !g.empty()) piezas.push_back(std::move(g));
        grupo.clear();
      }
    }
    grupo += o;
  }
  if (Texto g = recortado(grupo); !g.empty()) piezas.push_back(std::move(g));
  return piezas;
}

}  // namespace

std::string cola_de(std::string_view texto, std::size_t n) {
  return utf8::codificar(cola(utf8::decodificar(texto), n));
}

std::vector<std::string> partir(std::string_view texto_utf8) {
  std::vector<std::string> resultado;
  const Texto texto = recortado(utf8::decodificar(texto_utf8));
  if (texto.empty()) return resultado;
  const auto agregar = [&](const Texto& trozo) {
    // Only a run of white space could come out blank here, and a blank chunk is worth nothing to retrieval.
    if (!recortado(trozo).empty()) resultado.push_back(utf8::codificar(trozo));
  };

  Texto buffer;
  std::size_t desde = 0;
  while (desde <= texto.size()) {
    std::size_t hasta = texto.find(U"\n\n", desde);
    if (hasta == Texto::npos) hasta = texto.size();
    const Texto parrafo = recortado(texto.substr(desde, hasta - desde));
    desde = hasta + 2;
    if (parrafo.empty()) continue;
    const std::vector<Texto> piezas = parrafo.size() <= OBJETIVO ? std::vector<Texto>{parrafo} : por_oraciones(parrafo);
    for (const Texto& pieza : piezas) {
      if (!buffer.empty() && buffer.size() + 1 + pieza.size() > OBJETIVO) {
        const Texto trozo = recortado(buffer);
        if (trozo.empty()) {
          buffer.clear();
        } else {
          agregar(trozo);
          buffer = cola(trozo, COLA);
        }
      }
      if (!buffer.empty()) buffer += U'\n';
      buffer += pieza;
      while (buffer.size() > CORTE) {
        const std::u32string_view cabeza = std::u32string_view(buffer).substr(0, CORTE);
        const std::size_t espacio = cabeza.rfind(U' ');
        if (espacio != std::u32string_view::npos && bytes_utf8(cabeza.substr(0, espacio)) > CORTE_MINIMO_BYTES) {
          agregar(sin_final(Texto(cabeza.substr(0, espacio))));
          buffer = sin_inicio(buffer.substr(espacio));
        } else {
          agregar(Texto(cabeza));
          buffer = buffer.substr(CORTE);
        }
      }
    }
  }
  const Texto resto = recortado(buffer);
  if (!resto.empty()) {
    if (resto.size() < PIEZA_CORTA && !resultado.empty()) {
      resultado.back() += '\n';
      resultado.back() += utf8::codificar(resto);
    } else {
      resultado.push_back(utf8::codificar(resto));
    }
  }
  return resultado;
}

}  // namespace chunking
