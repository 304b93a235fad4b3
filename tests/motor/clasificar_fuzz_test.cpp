// Mutation fuzzing of the engines' output classes for a fixed time (TL_FUZZ_SEGUNDOS, default 10) from a fixed seed
// (TL_FUZZ_SEMILLA). Three oracles: the standard library's regular expressions for the four class patterns (none of
// them needs backtracking, so both must agree), the matcher's own alternative-by-alternative form for random
// patterns (the start-character filter must never hide a match), and properties every classification must keep.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/motor/motor_clasificar.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/fuzz.h"

namespace {

using motor::Estado;

const std::vector<std::string> SEMILLAS_CLASIFICACION = {
    R"({"loggedIn":true,"authMethod":"oauth"})",
    R"(aviso {"a":"}\"{","loggedIn":false})",
    "Logged in using ChatGPT",
    "Not logged in",
    "Error: Your session has expired. Please log in again.",
    "credentials have expired",
    "sesión vencida",
    "You’ve hit your limit · resets 3pm",
    "usage_limit_reached",
    "429 Too Many Requests",
    "Límite de uso alcanzado",
    "server is busy, try again later",
    "already running",
    "missing api key",
    "invalid credential",
    "Sin sesion",
    "Prompt is too long",
    "",
};

const std::vector<std::string> PIEZAS_CLASIFICACION = {
    " ",    "\n",    "\t",    "\u00A0", "{",      "}",      "\"",   "\\",       "'",       "’",    "(",    ")",
    "[",    "]",     "|",     "?",      "log",    "in",     "IN",   "expired",  "EXPIRED", "sesi", "ó",    "Ó",
    "í",    "Í",     "limit", "429",    "rate",   "quota",  "İ",    "Σ",        "ß",       "\xC3", "\xFF", "loggedIn",
    "true", "false", ":",     ",",      "5-hour", "weekly", "auth", "hit your", "not ",
};

const prueba::Mutador mutar_clasificacion(PIEZAS_CLASIFICACION, SEMILLAS_CLASIFICACION, 300);

std::wstring ancho(std::string_view s) {
  std::wstring r;
  for (const char32_t c : utf8::decodificar(s)) r += static_cast<wchar_t>(c);
  return r;
}

// A random pattern of the dialect over a small alphabet, so that texts over the same alphabet often match.
std::string patron_al_azar(std::mt19937_64& azar) {
  static const std::vector<std::string> ATOMOS = {"a", "b", "ñ",  "(",     ")",    "[",       "]",
                                                  "|", "?", "?:", "(a|b)", "[ab]", "(ñ|ab|)", "[]"};
  std::string p;
  const int n = static_cast<int>(azar() % 8);
  for (int i = 0; i < n; ++i) p += ATOMOS[azar() % ATOMOS.size()];
  return p;
}

std::string texto_al_azar(std::mt19937_64& azar) {
  static const std::vector<std::string> LETRAS = {"a", "b", "ñ", "Ñ", "A", "(", "|", "?", "[", "]"};
  std::string t;
  const int n = static_cast<int>(azar() % 10);
  for (int i = 0; i < n; ++i) t += LETRAS[azar() % LETRAS.size()];
  return t;
}

std::string ascii_mayusculas(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Summaries in details: one blank between words, none at the ends, at most 160 characters.
void revisar_resumen(std::string_view r, const std::string& entrada) {
  const std::u32string cps = utf8::decodificar(r);
  ASSERT_LE(cps.size(), 160u) << testing::PrintToString(entrada);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (!utf8::es_blanco(cps[i])) continue;
    ASSERT_TRUE(cps[i] == U' ' && i > 0 && !utf8::es_blanco(cps[i - 1])) << testing::PrintToString(entrada);
  }
}

