// Rendering of a report's small Markdown (headings, paragraphs, bold, italic, inline code, bullet and numbered lists,
// tables) into the report e-mail's HTML, with inline styles because mail clients ignore style sheets, and into
// WhatsApp text with WhatsApp's own marks; plus the reverse road from an HTML answer to plain text. Our own renderer:
// a Markdown library would write other HTML. Every report text is escaped before any tag is added, so no report
// text reaches the HTML as markup. Pure; safe on any thread; nothing here fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reportes {

// "&", "<", ">" and the double quotation mark as entities (in that order); the apostrophe stays.
std::string escapar_html(std::string_view texto);
// Already escaped text with "**…**", "*…*" and "`…`" made strong, em and code; marks without a partner on their
// line stay as typed, and nothing is marked inside a mark.
std::string en_linea_html(std::string_view escapado);
// The HTML fragment of the Markdown, blocks written one after another without line breaks.
std::string md_a_html(std::string_view markdown);
// The whole report e-mail around an already rendered body; the four texts are plain and escaped here.
std::string plantilla_correo(std::string_view negocio, std::string_view titulo, std::string_view detalle,
                             std::string_view pie, std::string_view cuerpo_html);
// An HTML answer as plain text: tags (and script and style bodies) gone, five entities read, blank lines dropped.
std::string desnudar_html(std::string_view html);

// One line in WhatsApp form, or nothing for a table's separator row.
std::optional<std::string> linea_whatsapp(std::string_view linea);
// The characters of the line's WhatsApp form plus its line feed, or 0 when it has none.
std::size_t largo_whatsapp(std::string_view linea);
// The Markdown as WhatsApp text; beyond `tope` characters it is cut and "…" follows.
std::string md_a_whatsapp_con_tope(std::string_view markdown, std::size_t tope);

// A line whose trimmed form is longer than one character and starts and ends with "|".
bool es_fila_tabla(std::string_view linea);
// A table row made only of "|", "-", ":" and spaces, with at least one "-".
bool es_separador_tabla(std::string_view linea);
// The trimmed cells of a table row, empty ones included.
std::vector<std::string> celdas_de(std::string_view linea);
// A trimmed line whose first ". " follows one to three ASCII digits.
bool es_item_numerado(std::string_view linea);

}  // namespace reportes
