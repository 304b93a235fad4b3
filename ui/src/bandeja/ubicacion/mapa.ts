// The slippy map's geometry: Web Mercator with 256-pixel tiles, the tiles that cover a box around the view's centre,
// and the point under a pixel of that box.

import { redondearSeis } from "../../datos/ubicacion";
import type { Punto } from "./coordenadas";
import type { VistaMapa } from "./vista";

export const LADO_TESELA = 256;
export const ZOOM_MINIMO = 2;
export const ZOOM_MAXIMO = 19;
export const LAT_MAXIMA = 85.05112878;
/** Horizontal plus vertical travel before a press becomes a drag instead of a mark. */
export const UMBRAL_ARRASTRE = 4;

const ladoMundo = (zoom: number) => LADO_TESELA * 2 ** zoom;

export const zoomEnRango = (z: number) => Math.min(ZOOM_MAXIMO, Math.max(ZOOM_MINIMO, Math.round(z)));

/** The point's position in world pixels at the zoom. */
export function aPixel(p: Punto, zoom: number): { x: number; y: number } {
  const lado = ladoMundo(zoom);
  const lat = (Math.max(-LAT_MAXIMA, Math.min(LAT_MAXIMA, p.lat)) * Math.PI) / 180;
  return {
    x: ((p.lng + 180) / 360) * lado,
    y: ((1 - Math.log(Math.tan(lat) + 1 / Math.cos(lat)) / Math.PI) / 2) * lado,
  };
}

/** The point at a world pixel; the longitude wraps around the world, the latitude stays on the map. */
export function dePixel(x: number, y: number, zoom: number): Punto {
  const lado = ladoMundo(zoom);
  const yy = Math.max(0, Math.min(lado, y));
  const n = Math.PI - (2 * Math.PI * yy) / lado;
  const vueltas = (((x / lado) % 1) + 1) % 1;
  return {
    lat: redondearSeis((180 / Math.PI) * Math.atan(Math.sinh(n))),
    lng: redondearSeis(vueltas * 360 - 180),
  };
}

/** The view moved by a drag of (dx, dy) pixels: the map follows the pointer. */
export function moverVista(v: VistaMapa, dx: number, dy: number): VistaMapa {
  const c = aPixel(v.centro, v.zoom);
  return { centro: dePixel(c.x - dx, c.y - dy, v.zoom), zoom: v.zoom };
}

export function conZoom(v: VistaMapa, zoom: number): VistaMapa {
  return { centro: v.centro, zoom: zoomEnRango(zoom) };
}

/** The point under the pixel (px, py) of a box of the given size centred on the view. */
export function puntoEnCaja(v: VistaMapa, ancho: number, alto: number, px: number, py: number): Punto {
  const c = aPixel(v.centro, v.zoom);
  return dePixel(c.x - ancho / 2 + px, c.y - alto / 2 + py, v.zoom);
}

/** Where a point falls in the box, in pixels from its top-left corner. */
export function pixelEnCaja(v: VistaMapa, ancho: number, alto: number, p: Punto): { x: number; y: number } {
  const c = aPixel(v.centro, v.zoom);
  const q = aPixel(p, v.zoom);
  const lado = ladoMundo(v.zoom);
  // The copy of the point nearest the centre, for a view that crosses the date line.
  let dx = q.x - c.x;
  if (dx > lado / 2) dx -= lado;
  if (dx < -lado / 2) dx += lado;
  return { x: ancho / 2 + dx, y: alto / 2 + q.y - c.y };
}

export interface Tesela {
  /** The tile's path at the tile service: "<zoom>/<x>/<y>.png". */
  readonly ruta: string;
  readonly izquierda: number;
  readonly arriba: number;
}

/** The tiles that cover the box: rows outside the world are skipped, columns wrap around it. */
export function teselasVisibles(v: VistaMapa, ancho: number, alto: number): Tesela[] {
  const c = aPixel(v.centro, v.zoom);
  const x0 = c.x - ancho / 2;
  const y0 = c.y - alto / 2;
  const cuantas = 2 ** v.zoom;
  const teselas: Tesela[] = [];
  for (let fila = Math.floor(y0 / LADO_TESELA); fila * LADO_TESELA < y0 + alto; fila++) {
    if (fila < 0 || fila >= cuantas) continue;
    for (let col = Math.floor(x0 / LADO_TESELA); col * LADO_TESELA < x0 + ancho; col++) {
      const x = ((col % cuantas) + cuantas) % cuantas;
      teselas.push({
        ruta: `${v.zoom}/${x}/${fila}.png`,
        izquierda: col * LADO_TESELA - x0,
        arriba: fila * LADO_TESELA - y0,
      });
    }
  }
  return teselas;
}

/** The public tile service the map draws from; the window's content-security policy allows it. */
export const TESELAS_MAPA = "https://tile.openstreetmap.org";
