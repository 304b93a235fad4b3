import { describe, expect, it } from "vitest";

import type { Almacen } from "../theme/tema";
import { alternarCompletada, CLAVE_PROGRESO, leccionInicial, leerProgreso } from "./progreso";

function almacen(valor: string | null): Almacen & { datos: Map<string, string> } {
  const datos = new Map<string, string>(valor === null ? [] : [[CLAVE_PROGRESO, valor]]);
  return {
    datos,
    leer: (c) => datos.get(c) ?? null,
    escribir: (c, v) => void datos.set(c, v),
    quitar: (c) => void datos.delete(c),
  };
}

describe("the course progress", () => {
  it.each([
    { guardado: '["canales","ensenar"]', lee: ["canales", "ensenar"] },
    { guardado: null, lee: [] },
    { guardado: "no es JSON", lee: [] },
    { guardado: '{"canales":true}', lee: [] },
    { guardado: '["canales",3]', lee: [] },
    { guardado: '"canales"', lee: [] },
    { guardado: "null", lee: [] },
  ])("reads $guardado as $lee", ({ guardado, lee }) => {
    expect(leerProgreso(almacen(guardado))).toEqual(lee);
  });

  it("saves each toggle at once", () => {
    const a = almacen(null);
    const una = alternarCompletada(a, [], "canales");
    expect(JSON.parse(a.datos.get(CLAVE_PROGRESO)!)).toEqual(["canales"]);
    alternarCompletada(a, una, "canales");
    expect(JSON.parse(a.datos.get(CLAVE_PROGRESO)!)).toEqual([]);
  });

  it.each([
    { completadas: [], abre: 0 },
    { completadas: ["a", "b"], abre: 2 },
    { completadas: ["b"], abre: 0 },
    { completadas: ["a", "b", "c"], abre: 0 },
  ])("opens lesson $abre when $completadas are done", ({ completadas, abre }) => {
    expect(leccionInicial(["a", "b", "c"], completadas)).toBe(abre);
  });
});
