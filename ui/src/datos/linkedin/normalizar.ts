// What the LinkedIn social API answers, read strictly: an entry that breaks a rule makes the whole answer unusable,
// because a half-read feed would move the cursors past comments that were never stored.

export type Registro = Readonly<Record<string, unknown>>;
export const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const textoLleno = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
const entero = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);
const enteroDesdeCero = (v: unknown): v is number => entero(v) && v >= 0;
const textoO = (v: unknown, otro: string | null = null) => (typeof v === "string" ? v : otro);

export const ESTADOS_RESPUESTA = ["sent", "pending", "uncertain", "failed", "stale", "not_allowed"] as const;
export type EstadoRespuestaApi = (typeof ESTADOS_RESPUESTA)[number];
export const ESTADOS_PUBLICACION = ["pending_approval", "scheduled", "published", "failed", "rejected"] as const;
export type EstadoPublicacionApi = (typeof ESTADOS_PUBLICACION)[number] | "discarded";
export const SEMANALES = [0, 1, 2, 3, 5] as const;

const uno = <T extends string>(lista: readonly T[], v: unknown): T | null =>
  typeof v === "string" && (lista as readonly string[]).includes(v) ? (v as T) : null;

export interface AjustesPagina {
  readonly comments_enabled: boolean;
  readonly posts_enabled: boolean;
  readonly posts_need_approval: boolean;
  readonly posts_per_week: number;
}

export type Modo = "comments" | "posts" | "both";

export function modoDe(a: Pick<AjustesPagina, "comments_enabled" | "posts_enabled"> | null): Modo | null {
  if (!a) return null;
  if (a.comments_enabled && a.posts_enabled) return "both";
  if (a.comments_enabled) return "comments";
  return a.posts_enabled ? "posts" : null;
}

export interface PermisoApi {
  readonly ok: boolean;
  readonly missing: readonly string[];
}

export interface PaginaApi {
  readonly account_id: string;
  readonly display_name: string;
  readonly handle: string | null;
  readonly state: "connected" | "expiring" | "expired" | "renewing" | "reconnect";
  readonly mine: AjustesPagina | null;
  readonly others: readonly {
    readonly agent_id: string | null;
    readonly agent_name: string | null;
    readonly comments_enabled: boolean;
    readonly posts_enabled: boolean;
  }[];
  readonly permissions: { readonly comments: PermisoApi; readonly posts: PermisoApi };
  readonly comments_status: {
    readonly last_check_at: string | null;
    readonly paused_until: string | null;
    readonly problem: "limit" | "permission" | "reconnect" | "unavailable" | null;
  };
  readonly last_post: {
    readonly post_id: string | null;
    readonly status: (typeof ESTADOS_PUBLICACION)[number] | null;
    readonly created_at: string | null;
  } | null;
}

export interface EstadoApi {
  readonly network: {
    readonly availability: "approved" | "review" | "preparing";
    readonly can_connect: boolean;
    readonly test_mode: boolean;
    readonly review_since: string | null;
  };
  readonly api_tier: "development" | "standard";
  readonly comments_check_minutes: number;
  readonly pages: readonly PaginaApi[];
}

function permisoDe(v: unknown): PermisoApi {
  const faltan = esObjeto(v) && Array.isArray(v.missing) ? v.missing : [];
  const missing = [...new Set(faltan.filter(textoLleno).map((t) => t.trim()))];
  return { ok: esObjeto(v) && v.ok === true && missing.length === 0, missing };
}

function mineDe(v: unknown): AjustesPagina | null {
  if (!esObjeto(v)) return null;
  const semana = typeof v.posts_per_week === "number" && Number.isFinite(v.posts_per_week) ? v.posts_per_week : 0;
  return {
    comments_enabled: v.comments_enabled === true,
    posts_enabled: v.posts_enabled === true,
    posts_need_approval: v.posts_need_approval !== false,
    posts_per_week: Math.max(0, Math.round(semana)),
  };
}

