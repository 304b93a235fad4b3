import { describe, expect, it } from "vitest";

import { faltaAlgo, pedidoDeAyuda, type Ayuda } from "./ayuda";

// Each key comes back with its values, so the test sees which line was built from what.
const t = (clave: string, valores?: Record<string, string>) =>
  valores ? `${clave}(${Object.values(valores).join("|")})` : clave;

const BASE: Ayuda = { respuesta: "Hola, abrimos a las 9.", motivos: [], porque: "", esperada: "" };

describe("help request for a test reply", () => {
  it.each<{ caso: string; ayuda: Partial<Ayuda>; lineas: string[] }>([
    {
      caso: "reasons in the fixed order whatever the ticking order, blank fields left out",
      ayuda: { motivos: ["tonoInadecuado", "muyLarga"], porque: "   " },
      lineas: [
        "inbox.ayudaRespuesta.pedido.motivos(inbox.ayudaRespuesta.motivos.muyLarga, inbox.ayudaRespuesta.motivos.tonoInadecuado)",
      ],
    },
    {
      caso: "explanation and expected reply trimmed, no reasons line without reasons",
      ayuda: { porque: "  Era domingo \n", esperada: " Cerrado hoy. " },
      lineas: ["inbox.ayudaRespuesta.pedido.porque(Era domingo)", "inbox.ayudaRespuesta.pedido.esperada(Cerrado hoy.)"],
    },
  ])("$caso", ({ ayuda, lineas }) => {
    expect(pedidoDeAyuda({ ...BASE, ...ayuda }, t).split("\n")).toEqual([
      "inbox.ayudaRespuesta.pedido.intro",
      "«Hola, abrimos a las 9.»",
      ...lineas,
    ]);
  });

  it.each<{ ayuda: Partial<Ayuda>; falta: boolean }>([
    { ayuda: {}, falta: true },
    { ayuda: { porque: " \n ", esperada: "\t" }, falta: true },
    { ayuda: { motivos: ["noRespondio"] }, falta: false },
    { ayuda: { esperada: "x" }, falta: false },
  ])("asks for something first: $ayuda → $falta", ({ ayuda, falta }) => {
    expect(faltaAlgo({ ...BASE, ...ayuda })).toBe(falta);
  });
});
