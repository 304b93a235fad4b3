// The TikTok comments seen as cloud conversations: one session per institution, agent configuration and token holds
// the listed comments, the agent's reply intentions and the people's replies sent from here, and from them builds
// the rows and messages the follower and the panels read like any other channel's.

import type { ConversacionNube, MensajeNube, PaginaMensajesNube } from "./clienteBandeja";
import { PAGINA_NUBE } from "./clienteBandeja";
import type { AjustesPeticion } from "./sesion";
import { ajustesDeSesion, listarComentarios, type ComentarioTikTok, type FalloComentario } from "./tiktokComentarios";

export interface IntencionAgente {
  readonly estado: "pending" | "uncertain" | "sent" | "failed" | "stale" | "not_allowed";
  readonly autor: "agent" | "human" | null;
  readonly reintento: boolean;
  readonly intentos: number;
  readonly texto?: string;
  readonly enviadoEn?: string;
}

export interface RespuestaPersona {
  readonly texto: string;
  readonly llave: string;
  readonly replyId: string | null;
  readonly estado: "en_vuelo" | "sent" | "pending" | "uncertain";
  readonly enviadoEn: string;
}

export class SesionTikTok {
  readonly controlador = new AbortController();
  comentarios: ComentarioTikTok[] = [];
  fresca = false;
  readonly intenciones = new Map<string, IntencionAgente>();
  readonly personas = new Map<string, RespuestaPersona>();
  readonly vistas = new Set<string>();
  readonly conversaciones = new Set<string>();
  private listando: Promise<readonly ComentarioTikTok[] | FalloComentario> | null = null;

  /** This session's requests: ended with it, no redirect followed, no cookie sent. */
  readonly ajustes: AjustesPeticion;

  constructor(
    readonly institucion: string,
    readonly configuracion: string,
    readonly token: string,
    ajustes: AjustesPeticion,
  ) {
    this.ajustes = ajustesDeSesion(ajustes, this.controlador.signal);
  }

  get clave(): string {
    return `${this.institucion.toLowerCase()} ${this.configuracion.toLowerCase()} ${this.token}`;
  }

  /** Lists every comment again; a caller that comes while a listing runs shares it. */
  refrescar(): Promise<readonly ComentarioTikTok[] | FalloComentario> {
    const listando = (this.listando ??= listarComentarios(this.ajustes, this.institucion, this.configuracion, {
      after: 0,
    })
      .then((r) => {
        if (this.controlador.signal.aborted) return r.ok ? r.comments : r;
        if (!r.ok) {
          this.fresca = false;
          return r;
        }
        this.comentarios = [...r.comments];
        this.fresca = true;
        for (const c of r.comments) this.conversaciones.add(c.conversation_id.toLowerCase());
        return this.comentarios;
      })
      .finally(() => {
        this.listando = null;
      }));
    return listando;
  }

  esTikTok(conversacion: string): boolean {
    return this.conversaciones.has(conversacion.toLowerCase());
  }

  comentario(referencia: string): ComentarioTikTok | null {
    const r = referencia.toLowerCase();
    return this.comentarios.find((c) => c.id.toLowerCase() === r || c.comment_id.toLowerCase() === r) ?? null;
  }

  delHilo(conversacion: string): ComentarioTikTok[] {
    const id = conversacion.toLowerCase();
    return this.comentarios.filter((c) => c.conversation_id.toLowerCase() === id);
  }

  /** Whether the agent may answer the comment now. */
  respondiblePorAgente(c: ComentarioTikTok): boolean {
    if (this.personas.has(c.id.toLowerCase()) || !this.fresca) return false;
    if (c.status !== "pending" || !c.can_reply || c.control_version === null) return false;
    if (c.thread && c.thread.holder !== "agent") return false;
    if (c.reply.author === "human") return false;
    if (c.reply.status !== null && c.reply.status !== "failed") return false;
    const i = this.intenciones.get(llaveIntencion(c));
    return !i || (i.estado === "failed" && i.reintento);
  }

