// The agent's calendar as the maker's cloud describes it. The answer is read strictly: a calendar the agent
// would book into must be wholly understood, or it is not taken at all.

export interface TipoCita {
  readonly id: string;
  readonly nombre: string;
  readonly duracion: number;
}

export interface Calendario {
  readonly nombre: string;
  readonly zona: string;
  readonly enlace: string;
  readonly duraciones: readonly number[];
  readonly tipos: readonly TipoCita[];
  readonly requiereAprobacion: boolean;
}

export type DescripcionCalendario =
  | { readonly conectado: false; readonly motivo: "sin_cuenta_tirsa" | "sin_enlace" }
  | { readonly conectado: true; readonly calendario: Calendario };

export const MOTIVO_ILEGIBLE = "La nube de Tirsa contestó algo que no supe leer, así que no lo doy por hecho.";

type Objeto = { readonly [clave: string]: unknown };

function esObjeto(v: unknown): v is Objeto {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/**
 * An https booking link with a host, without credentials, query or fragment, at most 2,048 characters, whose path
 * is "/calendar/<a>/<b>".
 */
export function esEnlaceDeReserva(v: unknown): v is string {
  if (typeof v !== "string" || v.length > 2_048) return false;
  let url: URL;
  try {
    url = new URL(v);
  } catch {
    return false;
  }
  if (url.protocol !== "https:" || url.hostname === "" || url.username !== "" || url.password !== "") return false;
  if (url.search !== "" || url.hash !== "" || v.includes("?") || v.includes("#")) return false;
  const partes = url.pathname.split("/");
  return partes.length === 4 && partes[0] === "" && partes[1] === "calendar" && partes[2] !== "" && partes[3] !== "";
}

function esDuracion(v: unknown): v is number {
  return typeof v === "number" && Number.isInteger(v) && v >= 1 && v <= 1_440;
}

/** The calendar description of the answer's `data`, or null when it is anything else. */
export function leerCalendario(data: unknown): DescripcionCalendario | null {
  if (!esObjeto(data)) return null;
  if (data["connected"] === false) {
    const motivo = data["reason"];
    if (data["calendar"] !== null || (motivo !== "sin_cuenta_tirsa" && motivo !== "sin_enlace")) return null;
    return { conectado: false, motivo };
  }
  if (data["connected"] !== true) return null;
  const c = data["calendar"];
  if (!esObjeto(c)) return null;
  const { name, timezone, booking_link, durations, types, requires_approval } = c;
  if (typeof name !== "string" || typeof timezone !== "string" || timezone.trim() === "") return null;
  if (!esEnlaceDeReserva(booking_link) || typeof requires_approval !== "boolean") return null;
  if (!Array.isArray(durations) || durations.length === 0 || !durations.every(esDuracion)) return null;
  if (!Array.isArray(types)) return null;
  const tipos: TipoCita[] = [];
  const ids = new Set<string>();
  for (const tipo of types as unknown[]) {
    if (!esObjeto(tipo)) return null;
    const { id, name: nombre, duration_minutes } = tipo;
    if (typeof id !== "string" || id.trim() === "" || ids.has(id) || typeof nombre !== "string") return null;
    if (!durations.includes(duration_minutes as number)) return null;
    ids.add(id);
    tipos.push({ id, nombre, duracion: duration_minutes as number });
  }
  return {
    conectado: true,
    calendario: {
      nombre: name,
      zona: timezone,
      enlace: booking_link,
      duraciones: durations,
      tipos,
      requiereAprobacion: requires_approval,
    },
  };
}
