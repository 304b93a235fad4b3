// Publishing a TikTok draft through the cloud inbox: the post preview as TikTok's posting rules need it, the
// owner's consent (checked here against the preview before anything is sent) and the publication status. Every
// answer is checked strictly; what cannot be read is "inesperado", never taken as done. No call throws.

import type { AjustesPeticion } from "../../../nube/sesion";
import {
  esCodigoTikTok,
  esIdentificador,
  MOTIVO_TIKTOK_INESPERADO,
  MOTIVO_TIKTOK_RECHAZADO,
  peticionTikTok,
  type CodigoTikTok,
  type FalloTikTok,
} from "../../../nube/tiktokCanal";

export interface Referencia {
  readonly institutionId: string;
  readonly accountId: string;
  readonly postId: string;
}

export interface MedioVista {
  readonly type: string;
  readonly durable_url?: string;
  readonly bucket?: string;
  readonly storage_path?: string;
  readonly mime_type?: string;
  readonly duration_seconds?: number;
}

export interface Creador {
  readonly name: string;
  readonly privacy_options: readonly string[];
  readonly max_duration: number | null;
  readonly comments_disabled: boolean;
  readonly duet_disabled: boolean;
  readonly stitch_disabled: boolean;
}

export interface VistaPrevia {
  readonly post_id: string;
  readonly account_id: string;
  readonly revision: string;
  readonly caption: string;
  readonly title: string;
  readonly media: readonly MedioVista[];
  readonly creator: Creador;
  readonly audited: boolean;
  readonly private_until_review: boolean;
  readonly can_publish: boolean;
  readonly reason: CodigoTikTok | null;
  readonly approval_status: string;
  readonly scheduled_at?: string | null;
}

export interface Elecciones {
  readonly account_id: string;
  readonly revision: string;
  readonly privacy_level: string;
  readonly accepted: boolean;
  readonly allow_comments: boolean;
  readonly allow_duet: boolean;
  readonly allow_stitch: boolean;
  readonly is_brand_organic: boolean;
  readonly is_branded_content: boolean;
}

export type EstadoPublicacion = "prepared" | "consented" | "submitted" | "outcome_unknown" | "complete";
const ESTADOS: readonly string[] = ["prepared", "consented", "submitted", "outcome_unknown", "complete"];

export type ResultadoVista = { readonly ok: true; readonly preview: VistaPrevia } | FalloTikTok;
export type ResultadoConsentimiento =
  { readonly ok: true; readonly state: "queued" | "already_queued"; readonly message: string } | FalloTikTok;
export type ResultadoEstado =
  | {
      readonly ok: true;
      readonly status: {
        readonly state: EstadoPublicacion;
        readonly message: string;
        readonly provider_status?: string;
      };
    }
  | FalloTikTok;

export const INESPERADO: FalloTikTok = { ok: false, clase: "inesperado", motivo: MOTIVO_TIKTOK_INESPERADO };
const rechazo = (codigo?: CodigoTikTok): FalloTikTok => ({
  ok: false,
  clase: "rechazado",
  motivo: MOTIVO_TIKTOK_RECHAZADO,
  ...(codigo ? { codigo } : {}),
});

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const numeroNoNegativo = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;

