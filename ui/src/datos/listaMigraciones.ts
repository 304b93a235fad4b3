// Turns the migration files into the runner's ordered list of records.

import { NOMBRE_ANTIGRAVITY, ensancharCheckMotor, estrecharCheckMotor } from "./migraciones/042_antigravity";
import { leerArchivoMigracion } from "./archivoMigracion";
import type { Transaccion } from "./base";
import type { MigracionDeclarada } from "./migrar";

function correr(sentencias: readonly string[]): (tx: Transaccion) => Promise<void> {
  return async (tx) => {
    for (const sql of sentencias) await tx.execute(sql);
  };
}

function despues(
  primero: (tx: Transaccion) => Promise<void>,
  luego: (tx: Transaccion) => Promise<void>,
): (tx: Transaccion) => Promise<void> {
  return async (tx) => {
    await primero(tx);
    await luego(tx);
  };
}

/**
 * Builds the list from file texts keyed by path ("…/NNN_nombre.sql"), ordered by file name. The id is the number
 * before the name's first "_" (that text itself when it is not a number); a file without a section gets no
 * procedure for it. The runner's list checks judge the result, so a stray or broken file is refused there.
 */
export function listaDesdeArchivos(archivos: Readonly<Record<string, string>>): MigracionDeclarada[] {
  const entradas = Object.entries(archivos).map(([ruta, texto]) => {
    const archivo = ruta.slice(ruta.lastIndexOf("/") + 1);
    return { archivo, name: archivo.replace(/\.sql$/, ""), texto };
  });
  entradas.sort((a, b) => (a.archivo < b.archivo ? -1 : a.archivo > b.archivo ? 1 : 0));
  return entradas.map(({ name, texto }) => {
    const sentencias = leerArchivoMigracion(texto);
    const prefijo = name.split("_")[0] ?? "";
    const id: number | string = /^\d{1,18}$/.test(prefijo) ? Number(prefijo) : prefijo;
    let up = sentencias.up && correr(sentencias.up);
    let down = sentencias.down && correr(sentencias.down);
    if (name === NOMBRE_ANTIGRAVITY) {
      up = up && despues(up, ensancharCheckMotor);
      down = down && despues(down, estrecharCheckMotor);
    }
    return { id, name, up, down };
  });
}
