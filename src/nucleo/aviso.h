// Change notices to the interface. The interface reads conversations and messages with its own SQL; it learns that
// something changed from the one event "dulvo://transporte", which carries identifiers only. The writers of messages
// (landing, update events, send receipts, the outbox) tell a notifier, so that they stay independent of the window.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace despacho {
class App;
}

namespace aviso {

inline constexpr std::string_view EVENTO = "dulvo://transporte";

// One new or changed message.
struct Novedad {
  std::string conversacion_id;
  std::string mensaje_id;

  // {"conversacionId", "mensajeId", "clase": "actualizado"}: an existing message changed.
  nlohmann::json carga() const;
  // {"conversacionId", "mensajeId"}: a new message exists.
  nlohmann::json carga_de_nuevo() const;
  bool operator==(const Novedad&) const = default;
};

// The notifier. Neither operation fails as seen by the caller; writers call them only after the transaction that
// made the change has committed. Implementations may be called from several threads at once.
class Avisador {
 public:
  virtual ~Avisador() = default;
  virtual void actualizado(const Novedad& novedad) = 0;
  virtual void nuevo(const Novedad& novedad) = 0;
};

// What the notifier needs of the window: sending one event to the page. The shell registers it as managed state;
// failures are the shell's to ignore.
class Emisor {
 public:
  virtual ~Emisor() = default;
  virtual void emitir(std::string_view evento, const nlohmann::json& carga) = 0;
};

// Emits the event to the application's window through the shell (aviso::Emisor among the managed state).
// Without a shell, or when the emit fails, the notice is dropped silently. Keeps the handle, which must outlive it.
class AvisadorVentana : public Avisador {
 public:
  explicit AvisadorVentana(despacho::App& app) : app_(&app) {}
  void actualizado(const Novedad& novedad) override;
  void nuevo(const Novedad& novedad) override;

 private:
  void emitir(const nlohmann::json& carga);
  despacho::App* app_;
};

}  // namespace aviso
