#include "src/respuesta/revision.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "base/patron.h"
#include "base/rutas.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/nucleo/bitacora.h"

namespace revision_final {
namespace {

namespace lo_interno_re {
// Public token forms: an AI service's secret key, a JSON Web Token, a web shop's API consumer key or secret, a
// private-key block, a cloud access-key id, a code host's token.
const patron::Patron& CLAVE() {
  static const patron::Patron p("lo_interno::CLAVE",
                                "\\bsk-[A-Za-z0-9_-]{20,}"
                                "|\\beyJ[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}"
                                "|\\b(?:ck|cs)_[0-9a-f]{32,}"
                                "|-----BEGIN[A-Z ]*PRIVATE KEY-----"
                                "|\\bAKIA[A-Z0-9]{16}\\b"
                                "|\\bgh[pousr]_[A-Za-z0-9]{30,}");
  return p;
}
// Only ".cpp" stands for this program's own sources: ".h" would also catch initials such as "J.H." and hold back
// sound replies. An absolute path counts when it starts a word (after a blank, a quote, a bracket, "=" or a backtick)
// and goes into one of the system's top folders; a "file:" address always counts.
const patron::Patron& INTERNO() {
  static const patron::Patron p(
      "lo_interno::INTERNO",
      "(?i)(?:^|[" + std::string(patron::CLASE_BLANCO) +
          "\"'(«\\[<=`])(?:/(?:Users|home|root|etc|var|usr|tmp|proc|sys|dev|opt|srv|mnt|media|run|boot|bin|sbin|lib"
          "|lib32|lib64|snap|private|Applications|Library|System|Volumes|cores)/|~/|[a-z]:\\\\)"
          "|\\bfile:/"
          "|\\.(?:sqlite|sqlite3|db|env|mjs|cpp)\\b"
          "|\\b(?:AGENTS|CLAUDE)\\.md\\b"
          "|sidecar/"
          "|\\bgrep -|\\bsed -n\\b|\\bcat /");
  return p;
}
}  // namespace lo_interno_re

namespace recortar_re {
const patron::Patron& ESP() {
  static const patron::Patron p("recortar_lo_rechazado::ESP", "[^\\S\\n]{2,}");
  return p;
}
const patron::Patron& SALTOS() {
  static const patron::Patron p("recortar_lo_rechazado::SALTOS", "\\n{3,}");
  return p;
}
}  // namespace recortar_re

constexpr std::string_view SIN_FUENTE = "enlace, correo o teléfono sin fuente del negocio";
constexpr std::string_view NO_MEDIDA = "precios y enlaces sin comprobar: no hay material de la empresa en el turno";
constexpr std::string_view FALLO = "la revisión falló";

std::string unir(const std::vector<std::string>& partes, std::string_view con) {
  std::string salida;
  for (std::size_t i = 0; i < partes.size(); ++i) {
    if (i > 0) salida.append(con);
    salida += partes[i];
  }
  return salida;
}

// Whether a sentence ends as an introduction to what follows: "-", ":", "»", "—" or "…".
bool introduce(std::string_view t) {
  for (std::string_view fin : {"-", ":", "»", "—", "…"}) {
    if (t.ends_with(fin)) return true;
  }
  return false;
}

std::size_t letras(std::string_view t) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < t.size();) {
    if (unicode::es_alfabetico(utf8::siguiente(t, i))) ++n;
  }
  return n;
}

bool tiene_material(const Fuente* fuente) {
  if (fuente == nullptr) return false;
  if (fuente->tienda) return true;
  for (const std::string& t : fuente->textos) {
    if (!blanco(t)) return true;
  }
  return !blanco(fuente->configuracion);
}

