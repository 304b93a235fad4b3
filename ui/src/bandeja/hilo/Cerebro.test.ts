import { describe, expect, it } from "vitest";

import es from "../../i18n/diccionarios/es.json";
import type { Cerebro } from "../../datos/mensajesModelo";
import { lineasCerebro } from "./Cerebro";

function t(clave: string, valores: Record<string, unknown> = {}): string {
  let n: unknown = es;
  for (const p of clave.split(".")) n = (n as Record<string, unknown> | undefined)?.[p];
  if (typeof n !== "string") return `[${clave}]`;
  return n.replace(/\{\{(\w+)\}\}/g, (_, k: string) => String((valores[k] as string | number | undefined) ?? ""));
}

const base: Cerebro = {
  fuentes: [],
  leidos: [],
  parciales: [],
  recortado: false,
  condiciones: "",
  cj_entraron: null,
  cj_total: 0,
  traspaso: null,
};

describe("the reasoning panel's lines", () => {
  it.each([
    ["nothing to say", {}, []],
    [
      "documents read, in part, the journey at 0 and a cut",
      { leidos: ["Precios", "FAQ"], parciales: ["Manual"], cj_entraron: 0, cj_total: 900, recortado: true },
      [
        "Leyó enteros: Precios, FAQ.",
        "Documento leído en parte: Manual.",
        "Customer Journey leído en parte: entraron 0 de 900 caracteres.",
        "Se le quitó una parte porque no estaba en tu material.",
      ],
    ],
    [
      "rules checked without a match",
      { condiciones: "sin_coincidencia" },
      ["Revisó tus reglas para pasar la conversación a una persona y ninguna aplicaba."],
    ],
    ["rules applied say nothing", { condiciones: "aplicada" }, []],
    [
      "a hand-over by a rule about a complaint hides the rules' outcome",
      { condiciones: "fallo", traspaso: { origen: "condiciones", motivo: "no se muestra", condicion: "queja" } },
      ["Pasó la conversación a una persona porque se cumplió una de tus reglas de traspaso. Era una queja."],
    ],
    [
      "a manual hand-over",
      { traspaso: { origen: "manual", motivo: "", condicion: "rara" } },
      ["Pasó la conversación a una persona porque así lo pidió el agente."],
    ],
  ] as [string, Partial<Cerebro>, string[]][])("%s", (_caso, cambios, lineas) => {
    expect(lineasCerebro({ ...base, ...cambios }, t)).toEqual(lineas);
  });
});