export function paginaDe(v: unknown): PaginaApi | null {
  if (!esObjeto(v) || !textoLleno(v.account_id)) return null;
  const handle = textoLleno(v.handle) ? v.handle : null;
  const estado = esObjeto(v.comments_status) ? v.comments_status : {};
  const ultima = esObjeto(v.last_post) ? v.last_post : null;
  const permisos = esObjeto(v.permissions) ? v.permissions : {};
  const problema = estado.problem;
  return {
    account_id: v.account_id,
    display_name: textoLleno(v.display_name) ? v.display_name : (handle ?? "LinkedIn"),
    handle,
    state: uno(["connected", "expiring", "expired", "renewing", "reconnect"], v.state) ?? "reconnect",
    mine: mineDe(v.mine),
    others: (Array.isArray(v.others) ? v.others : []).filter(esObjeto).map((o) => ({
      agent_id: textoO(o.agent_id),
      agent_name: textoO(o.agent_name),
      comments_enabled: o.comments_enabled === true,
      posts_enabled: o.posts_enabled === true,
    })),
    permissions: { comments: permisoDe(permisos.comments), posts: permisoDe(permisos.posts) },
    comments_status: {
      last_check_at: textoO(estado.last_check_at),
      paused_until: textoO(estado.paused_until),
      problem:
        problema === undefined || problema === null
          ? null
          : (uno(["limit", "permission", "reconnect", "unavailable"], problema) ?? "unavailable"),
    },
    last_post: ultima
      ? {
          post_id: textoO(ultima.post_id),
          status: uno(ESTADOS_PUBLICACION, ultima.status),
          created_at: textoO(ultima.created_at),
        }
      : null,
  };
}

export function estadoApiDe(v: unknown): EstadoApi | null {
  if (!esObjeto(v) || !esObjeto(v.network) || !Array.isArray(v.pages)) return null;
  const paginas: PaginaApi[] = [];
  for (const p of v.pages) {
    const pagina = paginaDe(p);
    if (!pagina) return null;
    paginas.push(pagina);
  }
  const n = v.network;
  const minutos = v.comments_check_minutes;
  return {
    network: {
      availability: uno(["approved", "review", "preparing"], n.availability) ?? "preparing",
      can_connect: n.can_connect === true,
      test_mode: n.test_mode === true,
      review_since: textoO(n.review_since),
    },
    api_tier: v.api_tier === "development" ? "development" : "standard",
    comments_check_minutes: enteroDesdeCero(minutos) && minutos > 0 ? minutos : 60,
    pages: paginas,
  };
}

export type Titular = "agent" | "person" | "other_person";

export interface Comentario {
  readonly network: "linkedin";
  readonly id: string;
  readonly account_id: string;
  readonly conversation_id: string;
  readonly seq: number;
  readonly control_version: number | null;
  readonly text: string;
  readonly status: "pending" | "answered" | "closed";
  readonly reply: {
    readonly status: EstadoRespuestaApi | null;
    readonly reply_id: string | null;
    readonly updated_at: string | null;
    readonly author: "agent" | "human" | null;
  } | null;
  readonly thread: {
    readonly control_version: number | null;
    readonly holder: Titular;
    readonly can_reply_as_person: boolean;
  } | null;
  readonly can_reply: boolean;
  readonly page_name: string;
  readonly author_name: string;
  readonly author_id: string | null;
  readonly comment_id: string | null;
  readonly parent_id: string | null;
  readonly thread_id: string | null;
  readonly post_id: string | null;
  readonly post_text: string | null;
  readonly commented_at: string | null;
  readonly closed_reason: string | null;
}

const versionValida = (v: unknown) => v === undefined || v === null || entero(v);

