// The course progress: the ids of the completed lessons, kept in the browser storage of this computer.

import type { Almacen } from "../theme/tema";

export const CLAVE_PROGRESO = "tirsa-dulvo-curso-ayuda-completadas";

/** Anything but a list of strings reads as no progress. */
export function leerProgreso(almacen: Almacen): string[] {
  let valor: unknown;
  try {
    valor = JSON.parse(almacen.leer(CLAVE_PROGRESO) ?? "[]");
  } catch {
    return [];
  }
  return Array.isArray(valor) && valor.every((v) => typeof v === "string") ? valor : [];
}

/** Adds or removes `id` and saves at once; a storage failure only loses the memory. */
export function alternarCompletada(almacen: Almacen, completadas: readonly string[], id: string): string[] {
  const nuevas = completadas.includes(id) ? completadas.filter((x) => x !== id) : [...completadas, id];
  try {
    almacen.escribir(CLAVE_PROGRESO, JSON.stringify(nuevas));
  } catch {
    // The progress stays for this session.
  }
  return nuevas;
}

/** The first lesson not completed, else the first. */
export function leccionInicial(ids: readonly string[], completadas: readonly string[]): number {
  const i = ids.findIndex((id) => !completadas.includes(id));
  return i < 0 ? 0 : i;
}
