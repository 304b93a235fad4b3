// The guide's six steps, built from the activation progress: their states, the figure shown, and which step opens.

import type { Avance, EstadoPaso } from "../marco/avance";

export const CLAVES_PASO = ["instalacion", "cuenta", "canales", "documentos", "agente", "motor"] as const;
export type ClavePaso = (typeof CLAVES_PASO)[number];
export const TOTAL_PASOS = CLAVES_PASO.length;

export const CLAVE_PASO_ABIERTO = "tirsa-dulvo.activacion.paso";

export interface Paso {
  readonly clave: ClavePaso;
  readonly titulo: string;
  readonly estado: EstadoPaso;
  readonly detalle: string;
  readonly abrible: boolean;
}

const DETALLE: Record<EstadoPaso, string> = {
  hecho: "detalleHecho",
  pendiente: "detallePendiente",
  no_se_sabe: "detalleNoSeSabe",
};

export function construirPasos(avance: Avance): Paso[] {
  return CLAVES_PASO.map((clave) => {
    if (clave === "instalacion") {
      return {
        clave,
        titulo: "activacion.pasos.instalacion.titulo",
        estado: "hecho",
        detalle: "activacion.pasos.instalacion.detalle",
        abrible: false,
      };
    }
    const estado = avance[clave];
    return {
      clave,
      titulo: `activacion.pasos.${clave}.titulo`,
      estado,
      detalle: `activacion.pasos.${clave}.${DETALLE[estado]}`,
      abrible: true,
    };
  });
}

export function hechos(pasos: readonly Paso[]): number {
  return pasos.filter((p) => p.estado === "hecho").length;
}

export function porcentaje(pasos: readonly Paso[]): number {
  return Math.round((hechos(pasos) / TOTAL_PASOS) * 100);
}

export function terminado(pasos: readonly Paso[]): boolean {
  return pasos.every((p) => p.estado === "hecho");
}

/** Whether the progress holds anything known; the engine step does not count. */
export function algoSabido(avance: Avance): boolean {
  return (["cuenta", "canales", "documentos", "agente"] as const).some((c) => avance[c] !== "no_se_sabe");
}

export function esAbrible(clave: string | null): clave is ClavePaso {
  return clave !== null && clave !== "instalacion" && (CLAVES_PASO as readonly string[]).includes(clave);
}

/** The step opened the first time something is known: none when all is done, else the stored one, else the first missing. */
export function pasoInicial(pasos: readonly Paso[], guardado: string | null): ClavePaso | null {
  if (terminado(pasos)) return null;
  if (esAbrible(guardado)) return guardado;
  return pasos.find((p) => p.abrible && p.estado !== "hecho")?.clave ?? null;
}

/**
 * The first openable step after `abierto` that is not done, going round to the earlier ones after the last step;
 * from no open step, from the first step. The open step itself is never next: its progress may not be measured
 * again yet when the owner leaves it. None when nothing else is missing.
 */
export function pasoSiguiente(pasos: readonly Paso[], abierto: ClavePaso | null): ClavePaso | null {
  const desde = abierto === null ? 0 : pasos.findIndex((p) => p.clave === abierto) + 1;
  const enOrden = [...pasos.slice(desde), ...pasos.slice(0, desde)];
  return enOrden.find((p) => p.abrible && p.estado !== "hecho" && p.clave !== abierto)?.clave ?? null;
}
