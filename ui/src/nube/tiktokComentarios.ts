// The cloud inbox's TikTok comments: the strict comment model (one comment that breaks a rule makes the whole answer
// unreadable), the listing by its `seq` cursor, and the replies of the agent and of a person. A comment is answered
// at most once: every reply carries the comment's control version, a second caller for the same comment and
// version joins the request in flight, and what the cloud answered is remembered. No call throws.

import type { ClaseFallo } from "./cuenta";
import { LARGO_COMENTARIO_TIKTOK } from "./clienteBandeja";
import type { AjustesPeticion } from "./sesion";
import { peticionTikTok } from "./tiktokCanal";

export const CODIGOS_COMENTARIO = [
  "text_required",
  "text_too_long",
  "comment_not_found",
  "stale_version",
  "server_generation",
  "unavailable",
  "not_allowed",
  "content_changed",
] as const;
export type CodigoComentario = (typeof CODIGOS_COMENTARIO)[number];

export const LIMITE_PAGINA_COMENTARIOS = 200;
export const MAXIMO_PAGINAS_COMENTARIOS = 1_000;

export const MOTIVO_COMENTARIO = {
  sin_sesion: "Verificá tu cuenta de Dulvo y volvé a intentar.",
  rechazado: "Revisá la cuenta, el comentario y los permisos de TikTok antes de continuar.",
  incierto: "El envío quedó sin confirmar. Puede haber llegado; no lo vuelvas a enviar.",
  general: "No se pudo comprobar TikTok. El contenido se conserva.",
} as const;

export type EnvioFallido = "no_enviado" | "incierto";

export interface FalloComentario {
  readonly ok: false;
  readonly clase: ClaseFallo;
  readonly motivo: string;
  readonly envio?: EnvioFallido;
  readonly codigo?: CodigoComentario;
}

export type EstadoComentario = "pending" | "answered" | "closed";
export type RazonCierre = "team" | "stale" | "person" | "gone";
export type EstadoRespuesta = "sent" | "pending" | "uncertain" | "failed" | "stale" | "not_allowed";
export type Autor = "agent" | "human";

export interface RespuestaComentario {
  readonly status: EstadoRespuesta | null;
  readonly reply_id: string | null;
  readonly updated_at: string | null;
  readonly author?: Autor | null;
}

export interface HiloComentario {
  readonly control_version: number | null;
  readonly holder: "agent" | "person" | "other_person";
  readonly can_reply_as_person: boolean;
}

export interface ComentarioTikTok {
  readonly id: string;
  readonly seq: number;
  readonly network: "tiktok";
  readonly account_id: string;
  readonly conversation_id: string;
  readonly comment_id: string;
  readonly text: string;
  readonly commented_at: string;
  readonly status: EstadoComentario;
  readonly closed_reason: RazonCierre | null;
  readonly control_version: number | null;
  readonly can_reply: boolean;
  readonly reply: RespuestaComentario;
  readonly thread?: HiloComentario;
  readonly page_name: string | null;
  readonly parent_id: string | null;
  readonly thread_id: string | null;
  readonly post_id: string | null;
  readonly post_text: string | null;
  readonly author_id: string | null;
  readonly author_name: string | null;
}

export interface ResultadoRespuesta {
  readonly id: string;
  readonly status: EstadoRespuesta;
  readonly reply_id: string | null;
  readonly closed_reason: RazonCierre | null;
  readonly retry_allowed: boolean;
  readonly author: Autor | null;
}

export type Respondido = { readonly ok: true; readonly reply: ResultadoRespuesta } | FalloComentario;
export type Listado =
  { readonly ok: true; readonly comments: readonly ComentarioTikTok[]; readonly after: number } | FalloComentario;

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/iu;
export const esUuid = (v: unknown): v is string => typeof v === "string" && UUID.test(v);
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/u;
const textoONulo = (v: unknown): v is string | null => v === null || typeof v === "string";
const versionONula = (v: unknown): v is number | null =>
  v === null || (typeof v === "number" && Number.isSafeInteger(v) && v >= 0);
const ESTADOS: readonly unknown[] = ["pending", "answered", "closed"];
const RAZONES: readonly unknown[] = ["team", "stale", "person", "gone"];
const ESTADOS_RESPUESTA: readonly unknown[] = ["sent", "pending", "uncertain", "failed", "stale", "not_allowed"];
const TITULARES: readonly unknown[] = ["agent", "person", "other_person"];
const OPCIONALES = ["page_name", "parent_id", "thread_id", "post_id", "post_text", "author_id", "author_name"] as const;

