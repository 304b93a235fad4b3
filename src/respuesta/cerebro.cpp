/*
 * Builds the record that explains one reply and turns it into JSON. cerebro() keeps the quotations
 * that citas_validas accepts, takes the cut flag from the review's actions, and measures how much
 * of the documents and the journey got in, using the budget's counts and the final prompt.
 * con_traspaso can then add the hand-over, and a_metadata wraps what a_json writes.
 */
#include "src/respuesta/cerebro.h"

#include <algorithm>

#include "base/utf8.h"

namespace agente_nuevo {

std::string_view tipo_de(std::string_view nombre) {
  if (nombre == INDICACIONES || nombre.starts_with(PREFIJO_HABILIDAD)) return "indicaciones";
  if (nombre == CUSTOMER_JOURNEY) return "journey";
  if (nombre == DATOS_DEL_AGENTE) return "datos";
  return "documento";
}

Cerebro Cerebro::sin_redaccion(std::string_view condiciones) {
  Cerebro c;
  c.condiciones = std::string(condiciones);
  return c;
}

Cerebro Cerebro::con_traspaso(Cerebro cerebro, std::string_view origen, std::string_view motivo,
                              std::string_view condicion) {
  cerebro.traspaso =
      TraspasoCerebro{std::string(origen), utf8::cortar(motivo, MOTIVO_CEREBRO_MAX), std::string(condicion)};
  return cerebro;
}

nlohmann::ordered_json Cerebro::a_json() const {
  // ordered_json keeps insertion order, so the order of these assignments is the order in the
  // output. Absent values are written as null and their keys stay in place.
  nlohmann::ordered_json j;
  j["fuentes"] = nlohmann::ordered_json::array();
  for (const FuenteCerebro& f : fuentes) {
    nlohmann::ordered_json o;
    o["tipo"] = f.tipo;
    o["nombre"] = f.nombre;
    o["cita"] = f.cita;
    j["fuentes"].push_back(std::move(o));
  }
  j["leidos"] = leidos;
  j["parciales"] = parciales;
  j["recortado"] = recortado;
  j["condiciones"] = condiciones;
  j["cj_entraron"] = cj_entraron ? nlohmann::ordered_json(*cj_entraron) : nlohmann::ordered_json(nullptr);
  j["cj_total"] = cj_total;
  if (traspaso) {
    nlohmann::ordered_json t;
    t["origen"] = traspaso->origen;
    t["motivo"] = traspaso->motivo;
    t["condicion"] = traspaso->condicion;
    j["traspaso"] = std::move(t);
  } else {
    j["traspaso"] = nullptr;
  }
  return j;
}

nlohmann::ordered_json Cerebro::a_metadata() const {
  nlohmann::ordered_json m;
  m["cerebro"] = a_json();
  return m;
}

std::pair<std::vector<std::string>, std::vector<std::string>> en_el_prompt(
    const lectura::Aporte& aporte, const std::vector<presupuesto::Trozo>& trozos, EnElPrompt cuenta) {
  std::vector<std::string> leidos, parciales;
  // A name already placed is skipped, and aporte.leidos runs first, so a name in both lists is
  // judged as fully read.
  auto clasificar = [&](const std::string& nombre, bool entero) {
    if (std::find(leidos.begin(), leidos.end(), nombre) != leidos.end() ||
        std::find(parciales.begin(), parciales.end(), nombre) != parciales.end())
      return;
    // With cuenta {3, 2}, pieces 0 and 1 are whole and piece 2 is cut: a fully read document with
    // pieces 0 and 1 goes to leidos, one with pieces 1 and 2 to parciales, and one that starts at
    // piece 3 to neither. Pieces with indice 1000 or more do not count.
    bool entro = false, todas_enteras = true;
    for (std::size_t i = 0; i < trozos.size(); ++i) {
      if (trozos[i].documento != nombre || trozos[i].indice >= 1000) continue;
      entro = entro || i < cuenta.entraron;
      todas_enteras = todas_enteras && i < cuenta.enteros;
    }
    if (!entro) return;
    (todas_enteras && entero ? leidos : parciales).push_back(nombre);
  };
  for (const std::string& n : aporte.leidos) clasificar(n, true);
  for (const std::string& n : aporte.parciales) clasificar(n, false);
  return {std::move(leidos), std::move(parciales)};
}

std::size_t cj_en_el_prompt(std::string_view prompt, std::string_view journey) {
  const std::size_t n = utf8::caracteres(journey);
  if (n == 0) return 0;
  if (prompt.find(journey) != std::string_view::npos) return n;
  // Byte ends of each character prefix, so that every probe is a plain substring search.
  std::vector<std::size_t> fines;
  fines.reserve(n + 1);
  fines.push_back(0);
  for (std::size_t i = 0; i < journey.size();) {
    utf8::siguiente(journey, i);
    fines.push_back(i);
  }
  // Halving works because a prompt that holds a prefix also holds the shorter ones, and the full
  // length was ruled out above. With 10 characters of which 6 are held, it tries 5 (held), 7 (not)
  // and 6 (held), then stops at 6.
  std::size_t bajo = 0, alto = n;  // prefix of `bajo` characters is held; of `alto`, not
  while (alto - bajo > 1) {
    const std::size_t medio = bajo + (alto - bajo) / 2;
    if (prompt.find(journey.substr(0, fines[medio])) != std::string_view::npos) {
      bajo = medio;
    } else {
      alto = medio;
    }
  }
  return bajo;
}

Cerebro cerebro(const std::vector<Cita>& citas, const Material& material, const lectura::Aporte& aporte,
                const std::vector<presupuesto::Trozo>& trozos, std::string_view prompt, EnElPrompt cuenta,
                const std::vector<validadores::Accion>& acciones, std::string_view condiciones,
                std::string_view journey) {
  Cerebro c;
  for (const Cita& v : citas_validas(citas, material)) {
    FuenteCerebro f{std::string(tipo_de(v.fuente)), v.fuente, utf8::cortar(v.cita, CITA_CEREBRO_MAX)};
    // The quotation is already cut here, so two long ones from the same source that differ only
    // after the cut count as one.
    const bool repetida = std::any_of(c.fuentes.begin(), c.fuentes.end(),
                                      [&](const FuenteCerebro& o) { return o.nombre == f.nombre && o.cita == f.cita; });
    if (repetida) continue;
    c.fuentes.push_back(std::move(f));
    if (c.fuentes.size() == FUENTES_CEREBRO_MAX) break;
  }
  for (const validadores::Accion& a : acciones) {
    // These names must match the guards of the review's actions; revisar in citas.cpp sets the
    // last two.
    c.recortado = c.recortado || a.guard == "precio_o_enlace_fuera_de_la_fuente" ||
                  a.guard == "sin_nada_util_despues_de_recortar" || a.guard == "dato_sin_cita_de_la_fuente";
  }
  std::tie(c.leidos, c.parciales) = en_el_prompt(aporte, trozos, cuenta);
  c.cj_total = utf8::caracteres(journey);
  const std::size_t m = cj_en_el_prompt(prompt, journey);
  // Left absent when the whole journey is held or there is none: 6 of 10 characters give 6, 10 of
  // 10 give nothing.
  if (m < c.cj_total) c.cj_entraron = m;
  c.condiciones = std::string(condiciones);
  return c;
}

}  // namespace agente_nuevo
