// What the "LinkedIn y TikTok" section makes of the cloud's answers: the offer notice of a network, each round of a
// wait, the outcome notices, the result of a choice, an account's hint and the permission dates.

import type { Desenlace, DesenlaceSocial, EleccionHecha, ListaSocial } from "../../nube/redes";
import {
  NOMBRE_RED,
  type CuentaSocial,
  type ListadoSocial,
  type OfertaRed,
  type RedSocial,
} from "../../nube/redesListado";

export const PERIODO_REDES_MS = 3_000;
export const VUELTAS_DEMORADO = 100;

export type Tono = "exito" | "info" | "aviso";
export interface Aviso {
  readonly clave: string;
  readonly valores?: Readonly<Record<string, string>>;
  readonly tono: Tono;
}

export type Lectura =
  | { readonly tipo: "leyendo" }
  | ({ readonly tipo: "lista" } & ListadoSocial)
  | { readonly tipo: "sin_oferta" }
  | { readonly tipo: "sin_sesion" }
  | { readonly tipo: "fallo" };

export type Espera =
  | { readonly tipo: "quieta" }
  | { readonly tipo: "iniciando"; readonly red: RedSocial }
  | {
      readonly tipo: "esperando";
      readonly red: RedSocial;
      readonly antes: readonly string[];
      readonly vueltas: number;
      readonly demorado: boolean;
      readonly idIntento?: string;
    };
export type Esperando = Extract<Espera, { tipo: "esperando" }>;

const P = "activacion.redes.";

export function lecturaDe(r: ListaSocial): Lectura {
  if (r.ok) return { tipo: "lista", ...r };
  if (r.clase === "sin_oferta") return { tipo: "sin_oferta" };
  return r.clase === "sin_sesion" ? { tipo: "sin_sesion" } : { tipo: "fallo" };
}

/** The notice of a network's offer: none when it can connect. A network without an offer is coming soon. */
export function avisoOferta(o: OfertaRed | undefined): "revision" | "proximamente" | null {
  if (o?.puedeConectar) return null;
  return o?.disponibilidad === "review" ? "revision" : "proximamente";
}

export const enModoPrueba = (o: OfertaRed | undefined) => o?.puedeConectar === true && o.modoPrueba;

export const conectadasDe = (cuentas: readonly CuentaSocial[], red: RedSocial) =>
  cuentas.filter((c) => c.red === red && c.estado === "connected").map((c) => c.id);

/** The notice of an attempt's outcome, or null for the outcomes that say nothing yet. */
export function avisoDesenlace(d: Desenlace, red: RedSocial): Aviso | null {
  const r = { red: NOMBRE_RED[red] };
  switch (d) {
    case "partial":
      return { clave: `${P}aviso.parcial`, tono: "aviso" };
    case "denied":
      return { clave: `${P}aviso.denegado`, valores: r, tono: "info" };
    case "not_enabled":
      return { clave: `${P}aviso.noHabilitada`, valores: r, tono: "info" };
    case "taken":
      return { clave: `${P}aviso.ocupada`, tono: "aviso" };
    case "no_accounts":
      return { clave: `${P}aviso.sinCuentas.${red}`, tono: "aviso" };
    case "error":
      return { clave: `${P}aviso.fallo`, valores: r, tono: "aviso" };
    case "nothing":
    case "expired":
      return { clave: `${P}aviso.nada`, tono: "info" };
    default:
      return null;
  }
}

export interface Vuelta {
  readonly espera: Espera;
  /** The new reading, when the listing was read. */
  readonly lectura?: Lectura;
  /** The notices that replace the shown ones, when the wait ended. */
  readonly avisos?: readonly Aviso[];
}

