// What the skills screen decides without drawing anything: when a working copy is dirty, what blocks its save,
// how a draft is merged over a version someone else saved, and which sales summaries and calendars count.

import { esEnlaceDeReserva, type DescripcionCalendario } from "../../../datos/calendario";
import { esEnlaceSeguro } from "../../../datos/enlaceSeguro";
import { validarResumenVentas, type ResumenVentas } from "../../../nube/tienda";
import {
  MAXIMO_INSTRUCCIONES,
  type ClaveHabilidad,
  type ConexionTienda,
  type FalloNube,
  type Habilidad,
} from "../../../datos/habilidades";

type Ajustes = Habilidad["settings"];

/** JSON values compared by content; object members in any order. */
export function mismoJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((x, i) => mismoJson(x, b[i]));
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  const ob = b as Record<string, unknown>;
  return ka.length === kb.length && ka.every((k) => k in ob && mismoJson((a as Record<string, unknown>)[k], ob[k]));
}

export function sucia(copia: Habilidad, guardada: Habilidad): boolean {
  return (
    copia.enabled !== guardada.enabled ||
    copia.instructions !== guardada.instructions ||
    !mismoJson(copia.settings, guardada.settings)
  );
}

/**
 * The draft kept over a stored value that changed under it: each field and each settings member the owner changed
 * since `base` keeps the owner's value, everything else takes the stored one; the revision is the stored one.
 */
export function fusionar(base: Habilidad, copia: Habilidad, guardada: Habilidad): Habilidad {
  const ajustes: Record<string, unknown> = { ...guardada.settings };
  const miembros = new Set([...Object.keys(base.settings), ...Object.keys(copia.settings)]);
  for (const m of miembros) {
    const enBase = Object.hasOwn(base.settings, m);
    const enCopia = Object.hasOwn(copia.settings, m);
    if (enBase === enCopia && mismoJson(base.settings[m], copia.settings[m])) continue;
    if (enCopia) ajustes[m] = copia.settings[m];
    else delete ajustes[m];
  }
  return {
    enabled: copia.enabled !== base.enabled ? copia.enabled : guardada.enabled,
    instructions: copia.instructions !== base.instructions ? copia.instructions : guardada.instructions,
    settings: ajustes,
    revision: guardada.revision,
  };
}

export const MIEMBROS_CALENDARIO = [
  "calendar_user_id",
  "calendar_institution_slug",
  "calendar_user_slug",
  "calendar_booking_link",
  "calendar_name",
] as const;

/** The calendar a booking can be offered with: a linked one whose booking link passes the check. */
export function calendarioUsable(
  r: DescripcionCalendario | FalloNube | null,
): { readonly enlace: string; readonly nombre: string } | null {
  if (r === null || !("conectado" in r) || !r.conectado) return null;
  const { enlace, nombre } = r.calendario;
  return esEnlaceDeReserva(enlace) ? { enlace, nombre } : null;
}

/** Choosing in the calendar list: the old calendar members go first; the usable calendar's link sets them anew. */
export function elegirCalendario(
  ajustes: Ajustes,
  valor: string,
  usable: { enlace: string; nombre: string } | null,
): Ajustes {
  const nuevos: Record<string, unknown> = { ...ajustes };
  for (const m of MIEMBROS_CALENDARIO) delete nuevos[m];
  if (usable !== null && valor === usable.enlace) {
    nuevos["calendar_booking_link"] = usable.enlace;
    nuevos["calendar_name"] = usable.nombre;
  }
  return nuevos;
}

export const textoDe = (v: unknown): string => (typeof v === "string" ? v : "");

export interface Contexto {
  readonly calendario: { readonly enlace: string } | null;
  /** null while the store's state is unknown: still loading, or its check failed. */
  readonly tienda: ConexionTienda | null;
}

export function tiendaConocida(t: ConexionTienda | null): t is ConexionTienda & { ok: true } {
  return t !== null && t.ok;
}

/** The first rule that blocks saving this working copy, as its text key, or null. */
export function bloqueo(clave: ClaveHabilidad, copia: Habilidad, ctx: Contexto): string | null {
  if (copia.instructions.length > MAXIMO_INSTRUCCIONES) return "admin.habilidades.largo";
  if (clave === "agenda") {
    const enlace = copia.settings["calendar_booking_link"];
    // A skill that is off may be saved without a calendar; a chosen link must always be the usable calendar's.
    const elegido = enlace === undefined || enlace === "" ? null : enlace;
    const invalido = elegido !== null && (!esEnlaceDeReserva(elegido) || elegido !== ctx.calendario?.enlace);
    if (invalido || (copia.enabled && (ctx.calendario === null || elegido === null))) {
      return "admin.habilidades.agenda.elegirValido";
    }
  }
  if (clave === "ecommerce") {
    const pago = textoDe(copia.settings["payment_url"]);
    if (!tiendaConocida(ctx.tienda)) {
      if (copia.enabled) return "admin.habilidades.ecommerce.tiendaDesconocida";
      return null;
    }
    if (!ctx.tienda.conectado) {
      if (copia.enabled && pago === "") return "admin.habilidades.ecommerce.enlaceFalta";
      if (pago !== "" && !esEnlaceSeguro(pago)) return "admin.habilidades.ecommerce.enlaceInvalido";
    }
  }
  return null;
}

export type { ResumenVentas };

/** The sales summary when it passes the exact-keys check, else null. */
export function resumenVentas(v: unknown): ResumenVentas | null {
  return validarResumenVentas(v, null);
}

/** "1234.50" in `idioma`: the integer part grouped, the locale's decimal separator, the two decimals as given. */
export function importeLocal(monto: string, idioma: string): string {
  const [entero = "0", decimales = "00"] = monto.split(".");
  const partes = new Intl.NumberFormat(idioma, { minimumFractionDigits: 1 }).formatToParts(1.5);
  const separador = partes.find((p) => p.type === "decimal")?.value ?? ".";
  return `${new Intl.NumberFormat(idioma, { useGrouping: true }).format(BigInt(entero))}${separador}${decimales}`;
}
