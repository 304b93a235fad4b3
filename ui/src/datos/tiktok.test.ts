// The agent's TikTok channel port against the fake cloud over real TLS and a store on the real schema.
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { Base } from "./base";
import type { ServicioProbar } from "./probar";
import {
  comprobarConfig,
  crearPuertoTikTok,
  PEDIDO_BORRADOR,
  TEXTO_CUENTA_CAMBIO,
  type ConfigCanalTikTok,
  type CuentaTikTok,
  type PuertoTikTok,
} from "./tiktok";
import { SUPABASE_PUBLICABLE } from "../nube/cuenta";
import { CLAVE_PROVISION, provisionar, type Almacen } from "../nube/provision";
import { conNubeYBase, type NubeFalsa } from "../nube/prueba/nubeFalsa";
import { listaSocial } from "../nube/redes";
import { acceder, type AjustesPeticion } from "../nube/sesion";

const preparado = conNubeYBase();
let nube: NubeFalsa;
let base: Base;
let almacen: Map<string, string> & Almacen;
let probar: { probar: ReturnType<typeof vi.fn>; cancelar: ReturnType<typeof vi.fn> };
let puerto: PuertoTikTok;
let api: AjustesPeticion;

const cuenta = (id: string, extra: Partial<CuentaTikTok> = {}): CuentaTikTok => ({
  id,
  display_name: `Cuenta ${id}`,
  state: "connected",
  provider: "business",
  capabilities: {
    comments: { available: true, read: true, write: true },
    posts: { available: true, can_publish: true },
  },
  ...extra,
});
const desarrolladores = cuenta("t-dev", { provider: "developers" });

function almacenNuevo(): Map<string, string> & Almacen {
  const m = new Map<string, string>() as Map<string, string> & Almacen;
  m.getItem = (k) => m.get(k) ?? null;
  m.setItem = (k, v) => void m.set(k, v);
  return m;
}

beforeEach(async () => {
  ({ nube, base } = preparado());
  const entorno = {
    base: () => Promise.resolve(base),
    hospedado: { base: nube.origenes.hospedado, clave: SUPABASE_PUBLICABLE, techoMs: 15_000 },
  };
  const acceso: AjustesPeticion["acceso"] = (f) => acceder(entorno, f);
  api = { base: nube.origenes.api, techoMs: 15_000, acceso };
  const bandeja = { base: nube.origenes.bandeja, techoMs: 15_000, acceso };
  const s = await nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", { sub: "u-1" });
  await base.execute("DELETE FROM dulvo_agentes");
  await base.execute(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, 'c', 'u')",
    [s.access_token, s.refresh_token, new Date(Date.now() + 3_600_000).toISOString()],
  );
  await base.execute(
    "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 'c', 'u')",
  );
  almacen = almacenNuevo();
  probar = {
    probar: vi.fn(() => Promise.resolve({ texto: "Nuevo menú de otoño" })),
    cancelar: vi.fn(() => Promise.resolve(true)),
  };
  puerto = crearPuertoTikTok({
    base: () => Promise.resolve(base),
    bandeja,
    social: (inst) => listaSocial({ ajustes: api, bandeja }, inst),
    probar: probar as unknown as ServicioProbar,
    almacen,
  });
});

async function provisionado(cuentas: readonly CuentaTikTok[]) {
  await nube.control("POST", "/social/tiktok", { accounts: cuentas });
  const p = await provisionar(api, almacen);
  if (!p.ok) throw new Error(p.motivo);
  return p;
}

const filaLocal = async () =>
  (await base.select("SELECT enabled, account_ids, mode, require_approval FROM dulvo_agente_tiktok"))[0];
const alCanal = async () => (await nube.registro()).filter((p) => p.ruta.startsWith("/agents/"));

const encendido: ConfigCanalTikTok = { enabled: true, account_ids: ["t-1"], mode: "comments", require_approval: true };

