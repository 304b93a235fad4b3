// The Meta page services against the fake cloud over real TLS, with the session on the real schema.
import { beforeEach, describe, expect, it } from "vitest";

import type { Base } from "../datos/base";
import { SUPABASE_PUBLICABLE } from "./cuenta";
import {
  descartarPerdidaMeta,
  elegirPaginaMeta,
  estadoOAuthMeta,
  iniciarOAuthMeta,
  paginasMeta,
  type DestinoMeta,
  type PlataformaMeta,
} from "./meta";
import { conNubeYBase, type NubeFalsa } from "./prueba/nubeFalsa";
import { acceder, type AjustesPeticion } from "./sesion";

const preparado = conNubeYBase();
let nube: NubeFalsa;
let base: Base;
let ajustes: AjustesPeticion;
let destino: DestinoMeta;
let B: string;

const INTENTO = "a".repeat(64);
const PERDIDA = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

beforeEach(async () => {
  ({ nube, base } = preparado());
  const entorno = {
    base: () => Promise.resolve(base),
    hospedado: { base: nube.origenes.hospedado, clave: SUPABASE_PUBLICABLE, techoMs: 15_000 },
  };
  ajustes = { base: nube.origenes.api, techoMs: 15_000, acceso: (f) => acceder(entorno, f) };
  B = nube.origenes.bandeja;
  destino = { ajustes, bandeja: B };
  const s = await nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", { sub: "u-1" });
  await base.execute(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, 'c', 'u')",
    [s.access_token, s.refresh_token, new Date(Date.now() + 3_600_000).toISOString()],
  );
});

const pedidosA = async (ruta: string) =>
  (await nube.registro()).filter((p) => p.servidor === "api" && p.ruta.startsWith(ruta));
const inicioCon = (cuerpo: unknown) => nube.ruta("api", "POST", "/dulvo/v1/meta/oauth/start", { cuerpo });

describe("starting the Meta authorisation", () => {
  it("hands back the begin address with its ticket and a valid attempt id", async () => {
    const url = `${B}/dulvo/meta/oauth/begin/?ticket=t-1`;
    await inicioCon({ authorization_url: url, platform: "facebook", attempt_id: INTENTO });
    expect(await iniciarOAuthMeta(destino, "facebook")).toEqual({ ok: true, url, idIntento: INTENTO });
    const [p] = await pedidosA("/dulvo/v1/meta/oauth/start");
    expect(JSON.parse(p!.cuerpo)).toEqual({ platform: "facebook" });
  });

  it.each([
    ["the platform's own path", "instagram", "/instagram/dialog?state=s", "A".repeat(64)],
    ["an attempt id in capitals", "facebook", "/dulvo/meta/oauth/begin/?ticket=t", "A".repeat(64)],
    ["a short attempt id", "facebook", "/dulvo/meta/oauth/begin/?ticket=t", "ab"],
  ])("accepts %s, keeping only a valid attempt id", async (_, plataforma, ruta, intento) => {
    await inicioCon({ authorization_url: B + ruta, attempt_id: intento });
    const r = await iniciarOAuthMeta(destino, plataforma as PlataformaMeta);
    expect(r).toEqual({ ok: true, url: B + ruta });
  });

  // Each of these would lead the browser elsewhere or hand it a credential.
  const malas: [string, (b: string) => unknown][] = [
    ["another host", () => "https://evil.example/dulvo/meta/oauth/begin/?ticket=t"],
    ["another port", (b) => `${b.replace(/:\d+$/, ":1")}/dulvo/meta/oauth/begin/?ticket=t`],
    ["plain http", (b) => `${b.replace("https:", "http:")}/dulvo/meta/oauth/begin/?ticket=t`],
    ["a fragment", (b) => `${b}/dulvo/meta/oauth/begin/?ticket=t#x`],
    ["an empty fragment", (b) => `${b}/dulvo/meta/oauth/begin/?ticket=t#`],
    ["a user name and password", (b) => `${b.replace("//", "//yo:clave@")}/dulvo/meta/oauth/begin/?ticket=t`],
    ["access_token", (b) => `${b}/dulvo/meta/oauth/begin/?ticket=t&access_token=x`],
    ["refresh_token", (b) => `${b}/facebook/dialog?state=s&refresh_token=x`],
    ["bearer", (b) => `${b}/dulvo/meta/oauth/begin/?ticket=t&bearer=x`],
    ["ACCESS_TOKEN in capitals", (b) => `${b}/dulvo/meta/oauth/begin/?ticket=t&ACCESS_TOKEN=x`],
    ["a percent-encoded access_token", (b) => `${b}/dulvo/meta/oauth/begin/?ticket=t&acc%65ss_token=x`],
    ["the begin path without ticket", (b) => `${b}/dulvo/meta/oauth/begin/?state=s`],
    ["the begin path with an empty ticket", (b) => `${b}/dulvo/meta/oauth/begin/?ticket=&state=s`],
    ["the other platform's path", (b) => `${b}/instagram/dialog?state=s`],
    ["only the institution and user", (b) => `${b}/facebook/dialog?institution_id=i&user_id=u`],
    ["another path", (b) => `${b}/dulvo/meta/oauth/start/?ticket=t`],
    ["a percent-encoded begin path", (b) => `${b}/dulvo/meta/oauth/%62egin/?ticket=t`],
    ["escaped dots in the path", (b) => `${b}/facebook/%2e%2e/dulvo/x?state=s`],
    ["an escaped slash in the path", (b) => `${b}/facebook/%2e%2e%2fdulvo/x?state=s`],
    ["a percent-encoded host", (b) => `${b.replace("127", "%31%32%37")}/dulvo/meta/oauth/begin/?ticket=t`],
    ["full-width digits in the host", (b) => `${b.replace("127.0.0.1", "１２７.０.０.１")}/facebook/x?state=s`],
    ["an IDN host", () => "https://xn--tirs-5ve.example/facebook/x?state=s"],
    ["a backslash", (b) => `${b}\\@evil.example/facebook/x?state=s`],
    ["a line break", (b) => `${b}/facebook/x?state=s\n`],
    ["no text", () => 42],
    ["nothing", () => undefined],
  ];
  it.each(malas)("refuses an address with %s as unexpected", async (_, hacer) => {
    await inicioCon({ authorization_url: hacer(B), attempt_id: INTENTO });
    expect(await iniciarOAuthMeta(destino, "facebook")).toMatchObject({ ok: false, clase: "inesperado" });
  });

  it("refuses an answer for the other platform and passes a request failure through", async () => {
    await inicioCon({ authorization_url: `${B}/dulvo/meta/oauth/begin/?ticket=t`, platform: "instagram" });
    expect(await iniciarOAuthMeta(destino, "facebook")).toMatchObject({ ok: false, clase: "inesperado" });
    await nube.ruta("api", "POST", "/dulvo/v1/meta/oauth/start", { estado: 503 });
    expect(await iniciarOAuthMeta(destino, "facebook")).toMatchObject({ ok: false, clase: "servidor" });
  });
});

