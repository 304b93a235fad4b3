// LinkedIn comments in the cloud inbox: the LinkedIn engine keeps its comment threads on this computer, and this
// wrapper of the follower's port shows them as cloud conversations beside the cloud inbox's own rows. The cloud list
// is read lazily, page after page, only as far as the merged list needs; threads, seen marks, take-overs and
// replies of a LinkedIn row go to the engine, which also answers them itself, so the cloud responder never does.

import { codigoDe, type ComentariosLocales, type MotorLinkedIn } from "../datos/linkedin/motor";
import type { Comentario } from "../datos/linkedin/normalizar";
import type { EventoNube } from "./bloquesSse";
import {
  PAGINA_NUBE,
  type CanalNube,
  type ConversacionNube,
  type MensajeNube,
  type PaginaMensajesNube,
  type RespuestaNube,
} from "./clienteBandeja";
import type { OpcionesEnvioNube, RespuestaEnvio } from "./enviosResponder";
import type { PaginaLista, PuertoSeguidor } from "./seguidorNube";
import { leerHoraNube } from "./unificada";

export const PREFIJO_LINKEDIN = "linkedin-local:";
export const ADVERTENCIA_OTROS_CANALES = "otros_canales_no_disponibles";
export const MARCA_LINKEDIN_NO_DISPONIBLE = "linkedin_no_disponible";
/** The cloud channels asked for: LinkedIn comments are this computer's own. */
export const CANALES_SIN_LINKEDIN: readonly CanalNube[] = [
  "whatsapp",
  "facebook",
  "facebook_comment",
  "instagram",
  "instagram_comment",
  "tiktok_comment",
  "web",
  "pruebas",
];
const ESTADOS_GUARDADOS = 8;

export type MotorBandejaLinkedIn = Pick<
  MotorLinkedIn,
  "comentarios" | "marcarVista" | "tomar" | "responder" | "suscribir"
>;

/** The row key of one local LinkedIn thread. */
export const claveLinkedIn = (scope: string, conversacion: string) =>
  PREFIJO_LINKEDIN + encodeURIComponent(JSON.stringify([scope, conversacion]));

export function leerClaveLinkedIn(clave: string): { readonly scope: string; readonly conversacion: string } | null {
  if (!clave.startsWith(PREFIJO_LINKEDIN)) return null;
  try {
    const v: unknown = JSON.parse(decodeURIComponent(clave.slice(PREFIJO_LINKEDIN.length)));
    if (!Array.isArray(v) || v.length !== 2 || typeof v[0] !== "string" || typeof v[1] !== "string") return null;
    return { scope: v[0], conversacion: v[1] };
  } catch {
    return null;
  }
}

export const esClaveLinkedIn = (clave: string) => leerClaveLinkedIn(clave) !== null;
export const esFilaLinkedIn = (f: ConversacionNube) =>
  f.channel === "linkedin_comment" || f.id.startsWith(PREFIJO_LINKEDIN);

/** A cloud row's instant in ms, for ordering; an unreadable time is the oldest. */
function instante(f: ConversacionNube): number {
  const t = leerHoraNube(f.last_interaction_at) ?? leerHoraNube(f.date_time);
  if (t !== null) return t;
  if (typeof f.unix_epoch === "number" && Number.isFinite(f.unix_epoch)) {
    return f.unix_epoch < 1e11 ? f.unix_epoch * 1_000 : f.unix_epoch;
  }
  return Number.NEGATIVE_INFINITY;
}

const masNueva = (a: ConversacionNube, b: ConversacionNube) =>
  instante(b) - instante(a) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

const ms = (iso: string | null | undefined) => (iso ? leerHoraNube(iso) : null);
const iso = (t: number | null) => (t === null ? undefined : new Date(t).toISOString());

interface HiloLinkedIn {
  readonly fila: ConversacionNube;
  readonly mensajes: readonly MensajeNube[];
}

