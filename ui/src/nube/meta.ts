// The business's Facebook pages and Instagram accounts as the maker's cloud holds them: starting the authorisation on
// Meta's screen (in the system browser), polling its outcome, reading the pages and the pages lost to another
// account, choosing what the agent serves of each. The cloud keeps the page tokens; nothing here ever sees one.
// No call throws.

import type { Fallo } from "./cuenta";
import { provisionar, type Almacen, type Provision } from "./provision";
import { direccionAutorizada, esIdIntento } from "./redesAutorizacion";
import { MOTIVO_INESPERADO, peticionNube, type AjustesPeticion } from "./sesion";

export type PlataformaMeta = "facebook" | "instagram";

export interface PaginaMeta {
  readonly pageId: string;
  readonly pageName: string;
  readonly plataforma: PlataformaMeta | null;
  readonly activa: boolean;
  readonly salud: string;
  readonly reconectar: boolean;
  readonly tokenVenceEn: string;
  readonly elegida?: boolean;
  readonly inbox?: boolean;
  readonly comentarios?: boolean;
}

export interface PerdidaMeta {
  readonly id: string;
  readonly pageId: string;
  readonly pageName: string;
  readonly plataforma: PlataformaMeta;
  readonly perdidaEn: string;
  readonly motivo: string;
}

export type EstadoOAuthMeta = "enOtraCuenta" | "pendiente" | "conectado" | "vencido" | "error";
export type MotivoOAuthMeta = "vencido" | "denegado" | "sinPaginas" | "cuentaInvalida" | "sinMensajes" | "general";

export interface EleccionPagina {
  readonly plataforma: PlataformaMeta;
  readonly pageId: string;
  readonly inbox: boolean;
  readonly comentarios: boolean;
  readonly soloEsta?: boolean;
}

export type PaginasMeta =
  { readonly ok: true; readonly paginas: readonly PaginaMeta[]; readonly perdidas: readonly PerdidaMeta[] } | Fallo;
export type InicioOAuth = { readonly ok: true; readonly url: string; readonly idIntento?: string } | Fallo;
export type EstadoOAuth =
  { readonly ok: true; readonly estado: EstadoOAuthMeta; readonly motivo: MotivoOAuthMeta | null } | Fallo;

export interface PuertoMeta {
  usuario(): Promise<string | null>;
  provisionar(): Promise<({ readonly ok: true } & Provision) | Fallo>;
  paginas(): Promise<PaginasMeta>;
  iniciarOAuth(plataforma: PlataformaMeta): Promise<InicioOAuth>;
  estadoOAuth(idIntento: string): Promise<EstadoOAuth>;
  elegirPagina(eleccion: EleccionPagina): Promise<PaginasMeta>;
  descartarPerdida(id: string): Promise<boolean>;
  abrirEnNavegador(direccion: string): Promise<void>;
}

/** Where the Meta calls go: the cloud API's request settings and the cloud inbox base URL. */
export interface DestinoMeta {
  readonly ajustes: AjustesPeticion;
  readonly bandeja: string;
}

export const TECHO_ESTADO_MS = 4_000;
export const RUTA_INICIO_META = "/dulvo/meta/oauth/begin/";
const UUID_MINUSCULAS = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const INESPERADO: Fallo = { ok: false, clase: "inesperado", motivo: MOTIVO_INESPERADO };
export const MOTIVO_SIN_SERVICIO = "Elegí al menos uno: mensajes privados o comentarios.";

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const texto = (v: unknown): string => (typeof v === "string" ? v : "");
const esPlataforma = (v: unknown): v is PlataformaMeta => v === "facebook" || v === "instagram";

export function esIdPerdida(v: unknown): v is string {
  return typeof v === "string" && UUID_MINUSCULAS.test(v);
}

function paginaDe(c: Registro & { page_id: string }): PaginaMeta {
  const elegida = typeof c.selected === "boolean" ? c.selected : undefined;
  return {
    pageId: c.page_id,
    pageName: texto(c.page_name),
    plataforma: esPlataforma(c.platform) ? c.platform : null,
    activa: c.is_active === true,
    salud: texto(c.health_status),
    reconectar: c.needs_reconnect === true,
    tokenVenceEn: texto(c.token_expires_at),
    ...(elegida === undefined ? {} : { elegida }),
    ...(elegida === true ? { inbox: c.inbox_enabled !== false, comentarios: c.comments_enabled !== false } : {}),
  };
}

function perdidaDe(v: unknown): PerdidaMeta | null {
  if (!esObjeto(v) || !esPlataforma(v.platform) || !esIdPerdida(v.id) || typeof v.lost_at !== "string") return null;
  if (typeof v.page_id !== "string" || v.page_id === "") return null;
  return {
    id: v.id,
    pageId: v.page_id,
    pageName: texto(v.page_name),
    plataforma: v.platform,
    perdidaEn: v.lost_at,
    motivo: texto(v.reason),
  };
}

/** The page list of a pages or choice answer; one unreadable page makes the whole answer unreadable. */
export function leerPaginas(c: unknown): PaginasMeta {
  if (!esObjeto(c) || !Array.isArray(c.pages)) return INESPERADO;
  const paginas: PaginaMeta[] = [];
  for (const p of c.pages) {
    if (!esObjeto(p) || typeof p.page_id !== "string") return INESPERADO;
    paginas.push(paginaDe(p as Registro & { page_id: string }));
  }
  const perdidas = Array.isArray(c.losses) ? c.losses.map(perdidaDe).filter((p): p is PerdidaMeta => p !== null) : [];
  return { ok: true, paginas, perdidas };
}

