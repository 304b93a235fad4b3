// The agent's TikTok channel: its settings kept in the store and registered with the maker's cloud inbox (which
// does the TikTok work), the accounts the cloud reports with what each may do, and drafting a post through the
// test bench. Saving checks that the account did not change while the cloud answered, before and after the save.

import { ORIGENES } from "../nube/origenes";
import { provisionLocal, type Almacen, type Provision } from "../nube/provision";
import { listaSocial, type ListaSocial } from "../nube/redes";
import type { OfertaRed } from "../nube/redesListado";
import { ajustesPeticion, type AjustesPeticion } from "../nube/sesion";
import {
  configValida,
  guardarCanalTikTok,
  leerCanalTikTok,
  MAXIMO_CUENTAS_CANAL,
  type CanalTikTok,
  type ConfigCanalTikTok,
  type CuentaTikTok,
  type ModoTikTok,
} from "../nube/tiktokCanal";
import type { BaseDatos } from "./base";
import { servicioProbarDe, type ServicioProbar } from "./probar";
import type { Puertos } from "./puertos";

export type { ConfigCanalTikTok, CuentaTikTok, ModoTikTok };

export const CONFIG_TIKTOK_INICIAL: ConfigCanalTikTok = {
  enabled: false,
  account_ids: [],
  mode: "comments",
  require_approval: true,
};

export const TEXTO_LECTURA_LOCAL = "No se pudo leer la configuración local de TikTok.";
export const TEXTO_REVISAR_CUENTAS = "Revisá las cuentas y los permisos de TikTok antes de guardar.";
export const TEXTO_REVISAR_CONFIG = "Revisá la configuración de TikTok antes de guardar.";
export const TEXTO_AGENTE_NO_DISPONIBLE = "El agente ya no está disponible.";
export const TEXTO_SIN_CUENTA = "Verificá la cuenta de Dulvo antes de activar TikTok.";
export const TEXTO_CUENTA_CAMBIO = "La cuenta cambió. Volvé a abrir TikTok antes de guardar.";
export const TEXTO_NO_REGISTRADO = "No se pudo registrar el canal de TikTok. Volvé a intentar.";
export const PEDIDO_BORRADOR =
  "Draft a TikTok post using this agent's information and rules, in the language of the user's request. Return only the post text. Do not execute actions or publish. Do not invent facts, prices or links. The business owner's request is: ";

export interface LecturaTikTok {
  readonly config: ConfigCanalTikTok;
  readonly accounts: readonly CuentaTikTok[];
  readonly estado: OfertaRed | null;
  readonly institutionId: string | null;
  readonly permisosComprobados: boolean;
}

export interface PuertoTikTok {
  leer(agenteId: string): Promise<LecturaTikTok>;
  /** Throws the text to show when the settings were not saved. */
  guardar(agenteId: string, config: ConfigCanalTikTok): Promise<void>;
  /** The drafted post text. */
  preparar(agenteId: string, pedido: string, solicitudId: string): Promise<string>;
  cancelar(solicitudId: string): Promise<boolean>;
}

export interface DependenciasTikTok {
  readonly base: () => Promise<BaseDatos>;
  /** The cloud inbox's request settings. */
  readonly bandeja: AjustesPeticion;
  /** The social connections (the cloud's list, or the inbox's read-only one) for that institution. */
  readonly social: (institucion: string) => Promise<ListaSocial>;
  readonly probar?: ServicioProbar | null;
  readonly almacen?: Almacen | null;
  readonly ahora?: () => Date;
}

export type MotivoComprobacion = "invalid_config" | "choose_account" | "check_accounts";

/** Whether the account may serve that mode now. */
export function puedeServir(cuenta: CuentaTikTok, modo: ModoTikTok): boolean {
  if (cuenta.state !== "connected" && cuenta.state !== "expiring") return false;
  const { comments, posts } = cuenta.capabilities;
  if (modo !== "posts") {
    if (cuenta.provider !== "business" || !comments.available) return false;
    if (comments.read !== true || comments.write !== true) return false;
  }
  return modo === "comments" || posts.available;
}

