// The page's like on the comments of a Facebook comment conversation, and the reactions Facebook reports for them.
// Facebook shows a confirmed like only after a while and answers reads out of order, so a summary older than what
// the screen already knows is ignored, and a confirmed like that no read shows yet is remembered per conversation
// ("sincronizando") until one does, even across reopening the conversation.

import type { MensajeNube } from "./clienteBandeja";
import {
  ERRORES_REACCION,
  TIPOS_REACCION,
  type LecturaReacciones,
  type ResultadoMeGusta,
  type ResumenReacciones,
} from "./reaccionesNube";

export const SIMBOLOS_REACCION: Readonly<Record<string, string>> = {
  LIKE: "👍",
  LOVE: "❤️",
  CARE: "🥰",
  HAHA: "😆",
  WOW: "😮",
  SAD: "😢",
  ANGRY: "😡",
};

export type EstadoComentario = "enviando" | "sincronizando" | "error";
const MOTIVOS = new Set([...ERRORES_REACCION, "sin_confirmar", "comentario_ajeno", "sin_sesion"]);
export const motivoReaccion = (m: string | undefined) => (m !== undefined && MOTIVOS.has(m) ? m : "rechazado");
const NO_DISPONIBLE = "comentario_no_disponible";

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const textoLleno = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

function comentarioDe(m: MensajeNube): string | null {
  const md = esObjeto(m.metadata) ? m.metadata : {};
  const id = textoLleno(m.facebook_comment_id) ? m.facebook_comment_id : md.facebook_comment_id;
  return textoLleno(id) ? id : null;
}

/**
 * The thread's comments: comment id → the message that shows its like control. A business reply that failed or that
 * answers the comment does not stand for it; when several messages carry one comment, only a single customer
 * message may.
 */
export function comentariosDelHilo(mensajes: readonly MensajeNube[]): Map<string, string> {
  const candidatos = new Map<string, MensajeNube[]>();
  for (const m of mensajes) {
    const c = comentarioDe(m);
    if (c === null) continue;
    const md = esObjeto(m.metadata) ? m.metadata : {};
    const delNegocio = m.role === "agent" || m.role === "human";
    const parent = m.parent_id ?? md.parent_id;
    if (delNegocio && (md.delivery_status === "failed" || m.delivery_status === "failed" || parent === c)) continue;
    candidatos.set(c, [...(candidatos.get(c) ?? []), m]);
  }
  const salida = new Map<string, string>();
  for (const [c, lista] of candidatos) {
    const elegidos = lista.length === 1 ? lista : lista.filter((m) => m.role === "user");
    if (elegidos.length === 1) salida.set(c, elegidos[0]!._id);
  }
  return salida;
}

/** Up to three symbols, the most frequent first, ties in the order of the seven types. */
export function simbolosReaccion(r: ResumenReacciones): string[] {
  if (r.total <= 0) return [];
  return TIPOS_REACCION.filter((t) => (r.conteo[t] ?? 0) > 0)
    .map((t, i) => ({ t, n: r.conteo[t] ?? 0, i }))
    .sort((a, b) => b.n - a.n || a.i - b.i)
    .slice(0, 3)
    .map((x) => SIMBOLOS_REACCION[x.t]!);
}

const muestra = (r: ResumenReacciones, quiere: boolean) => (r.pagina === "LIKE") === quiere;

interface Pendiente {
  readonly estado: "sincronizando" | "error";
  readonly quiere: boolean;
  /** When the cloud confirmed (or failed) the like; a summary observed earlier says nothing about it. */
  readonly en: number;
}

export interface EstadoReacciones {
  readonly conversacion: string | null;
  readonly reacciones: Readonly<Record<string, ResumenReacciones>>;
  readonly estados: Readonly<Record<string, EstadoComentario>>;
  readonly errores: Readonly<Record<string, string>>;
  readonly avisos: Readonly<Record<string, string>>;
}

export interface DependenciasReacciones {
  readonly leer: (institucion: string, conversacion: string) => Promise<LecturaReacciones>;
  readonly meGusta: (
    institucion: string,
    conversacion: string,
    comentario: string,
    quiere: boolean,
  ) => Promise<ResultadoMeGusta>;
  readonly ahora?: () => number;
  readonly alCambiar?: (e: EstadoReacciones) => void;
}

