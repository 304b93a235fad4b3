// Fuzzing of the reply text readers: texts mutated from the examples for a fixed time (TL_FUZZ_SEGUNDOS, default 2
// per reader) from a fixed seed (TL_FUZZ_SEMILLA). No reader may crash, run out of its search limits or break its
// invariants; on short texts the fast searches must agree with the plain search of their patterns.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "base/patron.h"
#include "base/utf8.h"
#include "src/respuesta/agente_nuevo.h"
#include "src/respuesta/derivacion.h"
#include "src/respuesta/presupuesto.h"
#include "src/respuesta/respondio.h"
#include "src/respuesta/revision.h"
#include "src/respuesta/revision_final.h"
#include "tests/apoyo/fuzz.h"

namespace {

const std::vector<std::string> PIEZAS_TEXTO = {
    "₡",     "$",        "€",        "£",      "¥",      "¢",      "US$", "USD", "crc",   "colones", "col.",  "dólares",
    "euros", "mil",      "k",        " de ",   "1",      "0",      "9",   "15",  "1.500", "2,000",   "1 234", ",",
    ".",     " ",        "\t",       "\u00a0", "\u202f", "\u2009", "\n",  "-",   "(",     ")",       "+",     "@",
    "www.",  "https://", "http://",  ".com",   ".cr",    "/",      "?",   "#",   "&",     "utm_",    "xn--",  "«",
    "»",     "¡",        "¿",        "\"",     "…",      "!",      "Á",   "ñ",   "İ",     "Σ",       "٣",     "\u0301",
    "😀",     "\xff",     "\xe2\x82", "%",      "kg",     "días",   "*",   "_",   "~",     "`",       "<",     ">"};

const std::vector<std::string> SEMILLAS_TEXTO = {
    "₡15 000 y ₡15.000, 15.000 colones, 15 mil CRC, ₡15k",
    "$1,50 $1,500 $1.234,56 US$ 20 20 dólares 20 de dolares € 9,99 25 col. ¥500",
    "Llamá al +506 2222 3333 o 8888-8888; no al ₡2 500 000 ni 2.500.000 (2024-05-12, ref12345678)",
    "Escribí a ventas@tienda.cr o mirá HTTPS://WWW.Ejemplo.com/carta/?utm_source=wa&mesa=4#arriba y menu.pdf",
    "Hola. ¿Cómo estás? Listo.\n«Dale» (Ver) \"Sí\" Ver pág. 3 del menú",
    "3,5 kg 15% 15 % 2 días 4 años 1.500 y 2.000,50 0.750 000 1 234 567 1 23 Ñandú US$ 1.500,00",
    std::string(300, '1') + " " + std::string(200, 'a') + "@",
};

prueba::Mutador mutador() { return prueba::Mutador(PIEZAS_TEXTO, SEMILLAS_TEXTO, 4096); }

template <typename F>
void correr_texto(const char* que, std::uint64_t semilla, F&& probar) {
  prueba::CorridaFuzz corrida(2, semilla);
  const prueba::Mutador mutar = mutador();
  long vueltas = 0;
  std::string texto;
  while (corrida.sigue()) {
    if (vueltas % 50 == 0) texto = SEMILLAS_TEXTO[corrida.azar() % SEMILLAS_TEXTO.size()];
    texto = mutar(corrida.azar, texto);
    probar(texto);
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << que << ": seed " << corrida.semilla << ", input " << testing::PrintToString(texto);
      return;
    }
    ++vueltas;
  }
  std::cout << "fuzz " << que << ": seed " << corrida.semilla << ", " << vueltas << " texts\n";
}

