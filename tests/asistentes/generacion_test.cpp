// A report run made into its text: the request within the analyst's question limit, the number reader of table cells,
// the anomaly notices after dated tables in the reader's language, the correction and WhatsApp allowance of the
// answer, and one whole run over the fake engine (tests/fakes/motor.js as the owner's ~/.local/bin/claude).
#include "src/asistentes/generacion.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "src/asistentes/presentacion.h"
#include "tests/asistentes/motor_falso.h"

namespace {

const std::string FRASE_ZONA =
    "Antes de agrupar por mes, día u hora, usá la zona horaria America/Costa_Rica; en la metodología nombrala con "
    "lugar y desfase UTC, nunca con barras ni guiones bajos.";
const std::string FRASE_PENDIENTES = "Indicá los pendientes por sección, con causa y acción.";
const std::string FRASE_ATIPICAS =
    "Marcá variaciones atípicas (saltos mensuales, ceros sostenidos y picos diarios u horarios) sin inventar causas; "
    "ante ceros sostenidos, cotejá la fuente por posible falla de captura.";
const std::string FRASE_FECHAS =
    "Fechas legibles; revisá legibilidad, coherencia y componentes completos; sin códigos internos, booleanos crudos "
    "ni "
    "fechas técnicas.";

std::string pedido_con(std::size_t largo_contenido) {
  return reportes::armar_pedido("Ventas", std::string(largo_contenido, 'x'), "2024-05-01", "2024-05-07",
                                "America/Costa_Rica");
}

// A table of a header, its separator and one row per label/value pair.
std::string tabla(const std::string& encabezado, const std::vector<std::pair<std::string, std::string>>& filas) {
  std::string t = encabezado + "\n|---|---|\n";
  for (const auto& [etiqueta, valor] : filas) t += "| " + etiqueta + " | " + valor + " |\n";
  return t;
}

const reportes::Fecha MAYO_1{2024, 5, 1};
const reportes::Fecha MAYO_7{2024, 5, 7};

}  // namespace

TEST(PedidoDeReporte, ThePeriodIsOneDayOrBothEndsInclusive) {
  EXPECT_TRUE(reportes::armar_pedido("Ventas", "Totales", "2024-05-07", "2024-05-07", "UTC")
                  .starts_with("Este es un reporte automático programado que el dueño configuró con el nombre "
                               "«Ventas». Generalo cubriendo el día 2024-05-07 (los datos llegan hasta el momento en "
                               "que se genera este reporte).\n\nLo que el dueño pidió que el reporte contenga:\n"
                               "Totales\n\nIndicaciones de forma: respondé SOLO con el reporte"));
  const std::string pedido = pedido_con(5);
  EXPECT_NE(pedido.find("Generalo cubriendo del 2024-05-01 al 2024-05-07, ambos inclusive (los datos"),
            std::string::npos);
  EXPECT_TRUE(pedido.ends_with("inventar.\n\n" + FRASE_ZONA + " " + FRASE_PENDIENTES + " " + FRASE_ATIPICAS + " " +
                               FRASE_FECHAS));
}

// The head grows with the contents; each sentence joins only while the request stays within 2,000 characters, and
// one that does not fit leaves room for a shorter one after it.
TEST(PedidoDeReporte, SentencesThatDoNotFitAreLeftOutAndTheNextOnesStillTried) {
  const std::size_t cabeza = utf8::caracteres(pedido_con(2000)) - 2000;
  const auto largo = [](const std::string& s) { return utf8::caracteres(s); };
  const struct {
    std::size_t espacio;  // characters left after the head
    std::string cola;     // what follows the head
  } casos[] = {
      {1 + largo(FRASE_PENDIENTES), ""},
      {2 + largo(FRASE_PENDIENTES), "\n\n" + FRASE_PENDIENTES},
      {2 + largo(FRASE_ZONA), "\n\n" + FRASE_ZONA},
      {2 + largo(FRASE_ZONA) + 1 + largo(FRASE_PENDIENTES), "\n\n" + FRASE_ZONA + " " + FRASE_PENDIENTES},
      {2 + largo(FRASE_ZONA) + 1 + largo(FRASE_PENDIENTES) + 1 + largo(FRASE_FECHAS),
       "\n\n" + FRASE_ZONA + " " + FRASE_PENDIENTES + " " + FRASE_FECHAS},
  };
  for (const auto& c : casos) {
    const std::string pedido = pedido_con(2000 - cabeza - c.espacio);
    const std::size_t fin_cabeza = pedido.find("en vez de inventar.") + std::string_view("en vez de inventar.").size();
    EXPECT_EQ(pedido.substr(fin_cabeza), c.cola) << c.espacio;
    EXPECT_LE(largo(pedido), 2000U);
  }
  // The head alone past the limit is sent whole: the analyst refuses it, the request is never cut here.
  EXPECT_EQ(largo(pedido_con(2500)), cabeza + 2500);
}

