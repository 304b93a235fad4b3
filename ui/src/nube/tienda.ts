// The store connection and the store's sales as the agent's settings read them from the maker's cloud. A sales
// summary is shown only under the account it was read for: the account is read again around every step of the
// request, so that a summary that arrives after the owner switched accounts is never attributed to the new one.

import type { ConexionTienda } from "../datos/habilidades";
import type { ClaseFallo, Fallo } from "./cuenta";
import { peticionNube, type Acceso, type AjustesPeticion } from "./sesion";

export interface ResumenVentas {
  readonly count: number;
  readonly totals: readonly { readonly currency: string; readonly amount: string }[];
  readonly pending_payment: number;
  readonly not_counted: number;
}

/** The summary as the cloud sends it, once it passed the check. */
export interface ResumenVentasNube {
  readonly origin: "dulvo";
  readonly conversation_ref: string | null;
  readonly sales: { readonly count: number; readonly totals: ResumenVentas["totals"] };
  readonly pending_payment: number;
  readonly not_counted: number;
}

export type Ventas = { readonly ok: true; readonly resumen: ResumenVentasNube } | Fallo;
export type VentasDeCuenta = Ventas & { readonly cuentaRef: string | null };

/** The two account fields the store and sales reads depend on. */
export interface CuentaTienda {
  readonly verificadoEn: string | null;
  readonly remotoId: string | null;
}

export type LeerCuentaTienda = () => Promise<CuentaTienda | null>;

const RUTA_TIENDA = "/dulvo/v1/store";
const RUTA_VENTAS = "/dulvo/v1/store/sales";
const TECHO_VENTAS_MS = 45_000;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const CAMBIO_DE_CUENTA = "TL_VENTAS_CUENTA_CAMBIO";

const lleno = (v: string | null | undefined): v is string => typeof v === "string" && v.trim() !== "";

export async function conexionTienda(leerCuenta: LeerCuentaTienda, ajustes: AjustesPeticion): Promise<ConexionTienda> {
  const inesperado: ConexionTienda = { ok: false, clase: "inesperado", motivo: "" };
  try {
    const cuenta = await leerCuenta();
    // An unverified account has no store to ask about; asking would only spend a refusal.
    if (!cuenta || !lleno(cuenta.verificadoEn) || !lleno(cuenta.remotoId)) return { ok: true, conectado: false };
    const r = await peticionNube(ajustes, "GET", RUTA_TIENDA);
    if ("ok" in r) return r;
    const c = r.respuesta.cuerpo as Record<string, unknown> | null;
    if (typeof c !== "object" || c === null || Array.isArray(c)) return inesperado;
    if (c["connected"] === false && (c["reason"] === "sin_tienda" || c["reason"] === "sin_cuenta_tirsa")) {
      return { ok: true, conectado: false };
    }
    if (c["connected"] === true && typeof c["provider"] === "string" && c["provider"].trim() !== "") {
      return { ok: true, conectado: true, proveedor: c["provider"] };
    }
    return inesperado;
  } catch {
    return inesperado;
  }
}

const esEntero = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
const esObjeto = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const clavesExactas = (o: Record<string, unknown>, claves: readonly string[]) =>
  Object.keys(o).length === claves.length && claves.every((c) => Object.hasOwn(o, c));

/** The summary when it passes the exact-keys check for the requested conversation (null: the whole store). */
export function validarResumenVentas(v: unknown, referencia: string | null): ResumenVentas | null {
  if (!esObjeto(v) || !clavesExactas(v, ["origin", "conversation_ref", "sales", "pending_payment", "not_counted"])) {
    return null;
  }
  const { origin, conversation_ref, sales, pending_payment, not_counted } = v;
  if (origin !== "dulvo" || conversation_ref !== referencia || !esEntero(pending_payment) || !esEntero(not_counted)) {
    return null;
  }
  if (!esObjeto(sales) || !clavesExactas(sales, ["count", "totals"])) return null;
  const { count, totals } = sales;
  if (!esEntero(count) || !Array.isArray(totals) || !Number.isSafeInteger(count + pending_payment + not_counted)) {
    return null;
  }
  if ((totals.length === 0) !== (count === 0) || totals.length > count) return null;
  let anterior = "";
  for (const t of totals as unknown[]) {
    if (!esObjeto(t) || !clavesExactas(t, ["currency", "amount"])) return null;
    const { currency, amount } = t;
    if (typeof currency !== "string" || !/^[A-Z]{3}$/.test(currency) || currency <= anterior) return null;
    if (typeof amount !== "string" || !/^(?:0|[1-9][0-9]*)\.[0-9]{2}$/.test(amount)) return null;
    anterior = currency;
  }
  return { count, totals: totals as ResumenVentas["totals"], pending_payment, not_counted };
}

