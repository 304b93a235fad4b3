/*
 * Builds the reply prompt under character limits. A rung is turned into limits, armar renders each
 * section within them and records lengths and cuts in the Armado, and ajustar_desde repeats this
 * down the rungs until the total fits or the last rung is reached. The persona stands first,
 * outside the fence, and the other sections follow inside it. Order matters within armar: the
 * episode block is made from the summary and history as shown and may go into the persona, so
 * those two are rendered before it.
 */
#include "src/respuesta/armado.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"
#include "src/nucleo/bitacora.h"
#include "src/respuesta/episodio.h"

namespace presupuesto {
namespace {

constexpr std::string_view TITULO_RESUMEN = "## Resumen de lo anterior";
constexpr std::string_view TITULO_HISTORIAL = "## Conversación reciente";
constexpr std::string_view TITULO_DOCUMENTOS = "## Documentos del negocio";
constexpr std::string_view TITULO_MENSAJES = "Mensajes del cliente:";
constexpr std::string_view HISTORIAL_CON_RESUMEN =
    "(la conversación reciente no entra en este mensaje por tamaño; está el resumen de arriba)";
constexpr std::string_view HISTORIAL_SIN_RESUMEN =
    "(la conversación reciente no entra en este mensaje por tamaño; si necesitás un dato de antes, pedíselo a la "
    "persona en vez de suponerlo)";
constexpr std::string_view MAS_DOCUMENTOS =
    "\n\n[…hay MÁS documentos del negocio que no entran en este mensaje por tamaño. Si el dato que buscás no aparece "
    "arriba, NO afirmes que no existe: pedile a la persona el detalle puntual que necesita y decile que lo "
    "consultás.]";
constexpr std::string_view DOCUMENTOS_NO_ENTRAN =
    "(los documentos del negocio no entran en este mensaje por tamaño; pedí lo puntual que necesites)";
constexpr std::string_view SIN_DOCUMENTOS =
    "(este negocio no tiene documentos cargados, así que en este mensaje no hay material de consulta. Contestá sólo "
    "con lo que dice tu configuración; cualquier dato que no esté ahí, decí que lo consultás.)";
// Matched against lower-cased output, so a phrase added here must be in lower case.
constexpr std::string_view FRASES_DE_DESBORDE[] = {"context length",     "context window",  "too many tokens",
                                                   "prompt is too long", "maximum context", "input length exceeds"};
// Room that the minimum rung always leaves the persona on top of its fixed part.
constexpr std::size_t HOLGURA_PISO = 572;
// The shortest name the floor rendering keeps.
constexpr std::size_t NOMBRE_MINIMO = 60;

// Subtraction that stops at 0, because std::size_t would wrap around to a huge limit.
std::size_t menos(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// The rendered prompt text and its length in characters, as opposed to persona::Persona, which
// holds the fields it is rendered from.
struct Persona {
  std::string texto;
  std::size_t chars = 0;
  bool cortada = false;
};

Persona medir(const persona::Persona& p) {
  Persona r{persona::armar(p)};
  r.chars = utf8::caracteres(r.texto);
  return r;
}

// The room a text field gets: the limit minus the rendering with that field as one character.
std::size_t lugar_para(persona::Persona copia, std::string persona::Persona::*campo, std::size_t limite) {
  // One character rather than none, so that whatever is rendered around a filled field is counted
  // too. With a limit of 1000 and a rendering of 301 characters, 300 are taken by the rest and the
  // field gets 700.
  copia.*campo = "x";
  return menos(limite, menos(medir(copia).chars, 1));
}

// Removes content step by step, measures after each step and returns the first rendering within
// the limit. The steps add up, since they all work on copia. After them a shortened context is
// tried, then a shortened customer_journey without the context, and last comes piso, which is
// returned even if it is still over the limit.
Persona persona_en(const persona::Persona& completa, const std::string& episodio, std::size_t limite) {
  persona::Persona copia = completa;
  // Replaces whatever episode text the persona came with, also when the new one is empty.
  copia.episodio = episodio;
  Persona r = medir(copia);
  if (r.chars <= limite) return r;
  using Reduccion = void (*)(persona::Persona&);
  const Reduccion reducciones[] = {
      [](persona::Persona& p) {
        std::erase_if(p.bloques, [](const persona::Bloque& b) { return b.kind == "item_to_remember"; });
        p.description.clear();
        // The episode block goes in the first step, so a persona that comes back cut does not
        // contain it, although Armado::bloque still holds it.
        p.episodio.clear();
        p.primer_contacto = false;
      },
      [](persona::Persona& p) { p.bloques.clear(); },
      [](persona::Persona& p) { p.lienzo.clear(); },
      [](persona::Persona& p) { p.habilidades.clear(); },
      [](persona::Persona& p) { p.reglas.clear(); },
  };
  for (Reduccion reducir : reducciones) {
    reducir(copia);
    r = medir(copia);
    if (r.chars <= limite) return {std::move(r.texto), r.chars, true};
  }
  persona::Persona piso = copia;
  piso.context.clear();
  piso.customer_journey.clear();
  piso.pronoun_type.clear();
  piso.lienzo.clear();
  piso.habilidades.clear();
  piso.complemento.clear();
  // The name gets what the limit leaves above the fixed part: with a limit of 1000, a fixed part
  // of 900 leaves it 100, and one of 980 would leave 20 but the minimum of 60 applies.
  piso.name = recortar(piso.name, std::max(menos(limite, piso_persona()), NOMBRE_MINIMO)).texto;

  const std::size_t lugar_contexto = lugar_para(copia, &persona::Persona::context, limite);
  // Room that the cut mark alone would fill is no use, so the context is then given up. The room
  // is measured with customer_journey still whole in copia.
  if (lugar_contexto > LARGO_MARCA_RECORTE) {
    copia.context = recortar(completa.context, lugar_contexto).texto;
    r = medir(copia);
    if (r.chars <= limite) return {std::move(r.texto), r.chars, true};
  }
  if (!completa.customer_journey.empty()) {
    // Emptied before measuring, so that the room the context took goes to customer_journey.
    copia.context.clear();
    const std::size_t lugar_viaje = lugar_para(copia, &persona::Persona::customer_journey, limite);
    if (lugar_viaje > LARGO_MARCA_RECORTE) {
      copia.customer_journey = recortar(completa.customer_journey, lugar_viaje).texto;
      r = medir(copia);
      if (r.chars <= limite) return {std::move(r.texto), r.chars, true};
    }
  }
  r = medir(piso);
  return {std::move(r.texto), r.chars, true};
}

std::string decimal(std::int64_t n) { return std::to_string(n); }

// A chunk's number counted from 1, also for the largest index a row can hold.
std::string parte(std::int64_t indice) {
  // Index 0 gives "1". The addition is unsigned because adding 1 to the largest std::int64_t would
  // overflow; for a negative index the signed addition cannot.
  return indice >= 0 ? std::to_string(static_cast<std::uint64_t>(indice) + 1) : decimal(indice + 1);
}

}  // namespace

Limites limites_de(const Topes& t, Peldano peldano) {
  switch (peldano) {
    case Peldano::completo:
      return {t.persona, t.documentos, t.historial, t.turnos, t.resumen, t.mensajes, t.por_mensaje};
    case Peldano::apretado:
      // With limits of 8000 for documents, 4000 for history and 1 for turns this gives 2000, 2000
      // and 1; the max keeps one turn where halving would give 0.
      return {t.persona, t.documentos / 4, t.historial / 2, std::max<std::size_t>(t.turnos / 2, 1),
              t.resumen, t.mensajes,       t.por_mensaje};
    case Peldano::sin_documentos:
      // The zeros do not make the sections vanish: where there is history or there are documents,
      // armar writes a note in their place.
      return {t.persona, 0, 0, 0, t.resumen, t.mensajes, t.por_mensaje};
    case Peldano::minimo:
      // The persona gets an eighth of its limit, but at least the fixed part plus HOLGURA_PISO:
      // with a limit of 8000 and a fixed part of 900 that is 1472, not 1000.
      return {
          std::max(t.persona / 8, piso_persona() + HOLGURA_PISO), 0, 0, 0, t.resumen / 4, t.mensajes, t.por_mensaje};
  }
  return limites_de(t, Peldano::completo);
}

std::size_t piso_persona() {
  // Measured once, on the first call, in a thread-safe initialization. This relies on
  // persona::armar rendering an empty persona the same way for the whole run.
  static const std::size_t piso = [] {
    persona::Persona vacia;
    vacia.primer_contacto = false;
    return medir(vacia).chars;
  }();
  return piso;
}

Armado armar(const Entrada& e, const Topes& topes, Peldano peldano) {
  const Limites lim = limites_de(topes, peldano);
  Armado a;
  a.peldano = peldano;
  bool corte_persona = false, corte_resumen = false, corte_historial = false, corte_documentos = false,
       corte_mensajes = false;

  // Summary.
  std::string resumen;
  // Kept apart from the titled section because the episode block takes the summary text alone.
  std::string resumen_mostrado;
  // With no summary shown, resumen stays empty, and the history's note then uses its wording for a
  // missing summary.
  if (e.resumen && lim.resumen > 0 && !e.resumen->resumen.empty()) {
    Recorte r = recortar(e.resumen->resumen, lim.resumen);
    corte_resumen = r.cortado;
    resumen_mostrado = std::move(r.texto);
    resumen = "\n\n" + std::string(TITULO_RESUMEN) + "\nHay " + decimal(e.resumen->turnos) +
              " mensajes previos en esta conversación. Esto es lo que quedó de ellos:\n" + resumen_mostrado;
    a.chars_resumen = utf8::caracteres(resumen);
  }

  // Recent history, newest first while it fits.
  std::string historial;
  std::vector<std::pair<bool, std::string>> mostrados;
  if (!e.historial.empty()) {
    const std::string nota = "\n\n" + std::string(TITULO_HISTORIAL) + "\n" +
                             std::string(resumen.empty() ? HISTORIAL_SIN_RESUMEN : HISTORIAL_CON_RESUMEN);
    if (lim.turnos > 0 && lim.historial > 0) {
      // The 3 stands for the line breaks around the title. Each line below adds 1 for its own
      // break, but the last line has none, so the count runs one above the real length.
      std::size_t total = utf8::caracteres(TITULO_HISTORIAL) + 3;
      std::vector<std::string> lineas;
      // Goes back from the newest message and stops at the first that does not fit, so the
      // messages shown are an unbroken tail of the conversation.
      for (std::size_t k = e.historial.size(); k > 0 && lineas.size() < lim.turnos; --k) {
        const Mensaje& m = e.historial[k - 1];
        // The cut comes last, so that por_mensaje applies to the text as dato_del_cliente returns
        // it.
        Recorte texto = recortar(dato_del_cliente(utf8::recortar(m.content)), lim.por_mensaje);
        std::string linea = (m.saliente ? e.persona.name : std::string("Cliente")) + ": " + texto.texto;
        total += utf8::caracteres(linea) + 1;
        if (total > lim.historial) {
          corte_historial = true;
          break;
        }
        corte_historial = corte_historial || texto.cortado;
        lineas.push_back(std::move(linea));
        mostrados.emplace_back(m.saliente, std::move(texto.texto));
      }
      if (lineas.size() < e.historial.size()) corte_historial = true;
      // The episode block gets its messages oldest first; lineas stays newest first and is read
      // backwards below.
      std::reverse(mostrados.begin(), mostrados.end());
      if (!lineas.empty()) {
        historial = "\n\n" + std::string(TITULO_HISTORIAL) + "\n";
        for (std::size_t k = lineas.size(); k > 0; --k) {
          historial += lineas[k - 1];
          if (k > 1) historial += '\n';
        }
        a.turnos = lineas.size();
      }
    }
    // Reached with a zero limit or when even the newest message is too long. The note is not
    // measured against the history limit.
    if (historial.empty()) {
      historial = nota;
      corte_historial = true;
      mostrados.clear();
    }
    a.chars_historial = utf8::caracteres(historial);
  }

  // Episode block.
  const std::string modo = episodio::modo();
  // Built in every mode but "off", yet placed in the persona only in mode "on"; otherwise it is
  // just measured and returned.
  if (modo != "off") a.bloque = episodio::bloque_de_emitido(resumen_mostrado, mostrados);
  a.chars_bloque = utf8::caracteres(a.bloque);

  // Persona prompt, reduced until it fits.
  Persona p = persona_en(e.persona, modo == "on" ? a.bloque : std::string(), lim.persona);
  corte_persona = p.cortada;
  a.chars_persona = p.chars;

  // The fence and what goes inside it.
  const std::string id = hex::aleatorio(16);
  const std::string apertura = "\n\n<datos_" + id + ">\n";
  const std::string cierre = "\n</datos_" + id + ">";
  std::string texto = std::move(p.texto);
  texto += apertura;
  texto += sin_angulos(resumen);
  texto += sin_angulos(historial);

  // Documents.
  std::string documentos = "\n\n" + std::string(TITULO_DOCUMENTOS) + "\n";
  if (e.documentos.empty()) {
    // Having no documents does not count as a cut, so corte_documentos stays false.
    documentos += SIN_DOCUMENTOS;
  } else {
    std::vector<std::string> tomados;
    bool alguno_cortado = false;
    if (lim.documentos > 0) {
      // Whether the closing note is needed is known only after the loop, so its length is set
      // aside from the start.
      const std::size_t limite = menos(lim.documentos, utf8::caracteres(MAS_DOCUMENTOS));
      std::size_t total = utf8::caracteres(TITULO_DOCUMENTOS) + 3;
      for (const Trozo& t : e.documentos) {
        const std::size_t separador = tomados.empty() ? 0 : 2;
        const std::size_t lugar = menos(limite, total + separador);
        if (lugar == 0) break;
        const std::string titulo = "### " + dato_del_cliente(t.documento) + " (parte " + parte(t.indice) + ")\n";
        const std::size_t largo_titulo = utf8::caracteres(titulo);
        // A title must leave room for at least one character of text. The loop ends here instead
        // of trying a shorter chunk, so the chunks shown are the first ones in the caller's order.
        if (largo_titulo >= lugar) break;
        // The body gets what the title leaves: with 500 characters of room and a title of 40, its
        // limit is 460.
        Recorte cuerpo = recortar(sin_angulos(t.texto), lugar - largo_titulo);
        total += separador + largo_titulo + utf8::caracteres(cuerpo.texto);
        alguno_cortado = alguno_cortado || cuerpo.cortado;
        a.trozos_enteros += cuerpo.cortado ? 0 : 1;
        tomados.push_back(titulo + cuerpo.texto);
      }
    }
    a.trozos = tomados.size();
    if (tomados.empty()) {
      documentos += DOCUMENTOS_NO_ENTRAN;
      corte_documentos = true;
    } else {
      for (std::size_t k = 0; k < tomados.size(); ++k) {
        if (k > 0) documentos += "\n\n";
        documentos += tomados[k];
      }
      if (alguno_cortado || tomados.size() < e.documentos.size()) {
        documentos += MAS_DOCUMENTOS;
        corte_documentos = true;
      }
    }
  }
  a.chars_documentos = utf8::caracteres(documentos);
  texto += documentos;

  // The customer's messages, newest first while they fit; the newest always, cut if need be.
  const std::size_t tags = utf8::caracteres(apertura) + utf8::caracteres(cierre);
  const std::size_t lugar = menos(lim.mensajes, tags);
  std::size_t total = utf8::caracteres(TITULO_MENSAJES) + 1;
  std::vector<std::string> lineas;
  for (std::size_t k = e.mensajes.size(); k > 0; --k) {
    const EnRafaga& m = e.mensajes[k - 1];
    std::string linea = decimal(static_cast<std::int64_t>(m.posicion)) + ". " +
                        dato_del_cliente(texto_para_la_ia(m.payload, m.texto)) + "\n";
    const std::size_t largo = utf8::caracteres(linea);
    if (total + largo > lugar) {
      if (lineas.empty()) {
        // Just the newest message is ever cut; an older one that does not fit is left out whole,
        // with those before it. With room for 1000 characters and 22 taken by the title line, the
        // message line is cut to 978.
        linea = recortar(linea, menos(lugar, total)).texto;
        total += utf8::caracteres(linea);
        lineas.push_back(std::move(linea));
      }
      corte_mensajes = true;
      break;
    }
    total += largo;
    lineas.push_back(std::move(linea));
  }
  std::string mensajes = std::string(TITULO_MENSAJES) + "\n";
  for (std::size_t k = lineas.size(); k > 0; --k) mensajes += lineas[k - 1];
  a.chars_mensajes = utf8::caracteres(mensajes) + tags;
  texto += "\n\n";
  texto += mensajes;
  texto += cierre;

  // Counted on the finished text, not summed: the blank line before the messages belongs to no
  // section, and the summary and history were counted before sin_angulos ran on them.
  a.chars = utf8::caracteres(texto);
  a.texto = std::move(texto);
  const std::pair<bool, const char*> cortes[] = {{corte_persona, "persona"},
                                                 {corte_resumen, "resumen"},
                                                 {corte_historial, "historial"},
                                                 {corte_documentos, "documentos"},
                                                 {corte_mensajes, "mensajes"}};
  for (const auto& [cortado, seccion] : cortes) {
    if (cortado) a.recortes.emplace_back(seccion);
  }
  return a;
}

std::optional<Peldano> siguiente(Peldano peldano) {
  switch (peldano) {
    case Peldano::completo:
      return Peldano::apretado;
    case Peldano::apretado:
      return Peldano::sin_documentos;
    case Peldano::sin_documentos:
      return Peldano::minimo;
    case Peldano::minimo:
      return std::nullopt;
  }
  return std::nullopt;
}

Armado ajustar_desde(const Entrada& entrada, const Topes& topes, Peldano desde) {
  Peldano peldano = desde;
  while (true) {
    Armado a = armar(entrada, topes, peldano);
    const std::optional<Peldano> abajo = siguiente(peldano);
    // Every pass assembles again from the full inputs. The loop ends because nothing lies below
    // the minimum rung, whose prompt is returned even when it exceeds the total.
    if (a.chars <= topes.total || !abajo) return a;
    peldano = *abajo;
  }
}

bool desbordo(std::string_view salida, std::string_view errores) {
  std::string junto(salida);
  // The line break keeps a phrase from matching across the end of one output and the start of the
  // other.
  junto += '\n';
  junto += errores;
  const std::string minusculas = utf8::minusculas(junto);
  return std::any_of(std::begin(FRASES_DE_DESBORDE), std::end(FRASES_DE_DESBORDE),
                     [&](std::string_view frase) { return minusculas.find(frase) != std::string::npos; });
}

void anotar(const Armado& a, std::string_view cli) {
  if (a.peldano == Peldano::completo && a.recortes.empty()) return;
  std::string secciones;
  for (const std::string& s : a.recortes) {
    if (!secciones.empty()) secciones += ',';
    secciones += s;
  }
  // Counts go bare: as text, a count of seven digits or more would be masked like a phone number.
  bitacora::evento(bitacora::Nivel::Aviso, "presupuesto_recorte",
                   {{"peldano", bitacora::Texto{std::string(nombre(a.peldano))}},
                    {"secciones", bitacora::Texto{std::move(secciones)}},
                    {"chars", bitacora::Entero{static_cast<std::int64_t>(a.chars)}},
                    {"turnos", bitacora::Entero{static_cast<std::int64_t>(a.turnos)}},
                    {"cli", bitacora::Texto{std::string(cli)}}});
}

}  // namespace presupuesto
