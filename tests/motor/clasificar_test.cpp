// The engines' output classes: the pattern dialect's matcher, and how status and generation outputs read.
#include "src/motor/motor_clasificar.h"

#include <gtest/gtest.h>

namespace {

using motor::Clasificacion;
using motor::Estado;

std::u32string u32(std::string_view s) {
  std::u32string r;
  for (std::size_t i = 0; i < s.size();) {
    // Test texts are valid UTF-8; a tiny decoder keeps the expectations independent of the code under test.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    r += cp;
    i += n;
  }
  return r;
}

TEST(Patrones, AlternativesSplitOnlyOutsideGroupsAndSets) {
  struct Caso {
    std::string_view patron;
    std::vector<std::u32string> ramas;
  } casos[] = {
      {"a|b(c|d)|[e|f]", {U"a", U"b(c|d)", U"[e|f]"}},
      {"", {U""}},
      {"a||b", {U"a", U"", U"b"}},
      {"(a|b", {U"(a|b"}},
      {"a)|b", {U"a)", U"b"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.patron);
    EXPECT_EQ(motor::ramas(u32(c.patron)), c.ramas);
  }
}

TEST(Patrones, OneAlternativeConsumesWhatItsAtomsMatchWithoutBacktracking) {
  struct Caso {
    std::string_view alternativa, texto;
    std::optional<std::size_t> consumido;
  } casos[] = {
      {"credentials? (have )?expired", "credential expired!", 18},
      {"credentials? (have )?expired", "credentials expired", 19},
      {"credentials? (have )?expired", "credentials have expired", 24},
      {"credentials? (have )?expired", "credentials had expired", std::nullopt},
      {"ab?b", "abb", 3},
      {"ab?b", "ab", std::nullopt},  // the optional atom keeps what it took
      {"(a|ab)c", "abc", 3},         // the group takes its longest alternative
      {"(ab|a)c", "ac", 2},
      {"(?:x|y)z", "yz", 2},
      {"a()b", "ab", 2},
      {"a[bc]", "ac", 2},
      {"a[bc]", "a", std::nullopt},  // a set needs one character
      {"a[]?b", "ab", 2},
      {"a(b|c", "a(b|c", 5},  // an unclosed group is the rest taken literally
      {"a(b|c", "ab", std::nullopt},
      {"x[ab", "x[ab", 4},
      {"sesi[oó]n (ha )?(expirad|vencid)", "sesión vencida", 13},
      {"", "abc", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.alternativa) + " / " + std::string(c.texto));
    EXPECT_EQ(motor::calza(u32(c.alternativa), u32(c.texto)), c.consumido);
  }
  EXPECT_TRUE(motor::en_algun_lado(U"", U"")) << "an alternative that matches nothing matches past the end";
  EXPECT_TRUE(motor::en_algun_lado(U"b?", U"xyz"));
  EXPECT_FALSE(motor::en_algun_lado(U"z[]", U"zz"));
}

TEST(Patrones, TheClassPatternsMatchTheLowerCasedTextAnywhere) {
  struct Caso {
    std::string_view patron, texto;
    bool coincide;
  } casos[] = {
      {motor::PATRON_VENCIDO, "Error: Your SESSION HAS EXPIRED.", true},
      {motor::PATRON_VENCIDO, "sesion ha expirado", true},
      {motor::PATRON_VENCIDO, "SESIÓN VENCIDA", true},
      {motor::PATRON_VENCIDO, "expired", false},
      {motor::PATRON_CUPO, "LÍMITE DE USO alcanzado", true},  // Í only lower-cases with the Unicode mapping
      {motor::PATRON_CUPO, "You’ve hit your limit · resets 5pm", true},
      {motor::PATRON_CUPO, "You've hit your limit", true},
      {motor::PATRON_CUPO, "you`ve hit your limit", false},
      {motor::PATRON_CUPO, "{\"code\":\"insufficient_quota\"}", true},
      {motor::PATRON_OCUPADO, "HTTP 429", true},
      {motor::PATRON_OCUPADO, "Rate-limit hit", false},
      {motor::PATRON_OCUPADO, "ratelimit", true},
      {motor::PATRON_OCUPADO, "another run is already in progress", true},
      {motor::PATRON_SESION, "Please run /LOGIN", true},
      {motor::PATRON_SESION, "Logged in using ChatGPT", false},
      {motor::PATRON_SESION, "Missing API key", true},
      {motor::PATRON_SESION, "invalid credential", true},
      {motor::PATRON_SESION, "Sin sesión", true},
      {"[ií]x", "ÍX", true},
      {"", "", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.patron).substr(0, 30) + " / " + std::string(c.texto));
    EXPECT_EQ(motor::coincide(c.patron, c.texto), c.coincide);
  }
}

