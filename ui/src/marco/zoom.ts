// The text zoom: nine levels, the current one stored in the browser (absent means 1). A level becomes current only
// once the web view has taken it.

import type { Almacen } from "../theme/tema";

export const NIVELES_ZOOM: readonly number[] = [0.8, 0.9, 1, 1.1, 1.2, 1.35, 1.5, 1.75, 2];
export const CLAVE_ZOOM = "tirsa-dulvo-zoom";
export const COMANDO_ZOOM = "plugin:webview|set_webview_zoom";

/** The stored level when it is one of the nine, else 1. */
export function nivelGuardado(almacen: Almacen): number {
  const guardado = almacen.leer(CLAVE_ZOOM);
  const nivel = guardado === null ? NaN : Number(guardado);
  return NIVELES_ZOOM.includes(nivel) ? nivel : 1;
}

function indiceMasCercano(nivel: number): number {
  let mejor = 0;
  NIVELES_ZOOM.forEach((n, i) => {
    if (Math.abs(n - nivel) < Math.abs((NIVELES_ZOOM[mejor] ?? 1) - nivel)) mejor = i;
  });
  return mejor;
}

/** One step up or down from the level nearest to `nivel`, held within the first and last levels. */
export function nivelVecino(nivel: number, paso: 1 | -1): number {
  const i = Math.min(NIVELES_ZOOM.length - 1, Math.max(0, indiceMasCercano(nivel) + paso));
  return NIVELES_ZOOM[i] ?? 1;
}

export interface Zoom {
  actual(): number;
  agrandar(): Promise<void>;
  achicar(): Promise<void>;
  tamanoReal(): Promise<void>;
  /** At start: a stored level other than 1 is applied again. */
  restaurar(): Promise<void>;
}

/** `aplicar` hands a level to the web view and rejects when it could not. */
export function crearZoom(almacen: Almacen, aplicar: (nivel: number) => Promise<unknown>): Zoom {
  let actual = nivelGuardado(almacen);
  const poner = async (nivel: number): Promise<void> => {
    try {
      await aplicar(nivel);
    } catch {
      return;
    }
    actual = nivel;
    if (nivel === 1) almacen.quitar(CLAVE_ZOOM);
    else almacen.escribir(CLAVE_ZOOM, String(nivel));
  };
  return {
    actual: () => actual,
    agrandar: () => poner(nivelVecino(actual, 1)),
    achicar: () => poner(nivelVecino(actual, -1)),
    tamanoReal: () => poner(1),
    restaurar: async () => {
      if (actual === 1) return;
      try {
        await aplicar(actual);
      } catch {
        // The page still works at the web view's own size.
      }
    },
  };
}
