#include "src/documentos/chunking.h"

#include "base/utf8.h"

namespace chunking {

namespace {

constexpr std::size_t OBJETIVO = 1200;
constexpr std::size_t COLA = 200;
constexpr std::size_t CORTE = 1600;
constexpr std::size_t CORTE_MINIMO_BYTES = 800;
constexpr std::size_t PIEZA_CORTA = 80;

// Everything works on views of the one decoded text: an 8 MB paragraph must not be copied once per chunk.
using Vista = std::u32string_view;

Vista sin_inicio(Vista t) {
  std::size_t i = 0;
  while (i < t.size() && utf8::es_blanco(t[i])) ++i;
  return t.substr(i);
}
Vista sin_final(Vista t) {
  std::size_t n = t.size();
  while (n > 0 && utf8::es_blanco(t[n - 1])) --n;
  return t.substr(0, n);
}
Vista recortado(Vista t) { return sin_final(sin_inicio(t)); }

Vista cola(Vista t, std::size_t n) {
  if (t.size() <= n) return t;
  const Vista fin = t.substr(t.size() - n);
  const std::size_t espacio = fin.find(U' ');
  if (espacio == Vista::npos) return fin;
  return sin_inicio(fin.substr(espacio));
}

std::size_t bytes_utf8(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Cuts a long paragraph into pieces: each line is one, so that the size breaks fall between lines and a price-list
// row never loses its price to the next chunk; only a line longer than 1,200 characters is split, at its sentence
// ends ("." then a space), into groups of up to 1,200. Each piece is handed to `dar` before the next is made.
template <typename Dar>
void piezas_largas(Vista parrafo, const Dar& dar) {
  std::u32string grupo;
  const auto cerrar = [&] {
    if (const Vista g = recortado(grupo); !g.empty()) dar(g);
    grupo.clear();
  };
  const auto poner = [&](Vista oracion) {
    if (oracion.size() > OBJETIVO) {
      // Goes alone, and uncopied, to the hard cut.
      cerrar();
      dar(oracion);
      return;
    }
    if (!grupo.empty()) {
      if (grupo.size() + oracion.size() <= OBJETIVO) {
        grupo += U' ';
      } else {
        cerrar();
      }
    }
    grupo += oracion;
  };
  std::size_t desde = 0;
  while (desde < parrafo.size()) {
    std::size_t hasta = parrafo.find(U'\n', desde);
    if (hasta == Vista::npos) hasta = parrafo.size();
    const Vista linea = recortado(parrafo.substr(desde, hasta - desde));
    desde = hasta + 1;
    if (linea.empty()) continue;
    if (linea.size() <= OBJETIVO) {
      dar(linea);
      continue;
    }
    std::size_t inicio = 0;
    for (std::size_t i = 1; i < linea.size(); ++i) {
      if (linea[i] == U' ' && linea[i - 1] == U'.') {
        poner(sin_final(linea.substr(inicio, i + 1 - inicio)));
        inicio = i + 1;
      }
    }
    if (const Vista ultima = recortado(linea.substr(inicio)); !ultima.empty()) poner(ultima);
    cerrar();
  }
}

// The chunk being filled. Its text starts at `inicio`, so that cutting a head off a long piece costs the head only.
struct Buffer {
  std::u32string texto;
  std::size_t inicio = 0;
  Vista vista() const { return Vista(texto).substr(inicio); }
  bool vacio() const { return inicio == texto.size(); }
  std::size_t largo() const { return texto.size() - inicio; }
  void poner(Vista t) {
    texto.assign(t);
    inicio = 0;
  }
};

// Where the hard cut ends a head: the last line end, else the last word end, more than 800 bytes in; one within
// 1,200 characters first, since the library drops the repeated tail only after a chunk of at most that size.
std::size_t punto_de_corte(Vista cabeza) {
  std::size_t linea_corta = Vista::npos, palabra_corta = Vista::npos, linea = Vista::npos, palabra = Vista::npos;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < cabeza.size(); ++i) {
    if (bytes > CORTE_MINIMO_BYTES) {
      if (cabeza[i] == U'\n') (i <= OBJETIVO ? linea_corta : linea) = i;
      if (cabeza[i] == U' ') (i <= OBJETIVO ? palabra_corta : palabra) = i;
    }
    bytes += bytes_utf8(cabeza[i]);
  }
  for (const std::size_t p : {linea_corta, palabra_corta, linea, palabra})
    if (p != Vista::npos) return p;
  return Vista::npos;
}

}  // namespace

std::string cola_de(std::string_view texto, std::size_t n) {
  const std::u32string t = utf8::decodificar(texto);
  return utf8::codificar(cola(t, n));
}

std::vector<std::string> partir(std::string_view texto_utf8) {
  std::vector<std::string> resultado;
  const std::u32string entero = utf8::decodificar(texto_utf8);
  const Vista texto = recortado(entero);
  if (texto.empty()) return resultado;
  const auto agregar = [&](Vista trozo) {
    // Only a run of white space could come out blank here, and a blank chunk is worth nothing to retrieval.
    if (!recortado(trozo).empty()) resultado.push_back(utf8::codificar(trozo));
  };

  Buffer buffer;
  const auto cortar = [&] {
    while (buffer.largo() > CORTE) {
      const Vista cabeza = buffer.vista().substr(0, CORTE);
      const std::size_t corte = punto_de_corte(cabeza);
      if (corte == Vista::npos) {
        // A run without line or word ends: its head goes whole and nothing is repeated, since a tail of it would
        // carry no words.
        agregar(cabeza);
        buffer.inicio += CORTE;
        continue;
      }
      const Vista trozo = sin_final(cabeza.substr(0, corte));
      agregar(trozo);
      std::size_t resto = buffer.inicio + corte;
      while (resto < buffer.texto.size() && utf8::es_blanco(buffer.texto[resto])) ++resto;
      // The tail goes, with its line feed, into the consumed head just before the rest; a chunk at least twice
      // as long as the tail keeps every cut moving forward.
      const Vista repetida = trozo.size() > 2 * COLA ? cola(trozo, COLA) : Vista();
      if (repetida.empty()) {
        buffer.inicio = resto;
        continue;
      }
      const std::u32string copia(repetida);
      const std::size_t desde = resto - copia.size() - 1;
      buffer.texto.replace(desde, copia.size(), copia);
      buffer.texto[resto - 1] = U'\n';
      buffer.inicio = desde;
    }
  };

  const auto tratar = [&](Vista pieza) {
    if (!buffer.vacio() && buffer.largo() + 1 + pieza.size() > OBJETIVO) {
      const Vista trozo = recortado(buffer.vista());
      if (trozo.empty()) {
        buffer.poner({});
      } else {
        agregar(trozo);
        const std::u32string repetida(cola(trozo, COLA));
        buffer.poner(repetida);
      }
    }
    buffer.texto.erase(0, buffer.inicio);
    buffer.inicio = 0;
    if (!buffer.vacio()) buffer.texto += U'\n';
    buffer.texto += pieza;
    cortar();
  };

  std::size_t desde = 0;
  while (desde <= texto.size()) {
    std::size_t hasta = texto.find(U"\n\n", desde);
    if (hasta == Vista::npos) hasta = texto.size();
    const Vista parrafo = recortado(texto.substr(desde, hasta - desde));
    desde = hasta + 2;
    if (parrafo.empty()) continue;
    if (parrafo.size() <= OBJETIVO) {
      tratar(parrafo);
    } else {
      piezas_largas(parrafo, tratar);
    }
  }
  const Vista resto = recortado(buffer.vista());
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