TEST(TextoFuzz, AmountsAreReadWithinTheLimitsAndAsThePatternFindsThem) {
  correr_texto("importes", 20265123, [](const std::string& t) {
    const auto r = revision_final::importes(t);
    ASSERT_TRUE(r.has_value()) << r.error();
    for (const revision_final::Importe& i : *r) {
      EXPECT_EQ(i.moneda.size(), 3u);
      EXPECT_GE(i.valor, 0);
      EXPECT_TRUE(std::isfinite(i.valor));
    }
    if (t.size() <= 200) {
      const std::string plano = revision_final::plano(t);
      const auto rapido = revision_final::importe_re::todas(plano);
      ASSERT_TRUE(rapido.has_value()) << rapido.error();
      const auto lento = revision_final::importe_re::R().todas(plano);
      ASSERT_TRUE(lento.has_value()) << lento.error();
      ASSERT_EQ(rapido->size(), lento->size());
      for (std::size_t k = 0; k < rapido->size(); ++k) EXPECT_EQ((*rapido)[k].todo, *(*lento)[k].grupos[0]);
    }
  });
}

TEST(TextoFuzz, PhoneNumbersAreFoundWithinTheLimitsAndStrictModeOnlyLeavesOut) {
  correr_texto("telefonos", 20265124, [](const std::string& t) {
    const auto estricto = revision_final::telefonos_con(t, true);
    const auto relajado = revision_final::telefonos_con(t, false);
    ASSERT_TRUE(estricto.has_value()) << estricto.error();
    ASSERT_TRUE(relajado.has_value()) << relajado.error();
    for (const std::string& n : *relajado) {
      EXPECT_GE(n.size(), 7u);
      EXPECT_LE(n.size(), 15u);
      EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos);
    }
    // Strict mode only drops numbers: what it keeps is an ordered part of the relaxed list.
    std::size_t k = 0;
    for (const std::string& n : *estricto) {
      while (k < relajado->size() && (*relajado)[k] != n) ++k;
      ASSERT_LT(k, relajado->size()) << n;
      ++k;
    }
  });
}

TEST(TextoFuzz, LinksSitesAndAddressesAreFoundWithinTheLimits) {
  correr_texto("enlaces", 20265125, [](const std::string& t) {
    const auto r = revision_final::enlaces(t);
    ASSERT_TRUE(r.has_value()) << r.error();
    const std::string reparado = utf8::reparar(t);
    for (const std::string& e : *r) {
      EXPECT_FALSE(e.empty());
      EXPECT_TRUE(utf8::valido(e));
      EXPECT_TRUE(utf8::valido(revision_final::clave_enlace(e)));
      EXPECT_EQ(e.find_first_of(" \n"), std::string::npos) << e;
    }
    if (utf8::valido(t) && t.size() <= 200) {
      const auto sitios = revision_final::sitio_re::todas(t);
      ASSERT_TRUE(sitios.has_value()) << sitios.error();
      const auto lento = revision_final::sitio_re::R().todas(t);
      ASSERT_TRUE(lento.has_value()) << lento.error();
      ASSERT_EQ(sitios->size(), lento->size());
      for (std::size_t k = 0; k < sitios->size(); ++k) EXPECT_EQ((*sitios)[k], *(*lento)[k].grupos[0]);
      const auto correos = revision_final::correo_re::todas(t);
      ASSERT_TRUE(correos.has_value()) << correos.error();
      const auto correos_lento = revision_final::correo_re::CORREO().todas(t);
      ASSERT_TRUE(correos_lento.has_value()) << correos_lento.error();
      ASSERT_EQ(correos->size(), correos_lento->size());
      for (std::size_t k = 0; k < correos->size(); ++k) EXPECT_EQ((*correos)[k], *(*correos_lento)[k].grupos[0]);
    }
  });
}

TEST(TextoFuzz, SentencesJoinBackIntoTheText) {
  correr_texto("oraciones", 20265126, [](const std::string& t) {
    const auto os = revision_final::oraciones(t);
    ASSERT_FALSE(os.empty());
    EXPECT_TRUE(os.back().separador.empty());
    std::string junto;
    for (const auto& o : os) junto += o.texto + o.separador;
    EXPECT_EQ(junto, t);
  });
}

