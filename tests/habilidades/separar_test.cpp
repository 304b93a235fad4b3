/*
 * Pins down how a reply from the agent is split into the text the customer sees and the skill
 * requests hidden in its marks. A table feeds whole replies to separar and compares both halves,
 * covering well-formed marks, broken ones and the limits on size and number. A second table checks
 * nombre_de_campo, whose normalised names are the field names that appear in those requests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/habilidades/separar.h"

namespace {

using habilidades::Pedido;
using Campos = std::vector<std::pair<std::string, std::string>>;

// texto is what the customer should see and pedidos what should be asked for, in the order of the
// marks. que is printed when a case fails.
struct CasoSeparar {
  const char* que;
  std::string respuesta;
  std::string texto;
  std::vector<Pedido> pedidos;
};

// Each mark carries a different field, n0, n1 and so on, so the result shows which marks were
// kept: of five, the last one, n4, is dropped.
std::string marcas(int n) {
  std::string t = "Listo.";
  for (int i = 0; i < n; ++i) t += "\n[HABILIDAD: agenda {\"n" + std::to_string(i) + "\": \"v\"}]";
  return t;
}

// Names the fields ca, cb and onwards, one letter each, so n must not exceed 26. Letters keep the
// names distinct after normalising, and 21 fields end at cu.
std::string campos_json(int n) {
  std::string o = "{";
  for (int i = 0; i < n; ++i) o += (i ? ", " : "") + std::string("\"c") + static_cast<char>('a' + i) + "\": \"x\"";
  return o + "}";
}

TEST(Separar, MarksLeaveTheCustomerTextAndBecomeRequests) {
  const std::string trescientos_uno(301, 'a');
  const std::string clave_41(41, 'k');
  // The twenty fields ca to ct that should survive out of 21; the one past the limit is the last,
  // cu.
  Campos veinte;
  for (int i = 0; i < 20; ++i) veinte.emplace_back(std::string("c") + static_cast<char>('a' + i), "x");
  // A mark asks for something only if its key, its object and its closing bracket are all good,
  // but a bad mark still leaves the text. How much goes with it depends on where it broke:
  // {nombre: Ana} closes, so removal ends at the first ] and " y] B" stays, while an unclosed
  // object takes the rest of its line and "B" on the next line survives. When two names give the
  // same field, as with email and Correo Electrónico, the value comes from email but the place
  // from the first.
  const std::vector<CasoSeparar> casos = {
      {"a last-line mark goes with its line feed",
       "Gracias, Ana.\n[HABILIDAD: agenda {\"nombre\": \"Ana\"}]",
       "Gracias, Ana.",
       {{"agenda", {{"nombre", "Ana"}}}}},
      {"key normalised, empty object", "Hola [habilidad:CRM-Ventas{}] chau", "Hola  chau", {{"crm_ventas", {}}}},
      {"no object", "Ok.\n[HABILIDAD: agenda]", "Ok.", {{"agenda", {}}}},
      {"white space and line feeds inside the bracket",
       "Ok. [ \n HabiLidad :\t agenda ] fin",
       "Ok.  fin",
       {{"agenda", {}}}},
      {"HABILIDADES starts no mark", "Mis [HABILIDADES: agenda] son", "Mis [HABILIDADES: agenda] son", {}},
      {"HABILIDAD_X starts no mark", "[HABILIDAD_X agenda]", "[HABILIDAD_X agenda]", {}},
      {"bad JSON removed up to the first ] after its {", "A [HABILIDAD: agenda {nombre: Ana}] y] B", "A  y] B", {}},
      {"41-character key removed up to the first ] after the key",
       "A [HABILIDAD: " + clave_41 + " {\"a\": \"]\"}] B",
       "A \"}] B",
       {}},
      {"an object that never closes removes the rest of its line",
       "A [HABILIDAD: agenda {\"n\": \"x\" y\nB",
       "A\nB",
       {}},
      {"an object open to the end of the reply: the rest of its first line",
       "A [HABILIDAD: agenda {\"n\": [1,\n2",
       "A\n2",
       {}},
      {"a ] of a later line does not end an unclosed object's removal",
       "A [HABILIDAD: agenda {\"n\": \"x\" y\nB ]",
       "A\nB ]",
       {}},
      {"no ] after the object: up to the first ] on that line",
       "A [HABILIDAD: agenda {\"n\": \"x\"} y ] z",
       "A  z",
       {}},
      {"no ] at all: up to the end of the line", "A [HABILIDAD: agenda {\"n\": \"x\"} y\nB", "A\nB", {}},
      {"an object over lines without ]: up to the end of its last line",
       "A [HABILIDAD: agenda {\n\"n\": \"x\"\n} y\nB ]",
       "A\nB ]",
       {}},
      {"an object over lines well closed",
       "A\n[HABILIDAD: agenda {\n  \"nombre\": \"Ana\"\n}]\nB",
       "A\n\nB",
       {{"agenda", {{"nombre", "Ana"}}}}},
      {"text before and after a mark stays on its line",
       "Antes [HABILIDAD: agenda {\"a\": \"1\"}] después",
       "Antes  después",
       {{"agenda", {{"a", "1"}}}}},
      {"braces and ] inside strings do not count",
       "[HABILIDAD: agenda {\"n\": \"}]{\\\"\"}] ok",
       "ok",
       {{"agenda", {{"n", "}]{\""}}}}},
      {"email wins over Correo Electrónico and keeps its place",
       "[HABILIDAD: crm {\"Correo Electrónico\": \"a@b.cr\", \"email\": \"c@d.cr\", \"zona\": \"Sur\"}]",
       "",
       {{"crm", {{"correo", "c@d.cr"}, {"zona", "Sur"}}}}},
      {"301 characters are cut to 300",
       "[HABILIDAD: agenda {\"n\": \"" + trescientos_uno + "\"}]",
       "",
       {{"agenda", {{"n", std::string(300, 'a')}}}}},
      {"a 21st field is dropped", "[HABILIDAD: agenda " + campos_json(21) + "]", "", {{"agenda", veinte}}},
      {"values: trimmed, one line, no angle brackets; numbers and booleans as JSON",
       "[HABILIDAD: agenda {\"a\": \"  x\\n<y>  \", \"b\": 2, \"c\": true, \"d\": null, \"e\": [1], \"f\": {}, "
       "\"g\": \"   \", \"h\": 1.5}]",
       "",
       {{"agenda", {{"a", "x ‹y›"}, {"b", "2"}, {"c", "true"}, {"h", "1.5"}}}}},
      {"five marks give four requests",
       marcas(5),
       "Listo.",
       {{"agenda", {{"n0", "v"}}}, {"agenda", {{"n1", "v"}}}, {"agenda", {{"n2", "v"}}}, {"agenda", {{"n3", "v"}}}}},
      {"prose with the word is still cleaned",
       "  Mi habilidad es esta.   \n\n\n\n  Otra línea \t\n",
       "Mi habilidad es esta.\n\n  Otra línea",
       {}},
      {"without the word the text comes back exactly", "  Hola  \n\n\n\nchau  ", "  Hola  \n\n\n\nchau  ", {}},
      {"a dotless i still counts as the word", "Mi habılıdad   \n", "Mi habılıdad", {}},
      {"carriage returns go with their line", "A\r\n[HABILIDAD: agenda]\r\nB\r\n", "A\n\nB", {{"agenda", {}}}},
      {"multibyte text around marks",
       "¿Sí? 😀[HABILIDAD: agenda {\"ñandú\": \"pájaro\"}]ñ",
       "¿Sí? 😀ñ",
       {{"agenda", {{"nandu", "pájaro"}}}}},
      {"an object longer than the cap is dropped like an unclosed one",
       "[HABILIDAD: agenda {\"n\": \"" + std::string(habilidades::MAX_OBJETO, 'x') + "\"}] fin",
       "fin",
       {}},
      {"a mark at the very end without ]", "Hola [HABILIDAD", "Hola", {}},
      {"a bracket of the mark but no key", "Hola [HABILIDAD: {\"a\": \"b\"}] y", "Hola  y", {}},
      {"a follow-up permission block is a follow-up request",
       "Te escribo mañana.\n\n[SEGUIMIENTO_PERMISO]{\"permiso\":\"no\"}[/SEGUIMIENTO_PERMISO]",
       "Te escribo mañana.",
       {{"seguimiento", {{"permiso", "no"}}}}},
  };
  for (const auto& c : casos) {
    const auto [texto, pedidos] = habilidades::separar(c.respuesta);
    // Text and requests are checked apart, so a failing case shows whether the cleaning, the
    // parsing or both went wrong.
    EXPECT_EQ(texto, c.texto) << c.que;
    EXPECT_EQ(pedidos, c.pedidos) << c.que;
  }
}

TEST(NombreDeCampo, FoldsCommonAccentsAndMapsAliases) {
  // Accents are folded first, other characters become single underscores, the ends are trimmed,
  // and only then are aliases looked up: "Correo Electrónico" turns into correo_electronico and
  // then correo. The ã is not folded, which gives s_o_paulo, and the Ç at the start leaves an
  // underscore that is trimmed. A name with nothing usable, such as 日本, gives an empty string, and
  // 45 letters are cut to 40.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"  Nombre Completo ", "nombre"},
      {"E-mail", "correo"},
      {"Correo Electrónico", "correo"},
      {"Número de teléfono", "telefono"},
      {"CELULAR", "telefono"},
      {"phone", "telefono"},
      {"Dirección", "direccion"},
      {"ÀÉÎÖÜÑ", "aeioun"},
      {"São Paulo", "s_o_paulo"},
      {"Çedilla", "edilla"},
      {"straße", "stra_e"},
      {"__a__b__", "a_b"},
      {"日本", ""},
      {std::string(45, 'x'), std::string(40, 'x')},
      {"nombre_completo_", "nombre"},
  };
  for (const auto& [entrada, salida] : casos) EXPECT_EQ(habilidades::nombre_de_campo(entrada), salida) << entrada;
}

}  // namespace
