// Local times placed in their zones, and next firings, agree with Python's zoneinfo over the same system tzdata for
// every day of 2024 and 2025 (and of the year across 2038, and of 2100) at four times of day in 22 zones: both
// hemispheres, half-hour and 45-minute offsets, midnight changes and zones that dropped or brought back daylight
// saving time, negative daylight saving and changes at negative hours.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "src/asistentes/horario.h"
#include "tests/apoyo/apoyo.h"

namespace {

const char* const ZONAS_COMPARADAS[] = {
    "America/New_York",
    "America/Costa_Rica",
    "America/Santiago",
    "America/Sao_Paulo",
    "America/St_Johns",
    "America/Havana",
    "America/Mexico_City",
    "Europe/Madrid",
    "Europe/London",
    "Europe/Moscow",
    "Africa/Casablanca",
    "Africa/Cairo",
    "Asia/Kolkata",
    "Asia/Kathmandu",
    "Asia/Tehran",
    "Australia/Adelaide",
    "Australia/Lord_Howe",
    "Pacific/Chatham",
    "Pacific/Auckland",
    "Pacific/Apia",
    // Winter as the daylight saving period (a negative save), and a change at a negative local hour.
    "Europe/Dublin",
    "America/Nuuk",
};
const char* const HORAS_COMPARADAS[] = {"00:30", "01:30", "02:30", "12:00"};

// "I zone date HH:MM" asks for the instant of a local time (fold 0 reads a gap with the offset before it and a
// repeat as its earlier instant, as RFC 5545 does); "S zone HH:MM anchor" for the next daily firing after the anchor.
constexpr const char* ZONEINFO = R"(
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

def instante(zona, fecha, hora):
    y, m, d = map(int, fecha.split('-'))
    h, mi = map(int, hora.split(':'))
    return datetime(y, m, d, h, mi, tzinfo=ZoneInfo(zona)).astimezone(timezone.utc)

def texto(t):
    return t.strftime('%Y-%m-%dT%H:%M:%S.000Z')

salida = []
for linea in sys.stdin:
    partes = linea.split()
    if partes[0] == 'I':
        salida.append(texto(instante(partes[1], partes[2], partes[3])))
    else:
        ancla = datetime.fromisoformat(partes[3].replace('Z', '+00:00'))
        dia = ancla.astimezone(ZoneInfo(partes[1])).date()
        for k in range(401):
            t = instante(partes[1], (dia + timedelta(days=k)).isoformat(), partes[2])
            if t > ancla:
                salida.append(texto(t))
                break
        else:
            salida.append('-')
print('\n'.join(salida))
)";

TEST(HorarioZoneinfo, InstantsAndNextFiringsAgreeWithPythonZoneinfo) {
  std::string pedidos;
  std::vector<std::string> nuestros;
  for (const char* nombre : ZONAS_COMPARADAS) {
    const date::time_zone* zona = reportes::zona_de(nombre);
    ASSERT_NE(zona, nullptr) << nombre;
    for (auto dia = date::sys_days{date::year{2024} / 1 / 1}; dia < date::sys_days{date::year{2101} / 1 / 1};
         dia += date::days{1}) {
      // 2024 and 2025 whole; then the year across the tzdata files' last listed change (2037), where later years
      // are left to the rule at the file's end, and one far year.
      if (dia == date::sys_days{date::year{2026} / 1 / 1}) dia = date::sys_days{date::year{2037} / 6 / 1};
      if (dia == date::sys_days{date::year{2038} / 6 / 1}) dia = date::sys_days{date::year{2100} / 1 / 1};
      const date::year_month_day ymd{dia};
      const reportes::Fecha fecha{static_cast<std::int16_t>(static_cast<int>(ymd.year())),
                                  static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month())),
                                  static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day()))};
      char iso[16];
      std::snprintf(iso, sizeof iso, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                    static_cast<unsigned>(ymd.day()));
      for (const char* hora : HORAS_COMPARADAS) {
        const auto hm = reportes::parsear_hora(hora);
        const auto momento = reportes::instante(fecha, hm->hora, hm->minuto, *zona);
        ASSERT_TRUE(momento.has_value()) << momento.error();
        pedidos += std::string("I ") + nombre + " " + iso + " " + hora + "\n";
        nuestros.push_back(reportes::texto_de_instante(*momento));

        const std::string ancla = std::string(iso) + "T" + hora + ":00.000Z";
        const auto proxima = reportes::siguiente("FREQ=DAILY", hora, nombre, ancla);
        ASSERT_TRUE(proxima.has_value()) << proxima.error();
        pedidos += std::string("S ") + nombre + " " + hora + " " + ancla + "\n";
        nuestros.push_back(proxima->value_or("-"));
      }
    }
  }
  const prueba::Resultado python = prueba::correr({"python3", "-c", ZONEINFO}, {}, pedidos);
  ASSERT_EQ(python.codigo, 0) << python.errores;
  std::istringstream lineas(python.salida);
  std::istringstream preguntas(pedidos);
  std::string suya, pregunta;
  std::size_t n = 0, distintas = 0;
  while (std::getline(lineas, suya) && std::getline(preguntas, pregunta)) {
    ASSERT_LT(n, nuestros.size());
    if (suya != nuestros[n] && ++distintas <= 20) {
      ADD_FAILURE() << pregunta << ": zoneinfo " << suya << ", ours " << nuestros[n];
    }
    ++n;
  }
  EXPECT_EQ(n, nuestros.size());
  EXPECT_EQ(distintas, 0u);
}

}  // namespace
