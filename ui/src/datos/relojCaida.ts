// The outage clock of the WhatsApp channel: when the channel was first seen down. Every view that reads the
// transport state records it here, so that a warning waits for a long outage instead of flashing at every blip.

/** The transport state as the notices read it; a field the core did not answer as a boolean is absent. */
export interface EstadoTransporte {
  readonly vinculado?: boolean;
  readonly sesionGuardada?: boolean;
  readonly recibiendo?: boolean;
  readonly credencialMuerta?: boolean;
  readonly mensajesPropios: number;
}

export type LecturaCanal = "caido" | "bien" | "indeciso";

/** An outage is long from this age on. */
export const CAIDA_LARGA_MS = 60_000;

function booleano(valor: unknown): boolean | undefined {
  return typeof valor === "boolean" ? valor : undefined;
}

/** Reads the answer of `dulvo_transporte_estado`; anything unexpected counts as not said. */
export function estadoTransporte(respuesta: unknown): EstadoTransporte {
  const r = typeof respuesta === "object" && respuesta !== null ? (respuesta as Record<string, unknown>) : {};
  const propios = r["mensajesPropios"];
  const estado: {
    vinculado?: boolean;
    sesionGuardada?: boolean;
    recibiendo?: boolean;
    credencialMuerta?: boolean;
    mensajesPropios: number;
  } = {
    mensajesPropios: typeof propios === "number" && Number.isSafeInteger(propios) && propios > 0 ? propios : 0,
  };
  for (const campo of ["vinculado", "sesionGuardada", "recibiendo", "credencialMuerta"] as const) {
    const v = booleano(r[campo]);
    if (v !== undefined) estado[campo] = v;
  }
  return estado;
}

/** Down with a saved session that is not linked or not receiving; well without one, or linked; else undecided. */
export function lecturaCanal(e: EstadoTransporte): LecturaCanal {
  if (e.sesionGuardada === true && (e.recibiendo === false || e.vinculado === false)) return "caido";
  if (e.sesionGuardada === false || (e.sesionGuardada === true && e.vinculado === true)) return "bien";
  return "indeciso";
}

export interface RelojCaida {
  /** Records one reading: the first "down" starts the clock, a "well" one clears it, an undecided one leaves it. */
  registrar(e: EstadoTransporte): void;
  /** When the channel was first seen down; null while it is not. */
  desde(): number | null;
  /** The outage has lasted at least a minute. */
  larga(): boolean;
}

export function crearRelojCaida(ahora: () => number = Date.now): RelojCaida {
  let desde: number | null = null;
  return {
    registrar(e) {
      const lectura = lecturaCanal(e);
      if (lectura === "caido") desde ??= ahora();
      else if (lectura === "bien") desde = null;
    },
    desde: () => desde,
    larga: () => desde !== null && ahora() - desde >= CAIDA_LARGA_MS,
  };
}

/** The page's one clock, shared by every view that watches the channel. */
export const relojCaida = crearRelojCaida();