describe("checking settings against the accounts", () => {
  it.each<[string, unknown, readonly CuentaTikTok[], string | null]>([
    ["a text flag", { ...encendido, enabled: "yes" }, [cuenta("t-1")], "invalid_config"],
    ["an unknown mode", { ...encendido, mode: "all" }, [cuenta("t-1")], "invalid_config"],
    ["a repeated chosen id", { ...encendido, account_ids: ["t-1", "t-1"] }, [cuenta("t-1")], "invalid_config"],
    ["disabled settings with no accounts", { ...encendido, enabled: false, account_ids: [] }, [], null],
    ["enabled settings without accounts", { ...encendido, account_ids: [] }, [cuenta("t-1")], "choose_account"],
    ["a repeated account in the list", encendido, [cuenta("t-1"), cuenta("t-1")], "check_accounts"],
    ["an account that is not listed", encendido, [cuenta("t-2")], "check_accounts"],
    [
      "a developers account for comments",
      { ...encendido, account_ids: ["t-dev"] },
      [desarrolladores],
      "check_accounts",
    ],
    [
      "a developers account for posts",
      { ...encendido, account_ids: ["t-dev"], mode: "posts" },
      [desarrolladores],
      null,
    ],
    ["an expired account", encendido, [cuenta("t-1", { state: "expired" })], "check_accounts"],
    ["an expiring account", encendido, [cuenta("t-1", { state: "expiring" })], null],
    [
      "comments without the write permission",
      encendido,
      [cuenta("t-1", { capabilities: { comments: { available: true, read: true }, posts: { available: true } } })],
      "check_accounts",
    ],
    [
      "both modes without posts",
      { ...encendido, mode: "both" },
      [cuenta("t-1", { capabilities: { comments: cuenta("x").capabilities.comments, posts: { available: false } } })],
      "check_accounts",
    ],
  ])("%s", (_, config, cuentas, motivo) => {
    expect(comprobarConfig(config, cuentas)).toBe(motivo);
  });
});

describe("reading the channel", () => {
  it("gives the default and no cloud answer without a provision, and fails for an unknown agent", async () => {
    expect(await puerto.leer("a1")).toEqual({
      config: { enabled: false, account_ids: [], mode: "comments", require_approval: true },
      accounts: [],
      estado: null,
      institutionId: null,
      permisosComprobados: false,
    });
    await expect(puerto.leer("otro")).rejects.toThrow("agente_no_disponible");
    expect(await nube.registro()).toEqual([]);
  });

  it("reads the accounts and the network's availability for the provisioned institution", async () => {
    const p = await provisionado([cuenta("t-1")]);
    expect(await puerto.leer("a1")).toMatchObject({
      accounts: [{ id: "t-1" }],
      estado: { disponibilidad: "approved" },
      institutionId: p.institutionId,
      permisosComprobados: true,
    });
  });

  it("marks the permissions unverified when the channel cannot be read", async () => {
    const p = await provisionado([cuenta("t-1")]);
    await nube.ruta("bandeja", "GET", `/agents/${p.configurationId}/tiktok-channel/`, { estado: 500 });
    expect(await puerto.leer("a1")).toMatchObject({ accounts: [], permisosComprobados: false });
  });

  it.each([
    ["a repeated account", '["t-1","t-1"]'],
    ["a number for an account", "[1]"],
    ["a blank account", '[" "]'],
  ])("refuses a local row with %s", async (_, cuentas) => {
    await base.execute(
      "INSERT INTO dulvo_agente_tiktok (agente_id, enabled, account_ids, updated_at) VALUES ('a1', 0, ?, 'u')",
      [cuentas],
    );
    await expect(puerto.leer("a1")).rejects.toThrow("No se pudo leer la configuración local de TikTok.");
  });
});