TEST(Patrones, TheSummaryCollapsesWhiteSpaceAndCutsCharactersNotBytes) {
  EXPECT_EQ(motor::resumen(" \n a\t\u00A0 b\r\n\u3000c  "), "a b c");
  EXPECT_EQ(motor::resumen(""), "");
  std::string largo;
  for (int i = 0; i < 1000; ++i) largo += "ñ ";
  const std::string r = motor::resumen(largo);
  std::string esperado;
  for (int i = 0; i < 80; ++i) esperado += "ñ ";
  EXPECT_EQ(r, esperado) << "collapsed and trimmed first, then cut: the 160th character is a blank";
}

cli::SalidaCli salida(std::optional<int> status, std::string out, std::string err = "") {
  cli::SalidaCli s;
  s.status = status;
  s.stdout_ = std::move(out);
  s.stderr_ = std::move(err);
  s.ms = 42;
  return s;
}

TEST(Clasificar, AStatusCommandReadsAsTheEngineStateWithItsDetail) {
  cli::SalidaCli agotada = salida(std::nullopt, R"({"loggedIn":true})");
  agotada.agotado = true;
  agotada.ms = 15003;
  cli::SalidaCli sin_arranque = salida(std::nullopt, "");
  sin_arranque.error = "No such file or directory (os error 2)";
  const std::string contradictorio =
      "auth status: loggedIn=true (oauth); DESCARTADO: la sonda salió con exit=1 "
      "(positivo contradictorio)";
  struct Caso {
    const char* que;
    std::string_view nombre;
    cli::SalidaCli run;
    Clasificacion esperada;
  } casos[] = {
      {"signed-in claude",
       "claude",
       salida(0, "{\"loggedIn\":true,\"authMethod\":\"oauth\"}\n"),
       {Estado::disponible, "auth status: loggedIn=true (oauth)"}},
      {"text before the object and a brace inside a string",
       "Claude",
       salida(0, "Aviso: {\n  \"note\": \"a } b \\\" {\",\n  \"loggedIn\": true, \"authMethod\": 3\n}\n"),
       {Estado::disponible, "auth status: loggedIn=true (método n/d)"}},
      {"contradictory positive",
       "claude",
       salida(1, R"({"loggedIn":true,"authMethod":"oauth"})"),
       {Estado::inservible, contradictorio}},
      {"signed-out claude",
       "claude",
       salida(1, R"({"loggedIn":false})"),
       {Estado::deslogueado, "auth status: loggedIn=false"}},
      {"signed-out claude whose output says why",
       "claude",
       salida(1, R"({"loggedIn":false})", "Session expired"),
       {Estado::vencido, "la sesión del CLI está vencida: {\"loggedIn\":false} Session expired"}},
      {"only the first brace is tried",
       "claude",
       salida(0, R"({x} {"loggedIn":true})"),
       {Estado::disponible, R"(respondió con exit=0 y salida: {x} {"loggedIn":true})"}},
      {"codex signed out, any exit",
       "codex",
       salida(0, "Not logged in\n"),
       {Estado::deslogueado, "login status: sin sesión"}},
      {"codex signed in",
       "/opt/bin/codex",
       salida(0, "Logged in using   ChatGPT\n"),
       {Estado::disponible, "login status: Logged in using ChatGPT"}},
      {"codex signed in but failing",
       "codex",
       salida(2, "Logged in using ChatGPT\n"),
       {Estado::inservible, "sin prueba de sesión (exit=2, stdout=23B)"}},
      {"codex signed out and rate limited",
       "codex",
       salida(1, "Not logged in", "rate limit"),
       {Estado::ocupado, "el CLI está ocupado o limitado: Not logged in rate limit"}},
      {"killed at the ceiling whatever it printed",
       "claude",
       agotada,
       {Estado::timeout, "el CLI no contestó en 15003 ms y se cortó el proceso"}},
      {"did not start",
       "codex",
       sin_arranque,
       {Estado::inservible, "no se pudo ejecutar (No such file or directory (os error 2)); sesión no demostrada"}},
      {"expired before sign-in",
       "gemini",
       salida(1, "Your session has expired, please log in again"),
       {Estado::vencido, "la sesión del CLI está vencida: Your session has expired, please log in again"}},
      {"busy",
       "gemini",
       salida(1, "", "429 Too Many Requests"),
       {Estado::ocupado, "el CLI está ocupado o limitado: 429 Too Many Requests"}},
      {"quota with the typographic apostrophe",
       "gemini",
       salida(1, "", "You’ve hit your limit"),
       {Estado::ocupado, "cupo del proveedor agotado: You’ve hit your limit"}},
      {"sign-in asked",
       "gemini",
       salida(1, "Unauthorized"),
       {Estado::deslogueado, "el CLI pidió iniciar sesión: Unauthorized"}},
      {"any answer with exit 0",
       "gemini",
       salida(0, "  ok \n"),
       {Estado::disponible, "respondió con exit=0 y salida: ok"}},
      {"exit 0 and nothing",
       "gemini",
       salida(0, " \n"),
       {Estado::inservible, "sin prueba de sesión (exit=0, stdout=0B)"}},
      {"ended by a signal",
       "claude",
       salida(std::nullopt, "x y"),
       {Estado::inservible, "sin prueba de sesión (exit=señal, stdout=3B)"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    EXPECT_EQ(motor::clasificar(c.nombre, c.run), c.esperada);
  }
}

TEST(Clasificar, AGenerationReadsAsTheEngineStateWithItsDetail) {
  cli::SalidaCli agotada = salida(std::nullopt, "algo");
  agotada.agotado = true;
  agotada.ms = 120000;
  cli::SalidaCli sin_arranque = salida(std::nullopt, "");
  sin_arranque.error = "Permission denied (os error 13)";
  struct Caso {
    const char* que;
    cli::SalidaCli run;
    std::string_view texto;
    Clasificacion esperada;
  } casos[] = {
      {"ceiling", agotada, "", {Estado::timeout, "codex no contestó en 120000 ms y se cortó el proceso"}},
      {"did not start",
       sin_arranque,
       "",
       {Estado::inservible, "codex no se pudo ejecutar: Permission denied (os error 13)"}},
      {"an answer", salida(0, ""), " hola ", {Estado::disponible, "codex respondió con exit=0 y texto no vacío"}},
      {"an answer with a failing exit",
       salida(1, ""),
       "hola",
       {Estado::inservible, "codex terminó sin respuesta usable (exit=1, respuesta=4B): hola"}},
      {"blank answer",
       salida(0, "", ""),
       " \u00A0\n",
       {Estado::inservible, "codex terminó sin respuesta usable (exit=0, respuesta=0B): "}},
      {"ended by a signal",
       salida(std::nullopt, ""),
       "",
       {Estado::inservible, "codex terminó sin respuesta usable (exit=señal, respuesta=0B): "}},
      {"quota",
       salida(1, "", "Error: 5-hour limit reached"),
       "",
       {Estado::ocupado, "cupo del proveedor agotado: Error: 5-hour limit reached"}},
      {"quota outranks busy",
       salida(1, "429", "usage limit"),
       "",
       {Estado::ocupado, "cupo del proveedor agotado: 429 usage limit"}},
      {"expired",
       salida(1, "", "Token expired; log in"),
       "",
       {Estado::vencido, "la sesión de codex está vencida: Token expired; log in"}},
      {"busy", salida(1, "Overloaded"), "", {Estado::ocupado, "codex está ocupado o limitado: Overloaded"}},
      {"sign-in",
       salida(1, "", "Please run /login"),
       "",
       {Estado::deslogueado, "codex pidió iniciar sesión: Please run /login"}},
      {"context overflow is no class of its own",
       salida(1, "", "Prompt is too long"),
       "",
       {Estado::inservible, "codex terminó sin respuesta usable (exit=1, respuesta=0B): Prompt is too long"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    cli::SalidaCli s = c.run;
    EXPECT_EQ(motor::clasificar_generacion("codex", s, c.texto), c.esperada);
    s.abortado = true;
    EXPECT_EQ(motor::clasificar_generacion("codex", s, c.texto), c.esperada) << "cancellation is not looked at";
  }
}

}  // namespace