/** Null when the settings may be stored against these accounts, else why not. */
export function comprobarConfig(config: unknown, cuentas: readonly CuentaTikTok[]): MotivoComprobacion | null {
  if (!configValida(config)) return "invalid_config";
  if (!config.enabled) return null;
  if (config.account_ids.length === 0) return "choose_account";
  if (new Set(cuentas.map((c) => c.id)).size !== cuentas.length) return "check_accounts";
  const servibles = config.account_ids.every((id) => {
    const c = cuentas.find((x) => x.id === id);
    return c !== undefined && puedeServir(c, config.mode);
  });
  return servibles ? null : "check_accounts";
}

const SELECCION = "SELECT enabled, account_ids, mode, require_approval FROM dulvo_agente_tiktok WHERE agente_id = ?";
const UPSERT =
  "INSERT INTO dulvo_agente_tiktok (agente_id, enabled, account_ids, mode, require_approval, updated_at) " +
  "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (agente_id) DO UPDATE SET enabled = excluded.enabled, " +
  "account_ids = excluded.account_ids, mode = excluded.mode, require_approval = excluded.require_approval, " +
  "updated_at = excluded.updated_at";

function bandera(v: unknown): boolean | null {
  return v === 0 ? false : v === 1 ? true : null;
}

export async function leerConfigLocal(base: BaseDatos, agenteId: string): Promise<ConfigCanalTikTok> {
  const filas = await base.select(SELECCION, [agenteId]);
  const f = filas[0];
  if (!f) return CONFIG_TIKTOK_INICIAL;
  let cuentas: unknown;
  try {
    cuentas = typeof f.account_ids === "string" ? JSON.parse(f.account_ids) : null;
  } catch {
    cuentas = null;
  }
  const config = {
    enabled: bandera(f.enabled),
    account_ids: cuentas,
    mode: f.mode,
    require_approval: bandera(f.require_approval),
  };
  if (!configValida(config)) throw new Error(TEXTO_LECTURA_LOCAL);
  return config;
}

export async function guardarConfigLocal(
  base: BaseDatos,
  agenteId: string,
  config: ConfigCanalTikTok,
  cuentas: readonly CuentaTikTok[],
  ahora: Date,
): Promise<void> {
  if (comprobarConfig(config, cuentas) !== null) throw new Error(TEXTO_REVISAR_CUENTAS);
  await base.execute(UPSERT, [
    agenteId,
    config.enabled ? 1 : 0,
    JSON.stringify(config.account_ids),
    config.mode,
    config.require_approval ? 1 : 0,
    ahora.toISOString(),
  ]);
}

const copia = (c: ConfigCanalTikTok): ConfigCanalTikTok => ({
  enabled: c.enabled,
  account_ids: [...c.account_ids],
  mode: c.mode,
  require_approval: c.require_approval,
});

const mismaCuenta = (a: Provision, b: Provision | null) =>
  b !== null && a.institutionId === b.institutionId && a.configurationId === b.configurationId;

