// The engine's local records in `dulvo_linkedin_local`. Every read and write names its scope, so the records of
// another cloud account or agent are never seen nor touched.

import type { Transaccion } from "../base";
import type { AjustesPagina, Comentario } from "./normalizar";

export type Clase = "cursor" | "comentario" | "hilo" | "pagina" | "publicacion" | "respuesta" | "estado";

export interface Hilo {
  readonly id: string;
  readonly visto: boolean;
  readonly automatico: boolean;
  readonly version: number;
  readonly nombre: string;
}

export interface PaginaLocal {
  readonly id: string;
  readonly ajustes: AjustesPagina | null;
  readonly ultimaPublicacion: number;
}

/** "generating", "prepared", "uncertain", "failed", or the server's status of the post. */
export type EstadoPublicacion = string;

export interface Publicacion {
  readonly id: string;
  readonly account_id: string;
  readonly texto: string | null;
  readonly tema: string;
  readonly status: EstadoPublicacion;
  readonly publicar: boolean;
  readonly aprobada: boolean;
  readonly creado: string;
  readonly post_id: string | null;
}

export type EstadoRespuesta =
  "prepared" | "uncertain" | "pending" | "sent" | "answered" | "closed" | "failed" | "stale" | "not_allowed";

export interface Respuesta {
  readonly id: string;
  readonly texto: string;
  readonly version: number | null;
  readonly estado: EstadoRespuesta;
  readonly autor: "agent" | "human";
  readonly reply_id: string | null;
  readonly enviadoEn: string | null;
  readonly avisoDerivacion?: boolean;
  readonly versionLocal?: number;
}

export interface Cursor {
  readonly seq: number;
}

export interface Redaccion {
  readonly proximoIntento: number;
}

export interface PorClase {
  cursor: Cursor;
  comentario: Comentario;
  hilo: Hilo;
  pagina: PaginaLocal;
  publicacion: Publicacion;
  respuesta: Respuesta;
  estado: Redaccion;
}

export type Escritura = { [C in keyof PorClase]: readonly [C, string, PorClase[C]] }[keyof PorClase];

export async function leerClase<C extends keyof PorClase>(
  tx: Transaccion,
  scope: string,
  clase: C,
): Promise<Map<string, PorClase[C]>> {
  const filas = await tx.select<{ clave: string; datos: string }>(
    "SELECT clave, datos FROM dulvo_linkedin_local WHERE scope = ? AND clase = ? ORDER BY clave",
    [scope, clase],
  );
  return new Map(filas.map((f) => [f.clave, JSON.parse(f.datos) as PorClase[C]]));
}

export async function leerUno<C extends keyof PorClase>(
  tx: Transaccion,
  scope: string,
  clase: C,
  clave: string,
): Promise<PorClase[C] | null> {
  const [f] = await tx.select<{ datos: string }>(
    "SELECT datos FROM dulvo_linkedin_local WHERE scope = ? AND clase = ? AND clave = ?",
    [scope, clase, clave],
  );
  return f ? (JSON.parse(f.datos) as PorClase[C]) : null;
}

/** The records of the class under those keys, read at once. */
export async function leerVarios<C extends keyof PorClase>(
  tx: Transaccion,
  scope: string,
  clase: C,
  claves: readonly string[],
): Promise<Map<string, PorClase[C]>> {
  const filas = await tx.select<{ clave: string; datos: string }>(
    "SELECT clave, datos FROM dulvo_linkedin_local WHERE scope = ? AND clase = ? AND clave IN (SELECT value FROM json_each(?))",
    [scope, clase, JSON.stringify(claves)],
  );
  return new Map(filas.map((f) => [f.clave, JSON.parse(f.datos) as PorClase[C]]));
}

/** Those of `claves` that already have a record of the class. */
export async function existentes(
  tx: Transaccion,
  scope: string,
  clase: Clase,
  claves: readonly string[],
): Promise<Set<string>> {
  const filas = await tx.select<{ clave: string }>(
    "SELECT clave FROM dulvo_linkedin_local WHERE scope = ? AND clase = ? AND clave IN (SELECT value FROM json_each(?))",
    [scope, clase, JSON.stringify(claves)],
  );
  return new Set(filas.map((f) => f.clave));
}

/** Writes every record in one statement, since each statement is a trip to the core; a later record wins. */
export async function escribir(
  tx: Transaccion,
  scope: string,
  escrituras: readonly Escritura[],
  ahoraIso: string,
): Promise<void> {
  if (escrituras.length === 0) return;
  await tx.execute(
    `INSERT INTO dulvo_linkedin_local (scope, clase, clave, datos, updated_at)
     SELECT ?, json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]'), ?
     FROM json_each(?) WHERE true
     ON CONFLICT (scope, clase, clave) DO UPDATE SET datos = excluded.datos, updated_at = excluded.updated_at`,
    [scope, ahoraIso, JSON.stringify(escrituras)],
  );
}
