import { describe, expect, it } from "vitest";

import { CODIGOS } from "../../i18n/idiomas";
import { CONTENIDOS, contenidoDe } from ".";
import { es } from "./es";
import type { ContenidoAyuda } from "./tipos";

// What must not differ between languages: ids, counts, the key names of each shortcut and which parts are present.
function forma(c: ContenidoAyuda) {
  return {
    lecciones: c.lecciones.map((l) => [l.id, l.pasos.length > 0, !!l.consejo, !!l.ejemplo]),
    problemas: c.problemas.map((p) => [p.id, p.pasos.length > 0]),
    preguntas: c.preguntas.map((p) => p.id),
    atajos: c.atajos.map((a) => a.teclas),
    limites: c.limites.length,
    glosario: c.glosario.length,
  };
}

describe("the help content", () => {
  it("has nine lessons, twelve problems and questions, fifteen shortcuts, five limits and sixteen terms", () => {
    expect([es.lecciones, es.problemas, es.preguntas, es.atajos, es.limites, es.glosario].map((x) => x.length)).toEqual(
      [9, 12, 12, 15, 5, 16],
    );
  });

  it.each(CODIGOS.filter((c) => c !== "es"))("has the same entries in %s as in Spanish", (codigo) => {
    expect(Object.hasOwn(CONTENIDOS, codigo)).toBe(true);
    expect(forma(contenidoDe(codigo))).toEqual(forma(es));
  });

  it.each(CODIGOS)("leaves no text blank in %s", (codigo) => {
    const vacios: string[] = [];
    const recorrer = (v: unknown, camino: string) => {
      if (typeof v === "string") {
        if (v.trim() === "") vacios.push(camino);
      } else if (v && typeof v === "object") {
        for (const [k, x] of Object.entries(v)) recorrer(x, `${camino}.${k}`);
      }
    };
    recorrer(contenidoDe(codigo), codigo);
    expect(vacios).toEqual([]);
  });

  it("reads Spanish for a language it does not have", () => {
    expect(contenidoDe("pt")).toBe(es);
    expect(contenidoDe("constructor")).toBe(es);
  });
});
