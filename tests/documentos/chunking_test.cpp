// Cutting text into chunks: paragraphs, sentence groups, the overlap after a size break and the hard cut.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/documentos/biblioteca.h"
#include "src/documentos/chunking.h"

namespace {

std::string repetir(std::string_view pieza, std::size_t veces) {
  std::string r;
  for (std::size_t i = 0; i < veces; ++i) r += pieza;
  return r;
}

// Words of five letters and a space, cut to exactly `n` characters and ending in a letter.
std::string palabras(std::size_t n, char letra = 'a') {
  std::string r;
  while (r.size() < n) r += r.size() % 6 == 5 ? ' ' : letra;
  r.resize(n);
  if (r.back() == ' ') r.back() = letra;
  return r;
}

std::size_t largo(const std::string& s) { return utf8::caracteres(s); }

TEST(Chunking, LaColaEmpiezaEnUnaPalabra) {
  EXPECT_EQ(chunking::cola_de(palabras(150), 200), palabras(150));
  EXPECT_EQ(chunking::cola_de("aaa bbb", 5), "bbb");
  const std::string sin_espacios = repetir("x", 100) + repetir("y", 200);
  EXPECT_EQ(chunking::cola_de(sin_espacios, 200), repetir("y", 200));
  EXPECT_EQ(chunking::cola_de("ñññ ééé", 5), "ééé");
  EXPECT_EQ(chunking::cola_de("abcdef  \t  tail", 8), "tail");
}

TEST(Chunking, CasosDeBorde) {
  const std::string p700 = palabras(700, 'a'), p600 = palabras(600, 'b');
  const std::string s100 = palabras(98, 's') + ".";  // a 99-character sentence
  std::string frases;
  for (int i = 0; i < 15; ++i) frases += (i ? " " : "") + s100;  // 1,499 characters
  const std::string tres_mil = palabras(3000, 'c');
  struct Caso {
    std::string nombre, texto;
    std::vector<std::string> esperado;
  };
  const std::vector<Caso> casos = {
      {"vacio", "", {}},
      {"solo blancos", "  \n\n \n \t ", {}},
      {"tres cortos",
       palabras(300, 'a') + "\n\n" + palabras(300, 'b') + "\n\n\n\n" + palabras(300, 'c'),
       {palabras(300, 'a') + "\n" + palabras(300, 'b') + "\n" + palabras(300, 'c')}},
      {"700 y 600", p700 + "\n\n" + p600, {p700, chunking::cola_de(p700, 200) + "\n" + p600}},
      {"oraciones",
       frases,
       {[&] {
          std::string a;
          for (int i = 0; i < 12; ++i) a += (i ? " " : "") + s100;
          return a;
        }(),
        [&] {
          std::string a;
          for (int i = 0; i < 12; ++i) a += (i ? " " : "") + s100;
          std::string b = chunking::cola_de(a, 200) + "\n";
          for (int i = 0; i < 3; ++i) b += (i ? " " : "") + s100;
          return b;
        }()}},
      {"sin espacios 2000", repetir("x", 2000), {repetir("x", 1600), repetir("x", 400)}},
      {"sin espacios 1650", repetir("x", 1650), {repetir("x", 1600) + "\n" + repetir("x", 50)}},
      {"sin espacios 1680", repetir("x", 1680), {repetir("x", 1600), repetir("x", 80)}},
      {"uno corto", palabras(30), {palabras(30)}},
      {"acentos", repetir("é", 1200), {repetir("é", 1200)}},
  };
  for (const Caso& c : casos) EXPECT_EQ(chunking::partir(c.texto), c.esperado) << c.nombre;

  // Without ". " the hard cut ends the first chunk at the last space of the first 1,200 characters, and the next
  // chunk repeats its tail as after any size break.
  const std::vector<std::string> cortados = chunking::partir(tres_mil);
  const std::size_t espacio = tres_mil.substr(0, 1200).rfind(' ');
  ASSERT_GE(cortados.size(), 2u);
  EXPECT_EQ(cortados[0], tres_mil.substr(0, espacio));
  EXPECT_TRUE(cortados[1].starts_with(chunking::cola_de(cortados[0], 200) + "\n" + tres_mil.substr(espacio + 1, 10)))
      << cortados[1].substr(0, 300);

  // A space only 800 bytes into the head is not used: 400 "ñ" are 800 bytes.
  const std::string lejos = repetir("ñ", 400) + " " + repetir("x", 1300);
  EXPECT_EQ(chunking::partir(lejos)[0], utf8::cortar(lejos, 1600));
  const std::string cerca = repetir("ñ", 401) + " " + repetir("x", 1300);
  EXPECT_EQ(chunking::partir(cerca)[0], repetir("ñ", 401));
}

TEST(Chunking, UnTrozoPuedePasarDeMilDoscientosHastaElCorte) {
  // A 190-character tail, a line feed and a 1,100-character paragraph make one 1,291-character chunk.
  const std::string primero = palabras(1150, 'a') + repetir(" zzzz", 38);  // ends in a 189-character word run
  const std::string segundo = palabras(1100, 'b');
  const std::vector<std::string> trozos = chunking::partir(primero + "\n\n" + segundo);
  ASSERT_EQ(trozos.size(), 2u);
  EXPECT_EQ(trozos[1], chunking::cola_de(primero, 200) + "\n" + segundo);
  EXPECT_GT(largo(trozos[1]), 1200u);
}

// A price list as a catalogue's text comes out of its reader: sections of a few dozen rows, one row a line, the
// price at its end, some rows with sentence ends of their own.
std::string catalogo() {
  const std::vector<std::string> nombres = {"Café molido",  "Yogur natural",   "Pan integral",    "Aceite de oliva",
                                            "Queso tierno", "Arroz precocido", "Frijoles negros", "Galletas"};
  std::string t;
  for (int seccion = 0; seccion < 6; ++seccion) {
    if (seccion) t += "\n\n";
    t += "Sección " + std::to_string(seccion + 1) + " — lista de precios vigente\n";
    for (int i = 0; i < 60; ++i) {
      const int n = seccion * 60 + i;
      std::string fila = "Producto " + std::to_string(n) + " " + nombres[n % nombres.size()];
      if (n % 3 == 0) fila += " presentación de 500 g. Marca Sol. Empaque reciclable";
      if (n % 7 == 0) fila += " con detalle largo de ingredientes, origen y modo de conservación en frío";
      fila += " ₡" + std::to_string(1000 + n * 37);
      t += (i ? "\n" : "") + fila;
    }
  }
  return t;
}

TEST(Chunking, UnaFilaDeLaListaDePreciosNoPierdeSuPrecio) {
  const std::string texto = catalogo();
  const std::vector<std::string> trozos = chunking::partir(texto);
  ASSERT_GT(trozos.size(), 5u);
  std::string juntos;
  for (const std::string& trozo : trozos) {
    EXPECT_LE(largo(trozo), 1600u);
    juntos += trozo + "\n";
    // Every line of a chunk, the repeated tail's first one included, ends with its row's price.
    std::size_t desde = 0;
    while (desde < trozo.size()) {
      std::size_t fin = trozo.find('\n', desde);
      if (fin == std::string::npos) fin = trozo.size();
      const std::string linea = trozo.substr(desde, fin - desde);
      desde = fin + 1;
      if (linea.starts_with("Sección")) continue;
      const std::size_t precio = linea.rfind("₡");
      ASSERT_NE(precio, std::string::npos) << linea;
      EXPECT_EQ(linea.find_first_not_of("0123456789", precio + std::string("₡").size()), std::string::npos) << linea;
    }
  }
  // The library reads the list back as it was, each blank line between sections as one line feed: no repeated
  // tail is left in.
  std::string sin_blancas = texto;
  for (std::size_t p; (p = sin_blancas.find("\n\n")) != std::string::npos;) sin_blancas.erase(p, 1);
  EXPECT_EQ(biblioteca::reconstruir(trozos), sin_blancas);
  // And every row is whole in some chunk.
  std::size_t desde = 0;
  while (desde < texto.size()) {
    std::size_t fin = texto.find('\n', desde);
    if (fin == std::string::npos) fin = texto.size();
    const std::string fila = texto.substr(desde, fin - desde);
    desde = fin + 1;
    if (!fila.empty()) {
      EXPECT_NE(juntos.find(fila + "\n"), std::string::npos) << fila;
    }
  }
}

TEST(Chunking, UnParrafoDeOchoMegasDaTrozosConColaQueLaBibliotecaRearma) {
  // Words without a sentence end or a line end: every chunk is a hard cut.
  std::string texto;
  for (std::size_t i = 0; texto.size() < 8u << 20; ++i) texto += "palabra" + std::to_string(i % 9973) + " ";
  texto.pop_back();
  const std::vector<std::string> trozos = chunking::partir(texto);
  ASSERT_GT(trozos.size(), 6000u);
  for (std::size_t i = 0; i < trozos.size(); ++i) {
    // The last chunk holds whatever the last cut left, up to the cut's own size.
    ASSERT_LE(largo(trozos[i]), i + 1 < trozos.size() ? 1200u : 1600u) << i;
    ASSERT_GT(largo(trozos[i]), 800u) << i;
    if (i) {
      ASSERT_TRUE(trozos[i].starts_with(chunking::cola_de(trozos[i - 1], 200) + "\n")) << i;
    }
  }
  // The library drops each repeated tail; the cuts come back as line feeds where spaces were.
  std::string rearmado = biblioteca::reconstruir(trozos);
  for (char& c : rearmado)
    if (c == '\n') c = ' ';
  EXPECT_EQ(rearmado, texto);
}

// Every non-blank character of the text, in order.
std::u32string visibles(std::string_view s) {
  std::u32string r;
  for (const char32_t c : utf8::decodificar(s))
    if (!utf8::es_blanco(c)) r += c;
  return r;
}

TEST(Chunking, TextosAlAzarDanTrozosAcotadosQueConservanElTexto) {
  std::mt19937_64 azar(49);
  const std::vector<std::string> piezas = {"a",  "ñ",  "字",   "😀",  " ",      " ",     ".",
                                           ". ", "\n", "\n\n", "\t", "\u00A0", "\u3000"};
  for (int vuelta = 0; vuelta < 300; ++vuelta) {
    std::string texto;
    const std::size_t n = azar() % 6000;
    std::discrete_distribution<int> cual({30, 5, 5, 2, 12, 0, 3, 3, 1, 1, 1, 1, 1});
    for (std::size_t i = 0; i < n; ++i) texto += piezas[cual(azar)];
    const std::vector<std::string> trozos = chunking::partir(texto);
    std::u32string juntos;
    for (std::size_t i = 0; i < trozos.size(); ++i) {
      ASSERT_FALSE(utf8::recortar(trozos[i]).empty()) << vuelta;
      ASSERT_LE(largo(trozos[i]), 1680u) << vuelta;
      ASSERT_TRUE(utf8::valido(trozos[i]));
      juntos += visibles(trozos[i]);
    }
    // The overlap repeats characters, so the text's characters are a subsequence of the chunks' characters.
    const std::u32string todos = visibles(texto);
    std::size_t k = 0;
    for (std::size_t j = 0; j < juntos.size() && k < todos.size(); ++j)
      if (juntos[j] == todos[k]) ++k;
    ASSERT_EQ(k, todos.size()) << vuelta;
  }
}

}  // namespace