export function crearPuertoTikTok(d: DependenciasTikTok): PuertoTikTok {
  const ahora = d.ahora ?? (() => new Date());
  const provision = () => provisionLocal(d.almacen);

  const vivo = async (base: BaseDatos, agenteId: string) =>
    (await base.select("SELECT id FROM dulvo_agentes WHERE id = ? AND deleted_at IS NULL", [agenteId])).length === 1;

  async function leer(agenteId: string): Promise<LecturaTikTok> {
    const base = await d.base();
    const existe = await base.select("SELECT id FROM dulvo_agentes WHERE id = ?", [agenteId]);
    if (existe.length !== 1) throw new Error("agente_no_disponible");
    const config = await leerConfigLocal(base, agenteId);
    const p = provision();
    if (!p) return { config, accounts: [], estado: null, institutionId: null, permisosComprobados: false };
    const [social, canal] = await Promise.all([
      d.social(p.institutionId).catch(() => null),
      leerCanalTikTok(d.bandeja, p.configurationId, p.institutionId),
    ]);
    return {
      config,
      accounts: canal.ok ? canal.accounts : [],
      estado: social?.ok ? (social.redes.tiktok ?? null) : null,
      institutionId: p.institutionId,
      permisosComprobados: canal.ok,
    };
  }

  async function guardar(agenteId: string, config: ConfigCanalTikTok): Promise<void> {
    if (!configValida(config) || config.account_ids.length > MAXIMO_CUENTAS_CANAL) {
      throw new Error(TEXTO_REVISAR_CONFIG);
    }
    const pedida = copia(config);
    const base = await d.base();
    if (!(await vivo(base, agenteId))) throw new Error(TEXTO_AGENTE_NO_DISPONIBLE);
    if (!pedida.enabled) await guardarConfigLocal(base, agenteId, pedida, [], ahora());
    const p = provision();
    if (!p) {
      if (pedida.enabled) throw new Error(TEXTO_SIN_CUENTA);
      return;
    }
    const leido: CanalTikTok | null = pedida.enabled
      ? await leerCanalTikTok(d.bandeja, p.configurationId, p.institutionId)
      : null;
    const guardia = async () => {
      if (!mismaCuenta(p, provision()) || !(await vivo(base, agenteId))) throw new Error(TEXTO_CUENTA_CAMBIO);
    };
    await guardia();
    if (leido !== null && (!leido.ok || comprobarConfig(pedida, leido.accounts) !== null)) {
      throw new Error(TEXTO_REVISAR_CUENTAS);
    }
    const guardado = await guardarCanalTikTok(d.bandeja, p.configurationId, p.institutionId, pedida);
    if (!guardado.ok) throw new Error(TEXTO_NO_REGISTRADO);
    await guardia();
    if (pedida.enabled) await guardarConfigLocal(base, agenteId, pedida, guardado.accounts, ahora());
  }

  async function preparar(agenteId: string, pedido: string, solicitudId: string): Promise<string> {
    const l = await leer(agenteId);
    const { config } = l;
    const disponible =
      config.enabled &&
      config.mode !== "comments" &&
      l.permisosComprobados &&
      config.account_ids.some((id) => {
        const c = l.accounts.find((x) => x.id === id);
        return c !== undefined && (c.state === "connected" || c.state === "expiring") && c.capabilities.posts.available;
      });
    if (!disponible || !d.probar) throw new Error("tiktok_no_disponible");
    const r = await d.probar.probar({
      agenteId,
      mensaje: PEDIDO_BORRADOR + pedido,
      historial: [],
      canal: null,
      solicitudId,
    });
    return r.texto;
  }

  return {
    leer,
    guardar,
    preparar,
    cancelar: async (solicitudId) => (d.probar ? d.probar.cancelar(solicitudId) : false),
  };
}

const porPagina = new WeakMap<Puertos, PuertoTikTok>();

/** The page's TikTok port: the cloud inbox for the channel, the cloud API for the social connections. */
export function puertoTikTokDe(puertos: Puertos): PuertoTikTok {
  let p = porPagina.get(puertos);
  if (!p) {
    const entorno = { base: puertos.baseMigrada };
    const ajustes = ajustesPeticion(entorno);
    const bandeja = ajustesPeticion(entorno, ORIGENES.bandeja);
    p = crearPuertoTikTok({
      base: puertos.baseMigrada,
      bandeja,
      social: (institucion) => listaSocial({ ajustes, bandeja }, institucion),
      probar: servicioProbarDe(puertos),
    });
    porPagina.set(puertos, p);
  }
  return p;
}