/** The last change applied to a comment: its local order and, when the cloud gave it, when it was observed. */
interface Aplicado {
  readonly orden: number;
  readonly observado?: number;
}

export class ReaccionesComentarios {
  private institucion: string | null = null;
  private conversacion: string | null = null;
  private comentarios = new Set<string>();
  private reacciones: Record<string, ResumenReacciones> = {};
  private estados: Record<string, EstadoComentario> = {};
  private errores: Record<string, string> = {};
  private avisos: Record<string, string> = {};
  private aplicados = new Map<string, Aplicado>();
  private confirmados = new Map<string, number>();
  private readonly pendientes = new Map<string, Map<string, Pendiente>>();
  private readonly enCurso = new Set<string>();
  private orden = 0;
  private readonly ahora: () => number;

  constructor(private readonly dep: DependenciasReacciones) {
    this.ahora = dep.ahora ?? (() => Date.now());
  }

  get estado(): EstadoReacciones {
    return {
      conversacion: this.conversacion,
      reacciones: { ...this.reacciones },
      estados: { ...this.estados },
      errores: { ...this.errores },
      avisos: { ...this.avisos },
    };
  }

  private avisar(): void {
    this.dep.alCambiar?.(this.estado);
  }

  private pendientesDe(conversacion: string): Map<string, Pendiente> {
    let p = this.pendientes.get(conversacion);
    if (!p) {
      p = new Map();
      this.pendientes.set(conversacion, p);
    }
    return p;
  }

  /** Opens a conversation (or none) with the comments of its thread; a change resets the state and reads again. */
  abrir(institucion: string | null, conversacion: string | null, comentarios: Iterable<string> = []): void {
    const nuevos = new Set(comentarios);
    const igual =
      institucion === this.institucion &&
      conversacion === this.conversacion &&
      nuevos.size === this.comentarios.size &&
      [...nuevos].every((c) => this.comentarios.has(c));
    if (igual) return;
    this.institucion = institucion;
    this.conversacion = conversacion;
    this.comentarios = nuevos;
    this.reacciones = {};
    this.errores = {};
    this.avisos = {};
    this.aplicados = new Map();
    this.confirmados = new Map();
    this.estados = {};
    if (conversacion !== null) {
      for (const [c, p] of this.pendientes.get(conversacion) ?? []) this.estados[c] = p.estado;
    }
    this.avisar();
    void this.cargar();
  }

  /** Reads the reactions of the open conversation; an answer for another conversation, or not read, is dropped. */
  async cargar(): Promise<void> {
    const { institucion, conversacion } = this;
    if (institucion === null || conversacion === null || this.comentarios.size === 0) return;
    const orden = ++this.orden;
    const l = await this.dep.leer(institucion, conversacion);
    if (conversacion !== this.conversacion || institucion !== this.institucion || !l.leidas) return;
    for (const [c, r] of Object.entries(l.reacciones)) this.aplicarResumen(c, r, orden, l.observado_en);
    for (const [c, m] of Object.entries(l.errores)) this.aplicarError(c, m, orden, l.observado_en);
    this.avisar();
  }

  /** A live `comment_reactions_update` event's data. */
  aplicarEvento(datos: unknown): void {
    if (!esObjeto(datos) || datos.conversation_id !== this.conversacion || !textoLleno(datos.comment_id)) return;
    const r = datos.reacciones;
    if (!esObjeto(r)) return;
    const observado = typeof datos.observado_en === "number" ? datos.observado_en : undefined;
    const resumen = r as unknown as ResumenReacciones;
    if (typeof resumen.total !== "number" || !esObjeto(resumen.conteo)) return;
    this.aplicarResumen(datos.comment_id, resumen, ++this.orden, observado);
    this.avisar();
  }

  private masNuevo(c: string, orden: number, observado: number | undefined): boolean {
    const a = this.aplicados.get(c);
    if (a !== undefined) {
      if (observado !== undefined && a.observado !== undefined) {
        if (observado < a.observado) return false;
      } else if (orden < a.orden) return false;
    }
    const confirmado = this.confirmados.get(c);
    if (observado !== undefined && confirmado !== undefined && observado < confirmado) return false;
    const p = this.conversacion === null ? undefined : this.pendientes.get(this.conversacion)?.get(c);
    return !(p?.estado === "sincronizando" && observado !== undefined && observado < p.en);
  }