describe("saving the channel", () => {
  it("turns the channel off locally without a provision", async () => {
    await base.execute(
      "INSERT INTO dulvo_agente_tiktok (agente_id, enabled, account_ids, mode, updated_at) VALUES ('a1', 1, '[\"t-1\"]', 'posts', 'u')",
    );
    await puerto.guardar("a1", { ...encendido, enabled: false });
    expect(await filaLocal()).toEqual({ enabled: 0, account_ids: '["t-1"]', mode: "comments", require_approval: 1 });
    expect(await nube.registro()).toEqual([]);
  });

  it.each<[string, ConfigCanalTikTok, string]>([
    [
      "21 accounts",
      { ...encendido, account_ids: Array.from({ length: 21 }, (_, i) => `t-${i}`) },
      "Revisá la configuración de TikTok antes de guardar.",
    ],
    ["a blank account id", { ...encendido, account_ids: [" "] }, "Revisá la configuración de TikTok antes de guardar."],
  ])("refuses %s before any read", async (_, config, texto) => {
    await provisionado([cuenta("t-1")]);
    const antes = (await nube.registro()).length;
    await expect(puerto.guardar("a1", config)).rejects.toThrow(texto);
    expect((await nube.registro()).length).toBe(antes);
    expect(await filaLocal()).toBeUndefined();
  });

  it("refuses turning on without a provision and for a deleted agent", async () => {
    await expect(puerto.guardar("a1", encendido)).rejects.toThrow(
      "Verificá la cuenta de Dulvo antes de activar TikTok.",
    );
    await base.execute("UPDATE dulvo_agentes SET deleted_at = 'd'");
    await expect(puerto.guardar("a1", encendido)).rejects.toThrow("El agente ya no está disponible.");
    expect(await filaLocal()).toBeUndefined();
  });

  it("saves a business account for comments in the cloud, then locally", async () => {
    const p = await provisionado([cuenta("t-1"), desarrolladores]);
    await puerto.guardar("a1", encendido);
    const pedidos = await alCanal();
    expect(pedidos.map((x) => x.metodo)).toEqual(["GET", "PUT"]);
    expect(JSON.parse(pedidos[1]!.cuerpo)).toEqual(encendido);
    expect(pedidos[1]!.cabeceras["x-tirsa-institution-id"]).toBe(p.institutionId);
    expect(await filaLocal()).toEqual({ enabled: 1, account_ids: '["t-1"]', mode: "comments", require_approval: 1 });
    expect(await puerto.leer("a1")).toMatchObject({ config: encendido, permisosComprobados: true });
  });

  it("refuses a developers account for comments without saving anything", async () => {
    await provisionado([cuenta("t-1"), desarrolladores]);
    await expect(puerto.guardar("a1", { ...encendido, account_ids: ["t-dev"] })).rejects.toThrow(
      "Revisá las cuentas y los permisos de TikTok antes de guardar.",
    );
    expect((await alCanal()).map((x) => x.metodo)).toEqual(["GET"]);
    expect(await filaLocal()).toBeUndefined();
  });

  it("keeps the local row when the cloud refuses or mangles the save", async () => {
    const p = await provisionado([cuenta("t-1")]);
    const ruta = `/agents/${p.configurationId}/tiktok-channel/`;
    await nube.ruta("bandeja", "PUT", ruta, { estado: 500 });
    await expect(puerto.guardar("a1", encendido)).rejects.toThrow(
      "No se pudo registrar el canal de TikTok. Volvé a intentar.",
    );
    await nube.ruta("bandeja", "PUT", ruta, { cuerpo: { config: { ...encendido, mode: "both" }, accounts: [] } });
    await expect(puerto.guardar("a1", encendido)).rejects.toThrow("No se pudo registrar el canal de TikTok.");
    expect(await filaLocal()).toBeUndefined();
  });

  it.each([
    ["before the cloud save", 2, ["GET"]],
    ["after the cloud save", 3, ["GET", "PUT"]],
  ])("stops when the account changes %s", async (_, lectura, metodos) => {
    await provisionado([cuenta("t-1")]);
    const original = almacen.getItem;
    let lecturas = 0;
    almacen.getItem = (k) => {
      if (k === CLAVE_PROVISION && ++lecturas === lectura) {
        return JSON.stringify({ institutionId: "otra", configurationId: "cfg-otra" });
      }
      return original(k);
    };
    await expect(puerto.guardar("a1", encendido)).rejects.toThrow(TEXTO_CUENTA_CAMBIO);
    expect((await alCanal()).map((x) => x.metodo)).toEqual(metodos);
    expect(await filaLocal()).toBeUndefined();
  });
});

describe("drafting a post", () => {
  it("asks the test bench with the fixed request when the channel can post", async () => {
    await provisionado([cuenta("t-1")]);
    await puerto.guardar("a1", { ...encendido, mode: "posts" });
    expect(await puerto.preparar("a1", "otoño", "s-1")).toBe("Nuevo menú de otoño");
    expect(probar.probar).toHaveBeenCalledWith({
      agenteId: "a1",
      mensaje: `${PEDIDO_BORRADOR}otoño`,
      historial: [],
      canal: null,
      solicitudId: "s-1",
    });
    expect(await puerto.cancelar("s-1")).toBe(true);
    expect(probar.cancelar).toHaveBeenCalledWith("s-1");
  });

  it.each([
    ["in comments mode", { ...encendido }],
    ["while disabled", { ...encendido, enabled: false, mode: "posts" as const }],
  ])("refuses %s without asking the agent", async (_, config) => {
    await provisionado([cuenta("t-1")]);
    await puerto.guardar("a1", config);
    await expect(puerto.preparar("a1", "otoño", "s-1")).rejects.toThrow("tiktok_no_disponible");
    expect(probar.probar).not.toHaveBeenCalled();
  });
});
