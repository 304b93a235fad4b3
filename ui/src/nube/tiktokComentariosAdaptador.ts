// The TikTok adapter of the cloud port: it wraps the plain cloud-inbox client so that TikTok comments, which the
// cloud serves through an API of their own, reach the follower, the responder and the panels as cloud
// conversations. The plain list and stream carry everything else; TikTok comes from the session's listing and from a
// poll every 30 s (backing off to 300 s while it fails).

import type { EventoNube } from "./bloquesSse";
import {
  LARGO_COMENTARIO_TIKTOK,
  MARCA_TIKTOK_NO_DISPONIBLE,
  PAGINA_NUBE,
  rechazarComentarioTikTok,
  type ConversacionNube,
  type FuenteToken,
  type MensajeNube,
  type PaginaConversacionesNube,
  type PaginaMensajesNube,
  type RespuestaNube,
} from "./clienteBandeja";
import type { OpcionesEnvioNube, RespuestaEnvio } from "./enviosResponder";
import type { Provision } from "./provision";
import type { PaginaLista } from "./seguidorNube";
import type { AjustesPeticion } from "./sesion";
import {
  esUuid,
  estadoListado,
  respondiblePorPersona,
  responderComoAgente,
  responderComoPersona,
  type ComentarioTikTok,
  type ResultadoRespuesta,
} from "./tiktokComentarios";
import { filaMasNueva, llaveIntencion, SesionTikTok } from "./tiktokComentariosSesion";

export const SONDEO_MS = 30_000;
export const SONDEO_MAXIMO_MS = 300_000;
const PAGINAS_PLANAS = 100;

/** The wait before the next poll after `fallos` failed polls in a row: 30 s, then 60, 120, 240 and 300 s. */
export const esperaSondeo = (fallos: number) => Math.min(SONDEO_MAXIMO_MS, SONDEO_MS * 2 ** Math.min(fallos, 4));

/** The follower reads page by page; a panel may search by name and preview. */
export interface OpcionesListaTikTok {
  readonly pagina: number;
  readonly texto?: string;
}

export interface PuertoPlano {
  readonly listar: (i: string, o: OpcionesListaTikTok) => Promise<RespuestaNube<PaginaConversacionesNube>>;
  readonly mensajes: (i: string, c: string, pagina: number) => Promise<RespuestaNube<PaginaMensajesNube>>;
  readonly marcarVista: (i: string, c: string, vista: boolean) => Promise<RespuestaNube<{ message: string }>>;
  readonly tomar: (i: string, c: string, automatic: boolean) => Promise<RespuestaNube<{ message: string }>>;
  readonly suscribir: (i: string, alEvento: (e: EventoNube) => void, alVivo: (v: boolean) => void) => () => void;
}

export interface Reloj {
  readonly ahora: () => number;
  /** Calls `fn` after `ms`; the returned function cancels it. */
  readonly esperar: (ms: number, fn: () => void) => () => void;
}

const RELOJ: Reloj = {
  ahora: () => Date.now(),
  esperar: (ms, fn) => {
    const t = setTimeout(fn, ms);
    return () => clearTimeout(t);
  },
};

export interface DependenciasAdaptadorTikTok {
  /** The cloud inbox's request settings; each session sends with its own copy, ended with the session. */
  readonly ajustes: AjustesPeticion;
  readonly provision: () => Provision | null;
  /** The installation's own institution lookup, which must agree with the provision. */
  readonly institucionLocal: () => string | null;
  readonly token: FuenteToken;
  readonly reloj?: Reloj;
}

export interface OpcionesAutomatica {
  /** The comment's delivery id or TikTok comment id. */
  readonly mensajeId: string;
  /** The control version the responder saw; the reply goes out only while it is still current. */
  readonly version?: number | null;
  readonly llave?: string;
}

type Vista = RespuestaNube<{ message: string }>;
const exito = <T>(data: T): RespuestaNube<T> => ({ error: false, data, message: "Success" });
const noDisponible = <T>(data: T): RespuestaNube<T> => ({ error: true, data, message: MARCA_TIKTOK_NO_DISPONIBLE });

