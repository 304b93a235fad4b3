// Random command payloads through the bridge's reader and the dispatcher, for a fixed time (TL_FUZZ_SEGUNDOS, default
// 3) from a fixed seed (TL_FUZZ_SEMILLA): generated JSON with repeated keys and deep nesting, mutated into invalid
// UTF-8 and broken syntax, and raw bytes. The reader must agree with an independent judge of each text, the test
// bridge's envelope must not change its verdict, every accepted payload must get exactly one reply, and every reply
// must be written as valid UTF-8 JSON.
#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_puente.h"
#include "base/utf8.h"
#include "src/marco/escritorio.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/db.h"
#include "src/nucleo/despacho.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/fuzz.h"

namespace {

using despacho::arg;
using despacho::opcional;
using nlohmann::json;
using nlohmann::ordered_json;
using AzarPuente = std::mt19937_64;

const std::vector<std::string> CLAVES_PUENTE = {
    "sql",       "params", "transaccion", "consultas", "textos", "contestando", "antesDe", "cli",   "argv",
    "timeoutMs", "texto",  "n",           "valor",     "titulo", "estado",      "abrir",   "salir", ""};
const std::vector<std::string> ESCALARES = {
    "null",
    "true",
    "false",
    "0",
    "-1",
    "255",
    "256",
    "18446744073709551615",
    "1.5",
    "-0",
    "1e308",
    R"("")",
    R"("SELECT 1")",
    R"("ñandú 😀")",
    R"("\u00ff\ud83d\ude00")",
    R"("2024-01-01T00:00:00Z")",
    R"("x\u0000y")",
    R"("a\"b\\c")",
};
// Each test command with the keys of its arguments.
const std::vector<std::pair<std::string, std::vector<std::string>>> COMANDOS = {
    {"prueba_sql", {"sql", "params", "transaccion"}},
    {"prueba_lote", {"consultas"}},
    {"prueba_bandeja", {"textos", "contestando"}},
    {"prueba_listar", {"cli", "antesDe"}},
    {"prueba_ejecutar", {"cli", "argv", "timeoutMs"}},
    {"prueba_bytes", {}},
    {"prueba_cualquiera", {"valor"}},
    {"prueba_corte", {"texto", "n"}},
    {"no_existe", {}},
};

std::string elegir(AzarPuente& azar, const std::vector<std::string>& de) { return de[azar() % de.size()]; }

std::string repetir_puente(std::string_view pieza, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += pieza;
  return s;
}

