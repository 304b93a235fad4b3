// The TikTok drafts and publishing clients against the fake cloud over real TLS: the hosted back end's rows and
// storage signing, the cloud API's upload and the inbox's drafts, previews, consent, status and approvals.
import { randomUUID } from "node:crypto";

import { beforeEach, describe, expect, it } from "vitest";

import {
  crearClienteBorradores,
  MAXIMO_VIDEO,
  olvidarSubidas,
  type Alcance,
  type BorradorNuevo,
  type ClienteBorradores,
} from "./borradores";
import {
  crearClientePublicacion,
  direccionMedioValida,
  type ClientePublicacion,
  type Elecciones,
  type Referencia,
  type VistaPrevia,
} from "./publicacion";
import { SUPABASE_PUBLICABLE } from "../../../nube/cuenta";
import { CLAVE_PROVISION, type Almacen } from "../../../nube/provision";
import { conNubeYBase, type NubeFalsa } from "../../../nube/prueba/nubeFalsa";
import { acceder } from "../../../nube/sesion";

const preparado = conNubeYBase();
let nube: NubeFalsa;
let cliente: ClienteBorradores;
let publicacion: ClientePublicacion;
let alcance: Alcance;
let usuario: string;
let configuracion: string;
const CUENTA = randomUUID();

interface Publicaciones {
  posts: { id: string; approval_status: string }[];
  subidas: { storage_path: string; size: number }[];
  consentimientos: unknown[];
}

beforeEach(async () => {
  const { base } = preparado();
  nube = preparado().nube;
  olvidarSubidas();
  usuario = randomUUID();
  const s = await nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", { sub: usuario });
  await base.execute(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, 'c', 'u')",
    [s.access_token, s.refresh_token, new Date(Date.now() + 3_600_000).toISOString()],
  );
  const p = await nube.control<{ institution_id: string; configuration_id: string }>("POST", "/tiktok/provision", {
    sub: usuario,
  });
  configuracion = p.configuration_id;
  const valores = new Map([
    [CLAVE_PROVISION, JSON.stringify({ institutionId: p.institution_id, configurationId: p.configuration_id })],
  ]);
  const almacen: Almacen = { getItem: (k) => valores.get(k) ?? null, setItem: (k, v) => void valores.set(k, v) };
  const entorno = {
    base: () => Promise.resolve(base),
    hospedado: { base: nube.origenes.hospedado, clave: SUPABASE_PUBLICABLE, techoMs: 15_000 },
  };
  publicacion = crearClientePublicacion({
    base: nube.origenes.bandeja,
    techoMs: 15_000,
    acceso: (f) => acceder(entorno, f),
  });
  cliente = crearClienteBorradores({
    institucionActual: () => p.institution_id,
    token: async () => s.access_token,
    hospedado: { base: nube.origenes.hospedado, clave: SUPABASE_PUBLICABLE },
    bandeja: nube.origenes.bandeja,
    api: nube.origenes.api,
    publicacion,
    almacen,
  });
  alcance = { institutionId: p.institution_id, accountIds: [CUENTA], requireApproval: true };
});

const video = (bytes: number, tipo = "video/mp4", nombre = "clip.mp4") =>
  new File([new Uint8Array(bytes).fill(7)], nombre, { type: tipo });
const nuevo = (extra: Partial<BorradorNuevo> = {}): BorradorNuevo => ({
  id: randomUUID(),
  accountId: CUENTA,
  title: "Otoño",
  caption: "Nuevo menú",
  file: video(1000),
  ...extra,
});
const estado = () => nube.control<Publicaciones>("GET", "/tiktok/publicaciones");
const pedidos = async (parte: string) => (await nube.registro()).filter((p) => p.ruta.includes(parte));
const referencia = (postId: string): Referencia => ({
  institutionId: alcance.institutionId,
  accountId: CUENTA,
  postId,
});

async function creado(extra: Partial<BorradorNuevo> = {}, a: Alcance = alcance) {
  const r = await cliente.crear(a, nuevo(extra));
  if (!r.ok) throw new Error(r.code);
  return r.post;
}

