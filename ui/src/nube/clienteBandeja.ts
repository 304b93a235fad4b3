// The interface's only door to the maker's cloud inbox: the list, the messages, the reply, take or give back, and
// seen. Nothing here throws: every operation answers a result, and without a session nothing is sent at all, so
// that a missing session never reaches a screen disguised as a network problem. Wire names are the service's own,
// misspellings included.

import { K7_NUBE_URL, VORPEL_API_KEY } from "./bandeja";
import { carrera } from "./cuenta";

export const TECHO_ESPERA_MS = 15_000;
export const PAGINA_NUBE = 20;
export const MARCA_SIN_SESION = "sin_sesion";
export const MARCA_ACCESO_NO_COMPROBADO = "acceso_no_comprobado";
export const MARCA_TIKTOK_NO_DISPONIBLE = "tiktok_comentario_no_disponible";
export const LARGO_COMENTARIO_TIKTOK = 1_200;

export type FuenteToken = () => Promise<string | null>;

export type CanalNube =
  | "web"
  | "facebook"
  | "instagram"
  | "whatsapp"
  | "facebook_comment"
  | "instagram_comment"
  | "linkedin_comment"
  | "tiktok_comment"
  | "pruebas";

export type RolNube = "user" | "agent" | "human";

export interface ConversacionNube {
  readonly id: string;
  readonly institution_id?: string | null;
  readonly id_institution?: string | null;
  readonly name?: string;
  readonly channel?: CanalNube;
  readonly agent_id?: string;
  readonly automatic?: boolean;
  readonly seen?: boolean | null;
  readonly unread_count?: number;
  readonly awaiting_human_reply?: boolean;
  readonly date_time?: string;
  readonly unix_epoch?: number;
  readonly last_message_preview?: string | null;
  readonly [campo: string]: unknown;
}

export interface MensajeNube {
  readonly _id: string;
  readonly type?: string;
  readonly content?: string;
  readonly role?: RolNube;
  readonly date_time?: string;
  readonly unix_epoch?: number;
  readonly [campo: string]: unknown;
}

export interface ResultadoEnvioNube {
  readonly client_message_id: string;
  readonly estado_envio: "enviado" | "sin_confirmar" | "no_enviado";
  readonly reintento_permitido: boolean;
}

export interface RespuestaNube<T> {
  readonly error: boolean;
  readonly data: T;
  readonly message: string;
  readonly estadoHttp?: number;
  readonly envio?: ResultadoEnvioNube;
  readonly sinIntento?: true;
}

export interface PaginaConversacionesNube {
  readonly items: readonly ConversacionNube[];
  readonly total_count: number;
  readonly total_pages: number;
  readonly page_number: number;
  readonly page_size: number;
}

export interface PaginaMensajesNube {
  readonly messages: readonly MensajeNube[];
  readonly total_count: number;
  readonly total_pages: number;
  readonly page_number: number;
  readonly page_size: number;
}

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const presente = (v: unknown) => v !== undefined && v !== null && v !== "";
const numeroO = (v: unknown, otro: number) => (typeof v === "number" && Number.isFinite(v) ? v : otro);
const desenvolver = (cuerpo: unknown): unknown =>
  esObjeto(cuerpo) && cuerpo.response !== undefined && cuerpo.response !== null ? cuerpo.response : cuerpo;
const textoDe = (e: unknown) => (e instanceof Error ? e.message : String(e));

export type Encabezados = { readonly encabezados: Record<string, string> } | { readonly impedimento: "sin_sesion" };

export async function encabezadosNube(institucion: string, conJson: boolean, token: FuenteToken): Promise<Encabezados> {
  let t: string | null;
  try {
    t = await token();
  } catch {
    t = null;
  }
  if (!t) return { impedimento: "sin_sesion" };
  return {
    encabezados: {
      Accept: "application/json",
      Authorization: `Bearer ${t}`,
      "vorpel-api-key": VORPEL_API_KEY,
      // A proxy in front of the service drops header names with underscores, so both spellings travel.
      dolvar_institution_id: institucion,
      "dolvar-institution-id": institucion,
      ...(conJson ? { "Content-Type": "application/json" } : {}),
    },
  };
}

