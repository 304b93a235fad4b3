/*
 * Runs regular-expression searches through PCRE2 over text already checked as UTF-8. A `Patron`
 * owns two compilations of its expression, which searches only read; what a search writes to lives
 * in a per-thread `Hilo` shared by the patterns used on that thread. Every search ends in
 * `correr`, which picks the compilation, applies the limits and copies the offsets out before
 * another search can overwrite the match data. `todas` repeats `buscar` along the text, and
 * `reemplazar` builds on `todas`.
 */
#include "base/patron.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <new>
#include <stdexcept>

#include "base/utf8.h"

namespace patron {
namespace {

// Far above what any search over a prompt-sized text needs (the program's searches are linear in the text), far
// below what would stall a reply for long.
constexpr std::uint32_t LIMITE_COINCIDENCIAS = 10'000'000;
// The depth and heap limits bound the interpreter; JIT code counts against the match limit and its
// own stack instead.
constexpr std::uint32_t LIMITE_PROFUNDIDAD = 1'000'000;
constexpr std::uint32_t LIMITE_MEMORIA_KIB = 256 * 1024;
// A repetition matched once per character keeps a frame per iteration on the JIT stack: sized for megabytes.
constexpr std::size_t PILA_JIT_INICIAL = 64 * 1024;
constexpr std::size_t PILA_JIT_MAXIMA = 64 * 1024 * 1024;

std::string mensaje_pcre(int codigo) {
  PCRE2_UCHAR texto[256];
  if (pcre2_get_error_message(codigo, texto, sizeof texto) < 0) return "error " + std::to_string(codigo);
  return reinterpret_cast<const char*>(texto);
}

pcre2_code* compilar(std::string_view nombre, std::string_view expresion, std::uint32_t opciones) {
  int error = 0;
  PCRE2_SIZE posicion = 0;
  pcre2_code* codigo = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expresion.data()), expresion.size(),
                                     PCRE2_UTF | PCRE2_UCP | opciones, &error, &posicion, nullptr);
  if (codigo == nullptr) {
    throw std::logic_error("patrón " + std::string(nombre) + ": no compila en la posición " + std::to_string(posicion) +
                           ": " + mensaje_pcre(error));
  }
  // Without JIT (no executable memory, say) the same pattern runs in the interpreter, under the same limits.
  (void)pcre2_jit_compile(codigo, PCRE2_JIT_COMPLETE);
  return codigo;
}

// What one thread reuses across searches: the context with the limits and its JIT stack (a JIT stack serves one
// search at a time, so it is never shared between threads), and match data grown to the largest pattern seen.
class Hilo {
 public:
  Hilo() : contexto_(pcre2_match_context_create(nullptr)) {
    if (contexto_ == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(contexto_, LIMITE_COINCIDENCIAS);
    pcre2_set_depth_limit(contexto_, LIMITE_PROFUNDIDAD);
    pcre2_set_heap_limit(contexto_, LIMITE_MEMORIA_KIB);
    pila_ = pcre2_jit_stack_create(PILA_JIT_INICIAL, PILA_JIT_MAXIMA, nullptr);
    // With a null callback, PCRE2 takes the last argument as the stack for JIT runs under this
    // context. With no stack assigned, JIT code uses PCRE2's small default on the machine stack.
    if (pila_ != nullptr) pcre2_jit_stack_assign(contexto_, nullptr, pila_);
  }
  ~Hilo() {
    pcre2_match_data_free(datos_);
    pcre2_jit_stack_free(pila_);
    pcre2_match_context_free(contexto_);
  }
  Hilo(const Hilo&) = delete;
  Hilo& operator=(const Hilo&) = delete;

  pcre2_match_context* contexto() const { return contexto_; }
  pcre2_match_data* datos(std::uint32_t pares) {
    // Replaced only by larger data: after a pattern with 5 pairs, one that needs 2 keeps the 5. If
    // creation fails, `datos_` is left null, so the next call tries again whatever `pares_` says.
    if (datos_ == nullptr || pares_ < pares) {
      pcre2_match_data_free(datos_);
      datos_ = pcre2_match_data_create(pares, nullptr);
      if (datos_ == nullptr) throw std::bad_alloc();
      pares_ = pares;
    }
    return datos_;
  }

 private:
  pcre2_match_context* contexto_;
  pcre2_jit_stack* pila_ = nullptr;
  pcre2_match_data* datos_ = nullptr;
  std::uint32_t pares_ = 0;
};

Hilo& hilo() {
  // Built at the thread's first search and freed when the thread ends.
  thread_local Hilo h;
  return h;
}

}  // namespace

