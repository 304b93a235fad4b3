#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"

namespace {

using bitacora::redactar;
using bitacora::tapado;

struct CasoRedaccion {
  std::string entrada;
  std::string esperado;
};

void comprobar_redaccion(const std::vector<CasoRedaccion>& casos) {
  for (const auto& c : casos) EXPECT_EQ(redactar(c.entrada), c.esperado) << "entrada: " << c.entrada;
}

const std::regex MARCADOR(R"(\[(jid|num|pii|ruta|correo|secreto)#[0-9a-f]{8}-[0-9a-f]{8}\])");

TEST(RedaccionMarcador, TieneEtiquetaTagYHashEnHexadecimalMinuscula) {
  const std::string m = tapado("correo", "ana@example.com");
  ASSERT_TRUE(std::regex_match(m, MARCADOR)) << m;
  // The tag is the one of this process for the label and the hash it shows.
  EXPECT_EQ(m.substr(8, 8), bitacora::tag("correo", m.substr(17, 8)));
}

TEST(RedaccionMarcador, MismoValorMismoMarcadorYOtraEtiquetaOtroMarcador) {
  EXPECT_EQ(tapado("pii", "Ana"), tapado("pii", "Ana"));
  EXPECT_NE(tapado("pii", "Ana"), tapado("pii", "ana"));
  const std::string pii = tapado("pii", "Ana"), num = tapado("num", "Ana");
  EXPECT_EQ(pii.substr(pii.size() - 9), num.substr(num.size() - 9)) << "the value hash does not depend on the label";
  EXPECT_NE(pii.substr(5, 8), num.substr(5, 8)) << "the tag does";
}

TEST(RedaccionMarcador, HexEsLosPrimerosCuatroBytesEnMinuscula) {
  unsigned char d[32] = {0xDE, 0xAD, 0x0B, 0xEF, 0xFF};
  EXPECT_EQ(bitacora::hex(d), "dead0bef");
}

TEST(Redaccion, CorreosYJids) {
  comprobar_redaccion({
      {"", ""},
      {"escribí a ana.perez@example.com hoy", "escribí a " + tapado("correo", "ana.perez@example.com") + " hoy"},
      {"fin: ana@example.com.", "fin: " + tapado("correo", "ana@example.com") + "."},
      {"ana@example.com..", tapado("correo", "ana@example.com") + ".."},
      {"5491100000000@s.whatsapp.net", tapado("jid", "5491100000000@s.whatsapp.net")},
      {"de 5491100000000:12@s.whatsapp.net.", "de " + tapado("jid", "5491100000000:12@s.whatsapp.net") + "."},
      {"123456789012345@lid", tapado("jid", "123456789012345@lid")},
      {"120363000000000000@g.us", tapado("jid", "120363000000000000@g.us")},
      {"x@c.us status@broadcast 1@newsletter",
       tapado("jid", "x@c.us") + " " + tapado("jid", "status@broadcast") + " " + tapado("jid", "1@newsletter")},
      // Server names are matched exactly.
      {"ana@LID", "ana@LID"},
      {"ana@g.us.example", tapado("correo", "ana@g.us.example")},
      // No full stop in the domain: no address.
      {"ana@localhost", "ana@localhost"},
      // A colon makes no e-mail address; the rest is left to the other rules.
      {"a:b@example.com", "a:b@example.com"},
      // Only at the start of a run of local characters.
      {"(ana@example.com)", "(" + tapado("correo", "ana@example.com") + ")"},
      {"@example.com", "@example.com"},
  });
}

TEST(Redaccion, RutasDeCarpetasDeUsuario) {
  prueba::Entorno sin_hogar("HOME", std::nullopt);
  comprobar_redaccion({
      {"/Users/ana/Documentos/mi archivo.pdf", tapado("ruta", "/Users/ana/Documentos/mi") + " archivo.pdf"},
      {"abrí \"/Users/ana/x.txt\"", "abrí \"" + tapado("ruta", "/Users/ana/x.txt") + "\""},
      {"(/Users/ana/x)", "(" + tapado("ruta", "/Users/ana/x") + ")"},
      {"C:/Users/ana/x?y", "C:" + tapado("ruta", "/Users/ana/x") + "?y"},
      {"/home/ana/notas.txt, listo", tapado("ruta", "/home/ana/notas.txt") + ", listo"},
      {"/home/ana/a\u00a0b", tapado("ruta", "/home/ana/a") + "\u00a0b"},
      {"/home/ana/a\u3000b", tapado("ruta", "/home/ana/a") + "\u3000b"},
      {"/home/ana/a\u2009b", tapado("ruta", "/home/ana/a") + "\u2009b"},
      {"/home/ana/a]b", tapado("ruta", "/home/ana/a") + "]b"},
      {"/home/", tapado("ruta", "/home/")},
      {"/root", tapado("ruta", "/root")},
      {"/root/.ssh/id y", tapado("ruta", "/root/.ssh/id") + " y"},
      {"'/root'", "'" + tapado("ruta", "/root") + "'"},
      // Not a home folder: the prefix must be a whole component, and case counts.
      {"/rooted/x", "/rooted/x"},
      {"/homework/x", "/homework/x"},
      {"/HOME/ana", "/HOME/ana"},
      {"/Users", "/Users"},
      {"/usr/share/x", "/usr/share/x"},
  });
}

TEST(Redaccion, RutasBajoElHogarActual) {
  const std::string hogar = "/srv/cuentas/josé";
  const std::vector<CasoRedaccion> casos = {
      {hogar, tapado("ruta", hogar)},
      {hogar + "/notas del día.txt", tapado("ruta", hogar + "/notas") + " del día.txt"},
      {"en " + hogar + "\"", "en " + tapado("ruta", hogar) + "\""},
      {"x" + hogar + "/y", "x" + tapado("ruta", hogar + "/y")},
      {hogar + "ito/y", hogar + "ito/y"},
      {"/srv/cuentas/otro/y", "/srv/cuentas/otro/y"},
  };
  {
    prueba::Entorno e("HOME", hogar);
    comprobar_redaccion(casos);
  }
  {
    prueba::Entorno e("HOME", hogar + "/");
    comprobar_redaccion(casos);
  }
  // HOME is read at every call.
  {
    prueba::Entorno e("HOME", "/srv/cuentas/otro");
    EXPECT_EQ(redactar(hogar + "/y"), hogar + "/y");
    EXPECT_EQ(redactar("/srv/cuentas/otro/y"), tapado("ruta", "/srv/cuentas/otro/y"));
  }
  for (const char* corto : {"/", "//", ""}) {
    prueba::Entorno e("HOME", std::string(corto));
    EXPECT_EQ(redactar("/srv/x /y"), "/srv/x /y") << "HOME=" << corto;
  }
  prueba::Entorno e("HOME", std::nullopt);
  EXPECT_EQ(redactar(hogar + "/y"), hogar + "/y");
}

TEST(Redaccion, TokensYNumeros) {
  const std::string a31(31, 'a'), a32(32, 'a');
  const std::string token = "sk-" + std::string(20, 'Q') + "_9/8+7=6ab";
  comprobar_redaccion({
      {a31, a31},
      {a32, tapado("secreto", a32)},
      {"clave: " + token + " ok", "clave: " + tapado("secreto", token) + " ok"},
      {"clave=" + token, tapado("secreto", "clave=" + token)},
      // Only at the start of a run.
      {"x." + a32, "x." + tapado("secreto", a32)},
      {"000000", "000000"},
      {"0000000", tapado("num", "0000000")},
      {"el 2024-05-01.", "el " + tapado("num", "2024-05-01") + "."},
      {"+54 11 0000-0000", "+54 11 " + tapado("num", "0000-0000")},
      {"(0000000)", tapado("num", "(0000000") + ")"},
      {"+1234567-", tapado("num", "+1234567") + "-"},
      {"ABC1234567", "ABC" + tapado("num", "1234567")},
      {"12-34-56", "12-34-56"},
      {"v1.2.3.4.5.6.7", "v1.2.3.4.5.6.7"},
      // Digits that are not ASCII are no digits.
      {"١٢٣٤٥٦٧", "١٢٣٤٥٦٧"},
      // After a masked match a new run starts, so nothing that follows it slips through in clear.
      {"(5491100000000ana@example.com", tapado("num", "(5491100000000") + tapado("correo", "ana@example.com")},
      {a32 + "9(1234567", tapado("secreto", a32 + "9") + tapado("num", "(1234567")},
  });
}

// Texts in which no rule can match come back byte for byte, unless they are malformed UTF-8, which comes back
// repaired; one character more that a rule needs and the rule applies.
TEST(Redaccion, TextosSinNadaQueTaparSalenIgualesYLosMalFormadosReparados) {
  comprobar_redaccion({
      {"", ""},
      {"entregado al motor sin cambios: 12 de 345", "entregado al motor sin cambios: 12 de 345"},
      {"canción, pingüino, año \t \"x\" \x01", "canción, pingüino, año \t \"x\" \x01"},
      {"a1b2c3d4e5f6g7", "a1b2c3d4e5f6g7"},
      {"mal \xff formado", "mal \uFFFD formado"},
      {"corto \xc3", "corto \uFFFD"},
      {"\xff 1234567", "\uFFFD " + tapado("num", "1234567")},
      {"\xc3\xa9" + std::string(32, 'k'), "é" + tapado("secreto", std::string(32, 'k'))},
  });
}

TEST(Redaccion, MarcadoresPropiosPasanIntactos) {
  const std::string m = tapado("num", "5491100000000");
  const std::string texto = "tel " + m + ", otra vez " + m + ".";
  EXPECT_EQ(redactar(texto), texto);
  for (const char* etiqueta : {"jid", "num", "pii", "ruta", "correo", "secreto"}) {
    const std::string propio = tapado(etiqueta, "x");
    EXPECT_EQ(redactar(propio), propio);
  }
}

// A rejected marker goes through the rules like any text: its hash group "1234567a" then carries seven digits
// that rule out a copy as a unit.
TEST(Redaccion, MarcadorAlteradoSeVuelveAProcesar) {
  const std::string hash = "1234567a";
  const std::string t = bitacora::tag("num", hash);
  const std::string valido = "[num#" + t + "-" + hash + "]";
  ASSERT_EQ(redactar(valido), valido);
  std::string otro_tag = t;
  otro_tag[3] = otro_tag[3] == '0' ? '1' : '0';
  const std::vector<std::string> alterados = {
      "[num#" + t + "-1234567b]",  // a changed hash digit
      "[num#" + t + "-1234567A]",  // uppercase hexadecimal
      "[num#" + otro_tag + "-" + hash + "]",
      "[pii#" + t + "-" + hash + "]",  // the tag of another label
      "[num#" + t + "-" + hash + "0]",
      "[num#" + t + "0-" + hash + "]",
      "[num#" + t + "-" + hash,
      "[num#00000000-12345678]",  // another process's or a forged tag
  };
  for (const auto& a : alterados) {
    const std::string r = redactar(a);
    EXPECT_NE(r, a) << a;
    EXPECT_EQ(r.find("1234567"), std::string::npos) << r;
  }
}

// Run only as a child of the test below.
TEST(RedaccionHijo, ImprimeUnMarcador) {
  if (std::getenv("TL_REDACCION_HIJO") == nullptr) GTEST_SKIP() << "solo como proceso hijo";
  std::cout << "<<" << tapado("correo", "ana@example.com") << ">>" << std::endl;
}

TEST(RedaccionMarcador, OtroProcesoDaOtroMarcador) {
  auto hijo = [] {
    const auto r = prueba::correr({"/proc/self/exe", "--gtest_filter=RedaccionHijo.ImprimeUnMarcador"},
                                  {{"TL_REDACCION_HIJO", "1"}});
    EXPECT_EQ(r.codigo, 0) << r.errores;
    std::smatch m;
    const std::regex forma(R"(<<(\[correo#[0-9a-f]{8}-[0-9a-f]{8}\])>>)");
    EXPECT_TRUE(std::regex_search(r.salida, m, forma)) << r.salida;
    return m.size() > 1 ? m[1].str() : std::string();
  };
  const std::string aqui = tapado("correo", "ana@example.com");
  const std::string uno = hijo(), otro = hijo();
  EXPECT_NE(uno, aqui);
  EXPECT_NE(uno, otro);
  EXPECT_EQ(aqui, tapado("correo", "ana@example.com"));
}

// Random texts built from separated words, the fragments the rules look for and random runs, with a fixed seed.
// Words are always separated, and never by a colon: a colon in front of an address makes it no address at all, and
// a device-suffixed identifier glued to "." and a long run can redact once more on a second pass, since the first
// pass saw a longer domain.
class Azar {
 public:
  explicit Azar(unsigned semilla) : gen_(semilla) {}

