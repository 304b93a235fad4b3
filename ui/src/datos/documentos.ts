// An agent's documents: the uploaded files its answers draw on. The core's indexer picks up every row left
// 'pending'. A document is stored file first, then row; a deletion marks the row first, so that a stop half-way
// always leaves something the start-up sweep can finish.

import { exigirUnaFila, type BaseDatos, type Fila } from "./base";
import { esArchivoAusente, type ClienteContenedor } from "./contenedores";
import { sha256Hex } from "./huella";
import { textoDeFallo } from "./nucleo";

/** The extensions a document may have, shared with the documents screen's picker and its message. */
export const EXTENSIONES_DOCUMENTO = [".pdf", ".docx", ".txt", ".csv", ".xlsx"] as const;

/** 25 MiB. */
export const TAMANO_MAXIMO_DOCUMENTO = 26_214_400;

export type MotivoRechazoCarga = "tipo" | "tamano";

export class RechazoCarga extends Error {
  constructor(
    readonly motivo: MotivoRechazoCarga,
    readonly archivo: string,
  ) {
    super(motivo === "tipo" ? `Tipo de archivo no permitido: ${archivo}` : `El archivo supera los 25 MB: ${archivo}`);
    this.name = "RechazoCarga";
  }
}

export interface Documento {
  readonly id: string;
  readonly agente_id: string;
  readonly name: string;
  readonly local_path: string;
  readonly mime_type: string;
  readonly size: number;
  readonly embedding_status: string;
  readonly embedding_error: string | null;
  readonly embedding_chunks: number | null;
  readonly embedding_attempt_count: number;
  readonly embedding_intentos_ciclo: number;
  readonly embedding_attempted_at: string | null;
  readonly embedding_completed_at: string | null;
  readonly content_sha256: string | null;
  readonly pending_delete: number;
  readonly created_at: string;
  readonly updated_at: string;
}

const COLUMNAS =
  "id, agente_id, name, local_path, mime_type, size, embedding_status, embedding_error, embedding_chunks, " +
  "embedding_attempt_count, embedding_intentos_ciclo, embedding_attempted_at, embedding_completed_at, " +
  "content_sha256, pending_delete, created_at, updated_at";

export interface ArchivoSubido {
  readonly name: string;
  readonly mimeType: string;
  readonly bytes: Uint8Array;
}

export interface PuertoDocumentos {
  listar(agenteId: string): Promise<Documento[]>;
  subir(agenteId: string, archivo: ArchivoSubido): Promise<"creado" | "duplicado">;
  reintentar(documentoId: string): Promise<void>;
  eliminar(documentoId: string): Promise<void>;
  bajar(localPath: string): Promise<Uint8Array>;
}

export interface OpcionesDocumentos {
  readonly base: () => Promise<BaseDatos>;
  readonly contenedor: ClienteContenedor;
  readonly ahora?: () => string;
  readonly nuevoId?: () => string;
}

/** The lowercased extension from the name's last dot, with the dot; '' without one. */
function extension(nombre: string): string {
  const punto = nombre.lastIndexOf(".");
  return punto < 0 ? "" : nombre.slice(punto).toLowerCase();
}

/** Why a document may not be uploaded, or null. */
export function validarDocumento(nombre: string, tamano: number): MotivoRechazoCarga | null {
  if (!(EXTENSIONES_DOCUMENTO as readonly string[]).includes(extension(nombre))) return "tipo";
  if (tamano > TAMANO_MAXIMO_DOCUMENTO) return "tamano";
  return null;
}

const UNICO = /UNIQUE constraint failed/i;

export function crearPuertoDocumentos(opciones: OpcionesDocumentos): PuertoDocumentos {
  const ahora = opciones.ahora ?? (() => new Date().toISOString());
  const nuevoId = opciones.nuevoId ?? (() => globalThis.crypto.randomUUID());
  const { contenedor } = opciones;

  async function porHuella(base: BaseDatos, agenteId: string, huella: string): Promise<Fila | undefined> {
    const filas = await base.select(
      "SELECT " + COLUMNAS + " FROM dulvo_documentos WHERE agente_id = ? AND content_sha256 = ?",
      [agenteId, huella],
    );
    return filas[0];
  }

  return {
    async listar(agenteId) {
      const base = await opciones.base();
      return (await base.select(
        "SELECT " +
          COLUMNAS +
          " FROM dulvo_documentos WHERE agente_id = ? AND pending_delete = 0 ORDER BY created_at, id",
        [agenteId],
      )) as unknown as Documento[];
    },

    async subir(agenteId, archivo) {
      const motivo = validarDocumento(archivo.name, archivo.bytes.length);
      if (motivo) throw new RechazoCarga(motivo, archivo.name);
      const huella = await sha256Hex(archivo.bytes);
      const base = await opciones.base();
      if (await porHuella(base, agenteId, huella)) return "duplicado";

      const id = nuevoId();
      const ruta = await contenedor.guardar(id + extension(archivo.name), archivo.bytes);
      const momento = ahora();
      try {
        await base.execute(
          "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, embedding_status, " +
            "embedding_attempt_count, content_sha256, pending_delete, created_at, updated_at) " +
            "VALUES (?, ?, ?, ?, ?, ?, 'pending', 0, ?, 0, ?, ?)",
          [id, agenteId, archivo.name, ruta, archivo.mimeType, archivo.bytes.length, huella, momento, momento],
        );
      } catch (fallo) {
        // The row is what makes a stored file reachable: without it the file goes too.
        await contenedor.borrar(ruta).catch(() => undefined);
        if (UNICO.test(textoDeFallo(fallo)) && (await porHuella(base, agenteId, huella))) return "duplicado";
        throw fallo;
      }
      if (!(await porHuella(base, agenteId, huella))) throw new Error(`el documento ${id} no quedó escrito`);
      return "creado";
    },

    async reintentar(documentoId) {
      const base = await opciones.base();
      await exigirUnaFila(
        base,
        "UPDATE dulvo_documentos SET embedding_status = 'pending', embedding_error = NULL, " +
          "embedding_intentos_ciclo = 0, updated_at = ? WHERE id = ? AND embedding_status = 'failed' AND pending_delete = 0",
        [ahora(), documentoId],
        `reintentar ${documentoId}`,
      );
    },

    async eliminar(documentoId) {
      const base = await opciones.base();
      const filas = await base.select("SELECT id, local_path FROM dulvo_documentos WHERE id = ?", [documentoId]);
      const ruta = filas[0]?.["local_path"];
      if (filas.length === 0) throw new Error(`el documento ${documentoId} ya no existe`);
      const marcado = await base.execute(
        "UPDATE dulvo_documentos SET pending_delete = 1, updated_at = ? WHERE id = ? AND pending_delete = 0",
        [ahora(), documentoId],
      );
      if (marcado.rowsAffected !== 1) throw new Error(`el documento ${documentoId} ya estaba en borrado`);
      await base.transaction(async (tx) => {
        await tx.execute("DELETE FROM dulvo_documento_chunks WHERE documento_id = ?", [documentoId]);
        await tx.execute("DELETE FROM dulvo_documentos WHERE id = ?", [documentoId]);
      });
      if (typeof ruta !== "string") return;
      try {
        await contenedor.borrar(ruta);
      } catch (fallo) {
        // Already gone is what deleting wanted.
        if (!esArchivoAusente(fallo)) throw fallo;
      }
    },

    bajar: (localPath) => contenedor.leer(localPath),
  };
}