  fila(conversacion: string): ConversacionNube | null {
    const propios = this.delHilo(conversacion);
    const nueva = [...propios].sort(masNuevoPrimero)[0];
    if (!nueva) return null;
    const agente = propios.some((c) => this.respondiblePorAgente(c));
    const cerradoPorGente = propios.some(
      (c) => c.status === "closed" && (c.closed_reason === "team" || c.closed_reason === "person"),
    );
    const dePersona =
      propios.some((c) => c.thread?.holder === "person" || c.thread?.holder === "other_person") ||
      propios.some((c) => c.reply.author === "human" || this.personas.get(c.id.toLowerCase())?.estado === "sent") ||
      (!agente && cerradoPorGente);
    const vista = this.vistas.has(conversacion.toLowerCase());
    const personaPuede = propios.some((c) => c.thread?.holder === "person" && c.thread.can_reply_as_person);
    const ms = Date.parse(nueva.commented_at);
    return {
      id: nueva.conversation_id,
      institution_id: this.institucion,
      agent_id: this.configuracion,
      name: nueva.author_name ?? nueva.page_name ?? "TikTok",
      author: nueva.author_name,
      channel: "tiktok_comment",
      automatic: !dePersona,
      tiktok_control: agente ? "automatic" : dePersona ? "human" : "unknown",
      seen: vista,
      unread_count: vista ? 0 : propios.filter((c) => c.status === "pending").length,
      awaiting_human_reply: agente || personaPuede,
      date_time: nueva.commented_at,
      unix_epoch: Math.floor(ms / 1_000),
      last_message_preview: nueva.text,
      tiktok_account_id: nueva.account_id,
    };
  }

  filas(): ConversacionNube[] {
    const ids = new Map<string, string>();
    for (const c of this.comentarios) ids.set(c.conversation_id.toLowerCase(), c.conversation_id);
    const filas = [...ids.keys()].map((id) => this.fila(id)).filter((f): f is ConversacionNube => f !== null);
    return filas.sort(filaMasNueva);
  }

  mensaje(c: ComentarioTikTok): MensajeNube {
    return {
      _id: c.id,
      id: c.conversation_id,
      type: "text",
      role: "user",
      content: c.text,
      automatic: c.can_reply,
      date_time: c.commented_at,
      unix_epoch: Math.floor(Date.parse(c.commented_at) / 1_000),
      metadata: {
        tiktok_account_id: c.account_id,
        tiktok_comment_id: c.comment_id,
        tiktok_delivery_id: c.id,
        tiktok_control_version: c.control_version,
        tiktok_thread_id: c.thread_id,
        tiktok_parent_id: c.parent_id,
        tiktok_video_id: c.post_id,
        tiktok_post_text: c.post_text,
        tiktok_status: c.status,
        tiktok_closed_reason: c.closed_reason,
        tiktok_can_reply: this.respondiblePorAgente(c),
        tiktok_reply: c.reply,
        tiktok_thread: c.thread ?? null,
      },
    };
  }

  /** The conversation's comments and the replies known here, oldest first, paged by 20 from the newest. */
  mensajes(conversacion: string, pagina: number): PaginaMensajesNube {
    const todos: MensajeNube[] = [];
    for (const c of this.delHilo(conversacion)) {
      todos.push(this.mensaje(c));
      const i = this.intenciones.get(llaveIntencion(c));
      if (i?.estado === "sent" && i.autor === "agent" && i.texto !== undefined) {
        todos.push(respuesta(`${c.id}:agente`, c, "agent", i.texto, i.enviadoEn ?? c.commented_at));
      }
      const p = this.personas.get(c.id.toLowerCase());
      if (p?.estado === "sent") {
        todos.push({
          ...respuesta(p.replyId ?? `envio-${p.llave}`, c, "human", p.texto, p.enviadoEn),
          client_message_id: p.llave,
        });
      }
    }
    todos.sort((a, b) => (a.unix_epoch ?? 0) - (b.unix_epoch ?? 0));
    const total = todos.length;
    const fin = Math.max(0, total - pagina * PAGINA_NUBE);
    return {
      messages: todos.slice(Math.max(0, fin - PAGINA_NUBE), fin),
      total_count: total,
      total_pages: Math.ceil(total / PAGINA_NUBE),
      page_number: pagina,
      page_size: PAGINA_NUBE,
    };
  }
}

export const llaveIntencion = (c: ComentarioTikTok) => `${c.id.toLowerCase()} ${c.control_version ?? "-"}`;

function respuesta(
  id: string,
  c: ComentarioTikTok,
  role: "agent" | "human",
  texto: string,
  fecha: string,
): MensajeNube {
  const ms = Date.parse(fecha);
  return {
    _id: id,
    id: c.conversation_id,
    type: "text",
    role,
    content: texto,
    date_time: fecha,
    // A reply never sorts before the comment it answers.
    unix_epoch: Math.max(Math.floor(ms / 1_000), Math.floor(Date.parse(c.commented_at) / 1_000)),
  };
}

const masNuevoPrimero = (a: ComentarioTikTok, b: ComentarioTikTok) =>
  Date.parse(b.commented_at) - Date.parse(a.commented_at) || b.seq - a.seq;

export function filaMasNueva(a: ConversacionNube, b: ConversacionNube): number {
  const t = (f: ConversacionNube) => (typeof f.unix_epoch === "number" ? f.unix_epoch : 0);
  return t(b) - t(a) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}
