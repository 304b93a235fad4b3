// The TikTok comment each open conversation's operator chose to answer. A TikTok reply must name one comment, so
// the composer shows the chosen one above the text; only comments a person may still answer can be chosen.

import type { ComentarioTikTok } from "../../nube/tiktokComentarios";
import { respondiblePorPersona } from "../../nube/tiktokComentarios";
import type { CitaTikTok, ComentarioElegido } from "./PanelNube";

export interface DependenciasCitas {
  /** The comment as the page's TikTok adapter last listed it, by delivery or TikTok comment id. */
  readonly comentario: (referencia: string) => ComentarioTikTok | null;
  readonly alCambiar?: () => void;
}

const mismo = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export class CitasTikTok implements CitaTikTok {
  private readonly elegidos = new Map<string, ComentarioElegido>();

  constructor(private readonly dep: DependenciasCitas) {}

  /** The listed comment behind a thread message, when it belongs to this conversation and a person may answer it. */
  private respondible(conversacionId: string, mensajeId: string): ComentarioTikTok | null {
    const c = this.dep.comentario(mensajeId);
    return c && mismo(c.conversation_id, conversacionId) && respondiblePorPersona(c) === null ? c : null;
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
}
