import { describe, expect, it, vi } from "vitest";

import { difundirCambio, difundirIaGeneral, escucharIaGeneral, type CambioIaGeneral } from "./difusionIa";

describe("the AI switch broadcast", () => {
  it("tells every listener of a done change, even past one that throws, and nobody of a failed one", async () => {
    const oidos: CambioIaGeneral[] = [];
    const dejarRoto = escucharIaGeneral(() => {
      throw new Error("vista rota");
    });
    const dejar = escucharIaGeneral((c) => oidos.push(c));

    const hecho = { agenteId: "a1", agenteNombre: "Ventas", encendida: false };
    await expect(difundirCambio(Promise.resolve(hecho))).resolves.toBe(hecho);
    expect(oidos).toEqual([{ agenteId: "a1", encendida: false }]);

    await expect(difundirCambio(Promise.reject(new Error("base cerrada")))).rejects.toThrow("base cerrada");
    expect(oidos).toHaveLength(1);

    dejar();
    dejarRoto();
    difundirIaGeneral({ agenteId: "a1", encendida: true });
    expect(oidos).toHaveLength(1);
  });

  it("stops a function listening twice once per registration", () => {
    const oyente = vi.fn();
    const dejar1 = escucharIaGeneral(oyente);
    const dejar2 = escucharIaGeneral(oyente);
    difundirIaGeneral({ agenteId: "a1", encendida: true });
    expect(oyente).toHaveBeenCalledTimes(2);
    dejar1();
    difundirIaGeneral({ agenteId: "a1", encendida: true });
    expect(oyente).toHaveBeenCalledTimes(3);
    dejar2();
  });
});
