// Where the owner stands in an answer box (an engineer turn's questions, or its offer to test a suggestion), kept
// with the draft so that closing the panel halfway through the questions loses nothing.

import type { ValorJson } from "../datos/nucleo";

export interface Elegida {
  /** The option's number within its question, or null for a written answer. */
  readonly opcion: number | null;
  readonly texto: string;
}

export interface EstadoCuadro {
  /** The question on show: from 0, at most the number of answers chosen. */
  readonly paso: number;
  readonly elegidas: readonly Elegida[];
  /** The written-answer field is open. */
  readonly conOtra: boolean;
  readonly otra: string;
}

export type Cuadros = Readonly<Record<string, EstadoCuadro>>;

export const CUADRO_VACIO: EstadoCuadro = { paso: 0, elegidas: [], conOtra: false, otra: "" };

const OTRA_MAX = 4000;

export const clavePreguntas = (turnoId: string) => `preguntas:${turnoId}`;
export const claveOferta = (turnoId: string) => `oferta:${turnoId}`;

/** A state that says nothing the box would not show by itself: not kept. */
export function cuadroVacio(c: EstadoCuadro): boolean {
  return c.paso === 0 && c.elegidas.length === 0 && !c.conOtra && c.otra === "";
}

const entero = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;

function elegidaLeida(v: unknown): Elegida | null {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
  const { opcion, texto } = v as { opcion?: unknown; texto?: unknown };
  if (typeof texto !== "string" || !(opcion === null || entero(opcion))) return null;
  return { opcion, texto };
}

function cuadroLeido(v: unknown): EstadoCuadro | null {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
  const { paso, elegidas, conOtra, otra } = v as Record<string, unknown>;
  if (!entero(paso) || !Array.isArray(elegidas) || typeof conOtra !== "boolean" || typeof otra !== "string") {
    return null;
  }
  const leidas = elegidas.map(elegidaLeida);
  if (leidas.some((e) => e === null) || paso > leidas.length) return null;
  return { paso, elegidas: leidas as Elegida[], conOtra, otra: otra.slice(0, OTRA_MAX) };
}

/**
 * The boxes of a saved draft that still have a turn in `turnoIds` to stand on; a malformed or empty state is
 * dropped alone.
 */
export function cuadrosLeidos(guardados: { readonly [clave: string]: ValorJson }, turnoIds: ReadonlySet<string>) {
  const r: Record<string, EstadoCuadro> = {};
  for (const [clave, valor] of Object.entries(guardados)) {
    const turno = /^(?:preguntas|oferta):(.+)$/.exec(clave)?.[1];
    const c = turno !== undefined && turnoIds.has(turno) ? cuadroLeido(valor) : null;
    if (c && !cuadroVacio(c)) r[clave] = c;
  }
  return r;
}

/** `cuadros` with one box's state replaced; an empty state removes the box. */
export function conCuadro(cuadros: Cuadros, clave: string, c: EstadoCuadro): Cuadros {
  const resto = { ...cuadros };
  delete resto[clave];
  return cuadroVacio(c) ? resto : { ...resto, [clave]: { ...c, otra: c.otra.slice(0, OTRA_MAX) } };
}

/** The questions box after choosing `elegida` on the question on show: answers further on are kept. */
export function conEleccion(c: EstadoCuadro, elegida: Elegida): EstadoCuadro {
  const elegidas = [...c.elegidas.slice(0, c.paso), elegida, ...c.elegidas.slice(c.paso + 1)];
  return { paso: c.paso + 1, elegidas, conOtra: false, otra: "" };
}