  std::string texto(const std::string& hogar) {
    static const std::vector<std::string> separadores = {" ", ", ", "(", ")", "\"", "'",      "\t",     "\n",  "?",
                                                         "]", "}",  "[", "#", "@",  "\u00a0", "\u3000", " é ", ";"};
    const std::vector<std::string> fragmentos = {
        "ana.perez@example.com",
        "5491100000000@s.whatsapp.net",
        "5491100000000:7@s.whatsapp.net",
        "120363000000000000@g.us",
        "98765432101234@lid",
        "/home/ana/notas",
        "/Users/ana/x",
        "/root",
        hogar + "/y",
        "2024-05-01",
        "+54 11 0000-0000",
        "(0000000)",
        std::string(40, 'Z'),
        tapado("num", "1234567"),
        "[num#00000000-12345678]",
    };
    std::string s;
    const int piezas = uno_de(1, 30);
    for (int k = 0; k < piezas; ++k) {
      if (k > 0) s += separadores[uno_de(0, static_cast<int>(separadores.size()) - 1)];
      s += uno_de(0, 3) == 0 ? fragmentos[uno_de(0, static_cast<int>(fragmentos.size()) - 1)] : corrida();
    }
    return s;
  }

 private:
  int uno_de(int a, int b) { return std::uniform_int_distribution<int>(a, b)(gen_); }

