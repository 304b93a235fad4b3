import { describe, expect, it } from "vitest";

import { aPixel, dePixel, moverVista, pixelEnCaja, puntoEnCaja, teselasVisibles } from "./mapa";

describe("the map's geometry", () => {
  it.each([
    [{ lat: 9.93, lng: -84.08 }, 16],
    [{ lat: -33.868819, lng: 151.209295 }, 19],
    [{ lat: 0, lng: 0 }, 2],
  ])("reads back the point %o from its pixel at zoom %i", (p, zoom) => {
    const px = aPixel(p, zoom);
    expect(dePixel(px.x, px.y, zoom)).toEqual(p);
  });

  it("keeps a point beyond the poles on the map's edge", () => {
    expect(aPixel({ lat: 89.9, lng: 0 }, 3).y).toBeCloseTo(0, 6);
    expect(dePixel(0, -500, 3).lat).toBeCloseTo(85.051129, 5);
  });

  it("skips rows outside the world and wraps columns around it", () => {
    // At zoom 2 the world is 4 × 4 tiles of 1024 px; a 1200 px box around lng 170 crosses the date line.
    const teselas = teselasVisibles({ centro: { lat: 80, lng: 170 }, zoom: 2 }, 1200, 260);
    const rutas = teselas.map((t) => t.ruta);
    expect(rutas.every((r) => /^2\/[0-3]\/[0-3]\.png$/.test(r))).toBe(true);
    expect(rutas).toContain("2/0/0.png");
    expect(rutas).toContain("2/3/0.png");
    expect(teselas.every((t) => t.arriba >= -256)).toBe(true);
  });

  it("puts the pixel under a press back on the same point after a drag of the view", () => {
    const vista = { centro: { lat: 9.9, lng: -84.1 }, zoom: 12 };
    const p = puntoEnCaja(vista, 480, 260, 300, 100);
    const movida = moverVista(vista, 20, -10);
    const en = pixelEnCaja(movida, 480, 260, p);
    expect(en.x).toBeCloseTo(320, 0);
    expect(en.y).toBeCloseTo(90, 0);
  });
});
