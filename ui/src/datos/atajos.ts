// The owner's quick-reply shortcuts: a command typed after "/", the text it pastes and optionally one image, kept in
// `dulvo_atajos` with the image sealed in the `atajos` container. Two commands that differ only in case or accents
// are the same command: the store's unique index is on their search form.

import type { BaseDatos, Transaccion } from "./base";
import { leerSellado, type ClienteContenedor } from "./contenedores";
import { sha256Hex } from "./huella";

export const TOPE_ATAJO = 40;
export const TOPE_CUERPO = 2000;
export const TOPE_NOMBRE = 80;
export const TOPE_IMAGEN_ATAJO = 5 * 1024 * 1024;

/** The image types a shortcut may carry, with the extension each is stored under. */
export const TIPOS_IMAGEN_ATAJO: Readonly<Record<string, string>> = {
  "image/jpeg": ".jpg",
  "image/png": ".png",
  "image/webp": ".webp",
};

export interface Atajo {
  readonly id: string;
  readonly atajo: string;
  readonly cuerpo: string;
  readonly nombre: string | null;
  readonly imagenPath: string | null;
  readonly imagenMime: string | null;
  readonly imagenSha256: string | null;
}

export interface DatosAtajo {
  readonly atajo: string;
  readonly cuerpo: string;
  readonly nombre: string | null;
}

export type MotivoAtajo =
  "nombre_largo" | "atajo_vacio" | "atajo_largo" | "atajo_con_espacios" | "cuerpo_vacio" | "cuerpo_largo";

export type MotivoImagenAtajo = "tipo" | "vacio" | "tamano";

export interface ImagenAtajo {
  readonly mime: string;
  readonly bytes: Uint8Array;
}

export interface PuertoAtajos {
  listar(): Promise<Atajo[]>;
  guardar(a: DatosAtajo & { readonly id: string }): Promise<void>;
  borrar(id: string): Promise<void>;
  guardarImagen(id: string, imagen: ImagenAtajo): Promise<void>;
  quitarImagen(id: string): Promise<void>;
  leerImagen(atajo: Atajo): Promise<Uint8Array | null>;
}

/** Trimmed, lower case, without accents: "  HÓLA " and "hola" have the same form. */
export function formaBusqueda(texto: string): string {
  return texto.trim().toLowerCase().normalize("NFD").replace(/\p{M}/gu, "").normalize("NFC");
}

function caracteres(texto: string): number {
  return [...texto].length;
}

/** The first rule the shortcut breaks, in the order the owner is told; null when it may be saved. */
export function motivoRechazoAtajo(a: DatosAtajo): MotivoAtajo | null {
  const atajo = a.atajo.trim();
  const cuerpo = a.cuerpo.trim();
  if (caracteres((a.nombre ?? "").trim()) > TOPE_NOMBRE) return "nombre_largo";
  if (atajo === "") return "atajo_vacio";
  if (caracteres(atajo) > TOPE_ATAJO) return "atajo_largo";
  if (/\s/u.test(atajo)) return "atajo_con_espacios";
  if (cuerpo === "") return "cuerpo_vacio";
  if (caracteres(cuerpo) > TOPE_CUERPO) return "cuerpo_largo";
  return null;
}

export function motivoRechazoImagenAtajo(imagen: ImagenAtajo): MotivoImagenAtajo | null {
  if (!Object.hasOwn(TIPOS_IMAGEN_ATAJO, imagen.mime)) return "tipo";
  if (imagen.bytes.length === 0) return "vacio";
  if (imagen.bytes.length > TOPE_IMAGEN_ATAJO) return "tamano";
  return null;
}

function texto(v: unknown): string | null {
  return typeof v === "string" ? v : null;
}

export interface OpcionesAtajos {
  readonly base: () => Promise<BaseDatos>;
  readonly contenedor: ClienteContenedor;
  readonly ahora?: () => string;
}

