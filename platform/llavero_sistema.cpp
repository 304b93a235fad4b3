#include "platform/llavero_sistema.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <libsecret/secret.h>

namespace plataforma {
namespace {

// Items are matched by their two attributes only, so items written by other tools (secret-tool) match as well.
const SecretSchema ESQUEMA = {
    "com.belmo.tirsaDulvo",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

template <typename T, void (*Liberar)(T*)>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) Liberar(p);
  }
};
void soltar_objeto(void* o) { g_object_unref(o); }
void soltar_error(GError* e) { g_error_free(e); }
void soltar_tabla(GHashTable* t) { g_hash_table_unref(t); }
void soltar_valor(SecretValue* v) { secret_value_unref(v); }
void soltar_lista(GList* l) { g_list_free_full(l, g_object_unref); }

std::string mensaje(GError* e) { return e != nullptr && e->message != nullptr ? e->message : "error desconocido"; }

// Holds an exclusive flock on a directory while adding, so that two processes never both add a key.
class Cerrojo {
 public:
  explicit Cerrojo(const std::filesystem::path& dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~Cerrojo() {
    if (fd_ >= 0) close(fd_);
  }
  Cerrojo(const Cerrojo&) = delete;
  Cerrojo& operator=(const Cerrojo&) = delete;

 private:
  int fd_;
};

class LlaveroSecretService final : public Llavero {
 public:
  LlaveroSecretService(SecretCollection* coleccion, std::filesystem::path cerrojo)
      : coleccion_(coleccion), cerrojo_(std::move(cerrojo)) {}
  ~LlaveroSecretService() override { g_object_unref(coleccion_); }

  std::expected<std::optional<std::string>, std::string> buscar(std::string_view servicio,
                                                                std::string_view cuenta) override {
    // A locked collection hides its items from a search: say so rather than "not there".
    if (secret_collection_get_locked(coleccion_)) return std::unexpected("el llavero está bloqueado");
    Ref<GHashTable, soltar_tabla> atributos{atributos_de(servicio, cuenta)};
    Ref<GError, soltar_error> error;
    // No SECRET_SEARCH_UNLOCK: a locked collection must answer, never prompt.
    Ref<GList, soltar_lista> items{
        secret_collection_search_sync(coleccion_, &ESQUEMA, atributos.p,
                                      static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS), nullptr, &error.p)};
    if (error.p != nullptr) return std::unexpected(mensaje(error.p));
    if (items.p == nullptr) return std::optional<std::string>{};
    Ref<SecretValue, soltar_valor> valor{secret_item_get_secret(SECRET_ITEM(items.p->data))};
    if (valor.p == nullptr) return std::unexpected("el llavero está bloqueado");
    gsize largo = 0;
    const gchar* datos = secret_value_get(valor.p, &largo);
    return std::optional<std::string>(std::string(datos, largo));
  }

  std::expected<void, std::string> agregar(std::string_view servicio, std::string_view cuenta,
                                           std::string_view datos) override {
    Cerrojo cerrojo(cerrojo_);
    // The Secret Service would store a second item beside an existing one: look first, under the lock.
    auto existente = buscar(servicio, cuenta);
    if (!existente) return std::unexpected(existente.error());
    if (existente->has_value()) return std::unexpected("el elemento ya existe en el llavero");
    return crear(servicio, cuenta, datos);
  }

  std::expected<void, std::string> reemplazar(std::string_view servicio, std::string_view cuenta,
                                              std::string_view datos) override {
    Cerrojo cerrojo(cerrojo_);
    auto hallados = items_de(servicio, cuenta);
    if (!hallados) return std::unexpected(hallados.error());
    Ref<GList, soltar_lista> items{*hallados};
    if (items.p == nullptr) return crear(servicio, cuenta, datos);
    Ref<SecretValue, soltar_valor> valor{
        secret_value_new(datos.data(), static_cast<gssize>(datos.size()), "text/plain")};
    Ref<GError, soltar_error> error;
    if (!secret_item_set_secret_sync(SECRET_ITEM(items.p->data), valor.p, nullptr, &error.p))
      return std::unexpected(mensaje(error.p));
    return {};
  }

  std::expected<void, std::string> borrar(std::string_view servicio, std::string_view cuenta) override {
    Cerrojo cerrojo(cerrojo_);
    auto hallados = items_de(servicio, cuenta);
    if (!hallados) return std::unexpected(hallados.error());
    Ref<GList, soltar_lista> items{*hallados};
    for (GList* i = items.p; i != nullptr; i = i->next) {
      Ref<GError, soltar_error> error;
      if (!secret_item_delete_sync(SECRET_ITEM(i->data), nullptr, &error.p)) return std::unexpected(mensaje(error.p));
    }
    return {};
  }

 private:
  // Every item of the service and account, secrets not loaded; a locked collection is a failure.
  // The caller owns the list.
  std::expected<GList*, std::string> items_de(std::string_view servicio, std::string_view cuenta) {
    if (secret_collection_get_locked(coleccion_)) return std::unexpected("el llavero está bloqueado");
    Ref<GHashTable, soltar_tabla> atributos{atributos_de(servicio, cuenta)};
    Ref<GError, soltar_error> error;
    GList* items =
        secret_collection_search_sync(coleccion_, &ESQUEMA, atributos.p, SECRET_SEARCH_ALL, nullptr, &error.p);
    if (error.p != nullptr) {
      g_list_free_full(items, g_object_unref);
      return std::unexpected(mensaje(error.p));
    }
    return items;
  }

  std::expected<void, std::string> crear(std::string_view servicio, std::string_view cuenta, std::string_view datos) {
    Ref<GHashTable, soltar_tabla> atributos{atributos_de(servicio, cuenta)};
    Ref<SecretValue, soltar_valor> valor{
        secret_value_new(datos.data(), static_cast<gssize>(datos.size()), "text/plain")};
    Ref<GError, soltar_error> error;
    std::string etiqueta = std::string(servicio) + " (" + std::string(cuenta) + ")";
    SecretItem* item = secret_item_create_sync(coleccion_, &ESQUEMA, atributos.p, etiqueta.c_str(), valor.p,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &error.p);
    if (item == nullptr) return std::unexpected(mensaje(error.p));
    g_object_unref(item);
    return {};
  }

  static GHashTable* atributos_de(std::string_view servicio, std::string_view cuenta) {
    GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(t, g_strdup("service"), g_strndup(servicio.data(), servicio.size()));
    g_hash_table_insert(t, g_strdup("account"), g_strndup(cuenta.data(), cuenta.size()));
    return t;
  }

  SecretCollection* coleccion_;
  std::filesystem::path cerrojo_;
};

}  // namespace

std::expected<std::unique_ptr<Llavero>, std::string> llavero_por_omision(const std::filesystem::path& cerrojo) {
  Ref<GError, soltar_error> error;
  SecretService* servicio = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error.p);
  if (servicio == nullptr) return std::unexpected(mensaje(error.p));
  SecretCollection* coleccion =
      secret_collection_for_alias_sync(servicio, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.p);
  soltar_objeto(servicio);
  if (coleccion == nullptr) {
    return std::unexpected(error.p != nullptr ? mensaje(error.p) : "no hay colección por omisión");
  }
  return std::make_unique<LlaveroSecretService>(coleccion, cerrojo);
}

}  // namespace plataforma