/** A comment as the engine keeps it, or null when any of its rules is broken. */
export function comentarioDe(v: unknown): Comentario | null {
  if (!esObjeto(v) || v.network !== "linkedin") return null;
  if (!textoLleno(v.id) || !textoLleno(v.account_id) || !textoLleno(v.conversation_id)) return null;
  if (!enteroDesdeCero(v.seq) || !versionValida(v.control_version) || typeof v.text !== "string") return null;
  const estado = uno(["pending", "answered", "closed"], v.status);
  if (!estado) return null;
  if (v.reply !== undefined && v.reply !== null && !esObjeto(v.reply)) return null;
  if (v.thread !== undefined && v.thread !== null && !esObjeto(v.thread)) return null;
  const r = esObjeto(v.reply) ? v.reply : null;
  const reply = r
    ? {
        status: uno(ESTADOS_RESPUESTA, r.status),
        reply_id: textoO(r.reply_id),
        updated_at: textoO(r.updated_at),
        author: estado === "answered" ? uno(["agent", "human"], r.author) : null,
      }
    : null;
  // A reply that is present but whose state cannot be read is not known: nobody may answer over it.
  const conocido = reply === null || reply.status !== null;
  const enCurso = reply !== null && (reply.status === "pending" || reply.status === "uncertain");
  const motivo = textoO(v.closed_reason);
  let thread: Comentario["thread"] = null;
  if (esObjeto(v.thread)) {
    const t = v.thread;
    const holder = uno<Titular>(["agent", "person", "other_person"], t.holder);
    if (!holder || !versionValida(t.control_version)) return null;
    const abierto = estado === "pending" || (estado === "closed" && (motivo === "team" || motivo === "person"));
    thread = {
      control_version: entero(t.control_version) ? t.control_version : null,
      holder,
      can_reply_as_person:
        t.can_reply_as_person === true &&
        holder !== "other_person" &&
        conocido &&
        reply?.status !== "uncertain" &&
        abierto,
    };
  }
  return {
    network: "linkedin",
    id: v.id,
    account_id: v.account_id,
    conversation_id: v.conversation_id,
    seq: v.seq,
    control_version: entero(v.control_version) ? v.control_version : null,
    text: v.text,
    status: estado,
    reply,
    thread,
    can_reply: v.can_reply === true && estado === "pending" && conocido && !enCurso,
    page_name: textoLleno(v.page_name) ? v.page_name : "LinkedIn",
    author_name: textoO(v.author_name, "") ?? "",
    author_id: textoO(v.author_id),
    comment_id: textoO(v.comment_id),
    parent_id: textoO(v.parent_id),
    thread_id: textoO(v.thread_id),
    post_id: textoO(v.post_id),
    post_text: textoO(v.post_text),
    commented_at: textoO(v.commented_at),
    closed_reason: motivo,
  };
}

export interface PaginaComentarios {
  readonly comments: readonly Comentario[];
  readonly next_after: number | null;
  readonly check_minutes: number | null;
}

/** A feed page: every comment valid, `seq` strictly rising above `after`, `next_after` never behind. */
export function paginaComentariosDe(v: unknown, after: number): PaginaComentarios | null {
  if (!esObjeto(v) || !Array.isArray(v.comments)) return null;
  const comentarios: Comentario[] = [];
  let ultimo = after;
  for (const e of v.comments) {
    const c = comentarioDe(e);
    if (!c || c.seq <= ultimo) return null;
    ultimo = c.seq;
    comentarios.push(c);
  }
  const siguiente = v.next_after;
  if (
    siguiente !== undefined &&
    siguiente !== null &&
    !(entero(siguiente) && siguiente > after && siguiente >= ultimo)
  ) {
    return null;
  }
  const minutos = v.check_minutes;
  return {
    comments: comentarios,
    next_after: entero(siguiente) ? siguiente : null,
    check_minutes: entero(minutos) && minutos > 0 ? minutos : null,
  };
}

export interface ContestacionRespuesta {
  readonly id: string;
  readonly status: EstadoRespuestaApi;
  readonly reply_id: string | null;
  readonly closed_reason: string | null;
  readonly retry_allowed: boolean;
  readonly author: "agent" | "human" | null;
}

export function contestacionDe(v: unknown, comentarioId: string): ContestacionRespuesta | null {
  if (!esObjeto(v) || v.id !== comentarioId) return null;
  const estado = uno(ESTADOS_RESPUESTA, v.status);
  if (!estado) return null;
  return {
    id: comentarioId,
    status: estado,
    reply_id: textoO(v.reply_id),
    closed_reason: textoO(v.closed_reason),
    retry_allowed: estado === "failed" && v.retry_allowed === true,
    author: estado === "sent" ? uno(["agent", "human"], v.author) : null,
  };
}

export function publicacionEnviadaDe(v: unknown): { post_id: string | null; status: EstadoPublicacionApi } | null {
  if (!esObjeto(v)) return null;
  const estado = uno<EstadoPublicacionApi>([...ESTADOS_PUBLICACION, "discarded"], v.status);
  return estado ? { post_id: textoO(v.post_id), status: estado } : null;
}
