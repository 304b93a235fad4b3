import { describe, expect, it } from "vitest";

import { leerOrden, mover, SECCIONES } from "./ordenFicha";

describe("the card's section order", () => {
  it.each([
    { caso: "nothing stored", texto: null, esperado: [...SECCIONES] },
    { caso: "unreadable", texto: "{no", esperado: [...SECCIONES] },
    { caso: "not a list", texto: '{"a":1}', esperado: [...SECCIONES] },
    {
      caso: "an unknown key, a repeat and a missing one",
      texto: '["cierre","nada","contacto","cierre","observaciones","seguimiento","personalidad","intereses"]',
      esperado: ["cierre", "contacto", "observaciones", "seguimiento", "personalidad", "intereses", "urgencia"],
    },
  ])("reads $caso", ({ texto, esperado }) => {
    expect(leerOrden(texto)).toEqual(esperado);
  });

  it("moves a section to the place of another, both ways", () => {
    expect(mover(SECCIONES, "observaciones", "contacto")[0]).toBe("observaciones");
    expect(mover(SECCIONES, "contacto", "urgencia")).toEqual([
      "intereses",
      "urgencia",
      "contacto",
      "cierre",
      "personalidad",
      "seguimiento",
      "observaciones",
    ]);
  });
});
