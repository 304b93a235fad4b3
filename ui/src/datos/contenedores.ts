// The sealed file containers, reached through the core's file commands.

import type { Invocar } from "./nucleo";

export type NombreContenedor = "documentos" | "medios" | "stickers" | "fotos" | "atajos" | "enviables";

export interface ClienteContenedor {
  /**
   * The relative paths of the container's files, in the form the rows store them. With `antesDe` (a UTC time
   * text) only the files last written before that instant.
   */
  listar(antesDe?: string): Promise<string[]>;
  borrar(ruta: string): Promise<void>;
}

export function clienteContenedor(contenedor: NombreContenedor, invocar: Invocar): ClienteContenedor {
  return {
    listar: async (antesDe) => (await invocar("dulvo_fs_listar", { contenedor, antesDe })) as string[],
    borrar: async (ruta) => {
      await invocar("dulvo_fs_borrar", { contenedor, ruta });
    },
  };
}

/** The bytes of a command's binary answer: an ArrayBuffer or typed array from the shell, a list of numbers over JSON. */
export function bytesDeRespuesta(r: unknown): Uint8Array | null {
  if (r instanceof Uint8Array) return r;
  if (r instanceof ArrayBuffer) return new Uint8Array(r);
  if (ArrayBuffer.isView(r)) return new Uint8Array(r.buffer, r.byteOffset, r.byteLength);
  if (Array.isArray(r) && r.every((b) => typeof b === "number" && Number.isInteger(b) && b >= 0 && b <= 255)) {
    return Uint8Array.from(r as number[]);
  }
  return null;
}

/** The lowercase hex SHA-256 of the bytes. */
export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const copia = new Uint8Array(bytes);
  const digest = new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", copia));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

/**
 * A stored file's bytes, only when they match the digest that the row recorded; null when the file cannot be read
 * or has changed, so that a swapped or damaged file is never shown or sent.
 */
export async function leerSellado(
  invocar: Invocar,
  contenedor: NombreContenedor,
  ruta: string,
  sha256: string,
): Promise<Uint8Array | null> {
  try {
    const bytes = bytesDeRespuesta(await invocar("dulvo_fs_leer", { contenedor, ruta }));
    if (!bytes) return null;
    return (await sha256Hex(bytes)) === sha256.toLowerCase() ? bytes : null;
  } catch {
    return null;
  }
}

/** Stores the bytes under `nombre` and yields the stored file's path. */
export async function guardarEnContenedor(
  invocar: Invocar,
  contenedor: NombreContenedor,
  nombre: string,
  bytes: Uint8Array,
): Promise<string> {
  return String(await invocar("dulvo_fs_guardar", { contenedor, nombre, bytes: Array.from(bytes) }));
}
