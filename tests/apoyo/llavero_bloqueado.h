// Tests of a locked keychain. Locking the collection cannot be undone without a prompt, so such a test runs itself
// again in a keyring session of its own, and only that run locks it.
#pragma once

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/apoyo/apoyo.h"

namespace prueba {

// True in the run that may lock the keychain. Otherwise runs the suite `suite` of this test program again under
// tests/con-llavero.sh, expects it to pass, and answers false: the caller then returns.
inline bool en_llavero_propio(const std::string& suite) {
  if (std::getenv("TL_PRUEBA_BLOQUEO") != nullptr) return true;
  auto r = correr({raiz_fuentes() + "/tests/con-llavero.sh", std::filesystem::read_symlink("/proc/self/exe").string(),
                   "--gtest_filter=" + suite + ".*"},
                  {{"TL_PRUEBA_BLOQUEO", "1"}});
  EXPECT_EQ(r.codigo, 0) << r.salida << r.errores;
  return false;
}

// Locks the session's default collection, as the desktop's screen lock does.
inline void bloquear_llavero() {
  GError* error = nullptr;
  SecretService* servicio = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(servicio, nullptr);
  SecretCollection* coleccion =
      secret_collection_for_alias_sync(servicio, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(coleccion, nullptr);
  GList* objetos = g_list_append(nullptr, coleccion);
  secret_service_lock_sync(servicio, objetos, nullptr, nullptr, &error);
  g_list_free(objetos);
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(secret_collection_get_locked(coleccion));
  g_object_unref(coleccion);
  g_object_unref(servicio);
}

}  // namespace prueba
