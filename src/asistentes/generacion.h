// One run of a scheduled report made into its final Markdown: the request written for the analyst, its one answer,
// that answer corrected line by line for the reader, and a notice after each dated table in which a value jumps,
// peaks alone or drops to zero for good. Writes nothing to the store and sends nothing; the callers hold the
// analyst's one-question-at-a-time flag around `generar`. Everything but `generar` is pure and safe on any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/asistentes/horario.h"
#include "store/tl_db.h"

namespace reportes {

// The request for the analyst: a fixed head, then as many of the four guidance sentences as fit in 2,000 characters.
std::string armar_pedido(std::string_view nombre, std::string_view contenido, std::string_view desde,
                         std::string_view hasta, std::string_view zona);

// The number a table cell holds, whatever the grouping, decimal mark, currency or percent sign it was written with;
// nothing for a missing cell or one that is not a plain non-negative number.
std::optional<double> numero_de_celda(const std::vector<std::string>& fila, std::size_t columna);

// The anomaly notices of one table block (its raw lines, separators included), in the order found; none when the
// lines that follow it (`contexto`, already joined and lower-cased) already speak of an unusual variation.
std::vector<std::string> avisos_de_tabla(const std::vector<std::string>& lineas, std::string_view contexto);

// The report text, and the WhatsApp characters its corrections and notices added to what the analyst wrote.
struct Reporte {
  std::string texto;
  std::size_t extra_whatsapp = 0;
};

// The analyst's answer (`texto` in `formato`) corrected and annotated; an unknown zone skips the conversions that
// need it.
Reporte componer(std::string_view texto, std::string_view formato, std::string_view zona_iana, const Fecha& desde,
                 const Fecha& hasta);

// One run: the request, the analyst's answer and its correction; the analyst's error comes back unchanged.
std::expected<Reporte, std::string> generar(tl_db::DbOwner& db, const std::string& agente_id, const Skill& skill,
                                            const Fecha& hoy, const Fecha& desde, const Fecha& hasta);

}  // namespace reportes
