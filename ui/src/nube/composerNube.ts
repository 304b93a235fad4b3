// When the cloud panel's composer may send, and the TikTok length limit it shows. TikTok counts code points, so an
// emoji is one character here, as it is for the cloud client that refuses a longer reply.

import { LARGO_COMENTARIO_TIKTOK } from "./clienteBandeja";

export const CLAVE_CONTADOR_TIKTOK = "tiktok.limiteComentario";

export const largoEnPuntos = (texto: string) => [...texto].length;

/** The text cut to the TikTok limit without splitting a character. */
export function recortarTikTok(texto: string): string {
  const puntos = [...texto];
  return puntos.length <= LARGO_COMENTARIO_TIKTOK ? texto : puntos.slice(0, LARGO_COMENTARIO_TIKTOK).join("");
}

export function contadorTikTok(texto: string): { readonly actual: number; readonly limite: number } {
  return { actual: largoEnPuntos(texto), limite: LARGO_COMENTARIO_TIKTOK };
}

export interface EstadoComposerNube {
  readonly borradoresListos: boolean;
  readonly texto: string;
  readonly enviando: boolean;
  /** An earlier send of this text is still open (see `bloqueado` of the send intentions). */
  readonly bloqueado: boolean;
  readonly esTikTok: boolean;
  readonly comentarioElegido: boolean;
}

export function puedeEnviarNube(e: EstadoComposerNube): boolean {
  if (!e.borradoresListos || e.texto.trim() === "" || e.enviando || e.bloqueado) return false;
  if (!e.esTikTok) return true;
  return e.comentarioElegido && largoEnPuntos(e.texto.trim()) <= LARGO_COMENTARIO_TIKTOK;
}
