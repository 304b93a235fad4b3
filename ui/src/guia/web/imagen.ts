// A chosen picture made into the widget's icon: drawn on a canvas so that its longer side fits the largest size
// whose PNG stays within the cloud's limit, and sent as Base64.

import type { IconoPreparado } from "../../nube/provision";

export const MEDIDAS_ICONO = [256, 192, 128, 96] as const;
export const TOPE_ICONO_BYTES = 1_048_576;

export type RazonImagen = "vacia" | "tipo" | "ilegible" | "grande";

export interface ImagenDecodificada {
  readonly ancho: number;
  readonly alto: number;
  readonly fuente: CanvasImageSource;
  readonly soltar: () => void;
}

/** The browser's parts, replaceable so that the size choice can be shown without a canvas. */
export interface Lienzo {
  readonly decodificar: (archivo: Blob) => Promise<ImagenDecodificada>;
  readonly dibujar: (imagen: ImagenDecodificada, ancho: number, alto: number) => Promise<Blob>;
}

/** The size drawn for `objetivo`: the longer side equals it, except a raster picture already within it. */
export function medidaDibujo(
  ancho: number,
  alto: number,
  objetivo: number,
  vectorial: boolean,
): { readonly ancho: number; readonly alto: number } {
  const mayor = Math.max(ancho, alto);
  if (!vectorial && mayor <= objetivo) return { ancho, alto };
  const escala = objetivo / mayor;
  return { ancho: Math.max(1, Math.round(ancho * escala)), alto: Math.max(1, Math.round(alto * escala)) };
}

async function base64De(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binario = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binario += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binario);
}

export async function prepararIcono(archivo: Blob, lienzo: Lienzo = LIENZO_NAVEGADOR): Promise<IconoPreparado> {
  if (archivo.size === 0) return { ok: false, razon: "vacia" };
  if (!archivo.type.startsWith("image/")) return { ok: false, razon: "tipo" };
  const vectorial = archivo.type === "image/svg+xml";
  let imagen: ImagenDecodificada;
  try {
    imagen = await lienzo.decodificar(archivo);
  } catch {
    return { ok: false, razon: "ilegible" };
  }
  try {
    if (!(imagen.ancho > 0 && imagen.alto > 0)) return { ok: false, razon: "ilegible" };
    for (const objetivo of MEDIDAS_ICONO) {
      const m = medidaDibujo(imagen.ancho, imagen.alto, objetivo, vectorial);
      let png: Blob;
      try {
        png = await lienzo.dibujar(imagen, m.ancho, m.alto);
      } catch {
        return { ok: false, razon: "ilegible" };
      }
      if (png.size <= TOPE_ICONO_BYTES) return { ok: true, pngBase64: await base64De(png) };
    }
    return { ok: false, razon: "grande" };
  } finally {
    imagen.soltar();
  }
}

export const LIENZO_NAVEGADOR: Lienzo = {
  // An image element, not createImageBitmap: it also decodes SVG.
  decodificar: (archivo) =>
    new Promise((resolver, rechazar) => {
      const url = URL.createObjectURL(archivo);
      const img = new Image();
      img.onload = () =>
        resolver({
          ancho: img.naturalWidth,
          alto: img.naturalHeight,
          fuente: img,
          soltar: () => URL.revokeObjectURL(url),
        });
      img.onerror = () => {
        URL.revokeObjectURL(url);
        rechazar(new Error("la imagen no se pudo decodificar"));
      };
      img.src = url;
    }),
  dibujar: (imagen, ancho, alto) =>
    new Promise((resolver, rechazar) => {
      const canvas = document.createElement("canvas");
      canvas.width = ancho;
      canvas.height = alto;
      const ctx = canvas.getContext("2d");
      if (!ctx) {
        rechazar(new Error("sin contexto de dibujo"));
        return;
      }
      ctx.imageSmoothingQuality = "high";
      ctx.drawImage(imagen.fuente, 0, 0, ancho, alto);
      canvas.toBlob((b) => (b ? resolver(b) : rechazar(new Error("el PNG no se pudo generar"))), "image/png");
    }),
};