describe("creating a draft", () => {
  it("uploads a 5 MB video once and creates a 2,200-code-point caption once", async () => {
    const caption = "😀".repeat(2_200);
    const post = await creado({ caption, file: video(5_000_000) });
    expect(post).toMatchObject({ caption, title: "Otoño", accountId: CUENTA, approvalStatus: "pending" });
    expect(post.medio).toMatchObject({ bucket: "social-media-uploads", mime_type: "video/mp4", size: 5_000_000 });
    expect(await pedidos("/storage/social-media/upload")).toHaveLength(1);
    const [crear] = await pedidos("/posts");
    expect(JSON.parse(crear!.cuerpo)).toMatchObject({ caption, approve: false, media: [{ type: "video" }] });
    expect(crear!.cabeceras["x-tirsa-institution-id"]).toBe(alcance.institutionId);
    const l = await cliente.listar(alcance);
    expect(l.ok && l.posts.map((p) => p.id)).toEqual([post.id]);
  });

  it.each<[string, Partial<BorradorNuevo>, string]>([
    ["a caption of 2,201 code points", { caption: "😀".repeat(2_201) }, "contenido"],
    ["a blank caption", { caption: "  " }, "contenido"],
    ["a title of 181 characters", { title: "t".repeat(181) }, "contenido"],
    ["a draft id that is no UUID", { id: "borrador-1" }, "contenido"],
    ["an account that is not allowed", { accountId: randomUUID() }, "scope"],
    ["an AVI file", { file: video(1000, "video/x-msvideo", "clip.avi") }, "video"],
    ["an empty file", { file: video(0) }, "video"],
    ["50 MiB and one byte", { file: video(MAXIMO_VIDEO + 1) }, "video"],
  ])("refuses %s before any request", async (_, extra, code) => {
    expect(await cliente.crear(alcance, nuevo(extra))).toEqual({ ok: false, code });
    expect(await nube.registro()).toEqual([]);
  });

  it("retries an uncertain creation with the same id and no second upload", async () => {
    await nube.ruta("bandeja", "POST", `/social/tiktok/agents/${configuracion}/accounts/${CUENTA}/posts`, {
      estado: 504,
      veces: 1,
    });
    const n = nuevo();
    expect(await cliente.crear(alcance, n)).toEqual({ ok: false, code: "incierto" });
    const r = await cliente.crear(alcance, n);
    expect(r).toMatchObject({ ok: true, post: { caption: "Nuevo menú" } });
    expect(await pedidos("/storage/social-media/upload")).toHaveLength(1);
    const ids = (await pedidos("/posts")).map(
      (p) => (JSON.parse(p.cuerpo) as { client_post_id: string }).client_post_id,
    );
    expect(ids).toEqual([n.id, n.id]);
    expect((await estado()).posts).toHaveLength(1);
  });

  it("never uploads again after an uncertain upload, and refuses the same id with other content", async () => {
    await nube.ruta("api", "POST", "/storage/social-media/upload", { crudo: "json_malo", veces: 1 });
    const n = nuevo();
    expect(await cliente.crear(alcance, n)).toEqual({ ok: false, code: "incierto" });
    expect(await cliente.crear(alcance, n)).toEqual({ ok: false, code: "incierto" });
    expect(await pedidos("/storage/social-media/upload")).toHaveLength(1);
    expect(await cliente.crear(alcance, { ...n, caption: "Otro texto" })).toEqual({ ok: false, code: "conflicto" });
  });

  it("shares one run between two calls for the same draft", async () => {
    const n = nuevo();
    const [a, b] = await Promise.all([cliente.crear(alcance, n), cliente.crear(alcance, n)]);
    expect(a).toEqual(b);
    expect(await pedidos("/storage/social-media/upload")).toHaveLength(1);
  });

  it("answers sin_sesion when the hosted back end does not know the token", async () => {
    await nube.ruta("hospedado", "GET", "/auth/v1/user", { cuerpo: { id: "no-uuid" } });
    expect(await cliente.crear(alcance, nuevo())).toEqual({ ok: false, code: "sin_sesion" });
    expect(await pedidos("/storage/")).toEqual([]);
  });
});

