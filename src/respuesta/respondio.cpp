/*
 * Looks for signs that a finished reply left the customer without an answer and turns them into a
 * reason in words. no_pudo_responder is the way in: sin_respuesta tries fixed phrases first, and a
 * match there returns without the engine being called. Otherwise prompt_respondio builds one
 * prompt, the engine's text goes through extraer_json, and interpretar_respondio reads the
 * verdict. Phrase matching runs on the output of plano, so the tables have to be written in that
 * same flattened form. The tables are constants or built once on first use, and nothing changes
 * between calls.
 */
#include "src/respuesta/respondio.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "src/respuesta/derivacion_textos.h"
#include "src/respuesta/plegado.h"

namespace derivacion {
namespace {

constexpr std::size_t HISTORIAL_RESPONDIO = 6;
constexpr std::size_t HUECO = 10;

constexpr std::array<std::string_view, 4> PRONOMBRES{"lo", "la", "los", "las"};
constexpr std::array<std::string_view, 9> VERBOS{"revisa",   "confirma", "coordina", "gestiona", "valida",
                                                 "verifica", "agenda",   "maneja",   "atiende"};
// Lower case and without accents, but with ñ, because the text compared with them has been through
// plano; an entry such as "el área" would never match.
constexpr std::array<std::string_view, 10> DESTINOS{
    "el equipo",    "servicio al cliente", "el area",        "un compañero",    "una compañera",
    "la encargada", "los encargados",      "las encargadas", "el departamento", "el encargado"};

bool es_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// How many spaces start the text at `i`.
std::size_t espacios(std::string_view t, std::size_t i) {
  std::size_t n = 0;
  while (i + n < t.size() && t[i + n] == ' ') ++n;
  return n;
}

// "lo revisa el equipo", "la gestionan el departamento de ventas": a pronoun, a verb (its plural too) and where the
// matter goes.
bool por_pronombre(std::string_view t) {
  // Walks pronoun, blanks, verb, blanks, destination from each occurrence of a pronoun. For "lo
  // revisan el equipo" the verb starts at 3, the plural "n" moves q to 10, the destination starts
  // at 11 and ends at 20, the end of the text, so it matches.
  for (std::string_view pronombre : PRONOMBRES) {
    for (std::size_t pos = t.find(pronombre); pos != std::string_view::npos; pos = t.find(pronombre, pos + 1)) {
      // The pronoun has to start a word: the "lo" inside "solo revisa el equipo" is passed over.
      if (pos > 0 && es_ascii_alnum(t[pos - 1])) continue;
      const std::size_t tras_pronombre = pos + pronombre.size();
      const std::size_t s1 = espacios(t, tras_pronombre);
      // Also settles "la" against "las": in "las revisan", the entry "la" is followed by "s", not
      // a blank, and the entry "las" matches later.
      if (s1 == 0) continue;
      const std::size_t verbo_en = tras_pronombre + s1;
      for (std::string_view verbo : VERBOS) {
        if (t.substr(verbo_en, verbo.size()) != verbo) continue;
        std::size_t q = verbo_en + verbo.size();
        if (q < t.size() && t[q] == 'n') ++q;
        const std::size_t s2 = espacios(t, q);
        if (s2 == 0 || q + s2 >= t.size()) continue;
        const std::size_t destino_en = q + s2;
        for (std::string_view destino : DESTINOS) {
          if (t.substr(destino_en, destino.size()) != destino) continue;
          const std::size_t fin = destino_en + destino.size();
          // The destination has to end a word, so "el equipo." counts and "el equipos" does not.
          if (fin == t.size() || !es_ascii_alnum(t[fin])) return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

// Both halves are needed here: a first phrase, then a second one close behind. "no tengo acceso
// para ver tu pedido" matches because "para ver" starts one byte after "acceso".
const std::vector<Grupo>& grupos_sin_acceso() {
  static const std::vector<Grupo> g{
      {{"no tengo acceso", "no tenemos acceso"},
       {"a consultar", "para consultar", "a revisar", "para revisar", "a ver", "para ver", "a verificar",
        "para verificar"}},
      {{"no puedo consultar", "no podemos consultar", "no puedo revisar", "no podemos revisar", "no puedo verificar",
        "no podemos verificar", "no puedo acceder a", "no podemos acceder a"},
       {"pedido", "orden", "plan", "cuenta", "historial", "suscripcion"}},
  };
  return g;
}

// Several entries are stems, which works because calza_alguno compares substrings: "contactar"
// also catches "contactará" once flattened to "contactara". A group with an empty second list
// matches on its first phrase alone, so leave it empty only for phrases that are a promise by
// themselves.
const std::vector<Grupo>& grupos_de_promesa() {
  static const std::vector<Grupo> g{
      {{"te lo paso a revision", "lo paso a revision", "la paso a revision", "lo pasamos a revision",
        "la pasamos a revision"},
       {}},
      {{"paso tu"}, {"caso", "consulta", "pedido"}},
      {{"lo paso para que", "la paso para que", "lo pasamos para que", "la pasamos para que"},
       {"te confirmen", "le confirmen", "te revisen", "le revisen", "te ayuden", "le ayuden", "te contacten",
        "le contacten", "te respondan", "le respondan", "te atiendan", "le atiendan", "te expliquen", "le expliquen"}},
      {{"lo paso al", "la paso al", "lo pasamos al", "la pasamos al", "lo paso con el", "la paso con el",
        "lo pasamos con el", "la pasamos con el"},
       {"equipo", "asesor", "especialista", "servicio"}},
      {{"te comunico con", "te voy a comunico con", "te comunicamos con", "te vamos a comunicar"}, {}},
      {{"te paso con", "te paso al"}, {"equipo", "asesor", "especialista", "servicio"}},
      {{"lo escalo", "lo escalamos", "voy a escalar", "escalamos tu"}, {}},
      {{"se comunicaran con", "se comunicara con", "se van a comunicar con", "van a contactart", "pronto se comunicar"},
       {}},
      {{"te lo confirmo con el equipo", "lo consulto con el equipo y te confirmo"}, {}},
      {{"el equipo"}, {"contactar", "confirmar", "revisar"}},
  };
  return g;
}

std::string plano(std::string_view texto) { return plegado::plano_con_enie(texto); }

bool calza_alguno(std::string_view t, const std::vector<Grupo>& grupos) {
  for (const Grupo& g : grupos) {
    if (g.segundas.empty()) {
      for (std::string_view p : g.primeras) {
        if (t.find(p) != std::string_view::npos) return true;
      }
      continue;
    }
    // The window must hold the longest second phrase even when it starts at the last allowed byte.
    // With "especialista" (12 bytes) it is 12 + 10 = 22 bytes.
    std::size_t mas_larga = 0;
    for (std::string_view s : g.segundas) mas_larga = std::max(mas_larga, s.size());
    for (std::string_view p : g.primeras) {
      // Later occurrences are tried too, since the second phrase may follow only one of them.
      for (std::size_t pos = t.find(p); pos != std::string_view::npos; pos = t.find(p, pos + 1)) {
        const std::size_t fin = pos + p.size();
        std::size_t largo = std::min(mas_larga + HUECO, t.size() - fin);
        // Cut back to a character boundary.
        while (largo > 0 && fin + largo < t.size() && (static_cast<unsigned char>(t[fin + largo]) & 0xC0) == 0x80)
          --largo;
        const std::string_view ventana = t.substr(fin, largo);
        for (std::string_view s : g.segundas) {
          const std::size_t en = ventana.find(s);
          // The limit is still checked because a short phrase could start later inside the window:
          // "equipo" fits in 22 bytes from as far as byte 16. Looking at the first occurrence is
          // enough, as later ones are farther away.
          if (en != std::string_view::npos && en <= HUECO) return true;
        }
      }
    }
  }
  return false;
}

bool promesa_de_traspaso(std::string_view texto) {
  // Looked up in the raw text, before any flattening. One question mark anywhere rules out the
  // whole reply, even if another sentence contains a listed promise.
  if (texto.find('?') != std::string_view::npos || texto.find("¿") != std::string_view::npos) return false;
  const std::string t = plano(texto);
  return calza_alguno(t, grupos_de_promesa()) || por_pronombre(t);
}

// The order decides which reason is reported: a reply that both promises a hand-over and admits
// having no access gets PROMETE_TRASPASO. The question-mark exemption belongs to the promise check
// only, so a reply that asks something can still be caught by the no-access phrases.
std::optional<std::string> sin_respuesta(std::string_view respuesta) {
  if (utf8::recortar(respuesta).empty()) return std::string(textos::VACIA);
  if (promesa_de_traspaso(respuesta)) return std::string(textos::PROMETE_TRASPASO);
  if (calza_alguno(plano(respuesta), grupos_sin_acceso())) return std::string(textos::SIN_ACCESO);
  return std::nullopt;
}

std::optional<std::string> interpretar_respondio(const nlohmann::json& r) {
  if (!r.is_object()) return std::nullopt;
  const auto respondio = r.find("respondio");
  // Only a real boolean false counts as not answered. A missing key, the string "false" or the
  // number 0 gives no verdict, and checking the type first keeps get<bool> from throwing.
  if (respondio == r.end() || !respondio->is_boolean() || respondio->get<bool>()) return std::nullopt;
  const auto motivo = r.find("motivo");
  if (motivo != r.end() && motivo->is_string()) {
    std::string m = utf8::recortar(motivo->get<std::string>());
    // A "motivo" made only of blanks is treated like a missing one and falls through to the fixed
    // reason.
    if (!m.empty()) return m;
  }
  return std::string(textos::NO_ENCONTRO);
}

std::string prompt_respondio(std::string_view historial, std::string_view mensaje, std::string_view respuesta) {
  // The parts are joined with nothing added between them, so headings and line breaks have to come
  // from the textos pieces.
  std::string p(textos::RESPONDIO_INICIO);
  p.append(historial);
  p.append(textos::RESPONDIO_TRAS_HISTORIAL);
  p.append(mensaje);
  p.append(textos::RESPONDIO_TRAS_MENSAJE);
  p.append(respuesta);
  p.append(textos::RESPONDIO_FIN);
  return p;
}

std::optional<std::string> no_pudo_responder(const Motor& motor, std::string_view mensaje, std::string_view respuesta,
                                             const std::vector<presupuesto::Mensaje>& historial,
                                             std::string_view agente) {
  if (auto fija = sin_respuesta(respuesta)) return fija;
  // With no request to judge against, the engine is not asked; the fixed rules above have already
  // been applied to the reply.
  if (utf8::recortar(mensaje).empty()) return std::nullopt;
  const auto r =
      motor(prompt_respondio(historial_recortado(historial, agente, HISTORIAL_RESPONDIO), mensaje, respuesta));
  // From here on, an engine without a result, text without a JSON object and an object without a
  // clear verdict all end in nullopt, so none of them is reported as a failed reply.
  if (!r) return std::nullopt;
  const auto objeto = extraer_json(*r);
  if (!objeto) return std::nullopt;
  return interpretar_respondio(*objeto);
}

}  // namespace derivacion
