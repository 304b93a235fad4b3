// Files an agent may send to customers: images and PDFs kept in the `enviables` container, each with a display
// name unique for the agent regardless of letter case.

import type { BaseDatos } from "./base";
import { esArchivoAusente, type ClienteContenedor } from "./contenedores";
import { sha256Hex } from "./huella";
import { textoDeFallo } from "./nucleo";

export type TipoEnviable = "image/jpeg" | "image/png" | "application/pdf";

const EXTENSION_DE_TIPO: Record<TipoEnviable, string> = {
  "image/jpeg": ".jpg",
  "image/png": ".png",
  "application/pdf": ".pdf",
};

const TIPO_DE_EXTENSION: Record<string, TipoEnviable> = {
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  png: "image/png",
  pdf: "application/pdf",
};

/** 16 MiB for a PDF, 5 MiB for an image. */
export const MAXIMO_PDF = 16_777_216;
export const MAXIMO_IMAGEN = 5_242_880;
export const MAXIMO_NOMBRE = 120;
export const MAXIMO_DESCRIPCION = 500;

export type MotivoRechazoArchivo =
  "tipo" | "tamano_pdf" | "tamano_imagen" | "nombre" | "descripcion" | "nombre_repetido";

export class RechazoArchivo extends Error {
  constructor(readonly motivo: MotivoRechazoArchivo) {
    super(motivo);
    this.name = "RechazoArchivo";
  }
}

export interface ArchivoAgente {
  readonly id: string;
  readonly agente_id: string;
  readonly nombre: string;
  readonly descripcion: string;
  readonly local_path: string;
  readonly mime_type: TipoEnviable;
  readonly size: number;
  readonly sha256: string;
  readonly created_at: string;
  readonly updated_at: string;
}

const COLUMNAS = "id, agente_id, nombre, descripcion, local_path, mime_type, size, sha256, created_at, updated_at";

export interface ArchivoElegido {
  readonly name: string;
  readonly mimeType: string;
  readonly bytes: Uint8Array;
}

/** Characters as the store counts them (code points), not UTF-16 units. */
function largo(texto: string): number {
  return [...texto].length;
}

/** The file's type: the given one when admitted, else by its extension; null when neither is admitted. */
export function tipoDeArchivo(nombreDeArchivo: string, mime: string | null | undefined): TipoEnviable | null {
  const dado = (mime ?? "").toLowerCase();
  if (dado in EXTENSION_DE_TIPO) return dado as TipoEnviable;
  const punto = nombreDeArchivo.lastIndexOf(".");
  if (punto < 0) return null;
  return TIPO_DE_EXTENSION[nombreDeArchivo.slice(punto + 1).toLowerCase()] ?? null;
}

/** A display name from a file name: no extension, runs of "_" or "-" as one space, trimmed, at most 120. */
export function nombreSugerido(nombreDeArchivo: string): string {
  const punto = nombreDeArchivo.lastIndexOf(".");
  const base = punto > 0 ? nombreDeArchivo.slice(0, punto) : nombreDeArchivo;
  return [...base.replace(/[_-]+/g, " ").trim()].slice(0, MAXIMO_NOMBRE).join("").trim();
}

function claveDeNombre(nombre: string): string {
  return nombre.trim().toLowerCase();
}

function revisarTextos(
  nombre: string,
  descripcion: string,
  lista: readonly { readonly id: string; readonly nombre: string }[],
  idPropio?: string,
): MotivoRechazoArchivo | null {
  const limpio = nombre.trim();
  if (limpio === "" || largo(limpio) > MAXIMO_NOMBRE) return "nombre";
  if (largo(descripcion.trim()) > MAXIMO_DESCRIPCION) return "descripcion";
  const clave = claveDeNombre(limpio);
  if (lista.some((a) => a.id !== idPropio && claveDeNombre(a.nombre) === clave)) return "nombre_repetido";
  return null;
}

/** Why a file may not be kept as sendable, or null. `idPropio` is the file's own id when it is being edited. */
export function validarArchivo(
  archivo: { readonly name: string; readonly mimeType: string; readonly size: number },
  nombre: string,
  descripcion: string,
  lista: readonly { readonly id: string; readonly nombre: string }[],
  idPropio?: string,
): MotivoRechazoArchivo | null {
  const tipo = tipoDeArchivo(archivo.name, archivo.mimeType);
  if (!tipo) return "tipo";
  const maximo = tipo === "application/pdf" ? MAXIMO_PDF : MAXIMO_IMAGEN;
  if (archivo.size <= 0 || archivo.size > maximo) return tipo === "application/pdf" ? "tamano_pdf" : "tamano_imagen";
  return revisarTextos(nombre, descripcion, lista, idPropio);
}