describe("listing the drafts", () => {
  const fila = (extra: Record<string, unknown>) => ({
    institution_id: alcance.institutionId,
    user_id: usuario,
    networks: [{ platform: "tiktok", format: "video", account_id: CUENTA, provider: null, provider_mode: null }],
    media: [
      {
        bucket: "social-media-uploads",
        storage_path: `${alcance.institutionId}/x/clip.mp4`,
        mime_type: "video/mp4",
        size: 10,
        order_index: 0,
      },
    ],
    caption: "Hola",
    ...extra,
  });

  it("skips rows that break a draft rule", async () => {
    await nube.control("POST", "/tiktok/borrador", fila({ caption: "buena" }));
    for (const extra of [
      { publish_now: true },
      { schema_version: 2 },
      { publish_path: "queue" },
      { media: [] },
      { networks: [{ platform: "tiktok", format: "video", account_id: randomUUID(), provider: null }] },
      { media: [{ ...fila({}).media[0], storage_path: `${alcance.institutionId}/../x.mp4` }] },
      { media: [{ ...fila({}).media[0], size: MAXIMO_VIDEO + 1 }] },
    ]) {
      await nube.control("POST", "/tiktok/borrador", fila(extra));
    }
    const r = await cliente.listar(alcance);
    expect(r.ok && r.posts.map((p) => p.caption)).toEqual(["buena"]);
  });

  it.each([
    ["another institution", { institution_id: randomUUID() }],
    ["another user", { user_id: randomUUID() }],
  ])("fails the whole list for a row of %s", async (_, extra) => {
    await nube.control("POST", "/tiktok/borrador", fila({}));
    await nube.control("POST", "/tiktok/borrador", fila({ ...extra, visible: true }));
    expect(await cliente.listar(alcance)).toEqual({ ok: false, code: "scope" });
  });

  it("maps the back end's statuses", async () => {
    for (const [estadoHttp, code] of [
      [401, "sin_sesion"],
      [403, "permiso"],
      [409, "conflicto"],
      [500, "servicio"],
    ] as const) {
      await nube.ruta("hospedado", "GET", "/rest/v1/sm_posts", { estado: estadoHttp, cuerpo: {} });
      expect(await cliente.listar(alcance)).toEqual({ ok: false, code });
    }
    await nube.ruta("hospedado", "GET", "/rest/v1/sm_posts", { cuerpo: {} });
    expect(await cliente.listar(alcance)).toEqual({ ok: false, code: "servicio" });
  });
});