/** The engine's records of one scope as rows and threads, keyed by row key. */
export function hilosLinkedIn(l: ComentariosLocales, institucion: string): Map<string, HiloLinkedIn> {
  const porConversacion = new Map<string, Comentario[]>();
  for (const c of l.comentarios.values()) {
    const lista = porConversacion.get(c.conversation_id) ?? [];
    lista.push(c);
    porConversacion.set(c.conversation_id, lista);
  }
  const salida = new Map<string, HiloLinkedIn>();
  for (const [conversacion, comentarios] of porConversacion) {
    comentarios.sort((a, b) => a.seq - b.seq);
    const clave = claveLinkedIn(l.ctx.scope, conversacion);
    const mensajes: MensajeNube[] = [];
    for (const c of comentarios) {
      const t = ms(c.commented_at);
      mensajes.push({
        _id: `linkedin-comentario:${c.id}`,
        type: "text",
        role: "user",
        content: c.text,
        ...(t !== null ? { date_time: iso(t), unix_epoch: Math.floor(t / 1_000) } : {}),
      });
      const r = l.respuestas.get(c.id);
      if (r?.estado === "sent" && r.texto !== "") {
        const tr = ms(r.enviadoEn) ?? t;
        mensajes.push({
          // Named by the cloud's id of the reply, as the open thread names a person's reply the moment it is sent:
          // whichever of the two reaches the thread first, the other takes its place instead of showing it twice.
          _id: r.reply_id ?? `linkedin-respuesta:${c.id}`,
          type: "text",
          role: r.autor === "human" ? "human" : "agent",
          content: r.texto,
          ...(tr !== null ? { date_time: iso(tr), unix_epoch: Math.floor(tr / 1_000) } : {}),
        });
      }
    }
    const ultimo = comentarios[comentarios.length - 1]!;
    const respuesta = l.respuestas.get(ultimo.id);
    const enviada = respuesta?.estado === "sent" && respuesta.texto !== "" ? respuesta : null;
    const hilo = l.hilos.get(conversacion);
    const automatico = hilo?.automatico ?? true;
    const visto = hilo?.visto ?? false;
    const nombre = hilo?.nombre || ultimo.author_name || ultimo.page_name;
    const tiempos = [ms(ultimo.commented_at), ms(enviada?.enviadoEn)].filter((x): x is number => x !== null);
    const hora = tiempos.length > 0 ? Math.max(...tiempos) : null;
    const fila: ConversacionNube = {
      id: clave,
      institution_id: institucion,
      channel: "linkedin_comment",
      name: nombre,
      automatic: automatico,
      seen: visto,
      unread_count: visto ? 0 : 1,
      awaiting_human_reply:
        !automatico && ultimo.status === "pending" && !enviada && ultimo.thread?.can_reply_as_person === true,
      last_message_preview: enviada ? enviada.texto : ultimo.text,
      ...(hora !== null
        ? { last_interaction_at: iso(hora), date_time: iso(hora), unix_epoch: Math.floor(hora / 1_000) }
        : {}),
      post_id: ultimo.post_id,
      post_text: ultimo.post_text,
    };
    salida.set(clave, { fila, mensajes });
  }
  return salida;
}

interface EstadoListado {
  readonly nube: ConversacionNube[];
  siguiente: number;
  fin: boolean;
  total: number;
  descartadas: number;
  fallo: boolean;
}

const nuevoEstado = (): EstadoListado => ({
  nube: [],
  siguiente: 0,
  fin: false,
  total: 0,
  descartadas: 0,
  fallo: false,
});

const exito = <T>(data: T): RespuestaNube<T> => ({ error: false, data, message: "Success" });
const vacia = (pagina: number): PaginaLista => ({
  items: [],
  total_count: 0,
  total_pages: 0,
  page_number: pagina,
  page_size: PAGINA_NUBE,
});

