// The social-connection services and the TikTok channel client against the fake cloud over real TLS.
import { beforeEach, describe, expect, it } from "vitest";

import type { Base } from "../datos/base";
import en from "../i18n/diccionarios/en.json";
import es from "../i18n/diccionarios/es.json";
import { SUPABASE_PUBLICABLE } from "./cuenta";
import { provisionar } from "./provision";
import { conNubeYBase, type NubeFalsa } from "./prueba/nubeFalsa";
import {
  desenlaceSocial,
  desvincularSocial,
  elegirSocial,
  iniciarSocial,
  listaSocial,
  type DestinoSocial,
} from "./redes";
import { acceder, type AjustesPeticion } from "./sesion";
import {
  CODIGOS_TIKTOK,
  esIdentificador,
  guardarCanalTikTok,
  leerCanalTikTok,
  peticionTikTok,
  type ConfigCanalTikTok,
} from "./tiktokCanal";

const preparado = conNubeYBase();
let nube: NubeFalsa;
let base: Base;
let destino: DestinoSocial;
let B: string;
const INTENTO = "0123456789abcdef".repeat(4);

beforeEach(async () => {
  ({ nube, base } = preparado());
  const entorno = {
    base: () => Promise.resolve(base),
    hospedado: { base: nube.origenes.hospedado, clave: SUPABASE_PUBLICABLE, techoMs: 15_000 },
  };
  const acceso: AjustesPeticion["acceso"] = (f) => acceder(entorno, f);
  B = nube.origenes.bandeja;
  destino = {
    ajustes: { base: nube.origenes.api, techoMs: 15_000, acceso },
    bandeja: { base: B, techoMs: 15_000, acceso },
  };
  const s = await nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", { sub: "u-1" });
  await base.execute(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, 'c', 'u')",
    [s.access_token, s.refresh_token, new Date(Date.now() + 3_600_000).toISOString()],
  );
});

const pedidos = async (servidor: string, ruta: string) =>
  (await nube.registro()).filter((p) => p.servidor === servidor && p.ruta.startsWith(ruta));

