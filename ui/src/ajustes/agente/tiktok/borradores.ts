// TikTok post drafts in the maker's social-posts service: the drafts of the allowed accounts read from the hosted
// back end (every row checked), the preview with a signed address of the video, the editorial approval of exactly
// the content shown, and creating a draft (the video uploaded once, the post created idempotently by the draft's
// own id). The session and the account are checked before every operation. No call throws: failures are codes.

import { provisionLocal, type Almacen, type Provision } from "../../../nube/provision";
import type { FalloTikTok } from "../../../nube/tiktokCanal";
import type { ClientePublicacion, MedioVista, Referencia, ResultadoVista, VistaPrevia } from "./publicacion";

export type CodigoBorrador =
  "sin_sesion" | "scope" | "permiso" | "conflicto" | "incierto" | "servicio" | "contenido" | "video";
export type FalloBorrador = { readonly ok: false; readonly code: CodigoBorrador };

export const CUBO_VIDEOS = "social-media-uploads";
export const MAXIMO_VIDEO = 52_428_800;
export const MAXIMO_TEXTO = 2_200;
export const MAXIMO_TITULO = 180;
export const TIPOS_VIDEO: readonly string[] = ["video/mp4", "video/quicktime"];
export const TECHO_BORRADOR_MS = 15_000;
export const MOTIVO_VIDEO_BORRADOR =
  "No se pudo comprobar el video de este borrador. Volvé a cargarlo antes de autorizar.";

export interface Alcance {
  readonly institutionId: string;
  readonly accountIds: readonly string[];
  readonly requireApproval: boolean;
}

export interface MedioBorrador {
  readonly bucket: string;
  readonly storage_path: string;
  readonly mime_type: string;
  readonly size: number;
  readonly original_path?: string;
  readonly width?: number;
  readonly height?: number;
  readonly duration_seconds?: number;
}

export interface Borrador {
  readonly id: string;
  readonly accountId: string;
  readonly caption: string;
  readonly title: string | null;
  readonly approvalStatus: string | null;
  readonly medio: MedioBorrador;
  readonly updatedAt?: string;
}

export interface BorradorNuevo {
  readonly id: string;
  readonly accountId: string;
  readonly title: string;
  readonly caption: string;
  readonly file: File;
}

export interface ClienteBorradores {
  listar(alcance: Alcance): Promise<{ readonly ok: true; readonly posts: readonly Borrador[] } | FalloBorrador>;
  preview(alcance: Alcance, ref: Referencia): Promise<ResultadoVista | FalloBorrador>;
  aprobar(alcance: Alcance, vista: VistaPrevia): Promise<{ readonly ok: true } | FalloBorrador>;
  crear(
    alcance: Alcance,
    nuevo: BorradorNuevo,
  ): Promise<{ readonly ok: true; readonly post: Borrador } | FalloBorrador>;
}

