#include "base/json_puente.h"

#include <utility>

namespace json_puente {
namespace {

using nlohmann::json;

// Builds the value from the parser's events (nlohmann's parser itself keeps its nesting on the heap), checking the
// depth and each object's keys as they come.
class Lector {
 public:
  explicit Lector(std::size_t profundidad) : profundidad_(profundidad) {}

  bool null() { return valor(json(nullptr)); }
  bool boolean(bool v) { return valor(json(v)); }
  bool number_integer(json::number_integer_t v) { return valor(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return valor(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return valor(json(v)); }
  // The parser clears its buffer before the next token: taking the text saves a copy.
  bool string(json::string_t& v) { return valor(json(std::move(v))); }
  bool binary(json::binary_t& v) { return valor(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return abrir(json::object()); }
  bool start_array(std::size_t) { return abrir(json::array()); }
  bool end_object() { return cerrar(); }
  bool end_array() { return cerrar(); }

  bool key(json::string_t& k) {
    auto& objeto = *pila_.back().valor->get_ptr<json::object_t*>();
    // try_emplace leaves the key alone when it is already there.
    const auto [it, nueva] = objeto.try_emplace(std::move(k));
    if (!nueva) return rechazar("duplicate field `" + k + "`", k);
    miembro_ = &it->second;
    clave_ = &it->first;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Lectura lectura() && { return {std::move(raiz_), std::move(rechazo_)}; }

 private:
  struct Abierto {
    json* valor;
    const std::string* clave;  // its key in the enclosing object; null in an array or at the root
  };

  bool en_objeto() const { return !pila_.empty() && pila_.back().valor->is_object(); }

  // Where the next value goes. Pointers into the value stay good: a container gets no new member while a child of
  // it is open, and object members never move.
  json* poner(json&& v) {
    if (pila_.empty()) {
      raiz_ = std::move(v);
      return &raiz_;
    }
    if (!en_objeto()) {
      auto& lista = *pila_.back().valor->get_ptr<json::array_t*>();
      lista.push_back(std::move(v));
      return &lista.back();
    }
    *miembro_ = std::move(v);
    return miembro_;
  }

  bool valor(json&& v) {
    poner(std::move(v));
    return true;
  }

  bool abrir(json&& vacio) {
    const std::string* clave = en_objeto() ? clave_ : nullptr;
    if (pila_.size() >= profundidad_) {
      return rechazar("recursion limit exceeded", clave ? std::optional<std::string>(*clave) : std::nullopt);
    }
    json* nuevo = poner(std::move(vacio));
    pila_.push_back({nuevo, clave});
    return true;
  }

  bool cerrar() {
    pila_.pop_back();
    return true;
  }

  bool rechazar(std::string detalle, std::optional<std::string> ultimo) {
    Rechazo r;
    for (std::size_t i = 1; i < pila_.size(); ++i) {
      r.ruta.push_back(pila_[i].clave ? std::optional<std::string>(*pila_[i].clave) : std::nullopt);
    }
    r.ruta.push_back(std::move(ultimo));
    r.detalle = std::move(detalle);
    rechazo_ = std::move(r);
    return false;
  }

  const std::size_t profundidad_;
  json raiz_;
  std::vector<Abierto> pila_;
  json* miembro_ = nullptr;             // the member the last key made
  const std::string* clave_ = nullptr;  // and its key
  std::optional<Rechazo> rechazo_;
};

}  // namespace

std::string Rechazo::como_argumento(std::string_view comando, std::size_t nivel) const {
  const bool en_miembro = nivel < ruta.size() && ruta[nivel].has_value();
  return argumento_invalido(en_miembro ? std::string_view(*ruta[nivel]) : "args", comando, detalle);
}

std::optional<Lectura> leer(std::string_view texto, std::size_t profundidad) {
  Lector lector(profundidad);
  const bool completo = json::sax_parse(texto, &lector);
  Lectura lectura = std::move(lector).lectura();
  if (!completo && !lectura.rechazo) return std::nullopt;
  return lectura;
}

std::string argumento_invalido(std::string_view clave, std::string_view comando, std::string_view detalle) {
  return "invalid args `" + std::string(clave) + "` for command `" + std::string(comando) +
         "`: " + std::string(detalle);
}

}  // namespace json_puente