const MOTIVOS_VENTAS: Partial<Record<ClaseFallo, string>> = {
  sin_sesion: "No pude comprobar la cuenta de Tirsa. Verificá la cuenta y volvé a intentar.",
  sin_red: "No pude consultar las ventas. Revisá tu conexión y volvé a intentar.",
  rechazado: "No pude consultar las ventas de la cuenta activa. Revisá la cuenta y volvé a intentar.",
  servidor: "No pude comprobar todas las ventas. Volvé a intentar en un momento.",
  inesperado: "No pude leer el resultado de ventas. Volvé a intentar en un momento.",
};

const falloVentas = (clase: ClaseFallo): Fallo => {
  const motivo = MOTIVOS_VENTAS[clase];
  return motivo === undefined ? falloVentas("inesperado") : { ok: false, clase, motivo };
};

/** The store's sales, for one conversation (a UUID) or, with null, for the whole store. Never throws. */
export async function leerVentas(ajustes: AjustesPeticion, referencia: string | null): Promise<Ventas> {
  try {
    if (referencia !== null && !UUID.test(referencia)) return falloVentas("rechazado");
    const ref = referencia?.toLowerCase() ?? null;
    const ruta = ref === null ? RUTA_VENTAS : `${RUTA_VENTAS}?conversation_ref=${encodeURIComponent(ref)}`;
    const r = await peticionNube({ ...ajustes, techoMs: TECHO_VENTAS_MS }, "GET", ruta, undefined, [403]);
    if ("ok" in r) return falloVentas(r.clase);
    if (r.respuesta.estado === 403) return falloVentas("rechazado");
    const cuerpo = r.respuesta.cuerpo;
    return validarResumenVentas(cuerpo, ref)
      ? { ok: true, resumen: cuerpo as ResumenVentasNube }
      : falloVentas("inesperado");
  } catch {
    return falloVentas("inesperado");
  }
}

async function referenciaDeCuenta(leerCuenta: LeerCuentaTienda): Promise<string | null> {
  const c = await leerCuenta();
  return c && lleno(c.remotoId) && lleno(c.verificadoEn) ? JSON.stringify([c.remotoId, c.verificadoEn]) : null;
}

/** The store's sales, carrying the account they belong to; a switch of account during the read yields no summary. */
export async function ventasDeCuenta(
  leerCuenta: LeerCuentaTienda,
  ajustes: AjustesPeticion,
  referencia: string | null = null,
): Promise<VentasDeCuenta> {
  const sinCuenta: VentasDeCuenta = { ...falloVentas("sin_sesion"), cuentaRef: null };
  let cuentaRef: string | null;
  try {
    cuentaRef = await referenciaDeCuenta(leerCuenta);
  } catch {
    return sinCuenta;
  }
  if (cuentaRef === null) return sinCuenta;
  let cambio = false;
  let refusado = false;
  const vigilar = async () => {
    let actual: string | null;
    try {
      actual = await referenciaDeCuenta(leerCuenta);
    } catch {
      actual = null;
    }
    if (actual !== cuentaRef) {
      cambio = true;
      throw new Error(CAMBIO_DE_CUENTA);
    }
  };
  const { acceso, leerToken } = ajustes;
  const vigilado: AjustesPeticion = {
    ...ajustes,
    acceso: acceso
      ? async (forzar: boolean): Promise<Acceso> => {
          // A forced access follows a 401: the answer that matters for this account was a refusal.
          if (forzar) refusado = true;
          await vigilar();
          const a = await acceso(forzar);
          await vigilar();
          return a;
        }
      : undefined,
    leerToken: leerToken
      ? async () => {
          await vigilar();
          const t = await leerToken();
          await vigilar();
          return t;
        }
      : undefined,
  };
  const r = await leerVentas(vigilado, referencia);
  try {
    await vigilar();
  } catch {
    // Recorded in `cambio`.
  }
  if (cambio) return sinCuenta;
  if (r.ok) return { ...r, cuentaRef };
  if (r.clase === "sin_sesion" || r.clase === "rechazado" || refusado) return { ...r, cuentaRef: null };
  return { ...r, cuentaRef };
}
