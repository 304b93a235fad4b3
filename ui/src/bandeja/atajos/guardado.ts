// Saving the management dialog's form: the text first, then its image, so a failed upload never loses the text;
// and the check of an image the owner picks.

import {
  motivoRechazoAtajo,
  TIPOS_IMAGEN_ATAJO,
  TOPE_IMAGEN_ATAJO,
  type MotivoAtajo,
  type PuertoAtajos,
} from "../../datos/atajos";

export interface FormaAtajo {
  /** Null for a new shortcut. */
  readonly id: string | null;
  readonly atajo: string;
  readonly cuerpo: string;
  readonly nombre: string;
  readonly imagenNueva: { readonly mime: string; readonly bytes: Uint8Array; readonly archivo: string } | null;
  readonly quitarImagen: boolean;
}

export interface TextoClave {
  readonly clave: string;
  readonly valores?: Readonly<Record<string, string | number>>;
}

const RECHAZOS: Readonly<Record<MotivoAtajo | "nombre_vacio" | "repetido", string>> = {
  nombre_largo: "inbox.atajos.rechazo.nombre_largo",
  atajo_vacio: "inbox.atajos.rechazo.atajo_vacio",
  atajo_largo: "inbox.atajos.rechazo.atajo_largo",
  atajo_con_espacios: "inbox.atajos.rechazo.atajo_con_espacios",
  cuerpo_vacio: "inbox.atajos.rechazo.cuerpo_vacio",
  cuerpo_largo: "inbox.atajos.rechazo.cuerpo_largo",
  nombre_vacio: "inbox.atajos.rechazo.nombre_vacio",
  repetido: "inbox.atajos.rechazo.repetido",
};

export type ResultadoGuardado =
  | { readonly ok: true; readonly id: string }
  /** The form stays open under `id`, so that saving again updates the same shortcut; `recargar` asks for the list. */
  | { readonly ok: false; readonly aviso: TextoClave; readonly id: string | null; readonly recargar: boolean };

export async function guardarFormaAtajo(
  puerto: PuertoAtajos,
  forma: FormaAtajo,
  nuevoId: () => string = () => crypto.randomUUID(),
): Promise<ResultadoGuardado> {
  const motivo = motivoRechazoAtajo(forma) ?? (forma.nombre.trim() === "" ? "nombre_vacio" : null);
  if (motivo) return { ok: false, aviso: { clave: RECHAZOS[motivo] }, id: forma.id, recargar: false };
  const id = forma.id ?? nuevoId();
  try {
    await puerto.guardar({ id, atajo: forma.atajo.trim(), cuerpo: forma.cuerpo.trim(), nombre: forma.nombre.trim() });
  } catch {
    return { ok: false, aviso: { clave: RECHAZOS.repetido }, id: forma.id, recargar: false };
  }
  try {
    if (forma.imagenNueva) {
      await puerto.guardarImagen(id, { mime: forma.imagenNueva.mime, bytes: forma.imagenNueva.bytes });
    } else if (forma.quitarImagen) {
      await puerto.quitarImagen(id);
    }
  } catch {
    return { ok: false, aviso: { clave: "inbox.atajos.imagen.errorSubir" }, id, recargar: true };
  }
  return { ok: true, id };
}

/** Why a picked image cannot be a shortcut's image, or null. */
export function rechazoImagenElegida(archivo: { readonly type: string; readonly size: number }): TextoClave | null {
  if (!Object.hasOwn(TIPOS_IMAGEN_ATAJO, archivo.type)) {
    return archivo.type === ""
      ? { clave: "inbox.atajos.imagen.formatoDesconocido" }
      : { clave: "inbox.atajos.imagen.formato", valores: { tipo: archivo.type } };
  }
  if (archivo.size === 0) return { clave: "inbox.atajos.imagen.vacia" };
  if (archivo.size > TOPE_IMAGEN_ATAJO) {
    return { clave: "inbox.atajos.imagen.grande", valores: { mb: (archivo.size / 1024 / 1024).toFixed(1) } };
  }
  return null;
}
