// What the TikTok screens decide without drawing: which settings block saving, the outcome of a post remembered
// for the page's life, the dialog's error texts and when the consent may be sent.

import { comprobarConfig, puedeServir, type ConfigCanalTikTok, type CuentaTikTok } from "../../../datos/tiktok";
import type { CodigoTikTok } from "../../../nube/tiktokCanal";
import { PRIVACIDADES, type EstadoPublicacion, type VistaPrevia } from "./publicacion";

/** Enabled settings that cannot be saved as shown. */
export function seleccionBloqueada(
  config: ConfigCanalTikTok,
  cuentas: readonly CuentaTikTok[],
  permisos: boolean,
): boolean {
  if (!config.enabled) return false;
  if (!permisos || config.account_ids.length === 0) return true;
  return comprobarConfig(config, cuentas) !== null;
}

/** The accounts the drafts may use: chosen in the saved settings and able to serve posts. */
export function cuentasParaBorradores(
  guardada: ConfigCanalTikTok | null,
  cuentas: readonly CuentaTikTok[],
  permisos: boolean,
): CuentaTikTok[] {
  if (!permisos || !guardada) return [];
  return cuentas.filter((c) => guardada.account_ids.includes(c.id) && puedeServir(c, "posts"));
}

export type Resultado = "prepared" | "queued" | "complete" | "unknown";

const recordados = new Map<string, Exclude<Resultado, "prepared">>();
const claveResultado = (institucion: string, cuenta: string, post: string) =>
  JSON.stringify([institucion, cuenta, post]);

export function resultadoRecordado(institucion: string, cuenta: string, post: string): Resultado | null {
  return recordados.get(claveResultado(institucion, cuenta, post)) ?? null;
}

export function recordarResultado(institucion: string, cuenta: string, post: string, r: Resultado): void {
  const clave = claveResultado(institucion, cuenta, post);
  if (r === "prepared") recordados.delete(clave);
  else recordados.set(clave, r);
}

/** Forgets every remembered outcome: for tests that start a page over. */
export function olvidarResultados(): void {
  recordados.clear();
}

/** The outcome a status read gives; `previo` when the status says nothing decisive. */
export function resultadoDeEstado(estado: EstadoPublicacion, previo: Resultado | null): Resultado {
  if (estado === "complete") return "complete";
  if (estado === "submitted" || estado === "consented") return "queued";
  if (estado === "outcome_unknown") return "unknown";
  return previo ?? "prepared";
}

const TEXTOS_ERROR: Partial<Record<CodigoTikTok, string>> = {
  content_changed: "changed",
  editorial_approval_required: "editorial",
  content_consent_required: "required",
  privacy_unavailable: "privacyChanged",
  app_review: "appReview",
  provider_privacy_unverified: "privacyUnverified",
  reconnect: "reconnect",
  missing_publish_permission: "permissions",
  account_not_configured: "account",
  unsupported_media: "media",
};

/** The dialog's key (under `tiktokConsent.`) for a refusal code. */
export function claveError(codigo: string | null | undefined): string {
  return (codigo && TEXTOS_ERROR[codigo as CodigoTikTok]) ?? "error";
}

export interface EleccionesDialogo {
  readonly privacy_level: string;
  readonly allow_comments: boolean;
  readonly allow_duet: boolean;
  readonly allow_stitch: boolean;
  readonly is_brand_organic: boolean;
  readonly is_branded_content: boolean;
  readonly accepted: boolean;
}

export const ELECCIONES_INICIALES: EleccionesDialogo = {
  privacy_level: "",
  allow_comments: false,
  allow_duet: false,
  allow_stitch: false,
  is_brand_organic: false,
  is_branded_content: false,
  accepted: false,
};

export const aprobadaEnNube = (v: VistaPrevia) =>
  v.approval_status === "approved" || v.approval_status === "not_required";

/** The privacy levels offered, in TikTok's order; only SELF_ONLY while the post is private until review. */
export function privacidadesOfrecidas(v: VistaPrevia): string[] {
  return PRIVACIDADES.filter(
    (p) => v.creator.privacy_options.includes(p) && (!v.private_until_review || p === "SELF_ONLY"),
  );
}

export const excedeDuracion = (v: VistaPrevia) =>
  v.creator.max_duration !== null && v.media.some((m) => (m.duration_seconds ?? 0) > (v.creator.max_duration ?? 0));

export interface CondicionesEnvio {
  readonly vista: VistaPrevia | null;
  readonly puertaEditorial: boolean;
  readonly estadoLeido: boolean;
  readonly resultado: Resultado;
  readonly videosVistos: boolean;
  readonly elecciones: EleccionesDialogo;
  readonly ocupado: boolean;
}

/** Whether "submit" may be pressed. */
export function puedeEnviar(c: CondicionesEnvio): boolean {
  const v = c.vista;
  if (!v || v.revision === "" || !v.can_publish || !aprobadaEnNube(v) || !c.puertaEditorial) return false;
  if (!c.estadoLeido || c.resultado !== "prepared" || !c.videosVistos || excedeDuracion(v)) return false;
  const e = c.elecciones;
  if (!privacidadesOfrecidas(v).includes(e.privacy_level)) return false;
  if (!e.accepted || (e.is_branded_content && e.privacy_level === "SELF_ONLY")) return false;
  return !c.ocupado;
}