describe("the social listing", () => {
  it("reads offers, accounts and choices leniently", async () => {
    await nube.ruta("api", "GET", "/dulvo/v1/social/connections", {
      cuerpo: {
        networks: {
          linkedin: { availability: "approved", can_connect: true, test_mode: false, review_since: " " },
          tiktok: { availability: "soon", can_connect: "yes", test_mode: true, review_since: "2026-11-01" },
          x: { availability: "approved" },
        },
        accounts: [
          { id: "a-1", platform: "tiktok", display_name: " ", handle: "@tienda", state: "renewing", renews: true },
          { id: "a-2", platform: "linkedin", state: "odd", authorization_expires_at: "2027-01-01" },
          { id: " ", platform: "linkedin" },
          { id: "a-3", platform: "x" },
        ],
        choices: [
          { id: "c-1", platform: "linkedin", expires_at: "z", accounts: [{ external_id: "e-1" }, { external_id: "" }] },
          { id: "c-2", platform: "linkedin", accounts: [{ display_name: "sin id" }] },
          { id: "c-3", platform: "tiktok", accounts: "e-1" },
        ],
      },
    });
    expect(await listaSocial(destino, "inst-1")).toEqual({
      ok: true,
      redes: {
        linkedin: { disponibilidad: "approved", puedeConectar: true, modoPrueba: false, revisionDesde: null },
        tiktok: { disponibilidad: "preparing", puedeConectar: false, modoPrueba: true, revisionDesde: "2026-11-01" },
      },
      cuentas: [
        {
          id: "a-1",
          red: "tiktok",
          nombre: "@tienda",
          usuario: "@tienda",
          estado: "renewing",
          seRenueva: true,
          permisoVenceEn: null,
        },
        {
          id: "a-2",
          red: "linkedin",
          nombre: "LinkedIn",
          usuario: null,
          estado: "reconnect",
          seRenueva: false,
          permisoVenceEn: "2027-01-01",
        },
      ],
      elecciones: [
        { id: "c-1", red: "linkedin", venceEn: "z", opciones: [{ id: "e-1", nombre: "e-1", usuario: null }] },
      ],
    });
    expect(await pedidos("bandeja", "/social/")).toEqual([]);
  });

  it("falls back after a 404 to the inbox's read-only listing, in which nothing can connect", async () => {
    await nube.ruta("api", "GET", "/dulvo/v1/social/connections", { estado: 404 });
    await nube.ruta("bandeja", "GET", "/social/connections/", {
      cuerpo: {
        networks: { tiktok: { availability: "approved", can_connect: true, test_mode: false } },
        accounts: [{ id: "a-1", platform: "tiktok", display_name: "Tienda", state: "connected" }],
        choices: [],
      },
    });
    const r = await listaSocial(destino, "inst 1");
    expect(r).toMatchObject({
      ok: true,
      soloLectura: true,
      redes: { tiktok: { disponibilidad: "approved", puedeConectar: false } },
      cuentas: [{ id: "a-1", nombre: "Tienda" }],
    });
    const [p] = await pedidos("bandeja", "/social/");
    expect(p!.ruta).toBe("/social/connections/?institution_id=inst%201");
    expect(p!.cabeceras["x-tirsa-institution-id"]).toBe("inst 1");
    expect(p!.cabeceras.authorization).toMatch(/^Bearer /);
  });

  it.each([
    [
      "an unknown availability",
      { networks: { tiktok: { availability: "soon", can_connect: true, test_mode: false } } },
    ],
    ["a text can_connect", { networks: { tiktok: { availability: "review", can_connect: "1", test_mode: false } } }],
    ["no choices list", { networks: {}, accounts: [], choices: null }],
    ["networks as a list", { networks: [], accounts: [], choices: [] }],
  ])("refuses a read-only listing with %s", async (_, cuerpo) => {
    await nube.ruta("api", "GET", "/dulvo/v1/social/connections", { estado: 404 });
    await nube.ruta("bandeja", "GET", "/social/connections/", { cuerpo: { accounts: [], choices: [], ...cuerpo } });
    expect(await listaSocial(destino, "inst-1")).toMatchObject({ ok: false, clase: "inesperado" });
  });

  it.each([
    ["no institution", null, null, 0],
    ["a 404 from the inbox too", "inst-1", { estado: 404 }, 1],
  ])("reports no offer with %s", async (_, institucion, bandeja, llamadas) => {
    await nube.ruta("api", "GET", "/dulvo/v1/social/connections", { estado: 404 });
    if (bandeja) await nube.ruta("bandeja", "GET", "/social/connections/", bandeja);
    expect(await listaSocial(destino, institucion)).toMatchObject({ ok: false, clase: "sin_oferta" });
    expect(await pedidos("bandeja", "/social/")).toHaveLength(llamadas);
  });

  it("returns other failures and refuses an answer that is not an object", async () => {
    await nube.ruta("api", "GET", "/dulvo/v1/social/connections", { estado: 500, veces: 1 });
    expect(await listaSocial(destino, "inst-1")).toMatchObject({ ok: false, clase: "servidor" });
    await nube.ruta("api", "GET", "/dulvo/v1/social/connections", { cuerpo: [] });
    expect(await listaSocial(destino, "inst-1")).toEqual({
      ok: false,
      clase: "inesperado",
      motivo: "La nube de Tirsa contestó algo que no supe leer, así que no lo doy por hecho.",
    });
    expect(await pedidos("bandeja", "/social/")).toEqual([]);
  });
});

