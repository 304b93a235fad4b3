// Correction of report text: timestamps into the report's zone, zone names into labels, raw values and state codes
// into words, while links, addresses, hashtags, file names and code values stay exactly as written.
#include "src/asistentes/correccion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using reportes::Fecha;

// Tables of input and expected output check the corrector at several levels: free text, table
// rows, column names, word limits and zone labels. The tests call the reportes functions directly
// and share no state, so their order does not matter. Costa Rica is the zone in the correction
// tables, so a UTC instant reads six hours earlier there. Madrid and Santiago come in where a
// clock change inside the period alters the result.
const date::time_zone* costa_rica() { return reportes::zona_de("America/Costa_Rica"); }

TEST(CorreccionDeReporte, TextIsCorrectedOutsideWhatMustStayExact) {
  // Madrid stays on UTC+1 from 10 to 20 January, so its label names one offset.
  const Fecha invierno_desde{2025, 1, 10}, invierno_hasta{2025, 1, 20};
  // Madrid changes its clocks on 30 March 2025, inside these dates, so the label names both
  // offsets. One case passes the dates in reverse and must get the same label.
  const Fecha primavera_desde{2025, 3, 25}, primavera_hasta{2025, 4, 5};
  // Worked example: 10:00+0530 is 04:30 UTC, which is 22:30 on the previous day in Costa Rica.
  // Seconds survive only when they are not zero, and fractions are dropped.
  const struct {
    const char* entrada;
    const char* salida;
    // True passes a null zone, and the timestamp then comes back exactly as it was, with its T,
    // seconds and Z.
    bool sin_zona = false;
    Fecha desde = {2025, 3, 1};
    Fecha hasta = {2025, 3, 7};
  } casos[] = {
      {"2025-03-07T14:05:00Z", "2025-03-07 08:05"},
      {"2025-03-07T14:05:33.120-03:00", "2025-03-07 11:05:33"},
      {"2025-03-07T14:05", "2025-03-07 14:05"},
      {"2025-03-07T14:05:00Z", "2025-03-07T14:05:00Z", true},
      {"2025-02-30T10:00Z", "2025-02-30T10:00Z"},
      {"2025-03-07 14:05", "2025-03-07 14:05"},
      {"ID2025-03-07T10:00Z", "ID2025-03-07T10:00Z"},
      {"2025-03-07T10:00Zulu", "2025-03-07T10:00Zulu"},
      {"2025-03-07T10:00+0530", "2025-03-06 22:30"},
      {"2025-03-07T10:00+15", "2025-03-07 10:00+15"},  // no such offset: the sign stays as text
      {"2025-03-07T01:00Z", "2025-03-06 19:00"},       // the local date moves too
      {"Pedido 2025-03-07T10:00Z, entregado 2025-03-08T10:00Z", "Pedido 2025-03-07T10:00Z, entregado 2025-03-08 04:00"},
      {"zona `America/Costa_Rica`", "zona hora de Costa Rica (UTC\u22126)"},
      {"america/costa_rica", "america/costa_rica"},
      {"US/Eastern", "US/Eastern"},  // a link, not the zone's own name
      {"Etc/GMT+6", "hora UTC (UTC\u22126)"},
      {"Asia/Kolkata", "hora de Kolkata (UTC+5:30)"},
      {"Europe/Madrid", "hora de Madrid (UTC+1)", false, invierno_desde, invierno_hasta},
      {"Europe/Madrid", "hora de Madrid (UTC+1 o UTC+2 según fecha)", false, primavera_desde, primavera_hasta},
      {"Europe/Madrid", "hora de Madrid (UTC+1 o UTC+2 según fecha)", false, primavera_hasta, primavera_desde},
      {"hora UTC.", "hora UTC+0."},
      {"activo: true", "activo: ✓"},
      {"pagado=**false**,", "pagado=**✗**,"},
      {"valor `null` aquí", "valor — aquí"},
      {"es true que", "es true que"},
      {"true", "true"},
      {"activo: true que", "activo: true que"},
      {"estado: no_verificable.", "estado: no verificable con los datos disponibles."},
      {"alcance: CURRENT_ONLY", "alcance: solo el período actual"},
      {"no_verificable.json", "no_verificable.json"},
      {"ruta /no_verificable", "ruta /no_verificable"},
      {"https://x.cr/2025-03-07T14:05:00Z?activo=true", "https://x.cr/2025-03-07T14:05:00Z?activo=true"},
      {"ventas@tienda.cr:true", "ventas@tienda.cr:true"},
      {"#America/Costa_Rica", "#America/Costa_Rica"},
      {"www.tienda.cr", "www.tienda.cr"},
      {"reporte.pdf=true", "reporte.pdf=true"},
      {"Factura: FAC-2025-03-07T10:00Z; total: true", "Factura: FAC-2025-03-07T10:00Z; total: ✓"},
      {"código: null. listo: null.", "código: null. listo: —."},
      {"<b>&\"\xff\xe2\x82", "<b>&\"\xff\xe2\x82"},
      {"", ""},
  };
  for (const auto& c : casos) {
    // A code label protects the value after it: the timestamp following "Pedido" stays, while the
    // one following "entregado" in the same text moves to 04:00.
    EXPECT_EQ(reportes::corregir_texto(c.entrada, c.sin_zona ? nullptr : costa_rica(), c.desde, c.hasta), c.salida)
        << c.entrada;
  }
}

