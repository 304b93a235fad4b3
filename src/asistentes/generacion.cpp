/*
 * Builds the request for the analyst, asks it, and turns the answer into the final report. The
 * answer is corrected line by line, then scanned again for tables whose first column is a month,
 * day or hour; abrupt changes, sustained zeros and isolated peaks found there add a notice after
 * the table, in the table's language. Along the way it counts how many characters these additions
 * cost in WhatsApp form, which the delivery adds to its cap. The order matters: notices quote
 * cells that have already been corrected.
 */
#include "src/asistentes/generacion.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "base/utf8.h"
#include "src/asistentes/correccion.h"
#include "src/asistentes/orvia_pregunta.h"
#include "src/asistentes/presentacion.h"

namespace reportes {
namespace {

// Measured in characters, not bytes. It governs only the optional closing sentences of the
// request; the fixed part is never cut to fit.
constexpr std::size_t TOPE_PEDIDO = 2000;
// The owner's text is cut to this before the request is assembled, which keeps room for the
// instructions that follow it.
constexpr std::size_t TOPE_CONTENIDO = 1200;

bool contiene(std::string_view texto, std::string_view parte) { return texto.find(parte) != std::string_view::npos; }

bool contiene_alguna(std::string_view texto, std::initializer_list<std::string_view> partes) {
  for (const auto p : partes)
    if (contiene(texto, p)) return true;
  return false;
}

// The currency signs a figure may carry at either end.
bool es_moneda(char32_t cp) {
  static constexpr std::u32string_view MONEDAS = U"₡$€£¥₩₹₽₺₲₴₸฿₱₦₪₫¢";
  return MONEDAS.find(cp) != std::u32string_view::npos;
}

// ASCII digits only, because the digits are later narrowed to char and read by from_chars.
bool es_digito(char32_t cp) { return cp >= U'0' && cp <= U'9'; }

enum class Idioma { es, en, pt, fr, it, de };

// The language of the notices follows the table's first header word, which the analyst wrote in the request's
// language.
Idioma idioma_de(std::string_view palabra, const std::vector<std::string>& encabezado) {
  // `palabra` must be in lower case. The order of the tests matters, since the first match wins
  // and whatever matches none is taken as Spanish.
  if (contiene_alguna(palabra, {"month", "hour", "day", "date"})) return Idioma::en;
  if (contiene(palabra, "mês")) return Idioma::pt;
  // "hora" is both Spanish and Portuguese, so another header has to settle it: only a column with
  // "mensagens" makes it Portuguese.
  if (contiene(palabra, "hora")) {
    for (const auto& c : encabezado)
      if (contiene(c, "mensagens")) return Idioma::pt;
  }
  // Compared whole: the Spanish "día" has an accent and must go on to the default.
  if (palabra == "dia") return Idioma::pt;
  if (contiene_alguna(palabra, {"mois", "heure", "jour"})) return Idioma::fr;
  // "ora" is compared whole because "hora" contains it, and a Spanish table would otherwise get
  // Italian notices.
  if (contiene(palabra, "mese") || palabra == "ora" || contiene(palabra, "giorno")) return Idioma::it;
  if (contiene_alguna(palabra, {"monat", "stunde"}) || palabra == "tag") return Idioma::de;
  return Idioma::es;
}

// The wording is tied to avisos_de_tabla, which recognises an existing notice by fragments such as
// "atípic", "unusual" or "variaç". A new language or phrase needs its fragment there too. Spanish
// leaves the switch and uses the final return, so the compiler can still warn about an unhandled
// language.
std::string aviso_cero(Idioma idioma, const std::string& col, const std::string& etiqueta) {
  switch (idioma) {
    case Idioma::en:
      return "Unusual variation: " + col + " remains at zero since " + etiqueta +
             "; possible data capture issue. Check the source before treating this as a real value.";
    case Idioma::pt:
      return "Variação atípica: " + col + " permanece em zero desde " + etiqueta +
             "; possível problema de captura. Confira a fonte antes de tratar como dado real.";
    case Idioma::fr:
      return "Variation atypique : " + col + " reste à zéro depuis " + etiqueta +
             " ; possible problème de collecte. Vérifier la source avant de le traiter comme une valeur réelle.";
    case Idioma::it:
      return "Variazione atipica: " + col + " resta a zero da " + etiqueta +
             "; possibile problema di acquisizione. Verificare la fonte prima di considerarlo un dato reale.";
    case Idioma::de:
      return "Auffällige Änderung: " + col + " bleibt seit " + etiqueta +
             " bei null; mögliches Erfassungsproblem. Quelle prüfen, bevor der Wert als real gilt.";
    case Idioma::es:
      break;
  }
  return "Aviso de variación atípica: la serie de " + col + " permanece en cero desde " + etiqueta +
         "; posible problema de captura. Comprobar contra la fuente antes de tratarlo como dato real.";
}

std::string aviso_cambio(Idioma idioma, const std::string& col, const std::string& antes, const std::string& despues,
                         const std::string& etiqueta) {
  switch (idioma) {
    case Idioma::en:
      return "Unusual variation: " + col + " changed from " + antes + " to " + despues + " in " + etiqueta +
             ". Check the source before drawing conclusions.";
    case Idioma::pt:
      return "Variação atípica: " + col + " mudou de " + antes + " para " + despues + " em " + etiqueta +
             ". Confira a fonte antes de concluir o motivo.";
    case Idioma::fr:
      return "Variation atypique : " + col + " est passé de " + antes + " à " + despues + " en " + etiqueta +
             ". Vérifier la source avant de conclure.";
    case Idioma::it:
      return "Variazione atipica: " + col + " è cambiato da " + antes + " a " + despues + " in " + etiqueta +
             ". Verificare la fonte prima di trarre conclusioni.";
    case Idioma::de:
      return "Auffällige Änderung: " + col + " stieg oder fiel von " + antes + " auf " + despues + " in " + etiqueta +
             ". Quelle prüfen, bevor ein Grund genannt wird.";
    case Idioma::es:
      break;
  }
  return "Aviso de variación atípica: la serie de " + col + " cambió de " + antes + " a " + despues + " en " +
         etiqueta + ". Revisar la fuente antes de concluir por qué.";
}

std::string aviso_pico(Idioma idioma, const std::string& col, const std::string& etiqueta, const std::string& crudo) {
  switch (idioma) {
    case Idioma::en:
      return "Unusual variation: " + col + " has an isolated peak at " + etiqueta + " (" + crudo +
             "). Check the source before drawing conclusions.";
    case Idioma::pt:
      return "Variação atípica: " + col + " tem um pico isolado às " + etiqueta + " (" + crudo +
             "). Confira a fonte antes de concluir o motivo.";
    case Idioma::fr:
      return "Variation atypique : " + col + " présente un pic isolé à " + etiqueta + " (" + crudo +
             "). Vérifier la source avant de conclure.";
    case Idioma::it:
      return "Variazione atipica: " + col + " ha un picco isolato alle " + etiqueta + " (" + crudo +
             "). Verificare la fonte prima di trarre conclusioni.";
    case Idioma::de:
      return "Auffällige Änderung: " + col + " hat bei " + etiqueta + " einen isolierten Höchstwert (" + crudo +
             "). Quelle prüfen, bevor ein Grund genannt wird.";
    case Idioma::es:
      break;
  }
  return "Aviso de variación atípica: la serie de " + col + " registra un pico aislado en " + etiqueta + " (" + crudo +
         "). Revisar la fuente antes de concluir por qué.";
}

// One readable cell of a column: `valor` is compared, while `crudo` keeps the cell as written,
// with its currency or percent sign, to be quoted in the notice.
struct Punto {
  std::string etiqueta;
  double valor = 0;
  std::string crudo;
};

// The lines of a text at its line feeds, a carriage return before one dropped; a final line feed ends the last line
// rather than starting an empty one.
std::vector<std::string> lineas_respondidas(std::string_view texto) {
  std::vector<std::string> lineas;
  while (!texto.empty()) {
    const auto fin = texto.find('\n');
    std::string_view linea = texto.substr(0, fin);
    // The carriage return is dropped only before a line feed; one that ends the text without a
    // line feed stays. "a\r\n\nb" gives "a", an empty line and "b".
    if (fin != std::string_view::npos && linea.ends_with('\r')) linea.remove_suffix(1);
    lineas.emplace_back(linea);
    if (fin == std::string_view::npos) break;
    texto.remove_prefix(fin + 1);
  }
  return lineas;
}

}  // namespace

std::string armar_pedido(std::string_view nombre, std::string_view contenido, std::string_view desde,
                         std::string_view hasta, std::string_view zona) {
  const std::string periodo = desde != hasta
                                  ? "del " + std::string(desde) + " al " + std::string(hasta) + ", ambos inclusive"
                                  : "el día " + std::string(hasta);
  std::string pedido =
      "Este es un reporte automático programado que el dueño configuró con el nombre «" + std::string(nombre) +
      "». Generalo cubriendo " + periodo +
      " (los datos llegan hasta el momento en que se genera este reporte).\n\nLo que el dueño pidió que el reporte "
      "contenga:\n" +
      std::string(contenido) +
      "\n\nIndicaciones de forma: respondé SOLO con el reporte, en Markdown (títulos, listas y tablas si ayudan), sin "
      "HTML. Arrancá con un resumen de una o dos líneas. Escribilo en el idioma en el que está escrito el pedido del "
      "dueño. Si para alguna parte no hay datos, decilo en una línea en vez de inventar.";
  // In order of priority, because the loop below offers them the remaining room in this order.
  const std::array<std::string, 4> frases = {
      "Antes de agrupar por mes, día u hora, usá la zona horaria " + std::string(zona) +
          "; en la metodología nombrala con lugar y desfase UTC, nunca con barras ni guiones bajos.",
      "Indicá los pendientes por sección, con causa y acción.",
      "Marcá variaciones atípicas (saltos mensuales, ceros sostenidos y picos diarios u horarios) sin inventar "
      "causas; ante ceros sostenidos, cotejá la fuente por posible falla de captura.",
      "Fechas legibles; revisá legibilidad, coherencia y componentes completos; sin códigos internos, booleanos "
      "crudos ni fechas técnicas.",
  };
  std::size_t largo = utf8::caracteres(pedido);
  bool primera = true;
  for (const auto& frase : frases) {
    const std::string_view separador = primera ? "\n\n" : " ";
    const std::size_t con_frase = largo + separador.size() + utf8::caracteres(frase);
    // A sentence that does not fit is skipped whole, and shorter ones after it still get their
    // chance. With 1900 characters used, one of 150 would reach 2052 and is left out, while a
    // following one of 60 brings the total to 1962.
    if (con_frase > TOPE_PEDIDO) continue;
    pedido.append(separador).append(frase);
    largo = con_frase;
    primera = false;
  }
  return pedido;
}

// Reads a figure as people write it, or gives nothing. "USD 1,234.50" is 1234.5, "45 %" is 45 and
// "1.234.567" is 1234567. A missing cell, a dash, a negative figure or text with other characters
// inside gives nothing, and the caller leaves that cell out of the series.
std::optional<double> numero_de_celda(const std::vector<std::string>& fila, std::size_t columna) {
  if (columna >= fila.size()) return std::nullopt;
  std::string celda = utf8::recortar(fila[columna]);
  while (celda.ends_with('%')) celda.pop_back();
  // Trimmed a second time because removing the sign from "45 %" leaves a blank at the end.
  std::u32string cps = utf8::decodificar(utf8::recortar(celda));
  if (cps.empty()) return std::nullopt;

  const auto se_quita = [](char32_t cp) { return utf8::es_blanco(cp) || (cp >= U'A' && cp <= U'Z') || es_moneda(cp); };
  std::size_t ini = 0;
  std::size_t fin = cps.size();
  int mayusculas = 0;
  // Up to three capitals are accepted at each end, enough for a currency code such as "USD"; a
  // longer run is treated as a word or reference and the cell is rejected. The count restarts for
  // the other end.
  for (; ini < fin && se_quita(cps[ini]); ++ini) mayusculas += cps[ini] >= U'A' && cps[ini] <= U'Z';
  if (mayusculas > 3) return std::nullopt;
  mayusculas = 0;
  for (; fin > ini && se_quita(cps[fin - 1]); --fin) mayusculas += cps[fin - 1] >= U'A' && cps[fin - 1] <= U'Z';
  if (mayusculas > 3) return std::nullopt;
  // After stripping, both ends must be digits. This also rejects a leading minus sign, so the
  // series built from these values never holds negatives.
  if (ini == fin || !es_digito(cps[ini]) || !es_digito(cps[fin - 1])) return std::nullopt;

  bool agrupado = false;
  std::string nucleo;
  for (std::size_t i = ini; i < fin; ++i) {
    const char32_t cp = cps[i];
    if (es_digito(cp) || cp == U',' || cp == U'.') {
      nucleo.push_back(static_cast<char>(cp));
    } else if (cp == U'\'' || cp == U'\u2019' || utf8::es_blanco(cp)) {
      // Blanks and apostrophes inside the figure are thousands separators. They are dropped but
      // remembered, since they settle how a lone comma or point is read below.
      agrupado = true;
    } else {
      return std::nullopt;
    }
  }

  const auto comas = std::ranges::count(nucleo, ',');
  const auto puntos = std::ranges::count(nucleo, '.');
  const auto quitar = [&nucleo](char c) { std::erase(nucleo, c); };
  if (comas > 0 && puntos > 0) {
    // With both signs present, the last one is the decimal mark: "1.234,56" becomes 1234.56. A
    // decimal mark that appears twice makes the figure unreadable.
    const char decimal = nucleo.find_last_of(",.") == nucleo.rfind(',') ? ',' : '.';
    if ((decimal == ',' ? comas : puntos) > 1) return std::nullopt;
    quitar(decimal == ',' ? '.' : ',');
    std::ranges::replace(nucleo, decimal, '.');
  } else if (comas > 1 || puntos > 1) {
    // A sign that repeats can only separate groups, so all of its occurrences go.
    quitar(comas > 1 ? ',' : '.');
  } else if (comas == 1 || puntos == 1) {
    const auto sep = nucleo.find_first_of(",.");
    const std::string_view antes(nucleo.data(), sep);
    const std::string_view despues(nucleo.data() + sep + 1, nucleo.size() - sep - 1);
    // A lone separator followed by exactly three digits is ambiguous and is read as thousands:
    // "1,234" is 1234. It is a decimal mark when the rest rules out a group: "12.5", "1234.567",
    // "0.125", or "1 234,567", where the blank already did the grouping.
    const bool decimal = despues.size() != 3 || antes.empty() || antes.size() > 3 || agrupado || antes == "0";
    if (decimal) {
      nucleo[sep] = '.';
    } else {
      nucleo.erase(sep, 1);
    }
  }

  double valor = 0;
  // from_chars ignores the locale and accepts only a point, which is why the separators were
  // normalised first. Unread characters or an out-of-range value reject the cell.
  const auto [p, ec] = std::from_chars(nucleo.data(), nucleo.data() + nucleo.size(), valor);
  if (ec != std::errc{} || p != nucleo.data() + nucleo.size() || !std::isfinite(valor)) return std::nullopt;
  return valor;
}

// `lineas` is one whole table starting with its header, and `contexto` must be in lower case,
// because the fragments are compared as they stand.
std::vector<std::string> avisos_de_tabla(const std::vector<std::string>& lineas, std::string_view contexto) {
  std::vector<std::vector<std::string>> filas;
  for (const auto& l : lineas)
    if (!es_separador_tabla(l)) filas.push_back(celdas_de(l));
  // A header and at least three data rows, the fewest that can show a trend or a peak.
  if (filas.size() < 4) return {};
  const std::string palabra = filas[0].empty() ? std::string() : utf8::minusculas(filas[0][0]);
  // A header that matches several kinds is treated as monthly, since that branch is chosen first.
  const bool por_mes = contiene_alguna(palabra, {"mes", "month", "mês", "mois", "mese", "monat"});
  const bool por_hora = contiene_alguna(palabra, {"hora", "hour", "heure", "ora", "stunde"});
  const bool por_dia = contiene_alguna(palabra, {"día", "dia", "day", "jour", "giorno", "tag", "fecha", "date"});
  if (!por_mes && !por_hora && !por_dia) return {};
  // The analyst was asked to point out such variations itself; if the lines after the table
  // already do so, a second notice would repeat it.
  if (contiene_alguna(contexto, {"atípic", "anomal", "unusual", "variation", "variaç", "variazione", "auffällig"}))
    return {};
  const Idioma idioma = idioma_de(palabra, filas[0]);

  std::vector<std::string> avisos;
  for (std::size_t col = 1; col < filas[0].size(); ++col) {
    std::vector<Punto> serie;
    for (std::size_t f = 1; f < filas.size(); ++f) {
      const auto valor = numero_de_celda(filas[f], col);
      if (!valor) continue;
      // A value exists only if the row reaches this column, so indexing it again is within bounds.
      // Unreadable cells are skipped, so neighbours in the series may come from rows that are not
      // adjacent.
      serie.push_back({filas[f].empty() ? std::string() : filas[f][0], *valor, utf8::recortar(filas[f][col])});
    }
    if (serie.size() < 3) continue;
    const std::string nombre = utf8::recortar(filas[0][col]);
    if (por_mes) {
      for (std::size_t i = 1; i < serie.size(); ++i) {
        const double p = serie[i - 1].valor;
        const double c = serie[i].valor;
        // Only the step from a positive value to zero starts the count, so 120, 0, 0, 0 gives one
        // notice, dated at the first zero. A single zero, or zeros at the start of the series,
        // give none.
        if (p > 0 && c == 0) {
          std::size_t ceros = 0;
          while (i + ceros < serie.size() && serie[i + ceros].valor == 0) ++ceros;
          if (ceros >= 2) avisos.push_back(aviso_cero(idioma, nombre, serie[i].etiqueta));
        } else if (p > 0 && c > 0 && (c >= 2.5 * p || c <= 0.4 * p)) {
          // From 100, a month of 250 or more, or of 40 or less, is reported; 249 is not. A rise
          // from zero has no ratio and is left out.
          avisos.push_back(aviso_cambio(idioma, nombre, serie[i - 1].crudo, serie[i].crudo, serie[i].etiqueta));
        }
      }
    } else {
      // The first and last points have just one neighbour, so they cannot be judged as peaks.
      for (std::size_t i = 1; i + 1 < serie.size(); ++i) {
        const double a = serie[i - 1].valor;
        const double b = serie[i].valor;
        const double c = serie[i + 1].valor;
        // The value must be at least three times the mean of its neighbours: between 10 and 20 it
        // takes 45. The strict comparisons keep a flat run of zeros, where 0 >= 0 holds, from
        // counting as a peak.
        if (b > a && b > c && b >= (a + c) * 3 * 0.5)
          avisos.push_back(aviso_pico(idioma, nombre, serie[i].etiqueta, serie[i].crudo));
      }
    }
  }
  return avisos;
}

Reporte componer(std::string_view texto, std::string_view formato, std::string_view zona_iana, const Fecha& desde,
                 const Fecha& hasta) {
  const std::string cuerpo = formato == "html" ? desnudar_html(texto) : std::string(texto);
  const date::time_zone* zona = zona_de(zona_iana);
  const std::vector<std::string> crudas = lineas_respondidas(cuerpo);

  Reporte reporte;
  std::vector<std::string> lineas;
  lineas.reserve(crudas.size());
  bool en_tabla = false;
  std::vector<bool> codigos;
  for (const auto& cruda : crudas) {
    // The first row of a table decides which columns hold codes, and those flags apply to all its
    // rows. Any line outside a table clears them, so they do not leak into the next table.
    if (!es_fila_tabla(cruda)) {
      en_tabla = false;
      codigos.clear();
    } else if (!en_tabla) {
      en_tabla = true;
      codigos.clear();
      for (const auto& celda : celdas_de(cruda)) codigos.push_back(es_columna_de_codigos(celda));
    }
    lineas.push_back(corregir_linea(cruda, zona, desde, hasta, codigos));
    const std::size_t antes = largo_whatsapp(cruda);
    const std::size_t despues = largo_whatsapp(lineas.back());
    // Only growth is added, per line: a line going from 40 to 52 characters adds 12, and one that
    // shrinks adds nothing. The test also prevents an unsigned wrap.
    if (despues > antes) reporte.extra_whatsapp += despues - antes;
  }

  std::string salida;
  // A second pass over the corrected lines, because the notices need the complete table and quote
  // its final cells.
  for (std::size_t i = 0; i < lineas.size();) {
    if (!es_fila_tabla(lineas[i])) {
      salida.append(lineas[i++]).push_back('\n');
      continue;
    }
    std::vector<std::string> bloque;
    for (; i < lineas.size() && es_fila_tabla(lineas[i]); ++i) {
      salida.append(lineas[i]).push_back('\n');
      bloque.push_back(lineas[i]);
    }
    // Up to three lines after the table are inspected for an existing notice. They are only read
    // here; `i` still points at the first of them, so they are written out in later turns.
    std::string contexto;
    for (std::size_t k = i; k < lineas.size() && k < i + 3; ++k) {
      if (k > i) contexto.push_back(' ');
      contexto += lineas[k];
    }
    for (const auto& aviso : avisos_de_tabla(bloque, utf8::minusculas(contexto))) {
      salida.append(aviso).push_back('\n');
      const auto forma = linea_whatsapp(aviso);
      // The extra one is the notice's line feed; a notice without a WhatsApp form costs only that.
      reporte.extra_whatsapp += (forma ? utf8::caracteres(*forma) : 0) + 1;
    }
  }
  reporte.texto = std::string(utf8::sin_blancos_al_final(salida));
  return reporte;
}

// `hoy` goes to the analyst apart from the period, which is written into the request itself. An
// error from the analyst is passed on unchanged, and no partial report is composed.
std::expected<Reporte, std::string> generar(tl_db::DbOwner& db, const std::string& agente_id, const Skill& skill,
                                            const Fecha& hoy, const Fecha& desde, const Fecha& hasta) {
  const std::string pedido = armar_pedido(skill.nombre, utf8::cortar(skill.contenido, TOPE_CONTENIDO),
                                          fecha_texto(desde), fecha_texto(hasta), skill.zona_iana);
  auto respuesta =
      orvia::preguntar(db, agente_id, pedido, {}, fecha_texto(hoy), skill.zona_iana, std::nullopt, nullptr);
  if (!respuesta) return std::unexpected(respuesta.error());
  return componer(respuesta->texto, respuesta->formato, skill.zona_iana, desde, hasta);
}

}  // namespace reportes
