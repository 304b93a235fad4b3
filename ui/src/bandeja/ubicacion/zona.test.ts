import { describe, expect, it } from "vitest";

import { ampliarZona, CODIGOS_PAIS } from "./zona";

describe("widening a zone query", () => {
  it("knows each of the 249 country codes once", () => {
    expect(new Set(CODIGOS_PAIS).size).toBe(249);
    expect(CODIGOS_PAIS.every((c) => /^[A-Z]{2}$/.test(c))).toBe(true);
  });

  it.each([
    {
      caso: "a city and a country in Spanish",
      q: "Múnich, Alemania",
      esperado: { q: "Múnich, Germany", alternativa: null },
    },
    { caso: "a country without its accents", q: "León, MEXICO", esperado: { q: "León, Mexico", alternativa: null } },
    { caso: "a country in French", q: "Lyon, allemagne ", esperado: { q: "Lyon, Germany", alternativa: null } },
    { caso: "a country in Chinese", q: "柏林, 德国", esperado: { q: "柏林, Germany", alternativa: null } },
    { caso: "a whole query in Spanish", q: "Alemania", esperado: { q: "Alemania", alternativa: "Germany" } },
    { caso: "the English name itself", q: " germany", esperado: { q: " germany", alternativa: null } },
    { caso: "no country at the end", q: "San José, Escazú", esperado: { q: "San José, Escazú", alternativa: null } },
    { caso: "a city alone", q: "Cartago", esperado: { q: "Cartago", alternativa: null } },
  ])("handles $caso", ({ q, esperado }) => {
    expect(ampliarZona(q, "es")).toEqual(esperado);
  });

  it("also reads the interface language", () => {
    expect(ampliarZona("Berlin, Deutschland", "de")).toEqual({ q: "Berlin, Germany", alternativa: null });
    expect(ampliarZona("Berlin, Deutschland", "es")).toEqual({ q: "Berlin, Deutschland", alternativa: null });
  });
});