  private aplicarResumen(c: string, r: ResumenReacciones, orden: number, observado?: number): boolean {
    if (!this.masNuevo(c, orden, observado)) return false;
    this.aplicados.set(c, { orden, ...(observado !== undefined ? { observado } : {}) });
    this.reacciones[c] = r;
    delete this.errores[c];
    const pendientes = this.conversacion === null ? undefined : this.pendientes.get(this.conversacion);
    const p = pendientes?.get(c);
    // A confirmed like waits for a read that shows it; a failed one is settled by any read made after the failure,
    // which keeps the refusal's notice when the like did not take.
    const visto = p !== undefined && muestra(r, p.quiere);
    const resuelto = visto || (p?.estado === "error" && observado !== undefined && observado >= p.en);
    if (resuelto) pendientes!.delete(c);
    if (p?.estado !== "error" || visto) delete this.avisos[c];
    if (p === undefined || resuelto) {
      if (this.estados[c] !== "enviando") delete this.estados[c];
    } else if (this.estados[c] !== "enviando") {
      this.estados[c] = p.estado;
    }
    return true;
  }

  private aplicarError(c: string, motivo: string, orden: number, observado?: number): void {
    if (!this.masNuevo(c, orden, observado)) return;
    this.aplicados.set(c, { orden, ...(observado !== undefined ? { observado } : {}) });
    this.errores[c] = motivo;
    if (motivo === NO_DISPONIBLE) this.estados[c] = "error";
  }

  /** Likes or unlikes a comment for the page. */
  async alternar(c: string): Promise<void> {
    const { institucion, conversacion } = this;
    if (institucion === null || conversacion === null || !this.comentarios.has(c)) return;
    if (this.errores[c] === NO_DISPONIBLE || this.enCurso.has(`${conversacion}\n${c}`)) return;
    const p = this.pendientes.get(conversacion)?.get(c);
    if (p !== undefined) {
      // The outcome is still open in Facebook: asking again would only risk a second change.
      this.estados[c] = "enviando";
      this.avisar();
      await this.cargar();
      if (this.conversacion === conversacion && this.estados[c] === "enviando") {
        const sigue = this.pendientes.get(conversacion)?.get(c);
        if (sigue) this.estados[c] = sigue.estado;
        else delete this.estados[c];
        this.avisar();
      }
      return;
    }
    const actual = this.reacciones[c]?.pagina ?? null;
    if (actual !== null && actual !== "LIKE") return;
    const quiere = actual !== "LIKE";
    const llave = `${conversacion}\n${c}`;
    this.enCurso.add(llave);
    this.estados[c] = "enviando";
    this.avisar();
    let r: ResultadoMeGusta;
    try {
      r = await this.dep.meGusta(institucion, conversacion, c, quiere);
    } catch {
      r = { ok: false, motivo: "sin_red" };
    } finally {
      this.enCurso.delete(llave);
    }
    this.resultado(conversacion, c, quiere, r);
  }

  private resultado(conversacion: string, c: string, quiere: boolean, r: ResultadoMeGusta): void {
    const abierta = conversacion === this.conversacion;
    const orden = ++this.orden;
    const en = r.confirmado_en ?? r.observado_en ?? this.ahora();
    const recordar = (estado: Pendiente["estado"]) => this.pendientesDe(conversacion).set(c, { estado, quiere, en });
    if (abierta) delete this.estados[c];
    if (r.sinIntento) {
      if (abierta) this.avisos[c] = motivoReaccion(r.motivo);
    } else if (r.motivo === NO_DISPONIBLE) {
      if (abierta) this.aplicarError(c, NO_DISPONIBLE, orden, r.observado_en);
    } else if (r.ok) {
      if (r.reacciones && muestra(r.reacciones, quiere)) {
        if (abierta) {
          this.confirmados.set(c, en);
          this.aplicarResumen(c, r.reacciones, orden, r.observado_en);
        }
      } else {
        recordar("sincronizando");
        if (abierta) {
          this.confirmados.set(c, en);
          this.estados[c] = "sincronizando";
          void this.cargar();
        }
      }
    } else if (r.reacciones && muestra(r.reacciones, quiere)) {
      if (abierta) this.aplicarResumen(c, r.reacciones, orden, r.observado_en);
    } else {
      recordar("error");
      if (abierta) {
        this.estados[c] = "error";
        this.avisos[c] = motivoReaccion(r.motivo);
        void this.cargar();
      }
    }
    if (abierta) this.avisar();
  }
}
