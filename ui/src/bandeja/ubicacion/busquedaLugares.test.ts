import { describe, expect, it } from "vitest";

import type { ResultadoPeticion } from "../../nube/sesion";
import { BusquedaNoDisponible, buscarLugares, lugarEn, type PedirBandeja } from "./busquedaLugares";

function nube(respuesta: ResultadoPeticion | Error) {
  const rutas: string[] = [];
  const pedir: PedirBandeja = async (_metodo, ruta) => {
    rutas.push(ruta);
    if (respuesta instanceof Error) throw respuesta;
    return respuesta;
  };
  const consulta = (i = 0) => Object.fromEntries(new URL("https://x" + rutas[i]).searchParams);
  return { pedir, rutas, consulta };
}

const cuerpo = (c: unknown): ResultadoPeticion => ({ respuesta: { estado: 200, texto: JSON.stringify(c), cuerpo: c } });
const lugar = (i: number, lat = 9.93, lng = -84.08) => ({ lat, lng, name: "Lugar " + i, address: "Calle " + i });

describe("searching places", () => {
  it("asks for a place near the reference, rounded to 3 decimals, in the interface language", async () => {
    const m = nube(cuerpo({ resultados: [lugar(1)] }));
    const r = await buscarLugares(m.pedir, {
      tipo: "lugar",
      q: "San José",
      lang: "en",
      referencia: { lat: 9.93456, lng: -84.08049 },
    });
    expect(r).toEqual([lugar(1)]);
    expect(m.rutas[0]!.startsWith("/chat/location/search?")).toBe(true);
    expect(m.consulta()).toEqual({ q: "San José", lang: "en", lat: "9.935", lng: "-84.08" });
  });

  it("asks for a zone with its alternative name and no reference, in Spanish when no language is set", async () => {
    const m = nube(cuerpo({ resultados: [] }));
    await buscarLugares(m.pedir, { tipo: "zona", q: "Alemania", lang: "", alternativa: "Germany" });
    expect(m.consulta()).toEqual({ q: "Alemania", lang: "es", tipo: "zona", alternativa: "Germany" });
  });

  it("takes only well-formed places with a possible point, at most five", async () => {
    const m = nube(
      cuerpo({
        resultados: [
          lugar(1),
          { ...lugar(2), lat: 91 },
          { ...lugar(3), name: null },
          { lat: 1, lng: 2, name: "sin dirección" },
          "texto",
          lugar(4),
          lugar(5),
          lugar(6),
          lugar(7),
          lugar(8),
        ],
      }),
    );
    const r = await buscarLugares(m.pedir, { tipo: "lugar", q: "tienda", lang: "es", referencia: null });
    expect(r.map((l) => l.name)).toEqual(["Lugar 1", "Lugar 4", "Lugar 5", "Lugar 6", "Lugar 7"]);
  });

  it.each([
    {
      caso: "a failure of the cloud",
      respuesta: { ok: false, clase: "sin_red", motivo: "x" } as const,
      clase: "sin_red",
    },
    { caso: "an answer without its array", respuesta: cuerpo({ resultados: { a: 1 } }), clase: "inesperado" },
    { caso: "an empty answer", respuesta: cuerpo(null), clase: "inesperado" },
  ])("fails as not available on $caso", async ({ respuesta, clase }) => {
    const m = nube(respuesta);
    const fallo = await buscarLugares(m.pedir, { tipo: "lugar", q: "tienda", lang: "es", referencia: null }).catch(
      (e: unknown) => e,
    );
    expect(fallo).toBeInstanceOf(BusquedaNoDisponible);
    expect((fallo as BusquedaNoDisponible).message).toBe(`la búsqueda de lugares no está disponible (${clase})`);
  });
});

describe("the place at a point", () => {
  it("is the answer's place", async () => {
    const m = nube(cuerpo({ resultado: lugar(1) }));
    expect(await lugarEn(m.pedir, { lat: 9.93, lng: -84.08 }, "es")).toEqual(lugar(1));
    expect(m.consulta()).toEqual({ lat: "9.93", lng: "-84.08", lang: "es" });
  });

  it.each([
    { caso: "a malformed place", respuesta: cuerpo({ resultado: { lat: 1 } }) },
    { caso: "a failure", respuesta: { ok: false, clase: "servidor", motivo: "x" } as const },
    { caso: "a thrown error", respuesta: new Error("caída") },
  ])("is nothing for $caso", async ({ respuesta }) => {
    expect(await lugarEn(nube(respuesta).pedir, { lat: 1, lng: 2 }, "es")).toBeNull();
  });

  it("is not asked for an impossible point", async () => {
    const m = nube(cuerpo({ resultado: lugar(1) }));
    expect(await lugarEn(m.pedir, { lat: 100, lng: 0 }, "es")).toBeNull();
    expect(m.rutas).toEqual([]);
  });
});