TEST(CorreccionDeReporte, TableRowsKeepCodeColumnsAndTheirOwnSpacing) {
  const Fecha d{2025, 3, 1}, h{2025, 3, 7};
  // Each mark belongs to the cell at the same position, so "|true|true|" keeps its first value and
  // turns the second into a tick.
  const std::vector<bool> marcas = {reportes::es_columna_de_codigos("Pedido"),
                                    reportes::es_columna_de_codigos("Pagado")};
  EXPECT_EQ(marcas, (std::vector<bool>{true, false}));
  // A row in which nothing changes keeps its spacing. A row with a change is rebuilt with one
  // space around each cell, and the indentation before its first bar goes.
  const struct {
    const char* entrada;
    const char* salida;
  } casos[] = {
      {"|true|true|", "| true | ✓ |"},
      {"|  A-1  |   sí|", "|  A-1  |   sí|"},
      {"|A-7|no|extra true|", "|A-7|no|extra true|"},
      {"|A-7|no|null|", "| A-7 | no | — |"},  // past the marks: an ordinary cell
      {"|---|:--|", "|---|:--|"},
      {"  | 2025-03-07T14:05:00Z | \"FALSE\"; |", "| 2025-03-07T14:05:00Z | ✗ |"},
      {"fuera de tabla: true", "fuera de tabla: ✓"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(reportes::corregir_linea(c.entrada, costa_rica(), d, h, marcas), c.salida) << c.entrada;
  }
  // Without marks the first column is ordinary, so the timestamp kept above is converted here.
  EXPECT_EQ(reportes::corregir_linea("| 2025-03-07T14:05:00Z | x |", costa_rica(), d, h, {}),
            "| 2025-03-07 08:05 | x |");
}

TEST(CorreccionDeReporte, CodeColumnsAreNamedInSeveralLanguages) {
  // The match is on whole words: "order_id" counts as a code column, but "orderid" and
  // "Identificación" do not.
  const struct {
    const char* celda;
    bool codigo;
  } casos[] = {
      {"Pedido", true},        {"N.º de factura", true},
      {"order_id", true},      {"Código de cupón", true},
      {"BESTELLNUMMER", true}, {"Número", true},
      {"Pagado", false},       {"Identificación", false},
      {"orderid", false},      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(reportes::es_columna_de_codigos(c.celda), c.codigo) << c.celda;
}

TEST(CorreccionDeReporte, WordsAreByteRangesOfWholeCharacters) {
  using R = reportes::Rango;
  // Ranges are half-open and count bytes. The ñ takes two, so "año_1" covers 0 to 6 and "ñu" 8 to
  // 11; digits and the underscore belong to the word.
  EXPECT_EQ(reportes::palabras_de("año_1, ñu!x"), (std::vector<R>{{0, 6}, {8, 11}, {12, 13}}));
  // Invalid or cut UTF-8 bytes separate words. The literal is split because a hex escape would
  // otherwise take in the letters that follow it.
  EXPECT_EQ(reportes::palabras_de("\xff"
                                  "ab\xe2\x82"
                                  "c"),
            (std::vector<R>{{1, 3}, {5, 6}}));
  EXPECT_EQ(reportes::palabras_de("  "), std::vector<R>{});
}

TEST(CorreccionDeReporte, ZoneLabelsAndPeriodTexts) {
  const struct {
    const char* nombre;
    // Offsets are seconds east of UTC: 20700 is 5 h 45 min, and -12600 is 3 h 30 min behind.
    std::vector<std::int32_t> desfases;
    std::optional<std::string> rotulo;
  } casos[] = {
      {"America/Costa_Rica", {-21600}, "hora de Costa Rica (UTC\u22126)"},
      {"Asia/Kathmandu", {20700}, "hora de Kathmandu (UTC+5:45)"},
      {"America/St_Johns", {-12600, -9000}, "hora de St Johns (UTC\u22123:30 o UTC\u22122:30 según fecha)"},
      {"Etc/UTC", {0}, "hora UTC (UTC+0)"},
      {"Etc/GMT-14", {50400}, "hora UTC (UTC+14)"},
      {"UTC", {0}, "hora UTC (UTC+0)"},
      {"Europe/_/", {3600}, "hora UTC (UTC+1)"},
      {"Europe/Madrid", {}, std::nullopt},
  };
  // The sign comes from the offset and not from the name, so Etc/GMT-14 with 50400 reads UTC+14.
  // An empty offset list gives no label.
  for (const auto& c : casos) EXPECT_EQ(reportes::rotulo_de_zona(c.nombre, c.desfases), c.rotulo) << c.nombre;

  EXPECT_EQ(reportes::periodo_texto({2025, 3, 1}, {2025, 3, 1}), "2025-03-01");
  EXPECT_EQ(reportes::periodo_texto({2025, 3, 1}, {2025, 3, 7}), "2025-03-01 \u2013 2025-03-07");

  const date::time_zone* madrid = reportes::zona_de("Europe/Madrid");
  const date::time_zone* santiago = reportes::zona_de("America/Santiago");
  using V = std::vector<std::int32_t>;
  // The change happens during this day, so a one-day period already has two offsets.
  EXPECT_EQ(reportes::desfases_del_periodo(*madrid, {2025, 3, 30}, {2025, 3, 30}), (V{3600, 7200}));
  EXPECT_EQ(reportes::desfases_del_periodo(*madrid, {2025, 3, 29}, {2025, 3, 29}), (V{3600}));
  // Its end is 00:00 after the later date: a change on the following day is not in the period.
  EXPECT_EQ(reportes::desfases_del_periodo(*madrid, {2025, 3, 31}, {2025, 10, 25}), (V{7200}));
  // Four clock changes fall in these two years, yet each offset is listed once.
  EXPECT_EQ(reportes::desfases_del_periodo(*madrid, {2024, 1, 1}, {2025, 12, 31}), (V{3600, 7200}));
  EXPECT_EQ(reportes::desfases_del_periodo(*madrid, {2050, 7, 1}, {2050, 7, 31}), (V{7200}));
  EXPECT_EQ(reportes::desfases_del_periodo(*madrid, {2050, 3, 20}, {2050, 4, 10}), (V{3600, 7200}));
  // Santiago's midnight on 7 September 2025 does not exist; the period starts after the gap.
  EXPECT_EQ(reportes::desfases_del_periodo(*santiago, {2025, 9, 7}, {2025, 9, 10}), (V{-10800}));
  // Midnight after the last date would fall in the year 10000, and the answer is then no value
  // instead of a list.
  EXPECT_EQ(reportes::desfases_del_periodo(*madrid, {9999, 12, 1}, {9999, 12, 31}), std::nullopt);
}

}  // namespace