// JSON text built piece by piece, so that it can hold what no JSON writer produces: a key twice, nesting past any
// limit.
std::string valor_al_azar(AzarPuente& azar, int nivel) {
  const auto tirada = azar() % (nivel > 4 ? 6 : 15);
  if (tirada < 6) return elegir(azar, ESCALARES);
  if (tirada < 10) {
    std::string s = "{";
    for (int k = static_cast<int>(azar() % 5); k > 0; --k) {
      s += json(elegir(azar, CLAVES_PUENTE)).dump() + ":" + valor_al_azar(azar, nivel + 1) + (k > 1 ? "," : "");
    }
    return s + "}";
  }
  if (tirada < 14) {
    std::string s = "[";
    for (int k = static_cast<int>(azar() % 5); k > 0; --k) s += valor_al_azar(azar, nivel + 1) + (k > 1 ? "," : "");
    return s + "]";
  }
  // Around the limit, or far past it.
  static const std::size_t HONDURAS[] = {1, 2, 509, 510, 511, 512, 513, 514, 2000, 100'000};
  const std::size_t n = HONDURAS[azar() % std::size(HONDURAS)];
  return azar() % 2 ? repetir_puente(R"({"n":)", n) + "1" + repetir_puente("}", n)
                    : repetir_puente("[", n) + "1" + repetir_puente("]", n);
}

// An object of arguments, mostly under the command's own keys.
std::string carga_al_azar(AzarPuente& azar, const std::vector<std::string>& suyas) {
  std::string s = "{";
  for (int k = static_cast<int>(azar() % 6); k > 0; --k) {
    const std::string& clave = !suyas.empty() && azar() % 4 != 0 ? elegir(azar, suyas) : elegir(azar, CLAVES_PUENTE);
    s += json(clave).dump() + ":" + valor_al_azar(azar, 1) + (k > 1 ? "," : "");
  }
  return s + "}";
}

const prueba::Mutador mutar_puente({"{", "}", "[", "]", ",", ":", "\"", "\\", R"("sql":)", R"("params":[)",
                                    R"("n":1,"n":2)", "\xff", "\xc3", "\xed\xa0\x80", "\\u", "\\ud800", "1e999",
                                    repetir_puente("[", 600)},
                                   {R"({"sql":"SELECT 1","params":[]})", R"({"consultas":[["a",[1]],{"sql":"b"}]})",
                                    R"({"textos":["t","e","a","s"],"contestando":true})"},
                                   4096);

// What an independent reading says of a text: whether it is JSON, how deep it nests, whether an object repeats a key.
struct JuicioPuente {
  bool es_json = false;
  std::size_t profundidad = 0;
  bool repetida = false;
};

// Reads the whole text, past any fault, keeping only the depth and each open object's keys.
struct Juez {
  JuicioPuente juicio;
  std::vector<std::optional<std::set<std::string>>> claves;  // per open container; nothing for a list

  bool abrir(bool objeto) {
    claves.emplace_back(objeto ? std::optional<std::set<std::string>>(std::in_place) : std::nullopt);
    juicio.profundidad = std::max(juicio.profundidad, claves.size());
    return true;
  }
  bool cerrar() {
    claves.pop_back();
    return true;
  }
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return abrir(true); }
  bool start_array(std::size_t) { return abrir(false); }
  bool end_object() { return cerrar(); }
  bool end_array() { return cerrar(); }
  bool key(std::string& k) {
    juicio.repetida |= !claves.back()->insert(k).second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

JuicioPuente juzgar(const std::string& texto) {
  Juez juez;
  juez.juicio.es_json = json::sax_parse(texto, &juez);
  return juez.juicio;
}

std::string mostrar_puente(const std::string& s) { return testing::PrintToString(s.substr(0, 300)); }

std::string cortar_bytes(const std::string& s, std::uint64_t n) { return s.substr(0, n % (s.size() + 1)); }

void registrar(despacho::Despachador& d) {
  using despacho::manejador;
  using despacho::Modo;
  d.registrar("prueba_sql", Modo::Asincrono, std::nullopt,
              manejador(
                  [](std::string sql, std::vector<json> params, std::optional<std::string> tx) {
                    return ordered_json{{"sql", sql}, {"params", params}, {"transaccion", despacho::a_json(tx)}};
                  },
                  arg<std::string>("sql"), arg<std::vector<json>>("params"), opcional<std::string>("transaccion")));
  d.registrar("prueba_lote", Modo::Sincrono, std::nullopt,
              manejador(
                  [](std::vector<db::ConsultaLectura> consultas) {
                    ordered_json lista = ordered_json::array();
                    for (const auto& c : consultas) lista.push_back({{"sql", c.sql}, {"params", c.params}});
                    return lista;
                  },
                  arg<std::vector<db::ConsultaLectura>>("consultas")));
  d.registrar("prueba_bandeja", Modo::Sincrono, std::nullopt,
              manejador(
                  [](const escritorio::TextosBandeja& t, bool contestando) {
                    return ordered_json{{"titulo", t.titulo}, {"estado", t.estado}, {"contestando", contestando}};
                  },
                  arg<escritorio::TextosBandeja>("textos"), arg<bool>("contestando")),
              despacho::Carril::Inmediato);
  d.registrar("prueba_listar", Modo::Sincrono, std::nullopt,
              manejador(
                  [](std::string cli, std::optional<archivos::Instante> antes) {
                    return ordered_json{{cli, antes.has_value()}};
                  },
                  arg<std::string>("cli"), opcional<archivos::Instante>("antesDe")));
  d.registrar("prueba_ejecutar", Modo::Asincrono, std::nullopt,
              manejador(
                  [](std::string cli, std::vector<std::string> argv, std::uint64_t ms) {
                    return ordered_json{{"cli", cli}, {"argv", argv}, {"timeoutMs", ms}};
                  },
                  arg<std::string>("cli"), arg<std::vector<std::string>>("argv"), arg<std::uint64_t>("timeoutMs")));
  d.registrar("prueba_bytes", Modo::Asincrono, std::nullopt,
              manejador(
                  [](const despacho::Carga& c) -> std::expected<std::vector<std::uint8_t>, std::string> {
                    return archivos::bytes_del_pedido(c);
                  },
                  despacho::carga()));
  d.registrar("prueba_cualquiera", Modo::Sincrono, std::nullopt,
              manejador([](json valor) { return valor; }, arg<json>("valor")));
  // Texts cut at any byte, as an engine's message or a blob read as text may come: the reply writer meets
  // invalid UTF-8 in successes and in failures.
  d.registrar("prueba_corte", Modo::Asincrono, std::nullopt,
              manejador(
                  [](std::string texto, std::uint64_t n) -> std::expected<ordered_json, std::string> {
                    const std::string corte = cortar_bytes(texto + "ñandú 😀", n);
                    if (n % 2) return std::unexpected("falló cerca de '" + corte + "'");
                    return ordered_json{{corte, corte}};
                  },
                  arg<std::string>("texto"), arg<std::uint64_t>("n")));
}

// The reply as the window writes it for the page; empty when it is not valid UTF-8 JSON. Counts in `reparadas` the
// replies whose texts had to be repaired on the way.
std::string escrita(const despacho::Respuesta& r, long& reparadas) {
  std::string texto;
  if (!r) {
    reparadas += !utf8::valido(r.error());
    texto = json_puente::escribir(json(r.error()));
  } else if (const auto* j = std::get_if<ordered_json>(&*r)) {
    texto = json_puente::escribir(*j);
    reparadas += texto != j->dump(-1, ' ', false, ordered_json::error_handler_t::ignore);
  } else {
    return "bytes";
  }
  return utf8::valido(texto) && json::accept(texto) ? texto : std::string();
}

TEST(PuenteFuzz, RandomPayloadsThroughTheBridgesReaderAndTheDispatcherGetOneValidReplyEach) {
  prueba::CorridaFuzz corrida(3, 20261217);
  auto& azar = corrida.azar;
  despacho::App app;
  despacho::Despachador d(app, "tirsa://localhost");
  registrar(d);

  long entradas = 0, aceptadas = 0, hondas = 0, repetidas = 0, no_json = 0, reparadas = 0, fallos = 0;
  auto fallar = [&](const std::string& que, const std::string& texto) {
    ++fallos;
    ADD_FAILURE() << que << ": " << mostrar_puente(texto);
  };
  auto cubierto = [&] { return aceptadas > 50 && hondas > 10 && repetidas > 10 && no_json > 10 && reparadas > 3; };
  // The time box is a floor: a slow run (the sanitizer build on a loaded machine) goes on until every kind of input
  // has come up, within a bound on the number of payloads.
  while ((corrida.sigue() || !cubierto()) && entradas < 20000 && fallos < 10) {
    ++entradas;
    const auto& [nombre, suyas] = COMANDOS[azar() % COMANDOS.size()];
    if (azar() % 10 == 0) {  // a raw-bytes body
      std::vector<std::uint8_t> bytes(azar() % 64);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(azar());
      auto r = prueba::enviar_bytes(d, nombre, bytes);
      if (r.wait_for(prueba::PLAZO) != std::future_status::ready || escrita(r.get(), reparadas).empty()) {
        fallar("raw bytes to " + nombre, std::string(bytes.begin(), bytes.end()));
      }
      continue;
    }
    // The command that cuts texts at a byte gets well-formed arguments half of the time, so that its replies come.
    std::string texto = nombre == "prueba_corte" && azar() % 4 != 0
                            ? R"({"texto":"ñ€😀","n":)" + std::to_string(azar() % 40) + "}"
                            : carga_al_azar(azar, suyas);
    if (azar() % 3 == 0) texto = mutar_puente(azar, std::move(texto));

    const JuicioPuente juicio = juzgar(texto);
    const auto leida = json_puente::leer(texto);
    if (!juicio.es_json) ++no_json;
    if (juicio.es_json && juicio.profundidad > json_puente::PROFUNDIDAD_MAXIMA) ++hondas;
    if (juicio.es_json && juicio.repetida) ++repetidas;
    if (!leida) {
      if (juicio.es_json) fallar("JSON read as not JSON", texto);
      continue;
    }
    // The envelope of the test bridge gives the same verdict, one level down.
    const auto envuelta = json_puente::leer(R"({"cmd":"c","args":)" + texto + "}", json_puente::PROFUNDIDAD_MAXIMA + 1);
    if (!envuelta || envuelta->rechazo.has_value() != leida->rechazo.has_value() ||
        (leida->rechazo && envuelta->rechazo->como_argumento("c", 1) != leida->rechazo->como_argumento("c"))) {
      fallar("the envelope changed the verdict", texto);
    }
    if (leida->rechazo) {
      const std::string& detalle = leida->rechazo->detalle;
      const bool hondo = detalle == "recursion limit exceeded";
      const bool repetida = detalle.starts_with("duplicate field `");
      if ((!hondo && !repetida) ||
          (juicio.es_json && (hondo ? juicio.profundidad <= json_puente::PROFUNDIDAD_MAXIMA : !juicio.repetida))) {
        fallar("refused as " + detalle + " without cause", texto);
      }
      continue;
    }
    if (!juicio.es_json || juicio.repetida || juicio.profundidad > json_puente::PROFUNDIDAD_MAXIMA) {
      fallar("accepted what must be refused", texto);
      continue;
    }
    if (leida->valor != json::parse(texto)) fallar("read differently from the parser", texto);
    ++aceptadas;
    auto r = prueba::enviar(d, nombre, std::move(leida->valor));
    if (r.wait_for(prueba::PLAZO) != std::future_status::ready) {
      fallar("no reply from " + nombre, texto);
    } else if (escrita(r.get(), reparadas).empty()) {
      fallar("a reply of " + nombre + " not written as valid UTF-8 JSON", texto);
    }
  }
  std::cout << "fuzz: seed " << corrida.semilla << ", " << entradas << " payloads, " << aceptadas << " dispatched, "
            << hondas << " too deep, " << repetidas << " with a key twice, " << no_json << " not JSON, " << reparadas
            << " replies repaired\n";
  // Every kind of input must have come up, or the run proves little.
  EXPECT_GT(aceptadas, 50);
  EXPECT_GT(hondas, 10);
  EXPECT_GT(repetidas, 10);
  EXPECT_GT(no_json, 10);
  EXPECT_GT(reparadas, 3);
}

}  // namespace
