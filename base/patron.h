// Regular expressions: the program's one engine, PCRE2 in UTF mode with Unicode classes (UCP), compiled once and
// JIT-compiled when the machine allows it. A pattern is compiled when it is built and then only read, so one
// instance is shared by every thread (build constants as function-local statics). Each search runs under a match
// limit, a depth limit and a memory limit: a search that runs out of one is an error the caller sees, never a
// quiet "no match". Offsets are byte offsets into the searched text.
//
// The limits stop a runaway attempt at one start position; under JIT they do not add up across start positions,
// so a pattern whose failing attempts each read far ahead still costs time quadratic in the text without tripping
// them. Where hostile text can meet such a pattern, choose the starts with `en` (as the reply review's searches do).
//
// PCRE2's \s lacks U+0085 and its \w, \d and \b are not exactly Unicode's: where that matters a pattern writes the
// class out (see CLASE_BLANCO and CLASE_PALABRA).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace patron {

// Unicode White_Space, for a character class: write "[" CLASE_BLANCO "]" where a pattern means Unicode's \s.
inline constexpr std::string_view CLASE_BLANCO =
    R"(\t-\r\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})";
// Unicode's word characters (Alphabetic, marks, decimal digits, connector punctuation, the two joiners), for a
// character class: Unicode's \w.
inline constexpr std::string_view CLASE_PALABRA = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200c}\x{200d})";

// One span of the text, in bytes.
struct Tramo {
  std::size_t inicio = 0;
  std::size_t fin = 0;
  bool operator==(const Tramo&) const = default;
};

// One match: group 0 is the whole match; a group that took no part is absent.
struct Coincidencia {
  std::vector<std::optional<Tramo>> grupos;

  std::size_t inicio() const { return grupos[0]->inicio; }
  std::size_t fin() const { return grupos[0]->fin; }
  // The text of group `n` in `sujeto` (the text that was searched), or nothing when it took no part.
  std::optional<std::string_view> texto(std::string_view sujeto, std::size_t n = 0) const;
};

// A text checked once as well-formed UTF-8, so that many searches over it do not check it again. It views the
// text: the text must outlive it.
class Sujeto {
 public:
  // Error: "el texto no es UTF-8 válido".
  static std::expected<Sujeto, std::string> de(std::string_view texto);
  std::string_view texto() const { return texto_; }

 private:
  explicit Sujeto(std::string_view texto) : texto_(texto) {}
  std::string_view texto_;
};

class Patron {
 public:
  // Compiles `expresion`; `nombre` names the pattern in every error text. A pattern that does not compile is a
  // fault of the program: throws std::logic_error with the name, the position and PCRE2's message.
  Patron(std::string_view nombre, std::string_view expresion);
  ~Patron();
  Patron(const Patron&) = delete;
  Patron& operator=(const Patron&) = delete;

  const std::string& nombre() const { return nombre_; }
  const std::string& expresion() const { return expresion_; }
  // The number of the named group; throws std::logic_error when the pattern has none of that name.
  std::size_t grupo(std::string_view nombre) const;

  // The leftmost match that starts at or after byte `desde`.
  std::expected<std::optional<Coincidencia>, std::string> buscar(const Sujeto& sujeto, std::size_t desde = 0) const;
  // A match that starts exactly at byte `desde` (lookbehind still sees the text before it).
  std::expected<std::optional<Coincidencia>, std::string> en(const Sujeto& sujeto, std::size_t desde) const;
  // Every match, left to right, each search starting where the last one ended (after an empty match, one
  // character further).
  std::expected<std::vector<Coincidencia>, std::string> todas(std::string_view texto) const;
  // Whether some match exists.
  std::expected<bool, std::string> encuentra(std::string_view texto) const;
  // Whether the whole text is one match.
  std::expected<bool, std::string> entero(std::string_view texto) const;
  // The text with every match of `todas` replaced by `por`, taken literally.
  std::expected<std::string, std::string> reemplazar(std::string_view texto, std::string_view por) const;

  // The errors of a search carry these words after "patrón {nombre}: ".
  static constexpr std::string_view AGOTADO = "se agotó el límite de búsqueda";

 private:
  std::expected<std::optional<Coincidencia>, std::string> correr(const Sujeto& sujeto, std::size_t desde,
                                                                 unsigned opciones) const;

  struct Compilado;
  std::string nombre_;
  std::string expresion_;
  std::unique_ptr<Compilado> c_;
};

}  // namespace patron
