// Start-up sweeps: files in a container that no row names are removed. The core stores a media file before it
// writes the row that names it, and its message pump runs while the page loads, so a file that no row names
// *yet* must survive: only files older than a grace period are swept, and each one's reference is read again
// just before it is deleted.

import type { BaseDatos, Consulta, Fila } from "./base";
import { clienteContenedor, type ClienteContenedor } from "./contenedores";
import type { Invocar } from "./nucleo";

/** How long a file may stay unnamed before the sweep takes it for an orphan. */
export const GRACIA_HUERFANOS_MS = 10 * 60 * 1000;

export type ContenedorBarrido = "documentos" | "medios" | "fotos" | "atajos" | "enviables";

interface Referencias {
  /** Every path that rows name, as column `ruta`. */
  readonly todas: string;
  /** Yields a row when some row names `ruta`. */
  readonly una: (ruta: string) => Consulta;
}

function nombreFinal(ruta: string): string {
  return ruta.slice(Math.max(ruta.lastIndexOf("/"), ruta.lastIndexOf("\\")) + 1);
}

function sinSeparador(ruta: string): boolean {
  return !ruta.includes("/") && !ruta.includes("\\");
}

const REFERENCIAS: Readonly<Record<ContenedorBarrido, Referencias>> = {
  medios: {
    todas:
      "SELECT media_path AS ruta FROM dulvo_mensajes WHERE media_path IS NOT NULL UNION SELECT media_path FROM dulvo_inbox WHERE media_path IS NOT NULL",
    una: (ruta) => ({
      sql: "SELECT 1 AS hay FROM dulvo_mensajes WHERE media_path = ? UNION ALL SELECT 1 FROM dulvo_inbox WHERE media_path = ? LIMIT 1",
      params: [ruta, ruta],
    }),
  },
  fotos: {
    todas: "SELECT foto_path AS ruta FROM dulvo_contactos WHERE foto_path IS NOT NULL",
    una: (ruta) => ({ sql: "SELECT 1 AS hay FROM dulvo_contactos WHERE foto_path = ? LIMIT 1", params: [ruta] }),
  },
  atajos: {
    todas: "SELECT imagen_path AS ruta FROM dulvo_atajos WHERE imagen_path IS NOT NULL",
    una: (ruta) => ({ sql: "SELECT 1 AS hay FROM dulvo_atajos WHERE imagen_path = ? LIMIT 1", params: [ruta] }),
  },
  enviables: {
    todas: "SELECT local_path AS ruta FROM dulvo_agente_archivos",
    una: (ruta) => ({ sql: "SELECT 1 AS hay FROM dulvo_agente_archivos WHERE local_path = ? LIMIT 1", params: [ruta] }),
  },
  documentos: {
    todas: "SELECT local_path AS ruta FROM dulvo_documentos",
    // A document stored under a bare file name also claims a listed path that ends in that name.
    una: (ruta) => ({
      sql: "SELECT 1 AS hay FROM dulvo_documentos WHERE local_path = ? OR local_path = ? LIMIT 1",
      params: [ruta, nombreFinal(ruta)],
    }),
  },
};

export interface OpcionesBarrido {
  /** The command function behind the container. */
  readonly invocar: Invocar;
  /** The clock, in milliseconds since the epoch. */
  readonly ahora?: () => number;
}

export interface ResultadoBarridoDocumentos {
  readonly tombstones: number;
  readonly huerfanos: number;
}

function nombrados(filas: readonly Fila[], contenedor: ContenedorBarrido): (ruta: string) => boolean {
  const rutas = new Set<string>();
  for (const f of filas) if (typeof f["ruta"] === "string") rutas.add(f["ruta"]);
  if (contenedor !== "documentos") return (ruta) => rutas.has(ruta);
  return (ruta) => rutas.has(ruta) || (sinSeparador(nombreFinal(ruta)) && rutas.has(nombreFinal(ruta)));
}

async function quitarHuerfanos(
  base: BaseDatos,
  contenedor: ContenedorBarrido,
  archivos: ClienteContenedor,
  ahora: () => number,
): Promise<number> {
  const antesDe = new Date(ahora() - GRACIA_HUERFANOS_MS).toISOString();
  const listados = await archivos.listar(antesDe);
  const refs = REFERENCIAS[contenedor];
  const nombrado = nombrados(await base.select(refs.todas), contenedor);
  let quitados = 0;
  for (const ruta of listados) {
    if (nombrado(ruta)) continue;
    const otraVez = refs.una(ruta);
    if ((await base.select(otraVez.sql, otraVez.params)).length > 0) continue;
    await archivos.borrar(ruta);
    quitados++;
  }
  return quitados;
}

async function completarBorrados(base: BaseDatos, archivos: ClienteContenedor): Promise<number> {
  const pendientes = await base.select("SELECT id, local_path FROM dulvo_documentos WHERE pending_delete = 1");
  for (const doc of pendientes) {
    await base.transaction(async (tx) => {
      await tx.execute("DELETE FROM dulvo_documento_chunks WHERE documento_id = ?", [doc["id"] ?? null]);
      await tx.execute("DELETE FROM dulvo_documentos WHERE id = ?", [doc["id"] ?? null]);
    });
    const ruta = doc["local_path"];
    if (typeof ruta === "string") await archivos.borrar(ruta);
  }
  return pendientes.length;
}

/** One start-up sweep. Yields the number of files removed; for documents, also the pending deletions completed. */
export function barrerHuerfanos(
  base: BaseDatos,
  contenedor: "documentos",
  opciones: OpcionesBarrido,
): Promise<ResultadoBarridoDocumentos>;
export function barrerHuerfanos(
  base: BaseDatos,
  contenedor: Exclude<ContenedorBarrido, "documentos">,
  opciones: OpcionesBarrido,
): Promise<number>;
export function barrerHuerfanos(
  base: BaseDatos,
  contenedor: ContenedorBarrido,
  opciones: OpcionesBarrido,
): Promise<number | ResultadoBarridoDocumentos>;
export async function barrerHuerfanos(
  base: BaseDatos,
  contenedor: ContenedorBarrido,
  opciones: OpcionesBarrido,
): Promise<number | ResultadoBarridoDocumentos> {
  const archivos = clienteContenedor(contenedor, opciones.invocar);
  const ahora = opciones.ahora ?? Date.now;
  if (contenedor !== "documentos") return quitarHuerfanos(base, contenedor, archivos, ahora);
  const tombstones = await completarBorrados(base, archivos);
  const huerfanos = await quitarHuerfanos(base, contenedor, archivos, ahora);
  return { tombstones, huerfanos };
}
