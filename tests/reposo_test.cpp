// Sealed envelopes, owner-only files and atomic writes.
#include "src/nucleo/reposo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/escritura.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

using reposo::Bytes;
using reposo::como_texto;

// The text is 64 hexadecimal characters, 62 zeros and "01", so it spells a 32-byte key. It must
// stay fixed: the sub-keys pinned further down are derived from it.
const std::string MAESTRA = std::string(62, '0') + "01";
const std::string NO_ABRE_REPOSO = "el sobre de reposo no abre: clave equivocada, alterado o de otro archivo";
const std::string SIN_SOBRE = "el archivo no está cifrado en reposo (7b): sin sobre";

std::string hex(std::string_view bytes) {
  static constexpr char D[] = "0123456789abcdef";
  std::string r;
  // The loop variable is unsigned, so both indices stay within 0 to 15; 0xff gives "ff", where a
  // signed char would shift to a negative index. The braces append the two digits as characters.
  for (unsigned char c : bytes) r += {D[c >> 4], D[c & 15]};
  return r;
}

TEST(Sobre, SealedContentOpensWithTheSameKeyAndContext) {
  for (std::string contenido : {std::string(), std::string("hola"), std::string(100000, 'x')}) {
    auto sobre = reposo::cerrar(MAESTRA, "documentos/a.pdf", contenido);
    ASSERT_TRUE(sobre) << sobre.error();
    // Sealing adds a constant 36 bytes: 8 of signature and version, and 28 shared by the nonce and
    // the tag. "hola" therefore seals to 40.
    EXPECT_EQ(sobre->size(), contenido.size() + 36);
    auto abierto = reposo::abrir(MAESTRA, "documentos/a.pdf", como_texto(*sobre));
    ASSERT_TRUE(abierto) << abierto.error();
    EXPECT_EQ(como_texto(*abierto), contenido);
  }
}

TEST(Sobre, EachSealDrawsAFreshNonce) {
  auto a = reposo::cerrar(MAESTRA, "c", "mismo");
  auto b = reposo::cerrar(MAESTRA, "c", "mismo");
  ASSERT_TRUE(a && b);
  // Key, context and content are equal, so the difference has to come from the sealing itself.
  // Both envelopes must still open, which means the nonce travels inside them.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(reposo::abrir(MAESTRA, "c", como_texto(*a)));
  EXPECT_TRUE(reposo::abrir(MAESTRA, "c", como_texto(*b)));
}

TEST(Sobre, TheLayoutIsSignatureVersionNonceCiphertextTag) {
  auto sobre = reposo::cerrar(MAESTRA, "c", "abc");
  ASSERT_TRUE(sobre);
  const Bytes cabecera = {0x8B, 0x54, 0x4C, 0x52, 0x50, 0x00, 0x1A, 0x01};
  EXPECT_EQ(Bytes(sobre->begin(), sobre->begin() + 8), cabecera);
}

TEST(Sobre, EveryAlterationIsRefused) {
  auto sobre = reposo::cerrar(MAESTRA, "medios/x", "contenido");
  ASSERT_TRUE(sobre);
  std::string s(como_texto(*sobre));
  // Start at 7 because bytes 0 to 6 are the signature, and breaking that yields the other text,
  // SIN_SOBRE. The 9 bytes of content make a 45-byte envelope, so indices 7 to 44, flipped in
  // their lowest and highest bit, give 76 altered copies covering version, nonce, ciphertext and
  // tag.
  for (size_t i = 7; i < s.size(); ++i) {
    for (int bit : {0, 7}) {
      std::string alterado = s;
      alterado[i] = static_cast<char>(alterado[i] ^ (1 << bit));
      auto r = reposo::abrir(MAESTRA, "medios/x", alterado);
      ASSERT_FALSE(r) << "byte " << i;
      EXPECT_EQ(r.error(), NO_ABRE_REPOSO);
    }
  }
}

