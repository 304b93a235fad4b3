// The client of the cloud inbox's LinkedIn social API for one agent. Every failure becomes an error with a code the
// screens can map to a text; nothing here throws a raw transport error.

import type { ResultadoPeticion } from "../../nube/sesion";
import {
  contestacionDe,
  esObjeto,
  estadoApiDe,
  paginaComentariosDe,
  paginaDe,
  publicacionEnviadaDe,
  type AjustesPagina,
  type ContestacionRespuesta,
  type EstadoApi,
  type EstadoPublicacionApi,
  type PaginaApi,
  type PaginaComentarios,
} from "./normalizar";

/** The statuses the request function lets through so that their `error` body can be read. */
export const DEJAR_PASAR = [400, 403, 404, 409, 422, 429, 503] as const;

export const CODIGOS_SERVIDOR = [
  "server_generation",
  "stale_version",
  "comment_not_found",
  "posts_disabled",
  "not_connected",
  "missing_permission",
  "content_changed",
  "too_many",
  "text_required",
  "text_too_long",
  "unavailable",
  "page_taken",
  "nothing_selected",
  "not_saved",
  "not_allowed",
] as const;

export const TOPE_RESPUESTA = 1_200;
export const TOPE_PUBLICACION = 2_800;

export interface Conflicto {
  readonly agent_name: string | null;
  readonly channels: readonly ("comments" | "posts")[];
}

export class ErrorLinkedIn extends Error {
  constructor(
    readonly code: string,
    readonly conflicto?: Conflicto,
  ) {
    super(code);
    this.name = "ErrorLinkedIn";
  }
}

export const falla = (code: string): never => {
  throw new ErrorLinkedIn(code);
};

/** The code of any failure: an engine error's own, else "inesperado". */
export const codigoDe = (e: unknown): string => (e instanceof ErrorLinkedIn ? e.code : "inesperado");

export type Peticion = (metodo: string, ruta: string, cuerpo?: unknown) => Promise<ResultadoPeticion>;

/** Counts code points, as the API does, not UTF-16 units. */
export const largo = (t: string) => [...t].length;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const entero = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);

export interface ClienteLinkedIn {
  paginas(): Promise<EstadoApi>;
  guardarPagina(accountId: string, ajustes: AjustesPagina): Promise<PaginaApi>;
  desvincularPagina(accountId: string): Promise<void>;
  comentarios(after: number, pendientes: boolean, limit?: number): Promise<PaginaComentarios>;
  contestar(
    commentId: string,
    texto: string,
    controlVersion: number | null,
    autor?: "agent" | "human",
  ): Promise<ContestacionRespuesta>;
  publicar(
    accountId: string,
    texto: string,
    clientPostId: string,
    publish: boolean,
    reevaluar?: () => boolean,
  ): Promise<{ post_id: string | null; status: EstadoPublicacionApi }>;
}

function conflictoDe(c: unknown): Conflicto | undefined {
  const v =
    esObjeto(c) && esObjeto(c.conflicto) ? c.conflicto : esObjeto(c) && esObjeto(c.conflict) ? c.conflict : null;
  if (!v) return { agent_name: null, channels: [] };
  const canales = Array.isArray(v.channels) ? v.channels : [];
  return {
    agent_name: typeof v.agent_name === "string" ? v.agent_name : null,
    channels: canales.filter((x): x is "comments" | "posts" => x === "comments" || x === "posts"),
  };
}

