// How cloud rows and messages are written on the panel: the channel's name, the message time, the author label.

import type { TFunction } from "i18next";

import type { ConversacionNube, MensajeNube } from "../../nube/clienteBandeja";
import { etiquetaCanal, leerHoraNube } from "../../nube/unificada";

export const canalDe = (c: Pick<ConversacionNube, "channel">): string =>
  typeof c.channel === "string" && (c.channel as string) !== "" ? c.channel : "web";

export function textoCanal(t: TFunction, canal: string): string {
  const e = etiquetaCanal(canal);
  return "texto" in e ? e.texto : t(e.clave);
}

export function nombreDe(t: TFunction, c: ConversacionNube): string {
  const n = typeof c.name === "string" ? c.name.trim() : "";
  return n !== "" ? n : textoCanal(t, canalDe(c));
}

const dos = (n: number) => String(n).padStart(2, "0");

/** dd/mm/yy hh:mm:ss in the computer's zone, or null for a time the cloud gave in no readable form. */
export function horaMensaje(m: Pick<MensajeNube, "date_time" | "unix_epoch">): string | null {
  let ms = leerHoraNube(m.date_time);
  if (ms === null && typeof m.unix_epoch === "number" && Number.isFinite(m.unix_epoch)) {
    ms = m.unix_epoch < 1e11 ? m.unix_epoch * 1_000 : m.unix_epoch;
  }
  if (ms === null) return null;
  const d = new Date(ms);
  return (
    `${dos(d.getDate())}/${dos(d.getMonth() + 1)}/${dos(d.getFullYear() % 100)} ` +
    `${dos(d.getHours())}:${dos(d.getMinutes())}:${dos(d.getSeconds())}`
  );
}

export function claveAutor(m: MensajeNube): string {
  if (m.role === "user") return "inbox.transcripto.autor.contacto";
  if (m.role === "human") return "inbox.transcripto.autor.operador";
  return "inbox.transcripto.autor.agenteIa";
}

export const esCanalDeComentarios = (canal: string) => canal.endsWith("_comment");