export interface DependenciasBorradores {
  readonly institucionActual: () => string | null;
  readonly token: () => Promise<string | null>;
  readonly hospedado: { readonly base: string; readonly clave: string };
  readonly bandeja: string;
  readonly api: string;
  readonly publicacion: Pick<ClientePublicacion, "leerVistaPrevia">;
  readonly almacen?: Almacen | null;
  readonly techoMs?: number;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
/** This service's own UUID rule: version 1 to 8, variant 8 to b. */
export const esUuid = (v: unknown): v is string => typeof v === "string" && UUID.test(v);

/** The caption's length as TikTok counts it: in code points. */
export const largoTexto = (t: string) => [...t].length;

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const positivo = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;
const fallo = (code: CodigoBorrador): FalloBorrador => ({ ok: false, code });

const rutaSegura = (ruta: unknown, institucion: string): ruta is string =>
  typeof ruta === "string" && ruta.startsWith(`${institucion}/`) && !ruta.includes("..");

export function medioDe(v: unknown, institucion: string): MedioBorrador | null {
  if (!esObjeto(v) || v.bucket !== CUBO_VIDEOS || !rutaSegura(v.storage_path, institucion)) return null;
  if (typeof v.mime_type !== "string" || !TIPOS_VIDEO.includes(v.mime_type)) return null;
  if (!positivo(v.size) || v.size > MAXIMO_VIDEO) return null;
  const m: Record<string, unknown> = {
    bucket: v.bucket,
    storage_path: v.storage_path,
    mime_type: v.mime_type,
    size: v.size,
  };
  if (rutaSegura(v.original_path, institucion)) m.original_path = v.original_path;
  for (const k of ["width", "height", "duration_seconds"] as const) if (positivo(v[k])) m[k] = v[k];
  return m as unknown as MedioBorrador;
}

/** A row of `sm_posts` as a draft, when every rule holds. */
export function borradorDe(
  v: unknown,
  institucion: string,
  usuario: string,
  cuentas: readonly string[],
): Borrador | null {
  if (!esObjeto(v) || !esUuid(v.id) || v.institution_id !== institucion || v.user_id !== usuario) return null;
  if (v.status !== "draft" || v.deleted_at !== null || v.publish_now === true || v.scheduled_at !== null) return null;
  if (v.schema_version !== null && v.schema_version !== 1 && v.schema_version !== undefined) return null;
  if (v.publish_path === "queue") return null;
  if (!Array.isArray(v.networks) || v.networks.length !== 1) return null;
  const n: unknown = v.networks[0];
  if (!esObjeto(n) || n.platform !== "tiktok" || n.format !== "video" || n.provider !== null) return null;
  if (typeof n.account_id !== "string" || !cuentas.includes(n.account_id)) return null;
  if (n.provider_mode !== null && n.provider_mode !== undefined && n.provider_mode !== "standard") return null;
  if (!Array.isArray(v.media) || v.media.length !== 1) return null;
  const crudo: unknown = v.media[0];
  const medio = medioDe(crudo, institucion);
  if (!medio || !esObjeto(crudo) || (crudo.order_index ?? 0) !== 0) return null;
  if (typeof v.caption !== "string" || (v.title !== null && typeof v.title !== "string")) return null;
  if (v.approval_status !== null && typeof v.approval_status !== "string") return null;
  if (v.updated_at !== undefined && typeof v.updated_at !== "string") return null;
  return {
    id: v.id,
    accountId: n.account_id,
    caption: v.caption,
    title: v.title,
    approvalStatus: v.approval_status,
    medio,
    ...(v.updated_at === undefined ? {} : { updatedAt: v.updated_at }),
  };
}

async function sha256(archivo: Blob): Promise<string> {
  const h = await crypto.subtle.digest("SHA-256", await archivo.arrayBuffer());
  return [...new Uint8Array(h)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

interface RegistroSubida {
  readonly huella: string;
  medio: MedioBorrador | null;
  subidaIncierta: boolean;
  postId: string | null;
}

// For the life of the page: an uncertain save retried from a new section still finds its upload.
const subidas = new Map<string, RegistroSubida>();
const corridas = new Map<string, { readonly datos: string; readonly promesa: Promise<ResultadoCrear> }>();
type ResultadoCrear = { readonly ok: true; readonly post: Borrador } | FalloBorrador;

/** Forgets every upload record: for tests that start a page over. */
export function olvidarSubidas(): void {
  subidas.clear();
  corridas.clear();
}

interface Sesion {
  readonly token: string;
  readonly usuario: string;
  readonly provision: Provision;
}

export function crearClienteBorradores(d: DependenciasBorradores): ClienteBorradores {
  const techo = d.techoMs ?? TECHO_BORRADOR_MS;

  type Respuesta = { readonly ok: true; readonly cuerpo: unknown } | FalloBorrador;
  async function pedir(url: string, init: RequestInit, creacion = false): Promise<Respuesta> {
    const control = new AbortController();
    const reloj = setTimeout(() => control.abort(), techo);
    try {
      const r = await fetch(url, { ...init, redirect: "error", credentials: "omit", signal: control.signal });
      if (!r.ok) {
        if (r.status === 401) return fallo("sin_sesion");
        if (r.status === 403) return fallo("permiso");
        if (r.status === 409) return fallo("conflicto");
        return fallo(r.status >= 500 && creacion ? "incierto" : "servicio");
      }
      const texto = await r.text();
      try {
        return { ok: true, cuerpo: JSON.parse(texto) as unknown };
      } catch {
        return fallo("incierto");
      }
    } catch {
      return fallo("incierto");
    } finally {
      clearTimeout(reloj);
    }
  }

  const hospedado = (token: string, json = false): Record<string, string> => ({
    apikey: d.hospedado.clave,
    Authorization: `Bearer ${token}`,
    ...(json ? { "Content-Type": "application/json" } : {}),
  });
  const nube = (s: Sesion, json = false): Record<string, string> => ({
    Authorization: `Bearer ${s.token}`,
    "x-tirsa-institution-id": s.provision.institutionId,
    ...(json ? { "Content-Type": "application/json" } : {}),
  });

  function provisionDe(institucion: string): Provision | null {
    const p = provisionLocal(d.almacen);
    if (!esUuid(institucion) || !p || p.institutionId !== institucion || !esUuid(p.configurationId)) return null;
    return d.institucionActual() === institucion ? p : null;
  }

  async function sesion(alcance: Alcance): Promise<Sesion | FalloBorrador> {
    if (!provisionDe(alcance.institutionId)) return fallo("scope");
    const token = await d.token().catch(() => null);
    if (!token) return fallo("sin_sesion");
    const r = await pedir(`${d.hospedado.base}/auth/v1/user`, { headers: hospedado(token) });
    if (!r.ok) return r;
    if (!esObjeto(r.cuerpo) || !esUuid(r.cuerpo.id)) return fallo("sin_sesion");
    const provision = provisionDe(alcance.institutionId);
    return provision ? { token, usuario: r.cuerpo.id, provision } : fallo("scope");
  }

  async function leerFilas(s: Sesion, alcance: Alcance, postId?: string) {
    const q = new URLSearchParams({
      select: "*",
      institution_id: `eq.${alcance.institutionId}`,
      user_id: `eq.${s.usuario}`,
      status: "eq.draft",
      deleted_at: "is.null",
      networks: `cs.${JSON.stringify([{ platform: "tiktok" }])}`,
      order: "created_at.desc",
      limit: postId === undefined ? "200" : "1",
    });
    if (postId !== undefined) q.set("id", `eq.${postId}`);
    const r = await pedir(`${d.hospedado.base}/rest/v1/sm_posts?${q.toString()}`, { headers: hospedado(s.token) });
    if (!r.ok) return r;
    if (!Array.isArray(r.cuerpo)) return fallo("servicio");
    const filas = r.cuerpo as unknown[];
    const ajena = filas.some(
      (f) => !esObjeto(f) || f.institution_id !== alcance.institutionId || f.user_id !== s.usuario,
    );
    if (ajena) return fallo("scope");
    const posts = filas.map((f) => borradorDe(f, alcance.institutionId, s.usuario, alcance.accountIds));
    if (postId !== undefined && posts.some((p) => p === null)) return fallo("conflicto");
    return { ok: true as const, posts: posts.filter((p): p is Borrador => p !== null) };
  }

  async function uno(s: Sesion, alcance: Alcance, postId: string): Promise<Borrador | FalloBorrador> {
    const r = await leerFilas(s, alcance, postId);
    if (!r.ok) return r;
    const p = r.posts.find((x) => x.id === postId);
    return p ?? fallo("conflicto");
  }

  async function listar(alcance: Alcance) {
    const s = await sesion(alcance);
    if ("ok" in s) return s;
    return leerFilas(s, alcance);
  }

  const PREVIEW_FALLIDA: FalloTikTok = { ok: false, clase: "rechazado", motivo: MOTIVO_VIDEO_BORRADOR };

  async function preview(alcance: Alcance, ref: Referencia): Promise<ResultadoVista | FalloBorrador> {
    if (!alcance.accountIds.includes(ref.accountId) || ref.institutionId !== alcance.institutionId) {
      return PREVIEW_FALLIDA;
    }
    const s = await sesion(alcance);
    if ("ok" in s) return PREVIEW_FALLIDA;
    const b = await uno(s, alcance, ref.postId);
    if ("ok" in b || b.accountId !== ref.accountId) return PREVIEW_FALLIDA;
    const v = await d.publicacion.leerVistaPrevia(ref);
    if (!v.ok) return v;
    const videos = v.preview.media;
    const [m] = videos;
    if (videos.length !== 1 || !m || m.type !== "video") return PREVIEW_FALLIDA;
    if (m.bucket !== b.medio.bucket || m.storage_path !== b.medio.storage_path) return PREVIEW_FALLIDA;
    const ruta = `/object/sign/${[b.medio.bucket, ...b.medio.storage_path.split("/")].map(encodeURIComponent).join("/")}`;
    const firma = await pedir(`${d.hospedado.base}/storage/v1${ruta}`, {
      method: "POST",
      headers: hospedado(s.token, true),
      body: JSON.stringify({ expiresIn: 600 }),
    });
    if (!firma.ok || !esObjeto(firma.cuerpo) || typeof firma.cuerpo.signedURL !== "string") return PREVIEW_FALLIDA;
    let u: URL;
    try {
      u = new URL(`${d.hospedado.base}/storage/v1${firma.cuerpo.signedURL}`);
    } catch {
      return PREVIEW_FALLIDA;
    }
    const origen = new URL(d.hospedado.base).origin;
    const limpia = u.username === "" && u.password === "" && u.hash === "" && !firma.cuerpo.signedURL.includes("#");
    if (u.origin !== origen || u.pathname !== `/storage/v1${ruta}` || !u.searchParams.get("token") || !limpia) {
      return PREVIEW_FALLIDA;
    }
    const medio: MedioVista = { ...m, durable_url: u.href };
    return { ok: true, preview: { ...v.preview, media: [medio] } };
  }

  async function aprobar(alcance: Alcance, vista: VistaPrevia): Promise<{ readonly ok: true } | FalloBorrador> {
    const [m] = vista.media;
    const permitida = alcance.accountIds.includes(vista.account_id);
    if (!permitida || vista.approval_status !== "pending" || vista.media.length !== 1 || !m) return fallo("scope");
    const s = await sesion(alcance);
    if ("ok" in s) return s;
    const b = await uno(s, alcance, vista.post_id);
    if ("ok" in b) return b;
    if (b.caption !== vista.caption || (b.title ?? "") !== vista.title || b.accountId !== vista.account_id) {
      return fallo("conflicto");
    }
    const rev = await pedir(`${d.bandeja}/social/approvals/review/${encodeURIComponent(b.id)}`, { headers: nube(s) });
    if (!rev.ok) return rev;
    const r = rev.cuerpo;
    const valida =
      esObjeto(r) &&
      r.post_id === b.id &&
      r.schema_version === 1 &&
      Number.isSafeInteger(r.revision) &&
      (r.revision as number) >= 0 &&
      typeof r.huella === "string" &&
      /^[0-9a-f]{64}$/i.test(r.huella) &&
      r.puede_decidir === true &&
      r.motivo === null &&
      r.approval_status === "pending" &&
      esObjeto(r.contenido);
    if (!valida) return fallo("permiso");
    const c = r.contenido as Registro;
    const vacio = (x: unknown) => (Array.isArray(x) && x.length === 0) || (esObjeto(x) && Object.keys(x).length === 0);
    const [mc] = Array.isArray(c.medios) ? (c.medios as unknown[]) : [];
    const igual =
      (typeof c.titulo === "string" || c.titulo === null) &&
      (c.titulo ?? "") === (b.title ?? "") &&
      c.texto === b.caption &&
      vacio(c.hashtags) &&
      vacio(c.textos_por_red) &&
      vacio(c.destinos) &&
      JSON.stringify(c.redes) === JSON.stringify([{ platform: "tiktok", format: "video" }]) &&
      Array.isArray(c.medios) &&
      c.medios.length === 1 &&
      esObjeto(mc) &&
      mc.tipo === "video" &&
      mc.bucket === b.medio.bucket &&
      mc.ruta === b.medio.storage_path &&
      m.type === "video" &&
      (m.storage_path === undefined || m.storage_path === b.medio.storage_path);
    if (!igual) return fallo("conflicto");
    const dec = await pedir(`${d.bandeja}/social/approvals/decide`, {
      method: "POST",
      headers: nube(s, true),
      body: JSON.stringify({ post_id: b.id, decision: "approve", revision: r.revision, huella: r.huella }),
    });
    if (!dec.ok) return dec;
    const e = dec.cuerpo;
    return esObjeto(e) && e.ok === true && e.approval_status === "approved" && e.snapshot_saved === true
      ? { ok: true }
      : fallo("incierto");
  }

  async function verificar(s: Sesion, alcance: Alcance, postId: string, n: BorradorNuevo, medio: MedioBorrador) {
    if (!provisionDe(alcance.institutionId)) return fallo("scope");
    const b = await uno(s, alcance, postId);
    if ("ok" in b) return fallo("incierto");
    const igual =
      b.id === postId &&
      b.caption === n.caption.trim() &&
      (b.title ?? "") === n.title.trim() &&
      b.accountId === n.accountId &&
      b.medio.bucket === medio.bucket &&
      b.medio.storage_path === medio.storage_path;
    return igual ? { ok: true as const, post: b } : fallo("incierto");
  }

  async function correrCrear(alcance: Alcance, n: BorradorNuevo): Promise<ResultadoCrear> {
    if (!esUuid(n.accountId) || !alcance.accountIds.includes(n.accountId)) return fallo("scope");
    const texto = n.caption.trim();
    if (!esUuid(n.id) || texto === "" || largoTexto(texto) > MAXIMO_TEXTO || largoTexto(n.title) > MAXIMO_TITULO) {
      return fallo("contenido");
    }
    if (!TIPOS_VIDEO.includes(n.file.type) || n.file.size < 1 || n.file.size > MAXIMO_VIDEO) return fallo("video");
    const s = await sesion(alcance);
    if ("ok" in s) return s;
    const hash = await sha256(n.file);
    const aprobar = !alcance.requireApproval;
    const huella = JSON.stringify([n.title.trim(), texto, n.accountId, hash, aprobar]);
    const clave = JSON.stringify([s.provision.institutionId, s.provision.configurationId, s.usuario, n.id]);
    let reg = subidas.get(clave);
    if (reg && reg.huella !== huella) return fallo("conflicto");
    if (!reg) {
      reg = { huella, medio: null, subidaIncierta: false, postId: null };
      subidas.set(clave, reg);
    }
    if (reg.postId !== null && reg.medio) return verificar(s, alcance, reg.postId, n, reg.medio);
    if (reg.subidaIncierta) return fallo("incierto");
    if (!reg.medio) {
      const form = new FormData();
      form.append("file", n.file, n.file.name || "video");
      form.append("post_id", n.id);
      form.append("upload_id", n.id);
      const sub = await pedir(`${d.api}/storage/social-media/upload`, { method: "POST", headers: nube(s), body: form });
      if (!sub.ok) {
        if (sub.code === "incierto") reg.subidaIncierta = true;
        return sub;
      }
      const medio = medioDe(sub.cuerpo, s.provision.institutionId);
      if (!medio) return fallo("video");
      reg.medio = medio;
    }
    const p = provisionDe(alcance.institutionId);
    if (!p) return fallo("scope");
    const ruta = `/social/tiktok/agents/${encodeURIComponent(p.configurationId)}/accounts/${encodeURIComponent(n.accountId)}/posts`;
    const c = await pedir(
      `${d.bandeja}${ruta}`,
      {
        method: "POST",
        headers: nube(s, true),
        body: JSON.stringify({
          institution_id: p.institutionId,
          caption: texto,
          title: n.title.trim(),
          media: [{ ...reg.medio, type: "video" }],
          approve: aprobar,
          client_post_id: n.id,
        }),
      },
      true,
    );
    if (!c.ok) return c;
    const r = c.cuerpo;
    const estados = ["pending", "approved", "not_required"];
    const valida =
      esObjeto(r) &&
      esUuid(r.post_id) &&
      r.account_id === n.accountId &&
      r.state === "draft" &&
      typeof r.approval_status === "string" &&
      estados.includes(r.approval_status) &&
      r.next === (r.approval_status === "pending" ? "editorial_approval" : "consent");
    if (!valida) return fallo("incierto");
    reg.postId = r.post_id as string;
    return verificar(s, alcance, reg.postId, n, reg.medio);
  }

  function crear(alcance: Alcance, n: BorradorNuevo): Promise<ResultadoCrear> {
    const p = provisionLocal(d.almacen);
    const clave = JSON.stringify([alcance.institutionId, p?.configurationId ?? null, n.id]);
    const datos = JSON.stringify([n.accountId, n.title, n.caption, n.file.name, n.file.size, alcance.requireApproval]);
    const enCurso = corridas.get(clave);
    if (enCurso) return enCurso.datos === datos ? enCurso.promesa : Promise.resolve(fallo("conflicto"));
    const promesa = correrCrear(alcance, n)
      .catch((): ResultadoCrear => fallo("incierto"))
      .finally(() => corridas.delete(clave));
    corridas.set(clave, { datos, promesa });
    return promesa;
  }

  return { listar, preview, aprobar, crear };
}