struct Patron::Compilado {
  pcre2_code* libre = nullptr;
  // The same pattern compiled anchored: anchoring at match time would turn JIT off.
  pcre2_code* anclado = nullptr;
  std::uint32_t pares = 1;

  ~Compilado() {
    pcre2_code_free(libre);
    pcre2_code_free(anclado);
  }
};

std::optional<std::string_view> Coincidencia::texto(std::string_view sujeto, std::size_t n) const {
  if (n >= grupos.size() || !grupos[n]) return std::nullopt;
  return sujeto.substr(grupos[n]->inicio, grupos[n]->fin - grupos[n]->inicio);
}

std::expected<Sujeto, std::string> Sujeto::de(std::string_view texto) {
  if (!utf8::valido(texto)) return std::unexpected("el texto no es UTF-8 válido");
  return Sujeto(texto);
}

Patron::Patron(std::string_view nombre, std::string_view expresion)
    : nombre_(nombre), expresion_(expresion), c_(std::make_unique<Compilado>()) {
  // `c_` already exists here, so if the second compilation throws, its destructor frees the first.
  c_->libre = compilar(nombre, expresion, 0);
  c_->anclado = compilar(nombre, expresion, PCRE2_ANCHORED);
  std::uint32_t capturas = 0;
  pcre2_pattern_info(c_->libre, PCRE2_INFO_CAPTURECOUNT, &capturas);
  // Pair 0 is the whole match, so `(a)(b)`, with 2 captures, needs 3 pairs. The count serves both
  // compilations, as they share one expression.
  c_->pares = capturas + 1;
}

Patron::~Patron() = default;

