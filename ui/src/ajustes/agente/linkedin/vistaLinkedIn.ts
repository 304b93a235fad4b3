// What the LinkedIn pages card decides without drawing: which modes another agent takes, the free mode a new link
// starts in, the texts of post statuses and failures, and dates in the interface language.

import type { AjustesPagina, Modo, PaginaApi } from "../../../datos/linkedin/normalizar";

export const ESPERAS_LECTURA_MS = [1_000, 2_000, 4_000] as const;
export const FRECUENCIAS = [0, 1, 2, 3, 5] as const;
export const PERMISOS = ["page_notifications", "read_comments", "reply_comments", "publish"] as const;

export interface Tomados {
  readonly comments: boolean;
  readonly posts: boolean;
}

export function tomadosPorOtros(p: PaginaApi): Tomados {
  return {
    comments: p.others.some((o) => o.comments_enabled),
    posts: p.others.some((o) => o.posts_enabled),
  };
}

export function modoLibre(t: Tomados): Modo | null {
  if (t.comments && t.posts) return null;
  if (t.posts) return "comments";
  if (t.comments) return "posts";
  return "both";
}

export function modoTomado(m: Modo, t: Tomados): boolean {
  return (m !== "posts" && t.comments) || (m !== "comments" && t.posts);
}

export function ajustesConModo(a: AjustesPagina, m: Modo): AjustesPagina {
  return { ...a, comments_enabled: m !== "posts", posts_enabled: m !== "comments" };
}

export const AJUSTES_NUEVOS = (m: Modo): AjustesPagina =>
  ajustesConModo({ comments_enabled: false, posts_enabled: false, posts_need_approval: true, posts_per_week: 0 }, m);

export function claveEstadoPost(status: string, conBorradores: boolean): { clave: string; error: boolean } {
  switch (status) {
    case "pending_approval":
      return { clave: conBorradores ? "post_pending_local" : "linkedin_agent_post_pending", error: false };
    case "scheduled":
      return { clave: "linkedin_agent_post_scheduled", error: false };
    case "published":
      return { clave: "post_published", error: false };
    case "draft":
      return { clave: "post_draft", error: false };
    default:
      return { clave: "post_unknown", error: true };
  }
}

const FALLOS_POST: Readonly<Record<string, string>> = {
  too_many: "linkedin_agent_post_too_many",
  ai_unavailable: "linkedin_agent_post_ai_unavailable",
  posts_disabled: "linkedin_agent_post_disabled",
  missing_permission: "linkedin_agent_post_missing_permission",
  not_connected: "linkedin_agent_reconnect",
};

export const claveFalloPost = (code: string) => FALLOS_POST[code] ?? "linkedin_agent_post_error";

export function necesitaReconectar(p: PaginaApi): boolean {
  return p.state === "expired" || p.state === "reconnect" || p.comments_status.problem === "reconnect";
}

/** A date alone as day, month and year (read at noon UTC); an instant with hour and minute; unreadable: "". */
export function fechaLegible(texto: string | null, idioma: string): string {
  if (!texto) return "";
  const soloFecha = /^\d{4}-\d{2}-\d{2}$/.test(texto);
  const ms = Date.parse(soloFecha ? `${texto}T12:00:00Z` : texto);
  if (Number.isNaN(ms)) return "";
  const opciones: Intl.DateTimeFormatOptions = soloFecha
    ? { day: "numeric", month: "long", year: "numeric", timeZone: "UTC" }
    : { day: "numeric", month: "long", hour: "2-digit", minute: "2-digit" };
  return new Intl.DateTimeFormat(idioma, opciones).format(ms);
}
