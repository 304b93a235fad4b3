// What the maker's cloud offers of LinkedIn and TikTok, the accounts linked and the pending choices, read leniently
// from the cloud API's listing (unknown values take their safest reading) and shared with the cloud inbox's
// read-only listing, which is checked strictly before it comes here.

import type { Fallo } from "./cuenta";

export type RedSocial = "linkedin" | "tiktok";
export const REDES_SOCIALES: readonly RedSocial[] = ["linkedin", "tiktok"];
export const NOMBRE_RED: Readonly<Record<RedSocial, string>> = { linkedin: "LinkedIn", tiktok: "TikTok" };

export interface OfertaRed {
  readonly disponibilidad: "approved" | "review" | "preparing";
  readonly puedeConectar: boolean;
  readonly modoPrueba: boolean;
  readonly revisionDesde: string | null;
}

export type EstadoCuentaSocial = "connected" | "expiring" | "expired" | "renewing" | "reconnect";

export interface CuentaSocial {
  readonly id: string;
  readonly red: RedSocial;
  readonly nombre: string;
  readonly usuario: string | null;
  readonly estado: EstadoCuentaSocial;
  readonly seRenueva: boolean;
  readonly permisoVenceEn: string | null;
}

export interface OpcionEleccion {
  readonly id: string;
  readonly nombre: string;
  readonly usuario: string | null;
}

export interface EleccionPendiente {
  readonly id: string;
  readonly red: RedSocial;
  readonly venceEn: string | null;
  readonly opciones: readonly OpcionEleccion[];
}

export interface ListadoSocial {
  readonly redes: Partial<Record<RedSocial, OfertaRed>>;
  readonly cuentas: readonly CuentaSocial[];
  readonly elecciones: readonly EleccionPendiente[];
  readonly soloLectura?: true;
}

/** The failures of the social calls: the cloud's, plus no offer at all and an expired choice. */
export type FalloSocial =
  Fallo | { readonly ok: false; readonly clase: "sin_oferta" | "vencida"; readonly motivo: string };

export const SIN_OFERTA: FalloSocial = {
  ok: false,
  clase: "sin_oferta",
  motivo: "La nube de Tirsa no ofrece conexiones sociales para esta cuenta.",
};

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const lleno = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
const esRed = (v: unknown): v is RedSocial => v === "linkedin" || v === "tiktok";
const ESTADOS: readonly string[] = ["connected", "expiring", "expired", "renewing", "reconnect"];

function ofertaDe(v: Registro): OfertaRed {
  const d = v.availability;
  return {
    disponibilidad: d === "approved" || d === "review" ? d : "preparing",
    puedeConectar: v.can_connect === true,
    modoPrueba: v.test_mode === true,
    revisionDesde: lleno(v.review_since) ? v.review_since : null,
  };
}

function cuentaDe(v: unknown): CuentaSocial | null {
  if (!esObjeto(v) || !esRed(v.platform) || !lleno(v.id)) return null;
  return {
    id: v.id,
    red: v.platform,
    nombre: lleno(v.display_name) ? v.display_name : lleno(v.handle) ? v.handle : NOMBRE_RED[v.platform],
    usuario: lleno(v.handle) ? v.handle : null,
    estado: typeof v.state === "string" && ESTADOS.includes(v.state) ? (v.state as EstadoCuentaSocial) : "reconnect",
    seRenueva: v.renews === true,
    permisoVenceEn: typeof v.authorization_expires_at === "string" ? v.authorization_expires_at : null,
  };
}

function eleccionDe(v: unknown): EleccionPendiente | null {
  if (!esObjeto(v) || !lleno(v.id) || !esRed(v.platform) || !Array.isArray(v.accounts)) return null;
  const opciones = v.accounts.flatMap((a): OpcionEleccion[] =>
    esObjeto(a) && lleno(a.external_id)
      ? [
          {
            id: a.external_id,
            nombre: lleno(a.display_name) ? a.display_name : a.external_id,
            usuario: lleno(a.handle) ? a.handle : null,
          },
        ]
      : [],
  );
  if (opciones.length === 0) return null;
  return { id: v.id, red: v.platform, venceEn: typeof v.expires_at === "string" ? v.expires_at : null, opciones };
}

/** The listing of an answer, or null when the answer is not an object. */
export function leerListado(c: unknown): ListadoSocial | null {
  if (!esObjeto(c)) return null;
  const redes: Partial<Record<RedSocial, OfertaRed>> = {};
  if (esObjeto(c.networks)) {
    for (const r of REDES_SOCIALES) {
      const o = c.networks[r];
      if (esObjeto(o)) redes[r] = ofertaDe(o);
    }
  }
  const lista = (v: unknown): readonly unknown[] => (Array.isArray(v) ? v : []);
  return {
    redes,
    cuentas: lista(c.accounts).flatMap((a) => cuentaDe(a) ?? []),
    elecciones: lista(c.choices).flatMap((e) => eleccionDe(e) ?? []),
  };
}
