// Which text a cloud failure shows in the widget window, and the picture reasons the cloud may name in prose.

import type { ClaseFallo } from "../../nube/cuenta";

const POR_CLASE: Partial<Record<ClaseFallo, string>> = {
  sin_red: "activacion.nube.sinRed",
  servidor: "activacion.nube.servidor",
  sin_sesion: "activacion.nube.sesionVencida",
};

export function textoFallo(clase: ClaseFallo, propio: string): string {
  return POR_CLASE[clase] ?? propio;
}

const RAZONES_EN_TEXTO: readonly (readonly [string, string])[] = [
  ["demasiado grande", "grande"],
  ["no es una imagen", "tipo"],
  ["imagen está vacía", "vacia"],
  ["no llegó completa", "ilegible"],
];

/** The picture reason a refusal's text names, if any. */
export function razonEnTexto(motivo: string): string | null {
  const bajo = motivo.toLowerCase();
  return RAZONES_EN_TEXTO.find(([frase]) => bajo.includes(frase))?.[1] ?? null;
}

export const CLAVE_RAZON: Readonly<Record<string, string>> = {
  tipo: "activacion.web.imagenes.razon.tipo",
  vacia: "activacion.web.imagenes.razon.vacia",
  grande: "activacion.web.imagenes.razon.grande",
  ilegible: "activacion.web.imagenes.razon.ilegible",
};