/** The i18n key of the advice shown for a cloud-inbox failure text. */
export function claveDeConsejo(detalle: string | null): string {
  if (detalle === MARCA_ACCESO_NO_COMPROBADO) return "inbox.nube.accesoNoComprobado";
  if (detalle === MARCA_TIKTOK_NO_DISPONIBLE) return "tiktok.motivo.general";
  if (detalle === MARCA_SIN_SESION) return "inbox.nube.sinSesion";
  return "comun.errorDetalleSeguro";
}

export function esDeOtraEmpresa(fila: Registro, institucion: string): boolean {
  return [fila.institution_id, fila.id_institution].some((v) => presente(v) && String(v) !== institucion);
}

export interface Contestacion {
  readonly estado: number;
  readonly textoEstado: string;
  readonly cuerpo: unknown;
}

/** One request under its ceiling; a network failure or the ceiling throws with its text. */
export async function pedirBandeja(
  metodo: string,
  ruta: string,
  encabezados: Record<string, string>,
  cuerpo?: unknown,
  techoMs = TECHO_ESPERA_MS,
): Promise<Contestacion> {
  let textoEstado = "";
  const p = await carrera(techoMs, async (senal) => {
    const r = await fetch(K7_NUBE_URL + ruta, {
      method: metodo,
      headers: encabezados,
      body: cuerpo === undefined ? undefined : JSON.stringify(cuerpo),
      signal: senal,
    });
    textoEstado = r.statusText;
    return r;
  });
  if ("detalle" in p) throw new Error(p.detalle);
  return { estado: p.respuesta.estado, textoEstado, cuerpo: p.respuesta.cuerpo } satisfies Contestacion;
}

const es2xx = (c: Contestacion) => c.estado >= 200 && c.estado <= 299;

class FalloHttp extends Error {
  constructor(
    mensaje: string,
    readonly estado: number,
  ) {
    super(mensaje);
  }
}

function falloDeEstado(c: Contestacion, mensaje: string, conMarca: boolean): FalloHttp {
  return new FalloHttp(conMarca && c.estado === 503 ? MARCA_ACCESO_NO_COMPROBADO : mensaje, c.estado);
}

function fallido<T>(e: unknown, vacio: T): RespuestaNube<T> {
  return {
    error: true,
    data: vacio,
    message: textoDe(e),
    ...(e instanceof FalloHttp ? { estadoHttp: e.estado } : {}),
  };
}

const sinSesion = <T>(vacio: T): RespuestaNube<T> => ({ error: true, data: vacio, message: MARCA_SIN_SESION });

export interface OpcionesLista {
  readonly pagina?: number;
  readonly limite?: number;
  readonly texto?: string;
  readonly canales?: readonly CanalNube[] | null;
}

export async function listarConversacionesNube(
  institucion: string,
  opciones: OpcionesLista,
  token: FuenteToken,
): Promise<RespuestaNube<PaginaConversacionesNube>> {
  const limite = opciones.limite ?? PAGINA_NUBE;
  const vacio = { items: [], total_count: 0, total_pages: 0, page_number: 0, page_size: limite };
  const e = await encabezadosNube(institucion, true, token);
  if ("impedimento" in e) return sinSesion(vacio);
  try {
    const q = new URLSearchParams({ limit: String(limite), page: String(opciones.pagina ?? 0) });
    if (opciones.texto) q.set("text", opciones.texto);
    const c = await pedirBandeja("POST", `/agents/agent-conversation-v2/?${q.toString()}`, e.encabezados, {
      user_id: institucion,
      agent_ids: null,
      channels: opciones.canales ?? null,
    });
    if (!es2xx(c)) throw falloDeEstado(c, `Error fetching conversations: ${c.textoEstado}`, true);
    const r = desenvolver(c.cuerpo);
    const o = esObjeto(r) ? r : {};
    const filas = Array.isArray(o.conversations) ? o.conversations : Array.isArray(o.items) ? o.items : [];
    const items: ConversacionNube[] = [];
    let quitadas = 0;
    for (const f of filas as unknown[]) {
      if (!esObjeto(f)) continue;
      if (esDeOtraEmpresa(f, institucion)) {
        quitadas += 1;
        continue;
      }
      const id = presente(f.id) ? f.id : f._id;
      if (!presente(id)) continue;
      items.push({ ...f, id: String(id) });
    }
    return {
      error: false,
      message: "Success",
      data: {
        items,
        total_count: Math.max(0, numeroO(o.total_count, 0) - quitadas),
        total_pages: numeroO(o.total_pages, 0),
        page_number: numeroO(o.page_number, numeroO(o.page, 0)),
        page_size: numeroO(o.page_size, limite),
      },
    };
  } catch (err) {
    return fallido(err, vacio);
  }
}

