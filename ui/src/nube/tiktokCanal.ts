// The cloud inbox's TikTok endpoints: the request every TikTok call goes through (it names the institution in a
// header of its own), the agent's TikTok channel configuration with the business accounts and what each may do, and
// the read-only social listing the inbox offers when the cloud API has none. Answers are checked strictly: what
// cannot be read is never taken as the cloud's word. No call throws.

import type { ClaseFallo, Fallo } from "./cuenta";
import { leerListado, SIN_OFERTA, type FalloSocial, type ListadoSocial } from "./redesListado";
import { peticionNube, type AjustesPeticion, type ResultadoPeticion } from "./sesion";

export const CODIGOS_TIKTOK = [
  "developers_no_comments",
  "app_review",
  "reconnect",
  "renewing",
  "expired",
  "missing_comment_read",
  "missing_comment_reply",
  "missing_video_list",
  "missing_publish_permission",
  "draft_ready",
  "permissions_unverified",
  "provider_privacy_unverified",
  "privacy_unavailable",
  "unsupported_media",
  "account_not_configured",
  "content_changed",
  "editorial_approval_required",
  "content_consent_required",
] as const;
export type CodigoTikTok = (typeof CODIGOS_TIKTOK)[number];

export const MAXIMO_CUENTAS_CANAL = 20;
const LARGO_IDENTIFICADOR = 512;
const DEJADOS_PASAR = [400, 403, 404, 409, 422] as const;

export type FalloTikTok = Fallo & { readonly codigo?: CodigoTikTok };

export const MOTIVO_TIKTOK_RECHAZADO = "Revisá la cuenta, los permisos y el contenido de TikTok antes de continuar.";
export const MOTIVO_TIKTOK_INESPERADO = "No se pudo comprobar TikTok. Volvé a intentarlo; el contenido se conserva.";
const TEXTOS_DE_CLASE: Readonly<Partial<Record<ClaseFallo, string>>> = {
  sin_sesion: "Verificá la cuenta de Dulvo y volvé a intentar.",
  sin_red: "No se pudo comunicar con TikTok. Revisá tu conexión y volvé a intentar.",
  rechazado: "No se pudo comprobar el acceso a TikTok para esta empresa. Revisá la cuenta y los permisos.",
  servidor: "El servidor no pudo completar la operación de TikTok. Volvé a intentar.",
  inesperado: "No se pudo comprobar TikTok. Volvé a intentar.",
};

const RECHAZADO: FalloTikTok = { ok: false, clase: "rechazado", motivo: MOTIVO_TIKTOK_RECHAZADO };
const INESPERADO: FalloTikTok = { ok: false, clase: "inesperado", motivo: MOTIVO_TIKTOK_INESPERADO };

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);