TEST(NumeroDeCelda, ReadsGroupingDecimalMarksCurrenciesAndPercents) {
  const struct {
    std::string celda;
    std::optional<double> valor;
  } casos[] = {
      {"$1,250", 1250},
      {"1.250", 1250},
      {"1 250", 1250},
      {"₡1.250,50", 1250.5},
      {"12%", 12},
      {" 12 %% ", 12},
      {"1,5", 1.5},
      {"0,500", 0.5},
      {"1.234.567", 1234567},
      {"1,2,3.4", 123.4},
      {"1'250.5", 1250.5},
      {"1’250", 1250},
      {"1 250,000", 1250},  // an explicit grouping makes the lone comma a decimal mark
      {"1234,567", 1234.567},
      {"CRC 1.250", 1250},
      {"1.250 USD", 1250},
      {"1.2.3,4,5", std::nullopt},
      {"USDX 5", std::nullopt},
      {"-5", std::nullopt},
      {"5a", std::nullopt},
      {"abc", std::nullopt},
      {"%", std::nullopt},
      {"", std::nullopt},
      {"1.5e3", std::nullopt},
  };
  for (const auto& c : casos) {
    const auto valor = reportes::numero_de_celda({"etiqueta", c.celda}, 1);
    ASSERT_EQ(valor.has_value(), c.valor.has_value()) << c.celda;
    if (valor) {
      EXPECT_DOUBLE_EQ(*valor, *c.valor) << c.celda;
    }
  }
  EXPECT_EQ(reportes::numero_de_celda({"etiqueta"}, 1), std::nullopt);
}

