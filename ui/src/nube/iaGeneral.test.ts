// The shared AI-general switch: what its listeners hear on reads and changes, failed ones included.
import { describe, expect, it } from "vitest";

import type { EstadoIa } from "../datos/conversacionesAcciones";
import { envolverIaGeneral, type ValorIaGeneral } from "./iaGeneral";

const estado = (encendida: boolean): EstadoIa => ({ agenteId: "a1", agenteNombre: "Ana", encendida });

describe("the AI-general switch", () => {
  it("tells every listener each value read or changed, null after a failed read, nothing after a failed change", async () => {
    let leido: EstadoIa | null = estado(true);
    let fallar = false;
    const p = envolverIaGeneral({
      leer: () => (fallar ? Promise.reject(new Error("base cerrada")) : Promise.resolve(leido)),
      cambiar: (on) => (fallar ? Promise.reject(new Error("base cerrada")) : Promise.resolve(estado(on))),
    });
    const oido: ValorIaGeneral[] = [];
    const otro: ValorIaGeneral[] = [];
    p.suscribir(() => {
      throw new Error("oyente roto");
    });
    p.suscribir((v) => oido.push(v));
    const dejar = p.suscribir((v) => otro.push(v));

    await p.leer();
    await p.cambiar(false);
    leido = null;
    await p.leer();
    fallar = true;
    await expect(p.leer()).rejects.toThrow("base cerrada");
    await expect(p.cambiar(true)).rejects.toThrow("base cerrada");
    dejar();
    fallar = false;
    await p.cambiar(true);
    expect(oido).toEqual([true, false, "sinAgente", null, true]);
    expect(otro).toEqual([true, false, "sinAgente", null]);
  });
});