export function esCodigoTikTok(v: unknown): v is CodigoTikTok {
  return typeof v === "string" && (CODIGOS_TIKTOK as readonly string[]).includes(v);
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/u;

/** A text of at most 512 characters, not blank, without control characters. */
export function esIdentificador(v: unknown): v is string {
  return typeof v === "string" && v.length <= LARGO_IDENTIFICADOR && v.trim() !== "" && !CONTROL.test(v);
}

function codigoDe(c: unknown): CodigoTikTok | undefined {
  if (!esObjeto(c)) return undefined;
  const d = esObjeto(c.detail) ? c.detail : {};
  const candidato = d.code ?? d.reason ?? c.reason;
  return esCodigoTikTok(candidato) ? candidato : undefined;
}

/**
 * A request to a TikTok endpoint of the cloud inbox. Returns the answer when it is 2xx or one of `dejarPasar`; a
 * refusal the caller did not expect is the "rechazado" failure with the cloud's known code.
 */
export async function peticionTikTok(
  ajustes: AjustesPeticion,
  institucion: string,
  metodo: string,
  ruta: string,
  cuerpo?: unknown,
  dejarPasar: readonly number[] = [],
): Promise<ResultadoPeticion | FalloTikTok> {
  if (!esIdentificador(institucion)) return RECHAZADO;
  const conInstitucion: AjustesPeticion = {
    ...ajustes,
    cabeceras: { ...ajustes.cabeceras, "x-tirsa-institution-id": institucion },
  };
  const p = await peticionNube(conInstitucion, metodo, ruta, cuerpo, [...new Set([...DEJADOS_PASAR, ...dejarPasar])]);
  if ("ok" in p) return { ...p, motivo: TEXTOS_DE_CLASE[p.clase] ?? p.motivo };
  const { estado } = p.respuesta;
  if ((estado >= 200 && estado <= 299) || dejarPasar.includes(estado)) return p;
  const codigo = codigoDe(p.respuesta.cuerpo);
  return codigo ? { ...RECHAZADO, codigo } : RECHAZADO;
}

export type ModoTikTok = "comments" | "posts" | "both";
export type EstadoCuentaTikTok = "connected" | "expiring" | "expired" | "renewing" | "reconnect";

export interface ConfigCanalTikTok {
  readonly enabled: boolean;
  readonly account_ids: readonly string[];
  readonly mode: ModoTikTok;
  readonly require_approval: boolean;
}

export interface CapacidadTikTok {
  readonly available: boolean;
  readonly read?: boolean;
  readonly write?: boolean;
  readonly can_publish?: boolean;
  readonly requires_approval?: boolean;
  readonly private_until_review?: boolean;
  readonly reason?: CodigoTikTok;
}

export interface CuentaTikTok {
  readonly id: string;
  readonly display_name: string;
  readonly state: EstadoCuentaTikTok;
  readonly provider: "business" | "developers";
  readonly handle?: string;
  readonly selected?: boolean;
  readonly capabilities: { readonly comments: CapacidadTikTok; readonly posts: CapacidadTikTok };
}

export type CanalTikTok =
  { readonly ok: true; readonly config: ConfigCanalTikTok; readonly accounts: readonly CuentaTikTok[] } | FalloTikTok;

const MODOS: readonly string[] = ["comments", "posts", "both"];
const ESTADOS: readonly string[] = ["connected", "expiring", "expired", "renewing", "reconnect"];
const BANDERAS = ["read", "write", "can_publish", "requires_approval", "private_until_review"] as const;

export function configValida(v: unknown): v is ConfigCanalTikTok {
  if (!esObjeto(v) || typeof v.enabled !== "boolean" || typeof v.require_approval !== "boolean") return false;
  if (typeof v.mode !== "string" || !MODOS.includes(v.mode) || !Array.isArray(v.account_ids)) return false;
  return v.account_ids.every(esIdentificador) && new Set(v.account_ids).size === v.account_ids.length;
}

function capacidadDe(v: unknown, comentarios: boolean): CapacidadTikTok | null {
  if (!esObjeto(v) || typeof v.available !== "boolean") return null;
  const c: { -readonly [K in keyof CapacidadTikTok]: CapacidadTikTok[K] } = { available: v.available };
  for (const b of BANDERAS) {
    if (v[b] === undefined) continue;
    if (typeof v[b] !== "boolean") return null;
    c[b] = v[b];
  }
  if (comentarios && v.reply !== undefined) {
    if (typeof v.reply !== "boolean") return null;
    c.write = v.reply;
  }
  if (v.reason !== undefined && v.reason !== null) {
    if (typeof v.reason !== "string") return null;
    c.reason = esCodigoTikTok(v.reason) ? v.reason : "permissions_unverified";
  }
  return c;
}

export function cuentaTikTokDe(v: unknown): CuentaTikTok | null {
  if (!esObjeto(v) || !esIdentificador(v.id) || typeof v.display_name !== "string") return null;
  if (v.handle !== undefined && typeof v.handle !== "string") return null;
  if (v.selected !== undefined && typeof v.selected !== "boolean") return null;
  if (typeof v.state !== "string" || !ESTADOS.includes(v.state)) return null;
  if (v.provider !== "business" && v.provider !== "developers") return null;
  if (!esObjeto(v.capabilities)) return null;
  const comments = capacidadDe(v.capabilities.comments, true);
  const posts = capacidadDe(v.capabilities.posts, false);
  if (!comments || !posts) return null;
  return {
    id: v.id,
    display_name: v.display_name,
    state: v.state as EstadoCuentaTikTok,
    provider: v.provider,
    ...(v.handle === undefined ? {} : { handle: v.handle }),
    ...(v.selected === undefined ? {} : { selected: v.selected }),
    capabilities: { comments, posts },
  };
}

export function leerCanal(c: unknown): CanalTikTok {
  if (!esObjeto(c) || !configValida(c.config) || !Array.isArray(c.accounts)) return INESPERADO;
  const cuentas: CuentaTikTok[] = [];
  for (const a of c.accounts) {
    const cuenta = cuentaTikTokDe(a);
    if (!cuenta || cuentas.some((x) => x.id === cuenta.id)) return INESPERADO;
    cuentas.push(cuenta);
  }
  const { enabled, account_ids, mode, require_approval } = c.config;
  return { ok: true, config: { enabled, account_ids: [...account_ids], mode, require_approval }, accounts: cuentas };
}

const rutaCanal = (configuracion: string, institucion: string) =>
  `/agents/${encodeURIComponent(configuracion)}/tiktok-channel/?institution_id=${encodeURIComponent(institucion)}`;

/** The agent's TikTok channel; `ajustes` are the cloud inbox's. */
export async function leerCanalTikTok(
  ajustes: AjustesPeticion,
  configuracion: string,
  institucion: string,
): Promise<CanalTikTok> {
  if (!esIdentificador(configuracion)) return RECHAZADO;
  const p = await peticionTikTok(ajustes, institucion, "GET", rutaCanal(configuracion, institucion));
  return "ok" in p ? p : leerCanal(p.respuesta.cuerpo);
}

const mismoConjunto = (a: readonly string[], b: readonly string[]) =>
  new Set(a).size === new Set(b).size && a.every((x) => b.includes(x));

/** Saves the channel and insists that the cloud echoes what was sent: anything else was not saved as asked. */
export async function guardarCanalTikTok(
  ajustes: AjustesPeticion,
  configuracion: string,
  institucion: string,
  config: ConfigCanalTikTok,
): Promise<CanalTikTok> {
  if (!esIdentificador(configuracion) || !configValida(config) || config.account_ids.length > MAXIMO_CUENTAS_CANAL) {
    return RECHAZADO;
  }
  const enviada = {
    enabled: config.enabled,
    account_ids: [...config.account_ids],
    mode: config.mode,
    require_approval: config.require_approval,
  };
  const p = await peticionTikTok(ajustes, institucion, "PUT", rutaCanal(configuracion, institucion), enviada);
  if ("ok" in p) return p;
  const leido = leerCanal(p.respuesta.cuerpo);
  if (!leido.ok) return leido;
  const eco = leido.config;
  const igual =
    eco.enabled === enviada.enabled &&
    eco.mode === enviada.mode &&
    eco.require_approval === enviada.require_approval &&
    mismoConjunto(eco.account_ids, enviada.account_ids);
  return igual ? leido : INESPERADO;
}

export type ListadoSoloLectura = ({ readonly ok: true } & ListadoSocial) | FalloSocial;

function listadoEstricto(c: unknown): boolean {
  if (!esObjeto(c) || !esObjeto(c.networks) || !Array.isArray(c.accounts) || !Array.isArray(c.choices)) return false;
  return Object.values(c.networks).every(
    (n) =>
      esObjeto(n) &&
      (n.availability === "approved" || n.availability === "review" || n.availability === "preparing") &&
      typeof n.can_connect === "boolean" &&
      typeof n.test_mode === "boolean",
  );
}

/** The cloud inbox's social listing: nothing in it can be connected from here. */
export async function listadoSoloLectura(ajustes: AjustesPeticion, institucion: string): Promise<ListadoSoloLectura> {
  const ruta = `/social/connections/?institution_id=${encodeURIComponent(institucion)}`;
  const p = await peticionTikTok(ajustes, institucion, "GET", ruta, undefined, [404]);
  if ("ok" in p) return p;
  if (p.respuesta.estado === 404) return SIN_OFERTA;
  const c = p.respuesta.cuerpo;
  if (!listadoEstricto(c)) return INESPERADO;
  const l = leerListado(c);
  if (!l) return INESPERADO;
  const redes = Object.fromEntries(Object.entries(l.redes).map(([r, o]) => [r, { ...o, puedeConectar: false }]));
  return { ok: true, ...l, redes, soloLectura: true };
}