function respuestaDe(v: unknown): RespuestaComentario | null {
  if (!esObjeto(v)) return null;
  if (v.status !== null && !ESTADOS_RESPUESTA.includes(v.status)) return null;
  if (!textoONulo(v.reply_id) || !textoONulo(v.updated_at)) return null;
  if (v.author !== undefined && v.author !== null && v.author !== "agent" && v.author !== "human") return null;
  return v as unknown as RespuestaComentario;
}

function hiloDe(v: unknown): HiloComentario | null {
  if (!esObjeto(v) || !versionONula(v.control_version) || !TITULARES.includes(v.holder)) return null;
  return typeof v.can_reply_as_person === "boolean" ? (v as unknown as HiloComentario) : null;
}

/** The comment when every rule holds, else null. */
export function leerComentario(v: unknown): ComentarioTikTok | null {
  if (!esObjeto(v) || !esUuid(v.id) || !esUuid(v.account_id) || !esUuid(v.conversation_id)) return null;
  if (typeof v.seq !== "number" || !Number.isSafeInteger(v.seq) || v.seq <= 0 || v.network !== "tiktok") return null;
  if (typeof v.comment_id !== "string" || v.comment_id === "" || CONTROL.test(v.comment_id)) return null;
  if (typeof v.text !== "string" || typeof v.commented_at !== "string") return null;
  if (!Number.isFinite(Date.parse(v.commented_at))) return null;
  if (!ESTADOS.includes(v.status)) return null;
  if (v.status === "closed" ? !RAZONES.includes(v.closed_reason) : v.closed_reason !== null) return null;
  if (!versionONula(v.control_version) || typeof v.can_reply !== "boolean") return null;
  const reply = respuestaDe(v.reply);
  if (!reply) return null;
  const puede = v.status === "pending" && reply.status !== "pending" && reply.status !== "uncertain";
  if (v.can_reply !== puede) return null;
  if (v.thread !== undefined && !hiloDe(v.thread)) return null;
  if (!OPCIONALES.every((k) => textoONulo(v[k]))) return null;
  const c: Record<string, unknown> = {};
  for (const k of ["id", "seq", "network", "account_id", "conversation_id", "comment_id", "text", "commented_at"]) {
    c[k] = v[k];
  }
  for (const k of ["status", "closed_reason", "control_version", "can_reply", ...OPCIONALES]) c[k] = v[k];
  c.reply = { ...reply };
  if (v.thread !== undefined) c.thread = { ...(v.thread as Registro) };
  return c as unknown as ComentarioTikTok;
}

/** A reply result for the comment `id`, else null. `persona`: the stricter rules of a person's reply. */
export function leerResultado(v: unknown, id: string, persona: boolean): ResultadoRespuesta | null {
  if (!esObjeto(v) || typeof v.id !== "string" || v.id.toLowerCase() !== id.toLowerCase()) return null;
  if (!ESTADOS_RESPUESTA.includes(v.status) || !textoONulo(v.reply_id)) return null;
  if (v.closed_reason !== null && !RAZONES.includes(v.closed_reason)) return null;
  if (typeof v.retry_allowed !== "boolean" || (v.retry_allowed && v.status !== "failed")) return null;
  const author = v.author ?? null;
  if (author !== null && author !== "agent" && author !== "human") return null;
  if (v.status === "stale" && v.closed_reason !== "stale") return null;
  if (["sent", "pending", "uncertain", "failed"].includes(v.status as string) && v.closed_reason !== null) return null;
  if (persona) {
    if (v.status === "sent" ? v.reply_id === null || author === null : author !== null) return null;
  }
  return {
    id: v.id,
    status: v.status as EstadoRespuesta,
    reply_id: v.reply_id,
    closed_reason: v.closed_reason as RazonCierre | null,
    retry_allowed: v.retry_allowed,
    author,
  };
}

export function falloComentario(clase: ClaseFallo, envio?: EnvioFallido, codigo?: CodigoComentario): FalloComentario {
  const motivo =
    envio === "incierto"
      ? MOTIVO_COMENTARIO.incierto
      : clase === "sin_sesion"
        ? MOTIVO_COMENTARIO.sin_sesion
        : clase === "rechazado"
          ? MOTIVO_COMENTARIO.rechazado
          : MOTIVO_COMENTARIO.general;
  return { ok: false, clase, motivo, ...(envio ? { envio } : {}), ...(codigo ? { codigo } : {}) };
}

const rechazo = (codigo?: CodigoComentario) => falloComentario("rechazado", "no_enviado", codigo);
const codigoDe = (c: unknown): CodigoComentario | undefined => {
  const e = esObjeto(c) ? c.error : undefined;
  return (CODIGOS_COMENTARIO as readonly unknown[]).includes(e) ? (e as CodigoComentario) : undefined;
};
const DEJADOS_PASAR = [400, 403, 404, 409, 422, 429];

