import { describe, expect, it } from "vitest";

import { crearInformeIdioma, PAUSA_IDIOMA_MS } from "./informeIdioma";

/** A core that fails the first `fallos` calls of each language, and a clock whose pauses the test releases. */
function banco(fallos: Record<string, number>) {
  const llamadas: string[] = [];
  const pausas: { ms: number; soltar: () => void }[] = [];
  const invocar = async (comando: string, args?: { readonly [k: string]: unknown }) => {
    const idioma = String(args?.idioma);
    llamadas.push(comando + ":" + idioma);
    if ((fallos[idioma] ?? 0) > 0) {
      fallos[idioma] = (fallos[idioma] ?? 0) - 1;
      throw "no such table: dulvo_enlace_crm";
    }
    return null;
  };
  const esperar = (ms: number) => new Promise<void>((soltar) => pausas.push({ ms, soltar }));
  const soltarTodo = async () => {
    for (let i = 0; i < 50; i++) {
      await new Promise((r) => setTimeout(r, 0));
      pausas.shift()?.soltar();
    }
  };
  return { llamadas, pausas, informar: crearInformeIdioma(invocar, esperar), soltarTodo };
}

describe("language report to the core", () => {
  it.each([
    { caso: "answered at once", fallos: 0, llamadas: 1 },
    { caso: "answered on the third try", fallos: 2, llamadas: 3 },
    { caso: "never answered: twelve retries, then dropped", fallos: 99, llamadas: 13 },
  ])("$caso", async ({ fallos, llamadas }) => {
    const b = banco({ fr: fallos });
    const hecho = b.informar("fr");
    await b.soltarTodo();
    await hecho;
    expect(b.llamadas).toEqual(Array(llamadas).fill("dulvo_idioma_ui:fr"));
  });

  it("waits 5,000 ms between tries", async () => {
    const b = banco({ fr: 1 });
    const hecho = b.informar("fr");
    await new Promise((r) => setTimeout(r, 0));
    expect(b.pausas.map((p) => p.ms)).toEqual([PAUSA_IDIOMA_MS]);
    b.pausas[0]?.soltar();
    await hecho;
    expect(b.llamadas).toHaveLength(2);
  });

  it("a newer language ends the retries of the older one", async () => {
    const b = banco({ fr: 99, it: 1 });
    const viejo = b.informar("fr");
    await new Promise((r) => setTimeout(r, 0));
    expect(b.llamadas).toEqual(["dulvo_idioma_ui:fr"]);
    const nuevo = b.informar("it");
    await b.soltarTodo();
    await Promise.all([viejo, nuevo]);
    expect(b.llamadas).toEqual(["dulvo_idioma_ui:fr", "dulvo_idioma_ui:it", "dulvo_idioma_ui:it"]);
  });
});
