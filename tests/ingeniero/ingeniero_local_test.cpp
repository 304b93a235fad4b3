// The engineer's sealed files and recorded changes: names checked before any file is touched, the history's reading,
// pruning and states, chats and drafts with their limits, the capped turn outcomes, download names, and applying
// and restoring changes on a real store (with the history saved before the write, so a stop leaves it restorable).
#include "src/ingeniero/ingeniero_local.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "src/nucleo/archivos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace local_prueba {

using nlohmann::json;
namespace il = ingeniero_local;

// Known to the tests so that one of them can open a sealed file directly and look at the bytes
// inside.
const std::string LLAVE(64, 'b');
const ingeniero_aplicar::Clave FIJA = [] { return std::expected<std::string, std::string>(LLAVE); };
// Fixed so that the recorded dates and the names of downloads built from them can be compared
// exactly.
constexpr std::string_view FECHA = "2026-12-17T10:11:12.345Z";

// Files in memory; counts every access and can fail the n-th save.
struct Memoria final : il::Almacen {
  // Keyed by bare file name and holding the bytes unsealed, so a test can plant damaged text or
  // read exactly what was written.
  std::map<std::string, std::string> archivos;
  int lecturas = 0, guardados = 0;
  // Counted against guardados since the object was made, so a test that wants the next save to
  // fail sets it to guardados + 1.
  int falla_guardado = 0;  // 1-based; 0: never
  std::expected<std::optional<std::string>, std::string> leer(const std::string& nombre) override {
    ++lecturas;
    const auto it = archivos.find(nombre);
    // An absent file is a successful read with no value; the error side is left for reads that
    // fail.
    return it == archivos.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> guardar(const std::string& nombre, std::string_view bytes) override {
    // A failed save is counted too, but it leaves the earlier contents of the file in place.
    if (++guardados == falla_guardado) return std::unexpected(std::string("disco lleno"));
    archivos[nombre] = std::string(bytes);
    return {};
  }
  json historial(const std::string& agente) { return json::parse(archivos.at("historial-" + agente + ".json")); }
};

// Fills only what pruning looks at, plus a valid field; the other members keep their defaults.
il::Version version(std::string id, std::string estado) {
  il::Version v;
  v.id = std::move(id);
  v.estado = std::move(estado);
  v.campo = "saludo";
  return v;
}

// Agent and context become part of a file name, so dots, slashes, spaces, accented letters, the
// empty name and anything over 128 characters are refused.
TEST(IngenieroLocalNombres, BadAgentsAndContextsAreRefusedBeforeAnyFileIsTouched) {
  for (const std::string& malo : {std::string(), std::string(129, 'a'), std::string("a b"), std::string("a.b"),
                                  std::string("agénte"), std::string("../x")}) {
    Memoria m;
    EXPECT_EQ(il::leer_historial(m, malo).error(), "TL_ING_SIN_AGENTE") << malo;
    EXPECT_EQ(il::leer_charlas(m, malo).error(), "TL_ING_SIN_AGENTE");
    EXPECT_EQ(il::guardar_charlas(m, malo, json::object()).error(), "TL_ING_SIN_AGENTE");
    EXPECT_EQ(il::guardar_borrador(m, malo, "ctx", json::object()).error(), "TL_ING_SIN_AGENTE");
    // The same bad text gives a different code as a context than as an agent, so the caller can
    // tell which of the two was wrong.
    EXPECT_EQ(il::guardar_borrador(m, "ag", malo, json::object()).error(), "TL_ING_BORRADOR_INVALIDO");
    EXPECT_EQ(il::leer_borrador(m, "ag", malo).error(), "TL_ING_BORRADOR_INVALIDO");
    EXPECT_EQ(il::guardar_desenlace(m, malo, {"s", malo, "listo", std::nullopt, "", 1}).error(), "TL_ING_SIN_AGENTE");
    // Both counters at zero prove that the check comes before the store is used, even for reading.
    EXPECT_EQ(m.lecturas + m.guardados, 0) << malo;
  }
  // 128 characters is the longest name accepted, one less than the refused 129. Capitals, digits,
  // hyphens and underscores are allowed.
  const std::string largo(128, 'Z');
  EXPECT_EQ(il::archivo_borrador(largo, "a-_9"), "borrador-" + largo + "-a-_9.json");
}

TEST(IngenieroLocalArchivos, AbsentFilesReadEmptyAndSavedOnesAreSealedAndCompact) {
  prueba::HogarTemporal hogar;
  il::AlmacenReal real(FIJA);
  // No file reads as JSON null for chats and drafts, and as an empty list for the history and the
  // outcomes; none of them is an error.
  EXPECT_EQ(il::leer_charlas(real, "ag-1"), json());
  EXPECT_EQ(il::leer_borrador(real, "ag-1", "conversacion"), json());
  EXPECT_EQ(il::leer_historial(real, "ag-1")->size(), 0u);
  EXPECT_EQ(il::leer_desenlaces(real, "ag-1")->size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(*archivos::dir_contenedor("ingeniero")));  // nothing created

  const json charlas = {{"version", 1}, {"charlas", {{{"z", "secreto de charla"}, {"a", 1}}}}};
  ASSERT_TRUE(il::guardar_charlas(real, "ag-1", charlas).has_value());
  EXPECT_EQ(il::leer_charlas(real, "ag-1"), charlas);
  const auto archivo = *archivos::dir_contenedor("ingeniero") / "charlas-ag-1.json";
  // Looks at the raw bytes on disk: readable chat text there would mean that the file had been
  // saved unsealed.
  EXPECT_EQ(prueba::leer_archivo(archivo).find("secreto"), std::string::npos);
  // Opening the file with the same key shows the exact JSON inside: no spaces, and keys sorted, so
  // "a" comes before "z" although it was given second.
  auto abierto = archivos::leer_con("ingeniero", archivo.string(), LLAVE);
  EXPECT_EQ(std::string(abierto->begin(), abierto->end()),
            R"({"charlas":[{"a":1,"z":"secreto de charla"}],"version":1})");
}

TEST(IngenieroLocalArchivos, ChatsAndDraftsKeepTheirShapeAndSizeLimits) {
  Memoria m;
  // {"t":"…"} is 8 bytes around the text.
  const json justo = {{"t", std::string(256'000 - 8, 'x')}};
  // One character more than justo makes 256,001 bytes, the first size over the limit; justo is
  // exactly 256,000.
  const json pasado = {{"t", std::string(256'000 - 7, 'x')}};
  EXPECT_TRUE(il::guardar_borrador(m, "ag", "ctx", justo).has_value());
  EXPECT_EQ(il::guardar_borrador(m, "ag", "ctx", pasado).error(), "TL_ING_BORRADOR_ENORME");
  // The refused save just before this left the previous draft untouched.
  EXPECT_EQ(il::leer_borrador(m, "ag", "ctx"), justo);
  // Only a JSON object is accepted as a draft or as chats. The shape has its own code, separate
  // from the one for size.
  EXPECT_EQ(il::guardar_borrador(m, "ag", "ctx", json::array()).error(), "TL_ING_BORRADOR_INVALIDO");
  EXPECT_EQ(il::guardar_charlas(m, "ag", json::array({1})).error(), "TL_ING_CHARLAS_INVALIDAS");
  EXPECT_EQ(il::guardar_charlas(m, "ag", json("texto")).error(), "TL_ING_CHARLAS_INVALIDAS");
  // The limit is on the serialized text: 4,000,000 characters plus the 8 bytes around them are too
  // many.
  EXPECT_EQ(il::guardar_charlas(m, "ag", {{"t", std::string(4'000'000, 'x')}}).error(), "TL_ING_CHARLAS_ENORMES");
  // Damaged text is planted past the saving functions. Each reader must report it with its own
  // code and not take it for an absent file, or the next save could replace it as though nothing
  // had been there.
  m.archivos["charlas-ag.json"] = "{roto";
  m.archivos["borrador-ag-ctx.json"] = "{roto";
  m.archivos["turnos-ag.json"] = "{roto";
  EXPECT_EQ(il::leer_charlas(m, "ag").error(), "TL_ING_CHARLAS_ILEGIBLES");
  EXPECT_EQ(il::leer_borrador(m, "ag", "ctx").error(), "TL_ING_BORRADOR_ILEGIBLE");
  EXPECT_EQ(il::leer_desenlaces(m, "ag").error(), "TL_ING_TURNOS_ILEGIBLES");
}

TEST(IngenieroLocalHistorial, ReadsRequiredMembersAndDefaultsTheLaterTwo) {
  // Lacks restaura and detalle, which must default to empty, and carries the unknown member
  // "otro", which must be ignored.
  const json completa = {{"id", "a"},          {"fecha", "f"},         {"campo", "saludo"}, {"titulo", "Saludo"},
                         {"documento", ""},    {"antes", "x"},         {"despues", "y"},    {"porque", ""},
                         {"origen", "probar"}, {"estado", "aplicada"}, {"otro", 1}};
  json sin_estado = completa;
  sin_estado.erase("estado");
  json numero = completa;
  numero["antes"] = 5;
  struct Caso {
    std::string texto;
    std::optional<std::string> error;
  };
  // One bad element makes the whole history unreadable, even beside a good one. The outcomes file
  // is more lenient and skips damaged elements.
  const std::vector<Caso> casos = {
      {json{{"versiones", {completa}}}.dump(), std::nullopt},
      {json{{"versiones", {completa, sin_estado}}}.dump(), "TL_ING_HISTORIAL_ILEGIBLE"},
      {json{{"versiones", {numero}}}.dump(), "TL_ING_HISTORIAL_ILEGIBLE"},
      {json{{"versiones", completa}}.dump(), "TL_ING_HISTORIAL_ILEGIBLE"},
      {"[]", "TL_ING_HISTORIAL_ILEGIBLE"},
      {"no es json", "TL_ING_HISTORIAL_ILEGIBLE"},
  };
  for (const Caso& c : casos) {
    Memoria m;
    m.archivos["historial-ag.json"] = c.texto;
    auto r = il::leer_historial(m, "ag");
    if (c.error) {
      EXPECT_EQ(r, std::unexpected(*c.error)) << c.texto;
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->at(0).estado, "aplicada");
      // The two texts joined are empty only if both of them are.
      EXPECT_EQ(r->at(0).restaura + r->at(0).detalle, "");
    }
  }
}

// The history aims at 500 versions, but only those in "fallo" or "restaurada" may go. An applied
// version can still be restored, so it is kept even when that leaves the list over the limit.
TEST(IngenieroLocalHistorial, PruningDropsOnlyTheEarliestFinishedVersions) {
  struct Caso {
    std::size_t total;
    std::vector<std::size_t> terminadas;  // positions in "fallo" / "restaurada"
    std::vector<std::size_t> quitadas;
  };
  // With 501 versions and none finished, all stay. With 502, both finished ones go; with 503 and
  // five finished, only the first three go, which brings the list back to 500.
  const std::vector<Caso> casos = {
      {500, {3}, {}},
      {501, {}, {}},
      {502, {10, 400}, {10, 400}},
      {503, {1, 2, 3, 4, 5}, {1, 2, 3}},
  };
  for (const Caso& c : casos) {
    std::vector<il::Version> vs;
    for (std::size_t i = 0; i < c.total; ++i) {
      // Even positions get "restaurada" and odd ones "fallo", so both finished states are
      // exercised.
      const bool terminada = std::find(c.terminadas.begin(), c.terminadas.end(), i) != c.terminadas.end();
      vs.push_back(version(std::to_string(i), terminada ? (i % 2 ? "fallo" : "restaurada") : "aplicada"));
    }
    std::vector<il::Version> esperadas;
    // Built before the save, because guardar_historial prunes the vector it is given.
    for (std::size_t i = 0; i < c.total; ++i) {
      if (std::find(c.quitadas.begin(), c.quitadas.end(), i) == c.quitadas.end()) esperadas.push_back(vs[i]);
    }
    Memoria m;
    ASSERT_TRUE(il::guardar_historial(m, "ag", vs).has_value());
    // The caller's vector must match what was stored, so that later work on it does not bring back
    // versions already dropped.
    EXPECT_EQ(vs, esperadas) << c.total;
    EXPECT_EQ(*il::leer_historial(m, "ag"), esperadas) << c.total;
  }
}

TEST(IngenieroLocalDesenlaces, KeepsTheNewestTwentyOnePerRequestWithinTheirSize) {
  Memoria m;
  // The size of the reply text is adjustable, which lets the same helper test the count limit and
  // the size limit.
  auto desenlace = [](std::string id, std::size_t largo = 1) {
    ingeniero_turno::RespuestaIngeniero r;
    r.texto = std::string(largo, 'r');
    return il::Desenlace{std::move(id), "ag", "listo", r, "", 7};
  };
  auto solicitudes = [&] {
    std::vector<std::string> r;
    const auto leidos = il::leer_desenlaces(m, "ag");
    for (const auto& d : leidos.value()) r.push_back(d.solicitud);
    return r;
  };
  // One more than the limit of 20. The list is kept newest first, so "s21" leads and "s1" falls
  // off the end.
  for (int i = 1; i <= 21; ++i) ASSERT_TRUE(il::guardar_desenlace(m, "ag", desenlace("s" + std::to_string(i))));
  auto r = solicitudes();
  ASSERT_EQ(r.size(), 20u);
  EXPECT_EQ(r.front(), "s21");
  EXPECT_EQ(r.back(), "s2");  // the oldest went
  // Saving a request that is already listed replaces its entry and moves it to the front, so the
  // count stays at 20 and no other outcome is pushed out.
  ASSERT_TRUE(il::guardar_desenlace(m, "ag", desenlace("s10")));
  r = solicitudes();
  EXPECT_EQ(r.size(), 20u);
  EXPECT_EQ(r[0], "s10");
  EXPECT_EQ(std::count(r.begin(), r.end(), "s10"), 1);
  const auto hallado = il::leer_desenlace(m, "ag", "s10");
  ASSERT_TRUE(hallado.has_value() && hallado->has_value());
  EXPECT_EQ((*hallado)->segundos, 7u);
  EXPECT_EQ((*hallado)->respuesta->texto, "r");
  // Requests are matched exactly, capitals included; one that is not found is a success without a
  // value.
  EXPECT_FALSE(il::leer_desenlace(m, "ag", "S10")->has_value());

  // Too large together: the oldest go first; alone: refused, the file as it was.
  Memoria g;
  ASSERT_TRUE(il::guardar_desenlace(g, "ag", desenlace("a", 1'000'000)));
  ASSERT_TRUE(il::guardar_desenlace(g, "ag", desenlace("b", 1'000'000)));
  // Together the three texts hold 4,500,000 characters, over the 4,000,000-byte limit. Dropping
  // "a" leaves about 3,500,000, which fits, so "b" stays.
  ASSERT_TRUE(il::guardar_desenlace(g, "ag", desenlace("c", 2'500'000)));
  const auto quedan = il::leer_desenlaces(g, "ag");
  ASSERT_EQ(quedan->size(), 2u);
  EXPECT_EQ(quedan->back().solicitud, "b");
  EXPECT_LE(g.archivos["turnos-ag.json"].size(), 4'000'000u);
  const std::string antes = g.archivos["turnos-ag.json"];
  // This outcome is too large even with every other one dropped, so it must be refused before
  // anything is removed from the file.
  EXPECT_EQ(il::guardar_desenlace(g, "ag", desenlace("d", 4'000'001)).error(), "TL_ING_NO_SE_GUARDO");
  EXPECT_EQ(g.archivos["turnos-ag.json"], antes);

  // A damaged element is skipped, the others kept; keys are written sorted.
  Memoria d;
  // The first element has no solicitud and the last is a number; only the middle one can be read,
  // and its missing members take defaults.
  d.archivos["turnos-ag.json"] = R"({"turnos":[{"estado":"listo"},{"solicitud":"x","estado":"fallo"},5],"version":1})";
  const auto leidos = il::leer_desenlaces(d, "ag");
  ASSERT_EQ(leidos->size(), 1u);
  EXPECT_EQ(leidos->at(0).solicitud, "x");
  ASSERT_TRUE(il::guardar_desenlace(d, "ag", {"y", "ag", "fallo", std::nullopt, "TL_ING_VACIA", 9}));
  // The rewrite holds just the readable entries, so the two damaged elements are gone from the
  // file for good. The older "x" now carries its defaults written out, after the newer "y".
  EXPECT_EQ(d.archivos["turnos-ag.json"],
            R"({"turnos":[{"agente":"ag","codigo":"TL_ING_VACIA","estado":"fallo","respuesta":null,"segundos":9,)"
            R"("solicitud":"y"},{"agente":"","codigo":"","estado":"fallo","respuesta":null,"segundos":0,)"
            R"("solicitud":"x"}],"version":1})");
}

// The name is built from the title without its extension, the side of the change, and the first
// fourteen digits of the date, so fractions of a second are lost.
TEST(IngenieroLocalDescargas, NamesKeepWordsAndTheSecondsOfTheVersion) {
  struct Caso {
    std::string titulo, cual, nombre;
  };
  const std::string fecha = "2025-03-07T09:05:01.250Z";
  // "Lista de precios.v2.pdf" loses ".pdf", then its spaces and remaining dot become underscores.
  // A title with no usable characters becomes "cambio", the stem stops at 60 characters, and any
  // side other than "anterior" counts as "nueva".
  const std::vector<Caso> casos = {
      {"Lista de precios.v2.pdf", "anterior", "Lista_de_precios_v2-anterior-20250307090501.txt"},
      {"Saludo", "nueva", "Saludo-nueva-20250307090501.txt"},
      {"Saludo", "cualquiera", "Saludo-nueva-20250307090501.txt"},
      {"¡¿...?!", "anterior", "cambio-anterior-20250307090501.txt"},
      {"/etc/passwd", "anterior", "etc_passwd-anterior-20250307090501.txt"},
      {"a:b/../c", "anterior", "a_b-anterior-20250307090501.txt"},  // cut at the last ".", then "_" trimmed
      {"Cuándo pasar a una persona", "x", "Cuándo_pasar_a_una_persona-nueva-20250307090501.txt"},
      {std::string(70, 'n') + ".txt", "anterior", std::string(60, 'n') + "-anterior-20250307090501.txt"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(il::nombre_descarga(c.titulo, c.cual, fecha), c.nombre) << c.titulo;
  }
}

// A real store with one agent greeting "Hola" and one indexed document; the history in memory.
struct Mesa {
  prueba::HogarTemporal hogar;
  prueba::StoreTemporal s;
  // Refers to the store held by s, so s has to be declared before it.
  tl_db::DbOwner& db = s.db();
  Memoria m;
  Mesa() {
    mundo::agente(db, "ag");
    mundo::escribir(db, "UPDATE dulvo_agentes SET greeting = 'Hola'");
    mundo::escribir(db,
                    "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, embedding_status, "
                    "embedding_chunks, created_at, updated_at) VALUES ('d1', 'ag', 'Precios.pdf', '/p', "
                    "'application/pdf', 8, 'indexed', 1, ?, ?)",
                    json::array({mundo::HORA, mundo::HORA}));
    mundo::escribir(db,
                    "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) "
                    "VALUES ('d1', 0, 'Café 100', ?)",
                    json::array({mundo::HORA}));
  }
  // Reads the greeting from the store itself, so the tests check what was written and not what the
  // call reported.
  std::string saludo() { return mundo::leer(db, "SELECT greeting FROM dulvo_agentes").front()["greeting"]; }
  // Without esperado the change is made over whatever value is there; with it, the current value
  // must match or the change is refused.
  std::expected<il::Registrado, std::string> cambiar(std::string despues, std::optional<std::string> esperado = {}) {
    return il::aplicar(m, db, "ag", {"saludo", "", std::move(despues), "más cálido", "conversacion", esperado}, FECHA,
                       FIJA);
  }
  // States in file order, oldest version first; new versions are added at the end.
  std::vector<std::string> estados() {
    std::vector<std::string> r;
    const auto versiones = il::leer_historial(m, "ag");
    for (const auto& v : versiones.value()) r.push_back(v.estado);
    return r;
  }
};

TEST(IngenieroLocalAplicar, RecordsTheChangeAndRestoresItOnce) {
  Mesa t;
  // The expected " Hola\n" matches the stored "Hola", because white space at the ends is ignored
  // in that comparison.
  auto r = t.cambiar("Buenas", " Hola\n");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(t.saludo(), "Buenas");
  EXPECT_EQ(r->version.estado, "aplicada");
  EXPECT_EQ(r->version.id.size(), 24u);
  // The id is generated anew each time, so it is spliced into the expected text; the rest is
  // compared literally, including the order of the members.
  EXPECT_EQ(a_json(r->version).dump(),
            R"({"id":")" + r->version.id +
                R"(","fecha":"2026-12-17T10:11:12.345Z","campo":"saludo","titulo":"Saludo","documento":"",)"
                R"("antes":"Hola","despues":"Buenas","porque":"más cálido","origen":"conversacion",)"
                R"("estado":"aplicada","restaura":"","detalle":""})");
  EXPECT_EQ(t.estados(), std::vector<std::string>{"aplicada"});

  auto deshecho = il::restaurar(t.m, t.db, "ag", r->version.id, FECHA, FIJA);
  ASSERT_TRUE(deshecho.has_value()) << deshecho.error();
  EXPECT_EQ(t.saludo(), "Hola");
  // For a restore, the replaced value is the one the original change had written.
  EXPECT_EQ(deshecho->aplicado.antes, "Buenas");
  EXPECT_EQ(deshecho->version.origen, "restauracion");
  EXPECT_EQ(deshecho->version.restaura, r->version.id);
  EXPECT_EQ(deshecho->version.porque, "");
  // A restore changes two records: the original becomes "restaurada", and a new version in state
  // "aplicada" is appended that points back to it through restaura.
  EXPECT_EQ(t.estados(), (std::vector<std::string>{"restaurada", "aplicada"}));
  // The state blocks a second restore, which would otherwise put the old value back over later
  // work. An unknown id has a separate code.
  EXPECT_EQ(il::restaurar(t.m, t.db, "ag", r->version.id, FECHA, FIJA).error(), "TL_ING_VERSION_NO_RESTAURABLE");
  EXPECT_EQ(il::restaurar(t.m, t.db, "ag", "nada", FECHA, FIJA).error(), "TL_ING_VERSION_DESCONOCIDA");

  // The restore is a version of its own: restoring it puts back what it replaced.
  ASSERT_TRUE(il::restaurar(t.m, t.db, "ag", deshecho->version.id, FECHA, FIJA).has_value());
  EXPECT_EQ(t.saludo(), "Buenas");
}

TEST(IngenieroLocalAplicar, ALaterChangeMustBeRestoredFirst) {
  Mesa t;
  auto primera = t.cambiar("Buenas");
  auto segunda = t.cambiar("Qué tal");
  ASSERT_TRUE(primera && segunda);
  // The first change wrote "Buenas" but the store now says "Qué tal". Restoring "Hola" would
  // silently discard the second change, so it is refused.
  EXPECT_EQ(il::restaurar(t.m, t.db, "ag", primera->version.id, FECHA, FIJA).error(), "TL_ING_CAMBIO_AJENO");
  // The refused restore left no trace: no new version and no altered state.
  EXPECT_EQ(t.estados(), (std::vector<std::string>{"aplicada", "aplicada"}));
  // Undoing the second change puts "Buenas" back, which is what the first one wrote, so the first
  // can then be restored as well.
  ASSERT_TRUE(il::restaurar(t.m, t.db, "ag", segunda->version.id, FECHA, FIJA).has_value());
  ASSERT_TRUE(il::restaurar(t.m, t.db, "ag", primera->version.id, FECHA, FIJA).has_value());
  EXPECT_EQ(t.saludo(), "Hola");
}

TEST(IngenieroLocalAplicar, RefusalsRecordNothingAndWhatIsRecordedIsBounded) {
  Mesa t;
  struct Caso {
    il::Pedido pedido;
    std::string error;
  };
  // In order: equal to the current value once trimmed, an expected value that does not match, a
  // key with the wrong capital, a document the agent does not have, and one character over the
  // limit.
  const std::vector<Caso> casos = {
      {{"saludo", "", "  Hola \n", "", "", std::nullopt}, "TL_ING_SIN_CAMBIO"},
      {{"saludo", "", "Chau", "", "", "Hola!"}, "TL_ING_CAMBIO_AJENO"},
      {{"Saludo", "", "Chau", "", "", std::nullopt}, "TL_ING_CAMPO_DESCONOCIDO"},
      {{"documento", "Menú", "Chau", "", "", std::nullopt}, "TL_ING_SIN_DOCUMENTO"},
      {{"saludo", "", std::string(200'001, 'x'), "", "", std::nullopt}, "TL_ING_TEXTO_ENORME"},
  };
  for (const Caso& c : casos) EXPECT_EQ(il::aplicar(t.m, t.db, "ag", c.pedido, FECHA, FIJA).error(), c.error);
  // Refusals happen before the history is saved, so a rejected request leaves no version behind.
  EXPECT_EQ(t.m.guardados, 0);

  auto r =
      il::aplicar(t.m, t.db, "ag", {"journey", "", "Nuevo", std::string(1'500, 'p'), "UI", std::nullopt}, FECHA, FIJA);
  ASSERT_TRUE(r.has_value()) << r.error();
  // A long reason is cut to 1,000 characters and does not cause a refusal.
  EXPECT_EQ(r->version.porque, std::string(1'000, 'p'));
  // "UI" is not a known origin, so it is recorded as "probar".
  EXPECT_EQ(r->version.origen, "probar");
  EXPECT_EQ(r->version.antes, "");  // no configuration row yet
  EXPECT_EQ(r->version.titulo, "Customer Journey");

  // A history that cannot be saved first means nothing is written.
  t.m.falla_guardado = t.m.guardados + 1;
  EXPECT_EQ(t.cambiar("Buenas").error(), "TL_ING_SIN_HISTORIAL");
  EXPECT_EQ(t.saludo(), "Hola");
}

TEST(IngenieroLocalAplicar, AFailedWriteIsRecordedWithItsCodeAndAStopAfterTheWriteLeavesItRestorable) {
  Mesa t;
  // The trigger aborts every UPDATE of the agents table, so the history is saved normally and only
  // the write of the greeting fails.
  mundo::escribir(t.db, "CREATE TRIGGER niega BEFORE UPDATE ON dulvo_agentes BEGIN SELECT RAISE(ABORT, 'no'); END");
  const auto fallo = t.cambiar("Buenas");
  ASSERT_FALSE(fallo.has_value());
  // The returned error has the code followed by the cause, while the version keeps only the code
  // in detalle.
  EXPECT_TRUE(fallo.error().starts_with("TL_ING_NO_SE_GUARDO: ")) << fallo.error();
  const auto h = *il::leer_historial(t.m, "ag");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].estado, "fallo");
  EXPECT_EQ(h[0].detalle, "TL_ING_NO_SE_GUARDO");
  // A failed version never changed the store, so there is nothing to put back.
  EXPECT_EQ(il::restaurar(t.m, t.db, "ag", h[0].id, FECHA, FIJA).error(), "TL_ING_VERSION_NO_RESTAURABLE");
  // With the trigger in place the next change would fail as well, and the stop after the write
  // could not be tested.
  mundo::escribir(t.db, "DROP TRIGGER niega");

  // The record after the write is lost (as when the program stops there): the change stands as "preparada".
  t.m.falla_guardado = t.m.guardados + 2;
  auto r = t.cambiar("Buenas");
  // The greeting is already in the store by then, so losing the final record must not be reported
  // as a failed change.
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(t.estados(), (std::vector<std::string>{"fallo", "preparada"}));
  ASSERT_TRUE(il::restaurar(t.m, t.db, "ag", r->version.id, FECHA, FIJA).has_value());
  EXPECT_EQ(t.saludo(), "Hola");
  // A "preparada" version can be restored like an applied one, and ends as "restaurada" in the
  // same way.
  EXPECT_EQ(t.estados(), (std::vector<std::string>{"fallo", "restaurada", "aplicada"}));
}

TEST(IngenieroLocalAplicar, ADocumentChangeIsRecordedRestoredAndDownloadable) {
  Mesa t;
  auto r =
      il::aplicar(t.m, t.db, "ag", {"documento", "precios", "Café 120", "", "conversacion", std::nullopt}, FECHA, FIJA);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The request says "precios" and the version records the library's full name, "Precios.pdf";
  // neither the capital nor the extension had to match.
  EXPECT_EQ(r->version.documento, "Precios.pdf");
  // The earlier text comes from the indexed chunk in the store; the file at local_path does not
  // exist here.
  EXPECT_EQ(r->version.antes, "Café 100");
  EXPECT_TRUE(r->aplicado.reindexando);
  // The document leaves the "indexed" state as soon as its text changes, which is what blocks the
  // restore at the end of this test.
  EXPECT_EQ(mundo::leer(t.db, "SELECT embedding_status FROM dulvo_documentos").front()["embedding_status"], "pending");

  const std::filesystem::path descargas = t.hogar.hogar() / "Downloads";
  // The date part is 2026-12-17T10:11:12 from FECHA with only its digits kept.
  const std::string nombre = "Precios-anterior-20261217101112.txt";
  const std::filesystem::path ajeno = t.hogar.hogar() / "ajeno";
  prueba::escribir(ajeno, "intacto");
  std::filesystem::create_directories(descargas);
  // A link already sits under the name of the download and points to another file. Writing through
  // it would overwrite that file, so the download has to replace the link itself.
  std::filesystem::create_symlink(ajeno, descargas / nombre);
  auto ruta = il::descargar_version(t.m, "ag", r->version.id, "anterior");
  ASSERT_TRUE(ruta.has_value()) << ruta.error();
  EXPECT_EQ(*ruta, (descargas / nombre).string());
  // The contents alone would also match if the link had been followed; it is the check on ajeno
  // that rules this out.
  EXPECT_EQ(prueba::leer_archivo(*ruta), "Café 100");
  EXPECT_EQ(prueba::leer_archivo(ajeno), "intacto");
  // Gives the text of one side of a version without writing a file.
  EXPECT_EQ(il::texto_version(t.m, "ag", r->version.id, "nueva")->texto, "Café 120");
  EXPECT_EQ(il::descargar_version(t.m, "ag", "otra", "nueva").error(), "TL_ING_VERSION_DESCONOCIDA");

  // The new text is not indexed yet, so the library cannot find the document to restore it.
  EXPECT_EQ(il::restaurar(t.m, t.db, "ag", r->version.id, FECHA, FIJA).error(), "TL_ING_SIN_DOCUMENTO");
}

}  // namespace local_prueba