describe("the social authorisation", () => {
  const inicio = (cuerpo: unknown) => nube.ruta("api", "POST", "/dulvo/v1/social/oauth/start", { cuerpo });

  it("starts with the language and theme and keeps a valid attempt id", async () => {
    const url = `${B}/dulvo/tiktok/oauth/begin/?ticket=t-9`;
    await inicio({ authorization_url: url, network: "tiktok", attempt_id: INTENTO });
    expect(await iniciarSocial(destino, "tiktok", "es", "dark")).toEqual({ ok: true, url, idIntento: INTENTO });
    const [p] = await pedidos("api", "/dulvo/v1/social/oauth/start");
    expect(JSON.parse(p!.cuerpo)).toEqual({ network: "tiktok", lang: "es", theme: "dark" });
  });

  it.each([
    ["the other network's path", (b: string) => `${b}/dulvo/linkedin/oauth/begin/?ticket=t`],
    ["client_secret", (b: string) => `${b}/dulvo/tiktok/oauth/begin/?ticket=t&client_secret=s`],
    ["access_token", (b: string) => `${b}/dulvo/tiktok/oauth/begin/?ticket=t&access_token=s`],
    ["no ticket", (b: string) => `${b}/dulvo/tiktok/oauth/begin/?state=s`],
    ["the platform's own path", (b: string) => `${b}/tiktok/x?ticket=t`],
    ["a fragment", (b: string) => `${b}/dulvo/tiktok/oauth/begin/?ticket=t#f`],
    ["another host", () => "https://example.com/dulvo/tiktok/oauth/begin/?ticket=t"],
  ])("refuses an address with %s", async (_, hacer) => {
    await inicio({ authorization_url: hacer(B), attempt_id: INTENTO });
    expect(await iniciarSocial(destino, "tiktok", "es", "light")).toMatchObject({ ok: false, clase: "inesperado" });
  });

  it.each([
    [{ status: "choose" }, "choose"],
    [{ status: "no_accounts" }, "no_accounts"],
    [{ status: "error", reason: "not_enabled" }, "not_enabled"],
    [{ status: "error", reason: "quota" }, "error"],
  ])("reads the outcome %j", async (cuerpo, desenlace) => {
    await nube.ruta("api", "GET", "/dulvo/v1/social/oauth/status", { cuerpo });
    expect(await desenlaceSocial(destino.ajustes, INTENTO)).toEqual({ ok: true, desenlace });
  });

  it("refuses an unknown outcome, and a bad attempt id without a call", async () => {
    await nube.ruta("api", "GET", "/dulvo/v1/social/oauth/status", { cuerpo: { status: "won" } });
    expect(await desenlaceSocial(destino.ajustes, INTENTO)).toMatchObject({ ok: false, clase: "inesperado" });
    expect(await desenlaceSocial(destino.ajustes, "x")).toMatchObject({ ok: false, clase: "inesperado" });
    expect((await pedidos("api", "/dulvo/v1/social/oauth/status")).map((p) => p.ruta)).toEqual([
      `/dulvo/v1/social/oauth/status?attempt_id=${INTENTO}`,
    ]);
  });
});

describe("choices and unlinking", () => {
  it("sends the chosen ids and reads the three lists", async () => {
    await nube.ruta("api", "POST", "/dulvo/v1/social/connections/choices/c%201", {
      cuerpo: { connected: ["e-1", 3], taken: ["e-2"] },
    });
    expect(await elegirSocial(destino.ajustes, "c 1", ["e-1", "e-2"])).toEqual({
      ok: true,
      conectadas: ["e-1"],
      ocupadas: ["e-2"],
      fallidas: [],
    });
    const [p] = await pedidos("api", "/dulvo/v1/social/connections/choices/");
    expect(p!.ruta).toBe("/dulvo/v1/social/connections/choices/c%201");
    expect(JSON.parse(p!.cuerpo)).toEqual({ external_ids: ["e-1", "e-2"] });
  });

  it.each([
    [{ estado: 410 }, "vencida"],
    [{ cuerpo: "hecho" }, "inesperado"],
    [{ estado: 403 }, "rechazado"],
  ])("classifies a choice answered %j as %s", async (conmutador, clase) => {
    await nube.ruta("api", "POST", "/dulvo/v1/social/connections/choices/c-1", conmutador);
    expect(await elegirSocial(destino.ajustes, "c-1", ["e-1"])).toMatchObject({ ok: false, clase });
  });

  it("unlinks an account by its encoded id", async () => {
    await nube.ruta("api", "DELETE", "/dulvo/v1/social/connections/a/1", { estado: 204 });
    await nube.ruta("api", "DELETE", "/dulvo/v1/social/connections/a%2F1", { estado: 204 });
    expect(await desvincularSocial(destino.ajustes, "a/1")).toEqual({ ok: true });
    expect((await pedidos("api", "/dulvo/v1/social/connections/a")).map((p) => p.metodo + p.ruta)).toEqual([
      "DELETE/dulvo/v1/social/connections/a%2F1",
    ]);
    await nube.ruta("api", "DELETE", "/dulvo/v1/social/connections/a-2", { estado: 500 });
    expect(await desvincularSocial(destino.ajustes, "a-2")).toMatchObject({ ok: false, clase: "servidor" });
  });
});

