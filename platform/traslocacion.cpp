#include "platform/traslocacion.h"

#include "base/rutas.h"
#include "base/utf8.h"

namespace plataforma {
namespace {

// Linux has no quarantine attribute: every call fails as the system would for an attribute it cannot hold.
class SinAtributos : public AtributosExtendidos {
 public:
  std::expected<std::size_t, FalloAtributo> tamano(const std::string&, const std::string&) override {
    return std::unexpected(FalloAtributo::Otro);
  }
  std::expected<std::string, FalloAtributo> leer(const std::string&, const std::string&, std::size_t) override {
    return std::unexpected(FalloAtributo::Otro);
  }
  std::expected<void, FalloAtributo> reemplazar(const std::string&, const std::string&, const std::string&) override {
    return std::unexpected(FalloAtributo::Otro);
  }
  std::expected<void, FalloAtributo> quitar(const std::string&, const std::string&) override {
    return std::unexpected(FalloAtributo::Otro);
  }
};

class TraslocacionLinux : public Traslocacion {
 public:
  std::optional<std::string> ruta_ejecutable() override {
    const auto ruta = tl::ruta_ejecutable();
    if (!ruta) return std::nullopt;
    return utf8::reparar(ruta->native());
  }
  // No mount on Linux stands for a bundle copied elsewhere.
  std::optional<std::string> origen_del_montaje(const std::string&) override { return std::nullopt; }
  AtributosExtendidos& atributos() override { return atributos_; }
  bool relanzar(const std::string&) override { return false; }

 private:
  SinAtributos atributos_;
};

}  // namespace

Traslocacion& traslocacion_del_sistema() {
  static TraslocacionLinux sistema;
  return sistema;
}

}  // namespace plataforma
