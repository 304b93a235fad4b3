// Store readiness: the first store use of the page migrates the schema and sweeps the containers; every later
// use awaits the same task. A failed task is forgotten, so the next store use starts again from the top.

import type { BaseDatos } from "./base";
import { barrerHuerfanos, type ContenedorBarrido } from "./huerfanos";
import { migrar, type MigracionDeclarada } from "./migrar";
import type { Invocar } from "./nucleo";

/** In the order they run. The sticker library is never swept. */
export const CONTENEDORES_BARRIDOS: readonly ContenedorBarrido[] = [
  "documentos",
  "medios",
  "fotos",
  "atajos",
  "enviables",
];

export interface FuentesPreparacion<B extends BaseDatos> {
  /** The raw store handle. */
  readonly obtenerBase: () => B;
  readonly lista: readonly MigracionDeclarada[];
  /** The command function behind the file containers. */
  readonly invocar: () => Invocar;
  readonly ahora?: () => number;
}

/** Makes a readiness accessor over its sources. The page has one: the ports' `baseMigrada` (`crearPuertos`). */
export function crearPreparacion<B extends BaseDatos>(fuentes: FuentesPreparacion<B>): () => Promise<B> {
  let tarea: Promise<B> | null = null;

  async function preparar(): Promise<B> {
    const base = fuentes.obtenerBase();
    await migrar(base, fuentes.lista);
    const opciones = { invocar: fuentes.invocar(), ...(fuentes.ahora ? { ahora: fuentes.ahora } : {}) };
    for (const contenedor of CONTENEDORES_BARRIDOS) await barrerHuerfanos(base, contenedor, opciones);
    return base;
  }

  return () => {
    if (!tarea) {
      const esta = preparar();
      tarea = esta;
      esta.catch(() => {
        if (tarea === esta) tarea = null;
      });
    }
    return tarea;
  };
}