describe("the TikTok request", () => {
  const ruta = "/agents/cfg-1/tiktok-channel/";

  it.each([
    ["a known detail code", { detail: { code: "renewing" } }, "renewing"],
    ["a detail reason", { detail: { reason: "app_review" } }, "app_review"],
    ["a top-level reason", { reason: "expired" }, "expired"],
    ["an unknown code", { detail: { code: "banned" } }, undefined],
    ["a text detail", { detail: "renewing" }, undefined],
  ])("turns a refusal with %s into rechazado", async (_, cuerpo, codigo) => {
    await nube.ruta("bandeja", "GET", ruta, { estado: 409, cuerpo });
    const r = await peticionTikTok(destino.bandeja, "inst-1", "GET", ruta);
    expect(r).toEqual({
      ok: false,
      clase: "rechazado",
      motivo: "Revisá la cuenta, los permisos y el contenido de TikTok antes de continuar.",
      ...(codigo ? { codigo } : {}),
    });
  });

  it("lets through the statuses the caller asked for and names the institution on the retry too", async () => {
    await nube.ruta("bandeja", "GET", ruta, { estado: 409, cuerpo: { detail: { code: "renewing" } } });
    const r = await peticionTikTok(destino.bandeja, "inst-1", "GET", ruta, undefined, [409]);
    expect(r).toMatchObject({ respuesta: { estado: 409 } });
    await nube.ruta("bandeja", "GET", ruta, { estado: 401, veces: 1 });
    await peticionTikTok(destino.bandeja, "inst-1", "GET", ruta, undefined, [409]);
    const cabeceras = (await pedidos("bandeja", ruta)).map((p) => p.cabeceras["x-tirsa-institution-id"]);
    expect(cabeceras).toEqual(["inst-1", "inst-1", "inst-1"]);
  });

  it.each([
    [{ estado: 503 }, "servidor", "El servidor no pudo completar la operación de TikTok. Volvé a intentar."],
    [
      { estado: 418 },
      "rechazado",
      "No se pudo comprobar el acceso a TikTok para esta empresa. Revisá la cuenta y los permisos.",
    ],
  ])("gives a request failure %j the TikTok text of its class", async (conmutador, clase, motivo) => {
    await nube.ruta("bandeja", "GET", ruta, conmutador);
    expect(await peticionTikTok(destino.bandeja, "inst-1", "GET", ruta)).toEqual({ ok: false, clase, motivo });
  });

  it.each([
    ["blank", " "],
    ["a line break", "inst\n1"],
    ["DEL", "inst\u007f"],
    ["513 characters", "i".repeat(513)],
  ])("refuses an institution id that is %s without a call", async (_, institucion) => {
    expect(esIdentificador(institucion)).toBe(false);
    expect(await peticionTikTok(destino.bandeja, institucion, "GET", ruta)).toMatchObject({ clase: "rechazado" });
    expect(await pedidos("bandeja", ruta)).toEqual([]);
  });

  it("takes 512 characters and accents as an identifier", () => {
    expect(esIdentificador("ñ".repeat(512))).toBe(true);
  });
});

