/*
 * Turns a report's Markdown into e-mail HTML or WhatsApp text, and an HTML answer back into plain
 * text. Both Markdown roads work line by line and share the tests for table rows, bullets and
 * headings. On the HTML road md_a_html gathers neighbouring lines of one kind into a block, and
 * each text is escaped first and given its inline marks second; the finished fragment then goes
 * into plantilla_correo as the body. The WhatsApp road converts each line on its own, so a line's
 * length can be measured without rendering the whole report. No state is kept between calls.
 */
#include "src/asistentes/presentacion.h"

#include <algorithm>

#include "base/utf8.h"
#include "shell/config.h"

namespace reportes {
namespace {

// These values are written between double quotes in a style attribute, so none of them may contain
// a double quote.
constexpr std::string_view ESTILO_PARRAFO = "margin:0 0 10px;font-size:14px;line-height:1.6;color:#1E293B;";
constexpr std::string_view ESTILO_TITULO = "margin:18px 0 8px;font-size:15px;line-height:1.4;color:#0F172A;";
constexpr std::string_view ESTILO_ITEM = "margin:0 0 4px;font-size:14px;line-height:1.6;color:#1E293B;";
constexpr std::string_view ESTILO_CABECERA =
    "padding:6px 10px;border:1px solid #E2E8F0;font-size:14px;color:#0F172A;background:#F1F5F9;text-align:left;"
    "overflow-wrap:anywhere;";
constexpr std::string_view ESTILO_DATO =
    "padding:6px 10px;border:1px solid #E2E8F0;font-size:14px;color:#1E293B;text-align:left;overflow-wrap:anywhere;";
constexpr std::string_view ESTILO_TARJETA =
    "border:1px solid #E2E8F0;padding:10px 12px;margin:0 0 10px;overflow-wrap:anywhere;";
constexpr std::string_view ESTILO_LINEA_TARJETA = "font-size:14px;line-height:1.6;color:#1E293B;";
constexpr std::string_view ESTILO_LISTA = "margin:0 0 10px;padding-left:22px;";
constexpr std::string_view ESTILO_TABLA = "border-collapse:collapse;margin:0 0 12px;width:100%;";
// A table of more header cells than this is shown as one card per row: wide tables break narrow mail windows.
constexpr std::size_t CELDAS_DE_TABLA = 4;

// Text as it goes into an element: escaped first, then given its marks.
std::string en_html(std::string_view texto) { return en_linea_html(escapar_html(texto)); }

// Appends the element to html. The content goes in as it stands, because it may already hold tags,
// so callers pass text through en_html first.
void elemento(std::string& html, std::string_view etiqueta, std::string_view estilo, std::string_view contenido) {
  html += '<';
  html += etiqueta;
  html += " style=\"";
  html += estilo;
  html += "\">";
  html += contenido;
  html += "</";
  html += etiqueta;
  html += '>';
}

// Replaces from left to right and does not look again at what it has written: "***" with "**"
// turned into "*" gives "**". The searched text must not be empty, since the position would then
// stop advancing and the loop would not end.
std::string reemplazar(std::string_view texto, std::string_view de, std::string_view por) {
  std::string salida;
  salida.reserve(texto.size());
  std::size_t i = 0;
  for (std::size_t j; (j = texto.find(de, i)) != std::string_view::npos; i = j + de.size()) {
    salida.append(texto.substr(i, j - i));
    salida.append(por);
  }
  salida.append(texto.substr(i));
  return salida;
}

std::string sin(std::string_view texto, char c) {
  std::string salida(texto);
  std::erase(salida, c);
  return salida;
}

// The space is part of the test, so a line that opens with bold text, such as "**Total** 5", is
// not taken for a bullet.
bool es_item_de_lista(std::string_view recortada) { return recortada.starts_with("- ") || recortada.starts_with("* "); }

// The text after one or more "#" and a space, or nothing when the line is no heading.
std::optional<std::string_view> titulo_de(std::string_view recortada) {
  // Position 0 means there is no "#" at all, and npos means the line is nothing but "#". "##
  // Ventas" gives 2 and the title "Ventas"; "#Ventas" has no space after the mark and stays a
  // paragraph.
  const std::size_t almohadillas = recortada.find_first_not_of('#');
  if (almohadillas == 0 || almohadillas == std::string_view::npos || recortada[almohadillas] != ' ') {
    return std::nullopt;
  }
  return recortada.substr(almohadillas + 1);
}

// Splits at each line feed and keeps empty lines: "a\n" gives "a" and "", and an empty text gives
// one empty line. The views point into the given text, which must outlive them and stay unchanged.
std::vector<std::string_view> lineas_de(std::string_view texto) {
  std::vector<std::string_view> lineas;
  std::size_t i = 0;
  for (std::size_t j; (j = texto.find('\n', i)) != std::string_view::npos; i = j + 1)
    lineas.push_back(texto.substr(i, j - i));
  lineas.push_back(texto.substr(i));
  return lineas;
}

// Folds only ASCII letters of the text, so the prefix must be given in lower case. The start may
// equal the text's size but not exceed it, or the unsigned subtraction would wrap round.
bool empieza_sin_mayusculas(std::string_view texto, std::size_t en, std::string_view prefijo) {
  if (texto.size() - en < prefijo.size()) return false;
  for (std::size_t k = 0; k < prefijo.size(); ++k) {
    char c = texto[en + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefijo[k]) return false;
  }
  return true;
}

std::size_t buscar_sin_mayusculas(std::string_view texto, std::size_t desde, std::string_view buscado) {
  for (std::size_t i = desde; i + buscado.size() <= texto.size(); ++i) {
    if (empieza_sin_mayusculas(texto, i, buscado)) return i;
  }
  return std::string_view::npos;
}

// Writes the rows as a table, or as cards when the header is wide and at least one data row
// follows. A header of 5 cells with 2 data rows gives 2 cards; a wide header alone still becomes a
// table, as there would be no card to show it in.
void tabla_html(std::string& html, const std::vector<std::vector<std::string>>& filas) {
  if (filas.empty()) return;
  if (filas.size() >= 2 && filas[0].size() > CELDAS_DE_TABLA) {
    const auto& cabecera = filas[0];
    for (std::size_t f = 1; f < filas.size(); ++f) {
      std::string tarjeta;
      // The longer of the two lengths, so that uneven rows lose nothing: with 5 names and 6 values
      // the sixth line has an empty name, and with 3 values the last two lines have empty values.
      const std::size_t n = std::max(cabecera.size(), filas[f].size());
      for (std::size_t k = 0; k < n; ++k) {
        const std::string nombre = k < cabecera.size() ? cabecera[k] : std::string();
        const std::string valor = k < filas[f].size() ? filas[f][k] : std::string();
        elemento(tarjeta, "div", ESTILO_LINEA_TARJETA, "<strong>" + en_html(nombre) + ":</strong> " + en_html(valor));
      }
      elemento(html, "div", ESTILO_TARJETA, tarjeta);
    }
    return;
  }
  html += "<table cellpadding=\"0\" cellspacing=\"0\" style=\"";
  html += ESTILO_TABLA;
  html += "\">";
  for (std::size_t f = 0; f < filas.size(); ++f) {
    std::string fila;
    for (const std::string& celda : filas[f]) {
      // The first row is the header by position alone, whether or not a separator row followed it
      // in the Markdown.
      elemento(fila, f == 0 ? "th" : "td", f == 0 ? ESTILO_CABECERA : ESTILO_DATO, en_html(celda));
    }
    html += "<tr>" + fila + "</tr>";
  }
  html += "</table>";
}

}  // namespace

// One pass over the input, so the "&" of an entity just written is not escaped again. Text that
// already holds an entity is escaped as typed: "&lt;" becomes "&amp;lt;". Apply it once per text.
std::string escapar_html(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  for (const char c : texto) {
    switch (c) {
      case '&':
        salida += "&amp;";
        break;
      case '<':
        salida += "&lt;";
        break;
      case '>':
        salida += "&gt;";
        break;
      case '"':
        salida += "&quot;";
        break;
      default:
        salida += c;
    }
  }
  return salida;
}

// Scans once from left to right. When a mark finds its partner, the text between is copied
// unchanged and the scan resumes after the closing mark. It adds tags without escaping anything,
// so raw text must go through escapar_html before it.
std::string en_linea_html(std::string_view t) {
  // The partner of a mark: the next occurrence of its closing text, with something between and no line feed.
  const auto pareja = [&](std::size_t desde, std::string_view cierre) -> std::size_t {
    const std::size_t j = t.find(cierre, desde);
    // An empty pair is no mark, so "****" comes out as four plain asterisks.
    if (j == std::string_view::npos || j == desde) return std::string_view::npos;
    if (t.substr(desde, j - desde).find('\n') != std::string_view::npos) return std::string_view::npos;
    return j;
  };
  std::string salida;
  salida.reserve(t.size() + 16);
  for (std::size_t i = 0; i < t.size();) {
    struct Marca {
      std::string_view texto, etiqueta;
    };
    std::optional<Marca> marca;
    // The double mark is tested before the single one; otherwise "**" would be read as the start
    // of an em.
    if (t.substr(i).starts_with("**")) {
      marca = Marca{"**", "strong"};
    } else if (t[i] == '*') {
      marca = Marca{"*", "em"};
    } else if (t[i] == '`') {
      marca = Marca{"`", "code"};
    }
    if (marca) {
      const std::size_t inicio = i + marca->texto.size();
      const std::size_t j = pareja(inicio, marca->texto);
      if (j != std::string_view::npos) {
        salida += "<" + std::string(marca->etiqueta) + ">";
        salida.append(t.substr(inicio, j - inicio));
        salida += "</" + std::string(marca->etiqueta) + ">";
        i = j + marca->texto.size();
        continue;
      }
    }
    // No partner: the mark's first character is plain text, and a lone second "*" is looked at on its own.
    salida += t[i++];
  }
  return salida;
}

bool es_fila_tabla(std::string_view linea) {
  const std::string recortada = utf8::recortar(linea);
  return recortada.size() > 1 && recortada.front() == '|' && recortada.back() == '|';
}

bool es_separador_tabla(std::string_view linea) {
  if (!es_fila_tabla(linea)) return false;
  const std::string recortada = utf8::recortar(linea);
  // The dash requirement keeps a row of empty cells, such as "| | |", from being dropped as a
  // separator.
  return recortada.find_first_not_of("|-: ") == std::string::npos && recortada.find('-') != std::string::npos;
}

// The outer bars are removed before splitting, so they produce no empty cells of their own: "| a |
// | b |" gives "a", "" and "b".
std::vector<std::string> celdas_de(std::string_view linea) {
  const std::string recortada = utf8::recortar(linea);
  // A view into the trimmed copy, which therefore has to stay alive until the cells have been
  // copied out.
  std::string_view dentro = recortada;
  while (!dentro.empty() && dentro.front() == '|') dentro.remove_prefix(1);
  while (!dentro.empty() && dentro.back() == '|') dentro.remove_suffix(1);
  std::vector<std::string> celdas;
  std::size_t i = 0;
  for (std::size_t j; (j = dentro.find('|', i)) != std::string_view::npos; i = j + 1) {
    celdas.push_back(utf8::recortar(dentro.substr(i, j - i)));
  }
  celdas.push_back(utf8::recortar(dentro.substr(i)));
  return celdas;
}

bool es_item_numerado(std::string_view linea) {
  const std::size_t punto = linea.find(". ");
  // The position of the point is the number of characters before it. "12. Caja" gives 2 and passes
  // the range; "2024. Caja" gives 4 and stays a paragraph, which keeps a leading year from
  // starting a list.
  if (punto == std::string_view::npos || punto < 1 || punto > 3) return false;
  return std::all_of(linea.begin(), linea.begin() + static_cast<std::ptrdiff_t>(punto),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Each pass of the loop looks at the first line not yet used and writes one block. Table rows and
// list items take all following lines of their kind; a heading or paragraph takes one line, so two
// neighbouring text lines become two paragraphs. A blank line writes nothing but does end a list
// or table.
std::string md_a_html(std::string_view markdown) {
  const std::vector<std::string_view> lineas = lineas_de(markdown);
  std::vector<std::string> recortadas;
  recortadas.reserve(lineas.size());
  // All tests below work on trimmed lines, so indentation has no meaning and an indented bullet
  // joins the same list as its neighbours.
  for (const auto l : lineas) recortadas.push_back(utf8::recortar(l));
  std::string html;
  for (std::size_t i = 0; i < recortadas.size();) {
    const std::string& linea = recortadas[i];
    if (linea.empty()) {
      ++i;
    } else if (es_fila_tabla(linea)) {
      std::vector<std::vector<std::string>> filas;
      // Repeats the test that chose this branch, so at least one line is consumed and the outer
      // loop moves on. The two list loops rely on the same thing.
      for (; i < recortadas.size() && es_fila_tabla(recortadas[i]); ++i) {
        // Separator rows are skipped wherever they stand in the block. If nothing else is left,
        // filas is empty and tabla_html writes nothing.
        if (!es_separador_tabla(recortadas[i])) filas.push_back(celdas_de(recortadas[i]));
      }
      tabla_html(html, filas);
    } else if (es_item_de_lista(linea)) {
      std::string items;
      for (; i < recortadas.size() && es_item_de_lista(recortadas[i]); ++i) {
        elemento(items, "li", ESTILO_ITEM, en_html(std::string_view(recortadas[i]).substr(2)));
      }
      elemento(html, "ul", ESTILO_LISTA, items);
    } else if (es_item_numerado(linea)) {
      std::string items;
      for (; i < recortadas.size() && es_item_numerado(recortadas[i]); ++i) {
        const std::string_view item = recortadas[i];
        // The typed number is dropped and the mail client numbers the items of the ol from 1.
        elemento(items, "li", ESTILO_ITEM, en_html(item.substr(item.find(". ") + 2)));
      }
      elemento(html, "ol", ESTILO_LISTA, items);
    } else if (const auto titulo = titulo_de(linea)) {
      // The number of "#" does not matter: all headings get the same style.
      elemento(html, "p", ESTILO_TITULO, "<strong>" + en_html(utf8::recortar(*titulo)) + "</strong>");
      ++i;
    } else {
      elemento(html, "p", ESTILO_PARRAFO, en_html(linea));
      ++i;
    }
  }
  return html;
}

// Builds nested tables with inline styles. cuerpo_html is inserted as markup, so it must be
// finished HTML such as md_a_html returns, never raw report text.
std::string plantilla_correo(std::string_view negocio, std::string_view titulo, std::string_view detalle,
                             std::string_view pie, std::string_view cuerpo_html) {
  const std::string sitio(shell::SITIO);
  // Without a business name the middle dot goes too, so the line does not start with a separator.
  const std::string linea_detalle =
      negocio.empty() ? escapar_html(detalle) : escapar_html(negocio) + " &middot; " + escapar_html(detalle);
  // Left without its closing ">" so that each use can add its own attributes; whatever is appended
  // next must close the tag.
  constexpr std::string_view TABLA = "<table cellpadding=\"0\" cellspacing=\"0\" border=\"0\"";
  std::string d;
  d += "<!DOCTYPE html><html><body style=\"margin:0;padding:0;background:#F8FAFC;font-family:-apple-system,"
       "BlinkMacSystemFont,'Segoe UI',Roboto,Helvetica,Arial,sans-serif;\">";
  d += TABLA;
  d += " width=\"100%\" style=\"border-collapse:collapse;\"><tr><td align=\"center\" style=\"padding:24px 16px;\">";
  d += TABLA;
  d += " width=\"600\" style=\"border-collapse:collapse;max-width:600px;width:100%;\">";
  // Header: title and detail on the left, the product's badge on the right.
  d += "<tr><td style=\"padding:20px 24px;background:#FFFFFF;border-radius:12px 12px 0 0;border-bottom:2px solid "
       "#34A953;\">";
  d += TABLA;
  d += " width=\"100%\"><tr><td><div style=\"font-size:18px;font-weight:700;color:#0F172A;letter-spacing:-0.3px;\">";
  d += escapar_html(titulo);
  d += "</div><div style=\"font-size:14px;color:#64748B;margin-top:4px;\">";
  d += linea_detalle;
  d += "</div></td><td align=\"right\" style=\"vertical-align:top;\">";
  d += TABLA;
  d += "><tr><td style=\"width:36px;height:36px;border-radius:10px;background:#34A953;text-align:center;"
       "vertical-align:middle;\"><span style=\"color:#FFFFFF;font-size:17px;font-weight:700;\">T</span></td>"
       "<td style=\"padding-left:8px;font-size:14px;font-weight:600;color:#0F172A;vertical-align:middle;\">"
       "Tirsa&nbsp;Dulvo</td></tr></table></td></tr></table></td></tr>";
  d += "<tr><td style=\"padding:20px 24px;background:#FFFFFF;\">";
  d += cuerpo_html;
  d += "</td></tr>";
  d += "<tr><td style=\"padding:14px 24px;background:#FFFFFF;border-radius:0 0 12px 12px;border-top:1px solid "
       "#E2E8F0;\">";
  d += TABLA;
  d += " width=\"100%\"><tr><td style=\"font-size:14px;color:#64748B;line-height:1.5;\">Tirsa Dulvo &middot; Orvia "
       "&middot; ";
  d += escapar_html(pie);
  d += "</td><td align=\"right\" style=\"font-size:14px;\"><a href=\"https://" + sitio +
       "\" style=\"color:#34A953;text-decoration:none;\">" + sitio + "</a></td></tr></table></td></tr>";
  d += "</table></td></tr></table></body></html>";
  return d;
}

// Copies the text outside tags and puts a line feed in place of each tag, so words from
// neighbouring elements do not run together: "<p>a</p><p>b</p>" gives "a" and "b" on two lines.
// The surplus empty lines this leaves are removed at the end.
std::string desnudar_html(std::string_view html) {
  std::string texto;
  texto.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      texto += html[i++];
      continue;
    }
    std::size_t hasta = i + 1;
    // A script or style body is no text for a person, whatever it holds.
    for (const std::string_view cuerpo : {std::string_view("script"), std::string_view("style")}) {
      if (empieza_sin_mayusculas(html, i + 1, cuerpo)) {
        const std::size_t cierre = buscar_sin_mayusculas(html, i + 1, "</" + std::string(cuerpo));
        // Moves the search to just inside the closing tag, so a ">" in the script or style body
        // does not end the skip. Without a closing tag the search starts at the end, finds
        // nothing, and the rest is dropped.
        hasta = cierre == std::string_view::npos ? html.size() : cierre + 1;
        break;
      }
    }
    const std::size_t mayor = html.find('>', hasta);
    // A "<" with no ">" after it ends the scan; the text gathered so far is kept.
    if (mayor == std::string_view::npos) break;
    texto += '\n';
    i = mayor + 1;
  }
  // Entities are read after the tags are gone, so an escaped "&lt;b&gt;" survives as the visible
  // text "<b>" and is not removed as a tag.
  for (const auto& [entidad, valor] : {std::pair<std::string_view, std::string_view>{"&nbsp;", " "},
                                       {"&amp;", "&"},
                                       {"&lt;", "<"},
                                       {"&gt;", ">"},
                                       {"&quot;", "\""}}) {
    texto = reemplazar(texto, entidad, valor);
  }
  std::string salida;
  for (const auto linea : lineas_de(texto)) {
    const std::string recortada = utf8::recortar(linea);
    if (recortada.empty()) continue;
    if (!salida.empty()) salida += '\n';
    salida += recortada;
  }
  return salida;
}

// Nothing and an empty string differ here: a separator row gives nothing and leaves no line, while
// a blank line gives an empty string and stays as a blank line between paragraphs.
std::optional<std::string> linea_whatsapp(std::string_view linea) {
  const std::string recortada = utf8::recortar(linea);
  if (es_separador_tabla(recortada)) return std::nullopt;
  if (es_fila_tabla(recortada)) {
    std::string unida;
    const std::vector<std::string> celdas = celdas_de(recortada);
    for (std::size_t k = 0; k < celdas.size(); ++k) {
      if (k > 0) unida += " · ";
      unida += celdas[k];
    }
    // WhatsApp writes bold with single asterisks, so "**a**" becomes "*a*"; the backticks of
    // inline code are removed.
    return sin(reemplazar(unida, "**", "*"), '`');
  }
  if (const auto titulo = titulo_de(recortada)) {
    // Every asterisk inside a heading goes, because the whole heading is wrapped in one bold pair:
    // "## **Ventas** hoy" becomes "*Ventas hoy*".
    const std::string limpio = sin(sin(reemplazar(utf8::recortar(*titulo), "**", "*"), '`'), '*');
    return "*" + limpio + "*";
  }
  if (es_item_de_lista(recortada)) {
    return "• " + sin(reemplazar(std::string_view(recortada).substr(2), "**", "*"), '`');
  }
  // Starts from the untrimmed line, unlike the cases above, so a paragraph keeps its leading
  // blanks.
  return sin(reemplazar(utf8::sin_blancos_al_final(linea), "**", "*"), '`');
}

// A blank line counts 1, for its line feed alone.
std::size_t largo_whatsapp(std::string_view linea) {
  const auto forma = linea_whatsapp(linea);
  return forma ? utf8::caracteres(*forma) + 1 : 0;
}

std::string md_a_whatsapp_con_tope(std::string_view markdown, std::size_t tope) {
  std::string texto;
  for (const auto linea : lineas_de(markdown)) {
    if (const auto forma = linea_whatsapp(linea)) {
      texto += *forma;
      texto += '\n';
    }
  }
  // Trimmed before measuring, so the line feed added after the last line does not count against
  // the limit. The ellipsis is added after the cut and is not counted either.
  texto = utf8::recortar(texto);
  if (utf8::caracteres(texto) > tope) texto = utf8::cortar(texto, tope) + "…";
  return texto;
}

}  // namespace reportes