export async function leerMensajesNube(
  institucion: string,
  conversacion: string,
  token: FuenteToken,
  pagina = 0,
): Promise<RespuestaNube<PaginaMensajesNube>> {
  const vacio = { messages: [], total_count: 0, total_pages: 0, page_number: 0, page_size: PAGINA_NUBE };
  const e = await encabezadosNube(institucion, false, token);
  if ("impedimento" in e) return sinSesion(vacio);
  try {
    const ruta = `/agents/messages/${encodeURIComponent(conversacion)}?limit=${PAGINA_NUBE}&page=${pagina}`;
    const c = await pedirBandeja("GET", ruta, e.encabezados);
    if (!es2xx(c)) throw falloDeEstado(c, `Error fetching messages for ${conversacion}`, true);
    const r = desenvolver(c.cuerpo);
    const o = esObjeto(r) ? r : {};
    const filas = Array.isArray(o.messages) ? o.messages : Array.isArray(o.items) ? o.items : [];
    const messages: MensajeNube[] = [];
    for (const m of filas as unknown[]) {
      if (!esObjeto(m)) continue;
      const id = presente(m._id) ? m._id : m.id;
      if (!presente(id)) continue;
      messages.push({ ...m, _id: String(id) });
    }
    return {
      error: false,
      message: "Success",
      data: {
        messages,
        total_count: numeroO(o.total_count, 0),
        total_pages: numeroO(o.total_pages, 0),
        page_number: numeroO(o.page_number, numeroO(o.page, 0)),
        page_size: numeroO(o.page_size, PAGINA_NUBE),
      },
    };
  } catch (err) {
    return fallido(err, vacio);
  }
}

export interface OpcionesRespuesta {
  readonly llave?: string;
  readonly token: FuenteToken;
  readonly canal?: CanalNube;
  readonly comentarioId?: string;
}

const sinConfirmar = (llave: string): RespuestaNube<null> => ({
  error: true,
  data: null,
  message: "sin_confirmar",
  envio: { client_message_id: llave, estado_envio: "sin_confirmar", reintento_permitido: false },
});

/** The local refusal of a TikTok comment reply that cannot be sent. */
export function rechazarComentarioTikTok(llave?: string): RespuestaNube<null> {
  return {
    error: true,
    data: null,
    message: MARCA_TIKTOK_NO_DISPONIBLE,
    sinIntento: true,
    ...(llave === undefined
      ? {}
      : { envio: { client_message_id: llave, estado_envio: "no_enviado", reintento_permitido: true } }),
  };
}

/**
 * Posts a reply. With a key only a confirmed send or a confirmed refusal is definite; everything else is kept as
 * doubt, because repeating a reply that did leave would send it twice.
 */
