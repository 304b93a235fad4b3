// The owner's sticker library, kept on this computer: rows in `dulvo_stickers`, files sealed in the `stickers`
// container as "<id>.webp". A sticker that was never sent lists after every sent one.

import type { BaseDatos } from "./base";
import type { ClienteContenedor } from "./contenedores";

export const MIME_STICKER = "image/webp";
export const TOPE_STICKER = 512_000;
export const TOPE_NOMBRE_STICKER = 40;
export const TOPE_RECIENTES = 8;

export interface Sticker {
  readonly id: string;
  readonly nombre: string;
  readonly archivo: string;
  readonly mime: string;
  readonly bytes: number;
  readonly usadoAt: string | null;
}

export interface StickerNuevo {
  readonly id: string;
  readonly nombre: string;
  readonly mime: string;
  readonly bytes: Uint8Array;
}

export type MotivoSticker = "nombre_vacio" | "nombre_largo" | "vacio" | "tipo" | "tamano";

/** The first rule the sticker breaks, in the order the owner is told; null when it may be kept. */
export function motivoRechazoSticker(s: {
  readonly nombre: string;
  readonly mime: string;
  readonly tamano: number;
}): MotivoSticker | null {
  const nombre = s.nombre.trim();
  if (nombre === "") return "nombre_vacio";
  if ([...nombre].length > TOPE_NOMBRE_STICKER) return "nombre_largo";
  if (s.tamano === 0) return "vacio";
  if (s.mime !== MIME_STICKER) return "tipo";
  if (s.tamano > TOPE_STICKER) return "tamano";
  return null;
}

/** A sticker's name from its file's name: everything before the last dot, at most 40 characters. */
export function nombreDeArchivoSticker(archivo: string): string {
  const punto = archivo.lastIndexOf(".");
  return [...(punto >= 0 ? archivo.slice(0, punto) : archivo)].slice(0, TOPE_NOMBRE_STICKER).join("");
}

/** The sent stickers, the most recent first, at most eight. */
export function recientes(lista: readonly Sticker[]): Sticker[] {
  return lista
    .filter((s) => s.usadoAt !== null)
    .sort((a, b) => (a.usadoAt! < b.usadoAt! ? 1 : a.usadoAt! > b.usadoAt! ? -1 : 0))
    .slice(0, TOPE_RECIENTES);
}

export type PestanaCarita = "emojis" | "stickers" | "mios";

export const CLAVE_PESTANA = "dulvo.carita.pestana";

export function pestanaRecordada(almacen: Pick<Storage, "getItem">): PestanaCarita {
  let v: string | null = null;
  try {
    v = almacen.getItem(CLAVE_PESTANA);
  } catch {
    // storage refused: the picker opens on its first tab
  }
  return v === "stickers" || v === "mios" ? v : "emojis";
}

export function recordarPestana(almacen: Pick<Storage, "setItem">, pestana: PestanaCarita): void {
  try {
    almacen.setItem(CLAVE_PESTANA, pestana);
  } catch {
    // storage refused: the tab is simply not remembered
  }
}

export interface RepositorioStickers {
  listar(): Promise<Sticker[]>;
  leer(archivo: string): Promise<Uint8Array>;
  guardar(s: StickerNuevo): Promise<void>;
  borrar(id: string): Promise<void>;
  marcarUsado(id: string): Promise<void>;
}

export interface OpcionesStickers {
  readonly base: () => Promise<BaseDatos>;
  readonly contenedor: ClienteContenedor;
  readonly ahora?: () => string;
}

export function crearRepositorioStickers(opciones: OpcionesStickers): RepositorioStickers {
  const { contenedor } = opciones;
  const ahora = opciones.ahora ?? (() => new Date().toISOString());
  return {
    listar: async () => {
      const base = await opciones.base();
      const filas = await base.select(
        "SELECT id, nombre, archivo, mime, bytes, usado_at FROM dulvo_stickers" +
          " ORDER BY usado_at IS NULL, usado_at DESC, nombre, id",
      );
      return filas.map((f) => ({
        id: String(f["id"]),
        nombre: String(f["nombre"]),
        archivo: String(f["archivo"]),
        mime: String(f["mime"]),
        bytes: Number(f["bytes"]),
        usadoAt: typeof f["usado_at"] === "string" ? f["usado_at"] : null,
      }));
    },

    leer: (archivo) => contenedor.leer(archivo),

    guardar: async (s) => {
      const motivo = motivoRechazoSticker({ nombre: s.nombre, mime: s.mime, tamano: s.bytes.length });
      if (motivo) throw new Error("sticker_invalido:" + motivo);
      const base = await opciones.base();
      const archivo = await contenedor.guardar(s.id + ".webp", s.bytes);
      try {
        await base.execute(
          "INSERT INTO dulvo_stickers (id, nombre, archivo, mime, bytes, created_at) VALUES (?, ?, ?, ?, ?, ?)",
          [s.id, s.nombre.trim(), archivo, s.mime, s.bytes.length, ahora()],
        );
      } catch (fallo) {
        await contenedor.borrar(archivo).catch(() => undefined);
        throw fallo;
      }
    },

    borrar: async (id) => {
      const base = await opciones.base();
      const archivo = await base.transaction(async (tx) => {
        const [f] = await tx.select("SELECT archivo FROM dulvo_stickers WHERE id = ?", [id]);
        await tx.execute("DELETE FROM dulvo_stickers WHERE id = ?", [id]);
        return typeof f?.["archivo"] === "string" ? f["archivo"] : null;
      });
      // The row is gone: a file left behind is no longer listed.
      if (archivo !== null) await contenedor.borrar(archivo).catch(() => undefined);
    },

    marcarUsado: async (id) => {
      const base = await opciones.base();
      await base.execute("UPDATE dulvo_stickers SET usado_at = ? WHERE id = ?", [ahora(), id]);
    },
  };
}