const rutaComentarios = (configuracion: string) =>
  `/social/tiktok/agents/${encodeURIComponent(configuracion.toLowerCase())}/comments`;

/**
 * A request whose failure says whether it may have reached the cloud: only once the token was at hand could it
 * leave this computer.
 */
async function pedir(
  ajustes: AjustesPeticion,
  institucion: string,
  metodo: "GET" | "POST",
  ruta: string,
  cuerpo: unknown,
  dejarPasar: readonly number[],
) {
  let salio = false;
  const vigilado: AjustesPeticion = {
    ...ajustes,
    ...(ajustes.acceso
      ? {
          acceso: async (f: boolean) => {
            const a = await ajustes.acceso!(f);
            if (a.ok && a.token !== "") salio = true;
            return a;
          },
        }
      : {}),
    ...(ajustes.leerToken
      ? {
          leerToken: async () => {
            const t = await ajustes.leerToken!();
            if (t) salio = true;
            return t;
          },
        }
      : {}),
  };
  const p = await peticionTikTok(vigilado, institucion, metodo, ruta, cuerpo, dejarPasar);
  return { p, salio };
}

export interface OpcionesListado {
  readonly after?: number;
  readonly limit?: number;
  readonly soloPendientes?: boolean;
}

function paginaValida(c: unknown, limite: number): c is Registro & { comments: unknown[] } {
  if (!esObjeto(c) || c.network !== "tiktok" || !Array.isArray(c.comments) || c.comments.length > limite) return false;
  return c.next_after === null || (typeof c.next_after === "number" && Number.isSafeInteger(c.next_after));
}

/** Every comment after the cursor, page after page; the reply memories learn what the cloud now holds. */
export async function listarComentarios(
  ajustes: AjustesPeticion,
  institucion: string,
  configuracion: string,
  opciones: OpcionesListado = {},
): Promise<Listado> {
  const limite = opciones.limit ?? LIMITE_PAGINA_COMENTARIOS;
  let cursor = opciones.after ?? 0;
  if (!esUuid(institucion) || !esUuid(configuracion)) return rechazo();
  if (!Number.isSafeInteger(limite) || limite < 1 || limite > LIMITE_PAGINA_COMENTARIOS) return rechazo();
  if (!Number.isSafeInteger(cursor) || cursor < 0) return rechazo();
  const ruta = rutaComentarios(configuracion) + (opciones.soloPendientes ? "/pending" : "");
  const comentarios: ComentarioTikTok[] = [];
  const vistos = new Set<string>();
  const inesperado = falloComentario("inesperado");
  for (let pagina = 0; pagina < MAXIMO_PAGINAS_COMENTARIOS; pagina++) {
    const consulta = new URLSearchParams({ institution_id: institucion, after: String(cursor), limit: String(limite) });
    const { p } = await pedir(ajustes, institucion, "GET", `${ruta}?${consulta}`, undefined, DEJADOS_PASAR);
    if ("ok" in p) return falloComentario(p.clase);
    const { estado, cuerpo } = p.respuesta;
    if (estado < 200 || estado > 299) return falloComentario("rechazado", undefined, codigoDe(cuerpo));
    if (!paginaValida(cuerpo, limite)) return inesperado;
    let ultimo = cursor;
    for (const v of cuerpo.comments) {
      const c = leerComentario(v);
      if (!c || c.seq <= ultimo || vistos.has(c.id.toLowerCase())) return inesperado;
      if (opciones.soloPendientes && c.status !== "pending") return inesperado;
      vistos.add(c.id.toLowerCase());
      comentarios.push(c);
      ultimo = c.seq;
    }
    const siguiente = cuerpo.next_after as number | null;
    if (siguiente === null) {
      conciliar(ajustes, institucion, configuracion, comentarios);
      return { ok: true, comments: comentarios, after: ultimo };
    }
    if (siguiente <= cursor || siguiente < ultimo) return inesperado;
    cursor = siguiente;
  }
  return inesperado;
}

// The reply memories, one pair per request settings.

interface Recuerdo {
  readonly texto: string;
  enVuelo: Promise<Respondido> | null;
  resultado: ResultadoRespuesta | null;
}

interface Memorias {
  readonly agente: Map<string, Recuerdo>;
  readonly persona: Map<string, Recuerdo>;
}

const memorias = new WeakMap<AjustesPeticion, Memorias>();
const origenes = new WeakMap<AjustesPeticion, AjustesPeticion>();
const duenoDe = (ajustes: AjustesPeticion) => origenes.get(ajustes) ?? ajustes;