export async function responderNube(
  institucion: string,
  conversacion: string,
  contenido: string,
  opciones: OpcionesRespuesta,
): Promise<RespuestaNube<{ readonly id: string } | null>> {
  const { llave, canal, comentarioId } = opciones;
  const esTikTok = canal === "tiktok_comment";
  if (esTikTok && ([...contenido].length > LARGO_COMENTARIO_TIKTOK || !comentarioId)) {
    return rechazarComentarioTikTok(llave);
  }
  const e = await encabezadosNube(institucion, true, opciones.token);
  if ("impedimento" in e) return sinSesion(null);
  let c: Contestacion;
  try {
    c = await pedirBandeja("POST", "/agents/save-message/", e.encabezados, {
      conversation_id: conversacion,
      content: contenido,
      instagram_comment_id: null,
      facebook_comment_id: null,
      ...(esTikTok ? { quoted_message_id: comentarioId } : {}),
      ...(llave === undefined ? {} : { client_message_id: llave }),
    });
  } catch (err) {
    return llave === undefined ? { error: true, data: null, message: textoDe(err) } : sinConfirmar(llave);
  }
  const r = desenvolver(c.cuerpo);
  const a = esObjeto(r) ? r : {};
  const interno = a.error;
  const hayInterno = presente(interno);
  const textoFallo =
    typeof interno === "string" && interno !== ""
      ? interno
      : esObjeto(interno) && typeof interno.message === "string" && interno.message !== ""
        ? interno.message
        : "Error sending message";
  const id = presente(a.id) ? String(a.id) : "";
  if (llave !== undefined) {
    const mismaLlave = a.client_message_id === llave;
    if (
      c.estado === 200 &&
      mismaLlave &&
      a.estado_envio === "enviado" &&
      a.reintento_permitido === false &&
      !hayInterno
    ) {
      return {
        error: false,
        data: { id },
        message: "Success",
        envio: { client_message_id: llave, estado_envio: "enviado", reintento_permitido: false },
      };
    }
    if (
      c.estado === 502 &&
      mismaLlave &&
      a.estado_envio === "no_enviado" &&
      a.reintento_permitido === true &&
      hayInterno
    ) {
      return {
        error: true,
        data: null,
        message: textoFallo,
        envio: { client_message_id: llave, estado_envio: "no_enviado", reintento_permitido: true },
      };
    }
    return sinConfirmar(llave);
  }
  if (!es2xx(c)) return { error: true, data: null, message: "Error sending message" };
  if (hayInterno) return { error: true, data: null, message: textoFallo };
  return { error: false, data: { id }, message: "Success" };
}

async function cambiarEstado(
  institucion: string,
  ruta: string,
  cuerpo: Registro,
  mensajeFallo: string,
  token: FuenteToken,
): Promise<RespuestaNube<{ readonly message: string }>> {
  const vacio = { message: "" };
  const e = await encabezadosNube(institucion, true, token);
  if ("impedimento" in e) return sinSesion(vacio);
  try {
    const c = await pedirBandeja("PUT", ruta, e.encabezados, cuerpo);
    if (!es2xx(c)) throw falloDeEstado(c, mensajeFallo, false);
    const r = desenvolver(c.cuerpo);
    const m = esObjeto(r) && presente(r.message) ? String(r.message) : "";
    return { error: false, data: { message: m }, message: "Success" };
  } catch (err) {
    return fallido(err, vacio);
  }
}

/** `automatic` false: a person takes the conversation; true: it goes back to the AI. */
export function tomarConversacionNube(
  institucion: string,
  conversacion: string,
  automatic: boolean,
  token: FuenteToken,
) {
  return cambiarEstado(
    institucion,
    "/agents/uptate-conversation-status",
    {
      conversation_id: conversacion,
      automatic,
      instagram_comment_id: null,
      facebook_comment_id: null,
      message_id: null,
    },
    "Error taking conversation",
    token,
  );
}

export function marcarVistaNube(institucion: string, conversacion: string, vista: boolean, token: FuenteToken) {
  return cambiarEstado(
    institucion,
    "/agents/uptate-conversation-seen-status",
    { conversation_id: conversacion, seen: vista },
    "Error changing seen status",
    token,
  );
}
