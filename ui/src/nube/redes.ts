// LinkedIn company pages and TikTok business accounts linked to the maker's cloud: the offer per network, the
// accounts and the pending choices, starting an authorisation in the system browser and polling its outcome,
// keeping the chosen pages and unlinking an account. The cloud keeps the network tokens. No call throws.

import type { Fallo } from "./cuenta";
import { provisionar, provisionLocal, type Almacen, type Provision } from "./provision";
import { direccionAutorizada, esIdIntento } from "./redesAutorizacion";
import { leerListado, SIN_OFERTA, type FalloSocial, type ListadoSocial, type RedSocial } from "./redesListado";
import { MOTIVO_INESPERADO, peticionNube, type AjustesPeticion } from "./sesion";
import { listadoSoloLectura } from "./tiktokCanal";

export type Desenlace =
  | "pending"
  | "connected"
  | "choose"
  | "partial"
  | "nothing"
  | "denied"
  | "not_enabled"
  | "taken"
  | "no_accounts"
  | "error"
  | "expired";

const DESENLACES: readonly string[] = [
  "pending",
  "connected",
  "choose",
  "partial",
  "nothing",
  "denied",
  "not_enabled",
  "taken",
  "no_accounts",
  "error",
  "expired",
];

export type ListaSocial = ({ readonly ok: true } & ListadoSocial) | FalloSocial;
export type InicioSocial = { readonly ok: true; readonly url: string; readonly idIntento?: string } | Fallo;
export type DesenlaceSocial = { readonly ok: true; readonly desenlace: Desenlace } | Fallo;
export type EleccionHecha =
  | {
      readonly ok: true;
      readonly conectadas: readonly string[];
      readonly ocupadas: readonly string[];
      readonly fallidas: readonly string[];
    }
  | FalloSocial;

export interface PuertoSocial {
  lista(): Promise<ListaSocial>;
  provisionar(): Promise<({ readonly ok: true } & Provision) | Fallo>;
  iniciar(red: RedSocial, idioma: string, tema: "light" | "dark"): Promise<InicioSocial>;
  desenlace(idIntento: string): Promise<DesenlaceSocial>;
  elegir(idEleccion: string, elegidas: readonly string[]): Promise<EleccionHecha>;
  desvincular(idCuenta: string): Promise<{ readonly ok: true } | Fallo>;
  abrirEnNavegador(direccion: string): Promise<void>;
}

/** The cloud API's request settings (`ajustes`) and the cloud inbox's (`bandeja`, whose base is the inbox's URL). */
export interface DestinoSocial {
  readonly ajustes: AjustesPeticion;
  readonly bandeja: AjustesPeticion;
}

export const TECHO_DESENLACE_MS = 4_000;
const INESPERADO: Fallo = { ok: false, clase: "inesperado", motivo: MOTIVO_INESPERADO };
const ILEGIBLE: Fallo = {
  ok: false,
  clase: "inesperado",
  motivo: "La nube de Tirsa contestó algo que no supe leer, así que no lo doy por hecho.",
};
const VENCIDA: FalloSocial = {
  ok: false,
  clase: "vencida",
  motivo: "La elección venció: volvé a conectar la cuenta para elegir de nuevo.",
};

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const textos = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** The offer and accounts; when the cloud API has no social connections, the inbox's read-only listing. */
export async function listaSocial(destino: DestinoSocial, institucion: string | null): Promise<ListaSocial> {
  const p = await peticionNube(destino.ajustes, "GET", "/dulvo/v1/social/connections", undefined, [404]);
  if ("ok" in p) return p;
  if (p.respuesta.estado === 404) {
    return institucion === null ? SIN_OFERTA : listadoSoloLectura(destino.bandeja, institucion);
  }
  const l = leerListado(p.respuesta.cuerpo);
  return l ? { ok: true, ...l } : ILEGIBLE;
}

export async function iniciarSocial(
  destino: DestinoSocial,
  red: RedSocial,
  idioma: string,
  tema: "light" | "dark",
): Promise<InicioSocial> {
  const p = await peticionNube(destino.ajustes, "POST", "/dulvo/v1/social/oauth/start", {
    network: red,
    lang: idioma,
    theme: tema,
  });
  if ("ok" in p) return p;
  const c = p.respuesta.cuerpo;
  if (!esObjeto(c) || (c.network !== undefined && c.network !== red)) return INESPERADO;
  const url = direccionAutorizada(c.authorization_url, {
    bandeja: destino.bandeja.base,
    rutasConTicket: [`/dulvo/${red}/oauth/begin/`],
    prohibidos: ["access_token", "refresh_token", "bearer", "client_secret"],
  });
  if (!url) return INESPERADO;
  return esIdIntento(c.attempt_id) ? { ok: true, url, idIntento: c.attempt_id } : { ok: true, url };
}

export async function desenlaceSocial(ajustes: AjustesPeticion, idIntento: string): Promise<DesenlaceSocial> {
  if (!esIdIntento(idIntento)) return INESPERADO;
  const corto = { ...ajustes, techoMs: Math.min(ajustes.techoMs, TECHO_DESENLACE_MS) };
  const p = await peticionNube(corto, "GET", `/dulvo/v1/social/oauth/status?attempt_id=${idIntento}`);
  if ("ok" in p) return p;
  const c = p.respuesta.cuerpo;
  if (!esObjeto(c)) return INESPERADO;
  if (c.status === "error" && c.reason === "not_enabled") return { ok: true, desenlace: "not_enabled" };
  return typeof c.status === "string" && DESENLACES.includes(c.status)
    ? { ok: true, desenlace: c.status as Desenlace }
    : INESPERADO;
}

export async function elegirSocial(
  ajustes: AjustesPeticion,
  idEleccion: string,
  elegidas: readonly string[],
): Promise<EleccionHecha> {
  const ruta = `/dulvo/v1/social/connections/choices/${encodeURIComponent(idEleccion)}`;
  const p = await peticionNube(ajustes, "POST", ruta, { external_ids: [...elegidas] }, [410]);
  if ("ok" in p) return p;
  if (p.respuesta.estado === 410) return VENCIDA;
  const c = p.respuesta.cuerpo;
  if (!esObjeto(c)) return INESPERADO;
  return { ok: true, conectadas: textos(c.connected), ocupadas: textos(c.taken), fallidas: textos(c.failed) };
}

export async function desvincularSocial(ajustes: AjustesPeticion, idCuenta: string): Promise<{ ok: true } | Fallo> {
  const p = await peticionNube(ajustes, "DELETE", `/dulvo/v1/social/connections/${encodeURIComponent(idCuenta)}`);
  return "ok" in p ? p : { ok: true };
}

export interface DependenciasSocial extends DestinoSocial {
  readonly almacen?: Almacen | null;
  /** The shell's URL opener. */
  readonly abrir: (direccion: string) => Promise<void>;
}

export function crearPuertoSocial(d: DependenciasSocial): PuertoSocial {
  return {
    lista: () => listaSocial(d, provisionLocal(d.almacen)?.institutionId ?? null),
    provisionar: () => provisionar(d.ajustes, d.almacen),
    iniciar: (red, idioma, tema) => iniciarSocial(d, red, idioma, tema),
    desenlace: (id) => desenlaceSocial(d.ajustes, id),
    elegir: (id, elegidas) => elegirSocial(d.ajustes, id, elegidas),
    desvincular: (id) => desvincularSocial(d.ajustes, id),
    abrirEnNavegador: (direccion) => d.abrir(direccion),
  };
}