/** The follower's port with the engine's LinkedIn comment threads merged into the cloud list. */
export function conLinkedIn(puerto: PuertoSeguidor, motor: MotorBandejaLinkedIn) {
  const estados = new Map<string, { estado: EstadoListado; cadena: Promise<unknown> }>();
  let locales: Map<string, HiloLinkedIn> = new Map();

  async function leerLocales(institucion: string): Promise<{ scope: string; hilos: Map<string, HiloLinkedIn> }> {
    try {
      const l = await motor.comentarios();
      locales = hilosLinkedIn(l, institucion);
      return { scope: l.ctx.scope, hilos: locales };
    } catch {
      // Without a LinkedIn context (no verified account or agent) there are no LinkedIn rows to show.
      locales = new Map();
      return { scope: "", hilos: locales };
    }
  }

  async function leerPagina(
    institucion: string,
    estado: EstadoListado,
    previo: EstadoListado | null,
    propias: readonly ConversacionNube[],
    pagina: number,
  ): Promise<RespuestaNube<PaginaLista>> {
    const hasta = (pagina + 1) * PAGINA_NUBE;
    const unidas = () => [...estado.nube, ...propias].sort(masNueva);
    for (;;) {
      if (estado.fin || estado.fallo) break;
      const u = unidas();
      const ultimaNube = estado.nube[estado.nube.length - 1];
      if (u.length >= hasta && ultimaNube && instante(u[hasta - 1]!) >= instante(ultimaNube)) break;
      const opciones = { pagina: estado.siguiente, canales: CANALES_SIN_LINKEDIN };
      const r = await puerto.listar(institucion, opciones);
      if (r.error) {
        const sinNada = estado.nube.length === 0 && propias.length === 0 && (previo?.nube.length ?? 0) === 0;
        if (sinNada) return { error: true, data: vacia(pagina), message: r.message };
        estado.fallo = true;
        if (estado.nube.length === 0 && previo) estado.nube.push(...previo.nube);
        break;
      }
      const filas = r.data.items.filter((f) => !esFilaLinkedIn(f));
      estado.descartadas += r.data.items.length - filas.length;
      estado.nube.push(...filas);
      estado.total = r.data.total_count;
      estado.siguiente += 1;
      if (r.data.items.length === 0 || estado.siguiente >= r.data.total_pages) estado.fin = true;
    }
    const u = unidas();
    const total = estado.fallo ? u.length : Math.max(0, estado.total - estado.descartadas) + propias.length;
    return exito({
      items: u.slice(pagina * PAGINA_NUBE, hasta),
      total_count: total,
      total_pages: Math.ceil(total / PAGINA_NUBE),
      page_number: pagina,
      page_size: PAGINA_NUBE,
      ...(estado.fallo ? { advertencia: ADVERTENCIA_OTROS_CANALES } : {}),
    });
  }

  async function listar(institucion: string, opciones: { pagina: number }): Promise<RespuestaNube<PaginaLista>> {
    const pagina = opciones.pagina;
    if (!Number.isSafeInteger(pagina) || pagina < 0) {
      return { error: true, data: vacia(0), message: "entrada_invalida" };
    }
    const { scope, hilos } = await leerLocales(institucion);
    const clave = JSON.stringify([institucion, scope, ""]);
    const guardado = estados.get(clave);
    let entrada = guardado;
    if (pagina === 0 || !entrada) {
      entrada = { estado: nuevoEstado(), cadena: Promise.resolve() };
      estados.delete(clave);
      estados.set(clave, entrada);
      while (estados.size > ESTADOS_GUARDADOS) estados.delete(estados.keys().next().value as string);
    }
    const previo = guardado && guardado !== entrada ? guardado.estado : null;
    const propias = [...hilos.values()].map((h) => h.fila);
    const e = entrada;
    // The pages of one state read the cloud in order: page 3 asked at once with page 1 waits for it.
    const trabajo = e.cadena.then(() => leerPagina(institucion, e.estado, previo, propias, pagina));
    e.cadena = trabajo.catch(() => undefined);
    return trabajo;
  }

  const sinMensajes = (pagina: number): PaginaMensajesNube => ({
    messages: [],
    total_count: 0,
    total_pages: 0,
    page_number: pagina,
    page_size: PAGINA_NUBE,
  });

  async function mensajes(institucion: string, conversacion: string, pagina: number) {
    const k = leerClaveLinkedIn(conversacion);
    if (!k) return puerto.mensajes(institucion, conversacion, pagina);
    const h = (await leerLocales(institucion)).hilos.get(conversacion);
    if (!h) return { error: true, data: sinMensajes(pagina), message: MARCA_LINKEDIN_NO_DISPONIBLE };
    if (pagina > 0) return exito(sinMensajes(pagina));
    const n = h.mensajes.length;
    return exito({ messages: h.mensajes, total_count: n, total_pages: n > 0 ? 1 : 0, page_number: 0, page_size: n });
  }

  const hecho = (ok: boolean): RespuestaNube<{ message: string }> =>
    ok ? exito({ message: "" }) : { error: true, data: { message: "" }, message: MARCA_LINKEDIN_NO_DISPONIBLE };

  async function marcarVista(institucion: string, conversacion: string, vista: boolean) {
    const k = leerClaveLinkedIn(conversacion);
    if (!k) return puerto.marcarVista(institucion, conversacion, vista);
    return hecho(
      await motor.marcarVista(k.conversacion, vista, k.scope).then(
        () => true,
        () => false,
      ),
    );
  }

  async function tomar(institucion: string, conversacion: string, automatic: boolean) {
    const k = leerClaveLinkedIn(conversacion);
    if (!k) return puerto.tomar(institucion, conversacion, automatic);
    return hecho(await motor.tomar(k.conversacion, automatic, k.scope).catch(() => false));
  }

  const esEventoLinkedIn = (e: EventoNube) => {
    const d = e.data;
    if (d.channel === "linkedin_comment" || d.network === "linkedin") return true;
    const conv = typeof d.conversation_id === "string" ? d.conversation_id : typeof d.id === "string" ? d.id : null;
    return conv !== null && (conv.startsWith(PREFIJO_LINKEDIN) || [...locales.keys()].some((k) => k === conv));
  };

  function suscribir(institucion: string, alEvento: (e: EventoNube) => void, alVivo: (v: boolean) => void) {
    let parado = false;
    let leido = false;
    const retenidos: EventoNube[] = [];
    let previas: Map<string, HiloLinkedIn> | null = null;
    let leyendo = false;
    let otraVez = false;

    const pasar = (e: EventoNube) => {
      if (esEventoLinkedIn(e)) return;
      if (leido) alEvento(e);
      else retenidos.push(e);
    };

    async function releer() {
      if (leyendo) {
        otraVez = true;
        return;
      }
      leyendo = true;
      try {
        do {
          otraVez = false;
          const { hilos } = await leerLocales(institucion);
          if (parado) return;
          const antes = previas;
          previas = hilos;
          if (!leido) {
            leido = true;
            for (const e of retenidos.splice(0)) pasar(e);
          }
          if (antes === null) continue;
          const firma = (m: Map<string, HiloLinkedIn>) => JSON.stringify([...m.values()].map((h) => h.fila));
          const cambiaron = firma(antes) !== firma(hilos);
          if (cambiaron) alEvento({ type: "new_conversation", data: {} });
          for (const [clave, h] of hilos) {
            const vistos = new Set(antes.get(clave)?.mensajes.map((m) => m._id) ?? []);
            for (const m of h.mensajes) {
              if (vistos.has(m._id)) continue;
              alEvento({ type: "new_message", data: { ...m, id: clave, institution_id: institucion } });
            }
          }
          if (!cambiaron) continue;
          for (const [clave, h] of hilos) {
            alEvento({
              type: "conversation_updated",
              data: {
                conversation_id: clave,
                automatic: h.fila.automatic,
                seen: h.fila.seen,
                unread_count: h.fila.unread_count,
              },
            });
          }
        } while (otraVez && !parado);
      } finally {
        leyendo = false;
      }
    }

    const quitarNube = puerto.suscribir(institucion, pasar, alVivo);
    const quitarMotor = motor.suscribir(() => void releer());
    void releer();
    return () => {
      parado = true;
      quitarNube();
      quitarMotor();
    };
  }

  const envuelto: PuertoSeguidor = {
    ...puerto,
    listar,
    mensajes,
    marcarVista,
    tomar,
    suscribir,
    // The engine answers its own comments: the cloud responder never replies to nor reports a LinkedIn row.
    automatizar: (i, c, m, f, o) => (esClaveLinkedIn(c) ? Promise.resolve(false) : puerto.automatizar(i, c, m, f, o)),
    anotarNegativa: (i, c, m, f) =>
      esClaveLinkedIn(c) ? Promise.resolve({ ok: true }) : puerto.anotarNegativa(i, c, m, f),
  };
  return envuelto;
}