export interface PuertoArchivosAgente {
  listar(agenteId: string): Promise<ArchivoAgente[]>;
  subir(agenteId: string, archivo: ArchivoElegido, nombre: string, descripcion: string): Promise<ArchivoAgente>;
  editar(archivoId: string, nombre: string, descripcion: string): Promise<void>;
  eliminar(archivoId: string): Promise<void>;
  bajar(localPath: string): Promise<Uint8Array>;
}

export interface OpcionesArchivosAgente {
  readonly base: () => Promise<BaseDatos>;
  readonly contenedor: ClienteContenedor;
  readonly ahora?: () => string;
  readonly nuevoId?: () => string;
}

export function crearPuertoArchivosAgente(opciones: OpcionesArchivosAgente): PuertoArchivosAgente {
  const ahora = opciones.ahora ?? (() => new Date().toISOString());
  const nuevoId = opciones.nuevoId ?? (() => globalThis.crypto.randomUUID());
  const { contenedor } = opciones;

  async function listar(base: BaseDatos, agenteId: string): Promise<ArchivoAgente[]> {
    return (await base.select(
      `SELECT ${COLUMNAS} FROM dulvo_agente_archivos WHERE agente_id = ? ORDER BY nombre COLLATE NOCASE, id`,
      [agenteId],
    )) as unknown as ArchivoAgente[];
  }

  async function porId(base: BaseDatos, id: string): Promise<ArchivoAgente | undefined> {
    const [fila] = await base.select(`SELECT ${COLUMNAS} FROM dulvo_agente_archivos WHERE id = ?`, [id]);
    return fila as unknown as ArchivoAgente | undefined;
  }

  return {
    listar: async (agenteId) => listar(await opciones.base(), agenteId),

    async subir(agenteId, archivo, nombre, descripcion) {
      const base = await opciones.base();
      const elegido = { name: archivo.name, mimeType: archivo.mimeType, size: archivo.bytes.length };
      const motivo = validarArchivo(elegido, nombre, descripcion, await listar(base, agenteId));
      if (motivo) throw new RechazoArchivo(motivo);
      const tipo = tipoDeArchivo(archivo.name, archivo.mimeType) as TipoEnviable;
      const huella = await sha256Hex(archivo.bytes);
      const id = nuevoId();
      const ruta = await contenedor.guardar(id + EXTENSION_DE_TIPO[tipo], archivo.bytes);
      const momento = ahora();
      try {
        await base.execute(
          "INSERT INTO dulvo_agente_archivos (id, agente_id, nombre, descripcion, local_path, mime_type, size, sha256, " +
            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          [id, agenteId, nombre.trim(), descripcion.trim(), ruta, tipo, archivo.bytes.length, huella, momento, momento],
        );
      } catch (fallo) {
        await contenedor.borrar(ruta).catch(() => undefined);
        if (textoDeFallo(fallo).includes("UNIQUE")) throw new RechazoArchivo("nombre_repetido");
        throw fallo;
      }
      const fila = await porId(base, id);
      if (!fila) throw new Error(`el archivo ${id} no quedó escrito`);
      return fila;
    },

    async editar(archivoId, nombre, descripcion) {
      const base = await opciones.base();
      const actual = await porId(base, archivoId);
      if (!actual) throw new Error(`el archivo ${archivoId} ya no existe`);
      const motivo = revisarTextos(nombre, descripcion, await listar(base, actual.agente_id), archivoId);
      if (motivo) throw new RechazoArchivo(motivo);
      try {
        await base.execute(
          "UPDATE dulvo_agente_archivos SET nombre = ?, descripcion = ?, updated_at = ? WHERE id = ?",
          [nombre.trim(), descripcion.trim(), ahora(), archivoId],
        );
      } catch (fallo) {
        // Another screen took the name between the check and the write.
        if (textoDeFallo(fallo).includes("UNIQUE")) throw new RechazoArchivo("nombre_repetido");
        throw fallo;
      }
    },

    async eliminar(archivoId) {
      const base = await opciones.base();
      const [fila] = await base.select("SELECT local_path FROM dulvo_agente_archivos WHERE id = ?", [archivoId]);
      const ruta = fila?.["local_path"];
      if (typeof ruta !== "string") return;
      await base.execute("DELETE FROM dulvo_agente_archivos WHERE id = ?", [archivoId]);
      try {
        await contenedor.borrar(ruta);
      } catch (fallo) {
        if (!esArchivoAusente(fallo)) throw fallo;
      }
    },

    bajar: (localPath) => contenedor.leer(localPath),
  };
}