TEST(ClasificarFuzz, PatternsAndClassificationsHoldOnMutatedOutputs) {
  prueba::CorridaFuzz corrida(10, 20261216);
  auto& azar = corrida.azar;
  const std::string_view patrones[] = {motor::PATRON_VENCIDO, motor::PATRON_CUPO, motor::PATRON_OCUPADO,
                                       motor::PATRON_SESION};
  std::vector<std::wregex> expresiones;
  for (const auto p : patrones) expresiones.emplace_back(ancho(p));

  long corridas = 0, aciertos = 0, fallos = 0;
  while (corrida.sigue() && fallos < 10) {
    ++corridas;
    const std::string out = mutar_clasificacion(azar, SEMILLAS_CLASIFICACION[azar() % SEMILLAS_CLASIFICACION.size()]);
    const std::string err =
        azar() % 2 ? mutar_clasificacion(azar, SEMILLAS_CLASIFICACION[azar() % SEMILLAS_CLASIFICACION.size()])
                   : std::string();
    const std::string limpio = utf8::reparar(out + "\n" + err);

    // The class patterns agree with a backtracking engine on the same lower-cased text.
    const std::wstring bajo = ancho(utf8::minusculas(limpio));
    for (std::size_t i = 0; i < expresiones.size(); ++i) {
      const bool propio = motor::coincide(patrones[i], limpio);
      aciertos += propio;
      if (propio != std::regex_search(bajo, expresiones[i])) {
        ++fallos;
        ADD_FAILURE() << "pattern " << i << " disagrees on " << testing::PrintToString(limpio);
      }
    }

    // A random pattern matches exactly when one of its alternatives matches somewhere.
    const std::string patron = patron_al_azar(azar);
    const std::string texto = texto_al_azar(azar);
    bool alguna = false;
    const std::u32string texto_bajo = utf8::decodificar(utf8::minusculas(texto));
    for (const auto& r : motor::ramas(utf8::decodificar(patron))) {
      alguna = alguna || motor::en_algun_lado(r, texto_bajo);
    }
    if (motor::coincide(patron, texto) != alguna) {
      ++fallos;
      ADD_FAILURE() << "pattern " << testing::PrintToString(patron) << " on " << testing::PrintToString(texto);
    }

    // Classifications: never `ausente`, valid text, a well-formed summary, and the same state for a text that only
    // differs in the case of its ASCII letters (outside the JSON object claude's status is read from).
    cli::SalidaCli s;
    if (azar() % 4 != 0) s.status = static_cast<int>(azar() % 3);
    s.stdout_ = utf8::reparar(out);
    s.stderr_ = utf8::reparar(err);
    const std::string texto_gen = azar() % 2 ? utf8::reparar(mutar_clasificacion(azar, "")) : std::string();
    for (const std::string_view nombre : {"claude", "codex", "gemini"}) {
      const auto c = motor::clasificar(nombre, s);
      const auto g = motor::clasificar_generacion(nombre, s, texto_gen);
      for (const auto& k : {c, g}) {
        EXPECT_NE(k.estado, Estado::ausente);
        EXPECT_TRUE(utf8::valido(k.detalle));
      }
      if (g.estado == Estado::ocupado && g.detalle.starts_with(motor::PREFIJO_CUPO)) {
        revisar_resumen(std::string_view(g.detalle).substr(motor::PREFIJO_CUPO.size()), limpio);
      }
      if (nombre == "gemini") {
        cli::SalidaCli alta = s;
        alta.stdout_ = ascii_mayusculas(s.stdout_);
        alta.stderr_ = ascii_mayusculas(s.stderr_);
        EXPECT_EQ(motor::clasificar(nombre, alta).estado, c.estado) << testing::PrintToString(limpio);
        EXPECT_EQ(motor::clasificar_generacion(nombre, alta, ascii_mayusculas(texto_gen)).estado, g.estado);
      }
    }
    revisar_resumen(motor::resumen(limpio), limpio);
  }
  std::cout << "fuzz: seed " << corrida.semilla << ", " << corridas << " inputs, " << aciertos << " pattern matches\n";
  EXPECT_GT(aciertos, 100) << "the mutations must reach the patterns, or the run proves little";
}

}  // namespace