TEST(Sobre, RefusalsCarryTheirTexts) {
  auto sobre = reposo::cerrar(MAESTRA, "medios/x", "contenido");
  ASSERT_TRUE(sobre);
  std::string s(como_texto(*sobre));
  std::string otra_maestra = std::string(62, '0') + "02";
  // Two cases keep the envelope and change the key or the context; three damage the input instead.
  // 35 bytes is one short of the smallest envelope, 200 letters are long enough but lack the
  // signature, and the last swaps the first five bytes and keeps the rest.
  struct Caso {
    const char* que;
    std::string clave, contexto, sobre, error;
  } casos[] = {
      {"otro contexto", MAESTRA, "medios/y", s, NO_ABRE_REPOSO},
      {"otra clave", otra_maestra, "medios/x", s, NO_ABRE_REPOSO},
      {"35 bytes", MAESTRA, "medios/x", s.substr(0, 35), SIN_SOBRE},
      {"archivo en claro", MAESTRA, "medios/x", std::string(200, 'a'), SIN_SOBRE},
      {"firma rota", MAESTRA, "medios/x", "\x8bTLRQ" + s.substr(5), SIN_SOBRE},
  };
  for (const auto& c : casos) {
    auto r = reposo::abrir(c.clave, c.contexto, c.sobre);
    ASSERT_FALSE(r) << c.que;
    EXPECT_EQ(r.error(), c.error) << c.que;
  }
  // An unknown version with an intact signature counts as an envelope that does not open, not as a
  // file without one.
  std::string version2 = s;
  version2[7] = 0x02;
  EXPECT_EQ(reposo::abrir(MAESTRA, "medios/x", version2).error(), NO_ABRE_REPOSO);
}

TEST(Sobre, SubKeyTextsMustBe32LowercaseHexBytes) {
  // 64 capitals fail on case, 63 characters (an odd count) and the empty text fail on form, and 62
  // valid digits decode to 31 bytes and fail on length.
  struct Caso {
    std::string clave, error;
  } casos[] = {
      {std::string(64, 'A'), "la clave de reposo no es hexadecimal en minúscula"},
      {std::string(63, 'a'), "la clave de reposo no tiene forma hexadecimal"},
      {"", "la clave de reposo no tiene forma hexadecimal"},
      {std::string(62, 'a'), "la subclave de reposo no mide 32 bytes"},
  };
  auto sobre = reposo::cerrar(MAESTRA, "c", "x");
  ASSERT_TRUE(sobre);
  for (const auto& c : casos) {
    EXPECT_EQ(reposo::cerrar_derivada(c.clave, "c", "x").error(), c.error) << c.clave;
    EXPECT_EQ(reposo::abrir_derivada(c.clave, "c", como_texto(*sobre)).error(), c.error) << c.clave;
  }
}

// Envelopes already on disk only open while the salt and the label stay what they were: this pins them.
TEST(Sobre, SubKeysAreStableAndSeparatedByPurpose) {
  auto contenedores = reposo::derivar_hex(MAESTRA, "contenedores-v1");
  ASSERT_TRUE(contenedores);
  EXPECT_EQ(*contenedores, "7c88068eb2d3bac71734f57ce4b6ca3c0ad29a5fe36dc13115768ff22705d90f");
  EXPECT_EQ(*reposo::derivar_hex(MAESTRA, "otra"), "14749e7751b6c5b9154acd9446a207736f149b2e7c325cfb2ee099acc8c7e37c");
  auto sobre = reposo::cerrar(MAESTRA, "c", "x");
  ASSERT_TRUE(sobre);
  // Sealed with the master, opened with the derived key: cerrar must be deriving under this same
  // label, "contenedores-v1".
  EXPECT_TRUE(reposo::abrir_derivada(*contenedores, "c", como_texto(*sobre)));
}

TEST(Sobre, NodeAndTheCoreOpenEachOthersEnvelopes) {
  prueba::DirTemporal dir;
  const std::string script = std::string(prueba::raiz_fuentes()) + "/tests/interop/sobre.mjs";
  // The bytes include accented letters, a control character and 0xff, which is not valid UTF-8.
  // That is why the content crosses to Node as hexadecimal while the context goes as plain text.
  const std::string contenido = "mensaje de ñandú \x01\xff";
  const std::string contexto = "enviables/catálogo.pdf";

  auto sobre = reposo::cerrar(MAESTRA, contexto, contenido);
  ASSERT_TRUE(sobre);
  // The temporary stream closes at the end of this statement, so the file is complete before Node
  // reads it.
  std::ofstream(dir.ruta() / "de-cpp", std::ios::binary) << como_texto(*sobre);
  auto abierto = prueba::correr({"node", script, "abrir", MAESTRA, contexto, (dir.ruta() / "de-cpp").string()});
  ASSERT_EQ(abierto.codigo, 0) << abierto.errores;
  EXPECT_EQ(abierto.salida, hex(contenido));

  auto cerrado =
      prueba::correr({"node", script, "cerrar", MAESTRA, contexto, hex(contenido), (dir.ruta() / "de-node").string()});
  ASSERT_EQ(cerrado.codigo, 0) << cerrado.errores;
  auto desde_node = reposo::abrir(MAESTRA, contexto, prueba::leer_archivo(dir.ruta() / "de-node"));
  ASSERT_TRUE(desde_node) << desde_node.error();
  EXPECT_EQ(como_texto(*desde_node), contenido);
  EXPECT_EQ(reposo::abrir(MAESTRA, "otro", prueba::leer_archivo(dir.ruta() / "de-node")).error(), NO_ABRE_REPOSO);
}