describe("the authorisation status", () => {
  it.each([
    [{ status: "needs_confirmation" }, "enOtraCuenta", null],
    [{ status: "pending" }, "pendiente", null],
    [{ status: "connected", error_code: "no_pages" }, "conectado", null],
    [{ status: "expired" }, "vencido", "vencido"],
    [{ status: "error", error_code: "takeover_declined" }, "enOtraCuenta", null],
    [{ status: "error", error_code: "authorization_denied" }, "error", "denegado"],
    [{ status: "error", error_code: "no_pages" }, "error", "sinPaginas"],
    [{ status: "error", error_code: "invalid_account" }, "error", "cuentaInvalida"],
    [{ status: "error", error_code: "subscription_failed" }, "error", "sinMensajes"],
    [{ status: "error", error_code: "authorization_expired" }, "error", "vencido"],
    [{ status: "error", error_code: "toString" }, "error", "general"],
    [{ status: "error" }, "error", "general"],
  ])("reads %j as %s", async (cuerpo, estado, motivo) => {
    await nube.ruta("api", "GET", "/dulvo/v1/meta/oauth/status", { cuerpo });
    expect(await estadoOAuthMeta(ajustes, INTENTO)).toEqual({ ok: true, estado, motivo });
  });

  it("asks for the attempt with its id and refuses another status", async () => {
    await nube.ruta("api", "GET", "/dulvo/v1/meta/oauth/status", { cuerpo: { status: "done" } });
    expect(await estadoOAuthMeta(ajustes, INTENTO)).toMatchObject({ ok: false, clase: "inesperado" });
    const [p] = await pedidosA("/dulvo/v1/meta/oauth/status");
    expect(p!.ruta).toBe(`/dulvo/v1/meta/oauth/status?attempt_id=${INTENTO}`);
  });

  it.each([
    ["a short id", "abc"],
    ["capitals", "A".repeat(64)],
    ["a query", `${"a".repeat(63)}&`],
  ])("refuses %s without a call", async (_, id) => {
    expect(await estadoOAuthMeta(ajustes, id)).toMatchObject({ ok: false, clase: "inesperado" });
    expect(await pedidosA("/dulvo/v1/meta/oauth/status")).toEqual([]);
  });

  it("gives up within its own ceiling when the settings allow longer", async () => {
    await nube.ruta("api", "GET", "/dulvo/v1/meta/oauth/status", { colgar: true });
    const espera = { ...ajustes, techoMs: 600_000 };
    expect(await estadoOAuthMeta(espera, INTENTO)).toMatchObject({ ok: false, clase: "sin_red" });
  });
});