// The runs of one-character words written with blanks between them ("s k - a b c"), each joined without its blanks,
// when the run is long enough to hide a key: a key spelt out letter by letter is still a key.
std::vector<std::string> deletreadas(std::string_view t) {
  constexpr std::size_t MINIMO = 16;
  std::vector<std::string> salida;
  std::string junta;
  std::size_t largo = 0;
  const auto cerrar = [&] {
    if (largo >= MINIMO) salida.push_back(junta);
    junta.clear();
    largo = 0;
  };
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t inicio = i;
    if (unicode::es_blanco(utf8::siguiente(t, i))) continue;
    // The word that starts here, and how many characters it has.
    std::size_t fin = i;
    std::size_t caracteres = 1;
    for (std::size_t j = fin; j < t.size(); fin = j, ++caracteres) {
      if (unicode::es_blanco(utf8::siguiente(t, j))) break;
    }
    if (caracteres == 1) {
      junta.append(t.substr(inicio, fin - inicio));
      ++largo;
    } else {
      cerrar();
    }
    i = fin;
  }
  cerrar();
  return salida;
}

// Where `ruta` (a folder of this machine) stands in the text as a whole path: not glued to a path character before
// it, and followed by the end, a slash or something that is not part of a name.
std::optional<std::string> ruta_propia(std::string_view t, std::string ruta) {
  while (!ruta.empty() && ruta.back() == '/') ruta.pop_back();
  if (ruta.size() < 2 || ruta.front() != '/') return std::nullopt;
  const auto de_nombre = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-' || c == '/' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  for (std::size_t p = t.find(ruta); p != std::string_view::npos; p = t.find(ruta, p + 1)) {
    const std::size_t fin = p + ruta.size();
    if (p > 0 && de_nombre(t[p - 1])) continue;
    // A dot goes on the name only when more of a name follows it: "…/casa." ends a sentence.
    const bool sigue_el_nombre = fin < t.size() && t[fin] != '/' && de_nombre(t[fin]) &&
                                 (t[fin] != '.' || (fin + 1 < t.size() && t[fin + 1] != '/' && de_nombre(t[fin + 1])));
    if (sigue_el_nombre) continue;
    return std::string(t.substr(p, ruta.size()));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> lo_interno(std::string_view texto) {
  const std::string propio = utf8::valido(texto) ? std::string() : utf8::reparar(texto);
  const std::string_view t = utf8::valido(texto) ? texto : std::string_view(propio);
  if (auto m = tomar(lo_interno_re::CLAVE().buscar(tomar(patron::Sujeto::de(t)))))
    return "trae algo con forma de clave (" + utf8::cortar(*m->texto(t), 6) + "…)";
  for (const std::string& junta : deletreadas(t)) {
    if (auto m = tomar(lo_interno_re::CLAVE().buscar(tomar(patron::Sujeto::de(junta)))))
      return "trae algo con forma de clave (" + utf8::cortar(*m->texto(junta), 6) + "…)";
  }
  if (auto m = tomar(lo_interno_re::INTERNO().buscar(tomar(patron::Sujeto::de(t)))))
    return "menciona algo interno (" + utf8::cortar(utf8::recortar(*m->texto(t)), 20) + ")";
  // This machine's own folders, wherever they are.
  for (const std::filesystem::path& carpeta : {tl::data_dir(), tl::home_dir()}) {
    if (auto m = ruta_propia(t, carpeta.string())) return "menciona algo interno (" + utf8::cortar(*m, 20) + ")";
  }
  return std::nullopt;
}

Recorte recortar_con(std::string_view respuesta, const Comprobar& comprobar) {
  // Invalid UTF-8 is read as U+FFFD, as every reading does; a reply with nothing rejected still comes back as it came.
  std::vector<Oracion> ors = oraciones(utf8::valido(respuesta) ? std::string(respuesta) : utf8::reparar(respuesta));
  Recorte r;
  std::vector<std::size_t> vaciadas;
  for (std::size_t k = 0; k < ors.size(); ++k) {
    auto nota = comprobar(ors[k].texto);
    if (!nota) continue;
    r.notas.push_back(std::move(*nota));
    std::vector<std::string> quedan;
    for (std::string& e : tomar(enlaces(ors[k].texto))) {
      if (!comprobar(e)) quedan.push_back(std::move(e));
    }
    ors[k].texto = unir(quedan, " ");
    if (blanco(ors[k].texto)) vaciadas.push_back(k);
  }
  if (r.notas.empty()) {
    r.respuesta = std::string(respuesta);
    return r;
  }
  for (std::size_t j : vaciadas) {
    if (j == 0 || std::ranges::find(vaciadas, j - 1) != vaciadas.end()) continue;
    const std::string_view previa = utf8::sin_blancos_al_final(ors[j - 1].texto);
    if (introduce(previa) && !comprobar(previa)) ors[j - 1].texto.clear();
  }
  std::string junto;
  for (const Oracion& o : ors) junto += o.texto + o.separador;
  junto = tomar(recortar_re::ESP().reemplazar(junto, " "));
  junto = tomar(recortar_re::SALTOS().reemplazar(junto, "\n\n"));
  junto = utf8::recortar(junto);
  if (junto.empty() || comprobar(junto)) return r;
  if (!tomar(enlaces(junto)).empty() || !tomar(telefonos_con(junto, true)).empty() || !tomar(importes(junto)).empty() ||
      letras(junto) >= 60)
    r.respuesta = std::move(junto);
  return r;
}

Recorte recortar_lo_rechazado(std::string_view respuesta, const Fuente& fuente) {
  // The source's facts are read once for the whole reply: every sentence, link and the reassembled reply are
  // checked against the same material.
  const HechosDeFuente hechos = hechos_de(fuente);
  return recortar_con(respuesta, [&](std::string_view t) { return precios_y_enlaces(t, hechos); });
}

Revisada revisar(std::string_view respuesta, const Fuente* fuente) {
  const std::string recibida(respuesta);
  if (auto motivo = lo_interno(respuesta)) return {"", {{"retener_lo_interno", *motivo, recibida}}};
  if (!tiene_material(fuente)) {
    if (!tomar(enlaces(respuesta)).empty() || !tomar(telefonos_con(respuesta, true)).empty())
      return {"", {{"sin_nada_util_despues_de_recortar", std::string(SIN_FUENTE), recibida}}};
    bitacora::evento(bitacora::Nivel::Aviso, "revision_final_no_medi",
                     {{"que", bitacora::Texto{"precios y enlaces: no hay material de la empresa en el turno"}}});
    return {recibida, {{"revision_no_medida", std::string(NO_MEDIDA), ""}}};
  }
  Recorte r = recortar_lo_rechazado(respuesta, *fuente);
  if (!r.respuesta) return {"", {{"sin_nada_util_despues_de_recortar", unir(r.notas, "; "), recibida}}};
  if (!r.notas.empty())
    return {std::move(*r.respuesta), {{"precio_o_enlace_fuera_de_la_fuente", unir(r.notas, "; "), recibida}}};
  return {std::move(*r.respuesta), {}};
}

Revisada revisar_en(bool aplicar, std::string_view respuesta, const Fuente* fuente) {
  return con_guarda(aplicar, respuesta, [&] { return revisar(respuesta, fuente); });
}

Revisada con_guarda(bool aplicar, std::string_view respuesta, const std::function<Revisada()>& revision) {
  Revisada r;
  try {
    r = revision();
  } catch (...) {
    bitacora::evento(bitacora::Nivel::Error, "revision_final_fallo",
                     {{"que", bitacora::Texto{"la revisión de la respuesta reventó; la respuesta sale como vino"}}});
    return {std::string(respuesta), {{"revision_no_medida", std::string(FALLO), ""}}};
  }
  if (estado_de(r.acciones) == 2) return {std::string(respuesta), std::move(r.acciones)};
  if (aplicar) return r;
  for (const validadores::Accion& a : r.acciones) {
    bitacora::evento(bitacora::Nivel::Info, "revision_final_anotada",
                     {{"guard", bitacora::Texto{a.guard}}, {"motivo", bitacora::Texto{a.motivo}}});
  }
  return {std::string(respuesta), {}};
}

int estado_de(const std::vector<validadores::Accion>& acciones) {
  for (const validadores::Accion& a : acciones) {
    if (a.guard == "revision_no_medida") return 2;
  }
  return acciones.empty() ? 0 : 1;
}

}  // namespace revision_final
