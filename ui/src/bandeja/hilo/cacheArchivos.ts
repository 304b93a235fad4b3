// Decoded attachments shared by the bubbles: one read per file while anyone shows it, kept after use up to 100
// idle files and 64 MiB, and their object addresses revoked when they go, so a long thread does not hold every
// image it ever showed.

import type { LecturaAdjunto, LeerAdjunto } from "../../datos/adjuntos";
import type { Adjunto } from "../../datos/mensajes";

export const TOPE_INACTIVOS = 100;
export const TOPE_BYTES = 64 * 1024 * 1024;

export type Resultado =
  | { readonly ok: true; readonly url: string; readonly bytes: Uint8Array }
  | { readonly ok: false; readonly fallo: "ausente" | "ilegible" | "corrupto" };

export interface Entrada {
  readonly clave: string;
  usuarios: number;
  tamano: number;
  desalojada: boolean;
  resultado: Resultado | null;
  readonly oyentes: Set<() => void>;
}

export interface Direcciones {
  crear(bytes: Uint8Array, mime: string): string;
  revocar(url: string): void;
}

const DIRECCIONES_VENTANA: Direcciones = {
  crear: (bytes, mime) => URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime })),
  revocar: (url) => URL.revokeObjectURL(url),
};

export const claveAdjunto = (a: Adjunto) => [a.mediaPath, a.mediaSha256, a.mediaMime, a.mediaSize].join("|");

export function crearCacheArchivos(leer: LeerAdjunto, direcciones: Direcciones = DIRECCIONES_VENTANA) {
  const entradas = new Map<string, Entrada>();
  const inactivas: Entrada[] = [];
  let bytesInactivos = 0;

  function desalojar(): void {
    while (inactivas.length > TOPE_INACTIVOS || bytesInactivos > TOPE_BYTES) {
      const vieja = inactivas.shift()!;
      bytesInactivos -= vieja.tamano;
      vieja.desalojada = true;
      entradas.delete(vieja.clave);
      if (vieja.resultado?.ok) direcciones.revocar(vieja.resultado.url);
    }
  }

  function quedarInactiva(e: Entrada): void {
    if (e.usuarios > 0 || !e.resultado?.ok || e.desalojada) return;
    inactivas.push(e);
    bytesInactivos += e.tamano;
    desalojar();
  }

  function asentar(e: Entrada, r: LecturaAdjunto, mime: string): void {
    if (r.ok) {
      e.tamano = r.bytes.byteLength;
      e.resultado = { ok: true, url: direcciones.crear(r.bytes, r.mime || mime), bytes: r.bytes };
    } else {
      // A failed read is not kept: the next bubble that shows the file reads it again.
      if (entradas.get(e.clave) === e) entradas.delete(e.clave);
      e.resultado = { ok: false, fallo: r.fallo };
    }
    for (const oyente of [...e.oyentes]) oyente();
    quedarInactiva(e);
  }

  return {
    adquirir(adjunto: Adjunto): Entrada {
      const clave = claveAdjunto(adjunto);
      let e = entradas.get(clave);
      if (!e) {
        const nueva: Entrada = {
          clave,
          usuarios: 0,
          tamano: 0,
          desalojada: false,
          resultado: null,
          oyentes: new Set(),
        };
        e = nueva;
        entradas.set(clave, nueva);
        leer(adjunto).then(
          (r) => asentar(nueva, r, adjunto.mediaMime),
          () => asentar(nueva, { ok: false, fallo: "ilegible", detalle: "" }, adjunto.mediaMime),
        );
      } else {
        const i = inactivas.indexOf(e);
        if (i >= 0) {
          inactivas.splice(i, 1);
          bytesInactivos -= e.tamano;
        }
      }
      e.usuarios++;
      return e;
    },
    soltar(e: Entrada): void {
      e.usuarios = Math.max(0, e.usuarios - 1);
      quedarInactiva(e);
    },
    /** The entry of a key without acquiring it: a file already read shows at once. */
    consultar: (clave: string): Entrada | undefined => entradas.get(clave),
    /** For tests and measurements: idle entries and their bytes. */
    inactivas: () => ({ cantidad: inactivas.length, bytes: bytesInactivos }),
  };
}

export type CacheArchivos = ReturnType<typeof crearCacheArchivos>;