// The engine refuses these before any request leaves.
const ANTES_DE_ENVIAR = new Set(["not_allowed", "sin_sesion", "text_too_long"]);

/** A person's reply in a LinkedIn thread through the engine, as a team reply under its send key. */
export async function responderLinkedIn(
  motor: Pick<MotorLinkedIn, "responder">,
  conversacion: string,
  texto: string,
  o: Pick<OpcionesEnvioNube, "llave">,
): Promise<RespuestaEnvio> {
  const k = leerClaveLinkedIn(conversacion);
  const noEnviado = (motivo: string): RespuestaEnvio => ({
    error: true,
    data: null,
    message: motivo,
    sinIntento: true,
    contenidoNoEnviado: true,
    envio: { client_message_id: o.llave, estado_envio: "no_enviado", reintento_permitido: true },
  });
  if (!k) return noEnviado(MARCA_LINKEDIN_NO_DISPONIBLE);
  try {
    const id = await motor.responder(k.conversacion, texto, k.scope);
    return {
      error: false,
      data: { id },
      message: "Success",
      envio: { client_message_id: o.llave, estado_envio: "enviado", reintento_permitido: false },
    };
  } catch (e) {
    const codigo = codigoDe(e);
    if (ANTES_DE_ENVIAR.has(codigo)) return noEnviado(codigo);
    return {
      error: true,
      data: null,
      message: "sin_confirmar",
      envio: { client_message_id: o.llave, estado_envio: "sin_confirmar", reintento_permitido: false },
    };
  }
}