export function crearPuertoAtajos(opciones: OpcionesAtajos): PuertoAtajos {
  const { contenedor } = opciones;
  const ahora = opciones.ahora ?? (() => new Date().toISOString());
  // The row already changed: a file that cannot be removed now is swept at the next start.
  const borrarArchivo = (ruta: string) => contenedor.borrar(ruta).catch(() => undefined);

  async function rutaImagen(base: Transaccion, id: string): Promise<{ existe: boolean; ruta: string | null }> {
    const [f] = await base.select("SELECT imagen_path FROM dulvo_atajos WHERE id = ?", [id]);
    return { existe: f !== undefined, ruta: texto(f?.["imagen_path"]) };
  }

  return {
    listar: async () => {
      const base = await opciones.base();
      const filas = await base.select(
        "SELECT id, atajo, cuerpo, nombre, imagen_path, imagen_mime, imagen_sha256 FROM dulvo_atajos" +
          " ORDER BY atajo_buscar, id",
      );
      return filas.map((f) => ({
        id: String(f["id"]),
        atajo: String(f["atajo"]),
        cuerpo: String(f["cuerpo"]),
        nombre: texto(f["nombre"]),
        imagenPath: texto(f["imagen_path"]),
        imagenMime: texto(f["imagen_mime"]),
        imagenSha256: texto(f["imagen_sha256"]),
      }));
    },

    guardar: async (a) => {
      const motivo = motivoRechazoAtajo(a);
      if (motivo) throw new Error("atajo_invalido:" + motivo);
      const base = await opciones.base();
      const atajo = a.atajo.trim();
      const nombre = (a.nombre ?? "").trim();
      const t = ahora();
      await base.execute(
        "INSERT INTO dulvo_atajos (id, atajo, atajo_buscar, cuerpo, nombre, created_at, updated_at)" +
          " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET atajo = excluded.atajo," +
          " atajo_buscar = excluded.atajo_buscar, cuerpo = excluded.cuerpo, nombre = excluded.nombre," +
          " updated_at = excluded.updated_at",
        [a.id, atajo, formaBusqueda(atajo), a.cuerpo.trim(), nombre === "" ? null : nombre, t, t],
      );
    },

    borrar: async (id) => {
      const base = await opciones.base();
      const ruta = await base.transaction(async (tx) => {
        const { ruta } = await rutaImagen(tx, id);
        await tx.execute("DELETE FROM dulvo_atajos WHERE id = ?", [id]);
        return ruta;
      });
      if (ruta !== null) await borrarArchivo(ruta);
    },

    guardarImagen: async (id, imagen) => {
      const motivo = motivoRechazoImagenAtajo(imagen);
      if (motivo) throw new Error("imagen_invalida:" + motivo);
      const base = await opciones.base();
      const anterior = await rutaImagen(base, id);
      if (!anterior.existe) throw new Error("imagen_invalida:sin-atajo");
      const sha256 = await sha256Hex(imagen.bytes);
      const nombre = "atajo-" + id + "-" + sha256 + TIPOS_IMAGEN_ATAJO[imagen.mime]!;
      const ruta = await contenedor.guardar(nombre, imagen.bytes);
      let filas: number;
      try {
        filas = (
          await base.execute(
            "UPDATE dulvo_atajos SET imagen_path = ?, imagen_mime = ?, imagen_sha256 = ?, updated_at = ? WHERE id = ?",
            [ruta, imagen.mime, sha256, ahora(), id],
          )
        ).rowsAffected;
      } catch (fallo) {
        if (ruta !== anterior.ruta) await borrarArchivo(ruta);
        throw fallo;
      }
      if (filas !== 1) {
        // The same bytes land on the same name, which the row may still hold.
        if (ruta !== anterior.ruta) await borrarArchivo(ruta);
        throw new Error(`guardar la imagen de la respuesta ${id} afectó ${filas} filas`);
      }
      if (anterior.ruta !== null && anterior.ruta !== ruta) await borrarArchivo(anterior.ruta);
    },

    quitarImagen: async (id) => {
      const base = await opciones.base();
      const { ruta } = await rutaImagen(base, id);
      if (ruta === null) return;
      await base.execute(
        "UPDATE dulvo_atajos SET imagen_path = NULL, imagen_mime = NULL, imagen_sha256 = NULL, updated_at = ?" +
          " WHERE id = ? AND imagen_path = ?",
        [ahora(), id, ruta],
      );
      await borrarArchivo(ruta);
    },

    leerImagen: async (a) => {
      if (!a.imagenPath || !a.imagenMime || !a.imagenSha256) return null;
      return leerSellado(contenedor, a.imagenPath, a.imagenSha256);
    },
  };
}