function memoriasDe(ajustes: AjustesPeticion): Memorias {
  let m = memorias.get(duenoDe(ajustes));
  if (!m) {
    m = { agente: new Map(), persona: new Map() };
    memorias.set(duenoDe(ajustes), m);
  }
  return m;
}

/**
 * One session's request settings: its requests end when `senal` aborts, follow no redirect and send no cookie, and
 * it shares the reply memories of `ajustes`, so that a new session never answers a comment twice.
 */
export function ajustesDeSesion(ajustes: AjustesPeticion, senal: AbortSignal): AjustesPeticion {
  const propios: AjustesPeticion = { ...ajustes, senal, aislada: true };
  origenes.set(propios, duenoDe(ajustes));
  return propios;
}

const llaveDe = (institucion: string, configuracion: string, comentario: string, version: number) =>
  `${institucion.toLowerCase()} ${configuracion.toLowerCase()} ${comentario.toLowerCase()} ${version}`;
const prefijoDe = (institucion: string, configuracion: string, comentario: string) =>
  `${institucion.toLowerCase()} ${configuracion.toLowerCase()} ${comentario.toLowerCase()} `;

/** The reply state a listed comment already shows, or null when it may still be answered. */
export function estadoListado(c: ComentarioTikTok): ResultadoRespuesta | null {
  const r = c.reply;
  const base = { id: c.id, reply_id: r.reply_id, retry_allowed: false, author: r.author ?? null };
  if (c.status === "answered") return { ...base, status: "sent", closed_reason: null };
  if (c.status === "closed") {
    const stale = c.closed_reason === "stale";
    return { ...base, status: stale ? "stale" : "not_allowed", closed_reason: c.closed_reason };
  }
  if (r.status === null || (r.status === "failed" && c.can_reply)) return null;
  return { ...base, status: r.status, closed_reason: null };
}

function conciliar(ajustes: AjustesPeticion, institucion: string, configuracion: string, lista: ComentarioTikTok[]) {
  const m = memorias.get(duenoDe(ajustes));
  if (!m) return;
  for (const c of lista) {
    const prefijo = prefijoDe(institucion, configuracion, c.id);
    const listado = estadoListado(c);
    for (const mapa of [m.agente, m.persona]) {
      for (const [llave, r] of mapa) {
        if (!llave.startsWith(prefijo) || r.enVuelo) continue;
        if (listado && c.status !== "pending") r.resultado = listado;
        else if (mapa === m.persona && r.resultado?.status === "pending" && respondiblePorPersona(c) === null) {
          mapa.delete(llave);
        }
      }
    }
  }
}

const INCIERTO: ResultadoRespuesta = {
  id: "",
  status: "uncertain",
  reply_id: null,
  closed_reason: null,
  retry_allowed: false,
  author: null,
};
const vivo = (r: ResultadoRespuesta | null) =>
  r !== null && (r.status === "sent" || r.status === "pending" || r.status === "uncertain");

function prechequeo(c: unknown, texto: string): { comentario: ComentarioTikTok; texto: string } | FalloComentario {
  const comentario = leerComentario(c);
  if (!comentario) return rechazo();
  const limpio = texto.trim();
  if (limpio === "") return rechazo("text_required");
  if ([...limpio].length > LARGO_COMENTARIO_TIKTOK) return rechazo("text_too_long");
  if (comentario.control_version === null) return rechazo("stale_version");
  return { comentario, texto: limpio };
}

/** Null when a person may answer the comment, else the refusal. */
export function respondiblePorPersona(c: ComentarioTikTok): FalloComentario | null {
  const h = c.thread;
  const cerradoPorGente = c.status === "closed" && (c.closed_reason === "team" || c.closed_reason === "person");
  if (!h || !h.can_reply_as_person || h.holder === "other_person") return rechazo("not_allowed");
  if (c.status !== "pending" && !cerradoPorGente) return rechazo("not_allowed");
  if (h.control_version === null || (h.holder === "agent" && h.control_version !== c.control_version)) {
    return rechazo("stale_version");
  }
  return null;
}

interface Envio {
  readonly ajustes: AjustesPeticion;
  readonly institucion: string;
  readonly configuracion: string;
  readonly comentario: ComentarioTikTok;
  readonly texto: string;
  readonly persona: boolean;
}