// One table per case, checked through the whole composition: what follows the table is exactly its notices.
TEST(AvisosDeReporte, DatedSeriesGetTheirNoticesInTheHeadersLanguage) {
  const struct {
    std::string encabezado;
    std::vector<std::pair<std::string, std::string>> filas;
    std::string despues;  // lines after the table
    std::vector<std::string> avisos;
  } casos[] = {
      {"| Mes | Ventas |",
       {{"enero", "10"}, {"febrero", "0"}, {"marzo", "0"}, {"abril", "5"}},
       "",
       {"Aviso de variación atípica: la serie de Ventas permanece en cero desde febrero; posible problema de "
        "captura. Comprobar contra la fuente antes de tratarlo como dato real."}},
      {"| Mes | Ventas |", {{"enero", "10"}, {"febrero", "0"}, {"marzo", "5"}}, "", {}},
      {"| Mes | Ventas |",
       {{"enero", "100"}, {"febrero", "250"}, {"marzo", "260"}},
       "",
       {"Aviso de variación atípica: la serie de Ventas cambió de 100 a 250 en febrero. Revisar la fuente antes de "
        "concluir por qué."}},
      {"| Mes | Ventas |", {{"enero", "100"}, {"febrero", "41"}, {"marzo", "41"}}, "", {}},
      {"| Mes | Ventas |",
       {{"enero", "$100"}, {"febrero", "$40"}, {"marzo", "$40"}},
       "",
       {"Aviso de variación atípica: la serie de Ventas cambió de $100 a $40 en febrero. Revisar la fuente antes de "
        "concluir por qué."}},
      {"| Día | Pedidos |",
       {{"lunes", "1"}, {"martes", "5"}, {"miércoles", "2"}},
       "",
       {"Aviso de variación atípica: la serie de Pedidos registra un pico aislado en martes (5). Revisar la fuente "
        "antes de concluir por qué."}},
      {"| Día | Pedidos |", {{"lunes", "2"}, {"martes", "5"}, {"miércoles", "2"}}, "", {}},
      {"| Día | Pedidos |", {{"lunes", "1"}, {"martes", "5"}}, "", {}},
      {"| Producto | Ventas |", {{"pan", "100"}, {"café", "250"}, {"té", "260"}}, "", {}},
      {"| Month | Sales |",
       {{"Jan", "100"}, {"Feb", "300"}, {"Mar", "300"}},
       "",
       {"Unusual variation: Sales changed from 100 to 300 in Feb. Check the source before drawing conclusions."}},
      {"| Dia | Mensagens |",
       {{"seg", "1"}, {"ter", "9"}, {"qua", "1"}},
       "",
       {"Variação atípica: Mensagens tem um pico isolado às ter (9). Confira a fonte antes de concluir o motivo."}},
      {"| Heure | Messages |",
       {{"9h", "1"}, {"10h", "9"}, {"11h", "1"}},
       "",
       {"Variation atypique : Messages présente un pic isolé à 10h (9). Vérifier la source avant de conclure."}},
      {"| Mese | Vendite |",
       {{"gen", "5"}, {"feb", "0"}, {"mar", "0"}},
       "",
       {"Variazione atipica: Vendite resta a zero da feb; possibile problema di acquisizione. Verificare la fonte "
        "prima di considerarlo un dato reale."}},
      {"| Tag | Umsatz |",
       {{"Mo", "1"}, {"Di", "9"}, {"Mi", "1"}},
       "",
       {"Auffällige Änderung: Umsatz hat bei Di einen isolierten Höchstwert (9). Quelle prüfen, bevor ein Grund "
        "genannt wird."}},
      // Two value columns, one with too few readable points; a later peak in the same column is found too.
      {"| Hora | Chats | Nota |\n|---|---|---|",
       {{"8", "1 | n/d"}, {"9", "7 | n/d"}, {"10", "1 | 3"}, {"11", "8 | 4"}, {"12", "2 | 5"}},
       "",
       {"Aviso de variación atípica: la serie de Chats registra un pico aislado en 9 (7). Revisar la fuente antes de "
        "concluir por qué.",
        "Aviso de variación atípica: la serie de Chats registra un pico aislado en 11 (8). Revisar la fuente antes de "
        "concluir por qué."}},
      // The analyst already spoke of it within the three lines that follow.
      {"| Día | Pedidos |",
       {{"lunes", "1"}, {"martes", "5"}, {"miércoles", "2"}},
       "uno\ndos\nEl martes fue ATÍPICO.",
       {}},
      {"| Día | Pedidos |",
       {{"lunes", "1"}, {"martes", "5"}, {"miércoles", "2"}},
       "uno\ndos\ntres\nAtípico.",
       {"Aviso de variación atípica: la serie de Pedidos registra un pico aislado en martes (5). Revisar la fuente "
        "antes de concluir por qué."}},
  };
  for (const auto& c : casos) {
    std::string t = tabla(c.encabezado, c.filas);
    if (c.encabezado.find('\n') != std::string::npos) t.replace(t.find("|---|---|\n"), 10, "");
    const auto r = reportes::componer("Resumen.\n" + t + c.despues, "markdown", "UTC", MAYO_1, MAYO_7);
    std::string esperado = "Resumen.\n" + t;
    for (const auto& a : c.avisos) esperado += a + "\n";
    esperado += c.despues;
    EXPECT_EQ(r.texto, std::string(utf8::sin_blancos_al_final(esperado))) << c.encabezado;
    std::size_t extra = 0;
    for (const auto& a : c.avisos) extra += utf8::caracteres(a) + 1;
    EXPECT_EQ(r.extra_whatsapp, extra) << c.encabezado;
  }
}

