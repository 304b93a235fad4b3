import { describe, expect, it } from "vitest";

import { CLAVE_VISTA, guardarVista, VISTA_INICIAL, vistaGuardada } from "./vista";

function almacen(inicial: string | null = null) {
  const datos = new Map<string, string>();
  if (inicial !== null) datos.set(CLAVE_VISTA, inicial);
  return {
    datos,
    getItem: (k: string) => datos.get(k) ?? null,
    setItem: (k: string, v: string) => void datos.set(k, v),
  };
}

describe("the remembered map view", () => {
  it("is stored with its centre rounded to 3 decimals and read back", () => {
    const a = almacen();
    guardarVista(a, { centro: { lat: 9.93456, lng: -84.08049 }, zoom: 16 });
    expect(JSON.parse(a.datos.get(CLAVE_VISTA)!)).toEqual({ lat: 9.935, lng: -84.08, zoom: 16 });
    expect(vistaGuardada(a)).toEqual({ centro: { lat: 9.935, lng: -84.08 }, zoom: 16 });
  });

  it.each([
    ["nothing stored", null],
    ["text that is not JSON", "{lat"],
    ["a zoom of 20", '{"lat":1,"lng":2,"zoom":20}'],
    ["a zoom of 1", '{"lat":1,"lng":2,"zoom":1}'],
    ["a fractional zoom", '{"lat":1,"lng":2,"zoom":3.5}'],
    ["a latitude of 95", '{"lat":95,"lng":2,"zoom":5}'],
    ["coordinates as text", '{"lat":"1","lng":"2","zoom":5}'],
    ["an array", "[1,2,5]"],
  ])("is the initial view with %s", (_caso, guardado) => {
    expect(vistaGuardada(almacen(guardado))).toEqual(VISTA_INICIAL);
  });
});
