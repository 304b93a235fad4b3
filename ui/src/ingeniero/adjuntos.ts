// Files the owner gives the engineer with one message: the checks before and after reading, images told by their
// first bytes, large images re-encoded as JPEG on white, and the record the ask command takes. All or nothing.

import type { Adjunto } from "./puerto";

export const TOPE_ADJUNTOS = 3;
export const TOPE_BYTES_ARCHIVO = 10 * 1024 * 1024;
export const TOPE_BYTES_TOTAL = 20 * 1024 * 1024;
export const UMBRAL_RECODIFICAR = 1_000_000;
export const TOPE_BYTES_IMAGEN = 3_500_000;
export const LADO_MAXIMO = 2048;
export const CALIDAD_JPEG = 0.86;

const TIPOS: { readonly [extension: string]: string } = {
  ".pdf": "application/pdf",
  ".docx": "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  ".txt": "text/plain",
  ".csv": "text/csv",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".webp": "image/webp",
  ".gif": "image/gif",
};

/** What the file chooser offers. */
export const ACEPTA = Object.keys(TIPOS).join(",");

export class AdjuntoRechazado extends Error {
  constructor(readonly codigo: string) {
    super(codigo);
    this.name = "AdjuntoRechazado";
  }
}

export function tipoDeExtension(nombre: string): string | null {
  const punto = nombre.lastIndexOf(".");
  if (punto < 0) return null;
  return TIPOS[nombre.slice(punto).toLowerCase()] ?? null;
}

function empiezaCon(bytes: Uint8Array, firma: readonly number[], desde = 0): boolean {
  return firma.every((b, i) => bytes[desde + i] === b);
}
const ascii = (t: string) => [...t].map((c) => c.charCodeAt(0));

/** The image type told by the first bytes, or null when they are no image of the four accepted kinds. */
export function tipoDeImagen(bytes: Uint8Array): string | null {
  if (empiezaCon(bytes, [137, 80, 78, 71, 13, 10, 26, 10])) return "image/png";
  if (empiezaCon(bytes, [255, 216, 255])) return "image/jpeg";
  if (empiezaCon(bytes, ascii("GIF87a")) || empiezaCon(bytes, ascii("GIF89a"))) return "image/gif";
  if (empiezaCon(bytes, ascii("RIFF")) && empiezaCon(bytes, ascii("WEBP"), 8)) return "image/webp";
  return null;
}

/** Blends every pixel that is not fully opaque onto white, in place (RGBA, as a canvas holds it). */
export function mezclarConBlanco(pixeles: Uint8ClampedArray): void {
  for (let i = 0; i + 3 < pixeles.length; i += 4) {
    const alfa = pixeles[i + 3] ?? 255;
    if (alfa === 255) continue;
    for (let c = i; c < i + 3; c++) pixeles[c] = Math.round(((pixeles[c] ?? 0) * alfa) / 255 + 255 - alfa);
    pixeles[i + 3] = 255;
  }
}

/** The size a large image is drawn at: the longer side at most 2,048, each side rounded and at least one pixel. */
export function medidaEscalada(ancho: number, alto: number): { ancho: number; alto: number } {
  const factor = Math.min(1, LADO_MAXIMO / Math.max(ancho, alto));
  return { ancho: Math.max(1, Math.round(ancho * factor)), alto: Math.max(1, Math.round(alto * factor)) };
}