export function crearAdaptadorTikTok(plano: PuertoPlano, dep: DependenciasAdaptadorTikTok) {
  const reloj = dep.reloj ?? RELOJ;
  let actual: SesionTikTok | null = null;
  let foto: { clave: string; filas: ConversacionNube[] } | null = null;

  async function sesionDe(institucion: string): Promise<SesionTikTok | null> {
    const p = dep.provision();
    if (!p || !esUuid(p.institutionId) || !esUuid(p.configurationId)) return null;
    const misma = (a: string | null) => a !== null && a.toLowerCase() === p.institutionId.toLowerCase();
    if (!misma(institucion) || !misma(dep.institucionLocal())) return null;
    let token: string | null;
    try {
      token = await dep.token();
    } catch {
      token = null;
    }
    if (!token) return null;
    const nueva = new SesionTikTok(p.institutionId, p.configurationId, token, dep.ajustes);
    if (actual?.clave !== nueva.clave) {
      actual?.controlador.abort();
      actual = nueva;
      foto = null;
    }
    return actual;
  }

  const sesionCon = (institucion: string, conversacion: string): SesionTikTok | null =>
    actual && actual.institucion.toLowerCase() === institucion.toLowerCase() && actual.esTikTok(conversacion)
      ? actual
      : null;

  async function leerPlanas(institucion: string): Promise<RespuestaNube<ConversacionNube[]>> {
    const filas: ConversacionNube[] = [];
    for (let pagina = 0; pagina < PAGINAS_PLANAS; pagina++) {
      const r = await plano.listar(institucion, { pagina });
      if (r.error) return { error: true, data: [], message: r.message };
      filas.push(...r.data.items.filter((f) => f.channel !== "tiktok_comment"));
      if (r.data.items.length === 0 || pagina + 1 >= r.data.total_pages) break;
    }
    return exito(filas);
  }

  async function listar(institucion: string, opciones: OpcionesListaTikTok): Promise<RespuestaNube<PaginaLista>> {
    const s = await sesionDe(institucion);
    if (!s) return plano.listar(institucion, opciones);
    const pagina = opciones.pagina ?? 0;
    let aviso: string | undefined;
    let instantanea = foto?.clave === s.clave ? foto.filas : null;
    if (pagina === 0 || instantanea === null) {
      const [tiktok, planas] = await Promise.all([s.refrescar(), leerPlanas(institucion)]);
      const fallaTikTok = !Array.isArray(tiktok);
      if (fallaTikTok && planas.error && foto === null && s.comentarios.length === 0) {
        return { error: true, data: pagina0Vacia(), message: planas.message };
      }
      const previas = foto?.clave === s.clave ? foto.filas.filter((f) => f.channel !== "tiktok_comment") : [];
      const vistas = new Set<string>();
      const filas = [...s.filas(), ...(planas.error ? previas : planas.data)].filter((f) => {
        const k = `${String(f.channel)} ${f.id}`;
        if (vistas.has(k)) return false;
        vistas.add(k);
        return true;
      });
      instantanea = filas.sort(filaMasNueva);
      // A session replaced meanwhile keeps its successor's snapshot.
      if (actual === s) foto = { clave: s.clave, filas: instantanea };
      aviso = fallaTikTok ? MARCA_TIKTOK_NO_DISPONIBLE : planas.error ? planas.message : undefined;
    }
    const texto = opciones.texto?.toLowerCase() ?? "";
    const elegidas = instantanea.filter(
      (f) =>
        texto === "" ||
        String(f.name ?? "")
          .toLowerCase()
          .includes(texto) ||
        String(f.last_message_preview ?? "")
          .toLowerCase()
          .includes(texto),
    );
    const data: PaginaLista = {
      items: elegidas.slice(pagina * PAGINA_NUBE, (pagina + 1) * PAGINA_NUBE),
      total_count: elegidas.length,
      total_pages: Math.ceil(elegidas.length / PAGINA_NUBE),
      page_number: pagina,
      page_size: PAGINA_NUBE,
      ...(aviso ? { avisoLectura: aviso } : {}),
    };
    return exito(data);
  }

  function anotarResultado(s: SesionTikTok, c: ComentarioTikTok, r: ResultadoRespuesta, texto: string, previos = 0) {
    const reply = {
      status: r.status,
      reply_id: r.reply_id,
      updated_at: new Date(reloj.ahora()).toISOString(),
      author: r.author,
    };
    const cambiado: ComentarioTikTok =
      r.status === "sent"
        ? { ...c, status: "answered", can_reply: false, reply }
        : r.status === "stale" || r.status === "not_allowed"
          ? {
              ...c,
              status: "closed",
              closed_reason: r.closed_reason ?? (r.status === "stale" ? "stale" : "gone"),
              can_reply: false,
              reply,
            }
          : r.status === "failed"
            ? { ...c, can_reply: true, reply }
            : { ...c, can_reply: false, reply };
    s.comentarios = s.comentarios.map((x) => (x.id === c.id ? cambiado : x));
    s.intenciones.set(llaveIntencion(c), {
      estado: r.status,
      autor: r.author,
      reintento: r.retry_allowed,
      intentos: previos,
      ...(r.status === "sent" && r.author === "agent" ? { texto, enviadoEn: reply.updated_at } : {}),
    });
  }

  /** The agent's automatic reply to one comment; a call with a key is refused (people use the operator's reply). */
  async function responder(
    institucion: string,
    conversacion: string,
    texto: string,
    opciones: OpcionesAutomatica,
  ): Promise<RespuestaEnvio> {
    if (opciones.llave !== undefined) return rechazarComentarioTikTok(opciones.llave);
    const s = await sesionDe(institucion);
    if (!s) return rechazarComentarioTikTok();
    await s.refrescar();
    const c = s.comentario(opciones.mensajeId);
    if (!c || c.conversation_id.toLowerCase() !== conversacion.toLowerCase() || !s.respondiblePorAgente(c)) {
      return rechazarComentarioTikTok();
    }
    if (opciones.version !== undefined && opciones.version !== c.control_version) return rechazarComentarioTikTok();
    const llave = llaveIntencion(c);
    const intentos = (s.intenciones.get(llave)?.intentos ?? 0) + 1;
    s.intenciones.set(llave, { estado: "pending", autor: "agent", reintento: false, intentos });
    const r = await responderComoAgente(s.ajustes, s.institucion, s.configuracion, c, texto);
    if (!r.ok) {
      if (r.envio === "no_enviado") s.intenciones.delete(llave);
      else s.intenciones.set(llave, { estado: "uncertain", autor: null, reintento: false, intentos });
      return { error: true, data: null, message: r.motivo };
    }
    anotarResultado(s, c, r.reply, texto.trim(), intentos);
    if (r.reply.status === "sent" && r.reply.author === "human") {
      return { error: true, data: null, message: MARCA_TIKTOK_NO_DISPONIBLE, contenidoNoEnviado: true };
    }
    if (r.reply.status === "sent") return exito({ id: r.reply.reply_id ?? c.id });
    return { error: true, data: null, message: MARCA_TIKTOK_NO_DISPONIBLE };
  }

  /** The operator's reply to the chosen comment (or the only one a person may answer), under its send key. */
  async function responderHumanoTikTok(
    institucion: string,
    conversacion: string,
    texto: string,
    opciones: OpcionesEnvioNube & { readonly permitido?: () => Promise<boolean> },
  ): Promise<RespuestaEnvio> {
    const { llave } = opciones;
    const limpio = texto.trim();
    if (limpio === "" || [...limpio].length > LARGO_COMENTARIO_TIKTOK) return rechazarComentarioTikTok(llave);
    const s = await sesionDe(institucion);
    if (!s) return rechazarComentarioTikTok(llave);
    const elegir = () => {
      if (opciones.comentarioId) return s.comentario(opciones.comentarioId);
      const posibles = s.delHilo(conversacion).filter((c) => respondiblePorPersona(c) === null);
      return posibles.length === 1 ? posibles[0]! : null;
    };
    const antes = elegir();
    if (!antes) return rechazarComentarioTikTok(llave);
    const previa = s.personas.get(antes.id.toLowerCase());
    if (previa && (previa.llave !== llave || previa.texto !== limpio)) {
      return { ...sinConfirmar(llave), ...(previa.estado === "sent" ? { contenidoNoEnviado: true } : {}) };
    }
    if (opciones.permitido && !(await opciones.permitido())) return rechazarComentarioTikTok(llave);
    await s.refrescar();
    const c = s.comentario(antes.id);
    if (
      !c ||
      c.control_version !== antes.control_version ||
      c.account_id !== antes.account_id ||
      (estadoListado(c) !== null && c.status !== "closed") ||
      respondiblePorPersona(c) !== null
    ) {
      return rechazarComentarioTikTok(llave);
    }
    const enviadoEn = new Date(reloj.ahora()).toISOString();
    s.personas.set(c.id.toLowerCase(), { texto: limpio, llave, replyId: null, estado: "en_vuelo", enviadoEn });
    const r = await responderComoPersona(s.ajustes, s.institucion, s.configuracion, c, limpio);
    if (!r.ok) {
      if (r.envio === "no_enviado") {
        s.personas.delete(c.id.toLowerCase());
        // Proven not sent: the operator's text goes back to the composer rather than into a pending bubble.
        return {
          ...noEnviado(llave, r.motivo, r.codigo !== "stale_version" && r.codigo !== "not_allowed"),
          contenidoNoEnviado: true,
        };
      }
      s.personas.set(c.id.toLowerCase(), { texto: limpio, llave, replyId: null, estado: "uncertain", enviadoEn });
      return sinConfirmar(llave);
    }
    const { status, author, reply_id, retry_allowed } = r.reply;
    if (status === "sent" && author === "human" && reply_id) {
      s.personas.set(c.id.toLowerCase(), { texto: limpio, llave, replyId: reply_id, estado: "sent", enviadoEn });
      s.comentarios = s.comentarios.map((x) =>
        x.id === c.id
          ? { ...x, status: "answered", can_reply: false, reply: { ...x.reply, status, reply_id, author } }
          : x,
      );
      return {
        error: false,
        data: { id: reply_id },
        message: "Success",
        envio: { client_message_id: llave, estado_envio: "enviado", reintento_permitido: false },
      };
    }
    s.personas.delete(c.id.toLowerCase());
    if (status === "sent") return { ...noEnviado(llave, MARCA_TIKTOK_NO_DISPONIBLE, false), contenidoNoEnviado: true };
    if (status === "pending") {
      s.personas.set(c.id.toLowerCase(), { texto: limpio, llave, replyId: null, estado: "pending", enviadoEn });
      // Until a listing says otherwise the comment holds this reply, so the open panel does not settle it at once.
      s.comentarios = s.comentarios.map((x) =>
        x.id === c.id ? { ...x, reply: { ...x.reply, status: "pending", reply_id: null } } : x,
      );
      return { ...sinConfirmar(llave), reservaTikTokPendiente: true };
    }
    if (status === "stale" || status === "not_allowed" || status === "failed") {
      return {
        ...noEnviado(llave, MARCA_TIKTOK_NO_DISPONIBLE, status === "failed" && retry_allowed),
        contenidoNoEnviado: true,
      };
    }
    return sinConfirmar(llave);
  }

  // Without a session the plain inbox is all there is, TikTok rows included, and its events stand.
  function esEventoTikTok(e: EventoNube): boolean {
    if (actual === null) return false;
    const d = e.data;
    if (d.channel === "tiktok_comment" || d.network === "tiktok" || d.tiktok_comment_id !== undefined) return true;
    const conv = typeof d.conversation_id === "string" ? d.conversation_id : typeof d.id === "string" ? d.id : null;
    return conv !== null && actual.esTikTok(conv);
  }

  function suscribir(institucion: string, alEvento: (e: EventoNube) => void, alVivo: (v: boolean) => void) {
    let parado = false;
    let fallos = 0;
    let vivoPlano = false;
    let firmaLista: string | null = null;
    const firmas = new Map<string, string>();
    let cancelar: (() => void) | null = null;
    const quitar = plano.suscribir(
      institucion,
      (e) => {
        if (!esEventoTikTok(e)) alEvento(e);
      },
      (v) => {
        vivoPlano = v;
        alVivo(v);
      },
    );
    const sondear = async () => {
      cancelar = null;
      const s = await sesionDe(institucion);
      const r = s ? await s.refrescar() : null;
      if (parado) return;
      if (s && Array.isArray(r)) {
        fallos = 0;
        alVivo(true);
        const firma = JSON.stringify(s.comentarios.map((c) => [c.id, c.seq, c.status, c.control_version, c.reply]));
        if (firma !== firmaLista) {
          firmaLista = firma;
          alEvento({ type: "new_conversation", data: {} });
        }
        for (const c of s.comentarios) {
          if (!s.respondiblePorAgente(c)) continue;
          const intentos = s.intenciones.get(llaveIntencion(c))?.intentos ?? 0;
          const estado = `${s.clave} ${c.control_version} ${c.reply.status} ${intentos}`;
          if (firmas.get(c.id) === estado) continue;
          firmas.set(c.id, estado);
          alEvento({ type: "new_message", data: { ...s.mensaje(c), institution_id: institucion } });
        }
      } else if (s) {
        fallos += 1;
        if (fallos === 1) alEvento({ type: "new_conversation", data: {} });
        alVivo(vivoPlano);
      }
      cancelar = reloj.esperar(esperaSondeo(fallos), () => void sondear());
    };
    void sondear();
    return () => {
      parado = true;
      cancelar?.();
      quitar();
    };
  }

  return {
    listar,
    mensajes: async (institucion: string, conversacion: string, pagina = 0) => {
      const s = sesionCon(institucion, conversacion);
      return s ? exito(s.mensajes(conversacion, pagina)) : plano.mensajes(institucion, conversacion, pagina);
    },
    marcarVista: async (institucion: string, conversacion: string, vista: boolean): Promise<Vista> => {
      const s = sesionCon(institucion, conversacion);
      if (!s) return plano.marcarVista(institucion, conversacion, vista);
      if (vista) s.vistas.add(conversacion.toLowerCase());
      else s.vistas.delete(conversacion.toLowerCase());
      return exito({ message: "" });
    },
    tomar: async (institucion: string, conversacion: string, automatic: boolean): Promise<Vista> =>
      sesionCon(institucion, conversacion)
        ? noDisponible({ message: "" })
        : plano.tomar(institucion, conversacion, automatic),
    suscribir,
    responder,
    responderHumanoTikTok,
    esTikTok: (conversacion: string) => actual?.esTikTok(conversacion) ?? false,
    conversacionTikTok: (conversacion: string) => actual?.fila(conversacion) ?? null,
    mensajeTikTok: (conversacion: string, mensajeId: string): MensajeNube | null => {
      const c = actual?.comentario(mensajeId);
      return c && c.conversation_id.toLowerCase() === conversacion.toLowerCase() ? actual!.mensaje(c) : null;
    },
    validarComentarioTikTok: (conversacion: string, mensajeId: string, version?: number | null): boolean => {
      const c = actual?.comentario(mensajeId);
      if (!c || !actual || c.conversation_id.toLowerCase() !== conversacion.toLowerCase()) return false;
      return actual.respondiblePorAgente(c) && (version === undefined || version === c.control_version);
    },
    /** The session's comment for a delivery or comment id, as last listed. */
    comentarioTikTok: (referencia: string) => actual?.comentario(referencia) ?? null,
  };
}

/** The TikTok adapter the follower and the panels take in place of the plain cloud-inbox functions. */
export type AdaptadorTikTok = ReturnType<typeof crearAdaptadorTikTok>;

const pagina0Vacia = (): PaginaLista => ({
  items: [],
  total_count: 0,
  total_pages: 0,
  page_number: 0,
  page_size: PAGINA_NUBE,
});

function sinConfirmar(llave: string): RespuestaEnvio {
  return {
    error: true,
    data: null,
    message: "sin_confirmar",
    envio: { client_message_id: llave, estado_envio: "sin_confirmar", reintento_permitido: false },
  };
}

function noEnviado(llave: string, motivo: string, reintento: boolean): RespuestaEnvio {
  return {
    error: true,
    data: null,
    message: motivo,
    envio: { client_message_id: llave, estado_envio: "no_enviado", reintento_permitido: reintento },
  };
}