TEST(ComposicionDeReporte, AnswersAreCorrectedLineByLineAndTrimmed) {
  // An html answer becomes plain text before anything is corrected; markdown with the same tags stays as written.
  EXPECT_EQ(reportes::componer("<h1>Ventas</h1><p>Activo: true</p>", "html", "UTC", MAYO_1, MAYO_7).texto,
            "Ventas\nActivo: ✓");
  EXPECT_EQ(reportes::componer("<p>Hola</p>", "markdown", "UTC", MAYO_1, MAYO_7).texto, "<p>Hola</p>");

  // Line ends in CRLF, trailing blank lines and spaces gone; a UTC instant moved to the report's zone.
  const auto r = reportes::componer("Cierre: 2024-05-02T03:00:00Z\r\nFin.  \r\n\r\n \n", "markdown",
                                    "America/Costa_Rica", MAYO_1, MAYO_7);
  EXPECT_EQ(r.texto, "Cierre: 2024-05-01 21:00\nFin.");
  EXPECT_EQ(r.extra_whatsapp, 0U);

  // An unknown zone still corrects what needs no zone.
  EXPECT_EQ(reportes::componer("Activo: true", "markdown", "Marte/Olimpo", MAYO_1, MAYO_7).texto, "Activo: ✓");

  // A code column keeps its values as written, from the header down to the table's end only.
  EXPECT_EQ(reportes::componer("| Pedido | Pagado |\n|---|---|\n| true | true |\nValor: true", "markdown", "UTC",
                               MAYO_1, MAYO_7)
                .texto,
            "| Pedido | Pagado |\n|---|---|\n| true | ✓ |\nValor: ✓");

  // What a correction adds to the WhatsApp form counts; what it saves does not.
  const std::string linea = "Zona: America/Costa_Rica";
  const auto z = reportes::componer(linea + "\nActivo: true", "markdown", "UTC", MAYO_1, MAYO_7);
  const std::string corregida = z.texto.substr(0, z.texto.find('\n'));
  ASSERT_NE(corregida, linea);
  EXPECT_EQ(z.extra_whatsapp, utf8::caracteres(corregida) - utf8::caracteres(linea));
}

class ReporteConMotor : public prueba_asistentes::AgenteConMotorFalso {};

TEST_F(ReporteConMotor, ARunAsksOnceWithTheCutContentsAndCorrectsTheAnswer) {
  escenario({{"plan", nlohmann::json{{"consultas", nlohmann::json::array()}}},
             {"respuesta", "Te lo armé:\n```html\n<h1>Ventas</h1><p>Activo: true</p>\n```"}});
  reportes::Skill skill;
  skill.nombre = "Ventas";
  skill.contenido = std::string(1199, 'c') + "ñZZZ";
  skill.zona_iana = "America/Costa_Rica";
  const auto r = reportes::generar(store_.db(), "a1", skill, {2024, 5, 8}, MAYO_1, MAYO_7);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->texto, "Ventas\nActivo: ✓");
  const auto p = prompts();
  ASSERT_FALSE(p.empty());
  EXPECT_NE(p[0].find(std::string(1199, 'c') + "ñ\n\nIndicaciones de forma"), std::string::npos);
  EXPECT_EQ(p[0].find("ñZ"), std::string::npos);
  EXPECT_NE(p[0].find("del 2024-05-01 al 2024-05-07, ambos inclusive"), std::string::npos);
}

TEST_F(ReporteConMotor, TheAnalystsErrorComesBackUnchangedWithoutAnEngineRun) {
  reportes::Skill skill;
  skill.nombre = "Ventas";
  skill.contenido = "Totales";
  skill.zona_iana = "America/Costa_Rica";
  const auto otro = reportes::generar(store_.db(), "nadie", skill, {2024, 5, 8}, MAYO_1, MAYO_7);
  ASSERT_FALSE(otro);
  skill.nombre = std::string(2000, 'n');
  const auto largo = reportes::generar(store_.db(), "a1", skill, {2024, 5, 8}, MAYO_1, MAYO_7);
  ASSERT_FALSE(largo);
  EXPECT_EQ(largo.error(), "TL_ORVIA_PREGUNTA_LARGA");
  EXPECT_TRUE(prompts().empty());
}