/** A chosen file as the page gives it. */
export interface ArchivoElegido {
  readonly name: string;
  readonly size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

/** Re-encodes an image as JPEG; null where the platform cannot decode it. */
export type Recodificar = (bytes: Uint8Array, mime: string) => Promise<Uint8Array | null>;

/** The files already held for the message. */
export interface Retenidos {
  readonly cantidad: number;
  readonly bytes: number;
}

async function prepararImagen(
  bytes: Uint8Array,
  mime: string,
  recodificar: Recodificar,
): Promise<[Uint8Array, string]> {
  if (bytes.length <= UMBRAL_RECODIFICAR) return [bytes, mime];
  const nuevos = await recodificar(bytes, mime);
  const usada =
    nuevos !== null && nuevos.length > 0 && nuevos.length < bytes.length && tipoDeImagen(nuevos) === "image/jpeg";
  const [final, tipo] = usada ? [nuevos, "image/jpeg"] : [bytes, mime];
  if (final.length > TOPE_BYTES_IMAGEN) throw new AdjuntoRechazado("TL_ING_ADJUNTO_IMAGEN_GRANDE");
  return [final, tipo];
}

/**
 * Prepares one choice of files; throws `AdjuntoRechazado` with the first failure's code, so that no file of the
 * choice is added when one fails. Counts and declared sizes are checked before anything is read.
 */
export async function prepararEleccion(
  archivos: readonly ArchivoElegido[],
  retenidos: Retenidos,
  recodificar: Recodificar,
): Promise<Adjunto[]> {
  const rechazo = (codigo: string) => new AdjuntoRechazado(codigo);
  if (retenidos.cantidad + archivos.length > TOPE_ADJUNTOS) throw rechazo("TL_ING_ADJUNTO_CANTIDAD");
  const declarados = archivos.reduce((s, a) => s + (Number.isFinite(a.size) ? a.size : 0), 0);
  if (retenidos.bytes + declarados > TOPE_BYTES_TOTAL) throw rechazo("TL_ING_ADJUNTO_TOTAL");

  const tipos = archivos.map((a) => {
    const tipo = tipoDeExtension(a.name);
    if (!tipo) throw rechazo("TL_ING_ADJUNTO_TIPO");
    if (!Number.isInteger(a.size) || a.size <= 0) throw rechazo("TL_ING_ADJUNTO_VACIO");
    if (a.size > TOPE_BYTES_ARCHIVO) throw rechazo("TL_ING_ADJUNTO_GRANDE");
    return tipo;
  });
  if (declarados > TOPE_BYTES_TOTAL) throw rechazo("TL_ING_ADJUNTO_TOTAL");

  const preparados: Adjunto[] = [];
  let total = 0;
  for (const [i, archivo] of archivos.entries()) {
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await archivo.arrayBuffer());
    } catch {
      throw rechazo("TL_ING_ADJUNTO_LECTURA");
    }
    if (bytes.length === 0) throw rechazo("TL_ING_ADJUNTO_VACIO");
    if (bytes.length > TOPE_BYTES_ARCHIVO) throw rechazo("TL_ING_ADJUNTO_GRANDE");
    if (bytes.length !== archivo.size) throw rechazo("TL_ING_ADJUNTO_LECTURA");
    let mime = tipos[i] ?? "";
    if (mime.startsWith("image/")) {
      const detectado = tipoDeImagen(bytes);
      if (!detectado) throw rechazo("TL_ING_ADJUNTO_TIPO");
      [bytes, mime] = await prepararImagen(bytes, detectado, recodificar);
    }
    total += bytes.length;
    preparados.push({ nombre: archivo.name, mime, bytes: Array.from(bytes) });
  }
  if (total > TOPE_BYTES_TOTAL) throw rechazo("TL_ING_ADJUNTO_TOTAL");
  return preparados;
}

/**
 * Runs preparations so that only the newest one's outcome counts: an older one still running when a newer starts
 * ends with null instead of its files or its failure.
 */
export function crearPreparador(recodificar: Recodificar) {
  let ultima = 0;
  return {
    async preparar(archivos: readonly ArchivoElegido[], retenidos: Retenidos): Promise<Adjunto[] | null> {
      const esta = ++ultima;
      try {
        const r = await prepararEleccion(archivos, retenidos, recodificar);
        return esta === ultima ? r : null;
      } catch (fallo) {
        if (esta !== ultima) return null;
        throw fallo;
      }
    },
  };
}

/** Re-encoding on the page's own canvas: scaled, blended onto white, JPEG at 0.86. */
export const recodificarEnLienzo: Recodificar = async (bytes, mime) => {
  if (typeof createImageBitmap !== "function" || typeof document === "undefined") return null;
  let imagen: ImageBitmap;
  try {
    imagen = await createImageBitmap(new Blob([bytes as BlobPart], { type: mime }));
  } catch {
    return null;
  }
  const { ancho, alto } = medidaEscalada(imagen.width, imagen.height);
  const lienzo = document.createElement("canvas");
  lienzo.width = ancho;
  lienzo.height = alto;
  const ctx = lienzo.getContext("2d");
  if (!ctx) return null;
  ctx.drawImage(imagen, 0, 0, ancho, alto);
  imagen.close();
  const datos = ctx.getImageData(0, 0, ancho, alto);
  mezclarConBlanco(datos.data);
  ctx.putImageData(datos, 0, 0);
  const blob = await new Promise<Blob | null>((ok) => lienzo.toBlob(ok, "image/jpeg", CALIDAD_JPEG));
  return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
};