  std::string corrida() {
    static const std::string alfabeto = "0123456789012345678901234567890123456789abcXYZ_+-/=.%:()";
    std::string s;
    const int largo = uno_de(1, 40);
    for (int k = 0; k < largo; ++k) s += alfabeto[uno_de(0, static_cast<int>(alfabeto.size()) - 1)];
    return s;
  }

  std::mt19937 gen_;
};

// Digits of the longest run of number characters outside markers.
size_t digitos_en_corrida_mas_larga(const std::string& redactado) {
  const std::string fuera = std::regex_replace(redactado, MARCADOR, " ");
  size_t mayor = 0, actual = 0;
  for (const char c : fuera) {
    if (c >= '0' && c <= '9') {
      mayor = std::max(mayor, ++actual);
    } else if (c != '(' && c != ')' && c != '+' && c != '-') {
      actual = 0;
    }
  }
  return mayor;
}

TEST(Redaccion, PropiedadesSobreTextosAlAzar) {
  const std::string hogar = "/srv/cuentas/ana";
  prueba::Entorno e("HOME", hogar);
  const std::vector<std::string> claros = {"ana.perez", "/home/ana", "/Users/ana", "/srv/cuentas",
                                           std::string(32, 'Z')};
  Azar azar(20240501);
  for (int k = 0; k < 3000; ++k) {
    const std::string texto = azar.texto(hogar);
    const std::string una = redactar(texto);
    ASSERT_LT(digitos_en_corrida_mas_larga(una), 7u) << texto << "\n→ " << una;
    ASSERT_EQ(redactar(una), una) << texto;
    for (const std::string& claro : claros) {
      ASSERT_EQ(una.find(claro), std::string::npos) << claro << " in " << una;
    }
  }
}

// Any text at all, glued together from the characters the rules care about: no long number survives.
TEST(Redaccion, NingunNumeroLargoQuedaEnClaroEnTextosSinForma) {
  static const std::vector<std::string> piezas = {"0",
                                                  "1",
                                                  "9",
                                                  "9",
                                                  "9",
                                                  "(",
                                                  ")",
                                                  "+",
                                                  "-",
                                                  "a",
                                                  "Z",
                                                  ":",
                                                  "@",
                                                  ".",
                                                  "[",
                                                  "]",
                                                  "#",
                                                  "/",
                                                  "_",
                                                  "=",
                                                  " ",
                                                  "\u00a0",
                                                  "é",
                                                  "\xff",
                                                  "g.us",
                                                  "lid",
                                                  "/home/",
                                                  "[num#",
                                                  "1234567",
                                                  "x@y.z",
                                                  "aaaaaaaaaaaaaaaa"};
  std::mt19937 gen(7);
  std::uniform_int_distribution<size_t> elegir(0, piezas.size() - 1), largo(0, 120);
  for (int k = 0; k < 3000; ++k) {
    std::string texto;
    for (size_t n = largo(gen); n > 0; --n) texto += piezas[elegir(gen)];
    const std::string una = redactar(texto);
    ASSERT_LT(digitos_en_corrida_mas_larga(una), 7u) << texto << "\n→ " << una;
  }
}

}  // namespace
