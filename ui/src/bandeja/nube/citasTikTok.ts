// The TikTok comment each open conversation's operator chose to answer. A TikTok reply must name one comment, so
// the composer shows the chosen one above the text; only comments a person may still answer can be chosen.

import type { Envios } from "../../nube/envios";
import type { ComentarioTikTok } from "../../nube/tiktokComentarios";
import { respondiblePorPersona } from "../../nube/tiktokComentarios";
import type { Asentamiento, CitaTikTok, ComentarioElegido } from "./PanelNube";

export interface DependenciasCitas {
  /** The comment as the page's TikTok adapter last listed it, by delivery or TikTok comment id. */
  readonly comentario: (referencia: string) => ComentarioTikTok | null;
  readonly alCambiar?: () => void;
}

const mismo = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** A comment a person may answer whose reply has no author and is neither sent nor in doubt. */
function citable(c: ComentarioTikTok): boolean {
  const v = c.thread?.control_version;
  return (
    respondiblePorPersona(c) === null &&
    typeof v === "number" &&
    Number.isInteger(v) &&
    v >= 0 &&
    (c.reply.author ?? null) === null &&
    c.reply.status !== "sent" &&
    c.reply.status !== "uncertain"
  );
}

export class CitasTikTok implements CitaTikTok {
  private readonly elegidos = new Map<string, ComentarioElegido>();

  constructor(private readonly dep: DependenciasCitas) {}

  /** The listed comment behind a thread message, when it belongs to this conversation and a person may answer it. */
  private respondible(conversacionId: string, mensajeId: string): ComentarioTikTok | null {
    const c = this.dep.comentario(mensajeId);
    return c && mismo(c.id, mensajeId) && mismo(c.conversation_id, conversacionId) && citable(c) ? c : null;
  }

  puedeCitar(conversacionId: string, mensajeId: string): boolean {
    return this.respondible(conversacionId, mensajeId) !== null;
  }

  citar(conversacionId: string, mensajeId: string): void {
    const c = this.respondible(conversacionId, mensajeId);
    if (!c) return;
    this.elegidos.set(conversacionId, { id: c.id, texto: c.text });
    this.dep.alCambiar?.();
  }

  /** The chosen comment while it can still be answered: one answered or closed meanwhile is dropped. */
  elegido(conversacionId: string): ComentarioElegido | null {
    const e = this.elegidos.get(conversacionId);
    return e && this.respondible(conversacionId, e.id) ? e : null;
  }

  quitar(conversacionId: string): void {
    if (this.elegidos.delete(conversacionId)) this.dep.alCambiar?.();
  }

  /**
   * Settles the conversation's sends in doubt from the comments as last listed: a reply the cloud shows sent by a
   * person proves the send; one sent by the agent proves ours did not go; a send reserved as pending whose comment can
   * again be answered with no reply did not go either, and its text is handed back.
   */
  async asentar(envios: Envios, institucion: string, conversacionId: string): Promise<Asentamiento> {
    let devuelto: string | null = null;
    let agenteAntes = false;
    let enviado = false;
    for (const i of envios.intenciones(institucion, conversacionId)) {
      if (i.estado !== "sin_confirmar" || !i.comentarioId) continue;
      const c = this.dep.comentario(i.comentarioId);
      if (!c || !mismo(c.conversation_id, conversacionId)) continue;
      if (c.reply.status === "sent" && c.reply.reply_id) {
        const humano = c.reply.author === "human";
        if (!(await envios.anotar(institucion, i, humano ? "enviado" : "no_enviado"))) continue;
        if (humano) enviado = true;
        else agenteAntes = true;
      } else if (i.reservaTikTokPendiente === true && c.reply.status === null && respondiblePorPersona(c) === null) {
        if (await envios.anotar(institucion, i, "no_enviado")) devuelto = i.contenido;
      }
    }
    // The thread's pending bubbles are drawn from the same memory.
    if (devuelto !== null || agenteAntes || enviado) this.dep.alCambiar?.();
    return { devuelto, agenteAntes };
  }
}
