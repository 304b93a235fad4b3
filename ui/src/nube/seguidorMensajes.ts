// The pure pieces of the cloud follower: who a live message is (its web-chat turn, whether it is still pending, the
// id it may be answered under and the id it is shown under), how a re-read page merges with the thread on screen, and
// the unread total that the desktop notices show.

import type { ConversacionNube, MensajeNube } from "./clienteBandeja";

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const textoNoVacio = (v: unknown): v is string => typeof v === "string" && v !== "";

/** A row's or message's time in seconds, or null when the cloud gave none. */
export const epoch = (v: { readonly unix_epoch?: unknown }) => (typeof v.unix_epoch === "number" ? v.unix_epoch : null);

/** A customer's own text message: the only kind the automatic replies and the do-not-contact check read. */
export const esTextoDelCliente = (m: MensajeNube) =>
  m.role === "user" &&
  (m.type === undefined || m.type === null || m.type === "text") &&
  typeof m.content === "string" &&
  m.content.trim() !== "";

export interface IdentidadMensaje {
  /** The web-chat turn id, or null. */
  readonly turno: string | null;
  /** Announced before the cloud stored it: shown, never answered. */
  readonly pendiente: boolean;
  /** The id the message can be answered under, or null when only its content tells it apart. */
  readonly fiable: string | null;
  /** The id the thread shows it under. */
  readonly visible: string;
}

/** The 32-bit signed h = h × 31 + code unit over the text. */
export function resumen32(texto: string): number {
  let h = 0;
  for (let i = 0; i < texto.length; i++) h = (Math.imul(h, 31) + texto.charCodeAt(i)) | 0;
  return h;
}

export function turnoDe(m: Registro): string | null {
  if (textoNoVacio(m.web_turn_id)) return m.web_turn_id;
  const meta = esObjeto(m.metadata) ? m.metadata : null;
  return meta && textoNoVacio(meta.web_turn_id) ? meta.web_turn_id : null;
}

export function identidadDe(conversacion: string, m: Registro): IdentidadMensaje {
  const turno = turnoDe(m);
  const pendiente = turno !== null && m.pending_persistence === true;
  const persistido = !pendiente && textoNoVacio(m.persisted_message_id) ? m.persisted_message_id : null;
  const propio = textoNoVacio(m._id) ? m._id : null;
  const fiable = persistido ?? (propio !== null && turno === null ? propio : null);
  const cuando = textoNoVacio(m.date_time) ? m.date_time : typeof m.unix_epoch === "number" ? String(m.unix_epoch) : "";
  const contenido = typeof m.content === "string" ? m.content : "";
  const url = typeof m.url === "string" ? m.url : "";
  const sintetico = `sse:${conversacion}:${cuando}:${String(m.role)}:${typeof m.type === "string" ? m.type : ""}:${resumen32(
    `${contenido}\u0000${url}`,
  )}`;
  return { turno, pendiente, fiable, visible: persistido ?? propio ?? sintetico };
}

const clienteDe = (m: MensajeNube): string | null => {
  const meta = esObjeto(m.metadata) ? m.metadata : null;
  return meta && textoNoVacio(meta.client_message_id) ? meta.client_message_id : null;
};

/** Thread order: by time, messages without a time first, ties kept in place. */
export function ordenarPorTiempo(mensajes: readonly MensajeNube[]): MensajeNube[] {
  return mensajes
    .map((m, i) => ({ m, i }))
    .sort((a, b) => (epoch(a.m) ?? -Infinity) - (epoch(b.m) ?? -Infinity) || a.i - b.i)
    .map(({ m }) => m);
}

/**
 * The thread after a re-read of page 0: a shown message that page 0 holds is dropped in favour of the page's copy;
 * of the rest, one stays only if it arrived live after the re-read began, carries a team send's key, or is older
 * than everything on the page.
 */
export function fundirHilo(
  mostrados: readonly MensajeNube[],
  pagina: readonly MensajeNube[],
  llegadoTrasRelectura: (id: string) => boolean,
): MensajeNube[] {
  const ids = new Set(pagina.map((m) => m._id));
  const claves = new Set(pagina.map(clienteDe).filter((c): c is string => c !== null));
  const turnos = new Set(pagina.map((m) => turnoDe(m)).filter((t): t is string => t !== null));
  const firma = (m: MensajeNube) =>
    `${String(m.role)}\u0000${String(m.type ?? "")}\u0000${m.content ?? ""}\u0000${epoch(m)}`;
  const firmas = new Set(pagina.map(firma));
  const tiempos = pagina.map(epoch).filter((t): t is number => t !== null);
  const masViejo = tiempos.length ? Math.min(...tiempos) : null;
  const quedan = mostrados.filter((m) => {
    const clave = clienteDe(m);
    const turno = turnoDe(m);
    const contenido =
      ids.has(m._id) ||
      (clave !== null && claves.has(clave)) ||
      (turno !== null && turnos.has(turno)) ||
      (m._id.startsWith("sse:") && firmas.has(firma(m)));
    if (contenido) return false;
    const t = epoch(m);
    return llegadoTrasRelectura(m._id) || clave !== null || (masViejo !== null && t !== null && t < masViejo);
  });
  return ordenarPorTiempo([...quedan, ...pagina]);
}

/** What the desktop notices count: each row's unread count, or 1 for a row without one that is not seen. */
export function noLeidosDe(filas: readonly ConversacionNube[]): number {
  return filas.reduce(
    (suma, f) =>
      suma +
      (typeof f.unread_count === "number" && Number.isFinite(f.unread_count)
        ? f.unread_count
        : f.seen === false
          ? 1
          : 0),
    0,
  );
}
