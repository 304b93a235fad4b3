import { describe, expect, it } from "vitest";

import { medidaDibujo, prepararIcono, TOPE_ICONO_BYTES, type Lienzo } from "./imagen";

// A canvas stand-in: the PNG's size depends on the drawn area, so the size steps can be shown without a browser.
function lienzo(ancho: number, alto: number, bytesPorPixel: number, dibujos: string[]): Lienzo {
  return {
    decodificar: () => Promise.resolve({ ancho, alto, fuente: {} as CanvasImageSource, soltar: () => undefined }),
    dibujar: (_i, a, h) => {
      dibujos.push(`${a}x${h}`);
      return Promise.resolve(new Blob([new Uint8Array(Math.ceil(a * h * bytesPorPixel))], { type: "image/png" }));
    },
  };
}
const png = (bytes = 10) => new Blob([new Uint8Array(bytes)], { type: "image/png" });

describe("preparing an icon", () => {
  it.each([
    { ancho: 4000, alto: 1000, objetivo: 256, vectorial: false, medida: { ancho: 256, alto: 64 } },
    { ancho: 1000, alto: 4000, objetivo: 192, vectorial: false, medida: { ancho: 48, alto: 192 } },
    { ancho: 100, alto: 50, objetivo: 256, vectorial: false, medida: { ancho: 100, alto: 50 } },
    { ancho: 100, alto: 50, objetivo: 256, vectorial: true, medida: { ancho: 256, alto: 128 } },
    { ancho: 5000, alto: 1, objetivo: 96, vectorial: false, medida: { ancho: 96, alto: 1 } },
  ])("draws $ancho x $alto at $objetivo px as $medida", ({ ancho, alto, objetivo, vectorial, medida }) => {
    expect(medidaDibujo(ancho, alto, objetivo, vectorial)).toEqual(medida);
  });

  it("sends the first size whose PNG fits, as Base64", async () => {
    const dibujos: string[] = [];
    // 256 x 64 at 70 bytes a pixel is over 1 MiB; 192 x 48 is not.
    const r = await prepararIcono(png(), lienzo(4000, 1000, 70, dibujos));
    expect(dibujos).toEqual(["256x64", "192x48"]);
    expect(r.ok).toBe(true);
    if (r.ok) expect(atob(r.pngBase64).length).toBe(192 * 48 * 70);
    expect(256 * 64 * 70).toBeGreaterThan(TOPE_ICONO_BYTES);
  });

  it.each([
    { caso: "an empty file", archivo: png(0), l: lienzo(10, 10, 1, []), razon: "vacia" },
    {
      caso: "a text file",
      archivo: new Blob(["hola"], { type: "text/plain" }),
      l: lienzo(10, 10, 1, []),
      razon: "tipo",
    },
    { caso: "a picture too big at every size", archivo: png(), l: lienzo(4000, 4000, 200, []), razon: "grande" },
    {
      caso: "a picture that does not decode",
      archivo: png(),
      l: { ...lienzo(1, 1, 1, []), decodificar: () => Promise.reject(new Error("x")) },
      razon: "ilegible",
    },
    { caso: "a picture without size", archivo: png(), l: lienzo(0, 0, 1, []), razon: "ilegible" },
    {
      caso: "a picture that cannot be drawn",
      archivo: png(),
      l: { ...lienzo(10, 10, 1, []), dibujar: () => Promise.reject(new Error("x")) },
      razon: "ilegible",
    },
  ])("refuses $caso as $razon", async ({ archivo, l, razon }) => {
    expect(await prepararIcono(archivo, l)).toEqual({ ok: false, razon });
  });
});