describe("the TikTok channel", () => {
  const ruta = "/agents/cfg%2F1/tiktok-channel/";
  const capacidad = { available: true, read: true, write: false };
  const cuenta = (id: string, extra: Record<string, unknown> = {}) => ({
    id,
    display_name: `Cuenta ${id}`,
    state: "connected",
    provider: "business",
    capabilities: { comments: { ...capacidad, reply: true }, posts: { available: false, reason: "app_review" } },
    ...extra,
  });
  const config: ConfigCanalTikTok = { enabled: true, account_ids: ["t-1"], mode: "both", require_approval: false };

  it("reads the channel, applying the reply rule and reading unknown reasons as unverified", async () => {
    await nube.ruta("bandeja", "GET", ruta, {
      cuerpo: {
        config,
        accounts: [
          cuenta("t-1", { handle: "@t", selected: true }),
          cuenta("t-2", { capabilities: { comments: { available: false, reason: "shadow" }, posts: capacidad } }),
        ],
      },
    });
    const r = await leerCanalTikTok(destino.bandeja, "cfg/1", "inst-1");
    expect(r).toMatchObject({
      ok: true,
      config,
      accounts: [
        {
          id: "t-1",
          handle: "@t",
          selected: true,
          capabilities: { comments: { write: true }, posts: { reason: "app_review" } },
        },
        { id: "t-2", capabilities: { comments: { available: false, reason: "permissions_unverified" } } },
      ],
    });
    const [p] = await pedidos("bandeja", "/agents/");
    expect(p!.ruta).toBe(`${ruta}?institution_id=inst-1`);
  });

  it.each([
    ["a repeated account", { config, accounts: [cuenta("t-1"), cuenta("t-1")] }],
    ["an unknown state", { config, accounts: [cuenta("t-1", { state: "paused" })] }],
    [
      "a text reply",
      {
        config,
        accounts: [cuenta("t-1", { capabilities: { comments: { available: true, reply: "1" }, posts: capacidad } })],
      },
    ],
    ["a repeated configured id", { config: { ...config, account_ids: ["a", "a"] }, accounts: [] }],
    ["another mode", { config: { ...config, mode: "all" }, accounts: [] }],
    ["no accounts list", { config }],
  ])("refuses a channel answer with %s", async (_, cuerpo) => {
    await nube.ruta("bandeja", "GET", ruta, { cuerpo });
    expect(await leerCanalTikTok(destino.bandeja, "cfg/1", "inst-1")).toMatchObject({ ok: false, clase: "inesperado" });
  });

  it("saves the channel and accepts an echo with the accounts in another order", async () => {
    const pedido = { ...config, account_ids: ["t-1", "t-2"] };
    await nube.ruta("bandeja", "PUT", ruta, {
      cuerpo: { config: { ...pedido, account_ids: ["t-2", "t-1"] }, accounts: [cuenta("t-1"), cuenta("t-2")] },
    });
    expect(await guardarCanalTikTok(destino.bandeja, "cfg/1", "inst-1", pedido)).toMatchObject({ ok: true });
    const [p] = await pedidos("bandeja", "/agents/");
    expect(JSON.parse(p!.cuerpo)).toEqual(pedido);
  });

  it.each([
    ["lacks an account", { ...config, account_ids: [] }],
    ["is disabled", { ...config, enabled: false }],
    ["asks for approval", { ...config, require_approval: true }],
  ])("refuses a save whose echo %s", async (_, eco) => {
    await nube.ruta("bandeja", "PUT", ruta, { cuerpo: { config: eco, accounts: [cuenta("t-1")] } });
    expect(await guardarCanalTikTok(destino.bandeja, "cfg/1", "inst-1", config)).toMatchObject({
      ok: false,
      clase: "inesperado",
    });
  });

  it.each([
    ["21 accounts", "cfg", { ...config, account_ids: Array.from({ length: 21 }, (_, i) => `t-${i}`) }],
    ["a repeated account", "cfg", { ...config, account_ids: ["t-1", "t-1"] }],
    ["an account id with a control", "cfg", { ...config, account_ids: ["t\u00011"] }],
    ["a blank configuration id", " ", config],
  ])("refuses a save with %s without a call", async (_, configuracion, c) => {
    const r = await guardarCanalTikTok(destino.bandeja, configuracion, "inst-1", c);
    expect(r).toMatchObject({ ok: false, clase: "rechazado" });
    expect(await pedidos("bandeja", "/agents/")).toEqual([]);
  });

  it("keeps the channel in the fake cloud for the provisioned institution only", async () => {
    const p = await nube.control("POST", "/social/tiktok", { accounts: [cuenta("t-1"), cuenta("t-2")] });
    expect(p).toEqual({});
    const provision = await provisionar(destino.ajustes, null);
    if (!provision.ok) throw new Error(provision.motivo);
    const { institutionId: inst, configurationId: cfg } = provision;
    expect(await leerCanalTikTok(destino.bandeja, cfg, inst)).toMatchObject({
      ok: true,
      config: { enabled: false, account_ids: [] },
      accounts: [{ id: "t-1" }, { id: "t-2" }],
    });
    expect(await guardarCanalTikTok(destino.bandeja, cfg, inst, config)).toMatchObject({ ok: true, config });
    expect(await leerCanalTikTok(destino.bandeja, cfg, inst)).toMatchObject({ ok: true, config });
    expect(await guardarCanalTikTok(destino.bandeja, cfg, inst, { ...config, account_ids: ["t-9"] })).toEqual({
      ok: false,
      clase: "rechazado",
      motivo: "Revisá la cuenta, los permisos y el contenido de TikTok antes de continuar.",
      codigo: "account_not_configured",
    });
    expect(await leerCanalTikTok(destino.bandeja, cfg, "inst-otra")).toMatchObject({
      ok: false,
      clase: "rechazado",
      codigo: "account_not_configured",
    });
  });

  it("has a Spanish and an English text for every refusal code", () => {
    const motivos = [es.tiktok.motivo, en.tiktok.motivo] as Record<string, string>[];
    for (const m of motivos) for (const c of CODIGOS_TIKTOK) expect(m[c], c).toMatch(/\S/);
    expect(es.tiktok.motivo.missing_comment_reply).toBe("Falta el permiso para responder comentarios.");
  });
});
