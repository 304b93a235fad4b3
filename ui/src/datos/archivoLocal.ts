// The local archive marks of cloud conversations. Their rows live in the cloud, so the mark keeps a copy of the row
// (its snapshot) to show while archived; a customer's newer message reopens the conversation.

import type { BaseDatos, Transaccion } from "./base";
import { ahoraIso } from "./bandejaTiempo";
import { insertarArchivo } from "./conversacionesAcciones";
import { objetoDe } from "./mensajesModelo";

export const CANALES_ARCHIVABLES = [
  "web",
  "facebook",
  "instagram",
  "whatsapp",
  "facebook_comment",
  "instagram_comment",
  "linkedin_comment",
  "tiktok_comment",
  "pruebas",
] as const;
const ADMITIDOS = new Set<string>(CANALES_ARCHIVABLES);

export interface Instantanea {
  readonly id: string;
  readonly channel: string;
  readonly name: string;
  readonly agent_id: string;
  readonly automatic: boolean;
  readonly date_time: string;
  readonly unix_epoch: number;
  readonly last_message_preview: string | null;
  readonly seen: boolean | null;
}

/** The snapshot when it has every key with its type, else null. */
export function instantaneaValida(v: unknown): Instantanea | null {
  const o = objetoDe(v);
  if (!o) return null;
  const texto = (k: string) => typeof o[k] === "string";
  const valido =
    texto("id") &&
    texto("channel") &&
    ADMITIDOS.has(o["channel"] as string) &&
    texto("name") &&
    texto("agent_id") &&
    typeof o["automatic"] === "boolean" &&
    texto("date_time") &&
    typeof o["unix_epoch"] === "number" &&
    Number.isFinite(o["unix_epoch"]) &&
    (o["last_message_preview"] === null || texto("last_message_preview")) &&
    (o["seen"] === null || typeof o["seen"] === "boolean");
  return valido ? (o as unknown as Instantanea) : null;
}

export interface Archivada {
  readonly canal: string;
  readonly stableId: string;
  /** Seconds since 1970, with fraction; null when the stored time cannot be read. */
  readonly archivedAt: number | null;
  readonly conversacion: Instantanea | null;
}

const SIN_LOCAL = "NOT EXISTS (SELECT 1 FROM dulvo_conversaciones c WHERE c.id = ar.stable_id AND c.canal = ar.canal)";

function segundosDe(texto: unknown): number | null {
  const ms = typeof texto === "string" ? Date.parse(texto) : Number.NaN;
  return Number.isFinite(ms) ? ms / 1000 : null;
}

function snapshot(texto: unknown): Instantanea | null {
  if (typeof texto !== "string") return null;
  try {
    return instantaneaValida(JSON.parse(texto));
  } catch {
    return null;
  }
}

async function chocaConLocal(tx: Transaccion, canal: string, stableId: string): Promise<boolean> {
  const filas = await tx.select("SELECT 1 AS hay FROM dulvo_conversaciones WHERE id = ? AND canal = ?", [
    stableId,
    canal,
  ]);
  return filas.length > 0;
}

export function crearArchivoLocal(base: BaseDatos, ahora: () => string = ahoraIso) {
  return {
    listarArchivadas: async (): Promise<Archivada[]> => {
      const filas = await base.select(
        "SELECT ar.canal AS canal, ar.stable_id AS stableId, ar.archived_at AS archivedAt, ar.snapshot_json AS snapshot" +
          " FROM dulvo_conversaciones_archivadas ar WHERE " +
          SIN_LOCAL +
          " ORDER BY ar.canal, ar.stable_id",
      );
      return filas
        .filter((f) => ADMITIDOS.has(String(f["canal"])))
        .map((f) => ({
          canal: String(f["canal"]),
          stableId: String(f["stableId"]),
          archivedAt: segundosDe(f["archivedAt"]),
          conversacion: snapshot(f["snapshot"]),
        }));
    },

    reabrirPorCliente: async (
      canal: string,
      stableId: string,
      mensajeId: string,
      unixEpoch: number,
    ): Promise<"reabierta" | "no_archivada" | "ambigua"> => {
      if (!ADMITIDOS.has(canal)) return "ambigua";
      if (stableId.trim() === "" || mensajeId.trim() === "" || !Number.isFinite(unixEpoch)) return "no_archivada";
      return base.transaction(async (tx) => {
        const filas = await tx.select(
          "SELECT ar.canal AS canal, ar.archived_at AS archivedAt FROM dulvo_conversaciones_archivadas ar" +
            " WHERE ar.stable_id = ? AND " +
            SIN_LOCAL,
          [stableId],
        );
        if (filas.length > 1) return "ambigua";
        const fila = filas[0];
        if (!fila) return "no_archivada";
        if (fila["canal"] !== canal) return "ambigua";
        const archivada = segundosDe(fila["archivedAt"]);
        if (archivada === null) return "ambigua";
        if (unixEpoch <= archivada) return "no_archivada";
        await tx.execute("DELETE FROM dulvo_conversaciones_archivadas WHERE canal = ? AND stable_id = ?", [
          canal,
          stableId,
        ]);
        return "reabierta";
      });
    },

    archivar: (canal: string, stableId: string, conversacion: unknown): Promise<void> => {
      if (!ADMITIDOS.has(canal)) return Promise.reject(new Error("canal_no_disponible"));
      const instantanea = instantaneaValida(conversacion);
      if (!instantanea || instantanea.id !== stableId || instantanea.channel !== canal) {
        return Promise.reject(new Error("identificador_ambiguo"));
      }
      return base.transaction(async (tx) => {
        if (await chocaConLocal(tx, canal, stableId)) throw new Error("identificador_ambiguo");
        await insertarArchivo(tx, canal, stableId, ahora());
        await tx.execute(
          "UPDATE dulvo_conversaciones_archivadas SET snapshot_json = ? WHERE canal = ? AND stable_id = ?",
          [JSON.stringify(instantanea), canal, stableId],
        );
      });
    },

    desarchivar: (canal: string, stableId: string): Promise<void> => {
      if (!ADMITIDOS.has(canal)) return Promise.reject(new Error("canal_no_disponible"));
      return base.transaction(async (tx) => {
        if (await chocaConLocal(tx, canal, stableId)) throw new Error("identificador_ambiguo");
        await tx.execute("DELETE FROM dulvo_conversaciones_archivadas WHERE canal = ? AND stable_id = ?", [
          canal,
          stableId,
        ]);
      });
    },
  };
}