async function enviar(e: Envio): Promise<Respondido> {
  const { comentario: c, persona } = e;
  const version = persona ? c.thread!.control_version : c.control_version;
  const cuerpo = {
    institution_id: e.institucion,
    text: e.texto,
    control_version: version,
    ...(persona ? { author: "human" } : {}),
  };
  const ruta = `${rutaComentarios(e.configuracion)}/${encodeURIComponent(c.id.toLowerCase())}/reply`;
  const pasan = persona ? [...DEJADOS_PASAR, 503] : DEJADOS_PASAR;
  const { p, salio } = await pedir(e.ajustes, e.institucion, "POST", ruta, cuerpo, pasan);
  if ("ok" in p) {
    const incierto = salio && p.clase !== "sin_sesion" && p.clase !== "rechazado";
    return falloComentario(p.clase, incierto ? "incierto" : "no_enviado");
  }
  const { estado, cuerpo: contestado } = p.respuesta;
  if (estado === 503) {
    const codigo = codigoDe(contestado);
    return falloComentario("servidor", codigo === "unavailable" ? "no_enviado" : "incierto", codigo);
  }
  if (estado < 200 || estado > 299) return rechazo(codigoDe(contestado));
  const r = leerResultado(contestado, c.id, persona);
  return r ? { ok: true, reply: r } : falloComentario("inesperado", "incierto");
}

function recordar(mapa: Map<string, Recuerdo>, llave: string, e: Envio) {
  const { texto } = e;
  const recuerdo: Recuerdo = { texto, enVuelo: null, resultado: null };
  const enVuelo = enviar(e).then((r) => {
    recuerdo.enVuelo = null;
    if (!r.ok && r.envio === "no_enviado") mapa.delete(llave);
    else if (r.ok) recuerdo.resultado = r.reply;
    else recuerdo.resultado = { ...INCIERTO, id: e.comentario.id };
    return r;
  });
  recuerdo.enVuelo = enVuelo;
  mapa.set(llave, recuerdo);
  return enVuelo;
}

/** The agent's reply to a comment, at most once per comment and control version. */
export async function responderComoAgente(
  ajustes: AjustesPeticion,
  institucion: string,
  configuracion: string,
  comentario: unknown,
  texto: string,
): Promise<Respondido> {
  const pre = prechequeo(comentario, texto);
  if ("ok" in pre) return pre;
  const c = pre.comentario;
  const m = memoriasDe(ajustes);
  const llave = llaveDe(institucion, configuracion, c.id, c.control_version!);
  const dePersona = m.persona.get(llave);
  if (dePersona?.enVuelo) return dePersona.enVuelo;
  if (dePersona && vivo(dePersona.resultado)) return { ok: true, reply: dePersona.resultado! };
  const propio = m.agente.get(llave);
  if (propio?.enVuelo) return propio.enVuelo;
  if (propio?.resultado) {
    if (!(propio.resultado.status === "failed" && propio.resultado.retry_allowed)) {
      return { ok: true, reply: propio.resultado };
    }
    if (propio.texto !== pre.texto) return rechazo("content_changed");
  }
  const listado = estadoListado(c);
  if (listado) return { ok: true, reply: listado };
  if (!c.can_reply) return rechazo("not_allowed");
  const envio: Envio = { ajustes, institucion, configuracion, comentario: c, texto: pre.texto, persona: false };
  return recordar(m.agente, llave, envio);
}

/** A person's reply to a comment, written by `author` "human". */
export async function responderComoPersona(
  ajustes: AjustesPeticion,
  institucion: string,
  configuracion: string,
  comentario: unknown,
  texto: string,
): Promise<Respondido> {
  const pre = prechequeo(comentario, texto);
  if ("ok" in pre) return pre;
  const c = pre.comentario;
  const m = memoriasDe(ajustes);
  const llave = llaveDe(institucion, configuracion, c.id, c.control_version!);
  const propio = m.persona.get(llave);
  if (propio?.enVuelo) return propio.texto === pre.texto ? propio.enVuelo : rechazo("content_changed");
  if (propio?.resultado) {
    if (propio.resultado.status === "sent" && propio.texto !== pre.texto) return rechazo("content_changed");
    if (!(propio.resultado.status === "failed" && propio.resultado.retry_allowed)) {
      return { ok: true, reply: propio.resultado };
    }
  }
  const delAgente = m.agente.get(llave);
  if (delAgente?.enVuelo) return delAgente.enVuelo;
  if (delAgente && vivo(delAgente.resultado)) return { ok: true, reply: delAgente.resultado! };
  const listado = estadoListado(c);
  if (listado && c.status !== "closed") return { ok: true, reply: listado };
  const negado = respondiblePorPersona(c);
  if (negado) return negado;
  const envio: Envio = { ajustes, institucion, configuracion, comentario: c, texto: pre.texto, persona: true };
  return recordar(m.persona, llave, envio);
}
