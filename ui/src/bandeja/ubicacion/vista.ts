// The map view the location dialog remembers between openings.

import { puntoValido } from "../../datos/ubicacion";
import type { Punto } from "./coordenadas";

export interface VistaMapa {
  readonly centro: Punto;
  readonly zoom: number;
}

export const CLAVE_VISTA = "dulvo.ubicacion.vista";
export const VISTA_INICIAL: VistaMapa = { centro: { lat: 15, lng: -40 }, zoom: 2 };

const zoomValido = (z: unknown): z is number => typeof z === "number" && Number.isInteger(z) && z >= 2 && z <= 19;
const tres = (n: number) => Math.round(n * 1000) / 1000;

/** The remembered view, or the initial one when nothing usable is stored. */
export function vistaGuardada(almacen: Pick<Storage, "getItem">): VistaMapa {
  try {
    const v = JSON.parse(almacen.getItem(CLAVE_VISTA) ?? "null") as Record<string, unknown> | null;
    if (v && typeof v === "object" && puntoValido({ lat: v["lat"], lng: v["lng"] }) && zoomValido(v["zoom"])) {
      return { centro: { lat: v["lat"] as number, lng: v["lng"] as number }, zoom: v["zoom"] };
    }
  } catch {
    // unreadable storage or text: the initial view
  }
  return VISTA_INICIAL;
}

export function guardarVista(almacen: Pick<Storage, "setItem">, v: VistaMapa): void {
  try {
    almacen.setItem(CLAVE_VISTA, JSON.stringify({ lat: tres(v.centro.lat), lng: tres(v.centro.lng), zoom: v.zoom }));
  } catch {
    // storage refused: the view is simply not remembered
  }
}
