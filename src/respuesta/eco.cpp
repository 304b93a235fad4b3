/*
 * Compares the reply with the prompt by sliding a window of LARGO_ECO characters over both. llano
 * first brings the texts to one form, ventanas collects the windows of the prompt and of the
 * citable texts in hash sets, and the first reply window found in the former but not in the latter
 * is reported.
 */
#include "src/respuesta/eco.h"

#include <string_view>
#include <unordered_set>

#include "base/unicode.h"
#include "base/utf8.h"

namespace revision_final {
namespace {

// The text in lower case with every run of white space as one space, as code points.
std::u32string llano(std::string_view texto) {
  const std::u32string bajo =
      unicode::minusculas(utf8::decodificar(utf8::valido(texto) ? std::string(texto) : utf8::reparar(texto)));
  std::u32string r;
  r.reserve(bajo.size());
  for (const char32_t c : bajo) {
    if (unicode::es_blanco(c)) {
      // Drops leading white space but may leave one space at the end.
      if (!r.empty() && r.back() != U' ') r.push_back(U' ');
    } else {
      r.push_back(c);
    }
  }
  return r;
}

// Every run of LARGO_ECO characters of the text, as views into it.
void ventanas(const std::u32string& t, std::unordered_set<std::u32string_view>& en) {
  // The views point into t, which must outlive the set. Adding on the left avoids unsigned wrap
  // for short texts.
  for (std::size_t i = 0; i + LARGO_ECO <= t.size(); ++i) en.insert(std::u32string_view(t).substr(i, LARGO_ECO));
}

}  // namespace

std::optional<std::string> eco_del_prompt(std::string_view respuesta, std::string_view prompt,
                                          const std::vector<std::string>& citables) {
  const std::u32string r = llano(respuesta);
  if (r.size() < LARGO_ECO) return std::nullopt;
  const std::u32string p = llano(prompt);
  std::unordered_set<std::u32string_view> del_prompt;
  ventanas(p, del_prompt);
  std::vector<std::u32string> llanos;
  llanos.reserve(citables.size());
  for (const std::string& c : citables) llanos.push_back(llano(c));
  std::unordered_set<std::u32string_view> permitidas;
  // Runs after llanos is full, since growth could move the strings under the views.
  for (const std::u32string& c : llanos) ventanas(c, permitidas);
  for (std::size_t i = 0; i + LARGO_ECO <= r.size(); ++i) {
    const std::u32string_view v = std::u32string_view(r).substr(i, LARGO_ECO);
    if (del_prompt.contains(v) && !permitidas.contains(v)) {
      return "repite sus instrucciones («" + utf8::recortar(utf8::codificar(v.substr(0, 20))) + "…»)";
    }
  }
  return std::nullopt;
}

}  // namespace revision_final