/** Whether a video address may be downloaded: https on a public host name, without credentials or a port. */
export function direccionMedioValida(texto: unknown): boolean {
  if (typeof texto !== "string") return false;
  let u: URL;
  try {
    u = new URL(texto);
  } catch {
    return false;
  }
  if (u.protocol !== "https:" || u.username !== "" || u.password !== "") return false;
  const host = u.hostname.toLowerCase().replace(/^\[|\]$/g, "");
  if (host === "" || host === "localhost" || host.endsWith(".localhost") || host.endsWith(".local")) return false;
  // The parser drops a default port; the written authority still shows it (and an IPv6 literal) by its ":".
  const autoridad = texto.replace(/^[a-z]+:\/\//i, "").split(/[/?#\\]/)[0] ?? "";
  if (host.includes(":") || u.port !== "" || autoridad.includes(":")) return false;
  return !/^[0-9.]+$/.test(host) || (host.match(/\./g) ?? []).length > 3;
}

function medioDe(v: unknown): MedioVista | null {
  if (!esObjeto(v) || !esIdentificador(v.type)) return null;
  const m: Record<string, unknown> = { type: v.type };
  for (const k of ["durable_url", "bucket", "storage_path", "mime_type"] as const) {
    if (v[k] === undefined) continue;
    if (typeof v[k] !== "string") return null;
    m[k] = v[k];
  }
  if (m.durable_url !== undefined && !direccionMedioValida(m.durable_url)) return null;
  if (v.duration_seconds !== undefined) {
    if (!numeroNoNegativo(v.duration_seconds)) return null;
    m.duration_seconds = v.duration_seconds;
  }
  return m as unknown as MedioVista;
}

function creadorDe(v: unknown): Creador | null {
  if (!esObjeto(v) || typeof v.name !== "string" || !Array.isArray(v.privacy_options)) return null;
  const opciones = v.privacy_options;
  if (!opciones.every(esIdentificador) || new Set(opciones).size !== opciones.length) return null;
  if (v.max_duration !== null && !numeroNoNegativo(v.max_duration)) return null;
  const banderas = ["comments_disabled", "duet_disabled", "stitch_disabled"] as const;
  if (!banderas.every((b) => typeof v[b] === "boolean")) return null;
  return {
    name: v.name,
    privacy_options: [...opciones],
    max_duration: v.max_duration,
    comments_disabled: v.comments_disabled as boolean,
    duet_disabled: v.duet_disabled as boolean,
    stitch_disabled: v.stitch_disabled as boolean,
  };
}

/** The preview when every rule holds for that reference; else null. */
export function vistaPreviaDe(v: unknown, ref: Referencia): VistaPrevia | null {
  if (!esObjeto(v) || v.post_id !== ref.postId || v.account_id !== ref.accountId) return null;
  if (!esIdentificador(v.revision) || typeof v.caption !== "string" || typeof v.title !== "string") return null;
  if (!Array.isArray(v.media)) return null;
  const media = v.media.map(medioDe);
  if (media.some((m) => m === null)) return null;
  const creator = creadorDe(v.creator);
  if (!creator) return null;
  if (![v.audited, v.private_until_review, v.can_publish].every((b) => typeof b === "boolean")) return null;
  if (v.reason !== null && typeof v.reason !== "string") return null;
  if (!esIdentificador(v.approval_status)) return null;
  const programada = v.scheduled_at;
  if (programada !== undefined && programada !== null) {
    if (typeof programada !== "string" || Number.isNaN(Date.parse(programada))) return null;
  }
  return {
    post_id: v.post_id,
    account_id: v.account_id,
    revision: v.revision,
    caption: v.caption,
    title: v.title,
    media: media as MedioVista[],
    creator,
    audited: v.audited as boolean,
    private_until_review: v.private_until_review as boolean,
    can_publish: v.can_publish as boolean,
    reason: v.reason === null ? null : esCodigoTikTok(v.reason) ? v.reason : "permissions_unverified",
    approval_status: v.approval_status,
    ...(programada === undefined ? {} : { scheduled_at: programada }),
  };
}

/** The preview without its download addresses: what the owner consents to. */
export function sinDescargas(v: VistaPrevia): VistaPrevia {
  if (!esObjeto(v) || !Array.isArray(v.media)) return v;
  const media = (v.media as readonly unknown[]).map((m): MedioVista => {
    if (!esObjeto(m)) return m as MedioVista;
    const copia: Record<string, unknown> = { ...m };
    delete copia.durable_url;
    return copia as unknown as MedioVista;
  });
  return { ...v, media };
}

const referenciaValida = (r: Referencia) =>
  esIdentificador(r.institutionId) && esIdentificador(r.accountId) && esIdentificador(r.postId);

const rutaPost = (r: Referencia, final: string, consulta: boolean) =>
  `/social/tiktok/posts/${encodeURIComponent(r.postId)}/${final}` +
  (consulta
    ? `?institution_id=${encodeURIComponent(r.institutionId)}&account_id=${encodeURIComponent(r.accountId)}`
    : "");

export const PRIVACIDADES = [
  "PUBLIC_TO_EVERYONE",
  "MUTUAL_FOLLOW_FRIENDS",
  "FOLLOWER_OF_CREATOR",
  "SELF_ONLY",
] as const;

export interface ClientePublicacion {
  leerVistaPrevia(ref: Referencia): Promise<ResultadoVista>;
  consentirPublicacion(ref: Referencia, vista: VistaPrevia, elecciones: Elecciones): Promise<ResultadoConsentimiento>;
  leerEstadoPublicacion(ref: Referencia): Promise<ResultadoEstado>;
}

/** `bandeja` are the cloud inbox's request settings. */
export function crearClientePublicacion(bandeja: AjustesPeticion): ClientePublicacion {
  async function leerVistaPrevia(ref: Referencia): Promise<ResultadoVista> {
    if (!referenciaValida(ref)) return rechazo();
    const p = await peticionTikTok(bandeja, ref.institutionId, "GET", rutaPost(ref, "preview", true));
    if ("ok" in p) return p;
    const preview = vistaPreviaDe(p.respuesta.cuerpo, ref);
    return preview ? { ok: true, preview } : INESPERADO;
  }

  async function consentirPublicacion(
    ref: Referencia,
    mostrada: VistaPrevia,
    e: Elecciones,
  ): Promise<ResultadoConsentimiento> {
    if (!referenciaValida(ref)) return rechazo();
    // The download addresses are the page's own (signed for it); they are not part of what is consented to.
    const vista = vistaPreviaDe(sinDescargas(mostrada), ref);
    if (!vista) return rechazo("content_changed");
    if (!vista.can_publish) return rechazo(vista.reason ?? undefined);
    if (vista.approval_status !== "approved" && vista.approval_status !== "not_required") {
      return rechazo("editorial_approval_required");
    }
    if (vista.media.length === 0) return rechazo("unsupported_media");
    if (!esObjeto(e) || e.account_id !== ref.accountId) return rechazo("account_not_configured");
    if (e.revision !== vista.revision) return rechazo("content_changed");
    if (e.accepted !== true) return rechazo("content_consent_required");
    if (!vista.creator.privacy_options.includes(e.privacy_level)) return rechazo("privacy_unavailable");
    const banderas = [e.allow_comments, e.allow_duet, e.allow_stitch, e.is_brand_organic, e.is_branded_content];
    const c = vista.creator;
    const tope = c.max_duration;
    if (
      !banderas.every((b) => typeof b === "boolean") ||
      (vista.private_until_review && e.privacy_level !== "SELF_ONLY") ||
      (e.is_branded_content && e.privacy_level === "SELF_ONLY") ||
      (e.allow_comments && c.comments_disabled) ||
      (e.allow_duet && c.duet_disabled) ||
      (e.allow_stitch && c.stitch_disabled) ||
      (tope !== null && vista.media.some((m) => (m.duration_seconds ?? 0) > tope))
    ) {
      return rechazo();
    }
    const p = await peticionTikTok(bandeja, ref.institutionId, "POST", rutaPost(ref, "consent", false), {
      account_id: ref.accountId,
      revision: vista.revision,
      privacy_level: e.privacy_level,
      accepted: true,
      allow_comments: e.allow_comments,
      allow_duet: e.allow_duet,
      allow_stitch: e.allow_stitch,
      is_brand_organic: e.is_brand_organic,
      is_branded_content: e.is_branded_content,
    });
    if ("ok" in p) return p;
    const r = p.respuesta.cuerpo;
    if (!esObjeto(r) || r.ok !== true || typeof r.message !== "string") return INESPERADO;
    if (r.state !== "queued" && r.state !== "already_queued") return INESPERADO;
    return { ok: true, state: r.state, message: r.message };
  }

  async function leerEstadoPublicacion(ref: Referencia): Promise<ResultadoEstado> {
    if (!referenciaValida(ref)) return rechazo();
    const p = await peticionTikTok(bandeja, ref.institutionId, "GET", rutaPost(ref, "status", true));
    if ("ok" in p) return p;
    const r = p.respuesta.cuerpo;
    if (!esObjeto(r) || typeof r.state !== "string" || !ESTADOS.includes(r.state) || typeof r.message !== "string") {
      return INESPERADO;
    }
    if (r.provider_status !== undefined && typeof r.provider_status !== "string") return INESPERADO;
    const status = {
      state: r.state as EstadoPublicacion,
      message: r.message,
      ...(r.provider_status === undefined ? {} : { provider_status: r.provider_status }),
    };
    return { ok: true, status };
  }

  return { leerVistaPrevia, consentirPublicacion, leerEstadoPublicacion };
}