export function crearClienteLinkedIn(peticion: Peticion, agenteRemoto: string, institucionId: string): ClienteLinkedIn {
  const raiz = "/social/linkedin/agents/" + encodeURIComponent(agenteRemoto);
  const consulta = (extra = "") =>
    "?institution_id=" + encodeURIComponent(institucionId) + (extra === "" ? "" : "&" + extra);

  async function pedir(metodo: string, ruta: string, cuerpo?: unknown): Promise<unknown> {
    if (agenteRemoto.trim() === "" || institucionId.trim() === "") falla("entrada_invalida");
    let p: ResultadoPeticion;
    try {
      p = await peticion(metodo, raiz + ruta, cuerpo);
    } catch {
      return falla("sin_red");
    }
    if ("ok" in p) return falla(p.clase);
    const { estado, cuerpo: c } = p.respuesta;
    if (estado >= 200 && estado <= 299) return c;
    const error = esObjeto(c) ? c.error : undefined;
    if (typeof error === "string" && (CODIGOS_SERVIDOR as readonly string[]).includes(error)) {
      throw new ErrorLinkedIn(error, error === "page_taken" ? conflictoDe(c) : undefined);
    }
    return falla(estado === 404 ? "sin_oferta" : estado === 403 ? "sin_permiso" : "servidor");
  }

  const o = <T>(v: T | null): T => v ?? falla("respuesta_invalida");

  return {
    async paginas() {
      return o(estadoApiDe(await pedir("GET", "/pages" + consulta())));
    },
    async guardarPagina(accountId, a) {
      const banderas = [a.comments_enabled, a.posts_enabled, a.posts_need_approval];
      if (
        banderas.some((b) => typeof b !== "boolean") ||
        !entero(a.posts_per_week) ||
        a.posts_per_week < 0 ||
        a.posts_per_week > 7 ||
        (!a.comments_enabled && !a.posts_enabled)
      ) {
        falla("entrada_invalida");
      }
      const c = await pedir("PUT", "/pages/" + encodeURIComponent(accountId) + consulta(), {
        institution_id: institucionId,
        comments_enabled: a.comments_enabled,
        posts_enabled: a.posts_enabled,
        posts_need_approval: a.posts_need_approval,
        posts_per_week: a.posts_per_week,
      });
      const pagina = paginaDe(esObjeto(c) && esObjeto(c.page) ? c.page : c);
      if (!pagina || pagina.account_id !== accountId || !pagina.mine) return falla("respuesta_invalida");
      return pagina;
    },
    async desvincularPagina(accountId) {
      const c = await pedir("DELETE", "/pages/" + encodeURIComponent(accountId) + consulta());
      if (!esObjeto(c) || c.removed !== true) falla("respuesta_invalida");
    },
    async comentarios(after, pendientes, limit = 50) {
      if (!entero(after) || after < 0 || !entero(limit) || limit < 1 || limit > 200) falla("entrada_invalida");
      const ruta = "/comments" + (pendientes ? "/pending" : "") + consulta(`after=${after}&limit=${limit}`);
      return o(paginaComentariosDe(await pedir("GET", ruta), after));
    },
    async contestar(commentId, texto, controlVersion, autor = "agent") {
      if (texto.trim() === "" || largo(texto) > TOPE_RESPUESTA) falla("text_too_long");
      if (controlVersion !== null && !entero(controlVersion)) falla("entrada_invalida");
      const c = await pedir("POST", "/comments/" + encodeURIComponent(commentId) + "/reply" + consulta(), {
        institution_id: institucionId,
        text: texto,
        control_version: controlVersion,
        ...(autor === "human" ? { author: "human" } : {}),
      });
      return o(contestacionDe(c, commentId));
    },
    async publicar(accountId, texto, clientPostId, publish, reevaluar) {
      if (texto.trim() === "" || largo(texto) > TOPE_PUBLICACION) falla("text_too_long");
      if (!UUID.test(clientPostId) || typeof publish !== "boolean") falla("entrada_invalida");
      const fijo = { institution_id: institucionId, text: texto, client_post_id: clientPostId };
      // The body is serialised when the request leaves, so a hook sees the settings of that very moment.
      const cuerpo = reevaluar
        ? { toJSON: () => ({ ...fijo, publish: publish && reevaluar() }) }
        : { ...fijo, publish };
      const c = await pedir("POST", "/pages/" + encodeURIComponent(accountId) + "/posts/text" + consulta(), cuerpo);
      return o(publicacionEnviadaDe(c));
    },
  };
}
