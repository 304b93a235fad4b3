// A person's reply in a cloud conversation, sent at most once: the intention is committed before the request opens,
// and only an answer that proves the outcome for this very key settles it. Everything else stays "sin_confirmar",
// which blocks the same text until the owner sees how it went, because the cloud may deliver a repeat twice.

import type { CanalNube, ConversacionNube, MensajeNube, RespuestaNube } from "./clienteBandeja";
import { claveDeConsejo, MARCA_SIN_SESION, MARCA_TIKTOK_NO_DISPONIBLE } from "./clienteBandeja";
import { reintentable, type EstadoEnvio, type Envios, type IntencionEnvio } from "./envios";
import { esFilaLinkedIn } from "./linkedinBandeja";

export type ErrorEnvio =
  | "no_se_pudo_guardar"
  | "acuse_no_se_pudo_guardar"
  | "sin_confirmar"
  | "no_enviado"
  | "sin_sesion"
  | "tiktok_comentario_no_disponible";

const CLAVES_ERROR: Readonly<Record<string, string>> = {
  sin_confirmar: "inbox.nube.sinConfirmarDetalle",
  no_enviado: "inbox.nube.noEnviadoDetalle",
  no_se_pudo_guardar: "inbox.nube.noSePudoGuardar",
  acuse_no_se_pudo_guardar: "inbox.nube.acuseNoSePudoGuardar",
};

/**
 * How a send failure is worded on the screen: its own text, or "No se pudo enviar" with the cloud client's advice
 * for that failure as the detail (never the raw failure text).
 */
export function textoErrorEnvio(e: string): { readonly clave: string; readonly detalle?: string } {
  const propia = CLAVES_ERROR[e];
  return propia ? { clave: propia } : { clave: "inbox.nube.errorEnviar", detalle: claveDeConsejo(e) };
}

export interface OpcionesEnvioNube {
  readonly llave: string;
  readonly canal?: CanalNube;
  readonly comentarioId?: string;
}

/** A TikTok answer may prove that nothing left, or that TikTok holds the reply as pending. */
export type RespuestaEnvio = RespuestaNube<{ readonly id: string } | null> & {
  readonly contenidoNoEnviado?: true;
  readonly reservaTikTokPendiente?: boolean;
};

export interface DependenciasResponder {
  readonly envios: Envios;
  readonly enviar: (
    institucion: string,
    conversacion: string,
    contenido: string,
    opciones: OpcionesEnvioNube,
  ) => Promise<RespuestaEnvio>;
  readonly uuid?: () => string;
  readonly ahora?: () => string;
  /** Told whenever `enviando` or `errorEnvio` changes. */
  readonly alCambiar?: () => void;
}

export interface PedidoRespuesta {
  readonly institucion: string | null;
  readonly conversacion: Pick<ConversacionNube, "id" | "channel"> | null;
  readonly texto: string;
  /** The intention is stored: the composer moves its text aside. */
  readonly alRegistrar?: () => void;
  /** Nothing left: the composer gets its text back. */
  readonly alDeshacer?: () => void;
  readonly comentarioId?: string;
}

export type ResultadoResponder =
  | { readonly ok: false }
  | { readonly ok: true; readonly llave: string; readonly idNube: string | null; readonly mensaje: MensajeNube };

/**
 * The reply as the open thread shows it until the next read brings the cloud's own copy. TikTok's and LinkedIn's
 * comment threads name a reply by the cloud's id of it, and so does this copy when the send returned that id.
 */
export function mensajeEnviado(
  llave: string,
  contenido: string,
  fecha: string,
  porIdNube: boolean,
  idNube: string | null,
): MensajeNube {
  return {
    _id: porIdNube && idNube ? idNube : `envio-${llave}`,
    role: "human",
    type: "text",
    content: contenido,
    date_time: fecha,
    metadata: { client_message_id: llave },
  };
}

/**
 * The conversation's row once the reply left: the reply is its last message, nobody waits and it is seen. The
 * row is marked as stamped by this computer's clock, so that the next list read replaces it.
 */
export function filaConRespuesta(fila: ConversacionNube, mensaje: MensajeNube): ConversacionNube {
  const esTikTok = fila.channel === "tiktok_comment";
  return {
    ...fila,
    last_message_preview: typeof mensaje.content === "string" ? mensaje.content : "",
    last_interaction_at: mensaje.date_time,
    date_time: mensaje.date_time,
    awaiting_human_reply: false,
    seen: true,
    unread_count: 0,
    hora_local: true,
    ...(esTikTok ? { automatic: false, tiktok_control: "human" } : {}),
  };
}

/** The outcome that the answer proves for this key; anything short of proof is "sin_confirmar". */
export function resultadoProbado(r: RespuestaEnvio, llave: string): EstadoEnvio {
  const e = r.envio;
  if (e?.client_message_id !== llave) return "sin_confirmar";
  if (!r.error && e.estado_envio === "enviado" && !e.reintento_permitido) return "enviado";
  if (r.error && e.estado_envio === "no_enviado" && e.reintento_permitido) return "no_enviado";
  return "sin_confirmar";
}

const mismoComentario = (a: string | undefined, b: string) => a !== undefined && a.toLowerCase() === b.toLowerCase();

/**
 * A TikTok send key answers one comment with one text: reusing an earlier key for another comment, or a second
 * text for a comment that already has an intention, could answer a comment twice or send what the owner no longer
 * means, so either blocks the send before anything is stored.
 */
