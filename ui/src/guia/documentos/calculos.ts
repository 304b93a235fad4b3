// What the documents screens compute from the rows and the indexer's state: size texts, failure reasons, the
// progress figures and the list's signature. Kept free of React so the figures can be checked on their own.

import type { Documento } from "../../datos/documentos";

/** Why the indexer gave a document up, read off the beginning of its error text; the first match wins. */
export const MOTIVOS_FALLO: readonly (readonly [inicio: string, motivo: string])[] = [
  ["El archivo está vacío", "vacio"],
  ["El archivo pesa ", "grande"],
  ["No se reconoce el formato de ", "formato"],
  ["El archivo dice ser ", "noCorresponde"],
  ["El PDF está protegido con contraseña", "cifrado"],
  ["El archivo está dañado", "danado"],
  ["Sólo se pudieron leer ", "sinTexto"],
  ["El archivo no tiene texto para indexar", "sinTexto"],
  ["el documento no tiene texto útil", "sinTexto"],
  ["El archivo es chico pero al abrirlo se agranda", "expandido"],
  ["Leer este archivo lleva más de ", "lento"],
  ["Las páginas escaneadas suman ", "escaneoGrande"],
  ["No se pudo descargar el idioma ", "escaneoSinRed"],
  ["El lector de escaneos tardó más de ", "escaneoLento"],
  ["El escaneo no dejó texto legible", "escaneoIlegible"],
  ["No se pudo preparar este documento después de varios intentos", "agotado"],
  ["La versión nueva de este documento ya no está", "perdido"],
];

export function motivoFallo(error: string): string {
  const texto = error.trim();
  return MOTIVOS_FALLO.find(([inicio]) => texto.startsWith(inicio))?.[1] ?? "inesperado";
}

export function textoTamano(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** Whole minutes of a duration, never less than one. */
export function minutos(ms: number): number {
  return Math.max(1, Math.floor(ms / 60_000));
}

export type Insignia = "disponible" | "fallo" | "preparando";

/** The list's badge: an indexed document without a single chunk gives the agent nothing, so it failed. */
export function insigniaLista(doc: Pick<Documento, "embedding_status" | "embedding_chunks">): Insignia {
  if (doc.embedding_status === "indexed" && (doc.embedding_chunks ?? 0) > 0) return "disponible";
  if (doc.embedding_status === "failed" || doc.embedding_status === "indexed") return "fallo";
  return "preparando";
}

/** What the stall watcher compares between ticks: each row's status and chunk count. */
export function firmaDocumentos(docs: readonly Pick<Documento, "embedding_status" | "embedding_chunks">[]): string {
  return docs.map((d) => `${d.embedding_status}${d.embedding_chunks ?? ""}`).join("|");
}

export interface AvanceIndexado {
  readonly total: number;
  readonly listos: number;
  readonly fallidos: number;
  readonly porcentaje: number;
  readonly porcentajeFallo: number;
  /** Some document is still neither indexed nor failed. */
  readonly enCurso: boolean;
}

export function avanceIndexado(docs: readonly Pick<Documento, "embedding_status">[]): AvanceIndexado {
  const total = docs.length;
  const listos = docs.filter((d) => d.embedding_status === "indexed").length;
  const fallidos = docs.filter((d) => d.embedding_status === "failed").length;
  const parte = (n: number) => (total === 0 ? 0 : Math.floor((n / total) * 100));
  return {
    total,
    listos,
    fallidos,
    porcentaje: parte(listos),
    porcentajeFallo: parte(fallidos),
    enCurso: listos + fallidos < total,
  };
}

/** The model download's percentage: 100 is left for the moment it is done, which this card never shows. */
export function porcentajeDescarga(bytes: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(99, Math.floor((bytes / total) * 100));
}

export function megabytes(bytes: number): number {
  return Math.round(bytes / 1_000_000);
}

/** A download that has not received one byte for this long is shown as stuck. */
export const DESCARGA_TRABADA_MS = 90_000;
