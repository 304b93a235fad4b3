/*
 * Gathers the texts a reply may quote into one ordered list and finds entries in it by name.
 * `material` takes the persona's own texts first and the library's documents last, so the former
 * win when names collide. `resolver` compares folded names, while `sustituir` and the duplicate
 * check compare them exactly.
 */
#include "src/respuesta/material.h"

#include "base/utf8.h"
#include "src/nucleo/bitacora.h"
#include "src/respuesta/agente_nuevo.h"

namespace agente_nuevo {

std::u32string plegado(std::u32string_view texto) {
  std::u32string salida(texto);
  // Most business text is ASCII, whose fold is its ASCII lower case: no Unicode lookup for it.
  for (char32_t& c : salida) c = c < 0x80 ? (c >= U'A' && c <= U'Z' ? c + 32 : c) : plegar_char(c);
  return salida;
}

std::u32string plegado(std::string_view texto) { return plegado(utf8::decodificar(texto)); }

// With "Precios web" and "Precios mayoristas", the request "mayor" finds the second, while
// "precios" fits both and gives null. The pointer refers into `entradas`, so adding an entry may
// invalidate it.
const Entrada* Material::resolver(std::string_view nombre) const {
  const std::u32string pedido = plegado(utf8::recortar(nombre));
  // An empty request is contained in every name and would otherwise match a lone entry.
  if (pedido.empty()) return nullptr;
  std::vector<std::u32string> nombres;
  nombres.reserve(entradas.size());
  for (const Entrada& e : entradas) {
    nombres.push_back(plegado(e.nombre));
    if (nombres.back() == pedido) return &e;
  }
  const Entrada* unica = nullptr;
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    if (nombres[i].find(pedido) == std::u32string::npos) continue;
    if (unica) return nullptr;
    unica = &entradas[i];
  }
  return unica;
}

void Material::sustituir(const Entrada& entrada) {
  for (Entrada& e : entradas) {
    if (e.nombre == entrada.nombre) {
      // Only the text changes: the entry keeps its place and its own `leible`.
      e.texto = entrada.texto;
      return;
    }
  }
  entradas.push_back(entrada);
}

bool Material::hay_leibles() const {
  for (const Entrada& e : entradas) {
    if (e.leible) return true;
  }
  return false;
}

namespace {
// Stops at the first written character: a document's whole text is never copied just to be looked at.
bool en_blanco(std::string_view texto) {
  // `siguiente` decodes one character and moves `i` past it, which is why the loop has no step of
  // its own.
  for (std::size_t i = 0; i < texto.size();) {
    if (!utf8::es_blanco(utf8::siguiente(texto, i))) return false;
  }
  return true;
}
}  // namespace

Material material(bool nuevo, biblioteca::Fuente& fuente, std::string_view agente_id, const persona::Persona& persona) {
  Material m;
  if (!nuevo) return m;
  if (!en_blanco(persona.customer_journey)) {
    m.entradas.push_back({std::string(CUSTOMER_JOURNEY), persona.customer_journey, true});
    // A journey of exactly 250,000 characters still counts as whole; a blank one leaves the flag
    // false.
    m.cj_en_instrucciones = utf8::caracteres(persona.customer_journey) <= CJ_EN_INSTRUCCIONES_MAX;
  }
  if (!en_blanco(persona.context)) m.entradas.push_back({std::string(INDICACIONES), persona.context, false});
  // All blocks that are not blank share one entry, joined by line breaks, so they are quoted under
  // a single name.
  std::string datos;
  bool hay_datos = false;
  for (const persona::Bloque& b : persona.bloques) {
    if (en_blanco(b.content)) continue;
    if (hay_datos) datos += '\n';
    datos += b.content;
    hay_datos = true;
  }
  if (hay_datos) m.entradas.push_back({std::string(DATOS_DEL_AGENTE), datos, false});
  for (const habilidades::EnTurno& h : persona.habilidades) {
    if (!h.activa) continue;
    std::string texto = utf8::recortar(h.instrucciones);
    // Takes `contexto_base` and not the printed `contexto`, because entries here must be citable.
    if (!en_blanco(h.contexto_base)) texto += "\n" + utf8::recortar(h.contexto_base);
    if (en_blanco(texto)) continue;
    m.entradas.push_back({std::string(PREFIJO_HABILIDAD) + h.nombre, texto, false});
  }
  // The library is read last, so when listing fails the persona's entries are still returned.
  auto lista = biblioteca::listar(fuente, agente_id);
  if (!lista) {
    bitacora::evento(bitacora::Nivel::Aviso, "agente_nuevo_sin_lista", {{"motivo", bitacora::Texto{lista.error()}}});
    return m;
  }
  for (const biblioteca::Ficha& ficha : *lista) {
    const std::string& nombre = ficha.nombre;
    auto texto = biblioteca::texto_entero(fuente, agente_id, nombre);
    if (!texto) {
      bitacora::evento(bitacora::Nivel::Aviso, "agente_nuevo_documento_ilegible",
                       {{"motivo", bitacora::Texto{texto.error()}}});
      continue;
    }
    if (en_blanco(*texto)) continue;
    // The first entry with a name stays: a document called "Customer Journey" is left out when the
    // persona has a journey, but one called "customer journey" gets in.
    bool repetido = false;
    for (const Entrada& e : m.entradas) repetido = repetido || e.nombre == nombre;
    if (repetido) continue;
    m.entradas.push_back({nombre, std::move(*texto), true});
  }
  return m;
}

}  // namespace agente_nuevo