// Replies and materials mutated from the examples, with and without a store text: the review never faults (no
// search runs out of its limits), a trimmed reply passes its own check, and reading the material once agrees with
// reading it for every piece.
TEST(TextoFuzz, TheReviewNeverFaultsAndItsTrimmedReplyPassesItsOwnCheck) {
  prueba::CorridaFuzz corrida(4, 20265127);
  const prueba::Mutador mutar = mutador();
  const std::vector<std::string> materiales = {
      "Paquete de 4 personas ₡40 000\nCombo ₡10 000, pareja ₡8 000\nhttps://tienda.cr/menu y ventas@tienda.cr",
      "Taco MXN 20\n2 a 4 comensales $100\nTel +506 2222 3333",
      "Promociones vigentes:\n- 15% en bebidas\n- 70% vencido\nDescuento del 10%. www.sol.com"};
  long vueltas = 0;
  std::string respuesta, material, configuracion;
  while (corrida.sigue()) {
    if (vueltas % 40 == 0) {
      respuesta = SEMILLAS_TEXTO[corrida.azar() % SEMILLAS_TEXTO.size()];
      material = materiales[corrida.azar() % materiales.size()];
      configuracion = materiales[corrida.azar() % materiales.size()];
    }
    respuesta = mutar(corrida.azar, respuesta);
    if (corrida.azar() % 3 == 0) material = mutar(corrida.azar, material);
    if (corrida.azar() % 5 == 0) configuracion = mutar(corrida.azar, configuracion);
    revision_final::Fuente fuente{{material, "Horario de 9 a 5"}, configuracion, std::nullopt};
    if (corrida.azar() % 3 == 0) fuente.tienda = material;
    const revision_final::Fuente* f = corrida.azar() % 10 == 0 ? nullptr : &fuente;
    const revision_final::Revisada r = revision_final::revisar_en(true, respuesta, f);
    ASSERT_LE(r.acciones.size(), 1u);
    for (const validadores::Accion& a : r.acciones) ASSERT_NE(a.motivo, "la revisión falló");
    if (!r.acciones.empty() && r.acciones[0].guard == "precio_o_enlace_fuera_de_la_fuente") {
      EXPECT_TRUE(utf8::valido(r.respuesta));
      EXPECT_EQ(revision_final::precios_y_enlaces(r.respuesta, fuente), std::nullopt);
    } else if (!r.respuesta.empty()) {
      EXPECT_EQ(r.respuesta, respuesta);
    }
    if (f != nullptr && respuesta.size() <= 400 && vueltas % 8 == 0) {
      const auto cada_vez = revision_final::recortar_con(
          respuesta, [&](std::string_view t) { return revision_final::precios_y_enlaces(t, fuente); });
      EXPECT_EQ(revision_final::recortar_lo_rechazado(respuesta, fuente), cada_vez);
    }
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "revision: seed " << corrida.semilla << ", reply " << testing::PrintToString(respuesta)
                    << ", material " << testing::PrintToString(material) << ", configuration "
                    << testing::PrintToString(configuracion);
      return;
    }
    ++vueltas;
  }
  std::cout << "fuzz revision: seed " << corrida.semilla << ", " << vueltas << " replies\n";
}

