import { describe, expect, it } from "vitest";

import { elegirOrigenes, type Origenes } from "./origenes";

const FABRICA: Origenes = {
  hospedado: "https://base.example",
  api: "https://api.example",
  bandeja: "https://bandeja.example",
};
const FALSA = { hospedado: "https://127.0.0.1:1", api: "https://127.0.0.1:2", bandeja: "https://127.0.0.1:3" };

describe("elegirOrigenes", () => {
  it.each<[string, unknown, Origenes]>([
    ["no window global: the build's", undefined, FABRICA],
    ["null: the build's", null, FABRICA],
    ["all three named: the window's", FALSA, FALSA],
    ["one missing: the build's, never a mix", { hospedado: FALSA.hospedado, api: FALSA.api }, FABRICA],
    ["one not a string: the build's", { ...FALSA, bandeja: 3 }, FABRICA],
    ["not an object: the build's", "https://127.0.0.1:1", FABRICA],
  ])("%s", (_, deLaVentana, esperado) => {
    expect(elegirOrigenes(deLaVentana, FABRICA)).toEqual(esperado);
  });

  it("keeps only the three origins of what the window gives", () => {
    expect(elegirOrigenes({ ...FALSA, otra: "x" }, FABRICA)).toEqual(FALSA);
  });
});