/** One round of a wait, from the listing and the outcome read in it (null when there is none). */
export function vuelta(e: Esperando, lista: ListaSocial, desenlace: DesenlaceSocial | null): Vuelta {
  if (!lista.ok) {
    if (lista.clase === "sin_sesion") return { espera: { tipo: "quieta" }, lectura: { tipo: "sin_sesion" } };
    const vueltas = e.vueltas + 1;
    return { espera: { ...e, vueltas, demorado: vueltas >= VUELTAS_DEMORADO } };
  }
  const lectura = lecturaDe(lista);
  const quieta = { tipo: "quieta" } as const;
  const d = desenlace?.ok ? desenlace.desenlace : null;
  if (d === "partial") return { espera: quieta, lectura, avisos: [{ clave: `${P}aviso.parcial`, tono: "aviso" }] };
  const nuevas = lista.cuentas.filter((c) => c.red === e.red && c.estado === "connected" && !e.antes.includes(c.id));
  if (nuevas.length > 0) {
    const nombres = nuevas.map((c) => c.nombre).join(", ");
    return { espera: quieta, lectura, avisos: [{ clave: `${P}aviso.conectada`, valores: { nombres }, tono: "exito" }] };
  }
  if (lista.elecciones.some((x) => x.red === e.red)) return { espera: quieta, lectura, avisos: [] };
  const aviso = d === null ? null : avisoDesenlace(d, e.red);
  if (aviso) return { espera: quieta, lectura, avisos: [aviso] };
  const vueltas = e.vueltas + 1;
  return { espera: { ...e, vueltas, demorado: vueltas >= VUELTAS_DEMORADO }, lectura };
}

/** The notices after a choice was sent; `nombres` names the chosen pages by their external id. */
export function avisosEleccion(
  r: EleccionHecha,
  pedidas: readonly string[],
  nombres: ReadonlyMap<string, string>,
): readonly Aviso[] {
  if (!r.ok) {
    return [{ clave: r.clase === "vencida" ? `${P}elegir.vencida` : `${P}elegir.fallo`, tono: "aviso" }];
  }
  const avisos: Aviso[] = [];
  if (pedidas.length === 0) avisos.push({ clave: `${P}elegir.ninguna`, tono: "info" });
  else if (r.conectadas.length > 0) {
    const lista = r.conectadas.map((id) => nombres.get(id) ?? id).join(", ");
    avisos.push({ clave: `${P}aviso.conectada`, valores: { nombres: lista }, tono: "exito" });
  }
  if (r.ocupadas.length > 0) avisos.push({ clave: `${P}aviso.ocupada`, tono: "aviso" });
  if (r.fallidas.length > 0) avisos.push({ clave: `${P}aviso.parcial`, tono: "aviso" });
  return avisos;
}

/**
 * A permission date as the interface shows it: day, month name and year. A bare year-month-day is read at noon UTC,
 * so it is that same day in every time zone the owner may be in; an unreadable date shows nothing.
 */
export function fechaLegible(texto: string | null, idioma: string): string | null {
  if (texto === null) return null;
  const solo = /^\d{4}-\d{2}-\d{2}$/.test(texto);
  const ms = Date.parse(solo ? `${texto}T12:00:00Z` : texto);
  if (!Number.isFinite(ms) || (!solo && texto.length <= 10)) return null;
  // A bare day is formatted in UTC: noon UTC alone would be the next day east of UTC+12.
  const forma = { day: "numeric", month: "long", year: "numeric", ...(solo ? { timeZone: "UTC" } : {}) } as const;
  try {
    return new Intl.DateTimeFormat(idioma, forma).format(ms);
  } catch {
    return new Intl.DateTimeFormat("es", forma).format(ms);
  }
}

const ESTADO_CUENTA: Readonly<Record<CuentaSocial["estado"], string>> = {
  connected: "conectada",
  expiring: "porVencer",
  expired: "vencio",
  renewing: "renovando",
  reconnect: "reconexion",
};
export const claveEstadoCuenta = (c: CuentaSocial) => `${P}estado.${ESTADO_CUENTA[c.estado]}`;

/** An account's hint under its name, or null. */
export function pistaCuenta(c: CuentaSocial, idioma: string): Aviso | null {
  const fecha = fechaLegible(c.permisoVenceEn, idioma);
  const red = NOMBRE_RED[c.red];
  if (c.estado === "reconnect") return { clave: `${P}pista.reconectar`, valores: { red }, tono: "aviso" };
  if (c.estado === "expired" && fecha) return { clave: `${P}pista.vencio`, valores: { fecha }, tono: "aviso" };
  if (c.estado === "expiring" && fecha) return { clave: `${P}pista.vence`, valores: { fecha }, tono: "aviso" };
  if (c.estado === "renewing") return { clave: `${P}pista.renovando`, tono: "info" };
  if (c.seRenueva) return { clave: `${P}pista.seRenueva`, tono: "info" };
  if (fecha) return { clave: `${P}pista.hasta`, valores: { fecha }, tono: "info" };
  return null;
}