// Engine answers mutated from well-formed ones: the verdicts never fail and keep their fields within bounds.
TEST(TextoFuzz, TheVerdictsReadAnyEngineAnswer) {
  prueba::CorridaFuzz corrida(2, 20265128);
  const prueba::Mutador mutar(
      {"{",
       "}",
       "[",
       "]",
       "\"",
       "\\",
       ":",
       ",",
       "true",
       "false",
       "null",
       "\"asignar_agente\"",
       "\"evidencia\"",
       "\"tipo_condicion\"",
       "\"queja\"",
       "\"salud\"",
       "\"datos_pendientes\"",
       "\"consistente\"",
       "\"respondio\"",
       "\"motivo\"",
       "\\u00e9",
       "\\ud800",
       "\xff",
       "1e999",
       " "},
      {R"({"asignar_agente": true, "motivo": "x", "tipo_condicion": "queja", "datos_pendientes": ["foto"],
           "evidencia": ["hola", "pedido roto"]})",
       R"(Claro: {"consistente": false, "razon": "}"} gracias)", R"({"respondio": false, "motivo": " no "})",
       std::string(3000, '{') + std::string(3000, '}')},
      2048);
  std::string texto;
  long vueltas = 0;
  const std::vector<presupuesto::Mensaje> historial = {
      {"m1", "hola, mi pedido llegó roto", "2025-03-04T09:05:33.120Z", 1, false},
      {"m2", "¿Número de orden?",
       "2025-03-04\xff"
       "09:06:01.000Z",
       2, true}};
  while (corrida.sigue()) {
    if (vueltas % 30 == 0) texto = "{\"asignar_agente\": true, \"evidencia\": [\"hola\"]}";
    texto = mutar(corrida.azar, texto);
    const std::string auditoria = mutar(corrida.azar, texto);
    int llamada = 0;
    const derivacion::Motor motor = [&](const std::string&) -> std::optional<std::string> {
      return llamada++ == 0 ? texto : auditoria;
    };
    const auto v = derivacion::clasificar_con(motor, "Quejas con foto", historial, "Sol", "mi pedido llegó roto");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->tipo_condicion == "queja" || v->tipo_condicion == "salud" || v->tipo_condicion == "otra");
    EXPECT_LE(v->evidencia.size(), 6u);
    for (const std::string& e : v->evidencia) EXPECT_LE(utf8::decodificar(e).size(), 300u);
    EXPECT_LE(llamada, 2);
    const auto motivo = derivacion::no_pudo_responder(motor, "hola", "Abrimos a las 9.", historial, "Sol");
    if (motivo) {
      EXPECT_FALSE(utf8::recortar(*motivo).empty());
    }
    EXPECT_NO_THROW(derivacion::sin_respuesta(texto));
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "veredictos: seed " << corrida.semilla << ", answer " << testing::PrintToString(texto);
      return;
    }
    ++vueltas;
  }
  std::cout << "fuzz veredictos: seed " << corrida.semilla << ", " << vueltas << " answers\n";
}

// A canonical number: digits without leading zeros (or "0"), then optionally "." and digits not ending in zero.
bool canonico(const std::string& v) {
  const std::size_t punto = v.find('.');
  const std::string entero = v.substr(0, punto);
  if (entero.empty() || entero.find_first_not_of("0123456789") != std::string::npos) return false;
  if (entero.size() > 1 && entero[0] == '0') return false;
  if (punto == std::string::npos) return true;
  const std::string fraccion = v.substr(punto + 1);
  return !fraccion.empty() && fraccion.find_first_not_of("0123456789") == std::string::npos && fraccion.back() != '0';
}

TEST(TextoFuzz, NumbersAreReadIntoTheirCanonicalText) {
  correr_texto("numeros", 20265203, [](const std::string& t) {
    const std::u32string cs = utf8::decodificar(t);
    for (std::size_t i = 0; i < cs.size(); ++i) {
      if (cs[i] < U'0' || cs[i] > U'9') continue;
      const agente_nuevo::Numero n = agente_nuevo::leer_numero(cs, i);
      ASSERT_TRUE(canonico(n.texto)) << n.texto;
      EXPECT_GT(n.fin, i);
      EXPECT_LE(n.fin, cs.size());
      EXPECT_EQ(n.cifras_enteras, n.texto.find('.') == std::string::npos ? n.texto.size() : n.texto.find('.'));
      EXPECT_EQ(n.con_decimales, n.texto.find('.') != std::string::npos);
    }
    for (const agente_nuevo::Cantidad& c : agente_nuevo::cantidades(t)) {
      EXPECT_TRUE(canonico(c.valor)) << c.valor;
      EXPECT_TRUE(utf8::valido(c.unidad));
    }
    const std::string normal = agente_nuevo::normalizar(t);
    EXPECT_TRUE(utf8::valido(normal));
    EXPECT_EQ(normal.find("  "), std::string::npos);
    EXPECT_FALSE(!normal.empty() && (normal.front() == ' ' || normal.back() == ' '));
    const std::string f = presupuesto::sellar_datos(t);
    EXPECT_EQ(f.substr(41, f.size() - 83).find_first_of("<>"), std::string::npos);
  });
}

}  // namespace