std::size_t Patron::grupo(std::string_view nombre) const {
  // PCRE2 wants a null-terminated name, which a string_view does not promise.
  const std::string n(nombre);
  const int numero = pcre2_substring_number_from_name(c_->libre, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  if (numero < 0) throw std::logic_error("patrón " + nombre_ + ": no tiene el grupo " + n);
  return static_cast<std::size_t>(numero);
}

std::expected<std::optional<Coincidencia>, std::string> Patron::correr(const Sujeto& sujeto, std::size_t desde,
                                                                       unsigned opciones) const {
  const std::string_view t = sujeto.texto();
  // Past the end is no match rather than PCRE2's bad-offset error. `desde` equal to the size is
  // still searched, since an empty match can sit there.
  if (desde > t.size()) return std::optional<Coincidencia>();
  Hilo& h = hilo();
  pcre2_match_data* datos = h.datos(c_->pares);
  const bool anclado = (opciones & PCRE2_ANCHORED) != 0;
  // The anchored compilation replaces PCRE2_ANCHORED, so that option is masked out;
  // PCRE2_ENDANCHORED stays and sends the search to the interpreter. PCRE2_NO_UTF_CHECK relies on
  // the check made by `Sujeto::de` and leaves `desde` unchecked too: it must fall on a character
  // boundary.
  const int r = pcre2_match(anclado ? c_->anclado : c_->libre, reinterpret_cast<PCRE2_SPTR>(t.data()), t.size(), desde,
                            (opciones & ~PCRE2_ANCHORED) | PCRE2_NO_UTF_CHECK, datos, h.contexto());
  if (r == PCRE2_ERROR_NOMATCH) return std::optional<Coincidencia>();
  if (r == PCRE2_ERROR_MATCHLIMIT || r == PCRE2_ERROR_DEPTHLIMIT || r == PCRE2_ERROR_HEAPLIMIT ||
      r == PCRE2_ERROR_JIT_STACKLIMIT) {
    return std::unexpected("patrón " + nombre_ + ": " + std::string(AGOTADO));
  }
  if (r < 0) return std::unexpected("patrón " + nombre_ + ": " + mensaje_pcre(r));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(datos);
  Coincidencia m;
  m.grupos.resize(c_->pares);
  for (std::uint32_t k = 0; k < c_->pares; ++k) {
    // A group that took no part, trailing ones included, has PCRE2_UNSET offsets and stays empty.
    if (ov[2 * k] != PCRE2_UNSET) m.grupos[k] = Tramo{ov[2 * k], ov[2 * k + 1]};
  }
  return m;
}

std::expected<std::optional<Coincidencia>, std::string> Patron::buscar(const Sujeto& sujeto, std::size_t desde) const {
  return correr(sujeto, desde, 0);
}

std::expected<std::optional<Coincidencia>, std::string> Patron::en(const Sujeto& sujeto, std::size_t desde) const {
  return correr(sujeto, desde, PCRE2_ANCHORED);
}

std::expected<std::vector<Coincidencia>, std::string> Patron::todas(std::string_view texto) const {
  auto sujeto = Sujeto::de(texto);
  if (!sujeto) return std::unexpected("patrón " + nombre_ + ": " + sujeto.error());
  std::vector<Coincidencia> todas;
  std::size_t desde = 0;
  while (desde <= texto.size()) {
    auto m = buscar(*sujeto, desde);
    if (!m) return std::unexpected(m.error());
    if (!*m) break;
    desde = (*m)->fin();
    // An empty match would be found again at the same place forever, so the start moves on one
    // whole character, or past the size to end the loop. `a*` on "ba" gives (0,0), then (1,2),
    // then (2,2), and `desde` becomes 3.
    if ((*m)->inicio() == desde) {
      if (desde == texto.size()) desde = texto.size() + 1;
      else (void)utf8::siguiente(texto, desde);
    }
    todas.push_back(std::move(**m));
  }
  return todas;
}

std::expected<bool, std::string> Patron::encuentra(std::string_view texto) const {
  auto sujeto = Sujeto::de(texto);
  if (!sujeto) return std::unexpected("patrón " + nombre_ + ": " + sujeto.error());
  auto m = buscar(*sujeto);
  if (!m) return std::unexpected(m.error());
  return m->has_value();
}

std::expected<bool, std::string> Patron::entero(std::string_view texto) const {
  auto sujeto = Sujeto::de(texto);
  if (!sujeto) return std::unexpected("patrón " + nombre_ + ": " + sujeto.error());
  // The end must be part of the search, not a test on its result: `a|ab` on "ab" would stop at "a"
  // if only the start were anchored, while PCRE2_ENDANCHORED makes it go on to "ab".
  auto m = correr(*sujeto, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  if (!m) return std::unexpected(m.error());
  return m->has_value();
}

std::expected<std::string, std::string> Patron::reemplazar(std::string_view texto, std::string_view por) const {
  auto ms = todas(texto);
  if (!ms) return std::unexpected(ms.error());
  std::string salida;
  salida.reserve(texto.size());
  std::size_t hecho = 0;
  for (const Coincidencia& m : *ms) {
    // `hecho` is the end of the last match copied over; matches come in order without overlap, so
    // the subtraction cannot wrap. `a*` on "ba" replaced by "-" gives "-b--".
    salida.append(texto.substr(hecho, m.inicio() - hecho));
    salida.append(por);
    hecho = m.fin();
  }
  salida.append(texto.substr(hecho));
  return salida;
}

}  // namespace patron