describe("the pages", () => {
  const pagina = (extra: Record<string, unknown>) => ({ page_id: "p-1", platform: "facebook", ...extra });

  it("reads pages and keeps only well-formed losses", async () => {
    await nube.ruta("api", "GET", "/dulvo/v1/meta/pages", {
      cuerpo: {
        pages: [
          pagina({ page_name: "Tienda", is_active: true, health_status: "ok", needs_reconnect: true }),
          pagina({ page_id: "p-2", platform: "threads", selected: true }),
          pagina({ page_id: "p-3", selected: true, inbox_enabled: false, comments_enabled: null }),
          pagina({ page_id: "p-4", selected: false, inbox_enabled: false, token_expires_at: "2027-01-01" }),
        ],
        losses: [
          { id: PERDIDA, page_id: "p-9", platform: "instagram", lost_at: "2026-12-01T00:00:00.000Z" },
          { id: PERDIDA.toUpperCase(), page_id: "p-9", platform: "instagram", lost_at: "x" },
          { id: PERDIDA, page_id: "", platform: "instagram", lost_at: "x" },
          { id: PERDIDA, page_id: "p-9", platform: "threads", lost_at: "x" },
          { id: PERDIDA, page_id: "p-9", platform: "facebook" },
        ],
      },
    });
    const r = await paginasMeta(ajustes);
    expect(r).toEqual({
      ok: true,
      paginas: [
        {
          pageId: "p-1",
          pageName: "Tienda",
          plataforma: "facebook",
          activa: true,
          salud: "ok",
          reconectar: true,
          tokenVenceEn: "",
        },
        expect.objectContaining({ pageId: "p-2", plataforma: null, elegida: true, inbox: true, comentarios: true }),
        expect.objectContaining({ pageId: "p-3", elegida: true, inbox: false, comentarios: true }),
        expect.objectContaining({ pageId: "p-4", elegida: false, tokenVenceEn: "2027-01-01" }),
      ],
      perdidas: [
        {
          id: PERDIDA,
          pageId: "p-9",
          pageName: "",
          plataforma: "instagram",
          perdidaEn: "2026-12-01T00:00:00.000Z",
          motivo: "",
        },
      ],
    });
    if (r.ok) expect(r.paginas[3]).not.toHaveProperty("inbox");
  });

  it.each([
    ["a second page without page_id", { pages: [{ page_id: "a" }, { page_name: "b" }] }],
    ["a numeric page_id", { pages: [{ page_id: 7 }] }],
    ["pages that are not a list", { pages: {} }],
    ["a list for an answer", []],
  ])("refuses the whole answer with %s", async (_, cuerpo) => {
    await nube.ruta("api", "GET", "/dulvo/v1/meta/pages", { cuerpo });
    expect(await paginasMeta(ajustes)).toMatchObject({ ok: false, clase: "inesperado" });
  });

  it("sends a choice under its wire names and reads the pages it answers", async () => {
    await nube.ruta("api", "PUT", "/dulvo/v1/meta/selection", { cuerpo: { pages: [pagina({ selected: true })] } });
    const r = await elegirPaginaMeta(ajustes, {
      plataforma: "facebook",
      pageId: "p-1",
      inbox: false,
      comentarios: true,
      soloEsta: true,
    });
    expect(r).toMatchObject({ ok: true, paginas: [{ pageId: "p-1", elegida: true }], perdidas: [] });
    await elegirPaginaMeta(ajustes, { plataforma: "instagram", pageId: "p-2", inbox: true, comentarios: false });
    const cuerpos = (await pedidosA("/dulvo/v1/meta/selection")).map((p) => JSON.parse(p.cuerpo) as unknown);
    expect(cuerpos).toEqual([
      { platform: "facebook", page_id: "p-1", inbox_enabled: false, comments_enabled: true, only_this: true },
      { platform: "instagram", page_id: "p-2", inbox_enabled: true, comments_enabled: false },
    ]);
  });

  it("refuses a choice that serves nothing without a call", async () => {
    const r = await elegirPaginaMeta(ajustes, {
      plataforma: "facebook",
      pageId: "p",
      inbox: false,
      comentarios: false,
    });
    expect(r).toEqual({
      ok: false,
      clase: "rechazado",
      motivo: "Elegí al menos uno: mensajes privados o comentarios.",
    });
    expect(await pedidosA("/dulvo/v1/meta/selection")).toEqual([]);
  });
});

describe("dismissing a page loss", () => {
  it("posts the dismissal and reports a refusal as false", async () => {
    await nube.ruta("api", "POST", `/dulvo/v1/meta/page-losses/${PERDIDA}/dismiss`, { cuerpo: {} });
    expect(await descartarPerdidaMeta(ajustes, PERDIDA)).toBe(true);
    const [p] = await pedidosA("/dulvo/v1/meta/page-losses/");
    expect([p!.metodo, p!.cuerpo]).toEqual(["POST", ""]);
    await nube.ruta("api", "POST", `/dulvo/v1/meta/page-losses/${PERDIDA}/dismiss`, { estado: 404 });
    expect(await descartarPerdidaMeta(ajustes, PERDIDA)).toBe(false);
  });

  it.each([
    ["capitals", PERDIDA.toUpperCase()],
    ["a path", `${PERDIDA}/../x`],
    ["no UUID", "p-1"],
  ])("refuses an id with %s without a call", async (_, id) => {
    expect(await descartarPerdidaMeta(ajustes, id)).toBe(false);
    expect(await pedidosA("/dulvo/v1/meta/page-losses/")).toEqual([]);
  });
});