function comentarioLibre(
  abiertas: readonly IntencionEnvio[],
  texto: string,
  comentarioId: string | undefined,
  previa: IntencionEnvio | null,
): boolean {
  if (!comentarioId) return false;
  if (previa && !mismoComentario(previa.comentarioId, comentarioId)) return false;
  return !abiertas.some(
    (i) => i.estado !== "enviado" && mismoComentario(i.comentarioId, comentarioId) && i.contenido !== texto,
  );
}

/** Whether the comment rules refuse this TikTok text for the chosen comment, so the composer can say so first. */
export function comentarioTikTokOcupado(
  envios: Envios,
  institucion: string,
  conversacion: string,
  texto: string,
  comentarioId: string,
): boolean {
  const t = texto.trim();
  if (t === "") return false;
  const previa = envios.ultimaAbierta(institucion, conversacion, t);
  return !comentarioLibre(envios.intenciones(institucion, conversacion), t, comentarioId, previa);
}

export class RespondedorEquipo {
  private ocupado = false;
  private enviandoAhora = false;
  private error: ErrorEnvio | null = null;
  private readonly uuid: () => string;
  private readonly ahora: () => string;

  constructor(private readonly dep: DependenciasResponder) {
    this.uuid = dep.uuid ?? (() => globalThis.crypto.randomUUID());
    this.ahora = dep.ahora ?? (() => new Date().toISOString());
  }

  get enviando(): boolean {
    return this.enviandoAhora;
  }

  get errorEnvio(): ErrorEnvio | null {
    return this.error;
  }

  private poner(enviando: boolean, error: ErrorEnvio | null): void {
    this.enviandoAhora = enviando;
    this.error = error;
    this.dep.alCambiar?.();
  }

  async responder(p: PedidoRespuesta): Promise<ResultadoResponder> {
    const texto = p.texto.trim();
    if (!p.institucion || !p.conversacion || texto === "" || this.ocupado) return { ok: false };
    this.ocupado = true;
    try {
      return await this.enviar(p.institucion, p.conversacion, texto, p);
    } finally {
      this.ocupado = false;
      if (this.enviandoAhora) this.poner(false, this.error);
    }
  }

  private async enviar(
    institucion: string,
    conversacion: Pick<ConversacionNube, "id" | "channel">,
    texto: string,
    p: PedidoRespuesta,
  ): Promise<ResultadoResponder> {
    const { envios } = this.dep;
    if (!(await envios.cargar())) {
      this.poner(false, "no_se_pudo_guardar");
      return { ok: false };
    }
    const previa = envios.ultimaAbierta(institucion, conversacion.id, texto);
    const esTikTok = conversacion.channel === "tiktok_comment";
    if (esTikTok && !comentarioLibre(envios.intenciones(institucion, conversacion.id), texto, p.comentarioId, previa)) {
      this.poner(false, MARCA_TIKTOK_NO_DISPONIBLE);
      return { ok: false };
    }
    if (previa && !reintentable(previa)) return { ok: false };
    const reintento = previa !== null && previa.conversacionId === conversacion.id && previa.contenido === texto;
    const intencion: IntencionEnvio = reintento
      ? previa
      : {
          llave: this.uuid(),
          conversacionId: conversacion.id,
          contenido: texto,
          estado: "sin_confirmar",
          reintentoPermitido: false,
          fecha: this.ahora(),
          ...(esTikTok && p.comentarioId ? { comentarioId: p.comentarioId } : {}),
        };
    if (!(await envios.registrar(institucion, intencion))) {
      this.poner(false, "no_se_pudo_guardar");
      return { ok: false };
    }
    p.alRegistrar?.();
    this.poner(true, null);

    let r: RespuestaEnvio;
    try {
      r = await this.dep.enviar(institucion, conversacion.id, texto, {
        llave: intencion.llave,
        ...(conversacion.channel ? { canal: conversacion.channel } : {}),
        ...(p.comentarioId ? { comentarioId: p.comentarioId } : {}),
      });
    } catch {
      r = { error: true, data: null, message: "sin_confirmar" };
    }

    const noSalio =
      (r.sinIntento === true && resultadoProbado(r, intencion.llave) === "no_enviado") ||
      (esTikTok && r.contenidoNoEnviado === true) ||
      (r.message === MARCA_SIN_SESION && r.envio === undefined);
    if (noSalio) {
      // Nothing reached the cloud: the text goes back to the owner. A retried key stays a proven "not sent".
      if (reintento) await envios.anotar(institucion, intencion, "no_enviado");
      else await envios.olvidar(institucion, intencion);
      p.alDeshacer?.();
      const tiktok = esTikTok && (r.sinIntento === true || r.contenidoNoEnviado === true);
      this.poner(false, tiktok ? MARCA_TIKTOK_NO_DISPONIBLE : "sin_sesion");
      return { ok: false };
    }

    const resultado = resultadoProbado(r, intencion.llave);
    const reserva = esTikTok && resultado === "sin_confirmar" ? r.reservaTikTokPendiente : undefined;
    if (!(await envios.anotar(institucion, intencion, resultado, reserva))) {
      this.poner(false, "acuse_no_se_pudo_guardar");
      return { ok: false };
    }
    if (resultado !== "enviado") {
      const error: ErrorEnvio =
        resultado === "no_enviado" ? "no_enviado" : r.message === MARCA_SIN_SESION ? "sin_sesion" : "sin_confirmar";
      this.poner(false, error);
      return { ok: false };
    }
    const idNube = r.data?.id ? r.data.id : null;
    this.poner(false, null);
    return {
      ok: true,
      llave: intencion.llave,
      idNube,
      mensaje: mensajeEnviado(intencion.llave, texto, this.ahora(), esTikTok || esFilaLinkedIn(conversacion), idNube),
    };
  }
}
