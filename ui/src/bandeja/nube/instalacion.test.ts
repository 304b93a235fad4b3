import { describe, expect, it } from "vitest";

import { buscarInstalacion } from "./instalacion";

const nunca = new Promise<void>(() => undefined);

describe("institution lookup", () => {
  it.each([
    ["a stored institution", () => "inst-1", { tipo: "con", institucion: "inst-1" }],
    ["none stored", () => null, { tipo: "sin" }],
    ["an empty id", () => Promise.resolve(""), { tipo: "sin" }],
  ])("%s", async (_, leer, esperado) => {
    expect(await buscarInstalacion(leer, nunca)).toEqual(esperado);
  });

  it("a read that never answers ends in the time error once the limit passes", async () => {
    let vencer!: () => void;
    const vencido = new Promise<void>((r) => (vencer = r));
    const resultado = buscarInstalacion(() => new Promise<string>(() => undefined), vencido);
    vencer();
    expect(await resultado).toEqual({ tipo: "error", detalle: "tiempo" });
  });

  it("a failing read is a read error and its cause goes to the log, not to the screen", async () => {
    const fallos: unknown[] = [];
    const r = await buscarInstalacion(
      () => {
        throw new Error("SQLITE_CORRUPT /home/ana/.local/x");
      },
      nunca,
      (e) => fallos.push(e),
    );
    expect(r).toEqual({ tipo: "error", detalle: "lectura" });
    expect(String(fallos[0])).toContain("SQLITE_CORRUPT");
  });
});