export async function paginasMeta(ajustes: AjustesPeticion): Promise<PaginasMeta> {
  const p = await peticionNube(ajustes, "GET", "/dulvo/v1/meta/pages");
  return "ok" in p ? p : leerPaginas(p.respuesta.cuerpo);
}

export async function iniciarOAuthMeta(destino: DestinoMeta, plataforma: PlataformaMeta): Promise<InicioOAuth> {
  const p = await peticionNube(destino.ajustes, "POST", "/dulvo/v1/meta/oauth/start", { platform: plataforma });
  if ("ok" in p) return p;
  const c = p.respuesta.cuerpo;
  if (!esObjeto(c) || (c.platform !== undefined && c.platform !== plataforma)) return INESPERADO;
  const url = direccionAutorizada(c.authorization_url, {
    bandeja: destino.bandeja,
    rutasConTicket: [RUTA_INICIO_META],
    prefijosSinTicket: [`/${plataforma}/`],
    prohibidos: ["access_token", "refresh_token", "bearer"],
    ajenos: ["institution_id", "user_id"],
  });
  if (!url) return INESPERADO;
  return esIdIntento(c.attempt_id) ? { ok: true, url, idIntento: c.attempt_id } : { ok: true, url };
}

const POR_CODIGO: Readonly<Record<string, MotivoOAuthMeta>> = {
  authorization_denied: "denegado",
  no_pages: "sinPaginas",
  invalid_account: "cuentaInvalida",
  subscription_failed: "sinMensajes",
  authorization_expired: "vencido",
};

export function estadoDe(c: unknown): EstadoOAuth {
  if (!esObjeto(c)) return INESPERADO;
  const si = (estado: EstadoOAuthMeta, motivo: MotivoOAuthMeta | null = null): EstadoOAuth => ({
    ok: true,
    estado,
    motivo,
  });
  switch (c.status) {
    case "needs_confirmation":
      return si("enOtraCuenta");
    case "pending":
      return si("pendiente");
    case "connected":
      return si("conectado");
    case "expired":
      return si("vencido", "vencido");
    case "error": {
      const codigo = typeof c.error_code === "string" ? c.error_code : "";
      if (codigo === "takeover_declined") return si("enOtraCuenta");
      return si("error", Object.hasOwn(POR_CODIGO, codigo) ? POR_CODIGO[codigo]! : "general");
    }
    default:
      return INESPERADO;
  }
}

export async function estadoOAuthMeta(ajustes: AjustesPeticion, idIntento: string): Promise<EstadoOAuth> {
  if (!esIdIntento(idIntento)) return INESPERADO;
  const corto = { ...ajustes, techoMs: Math.min(ajustes.techoMs, TECHO_ESTADO_MS) };
  const p = await peticionNube(corto, "GET", `/dulvo/v1/meta/oauth/status?attempt_id=${idIntento}`);
  return "ok" in p ? p : estadoDe(p.respuesta.cuerpo);
}

export async function elegirPaginaMeta(ajustes: AjustesPeticion, e: EleccionPagina): Promise<PaginasMeta> {
  if (!e.inbox && !e.comentarios) return { ok: false, clase: "rechazado", motivo: MOTIVO_SIN_SERVICIO };
  const p = await peticionNube(ajustes, "PUT", "/dulvo/v1/meta/selection", {
    platform: e.plataforma,
    page_id: e.pageId,
    inbox_enabled: e.inbox,
    comments_enabled: e.comentarios,
    ...(e.soloEsta === true ? { only_this: true } : {}),
  });
  return "ok" in p ? p : leerPaginas(p.respuesta.cuerpo);
}

export async function descartarPerdidaMeta(ajustes: AjustesPeticion, id: string): Promise<boolean> {
  if (!esIdPerdida(id)) return false;
  const p = await peticionNube(ajustes, "POST", `/dulvo/v1/meta/page-losses/${id}/dismiss`);
  return !("ok" in p);
}

export interface DependenciasMeta extends DestinoMeta {
  /** The cloud account's remote id, or null when there is no verified account. */
  readonly usuario: () => Promise<string | null>;
  readonly almacen?: Almacen | null;
  /** The shell's URL opener. */
  readonly abrir: (direccion: string) => Promise<void>;
}

export function crearPuertoMeta(d: DependenciasMeta): PuertoMeta {
  return {
    usuario: async () => {
      try {
        return await d.usuario();
      } catch {
        return null;
      }
    },
    provisionar: () => provisionar(d.ajustes, d.almacen),
    paginas: () => paginasMeta(d.ajustes),
    iniciarOAuth: (plataforma) => iniciarOAuthMeta(d, plataforma),
    estadoOAuth: (id) => estadoOAuthMeta(d.ajustes, id),
    elegirPagina: (e) => elegirPaginaMeta(d.ajustes, e),
    descartarPerdida: (id) => descartarPerdidaMeta(d.ajustes, id),
    abrirEnNavegador: (direccion) => d.abrir(direccion),
  };
}