describe("previewing, approving and consenting", () => {
  const elecciones = (v: VistaPrevia, extra: Partial<Elecciones> = {}): Elecciones => ({
    account_id: CUENTA,
    revision: v.revision,
    privacy_level: "PUBLIC_TO_EVERYONE",
    accepted: true,
    allow_comments: true,
    allow_duet: false,
    allow_stitch: false,
    is_brand_organic: false,
    is_branded_content: false,
    ...extra,
  });

  async function vista(postId: string): Promise<VistaPrevia> {
    const r = await cliente.preview(alcance, referencia(postId));
    if (!r.ok) throw new Error(JSON.stringify(r));
    return r.preview;
  }

  it("signs the video on the hosted origin, and the signed read gives the uploaded bytes", async () => {
    const post = await creado({ file: video(3_000) });
    const v = await vista(post.id);
    const [m] = v.media;
    expect(m!.durable_url!.startsWith(`${nube.origenes.hospedado}/storage/v1/object/sign/social-media-uploads/`)).toBe(
      true,
    );
    const r = await fetch(m!.durable_url!);
    expect(new Uint8Array(await r.arrayBuffer())).toEqual(new Uint8Array(3_000).fill(7));
  });

  it.each([
    ["another origin", "//ejemplo.com/object/sign/x?token=t"],
    ["a path that climbs out", "/../../rest/v1/sm_posts?token=t"],
    ["no token", "/object/sign/social-media-uploads/x"],
    ["user information", "@ejemplo.com/x?token=t"],
  ])("refuses a signed address with %s", async (_, signedURL) => {
    const post = await creado();
    const ruta = `/storage/v1/object/sign/social-media-uploads/${post.medio.storage_path}`;
    await nube.ruta("hospedado", "POST", ruta, { cuerpo: { signedURL } });
    expect(await cliente.preview(alcance, referencia(post.id))).toEqual({
      ok: false,
      clase: "rechazado",
      motivo: "No se pudo comprobar el video de este borrador. Volvé a cargarlo antes de autorizar.",
    });
  });

  it.each([
    ["a bare IP", "https://10.0.0.1/v.mp4"],
    ["localhost", "https://localhost/v.mp4"],
    ["a .local host", "https://cdn.local/v.mp4"],
    ["a port", "https://cdn.example.com:8443/v.mp4"],
  ])("takes a preview whose video address has %s as unexpected", async (_, durable_url) => {
    const post = await creado();
    await nube.control("POST", "/tiktok/vista", { post_id: post.id, media: [{ type: "video", durable_url }] });
    expect(await publicacion.leerVistaPrevia(referencia(post.id))).toMatchObject({ ok: false, clase: "inesperado" });
  });

  it("reads an unknown reason as permissions_unverified", async () => {
    const post = await creado();
    await nube.control("POST", "/tiktok/vista", { post_id: post.id, can_publish: false, reason: "banned" });
    expect(await publicacion.leerVistaPrevia(referencia(post.id))).toMatchObject({
      ok: true,
      preview: { reason: "permissions_unverified" },
    });
  });

  it("approves exactly the content shown, then queues the consent once", async () => {
    const post = await creado();
    const pendiente = await vista(post.id);
    expect(pendiente.approval_status).toBe("pending");
    expect(await publicacion.consentirPublicacion(referencia(post.id), pendiente, elecciones(pendiente))).toMatchObject(
      { ok: false, codigo: "editorial_approval_required" },
    );
    expect(await cliente.aprobar(alcance, { ...pendiente, caption: "otro" })).toEqual({ ok: false, code: "conflicto" });
    expect(await cliente.aprobar(alcance, pendiente)).toEqual({ ok: true });
    const v = await vista(post.id);
    expect(v.approval_status).toBe("approved");
    const ref = referencia(post.id);
    expect(await publicacion.consentirPublicacion(ref, v, elecciones(v))).toMatchObject({ ok: true, state: "queued" });
    expect(await publicacion.consentirPublicacion(ref, v, elecciones(v))).toMatchObject({ state: "already_queued" });
    expect(await publicacion.leerEstadoPublicacion(ref)).toMatchObject({ ok: true, status: { state: "consented" } });
  });

  it.each<[string, Partial<Elecciones>, string | undefined]>([
    ["another account", { account_id: randomUUID() }, "account_not_configured"],
    ["another revision", { revision: "r-vieja" }, "content_changed"],
    ["no acceptance", { accepted: false }, "content_consent_required"],
    ["a level the creator does not offer", { privacy_level: "FOLLOWER_OF_CREATOR" }, "privacy_unavailable"],
    ["paid brand with SELF_ONLY", { privacy_level: "SELF_ONLY", is_branded_content: true }, undefined],
    ["stitch the creator disabled", { allow_stitch: true }, undefined],
  ])("refuses a consent with %s before any request", async (_, extra, codigo) => {
    const post = await creado({}, { ...alcance, requireApproval: false });
    const v = await vista(post.id);
    const antes = (await pedidos("/consent")).length;
    const r = await publicacion.consentirPublicacion(referencia(post.id), v, elecciones(v, extra));
    expect(r).toEqual({
      ok: false,
      clase: "rechazado",
      motivo: "Revisá la cuenta, los permisos y el contenido de TikTok antes de continuar.",
      ...(codigo ? { codigo } : {}),
    });
    expect((await pedidos("/consent")).length).toBe(antes);
  });

  it("passes on the cloud's privacy_unavailable refusal", async () => {
    const post = await creado({}, { ...alcance, requireApproval: false });
    const v = await vista(post.id);
    await nube.control("POST", "/tiktok/creador", { privacy_options: ["SELF_ONLY"] });
    const r = await publicacion.consentirPublicacion(referencia(post.id), v, elecciones(v));
    expect(r).toMatchObject({ ok: false, clase: "rechazado", codigo: "privacy_unavailable" });
  });
});

describe("the media address check", () => {
  it.each([
    ["https://cdn.example.com/v.mp4", true],
    ["https://12345/v.mp4", false],
    ["http://cdn.example.com/v.mp4", false],
    ["https://u:p@cdn.example.com/v.mp4", false],
    ["https://cdn.example.com:443/v.mp4", false],
    ["https://[::1]/v.mp4", false],
    ["https://video.localhost/v.mp4", false],
    ["https://127.0.0.1/v.mp4", false],
    ["no es una dirección", false],
  ])("%s → %s", (direccion, valida) => {
    expect(direccionMedioValida(direccion)).toBe(valida);
  });
});