TEST(Permisos, DirectoriesBecomeOwnerOnly) {
  prueba::DirTemporal dir;
  auto nuevo = dir.ruta() / "a" / "b";
  ASSERT_TRUE(escritura::asegurar_dir(nuevo));
  EXPECT_EQ(prueba::modo(nuevo), 0700u);
  std::filesystem::permissions(nuevo, std::filesystem::perms(0755));
  ASSERT_TRUE(escritura::asegurar_dir(nuevo));
  EXPECT_EQ(prueba::modo(nuevo), 0700u);

  std::ofstream(dir.ruta() / "archivo") << "x";
  auto r = escritura::asegurar_dir(dir.ruta() / "archivo");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("no se pudo crear " + (dir.ruta() / "archivo").string() + ": "));
}

TEST(Permisos, FilesBecomeOwnerOnlyAndMissingOnesAreNotCreated) {
  prueba::DirTemporal dir;
  auto archivo = dir.ruta() / "f";
  EXPECT_TRUE(escritura::asegurar_archivo(archivo));
  EXPECT_FALSE(std::filesystem::exists(archivo));
  std::ofstream(archivo) << "x";
  std::filesystem::permissions(archivo, std::filesystem::perms(0644));
  ASSERT_TRUE(escritura::asegurar_archivo(archivo));
  EXPECT_EQ(prueba::modo(archivo), 0600u);
}

TEST(EscrituraAtomica, ReplacesTheTargetWithAnOwnerOnlyFileAndLeavesNoTemporary) {
  prueba::DirTemporal dir;
  auto destino = dir.ruta() / "x.json";
  std::ofstream(destino) << "viejo";
  std::filesystem::permissions(destino, std::filesystem::perms(0644));
  ASSERT_TRUE(escritura::escribir_atomico(destino, "nuevo"));
  EXPECT_EQ(prueba::leer_archivo(destino), "nuevo");
  EXPECT_EQ(prueba::modo(destino), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.ruta()), {}), 1);
}

// A process that died between creating and renaming its temporary file leaves it behind; a later process that
// happens to get the same pid must not be blocked by it.
TEST(EscrituraAtomica, ALeftoverTemporaryOfAnEarlierProcessDoesNotBlock) {
  prueba::DirTemporal dir;
  auto destino = dir.ruta() / "x.json";
  const int restos = 4096;  // more than the serials this test process can have used so far
  for (int i = 0; i < restos; ++i) {
    // Same name pattern as the writer's temporaries: dot, target name, own pid and a serial, here
    // 0 to 4095. The next write is bound to pick one of these names.
    std::ofstream(dir.ruta() / (".x.json.7b-" + std::to_string(getpid()) + "-" + std::to_string(i))) << "resto";
  }
  // The total does not change: 4096 leftovers, less the one this write took over, plus the target.
  ASSERT_TRUE(escritura::escribir_atomico(destino, "nuevo"));
  EXPECT_EQ(prueba::leer_archivo(destino), "nuevo");
  // The one leftover with the name this write used is gone; the rest are not this write's to touch.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.ruta()), {}), restos);
}

TEST(EscrituraAtomica, FailuresLeaveTheTargetAndNoTemporary) {
  prueba::DirTemporal dir;
  EXPECT_EQ(escritura::escribir_atomico("/", "x").error(), "/ no tiene directorio padre");

  auto destino = dir.ruta() / "ocupado";
  // A non-empty directory cannot be replaced by a file, so the failure comes at the final move,
  // when the temporary already exists. The count of 1 shows it was removed.
  std::filesystem::create_directories(destino / "dentro");
  auto r = escritura::escribir_atomico(destino, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("no se pudo mover ")) << r.error();
  EXPECT_TRUE(std::filesystem::is_directory(destino / "dentro"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.ruta()), {}), 1);

  // With no parent directory the failure comes earlier, on opening the temporary, so the message
  // names that path: the target x becomes .x.7b- and a suffix.
  auto sin_dir = dir.ruta() / "no-existe" / "x";
  r = escritura::escribir_atomico(sin_dir, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("no se pudo abrir " + (dir.ruta() / "no-existe").string() + "/.x.7b-"));
}

TEST(Permisos, NoPermissionsFailureIsEverReported) { EXPECT_FALSE(reposo::fallo_de_permisos()); }

}  // namespace
